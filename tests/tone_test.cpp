// QVBrightness and QVGamma: the lookups, where they are applied, and DIBs
// that do not fit their blocks.
#include "support/dib_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

using namespace testing_support;

namespace {

// An 8-bit DIB whose 256 table entries are grey x (reserved byte 7), so that
// an operation's lookup can be read back from the table.
HGLOBAL GreyRamp() {
    HGLOBAL dib = MakeDib({.width = 4, .height = 1, .bits = 8});
    Edit(dib, [](BYTE* base) {
        for (int x = 0; x < 256; ++x) {
            BYTE* q = base + 40 + 4 * x;
            q[0] = q[1] = q[2] = static_cast<BYTE>(x);
            q[3] = 7;
        }
    });
    return dib;
}

// The lookup an operation applies, read from the blue bytes of the ramp;
// also checks that green and red got the same and the reserved byte stayed.
template <class Op>
std::vector<int> LookupOf(Op op) {
    DibGuard dib(GreyRamp());
    EXPECT_EQ(op(dib.h), 1);
    const std::vector<BYTE> b = Bytes(dib);
    std::vector<int> t(256);
    for (int x = 0; x < 256; ++x) {
        const BYTE* q = &b[40 + 4 * x];
        EXPECT_TRUE(q[1] == q[0] && q[2] == q[0] && q[3] == 7) << "entry " << x;
        t[x] = q[0];
    }
    return t;
}

std::vector<int> GammaOf(int g) {
    return LookupOf([g](HGLOBAL d) { return QVGamma(d, g); });
}
std::vector<int> BrightnessOf(int a) {
    return LookupOf([a](HGLOBAL d) { return QVBrightness(d, a); });
}

// The exact anchor value before rounding: 255 (x/255)^(10/g) + 0.5.
double AnchorRaw(int g, int x) { return 255.0 * std::pow(x / 255.0, 10.0 / g) + 0.5; }
int Anchor(int g, int x) { return static_cast<int>(std::floor(AnchorRaw(g, x))); }

TEST(Brightness, AddsAndClampsForEveryAmount) {
    for (int amount : {0, 1, -1, 100, -100, 255, -255, 300, -300, INT_MAX, INT_MIN}) {
        const std::vector<int> t = BrightnessOf(amount);
        for (int v = 0; v < 256; ++v) {
            const long long want = std::min<long long>(255, std::max<long long>(0, static_cast<long long>(v) + amount));
            ASSERT_EQ(t[v], want) << "amount " << amount << " value " << v;
        }
    }
}

TEST(Gamma, AnchorsAndStatedValues) {
    // Every anchor value lies well away from a rounding boundary, so the
    // tables do not depend on the last bit of the maths library's pow.
    for (int g : {15, 20, 25, 30})
        for (int x = 0; x < 256; ++x) {
            const double raw = AnchorRaw(g, x);
            EXPECT_GT(std::fabs(raw - std::round(raw)), 1e-6) << g << " " << x;
        }
    EXPECT_EQ(GammaOf(15)[1], 6);
    EXPECT_EQ(GammaOf(20)[1], 16);
    EXPECT_EQ(GammaOf(25)[1], 28);
    EXPECT_EQ(GammaOf(30)[1], 40);
    EXPECT_EQ(GammaOf(20)[64], 128);
    EXPECT_EQ(GammaOf(20)[128], 181);
    EXPECT_EQ(GammaOf(15)[128], 161);
    for (int g : {15, 20, 25, 30}) {
        const std::vector<int> t = GammaOf(g);
        EXPECT_EQ(t[0], 0);
        EXPECT_EQ(t[255], 255);
        for (int x = 0; x < 256; ++x) ASSERT_EQ(t[x], Anchor(g, x)) << g << " " << x;
    }
}

TEST(Gamma, OutOfRangeIsIdentityOrCurveThree) {
    const std::vector<int> a30 = GammaOf(30);
    for (int g : {31, 45, INT_MAX}) EXPECT_EQ(GammaOf(g), a30) << g;
    std::vector<int> identity(256);
    for (int x = 0; x < 256; ++x) identity[x] = x;
    for (int g : {10, 0, -5, INT_MIN}) EXPECT_EQ(GammaOf(g), identity) << g;
}

TEST(Gamma, InterpolatesInTenthsBetweenAnchors) {
    // Worked by hand from the anchors A15[1] = 6, A20[1] = 16, A25[1] = 28,
    // A30[1] = 40, A15[64] = 101, A20[64] = 128, A15[128] = 161,
    // A20[128] = 181, A25[128] = 194, A30[128] = 203: the upper table weighs
    // b = 2 (g mod 5) tenths, the lower one (the identity below 15) the rest,
    // plus 5, divided by 10.
    struct Case {
        int gamma, x, entry;
    } cases[] = {
        {12, 1, 3},      // (4 * 6 + 6 * 1 + 5) / 10 = 35 / 10
        {12, 128, 141},  // (4 * 161 + 6 * 128 + 5) / 10 = 1417 / 10
        {11, 128, 135},  // (2 * 161 + 8 * 128 + 5) / 10 = 1351 / 10
        {14, 1, 5},      // (8 * 6 + 2 * 1 + 5) / 10 = 55 / 10
        {17, 1, 10},     // (4 * 16 + 6 * 6 + 5) / 10 = 105 / 10
        {17, 128, 169},  // (4 * 181 + 6 * 161 + 5) / 10 = 1695 / 10
        {19, 64, 123},   // (8 * 128 + 2 * 101 + 5) / 10 = 1231 / 10
        {22, 1, 21},     // (4 * 28 + 6 * 16 + 5) / 10 = 213 / 10
        {23, 128, 189},  // (6 * 194 + 4 * 181 + 5) / 10 = 1893 / 10
        {27, 128, 198},  // (4 * 203 + 6 * 194 + 5) / 10 = 1981 / 10
        {29, 1, 38},     // (8 * 40 + 2 * 28 + 5) / 10 = 381 / 10
    };
    for (const Case& c : cases) EXPECT_EQ(GammaOf(c.gamma)[c.x], c.entry) << "gamma " << c.gamma << " x " << c.x;
    // Between anchors every entry lies between the two tables it mixes.
    for (int g = 16; g <= 19; ++g) {
        const std::vector<int> t = GammaOf(g), low = GammaOf(15), up = GammaOf(20);
        for (int x = 0; x < 256; ++x) {
            EXPECT_GE(t[x], low[x]) << g << " " << x;
            EXPECT_LE(t[x], up[x]) << g << " " << x;
        }
    }
}

TEST(PointOps, TwentyFourBitPixelsChangePaddingAndHeaderDoNot) {
    // Width 3: three padding bytes a row, set to 200 to show they are skipped.
    // biClrUsed 2 puts a (never changed) table of two entries before the rows.
    DibGuard dib(MakeDib({.width = 3, .height = 2, .bits = 24, .clr_used = 2}));
    Edit(dib, [](BYTE* base) {
        base[40] = base[44] = 50;
        BYTE* rows = base + 48;
        for (int y = 0; y < 2; ++y) {
            for (int i = 0; i < 9; ++i) rows[12 * y + i] = static_cast<BYTE>(20 * y + 10 * i);
            rows[12 * y + 9] = rows[12 * y + 10] = rows[12 * y + 11] = 200;
        }
    });
    const std::vector<BYTE> before = Bytes(dib);
    ASSERT_EQ(QVBrightness(dib, 100), 1);
    std::vector<BYTE> want = before;
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 9; ++i) want[48 + 12 * y + i] = static_cast<BYTE>(std::min(255, before[48 + 12 * y + i] + 100));
    EXPECT_EQ(Bytes(dib), want);

    ASSERT_EQ(QVGamma(dib, 20), 1);
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 9; ++i) want[48 + 12 * y + i] = static_cast<BYTE>(Anchor(20, want[48 + 12 * y + i]));
    EXPECT_EQ(Bytes(dib), want);
}

TEST(PointOps, PaletteDibsChangeTheirTableOnly) {
    struct Case {
        WORD bits;
        DWORD clr_used;
        int entries;  // entries the operation rewrites
    } cases[] = {{1, 0, 2}, {4, 0, 16}, {8, 0, 256}, {8, 3, 3}, {4, 20, 20}, {16, 4, 4}};
    for (const Case& c : cases) {
        DibGuard dib(MakeDib({.width = 5, .height = 3, .bits = c.bits, .clr_used = c.clr_used, .extra = 8}));
        const size_t size = GlobalSize(dib);
        Edit(dib, [size](BYTE* base) {
            for (size_t i = 40; i < size; ++i) base[i] = static_cast<BYTE>(i % 97);
        });
        const std::vector<BYTE> before = Bytes(dib);
        ASSERT_EQ(QVBrightness(dib, -30), 1);
        std::vector<BYTE> want = before;
        for (int e = 0; e < c.entries; ++e)
            for (int k = 0; k < 3; ++k) want[40 + 4 * e + k] = static_cast<BYTE>(std::max(0, before[40 + 4 * e + k] - 30));
        EXPECT_EQ(Bytes(dib), want) << c.bits << "/" << c.clr_used;
    }
}

TEST(PointOps, DibsThatDoNotFitTheirBlockGiveZeroUntouched) {
    BoxRecorder boxes;
    EXPECT_EQ(QVBrightness(nullptr, 5), 0);
    EXPECT_EQ(QVGamma(nullptr, 20), 0);

    struct Case {
        const char* what;
        DibSpec layout;
        std::function<void(BYTE*)> edit;
    } cases[] = {
        {"one row more than the block holds", {.width = 3, .height = 2, .bits = 24}, [](BYTE* b) {
             reinterpret_cast<BITMAPINFOHEADER*>(b)->biHeight = 3;
         }},
        {"24-bit table past block", {.width = 3, .height = 2, .bits = 24}, [](BYTE* b) {
             reinterpret_cast<BITMAPINFOHEADER*>(b)->biClrUsed = 1;
         }},
        {"negative width", {.width = 3, .height = 2, .bits = 24}, [](BYTE* b) {
             reinterpret_cast<BITMAPINFOHEADER*>(b)->biWidth = -3;
         }},
        {"negative height", {.width = 3, .height = 2, .bits = 24}, [](BYTE* b) {
             reinterpret_cast<BITMAPINFOHEADER*>(b)->biHeight = -2;
         }},
        {"width overflowing the row", {.width = 3, .height = 2, .bits = 24}, [](BYTE* b) {
             reinterpret_cast<BITMAPINFOHEADER*>(b)->biWidth = INT_MAX;
         }},
        {"palette entries past block", {.width = 4, .height = 1, .bits = 8, .table = 200}, nullptr},
        {"biClrUsed past block", {.width = 4, .height = 1, .bits = 8, .clr_used = 300, .table = 256}, nullptr},
        {"32 bits, no table", {.width = 4, .height = 1, .bits = 32}, nullptr},
        {"16 bits, no table", {.width = 4, .height = 1, .bits = 16}, nullptr},
    };
    for (const Case& c : cases) {
        DibGuard dib(MakeDib(c.layout));
        const size_t size = GlobalSize(dib);
        Edit(dib, [size](BYTE* base) { std::memset(base + 40, 9, size - 40); });
        if (c.edit) Edit(dib, c.edit);
        const std::vector<BYTE> before = Bytes(dib);
        EXPECT_EQ(QVBrightness(dib, 50), 0) << c.what;
        EXPECT_EQ(QVGamma(dib, 20), 0) << c.what;
        EXPECT_EQ(Bytes(dib), before) << c.what;
    }
    // A header alone in a block too small for it.
    DibGuard tiny(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 39));
    EXPECT_EQ(QVBrightness(tiny, 1), 0);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST(PointOpsBMP, OneBitBitmapStaysOneBit) {
    // 8 x 2 monochrome, rows of one word.  Through its 1-bit DIB the table
    // keeps black and a white that stays the nearer one to white, so the
    // picture comes back as it was.  A 24-bit detour would come back at the
    // screen's depth, and a darkened white would then be no white at all.
    const BYTE bits[4] = {0xA5, 0, 0x3C, 0};
    GdiGuard<HBITMAP> bmp(CreateBitmap(8, 2, 1, 1, bits));
    ASSERT_TRUE(bmp.h);
    auto read24 = [](HBITMAP h) {
        DibGuard d(IDDBtoDIB(h, nullptr, 24));
        return d.h ? Bytes(d) : std::vector<BYTE>{};
    };
    const std::vector<BYTE> before = read24(bmp);
    ASSERT_FALSE(before.empty());
    struct Case {
        const char* name;
        int (*op)(HBITMAP*, HPALETTE*);
    } cases[] = {
        {"gamma 20", [](HBITMAP* h, HPALETTE* p) { return QVGammaBMP(h, p, 20); }},
        {"brightness -40", [](HBITMAP* h, HPALETTE* p) { return QVBrightnessBMP(h, p, -40); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HBITMAP h = bmp;
        ASSERT_EQ(c.op(&h, nullptr), 1);
        ASSERT_NE(h, bmp.h);
        GdiGuard<HBITMAP> made(h);
        BITMAP bm{};
        ASSERT_TRUE(GetObjectA(h, sizeof bm, &bm));
        EXPECT_EQ(bm.bmPlanes * bm.bmBitsPixel, 1);
        EXPECT_EQ(read24(h), before);
    }
    HBITMAP none = nullptr;
    EXPECT_EQ(QVBrightnessBMP(&none, nullptr, 5), -1);
    EXPECT_EQ(QVGammaBMP(nullptr, nullptr, 20), -1);
}

TEST(PointOps, EmptyPicturesSucceed) {
    DibGuard dib(MakeDib({.width = 0, .height = 0, .bits = 24}));
    EXPECT_EQ(QVBrightness(dib, 10), 1);
    EXPECT_EQ(QVGamma(dib, 25), 1);
}

}  // namespace
