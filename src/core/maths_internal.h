// What the library's elementary functions share: exact sums and products of
// doubles (double-double arithmetic without fused multiply-add), bit access,
// and the tables in maths_tables.h.  Every operation is a plain IEEE double
// operation, so SSE2 on x86-64 and on i686 give the same bits.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/maths_tables.h"

namespace tk::maths {

inline uint64_t Bits(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

inline double FromBits(uint64_t u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// |x|: clears the sign bit (andpd with SSE2), exact in any precision.
inline double Abs(double x) { return __builtin_fabs(x); }

// 2^e for -1022 <= e <= 1023.
inline double Pow2(int e) { return FromBits(static_cast<uint64_t>(e + 1023) << 52); }

// floor(log2 |x|) for finite x != 0, subnormals included.
inline int Exponent(double x) {
    const int e = static_cast<int>((Bits(x) >> 52) & 0x7FF);
    if (e) return e - 1023;
    return static_cast<int>((Bits(x * 0x1p54) >> 52) & 0x7FF) - 1023 - 54;
}

// x * 2^e, exact while the result is normal, for -2100 < e < 2100.
inline double Scaled(double x, int e) {
    while (e > 1023) {
        x *= 0x1p1023;
        e -= 1023;
    }
    while (e < -1022) {
        x *= 0x1p-1022;
        e += 1022;
    }
    return x * Pow2(e);
}

// A value hi + lo with |lo| <= ulp(hi) / 2 (or close to it).
struct DD {
    double hi;
    double lo;
};

// hi + lo == a + b exactly, for any a, b.
constexpr DD TwoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    const double e = (a - (s - bb)) + (b - bb);
    return {s, e};
}

// The same when |a| >= |b| (or a == 0).
constexpr DD FastTwoSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// Dekker's split: hi has at most 26 significant bits, hi + lo == a.
constexpr DD Split(double a) {
    const double c = 134217729.0 * a;  // 2^27 + 1
    const double hi = c - (c - a);
    return {hi, a - hi};
}

// hi + lo == a * b exactly, barring overflow and underflow (|a|, |b| below
// 2^995 and the product's error above the subnormal range).
inline DD TwoProd(double a, double b) {
    const double p = a * b;
    const DD as = Split(a), bs = Split(b);
    const double e = ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo;
    return {p, e};
}

// The same with b already split.
inline DD TwoProd(double a, double b, DD bs) {
    const double p = a * b;
    const DD as = Split(a);
    const double e = ((as.hi * bs.hi - p) + as.hi * bs.lo + as.lo * bs.hi) + as.lo * bs.lo;
    return {p, e};
}

// hi + mid + lo rounded once, for |hi| >= |mid + lo|: lo decides only
// where hi + mid + lo lies right at a midpoint between two doubles.
inline double Round3(double hi, double mid, double lo) {
    const DD t = TwoSum(mid, lo);
    const DD s = FastTwoSum(hi, t.hi);
    const double other = s.hi + 2.0 * s.lo;
    const bool tie = s.lo != 0.0 && other - s.hi == 2.0 * s.lo;
    return tie && (t.lo > 0.0) == (s.lo > 0.0) && t.lo != 0.0 ? other : s.hi;
}

// The same for a of at most 26 significant bits and b already split.
inline DD TwoProdShort(double a, double b, DD bs) {
    const double p = a * b;
    return {p, ((a * bs.hi - p) + a * bs.lo)};
}

// 1.5 * 2^52: x + kRoundShift has x rounded to an integer (ties to even) in
// its low bits, for |x| < 2^51.
inline constexpr double kRoundShift = 6755399441055744.0;

// Rounds to an integer-valued double (ties to even) for |x| < 2^51.
inline double RoundInt(double x) { return (x + kRoundShift) - kRoundShift; }

// The integer in the low bits of x + kRoundShift, for |x| < 2^31.
inline int LowInt(double shifted) { return static_cast<int>(static_cast<uint32_t>(Bits(shifted))); }

}  // namespace tk::maths
