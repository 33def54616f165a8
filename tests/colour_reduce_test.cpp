// The histogram reducer: black-and-white, grey and colour results, the
// median cut's splits and order, the dithered mapping, and refusals.
#include "support/dib_builder.h"
#include "support/leak_check.h"
#include "tone/colour.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace testing_support;

namespace {

// Pixel bytes of a result's row y (bottom-up) as it lies in the block.
std::vector<BYTE> RowOf(HGLOBAL dib, LONG y) {
    const std::vector<BYTE> b = Bytes(dib);
    const BITMAPINFOHEADER h = Header(dib);
    const size_t stride = PaddedStride(h.biWidth, h.biBitCount);
    const size_t at = BitsOffset(dib) + y * stride;
    return std::vector<BYTE>(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at + stride));
}

RGBQUAD Entry(HGLOBAL dib, int i) {
    RGBQUAD q;
    std::memcpy(&q, Bytes(dib).data() + 40 + 4 * i, 4);
    return q;
}

// A picture in one row of 24-bit pixels, reds given, green and blue 0.
HGLOBAL RedRow(const std::vector<BYTE>& reds, LONG rows = 1) {
    return MakeDib24(static_cast<LONG>(reds.size()), rows, [&](LONG x, LONG, BYTE* p) { p[2] = reds[x]; });
}

// A grey picture of one row of grey levels, as 24-bit pixels or as 8- or
// 4-bit indices into a table of those greys.
HGLOBAL GreyRow(const std::vector<BYTE>& greys, WORD bits) {
    const LONG w = static_cast<LONG>(greys.size());
    if (bits == 24) return MakeDib24(w, 1, [&](LONG x, LONG, BYTE* p) { p[0] = p[1] = p[2] = greys[x]; });
    HGLOBAL dib = MakeDib({.width = w, .height = 1, .bits = bits});
    Edit(dib, [&](BYTE* base) {
        const size_t rows = 40 + 4 * (bits == 8 ? 256 : 16);
        for (LONG x = 0; x < w; ++x) {
            // Index 15 - x points at the table entry that holds the grey.
            const int index = 15 - x;
            BYTE* q = base + 40 + 4 * index;
            q[0] = q[1] = q[2] = greys[x];
            if (bits == 8)
                base[rows + x] = static_cast<BYTE>(index);
            else
                base[rows + x / 2] |= static_cast<BYTE>(x % 2 ? index : index << 4);
        }
    });
    return dib;
}

// ---- two colours -------------------------------------------------------------

TEST(TwoColours, ThresholdOnTheGreyCurveForEveryReadableDepth) {
    // Luminance 255 -> curve 254, 0 -> 1, 155 -> 128, 154 -> 126.
    for (WORD bits : {24, 8, 4}) {
        DibGuard src(GreyRow({255, 0, 155, 154, 155}, bits));
        Edit(src, [](BYTE* p) { reinterpret_cast<BITMAPINFOHEADER*>(p)->biXPelsPerMeter = 1234; });
        const std::vector<BYTE> before = Bytes(src);
        DibGuard out(QVReduceColors(src, 2, 0));
        ASSERT_TRUE(out.h) << bits;
        const BITMAPINFOHEADER h = Header(out);
        EXPECT_EQ(h.biBitCount, 1);
        EXPECT_EQ(h.biWidth, 5);
        EXPECT_EQ(h.biXPelsPerMeter, 1234);
        EXPECT_EQ(h.biYPelsPerMeter, 2953);
        EXPECT_EQ(h.biSizeImage, 0u);
        EXPECT_EQ(h.biClrUsed, 0u);
        EXPECT_EQ(GlobalSize(out), 48u + 4);
        const std::vector<BYTE> b = Bytes(out);
        EXPECT_EQ(std::vector<BYTE>(b.begin() + 40, b.begin() + 48), (std::vector<BYTE>{0, 0, 0, 0, 255, 255, 255, 255}));
        EXPECT_EQ(b[48], 0xA8) << bits;  // 1 0 1 0 1
        EXPECT_EQ(Bytes(src), before);
    }
}

TEST(TwoColours, OrderedDitherWhitensTheMatrixCellsBelowAQuarterOfTheGrey) {
    // Grey 128 everywhere: v / 4 = 32, so the 32 cells holding 0 .. 31 of
    // every 8 x 8 tile are white.  Flag 1 wins over 2.
    const int bayer_first[8] = {0, 32, 8, 40, 2, 34, 10, 42};  // column 0, rows from the top
    for (int flags : {1, 3, 7}) {
        DibGuard src(MakeDib24(16, 16, [](LONG, LONG, BYTE* p) { p[0] = p[1] = p[2] = 155; }));
        DibGuard out(QVReduceColors(src, 2, flags));
        ASSERT_TRUE(out.h);
        int white = 0;
        for (LONG y = 0; y < 16; ++y) {
            const std::vector<BYTE> row = RowOf(out, y);
            for (int x = 0; x < 16; ++x) white += (row[x / 8] >> (7 - x % 8)) & 1;
            // Column 0 of the row counted from the top.
            const int top = 15 - y;
            EXPECT_EQ((row[0] >> 7) & 1, bayer_first[top % 8] < 32 ? 1 : 0) << "row " << top;
        }
        EXPECT_EQ(white, 128) << flags;
        // Row 0 from the top, column 1: matrix entry 48.
        EXPECT_EQ((RowOf(out, 15)[0] >> 6) & 1, 0);
    }
}

TEST(TwoColours, DiffusionDividesTheIncomingErrorTowardZero) {
    // A white first pixel (grey 128) passes -127: Floyd-Steinberg gives the
    // next pixel 7 x -127 / 16 = -55 (not -56), Burkes 8 x -127 / 32 = -31
    // (not -32), which lifts greys 183 and 159 to exactly 128: white.
    struct Case {
        int flags;
        BYTE second;  // luminance whose curve value is 183 or 159
    };
    for (Case c : {Case{4, 180}, Case{2, 169}}) {
        DibGuard src(GreyRow({155, c.second}, 24));
        DibGuard out(QVReduceColors(src, 2, c.flags));
        ASSERT_TRUE(out.h);
        EXPECT_EQ(RowOf(out, 0)[0], 0xC0) << c.flags;
    }
}

// Error diffusion as written, over a full grid of errors in int.
std::vector<int> DiffuseReference(const std::vector<int>& grey, int w, int h, bool burkes) {
    std::vector<int> err(static_cast<size_t>((w + 6) * (h + 1)), 0), white(grey.size());
    auto at = [&](int y, int x) -> int& { return err[static_cast<size_t>(y * (w + 6) + x + 2)]; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = grey[static_cast<size_t>(y * w + x)];
            int s = v + at(y, x) / (burkes ? 32 : 16);
            s = s < 0 ? 0 : s > 255 ? 255 : s;
            const bool is_white = s > 127;
            white[static_cast<size_t>(y * w + x)] = is_white;
            const int e = is_white ? s - 255 : s;
            if (burkes) {
                at(y, x + 1) += 8 * e, at(y, x + 2) += 4 * e;
                at(y + 1, x - 2) += 2 * e, at(y + 1, x - 1) += 4 * e, at(y + 1, x) += 8 * e;
                at(y + 1, x + 1) += 4 * e, at(y + 1, x + 2) += 2 * e;
            } else {
                at(y, x + 1) += 7 * e;
                at(y + 1, x - 1) += 3 * e, at(y + 1, x) += 5 * e, at(y + 1, x + 1) += e;
            }
        }
    return white;
}

TEST(TwoColours, DiffusionMatchesTheKernelsOverWholePictures) {
    std::mt19937 rng(3);
    for (int round = 0; round < 20; ++round) {
        const int w = 1 + static_cast<int>(rng() % 23), h = 1 + static_cast<int>(rng() % 9);
        // Grey pixels whose luminance is their level.
        std::vector<BYTE> level(static_cast<size_t>(w * h));
        for (auto& v : level) v = static_cast<BYTE>(rng());
        DibGuard src(MakeDib24(w, h, [&](LONG x, LONG y, BYTE* p) {
            p[0] = p[1] = p[2] = level[static_cast<size_t>((h - 1 - y) * w + x)];
        }));
        std::vector<int> grey(level.size());
        for (size_t i = 0; i < level.size(); ++i) {
            // The curve value of this level, as the grey table of a palette
            // picture shows it.
            DibGuard one(GreyRow({level[i]}, 8));
            DibGuard g(QVReduceColors(one, 16, 8));
            grey[i] = Entry(g, 15).rgbRed;
        }
        for (bool burkes : {false, true}) {
            DibGuard out(QVReduceColors(src, 2, burkes ? 2 : 4));
            ASSERT_TRUE(out.h);
            const std::vector<int> want = DiffuseReference(grey, w, h, burkes);
            for (int y = 0; y < h; ++y) {
                const std::vector<BYTE> row = RowOf(out, h - 1 - y);
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ((row[x / 8] >> (7 - x % 8)) & 1, want[static_cast<size_t>(y * w + x)])
                        << (burkes ? "burkes " : "floyd ") << w << "x" << h << " at " << x << "," << y;
            }
        }
    }
}

// ---- grey --------------------------------------------------------------------

TEST(Grey, TrueColourBecomesEightBitWithoutTheCurve) {
    DibGuard src(MakeDib24(3, 2, [](LONG x, LONG y, BYTE* p) {
        p[2] = x == 0 ? 255 : 0;  // (R, G, B) = (255, 0, 0) -> 76
        p[1] = x == 1 ? 200 : 0;  // (0, 200, 0) -> 118
        p[0] = x == 2 ? static_cast<BYTE>(100 + y) : 0;
    }));
    DibGuard out(QVReduceColors(src, 300 - 100, 8));
    ASSERT_TRUE(out.h);
    EXPECT_EQ(GlobalSize(out), 40u + 1024 + 2 * 4);
    const BITMAPINFOHEADER h = Header(out);
    EXPECT_EQ(h.biBitCount, 8);
    EXPECT_EQ(h.biClrUsed, 0u);
    EXPECT_EQ(Entry(out, 200).rgbBlue, 200);
    EXPECT_EQ(Entry(out, 200).rgbReserved, 0);
    EXPECT_EQ(RowOf(out, 0), (std::vector<BYTE>{76, 118, 11, 0}));
    EXPECT_EQ(RowOf(out, 1), (std::vector<BYTE>{76, 118, 11, 0}));
}

TEST(Grey, PaletteCopyGetsAGreyTableAndKeepsEverythingElse) {
    HGLOBAL raw = MakeDib({.width = 3, .height = 1, .bits = 8, .extra = 5});
    DibGuard src(raw);
    Edit(src, [](BYTE* p) {
        p[40 + 0] = 0, p[40 + 1] = 0, p[40 + 2] = 255, p[40 + 3] = 9;  // red, reserved 9
        p[40 + 4] = p[40 + 5] = p[40 + 6] = 255;                       // white
        p[40 + 1024] = 1, p[40 + 1025] = 0, p[40 + 1026] = 7;
        p[40 + 1024 + 4 + 2] = 77;  // a spare byte
    });
    DibGuard out(QVReduceColors(src, 256, 8));
    ASSERT_TRUE(out.h);
    std::vector<BYTE> want = Bytes(src);
    want[40] = want[41] = want[42] = 37;  // curve[76]
    want[44] = want[45] = want[46] = 254;  // curve[255]
    for (int i = 2; i < 256; ++i) want[40 + 4 * i] = want[41 + 4 * i] = want[42 + 4 * i] = 1;  // curve[0]
    EXPECT_EQ(Bytes(out), want);
}

// ---- colour ------------------------------------------------------------------

TEST(ColourReduction, OneColourGivesOneBoxAtTheCellsLowerCorner) {
    for (unsigned count : {0u, 1u, 16u, 17u, 256u}) {
        DibGuard src(MakeDib24(10, 10, [](LONG, LONG, BYTE* p) { p[0] = p[1] = p[2] = 255; }));
        DibGuard out(QVReduceColors(src, count, 0));
        ASSERT_TRUE(out.h) << count;
        const bool four = count <= 16;
        const BITMAPINFOHEADER h = Header(out);
        EXPECT_EQ(h.biBitCount, four ? 4 : 8);
        EXPECT_EQ(h.biClrUsed, 0u);
        EXPECT_EQ(h.biXPelsPerMeter, 2953);
        EXPECT_EQ(GlobalSize(out), four ? 40u + 64 + 10 * 8 + 32 : 40u + 1024 + 10 * 12 + 32);
        const RGBQUAD q = Entry(out, 0);
        EXPECT_EQ(q.rgbRed, 248);
        EXPECT_EQ(q.rgbGreen, 248);
        EXPECT_EQ(q.rgbBlue, 248);
        EXPECT_EQ(Entry(out, 1).rgbRed, 0);
        const std::vector<BYTE> b = Bytes(out);
        for (size_t i = BitsOffset(out); i < b.size(); ++i) ASSERT_EQ(b[i], 0) << count << " byte " << i;
    }
}

TEST(ColourReduction, MedianSplitsAtTheWeightedHalfAndOrdersBoxesByPixels) {
    // Red cells 0, 11, 20, 30 (reds 0, 88, 160, 240), count 3.
    struct Case {
        std::vector<BYTE> reds;
        std::vector<BYTE> palette_red;  // entries 0, 1, 2
        std::vector<BYTE> packed;       // the 4-bit row
    };
    const Case cases[] = {
        // Weights 1, 1, 1, 5: the walk never passes half 4 before the last
        // cell, which then stands alone (5 pixels, first); the rest splits
        // at its half 1 into {0, 11} (mean 5.5 -> 5 -> 40) and {20}.
        {{0, 88, 160, 240, 240, 240, 240, 240}, {240, 40, 160}, {0x11, 0x20, 0x00, 0x00}},
        // Weights 5, 1, 1, 1: the first cell passes half 4 at once; the rest
        // {11, 20, 30} splits into {11, 20} (mean 15 -> 120) and {30}.
        {{0, 0, 0, 0, 0, 88, 160, 240}, {0, 120, 240}, {0x00, 0x00, 0x01, 0x12}},
    };
    for (const Case& c : cases) {
        DibGuard src(RedRow(c.reds));
        DibGuard out(QVReduceColors(src, 3, 0));
        ASSERT_TRUE(out.h);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Entry(out, i).rgbRed, c.palette_red[i]) << i;
            EXPECT_EQ(Entry(out, i).rgbGreen, 0);
        }
        EXPECT_EQ(Entry(out, 3).rgbRed, 0);
        std::vector<BYTE> row = RowOf(out, 0);
        EXPECT_EQ(row, c.packed);
    }
}

TEST(ColourReduction, FewerCellsThanCountGiveOneEntryPerCell) {
    // Three cells with 3, 2 and 1 pixels: entries by pixels, rest zero.
    DibGuard src(RedRow({100, 100, 100, 50, 50, 7}));
    DibGuard out(QVReduceColors(src, 256, 0));
    ASSERT_TRUE(out.h);
    EXPECT_EQ(Entry(out, 0).rgbRed, 96);
    EXPECT_EQ(Entry(out, 1).rgbRed, 48);
    EXPECT_EQ(Entry(out, 2).rgbRed, 0);
    for (int i = 3; i < 256; ++i) ASSERT_EQ(Entry(out, i).rgbRed + Entry(out, i).rgbGreen + Entry(out, i).rgbBlue, 0);
    EXPECT_EQ(RowOf(out, 0), (std::vector<BYTE>{0, 0, 0, 1, 1, 2, 0, 0}));
}

TEST(ColourReduction, CountersDoNotWrapOnLargePictures) {
    // 65536 black pixels and 1024 of red 248: one box whose mean red is
    // 31 x 1024 / 66560 -> 0.  A 16-bit counter would drop black altogether.
    {
        DibGuard src(MakeDib24(256, 260, [](LONG, LONG y, BYTE* p) { p[2] = y >= 256 ? 248 : 0; }));
        DibGuard out(QVReduceColors(src, 1, 0));
        ASSERT_TRUE(out.h);
        EXPECT_EQ(Entry(out, 0).rgbRed, 0);
    }
    // Millions of pixels in one colour (48 x 65536).
    DibGuard src(MakeDib24(2048, 1536, [](LONG, LONG, BYTE* p) { p[0] = 17, p[1] = 99, p[2] = 201; }));
    for (int flags : {0, 4}) {
        DibGuard out(QVReduceColors(src, 256, flags));
        ASSERT_TRUE(out.h);
        const RGBQUAD q = Entry(out, 0);
        EXPECT_EQ(q.rgbBlue, 16);
        EXPECT_EQ(q.rgbGreen, 96);
        EXPECT_EQ(q.rgbRed, 200);
        const std::vector<BYTE> b = Bytes(out);
        for (size_t i = BitsOffset(out); i < b.size(); ++i) ASSERT_EQ(b[i], 0);
    }
}

TEST(ColourReduction, DiffusionCarriesErrorsRightAndDownAndCachesNearestColours) {
    // Boxes of red cells 10 (colour 80) and 12 (96); cell 11 lies in no box.
    // Top row 87, 87, 96; bottom row 87, 87, 87.
    DibGuard src(MakeDib24(3, 2, [](LONG x, LONG y, BYTE* p) { p[2] = y == 1 && x == 2 ? 96 : 87; }));
    DibGuard direct(QVReduceColors(src, 3, 0));
    DibGuard dithered(QVReduceColors(src, 3, 4));
    DibGuard dithered2(QVReduceColors(src, 3, 2));
    ASSERT_TRUE(direct.h && dithered.h && dithered2.h);
    EXPECT_EQ(Entry(direct, 0).rgbRed, 80);
    EXPECT_EQ(Entry(direct, 1).rgbRed, 96);
    EXPECT_EQ(RowOf(direct, 1), (std::vector<BYTE>{0x00, 0x10, 0, 0}));
    EXPECT_EQ(RowOf(direct, 0), (std::vector<BYTE>{0x00, 0x00, 0, 0}));
    // Top: 87 | 87 + 49/16 = 90 (cell 11, nearest 96) | 96 - 42>>4 = 93.
    // Bottom: 87 + 17>>4 = 88 (cell 11 again) | 87 - 88>>4 = 81 | 86.
    EXPECT_EQ(RowOf(dithered, 1), (std::vector<BYTE>{0x01, 0x10, 0, 0}));
    EXPECT_EQ(RowOf(dithered, 0), (std::vector<BYTE>{0x10, 0x00, 0, 0}));
    EXPECT_EQ(Bytes(dithered2), Bytes(dithered));
}

TEST(ColourReduction, EquallyNearColoursGoToTheSearchesStart) {
    // Boxes 80 and 96 again.  85 plus the carry 49 >> 4 is 88 (cell 11),
    // as near to 80 as to 96: the search starts at the first red not below
    // 88, so 96 (index 1) wins over the lower index.
    DibGuard src(RedRow({87, 85, 96}));
    DibGuard out(QVReduceColors(src, 3, 4));
    ASSERT_TRUE(out.h);
    EXPECT_EQ(Entry(out, 0).rgbRed, 80);
    EXPECT_EQ(Entry(out, 1).rgbRed, 96);
    EXPECT_EQ(RowOf(out, 0), (std::vector<BYTE>{0x01, 0x10, 0, 0}));
}

TEST(ColourReduction, PalettePicturesReduceAsTheirColoursDo) {
    // A 4- and an 8-bit picture give what their 24-bit renderings give,
    // in every mode but grey (which keeps a palette picture's indices).
    std::mt19937 rng(11);
    for (WORD bits : {4, 8}) {
        const LONG w = 13, h = 7;
        DibGuard pal(MakeDib({.width = w, .height = h, .bits = bits}));
        Edit(pal, [&](BYTE* p) {
            const size_t entries = bits == 4 ? 16 : 256;
            for (size_t i = 40; i < 40 + 4 * entries; ++i) p[i] = static_cast<BYTE>(rng());
            for (size_t i = 40 + 4 * entries; i < GlobalSize(pal.h); ++i) p[i] = static_cast<BYTE>(rng());
        });
        DibGuard rgb(QVIncreaseColors(pal, 24));
        ASSERT_TRUE(rgb.h);
        for (unsigned count : {2u, 5u, 16u, 40u, 256u})
            for (int flags : {0, 1, 2, 4}) {
                DibGuard a(QVReduceColors(pal, count, flags));
                DibGuard b(QVReduceColors(rgb, count, flags));
                if (bits == 4 && count > 16) {
                    EXPECT_EQ(a.h, nullptr);
                    continue;
                }
                ASSERT_TRUE(a.h && b.h) << bits << " " << count << " " << flags;
                std::vector<BYTE> x = Bytes(a), y = Bytes(b);
                std::memset(x.data() + 24, 0, 8);  // the resolutions differ
                std::memset(y.data() + 24, 0, 8);
                EXPECT_EQ(x, y) << bits << " bits, count " << count << ", flags " << flags;
            }
    }
}

TEST(ColourReduction, RefusedSourcesAndCounts) {
    DibGuard one(MakeDib({.width = 9, .height = 2, .bits = 1}));
    DibGuard four(MakeDib({.width = 3, .height = 2, .bits = 4}));
    DibGuard sixteen(MakeDib({.width = 3, .height = 2, .bits = 16, .table = 0}));
    DibGuard rgb(MakeDib({.width = 3, .height = 2, .bits = 24}));
    DibGuard short_rows(MakeDib({.width = 3, .height = 2, .bits = 24}));
    Edit(short_rows, [](BYTE* p) { reinterpret_cast<BITMAPINFOHEADER*>(p)->biHeight = 3; });
    DibGuard short_table(MakeDib({.width = 1, .height = 1, .bits = 8, .table = 2}));
    DibGuard tiny(GlobalAlloc(GMEM_MOVEABLE, 12));
    const LeakCheck leaks;
    struct Case {
        const char* what;
        HGLOBAL src;
        unsigned count;
        int flags;
    };
    const Case cases[] = {
        {"null", nullptr, 16, 0},          {"1-bit, two colours", one, 2, 0}, {"1-bit, colours", one, 1, 0},
        {"1-bit, grey", one, 2, 8},        {"1-bit grey", one, 16, 8},        {"count 257", rgb, 257, 0},
        {"count 20 on 4 bits", four, 20, 0}, {"16 bits", sixteen, 16, 0},     {"16 bits grey", sixteen, 16, 8},
        {"16 bits two", sixteen, 2, 0},    {"rows past the block", short_rows, 16, 0},
        {"rows past the block, two", short_rows, 2, 1}, {"rows past the block, grey", short_rows, 9, 8},
        {"table past the block", short_table, 16, 4},   {"12-byte block", tiny, 16, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(QVReduceColors(c.src, c.count, c.flags), nullptr) << c.what;
    leaks.expect_same("refusals");
    // Sixteen colours fit a 4-bit picture; a picture without pixels has no
    // colours.
    DibGuard ok(QVReduceColors(four, 16, 0));
    EXPECT_TRUE(ok.h);
    DibGuard w0(MakeDib({.width = 0, .height = 5, .bits = 24}));
    DibGuard empty(QVReduceColors(w0, 16, 4));
    EXPECT_TRUE(empty.h);
}

}  // namespace
