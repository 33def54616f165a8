// Mosaic: gradient maps, vertex grid, tiles on small pictures, the frame and
// the bitmap forms.
#include "core/random.h"
#include "filters/mosaic_steps.h"
#include "reduce/reduce.h"
#include "support/dib_builder.h"
#include "support/leak_check.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <functional>
#include <vector>

using namespace testing_support;

namespace {

struct Params {
    int tile = 40, bevel = 0, grout = 0, light = 0, randomness = 0, antialias = 0, square = 1, smooth = 1;
    int gb = 90, gg = 90, gr = 90, lb = 220, lg = 220, lr = 220;
};

HGLOBAL RunMosaic(HGLOBAL src, const Params& p, RECT* area, ProgressProc cb = nullptr) {
    return Mosaic(src, p.tile, p.bevel, p.grout, p.light, p.randomness, p.antialias, p.square, p.smooth, p.gb, p.gg,
                  p.gr, p.lb, p.lg, p.lr, area, cb);
}

HGLOBAL Uniform(LONG w, LONG h, BYTE b, BYTE g, BYTE r) {
    return MakeDib24(w, h, [=](LONG, LONG, BYTE* p) { p[0] = b, p[1] = g, p[2] = r; });
}

// Bytes of pixel (x, y), bottom-up, of a 24-bit DIB.
struct Pixels {
    std::vector<BYTE> bytes;
    LONG w;
    explicit Pixels(HGLOBAL dib) : bytes(Bytes(dib)), w(Header(dib).biWidth) {}
    std::vector<int> at(LONG x, LONG y) const {
        const BYTE* p = &bytes[40 + y * PaddedStride(w, 24) + 3 * x];
        return {p[0], p[1], p[2]};
    }
};

// The maps of an area, built in a frame over a copy of src.
MosaicMaps MapsOf(HGLOBAL src, RECT area) {
    MosaicMaps maps;
    DibGuard copy(WithEffectFrame(src, &area, [&](const EffectFrame& f) {
        BuildMosaicMaps(f, nullptr, maps);
        return true;
    }));
    EXPECT_TRUE(copy.h);
    return maps;
}

std::vector<int> Row(const std::vector<BYTE>& map, const MosaicMaps& m, int64_t s) {
    return std::vector<int>(map.begin() + s * m.W, map.begin() + (s + 1) * m.W);
}
std::vector<int> Column(const std::vector<BYTE>& map, const MosaicMaps& m, int64_t i) {
    std::vector<int> out;
    for (int64_t s = 0; s < m.H; ++s) out.push_back(map[static_cast<size_t>(s * m.W + i)]);
    return out;
}

std::vector<int> g_progress;
short Record(int percent) {
    g_progress.push_back(percent);
    return 1;
}
short Refuse(int percent) {
    g_progress.push_back(percent);
    return 0;
}

// ---- maps ---------------------------------------------------------------------

TEST(MosaicMaps, HorizontalGradientAlongRows) {
    // Every row: blue steps up 0 -> 255 at x = 3, green down 255 -> 0 at
    // x = 3, red down 255 -> 0 at x = 5.  Along the row the derivative
    // kernel gives for blue 4, 42, 127, 127, 42, 4, 0 above 128 (8 * 255 /
    // 462 and so on), green the same below 128, truncated toward zero (-127
    // gives 1, not 0); blue wins the ties with green, red wins at x = 4, 5, 6.
    // Around the picture is other content, which the area's filters never see.
    auto step = [](LONG x, int at, BYTE lo, BYTE hi) { return x < at ? lo : hi; };
    DibGuard src(MakeDib24(9, 5, [&](LONG x, LONG y, BYTE* p) {
        const LONG ax = x - 1;
        if (x == 0 || x == 8 || y == 0 || y == 4) {
            p[0] = 77, p[1] = 0, p[2] = 250;
            return;
        }
        p[0] = step(ax, 3, 0, 255), p[1] = step(ax, 3, 255, 0), p[2] = step(ax, 5, 255, 0);
    }));
    const MosaicMaps m = MapsOf(src, RECT{1, 1, 8, 4});
    ASSERT_EQ(m.W, 7);
    ASSERT_EQ(m.H, 3);
    for (int64_t s = 0; s < 3; ++s) {
        EXPECT_EQ(Row(m.hgrad, m, s), (std::vector<int>{132, 170, 255, 255, 1, 1, 86})) << s;
        EXPECT_EQ(Row(m.vgrad, m, s), std::vector<int>(7, 128)) << s;
    }
    // Strength |gx|, and 7 on the area's border.
    EXPECT_EQ(Row(m.strength, m, 0), std::vector<int>(7, 7));
    EXPECT_EQ(Row(m.strength, m, 1), (std::vector<int>{7, 42, 127, 127, 127, 127, 7}));
}

TEST(MosaicMaps, VerticalGradientRunsUpTheRows) {
    // Blue is 255 from the fourth row from the bottom up: rising upward, so
    // the vertical gradient lies above 128 and peaks at the step.
    DibGuard src(MakeDib24(3, 7, [](LONG, LONG y, BYTE* p) { p[0] = y >= 3 ? 255 : 0, p[1] = p[2] = 128; }));
    const MosaicMaps m = MapsOf(src, RECT{0, 0, 3, 7});
    EXPECT_EQ(Column(m.vgrad, m, 1), (std::vector<int>{132, 170, 255, 255, 170, 132, 128}));
    EXPECT_EQ(Column(m.hgrad, m, 1), std::vector<int>(7, 128));
    // Strength: gx = 0 and gy as above, between the border rows and columns.
    EXPECT_EQ(Column(m.strength, m, 1), (std::vector<int>{7, 42, 127, 127, 42, 4, 7}));
    EXPECT_EQ(Column(m.strength, m, 0), std::vector<int>(7, 7));
}

TEST(MosaicMaps, GradientProgressCountsFilterLines) {
    // 2W + 2H = 32 lines, one tick each: the multiples of 5 in percent.
    DibGuard src(Uniform(8, 8, 1, 2, 3));
    RECT area{0, 0, 8, 8};
    g_progress.clear();
    DibGuard copy(WithEffectFrame(src, &area, [&](const EffectFrame& f) {
        MosaicMaps maps;
        BuildMosaicMaps(f, Record, maps);
        return true;
    }));
    EXPECT_EQ(g_progress, (std::vector<int>{15, 31, 46, 62, 78, 93}));
    // 600 lines tick every second line (600 / 256 = 2): counts 1, 3, 5 ...;
    // the odd multiples of 5 are reported.
    DibGuard wide(Uniform(200, 100, 1, 2, 3));
    RECT all{0, 0, 200, 100};
    g_progress.clear();
    DibGuard copy2(WithEffectFrame(wide, &all, [&](const EffectFrame& f) {
        MosaicMaps maps;
        BuildMosaicMaps(f, Record, maps);
        return true;
    }));
    ASSERT_EQ(g_progress.size(), 60u);
    EXPECT_EQ(g_progress[0], 5 * 100 / 600);
    EXPECT_EQ(g_progress[1], 15 * 100 / 600);
    EXPECT_EQ(g_progress.back(), 595 * 100 / 600);
}

// ---- vertex grid -----------------------------------------------------------------

struct GridFrame {
    DibGuard src;
    EffectFrame f;
    GridFrame(LONG w, LONG h) : src(Uniform(w, h, 9, 9, 9)) {
        f.x0 = 0, f.y0 = 0, f.x1 = w, f.y1 = h;
    }
};

TEST(MosaicGrid, SquareAndHexagonalCorners) {
    EffectFrame f;
    f.x0 = 3, f.y0 = 5, f.x1 = 13, f.y1 = 13;  // 10 x 8
    VertexGrid sq;
    BuildSquareGrid(f, 4, sq);
    EXPECT_EQ(sq.NR, 2);
    EXPECT_EQ(sq.NC, 3);
    EXPECT_EQ(sq.at(-1, -1).x, 3 - 4 + 2);
    EXPECT_EQ(sq.at(-1, -1).y, 5 - 4 + 2);
    EXPECT_EQ(sq.at(2, 3).x, 3 + 12 + 2);
    EXPECT_EQ(sq.at(2, 3).y, 5 + 8 + 2);

    // t = 4: h = 2, a = 2 sqrt 5, b = (a - 2) / 2, e = (4 sqrt 5 + 2) / 2,
    // period 1 + e; NR = trunc(15 / 4), NC = 4 trunc((9 + e) / e).
    VertexGrid hex;
    BuildHexGrid(f, 4.0, hex);
    const double a = 2 * std::sqrt(5.0), b = (a - 2) / 2, e = (4 * std::sqrt(5.0) + 2) / 2, P = 1 + e;
    EXPECT_EQ(hex.NR, 3);
    EXPECT_EQ(hex.NC, 8);
    EXPECT_EQ(hex.col_step, 2);
    struct Want {
        int64_t i, j;
        double x, y;
    } want[] = {
        {0, 2, 3 + 2, 5},                   // p = 0 of period 0
        {0, 3, 3 + 2 + b, 5 + 2},           // p = 1
        {1, 4, 3 + 2 + b + 2, 5 + 4 + 2},   // p = 2
        {0, 5, 3 + 2 + a, 5},               // p = 3
        {0, 6, 3 + 2 + P, 5},               // next period
        {-1, 1, 3 + 2 - P + a, 5 - 4},      // j - 2 = -1: p = 3 of period -1
        {3, -2, 3 + 2 - P, 5 + 12},         // j - 2 = -4: p = 0 of period -1
        {2, 11, 3 + 2 + 2 * P + b, 5 + 8 + 2},
    };
    for (const Want& w : want) {
        EXPECT_NEAR(hex.at(w.i, w.j).x, w.x, 1e-12) << w.i << "," << w.j;
        EXPECT_NEAR(hex.at(w.i, w.j).y, w.y, 1e-12) << w.i << "," << w.j;
    }
}

TEST(MosaicGrid, TileOutlines) {
    // Hexagonal grid t = 4 from the origin: b = sqrt 5 - 1, a = 2 sqrt 5.
    // Tile (0, 0) (j / 2 even) points down from row 0's zigzag; tile (0, 2)
    // (odd) sits between rows 0 and 1, sharing the edge (2 + b, 2) - (2, 4).
    EffectFrame f;
    f.x0 = 0, f.y0 = 0, f.x1 = 12, f.y1 = 8;
    VertexGrid hex;
    BuildHexGrid(f, 4.0, hex);
    const double b = std::sqrt(5.0) - 1, a = 2 * std::sqrt(5.0);
    struct Case {
        int64_t j;
        std::vector<std::pair<double, double>> want;
    } cases[] = {
        {0, {{2 - a + b, 2}, {0, 0}, {2, 0}, {2 + b, 2}, {2, 4}, {0, 4}}},
        {2, {{2 + b, 2}, {4 + b, 2}, {2 + a, 4}, {4 + b, 6}, {2 + b, 6}, {2, 4}}},
    };
    for (const Case& c : cases) {
        const TilePolygon p = TileOutline(hex, false, 0, c.j);
        ASSERT_EQ(p.count, 6);
        for (int k = 0; k < 6; ++k) {
            EXPECT_NEAR(p.v[k].x, c.want[k].first, 1e-12) << c.j << " vertex " << k;
            EXPECT_NEAR(p.v[k].y, c.want[k].second, 1e-12) << c.j << " vertex " << k;
        }
    }
    VertexGrid sq;
    BuildSquareGrid(f, 4, sq);
    const TilePolygon s = TileOutline(sq, true, 0, 1);
    ASSERT_EQ(s.count, 4);
    const double want[4][2] = {{6, 2}, {10, 2}, {10, 6}, {6, 6}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(s.v[k].x, want[k][0]);
        EXPECT_EQ(s.v[k].y, want[k][1]);
    }
}

TEST(MosaicGrid, VerticesMoveOntoStrongerEdgesOnly) {
    // A uniform 8 x 8 area, T = 4, no jitter: strength 0 inside and 7 on the
    // border.  A vertex stays unless its window reaches the border past its
    // first pixel: (6, 2) looks at x 5..7, y 1..3 and moves to (7, 1), the
    // first border pixel in scan order; (2, 6) moves to (1, 7); windows that
    // lie wholly on the border (vertices outside the area) find nothing
    // stronger than their first pixel.
    GridFrame g(8, 8);
    MosaicMaps maps = MapsOf(g.src, RECT{0, 0, 8, 8});
    VertexGrid grid;
    BuildSquareGrid(g.f, 4, grid);
    tk::srand(1);
    MoveVertices(g.f, maps, 4, 0.0, grid);
    const double want[4][4][2] = {
        {{-2, -2}, {2, -2}, {6, -2}, {10, -2}},
        {{-2, 2}, {2, 2}, {7, 1}, {10, 2}},
        {{-2, 6}, {1, 7}, {7, 5}, {10, 6}},
        {{-2, 10}, {2, 10}, {6, 10}, {10, 10}},
    };
    for (int i = -1; i <= 2; ++i)
        for (int j = -1; j <= 2; ++j) {
            EXPECT_EQ(grid.at(i, j).x, want[i + 1][j + 1][0]) << i << "," << j;
            EXPECT_EQ(grid.at(i, j).y, want[i + 1][j + 1][1]) << i << "," << j;
        }
}

TEST(MosaicGrid, JitterDrawsTwicePerVertex) {
    // Full randomness (J = 1) on a uniform area with T = 8: every vertex
    // that stays takes the jitter rand() % 4 - 2 in x, then in y.
    GridFrame g(40, 40);
    MosaicMaps maps = MapsOf(g.src, RECT{0, 0, 40, 40});
    VertexGrid grid;
    BuildSquareGrid(g.f, 8, grid);
    tk::srand(12345);
    MoveVertices(g.f, maps, 8, 1.0, grid);
    tk::srand(12345);
    for (int i = -1; i <= grid.NR; ++i)
        for (int j = -1; j <= grid.NC; ++j) {
            const int dx = tk::rand() % 4 - 2, dy = tk::rand() % 4 - 2;
            if (i < 0 || j < 0 || i > 4 || j > 4) continue;  // windows that reach the border
            EXPECT_EQ(grid.at(i, j).x, j * 8 + 4 + dx) << i << "," << j;
            EXPECT_EQ(grid.at(i, j).y, i * 8 + 4 + dy) << i << "," << j;
        }
}

// ---- tiles ---------------------------------------------------------------------

TEST(Mosaic, LightAngleChoosesTheLitSides) {
    // A uniform 40 x 40 picture, tiles of 20 with corners at 10, 30: the
    // tile from x 10 to 30 has its left column on its edge (lit value
    // counted whole) and its right column 1 from its edge (half of it with
    // bevel 2); likewise for the bottom and top rows.  F = lit / 4.
    const std::vector<int> C{60, 120, 180};
    struct Case {
        int angle;
        LONG x, y;
        std::vector<int> want;
    } cases[] = {
        {0, 10, 20, {50, 95, 140}},    // left side, lit -1: a quarter toward the grout 20
        {0, 29, 20, {80, 132, 185}},   // right side, lit +1 at half: an eighth toward 220
        {0, 20, 10, {60, 120, 180}},   // bottom, lit 0
        {180, 10, 20, {100, 145, 190}},
        {180, 29, 20, {55, 108, 160}},
        {90, 20, 10, {100, 145, 190}},  // light from below lights the bottom side
        {90, 20, 29, {55, 108, 160}},
        {90, 10, 20, {60, 120, 180}},
    };
    DibGuard src(Uniform(40, 40, 60, 120, 180));
    for (const Case& c : cases) {
        Params p;
        p.tile = 200, p.bevel = 20, p.light = c.angle;
        p.gb = p.gg = p.gr = 20;
        RECT area{0, 0, 40, 40};
        DibGuard out(RunMosaic(src, p, &area));
        ASSERT_TRUE(out.h);
        const Pixels px(out);
        EXPECT_EQ(px.at(c.x, c.y), c.want) << "angle " << c.angle << " at " << c.x << "," << c.y;
        EXPECT_EQ(px.at(20, 20), C);
    }
}

TEST(Mosaic, JointsWiderThanHalfATileShrinkByHalf) {
    // Tiles of 20 with corners at 10 and 30 shrink about 20: by 1 - 9 / 20
    // to 14.5 ... 25.5 for a joint of 9, by 0.5 to 15 ... 25 for any joint
    // wider than 10.  Light from above leaves the left and right sides
    // unshaded (lit about 1e-16).
    DibGuard src(Uniform(40, 40, 60, 120, 180));
    const std::vector<int> C{60, 120, 180}, grout{90, 90, 90};
    struct Case {
        int joint;
        std::vector<int> at14, at24, at25;
    } cases[] = {{90, C, C, grout}, {101, grout, C, grout}, {150, grout, C, grout}, {400, grout, C, grout}};
    for (const Case& c : cases) {
        Params p;
        p.tile = 200, p.grout = c.joint, p.light = 90;
        RECT area{0, 0, 40, 40};
        DibGuard out(RunMosaic(src, p, &area));
        ASSERT_TRUE(out.h);
        const Pixels px(out);
        EXPECT_EQ(px.at(14, 20), c.at14) << c.joint;
        EXPECT_EQ(px.at(24, 20), c.at24) << c.joint;
        EXPECT_EQ(px.at(25, 20), c.at25) << c.joint;
    }
}

TEST(Mosaic, StrongEdgeThroughTheMiddleSplitsTheTile) {
    // Dark left of x = 20, bright from it: the tile from 10 to 30 has its
    // edge pixels (columns 18 ... 21) around its centre, so it is cut along
    // the edge.  Grout 3 on tiles of 20 shrinks by 0.85 and leaves a joint
    // from 18.5 to 21.5; each half takes the colour of its own side.
    DibGuard src(MakeDib24(40, 40, [](LONG x, LONG, BYTE* p) {
        const bool bright = x >= 20;
        p[0] = bright ? 200 : 10, p[1] = bright ? 210 : 20, p[2] = bright ? 220 : 30;
    }));
    Params p;
    p.tile = 200, p.grout = 30, p.light = 45;
    RECT area{0, 0, 40, 40};
    DibGuard out(RunMosaic(src, p, &area));
    ASSERT_TRUE(out.h);
    const Pixels px(out);
    const std::vector<int> dark{10, 20, 30}, bright{200, 210, 220}, grout{90, 90, 90};
    // Without a bevel only pixels on an outline are shaded: the right
    // half's left column (21) is, the left half's right column (17) is not.
    for (LONG y = 14; y < 26; ++y) {
        EXPECT_EQ(px.at(13, y), dark) << y;
        EXPECT_EQ(px.at(17, y), dark) << y;
        for (LONG x = 18; x <= 20; ++x) EXPECT_EQ(px.at(x, y), grout) << x << "," << y;
        EXPECT_EQ(px.at(22, y), bright) << y;
        EXPECT_EQ(px.at(26, y), bright) << y;
    }
}

TEST(Mosaic, RandomDrawsAndProgressOfOneCall) {
    // 8 x 8, T = 4: 16 vertices (two draws each) and 9 whole tiles (shade
    // and colour): 50 draws.  Progress: the 32 filter lines, then the tile
    // counter 0 and 5 of N = 16, then 100.
    DibGuard src(Uniform(8, 8, 40, 50, 60));
    RECT area{0, 0, 8, 8};
    tk::srand(777);
    g_progress.clear();
    DibGuard out(RunMosaic(src, Params{}, &area, Record));
    ASSERT_TRUE(out.h);
    const int next = tk::rand();
    tk::srand(777);
    for (int i = 0; i < 50; ++i) tk::rand();
    EXPECT_EQ(next, tk::rand());
    EXPECT_EQ(g_progress, (std::vector<int>{15, 31, 46, 62, 78, 93, 0, 31, 100}));
    // The callback cannot cancel.
    g_progress.clear();
    DibGuard kept(RunMosaic(src, Params{}, &area, Refuse));
    EXPECT_TRUE(kept.h);
    EXPECT_EQ(g_progress.back(), 100);
}

TEST(Mosaic, RandomnessDecidesWhetherEarlierDrawsMatter) {
    // Without randomness and with a smooth bevel the generator's state does
    // not show in the result; a negative amount behaves as none.  With
    // randomness or a rough bevel it does.
    DibGuard src(MakeDib24(48, 36, [](LONG x, LONG y, BYTE* p) {
        p[0] = static_cast<BYTE>(x * 5), p[1] = static_cast<BYTE>(y * 7), p[2] = static_cast<BYTE>((x * y) & 0xFF);
    }));
    RECT area{0, 0, 48, 36};
    auto with_seed = [&](unsigned seed, Params p) {
        tk::srand(seed);
        DibGuard out(RunMosaic(src, p, &area));
        return Bytes(out);
    };
    for (int square : {1, 0}) {
        Params calm;
        calm.square = square, calm.bevel = 25, calm.grout = 10, calm.antialias = 1, calm.light = 30;
        EXPECT_EQ(with_seed(1, calm), with_seed(2, calm));
        Params negative = calm;
        negative.randomness = -50;
        EXPECT_EQ(with_seed(1, negative), with_seed(3, calm));
        Params lively = calm;
        lively.randomness = 60;
        EXPECT_NE(with_seed(1, lively), with_seed(2, lively));
        EXPECT_EQ(with_seed(4, lively), with_seed(4, lively));
        Params rough = calm;
        rough.smooth = 0;
        EXPECT_NE(with_seed(1, rough), with_seed(2, rough));
    }
}

TEST(Mosaic, OnlyTheAreaChanges) {
    DibGuard src(MakeDib24(30, 20, [](LONG x, LONG y, BYTE* p) {
        p[0] = static_cast<BYTE>(x * 9), p[1] = static_cast<BYTE>(y * 11), p[2] = 5;
    }));
    const Pixels before(src);
    for (int square : {1, 0}) {
        Params p;
        p.square = square, p.tile = 55, p.bevel = 15, p.grout = 12, p.antialias = 1, p.randomness = 40;
        RECT area{4, 3, 22, 15};  // bottom-up rows 5 ... 16, columns 4 ... 21
        DibGuard out(RunMosaic(src, p, &area));
        ASSERT_TRUE(out.h);
        const Pixels after(out);
        int changed = 0;
        for (LONG y = 0; y < 20; ++y)
            for (LONG x = 0; x < 30; ++x) {
                const bool inside = x >= 4 && x < 22 && y >= 5 && y < 17;
                if (!inside)
                    EXPECT_EQ(after.at(x, y), before.at(x, y)) << x << "," << y;
                else
                    changed += after.at(x, y) != before.at(x, y);
            }
        EXPECT_GT(changed, 100);
        EXPECT_EQ(Bytes(src), before.bytes);
    }
}

TEST(Mosaic, AreasAreClippedToThePicture) {
    DibGuard src(MakeDib24(20, 14, [](LONG x, LONG y, BYTE* p) {
        p[0] = static_cast<BYTE>(x * y), p[1] = 3, p[2] = 200;
    }));
    Params p;
    p.randomness = 30, p.bevel = 10, p.tile = 35;
    RECT inside{0, 4, 20, 14}, beyond{-7, 4, 50, 90};
    tk::srand(5);
    DibGuard a(RunMosaic(src, p, &inside));
    tk::srand(5);
    DibGuard b(RunMosaic(src, p, &beyond));
    ASSERT_TRUE(a.h && b.h);
    EXPECT_EQ(Bytes(a), Bytes(b));
    // An empty area (or one wholly outside) gives an unchanged copy and
    // only the final report.
    for (RECT empty : {RECT{5, 5, 5, 9}, RECT{30, 0, 40, 14}}) {
        g_progress.clear();
        DibGuard c(RunMosaic(src, p, &empty, Record));
        ASSERT_TRUE(c.h);
        EXPECT_EQ(Bytes(c), Bytes(src));
        EXPECT_EQ(g_progress, std::vector<int>{100});
    }
}

TEST(Mosaic, RefusedInputsLeaveNothingBehind) {
    LeakCheck leaks;
    {
        DibGuard good(Uniform(10, 10, 1, 2, 3));
        RECT area{0, 0, 10, 10};
        g_progress.clear();
        EXPECT_EQ(RunMosaic(good, Params{}, nullptr, Record), nullptr);
        Params small;
        small.tile = 19;  // under 2 pixels
        EXPECT_EQ(RunMosaic(good, small, &area, Record), nullptr);
        Params huge;
        huge.tile = INT_MAX;
        EXPECT_EQ(RunMosaic(good, huge, &area, Record), nullptr);
        huge.tile = INT_MIN;
        EXPECT_EQ(RunMosaic(good, huge, &area, Record), nullptr);
        Params enlarged;
        enlarged.grout = -41;  // tiles more than doubled
        EXPECT_EQ(RunMosaic(good, enlarged, &area, Record), nullptr);
        EXPECT_TRUE(g_progress.empty());
        DibSpec palette;
        palette.width = 4, palette.height = 4, palette.bits = 8;
        DibGuard eight(MakeDib(palette));
        EXPECT_EQ(RunMosaic(eight, Params{}, &area), nullptr);
        DibGuard short_block(GlobalAlloc(GMEM_MOVEABLE, 40));
        Edit(short_block, [](BYTE* p) {
            auto* bih = reinterpret_cast<BITMAPINFOHEADER*>(p);
            *bih = BITMAPINFOHEADER{};
            bih->biSize = 40, bih->biWidth = 10, bih->biHeight = 10, bih->biPlanes = 1, bih->biBitCount = 24;
        });
        EXPECT_EQ(RunMosaic(short_block, Params{}, &area), nullptr);
        EXPECT_EQ(RunMosaic(nullptr, Params{}, &area), nullptr);
        {
            DibGuard ok(RunMosaic(good, Params{}, &area));
            EXPECT_TRUE(ok.h);
        }
    }
    leaks.expect_same("mosaic");
}

TEST(Mosaic, ExtremeParametersFinish) {
    // Each finishes with a picture, quickly: the largest tiles, jitter far
    // past the picture, bevel and grout widths and angles at the int range.
    DibGuard src(MakeDib24(12, 9, [](LONG x, LONG y, BYTE* p) {
        p[0] = static_cast<BYTE>(x * 20), p[1] = static_cast<BYTE>(y * 30), p[2] = 0;
    }));
    RECT area{0, 0, 12, 9};
    auto with = [](std::function<void(Params&)> edit) {
        Params p;
        p.antialias = 1, p.bevel = 10, p.grout = 5;
        edit(p);
        return p;
    };
    const Params cases[] = {
        with([](Params& p) { p.tile = 655359; }),
        with([](Params& p) { p.tile = 655359, p.randomness = INT_MAX, p.square = 0; }),
        with([](Params& p) { p.tile = 20, p.randomness = INT_MAX, p.smooth = 0; }),
        with([](Params& p) { p.bevel = INT_MAX, p.light = INT_MIN; }),
        with([](Params& p) { p.bevel = INT_MIN, p.grout = INT_MAX, p.square = 0; }),
        with([](Params& p) { p.grout = -40, p.light = INT_MAX, p.randomness = 100; }),  // tiles doubled
    };
    for (const Params& p : cases) {
        const auto start = std::chrono::steady_clock::now();
        DibGuard out(RunMosaic(src, p, &area));
        EXPECT_TRUE(out.h) << p.tile << " " << p.randomness;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

// ---- bitmap forms ------------------------------------------------------------

std::vector<BYTE> Read24(HBITMAP h) {
    DibGuard d(IDDBtoDIB(h, nullptr, 24));
    return d.h ? Bytes(d) : std::vector<BYTE>{};
}

TEST(Mosaic, BitmapFormsReduceTheDibFormsResult) {
    LeakCheck leaks;
    {
        constexpr LONG kW = 24, kH = 18;
        std::vector<BYTE> bits(kW * kH);
        for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<BYTE>(i * 37 + (i >> 3));
        std::vector<BYTE> lp(4 + 4 * 256);
        auto* log = reinterpret_cast<LOGPALETTE*>(lp.data());
        log->palVersion = 0x300;
        log->palNumEntries = 256;
        for (int i = 0; i < 256; ++i) {
            BYTE* e = lp.data() + 4 + 4 * i;
            e[0] = static_cast<BYTE>(i * 53), e[1] = static_cast<BYTE>(i * 97 + 11), e[2] = static_cast<BYTE>(255 - i);
        }
        GdiGuard<HPALETTE> pal(CreatePalette(log));
        GdiGuard<HBITMAP> bmp(CreateBitmap(kW, kH, 1, 8, bits.data()));
        DibGuard dib(IDDBtoDIB(bmp, pal, 24));
        ASSERT_TRUE(dib.h);
        RECT part{3, 2, 20, 15}, whole{0, 0, kW, kH};
        // Colour values reach the effect as bytes: 0x1FF is 255.
        using Form = std::function<int(HBITMAP*, HPALETTE*, int)>;
        struct Case {
            const char* name;
            RECT* area;
            Form form;
        } cases[] = {
            {"MosaicBMP", &part,
             [&](HBITMAP* h, HPALETTE* p, int f) {
                 return MosaicBMP(h, p, 45, 15, 10, 30, 50, 1, 0, 0, 0x1FF, 0x100, 77, 255, 0x2FF, 0, &part, f, nullptr);
             }},
            {"VMosaicBMP", &whole,
             [&](HBITMAP* h, HPALETTE* p, int f) {
                 return VMosaicBMP(h, p, 45, 15, 10, 30, 50, 1, 0, 0, 0x1FF, 0x100, 77, 255, 0x2FF, 0, f);
             }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            for (int flag : {1, 0x10000}) {
                tk::srand(31);
                DibGuard effect(Mosaic(dib, 45, 15, 10, 30, 50, 1, 0, 0, 255, 0, 77, 255, 255, 0, c.area, nullptr));
                DibGuard reduced(ReduceColors(effect, 8, flag == 1 ? 3 : 2));
                GdiGuard<HBITMAP> expect(DibtoDdb2(reduced, pal));
                HBITMAP h = bmp;
                HPALETTE p = pal;
                tk::srand(31);
                ASSERT_EQ(c.form(&h, &p, flag), 1);
                ASSERT_NE(h, bmp.h);
                GdiGuard<HBITMAP> got(h);
                EXPECT_EQ(Read24(got), Read24(expect)) << "flag " << flag;
            }
        }
        HBITMAP none = nullptr;
        EXPECT_EQ(VMosaicBMP(&none, nullptr, 45, 15, 10, 30, 50, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0), -1);
        HBITMAP h = bmp;
        EXPECT_EQ(MosaicBMP(&h, nullptr, 10, 15, 10, 30, 50, 1, 0, 0, 0, 0, 0, 0, 0, 0, &part, 0, nullptr), -1);
        EXPECT_EQ(h, bmp.h);
    }
    leaks.expect_same("bitmap forms");
}

}  // namespace
