// sin and cos.  x = k pi/2 + r with r as hi + lo, |r| <= pi/4: for
// |x| < 2^20 pi/2 by subtracting k pi/2 in four parts (the first two exact
// products), beyond that from the bits of 2/pi in integer arithmetic.  Then
// r = a + b with a = j/128 from a table of sin a and cos a (hi + lo) and
// |b| <= 1/256, and sin(a + b) = sin a cos b + cos a sin b with the leading
// product exact.
#include "core/maths.h"
#include "core/maths_internal.h"

#include <cmath>
#include <limits>

namespace tk {
namespace maths {

namespace {

struct Reduced {
    unsigned quadrant;  // k mod 4
    double hi, lo;      // r
};

// |x| >= 2^20: x = m 2^e, and x * 2/pi mod 4 from the 224 bits of 2/pi that
// matter (the earlier ones give multiples of 4, the later ones less than
// 2^-170).
Reduced ReduceLarge(double x) {
    const uint64_t u = Bits(x);
    const int e = static_cast<int>((u >> 52) & 0x7FF) - 1075;
    const uint64_t m = (u & 0x000FFFFFFFFFFFFFull) | (uint64_t{1} << 52);
    // The first bit kept has weight 2^-(e-1) in 2/pi; bit 0 of word 0 of the
    // table has weight 2^63.
    const int g = e + 62;
    const int q = g >> 5, o = g & 31;
    uint32_t v[7];  // least significant word first
    for (int t = 0; t < 7; ++t) {
        const uint32_t w0 = kTwoOverPi[q + 6 - t], w1 = kTwoOverPi[q + 7 - t];
        v[t] = o ? (w0 << o) | (w1 >> (32 - o)) : w0;
    }
    // (m * v) mod 2^224: the top two bits are k mod 4, the rest the fraction.
    uint32_t p[7] = {};
    const uint32_t mw[2] = {static_cast<uint32_t>(m), static_cast<uint32_t>(m >> 32)};
    for (int s = 0; s < 2; ++s) {
        uint64_t carry = 0;
        for (int i = 0; i + s < 7; ++i) {
            const uint64_t cur = static_cast<uint64_t>(v[i]) * mw[s] + p[i + s] + carry;
            p[i + s] = static_cast<uint32_t>(cur);
            carry = cur >> 32;
        }
    }
    unsigned quadrant = p[6] >> 30;
    p[6] &= 0x3FFFFFFFu;
    bool negative = false;
    if (p[6] & 0x20000000u) {  // fraction >= 1/2: round k up, r negative
        quadrant = (quadrant + 1) & 3;
        negative = true;
        uint64_t borrow = 0;
        for (int i = 0; i < 7; ++i) {
            const uint64_t d = (uint64_t{0} - p[i]) - borrow;
            p[i] = static_cast<uint32_t>(d);
            borrow = (d >> 32) & 1;
        }
        p[6] &= 0x3FFFFFFFu;
    }
    // The fraction p * 2^-222 as hi + lo, then times pi/2.
    double hi = 0.0, lo = 0.0;
    for (int i = 6; i >= 0; --i) {
        const DD s = TwoSum(hi, static_cast<double>(p[i]) * FromBits(static_cast<uint64_t>(1023 + 32 * i - 222) << 52));
        hi = s.hi;
        lo += s.lo;
    }
    const DD f = FastTwoSum(hi, lo);
    const DD pr = TwoProd(f.hi, kPio2Hi);
    const DD r = FastTwoSum(pr.hi, pr.lo + f.hi * kPio2Lo + f.lo * kPio2Hi);
    return negative ? Reduced{quadrant, -r.hi, -r.lo} : Reduced{quadrant, r.hi, r.lo};
}

// x = k pi/2 + r for finite x >= 0.
Reduced Reduce(double x) {
    if (x <= kPio4Hi) return {0, x, 0.0};
    if (x >= 0x1p20) return ReduceLarge(x);
    const double kd = RoundInt(x * kTwoOverPiD);
    const double t = x - kd * kPio2_1;  // exact
    const DD s = TwoSum(t, -(kd * kPio2_2));
    // kd has at most 21 bits: Dekker's product needs only the constant split.
    constexpr DD kP3 = Split(kPio2_3);
    const DD p = TwoProdShort(kd, kPio2_3, kP3);
    const DD r = TwoSum(s.hi, -p.hi);
    const double lo = ((s.lo + r.lo) - p.lo) - kd * kPio2_4;
    const DD rr = FastTwoSum(r.hi, lo);
    return {static_cast<unsigned>(static_cast<int>(kd)) & 3, rr.hi, rr.lo};
}

// sin r (cosine == false) or cos r for |r| <= pi/4 + 2^-20 given as hi + lo.
double Kernel(double rh, double rl, bool cosine) {
    const bool negative = rh < 0.0;
    if (negative) {
        rh = -rh;
        rl = -rl;
    }
    const int j = static_cast<int>(rh * 128.0 + 0.5);
    const double* row = kSinCosTable[j];
    const double bh = rh - j * (1.0 / 128);  // exact
    const double b2 = bh * bh;
    const double sb = bh * b2 * (-1.0 / 6 + b2 * (1.0 / 120 + b2 * (-1.0 / 5040)));  // sin b - b
    const double cb = b2 * (-0.5 + b2 * (1.0 / 24 + b2 * (-1.0 / 720)));         // cos b - 1
    const double sh = row[0], sl = row[1], ch = row[2], cl = row[3];
    if (!cosine) {
        const DD p = TwoProd(ch, bh);
        const DD s = TwoSum(sh, p.hi);
        const double lo = s.lo + p.lo + sl + cl * bh + (ch - sh * bh) * rl + sh * cb + ch * sb;
        const double v = s.hi + lo;
        return negative ? -v : v;
    }
    const DD p = TwoProd(sh, bh);
    const DD s = TwoSum(ch, -p.hi);
    const double lo = s.lo - p.lo + cl - sl * bh - (sh + ch * bh) * rl + ch * cb - sh * sb;
    return s.hi + lo;
}

double SinCos(double x, bool cosine) {
    const double ax = Abs(x);
    if (!(ax < std::numeric_limits<double>::infinity())) return x - x;  // NaN for NaN and infinities
    if (ax < 0x1p-27) return cosine ? 1.0 : x;
    const Reduced r = Reduce(ax);
    // sin(x) for x >= 0 by quadrant: sin r, cos r, -sin r, -cos r; cos(x)
    // one quadrant on.
    const unsigned n = (r.quadrant + (cosine ? 1 : 0)) & 3;
    double v = Kernel(r.hi, r.lo, n & 1);
    if (n & 2) v = -v;
    return (!cosine && x < 0.0) ? -v : v;
}

}  // namespace
}  // namespace maths

double sin(double x) { return maths::SinCos(x, false); }
double cos(double x) { return maths::SinCos(x, true); }

}  // namespace tk
