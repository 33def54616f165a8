/*
 * Builds and clips small polygons and paints them as bevelled tiles. DrawTile truncates the
 * vertices to whole pixels, makes one lighting record per edge, and has SpansOf turn the outline
 * into subpixel row spans. The spans are summed into a coverage value per pixel, and ShadeOf turns
 * the pixel's distances to the edges into a brightness that is mixed with the grout colour. With a
 * rough bevel, shading takes numbers from the shared random generator, so the order of tiles and
 * pixels affects the picture.
 */
#include "filters/tile_polygon.h"

#include "core/random.h"

#include <algorithm>
#include <cmath>

namespace {

// Vertex coordinate truncated toward zero.  The mosaic keeps its vertices
// within a few tiles of the area; the bounds only keep the conversion
// defined.
int64_t TruncCoord(double v) {
    constexpr double kLimit = 1e15;
    // The negated test also catches NaN, which fails every comparison and so ends up at the lower
    // bound instead of in an undefined conversion.
    if (!(v > -kLimit)) return -static_cast<int64_t>(kLimit);
    if (v > kLimit) return static_cast<int64_t>(kLimit);
    return static_cast<int64_t>(v);
}

struct IntVertices {
    int count = 0;
    int64_t x[TilePolygon::kMaxVertices], y[TilePolygon::kMaxVertices];
    int64_t min_x, max_x, min_y, max_y;
};

// Truncates before scaling: 2.9 at scale 3 gives 6, not 8. The subpixel outline therefore has
// exactly scale times the pixel outline's bounds, which DrawTile's row indexing needs. The polygon
// must have a vertex, or the minimum and maximum would read unset elements.
IntVertices Truncated(const TilePolygon& p, int scale) {
    IntVertices iv;
    iv.count = p.count;
    for (int k = 0; k < p.count; ++k) {
        iv.x[k] = TruncCoord(p.v[k].x) * scale;
        iv.y[k] = TruncCoord(p.v[k].y) * scale;
    }
    iv.min_x = *std::min_element(iv.x, iv.x + p.count);
    iv.max_x = *std::max_element(iv.x, iv.x + p.count);
    iv.min_y = *std::min_element(iv.y, iv.y + p.count);
    iv.max_y = *std::max_element(iv.y, iv.y + p.count);
    return iv;
}

void SpansOf(const IntVertices& iv, int64_t keep_lo, int64_t keep_hi, TileSpans& out) {
    const int64_t lo = std::max(iv.min_y, keep_lo), hi = std::min(iv.max_y, keep_hi);
    out.first = lo;
    // Rows start inverted, left at the maximum and right at the minimum, so edge crossings can
    // only pull them apart, and a row that no edge reaches stays empty.
    out.left.assign(hi > lo ? static_cast<size_t>(hi - lo) : 0, iv.max_x);
    out.right.assign(out.left.size(), iv.min_x);
    if (hi <= lo) return;
    for (int k = 0; k < iv.count; ++k) {
        const int prev = k ? k - 1 : iv.count - 1;
        int64_t xa = iv.x[prev], ya = iv.y[prev], xb = iv.x[k], yb = iv.y[k];
        if (ya > yb) {
            std::swap(xa, xb);
            std::swap(ya, yb);
        }
        // A horizontal edge crosses no row centre, and its slope would divide by zero.
        if (ya == yb) continue;
        // The edge is walked in single precision from its lower end, one
        // row at a time; rows below the kept ones still advance x.
        const float slope = static_cast<float>(xb - xa) / static_cast<float>(yb - ya);
        // Samples at the middle of each row: an edge from (0, 0) to (3, 3) gives x = 0.5, 1.5,
        // 2.5, stored as 0, 1, 2.
        float x = static_cast<float>(xa) + 0.5f * slope;
        const int64_t end = std::min(yb, hi);
        // Starting at ya instead of jumping to lo keeps the accumulated float rounding the same
        // whichever rows are kept. The end row is excluded, so it falls to the edge that continues
        // upward.
        for (int64_t y = ya; y < end; ++y, x += slope) {
            if (y < lo) continue;
            const size_t r = static_cast<size_t>(y - lo);
            const double xd = x;
            if (xd < static_cast<double>(out.left[r])) out.left[r] = static_cast<int64_t>(x);
            if (xd > static_cast<double>(out.right[r])) out.right[r] = static_cast<int64_t>(x);
        }
    }
}

}  // namespace

// Only the count drops; old coordinates stay in v until AddVertex overwrites them.
void ClearPolygon(TilePolygon& p) { p.count = 0; }

void AddVertex(TilePolygon& p, double x, double y) {
    if (p.count >= TilePolygon::kMaxVertices) return;
    p.v[p.count++] = TilePoint{x, y};
}

TilePoint Centroid(const TilePolygon& p) {
    double sx = 0, sy = 0;
    for (int k = 0; k < p.count; ++k) {
        sx += p.v[k].x;
        sy += p.v[k].y;
    }
    return TilePoint{sx / p.count, sy / p.count};
}

void Translate(TilePolygon& p, double dx, double dy) {
    for (int k = 0; k < p.count; ++k) {
        p.v[k].x += dx;
        p.v[k].y += dy;
    }
}

void Scale(TilePolygon& p, double f) {
    for (int k = 0; k < p.count; ++k) {
        p.v[k].x *= f;
        p.v[k].y *= f;
    }
}

TileBox BoundingBox(const TilePolygon& p) {
    // Seeded from v[0] without a look at count, so the polygon must have a vertex.
    TileBox b{p.v[0].x, p.v[0].y, p.v[0].x, p.v[0].y};
    for (int k = 1; k < p.count; ++k) {
        b.min_x = std::min(b.min_x, p.v[k].x);
        b.max_x = std::max(b.max_x, p.v[k].x);
        b.min_y = std::min(b.min_y, p.v[k].y);
        b.max_y = std::max(b.max_y, p.v[k].y);
    }
    return b;
}

void ShrinkAbout(TilePolygon& p, TilePoint c, double f) {
    Translate(p, -c.x, -c.y);
    Scale(p, f);
    Translate(p, c.x, c.y);
}

// Walks the edges a to b and emits what each contributes: b when both ends are inside, nothing
// when both are outside, otherwise the crossing point. Points on the line count as inside, and
// vertex order is kept.
TilePolygon ClipByLine(const TilePolygon& p, TilePoint q0, TilePoint d) {
    TilePolygon out;
    auto side = [&](const TilePoint& v) { return d.x * (v.y - q0.y) - d.y * (v.x - q0.x); };
    for (int k = 0; k < p.count; ++k) {
        const TilePoint& a = p.v[k ? k - 1 : p.count - 1];
        const TilePoint& b = p.v[k];
        const double sa = side(a), sb = side(b);
        if (sa < 0 && sb < 0) continue;
        if (sa >= 0 && sb >= 0) {
            AddVertex(out, b.x, b.y);
            continue;
        }
        const double ax = a.x - q0.x, ay = a.y - q0.y;
        const double ex = ax - (b.x - q0.x), ey = ay - (b.y - q0.y);
        const double den = d.x * ey - d.y * ex;
        if (den == 0) {
            AddVertex(out, b.x, b.y);
            continue;
        }
        // Solves for the crossing as q0 + u * d. With q0 = (0, 0), d = (1, 0), a = (2, 4) and b =
        // (6, -4), den is 8 and u = 1 * 2 + 0.5 * 4 = 4, giving (4, 0).
        const double u = (ey / den) * ax - (ex / den) * ay;
        AddVertex(out, q0.x + u * d.x, q0.y + u * d.y);
        // An edge coming inside needs its far end too. When b lies on the line, the crossing
        // already is b, so the strict test avoids adding it twice.
        if (sa < 0 && sb > 0) AddVertex(out, b.x, b.y);
    }
    return out;
}

void PolygonSpans(const TilePolygon& p, int scale, int64_t keep_lo, int64_t keep_hi, TileSpans& out) {
    if (p.count == 0) {
        out.first = 0;
        out.left.clear();
        out.right.clear();
        return;
    }
    SpansOf(Truncated(p, scale), keep_lo, keep_hi, out);
}

TileEdge MakeTileEdge(int64_t xa, int64_t ya, int64_t xb, int64_t yb, double lx, double ly) {
    TileEdge e;
    e.x = static_cast<double>(xa);
    e.y = static_cast<double>(ya);
    const double dx = static_cast<double>(xb - xa), dy = static_cast<double>(yb - ya);
    const double len = std::sqrt(dx * dx + dy * dy);
    // Truncation can merge neighbouring vertices. Such an edge keeps a zero normal and zero lit,
    // so it adds nothing to the shade.
    if (len != 0) {
        e.nx = -dy / len;
        e.ny = dx / len;
    }
    e.lit = e.nx * lx + e.ny * ly;
    return e;
}

namespace {

// The bevel shade from the two products of each record's distance:
// across[k] = (px - x) * nx and up[k] = (py - y) * ny.
double ShadeOf(const TileCanvas& cv, const TileEdge* edges, int count, const double* across, const double* up) {
    double total = 0;
    for (int k = 0; k < count; ++k) {
        double dist = std::fabs(across[k] + up[k]);
        // Drawn before the distance is tested, so the count of random numbers used does not depend
        // on which edges are near.
        if (cv.rough) dist = dist - (dist * tk::rand()) * (1.0 / 32767);
        // Full light within one pixel, then a linear fade: at distance 2 with bevel 4, half of lit
        // counts. The division is reached only when bevel is at least 1.
        if (dist < 1)
            total += edges[k].lit;
        else if (dist <= cv.bevel)
            total += (1 - dist / cv.bevel) * edges[k].lit;
    }
    return total * 0.25;
}

}  // namespace

double BevelShade(const TileCanvas& cv, const TileEdge* edges, int count, double px, double py) {
    double across[TilePolygon::kMaxVertices], up[TilePolygon::kMaxVertices];
    for (int k = 0; k < count; ++k) {
        across[k] = (px - edges[k].x) * edges[k].nx;
        up[k] = (py - edges[k].y) * edges[k].ny;
    }
    return ShadeOf(cv, edges, count, across, up);
}

void DrawTile(const TileCanvas& cv, const TilePolygon& p, const BYTE colour[3], TileScratch& scratch) {
    if (p.count == 0) return;
    const int S = cv.subpixels;
    const int n = p.count;
    TileEdge edges[TilePolygon::kMaxVertices];
    const IntVertices iv = Truncated(p, 1);
    for (int k = 0; k < n; ++k) {
        const int prev = k ? k - 1 : n - 1;
        edges[k] = MakeTileEdge(iv.x[prev], iv.y[prev], iv.x[k], iv.y[k], cv.lx, cv.ly);
    }
    // Pixel rows and columns of the polygon that lie in the area.
    const int64_t row_lo = std::max<int64_t>(iv.min_y, cv.y0), row_hi = std::min<int64_t>(iv.max_y, cv.y1);
    const int64_t col_lo = std::max<int64_t>(iv.min_x, cv.x0), col_hi = std::min<int64_t>(iv.max_x, cv.x1);
    // Leaves before scratch is touched or any random number is drawn.
    if (row_lo >= row_hi || col_lo >= col_hi) return;
    TileSpans& spans = scratch.spans;
    // The kept range makes spans.first equal row_lo * S, so every subrow index in the loop below
    // falls inside the stored spans.
    SpansOf(Truncated(p, S), row_lo * S, row_hi * S, spans);

    const size_t cols = static_cast<size_t>(col_hi - col_lo);
    std::vector<int32_t>& coverage = scratch.coverage;
    coverage.assign(cols * S, 0);
    // The column half of every record's distance, once per tile.
    std::vector<double>& across = scratch.across;
    across.resize(cols * n);
    for (size_t i = 0; i < cols; ++i)
        for (int k = 0; k < n; ++k)
            across[i * n + k] = (static_cast<double>(col_lo + static_cast<int64_t>(i)) - edges[k].x) * edges[k].nx;

    const int64_t sub_lo = col_lo * S, sub_hi = col_hi * S;
    // Shading samples each pixel row at its last subrow: offset 0 for S = 1, 2/3 for S = 3.
    const double row_offset = static_cast<double>(S - 1) / S;
    const int cells = S * S;
    for (int64_t y = row_lo; y < row_hi; ++y) {
        std::fill(coverage.begin(), coverage.end(), 0);
        for (int q = 0; q < S; ++q) {
            const size_t r = static_cast<size_t>(y * S + q - spans.first);
            const int64_t a = std::max(spans.left[r], sub_lo), b = std::min(spans.right[r], sub_hi);
            for (int64_t sx = a; sx < b; ++sx) coverage[static_cast<size_t>(sx - sub_lo)] += 255;
        }
        const double py = static_cast<double>(y) + row_offset;
        double up[TilePolygon::kMaxVertices];
        for (int k = 0; k < n; ++k) up[k] = (py - edges[k].y) * edges[k].ny;
        BYTE* out = cv.image.pixel(static_cast<LONG>(col_lo), static_cast<LONG>(y));
        for (size_t i = 0; i < cols; ++i, out += 3) {
            const int32_t* c = &coverage[i * S];
            int32_t sum = 0;
            for (int q = 0; q < S; ++q) sum += c[q];
            // Each covered subpixel added 255, so 5 of 9 give 1275 / 9 = 141.
            const int cov = sum / cells;
            // Uncovered pixels keep their present colour and use no random numbers.
            if (cov <= 0) continue;
            const double F = ShadeOf(cv, edges, n, &across[i * n], up);
            for (int k = 0; k < 3; ++k) {
                const int t = colour[k], g0 = cv.grout[k], g1 = cv.light[k];
                // Positive shade moves the tile colour toward light, negative toward grout: from
                // 100, F = 0.5 with light 200 gives 150, and F = -0.5 with grout 20 gives 60.
                const int v = F >= 0 ? t + static_cast<int>((g1 - t) * F) : t + static_cast<int>((t - g0) * F);
                // Partial coverage blends with grout, not with what the picture held: 150 at
                // coverage 141 over grout 20 gives 91.
                out[k] = static_cast<BYTE>((v * cov + g0 * (255 - cov)) / 255);
            }
        }
    }
}
