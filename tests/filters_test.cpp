// Blur, Engrave, Better and Bled, DIB forms.
#include "reduce/reduce.h"
#include "support/dib_builder.h"
#include "support/gdi_helpers.h"
#include "support/read_back.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

using namespace testing_support;

namespace {

// A 24-bit picture held as bytes: the whole block, with pixel access.
struct Image {
    std::vector<BYTE> bytes;
    LONG w = 0, h = 0;
    explicit Image(HGLOBAL dib) : bytes(Bytes(dib)) {
        const BITMAPINFOHEADER bih = Header(dib);
        w = bih.biWidth;
        h = bih.biHeight;
    }
    size_t stride() const { return PaddedStride(w, 24); }
    BYTE* px(LONG x, LONG y) { return &bytes[40 + y * stride() + 3 * x]; }
    const BYTE* px(LONG x, LONG y) const { return &bytes[40 + y * stride() + 3 * x]; }
};

HGLOBAL RandomDib(LONG w, LONG h, std::mt19937& rng) {
    return MakeDib24(w, h, [&](LONG, LONG, BYTE* p) {
        for (int k = 0; k < 3; ++k) p[k] = static_cast<BYTE>(rng());
    });
}

// A random area that may reach past the picture (the filters clip it).
RECT RandomArea(LONG w, LONG h, std::mt19937& rng) {
    auto pick = [&](LONG n) { return static_cast<LONG>(rng() % (n + 3)) - 1; };
    LONG l = pick(w), r = pick(w), t = pick(h), b = pick(h);
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    return {l, t, r, b};
}

// The area clipped to the picture, in bottom-up rows.
struct Rows {
    LONG x0, x1, y0, y1;
};
Rows Clip(const RECT& a, LONG w, LONG h) {
    const LONG l = std::clamp<LONG>(a.left, 0, w), r = std::clamp<LONG>(a.right, l, w);
    const LONG t = std::clamp<LONG>(a.top, 0, h), b = std::clamp<LONG>(a.bottom, t, h);
    return {l, r, h - b, h - t};
}

std::vector<int> g_calls;
short Record(int percent) {
    g_calls.push_back(percent);
    return 1;
}
short CancelAtOnce(int percent) {
    g_calls.push_back(percent);
    return 0;
}

// ---- Blur -----------------------------------------------------------------

// The direct definition: the mean over the window positions inside the area.
std::vector<BYTE> BlurReference(HGLOBAL dib, int size, const RECT& area) {
    const Image src(dib);
    Image out(dib);
    const Rows a = Clip(area, src.w, src.h);
    const int64_t r = (size <= 1 ? 3 : size) / 2;
    for (LONG y = a.y0; y < a.y1; ++y)
        for (LONG x = a.x0; x < a.x1; ++x) {
            uint64_t sum[3] = {0, 0, 0}, n = 0;
            for (int64_t yy = std::max<int64_t>(y - r, a.y0); yy <= std::min<int64_t>(y + r, a.y1 - 1); ++yy)
                for (int64_t xx = std::max<int64_t>(x - r, a.x0); xx <= std::min<int64_t>(x + r, a.x1 - 1); ++xx) {
                    for (int k = 0; k < 3; ++k) sum[k] += src.px(static_cast<LONG>(xx), static_cast<LONG>(yy))[k];
                    ++n;
                }
            for (int k = 0; k < 3; ++k) out.px(x, y)[k] = static_cast<BYTE>(sum[k] / n);
        }
    return out.bytes;
}

TEST(Blur, RunningSumsMatchTheDirectMean) {
    std::mt19937 rng(7);
    const int sizes[] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 15, 31, 100, INT_MAX};
    for (int round = 0; round < 60; ++round) {
        const LONG w = 1 + static_cast<LONG>(rng() % (round < 50 ? 24 : 130));
        const LONG h = 1 + static_cast<LONG>(rng() % (round < 50 ? 24 : 90));
        DibGuard src(RandomDib(w, h, rng));
        const std::vector<BYTE> before = Bytes(src);
        for (int size : sizes) {
            // The direct mean is slow for windows far larger than the picture;
            // the small pictures cover those.
            if (round >= 50 && size > 31) continue;
            const RECT area = round % 4 == 0 ? RECT{0, 0, w, h} : RandomArea(w, h, rng);
            DibGuard out(Blur(src, size, const_cast<RECT*>(&area), nullptr));
            ASSERT_TRUE(out.h);
            ASSERT_EQ(Bytes(out), BlurReference(src, size, area))
                << w << "x" << h << " size " << size << " area " << area.left << "," << area.top << ","
                << area.right << "," << area.bottom;
        }
        EXPECT_EQ(Bytes(src), before);
    }
}

TEST(Blur, WholeAreaWindowTakesTheExactMeanForLargeCounts) {
    // A window covering the whole area divides by its pixel count, here
    // about 2^20 on both sides of the point where the quotient stops being
    // taken by multiplication.  200 everywhere but one 199 puts the mean just
    // below 200; all 255 is the largest sum.
    for (LONG side : {1000, 1025})
        for (BYTE base : {BYTE{200}, BYTE{255}}) {
            DibGuard src(MakeDib24(side, 1024, [&](LONG x, LONG y, BYTE* p) {
                p[0] = p[1] = p[2] = base;
                if (x == 3 && y == 5 && base == 200) p[1] = 199;
            }));
            RECT whole{0, 0, side, 1024};
            DibGuard out(Blur(src, INT_MAX, &whole, nullptr));
            ASSERT_TRUE(out.h);
            const Image o(out);
            for (LONG y = 0; y < 1024; y += 341)
                for (LONG x = 0; x < side; x += 333) {
                    EXPECT_EQ(o.px(x, y)[0], base) << side;
                    EXPECT_EQ(o.px(x, y)[1], base == 200 ? 199 : 255) << side;
                }
        }
}

TEST(Blur, CornersAndOnePixelWideAreaAverageInsideOnly) {
    // 3 x 3, value v = 10 (3y + x) with y bottom-up, except (1, 1) = 41 so that
    // some means truncate; channels b = v, g = v + 1, r = 255 - v.
    auto value = [](LONG x, LONG y) { return x == 1 && y == 1 ? 41 : 10 * (3 * y + x); };
    DibGuard src(MakeDib24(3, 3, [&](LONG x, LONG y, BYTE* p) {
        p[0] = static_cast<BYTE>(value(x, y));
        p[1] = static_cast<BYTE>(value(x, y) + 1);
        p[2] = static_cast<BYTE>(255 - value(x, y));
    }));
    auto expect = [](const Image& im, LONG x, LONG y, int v) {
        EXPECT_EQ(im.px(x, y)[0], v) << x << "," << y;
        EXPECT_EQ(im.px(x, y)[1], v + 1) << x << "," << y;
        EXPECT_EQ(im.px(x, y)[2], 255 - v) << x << "," << y;
    };
    RECT whole{0, 0, 3, 3};
    DibGuard full(Blur(src, 3, &whole, nullptr));
    const Image f(full);
    // Bottom-left corner: (0 + 10 + 30 + 41) / 4 = 20 (truncated from 20.25).
    EXPECT_EQ(f.px(0, 0)[0], 20);
    EXPECT_EQ(f.px(0, 0)[1], 21);
    EXPECT_EQ(f.px(0, 0)[2], (255 + 245 + 225 + 214) / 4);
    // Bottom edge: (0 + 10 + 20 + 30 + 41 + 50) / 6 = 25.
    EXPECT_EQ(f.px(1, 0)[0], 25);
    // Centre: all nine, 361 / 9 = 40.
    EXPECT_EQ(f.px(1, 1)[0], 40);

    // The middle column only: each pixel averages along the column.
    RECT column{1, 0, 2, 3};
    DibGuard col(Blur(src, 3, &column, nullptr));
    const Image c(col);
    EXPECT_EQ(c.px(1, 0)[0], (10 + 41) / 2);
    EXPECT_EQ(c.px(1, 1)[0], (10 + 41 + 70) / 3);
    EXPECT_EQ(c.px(1, 2)[0], (41 + 70) / 2);
    expect(c, 0, 1, value(0, 1));  // outside the area: unchanged
    expect(c, 2, 2, value(2, 2));
}

TEST(Blur, ReportsEveryFifthRowAndHonoursCancel) {
    DibGuard src(MakeDib24(4, 10, [](LONG x, LONG y, BYTE* p) { p[0] = p[1] = p[2] = static_cast<BYTE>(x * y); }));
    RECT whole{0, 0, 4, 10};
    g_calls.clear();
    DibGuard out(Blur(src, 3, &whole, Record));
    EXPECT_TRUE(out.h);
    EXPECT_EQ(g_calls, (std::vector<int>{0, 50, 100}));

    // Bottom-up rows 6 and 7: no multiple of 5, so only the final 100.
    RECT band{0, 2, 4, 4};
    g_calls.clear();
    DibGuard out2(Blur(src, 3, &band, Record));
    EXPECT_TRUE(out2.h);
    EXPECT_EQ(g_calls, (std::vector<int>{100}));

    g_calls.clear();
    EXPECT_EQ(Blur(src, 3, &whole, CancelAtOnce), nullptr);
    EXPECT_EQ(g_calls, (std::vector<int>{0}));

    g_calls.clear();
    EXPECT_EQ(Blur(src, 3, nullptr, Record), nullptr);
    EXPECT_TRUE(g_calls.empty());
}

// ---- Engrave --------------------------------------------------------------

bool White(const Image& im, LONG x, LONG y) {
    const BYTE* p = im.px(x, y);
    return p[0] == 255 && p[1] == 255 && p[2] == 255;
}
bool Black(const Image& im, LONG x, LONG y) {
    const BYTE* p = im.px(x, y);
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
}

TEST(Engrave, BandOneTurnsTheAreaWhite) {
    std::mt19937 rng(3);
    DibGuard src(RandomDib(7, 6, rng));
    RECT area{1, 2, 5, 6};
    DibGuard out(Engrave(src, 1, &area, nullptr));
    ASSERT_TRUE(out.h);
    const Image s(src), o(out);
    for (LONG y = 0; y < 6; ++y)
        for (LONG x = 0; x < 7; ++x) {
            const bool inside = x >= 1 && x < 5 && y < 4;
            if (inside)
                EXPECT_TRUE(White(o, x, y)) << x << "," << y;
            else
                EXPECT_TRUE(std::equal(o.px(x, y), o.px(x, y) + 3, s.px(x, y))) << x << "," << y;
        }
}

TEST(Engrave, BandsAlignToMultiplesFromTheLowestRow) {
    // Black picture, band 3, area rows 1 ... 9: bands {1, 2}, {3, 4, 5},
    // {6, 7, 8}, {9}; the lowest row of each is white.
    DibGuard src(MakeDib24(3, 10, [](LONG, LONG, BYTE* p) { p[0] = p[1] = p[2] = 0; }));
    RECT area{1, 0, 3, 9};
    DibGuard out(Engrave(src, 3, &area, nullptr));
    const Image o(out);
    for (LONG y = 0; y < 10; ++y) {
        const bool white = y == 1 || y == 3 || y == 6 || y == 9;
        EXPECT_TRUE(Black(o, 0, y)) << y;  // outside
        for (LONG x = 1; x < 3; ++x) EXPECT_EQ(White(o, x, y), white) << x << "," << y;
        if (!white) {
            EXPECT_TRUE(Black(o, 1, y)) << y;
        }
    }
}

TEST(Engrave, CutBandAveragesItsOwnRowsAtFullScale) {
    // Band 4 over 6 rows: the top band holds rows 4 (white) and 5 (black).
    // Its mean is 255 / 2 = 127, level trunc(127 * 4 / 255) = 1: both white.
    DibGuard src(MakeDib24(1, 6, [](LONG, LONG y, BYTE* p) { p[0] = p[1] = p[2] = y == 4 ? 255 : 0; }));
    DibGuard out(Engrave(src, 4, nullptr, nullptr));
    ASSERT_TRUE(out.h);
    const Image o(out);
    EXPECT_TRUE(White(o, 0, 0));
    for (LONG y = 1; y < 4; ++y) EXPECT_TRUE(Black(o, 0, y)) << y;
    EXPECT_TRUE(White(o, 0, 4));
    EXPECT_TRUE(White(o, 0, 5));
}

TEST(Engrave, LevelWeighsBlueFirstInWrittenOrder) {
    // Uniform columns, band 8: blue 255 gives level 2, red 255 level 0, and
    // (125, 105, 255) level 3: its sum is 127.5 only up to rounding in the
    // written order, so 127.5 * 8 / 255 falls just short of 4.
    const BYTE cols[3][3] = {{255, 0, 0}, {0, 0, 255}, {125, 105, 255}};
    const int levels[3] = {2, 0, 3};
    DibGuard src(MakeDib24(3, 8, [&](LONG x, LONG, BYTE* p) { std::copy(cols[x], cols[x] + 3, p); }));
    RECT whole{0, 0, 3, 8};
    DibGuard out(Engrave(src, 8, &whole, nullptr));
    const Image o(out);
    for (LONG x = 0; x < 3; ++x)
        for (LONG y = 0; y < 8; ++y) EXPECT_EQ(White(o, x, y), y <= levels[x]) << x << "," << y;
}

TEST(Engrave, BandAverageTruncatesBeforeTheLevel) {
    // Greys 191, 192, 192, 192 in one band of 4: the mean truncates to 191
    // and gives level trunc(2.996) = 2, so the top row stays black; the exact
    // mean 191.75 would reach 3.008 and whiten the whole column.
    const BYTE grey[4] = {191, 192, 192, 192};
    DibGuard src(MakeDib24(1, 4, [&](LONG, LONG y, BYTE* p) { p[0] = p[1] = p[2] = grey[y]; }));
    DibGuard out(Engrave(src, 4, nullptr, nullptr));
    ASSERT_TRUE(out.h);
    const Image o(out);
    for (LONG y = 0; y < 3; ++y) EXPECT_TRUE(White(o, 0, y)) << y;
    EXPECT_TRUE(Black(o, 0, 3));
}

TEST(Engrave, BandBelowOneIsRefused) {
    DibGuard src(MakeDib24(2, 2, [](LONG, LONG, BYTE* p) { p[0] = p[1] = p[2] = 9; }));
    RECT whole{0, 0, 2, 2};
    for (int band : {0, -1, INT_MIN}) EXPECT_EQ(Engrave(src, band, &whole, nullptr), nullptr) << band;
    DibGuard huge(Engrave(src, INT_MAX, &whole, nullptr));
    EXPECT_TRUE(huge.h);
}

// ---- Better ---------------------------------------------------------------

float F32(double v) { return static_cast<float>(v); }

// The direct definition of the neighbourhood: the 3 x 3 sum with the
// picture's edges replicated, summed pixel by pixel.  The value taken from
// the sum is pinned separately by hand-worked cases (HandWorkedCentreValues).
std::vector<BYTE> BetterReference(HGLOBAL dib, int strength, const RECT& area) {
    const Image src(dib);
    Image out(dib);
    const Rows a = Clip(area, src.w, src.h);
    const float w = F32(strength * 0.1), q = F32(1.0 - w);
    for (LONG y = a.y0; y < a.y1; ++y)
        for (LONG x = a.x0; x < a.x1; ++x)
            for (int k = 0; k < 3; ++k) {
                int S = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const LONG xx = std::clamp<LONG>(x + dx, 0, src.w - 1);
                        const LONG yy = std::clamp<LONG>(y + dy, 0, src.h - 1);
                        S += src.px(xx, yy)[k];
                    }
                const double v = (src.px(x, y)[k] - S * static_cast<double>(w) * (1.0 / 9)) / q + 0.5;
                out.px(x, y)[k] = static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v));
            }
    return out.bytes;
}

TEST(Better, RowSumsMatchTheDirectDefinition) {
    std::mt19937 rng(11);
    const int strengths[] = {0, 1, 5, 9, -3, -20, 11, 25, 1000, INT_MAX, INT_MIN};
    for (int round = 0; round < 40; ++round) {
        // Pictures down to 1 x 1, so that both edges replicate at once.
        const LONG w = 1 + static_cast<LONG>(rng() % 12), h = 1 + static_cast<LONG>(rng() % 12);
        DibGuard src(RandomDib(w, h, rng));
        for (int s : strengths) {
            const RECT area = round % 3 == 0 ? RECT{0, 0, w, h} : RandomArea(w, h, rng);
            DibGuard out(Better(src, s, const_cast<RECT*>(&area), nullptr));
            ASSERT_TRUE(out.h);
            ASSERT_EQ(Bytes(out), BetterReference(src, s, area)) << w << "x" << h << " strength " << s;
        }
    }
}

TEST(Better, CornerWeightsAndCentre) {
    // 2 x 2 at strength 5 (w = q = 0.5): the corner (0, 0) sums 4 a + 2 b +
    // 2 c + d = 690 and gives trunc((100 - 690 / 18) / 0.5 + 0.5) = 123; an
    // unreplicated sum would give 162.
    const BYTE v[2][2] = {{100, 40}, {10, 190}};  // [y][x]
    DibGuard corner(MakeDib24(2, 2, [&](LONG x, LONG y, BYTE* p) { p[0] = p[1] = p[2] = v[y][x]; }));
    RECT whole{0, 0, 2, 2};
    DibGuard out(Better(corner, 5, &whole, nullptr));
    const Image o(out);
    EXPECT_EQ(o.px(0, 0)[0], 123);
    EXPECT_EQ(o.px(1, 1)[1], 255);  // clamped above
    EXPECT_EQ(o.px(1, 0)[2], 0);    // clamped below
    DibGuard soft(Better(corner, -5, &whole, nullptr));
    EXPECT_EQ(Image(soft).px(0, 0)[0], 92);
    EXPECT_EQ(Image(soft).px(1, 1)[0], 162);

    // A lone 90 in a black 3 x 3: (90 - 90 * 0.5 / 9) / 0.5 + 0.5 = 170.5.
    DibGuard dot(MakeDib24(3, 3, [](LONG x, LONG y, BYTE* p) { p[0] = p[1] = p[2] = x == 1 && y == 1 ? 90 : 0; }));
    RECT centre{1, 1, 2, 2};
    DibGuard d(Better(dot, 5, &centre, nullptr));
    EXPECT_EQ(Image(d).px(1, 1)[0], 170);
}

TEST(Better, HandWorkedCentreValues) {
    // The centre of a 3 x 3 picture: c in the middle, n around it, so the
    // sum is S = c + 8 n; out = trunc((c - S w / 9) / q + 0.5), clamped.
    struct Case {
        int strength;
        BYTE c, n;
        BYTE out;
    } cases[] = {
        {5, 90, 0, 170},     // w = q = 0.5: 180 - 10 + 0.5
        {5, 100, 100, 100},  // uniform: unchanged
        {5, 60, 150, 0},     // 120 - 140 + 0.5 = -19.5, clamped
        {5, 200, 50, 255},   // 400 - 66.7 + 0.5, clamped
        {2, 100, 10, 120},   // (100 - 4) / 0.8 + 0.5: 120.5 in decimals, just below it in binary
        {1, 200, 100, 210},  // (200 - 11.11) / 0.9 + 0.5 = 210.38
        {9, 100, 99, 108},   // (100 - 89.2) / 0.1 + 0.5: 108.5 in decimals, just below it in binary
        {-5, 90, 0, 63},     // (90 + 5) / 1.5 + 0.5 = 63.83
        {-5, 0, 90, 27},     // (0 + 40) / 1.5 + 0.5 = 27.17
        {-20, 30, 200, 131}, // (30 + 362.2) / 3 + 0.5 = 131.24
    };
    RECT centre{1, 1, 2, 2};
    for (const Case& k : cases) {
        DibGuard src(MakeDib24(3, 3, [&](LONG x, LONG y, BYTE* p) { p[0] = p[1] = p[2] = x == 1 && y == 1 ? k.c : k.n; }));
        DibGuard out(Better(src, k.strength, &centre, nullptr));
        ASSERT_TRUE(out.h);
        EXPECT_EQ(Image(out).px(1, 1)[1], k.out) << "strength " << k.strength << ", c " << int{k.c} << ", n " << int{k.n};
    }
}

TEST(Better, StrengthZeroAndUniformPicturesAreUnchanged) {
    std::mt19937 rng(5);
    for (LONG w : {1, 2, 5})
        for (LONG h : {1, 2, 4}) {
            DibGuard noisy(RandomDib(w, h, rng));
            RECT whole{0, 0, w, h};
            DibGuard same(Better(noisy, 0, &whole, nullptr));
            EXPECT_EQ(Bytes(same), Bytes(noisy));
            DibGuard flat(MakeDib24(w, h, [](LONG, LONG, BYTE* p) { p[0] = 0, p[1] = 77, p[2] = 255; }));
            for (int s = 0; s <= 9; ++s) {
                DibGuard out(Better(flat, s, &whole, nullptr));
                EXPECT_EQ(Bytes(out), Bytes(flat)) << w << "x" << h << " strength " << s;
            }
        }
}

TEST(Better, StrengthTenIsRefused) {
    DibGuard src(MakeDib24(3, 3, [](LONG x, LONG, BYTE* p) { p[0] = p[1] = p[2] = static_cast<BYTE>(x); }));
    RECT whole{0, 0, 3, 3};
    EXPECT_EQ(Better(src, 10, &whole, nullptr), nullptr);
    DibGuard eleven(Better(src, 11, &whole, nullptr));
    EXPECT_TRUE(eleven.h);
}

// ---- Bled -----------------------------------------------------------------

TEST(Bled, BleedsTowardSinglePrecisionGreyWithLowByteWrap) {
    struct Case {
        BYTE in[3];
        int percent;
        BYTE out[3];
    } cases[] = {
        {{255, 0, 0}, 100, {76, 76, 76}},     // blue weighs 0.30
        {{0, 0, 255}, 100, {28, 28, 28}},     // red weighs 0.11
        {{1, 85, 5}, 100, {51, 51, 51}},      // grey 50.99... rounds up to 51 in single precision
        {{30, 0, 100}, 10, {28, 2, 91}},      // m = 0.1 in single precision
        {{0, 0, 255}, 200, {56, 56, 58}},     // -198 stored as its low byte
        {{0, 0, 255}, -100, {228, 228, 225}}, // -28 stored as its low byte
        {{10, 200, 30}, INT_MAX, {6, 237, 138}},
        {{10, 200, 30}, INT_MIN, {14, 163, 178}},
    };
    for (const Case& c : cases) {
        // The pixel between two neighbours that stay as they are.
        DibGuard src(MakeDib24(3, 1, [&](LONG x, LONG, BYTE* p) {
            if (x == 1)
                std::copy(c.in, c.in + 3, p);
            else
                p[0] = p[1] = p[2] = 200;
        }));
        RECT area{1, 0, 2, 1};
        DibGuard out(Bled(src, c.percent, &area, nullptr));
        ASSERT_TRUE(out.h);
        const Image o(out);
        EXPECT_EQ(std::vector<BYTE>(o.px(1, 0), o.px(1, 0) + 3), std::vector<BYTE>(c.out, c.out + 3)) << c.percent;
        EXPECT_EQ(o.px(0, 0)[0], 200);
        EXPECT_EQ(o.px(2, 0)[2], 200);
    }
}

TEST(Bled, PercentZeroIsAnExactCopy) {
    std::mt19937 rng(2);
    DibGuard src(RandomDib(9, 7, rng));
    RECT whole{0, 0, 9, 7};
    DibGuard out(Bled(src, 0, &whole, nullptr));
    EXPECT_EQ(Bytes(out), Bytes(src));
}

// ---- All four ---------------------------------------------------------------

TEST(NeighbourhoodFilters, RefusedInputsAndUnusedCallbacks) {
    BoxRecorder boxes;
    std::mt19937 rng(1);
    DibGuard src(RandomDib(6, 6, rng));
    RECT whole{0, 0, 6, 6};
    // Null areas: only Engrave has a meaning for it (the whole picture).
    EXPECT_EQ(Blur(src, 3, nullptr, nullptr), nullptr);
    EXPECT_EQ(Better(src, 3, nullptr, nullptr), nullptr);
    EXPECT_EQ(Bled(src, 30, nullptr, nullptr), nullptr);
    EXPECT_EQ(Blur(nullptr, 3, &whole, nullptr), nullptr);
    EXPECT_EQ(Engrave(nullptr, 3, nullptr, nullptr), nullptr);

    // An 8-bit picture has rows too short for three bytes a pixel.
    DibGuard pal(MakeDib({.width = 4, .height = 4, .bits = 8}));
    RECT small{0, 0, 4, 4};
    EXPECT_EQ(Blur(pal, 3, &small, nullptr), nullptr);
    EXPECT_EQ(Engrave(pal, 3, &small, nullptr), nullptr);
    EXPECT_EQ(Better(pal, 3, &small, nullptr), nullptr);
    EXPECT_EQ(Bled(pal, 30, &small, nullptr), nullptr);

    // Engrave, Better and Bled never call the callback.
    g_calls.clear();
    DibGuard e(Engrave(src, 3, &whole, Record));
    DibGuard b(Better(src, 3, &whole, Record));
    DibGuard l(Bled(src, 30, &whole, Record));
    EXPECT_TRUE(e.h && b.h && l.h);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(boxes.boxes.empty());
}

// ---- Bitmap and whole-picture forms -------------------------------------------

TEST(NeighbourhoodFilters, BitmapFormsPassParameterAreaAndReduceFlagOn) {
    // An 8-bit bitmap over a palette of 256 varied colours: each form must
    // give what its DIB form gives on the 24-bit reading, reduced with flags 3
    // for reduce flag 1 and with flags 2 when only the high half is set.
    constexpr LONG kW = 16, kH = 12;
    std::vector<DWORD> colours(256);
    for (DWORD i = 0; i < 256; ++i) colours[i] = ((i * 53) & 0xFF) << 16 | ((i * 97 + 11) & 0xFF) << 8 | (255 - i);
    GdiGuard<HPALETTE> pal(MakePalette(colours));
    const std::vector<BYTE> bits = VariedBytes(kW * kH);
    GdiGuard<HBITMAP> bmp(CreateBitmap(kW, kH, 1, 8, bits.data()));
    DibGuard dib(IDDBtoDIB(bmp, pal, 24));
    ASSERT_TRUE(dib.h);
    RECT part{2, 1, 13, 9};
    RECT whole{0, 0, kW, kH};
    using Form = std::function<int(HBITMAP*, HPALETTE*, int)>;
    struct Case {
        const char* name;
        std::function<HGLOBAL(HGLOBAL)> dib_form;
        Form form;
        bool dithers;  // false: black and white reduce without any error
    } cases[] = {
        {"BlurBMP", [&](HGLOBAL d) { return Blur(d, 5, &part, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return BlurBMP(h, p, 5, &part, f, nullptr); }, true},
        {"VBlurBMP", [&](HGLOBAL d) { return Blur(d, 4, &whole, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return VBlurBMP(h, p, 4, f); }, true},
        {"EngraveBMP", [&](HGLOBAL d) { return Engrave(d, 3, &part, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return EngraveBMP(h, p, 3, &part, f, nullptr); }, false},
        {"VEngraveBMP", [&](HGLOBAL d) { return Engrave(d, 2, &whole, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return VEngraveBMP(h, p, 2, f); }, false},
        {"BetterBMP", [&](HGLOBAL d) { return Better(d, 7, &part, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return BetterBMP(h, p, 7, &part, f, nullptr); }, true},
        {"VBetterBMP", [&](HGLOBAL d) { return Better(d, -2, &whole, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return VBetterBMP(h, p, -2.9, f); }, true},
        {"BledBMP", [&](HGLOBAL d) { return Bled(d, 60, &part, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return BledBMP(h, p, 60, &part, f, nullptr); }, true},
        {"VBledBMP", [&](HGLOBAL d) { return Bled(d, 35, &whole, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return VBledBMP(h, p, 35.9, f); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<BYTE> results[2];
        const int flags[2] = {1, 0x10000};
        for (int i = 0; i < 2; ++i) {
            DibGuard effect(c.dib_form(dib));
            DibGuard reduced(ReduceColors(effect, 8, flags[i] == 1 ? 3 : 2));
            GdiGuard<HBITMAP> expect(DibtoDdb2(reduced, pal));
            HBITMAP h = bmp;
            HPALETTE p = pal;
            ASSERT_EQ(c.form(&h, &p, flags[i]), 1);
            ASSERT_NE(h, bmp.h);
            EXPECT_EQ(p, pal.h);
            GdiGuard<HBITMAP> got(h);
            results[i] = Read24(got);
            EXPECT_EQ(results[i], Read24(expect)) << "flag " << flags[i];
        }
        if (c.dithers) {
            EXPECT_NE(results[0], results[1]);
        }
    }
}

}  // namespace
