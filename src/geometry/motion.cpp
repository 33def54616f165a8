// Motion, DIB form: zoom, spin and linear blur over the whole picture.
// Each result value is the truncated mean of up to blurLength samples from
// the unchanged source; the samples stop at the first one outside the
// picture.  The area only gives the centre of the zoom and spin blurs.
#include "core/maths.h"
#include "core/boundary.h"
#include "geometry/displacement.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

using namespace displacement;

namespace {

constexpr double kPi = 3.141592653589793;

// The spin blur's tables are refused beyond this many entries, as when
// they cannot be allocated: both builds can always allocate this much, so
// they agree on what is refused.
constexpr int kMaxSpinSamples = 1 << 24;

struct Centre {
    double cx, cy;
};

// The middle of the area in bottom-up rows, by integer division.
Centre CentreOf(const RECT& area, LONG height) {
    const int64_t y0 = height - int64_t{area.bottom}, y1 = height - int64_t{area.top};
    return {static_cast<double>((int64_t{area.left} + area.right) / 2), static_cast<double>((y0 + y1) / 2)};
}

bool Inside(const PixelImage& s, int x, int y) {
    return static_cast<unsigned>(x) < static_cast<unsigned>(s.width) && static_cast<unsigned>(y) < static_cast<unsigned>(s.height);
}

// Sums of the three colour bytes of the samples taken.
struct Sums {
    uint64_t b = 0, g = 0, r = 0, n = 0;
    void add(const BYTE* p) {
        b += p[0];
        g += p[1];
        r += p[2];
        ++n;
    }
    // The mean into out; nothing taken leaves out as it is.
    void mean(BYTE* out) const {
        if (!n) return;
        out[0] = static_cast<BYTE>(b / n);
        out[1] = static_cast<BYTE>(g / n);
        out[2] = static_cast<BYTE>(r / n);
    }
};

// The whole picture's rows, with Motion's progress: every fifth row number,
// a result below 1 cancels; 100 at the end.
const RECT kWholePicture{0, 0, INT32_MAX, INT32_MAX};

template <class Row>
DibHandle WholeRows(DibHandle src, ProgressProc cb, Row&& row) {
    return RunDibForm(src, &kWholePicture, cb, Progress::Cancelable, row);
}

DibHandle Zoom(DibHandle src, int length, Centre c, ProgressProc cb) {
    const double step = 0.01f;
    return WholeRows(src, cb, [&](const EffectFrame& f, LONG y) {
        const double dy = y - c.cy;
        for (LONG x = 0; x < f.src.width; ++x) {
            const double dx = x - c.cx;
            // At the centre every sample is the pixel itself.
            if (dx == 0 && dy == 0) continue;
            Sums s;
            for (int k = 0; k < length; ++k) {
                const double m = 1 + k * step;
                const int sx = TruncPos(m * dx + c.cx), sy = TruncPos(m * dy + c.cy);
                if (!Inside(f.src, sx, sy)) break;
                s.add(f.src.pixel(sx, sy));
            }
            s.mean(f.dst.pixel(x, y));
        }
    });
}

DibHandle Spin(DibHandle src, int length, int angle, Centre c, ProgressProc cb) {
    if (length > kMaxSpinSamples) return nullptr;
    // One sample (a step of angle / 0) or none: no blur.
    if (length <= 1) return WholeRows(src, cb, [](const EffectFrame&, LONG) {});
    std::unique_ptr<float[]> cosines(new (std::nothrow) float[length]);
    std::unique_ptr<float[]> sines(cosines ? new (std::nothrow) float[length] : nullptr);
    if (!cosines || !sines) return nullptr;
    const float t = static_cast<float>(angle * (1.0 / 180) * kPi / (length - 1));
    const float half = static_cast<float>(static_cast<double>(length - 1) * t * 0.5);
    for (int k = 0; k < length; ++k) {
        const float phi = static_cast<float>(k * static_cast<double>(t) - half);
        cosines[k] = static_cast<float>(tk::cos(phi));
        sines[k] = static_cast<float>(tk::sin(phi));
    }
    return WholeRows(src, cb, [&](const EffectFrame& f, LONG y) {
        const double dy = y - c.cy;
        for (LONG x = 0; x < f.src.width; ++x) {
            const double dx = x - c.cx;
            Sums s;
            for (int k = 0; k < length; ++k) {
                const double cs = cosines[k], sn = sines[k];
                const int sx = TruncPos(c.cx + dx * cs - dy * sn), sy = TruncPos(c.cy + dx * sn + dy * cs);
                if (!Inside(f.src, sx, sy)) break;
                s.add(f.src.pixel(sx, sy));
            }
            s.mean(f.dst.pixel(x, y));
        }
    });
}

int Sign(int64_t v) { return (v > 0) - (v < 0); }

// trunc(c x length) for a cosine or sine c: at most |length| in size; a
// value that is not a number gives 0.
int64_t Extent(double c, int length) {
    const double v = c * length;
    return std::fabs(v) <= 4294967296.0 ? static_cast<int64_t>(v) : 0;
}

// A Bresenham line over the bytes of each row: horizontal steps of one
// pixel (3 bytes), vertical steps of one row.  The starting byte is not
// among the samples.
DibHandle Linear(DibHandle src, int length, int angle, ProgressProc cb) {
    const double theta = angle * (1.0 / 180) * kPi;
    const int64_t gx = Extent(tk::cos(theta), length), gy = Extent(tk::sin(theta), length);
    const bool y_major = std::llabs(gy) > std::llabs(gx);
    const int64_t M = y_major ? std::llabs(gy) : std::llabs(gx), m = y_major ? std::llabs(gx) : std::llabs(gy);
    // Both steps 0 (a line shorter than one pixel) would step nowhere for
    // ever: no blur.
    if (M == 0) return WholeRows(src, cb, [](const EffectFrame&, LONG) {});
    const int64_t e0 = 2 * m - M;
    const int64_t byte_step = 3 * Sign(gx), row_step = Sign(gy);
    const int64_t major_b = y_major ? 0 : byte_step, major_r = y_major ? row_step : 0;
    const int64_t minor_b = y_major ? byte_step : 0, minor_r = y_major ? 0 : row_step;
    return WholeRows(src, cb, [&](const EffectFrame& f, LONG y) {
        const int64_t stride = f.src.stride, height = f.src.height;
        BYTE* out = f.dst.row(y);
        for (int64_t b0 = 0; b0 < stride; ++b0) {
            int64_t b = b0, r = y, e = e0, sum = 0, n = 0;
            for (int k = 0; k < length; ++k) {
                while (e >= 0) {
                    b += minor_b;
                    r += minor_r;
                    e -= 2 * M;
                }
                b += major_b;
                r += major_r;
                e += 2 * m;
                if (r < 0 || r >= height || b < 0 || b >= stride) break;
                sum += f.src.row(static_cast<LONG>(r))[b];
                ++n;
            }
            if (n) out[b0] = static_cast<BYTE>(sum / n);
        }
    });
}

}  // namespace

extern "C" DibHandle WINAPI Motion(DibHandle src, int blurLength, int blurAngle, int blurKind, RECT* area, ProgressProc cb) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        const auto kind = static_cast<int16_t>(blurKind & 0xFFFF);
        if (!area || kind < 1 || kind > 3) return nullptr;
        // The centre needs the height; a block that is no picture gives 0 and
        // the frame then refuses it.
        LONG height = 0;
        if (BlockLock lock(src); lock && GlobalSize(src) >= kHeaderBytes) height = lock.header()->biHeight;
        const Centre c = CentreOf(*area, height);
        switch (kind) {
        case 1:
            return Zoom(src, blurLength, c, cb);
        case 2:
            return Spin(src, blurLength, blurAngle, c, cb);
        default:
            return Linear(src, blurLength, blurAngle, cb);
        }
    });
}
