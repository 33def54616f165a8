// Device bridge: DDB/DIB conversion, drawing, palettes and the bitmap form.
#include "core/bitmap_form.h"
#include "core/dib.h"
#include "reduce/reduce.h"
#include "support/dib_builder.h"
#include "support/gdi_helpers.h"
#include "support/leak_check.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace testing_support;

namespace {


using BitmapGuard = GdiGuard<HBITMAP>;

// A 32-bit device bitmap whose pixel (x, y) counted from the top is
// colour(x, y) as 0x00RRGGBB.
HBITMAP MakeDdb32(LONG w, LONG h, COLORREF (*colour)(LONG, LONG)) {
    std::vector<BYTE> bits(static_cast<size_t>(w) * h * 4);
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) {
            COLORREF c = colour(x, y);
            BYTE* p = &bits[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = GetBValue(c);
            p[1] = GetGValue(c);
            p[2] = GetRValue(c);
        }
    return CreateBitmap(w, h, 1, 32, bits.data());
}

COLORREF Pattern(LONG x, LONG y) { return RGB(x * 7, y * 5, (x + y) * 3); }

// The 24-bit pixel (x, y) of a DIB, counted from the top, as 0x00RRGGBB.
COLORREF DibPixel(HGLOBAL dib, LONG x, LONG y_top) {
    BITMAPINFOHEADER h = Header(dib);
    std::vector<BYTE> b = Bytes(dib);
    const size_t at = BitsOffset(dib) + static_cast<size_t>(h.biHeight - 1 - y_top) * PaddedStride(h.biWidth, 24) + 3 * x;
    return RGB(b[at + 2], b[at + 1], b[at]);
}

TEST(IDDBtoDIB, ReadsBitmapIntoTwentyFourBits) {
    LeakCheck leaks;
    {
        BitmapGuard bmp(MakeDdb32(100, 50, Pattern));
        DibGuard dib(IDDBtoDIB(bmp.h, nullptr, 24));
        ASSERT_NE(dib.h, nullptr);
        BITMAPINFOHEADER h = Header(dib);
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, 100);
        EXPECT_EQ(h.biHeight, 50);
        EXPECT_EQ(h.biBitCount, 24);
        EXPECT_EQ(h.biSizeImage, 50u * 300u);
        EXPECT_EQ(h.biXPelsPerMeter, 2953);
        EXPECT_EQ(h.biClrUsed, 0u);
        EXPECT_EQ(GlobalSize(dib), 40u + 15000u);
        for (LONG y : {0, 17, 49})
            for (LONG x : {0, 33, 99}) EXPECT_EQ(DibPixel(dib, x, y), Pattern(x, y)) << x << "," << y;
    }
    leaks.expect_same("IDDBtoDIB");
}

TEST(IDDBtoDIB, OwnDepthOfPaletteBitmapGivesDeviceTable) {
    std::vector<BYTE> bits(8 * 4, 3);
    BitmapGuard bmp(CreateBitmap(8, 4, 1, 8, bits.data()));
    DibGuard dib(IDDBtoDIB(bmp.h, nullptr, 0));
    ASSERT_NE(dib.h, nullptr);
    BITMAPINFOHEADER h = Header(dib);
    EXPECT_EQ(h.biBitCount, 8);
    EXPECT_EQ(h.biSizeImage, 32u);
    EXPECT_EQ(GlobalSize(dib), 40u + 1024u + 32u);
    // The table is the device's: entry 3 is what index 3 shows as.
    DibGuard wide(DIB8To24(dib));
    std::vector<BYTE> t = Bytes(dib), px = Bytes(wide);
    EXPECT_EQ(px[40], t[40 + 12]);
    EXPECT_EQ(px[41], t[40 + 13]);
    EXPECT_EQ(px[42], t[40 + 14]);
}

TEST(IDDBtoDIB, PaletteBitmapsReadThroughTheCallersPalette) {
    // Four entries: index i shows as (10 i, 20 i, 30 i).
    GdiGuard<HPALETTE> pal(MakePalette({0x000000, 0x0A141E, 0x14283C, 0x1E3C5A}));
    for (UINT bpp : {4u, 8u}) {
        const BYTE rows[2][2] = {{0x12, 0x30}, {0x01, 0x23}};  // two rows of 2 pixels (4-bit) or 2 bytes
        std::vector<BYTE> bits(4);
        std::memcpy(bits.data(), rows, 4);
        BitmapGuard bmp(CreateBitmap(bpp == 4 ? 4 : 2, 2, 1, bpp, bits.data()));
        DibGuard dib(IDDBtoDIB(bmp.h, pal, 24));
        ASSERT_NE(dib.h, nullptr);
        // Top row, first pixel: index 1 (4 bits) or 0x12 past the table: black (8 bits).
        EXPECT_EQ(DibPixel(dib, 0, 0), bpp == 4 ? RGB(10, 20, 30) : RGB(0, 0, 0)) << bpp;
        // Bottom row, first pixel: index 0 (4 bits) or 1 (8 bits).
        EXPECT_EQ(DibPixel(dib, 0, 1), bpp == 4 ? RGB(0, 0, 0) : RGB(10, 20, 30)) << bpp;
        // The same bitmap at its own depth keeps the indices with the palette as table.
        DibGuard own(IDDBtoDIB(bmp.h, pal, 0));
        std::vector<BYTE> b = Bytes(own);
        EXPECT_EQ(b[40 + 4 * 3 + 0], 90) << bpp;  // blue of entry 3
        EXPECT_EQ(b[40 + 4 * 3 + 2], 30) << bpp;  // red of entry 3
        EXPECT_EQ(b[BitsOffset(own)], 0x01) << bpp;
    }
}

TEST(IDDBtoDIB, FailuresReportAndLeaveNothing) {
    BoxRecorder boxes;
    DibGuard not_bitmap(MakeDib({.width = 2, .height = 2}));
    BitmapGuard bmp(MakeDdb32(4, 4, Pattern));
    LeakCheck leaks;
    EXPECT_EQ(IDDBtoDIB(nullptr, nullptr, 24), nullptr);
    EXPECT_EQ(IDDBtoDIB(reinterpret_cast<HBITMAP>(not_bitmap.h), nullptr, 24), nullptr);
    EXPECT_EQ(boxes.texts(), (std::vector<std::string>{"DDBtoDIB: No ddb present!", "DDBtoDIB: No ddb present!"}));
    leaks.expect_same("failures");
}

// A handle that is no palette cannot be selected, as on the system: the
// conversions go on with the context's own palette and show nothing.
TEST(DeviceBridge, HandleThatIsNoPaletteIsRefused) {
    BoxRecorder boxes;
    BitmapGuard bmp(MakeDdb32(5, 3, Pattern));
    DibGuard dib(MakeDib24(5, 3, [](LONG x, LONG y, BYTE* p) { p[1] = static_cast<BYTE>(40 * x + y); }));
    const auto junk = reinterpret_cast<HPALETTE>(bmp.h);
    LeakCheck leaks;
    EXPECT_EQ(IDDBtoDIB(bmp.h, junk, 24), nullptr);
    EXPECT_EQ(DibtoDdb2(dib, junk), nullptr);
    EXPECT_EQ(IDIBtoDDB(dib, junk), nullptr);
    EXPECT_EQ(boxes.texts(), (std::vector<std::string>{"DDBtoDIB: No palette present!", "DIBtoDDB: No palette present!"}));
    leaks.expect_same("no palette");
}

struct BudgetCase {
    LONG w, h;
    WORD bits;
    DWORD clr_used;
    LONG out_w, out_h;
    int out_bits;
};

TEST(DibtoDdb2, ShrinksToTheMemoryBudget) {
    const BudgetCase cases[] = {
        {1000, 1000, 24, 0, 1000, 1000, 32},
        {2000, 2000, 24, 0, 1333, 1333, 32},
        {2000, 2000, 8, 256, 2000, 2000, 32},
        {2000, 2000, 8, 200, 1333, 1333, 32},
        {300, 20, 1, 0, 300, 20, 1},
        // 16 colours count half a byte: 4000 x 4000 is exactly the budget and
        // keeps its size; one row more (8,002,000) shrinks by 4000/4001.
        {4000, 4000, 4, 0, 4000, 4000, 32},
        {4000, 4001, 4, 0, 3999, 4000, 32},
    };
    for (const auto& c : cases) {
        DibGuard dib(MakeDib({.width = c.w, .height = c.h, .bits = c.bits, .clr_used = c.clr_used}));
        LeakCheck leaks;
        HBITMAP bmp = DibtoDdb2(dib, nullptr);
        ASSERT_NE(bmp, nullptr);
        BITMAP bm = BitmapInfo(bmp);
        EXPECT_EQ(bm.bmWidth, c.out_w) << c.w << "x" << c.h << "/" << c.bits << "/" << c.clr_used;
        EXPECT_EQ(bm.bmHeight, c.out_h);
        EXPECT_EQ(bm.bmPlanes * bm.bmBitsPixel, c.out_bits);
        DeleteObject(bmp);
        leaks.expect_same("DibtoDdb2");
    }
}

TEST(DibtoDdb2, TwoColourPictureShrinksBlackOnWhite) {
    // 2000 x 32001 at one bit is just over the budget (8,000,250 bytes by the
    // estimate) and shrinks to 1999 columns: source columns 999 and 1000
    // fall onto target column 999, every other target column x takes source
    // x (below 999) or x + 1.  Even columns are white; black on white ANDs
    // the pair into black, where keeping the last one would give white.
    constexpr LONG kW = 2000, kH = 32001;
    DibGuard dib(MakeDib({.width = kW, .height = kH, .bits = 1}));
    Edit(dib, [&](BYTE* p) {
        p[44] = p[45] = p[46] = 0xFF;  // entry 1 white
        std::memset(p + 48, 0xAA, static_cast<size_t>(PaddedStride(kW, 1)) * kH);
    });
    GdiGuard<HBITMAP> bmp(DibtoDdb2(dib, nullptr));
    ASSERT_NE(bmp.h, nullptr);
    const BITMAP bm = BitmapInfo(bmp);
    ASSERT_EQ(bm.bmWidth, kW - 1);
    EXPECT_GE(bm.bmHeight, kH - 2);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    std::vector<BYTE> row(static_cast<size_t>(bm.bmWidthBytes));
    ASSERT_EQ(GetBitmapBits(bmp, bm.bmWidthBytes, row.data()), bm.bmWidthBytes);
    auto white = [&](LONG x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; };
    for (LONG x : {0, 1, 996, 997, 998}) EXPECT_EQ(white(x), x % 2 == 0) << x;
    EXPECT_FALSE(white(999));
    for (LONG x : {1000, 1001, 1002, 1997, 1998}) EXPECT_EQ(white(x), x % 2 == 1) << x;
}

TEST(DibtoDdb2, KeepsPixelsAtFullSize) {
    DibGuard dib(MakeDib24(9, 5, [](LONG x, LONG y, BYTE* p) {
        p[0] = static_cast<BYTE>(x * 20);
        p[1] = static_cast<BYTE>(y * 40);
        p[2] = 200;
    }));
    const auto before = Bytes(dib);
    BitmapGuard bmp(DibtoDdb2(dib, nullptr));
    ASSERT_NE(bmp.h, nullptr);
    EXPECT_EQ(Bytes(dib), before);
    DibGuard back(IDDBtoDIB(bmp.h, nullptr, 24));
    std::vector<BYTE> b = Bytes(back);
    EXPECT_TRUE(std::equal(before.begin() + 40, before.end(), b.begin() + 40));
}

TEST(DibtoDdb2, RefusesBadInputSilently) {
    BoxRecorder boxes;
    DibGuard dib(MakeDib({.width = 4, .height = 4}));
    Edit(dib, [](BYTE* p) { reinterpret_cast<BITMAPINFOHEADER*>(p)->biHeight = 400; });
    DibGuard top_down(MakeDib({.width = 4, .height = 4}));
    Edit(top_down, [](BYTE* p) { reinterpret_cast<BITMAPINFOHEADER*>(p)->biHeight = -4; });
    LeakCheck leaks;
    EXPECT_EQ(DibtoDdb2(dib, nullptr), nullptr);
    EXPECT_EQ(DibtoDdb2(top_down, nullptr), nullptr);
    EXPECT_TRUE(boxes.boxes.empty());
    leaks.expect_same("DibtoDdb2 refusals");
}

TEST(IDIBtoDDB, FullSizeWithPixels) {
    DibGuard dib(MakeDib24(3000, 3000, [](LONG x, LONG y, BYTE* p) { p[0] = static_cast<BYTE>(x ^ y); }));
    BitmapGuard bmp(IDIBtoDDB(dib, nullptr));
    ASSERT_NE(bmp.h, nullptr);
    EXPECT_EQ(BitmapInfo(bmp.h).bmWidth, 3000);
    BoxRecorder boxes;
    EXPECT_EQ(IDIBtoDDB(nullptr, nullptr), nullptr);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"DIBtoDDB: No dib present!"});
}

TEST(Drawing, DibAndDdbReachTheTarget) {
    LeakCheck leaks;
    {
        DibGuard dib(MakeDib24(4, 3, [](LONG x, LONG y, BYTE* p) {
            p[0] = static_cast<BYTE>(10 * x);
            p[1] = static_cast<BYTE>(50 * y);
            p[2] = 99;
        }));
        Canvas canvas(20, 20);
        EXPECT_EQ(DrawDIB(canvas.dc, dib, nullptr, 5, 6), 1);
        // Top row of the picture is DIB row 2.
        EXPECT_EQ(canvas.at(5, 6), RGB(99, 100, 0));
        EXPECT_EQ(canvas.at(8, 8), RGB(99, 0, 30));
        EXPECT_EQ(StretchDIB(canvas.dc, dib, nullptr, 0, 0, 8, 6), 1);
        EXPECT_EQ(canvas.at(7, 5), RGB(99, 0, 30));

        BitmapGuard bmp(MakeDdb32(3, 2, Pattern));
        EXPECT_EQ(DrawDDB(canvas.dc, bmp.h, nullptr, 10, 10), 1);
        EXPECT_EQ(canvas.at(12, 11), Pattern(2, 1));
        EXPECT_EQ(StretchDDB(canvas.dc, bmp.h, nullptr, 0, 10, 6, 4), 1);
        EXPECT_EQ(canvas.at(5, 13), Pattern(2, 1));
    }
    leaks.expect_same("drawing");
}

TEST(Drawing, StretchDibShrinksColourOnColourAndKeepsTheMode) {
    // Black then white, shrunk to one pixel on a fresh context (black on
    // white there, which would AND them into black): colour on colour keeps
    // the last column, white.
    DibGuard dib(MakeDib24(2, 1, [](LONG x, LONG, BYTE* p) { p[0] = p[1] = p[2] = x ? 255 : 0; }));
    Canvas canvas(1, 1);
    ASSERT_EQ(StretchDIB(canvas.dc, dib, nullptr, 0, 0, 1, 1), 1);
    EXPECT_EQ(canvas.at(0, 0), RGB(255, 255, 255));
    EXPECT_EQ(SetStretchBltMode(canvas.dc, BLACKONWHITE), COLORONCOLOR);
}

TEST(Drawing, DrawDibMatchesColoursInTheGivenPalette) {
    // On a palette screen the target holds indices: the picture's colour is
    // entry 2 of the three-entry palette, nowhere in the default one.
    ScreenDepth screen(8);
    GdiGuard<HPALETTE> pal(MakePalette({0x0A141E, 0x28323C, 0xC86432}));
    DibGuard dib(MakeDib24(2, 1, [](LONG, LONG, BYTE* p) {
        p[0] = 0x32;
        p[1] = 0x64;
        p[2] = 0xC8;
    }));
    Canvas canvas(2, 1);
    ASSERT_EQ(BitmapInfo(canvas.bitmap).bmBitsPixel, 8);
    ASSERT_EQ(DrawDIB(canvas.dc, dib, pal, 0, 0), 1);
    BYTE row[2] = {};
    ASSERT_EQ(GetBitmapBits(canvas.bitmap, 2, row), 2);
    EXPECT_EQ(row[0], 2);
    EXPECT_EQ(row[1], 2);
}

TEST(Drawing, FailureTexts) {
    BoxRecorder boxes;
    Canvas canvas(4, 4);
    EXPECT_EQ(DrawDIB(canvas.dc, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(StretchDIB(canvas.dc, nullptr, nullptr, 0, 0, 1, 1), 0);
    EXPECT_EQ(DrawDDB(canvas.dc, nullptr, nullptr, 0, 0), 0);
    EXPECT_EQ(StretchDDB(canvas.dc, nullptr, nullptr, 0, 0, 1, 1), 0);
    DibGuard dib(MakeDib({.width = 2, .height = 2}));
    Edit(dib, [](BYTE* p) { reinterpret_cast<BITMAPINFOHEADER*>(p)->biWidth = 5000; });
    EXPECT_EQ(StretchDIB(canvas.dc, dib, nullptr, 0, 0, 1, 1), 0);
    DibGuard top_down(MakeDib({.width = 2, .height = 2}));
    Edit(top_down, [](BYTE* p) { reinterpret_cast<BITMAPINFOHEADER*>(p)->biHeight = -2; });
    EXPECT_EQ(DrawDIB(canvas.dc, top_down, nullptr, 0, 0), 0);
    EXPECT_EQ(IDIBtoDDB(top_down, nullptr), nullptr);
    EXPECT_EQ(boxes.texts(), (std::vector<std::string>{
                                 "DrawDIB: No dib present!",
                                 "DrawDIB: No dib present!",
                                 "DrawDDB: No ddb present!",
                                 "StretchDDB: No ddb present!",
                                 "StretchDIB: DIB does not fit its memory block!",
                                 "DrawDIB: Invalid DIB dimensions!",
                                 "DIBtoDDB: Invalid DIB dimensions!",
                             }));
}

// A null context, a handle that is no context, and a palette handle that is
// no palette give the failure value and a box, and draw nothing.
TEST(Drawing, NoContextOrPaletteIsRefused) {
    BoxRecorder boxes;
    DibGuard dib(MakeDib24(2, 2, [](LONG, LONG, BYTE* p) { p[2] = 77; }));
    BitmapGuard bmp(MakeDdb32(2, 2, Pattern));
    const auto junk_dc = reinterpret_cast<HDC>(bmp.h);
    const auto junk_pal = reinterpret_cast<HPALETTE>(bmp.h);
    LeakCheck leaks;
    for (HDC dc : {HDC{}, junk_dc}) {
        EXPECT_EQ(DrawDIB(dc, dib, nullptr, 0, 0), 0);
        EXPECT_EQ(StretchDIB(dc, dib, nullptr, 0, 0, 4, 4), 0);
        EXPECT_EQ(DrawDDB(dc, bmp, nullptr, 0, 0), 0);
        EXPECT_EQ(StretchDDB(dc, bmp, nullptr, 0, 0, 4, 4), 0);
    }
    {
        Canvas canvas(8, 8);
        EXPECT_EQ(DrawDIB(canvas.dc, dib, junk_pal, 0, 0), 0);
        EXPECT_EQ(StretchDIB(canvas.dc, dib, junk_pal, 2, 0, 2, 2), 0);
        EXPECT_EQ(DrawDDB(canvas.dc, bmp, junk_pal, 4, 4), 0);
        EXPECT_EQ(StretchDDB(canvas.dc, bmp, junk_pal, 6, 6, 2, 2), 0);
        EXPECT_EQ(canvas.at(1, 1), RGB(0, 0, 0));
    }
    std::vector<std::string> want;
    for (int i = 0; i < 2; ++i)
        for (const char* name : {"DrawDIB", "StretchDIB", "DrawDDB", "StretchDDB"})
            want.push_back(std::string(name) + ": No device context present!");
    for (const char* name : {"DrawDIB", "StretchDIB", "DrawDDB", "StretchDDB"})
        want.push_back(std::string(name) + ": No palette present!");
    EXPECT_EQ(boxes.texts(), want);
    leaks.expect_same("refused targets");
}

// The cube of a 24-bit DIB is checked on both builds (tests/shared).
TEST(CreateDIBPalette, TableEntriesWithoutReservedByte) {
    DibGuard dib(MakeDib({.width = 2, .height = 2, .bits = 8, .clr_used = 20}));
    Edit(dib, [](BYTE* p) {
        for (int i = 0; i < 20; ++i) {
            p[40 + 4 * i] = static_cast<BYTE>(i);
            p[40 + 4 * i + 2] = static_cast<BYTE>(100 + i);
            p[40 + 4 * i + 3] = 255;
        }
    });
    HPALETTE pal = CreateDIBPalette(dib);
    ASSERT_NE(pal, nullptr);
    PALETTEENTRY e[32];
    EXPECT_EQ(GetPaletteEntries(pal, 0, 32, e), 20u);
    EXPECT_EQ(e[19].peBlue, 19);
    EXPECT_EQ(e[19].peRed, 119);
    EXPECT_EQ(e[19].peFlags, 0);
    DeleteObject(pal);
}

TEST(CreateDIBPalette, Failures) {
    BoxRecorder boxes;
    DibGuard bad(MakeDib({.width = 2, .height = 2, .header_size = 12}));
    DibGuard deep(MakeDib({.width = 2, .height = 2, .bits = 8, .clr_used = 5000, .table = 4}));
    // A core header alone in its block: the size check comes first.
    DibGuard core(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 12));
    Edit(core, [](BYTE* p) { p[0] = 12; });
    LeakCheck leaks;
    EXPECT_EQ(CreateDIBPalette(nullptr), nullptr);
    EXPECT_EQ(CreateDIBPalette(bad), nullptr);
    EXPECT_EQ(CreateDIBPalette(deep), nullptr);
    EXPECT_EQ(CreateDIBPalette(core), nullptr);
    EXPECT_EQ(boxes.texts(), (std::vector<std::string>{"CreateDIBPalette: No dib present!",
                                                       "CreateDIBPalette: Invallid BITMAPINFOHEADER size!",
                                                       "CreateDIBPalette: DIB does not fit its memory block!",
                                                       "CreateDIBPalette: Invallid BITMAPINFOHEADER size!"}));
    leaks.expect_same("CreateDIBPalette");
}

}  // namespace
