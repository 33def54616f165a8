// AutoContrast, Enhance and GrayArea: per-component point operations on the
// area of a 24-bit picture, in their DIB, bitmap and whole-picture forms.
#include "core/bitmap_form.h"
#include "core/boundary.h"
#include "core/frame.h"
#include "core/maths.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Table of 256 entries per component, interleaved: entry v of component k
// (0 blue, 1 green, 2 red) at 3 v + k.
using Interleaved = BYTE[768];

// The three component tables as tables of byte pairs: a row of pixels is
// read two bytes at a time, the pairs starting at bytes 0, 2 and 4 of every
// six holding components (0, 1), (2, 0) and (1, 2).  One lookup per two
// bytes, the same bytes as one per byte.
class PairTables {
public:
    explicit PairTables(const Interleaved& t) : pairs_(3 * 65536) {
        for (int j = 0; j < 3; ++j) {
            const int k0 = (2 * j) % 3, k1 = (2 * j + 1) % 3;
            uint16_t* out = pairs_.data() + 65536 * j;
            for (int b = 0; b < 256; ++b)
                for (int a = 0; a < 256; ++a)
                    out[a | (b << 8)] = static_cast<uint16_t>(t[3 * a + k0] | (t[3 * b + k1] << 8));
        }
        std::memcpy(single_, t, sizeof single_);
    }

    void map(const BYTE* src, BYTE* dst, LONG pixels) const {
        const uint16_t* p0 = pairs_.data();
        const uint16_t* p1 = p0 + 65536;
        const uint16_t* p2 = p1 + 65536;
        LONG x = 0;
        // Four pixels a step: the twelve bytes read as one 8-byte and one
        // 4-byte word and written the same way, six pair lookups between.
        for (; x + 4 <= pixels; x += 4, src += 12, dst += 12) {
            uint64_t a;
            uint32_t b;
            std::memcpy(&a, src, 8);
            std::memcpy(&b, src + 8, 4);
            const uint64_t lo = uint64_t{p0[a & 0xFFFF]} | uint64_t{p1[(a >> 16) & 0xFFFF]} << 16 |
                                uint64_t{p2[(a >> 32) & 0xFFFF]} << 32 | uint64_t{p0[a >> 48]} << 48;
            const uint32_t hi = uint32_t{p1[b & 0xFFFF]} | uint32_t{p2[b >> 16]} << 16;
            std::memcpy(dst, &lo, 8);
            std::memcpy(dst + 8, &hi, 4);
        }
        for (; x + 2 <= pixels; x += 2, src += 6, dst += 6) {
            const uint16_t a = p0[Pair(src)], b = p1[Pair(src + 2)], c = p2[Pair(src + 4)];
            std::memcpy(dst, &a, 2);
            std::memcpy(dst + 2, &b, 2);
            std::memcpy(dst + 4, &c, 2);
        }
        if (x < pixels)
            for (int k = 0; k < 3; ++k) dst[k] = single_[3 * src[k] + k];
    }

private:
    static unsigned Pair(const BYTE* p) { return p[0] | (p[1] << 8); }
    std::vector<uint16_t> pairs_;
    BYTE single_[768];
};

void MapArea(const EffectFrame& f, LONG y, const PairTables& t) {
    t.map(f.src.pixel(f.x0, y), f.dst.pixel(f.x0, y), f.x1 - f.x0);
}

// Least and greatest value of each component over the area.  Rows are read
// in blocks of 48 bytes (16 pixels), whose byte j always holds component
// j mod 3: three vectors of byte minima and maxima.
void ComponentRange(const EffectFrame& f, LONG y, BYTE (&lo_out)[48], BYTE (&hi_out)[48]) {
    // Local copies: the pixels cannot alias them, so the loop vectorises.
    BYTE lo[48], hi[48];
    std::memcpy(lo, lo_out, 48);
    std::memcpy(hi, hi_out, 48);
    const BYTE* p = f.src.pixel(f.x0, y);
    const size_t n = 3 * static_cast<size_t>(f.x1 - f.x0);
    size_t i = 0;
#if defined(__SSE2__)
    __m128i l[3], h[3];
    for (int v = 0; v < 3; ++v) {
        l[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo + 16 * v));
        h[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi + 16 * v));
    }
    for (; i + 48 <= n; i += 48)
        for (int v = 0; v < 3; ++v) {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16 * v));
            l[v] = _mm_min_epu8(l[v], x);
            h[v] = _mm_max_epu8(h[v], x);
        }
    for (int v = 0; v < 3; ++v) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lo + 16 * v), l[v]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(hi + 16 * v), h[v]);
    }
#endif
    for (; i + 48 <= n; i += 48)
        for (size_t j = 0; j < 48; ++j) {
            lo[j] = std::min(lo[j], p[i + j]);
            hi[j] = std::max(hi[j], p[i + j]);
        }
    for (size_t j = 0; i < n; ++i, ++j) {
        lo[j] = std::min(lo[j], p[i]);
        hi[j] = std::max(hi[j], p[i]);
    }
    std::memcpy(lo_out, lo, 48);
    std::memcpy(hi_out, hi, 48);
}

// ---- AutoContrast ----------------------------------------------------------

bool StretchContrast(const EffectFrame& f, ProgressProc cb) {
    if (cb) cb(1);
    // Both passes count rows on one counter against twice the area's rows;
    // the scan reports on every tenth row, the mapping on every 64th, each
    // through the every-fifth-row rule of the progress tick.
    const int64_t total = 2 * (int64_t{f.y1} - f.y0);
    int64_t counter = 0;
    auto tick = [&](int every) {
        ++counter;
        if (cb && counter % every == 0 && counter % 5 == 0) cb(RowPercent(counter, total));
    };
    BYTE lo48[48], hi48[48];
    std::memset(lo48, 255, sizeof lo48);
    std::memset(hi48, 0, sizeof hi48);
    // A picture without columns has nothing to scan or map, however many
    // rows it claims.
    const LONG y1 = f.src.width > 0 ? f.y1 : f.y0;
    for (LONG y = f.y0; y < y1; ++y) {
        ComponentRange(f, y, lo48, hi48);
        tick(10);
    }
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (int j = 0; j < 48; ++j) {
        lo[j % 3] = std::min<int>(lo[j % 3], lo48[j]);
        hi[j % 3] = std::max<int>(hi[j % 3], hi48[j]);
    }
    Interleaved table{};
    for (int k = 0; k < 3; ++k) {
        const int range = hi[k] - lo[k];
        if (range == 0)
            table[3 * lo[k] + k] = static_cast<BYTE>(lo[k]);
        else
            for (int j = lo[k]; j <= hi[k]; ++j) table[3 * j + k] = static_cast<BYTE>((j - lo[k]) * 255 / range);
    }
    const PairTables t(table);
    for (LONG y = f.y0; y < y1; ++y) {
        MapArea(f, y, t);
        tick(64);
    }
    if (cb) cb(100);
    return true;
}

// ---- Enhance ---------------------------------------------------------------

// 255 (v / 255)^(10 / g), rounded, at most 255.  Gammas below 1 take the
// limits of the same formula: 0 an infinite exponent (every value but 255
// becomes 0), a negative one makes every value 255.
int GammaStep(int v, int g) {
    double x;
    if (g > 0)
        x = 255.0 * tk::pow(v / 255.0, 10.0 / g);
    else if (g == 0)
        x = v == 255 ? 255.0 : 0.0;
    else
        x = 255.0;
    if (!(x <= 255.0)) x = 255.0;  // larger (or not a number)
    return static_cast<int>(x + 0.5);
}

// Lightens toward 255 (b > 0) or darkens toward 0 (b < 0) in steps of
// 65536 / b.  Where that step is 0 (b beyond 65536, -256, below -65792)
// the value stays; results past a byte keep their low 8 bits.
int BrightnessStep(int a, int b) {
    if (b == 0) return a;
    if (b > 0) {
        const int t = 65536 / b;
        return t ? (a + (255 - a) * 256 / t) % 256 : a;
    }
    const int64_t d = int64_t{b} + 256;
    const int64_t t = d ? 65536 / d : 0;
    return t ? static_cast<int>((a * 256 / t) & 255) : a;
}

// Folds the value about the middle grey and raises m / 127 to 127 / K
// (c > 0) or K / 127 (c < 0) with K = (128 - |c|) mod 256.  K = 0 with c > 0
// is the limit of an infinite exponent.
int ContrastStep(int a, int c) {
    if (c == 0) return a;
    const int m = a <= 127 ? a : 255 - a;
    const int64_t magnitude = c < 0 ? -int64_t{c} : int64_t{c};
    const int k = static_cast<int>((((128 - magnitude) % 256) + 256) % 256);
    const double base = m * 0.007874015748031496;
    double y;
    if (c > 0 && k == 0)
        y = base < 1.0 ? 0.0 : base == 1.0 ? 127.0 : 255.0;
    else
        y = 127.0 * tk::pow(base, c > 0 ? 127.0 / k : k / 127.0);
    y = y > 0.0 ? std::min(y, 255.0) : 0.0;  // also when it is not a number
    const int r = static_cast<int>(y);
    return a <= 127 ? r : 255 - r;
}

// ---- GrayArea --------------------------------------------------------------

// Grey of a pixel: s = b0 0.30, s += b1 0.59, s += b2 0.11, each step in
// double and rounded to float, then truncated.  The first two steps depend
// on two bytes only and come from a table of their 65536 pairs.
class GreyWeights {
public:
    GreyWeights() : first_two_(65536) {
        for (int b2 = 0; b2 < 256; ++b2) third_[b2] = b2 * 0.11;
        for (int b0 = 0; b0 < 256; ++b0) {
            const float s0 = static_cast<float>(b0 * 0.30);
            for (int b1 = 0; b1 < 256; ++b1) first_two_[b0 | (b1 << 8)] = static_cast<float>(s0 + b1 * 0.59);
        }
    }
    // The grey of the pixel whose bytes 0 and 1 are `pair` (byte 0 low) and
    // byte 2 is b2.
    uint32_t operator()(unsigned pair, unsigned b2) const {
        return static_cast<uint32_t>(static_cast<int>(static_cast<float>(first_two_[pair] + third_[b2])));
    }

    // Writes the grey of each of `pixels` pixels to its three bytes.
    void map(const BYTE* p, BYTE* q, LONG pixels) const {
        LONG x = 0;
        // Four pixels a step, read and written as one 8-byte and one 4-byte
        // word each: bytes g0 g0 g0 g1 g1 g1 g2 g2 | g2 g3 g3 g3.
        for (; x + 4 <= pixels; x += 4, p += 12, q += 12) {
            uint64_t a;
            uint32_t b;
            std::memcpy(&a, p, 8);
            std::memcpy(&b, p + 8, 4);
            const uint32_t g0 = (*this)(a & 0xFFFF, (a >> 16) & 0xFF);
            const uint32_t g1 = (*this)((a >> 24) & 0xFFFF, (a >> 40) & 0xFF);
            const uint32_t g2 = (*this)(a >> 48, b & 0xFF);
            const uint32_t g3 = (*this)((b >> 8) & 0xFFFF, b >> 24);
            const uint64_t lo = uint64_t{g0 * 0x010101u} | uint64_t{g1 * 0x010101u} << 24 | uint64_t{g2 * 0x0101u} << 48;
            const uint32_t hi = g2 | (g3 * 0x010101u) << 8;
            std::memcpy(q, &lo, 8);
            std::memcpy(q + 8, &hi, 4);
        }
        for (; x < pixels; ++x, p += 3, q += 3) q[0] = q[1] = q[2] = static_cast<BYTE>((*this)(p[0] | (p[1] << 8), p[2]));
    }

private:
    std::vector<float> first_two_;  // indexed by b0 | b1 << 8
    double third_[256];
};

// The whole-picture form: the bitmap form over {0, 0, width, height}.
template <class Form>
int OverWholeBitmap(HBITMAP* phbm, Form&& form) {
    if (!phbm || !*phbm) return -1;
    RECT whole = WholeBitmapArea(*phbm);
    return form(&whole);
}

}  // namespace

extern "C" {

DibHandle WINAPI AutoContrast(DibHandle src, RECT* area, ProgressProc cb) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        return WithEffectFrame(src, area, [cb](const EffectFrame& f) { return StretchContrast(f, cb); },
                               AreaBytes::Overwritten);
    });
}

DibHandle WINAPI Enhance(DibHandle src, int brightness, int contrast, int gammaBlue, int gammaGreen, int gammaRed,
                         RECT* area, ProgressProc) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        if (!area) return nullptr;
        Interleaved t;
        const int gammas[3] = {gammaBlue, gammaGreen, gammaRed};
        for (int k = 0; k < 3; ++k)
            for (int v = 0; v < 256; ++v)
                t[3 * v + k] = static_cast<BYTE>(ContrastStep(BrightnessStep(GammaStep(v, gammas[k]), brightness), contrast));
        const PairTables pairs(t);
        return RunDibForm(src, area, nullptr, Progress::None, [&](const EffectFrame& f, LONG y) { MapArea(f, y, pairs); },
                          AreaBytes::Overwritten);
    });
}

DibHandle WINAPI GrayArea(DibHandle src, RECT* area, ProgressProc) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        if (!area) return nullptr;
        const GreyWeights grey;
        return RunDibForm(
            src, area, nullptr, Progress::None,
            [&](const EffectFrame& f, LONG y) { grey.map(f.src.pixel(f.x0, y), f.dst.pixel(f.x0, y), f.x1 - f.x0); },
            AreaBytes::Overwritten);
    });
}

int WINAPI AutoContrastBMP(HBITMAP* phbm, HPALETTE* phpal, RECT* area, int flag, ProgressProc cb) {
    return Guarded<int>(-1, [&]() -> int {
        return RunBitmapForm(phbm, phpal, flag, BitmapFormSpec{}, [=](DibHandle d) { return AutoContrast(d, area, cb); });
    });
}
int WINAPI VAutoContrastBMP(HBITMAP* phbm, HPALETTE* phpal, int flag) {
    return Guarded<int>(-1, [&]() -> int {
        return OverWholeBitmap(phbm, [&](RECT* whole) { return AutoContrastBMP(phbm, phpal, whole, flag, nullptr); });
    });
}

int WINAPI EnhanceBMP(HBITMAP* phbm, HPALETTE* phpal, int brightness, int contrast, int gammaBlue, int gammaGreen,
                      int gammaRed, RECT* area, int flag, ProgressProc cb) {
    return Guarded<int>(-1, [&]() -> int {
        return RunBitmapForm(phbm, phpal, flag, BitmapFormSpec{}, [=](DibHandle d) {
            return Enhance(d, brightness, contrast, gammaBlue, gammaGreen, gammaRed, area, cb);
        });
    });
}
int WINAPI VEnhanceBMP(HBITMAP* phbm, HPALETTE* phpal, int brightness, int contrast, int gammaBlue, int gammaGreen,
                       int gammaRed, int flag) {
    return Guarded<int>(-1, [&]() -> int {
        return OverWholeBitmap(phbm, [&](RECT* whole) {
            return EnhanceBMP(phbm, phpal, brightness, contrast, gammaBlue, gammaGreen, gammaRed, whole, flag, nullptr);
        });
    });
}

int WINAPI GrayAreaBMP(HBITMAP* phbm, HPALETTE* phpal, RECT* area, int flag, ProgressProc cb) {
    return Guarded<int>(-1, [&]() -> int {
        return RunBitmapForm(phbm, phpal, flag, BitmapFormSpec{}, [=](DibHandle d) { return GrayArea(d, area, cb); });
    });
}
int WINAPI VGrayAreaBMP(HBITMAP* phbm, HPALETTE* phpal, int flag) {
    return Guarded<int>(-1, [&]() -> int {
        return OverWholeBitmap(phbm, [&](RECT* whole) { return GrayAreaBMP(phbm, phpal, whole, flag, nullptr); });
    });
}

}  // extern "C"
