// Blur, Engrave, Better and Bled, DIB forms: each output pixel of a 24-bit
// picture from the pixel itself and its neighbours in the unchanged source.
#include "core/frame.h"
#include "core/boundary.h"
#include "core/simd.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#define TK_X86 1
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace {

// ---- Blur -----------------------------------------------------------------

// Exact quotient of a mean: a / d for a < 256 d.  Below 2^20 the divisor
// becomes a multiplier m = ceil(2^48 / d): a m / 2^48 exceeds a / d by less
// than 256 d / 2^48 < 1 / d, too little to reach the next integer, and a m
// stays below 2^64.  Larger divisors divide.
class MeanDivisor {
public:
    void set(uint64_t d) {
        if (d == d_) return;
        d_ = d;
        m_ = d < (uint64_t{1} << 20) ? ((uint64_t{1} << 48) + d - 1) / d : 0;
    }
    BYTE operator()(uint64_t a) const { return static_cast<BYTE>(m_ ? (a * m_) >> 48 : a / d_); }

private:
    uint64_t d_ = 0, m_ = 0;
};

// a / d for a < 256 d by the 32-bit multiplier m = ceil(2^k / d) and a
// shift by k, for the divisors the vector paths take (3 <= d < 2^23): with
// 2^k >= 256 d^2, a m / 2^k exceeds a / d by less than a / 2^k <= 1 / d for
// a < 256 d, too little to reach the next integer; m < 512 d + 1 < 2^32.
struct ShortDivisor {
    uint32_t m;
    int k;
};
constexpr uint64_t kShortDivisorLimit = uint64_t{1} << 23;
ShortDivisor MakeShortDivisor(uint64_t d) {
    int k = 0;
    while ((uint64_t{1} << k) < 256 * d * d) ++k;
    return {static_cast<uint32_t>(((uint64_t{1} << k) + d - 1) / d), k};
}

// Means of the row's full windows: out[e] = (P[e + ahead] - P[e - behind]) / d
// for e in [0, count), P the running column sums.
void WindowMeansPlain(const uint32_t* p, size_t ahead, size_t behind, BYTE* out, size_t count, ShortDivisor d) {
    // The window's start as a pointer: e - behind may be negative.
    const uint32_t* back = p - behind;
    for (size_t e = 0; e < count; ++e)
        out[e] = static_cast<BYTE>((uint64_t{p[e + ahead] - back[e]} * d.m) >> d.k);
}

#ifdef TK_X86
// Four quotients from four sums: the even and odd lanes' 64-bit products.
inline __m128i DivideSse2(__m128i a, __m128i m, __m128i k) {
    const __m128i even = _mm_srl_epi64(_mm_mul_epu32(a, m), k);
    const __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(a, 32), m), k);
    return _mm_or_si128(even, _mm_slli_epi64(odd, 32));
}

void WindowMeansSse2(const uint32_t* p, size_t ahead, size_t behind, BYTE* out, size_t count, ShortDivisor d) {
    const __m128i m = _mm_set1_epi32(static_cast<int>(d.m)), k = _mm_cvtsi32_si128(d.k);
    size_t e = 0;
    for (; e + 16 <= count; e += 16) {
        __m128i q[4];
        for (int j = 0; j < 4; ++j) {
            const size_t at = e + 4 * static_cast<size_t>(j);
            const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at + ahead));
            const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at - behind));
            q[j] = DivideSse2(_mm_sub_epi32(hi, lo), m, k);
        }
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + e), bytes);
    }
    WindowMeansPlain(p + e, ahead, behind, out + e, count - e, d);
}

#define TK_AVX2 __attribute__((target("avx2"), always_inline)) inline
TK_AVX2 __m256i DivideAvx2(const uint32_t* hi, const uint32_t* lo, __m256i m, __m128i k) {
    const __m256i a = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(hi)),
                                       _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lo)));
    const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(a, m), k);
    const __m256i odd = _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), m), k);
    return _mm256_or_si256(even, _mm256_slli_epi64(odd, 32));
}

__attribute__((target("avx2"))) void WindowMeansAvx2(const uint32_t* p, size_t ahead, size_t behind, BYTE* out,
                                                    size_t count, ShortDivisor d) {
    const __m256i m = _mm256_set1_epi32(static_cast<int>(d.m));
    const __m128i k = _mm_cvtsi32_si128(d.k);
    // The packs work per 128-bit half; the permutation puts the bytes back
    // in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    size_t e = 0;
    for (; e + 32 <= count; e += 32) {
        const uint32_t* at = p + e;
        const __m256i q0 = DivideAvx2(at + ahead, at - behind, m, k);
        const __m256i q1 = DivideAvx2(at + 8 + ahead, at + 8 - behind, m, k);
        const __m256i q2 = DivideAvx2(at + 16 + ahead, at + 16 - behind, m, k);
        const __m256i q3 = DivideAvx2(at + 24 + ahead, at + 24 - behind, m, k);
        const __m256i bytes =
            _mm256_packus_epi16(_mm256_packs_epi32(q0, q1), _mm256_packs_epi32(q2, q3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + e), _mm256_permutevar8x32_epi32(bytes, order));
    }
    WindowMeansPlain(p + e, ahead, behind, out + e, count - e, d);
}
#endif

using WindowMeans = void (*)(const uint32_t*, size_t, size_t, BYTE*, size_t, ShortDivisor);
// Null on the plain path, which keeps the sliding sums.
WindowMeans ChooseWindowMeans() {
#ifdef TK_X86
    if (tk::simd::Active() >= tk::simd::Level::Avx2) return WindowMeansAvx2;
    if (tk::simd::Active() >= tk::simd::Level::Sse2) return WindowMeansSse2;
#endif
    return nullptr;
}

// Mean over the part of the (2r+1) x (2r+1) window that lies inside the area,
// by running sums: per area column the sum over the window's rows (updated by
// one row in and one row out as y advances), then a sliding sum of those
// along the row.  The integer sums are the ones the direct definition forms,
// so the quotients are the same bytes.  ColSum is wide enough for a column of
// the area's height.
//
// The vector paths take the row's sums as differences of running sums along
// it (modulo 2^32, exact since every window's sum is below that) and divide
// the full windows by multiplication; the windows cut by the area's sides
// divide as the plain path does.
template <class ColSum>
class BoxBlur {
public:
    explicit BoxBlur(int64_t radius) : r_(radius), means_(sizeof(ColSum) == 4 ? ChooseWindowMeans() : nullptr) {}

    // Rows must come in increasing order within one call; RunDibForm visits
    // them bottom to top.
    void operator()(const EffectFrame& f, LONG y) {
        const int64_t n = int64_t{f.x1} - f.x0;
        if (n <= 0) return;
        const int64_t lo = std::max<int64_t>(f.y0, y - r_);
        const int64_t hi = std::min<int64_t>(f.y1 - 1, y + r_);
        if (cols_.empty()) {
            cols_.assign(static_cast<size_t>(3 * n), 0);
            lo_ = lo;
            hi_ = lo - 1;
        }
        for (; hi_ < hi; ++hi_) AddRow(f, hi_ + 1, n, +1);
        for (; lo_ < lo; ++lo_) AddRow(f, lo_, n, -1);

        const uint64_t rows = static_cast<uint64_t>(hi - lo + 1);
        BYTE* out = f.dst.pixel(f.x0, y);
        if (means_ && n > 2 * r_ && rows * static_cast<uint64_t>(2 * r_ + 1) < kShortDivisorLimit)
            return VectorRow(out, n, rows);
        // Window columns [a, b] relative to x0, starting with x = x0.
        int64_t b = std::min<int64_t>(n - 1, r_);
        uint64_t sb = 0, sg = 0, sr = 0;
        for (int64_t i = 0; i <= b; ++i) {
            sb += cols_[3 * i];
            sg += cols_[3 * i + 1];
            sr += cols_[3 * i + 2];
        }
        for (int64_t i = 0; i < n; ++i) {
            const int64_t a = std::max<int64_t>(0, i - r_);
            div_.set(rows * static_cast<uint64_t>(b - a + 1));
            out[3 * i] = div_(sb);
            out[3 * i + 1] = div_(sg);
            out[3 * i + 2] = div_(sr);
            // Slide to i + 1: column i + 1 + r comes in, column i - r goes out.
            if (i + 1 + r_ < n) {
                b = i + 1 + r_;
                sb += cols_[3 * b];
                sg += cols_[3 * b + 1];
                sr += cols_[3 * b + 2];
            }
            if (i - r_ >= 0) {
                sb -= cols_[3 * (i - r_)];
                sg -= cols_[3 * (i - r_) + 1];
                sr -= cols_[3 * (i - r_) + 2];
            }
        }
    }

private:
    void AddRow(const EffectFrame& f, int64_t y, int64_t n, int sign) {
        const BYTE* p = f.src.pixel(f.x0, static_cast<LONG>(y));
        ColSum* c = cols_.data();
        if (sign > 0)
            for (int64_t i = 0; i < 3 * n; ++i) c[i] += p[i];
        else
            for (int64_t i = 0; i < 3 * n; ++i) c[i] -= p[i];
    }

    // n > 2r: the first and last r pixels have cut windows, the rest full ones.
    void VectorRow(BYTE* out, int64_t n, uint64_t rows) {
        const size_t len = static_cast<size_t>(3 * n);
        // run_[3 x + k]: channel k of the columns before x.
        run_.resize(len + 3);
        uint32_t* p = run_.data();
        p[0] = p[1] = p[2] = 0;
        // Three running registers: reading back the sums just stored would
        // stall on the stores.
        uint32_t sb = 0, sg = 0, sr = 0;
        for (size_t e = 0; e < len; e += 3) {
            p[e + 3] = sb += static_cast<uint32_t>(cols_[e]);
            p[e + 4] = sg += static_cast<uint32_t>(cols_[e + 1]);
            p[e + 5] = sr += static_cast<uint32_t>(cols_[e + 2]);
        }
        auto cut = [&](int64_t i) {
            const int64_t a = std::max<int64_t>(0, i - r_), b = std::min<int64_t>(n - 1, i + r_);
            div_.set(rows * static_cast<uint64_t>(b - a + 1));
            for (int64_t k = 0; k < 3; ++k) out[3 * i + k] = div_(p[3 * (b + 1) + k] - p[3 * a + k]);
        };
        for (int64_t i = 0; i < r_; ++i) cut(i);
        for (int64_t i = n - r_; i < n; ++i) cut(i);
        const size_t first = static_cast<size_t>(3 * r_);
        if (rows != full_rows_) {
            full_rows_ = rows;
            full_ = MakeShortDivisor(rows * static_cast<uint64_t>(2 * r_ + 1));
        }
        means_(p + first, static_cast<size_t>(3 * (r_ + 1)), first, out + first, len - 2 * first, full_);
    }

    int64_t r_;
    std::vector<ColSum> cols_;  // blue, green, red per area column
    int64_t lo_ = 0, hi_ = -1;  // window rows held in cols_, inclusive
    MeanDivisor div_;
    WindowMeans means_;
    std::vector<uint32_t> run_;  // running sums along the row (vector paths)
    uint64_t full_rows_ = 0;
    ShortDivisor full_{};
};

// ---- Better ---------------------------------------------------------------

// The sharpening formula per byte: c the byte, S the 3 x 3 sum of its
// channel, w and q the strength terms; one_by_q is 1 / q where q is a power
// of two (then x / q and x * (1 / q) are the same double), else 0.
struct SharpenTerms {
    double w, q, one_by_q;
};

void SharpenRowPlain(const int* slots, const BYTE* c, BYTE* out, size_t count, const SharpenTerms& k) {
    const double w = k.w, q = k.q;
    for (size_t i = 0; i < count; ++i) {
        const int S = slots[i] + slots[i + 3] + slots[i + 6];
        double v = (c[i] - S * w * (1.0 / 9)) / q + 0.5;
        // Clamping before the truncation gives the same byte as after it.
        v = v < 0.0 ? 0.0 : v;
        v = v > 255.0 ? 255.0 : v;
        out[i] = static_cast<BYTE>(static_cast<int>(v));
    }
}

#ifdef TK_X86
// Two bytes per double vector, eight per step; the operations of the plain
// loop in its order (max and min clamp as its comparisons do: v is never
// NaN).
void SharpenRowSse2(const int* slots, const BYTE* c, BYTE* out, size_t count, const SharpenTerms& k) {
    const __m128d w = _mm_set1_pd(k.w), ninth = _mm_set1_pd(1.0 / 9), q = _mm_set1_pd(k.q);
    const __m128d rq = _mm_set1_pd(k.one_by_q), half = _mm_set1_pd(0.5);
    const __m128d lo = _mm_setzero_pd(), hi = _mm_set1_pd(255.0);
    const bool multiply = k.one_by_q != 0.0;
    const __m128i zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        auto load = [&](size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(slots + at)); };
        const __m128i s0 = _mm_add_epi32(_mm_add_epi32(load(i), load(i + 3)), load(i + 6));
        const __m128i s1 = _mm_add_epi32(_mm_add_epi32(load(i + 4), load(i + 7)), load(i + 10));
        const __m128i bytes = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + i)), zero);
        const __m128i c0 = _mm_unpacklo_epi16(bytes, zero), c1 = _mm_unpackhi_epi16(bytes, zero);
        auto two = [&](__m128i s, __m128i cc) {
            __m128d v = _mm_sub_pd(_mm_cvtepi32_pd(cc), _mm_mul_pd(_mm_mul_pd(_mm_cvtepi32_pd(s), w), ninth));
            v = multiply ? _mm_mul_pd(v, rq) : _mm_div_pd(v, q);
            v = _mm_min_pd(_mm_max_pd(_mm_add_pd(v, half), lo), hi);
            return _mm_cvttpd_epi32(v);
        };
        auto four = [&](__m128i s, __m128i cc) {
            return _mm_unpacklo_epi64(two(s, cc), two(_mm_srli_si128(s, 8), _mm_srli_si128(cc, 8)));
        };
        const __m128i words = _mm_packs_epi32(four(s0, c0), four(s1, c1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(words, zero));
    }
    SharpenRowPlain(slots + i, c + i, out + i, count - i, k);
}

// Four bytes per double vector, sixteen per step.
TK_AVX2 __m256i LoadAvx2(const int* at) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)); }
// Eight 3 x 3 sums: slots i, i + 3 and i + 6 (columns x - 1, x, x + 1).
TK_AVX2 __m256i Sum3Avx2(const int* at) {
    return _mm256_add_epi32(_mm256_add_epi32(LoadAvx2(at), LoadAvx2(at + 3)), LoadAvx2(at + 6));
}
TK_AVX2 __m128i SharpenFourAvx2(__m128i s, __m128i c, const SharpenTerms& k) {
    const __m256d w = _mm256_set1_pd(k.w), ninth = _mm256_set1_pd(1.0 / 9);
    __m256d v = _mm256_sub_pd(_mm256_cvtepi32_pd(c), _mm256_mul_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(s), w), ninth));
    v = k.one_by_q != 0.0 ? _mm256_mul_pd(v, _mm256_set1_pd(k.one_by_q)) : _mm256_div_pd(v, _mm256_set1_pd(k.q));
    v = _mm256_min_pd(_mm256_max_pd(_mm256_add_pd(v, _mm256_set1_pd(0.5)), _mm256_setzero_pd()),
                      _mm256_set1_pd(255.0));
    return _mm256_cvttpd_epi32(v);
}
TK_AVX2 __m128i SharpenEightAvx2(const int* slots, const BYTE* c, const SharpenTerms& k) {
    const __m256i s = Sum3Avx2(slots);
    const __m256i cc = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c)));
    return _mm_packus_epi32(
        SharpenFourAvx2(_mm256_castsi256_si128(s), _mm256_castsi256_si128(cc), k),
        SharpenFourAvx2(_mm256_extracti128_si256(s, 1), _mm256_extracti128_si256(cc, 1), k));
}
__attribute__((target("avx2"))) void SharpenRowAvx2(const int* slots, const BYTE* c, BYTE* out, size_t count,
                                                   const SharpenTerms& k) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i lo = SharpenEightAvx2(slots + i, c + i, k);
        const __m128i hi = SharpenEightAvx2(slots + i + 8, c + i + 8, k);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
    }
    SharpenRowPlain(slots + i, c + i, out + i, count - i, k);
}
#endif

using SharpenRow = void (*)(const int*, const BYTE*, BYTE*, size_t, const SharpenTerms&);
SharpenRow ChooseSharpenRow() {
#ifdef TK_X86
    if (tk::simd::Active() >= tk::simd::Level::Avx2) return SharpenRowAvx2;
    if (tk::simd::Active() >= tk::simd::Level::Sse2) return SharpenRowSse2;
#endif
    return SharpenRowPlain;
}

// Sharpening against the 3 x 3 sum S with the picture's edges replicated:
// out = trunc((c - S * w * (1/9)) / q + 0.5), clamped to 0 ... 255.  Per row
// the vertical 3-sums of the area's columns and of one column on each side
// are formed once (at the picture's edges the side column is the edge column
// itself, which is the replication); the formula is then evaluated per byte
// as written, in double.
class Sharpen {
public:
    Sharpen(float w, float q) : terms_{w, q, PowerOfTwoReciprocal(q)}, row_(ChooseSharpenRow()) {}

    void operator()(const EffectFrame& f, LONG y) {
        if (f.x1 <= f.x0) return;
        const PixelImage& s = f.src;
        const size_t n = static_cast<size_t>(f.x1 - f.x0);
        if (sums_.size() < 3 * (n + 2)) sums_.resize(3 * (n + 2));
        const BYTE* below = s.row(y > 0 ? y - 1 : y);
        const BYTE* mid = s.row(y);
        const BYTE* above = s.row(y < s.height - 1 ? y + 1 : y);
        // Slot j holds column x0 - 1 + j, for j = 0 ... n + 1.
        int* slots = sums_.data();
        auto column = [&](LONG x, int* to) {
            for (int k = 0; k < 3; ++k) to[k] = below[3 * x + k] + mid[3 * x + k] + above[3 * x + k];
        };
        column(std::max<LONG>(f.x0 - 1, 0), slots);
        const size_t first = 3 * static_cast<size_t>(f.x0);
        for (size_t i = 0; i < 3 * n; ++i) slots[3 + i] = below[first + i] + mid[first + i] + above[first + i];
        column(std::min<LONG>(f.x1, s.width - 1), slots + 3 * (n + 1));
        row_(slots, mid + first, f.dst.row(y) + first, 3 * n, terms_);
    }

private:
    static double PowerOfTwoReciprocal(float q) {
        int e = 0;
        const double m = std::frexp(static_cast<double>(q), &e);
        return m == 0.5 || m == -0.5 ? 1.0 / q : 0.0;
    }

    SharpenTerms terms_;
    SharpenRow row_;
    std::vector<int> sums_;  // vertical 3-sums: blue, green, red per slot
};

// ---- Bled -----------------------------------------------------------------

// Each channel towards the pixel's luminance: lum in float, the blend in
// double, truncated in 64 bits (defined for every percent); the low 8 bits
// are stored, unclamped.
void BledRowPlain(const BYTE* in, BYTE* out, size_t n, float m) {
    for (size_t x = 0; x < n; ++x, in += 3, out += 3) {
        const float lum = static_cast<float>(in[0] * 0.30 + in[1] * 0.59 + in[2] * 0.11);
        for (int k = 0; k < 3; ++k) {
            const double v = (1.0 - m) * in[k] + static_cast<double>(m) * lum;
            out[k] = static_cast<BYTE>(static_cast<int64_t>(v) & 0xFF);
        }
    }
}

#ifdef TK_X86
// The plain path's operations in its order, on double vectors.  The vector
// truncation is 32 bits wide: the paths are taken only where every blend is
// below 2^30 in magnitude, so its low 8 bits are those of the 64-bit one.

// Four pixels at a time, gathered into 32-bit lanes by scalar loads.
void BledRowSse2(const BYTE* in, BYTE* out, size_t n, float m) {
    const __m128d wb = _mm_set1_pd(0.30), wg = _mm_set1_pd(0.59), wr = _mm_set1_pd(0.11);
    const __m128d keep = _mm_set1_pd(1.0 - m), mix = _mm_set1_pd(static_cast<double>(m));
    size_t x = 0;
    for (; x + 4 <= n; x += 4, in += 12, out += 12) {
        alignas(16) int32_t t[3][4];
        for (int half = 0; half < 2; ++half) {
            const BYTE* p = in + 6 * half;
            const __m128d b = _mm_setr_pd(p[0], p[3]), g = _mm_setr_pd(p[1], p[4]), r = _mm_setr_pd(p[2], p[5]);
            const __m128d sum = _mm_add_pd(_mm_add_pd(_mm_mul_pd(b, wb), _mm_mul_pd(g, wg)), _mm_mul_pd(r, wr));
            const __m128d ml = _mm_mul_pd(mix, _mm_cvtps_pd(_mm_cvtpd_ps(sum)));
            const __m128d c[3] = {b, g, r};
            for (int k = 0; k < 3; ++k)
                _mm_storel_epi64(reinterpret_cast<__m128i*>(&t[k][2 * half]),
                                 _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(keep, c[k]), ml)));
        }
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < 3; ++k) out[3 * i + k] = static_cast<BYTE>(t[k][i]);
    }
    BledRowPlain(in, out, n - x, m);
}

// Four pixels at a time: the channels gathered by a byte shuffle, the
// results' low bytes put back in place by three more.
__attribute__((target("avx2"))) void BledRowAvx2(const BYTE* in, BYTE* out, size_t n, float m) {
    const __m256d wb = _mm256_set1_pd(0.30), wg = _mm256_set1_pd(0.59), wr = _mm256_set1_pd(0.11);
    const __m256d keep = _mm256_set1_pd(1.0 - m), mix = _mm256_set1_pd(static_cast<double>(m));
    const __m128i gb = _mm_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
    const __m128i gg = _mm_setr_epi8(1, -1, -1, -1, 4, -1, -1, -1, 7, -1, -1, -1, 10, -1, -1, -1);
    const __m128i gr = _mm_setr_epi8(2, -1, -1, -1, 5, -1, -1, -1, 8, -1, -1, -1, 11, -1, -1, -1);
    const __m128i pb = _mm_setr_epi8(0, -1, -1, 4, -1, -1, 8, -1, -1, 12, -1, -1, -1, -1, -1, -1);
    const __m128i pg = _mm_setr_epi8(-1, 0, -1, -1, 4, -1, -1, 8, -1, -1, 12, -1, -1, -1, -1, -1);
    const __m128i pr = _mm_setr_epi8(-1, -1, 0, -1, -1, 4, -1, -1, 8, -1, -1, 12, -1, -1, -1, -1);
    size_t x = 0;
    // 16 bytes are read for 12: the last group of the row goes plain.
    for (; x + 6 <= n; x += 4, in += 12, out += 12) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m256d b = _mm256_cvtepi32_pd(_mm_shuffle_epi8(v, gb));
        const __m256d g = _mm256_cvtepi32_pd(_mm_shuffle_epi8(v, gg));
        const __m256d r = _mm256_cvtepi32_pd(_mm_shuffle_epi8(v, gr));
        const __m256d sum =
            _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(b, wb), _mm256_mul_pd(g, wg)), _mm256_mul_pd(r, wr));
        const __m256d ml = _mm256_mul_pd(mix, _mm256_cvtps_pd(_mm256_cvtpd_ps(sum)));
        const __m128i tb = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(keep, b), ml));
        const __m128i tg = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(keep, g), ml));
        const __m128i tr = _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(keep, r), ml));
        const __m128i px = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(tb, pb), _mm_shuffle_epi8(tg, pg)),
                                        _mm_shuffle_epi8(tr, pr));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), px);
        const int32_t last = _mm_cvtsi128_si32(_mm_srli_si128(px, 8));
        std::memcpy(out + 8, &last, 4);
    }
    BledRowPlain(in, out, n - x, m);
}
#endif

using BledRow = void (*)(const BYTE*, BYTE*, size_t, float);
BledRow ChooseBledRow(float m) {
#ifdef TK_X86
    // |v| <= (|1 - m| + |m|) 255: far from 2^30 for every percent that
    // leaves the picture recognisable.
    const double bound = (std::fabs(1.0 - m) + std::fabs(static_cast<double>(m))) * 255.0;
    if (bound < 1073741824.0) {
        if (tk::simd::Active() >= tk::simd::Level::Avx2) return BledRowAvx2;
        if (tk::simd::Active() >= tk::simd::Level::Sse2) return BledRowSse2;
    }
#endif
    return BledRowPlain;
}

}  // namespace

extern "C" DibHandle WINAPI Blur(DibHandle src, int size, RECT* area, ProgressProc cb) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        const int64_t r = (size <= 1 ? 3 : size) / 2;
        // A column of the area sums at most 255 per row.
        const bool narrow = area && int64_t{area->bottom} - area->top <= int64_t{UINT32_MAX / 255};
        if (narrow)
            return RunDibForm(src, area, cb, Progress::Cancelable, BoxBlur<uint32_t>(r), AreaBytes::Overwritten);
        return RunDibForm(src, area, cb, Progress::Cancelable, BoxBlur<uint64_t>(r), AreaBytes::Overwritten);
    });
}

extern "C" DibHandle WINAPI Engrave(DibHandle src, int band, RECT* area, ProgressProc) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        if (band < 1) return nullptr;
        // No area: the whole picture (the frame clips this to it).
        const RECT whole{0, 0, INT32_MAX, INT32_MAX};
        return WithEffectFrame(src, area ? area : &whole, [&](const EffectFrame& f) {
            const int64_t n = int64_t{f.x1} - f.x0;
            // No column or no row: nothing to band, nothing to allocate.
            if (n <= 0 || f.y1 <= f.y0) return true;
            std::vector<uint64_t> sums(static_cast<size_t>(3 * n));
            std::vector<int32_t> white_to(static_cast<size_t>(3 * n));
            MeanDivisor mean;  // the band's means, exactly
            for (int64_t y = f.y0; y < f.y1;) {
                // The band runs up to the next multiple of band, cut at y1.
                const int64_t k = band - y % band;
                const int64_t rows = std::min<int64_t>(k, f.y1 - y);
                std::fill(sums.begin(), sums.end(), 0);
                for (int64_t i = 0; i < rows; ++i) {
                    const BYTE* p = f.src.pixel(f.x0, static_cast<LONG>(y + i));
                    for (int64_t j = 0; j < 3 * n; ++j) sums[j] += p[j];
                }
                mean.set(static_cast<uint64_t>(rows));
                for (int64_t x = 0; x < n; ++x) {
                    const uint64_t b = mean(sums[3 * x]), g = mean(sums[3 * x + 1]), r = mean(sums[3 * x + 2]);
                    // Scaled by the full band height even where the band was cut.
                    const double level = (b * 0.30 + g * 0.59 + r * 0.11) * band * (1.0 / 255);
                    // Only -1 ... rows matters against row numbers 0 ... rows - 1.
                    const int32_t last = static_cast<int32_t>(
                        std::clamp<int64_t>(static_cast<int64_t>(level), -1, rows));
                    for (int k = 0; k < 3; ++k) white_to[static_cast<size_t>(3 * x + k)] = last;
                }
                // Row by row: byte j of band row i is white where i <= white_to[j].
                for (int64_t i = 0; i < rows; ++i) {
                    BYTE* out = f.dst.pixel(f.x0, static_cast<LONG>(y + i));
                    const auto row = static_cast<int32_t>(i);
                    for (size_t j = 0; j < white_to.size(); ++j) out[j] = row <= white_to[j] ? 255 : 0;
                }
                y += rows;
            }
            return true;
        }, AreaBytes::Overwritten);
    });
}

extern "C" DibHandle WINAPI Better(DibHandle src, int strength, RECT* area, ProgressProc) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        const float w = static_cast<float>(strength * 0.1);
        const float q = static_cast<float>(1.0 - w);
        // Strength 10 would divide by q = 0: refused.
        if (q == 0.0f) return nullptr;
        return RunDibForm(src, area, nullptr, Progress::None, Sharpen(w, q), AreaBytes::Overwritten);
    });
}

extern "C" DibHandle WINAPI Bled(DibHandle src, int percent, RECT* area, ProgressProc) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        const float m = static_cast<float>(percent * 0.01);
        const BledRow row = ChooseBledRow(m);
        return RunDibForm(
            src, area, nullptr, Progress::None,
            [m, row](const EffectFrame& f, LONG y) {
                row(f.src.pixel(f.x0, y), f.dst.pixel(f.x0, y), static_cast<size_t>(f.x1 - f.x0), m);
            },
            AreaBytes::Overwritten);
    });
}
