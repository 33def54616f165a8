// atan, atan2 and acos.  One kernel, atan(a / b) for 0 <= a <= b as
// atan(c) + atan(t), c = j/128 the nearest to a/b from a table, and
// t = (a - c b) / (b + c a) formed in double-double (|t| <= 1/256), so that
// neither a quotient nor a reciprocal is rounded on the way; atan over
// (1, 16] uses coarser grids of its own instead of the reciprocal.  acos
// first tries the Taylor series of asin at the nearest j/128 with a rounding
// test, and otherwise is atan(sqrt(1 - x^2) / x) with the root as
// double-double.
#include "core/maths.h"
#include "core/maths_internal.h"

#include <emmintrin.h>

#include <cmath>
#include <limits>

namespace tk {
namespace maths {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// atan(c) + atan(t) as hi + lo, atan(c) from a table row, t = th + tl,
// |t| <= 2^-8.
inline DD AtanTail(const double* row, double th, double tl) {
    const double t2 = th * th;
    const double poly = th * t2 * (-1.0 / 3 + t2 * (0.2 + t2 * (-1.0 / 7 + t2 * (1.0 / 9))));
    const DD s = TwoSum(row[0], th);
    return FastTwoSum(s.hi, s.lo + row[1] + tl * (1.0 - t2) + poly);
}

// atan(a / b) as hi + lo for 1 <= b <= 2, 0 <= a <= b.  Cut at 2^-44 (45
// bits), a and b times c = j/128 (8 bits) are exact, so that only one
// exact product is left to form, for the quotient.
[[gnu::always_inline]] inline DD AtanScaled(double a, double b) {
    const double inv_b = 1.0 / b;
    const int j = static_cast<int>(a * inv_b * 128.0 + 0.5);
    const double c = j * (1.0 / 128);
    constexpr double kCut = 0x1p8;
    const double bh = (b + kCut) - kCut, bl = b - bh;
    const double ah = (a + kCut) - kCut, al = a - ah;
    // n = a - c b exactly: a and c bh are within a factor 2 (or c = 0), c bl
    // has few bits.
    const DD n = TwoSum(a - c * bh, -(c * bl));
    // d = b + c a, c al rounded far below what matters.
    const DD d0 = FastTwoSum(b, c * ah);
    const double dl = d0.lo + c * al;
    const double inv_d = 1.0 / d0.hi;
    const double th = n.hi * inv_d;
    const DD q = TwoProd(th, d0.hi);
    const double tl = (((n.hi - q.hi) - q.lo) + n.lo - th * dl) * inv_d;
    return AtanTail(kAtanTable[j], th, tl);
}

// atan(x) for 1 < x <= 16 without a reciprocal: c from a grid of 1/64 up to
// 4 and of 1/16 beyond (|t| <= 2^-8 either way), x cut at 2^-38 (42 bits) so
// that c x is exact.
DD AtanWide(double x) {
    const bool near = x <= 4.0;
    const int j = static_cast<int>(x * (near ? 64.0 : 16.0) + 0.5);
    const double c = j * (near ? 1.0 / 64 : 1.0 / 16);
    constexpr double kCut = 0x1p14;
    const double xh = (x + kCut) - kCut, xl = x - xh;
    const double n = x - c;  // exact
    const DD d0 = FastTwoSum(c * xh, 1.0);
    const double dl = d0.lo + c * xl;
    const double inv_d = 1.0 / d0.hi;
    const double th = n * inv_d;
    const DD q = TwoProd(th, d0.hi);
    const double tl = (((n - q.hi) - q.lo) - th * dl) * inv_d;
    // The second grid's first point, 4, is the first grid's last row.
    return AtanTail(kAtanWideTable[near ? j - 64 : j - 65 + 193], th, tl);
}

// hi + lo - a, for a = ah + al (the result no smaller than a).
DD Minus(double hi, double lo, DD a) {
    const DD s = TwoSum(hi, -a.hi);
    return FastTwoSum(s.hi, s.lo + (lo - a.lo));
}

inline double Signed(double v, bool negative) { return negative ? -v : v; }

}  // namespace
}  // namespace maths

using namespace maths;

double atan(double x) {
    const double ax = Abs(x);
    if (x != x) return x + x;
    if (ax < 0x1p-27) return x;
    double v;
    if (ax > 0x1p60) {
        v = kPio2Hi + (kPio2Lo - 1.0 / ax);
    } else if (ax <= 1.0) {
        const DD d = AtanScaled(ax, 1.0);
        v = d.hi + d.lo;
    } else if (ax <= 16.0) {
        const DD d = AtanWide(ax);
        v = d.hi + d.lo;
    } else {
        // atan(1 / ax) with both scaled to bring ax within [1, 2).
        const int e = static_cast<int>(Bits(ax) >> 52) - 1023;  // 4 .. 60
        const double scale = Pow2(-e);
        const DD d = Minus(kPio2Hi, kPio2Lo, AtanScaled(scale, ax * scale));
        v = d.hi + d.lo;
    }
    return Signed(v, x < 0.0);
}

double atan2(double y, double x) {
    if (x != x || y != y) return x + y;
    const bool negative = std::signbit(y);
    const double ax = Abs(x), ay = Abs(y);
    if (y == 0.0) return std::signbit(x) ? Signed(kPiHi, negative) : y;
    if (x == 0.0) return Signed(kPio2Hi, negative);
    if (ax == kInf) {
        if (ay == kInf) return Signed(x > 0.0 ? kPio4Hi : k3Pio4Hi, negative);
        return x > 0.0 ? Signed(0.0, negative) : Signed(kPiHi, negative);
    }
    if (ay == kInf) return Signed(kPio2Hi, negative);

    const bool swap = ay > ax;
    const double a = swap ? ax : ay, b = swap ? ay : ax;
    const int ea = Exponent(a), eb = Exponent(b);
    DD theta;  // atan(a / b)
    if (eb - ea > 60) {
        // atan(z) rounds as z does below 2^-59.
        theta = {a / b, 0.0};
    } else {
        theta = AtanScaled(Scaled(a, -eb), Scaled(b, -eb));
    }
    if (swap) theta = Minus(kPio2Hi, kPio2Lo, theta);
    if (x < 0.0) theta = Minus(kPiHi, kPiLo, theta);
    return Signed(theta.hi + theta.lo, negative);
}

namespace maths {
namespace {

// hi + lo rounded when the error bound shows how; false when it does not.
inline bool RoundsAs(double hi, double lo, double bound, double& out) {
    out = hi + (lo + bound);
    return out == hi + (lo - bound);
}

// acos x = C + M asin s, by the four cases of |x| <= 1/2 or beyond and the
// sign of x: s = |x| with C = pi/2, M = -+1, or s = sqrt((1 - |x|)/2) with
// C = 0, M = 2 (x > 0) or C = pi, M = -2.  Row j of a case, with a_k the
// Taylor coefficients of asin at j/128: C + M a0 as hi + lo; M A and
// M (a1 - A), A = a1 cut short enough that A u is exact for every s that
// row serves (u = s - j/128 has at most 44 - floor(log2((j - 1/2)/128))
// bits); M a2 .. M a8; M a1 and 2 M a2; the rounding test's error bound.
struct AcosRows {
    double row[4][65][14];
};

constexpr AcosRows MakeAcosRows() {
    AcosRows b{};
    const double c_hi[4] = {kPio2Hi, kPio2Hi, 0.0, kPiHi}, c_lo[4] = {kPio2Lo, kPio2Lo, 0.0, kPiLo};
    const double m[4] = {-1.0, 1.0, 2.0, -2.0};
    for (int j = 0; j <= 64; ++j) {
        const double* a = kAsinTable[j];
        // Bits A may have: 53 less those of u; j = 0 has a1 = 1.
        int bits = 1;
        if (j >= 1) {
            int e = -1;  // floor(log2((j - 1/2)/128))
            while ((j - 0.5) / 128 < 1.0 / (1 << -e)) --e;
            bits = 53 - (44 - e);
        }
        const double shift = 1.5 * static_cast<double>(uint64_t{1} << (53 - bits));  // grid 2^(1 - bits)
        const double big_a = (a[2] + shift) - shift;
        const double rest = (a[2] - big_a) + a[3];
        for (int k = 0; k < 4; ++k) {
            const DD s = TwoSum(c_hi[k], m[k] * a[0]);
            const DD r = FastTwoSum(s.hi, s.lo + (c_lo[k] + m[k] * a[1]));
            double* row = b.row[k][j];
            row[0] = r.hi;
            row[1] = r.lo;
            row[2] = m[k] * big_a;
            row[3] = m[k] * rest;
            for (int i = 0; i < 6; ++i) row[4 + i] = m[k] * a[4 + i];
            row[10] = 0.0;
            row[11] = m[k] * a[2];
            row[12] = 2.0 * m[k] * a[4];
            // The rounding test's bound: 2^-63 of the largest result the row
            // gives (|u| <= 2^-8 and a little), 2^-68, the series' rounding
            // (2^-51 of its largest value) and the a8 u^8 term left out.
            const double au = 0x1.02p-8;
            const double abs_m = m[k] < 0 ? -m[k] : m[k];
            const double largest = (r.hi < 0 ? -r.hi : r.hi) + (big_a * 2.0) * au;
            double series = (rest < 0 ? -rest : rest) * au, power = au;
            for (int i = 4; i <= 9; ++i) {
                power *= au;
                series += (a[i] < 0 ? -a[i] : a[i]) * power;
            }
            const double a8 = a[10] < 0 ? -a[10] : a[10];
            row[13] = largest * 0x1p-63 + 0x1p-68 + abs_m * (series * 0x1p-51 + a8 * 0x1p-63);
        }
    }
    return b;
}

inline constexpr AcosRows kAcosRows = MakeAcosRows();

// acos x for |x| < 1 from the Taylor series of asin at the nearest c = j/128:
// asin(c + w) = a0 + a1 w + Q(w), Q to w^7, at u = s - c (exact), the
// leading product A u exact.  For the root s = sqrt z its error
// e = sqrt z - s comes from the exact z - s26^2 (s26 the upper 26 bits of s)
// as (z - s26^2 - l (s + s26)) / (s + s26), l = s - s26, and enters as
// (a1 + 2 a2 u) e (what is left out is below 2^-69 of the result).  Each
// row's bound (2^-63 of the result, 2^-68, the series' rounding and its a8
// term) decides the rounding test; false when it leaves the rounding open.
template <bool wide>
[[gnu::always_inline]] inline bool AcosCase(double x, double ax, double& out) {
    const int kase = (wide ? 2 : 0) + (x < 0.0 ? 1 : 0);
    double s = ax, z = 0.0;
    if (wide) {
        z = (1.0 - ax) * 0.5;  // exact
        s = _mm_cvtsd_f64(_mm_sqrt_sd(_mm_setzero_pd(), _mm_set_sd(z)));
    }
    // c = s rounded to a multiple of 1/128, j from the shifted sum's low bits.
    constexpr double kShift = 0x1.8p45;
    const double shifted = s + kShift;
    const int j = LowInt(shifted);
    const double u = s - (shifted - kShift);  // exact
    const double* row = kAcosRows.row[kase][j];
    const double* b = row + 4;  // M a2 .. M a7
    const double u2 = u * u, u4 = u2 * u2;
    // M (a1 - A) u + M Q(u), Q to u^7.
    double poly = u * (((row[3] + u * b[0]) + u2 * (b[1] + u * b[2])) + u4 * ((b[3] + u * b[4]) + u2 * b[5]));
    if (wide) {
        const double s26 = Split(s).hi;
        const double l = s - s26, sum = s + s26;
        const double e = ((z - s26 * s26) - l * sum) / sum;
        poly += e * (row[11] + row[12] * u);
    }
    // C + M asin(c) + M A u, the product exact, no larger than the base.
    const DD t = FastTwoSum(row[0], row[2] * u);
    const double rest = (t.lo + row[1]) + poly;
    return RoundsAs(t.hi, rest, row[13], out);
}

[[gnu::always_inline]] inline bool AcosFast(double x, double& out) {
    const double ax = Abs(x);
    return ax > 0.5 ? AcosCase<true>(x, ax, out) : AcosCase<false>(x, ax, out);
}

}  // namespace
}  // namespace maths

double acos(double x) {
    const double ax = Abs(x);
    double v;
    if (ax < 1.0) {  // the common case first; NaN is not
        if (AcosFast(x, v)) return v;
    } else {
        if (x != x) return x + x;
        if (ax > 1.0) return std::numeric_limits<double>::quiet_NaN();
        return x > 0.0 ? 0.0 : kPiHi;  // +-1
    }
    // acos |x| = atan(s / |x|) with s = sqrt(1 - x^2) as hi + lo.
    const DD xx = TwoProd(ax, ax);
    const DD q0 = TwoSum(1.0, -xx.hi);
    const DD q = FastTwoSum(q0.hi, q0.lo - xx.lo);
    const double sh = std::sqrt(q.hi);
    const DD ss = TwoProd(sh, sh);
    const double sl = (((q.hi - ss.hi) - ss.lo) + q.lo) / (2.0 * sh);
    // Both sides doubled into [1, 2]; as x^2 + s^2 = 1, the tail sl moves
    // atan(s / |x|) by sl |x| to first order.
    DD theta = sh >= ax ? Minus(kPio2Hi, kPio2Lo, AtanScaled(2.0 * ax, 2.0 * sh)) : AtanScaled(2.0 * sh, 2.0 * ax);
    theta.lo += sl * ax;
    if (x < 0.0) theta = Minus(kPiHi, kPiLo, theta);
    return theta.hi + theta.lo;
}

}  // namespace tk
