// HToneImage and HToneImageBMP: a clustered-dot halftone.  Every byte of a
// 24-bit (or 8-bit) picture becomes 0 or 255 by a threshold from a square
// screen matrix that tiles the picture from its lowest row and leftmost
// column; the matrix ranks its cells by the spot function of the shape at
// the screen angle.
#include "core/bitmap_form.h"
#include "core/boundary.h"
#include "core/frame.h"
#include "core/maths.h"
#include "tone/colour.h"

#include <cmath>
#include <vector>

namespace {

// Cells above this side are refused: the ranking is a bubble sort over
// side^2 records, side^4 steps (half a second at 128, seconds at 256, hours
// beyond 1000).
constexpr int kMaxCell = 128;

struct Rank {
    int r, c;
    float spot, angle;
};

// The cell x cell thresholds, row-major.
std::vector<BYTE> ScreenMatrix(int cell, float angle, int shape) {
    if (!std::isfinite(angle)) angle = 0.0f;  // no screen angle to take
    if (shape == 3) {
        shape = 2;
        angle = static_cast<float>(angle + 45.0);
    }
    angle = static_cast<float>(angle + 90.0);
    const float a = static_cast<float>(angle * 0.017453333333333335);
    const float cos_a = static_cast<float>(tk::cos(a));
    const float sin_a = static_cast<float>(tk::sin(a));

    const double centre = (cell - 1) * 0.5;
    const int n = cell * cell;
    std::vector<Rank> ranks(static_cast<size_t>(n));
    for (int r = 0; r < cell; ++r)
        for (int c = 0; c < cell; ++c) {
            const float dr = static_cast<float>(r - centre);
            const float dc = static_cast<float>(c - centre);
            const float u = static_cast<float>(double{dr} * cos_a + double{dc} * sin_a);
            const float v = static_cast<float>(-double{dr} * sin_a + double{dc} * cos_a);
            double spot;
            switch (shape) {
            case 0: spot = std::sqrt(double{u} * u + double{v} * v); break;
            case 1: spot = std::sqrt(0.64 * u * u + double{v} * v); break;
            case 2: spot = std::max(std::fabs(u), std::fabs(v)); break;
            case 4: spot = std::fabs(v); break;
            case 5: spot = std::min(std::fabs(u), std::fabs(v)); break;
            default: spot = 0.0; break;
            }
            const float tie = r == 0 ? (c > 0 ? 1.5708f : -3.1416f) : static_cast<float>(tk::atan2(c, r));
            ranks[static_cast<size_t>(r * cell + c)] = Rank{r, c, static_cast<float>(spot), tie};
        }
    // Spot values within 0.01 count as equal and go by tie angle.  The
    // tolerance makes the order non-transitive, so the passes run exactly so.
    for (int k = 0; k + 1 < n; ++k)
        for (int m = n - 1; m > k; --m) {
            Rank& lo = ranks[static_cast<size_t>(m - 1)];
            Rank& hi = ranks[static_cast<size_t>(m)];
            const double d = double{hi.spot} - lo.spot;  // not rounded back to float
            if (d < -0.01 || (d >= -0.01 && d <= 0.01 && hi.angle < lo.angle)) std::swap(lo, hi);
        }
    const float step = static_cast<float>(255.0 / (n + 1));
    std::vector<BYTE> matrix(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) {
        const Rank& q = ranks[static_cast<size_t>(k)];
        matrix[static_cast<size_t>(q.r * cell + q.c)] = static_cast<BYTE>(static_cast<int>(255.0 - (k + 1.0) * step));
    }
    return matrix;
}

DibHandle Halftone(DibHandle source, int cell, float angle, int shape, ProgressProc cb) {
    OwnedBlock result(QVImageCopy(source, 0, 0, nullptr, 0));
    if (!result || cell < 1 || cell > kMaxCell) return nullptr;
    BlockLock src_lock(source);
    if (!src_lock || GlobalSize(source) < kHeaderBytes) return nullptr;
    const WORD depth = src_lock.header()->biBitCount;
    // 1- and 4-bit pictures have no byte per component to screen.
    if (depth == 1 || depth == 4) return nullptr;
    // One byte a pixel for 8 bits, three otherwise; rows by DibRowBytes.
    const int bytes = depth == 8 ? 1 : 3;
    PixelImage src;
    if (!ReadPixelImage(src_lock.get(), GlobalSize(source), src, bytes)) return nullptr;
    BlockLock dst_lock(result.get());
    PixelImage dst;
    if (!dst_lock || !ReadPixelImage(dst_lock.get(), GlobalSize(result.get()), dst, bytes) || dst.width != src.width ||
        dst.height != src.height)
        return nullptr;
    if (cb) cb(1);
    const std::vector<BYTE> matrix = ScreenMatrix(cell, angle, shape);
    const size_t row_bytes = static_cast<size_t>(bytes) * static_cast<size_t>(src.width);
    // Rows without pixels are not walked: their count may be in the billions.
    const LONG rows = row_bytes ? src.height : 0;
    for (LONG y = 0; y < rows; ++y) {
        const BYTE* t = matrix.data() + static_cast<size_t>(y % cell) * cell;
        const BYTE* in = src.row(y);
        BYTE* out = dst.row(y);
        for (size_t i = 0, x = 0, b = 0; i < row_bytes; ++i) {
            out[i] = in[i] >= t[x] ? 255 : 0;
            if (++b == static_cast<size_t>(bytes)) {
                b = 0;
                if (++x == static_cast<size_t>(cell)) x = 0;
            }
        }
        ProgressTick(y, rows, cb);
    }
    if (cb) cb(100);
    dst_lock.release();
    return result.release();
}

}  // namespace

extern "C" {

DibHandle WINAPI HToneImage(DibHandle source, int cell, float angle, int shape, ProgressProc cb) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        try {
            return Halftone(source, cell, angle, shape, cb);
        } catch (...) {
            return nullptr;
        }
    });
}

int WINAPI HToneImageBMP(HBITMAP* phbm, HPALETTE* phpal, int cell, float angle, int shape, ProgressProc cb) {
    return Guarded<int>(-1, [&]() -> int {
        return RunBitmapForm(phbm, phpal, 0, BitmapFormSpec{Intermediate::Rgb24, ReduceBack::Undithered},
                             [=](DibHandle d) { return HToneImage(d, cell, angle, shape, cb); });
    });
}

}  // extern "C"
