// exp and pow.  exp(x) = 2^e * 2^(j/128) * exp(r) with k = 128 e + j the
// nearest integer to x * 128 / ln 2 and r = x - k ln2/128 formed in parts
// (|r| <= ln2/256), 2^(j/128) from a table as hi + lo.  A plain double path
// with a rounding test (error bound 2^-60) answers nearly every argument;
// the rest take the double-double path, whose error is near 2^-70 before
// its one rounding.  pow(x, y) = exp(y log x) with log x as double-double
// from a table of reciprocals c of 26 bits near 256/j and -log c: a short
// form (error below 2^-68.6) for exp's plain path when its bound allows, else
// an accurate one (about 2^-80) for the double-double exp.
#include "core/maths.h"
#include "core/maths_internal.h"

#include <cmath>
#include <limits>

namespace tk {
namespace maths {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// For finite y != 0: 0 when y is no integer, 1 when an odd one, 2 when an
// even one.
int IntegerKind(double y) {
    const uint64_t u = Bits(y);
    const int e = static_cast<int>((u >> 52) & 0x7FF) - 1023;
    if (e < 0) return 0;
    if (e > 52) return 2;
    const uint64_t m = (u & 0x000FFFFFFFFFFFFFull) | (uint64_t{1} << 52);
    const int fraction = 52 - e;
    if (m & ((uint64_t{1} << fraction) - 1)) return 0;
    return (m >> fraction) & 1 ? 1 : 2;
}

// (hi + mid + lo) * 2^e, the sum within [0.99, 2.01], rounded once,
// subnormal results included.
double Scale(double hi, double mid, double lo, int e) {
    if (e > 1023) return (Round3(hi, mid, lo) * Pow2(1023)) * Pow2(e - 1023);
    if (e >= -1021) return Round3(hi, mid, lo) * Pow2(e);
    lo += mid;
    // Below 2^-1022 the result is a multiple of 2^-1074: scaled by 2^1022 it
    // is a multiple of 2^-52, the spacing of doubles in [1, 2), so adding 1
    // rounds it once to the right place.
    const double s = Pow2(e + 1022);
    const double yh = hi * s, yl = lo * s;
    if (yh + yl >= 1.0) return (hi + lo) * Pow2(e);
    const DD one = FastTwoSum(1.0, yh);
    const double z = one.hi + (one.lo + yl);
    return (z - 1.0) * Pow2(-1022);
}

// exp(x + xl) for -745.2 < x < 709.8.
double ExpDD(double x, double xl) {
    const double kd = RoundInt(x * k128OverLn2);
    const int k = static_cast<int>(kd);
    const int j = k & 127;
    const int e = (k - j) / 128;
    // x - k ln2/128: the first product is exact and cancels exactly, the
    // second is exact, the third is far below what matters.
    const double t = x - kd * kLn2o128_1;
    const DD r = TwoSum(t, -(kd * kLn2o128_2));
    const double rh = r.hi;
    const double rl = (r.lo - kd * kLn2o128_3) + xl;
    // exp(rh) - 1 - rh, to rh^6.
    const double q =
        rh * rh * (0.5 + rh * (1.0 / 6 + rh * (1.0 / 24 + rh * (1.0 / 120 + rh * (1.0 / 720)))));
    const double th = kExp2Table[j][0], tl = kExp2Table[j][1];
    const DD p = TwoProd(th, rh);
    const DD s = FastTwoSum(th, p.hi);
    const double lo = p.lo + tl + th * (rl + q + rl * (rh + q)) + tl * rh;
    return Scale(s.hi, s.lo, lo, e);
}

}  // namespace

// exp(x + xl) in plain double arithmetic for -707 < x < 709, when its
// error bound (2^-60 relative, plus that of the argument) shows how the
// result rounds; false when it does not, and ExpDD decides.  kTail: xl and
// arg_err are taken (pow), not 0 (exp).
template <bool kTail>
[[gnu::always_inline]] inline bool ExpFast(double x, double xl, double arg_err, double& out) {
    constexpr double kLn2o128_23 = kLn2o128_2 + kLn2o128_3;
    // k from the low bits of the shifted sum, without a conversion.
    const double shifted = x * k128OverLn2 + kRoundShift;
    const double kd = shifted - kRoundShift;
    const int k = LowInt(shifted);
    const int j = k & 127;
    const int e = k >> 7;
    // The argument's tail joins the reduction's small part (|r.lo| then
    // stays below 2^-62, so r.lo rq is left out).
    const DD r = FastTwoSum(x - kd * kLn2o128_1, kTail ? xl - kd * kLn2o128_23 : -(kd * kLn2o128_23));
    const double rh = r.hi;
    // exp(rh) - 1 - rh to rh^6, in pairs for a short dependency chain.
    const double r2 = rh * rh;
    const double q = r2 * (0.5 + rh * (1.0 / 6)) + (r2 * r2) * ((1.0 / 24 + rh * (1.0 / 120)) + r2 * (1.0 / 720));
    const double th = kExp2Table[j][0], tl = kExp2Table[j][1];
    // th + th rh first, so that the sum need not wait for the series.  The
    // error is below 2^-61.3: th rh's rounding (2^-61.5) and terms near
    // 2^-68 (the series' roundings and its rest, the reduction's third part).
    const DD s = FastTwoSum(th, th * rh);
    const double lo = s.lo + tl + th * (q + r.lo) + tl * rh;
    const double bound = kTail ? 0x1p-60 + 2.0 * arg_err : 0x1p-60;
    const double v = s.hi + (lo + bound);
    if (v != s.hi + (lo - bound)) return false;
    out = v * Pow2(e);
    return true;
}

namespace {

// x = 2^e m with m within [sqrt 1/2, sqrt 2], for finite x > 0, and the
// table row for m.
struct LogArg {
    int e;
    double m;
    const double* row;
};

[[gnu::always_inline]] inline LogArg LogSplit(double x) {
    uint64_t u = Bits(x);
    int e = 0;
    if (u < (uint64_t{1} << 52)) {  // subnormal
        x *= 0x1p54;
        u = Bits(x);
        e = -54;
    }
    // The exponent that brings m within [sqrt 1/2, sqrt 2), without a branch:
    // counted from the bits of sqrt 1/2.
    const int64_t k = static_cast<int64_t>(u - 0x3FE6A09E667F3BCDull) >> 52;
    const uint64_t mu = u - (static_cast<uint64_t>(k) << 52);
    const double m = FromBits(mu);
    // j = floor(m 256 + 1/2) from the upper word of m: its 21 leading
    // significant bits shifted by 11 (m >= 1) or 12.
    const uint32_t top = static_cast<uint32_t>(mu >> 32);
    const uint32_t sig = (top & 0xFFFFFu) | 0x100000u;
    const int j = static_cast<int>(((sig >> (1034u - (top >> 20))) + 1u) >> 1);
    return {e + static_cast<int>(k), m, kLogTable[j - kLogFirst]};
}

// log x as hi + lo with an error below 2^-68.6 + 2^-100 |log x| (2^-69 and
// the r^8 term left out, below 2^-71).  The table's
// c has 26 bits, so that c times the upper 27 bits of m is exact.
[[gnu::always_inline]] inline DD LogFast(const LogArg& a) {
    constexpr double kShift = 0x1.8p26;
    const double mh = (a.m + kShift) - kShift;
    const double c = a.row[0];
    const DD r = TwoSum(c * mh - 1.0, c * (a.m - mh));  // |r| <= 2^-8.5
    const double rh = r.hi;
    const double r2 = rh * rh;
    // log1p(rh) - rh to rh^7, in pairs.
    const double r4 = r2 * r2;
    const double p = r2 * (((-0.5 + rh * (1.0 / 3)) + r2 * (-0.25 + rh * 0.2)) + r4 * (-1.0 / 6 + rh * (1.0 / 7)));
    const double ed = static_cast<double>(a.e);
    // |e ln2| > |log c| > 2 |rh| unless the smaller ones are 0.
    const DD s1 = FastTwoSum(ed * kLn2_1, a.row[1]);
    const DD s2 = FastTwoSum(s1.hi, rh);
    const double lo = s1.lo + s2.lo + ed * kLn2_2 + a.row[2] + (r.lo - rh * r.lo) + p;
    return FastTwoSum(s2.hi, lo);
}

// log x as hi + lo, about 2^-80 relative.
DD LogDD(const LogArg& arg) {
    const int e = arg.e;
    const double m = arg.m;
    const double* row = arg.row;
    // r = m c - 1 exactly as rh + rl, |r| <= 2^-8.5; log x = e ln2 - log c + log1p(r).
    const DD mc = TwoProd(m, row[0]);
    const DD r = TwoSum(mc.hi - 1.0, mc.lo);
    const double rh = r.hi, rl = r.lo;
    const DD r2 = TwoProd(rh, rh);
    // rh^3 / 3 as hi + lo.
    const DD r3 = TwoProd(r2.hi, rh);
    const DD t3 = TwoProd(r3.hi, 1.0 / 3);
    const double t3lo = t3.lo + (r3.lo + r2.lo * rh) * (1.0 / 3) + r3.hi * 0x1.5555555555555p-56;
    // The terms from r^4 on, and the parts of r^2 and r^3 that involve rl.
    const double p4 =
        r2.hi * r2.hi *
        (-0.25 + rh * (0.2 + rh * (-1.0 / 6 + rh * (1.0 / 7 + rh * (-0.125 + rh * (1.0 / 9 + rh * -0.1))))));
    const double cross = rl * (r2.hi - rh);
    const double ed = static_cast<double>(e);
    const DD a = TwoSum(ed * kLn2_1, row[1]);
    const DD b = TwoSum(rh, -0.5 * r2.hi);
    const DD b3 = TwoSum(b.hi, t3.hi);
    const DD s = TwoSum(a.hi, b3.hi);
    const double lo = s.lo + a.lo + b.lo + b3.lo + ed * kLn2_2 + row[2] + rl - 0.5 * r2.lo + t3lo + cross + p4;
    return FastTwoSum(s.hi, lo);
}

}  // namespace
}  // namespace maths

using namespace maths;

double exp(double x) {
    if (x > -707.0 && x < 707.0) {  // the common case first; NaN is not
        if (Abs(x) < 0x1p-54) return 1.0 + x;
        double v;
        if (ExpFast<false>(x, 0.0, 0.0, v)) return v;
        return ExpDD(x, 0.0);
    }
    if (x != x) return x + x;
    if (x > 709.8) return kInf;
    if (x < -745.2) return 0.0;
    return ExpDD(x, 0.0);
}

namespace maths {
namespace {

// x^y by the double-double logarithm and exp, where the plain path left the
// rounding open; kept out of line so that the plain path needs no frame.
[[gnu::noinline]] double PowAccurate(double x, double y) {
    const DD l = LogDD(LogSplit(x));
    const DD p = TwoProd(y, l.hi);
    const DD yl = FastTwoSum(p.hi, p.lo + y * l.lo);
    return yl.hi > 709.8 ? kInf : yl.hi < -745.2 ? 0.0 : ExpDD(yl.hi, yl.lo);
}

// x^y for 0 < x < inf, x != 1 and 0 < |y| <= 2^64.
[[gnu::always_inline]] inline double PowPositive(double x, double y) {
    const LogArg arg = LogSplit(x);
    const DD lf = LogFast(arg);
    // y log x = pf.hi + tail: exp's reduction starts from the rounded
    // product while the exact product's error is still being formed.
    const DD pf = TwoProd(y, lf.hi);
    const double tail = pf.lo + y * lf.lo;
    double r;
    // The argument's error: y times the log's, |pf.hi| 2^-99 < 2^-89.
    if (Abs(pf.hi) < 707.0 && ExpFast<true>(pf.hi, tail, Abs(y) * 0x1p-68 + 0x1p-89, r))
        return r;
    return PowAccurate(x, y);
}

}  // namespace
}  // namespace maths

double pow(double x, double y) {
    // The common case first: 0 < x < inf, x != 1, 0 < |y| <= 2^64 (NaN is
    // none of these).
    const uint64_t ux = Bits(x), uay = Bits(Abs(y));
    if (ux - 1 < 0x7FEFFFFFFFFFFFFFull && ux != 0x3FF0000000000000ull && uay - 1 < 0x43F0000000000000ull)
        return PowPositive(x, y);
    if (y == 0.0 || x == 1.0) return 1.0;
    if (x != x || y != y) return x + y;
    const double ay = Abs(y);
    if (ay == kInf) {
        const double ax = Abs(x);
        if (ax == 1.0) return 1.0;
        return (ax > 1.0) == (y > 0.0) ? kInf : 0.0;
    }
    bool negative = false;
    if (!(x > 0.0 && x < kInf)) {  // zeros, negative and infinite bases
        const int kind = IntegerKind(y);
        if (x == 0.0 || Abs(x) == kInf) {
            const bool odd = std::signbit(x) && kind == 1;
            const double r = (x == 0.0) == (y < 0.0) ? kInf : 0.0;
            return odd ? -r : r;
        }
        if (kind == 0) return std::numeric_limits<double>::quiet_NaN();
        negative = kind == 1;
        x = -x;
    }
    double r;
    if (x == 1.0) {
        r = 1.0;
    } else if (ay > 0x1p64) {
        // |log x| >= 2^-54, so |y log x| > 2^10: beyond both ends.
        r = (x > 1.0) == (y > 0.0) ? kInf : 0.0;
    } else {
        r = pow(x, y);  // the common case now, x > 0
    }
    return negative ? -r : r;
}

}  // namespace tk
