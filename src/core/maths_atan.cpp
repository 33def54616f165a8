// atan, atan2 and acos through one kernel: atan(a / b) for 0 <= a <= b as
// atan(c) + atan(t), c = j/128 the nearest to a/b from a table, and
// t = (a - c b) / (b + c a) formed in double-double (|t| <= 1/256), so that
// neither a quotient nor a reciprocal is rounded on the way.
#include "core/maths.h"
#include "core/maths_internal.h"

#include <cmath>
#include <limits>

namespace tk {
namespace maths {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// atan(a / b) as hi + lo for a = ah + al, b = bh + bl, 0 <= a <= b, both
// within [2^-70, 2^70] (or a zero).
DD AtanRatio(double ah, double al, double bh, double bl) {
    const int j = static_cast<int>(ah / bh * 128.0 + 0.5);
    const double c = j * (1.0 / 128);
    const DD cb = TwoProd(c, bh);
    const DD n0 = TwoSum(ah, -cb.hi);
    const DD n = TwoSum(n0.hi, (n0.lo - cb.lo) + (al - c * bl));
    const DD ca = TwoProd(c, ah);
    const DD d0 = TwoSum(bh, ca.hi);
    const DD d = FastTwoSum(d0.hi, (d0.lo + ca.lo) + (bl + c * al));
    // t = n / d as th + tl.
    const double th = n.hi / d.hi;
    const DD q = TwoProd(th, d.hi);
    const double tl = (((n.hi - q.hi) - q.lo) + n.lo - th * d.lo) / d.hi;
    const double t2 = th * th;
    const double poly = th * t2 * (-1.0 / 3 + t2 * (0.2 + t2 * (-1.0 / 7 + t2 * (1.0 / 9))));
    const DD s = TwoSum(kAtanTable[j][0], th);
    return FastTwoSum(s.hi, s.lo + kAtanTable[j][1] + tl * (1.0 - t2) + poly);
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
        const DD d = AtanRatio(ax, 0.0, 1.0, 0.0);
        v = d.hi + d.lo;
    } else {
        const DD d = Minus(kPio2Hi, kPio2Lo, AtanRatio(1.0, 0.0, ax, 0.0));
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
        theta = AtanRatio(Scaled(a, -eb), 0.0, Scaled(b, -eb), 0.0);
    }
    if (swap) theta = Minus(kPio2Hi, kPio2Lo, theta);
    if (x < 0.0) theta = Minus(kPiHi, kPiLo, theta);
    return Signed(theta.hi + theta.lo, negative);
}

double acos(double x) {
    if (x != x) return x + x;
    const double ax = Abs(x);
    if (ax > 1.0) return std::numeric_limits<double>::quiet_NaN();
    if (x == 1.0) return 0.0;
    if (x == -1.0) return kPiHi;
    if (ax < 0x1p-57) return kPio2Hi + (kPio2Lo - x);
    // acos |x| = atan(s / |x|) with s = sqrt(1 - x^2) as hi + lo.
    const DD xx = TwoProd(ax, ax);
    const DD q0 = TwoSum(1.0, -xx.hi);
    const DD q = FastTwoSum(q0.hi, q0.lo - xx.lo);
    const double sh = std::sqrt(q.hi);
    const DD ss = TwoProd(sh, sh);
    const double sl = (((q.hi - ss.hi) - ss.lo) + q.lo) / (2.0 * sh);
    DD theta = sh >= ax ? Minus(kPio2Hi, kPio2Lo, AtanRatio(ax, 0.0, sh, sl)) : AtanRatio(sh, sl, ax, 0.0);
    if (x < 0.0) theta = Minus(kPiHi, kPiLo, theta);
    return theta.hi + theta.lo;
}

}  // namespace tk
