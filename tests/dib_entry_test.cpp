// Every export that takes a caller's DIB: the block is checked before a pixel
// is read, and the caller gets it back with the lock count it had.
#include "support/dib_builder.h"
#include "support/gdi_helpers.h"
#include "support/leak_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace testing_support;

namespace {

// Frees what a call made and tells whether it succeeded.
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

struct Entry {
    const char* name;
    WORD bits;         // depth of the DIB it takes
    bool reads_rows;   // false: only the header or table matter (or the whole block is taken as it is)
    std::function<bool(HGLOBAL)> call;
};

RECT g_area{0, 0, 6, 4};

const std::vector<Entry>& Entries() {
    static const std::vector<Entry> entries = {
        {"GetDIBWidth", 24, false, [](HGLOBAL d) { return GetDIBWidth(d) == 6; }},
        {"GetDIBHeight", 24, false, [](HGLOBAL d) { return GetDIBHeight(d) > 0; }},
        {"GetDIBBitPerPixel", 24, false, [](HGLOBAL d) { return GetDIBBitPerPixel(d) == 24; }},
        {"CopyDIB", 24, false, [](HGLOBAL d) { return Made(CopyDIB(d)); }},
        {"QVInvert", 24, false, [](HGLOBAL d) { return QVInvert(d) == 1; }},
        {"CreateDIBPalette", 8, false, [](HGLOBAL d) { return Made(CreateDIBPalette(d)); }},
        {"DibtoDdb2", 24, true, [](HGLOBAL d) { return Made(DibtoDdb2(d, nullptr)); }},
        {"IDIBtoDDB", 24, true, [](HGLOBAL d) { return Made(IDIBtoDDB(d, nullptr)); }},
        {"DrawDIB", 24, true,
         [](HGLOBAL d) {
             Canvas canvas(8, 8);
             return DrawDIB(canvas.dc, d, nullptr, 1, 1) == 1;
         }},
        {"StretchDIB", 24, true,
         [](HGLOBAL d) {
             Canvas canvas(8, 8);
             return StretchDIB(canvas.dc, d, nullptr, 0, 0, 3, 2) == 1;
         }},
        {"DIB1To4", 1, true, [](HGLOBAL d) { return Made(DIB1To4(d)); }},
        {"DIB1To8", 1, true, [](HGLOBAL d) { return Made(DIB1To8(d)); }},
        {"DIB1To24", 1, true, [](HGLOBAL d) { return Made(DIB1To24(d)); }},
        {"DIB4To8", 4, true, [](HGLOBAL d) { return Made(DIB4To8(d)); }},
        {"DIB4To24", 4, true, [](HGLOBAL d) { return Made(DIB4To24(d)); }},
        {"DIB4To1", 4, true, [](HGLOBAL d) { return Made(DIB4To1(d)); }},
        {"DIB8To24", 8, true, [](HGLOBAL d) { return Made(DIB8To24(d)); }},
        {"DIB8To1", 8, true, [](HGLOBAL d) { return Made(DIB8To1(d)); }},
        {"DIB8To4", 8, true, [](HGLOBAL d) { return Made(DIB8To4(d)); }},
        {"DIB24To1", 24, true, [](HGLOBAL d) { return Made(DIB24To1(d)); }},
        {"DIB24To4", 24, true, [](HGLOBAL d) { return Made(DIB24To4(d)); }},
        {"DIB24To8", 24, true, [](HGLOBAL d) { return Made(DIB24To8(d, 0)); }},
        {"DIB24To8 grey", 24, true, [](HGLOBAL d) { return Made(DIB24To8(d, 5)); }},
        {"GrayDIB", 24, true, [](HGLOBAL d) { return Made(GrayDIB(d)); }},
        {"QVBrightness", 24, true, [](HGLOBAL d) { return QVBrightness(d, 20) == 1; }},
        {"QVGamma", 24, true, [](HGLOBAL d) { return QVGamma(d, 12) == 1; }},
        {"Blur", 24, true, [](HGLOBAL d) { return Made(Blur(d, 3, &g_area, nullptr)); }},
        {"Engrave", 24, true, [](HGLOBAL d) { return Made(Engrave(d, 2, &g_area, nullptr)); }},
        {"Better", 24, true, [](HGLOBAL d) { return Made(Better(d, 5, &g_area, nullptr)); }},
        {"Bled", 24, true, [](HGLOBAL d) { return Made(Bled(d, 30, &g_area, nullptr)); }},
    };
    return entries;
}

// A 6 x 4 DIB of the depth with every byte after the header varied.
HGLOBAL Picture(WORD bits) {
    HGLOBAL dib = MakeDib({.width = 6, .height = 4, .bits = bits});
    const size_t n = GlobalSize(dib) - 40;
    const std::vector<BYTE> fill = VariedBytes(n);
    Edit(dib, [&](BYTE* p) { std::memcpy(p + 40, fill.data(), n); });
    return dib;
}

TEST(DibEntryPoints, LeaveTheCallersBlockWithTheLockCountItHad) {
    BoxRecorder boxes;
    for (const Entry& e : Entries()) {
        SCOPED_TRACE(e.name);
        DibGuard dib(Picture(e.bits));
        {
            LeakCheck leaks{dib.h};
            EXPECT_TRUE(e.call(dib));
            leaks.expect_same(e.name);
        }
        // Held once by the caller: still held once afterwards.
        ASSERT_NE(GlobalLock(dib), nullptr);
        EXPECT_TRUE(e.call(dib));
        EXPECT_NE(GlobalLock(dib), nullptr);
        EXPECT_NE(GlobalUnlock(dib), FALSE) << "the caller's lock was taken away";
        EXPECT_EQ(GlobalUnlock(dib), FALSE) << "a lock was left behind";
        EXPECT_TRUE(IsUnlocked(dib));
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST(DibEntryPoints, RefuseADibOneRowLongerThanItsBlock) {
    // The header claims a fifth row the block has no room for (biSizeImage
    // 0: the padded stride), which nothing may read.
    BoxRecorder boxes;
    for (const Entry& e : Entries()) {
        if (!e.reads_rows) continue;
        SCOPED_TRACE(e.name);
        DibGuard dib(Picture(e.bits));
        Edit(dib, [](BYTE* p) {
            auto* h = reinterpret_cast<BITMAPINFOHEADER*>(p);
            h->biHeight = 5;
            h->biSizeImage = 0;
        });
        const auto before = Bytes(dib);
        LeakCheck leaks{dib.h};
        EXPECT_FALSE(e.call(dib));
        EXPECT_EQ(Bytes(dib), before);
        leaks.expect_same(e.name);
    }
}

}  // namespace
