// Jiggle and PixelFix in their three forms: rows of the area shifted
// sideways by a sine, triangle or random amount; bytes that stand out from
// the mean of their neighbours replaced by that mean.
#include "filters/artistic.h"
#include "core/boundary.h"

#include "core/maths.h"
#include "core/random.h"
#include "core/simd.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#define TK_X86 1
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Shift of the area's row n (counted from its lowest row).  A period of 0
// has no wave: its rows stay where they are.
int64_t JiggleShift(int64_t n, int period, int amplitude, int mode) {
    if (mode == 0) {
        if (period == 0) return 0;
        return static_cast<int64_t>(tk::sin(static_cast<double>(n * 2) * kPi / period) * amplitude);
    }
    if (mode == 1) {
        if (period == 0) return 0;
        const int64_t s = 2 * (n % period) * amplitude / period;
        return s > amplitude ? 2 * int64_t{amplitude} - s : s;
    }
    return tk::rand() % (2 * int64_t{amplitude} + 1) - amplitude;
}

// The area's part of row y, shifted right by s (left for s < 0), the
// vacated places repeating the edge pixel the content moved away from.  A
// shift of the area's width or more leaves that edge pixel everywhere.
void ShiftRow(const EffectFrame& f, LONG y, int64_t s) {
    const int64_t n = int64_t{f.x1} - f.x0;
    // Unshifted rows are already in the copy.
    if (n <= 0 || s == 0) return;
    const BYTE* in = f.src.pixel(f.x0, y);
    BYTE* out = f.dst.pixel(f.x0, y);
    const int64_t k = std::min<int64_t>(s < 0 ? -s : s, n);
    const size_t kept = static_cast<size_t>(3 * (n - k));
    const BYTE* edge = s < 0 ? in + 3 * (n - 1) : in;
    BYTE* fill = s < 0 ? out + kept : out;
    if (s < 0)
        std::memcpy(out, in + 3 * k, kept);
    else
        std::memcpy(out + 3 * k, in, kept);
    for (int64_t i = 0; i < k; ++i, fill += 3) std::memcpy(fill, edge, 3);
}

// ---- PixelFix ---------------------------------------------------------------

// The byte of channel k of (x, y), or the mean of its neighbours where the
// two differ by more than the threshold.  At the picture's edges only the
// neighbours that exist count (5 on an edge, 3 in a corner).
BYTE FixAtEdge(const PixelImage& s, LONG x, LONG y, int k, int threshold) {
    int sum = 0, count = 0;
    for (LONG dy = -1; dy <= 1; ++dy)
        for (LONG dx = -1; dx <= 1; ++dx) {
            const LONG xx = x + dx, yy = y + dy;
            if ((dx || dy) && xx >= 0 && xx < s.width && yy >= 0 && yy < s.height) {
                sum += s.pixel(xx, yy)[k];
                ++count;
            }
        }
    const int m = count == 8 ? sum >> 3 : sum / count;
    const int c = s.pixel(x, y)[k];
    return static_cast<BYTE>(std::abs(m - c) > threshold ? m : c);
}

// Bytes [0, n) of a row with a row above and below and a column on either
// side (all within the picture): the 8-neighbour sum per byte, its mean m
// against the byte c, m where they differ by more than t (in -1 ... 255).
void FixInnerPlain(const BYTE* mid, size_t stride, BYTE* out, size_t n, int t) {
    const BYTE* below = mid - stride;
    const BYTE* above = mid + stride;
    // Signed indices: i - 3 reaches left of the first column.
    for (ptrdiff_t i = 0; i < static_cast<ptrdiff_t>(n); ++i) {
        const int sum = below[i - 3] + below[i] + below[i + 3] + mid[i - 3] + mid[i + 3] + above[i - 3] + above[i] +
                        above[i + 3];
        const int m = sum >> 3, c = mid[i];
        const int d = m > c ? m - c : c - m;
        out[i] = static_cast<BYTE>(d > t ? m : c);
    }
}

#ifdef TK_X86
// The same in 16-bit lanes (a sum of 8 bytes stays below 2048): 8 bytes a
// step; the loads reach no further than the plain loop's.
void FixInnerSse2(const BYTE* mid, size_t stride, BYTE* out, size_t n, int t) {
    const BYTE* below = mid - stride;
    const BYTE* above = mid + stride;
    const __m128i zero = _mm_setzero_si128(), tv = _mm_set1_epi16(static_cast<short>(t));
    auto at = [&](const BYTE* p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    };
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i sum = _mm_add_epi16(
            _mm_add_epi16(_mm_add_epi16(at(below + i - 3), at(below + i)), _mm_add_epi16(at(below + i + 3), at(mid + i - 3))),
            _mm_add_epi16(_mm_add_epi16(at(mid + i + 3), at(above + i - 3)), _mm_add_epi16(at(above + i), at(above + i + 3))));
        const __m128i m = _mm_srli_epi16(sum, 3), c = at(mid + i);
        const __m128i d = _mm_max_epi16(_mm_sub_epi16(m, c), _mm_sub_epi16(c, m));
        const __m128i use_m = _mm_cmpgt_epi16(d, tv);
        const __m128i v = _mm_or_si128(_mm_and_si128(use_m, m), _mm_andnot_si128(use_m, c));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(v, v));
    }
    FixInnerPlain(mid + i, stride, out + i, n - i, t);
}

#define TK_AVX2 __attribute__((target("avx2"), always_inline)) inline
TK_AVX2 __m256i Widen16Avx2(const BYTE* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// 16 bytes a step.
__attribute__((target("avx2"))) void FixInnerAvx2(const BYTE* mid, size_t stride, BYTE* out, size_t n, int t) {
    const BYTE* below = mid - stride;
    const BYTE* above = mid + stride;
    const __m256i tv = _mm256_set1_epi16(static_cast<short>(t));
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i sum = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_add_epi16(Widen16Avx2(below + i - 3), Widen16Avx2(below + i)),
                             _mm256_add_epi16(Widen16Avx2(below + i + 3), Widen16Avx2(mid + i - 3))),
            _mm256_add_epi16(_mm256_add_epi16(Widen16Avx2(mid + i + 3), Widen16Avx2(above + i - 3)),
                             _mm256_add_epi16(Widen16Avx2(above + i), Widen16Avx2(above + i + 3))));
        const __m256i m = _mm256_srli_epi16(sum, 3), c = Widen16Avx2(mid + i);
        const __m256i d = _mm256_abs_epi16(_mm256_sub_epi16(m, c));
        const __m256i v = _mm256_blendv_epi8(c, m, _mm256_cmpgt_epi16(d, tv));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
    }
    FixInnerPlain(mid + i, stride, out + i, n - i, t);
}
#endif

using FixInner = void (*)(const BYTE*, size_t, BYTE*, size_t, int);
FixInner ChooseFixInner() {
#ifdef TK_X86
    if (tk::simd::Active() >= tk::simd::Level::Avx2) return FixInnerAvx2;
    if (tk::simd::Active() >= tk::simd::Level::Sse2) return FixInnerSse2;
#endif
    return FixInnerPlain;
}

class FixRows {
public:
    explicit FixRows(int threshold) : threshold_(threshold), inner_(ChooseFixInner()) {}

    void operator()(const EffectFrame& f, LONG y) const {
        const PixelImage& s = f.src;
        // In a picture under 2 pixels wide or high every pixel lies on two
        // opposite edges, which no divisor of the rule covers: left as it is.
        if (s.width < 2 || s.height < 2 || f.x1 <= f.x0) return;
        auto edges = [&](LONG from, LONG to) {
            for (LONG x = from; x < to; ++x)
                for (int k = 0; k < 3; ++k) f.dst.pixel(x, y)[k] = FixAtEdge(s, x, y, k, threshold_);
        };
        const LONG xa = std::max<LONG>(f.x0, 1), xb = std::min<LONG>(f.x1, s.width - 1);
        if (y == 0 || y == s.height - 1 || xa >= xb) return edges(f.x0, f.x1);
        edges(f.x0, xa);
        // Differences lie in 0 ... 255, so the threshold matters only in -1 ... 255.
        inner_(f.src.pixel(xa, y), static_cast<size_t>(f.src.stride), f.dst.pixel(xa, y),
               3 * static_cast<size_t>(xb - xa), std::clamp(threshold_, -1, 255));
        edges(xb, f.x1);
    }

private:
    int threshold_;
    FixInner inner_;
};

}  // namespace

extern "C" {

DibHandle WINAPI Jiggle(DibHandle src, int period, int amplitude, int mode, RECT* area, ProgressProc cb) {
    return Guarded<DibHandle>(nullptr, [&] {
        return WithEffectFrame(src, area, [&](const EffectFrame& f) {
            if (cb) cb(1);
            if (mode == 1) tk::srand(SeedTime());
            // An area of no columns has nothing to shift, however many rows.
            const LONG y1 = f.x1 > f.x0 ? f.y1 : f.y0;
            for (LONG y = f.y0; y < y1; ++y) ShiftRow(f, y, JiggleShift(int64_t{y} - f.y0, period, amplitude, mode));
            if (cb) cb(100);
            return true;
        });
    });
}

int WINAPI JiggleBMP(HBITMAP* phbm, HPALETTE* phpal, int period, int amplitude, int mode, RECT* area, int flag,
                     ProgressProc cb) {
    return Guarded<int>(-1, [&]() -> int {
        return StandardBitmapForm(phbm, phpal, flag,
                                  [=](DibHandle d) { return Jiggle(d, period, amplitude, mode, area, cb); });
    });
}

int WINAPI VJiggleBMP(HBITMAP* phbm, HPALETTE* phpal, int period, int amplitude, int mode, int flag) {
    return Guarded<int>(-1, [&]() -> int {
        return OverWholeBitmap(
            phbm, [&](RECT* area) { return JiggleBMP(phbm, phpal, period, amplitude, mode, area, flag, nullptr); });
    });
}

DibHandle WINAPI PixelFix(DibHandle src, int threshold, RECT* area, ProgressProc cb) {
    return Guarded<DibHandle>(nullptr,
                              [&] { return RunDibForm(src, area, cb, Progress::Cancelable, FixRows(threshold)); });
}

int WINAPI PixelFixBMP(HBITMAP* phbm, HPALETTE* phpal, int threshold, RECT* area, int flag, ProgressProc cb) {
    return Guarded<int>(-1, [&]() -> int {
        return StandardBitmapForm(phbm, phpal, flag, [=](DibHandle d) { return PixelFix(d, threshold, area, cb); });
    });
}

int WINAPI VPixelFixBMP(HBITMAP* phbm, HPALETTE* phpal, int threshold, int flag) {
    return Guarded<int>(-1, [&]() -> int {
        return OverWholeBitmap(phbm, [&](RECT* area) { return PixelFixBMP(phbm, phpal, threshold, area, flag, nullptr); });
    });
}

}  // extern "C"
