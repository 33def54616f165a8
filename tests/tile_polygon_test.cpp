// Tile polygons: spans, clipping, bevel shades and drawing, worked by hand.
#include "core/random.h"
#include "filters/tile_polygon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace {

TilePolygon Poly(std::initializer_list<std::pair<double, double>> pts) {
    TilePolygon p;
    for (auto [x, y] : pts) AddVertex(p, x, y);
    return p;
}

// Spans as (row, left, right) for every stored row.
struct Row {
    int64_t y, left, right;
    bool operator==(const Row&) const = default;
};
std::vector<Row> SpanRows(const TilePolygon& p, int scale, int64_t lo = INT64_MIN / 4, int64_t hi = INT64_MAX / 4) {
    TileSpans s;
    PolygonSpans(p, scale, lo, hi, s);
    std::vector<Row> rows;
    for (int64_t r = 0; r < s.rows(); ++r) rows.push_back({s.first + r, s.left[r], s.right[r]});
    return rows;
}

void PrintTo(const Row& r, std::ostream* os) { *os << "{" << r.y << ": " << r.left << ".." << r.right << "}"; }

TEST(TilePolygon, BasicOperations) {
    TilePolygon p = Poly({{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 2}});
    // The plain mean of the vertices, not the area centroid (2, 2).
    const TilePoint c = Centroid(p);
    EXPECT_DOUBLE_EQ(c.x, 8.0 / 5);
    EXPECT_DOUBLE_EQ(c.y, 2);

    TilePolygon sq = Poly({{0, 0}, {4, 0}, {4, 4}, {0, 4}});
    ShrinkAbout(sq, TilePoint{2, 2}, 0.5);
    const TileBox b = BoundingBox(sq);
    EXPECT_EQ(b.min_x, 1);
    EXPECT_EQ(b.min_y, 1);
    EXPECT_EQ(b.max_x, 3);
    EXPECT_EQ(b.max_y, 3);
    EXPECT_EQ(sq.v[1].x, 3);
    EXPECT_EQ(sq.v[1].y, 1);

    TilePolygon full;
    for (int k = 0; k < 13; ++k) AddVertex(full, k, -k);
    EXPECT_EQ(full.count, 12);
    EXPECT_EQ(full.v[11].x, 11);
    ClearPolygon(full);
    EXPECT_EQ(full.count, 0);
}

TEST(TilePolygon, SpansOnTruncatedVertices) {
    // A square of truncated corners: rows 0 and 1, columns 0 ... 2.
    EXPECT_EQ(SpanRows(Poly({{0.9, 0.2}, {3.7, 0.5}, {3.2, 2.9}, {0.1, 2.1}}), 1),
              (std::vector<Row>{{0, 0, 3}, {1, 0, 3}}));
    // The slanted edge x = 4 - y is sampled half a row up: 3.5, 2.5, 1.5,
    // 0.5; the horizontal edge adds nothing and the last row is empty.
    EXPECT_EQ(SpanRows(Poly({{0, 0}, {4, 0}, {0, 4}}), 1),
              (std::vector<Row>{{0, 0, 3}, {1, 0, 2}, {2, 0, 1}, {3, 0, 0}}));
    // Negative columns truncate toward zero: x = -2.75 gives -2, -0.25 gives 0.
    EXPECT_EQ(SpanRows(Poly({{-4, 0}, {1, 0}, {1, 2}}), 1), (std::vector<Row>{{0, -2, 1}, {1, 0, 1}}));
    // Scaled by 3 after truncation: subpixel rows 3 ... 5 over columns 3 ... 5.
    EXPECT_EQ(SpanRows(Poly({{1.5, 1.5}, {2.5, 1.5}, {2.5, 2.5}, {1.5, 2.5}}), 3),
              (std::vector<Row>{{3, 3, 6}, {4, 3, 6}, {5, 3, 6}}));
    // Keeping only rows 2 and 3 still walks the edge from its lower end.
    EXPECT_EQ(SpanRows(Poly({{0, 0}, {4, 0}, {0, 4}}), 1, 2, 9), (std::vector<Row>{{2, 0, 1}, {3, 0, 0}}));
    EXPECT_TRUE(SpanRows(Poly({{0, 0}, {4, 0}, {0, 4}}), 1, 4, 9).empty());
}

TEST(TilePolygon, SpansWalkEdgesInSinglePrecision) {
    // The edge from (0, 0) to (8, 12) is sampled at x = (y + 0.5) * 2/3: 7
    // exactly in row 10, but the float walk (1/3 plus ten steps of 2/3 in
    // single precision) arrives at 6.9999995 and truncates to 6.  A double
    // walk, or the product, gives 7.
    const std::vector<Row> rows = SpanRows(Poly({{0, 0}, {8, 12}, {0, 12}}), 1);
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[10], (Row{10, 0, 6}));
    EXPECT_EQ(rows[9], (Row{9, 0, 6}));   // 6.33
    EXPECT_EQ(rows[11], (Row{11, 0, 7}));  // 7.67
}

TEST(TilePolygon, ClipByLine) {
    const TilePolygon sq = Poly({{-1, -1}, {1, -1}, {1, 1}, {-1, 1}});
    // Through the centre, keeping y >= 0: the two crossings, then the two
    // corners on the kept side, in edge order.
    const TilePolygon upper = ClipByLine(sq, TilePoint{0, 0}, TilePoint{1, 0});
    ASSERT_EQ(upper.count, 4);
    const double want[4][2] = {{-1, 0}, {1, 0}, {1, 1}, {-1, 1}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_DOUBLE_EQ(upper.v[k].x, want[k][0]) << k;
        EXPECT_DOUBLE_EQ(upper.v[k].y, want[k][1]) << k;
    }
    // Through (0.5, 0) going down keeps x >= 0.5.
    const TilePolygon right = ClipByLine(sq, TilePoint{0.5, 0}, TilePoint{0, -1});
    ASSERT_EQ(right.count, 4);
    EXPECT_DOUBLE_EQ(right.v[0].x, 0.5);
    EXPECT_DOUBLE_EQ(right.v[0].y, -1);
    EXPECT_DOUBLE_EQ(right.v[1].x, 1);
    EXPECT_DOUBLE_EQ(right.v[2].x, 1);
    EXPECT_DOUBLE_EQ(right.v[3].x, 0.5);
    EXPECT_DOUBLE_EQ(right.v[3].y, 1);
    // A line clear of the polygon keeps all of it or nothing.
    EXPECT_EQ(ClipByLine(sq, TilePoint{0, -5}, TilePoint{1, 0}).count, 4);
    EXPECT_EQ(ClipByLine(sq, TilePoint{0, 5}, TilePoint{1, 0}).count, 0);
}

TEST(TilePolygon, EdgeRecords) {
    // The right side of a counter-clockwise square runs up: its normal
    // points left, into the tile, and faces the light from (-1, 0).
    const TileEdge right = MakeTileEdge(4, 0, 4, 4, -1, 0);
    EXPECT_EQ(right.nx, -1);
    EXPECT_EQ(right.ny, 0);
    EXPECT_EQ(right.lit, 1);
    const TileEdge bottom = MakeTileEdge(0, 0, 4, 0, -1, 0);
    EXPECT_EQ(bottom.ny, 1);
    EXPECT_EQ(bottom.lit, 0);
    const TileEdge none = MakeTileEdge(2, 3, 2, 3, -1, 0);
    EXPECT_EQ(none.nx, 0);
    EXPECT_EQ(none.ny, 0);
    EXPECT_EQ(none.lit, 0);

    // Shades from these records with bevel 2: within 1 of the right side
    // the whole lit value counts, at 1.5 a quarter of it, past 2 none;
    // everything is divided by 4.
    TileCanvas cv;
    cv.bevel = 2;
    const TileEdge records[] = {right, bottom, none};
    EXPECT_EQ(BevelShade(cv, records, 3, 3.5, 2), 0.25);
    EXPECT_EQ(BevelShade(cv, records, 3, 2.5, 2), 0.0625);
    EXPECT_EQ(BevelShade(cv, records, 3, 1.5, 2), 0);
}

// A 24-bit picture of w x h in plain memory, every byte `fill`.
struct Canvas {
    std::vector<BYTE> bytes;
    TileCanvas cv;
    Canvas(LONG w, LONG h, BYTE fill) : bytes(static_cast<size_t>(3 * w * h), fill) {
        cv.image.bits = bytes.data();
        cv.image.stride = 3 * w;
        cv.image.width = w;
        cv.image.height = h;
        cv.x1 = w;
        cv.y1 = h;
    }
    BYTE at(LONG x, LONG y, int c = 0) const { return bytes[static_cast<size_t>(y * cv.image.stride + 3 * x + c)]; }
    void draw(const TilePolygon& p, BYTE colour) {
        const BYTE c[3] = {colour, colour, colour};
        TileScratch scratch;
        DrawTile(cv, p, c, scratch);
    }
};

TEST(TileDrawing, BevelRowsLitFromTheLeft) {
    // Light from (-1, 0) on a counter-clockwise square: the left side (lit
    // -1) moves a quarter of the way toward the grout; with bevel 1 the
    // right column lies exactly 1 from its edge, not below 1, and stays;
    // with bevel 2 it gets half of lit +1, the next column in none.
    struct Case {
        double bevel;
        BYTE row[4];
    } cases[] = {
        {1, {80, 100, 100, 100}},  // 100 - 80 / 4
        {2, {80, 90, 100, 112}},   // 100 - 80 / 8, 100 + 100 / 8
        {0, {80, 100, 100, 100}},
    };
    for (const Case& c : cases) {
        Canvas k(4, 4, 7);
        k.cv.lx = -1;
        k.cv.bevel = c.bevel;
        k.cv.grout[0] = k.cv.grout[1] = k.cv.grout[2] = 20;
        k.cv.light[0] = k.cv.light[1] = k.cv.light[2] = 200;
        k.draw(Poly({{0, 0}, {4, 0}, {4, 4}, {0, 4}}), 100);
        for (LONG y = 0; y < 4; ++y)
            for (LONG x = 0; x < 4; ++x) EXPECT_EQ(k.at(x, y), c.row[x]) << "bevel " << c.bevel << " at " << x << "," << y;
    }
}

TEST(TileDrawing, SubpixelCoverageBlendsWithGrout) {
    // The triangle (0,0) (3,0) (0,3) at 3 x 3 subpixels: its hypotenuse
    // leaves 3 of 9 subpixels in the diagonal pixels, which get 85 / 255
    // of the tile colour over the grout; pixels it misses keep their bytes.
    Canvas k(3, 3, 7);
    k.cv.subpixels = 3;
    k.cv.grout[0] = k.cv.grout[1] = k.cv.grout[2] = 50;
    k.draw(Poly({{0, 0}, {3, 0}, {0, 3}}), 200);
    const BYTE want[3][3] = {{200, 200, 100}, {200, 100, 7}, {100, 7, 7}};  // rows bottom-up
    for (LONG y = 0; y < 3; ++y)
        for (LONG x = 0; x < 3; ++x) EXPECT_EQ(k.at(x, y), want[y][x]) << x << "," << y;

    // Without subpixels the same outline is all or nothing.
    Canvas one(3, 3, 7);
    one.draw(Poly({{0, 0}, {3, 0}, {0, 3}}), 200);
    const BYTE whole[3][3] = {{200, 200, 7}, {200, 7, 7}, {7, 7, 7}};
    for (LONG y = 0; y < 3; ++y)
        for (LONG x = 0; x < 3; ++x) EXPECT_EQ(one.at(x, y), whole[y][x]) << x << "," << y;
}

TEST(TileDrawing, NothingOutsideTheArea) {
    Canvas k(6, 6, 7);
    k.cv.x0 = 2;
    k.cv.y0 = 1;
    k.cv.x1 = 4;
    k.cv.y1 = 3;
    k.draw(Poly({{-10, -10}, {20, -10}, {20, 20}, {-10, 20}}), 150);
    for (LONG y = 0; y < 6; ++y)
        for (LONG x = 0; x < 6; ++x) {
            const bool inside = x >= 2 && x < 4 && y >= 1 && y < 3;
            EXPECT_EQ(k.at(x, y), inside ? 150 : 7) << x << "," << y;
        }
}

TEST(TileDrawing, ShadesAboveOneKeepTheLowEightBits) {
    // Nine collinear edges on the right side, each lit +1 and 1 from the
    // column x = 3, with bevel 2: a shade of 9 * 0.5 / 4 = 1.125, which
    // takes the tile byte 100 past the highlight 250 to 268; 268 mod 256.
    Canvas k(4, 9, 7);
    k.cv.lx = -1;
    k.cv.bevel = 2;
    k.cv.light[0] = k.cv.light[1] = k.cv.light[2] = 250;
    TilePolygon p = Poly({{0, 0}});
    for (int y = 0; y <= 9; ++y) AddVertex(p, 4, y);
    AddVertex(p, 0, 9);
    ASSERT_EQ(p.count, 12);
    k.draw(p, 100);
    EXPECT_EQ(k.at(3, 4), 268 - 256);
}

TEST(TileDrawing, RoughBevelDrawsOncePerEdgePerCoveredPixel) {
    // A 2 x 2 square in a 4 x 4 area, four edges: 16 draws.
    Canvas k(4, 4, 7);
    k.cv.rough = true;
    k.cv.lx = -1;
    k.cv.bevel = 1.5;
    k.cv.light[0] = k.cv.light[1] = k.cv.light[2] = 255;
    tk::srand(99);
    k.draw(Poly({{1, 1}, {3, 1}, {3, 3}, {1, 3}}), 100);
    const int next = tk::rand();
    tk::srand(99);
    for (int i = 0; i < 16; ++i) tk::rand();
    EXPECT_EQ(next, tk::rand());
}

}  // namespace
