// The real progress dialog during a reduction (resource 100 of the module,
// seen through the hooks while no message loop runs) and the busy cursor.
#include "harness.h"
#include "reduce/dialog_template.h"
#include "support/dib_builder.h"
#include "watchers.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

struct TemplateControl {
    int id;
    DWORD style;
    int x, y, cx, cy;
    const char* text;
};
#define TK_HARNESS_CONTROL(id, style, x, y, cx, cy, text) {id, static_cast<DWORD>(style), x, y, cx, cy, text},
const TemplateControl kTemplate[] = {TK_DLG_CONTROLS(TK_HARNESS_CONTROL)};
#undef TK_HARNESS_CONTROL

std::string Text(HWND h) {
    char buf[256];
    int n = GetWindowTextA(h, buf, sizeof buf);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

// A rectangle in dialog units as the dialog manager places a control:
// position and size each scaled by the dialog's base units.
RECT DialogUnits(HWND dialog, int x, int y, int cx, int cy) {
    RECT base{0, 0, 4, 8};
    MapDialogRect(dialog, &base);
    const int left = MulDiv(x, base.right, 4), top = MulDiv(y, base.bottom, 8);
    return RECT{left, top, left + MulDiv(cx, base.right, 4), top + MulDiv(cy, base.bottom, 8)};
}

// One control of the live dialog, with the rectangle its template asks for.
struct LiveControl {
    int id;
    std::string cls, text;
    DWORD style;
    RECT rect, wanted;
};

// What the hook saw of one reduction.
struct Seen {
    HWND dialog = nullptr;
    std::vector<std::pair<int, std::string>> updates;
    HCURSOR cursor_at_first_step = nullptr;
    // Snapshot taken at the first update (WM_INITDIALOG setting the version).
    std::string title;
    LONG_PTR instance = 0;
    HWND parent = nullptr;
    std::vector<LiveControl> controls;
    // Taken once the first step runs: the dialog is shown by then.
    DWORD style = 0;
    RECT client{}, wanted_client{};
    LOGFONTA font{};
    bool have_font = false;
};

void OnUpdate(void* ctx, HWND dialog, int control, const std::string& text) {
    auto* s = static_cast<Seen*>(ctx);
    if (!s->dialog) {
        s->dialog = dialog;
        s->title = Text(dialog);
        s->instance = GetWindowLongPtrA(dialog, GWLP_HINSTANCE);
        s->parent = GetParent(dialog);
        size_t i = 0;
        for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT), ++i) {
            LiveControl lc{GetDlgCtrlID(c), "", Text(c), static_cast<DWORD>(GetWindowLongA(c, GWL_STYLE)), {}, {}};
            char cls[32];
            lc.cls.assign(cls, static_cast<size_t>(std::max(0, GetClassNameA(c, cls, sizeof cls))));
            GetWindowRect(c, &lc.rect);
            MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&lc.rect), 2);
            if (i < sizeof kTemplate / sizeof kTemplate[0]) {
                const TemplateControl& t = kTemplate[i];
                lc.wanted = DialogUnits(dialog, t.x, t.y, t.cx, t.cy);
            }
            s->controls.push_back(lc);
        }
    }
    if (control == TK_ID_STEP && !s->cursor_at_first_step) {
        s->cursor_at_first_step = GetCursor();
        s->style = static_cast<DWORD>(GetWindowLongA(dialog, GWL_STYLE));
        GetClientRect(dialog, &s->client);
        s->wanted_client = DialogUnits(dialog, 0, 0, TK_DLG_CX, TK_DLG_CY);
        if (auto font = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0)))
            s->have_font = GetObjectA(font, sizeof s->font, &s->font) == sizeof s->font;
    }
    s->updates.push_back({control, text});
}

struct Hooked {
    explicit Hooked(Seen& s) { harness::SetDialogSink(OnUpdate, &s); }
    ~Hooked() { harness::SetDialogSink(nullptr, nullptr); }
};

TEST_CASE(Reduce, ProgressDialogShowsTheFourSteps) {
    DibGuard src(MakeDib24(24, 10, [](LONG x, LONG y, BYTE* p) {
        p[0] = static_cast<BYTE>(x * 10);
        p[1] = static_cast<BYTE>(y * 25);
        p[2] = static_cast<BYTE>(x * y);
    }));
    const auto before = Bytes(src);
    Seen seen;
    SetCursor(LoadCursorA(nullptr, IDC_CROSS));
    HGLOBAL out;
    {
        Hooked hook(seen);
        out = EXPORT(DIB24To8)(src, 0);
    }
    DibGuard result(out);
    REQUIRE(result.h);
    CHECK_EQ(Header(result).biBitCount, WORD{8});
    CHECK_EQ(Header(result).biClrUsed, DWORD{256});
    CHECK(Bytes(src) == before);

    REQUIRE(seen.dialog);
    CHECK_EQ(seen.title, std::string(TK_DLG_TITLE));
    CHECK(seen.instance == reinterpret_cast<LONG_PTR>(harness::Module()));
    CHECK(seen.parent == nullptr);  // nothing has the focus here
    CHECK(!IsWindow(seen.dialog));  // destroyed before the call returned

    // WM_INITDIALOG sets the version and the percentage first.
    REQUIRE(seen.updates.size() >= 2);
    CHECK(seen.updates[0] == (std::pair<int, std::string>{TK_ID_VERSION, "1.4"}));
    CHECK(seen.updates[1] == (std::pair<int, std::string>{TK_ID_PERCENT, "0"}));
    std::vector<std::string> steps;
    for (auto& [control, text] : seen.updates) {
        if (control == TK_ID_STEP) steps.push_back(text);
        if (control == TK_ID_PERCENT) {
            const int v = std::atoi(text.c_str());
            CHECK(v >= 0 && v <= 100 && std::to_string(v) == text);
        }
    }
    CHECK(steps == (std::vector<std::string>{"to 15 bit", "Schritt 2 von 4: Farbtabelle bestimmen",
                                             "Schritt 3 von 4: Farbzuordnung", "Schritt 4 von 4: DIB anpassen"}));

    // Busy while it works, the arrow afterwards.
    CHECK(seen.cursor_at_first_step == LoadCursorA(nullptr, IDC_WAIT));
    CHECK(GetCursor() == LoadCursorA(nullptr, IDC_ARROW));
}

TEST_CASE(Reduce, DialogFollowsItsTemplate) {
    DibGuard src(MakeDib24(8, 8, [](LONG x, LONG y, BYTE* p) { p[0] = p[1] = p[2] = static_cast<BYTE>(x * 30 + y); }));
    Seen seen;
    {
        Hooked hook(seen);
        DibGuard out(EXPORT(DIB24To8)(src, 0));
    }
    REQUIRE(seen.dialog);
    // The window manager adds WS_CLIPSIBLINGS to every top-level window and
    // the dialog manager DS_3DLOOK; the rest is the template's.
    CHECK_EQ(seen.style & ~static_cast<DWORD>(WS_CLIPSIBLINGS | DS_3DLOOK), static_cast<DWORD>(TK_DLG_STYLE));
    REQUIRE(seen.have_font);
    CHECK_EQ(std::string(seen.font.lfFaceName), std::string(TK_DLG_FONT_FACE));
    HDC screen = GetDC(nullptr);
    CHECK_EQ(seen.font.lfHeight, static_cast<LONG>(-MulDiv(TK_DLG_FONT_POINTS, GetDeviceCaps(screen, LOGPIXELSY), 72)));
    ReleaseDC(nullptr, screen);

    CHECK(EqualRect(&seen.client, &seen.wanted_client));

    // The controls in creation order, with the texts they were created with
    // (the version label is set during WM_INITDIALOG, before the snapshot).
    REQUIRE(seen.controls.size() == sizeof kTemplate / sizeof kTemplate[0]);
    for (size_t i = 0; i < seen.controls.size(); ++i) {
        const TemplateControl& t = kTemplate[i];
        const LiveControl& c = seen.controls[i];
        CHECK_EQ(c.id, t.id < 0 ? 0xFFFF : t.id);
        CHECK_EQ(c.cls, std::string("Static"));
        CHECK_EQ(c.style, t.style);
        if (!EqualRect(&c.rect, &c.wanted))
            harness::Fail(__FILE__, __LINE__,
                          "control " + std::to_string(i) + " at " + std::to_string(c.rect.left) + "," +
                              std::to_string(c.rect.top) + "," + std::to_string(c.rect.right) + "," +
                              std::to_string(c.rect.bottom) + " instead of " + std::to_string(c.wanted.left) + "," +
                              std::to_string(c.wanted.top) + "," + std::to_string(c.wanted.right) + "," +
                              std::to_string(c.wanted.bottom));
        if (t.id != TK_ID_VERSION) CHECK_EQ(c.text, std::string(t.text ? t.text : ""));
    }
}

TEST_CASE(Reduce, RefusedInputShowsNoDialogAndKeepsCursor) {
    DibGuard pal8(MakeDib({.width = 4, .height = 2, .bits = 8}));
    Seen seen;
    BoxRecorder boxes;
    SetCursor(LoadCursorA(nullptr, IDC_CROSS));
    {
        Hooked hook(seen);
        CHECK(EXPORT(DIB24To8)(pal8, 0) == nullptr);
    }
    CHECK(seen.updates.empty());
    CHECK(boxes.texts() == std::vector<std::string>{"DIB24to8: No 24 dib present!"});
    CHECK(GetCursor() == LoadCursorA(nullptr, IDC_CROSS));
}

TEST_CASE(Cursor, ConversionsEndWithArrowOnlyOnceTheyStarted) {
    const HCURSOR cross = LoadCursorA(nullptr, IDC_CROSS);
    const HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    DibGuard pal8(MakeDib({.width = 5, .height = 3, .bits = 8}));
    SetCursor(cross);
    DibGuard wide(EXPORT(DIB8To24)(pal8));
    CHECK(wide.h);
    CHECK(GetCursor() == arrow);

    // Refused before the output exists: the cursor is left alone.
    BoxRecorder boxes;
    SetCursor(cross);
    CHECK(EXPORT(DIB8To24)(wide) == nullptr);
    CHECK(GetCursor() == cross);
    CHECK(boxes.texts() == std::vector<std::string>{"DIB8To24: No 8 dib present!"});

    // A grey copy of a 24-bit picture without a dialog.
    Seen seen;
    SetCursor(cross);
    {
        Hooked hook(seen);
        DibGuard grey(EXPORT(DIB24To8)(wide, 5));
        CHECK(grey.h);
    }
    CHECK(seen.updates.empty());
}

}  // namespace
