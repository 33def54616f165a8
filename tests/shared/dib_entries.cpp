/*
 * Drives a table of exports through the same checks, each one wrapped in a call that takes a DIB
 * and answers true or false. The picture makers supply a sound 6 x 4 DIB of the depth an entry
 * wants, or one whose header claims a fifth row. One case runs the table on sound pictures and
 * watches the lock count, the other runs the row readers on the overlong ones and expects refusal
 * with the block unchanged.
 */
#include "shared/dib_entries.h"

#include "shared/checks.h"
#include "support/dib_builder.h"
#include "support/gdi_helpers.h"

#include <cstring>

using namespace testing_support;

namespace shared_cases {
namespace {

// The handle's type picks the overload, and with it GlobalFree or DeleteObject. The result is
// freed here so that a table call leaves nothing behind; after that only the handle's value is
// compared with null.
bool Made(HGLOBAL h) {
    if (h) GlobalFree(h);
    return h != nullptr;
}
bool Made(HBITMAP h) {
    if (h) DeleteObject(h);
    return h != nullptr;
}
bool Made(HPALETTE h) {
    if (h) DeleteObject(h);
    return h != nullptr;
}

// The whole 6 x 4 picture, passed by address to the four entries that take an area; it must change
// along with the size in EntryPicture.
RECT g_area{0, 0, 6, 4};

}  // namespace

const std::vector<DibEntry>& DibEntries() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // good.
    static const std::vector<DibEntry> entries = {
        {"GetDIBWidth", 24, false, [](HGLOBAL d) { return SHARED_EXPORT(GetDIBWidth)(d) == 6; }},
        {"GetDIBHeight", 24, false, [](HGLOBAL d) { return SHARED_EXPORT(GetDIBHeight)(d) > 0; }},
        {"GetDIBBitPerPixel", 24, false, [](HGLOBAL d) { return SHARED_EXPORT(GetDIBBitPerPixel)(d) == 24; }},
        {"CopyDIB", 24, false, [](HGLOBAL d) { return Made(SHARED_EXPORT(CopyDIB)(d)); }},
        {"QVInvert", 24, false, [](HGLOBAL d) { return SHARED_EXPORT(QVInvert)(d) == 1; }},
        {"CreateDIBPalette", 8, false, [](HGLOBAL d) { return Made(SHARED_EXPORT(CreateDIBPalette)(d)); }},
        {"DibtoDdb2", 24, true, [](HGLOBAL d) { return Made(SHARED_EXPORT(DibtoDdb2)(d, nullptr)); }},
        {"IDIBtoDDB", 24, true, [](HGLOBAL d) { return Made(SHARED_EXPORT(IDIBtoDDB)(d, nullptr)); }},
        {"DrawDIB", 24, true,
         [](HGLOBAL d) {
             // A memory bitmap takes the drawing, and it goes away when the lambda returns, after
             // the result has been compared.
             Canvas canvas(8, 8);
             return SHARED_EXPORT(DrawDIB)(canvas.dc, d, nullptr, 1, 1) == 1;
         }},
        {"StretchDIB", 24, true,
         [](HGLOBAL d) {
             Canvas canvas(8, 8);
             return SHARED_EXPORT(StretchDIB)(canvas.dc, d, nullptr, 0, 0, 3, 2) == 1;
         }},
        {"DIB1To4", 1, true, [](HGLOBAL d) { return Made(SHARED_EXPORT(DIB1To4)(d)); }},
        {"DIB1To8", 1, true, [](HGLOBAL d) { return Made(SHARED_EXPORT(DIB1To8)(d)); }},
        {"DIB1To24", 1, true, [](HGLOBAL d) { return Made(SHARED_EXPORT(DIB1To24)(d)); }},
        {"DIB4To8", 4, true, [](HGLOBAL d) { return Made(SHARED_EXPORT(DIB4To8)(d)); }},
        {"DIB4To24", 4, true, [](HGLOBAL d) { return Made(SHARED_EXPORT(DIB4To24)(d)); }},
        {"DIB4To1", 4, true, [](HGLOBAL d) { return Made(SHARED_EXPORT(DIB4To1)(d)); }},
        {"DIB8To24", 8, true, [](HGLOBAL d) { return Made(SHARED_EXPORT(DIB8To24)(d)); }},
        {"DIB8To1", 8, true, [](HGLOBAL d) { return Made(SHARED_EXPORT(DIB8To1)(d)); }},
        {"DIB8To4", 8, true, [](HGLOBAL d) { return Made(SHARED_EXPORT(DIB8To4)(d)); }},
        {"DIB24To1", 24, true, [](HGLOBAL d) { return Made(SHARED_EXPORT(DIB24To1)(d)); }},
        {"DIB24To4", 24, true, [](HGLOBAL d) { return Made(SHARED_EXPORT(DIB24To4)(d)); }},
        {"DIB24To8", 24, true, [](HGLOBAL d) { return Made(SHARED_EXPORT(DIB24To8)(d, 0)); }},
        {"DIB24To8 grey", 24, true, [](HGLOBAL d) { return Made(SHARED_EXPORT(DIB24To8)(d, 5)); }},
        {"GrayDIB", 24, true, [](HGLOBAL d) { return Made(SHARED_EXPORT(GrayDIB)(d)); }},
        {"QVBrightness", 24, true, [](HGLOBAL d) { return SHARED_EXPORT(QVBrightness)(d, 20) == 1; }},
        {"QVGamma", 24, true, [](HGLOBAL d) { return SHARED_EXPORT(QVGamma)(d, 12) == 1; }},
        {"Blur", 24, true, [](HGLOBAL d) { return Made(SHARED_EXPORT(Blur)(d, 3, &g_area, nullptr)); }},
        {"Engrave", 24, true, [](HGLOBAL d) { return Made(SHARED_EXPORT(Engrave)(d, 2, &g_area, nullptr)); }},
        {"Better", 24, true, [](HGLOBAL d) { return Made(SHARED_EXPORT(Better)(d, 5, &g_area, nullptr)); }},
        {"Bled", 24, true, [](HGLOBAL d) { return Made(SHARED_EXPORT(Bled)(d, 30, &g_area, nullptr)); }},
    };
    return entries;
}

HGLOBAL EntryPicture(WORD bits) {
    HGLOBAL dib = MakeDib({.width = 6, .height = 4, .bits = bits});
    // Everything after the 40-byte header: colour table, then rows. At 24 bits a row of 18 bytes
    // is padded to 20, so the builder asks for 80 bytes here; at 1 bit it is 8 of table and 16 of
    // rows.
    const size_t n = GlobalSize(dib) - 40;
    const std::vector<BYTE> fill = VariedBytes(n);
    Edit(dib, [&](BYTE* p) { std::memcpy(p + 40, fill.data(), n); });
    return dib;
}

HGLOBAL OneRowTooMany(WORD bits) {
    HGLOBAL dib = EntryPicture(bits);
    Edit(dib, [](BYTE* p) {
        auto* h = reinterpret_cast<BITMAPINFOHEADER*>(p);
        // Five rows at 24 bits need 100 bytes where 80 were asked for. The block itself does not
        // grow, only the claim does.
        h->biHeight = 5;
        // EntryPicture left the size of four rows here, which would contradict the new height.
        h->biSizeImage = 0;
    });
    return dib;
}

// Every entry leaves the caller's block with the lock count it had: none,
// or the caller's own one.
SHARED_CASE(DibEntryPoints, LeaveTheCallersBlockWithTheLockCountItHad) {
    BoxRecorder boxes;
    for (const DibEntry& e : DibEntries()) {
        Scope scope(e.name);
        DibGuard dib(EntryPicture(e.bits));
        // First with no lock held, then again below under the caller's lock. The second call gets
        // the block as the first one left it, so in-place entries work on their own output.
        SHARED_CHECK(e.call(dib));
        SHARED_CHECK(IsUnlocked(dib));
        SHARED_REQUIRE(GlobalLock(dib) != nullptr);
        SHARED_CHECK(e.call(dib));
        // This extra lock tells a kept lock from a lost one. If the entry had released the
        // caller's lock, the count would go from 0 to 1 here and the next unlock would already
        // answer FALSE.
        SHARED_CHECK(GlobalLock(dib) != nullptr);
        SHARED_CHECK(GlobalUnlock(dib) != FALSE);  // still held: the caller's lock was kept
        SHARED_CHECK(GlobalUnlock(dib) == FALSE);  // and no more: none was left behind
        SHARED_CHECK(IsUnlocked(dib));
    }
    SHARED_CHECK(boxes.boxes.empty());
}

// A DIB whose header claims one row more than its block holds is refused
// by every entry that reads rows, and left as it was.
SHARED_CASE(DibEntryPoints, RefuseADibOneRowLongerThanItsBlock) {
    BoxRecorder boxes;
    for (const DibEntry& e : DibEntries()) {
        if (!e.reads_rows) continue;
        Scope scope(e.name);
        DibGuard dib(OneRowTooMany(e.bits));
        // The copy covers header, table and rows, so an entry that works in place is caught if it
        // changes a byte before it refuses.
        const std::vector<BYTE> before = Bytes(dib);
        SHARED_CHECK(!e.call(dib));
        SHARED_CHECK(Bytes(dib) == before);
        SHARED_CHECK(IsUnlocked(dib));
    }
}

}  // namespace shared_cases
