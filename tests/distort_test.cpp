// Curl and Warp: page curl geometry, passes and mapping; contour warp.
#include "distort/curl.h"
#include "reduce/reduce.h"
#include "support/dib_builder.h"
#include "support/leak_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace testing_support;

namespace {

// A 24-bit picture read back as bytes, addressed top-down.
struct Pic {
    std::vector<BYTE> bytes;
    LONG w = 0, h = 0;
    size_t offset = 40;
    explicit Pic(HGLOBAL dib) : bytes(Bytes(dib)) {
        const BITMAPINFOHEADER bih = Header(dib);
        w = bih.biWidth;
        h = bih.biHeight;
        offset = BitsOffset(dib);
    }
    const BYTE* top(LONG x, LONG row) const { return &bytes[offset + (h - 1 - row) * PaddedStride(w, 24) + 3 * x]; }
};

std::vector<int> g_calls;
short Record(int percent) {
    g_calls.push_back(percent);
    return 1;
}
short Refuse(int percent) {
    g_calls.push_back(percent);
    return 0;
}

// ---- Curl -----------------------------------------------------------------

struct CurlArgs {
    int uncover1 = 0, uncover2 = 0, keep = 0, back1 = 0;
    double opacity = 0.0;
    int shadow = 0, flipBoth = 0, flipRows = 0, flipColumns = 0;
    int alongWidth = 1, transpose = 0;
    int red2 = 0, green2 = 0, blue2 = 0;
    int red1 = 0, green1 = 0, blue1 = 0;
};

HGLOBAL CallCurl(HGLOBAL src, const CurlArgs& a, RECT* area, ProgressProc cb = nullptr) {
    return Curl(src, a.uncover1, a.uncover2, a.keep, a.back1, 77, a.opacity, a.shadow, a.flipBoth, a.flipRows,
                a.flipColumns, 99, a.alongWidth, a.transpose, a.red2, a.green2, a.blue2, a.red1, a.green1, a.blue1,
                area, cb);
}

// A 110 x 104 picture whose red is 201 everywhere, blue and green the
// column and the top-down row; the page frame is the 100 x 100 area at
// (6, 3), so frame point (i, n) is pixel (6 + i, top-down row 3 + n).
constexpr LONG kPicW = 110, kPicH = 104;
RECT g_area{6, 3, 106, 103};
HGLOBAL FramePicture() {
    return MakeDib24(kPicW, kPicH, [](LONG x, LONG y, BYTE* p) {
        p[0] = static_cast<BYTE>(x);
        p[1] = static_cast<BYTE>(kPicH - 1 - y);
        p[2] = 201;
    });
}
const BYTE* FramePoint(const Pic& p, LONG i, LONG n) { return p.top(6 + i, 3 + n); }

TEST(Curl, GeometryOfTheSquareFrame) {
    const CurlGeometry g = MakeCurlGeometry(100, 100);
    EXPECT_NEAR(g.theta, 3.141592653589793 / 4, 1e-12);
    EXPECT_NEAR(g.R, 41.21, 0.005);
    EXPECT_NEAR(g.M.x, 38.07, 0.005);
    EXPECT_NEAR(g.M.y, 15.77, 0.005);
    EXPECT_EQ(g.r, g.M.y);
    EXPECT_NEAR(g.E.x, 26.92, 0.005);
    EXPECT_NEAR(g.E.y, 26.92, 0.005);
    EXPECT_NEAR(g.F.x, 52.04, 0.005);
    EXPECT_NEAR(g.F.y, 8.45, 0.005);
    // The frame scales: a frame ten times the size has the same angles.
    const CurlGeometry big = MakeCurlGeometry(1000, 1000);
    EXPECT_NEAR(big.F.x, 520.41, 0.005);
    EXPECT_NEAR(big.alpha0, g.alpha0, 1e-12);
}

TEST(Curl, UncoveredRegionTakesTheChosenColour) {
    DibGuard src(FramePicture());
    const Pic in(src);
    struct Case {
        const char* name;
        int uncover1, uncover2, keep;
        bool painted;
        BYTE bgr[3];
    } cases[] = {
        {"colour 1", 1, 0, 0, true, {30, 20, 10}},
        {"colour 1 wins", 1, 1, 0, true, {30, 20, 10}},
        {"colour 2", 0, 0x10001, 0, true, {3, 2, 1}},
        {"high half only is no flag", 0x10000, 0, 0, false, {}},
        {"kept", 1, 0, 1, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurlArgs a;
        a.uncover1 = c.uncover1, a.uncover2 = c.uncover2, a.keep = c.keep;
        a.red1 = 0x10A, a.green1 = 20, a.blue1 = 30;  // only the low 8 bits count
        a.red2 = 1, a.green2 = 2, a.blue2 = 3;
        DibGuard out(CallCurl(src, a, &g_area));
        ASSERT_TRUE(out.h);
        const Pic o(out);
        // Top row of the frame: L4, L3 and outside the circle from i = 39,
        // beyond the line through F from i = 48.
        for (LONG i = 0; i < 100; ++i) {
            const BYTE* got = FramePoint(o, i, 0);
            const BYTE* want = c.painted && i >= 39 ? c.bgr : FramePoint(in, i, 0);
            ASSERT_EQ(std::vector<BYTE>(got, got + 3), std::vector<BYTE>(want, want + 3)) << "i " << i;
        }
        // Left of the diagonal nothing changes; neither outside the area.
        for (LONG n = 1; n < 100; ++n)
            for (LONG i = 0; i < n; ++i) ASSERT_EQ(FramePoint(o, i, n)[2], 201) << i << "," << n;
        for (LONG row : {0, 1, 2, 103})
            for (LONG x = 0; x < kPicW; ++x) ASSERT_EQ(o.top(x, row)[0], in.top(x, row)[0]);
    }
}

TEST(Curl, ShadowAndBackAtWorkedPoints) {
    // Frame points: (30, 10) inside the circle (shadow only), (60, 40) and
    // (70, 50) in the shadow and on the back, (50, 60) left of the diagonal,
    // (50, 0) uncovered.  Red starts at 201 everywhere; the
    // expectations are worked from the definitions in double precision.
    DibGuard src(FramePicture());
    struct Case {
        const char* name;
        int shadow, back1;
        double opacity;
        int red_30_10, red_60_40, red_70_50;
    } cases[] = {
        {"nothing to blend", 0, 0, 0.0, 201, 201, 201},
        {"shadow", 1, 0, 0.0, 118, 69, 38},
        {"black back, half", 0, 0, 0.5, 201, 100, 100},
        {"white back, full", 0, 1, 1.0, 201, 213, 108},
        {"white back, half", 0, 1, 0.5, 201, 207, 154},
        {"shadow then back", 1, 1, 0.5, 118, 141, 73},
        // Outside 0 ... 1 the low 8 bits of the truncated value are stored:
        // -201 -> 55.
        {"opacity 2", 0, 0, 2.0, 201, 55, 55},
        {"opacity NaN", 0, 0, std::numeric_limits<double>::quiet_NaN(), 201, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurlArgs a;
        a.shadow = c.shadow, a.back1 = c.back1, a.opacity = c.opacity;
        a.red1 = 255;
        DibGuard out(CallCurl(src, a, &g_area));
        ASSERT_TRUE(out.h);
        const Pic o(out);
        EXPECT_EQ(FramePoint(o, 30, 10)[2], c.red_30_10);
        EXPECT_EQ(FramePoint(o, 60, 40)[2], c.red_60_40);
        EXPECT_EQ(FramePoint(o, 70, 50)[2], c.red_70_50);
        EXPECT_EQ(FramePoint(o, 50, 60)[2], 201);
        EXPECT_EQ(FramePoint(o, 50, 0)[2], 201);
    }
    // No shadow, no uncover colour and opacity 0: the picture comes back
    // as it was.
    CurlArgs a;
    a.opacity = 0.0;
    DibGuard plain(CallCurl(src, a, &g_area));
    EXPECT_EQ(Bytes(plain), Bytes(src));
}

// The picture mirrored or anti-transposed inside the 40 x 40 area at (3, 2)
// of a 46 x 44 picture.
enum class Move { Columns, Rows, Both, AntiTranspose };
HGLOBAL Moved(HGLOBAL src, Move m) {
    const Pic in(src);
    return MakeDib24(in.w, in.h, [&](LONG x, LONG y, BYTE* p) {
        LONG cx = x, row = in.h - 1 - y;
        if (x >= 3 && x < 43 && row >= 2 && row < 42) {
            LONG c = x - 3, r = row - 2;
            if (m == Move::Columns || m == Move::Both) c = 39 - c;
            if (m == Move::Rows || m == Move::Both) r = 39 - r;
            if (m == Move::AntiTranspose) {
                const LONG t = c;
                c = 39 - r;
                r = 39 - t;
            }
            cx = 3 + c, row = 2 + r;
        }
        const BYTE* s = in.top(cx, row);
        p[0] = s[0], p[1] = s[1], p[2] = s[2];
    });
}

TEST(Curl, FlagsMoveTheCurlToOtherCorners) {
    DibGuard src(MakeDib24(46, 44, [](LONG x, LONG y, BYTE* p) {
        p[0] = static_cast<BYTE>(x * 5), p[1] = static_cast<BYTE>(y * 5), p[2] = static_cast<BYTE>(x * y);
    }));
    RECT area{3, 2, 43, 42};
    CurlArgs a;
    a.uncover2 = 1, a.red2 = 250, a.shadow = 1, a.opacity = 0.6, a.back1 = 1, a.green1 = 240;
    DibGuard plain(CallCurl(src, a, &area));
    struct Case {
        const char* name;
        Move move;
        int flipColumns, flipRows, flipBoth, alongWidth, transpose;
    } cases[] = {
        {"flipColumns", Move::Columns, 1, 0, 0, 1, 0},
        {"flipRows", Move::Rows, 0, 1, 0, 1, 0},
        {"flipBoth", Move::Both, 0, 0, 1, 1, 0},
        {"flipBoth and flipColumns", Move::Both, 1, 0, 1, 1, 0},
        {"transpose across the height", Move::AntiTranspose, 0, 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CurlArgs f = a;
        f.flipColumns = c.flipColumns, f.flipRows = c.flipRows, f.flipBoth = c.flipBoth;
        f.alongWidth = c.alongWidth, f.transpose = c.transpose;
        // Curling the moved picture with the flags is the plain curl moved.
        DibGuard moved(Moved(src, c.move));
        DibGuard got(CallCurl(moved, f, &area));
        ASSERT_TRUE(got.h);
        DibGuard want(Moved(plain, c.move));
        EXPECT_EQ(Bytes(got), Bytes(want));
    }
}

TEST(Curl, FrameOffThePictureIsSkipped) {
    // alongWidth and transpose both set on a 12 x 5 area at the picture's
    // bottom-left: the frame (P = 12, Q = 5) lands in columns Q - 1 - n of 0
    // ... 4 and rows H - 1 - i of 4 ... -7, so it covers a 5 x 5 square and
    // reaches above the area; what lies outside the picture is skipped.
    DibGuard src(MakeDib24(12, 8, [](LONG, LONG, BYTE* p) { p[0] = p[1] = p[2] = 90; }));
    RECT area{0, 3, 12, 8};
    CurlArgs a;
    a.transpose = 1, a.shadow = 1, a.opacity = 0.5, a.back1 = 1, a.red1 = 255;
    DibGuard out(CallCurl(src, a, &area));
    ASSERT_TRUE(out.h);
    const Pic o(out);
    // Columns 5 ... 11 are not in the frame.
    for (LONG row = 0; row < 8; ++row)
        for (LONG x = 5; x < 12; ++x) EXPECT_EQ(o.top(x, row)[0], 90) << x << "," << row;
}

TEST(Curl, ProgressCountsRowsOverThreePasses) {
    DibGuard src(MakeDib24(8, 10, [](LONG x, LONG y, BYTE* p) { p[0] = p[1] = p[2] = static_cast<BYTE>(x + y); }));
    RECT whole{0, 0, 8, 10};
    CurlArgs a;
    g_calls.clear();
    DibGuard out(CallCurl(src, a, &whole, Record));
    EXPECT_TRUE(out.h);
    // Q = 10: pass 1 at rows 5 and 10 of 30, the skipped shadow jumps from
    // 10 to 20, pass 3 at 25 and 30, then 100 at the end.
    EXPECT_EQ(g_calls, (std::vector<int>{16, 33, 83, 100, 100}));
    a.shadow = 1;
    g_calls.clear();
    DibGuard shadowed(CallCurl(src, a, &whole, Refuse));
    EXPECT_TRUE(shadowed.h) << "the curl cannot be cancelled";
    EXPECT_EQ(g_calls, (std::vector<int>{16, 33, 50, 66, 83, 100, 100}));
    // Across the height the frame has Q = 8 rows: 5, 10, 15 and 20 of 24
    // with the shadow, only 5 and 20 without (10 and 15 fall into the skip).
    a.alongWidth = 0, a.transpose = 1;
    g_calls.clear();
    DibGuard across(CallCurl(src, a, &whole, Record));
    EXPECT_EQ(g_calls, (std::vector<int>{20, 41, 62, 83, 100}));
    a.shadow = 0;
    g_calls.clear();
    DibGuard unshadowed(CallCurl(src, a, &whole, Record));
    EXPECT_EQ(g_calls, (std::vector<int>{20, 83, 100}));
}

TEST(Curl, RefusedInputsAndEmptyAreas) {
    BoxRecorder boxes;
    DibGuard src(MakeDib24(6, 5, [](LONG x, LONG y, BYTE* p) { p[0] = p[1] = p[2] = static_cast<BYTE>(x * 9 + y); }));
    CurlArgs a;
    a.uncover1 = 1, a.red1 = 255, a.opacity = 1.0, a.shadow = 1;
    DibGuard pal(MakeDib({.width = 4, .height = 4, .bits = 8}));
    DibGuard short_rows(MakeDib({.width = 6, .height = 5, .size_image = 6 * 5 * 3 + 200}));
    RECT small{0, 0, 4, 4};
    LeakCheck leaks;
    g_calls.clear();
    EXPECT_EQ(CallCurl(src, a, nullptr, Record), nullptr);
    EXPECT_EQ(CallCurl(nullptr, a, &g_area, Record), nullptr);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(CallCurl(pal, a, &small), nullptr);
    EXPECT_EQ(CallCurl(short_rows, a, &small), nullptr);
    leaks.expect_same("refused curls");

    // Areas with no pixel, or none inside the picture: the unchanged copy.
    for (RECT empty : {RECT{0, 0, 0, 5}, RECT{2, 3, 6, 3}, RECT{10, 10, 20, 20}, RECT{-9, -9, -1, -1}}) {
        g_calls.clear();
        DibGuard out(CallCurl(src, a, &empty, Record));
        ASSERT_TRUE(out.h);
        EXPECT_EQ(Bytes(out), Bytes(src));
        EXPECT_EQ(g_calls, (std::vector<int>{100}));
    }
    // One-pixel frames in both directions curl without trouble.
    for (RECT thin : {RECT{0, 0, 1, 5}, RECT{0, 2, 6, 3}, RECT{3, 3, 4, 4}}) {
        DibGuard out(CallCurl(src, a, &thin));
        EXPECT_TRUE(out.h);
    }
    // An area reaching past the picture works on the part inside it.
    RECT past{-3, -2, 9, 7};
    RECT inside{0, 0, 6, 5};
    DibGuard clipped(CallCurl(src, a, &past));
    DibGuard exact(CallCurl(src, a, &inside));
    EXPECT_EQ(Bytes(clipped), Bytes(exact));
    EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace
