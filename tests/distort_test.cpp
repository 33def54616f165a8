// Curl and Warp: page curl geometry, passes and mapping; contour warp; the
// bitmap and whole-picture forms of curl, warp and edge.
#include "distort/curl.h"
#include "reduce/reduce.h"
#include "support/dib_builder.h"
#include "core/random.h"
#include "support/leak_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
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

// The picture mirrored, anti-transposed or turned a quarter inside the
// 40 x 40 area at (3, 2) of a 46 x 44 picture: pixel (c, r) of the area
// takes the one at (c', r').
enum class Move { Columns, Rows, Both, AntiTranspose, QuarterLeft, QuarterRight };
HGLOBAL Moved(HGLOBAL src, Move m) {
    const Pic in(src);
    return MakeDib24(in.w, in.h, [&](LONG x, LONG y, BYTE* p) {
        LONG cx = x, row = in.h - 1 - y;
        if (x >= 3 && x < 43 && row >= 2 && row < 42) {
            LONG c = x - 3, r = row - 2;
            if (m == Move::Columns || m == Move::Both) c = 39 - c;
            if (m == Move::Rows || m == Move::Both) r = 39 - r;
            const LONG c0 = c, r0 = r;
            if (m == Move::AntiTranspose) c = 39 - r0, r = 39 - c0;
            if (m == Move::QuarterLeft) c = r0, r = 39 - c0;
            if (m == Move::QuarterRight) c = 39 - r0, r = c0;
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
        {"transpose and flipRows", Move::QuarterLeft, 0, 1, 0, 0, 1},
        {"transpose and flipColumns", Move::QuarterRight, 1, 0, 0, 0, 1},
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

// ---- Warp -----------------------------------------------------------------

std::vector<std::vector<BYTE>> g_frames;
std::vector<HGLOBAL> g_frame_handles;
void RecordFrame(HGLOBAL frame) {
    g_frame_handles.push_back(frame);
    g_frames.push_back(Bytes(frame));
}

TEST(Warp, StillPassesRoundEveryByteThroughTheSampler) {
    // Force 0: every pixel samples its own position and each byte v comes
    // back as trunc(v * 0.00392156862745098 * 255), one lower for 24 values.
    const std::vector<int> lower = {33,  37,  41,  45,  49,  53,  57,  61,  66,  74,  82,  90,
                                    98,  106, 114, 122, 132, 148, 164, 180, 196, 212, 228, 244};
    DibGuard src(MakeDib24(16, 16, [](LONG x, LONG y, BYTE* p) {
        p[0] = static_cast<BYTE>(16 * y + x), p[1] = static_cast<BYTE>(255 - (16 * y + x)), p[2] = 7;
    }));
    g_frames.clear(), g_frame_handles.clear();
    DibGuard out(Warp(src, 0, 0, 5, 0, 45, 1, 300, nullptr, RecordFrame));
    ASSERT_TRUE(out.h);
    const Pic o(out);
    std::vector<int> changed;
    for (LONG y = 0; y < 16; ++y)
        for (LONG x = 0; x < 16; ++x) {
            const int v = 16 * y + x;
            const BYTE* px = o.top(x, 15 - y);
            if (px[0] != v) {
                changed.push_back(v);
                EXPECT_EQ(px[0], v - 1);
            }
        }
    EXPECT_EQ(changed, lower);
    EXPECT_EQ(Header(out).biSizeImage, 0u) << "the result is the library's copy of the source";
    ASSERT_EQ(g_frames.size(), 1u);
    EXPECT_EQ(g_frame_handles[0], out.h);
    EXPECT_EQ(g_frames[0], Bytes(out));

    // Three passes: each samples the one before, so 33 -> 32 -> 32 and
    // 66 -> 65 -> 65, while 33's neighbour 34 stays.
    g_frames.clear(), g_frame_handles.clear();
    DibGuard three(Warp(src, 0, 0, 0, 0, 0, 3, 0, nullptr, RecordFrame));
    ASSERT_EQ(g_frames.size(), 3u);
    EXPECT_EQ(g_frame_handles, std::vector<HGLOBAL>(3, three.h));
    EXPECT_EQ(g_frames[0], Bytes(out));
    EXPECT_EQ(g_frames[2], Bytes(three));
    const Pic t(three);
    EXPECT_EQ(t.top(1, 13)[0], 32);  // 33
    EXPECT_EQ(t.top(2, 13)[0], 34);
    EXPECT_EQ(t.top(2, 11)[0], 65);  // 66
}

// Grey columns of level 11 x + 1 (saturation 0) with one column at x = 8
// whose first byte is 255 and the others 0 (saturation 1): beside it the
// gradient is 1020 across, 0 along.
HGLOBAL ColumnPicture() {
    return MakeDib24(16, 6, [](LONG x, LONG, BYTE* p) {
        if (x == 8)
            p[0] = 255, p[1] = 0, p[2] = 0;
        else
            p[0] = p[1] = p[2] = static_cast<BYTE>(11 * x + 1);
    });
}

TEST(Warp, DisplacementFollowsTheFeatureGradientAndWraps) {
    DibGuard src(ColumnPicture());
    struct Case {
        const char* name;
        int hue, saturation, turn;
        int at9, at7;  // the grey at columns 9 and 7 of an inner row
    } cases[] = {
        // Force 1: 10.2 pixels.  Right of the column 9 + 10.2 wraps to 3.2;
        // left of it 7 - 10.2 = -3.2 truncates to -3, wraps to 13, and the
        // fraction -0.2 + 1 samples 0.8 of the way to column 14.
        {"saturation", 0, 1, 0, 36, 152},
        {"saturation, only the low half compared", 0x20000, 0x10001, 0, 36, 152},
        // Half a turn sends column 7 to 17.2, that is 1.2.
        {"turned", 0, 1, 180, -1, 14},
        // Greys have hue 0, and so has the column: its largest input is the
        // first byte, and the other two are equal.  Nothing moves.
        {"hue", 1, 1, 0, 100, 78},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DibGuard out(Warp(src, c.hue, c.saturation, 0, 1, c.turn, 1, 0, nullptr, nullptr));
        ASSERT_TRUE(out.h);
        const Pic o(out);
        for (LONG row = 1; row < 5; ++row) {
            if (c.at9 >= 0) {
                EXPECT_EQ(o.top(9, row)[1], c.at9) << row;
            }
            EXPECT_EQ(o.top(7, row)[1], c.at7) << row;
        }
    }
    // The lightness map is the grey level itself, so the same force
    // moves every column: the result differs from the saturation one.
    DibGuard light(Warp(src, 0, 0, 0, 1, 0, 1, 0, nullptr, nullptr));
    DibGuard sat(Warp(src, 0, 1, 0, 1, 0, 1, 0, nullptr, nullptr));
    EXPECT_NE(Bytes(light), Bytes(sat));
}

TEST(Warp, DrawsOneRandomNumberPerPixelAndPass) {
    DibGuard src(ColumnPicture());
    // What the generator gives after 16 x 6 x 2 draws from seed 77.
    tk::srand(77);
    for (int i = 0; i < 16 * 6 * 2; ++i) tk::rand();
    const int next = tk::rand();

    tk::srand(77);
    DibGuard first(Warp(src, 0, 1, 0, 40, 10, 2, 25, nullptr, nullptr));
    EXPECT_EQ(tk::rand(), next);
    // Not seeded by the warp: the same seed gives the same picture, the
    // generator's next state another one.
    tk::srand(77);
    DibGuard again(Warp(src, 0, 1, 0, 40, 10, 2, 25, nullptr, nullptr));
    DibGuard later(Warp(src, 0, 1, 0, 40, 10, 2, 25, nullptr, nullptr));
    EXPECT_EQ(Bytes(first), Bytes(again));
    EXPECT_NE(Bytes(first), Bytes(later));
    // Without jitter the draws still happen but change nothing.
    tk::srand(1);
    DibGuard calm1(Warp(src, 0, 1, 0, 40, 10, 2, 0, nullptr, nullptr));
    DibGuard calm2(Warp(src, 0, 1, 0, 40, 10, 2, 0, nullptr, nullptr));
    EXPECT_EQ(Bytes(calm1), Bytes(calm2));
}

TEST(Warp, ProgressTicksAtRowEndsOverAllPasses) {
    struct Case {
        LONG w, h;
        int passes;
        std::vector<int> calls;
    } cases[] = {
        // Rows end at 5, 10, 15 and 20 of 20 pixels.
        {5, 2, 2, {1, 25, 50, 75, 100, 100}},
        // Rows end at 4, 8, 12, 16 and 20: only 20 is a multiple of 5.
        {4, 5, 1, {1, 100, 100}},
        // No pass: the copy, and no frame.
        {4, 5, 0, {1, 100}},
        {4, 5, -3, {1, 100}},
    };
    for (const Case& c : cases) {
        DibGuard src(MakeDib24(c.w, c.h, [](LONG x, LONG y, BYTE* p) { p[0] = p[1] = p[2] = static_cast<BYTE>(40 * x + y); }));
        g_calls.clear(), g_frames.clear();
        DibGuard out(Warp(src, 0, 0, 0, 100, 0, c.passes, 10, Refuse, RecordFrame));
        ASSERT_TRUE(out.h) << "the warp cannot be cancelled";
        EXPECT_EQ(g_calls, c.calls) << c.w << "x" << c.h << " passes " << c.passes;
        EXPECT_EQ(g_frames.size(), static_cast<size_t>(std::max(c.passes, 0)));
        if (c.passes <= 0) {
            std::vector<BYTE> same = Bytes(src);
            reinterpret_cast<BITMAPINFOHEADER*>(same.data())->biSizeImage = 0;
            EXPECT_EQ(Bytes(out), same);
        }
    }
}

TEST(Warp, RefusedInputsLeaveNothing) {
    BoxRecorder boxes;
    DibGuard pal(MakeDib({.width = 4, .height = 4, .bits = 8}));
    DibGuard short_rows(MakeDib({.width = 6, .height = 5, .size_image = 6 * 5 * 3 + 200}));
    DibGuard header_only(MakeDib({.width = 0, .height = 0}));
    DibGuard src(ColumnPicture());
    LeakCheck leaks;
    g_calls.clear(), g_frames.clear();
    EXPECT_EQ(Warp(nullptr, 0, 0, 0, 50, 0, 2, 5, Record, RecordFrame), nullptr);
    EXPECT_EQ(Warp(pal, 0, 0, 0, 50, 0, 2, 5, Record, RecordFrame), nullptr);
    EXPECT_EQ(Warp(short_rows, 0, 0, 0, 50, 0, 2, 5, Record, RecordFrame), nullptr);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(g_frames.empty());
    // A picture without pixels comes back as its copy.
    HGLOBAL empty = Warp(header_only, 0, 0, 0, 50, 0, 2, 5, nullptr, RecordFrame);
    EXPECT_TRUE(empty);
    EXPECT_TRUE(g_frames.empty());
    GlobalFree(empty);
    // Extreme force, turn and jitter stay defined.
    for (int v : {INT_MAX, INT_MIN}) {
        HGLOBAL out = Warp(src, 0, 1, 0, v, v, 1, v, nullptr, nullptr);
        EXPECT_TRUE(out);
        GlobalFree(out);
    }
    leaks.expect_same("refused warps");
    EXPECT_TRUE(boxes.boxes.empty());
}

// ---- Bitmap and whole-picture forms -------------------------------------------

std::vector<BYTE> Read24(HBITMAP h) {
    DibGuard d(IDDBtoDIB(h, nullptr, 24));
    return d.h ? Bytes(d) : std::vector<BYTE>{};
}

TEST(DistortForms, BitmapFormsPassEveryParameterOn) {
    // An 8-bit bitmap over a palette of varied colours: each form gives what
    // its DIB form gives on the 24-bit reading, reduced with flags 3 for
    // reduce flag 1 and with flags 2 when only the high half is set.
    constexpr LONG kW = 20, kH = 14;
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
    DibGuard dib(IDDBtoDIB(bmp, pal, 24));
    ASSERT_TRUE(dib.h);
    RECT part{3, 2, 17, 12};
    RECT whole{0, 0, kW, kH};
    using Form = std::function<int(HBITMAP*, HPALETTE*, int)>;
    struct Case {
        const char* name;
        std::function<HGLOBAL(HGLOBAL)> dib_form;
        Form form;
    } cases[] = {
        {"CurlBMP",
         [&](HGLOBAL d) { return Curl(d, 1, 0, 0, 1, 0, 0.7, 1, 0, 0, 1, 0, 1, 0, 9, 8, 7, 250, 240, 230, &part, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) {
             return CurlBMP(h, p, 1, 0, 0, 1, 0, 0.7, 1, 0, 0, 1, 0, 1, 0, 9, 8, 7, 250, 240, 230, &part, f, nullptr);
         }},
        {"VCurlBMP",
         [&](HGLOBAL d) { return Curl(d, 0, 1, 0, 0, 0, 0.4, 1, 1, 0, 0, 0, 1, 0, 9, 80, 7, 25, 24, 23, &whole, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) {
             return VCurlBMP(h, p, 0, 1, 0, 0, 0, 0.4, 1, 1, 0, 0, 0, 1, 0, 9, 80, 7, 25, 24, 23, f);
         }},
        {"EdgeBMP", [&](HGLOBAL d) { return Edge(d, 7, &part, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return EdgeBMP(h, p, 7, &part, f, nullptr); }},
        {"VEdgeBMP", [&](HGLOBAL d) { return Edge(d, 15, &whole, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return VEdgeBMP(h, p, 15.7, f); }},
        {"WarpBMP",
         [&](HGLOBAL d) {
             tk::srand(5);
             return Warp(d, 0, 1, 0, 60, 30, 2, 4, nullptr, nullptr);
         },
         [&](HBITMAP* h, HPALETTE* p, int f) {
             tk::srand(5);
             return WarpBMP(h, p, 0, 1, 0, 60, 30, 2, 4, f, nullptr, nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int flag : {1, 0x10000}) {
            DibGuard effect(c.dib_form(dib));
            DibGuard reduced(ReduceColors(effect, 8, flag == 1 ? 3 : 2));
            GdiGuard<HBITMAP> expect(DibtoDdb2(reduced, pal));
            HBITMAP h = bmp;
            HPALETTE p = pal;
            ASSERT_EQ(c.form(&h, &p, flag), 1);
            ASSERT_NE(h, bmp.h);
            EXPECT_EQ(p, pal.h);
            GdiGuard<HBITMAP> got(h);
            EXPECT_EQ(Read24(got), Read24(expect)) << "flag " << flag;
        }
    }
}

TEST(DistortForms, FailuresGiveMinusOneAndKeepTheBitmap) {
    GdiGuard<HBITMAP> bmp(CreateBitmap(6, 5, 1, 32, nullptr));
    LeakCheck leaks;
    HBITMAP none = nullptr;
    HBITMAP h = bmp;
    RECT area{0, 0, 6, 5};
    EXPECT_EQ(CurlBMP(&none, nullptr, 0, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, &area, 0, nullptr), -1);
    EXPECT_EQ(VCurlBMP(&none, nullptr, 0, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(VCurlBMP(nullptr, nullptr, 0, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(WarpBMP(&none, nullptr, 0, 0, 0, 10, 0, 1, 0, 0, nullptr, nullptr), -1);
    EXPECT_EQ(EdgeBMP(&none, nullptr, 10, &area, 0, nullptr), -1);
    EXPECT_EQ(VEdgeBMP(&none, nullptr, 10.0, 0), -1);
    // The DIB form refuses: scale 0 (also from a double below 1), a null area.
    EXPECT_EQ(EdgeBMP(&h, nullptr, 0, &area, 0, nullptr), -1);
    EXPECT_EQ(VEdgeBMP(&h, nullptr, 0.9, 0), -1);
    EXPECT_EQ(EdgeBMP(&h, nullptr, 10, nullptr, 0, nullptr), -1);
    EXPECT_EQ(CurlBMP(&h, nullptr, 0, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, nullptr), -1);
    EXPECT_EQ(h, bmp.h);
    leaks.expect_same("failed bitmap forms");
}

}  // namespace
