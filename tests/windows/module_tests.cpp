// The module as a program sees it: every name of the module definition by
// its plain name, none decorated, and the module's own resources.
#include "harness.h"
#include "reduce/dialog_template.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Looks at the loaded module from outside, through its export table, version block and dialog
// resource, without calling the functions it exports. The name table is filled from an include
// file and drives the export checks. The dialog check reads the binary template strictly front to
// back with a cursor, so each field has to be consumed in its stored order, even where its value
// is known to be 0.
const char* const kExportNames[] = {
#include "export_names.inc"
};

TEST_CASE(Exports, EveryNameByPlainName) {
    for (const char* name : kExportNames) {
        if (!GetProcAddress(harness::Module(), name)) harness::Fail(__FILE__, __LINE__, std::string("missing ") + name);
        // No stdcall decoration is exported under any byte count.
        for (int bytes = 0; bytes <= 64; bytes += 4) {
            const std::string decorated = std::string(name) + "@" + std::to_string(bytes);
            if (GetProcAddress(harness::Module(), decorated.c_str()) ||
                GetProcAddress(harness::Module(), ("_" + decorated).c_str()))
                harness::Fail(__FILE__, __LINE__, "decorated export " + decorated);
        }
    }
}

TEST_CASE(Exports, InternalReducerNotExported) {
    CHECK(GetProcAddress(harness::Module(), "ReduceColors") == nullptr);
    CHECK(GetProcAddress(harness::Module(), "_ReduceColors") == nullptr);
    CHECK(GetProcAddress(harness::Module(), "MedianCut") == nullptr);
}

TEST_CASE(Resources, VersionIsOnePointFour) {
    char path[MAX_PATH];
    // The version is read from the file that was really loaded, whatever path the run was given.
    REQUIRE(GetModuleFileNameA(harness::Module(), path, sizeof path) > 0);
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeA(path, &handle);
    REQUIRE(size > 0);
    std::vector<char> data(size);
    REQUIRE(GetFileVersionInfoA(path, 0, size, data.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    // The query returns pointers into data, so fixed and text are valid only while that vector
    // exists.
    REQUIRE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &len) && fixed);
    // The high word is the major number and the low word the minor one, so 0x00010004 reads as
    // 1.4.
    CHECK_EQ(fixed->dwFileVersionMS, DWORD{0x00010004});
    CHECK_EQ(fixed->dwProductVersionMS, DWORD{0x00010004});
    char* text = nullptr;
    REQUIRE(VerQueryValueA(data.data(), "\\StringFileInfo\\040904E4\\FileVersion", reinterpret_cast<void**>(&text), &len));
    CHECK_EQ(std::string(text), std::string("1.4"));
}

// Reads the binary dialog template: a DLGTEMPLATE, then menu, class and
// title, the font, and DWORD-aligned DLGITEMTEMPLATEs.
struct TemplateReader {
    // Kept apart from p because alignment is measured from the start of the template.
    const BYTE* base;
    const BYTE* p;
    // Copies the bytes instead of casting, so p may stand at any address. There is no end check:
    // the caller must not read more fields than the template holds.
    WORD word() {
        WORD w;
        std::memcpy(&w, p, 2);
        p += 2;
        return w;
    }
    DWORD dword() {
        DWORD d;
        std::memcpy(&d, p, 4);
        p += 4;
        return d;
    }
    short coord() { return static_cast<short>(word()); }
    // A string, or an ordinal written as "#n".
    std::string text() {
        std::string s;
        WORD w = word();
        if (w == 0xFFFF) return s.append("#").append(std::to_string(word()));
        // An empty string is a single zero word, which ends the loop at once and still moves p
        // past it. Each character keeps just its low byte, enough for plain ASCII text.
        for (; w; w = word()) s += static_cast<char>(w);
        return s;
    }
    // Rounds the offset up to a multiple of 4: 50 becomes 52, and 52 stays.
    void align() { p = base + ((p - base + 3) & ~3); }
};

TEST_CASE(Resources, DialogTemplateAsCompiled) {
    HRSRC res = FindResourceA(harness::Module(), MAKEINTRESOURCEA(TK_DLG_ID), MAKEINTRESOURCEA(5) /* RT_DIALOG */);
    REQUIRE(res);
    const auto* data = static_cast<const BYTE*>(LockResource(LoadResource(harness::Module(), res)));
    REQUIRE(data);
    TemplateReader r{data, data};
    CHECK_EQ(r.dword(), static_cast<DWORD>(TK_DLG_STYLE));
    CHECK_EQ(r.dword(), DWORD{0});  // extended style
    // Kept for later, because the table of expected controls is built after the header has been
    // read.
    const WORD count = r.word();
    CHECK_EQ(r.coord(), short{TK_DLG_X});
    CHECK_EQ(r.coord(), short{TK_DLG_Y});
    CHECK_EQ(r.coord(), short{TK_DLG_CX});
    CHECK_EQ(r.coord(), short{TK_DLG_CY});
    CHECK_EQ(r.text(), std::string());  // no menu
    CHECK_EQ(r.text(), std::string());  // default class
    CHECK_EQ(r.text(), std::string(TK_DLG_TITLE));
    // Size and face are stored only when the dialog style includes DS_SETFONT. Without it the
    // reads from here on would be out of step.
    CHECK_EQ(r.word(), WORD{TK_DLG_FONT_POINTS});
    CHECK_EQ(r.text(), std::string(TK_DLG_FONT_FACE));

    struct Control {
        int id;
        DWORD style;
        short x, y, cx, cy;
        const char* text;
    };
#define TK_TEMPLATE_CONTROL(id, style, x, y, cx, cy, text) {id, static_cast<DWORD>(style), x, y, cx, cy, text},
    // The header's control list is expanded into rows of this table, so a control added there is
    // expected here without an edit.
    const Control want[] = {TK_DLG_CONTROLS(TK_TEMPLATE_CONTROL)};
#undef TK_TEMPLATE_CONTROL
    // Stops before the loop, since a wrong count would send the reader past the last item or leave
    // items unread.
    REQUIRE(count == sizeof want / sizeof want[0]);
    for (const Control& c : want) {
        // The texts before an item can end on a 2-byte boundary, while each item starts on a
        // 4-byte one.
        r.align();
        CHECK_EQ(r.dword(), c.style);
        CHECK_EQ(r.dword(), DWORD{0});
        CHECK_EQ(r.coord(), c.x);
        CHECK_EQ(r.coord(), c.y);
        CHECK_EQ(r.coord(), c.cx);
        CHECK_EQ(r.coord(), c.cy);
        CHECK_EQ(r.word(), static_cast<WORD>(c.id));
        // The class is stored as 0xFFFF followed by 0x0082, which is 130.
        CHECK_EQ(r.text(), std::string("#130"));  // the predefined static class
        CHECK_EQ(r.text(), std::string(c.text ? c.text : ""));
        // A nonzero size would mean extra bytes before the next item, and this loop does not skip
        // any.
        CHECK_EQ(r.word(), WORD{0});  // no creation data
    }
}

}  // namespace
