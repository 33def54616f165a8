// Mosaic, DIB form: square or hexagonal tiles over the area of a 24-bit
// picture.  Tile corners move onto the strongest edge near them (or by a
// random amount), each tile takes the mean colour under it, a tile crossed by
// one strong straight edge is cut in two along it, and every tile is shrunk
// toward its centre to open grout joints and drawn with a lit bevel.
#include "filters/mosaic_steps.h"
#include "core/boundary.h"

#include "core/maths.h"
#include "core/random.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

namespace {

// Smoothing (sigma 1) and derivative kernels of radius 3, taps -3 ... 3:
// trunc(exp(-i^2 / 2) * 255) and trunc(exp(-i^2 / 2) * i * 255), with the
// sums of their absolute values as divisors.
struct Smoothing {
    static constexpr int taps[7] = {2, 34, 154, 255, 154, 34, 2};
    static constexpr int divisor = 635, offset = 0;
};
struct Derivative {
    static constexpr int taps[7] = {-8, -69, -154, 0, 154, 69, 8};
    static constexpr int divisor = 462, offset = 128;  // 128: no change
};

// Edge strength above which a pixel counts as lying on an edge.
constexpr double kEdge = 7.5;
// Strength given to the area's border pixels.
constexpr BYTE kBorderStrength = 7;
// Largest tile side in pixels: the work per tile edge grows with it.
constexpr int64_t kMaxTile = 65535;
constexpr double kPi = 3.14159265358979323846;

// Element count of a working buffer; one the address space cannot hold is
// a failed allocation.
size_t BufferCount(int64_t n, size_t element) {
    if (n < 0 || static_cast<uint64_t>(n) > SIZE_MAX / element) throw std::bad_alloc();
    return static_cast<size_t>(n);
}

BYTE Clamp255(int v) { return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The quotient truncates toward zero.
template <class K>
BYTE Filtered(int acc) {
    return Clamp255(acc / K::divisor + K::offset);
}

struct Settings {
    double t = 0;  // tile size in pixels
    int64_t T = 0;
    double bevel = 0, gap = 0, rnd = 0, angle = 0;
    bool square = true;
    int subpixels = 1;
    bool rough = false;
    BYTE grout[3] = {0, 0, 0}, light[3] = {0, 0, 0};
};

// The state of one call.
struct MosaicContext {
    const EffectFrame& f;
    const Settings& s;
    ProgressProc cb;
    double shrink = 1;
    MosaicMaps maps;
    VertexGrid grid;
    TileCanvas canvas;
    BYTE colour[3];
    TileScratch scratch;  // spans of the tile statistics and colours, and the drawing's arrays

    MosaicContext(const EffectFrame& frame, const Settings& settings, ProgressProc callback)
        : f(frame), s(settings), cb(callback) {}
};

// Counts the lines of the four filter passes (2W + 2H) and reports them.
class GradientProgress {
public:
    GradientProgress(int64_t total, ProgressProc cb)
        : total_(total), step_(std::max<int64_t>(total / 256, 1)), cb_(cb) {}
    void lines(int64_t n) {
        for (; n > 0; --n, ++count_)
            if (count_ % step_ == 0) ProgressTick(static_cast<int>(count_ + 1), static_cast<int>(total_), cb_);
    }

private:
    int64_t total_, step_, count_ = 0;
    ProgressProc cb_;
};

// Along every column of the area, bottom-up, from the source into the copy.
// Taps before the first or past the last sample repeat that sample.  The
// copy is written row by row: each output only reads the source.
template <class K>
void ColumnPass(const EffectFrame& f, int64_t W, int64_t H) {
    const size_t n = static_cast<size_t>(3 * W);
    for (int64_t s = 0; s < H; ++s) {
        const BYTE* rows[7];
        for (int t = 0; t < 7; ++t)
            rows[t] = f.src.pixel(f.x0, static_cast<LONG>(f.y0 + std::clamp<int64_t>(s + t - 3, 0, H - 1)));
        BYTE* out = f.dst.pixel(f.x0, static_cast<LONG>(f.y0 + s));
        for (size_t i = 0; i < n; ++i) {
            int acc = 0;
            for (int t = 0; t < 7; ++t) acc += K::taps[t] * rows[t][i];
            out[i] = Filtered<K>(acc);
        }
    }
}

// Along every row of the copy's area, in place: each row is first copied
// into `line` with its end samples repeated three times on either side.
template <class K>
void RowPass(const EffectFrame& f, int64_t W, int64_t H, std::vector<BYTE>& line) {
    const size_t n = static_cast<size_t>(3 * W);
    line.resize(n + 18);
    for (int64_t s = 0; s < H; ++s) {
        BYTE* row = f.dst.pixel(f.x0, static_cast<LONG>(f.y0 + s));
        std::copy(row, row + n, line.begin() + 9);
        for (size_t k = 0; k < 9; ++k) {
            line[k] = row[k % 3];
            line[n + 9 + k] = row[n - 3 + k % 3];
        }
        const BYTE* in = line.data();
        for (size_t i = 0; i < n; ++i) {
            int acc = 0;
            for (int t = 0; t < 7; ++t) acc += K::taps[t] * in[i + 3 * t];
            row[i] = Filtered<K>(acc);
        }
    }
}

// Of each area pixel's three bytes, the one farthest from 128 (the first in
// blue, green, red order among equals).
void Reduce(const EffectFrame& f, int64_t W, int64_t H, std::vector<BYTE>& map) {
    for (int64_t s = 0; s < H; ++s) {
        const BYTE* p = f.dst.pixel(f.x0, static_cast<LONG>(f.y0 + s));
        BYTE* out = &map[static_cast<size_t>(s * W)];
        for (int64_t i = 0; i < W; ++i, p += 3) {
            const int d0 = std::abs(p[0] - 128), d1 = std::abs(p[1] - 128), d2 = std::abs(p[2] - 128);
            const bool green = d1 > d0;
            const int d = green ? d1 : d0;
            out[i] = d2 > d ? p[2] : green ? p[1] : p[0];
        }
    }
}

// trunc(sqrt(gx^2 + gy^2)) for |gx|, |gy| <= 128, by table.
struct StrengthTable {
    BYTE v[129][129];
    StrengthTable() {
        for (int a = 0; a <= 128; ++a)
            for (int b = 0; b <= 128; ++b) v[a][b] = static_cast<BYTE>(std::sqrt(static_cast<double>(a * a + b * b)));
    }
};

}  // namespace

void BuildMosaicMaps(const EffectFrame& f, ProgressProc cb, MosaicMaps& m) {
    m.x0 = f.x0;
    m.y0 = f.y0;
    m.W = int64_t{f.x1} - f.x0;
    m.H = int64_t{f.y1} - f.y0;
    const int64_t W = m.W, H = m.H;
    const size_t cells = BufferCount(W * H, 1);
    m.hgrad.resize(cells);
    m.vgrad.resize(cells);
    m.strength.resize(cells);
    std::vector<BYTE> line;
    GradientProgress progress(2 * W + 2 * H, cb);
    // Horizontal gradient: smooth along columns, differentiate along rows.
    ColumnPass<Smoothing>(f, W, H);
    progress.lines(W);
    RowPass<Derivative>(f, W, H, line);
    progress.lines(H);
    Reduce(f, W, H, m.hgrad);
    // Vertical gradient: differentiate along columns, smooth along rows.
    ColumnPass<Derivative>(f, W, H);
    progress.lines(W);
    RowPass<Smoothing>(f, W, H, line);
    progress.lines(H);
    Reduce(f, W, H, m.vgrad);
    static const StrengthTable table;
    for (int64_t s = 0; s < H; ++s)
        for (int64_t i = 0; i < W; ++i) {
            const size_t k = static_cast<size_t>(s * W + i);
            const int gx = std::abs(m.hgrad[k] - 128), gy = std::abs(m.vgrad[k] - 128);
            const bool border = s == 0 || s == H - 1 || i == 0 || i == W - 1;
            m.strength[k] = border ? kBorderStrength : table.v[gx][gy];
        }
}

void BuildSquareGrid(const EffectFrame& f, int64_t T, VertexGrid& g) {
    const int64_t W = int64_t{f.x1} - f.x0, H = int64_t{f.y1} - f.y0;
    g.NR = (H + T - 1) / T;
    g.NC = (W + T - 1) / T;
    g.col_step = 1;
    g.first_col = -1;
    g.pitch = g.NC + 2;
    g.points.resize(BufferCount((g.NR + 2) * g.pitch, sizeof(TilePoint)));
    for (int64_t i = -1; i <= g.NR; ++i)
        for (int64_t j = -1; j <= g.NC; ++j)
            g.at(i, j) = TilePoint{static_cast<double>(f.x0 + j * T + T / 2),
                                   static_cast<double>(f.y0 + i * T + T / 2)};
}

void BuildHexGrid(const EffectFrame& f, double t, VertexGrid& g) {
    const int64_t W = int64_t{f.x1} - f.x0, H = int64_t{f.y1} - f.y0;
    const double h = t / 2;
    const double a = std::sqrt(5.0) * t / 2;
    const double b = (a - h) / 2;
    const double e = (std::sqrt(5.0) * t + t / 2) / 2;
    const double P = t / 4 + e;
    g.NR = static_cast<int64_t>((H + 2 * t - 1) / t);
    g.NC = 4 * static_cast<int64_t>((W + e - 1) / e);
    g.col_step = 2;
    g.first_col = -2;
    g.pitch = g.NC + 6;
    g.points.resize(BufferCount((g.NR + 2) * g.pitch, sizeof(TilePoint)));
    for (int64_t i = -1; i <= g.NR; ++i)
        for (int64_t j = -2; j <= g.NC + 3; ++j) {
            const int64_t q = j - 2;
            const int64_t period = q >= 0 ? q / 4 : -((3 - q) / 4);  // floor(q / 4)
            const double X = f.x0 + h + period * P, Y = f.y0 + i * t;
            TilePoint v;
            switch (q - 4 * period) {
                case 0: v = {X, Y}; break;
                case 1: v = {X + b, Y + h}; break;
                case 2: v = {X + b + h, Y + h}; break;
                default: v = {X + a, Y}; break;
            }
            g.at(i, j) = v;
        }
}

void MoveVertices(const EffectFrame& f, const MosaicMaps& maps, int64_t T, double rnd, VertexGrid& g) {
    // pow would give NaN for a negative amount: no jitter then.
    const double J = rnd < 0 ? 0.0 : tk::pow(rnd, 0.25);
    const int64_t x0 = f.x0, x1 = f.x1, y0 = f.y0, y1 = f.y1;
    for (int64_t i = -1; i <= g.NR; ++i)
        for (int64_t j = -g.col_step; j <= g.NC + g.col_step - 1; ++j) {
            TilePoint& v = g.at(i, j);
            const int64_t r1 = tk::rand() % (T / 2) - T / 4;
            const int64_t X = static_cast<int64_t>(r1 * J + v.x);
            const int64_t r2 = tk::rand() % (T / 2) - T / 4;
            const int64_t Y = static_cast<int64_t>(r2 * J + v.y);
            const int64_t xa0 = static_cast<int64_t>(v.x - T / 4), ya0 = static_cast<int64_t>(v.y - T / 4);
            const int64_t xa = std::clamp(xa0, x0, x1 - 1), xb = std::clamp(xa0 + T / 2, x0, x1 - 1);
            const int64_t ya = std::clamp(ya0, y0, y1 - 1), yb = std::clamp(ya0 + T / 2, y0, y1 - 1);
            BYTE best = maps.strength[maps.at(xa, ya)];
            int64_t rx = X, ry = Y;
            for (int64_t y = ya; y <= yb; ++y) {
                const BYTE* row = &maps.strength[maps.at(x0, y)];
                for (int64_t x = xa; x <= xb; ++x)
                    if (row[x - x0] > best) {
                        best = row[x - x0];
                        rx = x;
                        ry = y;
                    }
            }
            v = TilePoint{static_cast<double>(rx), static_cast<double>(ry)};
        }
}

TilePolygon TileOutline(VertexGrid& g, bool square, int64_t i, int64_t j) {
    TilePolygon p;
    auto add = [&](int64_t gi, int64_t gj) {
        const TilePoint& v = g.at(gi, gj);
        AddVertex(p, v.x, v.y);
    };
    if (square) {
        add(i, j);
        add(i, j + 1);
        add(i + 1, j + 1);
        add(i + 1, j);
    } else if ((j / 2) % 2 != 0) {
        add(i, j + 1);
        add(i, j + 2);
        add(i + 1, j + 3);
        add(i + 1, j + 2);
        add(i + 1, j + 1);
        add(i + 1, j);
    } else {
        add(i, j);
        add(i, j + 1);
        add(i, j + 2);
        add(i, j + 3);
        add(i + 1, j + 2);
        add(i + 1, j + 1);
    }
    return p;
}

namespace {

// ---- tiles -------------------------------------------------------------------

// Calls f(x, y) for every pixel of the spans that lies in the area.
template <class F>
void ForAreaPixels(const MosaicContext& m, const TileSpans& spans, F&& f) {
    for (int64_t r = 0; r < spans.rows(); ++r) {
        const int64_t y = spans.first + r;
        const int64_t a = std::max<int64_t>(spans.left[static_cast<size_t>(r)], m.f.x0);
        const int64_t b = std::min<int64_t>(spans.right[static_cast<size_t>(r)], m.f.x1);
        for (int64_t x = a; x < b; ++x) f(x, y);
    }
}

// Mean gradient G and mean position Q of a tile's edge pixels.
struct TileStats {
    TilePoint G, Q;
};

TileStats Statistics(MosaicContext& m, const TilePolygon& poly) {
    PolygonSpans(poly, 1, m.f.y0, m.f.y1, m.scratch.spans);
    int64_t tile = 0, edge = 0, gx = 0, gy = 0, px = 0, py = 0;
    ForAreaPixels(m, m.scratch.spans, [&](int64_t x, int64_t y) {
        ++tile;
        const size_t k = m.maps.at(x, y);
        if (m.maps.strength[k] > kEdge) {
            gx += m.maps.hgrad[k];
            gy += m.maps.vgrad[k];
            px += x;
            py += y;
            ++edge;
        }
    });
    TileStats st;
    if (tile == 0) return st;
    if (static_cast<double>(edge) / static_cast<double>(tile) > 0.1) {
        const double n = static_cast<double>(edge);
        st.G = {static_cast<double>(gx) / n, static_cast<double>(gy) / n};
        st.Q = {static_cast<double>(px) / n, static_cast<double>(py) / n};
    } else {
        st.G = {128, 128};
    }
    return st;
}

// The mean source colour under the spans, moved by +-shade * 127 by one
// random draw.  Without a pixel in the area the colour stays as it was.
void TileColour(MosaicContext& m, const TileSpans& spans, double shade) {
    const double delta = tk::rand() % 2 ? shade * 127 : -shade * 127;
    int64_t sum[3] = {0, 0, 0}, count = 0;
    ForAreaPixels(m, spans, [&](int64_t x, int64_t y) {
        const BYTE* p = m.f.src.pixel(static_cast<LONG>(x), static_cast<LONG>(y));
        for (int c = 0; c < 3; ++c) sum[c] += p[c];
        ++count;
    });
    if (count == 0) return;
    for (int c = 0; c < 3; ++c) {
        const double v = static_cast<double>(sum[c] / count) + delta;
        m.colour[c] = static_cast<BYTE>(v <= 0 ? 0 : v >= 255 ? 255 : static_cast<int>(v));
    }
}

void WholeTile(MosaicContext& m, TilePolygon poly, double shade) {
    const TilePoint c = Centroid(poly);
    TileColour(m, m.scratch.spans, shade);  // the spans of this polygon, from its statistics
    ShrinkAbout(poly, c, m.shrink);
    DrawTile(m.canvas, poly, m.colour, m.scratch);
}

// Two halves on either side of a band along the tile's edge direction, each
// with its own colour, both shrunk about the whole tile's centroid.
void SplitTile(MosaicContext& m, TilePolygon poly, const TileStats& st, double shade) {
    const double ofs = m.s.gap / (2 * m.shrink);
    const TilePoint c = Centroid(poly);
    Translate(poly, -c.x, -c.y);
    const double gx = st.G.x - 128, gy = st.G.y - 128;
    const double gm = std::sqrt(gx * gx + gy * gy);
    TilePoint d{-gy / gm, gx / gm};
    TilePoint q0{-d.y * ofs, d.x * ofs};
    for (int half = 0; half < 2; ++half) {
        TilePolygon part = ClipByLine(poly, q0, d);
        Translate(part, c.x, c.y);
        if (part.count > 0) {
            PolygonSpans(part, 1, m.f.y0, m.f.y1, m.scratch.spans);
            TileColour(m, m.scratch.spans, shade);
            ShrinkAbout(part, c, m.shrink);
            DrawTile(m.canvas, part, m.colour, m.scratch);
        }
        d = {-d.x, -d.y};
        q0 = {-q0.x, -q0.y};
    }
}

void DrawTiles(MosaicContext& m) {
    const EffectFrame& f = m.f;
    for (LONG y = f.y0; y < f.y1; ++y) {
        BYTE* p = f.dst.pixel(f.x0, y);
        for (LONG x = f.x0; x < f.x1; ++x, p += 3)
            for (int c = 0; c < 3; ++c) p[c] = m.s.grout[c];
    }
    const int64_t N = (m.grid.NR + 2) * ((2 * m.grid.col_step + m.grid.NC) / m.grid.col_step);
    const double K = std::trunc(static_cast<double>(N) * m.s.rnd);
    int64_t counter = 0;
    for (int64_t i = -1; i <= m.grid.NR - 1; ++i)
        for (int64_t j = -m.grid.col_step; j <= m.grid.NC - 1; j += m.grid.col_step) {
            const double shade = static_cast<double>(tk::rand() % N) < K ? m.s.rnd : 0.0;
            const TilePolygon poly = TileOutline(m.grid, m.s.square, i, j);
            const TileStats st = Statistics(m, poly);
            const double gx = st.G.x - 128, gy = st.G.y - 128;
            const double s = std::sqrt(gx * gx + gy * gy);
            const TilePoint c = Centroid(poly);
            const double dx = st.Q.x - c.x, dy = st.Q.y - c.y;
            const double d = std::sqrt(dx * dx + dy * dy);
            if (s > kEdge && 2 * d / m.s.t < 0.5)
                SplitTile(m, poly, st, shade);
            else
                WholeTile(m, poly, shade);
            ProgressTick(static_cast<int>(counter), static_cast<int>(N), m.cb);
            ++counter;
        }
}

bool RunMosaic(const EffectFrame& f, const Settings& s, ProgressProc cb) {
    MosaicContext m(f, s, cb);
    if (f.x1 > f.x0 && f.y1 > f.y0) {
        m.shrink = s.t * 0.5 >= s.gap ? 1 - s.gap / s.t : 0.5;
        m.canvas.image = f.dst;
        m.canvas.x0 = f.x0;
        m.canvas.y0 = f.y0;
        m.canvas.x1 = f.x1;
        m.canvas.y1 = f.y1;
        m.canvas.subpixels = s.subpixels;
        m.canvas.lx = -tk::cos(s.angle);
        m.canvas.ly = tk::sin(s.angle);
        m.canvas.bevel = s.bevel;
        m.canvas.rough = s.rough;
        for (int c = 0; c < 3; ++c) {
            m.canvas.grout[c] = m.colour[c] = s.grout[c];
            m.canvas.light[c] = s.light[c];
        }
        try {
            BuildMosaicMaps(f, cb, m.maps);
            if (s.square)
                BuildSquareGrid(f, s.T, m.grid);
            else
                BuildHexGrid(f, s.t, m.grid);
            MoveVertices(f, m.maps, s.T, s.rnd, m.grid);
            DrawTiles(m);
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    if (cb) cb(100);
    return true;
}

}  // namespace

extern "C" DibHandle WINAPI Mosaic(DibHandle src, int tileSize, int bevelWidth, int groutWidth, int lightAngle,
                                   int randomness, int antialias, int squareTiles, int smoothBevel, int groutBlue,
                                   int groutGreen, int groutRed, int lightBlue, int lightGreen, int lightRed,
                                   RECT* area, ProgressProc cb) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        Settings s;
        s.t = tileSize * 0.1;
        // Tiles under 2 pixels have no jitter range; far larger ones than any
        // picture cost time without end.
        if (!(s.t >= 2 && s.t < kMaxTile + 1)) return nullptr;
        s.T = static_cast<int64_t>(s.t);
        s.bevel = bevelWidth * 0.1;
        s.gap = groutWidth * 0.1;
        // A negative joint enlarges the tiles by 1 - gap / t; beyond twice
        // their size they would cover every other tile and cost time without
        // end.
        if (s.gap < -s.t) return nullptr;
        s.angle = lightAngle * kPi * (1.0 / 180);
        s.rnd = randomness * 0.01;
        s.subpixels = antialias ? 3 : 1;
        s.square = squareTiles != 0;
        s.rough = smoothBevel == 0;
        const int grout[3] = {groutBlue, groutGreen, groutRed}, light[3] = {lightBlue, lightGreen, lightRed};
        for (int c = 0; c < 3; ++c) {
            s.grout[c] = static_cast<BYTE>(grout[c]);
            s.light[c] = static_cast<BYTE>(light[c]);
        }
        try {
            return WithEffectFrame(src, area, [&](const EffectFrame& f) { return RunMosaic(f, s, cb); });
        } catch (...) {
            return nullptr;
        }
    });
}
