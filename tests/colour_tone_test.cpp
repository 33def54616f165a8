// Colour increase, automatic contrast, enhancement, grey areas, halftone
// and merge: their pixel rules, refusals and bitmap forms.
#include "reduce/reduce.h"
#include "support/dib_builder.h"
#include "support/leak_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

using namespace testing_support;

namespace {

// Returns one stored row with its padding bytes, so callers can check the padding as well. Row 0
// is the first in memory, which is the bottom row of a picture with positive height. The stride
// comes from biSizeImage when the header fills it in, and otherwise from the width and depth,
// because several results leave that field at 0.
std::vector<BYTE> RowOf(HGLOBAL dib, LONG y) {
    const std::vector<BYTE> b = Bytes(dib);
    const BITMAPINFOHEADER h = Header(dib);
    const size_t stride = h.biSizeImage && h.biHeight ? h.biSizeImage / h.biHeight : PaddedStride(h.biWidth, h.biBitCount);
    const size_t at = BitsOffset(dib) + y * stride;
    return std::vector<BYTE>(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at + stride));
}

// Works only for 24-bit pictures with a 40-byte header and no colour table, since pixels are taken
// to start at byte 40. Rows count from the bottom. The pointer reaches into the caller's vector,
// so that vector must outlive it.
const BYTE* Px(const std::vector<BYTE>& b, LONG w, LONG x, LONG y) { return &b[40 + y * PaddedStride(w, 24) + 3 * x]; }

// Shared by both callbacks and never emptied by them, so a test has to clear it before the run
// whose reports it compares.
std::vector<int> g_calls;
short Record(int percent) {
    g_calls.push_back(percent);
    return 1;
}
// Logs like Record but answers 0. A test that passes it and still gets a picture shows that the
// answer does not stop the work.
short Cancel(int percent) {
    g_calls.push_back(percent);
    return 0;
}

// ---- colour increase ---------------------------------------------------------

TEST(IncreaseColors, OneBitToEightBitsCopiesTheTableAndWidensIndices) {
    DibGuard src(MakeDib({.width = 10, .height = 2, .bits = 1}));
    Edit(src, [](BYTE* p) {
        p[40] = 1, p[41] = 2, p[42] = 3, p[43] = 4;  // entry 0
        p[44] = 250, p[45] = 251, p[46] = 252;       // entry 1
        // The 2-entry table ends at byte 48. Ten 1-bit pixels need two bytes, padded to a 4-byte
        // row, so the second row starts at byte 52.
        p[48] = 0xA5, p[49] = 0xC0;                  // bottom row 1010010111
        p[52] = 0xFF, p[53] = 0xFF;                  // top row: all 1 (bits past 10 too)
    });
    DibGuard out(QVIncreaseColors(src, 8));
    ASSERT_TRUE(out.h);
    // Header, a full 256-entry table although the source has only two colours, two rows of 10
    // bytes padded to 12, and 32 bytes more.
    EXPECT_EQ(GlobalSize(out), 40u + 1024 + 2 * 12 + 32);
    BITMAPINFOHEADER want{};
    // The whole header is compared byte by byte, so the fields left at zero here, biSizeImage and
    // biClrUsed among them, must be zero in the result too.
    want.biSize = 40, want.biWidth = 10, want.biHeight = 2, want.biPlanes = 1, want.biBitCount = 8;
    const BITMAPINFOHEADER got = Header(out);
    EXPECT_EQ(std::memcmp(&got, &want, sizeof want), 0);
    const std::vector<BYTE> b = Bytes(out);
    EXPECT_EQ(std::vector<BYTE>(b.begin() + 40, b.begin() + 48), (std::vector<BYTE>{1, 2, 3, 4, 250, 251, 252, 0}));
    // Table entries beyond the two that came from the source must be black, not leftover memory.
    for (size_t i = 48; i < 40 + 1024; ++i) ASSERT_EQ(b[i], 0);
    EXPECT_EQ(RowOf(out, 0), (std::vector<BYTE>{1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 0, 0}));
    // The source row had its six bits past pixel 10 set. The last two bytes must still be 0, so
    // only real pixels are widened and the padding is clean.
    EXPECT_EQ(RowOf(out, 1), (std::vector<BYTE>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0}));
}

TEST(IncreaseColors, NibblesBytesAndColoursByTargetDepth) {
    // A 4-bit picture of odd width to 8 bits and to 24 bits; an 8-bit
    // picture whose index passes its 2-entry table reads black.
    DibGuard four(MakeDib({.width = 3, .height = 1, .bits = 4}));
    Edit(four, [](BYTE* p) {
        p[40 + 4 * 7 + 2] = 99;  // entry 7: red 99
        // The 16-entry table takes 64 bytes, so pixels start at byte 104. The high nibble is the
        // left pixel: 0x7F gives 7 and 15, and 0x30 gives 3 with an unused low nibble.
        p[40 + 64] = 0x7F, p[40 + 65] = 0x30;
    });
    DibGuard to8(QVIncreaseColors(four, 0x10008));  // only the low 16 bits count
    ASSERT_TRUE(to8.h);
    EXPECT_EQ(RowOf(to8, 0), (std::vector<BYTE>{7, 15, 3, 0}));
    DibGuard to24(QVIncreaseColors(four, 24));
    ASSERT_TRUE(to24.h);
    EXPECT_EQ(Header(to24).biBitCount, 24);
    // A 24-bit result carries no table: the three pixels take 9 bytes, padded to 12.
    EXPECT_EQ(GlobalSize(to24), 40u + 12 + 32);
    EXPECT_EQ(RowOf(to24, 0), (std::vector<BYTE>{0, 0, 99, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    DibGuard eight(MakeDib({.width = 2, .height = 1, .bits = 8, .clr_used = 2}));
    Edit(eight, [](BYTE* p) {
        p[40] = 10, p[41] = 20, p[42] = 30;
        // With clr_used 2 the pixels start at byte 48, right behind the table. Index 5 would point
        // at byte 60, past the 4-byte pixel row, so it must not be looked up.
        p[48] = 0, p[49] = 5;
    });
    DibGuard rgb(QVIncreaseColors(eight, 24));
    ASSERT_TRUE(rgb.h);
    EXPECT_EQ(RowOf(rgb, 0), (std::vector<BYTE>{10, 20, 30, 0, 0, 0, 0, 0}));

    // 1 bit to 2 bits gives a 4-bit picture; a table of 20 entries keeps
    // only the 16 that the result holds.
    DibGuard one(MakeDib({.width = 3, .height = 1, .bits = 1, .clr_used = 20}));
    Edit(one, [](BYTE* p) {
        for (int i = 0; i < 20; ++i) p[40 + 4 * i] = static_cast<BYTE>(i + 1);
        // The source keeps all 20 entries, so its pixels start at byte 120. The top three bits of
        // 0x40 are 0, 1, 0, which become the nibbles 0, 1, 0 and so the bytes 0x01 and 0x00.
        p[40 + 80] = 0x40;
    });
    DibGuard to4(QVIncreaseColors(one, 2));
    ASSERT_TRUE(to4.h);
    EXPECT_EQ(Header(to4).biBitCount, 4);
    EXPECT_EQ(GlobalSize(to4), 40u + 64 + 4 + 32);
    const std::vector<BYTE> b = Bytes(to4);
    // Entry i has blue i + 1, so the last entry kept, number 15, must hold 16.
    EXPECT_EQ(b[40 + 4 * 15], 16);
    EXPECT_EQ(RowOf(to4, 0), (std::vector<BYTE>{0x01, 0x00, 0, 0}));
}

TEST(IncreaseColors, RefusesTargetsNotAboveTheSourceAndUnreadableSources) {
    DibGuard four(MakeDib({.width = 3, .height = 2, .bits = 4}));
    DibGuard eight(MakeDib({.width = 3, .height = 2, .bits = 8}));
    DibGuard rgb(MakeDib({.width = 3, .height = 2, .bits = 24}));
    DibGuard sixteen(MakeDib({.width = 3, .height = 2, .bits = 16, .table = 0}));
    DibGuard short_rows(MakeDib({.width = 3, .height = 2, .bits = 8}));
    // The header now claims rows of 300 bytes while the block was built for rows of 4. The size
    // has to be checked against the memory before any pixel is read.
    Edit(short_rows, [](BYTE* p) { reinterpret_cast<BITMAPINFOHEADER*>(p)->biWidth = 300; });
    // Created after the fixtures, so that they belong to the starting state and only what the
    // refused calls leave behind can make a difference.
    const LeakCheck leaks;
    EXPECT_EQ(QVIncreaseColors(four, 4), nullptr);
    EXPECT_EQ(QVIncreaseColors(four, 0x10004), nullptr);
    // The low 16 bits are 0 here, which is a target below the source depth rather than a request
    // for a default.
    EXPECT_EQ(QVIncreaseColors(four, 0x10000), nullptr);
    EXPECT_EQ(QVIncreaseColors(eight, 8), nullptr);
    EXPECT_EQ(QVIncreaseColors(rgb, 32), nullptr);
    EXPECT_EQ(QVIncreaseColors(sixteen, 24), nullptr);
    EXPECT_EQ(QVIncreaseColors(short_rows, 24), nullptr);
    EXPECT_EQ(QVIncreaseColors(nullptr, 24), nullptr);
    leaks.expect_same("increase refusals");
}

// ---- AutoContrast --------------------------------------------------------------

TEST(AutoContrast, StretchesEachComponentOverTheArea) {
    // Blue 50, 100, 150 in the area's row; green constant; the pixel
    // outside the area (blue 0) neither counts nor changes.
    DibGuard src(MakeDib24(4, 2, [](LONG x, LONG y, BYTE* p) {
        p[0] = static_cast<BYTE>(x == 3 ? 0 : 50 + 50 * x);
        p[1] = 77;
        p[2] = static_cast<BYTE>(10 * x + y);
    }));
    // Right and bottom are exclusive, as usual for a RECT: columns 0 to 2 are inside and column 3
    // is out.
    RECT area{0, 0, 3, 2};
    DibGuard out(AutoContrast(src, &area, nullptr));
    ASSERT_TRUE(out.h);
    const std::vector<BYTE> b = Bytes(out);
    const std::vector<BYTE> s = Bytes(src);
    for (LONG y = 0; y < 2; ++y) {
        EXPECT_EQ(Px(b, 4, 0, y)[0], 0);
        // The range is 50 to 150, so 100 maps to 50 x 255 / 100 = 127.5, cut to 127.
        EXPECT_EQ(Px(b, 4, 1, y)[0], 127);
        EXPECT_EQ(Px(b, 4, 2, y)[0], 255);
        // Lowest and highest green are both 77, so the range is 0 and there is nothing to divide
        // by. Such a component keeps its value.
        for (LONG x = 0; x < 3; ++x) EXPECT_EQ(Px(b, 4, x, y)[1], 77);
        EXPECT_EQ(std::memcmp(Px(b, 4, 3, y), Px(s, 4, 3, y), 3), 0);
    }
    // Red runs 0 .. 21 over the area: (j - 0) x 255 / 21.
    EXPECT_EQ(Px(b, 4, 1, 1)[2], 11 * 255 / 21);
    // The highest red, 21, is at column 2 of row 1. The pixel checked here holds 20 and gives 5100
    // / 21, cut to 242.
    EXPECT_EQ(Px(b, 4, 2, 0)[2], 20 * 255 / 21);
}

TEST(AutoContrast, FindsExtremesAnywhereInLongRows) {
    // 37 pixels a row: two blocks of 16 and a remainder of 5.  The extremes
    // of each component sit in different blocks, rows and positions.
    DibGuard src(MakeDib24(37, 3, [](LONG x, LONG y, BYTE* p) {
        // Column 17 is in the second block, 31 is the last pixel of that block, and 33 and 36 fall
        // in the remainder. An extreme missed in one of these places would shift the expected
        // values below.
        p[0] = p[1] = p[2] = 100;
        if (x == 17 && y == 1) p[0] = 3;
        if (x == 36 && y == 2) p[0] = 200;
        if (x == 5 && y == 0) p[1] = 250;
        if (x == 33 && y == 0) p[1] = 0;
        if (x == 31 && y == 2) p[2] = 101;
    }));
    RECT area{0, 0, 37, 3};
    DibGuard out(AutoContrast(src, &area, nullptr));
    ASSERT_TRUE(out.h);
    const std::vector<BYTE> b = Bytes(out);
    EXPECT_EQ(Px(b, 37, 17, 1)[0], 0);
    EXPECT_EQ(Px(b, 37, 36, 2)[0], 255);
    // Blue runs from 3 to 200, so the background 100 becomes 97 x 255 / 197, cut to 125.
    EXPECT_EQ(Px(b, 37, 0, 0)[0], 97 * 255 / 197);
    EXPECT_EQ(Px(b, 37, 5, 0)[1], 255);
    EXPECT_EQ(Px(b, 37, 33, 0)[1], 0);
    EXPECT_EQ(Px(b, 37, 0, 0)[1], 100 * 255 / 250);
    EXPECT_EQ(Px(b, 37, 31, 2)[2], 255);
    // Red has only the values 100 and 101. A range of 1 is still stretched to the full span, so
    // the background drops to 0.
    EXPECT_EQ(Px(b, 37, 30, 2)[2], 0);
}

TEST(AutoContrast, ReportsFromBothPassesAndCannotBeCancelled) {
    auto run = [](LONG rows, ProgressProc cb) {
        DibGuard src(MakeDib24(2, rows, [](LONG x, LONG, BYTE* p) { p[0] = static_cast<BYTE>(x); }));
        RECT area{0, 0, 2, rows};
        g_calls.clear();
        DibGuard out(AutoContrast(src, &area, cb));
        EXPECT_TRUE(out.h);
    };
    run(30, Record);
    // Both passes share one counter of 2 x 30 steps. The scan reports at 10, 20 and 30 of 60,
    // giving 16, 33 and 50. The mapping adds nothing at this size, and 100 closes the run.
    EXPECT_EQ(g_calls, (std::vector<int>{1, 16, 33, 50, 100}));
    // 200 rows: the scan reports every tenth row, the mapping only at
    // counter 320 of 400.
    run(200, Cancel);
    // One opening report, twenty from the scan, one from the mapping and the closing 100. Index 20
    // is therefore the end of the scan, 200 of 400, and index 21 is 320 of 400.
    ASSERT_EQ(g_calls.size(), 1u + 20 + 1 + 1);
    EXPECT_EQ(g_calls[20], 50);
    EXPECT_EQ(g_calls[21], 80);
    EXPECT_EQ(g_calls.back(), 100);

    DibGuard src(MakeDib24(2, 2, [](LONG, LONG, BYTE*) {}));
    g_calls.clear();
    // A missing area is refused before the first report, so the callback must not have run at all.
    EXPECT_EQ(AutoContrast(src, nullptr, Record), nullptr);
    EXPECT_TRUE(g_calls.empty());
}

// ---- Enhance ---------------------------------------------------------------------

// The table Enhance applies to each component, read from a ramp.
std::vector<std::vector<int>> EnhanceTables(int b, int c, int gb, int gg, int gr) {
    // Pixel x of the ramp holds x in all three bytes, so the result at x is the table entry for x.
    // The tables come out in byte order: blue, green, red. A refused call gives an empty vector,
    // which callers rule out by checking for size 3. Record is passed so that a caller can see
    // whether a report was made.
    DibGuard src(MakeDib24(256, 1, [](LONG x, LONG, BYTE* p) { p[0] = p[1] = p[2] = static_cast<BYTE>(x); }));
    RECT area{0, 0, 256, 1};
    DibGuard out(Enhance(src, b, c, gb, gg, gr, &area, Record));
    std::vector<std::vector<int>> t(3, std::vector<int>(256));
    if (!out.h) return {};
    const std::vector<BYTE> bytes = Bytes(out);
    for (int v = 0; v < 256; ++v)
        for (int k = 0; k < 3; ++k) t[k][v] = Px(bytes, 256, v, 0)[k];
    return t;
}

TEST(Enhance, GammaBrightnessAndContrastAsStated) {
    struct Point {
        int in, out;
    };
    struct Case {
        const char* what;
        int b, c, g;
        std::vector<Point> points;
    };
    // Gamma is given in tenths: 20 takes the square root, so 64 becomes 255 x sqrt(64 / 255) =
    // 127.7, rounded to 128. Brightness 128 moves a value half of the way to 255: 100 + 155 / 2 =
    // 177.5, cut to 177. Brightness -128 halves it. Contrast 64 mirrors around the middle: 64 goes
    // to 32 and 191, which is 255 - 64, goes to 223, which is 255 - 32.
    const Case cases[] = {
        {"gamma 2.0", 0, 0, 20, {{64, 128}, {128, 181}, {0, 0}, {255, 255}}},
        {"brightness 128", 128, 0, 10, {{0, 127}, {100, 177}, {255, 255}}},
        {"brightness -128", -128, 0, 10, {{255, 127}, {100, 50}, {0, 0}}},
        {"brightness 256", 256, 0, 10, {{0, 255}, {200, 255}}},
        {"contrast 64", 0, 64, 10, {{64, 32}, {191, 223}, {127, 127}, {128, 128}, {0, 0}, {255, 255}}},
        {"contrast -64", 0, -64, 10, {{64, 89}}},
        {"contrast 1", 0, 1, 10, {{17, 16}}},
        {"contrast -1", 0, -1, 10, {{17, 16}}},
    };
    g_calls.clear();
    for (const Case& c : cases) {
        const auto t = EnhanceTables(c.b, c.c, c.g, c.g, c.g);
        ASSERT_EQ(t.size(), 3u) << c.what;
        for (const Point& p : c.points)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(t[k][p.in], p.out) << c.what << " at " << p.in;
    }
    EXPECT_TRUE(g_calls.empty());  // Enhance never reports

    // Neutral settings change nothing; each gamma applies to its own byte.
    const auto id = EnhanceTables(0, 0, 10, 10, 10);
    for (int v = 0; v < 256; ++v) ASSERT_EQ(id[0][v] + id[1][v] + id[2][v], 3 * v);
    // The gamma arguments run blue, green, red. Blue takes the square root, green stays as it is,
    // and red takes the cube root, which lifts 64 further than the square root does.
    const auto split = EnhanceTables(0, 0, 20, 10, 30);
    EXPECT_EQ(split[0][64], 128);
    EXPECT_EQ(split[1][64], 64);
    EXPECT_GT(split[2][64], 128);
}

TEST(Enhance, ParametersOutsideTheirRangesGiveDefinedTables) {
    // Gamma 0 is the limit of an infinite exponent, a negative one makes
    // everything 255; a brightness whose step is 0 leaves the values; a
    // contrast of 128 pushes everything to the ends.
    const auto g0 = EnhanceTables(0, 0, 0, -3, 10);
    ASSERT_EQ(g0.size(), 3u);
    // 254 / 255 raised to an infinite exponent is 0, while 1 stays 1. So 255 is the one value that
    // survives, and its neighbour already falls to 0.
    EXPECT_EQ(g0[0][254], 0);
    EXPECT_EQ(g0[0][255], 255);
    EXPECT_EQ(g0[1][0], 255);
    // The smallest int has no positive counterpart, so code that takes the size of a brightness by
    // negating it would overflow on the last value.
    for (int b : {70000, -256, -70000, std::numeric_limits<int>::min()}) {
        const auto t = EnhanceTables(b, 0, 10, 10, 10);
        ASSERT_EQ(t.size(), 3u) << b;
        EXPECT_EQ(t[0][100], 100) << b;
    }
    const auto hard = EnhanceTables(0, 128, 10, 10, 10);
    ASSERT_EQ(hard.size(), 3u);
    EXPECT_EQ(hard[0][100], 0);
    EXPECT_EQ(hard[0][200], 255);
    // Only a complete result is asked for here. The values in the tables are left open.
    for (int c : {-128, 200, -200, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()})
        EXPECT_EQ(EnhanceTables(0, c, 10, 10, 10).size(), 3u) << c;
}

// ---- GrayArea ---------------------------------------------------------------------

TEST(GrayArea, WeighsTheBytesInFloatStepsInsideTheArea) {
    const BYTE pixels[][3] = {{255, 0, 0}, {0, 0, 255}, {255, 255, 255}, {0, 255, 0}, {7, 9, 200}};
    DibGuard src(MakeDib24(6, 1, [&](LONG x, LONG, BYTE* p) {
        if (x < 5) std::memcpy(p, pixels[x], 3);
        else p[0] = 1, p[1] = 2, p[2] = 3;
    }));
    RECT area{0, 0, 5, 1};
    DibGuard out(GrayArea(src, &area, Record));
    ASSERT_TRUE(out.h);
    // 0.30, 0.59 and 0.11 on the first, second and third byte; white adds
    // up to exactly 255 in float; the last pixel lies outside.
    const int want[] = {76, 28, 255, 150, 29};
    const std::vector<BYTE> row = RowOf(out, 0);
    for (int x = 0; x < 5; ++x)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(row[3 * x + k], want[x]) << x;
    // Pixel 5 starts at byte 15. It is the first column beyond the exclusive right edge and must
    // keep its own values.
    EXPECT_EQ(row[15], 1);
    EXPECT_EQ(row[17], 3);
    EXPECT_EQ(GrayArea(src, nullptr, nullptr), nullptr);
}

// ---- halftone ------------------------------------------------------------------------

// The screen matrix: on a picture whose column block j (cell columns wide)
// holds the value j, the threshold of entry [r][c] is the first j that
// becomes 255.
std::vector<std::vector<int>> ScreenOf(int cell, float angle, int shape) {
    // The picture is cell rows high and each block is exactly cell columns wide, so every block
    // starts at column 0 of the screen and shows the whole matrix once at a single grey value.
    DibGuard src(MakeDib24(cell * 256, cell, [&](LONG x, LONG, BYTE* p) { p[0] = p[1] = p[2] = static_cast<BYTE>(x / cell); }));
    DibGuard out(HToneImage(src, cell, angle, shape, nullptr));
    if (!out.h) return {};
    const std::vector<BYTE> b = Bytes(out);
    std::vector<std::vector<int>> m(static_cast<size_t>(cell), std::vector<int>(static_cast<size_t>(cell), -1));
    for (int r = 0; r < cell; ++r)
        for (int c = 0; c < cell; ++c)
            for (int j = 255; j >= 0; --j) {
                const BYTE* p = Px(b, cell * 256, j * cell + c, r);
                if (p[0] != 255) break;
                EXPECT_TRUE(p[1] == 255 && p[2] == 255);
                m[static_cast<size_t>(r)][static_cast<size_t>(c)] = j;
            }
    return m;
}

TEST(Halftone, ScreenMatricesOfTheStatedCells) {
    using M = std::vector<std::vector<int>>;
    // A cell of n x n entries spaces its thresholds 255 / (n x n + 1) apart. For one entry that is
    // 255 - 127.5 = 127.5, cut to 127, so the cut comes after the subtraction. Cell 2 has steps of
    // 51 and cell 4 has steps of 15.
    EXPECT_EQ(ScreenOf(1, 0.0f, 0), (M{{127}}));
    EXPECT_EQ(ScreenOf(2, 0.0f, 0), (M{{204, 51}, {153, 102}}));
    EXPECT_EQ(ScreenOf(4, 0.0f, 0), (M{{60, 90, 75, 15}, {180, 225, 195, 105}, {165, 240, 210, 120}, {45, 150, 135, 30}}));
    EXPECT_EQ(ScreenOf(4, 0.0f, 4), (M{{120, 45, 30, 15}, {240, 195, 150, 135}, {225, 210, 180, 165}, {105, 90, 75, 60}}));
    // Shape 3 is shape 2 turned by a further 45 degrees; unknown shapes
    // rank by tie angle alone; an angle that is no number is taken as 0.
    EXPECT_EQ(ScreenOf(5, 10.0f, 3), ScreenOf(5, 55.0f, 2));
    EXPECT_EQ(ScreenOf(2, 33.0f, 9), ScreenOf(2, 0.0f, 0));
    EXPECT_EQ(ScreenOf(4, std::numeric_limits<float>::quiet_NaN(), 1), ScreenOf(4, 0.0f, 1));
    EXPECT_EQ(ScreenOf(4, std::numeric_limits<float>::infinity(), 5), ScreenOf(4, 0.0f, 5));
    // Every threshold of a cell appears once: 255 - (k + 1) 255 / 10.
    const M m = ScreenOf(3, 17.5f, 1);
    // The order inside the cell depends on angle and shape, so the values are sorted before
    // comparing. The step is 25.5: k = 0 gives 229.5, cut to 229, and k = 8 gives 25.5, cut to 25.
    std::vector<int> seen;
    for (auto& row : m) seen.insert(seen.end(), row.begin(), row.end());
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{25, 51, 76, 102, 127, 153, 178, 204, 229}));
}

TEST(Halftone, TilesFromTheBottomLeftAndScreensEightBitIndices) {
    // 8-bit: one byte a pixel, the index compared; the table stays.  Cell 4
    // on a 5 x 5 picture (cell 6 too, larger than the picture) uses entry
    // [y mod cell][x mod cell] from the bottom-left pixel.
    DibGuard src(MakeDib({.width = 5, .height = 5, .bits = 8}));
    Edit(src, [](BYTE* p) {
        p[40] = 33;
        // Rows of 5 bytes are padded to 8, and pixels start behind the full 1024-byte table. All
        // indices are 59 except the top-right pixel, which is 60.
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x) p[40 + 1024 + 8 * y + x] = static_cast<BYTE>(y == 4 && x == 4 ? 60 : 59);
    });
    DibGuard out(HToneImage(src, 4, 0.0f, 0, nullptr));
    ASSERT_TRUE(out.h);
    EXPECT_EQ(Bytes(out)[40], 33);
    // Columns 0 and 4 take the thresholds [y mod 4][0]: 60, 180, 165, 45,
    // 60.  Only 45 is within 59; the 60 at (4, 4) reaches its own.
    for (int y = 0; y < 5; ++y) {
        const std::vector<BYTE> row = RowOf(out, y);
        EXPECT_EQ(row[0], y == 3 ? 255 : 0) << y;
        // A value equal to its threshold turns white. That is why the 60 at row 4 passes while the
        // 59 in column 0 of the same row does not.
        EXPECT_EQ(row[4], y >= 3 ? 255 : 0) << y;
    }
    DibGuard white(MakeDib24(3, 2, [](LONG, LONG, BYTE* p) { p[0] = p[1] = p[2] = 255; }));
    // The highest threshold of a cell of 36 entries is 255 - 255 / 37, about 248, so white stays
    // white wherever it falls in the screen.
    DibGuard w(HToneImage(white, 6, 45.0f, 0, nullptr));
    ASSERT_TRUE(w.h);
    for (LONG y = 0; y < 2; ++y) {
        const std::vector<BYTE> row = RowOf(w, y);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(row[i], 255);
    }
}

TEST(Halftone, ReportsWithoutCancelAndRefusesCellsOutOfRange) {
    DibGuard src(MakeDib24(3, 10, [](LONG x, LONG, BYTE* p) { p[0] = static_cast<BYTE>(x * 100); }));
    g_calls.clear();
    DibGuard out(HToneImage(src, 2, 0.0f, 0, Cancel));
    EXPECT_TRUE(out.h);
    // The opening 1 is followed by a 0 from the rows, so reported values do not rise steadily.
    // Cancel answered 0 each time and the picture was still finished.
    EXPECT_EQ(g_calls, (std::vector<int>{1, 0, 50, 100}));
    const LeakCheck leaks;
    for (int cell : {0, -1, std::numeric_limits<int>::min(), 129})
        EXPECT_EQ(HToneImage(src, cell, 0.0f, 0, nullptr), nullptr) << cell;
    leaks.expect_same("cells out of range");
    EXPECT_EQ(HToneImage(nullptr, 2, 0.0f, 0, nullptr), nullptr);
    leaks.expect_same("no picture");
    DibGuard one(MakeDib({.width = 8, .height = 2, .bits = 1}));
    // A fresh baseline is needed because the 1-bit picture was allocated after the first one was
    // taken.
    const LeakCheck one_leaks;
    EXPECT_EQ(HToneImage(one, 2, 0.0f, 0, nullptr), nullptr);
    one_leaks.expect_same("1-bit picture");
}

// ---- merge ---------------------------------------------------------------------------

TEST(Merge, OverlayBytesShowTheBaseTheFillOrThemselves) {
    DibGuard base(MakeDib24(1, 1, [](LONG, LONG, BYTE* p) { p[0] = 10, p[1] = 20, p[2] = 30; }));
    DibGuard over(MakeDib24(1, 1, [](LONG, LONG, BYTE* p) { p[0] = 255, p[1] = 0, p[2] = 128; }));
    // The choice is made for each byte, not for the whole pixel: 255 lets the base's 10 through, 0
    // takes the fill for that byte, here 2, and 128 is shown as it is. The first fill would be 1
    // but no overlay byte asks for it.
    DibGuard out(MergeDib(base, over, 0x101, 2, 3, 0, 0));  // only the low 8 bits of the fill
    ASSERT_TRUE(out.h);
    EXPECT_EQ(RowOf(out, 0), (std::vector<BYTE>{10, 2, 128, 0}));
}

TEST(Merge, PlacesTheOverlayByTopDownRowAndColumnOffsets) {
    // Base 4 x 5 of (10, 20, 30); overlay 2 x 2 whose pixel at column c and
    // top-down row r is (50 + c, 60 + r, 70).
    constexpr LONG kW = 4, kH = 5;
    DibGuard base(MakeDib24(kW, kH, [](LONG, LONG, BYTE* p) { p[0] = 10, p[1] = 20, p[2] = 30; }));
    auto overlay = [](LONG h) {
        return MakeDib24(2, h, [h](LONG x, LONG y, BYTE* p) {
            // The builder counts y from the bottom, so the row is turned round to store a top-down
            // number. No overlay byte is 0 or 255, so wherever the overlay lies its own values
            // show and the fill never does.
            p[0] = static_cast<BYTE>(50 + x), p[1] = static_cast<BYTE>(60 + (h - 1 - y)), p[2] = 70;
        });
    };
    DibGuard over(overlay(2));
    DibGuard tall(overlay(6));
    struct Placed {
        LONG x, row;    // base pixel, top-down
        BYTE oc, orow;  // overlay pixel shown there
    };
    struct Case {
        int row_offset, column_offset;
        std::vector<Placed> placed;
        bool tall = false;
    };
    // Offsets 3, 2 fit the overlay exactly into the bottom-right corner. Offsets -1, -1 and 4, 3
    // leave one overlay pixel visible. Column 4, row 5 and row -2 each put it just outside the
    // base. The last case has an overlay of 6 rows over a base of 5: it is not clipped, and
    // nothing of it is placed.
    const Case cases[] = {
        {0, 0, {{0, 0, 0, 0}, {1, 0, 1, 0}, {0, 1, 0, 1}, {1, 1, 1, 1}}},
        {3, 2, {{2, 3, 0, 0}, {3, 3, 1, 0}, {2, 4, 0, 1}, {3, 4, 1, 1}}},
        {-1, -1, {{0, 0, 1, 1}}},
        {4, 3, {{3, 4, 0, 0}}},
        {0, 4, {}},
        {5, 0, {}},
        {-2, 0, {}},
        {0, 0, {}, true},
    };
    for (const Case& c : cases) {
        DibGuard out(MergeDib(base, c.tall ? tall : over, 1, 2, 3, c.row_offset, c.column_offset));
        ASSERT_TRUE(out.h);
        const std::vector<BYTE> b = Bytes(out);
        for (LONG row = 0; row < kH; ++row)
            for (LONG x = 0; x < kW; ++x) {
                std::vector<BYTE> want{10, 20, 30};
                for (const Placed& p : c.placed)
                    if (p.x == x && p.row == row) want = {static_cast<BYTE>(50 + p.oc), static_cast<BYTE>(60 + p.orow), 70};
                const BYTE* got = Px(b, kW, x, kH - 1 - row);
                EXPECT_EQ(std::vector<BYTE>(got, got + 3), want)
                    << "offsets " << c.row_offset << "," << c.column_offset << " at " << x << "," << row;
            }
    }
}

TEST(Merge, RefusesMissingOrMisfitPictures) {
    DibGuard base(MakeDib24(3, 2, [](LONG, LONG, BYTE*) {}));
    DibGuard bad(MakeDib24(3, 2, [](LONG, LONG, BYTE*) {}));
    // The header claims 40 rows while the memory holds 2. The calls below pass this picture once
    // as the overlay and once as the base, since both must be checked.
    Edit(bad, [](BYTE* p) { reinterpret_cast<BITMAPINFOHEADER*>(p)->biHeight = 40; });
    const LeakCheck leaks;
    EXPECT_EQ(MergeDib(nullptr, base, 0, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(MergeDib(base, nullptr, 0, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(MergeDib(base, bad, 0, 0, 0, 0, 0), nullptr);
    EXPECT_EQ(MergeDib(bad, base, 0, 0, 0, 0, 0), nullptr);
    HBITMAP h = nullptr;
    EXPECT_EQ(MergeBMP(&h, nullptr, nullptr, nullptr, 1, 0, 0, 0, 0, 0), -1);
    leaks.expect_same("merge refusals");
}

// ---- bitmap forms ------------------------------------------------------------------

std::vector<BYTE> Read24(HBITMAP h) {
    // Bitmaps are compared through their 24-bit reading, so two of them match when they show the
    // same colours. The temporary DIB is freed on return.
    DibGuard d(IDDBtoDIB(h, nullptr, 24));
    return d.h ? Bytes(d) : std::vector<BYTE>{};
}

TEST(ColourBitmapForms, EachFormGivesItsDibFormReducedByItsRule) {
    // An 8-bit bitmap over a palette of 256 varied colours: each form gives
    // what its DIB form gives on the 24-bit reading, reduced back as its
    // row of the table of bitmap forms says.
    constexpr LONG kW = 16, kH = 12;
    // A LOGPALETTE is a 4-byte head, version and count, followed by 4-byte entries in the order
    // red, green, blue, flags. GDI expects the version 0x300.
    std::vector<BYTE> lp(4 + 4 * 256);
    auto* log = reinterpret_cast<LOGPALETTE*>(lp.data());
    log->palVersion = 0x300;
    log->palNumEntries = 256;
    for (int i = 0; i < 256; ++i) {
        BYTE* e = lp.data() + 4 + 4 * i;
        e[0] = static_cast<BYTE>(i * 53), e[1] = static_cast<BYTE>(i * 97 + 11), e[2] = static_cast<BYTE>(255 - i);
    }
    GdiGuard<HPALETTE> pal(CreatePalette(log));
    std::vector<BYTE> bits(kW * kH);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<BYTE>(i * 37 + (i >> 3));
    GdiGuard<HBITMAP> bmp(CreateBitmap(kW, kH, 1, 8, bits.data()));
    // CreateBitmap takes rows padded to 2 bytes. Widths 16 and 8 are even, so the plain byte array
    // fits without padding.
    GdiGuard<HBITMAP> other(CreateBitmap(kW / 2, kH / 2, 1, 8, bits.data() + 5));
    DibGuard dib(IDDBtoDIB(bmp, pal, 24));
    DibGuard other_dib(IDDBtoDIB(other, pal, 24));
    ASSERT_TRUE(dib.h && other_dib.h);
    RECT part{2, 1, 13, 9};
    // The forms whose names start with V take no area, so their DIB counterparts are given the
    // full picture.
    RECT whole{0, 0, kW, kH};
    using Form = std::function<int(HBITMAP*, HPALETTE*, int)>;
    struct Case {
        const char* name;
        std::function<HGLOBAL(HGLOBAL)> dib_form;
        Form form;
        bool by_flag;  // else always reduced without diffusion
    } cases[] = {
        {"AutoContrastBMP", [&](HGLOBAL d) { return AutoContrast(d, &part, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return AutoContrastBMP(h, p, &part, f, Record); }, true},
        {"VAutoContrastBMP", [&](HGLOBAL d) { return AutoContrast(d, &whole, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return VAutoContrastBMP(h, p, f); }, true},
        {"EnhanceBMP", [&](HGLOBAL d) { return Enhance(d, 20, 30, 15, 10, 25, &part, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return EnhanceBMP(h, p, 20, 30, 15, 10, 25, &part, f, nullptr); }, true},
        {"VEnhanceBMP", [&](HGLOBAL d) { return Enhance(d, -20, -30, 5, 12, 30, &whole, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return VEnhanceBMP(h, p, -20, -30, 5, 12, 30, f); }, true},
        {"GrayAreaBMP", [&](HGLOBAL d) { return GrayArea(d, &part, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return GrayAreaBMP(h, p, &part, f, nullptr); }, true},
        {"VGrayAreaBMP", [&](HGLOBAL d) { return GrayArea(d, &whole, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return VGrayAreaBMP(h, p, f); }, true},
        {"MergeBMP", [&](HGLOBAL d) { return MergeDib(d, other_dib, 9, 8, 7, 2, 3); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return MergeBMP(h, p, other, pal, f, 9, 8, 7, 2, 3); }, true},
        {"HToneImageBMP", [&](HGLOBAL d) { return HToneImage(d, 3, 15.0f, 1, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int) { return HToneImageBMP(h, p, 3, 15.0f, 1, Record); }, false},
    };
    const LeakCheck leaks;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 0x10000 has its low 16 bits clear and must act like 0, choosing reduction without
        // diffusion. Only the value 1 selects method 3, and only for forms that look at the flag.
        for (int flag : {1, 0x10000}) {
            DibGuard effect(c.dib_form(dib));
            DibGuard reduced(ReduceColors(effect, 8, c.by_flag && flag == 1 ? 3 : 2));
            GdiGuard<HBITMAP> expect(DibtoDdb2(reduced, pal));
            HBITMAP h = bmp;
            HPALETTE p = pal;
            ASSERT_EQ(c.form(&h, &p, flag), 1);
            // The form puts a new handle into h and leaves the old bitmap alive. This check has to
            // come before got takes ownership, or the guard would delete bmp, which the next
            // rounds and its own guard still need.
            ASSERT_NE(h, bmp.h);
            EXPECT_EQ(p, pal.h);
            GdiGuard<HBITMAP> got(h);
            EXPECT_EQ(Read24(got), Read24(expect)) << "flag " << flag;
        }
        // An empty handle is refused, even with no palette pointer given.
        HBITMAP none = nullptr;
        EXPECT_EQ(c.form(&none, nullptr, 1), -1);
    }
    leaks.expect_same("bitmap forms");
}

TEST(ColourBitmapForms, FailingEffectsKeepTheHandleAndFreeEverything) {
    std::vector<BYTE> bits(8 * 6, 0x5A);
    GdiGuard<HBITMAP> bmp(CreateBitmap(8, 6, 1, 8, bits.data()));
    // A valid GDI handle of the wrong kind: the merge cannot read it as a bitmap. Stock objects
    // need no deletion.
    const HGDIOBJ not_a_bitmap = GetStockObject(DEFAULT_PALETTE);
    BoxRecorder boxes;
    const LeakCheck leaks;
    // The failures arise at different points: a missing area, a cell of 0, a colour count above
    // 256, and an overlay that is no bitmap. In each case the result is -1 and the caller's handle
    // stays as it was.
    const std::function<int(HBITMAP*)> failing[] = {
        [](HBITMAP* h) { return AutoContrastBMP(h, nullptr, nullptr, 1, Record); },
        [](HBITMAP* h) { return EnhanceBMP(h, nullptr, 1, 2, 3, 4, 5, nullptr, 1, nullptr); },
        [](HBITMAP* h) { return GrayAreaBMP(h, nullptr, nullptr, 0, nullptr); },
        [](HBITMAP* h) { return HToneImageBMP(h, nullptr, 0, 0.0f, 0, nullptr); },
        [](HBITMAP* h) { return QVReduceColorsBMP(h, nullptr, 257, 0); },
        [&](HBITMAP* h) { return MergeBMP(h, nullptr, static_cast<HBITMAP>(not_a_bitmap), nullptr, 1, 0, 0, 0, 0, 0); },
    };
    for (const auto& form : failing) {
        HBITMAP h = bmp;
        EXPECT_EQ(form(&h), -1);
        EXPECT_EQ(h, bmp.h);
    }
    leaks.expect_same("failing bitmap forms");
}

TEST(ColourBitmapForms, ReducerAndIncreaseKeepTheirOwnDepthRules) {
    std::vector<BYTE> lp(4 + 4 * 16);
    auto* log = reinterpret_cast<LOGPALETTE*>(lp.data());
    log->palVersion = 0x300;
    log->palNumEntries = 16;
    for (int i = 0; i < 16; ++i) lp[4 + 4 * i] = static_cast<BYTE>(i * 16), lp[5 + 4 * i] = static_cast<BYTE>(255 - i * 9);
    GdiGuard<HPALETTE> pal(CreatePalette(log));
    std::vector<BYTE> bits(16 * 6);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<BYTE>(i * 29);
    GdiGuard<HBITMAP> eight(CreateBitmap(16, 6, 1, 8, bits.data()));
    GdiGuard<HBITMAP> one(CreateBitmap(16, 6, 1, 1, bits.data()));
    const LeakCheck leaks;

    // The reducer on an 8-bit bitmap hands back a palette made from its
    // result; on a 1-bit bitmap the caller's palette stays.
    for (unsigned count : {2u, 16u, 200u}) {
        DibGuard dib(IDDBtoDIB(eight, pal, 24));
        DibGuard reduced(QVReduceColors(dib, count, 4));
        GdiGuard<HBITMAP> expect(DibtoDdb2(reduced, pal));
        HBITMAP h = eight;
        HPALETTE p = pal;
        ASSERT_EQ(QVReduceColorsBMP(&h, &p, count, 4), 1);
        GdiGuard<HBITMAP> got(h);
        // On success the caller owns both the new bitmap and the new palette. The guards free them
        // at the end of each round, which the leak check at the end relies on.
        GdiGuard<HPALETTE> made(p);
        ASSERT_NE(p, pal.h);
        WORD entries = 0;
        // For a palette GetObject fills in a WORD with the number of entries. That number follows
        // the depth chosen, not the count asked for: 200 colours need 8 bits and so give 256
        // entries.
        GetObjectA(p, sizeof entries, &entries);
        EXPECT_EQ(entries, count == 2 ? 2 : count <= 16 ? 16 : 256);
        EXPECT_EQ(Read24(got), Read24(expect));
    }
    HPALETTE p = pal;
    {
        // The inner blocks make their guards release the new objects before the final leak check
        // runs.
        HBITMAP h = one;
        ASSERT_EQ(QVReduceColorsBMP(&h, &p, 16, 0), 1);
        GdiGuard<HBITMAP> got(h);
        EXPECT_EQ(p, pal.h);
        HBITMAP keep = one;
        EXPECT_EQ(QVReduceColorsBMP(&keep, &p, 300, 0), -1);
        EXPECT_EQ(keep, one.h);
    }
    {
        // Colour increase works on the bitmap's own depth.
        DibGuard own(IDDBtoDIB(one, pal, 0));
        DibGuard wide(QVIncreaseColors(own, 8));
        GdiGuard<HBITMAP> expect(DibtoDdb2(wide, pal));
        HBITMAP g = one;
        ASSERT_EQ(QVIncreaseColorsBMP(&g, &p, 8), 1);
        GdiGuard<HBITMAP> grown(g);
        EXPECT_EQ(Read24(grown), Read24(expect));
    }
    HBITMAP same = eight;
    // The bitmap already has 8 bits, so a target of 8 is refused and the handle is left alone.
    EXPECT_EQ(QVIncreaseColorsBMP(&same, &p, 8), -1);
    EXPECT_EQ(same, eight.h);
    leaks.expect_same("reducer and increase forms");
}

}  // namespace
