// PinchHole, Whirl and Wave, DIB forms: every pixel of the area taken from
// a position about the area's centre, sampled bilinearly from the unchanged
// source.  Pixels the mapping leaves alone are not written: the result is a
// copy of the source already.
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
constexpr double kTwoPi = 6.283185307179586;

// Centre, axis scales and radius of the area: the scaling turns the ellipse
// inscribed in the area into the circle of radius R.
struct Disc {
    double cx, cy, sx, sy, R, R2;
};

Disc DiscOf(const EffectFrame& f) {
    Disc d;
    d.cx = static_cast<double>(int64_t{f.x1} + f.x0 - 1) * 0.5;
    d.cy = static_cast<double>(int64_t{f.y1} + f.y0 - 1) * 0.5;
    const double rx = static_cast<double>(int64_t{f.x1} - f.x0) * 0.5;
    const double ry = static_cast<double>(int64_t{f.y1} - f.y0) * 0.5;
    d.sx = d.sy = 1;
    // An empty area (rx or ry 0) has no pixel that would use the scales.
    if (rx < ry && rx > 0) d.sx = ry / rx;
    if (rx > ry && ry > 0) d.sy = rx / ry;
    d.R = std::max(rx, ry);
    d.R2 = d.R * d.R;
    return d;
}

// v / s; the axis scale is 1 on at least one axis, and dividing by 1 is
// the identity.
inline double Unscale(double v, double s) { return s == 1 ? v : v / s; }

// The rows-finished progress of these effects: y * 100 / height, y the row
// just finished.
int PicturePercent(const EffectFrame& f, LONG y, int64_t) { return RowPercent(y, f.src.height); }

// Runs the mapping over the area's pixels: `radial(disc, d2, r)` computes
// what depends on the distance alone into r (false: the pixel stays), and
// `place(frame, disc, r, dx, dy, out)` samples one pixel, with dx, dy the
// scaled offsets from the centre.  The area is symmetric about its centre,
// and a pixel's mirror images (2 cx - x, 2 cy - y) have offsets of exactly
// the opposite sign, hence the same d2: each radial term serves up to four
// pixels, and a row is done together with its mirror row (rows above the
// centre are then already written when their turn comes).
template <class Term, class Radial, class Place>
DibHandle Displace(DibHandle src, const RECT* area, ProgressProc cb, Radial&& radial, Place&& place) {
    Disc c{};
    bool have_disc = false;
    return RunCountedRows(src, area, cb, PicturePercent, [&](const EffectFrame& f, LONG y) {
        if (f.x1 <= f.x0) return;
        if (!have_disc) c = DiscOf(f), have_disc = true;
        const auto ym = static_cast<LONG>(int64_t{f.y1} + f.y0 - 1 - y);
        if (ym < y) return;
        const double dy = (y - c.cy) * c.sy, dym = (ym - c.cy) * c.sy;
        const double dy2 = dy * dy;
        for (LONG x = f.x0, xm = f.x1 - 1; x <= xm; ++x, --xm) {
            const double dx = (x - c.cx) * c.sx, dxm = (xm - c.cx) * c.sx;
            Term r;
            if (!radial(c, dx * dx + dy2, r)) continue;
            place(f, c, r, dx, dy, f.dst.pixel(x, y));
            if (xm != x) place(f, c, r, dxm, dy, f.dst.pixel(xm, y));
            if (ym == y) continue;
            place(f, c, r, dx, dym, f.dst.pixel(x, ym));
            if (xm != x) place(f, c, r, dxm, dym, f.dst.pixel(xm, ym));
        }
    });
}

// Bilinear sample at (u, v) with the neighbours below and left of it and
// the fractions as fmod gives them (negative for negative positions).
void SampleAt(const PixelImage& s, double u, double v, BYTE* out) {
    BilinearSample(s, TruncPos(u), TruncPos(v), Frac(u), Frac(v), out);
}

// The clamped neighbour pair of one axis for a picture n wide: the first
// at most n - 2 and at least 0, the second one further but inside.  (A
// picture one pixel wide has only one column: both are column 0.)
void ClampPair(int& p, int& p1, LONG n) {
    p = p > n - 2 ? n - 2 : p < 0 ? 0 : p;
    if (p < 0) p = 0;
    p1 = std::min<int>(p + 1, n - 1);
}

// cos and sin of the whirl's angle at one distance.
struct Turn {
    double cs, sn;
};

}  // namespace

extern "C" DibHandle WINAPI PinchHole(DibHandle src, double pinchAmount, RECT* area, ProgressProc cb) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        const double power = -pinchAmount;
        return Displace<double>(
            src, area, cb,
            [power](const Disc& c, double d2, double& k) {
                // Outside the ellipse nothing moves; at the centre itself sin 0 = 0
                // has no finite power: the pixel stays as it is.
                if (d2 >= c.R2 || d2 == 0) return false;
                k = tk::pow(tk::sin(std::sqrt(d2) * kHalfPi / c.R), power);
                return true;
            },
            [](const EffectFrame& f, const Disc& c, double k, double dx, double dy, BYTE* out) {
                SampleAt(f.src, Unscale(k * dx, c.sx) + c.cx, Unscale(k * dy, c.sy) + c.cy, out);
            });
    });
}

extern "C" DibHandle WINAPI Whirl(DibHandle src, double whirlAngle, RECT* area, ProgressProc cb) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        const double turn = ExtendedProduct(kPi, whirlAngle, 1.0 / 180);
        return Displace<Turn>(
            src, area, cb,
            [turn](const Disc& c, double d2, Turn& r) {
                if (d2 >= c.R2) return false;
                const double t = 1 - std::sqrt(d2) / c.R;
                const double phi = turn * t * t;
                r = {tk::cos(phi), tk::sin(phi)};
                return true;
            },
            [](const EffectFrame& f, const Disc& c, const Turn& r, double dx, double dy, BYTE* out) {
                SampleAt(f.src, Unscale(r.cs * dx - r.sn * dy, c.sx) + c.cx, Unscale(r.sn * dx + r.cs * dy, c.sy) + c.cy, out);
            });
    });
}

extern "C" DibHandle WINAPI Wave(DibHandle src, double waveAmplitude, int wavelength, double wavePhase, int clampToPicture,
                                 int radialMode, RECT* area, ProgressProc cb) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        const double amplitude = static_cast<float>(waveAmplitude);
        const double phase = static_cast<float>(wavePhase);
        const double period = 2 * static_cast<double>(wavelength);
        const bool clamp = clampToPicture != 0, radial = radialMode != 0;
        return Displace<double>(
            src, area, cb,
            [=](const Disc&, double d2, double& k) {
                // A wavelength of 0 has no ripple to follow: the area stays as it is.
                if (wavelength == 0) return false;
                const double s = tk::sin(std::sqrt(d2) / period * kTwoPi + phase);
                k = (radial ? std::fabs(s) : s) * amplitude;
                return true;
            },
            [=](const EffectFrame& f, const Disc& c, double k, double dx, double dy, BYTE* out) {
                // Radial: the offset scaled by k; otherwise both moved by k.
                const double u = radial ? Unscale(k * dx, c.sx) + c.cx : Unscale(k + dx, c.sx) + c.cx;
                const double v = radial ? Unscale(k * dy, c.sy) + c.cy : Unscale(k + dy, c.sy) + c.cy;
                int P = TruncPos(u), Q = TruncPos(v), P1 = P + 1, Q1 = Q + 1;
                double fx = Frac(u), fy = Frac(v);
                if (fx < 0) fx += 1.0;
                if (fy < 0) fy += 1.0;
                if (clamp) {
                    ClampPair(P, P1, f.src.width);
                    ClampPair(Q, Q1, f.src.height);
                }
                BilinearSample(f.src, P, Q, P1, Q1, fx, fy, out);
            });
    });
}
