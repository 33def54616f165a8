// RecToPolar, DIB form: the area wrapped around its centre.  The result
// pixel at angle theta and distance r shows the source column that follows
// theta across the area and the row that follows r along the ray out to the
// area's outline (blended toward the inscribed circle by the roundness).
#include "core/maths.h"
#include "core/boundary.h"
#include "geometry/displacement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

using namespace displacement;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kThreeHalvesPi = 4.71238898038469;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kInvTwoPi = 0.15915494309189535;

struct PolarMap {
    double cx, cy, hw, hh, m;
    double aspect;      // the largest double not above the extended-precision aspect
    double turn;        // radians
    double keep;        // 100 - roundness
    double col_scale;   // (x1 - x0 - 1) / (2 pi)
    double span_y;      // y1 - y0
    bool reverse, bottom_to_centre;
};

PolarMap MapOf(const EffectFrame& f, int roundness, int turnDegrees, int bottomToCentre, int reverseAngle) {
    PolarMap p;
    const double w = static_cast<double>(int64_t{f.x1} - f.x0), h = static_cast<double>(int64_t{f.y1} - f.y0);
    p.cx = f.x0 + w * 0.5;
    p.cy = f.y0 + h * 0.5;
    p.hw = p.cx - f.x0;
    p.hh = p.cy - f.y0;
    p.m = std::min(p.hw, p.hh);
    // The aspect is compared with slopes held in double: "q >= s" for a
    // double s holds exactly when s is at most the largest double <= q.
    const long double q = ExtendedQuotient(h, w);
    p.aspect = static_cast<double>(q);
    if (static_cast<long double>(p.aspect) > q) p.aspect = std::nextafter(p.aspect, -HUGE_VAL);
    p.turn = turnDegrees * (1.0 / 180) * kPi;
    p.keep = static_cast<double>(100 - int64_t{roundness});
    p.col_scale = (w - 1) * kInvTwoPi;
    p.span_y = h;
    p.reverse = reverseAngle != 0;
    p.bottom_to_centre = bottomToCentre != 0;
    return p;
}

// Source position of the result pixel (x, y).
void SourceOf(const PolarMap& p, const EffectFrame& f, LONG x, LONG y, double& u, double& v) {
    const double dx = x - p.cx, dy = y - p.cy;
    // Angle from straight down, growing counterclockwise as displayed.
    double theta, r;
    if (x >= p.cx) {
        if (y > p.cy) {
            theta = kPi - tk::atan(dx / dy);
            r = std::sqrt(dx * dx + dy * dy);
        } else if (y < p.cy) {
            theta = tk::atan(dx / (p.cy - y));
            r = std::sqrt(dx * dx + dy * dy);
        } else {
            theta = kHalfPi;
            r = dx;
        }
    } else {
        if (y < p.cy) {
            theta = kTwoPi - tk::atan((p.cx - x) / (p.cy - y));
            r = std::sqrt(dx * dx + dy * dy);
        } else if (y > p.cy) {
            theta = kPi + tk::atan((p.cx - x) / dy);
            r = std::sqrt(dx * dx + dy * dy);
        } else {
            theta = kThreeHalvesPi;
            r = p.cx - x;
        }
    }
    // Distance from the centre to the area's border along the ray.
    const double s = dx != 0 ? std::fabs(dy / dx) : 0;
    double ex, ey;
    if (p.aspect >= s) {
        ex = dx == 0 ? 0 : p.hw;
        ey = dx == 0 ? p.hh : s * ex;
    } else {
        ey = p.hh;
        ex = ey / s;
    }
    const double E = std::sqrt(ex * ex + ey * ey);
    const double outline = p.m + (E - p.m) * 0.01 * p.keep;

    double a = theta + p.turn;
    if (!(std::fabs(a) < kTwoPi)) a = std::fmod(a, kTwoPi);
    u = p.reverse ? (f.x1 - 1) - p.col_scale * a : f.x0 + p.col_scale * a;
    v = p.bottom_to_centre ? f.y0 + p.span_y / outline * r : f.y1 - p.span_y / outline * r;
}

}  // namespace

extern "C" DibHandle WINAPI RecToPolar(DibHandle src, int roundness, int turnDegrees, int bottomToCentre, int reverseAngle,
                                       RECT* area, ProgressProc cb) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        PolarMap p{};
        bool have_map = false;
        auto percent = [](const EffectFrame& f, LONG, int64_t done) { return RowPercent(done, int64_t{f.y1} - f.y0); };
        return RunCountedRows(src, area, cb, percent, [&](const EffectFrame& f, LONG y) {
            if (f.x1 <= f.x0) return;
            if (!have_map) p = MapOf(f, roundness, turnDegrees, bottomToCentre, reverseAngle), have_map = true;
            BYTE* out = f.dst.pixel(f.x0, y);
            for (LONG x = f.x0; x < f.x1; ++x, out += 3) {
                double u, v;
                SourceOf(p, f, x, y, u, v);
                // The neighbours start at the nearest whole position; the
                // fractions are those of the position itself.
                BilinearSample(f.src, TruncPos(u + 0.5), TruncPos(v + 0.5), Frac(u), Frac(v), out);
            }
        });
    });
}
