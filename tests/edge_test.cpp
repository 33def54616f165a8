// Edge, DIB form: Sobel magnitude per channel, gain, borders, progress.
#include "support/dib_builder.h"
#include "support/leak_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

using namespace testing_support;

namespace {

// These tests check Edge against worked-out values and against EdgeReference, a slow second
// version of the same pass. Pictures are built in memory, run through Edge, and read back as one
// byte block of header and rows, so comparisons also cover header fields and row padding. Areas
// count rows from the top while the stored rows run bottom-up, so row numbers are flipped between
// the two. Progress values collect in this shared list, which a test must clear before each call
// it examines.
std::vector<int> g_calls;
// Returns 0, the answer that would ask a pass to stop, so a finished result shows that Edge
// ignores it.
short Refuse(int percent) {
    g_calls.push_back(percent);
    return 0;
}

// Byte k of pixel (x, y), bottom-up, of a picture of width w.
BYTE At(const std::vector<BYTE>& bytes, LONG w, LONG x, LONG y, int k) {
    // The 40 skips the BITMAPINFOHEADER; a 24-bit picture here has no palette, so the rows follow
    // directly.
    return bytes[40 + y * PaddedStride(w, 24) + 3 * x + k];
}

// The pass written out plainly, one byte at a time.
std::vector<BYTE> EdgeReference(HGLOBAL dib, int scale, RECT a) {
    const std::vector<BYTE> src = Bytes(dib);
    std::vector<BYTE> out = src;
    // The whole block is compared, and Edge is expected to hand back a zero size field whatever
    // the source held.
    reinterpret_cast<BITMAPINFOHEADER*>(out.data())->biSizeImage = 0;
    const BITMAPINFOHEADER bih = Header(dib);
    const LONG w = bih.biWidth, h = bih.biHeight;
    const size_t stride = PaddedStride(w, 24);
    // Flips the area into bottom-up rows: with h = 6, top 3 and bottom 6 become rows 0 up to, not
    // including, 3.
    LONG x0 = a.left, x1 = a.right, y0 = h - a.bottom, y1 = h - a.top;
    // These flags must be taken before the next line shrinks the bounds, or a touched edge could
    // no longer be recognised.
    const bool left = x0 == 0, right = x1 == w, bottom = y0 == 0, top = y1 == h;
    // Border pixels lack a full 3 x 3 neighbourhood, so they leave the loops. With a width of 1
    // this gives x0 = 1 and x1 = 0, and the inner loop does not run.
    x0 = left ? 1 : x0, y0 = bottom ? 1 : y0, x1 = right ? w - 1 : x1, y1 = top ? h - 1 : y1;
    // 10 / scale in 16.16 fixed point, truncated: scale 10 gives 0x10000, a factor of one. A scale
    // of -1 becomes 0xFFFFFFFF when cast, so the gain is 0 and the computed pixels are black.
    const uint32_t gain = 0xA0000u / static_cast<uint32_t>(scale);
    auto s = [&](LONG x, LONG y, int k) { return int{At(src, w, x, y, k)}; };
    // Clears the full stride, including columns outside the area.
    if (bottom) std::fill_n(out.begin() + 40, stride, 0);
    for (LONG y = y0; y < y1; ++y) {
        BYTE* row = &out[40 + y * stride];
        if (left) std::fill_n(row, 3, 0);
        for (LONG x = x0; x < x1; ++x)
            for (int k = 0; k < 3; ++k) {
                // Both gradients read src, never out, so pixels already written do not feed into
                // their neighbours.
                const int gx = (s(x + 1, y - 1, k) + 2 * s(x + 1, y, k) + s(x + 1, y + 1, k)) -
                               (s(x - 1, y - 1, k) + 2 * s(x - 1, y, k) + s(x - 1, y + 1, k));
                const int gy = (s(x - 1, y + 1, k) + 2 * s(x, y + 1, k) + s(x + 1, y + 1, k)) -
                               (s(x - 1, y - 1, k) + 2 * s(x, y - 1, k) + s(x + 1, y - 1, k));
                const uint32_t v = static_cast<uint32_t>(gx * gx + gy * gy);
                uint32_t r = 0;
                while ((r + 1) * (r + 1) <= v) ++r;
                // The root rounds up when v > r * r + r, which for integers means it lies above r
                // + 0.5. For v = 8, r = 2 and 8 - 4 > 2, so m = 3; for v = 2, r = 1 and m stays 1.
                const uint32_t m = v - r * r > r ? r + 1 : r;
                row[3 * x + k] = static_cast<BYTE>(std::min<uint32_t>(255, (m * gain) >> 16));
            }
        // Runs from the last pixel to the end of the stride, so the padding is cleared too.
        if (right) std::fill(row + 3 * (w - 1), row + stride, 0);
    }
    if (top) std::fill_n(out.begin() + 40 + (h - 1) * stride, stride, 0);
    return out;
}

TEST(Edge, StepGivesTheScaledMagnitude) {
    // Columns 0 ... 3 are 0, 4 ... 7 are 255: beside the step Gx = 1020.
    DibGuard src(MakeDib24(8, 5, [](LONG x, LONG, BYTE* p) { p[0] = p[1] = p[2] = x < 4 ? 0 : 255; }));
    RECT whole{0, 0, 8, 5};
    struct Case {
        int scale;
        // Expected value in columns 3 and 4, min(255, 1020 * gain >> 16). Scale 80 has gain 8192
        // and gives 127.5, cut to 127; scale 50 has gain 13107 and gives 203.99, cut to 203.
        BYTE beside;
    } cases[] = {{10, 255}, {80, 127}, {50, 203}, {1, 255}, {1000, 10}, {-1, 0}};
    for (const Case& c : cases) {
        DibGuard out(Edge(src, c.scale, &whole, nullptr));
        ASSERT_TRUE(out.h);
        const std::vector<BYTE> o = Bytes(out);
        for (LONG y = 1; y < 4; ++y)
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(At(o, 8, 3, y, k), c.beside) << "scale " << c.scale;
                EXPECT_EQ(At(o, 8, 4, y, k), c.beside) << "scale " << c.scale;
                // Columns 2 and 5 have equal columns on either side, so both gradients cancel.
                EXPECT_EQ(At(o, 8, 2, y, k), 0);
                EXPECT_EQ(At(o, 8, 5, y, k), 0);
            }
    }
}

TEST(Edge, DiagonalNeighboursRoundTheRootToNearest) {
    // Only the pixel up and right of (1, 1) is lit, with a in each channel:
    // Gx = Gy = a, so the magnitude is a sqrt(2) rounded: 1 -> 1.41 -> 1,
    // 2 -> 2.83 -> 3, 12 -> 16.97 -> 17.  The pixel down and left of it with
    // b gives Gx = Gy = -b: 3 -> 4.24 -> 4.
    const BYTE a[3] = {1, 2, 12};
    DibGuard up(MakeDib24(3, 3, [&](LONG x, LONG y, BYTE* p) {
        for (int k = 0; k < 3; ++k) p[k] = x == 2 && y == 2 ? a[k] : 0;
    }));
    DibGuard down(MakeDib24(3, 3, [&](LONG x, LONG y, BYTE* p) {
        for (int k = 0; k < 3; ++k) p[k] = x == 0 && y == 0 ? 3 : 0;
    }));
    RECT whole{0, 0, 3, 3};
    DibGuard o1(Edge(up, 10, &whole, nullptr));
    DibGuard o2(Edge(down, 10, &whole, nullptr));
    const std::vector<BYTE> b1 = Bytes(o1), b2 = Bytes(o2);
    EXPECT_EQ(At(b1, 3, 1, 1, 0), 1);
    EXPECT_EQ(At(b1, 3, 1, 1, 1), 3);
    EXPECT_EQ(At(b1, 3, 1, 1, 2), 17);
    EXPECT_EQ(At(b2, 3, 1, 1, 0), 4);
}

TEST(Edge, MatchesThePlainPassOnAnyArea) {
    std::mt19937 rng(11);
    for (int round = 0; round < 80; ++round) {
        const LONG w = 1 + static_cast<LONG>(rng() % 40), h = 1 + static_cast<LONG>(rng() % 12);
        DibGuard src(MakeDib24(w, h, [&](LONG, LONG, BYTE* p) {
            // About one byte in three spans the full range and the others stay below 40, which
            // mixes steep steps with small gradients where rounding matters.
            for (int k = 0; k < 3; ++k) p[k] = static_cast<BYTE>(rng() % 3 == 0 ? rng() : rng() % 40);
        }));
        // The modulus is w + 1 because right is exclusive and must be able to equal w.
        LONG l = static_cast<LONG>(rng() % (w + 1)), r = static_cast<LONG>(rng() % (w + 1));
        LONG t = static_cast<LONG>(rng() % (h + 1)), b = static_cast<LONG>(rng() % (h + 1));
        if (round % 3 == 0) l = 0, r = w, t = 0, b = h;
        RECT area{std::min(l, r), std::min(t, b), std::max(l, r), std::max(t, b)};
        // Empty areas are skipped because EdgeReference would still blacken an edge they touch,
        // whereas Edge returns an unchanged copy, as the last test checks.
        if (area.left == area.right || area.top == area.bottom) continue;
        const int scale = std::vector<int>{10, 3, 27, 80}[round % 4];
        DibGuard out(Edge(src, scale, &area, nullptr));
        ASSERT_TRUE(out.h);
        ASSERT_EQ(Bytes(out), EdgeReference(src, scale, area))
            << w << "x" << h << " area " << area.left << "," << area.top << "," << area.right << "," << area.bottom;
    }
}

TEST(Edge, BordersTouchedByTheAreaTurnBlack) {
    DibGuard src(MakeDib24(7, 6, [](LONG, LONG, BYTE* p) { p[0] = p[1] = p[2] = 90; }));
    // Uniform inside: every computed byte is 0, so what stays 90 was kept.
    // An area on the bottom edge only blackens the whole lowest row, padding
    // included; the columns beside it keep their values.
    RECT bottom{2, 3, 5, 6};
    DibGuard out(Edge(src, 10, &bottom, nullptr));
    const std::vector<BYTE> o = Bytes(out);
    for (size_t i = 40; i < 40 + PaddedStride(7, 24); ++i) EXPECT_EQ(o[i], 0) << i;
    for (LONG y = 1; y < 3; ++y)
        for (LONG x = 0; x < 7; ++x) EXPECT_EQ(At(o, 7, x, y, 0), x >= 2 && x < 5 ? 0 : 90) << x << "," << y;
    for (LONG x = 0; x < 7; ++x) EXPECT_EQ(At(o, 7, x, 3, 0), 90);

    // The right edge: from the last pixel to the end of the stride.
    DibGuard noisy(MakeDib24(7, 6, [](LONG x, LONG y, BYTE* p) { p[0] = p[1] = p[2] = static_cast<BYTE>(x * 40 + y); }));
    // Covers bottom-up rows 1 to 4 and touches neither the top nor the bottom edge, so only the
    // right border rule applies.
    RECT right{4, 1, 7, 5};
    DibGuard r(Edge(noisy, 10, &right, nullptr));
    const std::vector<BYTE> ro = Bytes(r), ri = Bytes(noisy);
    const size_t stride = PaddedStride(7, 24);
    for (LONG y = 1; y < 5; ++y) {
        for (size_t i = 3 * 6; i < stride; ++i) EXPECT_EQ(ro[40 + y * stride + i], 0);
        for (size_t i = 0; i < 3 * 4; ++i) EXPECT_EQ(ro[40 + y * stride + i], ri[40 + y * stride + i]);
    }
}

TEST(Edge, TinyPicturesComeOutBlack) {
    // Each size has a side of 1 or 2, so every pixel is a border pixel.
    for (auto [w, h] : {std::pair{1, 1}, {2, 2}, {1, 6}, {6, 1}, {2, 7}, {7, 2}}) {
        DibGuard src(MakeDib24(w, h, [](LONG x, LONG y, BYTE* p) { p[0] = p[1] = p[2] = static_cast<BYTE>(200 + x + y); }));
        RECT whole{0, 0, w, h};
        DibGuard out(Edge(src, 10, &whole, nullptr));
        ASSERT_TRUE(out.h);
        const std::vector<BYTE> o = Bytes(out);
        EXPECT_TRUE(std::all_of(o.begin() + 40, o.end(), [](BYTE b) { return b == 0; })) << w << "x" << h;
    }
}

TEST(Edge, ProgressCannotCancelAndRefusedInputsLeaveNothing) {
    DibGuard src(MakeDib24(4, 12, [](LONG x, LONG y, BYTE* p) { p[0] = p[1] = p[2] = static_cast<BYTE>(x * y * 9); }));
    RECT whole{0, 0, 4, 12};
    // Rows 1 ... 10 after the border: the fifth and the tenth report.
    g_calls.clear();
    DibGuard out(Edge(src, 10, &whole, Refuse));
    EXPECT_TRUE(out.h);
    // The fifth of ten rows gives 50 and the tenth 100; the leading 1 and the second 100 come on
    // top of those.
    EXPECT_EQ(g_calls, (std::vector<int>{1, 50, 100, 100}));

    BoxRecorder boxes;
    DibGuard pal(MakeDib({.width = 4, .height = 4, .bits = 8}));
    DibGuard short_rows(MakeDib({.width = 6, .height = 5, .size_image = 6 * 5 * 3 + 200}));
    LeakCheck leaks;
    g_calls.clear();
    EXPECT_EQ(Edge(src, 10, nullptr, Refuse), nullptr);
    EXPECT_EQ(Edge(src, 0, &whole, Refuse), nullptr);
    EXPECT_EQ(Edge(nullptr, 10, &whole, Refuse), nullptr);
    EXPECT_EQ(Edge(pal, 10, &whole, Refuse), nullptr);
    EXPECT_EQ(Edge(short_rows, 10, &whole, Refuse), nullptr);
    EXPECT_TRUE(g_calls.empty());
    // Areas without pixels, or outside the picture: the unchanged copy.
    std::vector<BYTE> copy = Bytes(src);
    // Apart from this field, the result must equal the source byte for byte.
    reinterpret_cast<BITMAPINFOHEADER*>(copy.data())->biSizeImage = 0;
    // The second area lies along the bottom edge but has no rows, so that edge must not turn
    // black.
    for (RECT empty : {RECT{0, 0, 0, 0}, RECT{0, 12, 4, 12}, RECT{9, 20, 30, 40}}) {
        HGLOBAL e = Edge(src, 10, &empty, nullptr);
        ASSERT_TRUE(e);
        EXPECT_EQ(Bytes(e), copy);
        GlobalFree(e);
    }
    // Past the picture: the part inside it, borders included.
    RECT past{-5, -5, 40, 40};
    HGLOBAL clipped = Edge(src, 10, &past, nullptr);
    EXPECT_EQ(Bytes(clipped), Bytes(out));
    // Freed by hand because the leak comparison follows within the same scope.
    GlobalFree(clipped);
    leaks.expect_same("refused edges");
    EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace
