// QVRotate and QVRotateBMP: rotation of a DIB, or of a rectangle of it, by
// any angle, with a 16.16 fixed-point inverse map and nearest-pixel
// sampling; result pixels outside the turned rectangle get the background.
#include "core/bitmap_form.h"
#include "core/boundary.h"
#include "core/dib.h"
#include "core/maths.h"
#include "geometry/packed.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Point {
    double x, y;
};

// The forward map A and its inverse B on top-down coordinates.
struct Turn {
    double c, s;
    Point forward(double x, double y) const { return {x * c + y * s, -x * s + y * c}; }
    Point inverse(double x, double y) const { return {x * c - y * s, x * s + y * c}; }
};

struct Bounds {
    double min_x, min_y, max_x, max_y;
};

// Smallest and largest coordinates of the four corners of a rectangle
// under the forward map.
Bounds RotateBounds(double left, double top, double right, double bottom, const Turn& t) {
    const Point p[4] = {t.forward(left, top), t.forward(right, top), t.forward(left, bottom), t.forward(right, bottom)};
    Bounds b{p[0].x, p[0].y, p[0].x, p[0].y};
    for (const Point& q : p) {
        b.min_x = std::min(b.min_x, q.x);
        b.min_y = std::min(b.min_y, q.y);
        b.max_x = std::max(b.max_x, q.x);
        b.max_y = std::max(b.max_y, q.y);
    }
    return b;
}

// The value written for background pixels: a colour-table index for
// palette pictures (exact match first, else the nearest entry, the lowest
// index on ties), the blue-green-red bytes otherwise.
DWORD MatchColor(const RGBQUAD* table, DWORD count, WORD bits, COLORREF colour) {
    if (colour & 0x01000000) return colour & 0xFF;
    const int red = colour & 0xFF, green = (colour >> 8) & 0xFF, blue = (colour >> 16) & 0xFF;
    const DWORD value = static_cast<DWORD>(blue + 256 * green + 65536 * red);
    if (bits > 8) return value;
    for (DWORD k = 0; k < count; ++k)
        if (table[k].rgbBlue == blue && table[k].rgbGreen == green && table[k].rgbRed == red && table[k].rgbReserved == 0)
            return k;
    DWORD best = 0;
    int64_t best_distance = INT64_MAX;
    for (DWORD k = 0; k < count; ++k) {
        const int64_t dr = red - table[k].rgbRed, dg = green - table[k].rgbGreen, db = blue - table[k].rgbBlue;
        const int64_t distance = dr * dr + dg * dg + db * db;
        if (distance < best_distance) {
            best_distance = distance;
            best = k;
        }
    }
    return best;
}

// Floor of a / b for b > 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The columns i of [0, n) with lo <= a + i * d < hi, as [first, last).
void Inside(int64_t a, int64_t d, int64_t lo, int64_t hi, int64_t n, int64_t& first, int64_t& last) {
    int64_t from = 0, to = n;
    if (d == 0) {
        if (a < lo || a >= hi) to = 0;
    } else if (d > 0) {
        from = std::max<int64_t>(from, -FloorDiv(a - lo, d));          // ceil((lo - a) / d)
        to = std::min<int64_t>(to, FloorDiv(hi - 1 - a, d) + 1);
    } else {
        from = std::max<int64_t>(from, FloorDiv(a - hi, -d) + 1);
        to = std::min<int64_t>(to, FloorDiv(a - lo, -d) + 1);
    }
    first = std::max<int64_t>(first, from);
    last = std::min<int64_t>(last, to);
}

// What the sampling loop needs; positions are 16.16 fixed point, kept in
// 64 bits so that no picture size can make the sums wrap.
struct RotateParams {
    BYTE* out = nullptr;
    int64_t out_stride = 0;
    int64_t width = 0, height = 0;  // W', H'
    DWORD background = 0;
    const BYTE* top_row = nullptr;
    int64_t stride = 0;
    int64_t left = 0, top = 0, right = 0, bottom = 0;
    int64_t u0 = 0, v0 = 0, dux = 0, dvx = 0, ou = 0, ov = 0, duy = 0, dvy = 0;
};

// One sampling loop per depth: `put(row, i, src_col, src_row_ptr)` writes a
// source pixel, `fill(row, i0, i1)` background, `finish(row)` the row's end.
// Each pixel's position is exact in integers, so the result is walked in
// tiles of rows and columns: a tile reads a compact part of the source
// instead of a long slanted line per row.
template <class Put, class Fill, class Finish>
void Sample(const RotateParams& p, Put put, Fill fill, Finish finish) {
    constexpr int64_t kTileRows = 128, kTileColumns = 32;  // columns a multiple of 8
    struct Span {
        int64_t u, v, first, last;  // row start position; columns inside the source
    };
    std::vector<Span> spans(static_cast<size_t>(std::min<int64_t>(kTileRows, p.height)));
    for (int64_t j0 = 0; j0 < p.height; j0 += kTileRows) {
        const int64_t j1 = std::min(p.height, j0 + kTileRows);
        for (int64_t j = j0; j < j1; ++j) {
            Span& sp = spans[static_cast<size_t>(j - j0)];
            sp.u = p.u0 + j * p.duy + p.ou;
            sp.v = p.v0 + j * p.dvy + p.ov;
            sp.first = 0;
            sp.last = p.width;
            Inside(sp.u, p.dux, p.left, p.right, p.width, sp.first, sp.last);
            Inside(sp.v, p.dvx, p.top, p.bottom, p.width, sp.first, sp.last);
            if (sp.last < sp.first) sp.last = sp.first;
        }
        for (int64_t i0 = 0; i0 < p.width; i0 += kTileColumns) {
            const int64_t i1 = std::min(p.width, i0 + kTileColumns);
            for (int64_t j = j0; j < j1; ++j) {
                const Span& sp = spans[static_cast<size_t>(j - j0)];
                BYTE* row = p.out + j * p.out_stride;
                const int64_t a = std::clamp(sp.first, i0, i1), b = std::clamp(sp.last, i0, i1);
                fill(row, i0, a);
                int64_t u = sp.u + a * p.dux, v = sp.v + a * p.dvx;
                for (int64_t i = a; i < b; ++i) {
                    put(row, i, u >> 16, p.top_row - (v >> 16) * p.stride);
                    u += p.dux;
                    v += p.dvx;
                }
                fill(row, b, i1);
            }
        }
        for (int64_t j = j0; j < j1; ++j) finish(p.out + j * p.out_stride);
    }
}

void SampleDepth(const RotateParams& p, WORD bits) {
    const DWORD bg = p.background;
    switch (bits) {
        case 24: {
            const BYTE b0 = static_cast<BYTE>(bg), b1 = static_cast<BYTE>(bg >> 8), b2 = static_cast<BYTE>(bg >> 16);
            // Four bytes at a time while the source pixel and the result
            // pixel both have a pixel after them in their rows (the fourth
            // byte is rewritten later); the last ones three bytes each.
            const int64_t last_x = p.right / 65536 - 1, last_i = p.width - 1;
            Sample(
                p,
                [=](BYTE* row, int64_t i, int64_t x, const BYTE* src) {
                    const BYTE* s = src + 3 * x;
                    BYTE* d = row + 3 * i;
                    if (x < last_x && i < last_i) {
                        std::memcpy(d, s, 4);
                    } else {
                        d[0] = s[0];
                        d[1] = s[1];
                        d[2] = s[2];
                    }
                },
                [=](BYTE* row, int64_t i0, int64_t i1) {
                    if (i1 <= i0) return;
                    // Written even when 0: a four-byte copy of the pixel before
                    // may have left a source byte in the first one.
                    if (b0 == b1 && b1 == b2) {
                        std::memset(row + 3 * i0, b0, static_cast<size_t>(3 * (i1 - i0)));
                        return;
                    }
                    for (int64_t i = i0; i < i1; ++i) {
                        row[3 * i] = b0;
                        row[3 * i + 1] = b1;
                        row[3 * i + 2] = b2;
                    }
                },
                [](BYTE*) {});
            break;
        }
        case 8:
            Sample(
                p, [](BYTE* row, int64_t i, int64_t x, const BYTE* src) { row[i] = src[x]; },
                [=](BYTE* row, int64_t i0, int64_t i1) {
                    if (i1 > i0 && (bg & 0xFF)) std::memset(row + i0, static_cast<BYTE>(bg), static_cast<size_t>(i1 - i0));
                },
                [](BYTE*) {});
            break;
        case 4: {
            // A background index of 16 or more keeps its low nibble.
            const BYTE nib = static_cast<BYTE>(bg & 15);
            auto set = [](BYTE* row, int64_t i, unsigned v) { row[i >> 1] |= static_cast<BYTE>(v << ((i & 1) ? 0 : 4)); };
            Sample(
                p,
                [=](BYTE* row, int64_t i, int64_t x, const BYTE* src) {
                    set(row, i, (src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15u);
                },
                [=](BYTE* row, int64_t i0, int64_t i1) {
                    for (int64_t i = i0; nib && i < i1; ++i) set(row, i, nib);
                },
                // An odd row ends with the background in the low nibble.
                [=, w = p.width](BYTE* row) {
                    if (w & 1) set(row, w, nib);
                });
            break;
        }
        case 1: {
            const unsigned bit = bg ? 1u : 0u;
            auto set = [](BYTE* row, int64_t i, unsigned v) { row[i >> 3] |= static_cast<BYTE>(v << (7 - (i & 7))); };
            Sample(
                p,
                [=](BYTE* row, int64_t i, int64_t x, const BYTE* src) { set(row, i, (src[x >> 3] >> (7 - (x & 7))) & 1u); },
                [=](BYTE* row, int64_t i0, int64_t i1) {
                    for (int64_t i = i0; bit && i < i1; ++i) set(row, i, bit);
                },
                // The unused low bits of the last byte hold background bits.
                [=, w = p.width](BYTE* row) {
                    for (int64_t i = w; i & 7; ++i) set(row, i, bit);
                });
            break;
        }
        default:
            break;  // other depths keep their rows at 0
    }
}

int64_t Fixed(double v) { return static_cast<int64_t>(v * 65536.0); }


DibHandle Rotate(DibHandle src, double angle, const RECT* rect, COLORREF colour) {
    if (!src || !std::isfinite(angle)) return nullptr;
    BlockLock lock(src);
    PackedDib pic;
    if (!lock || !ReadPacked(lock.get(), GlobalSize(src), pic)) return nullptr;
    const LONG bw = pic.width, bh = pic.height;
    const WORD bits = pic.bit_count;
    const DWORD colors = pic.colors;

    // The rectangle used: the picture intersected with the caller's; one
    // with no area in common is refused.
    int64_t left = 0, top = 0, right = bw, bottom = bh;
    if (rect) {
        left = std::max<int64_t>(left, rect->left);
        top = std::max<int64_t>(top, rect->top);
        right = std::min<int64_t>(right, rect->right);
        bottom = std::min<int64_t>(bottom, rect->bottom);
    }
    if (left >= right || top >= bottom) return nullptr;

    // The angle in radians: the product of the three doubles in extended
    // precision, rounded once.
    const long double product =
        static_cast<long double>(angle) * static_cast<long double>(1.0 / 180.0) * static_cast<long double>(kPi);
    const double theta = static_cast<double>(product);
    const Turn t{tk::cos(theta), tk::sin(theta)};
    if (!std::isfinite(t.c) || !std::isfinite(t.s)) return nullptr;

    const Bounds b = RotateBounds(static_cast<double>(left), static_cast<double>(top), static_cast<double>(right),
                                  static_cast<double>(bottom), t);
    const double span_x = b.max_x - b.min_x, span_y = b.max_y - b.min_y;
    const int64_t out_w = static_cast<int64_t>(span_x + 0.5), out_h = static_cast<int64_t>(span_y + 0.5);
    if (out_w > INT32_MAX || out_h > INT32_MAX) return nullptr;

    const uint64_t out_stride = PaddedRowBytes64(out_w, bits);
    const uint64_t table_bytes = kHeaderBytes + 4 * uint64_t{colors};
    OwnedBlock result(AllocPicture(table_bytes, out_stride, static_cast<uint64_t>(out_h)));
    if (!result) return nullptr;
    BlockLock out_lock(result.get());
    if (!out_lock) return nullptr;
    std::memcpy(out_lock.get(), lock.get(), static_cast<size_t>(table_bytes));
    out_lock.header()->biWidth = static_cast<LONG>(out_w);
    out_lock.header()->biHeight = static_cast<LONG>(out_h);
    out_lock.header()->biSizeImage = 0;

    // Steps of the source position per result column and row; row 0 of the
    // result is its bottom row and lies at y = max_y.
    const Point pa = t.inverse(b.min_x, b.max_y), pb = t.inverse(b.max_x, b.max_y), pc = t.inverse(b.min_x, b.min_y);
    const double ux = (pb.x - pa.x) / span_x, vx = (pb.y - pa.y) / span_x;
    const double uy = (pc.x - pa.x) / span_y, vy = (pc.y - pa.y) / span_y;
    const double fx = std::floor(b.min_x + 0.5) - b.min_x, fy = std::floor(b.max_y + 0.5) - b.max_y;
    // The origin from the rectangle of the pixel centres.
    const Bounds centres = RotateBounds(static_cast<double>(left), static_cast<double>(top), static_cast<double>(right - 1),
                                        static_cast<double>(bottom - 1), t);
    const Point q = t.inverse(centres.min_x, centres.max_y);

    RotateParams p;
    p.out = out_lock.get() + table_bytes;
    p.out_stride = static_cast<int64_t>(out_stride);
    p.width = out_w;
    p.height = out_h;
    p.background = MatchColor(reinterpret_cast<const RGBQUAD*>(lock.get() + kHeaderBytes), colors, bits, colour);
    p.stride = pic.stride;
    p.top_row = lock.get() + table_bytes + (bh - 1) * p.stride;
    p.left = left * 65536;
    p.top = top * 65536;
    p.right = right * 65536;
    p.bottom = bottom * 65536;
    p.dux = Fixed(ux);
    p.dvx = Fixed(vx);
    p.duy = Fixed(uy);
    p.dvy = Fixed(vy);
    p.u0 = Fixed(uy * fy + q.x);
    p.v0 = Fixed(vy * fy + q.y);
    p.ou = Fixed(ux * fx + 0.5);
    p.ov = Fixed(vx * fx + 0.5);
    SampleDepth(p, bits);

    out_lock.release();
    return result.release();
}

}  // namespace

extern "C" DibHandle WINAPI QVRotate(DibHandle src, double angle, RECT* rect, COLORREF colour) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        try {
            return Rotate(src, angle, rect, colour);
        } catch (...) {
            return nullptr;  // no memory for the row table; the guards freed the result
        }
    });
}

extern "C" int WINAPI QVRotateBMP(HBITMAP* phbm, HPALETTE* phpal, double angle, RECT* rect, COLORREF colour) {
    return Guarded<int>(-1, [&]() -> int {
        const BitmapFormSpec form{Intermediate::PaletteOrRgb24, ReduceBack::Never};
        return RunBitmapForm(phbm, phpal, 0, form, [=](DibHandle d) { return QVRotate(d, angle, rect, colour); });
    });
}
