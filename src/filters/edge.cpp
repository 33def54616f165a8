// Edge: every pixel of the area becomes the rounded magnitude of the 3 x 3
// Sobel gradient of each colour channel, scaled by 10 / scale; the picture's
// border rows and columns that the area reaches turn black.
#include "core/bitmap_form.h"
#include "core/boundary.h"
#include "core/frame.h"
#include "device/device.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TESKOR_EDGE_AVX2 1
#endif

namespace {

// The integer square root of v rounded to the nearest integer: r = floor of
// the root, plus 1 when v - r^2 > r.
uint32_t RoundedSqrt(uint32_t v) {
    uint32_t r = static_cast<uint32_t>(std::sqrt(static_cast<double>(v)));
    while (uint64_t{r} * r > v) --r;
    while (uint64_t{r + 1} * (r + 1) <= v) ++r;
    return v - r * r > r ? r + 1 : r;
}

BYTE SobelByte(const BYTE* pr, const BYTE* cu, const BYTE* nx, size_t b, uint32_t gain) {
    const size_t L = b - 3, R = b + 3;
    const int gx = (pr[R] + 2 * cu[R] + nx[R]) - (pr[L] + 2 * cu[L] + nx[L]);
    const int gy = (nx[L] + 2 * nx[b] + nx[R]) - (pr[L] + 2 * pr[b] + pr[R]);
    const uint32_t m = RoundedSqrt(static_cast<uint32_t>(gx * gx + gy * gy));
    return static_cast<BYTE>(std::min<uint32_t>(255, (m * gain) >> 16));
}

#ifdef TESKOR_EDGE_AVX2
#define TESKOR_WIDE __attribute__((target("avx2"), always_inline)) inline

TESKOR_WIDE __m256i WideLoad(const BYTE* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

TESKOR_WIDE __m256i WideScale(__m256i v, __m256 g) {
    const __m256 vf = _mm256_cvtepi32_ps(v);
    const __m256 r = _mm256_cvtepi32_ps(_mm256_cvttps_epi32(_mm256_sqrt_ps(vf)));
    const __m256 up = _mm256_and_ps(_mm256_cmp_ps(_mm256_sub_ps(vf, _mm256_mul_ps(r, r)), r, _CMP_GT_OQ), _mm256_set1_ps(1.0f));
    const __m256 p = _mm256_min_ps(_mm256_mul_ps(_mm256_add_ps(r, up), g), _mm256_set1_ps(255.0f * 65536.0f));
    return _mm256_srli_epi32(_mm256_cvttps_epi32(p), 16);
}

// The same arithmetic as the eight-byte loop, sixteen bytes at a time, for
// processors that have the wider instructions.  Returns where it stopped.
__attribute__((target("avx2"))) size_t SobelRowWide(const BYTE* pr, const BYTE* cu, const BYTE* nx, BYTE* out,
                                                    size_t b, size_t b1, uint32_t gain) {
    const __m256 g = _mm256_set1_ps(static_cast<float>(gain));
    for (; b + 16 <= b1; b += 16) {
        const __m256i pl = WideLoad(pr + b - 3), pc = WideLoad(pr + b), pq = WideLoad(pr + b + 3);
        const __m256i cl = WideLoad(cu + b - 3), cq = WideLoad(cu + b + 3);
        const __m256i nl = WideLoad(nx + b - 3), nc = WideLoad(nx + b), nq = WideLoad(nx + b + 3);
        const __m256i gx = _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(pq, nq), _mm256_add_epi16(cq, cq)),
                                            _mm256_add_epi16(_mm256_add_epi16(pl, nl), _mm256_add_epi16(cl, cl)));
        const __m256i gy = _mm256_sub_epi16(_mm256_add_epi16(_mm256_add_epi16(nl, nq), _mm256_add_epi16(nc, nc)),
                                            _mm256_add_epi16(_mm256_add_epi16(pl, pq), _mm256_add_epi16(pc, pc)));
        // Unpacking works within each 128-bit half; the packs below restore
        // the order, and the last permute joins the two halves' bytes.
        const __m256i lo = _mm256_unpacklo_epi16(gx, gy), hi = _mm256_unpackhi_epi16(gx, gy);
        const __m256i words =
            _mm256_packs_epi32(WideScale(_mm256_madd_epi16(lo, lo), g), WideScale(_mm256_madd_epi16(hi, hi), g));
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b), _mm256_castsi256_si128(bytes));
    }
    return b;
}

bool HasWideVectors() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

// Bytes b0 ... b1 - 1 of one row, from the source rows below (pr), at (cu)
// and above (nx); every byte has its neighbours 3 bytes to each side.
void SobelRow(const BYTE* pr, const BYTE* cu, const BYTE* nx, BYTE* out, size_t b0, size_t b1, uint32_t gain) {
    size_t b = b0;
#ifdef TESKOR_EDGE_AVX2
    if (HasWideVectors()) b = SobelRowWide(pr, cu, nx, out, b, b1, gain);
#endif
#ifdef __SSE2__
    // Eight bytes at a time in 16-bit lanes.  Gx^2 + Gy^2 < 2^22 and its
    // root are exact in single precision, so the truncated root is the
    // integer root and the rounding test is exact.  The gain (at most
    // 655360) times a root (at most 1443) is exact below 2^24; beyond
    // 255 * 65536 the result is 255 whatever the rounding above.
    const __m128i zero = _mm_setzero_si128();
    const __m128 one = _mm_set1_ps(1.0f), cap = _mm_set1_ps(255.0f * 65536.0f);
    const __m128 g = _mm_set1_ps(static_cast<float>(gain));
    auto load = [&](const BYTE* p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    };
    auto scale = [&](__m128i v) {
        const __m128 vf = _mm_cvtepi32_ps(v);
        const __m128 r = _mm_cvtepi32_ps(_mm_cvttps_epi32(_mm_sqrt_ps(vf)));
        const __m128 up = _mm_and_ps(_mm_cmpgt_ps(_mm_sub_ps(vf, _mm_mul_ps(r, r)), r), one);
        const __m128 p = _mm_min_ps(_mm_mul_ps(_mm_add_ps(r, up), g), cap);
        return _mm_srli_epi32(_mm_cvttps_epi32(p), 16);
    };
    for (; b + 8 <= b1; b += 8) {
        const __m128i pl = load(pr + b - 3), pc = load(pr + b), pq = load(pr + b + 3);
        const __m128i cl = load(cu + b - 3), cq = load(cu + b + 3);
        const __m128i nl = load(nx + b - 3), nc = load(nx + b), nq = load(nx + b + 3);
        const __m128i gx = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(pq, nq), _mm_add_epi16(cq, cq)),
                                         _mm_add_epi16(_mm_add_epi16(pl, nl), _mm_add_epi16(cl, cl)));
        const __m128i gy = _mm_sub_epi16(_mm_add_epi16(_mm_add_epi16(nl, nq), _mm_add_epi16(nc, nc)),
                                         _mm_add_epi16(_mm_add_epi16(pl, pq), _mm_add_epi16(pc, pc)));
        const __m128i lo = _mm_unpacklo_epi16(gx, gy), hi = _mm_unpackhi_epi16(gx, gy);
        const __m128i words = _mm_packs_epi32(scale(_mm_madd_epi16(lo, lo)), scale(_mm_madd_epi16(hi, hi)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + b), _mm_packus_epi16(words, words));
    }
#endif
    for (; b < b1; ++b) out[b] = SobelByte(pr, cu, nx, b, gain);
}

void SobelPass(const EffectFrame& f, uint32_t gain, ProgressProc cb) {
    const PixelImage &s = f.src, &d = f.dst;
    LONG x0 = f.x0, y0 = f.y0, x1 = f.x1, y1 = f.y1;
    const bool left = x0 == 0, right = x1 == s.width, bottom = y0 == 0, top = y1 == s.height;
    if (left) x0 = 1;
    if (bottom) y0 = 1;
    if (right) x1 = s.width - 1;
    if (top) y1 = s.height - 1;

    if (bottom) std::memset(d.row(0), 0, static_cast<size_t>(d.stride));
    const int64_t total = int64_t{y1} - y0;
    for (LONG y = y0, k = 1; y < y1; ++y, ++k) {
        BYTE* out = d.row(y);
        if (left) std::memset(out, 0, 3);
        if (x1 > x0) SobelRow(s.row(y - 1), s.row(y), s.row(y + 1), out, 3 * size_t(x0), 3 * size_t(x1), gain);
        if (right) std::memset(out + 3 * size_t(s.width - 1), 0, static_cast<size_t>(d.stride) - 3 * size_t(s.width - 1));
        ProgressTick(k, total, cb);
    }
    if (top) std::memset(d.row(s.height - 1), 0, static_cast<size_t>(d.stride));
}

}  // namespace

extern "C" {

DibHandle WINAPI Edge(DibHandle src, int scale, RECT* area, ProgressProc cb) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        // Scale 0 has no gain: refused, as are a missing area or picture.
        if (!src || !area || scale == 0) return nullptr;
        BlockLock src_lock(src);
        EffectFrame f;
        if (!src_lock || !ReadPixelImage(src_lock.get(), GlobalSize(src), f.src)) return nullptr;
        OwnedBlock result(QVImageCopy(src, 0, 0, nullptr, 0));
        if (!result) return nullptr;
        BlockLock dst_lock(result.get());
        if (!dst_lock || !ReadPixelImage(dst_lock.get(), GlobalSize(result.get()), f.dst) ||
            f.dst.width != f.src.width || f.dst.height != f.src.height)
            return nullptr;
        ClipAreaToRows(*area, f.src.width, f.src.height, f.x0, f.y0, f.x1, f.y1);
        if (cb) cb(1);
        // An area without pixels leaves the copy as it is.
        if (f.x1 > f.x0 && f.y1 > f.y0) SobelPass(f, 0xA0000u / static_cast<uint32_t>(scale), cb);
        if (cb) cb(100);
        dst_lock.release();
        return result.release();
    });
}

int WINAPI EdgeBMP(HBITMAP* phbm, HPALETTE* phpal, int scale, RECT* area, int flag, ProgressProc cb) {
    return Guarded<int>(-1, [&]() -> int {
        return RunBitmapForm(phbm, phpal, flag, BitmapFormSpec{}, [=](DibHandle d) { return Edge(d, scale, area, cb); });
    });
}

int WINAPI VEdgeBMP(HBITMAP* phbm, HPALETTE* phpal, double scale, int flag) {
    return Guarded<int>(-1, [&]() -> int {
        if (!phbm || !*phbm) return -1;
        RECT area = WholeBitmapArea(*phbm);
        return EdgeBMP(phbm, phpal, TruncToInt(scale), &area, flag, nullptr);
    });
}

}  // extern "C"
