// QVBrightness and QVGamma: in-place point operations through one 256-entry
// lookup, applied to the 24-bit pixels or to the colour table.
#include "core/dib.h"
#include "core/boundary.h"
#include "core/maths.h"
#include "core/simd.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#define TK_X86 1
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using Lookup = std::array<BYTE, 256>;

// Gamma anchor tables A15, A20, A25, A30: A_g[x] = floor(255 (x/255)^(10/g) + 0.5).
struct GammaAnchors {
    Lookup a15, a20, a25, a30;
};

Lookup AnchorTable(int g) {
    Lookup t{};
    for (int x = 0; x < 256; ++x)
        t[x] = static_cast<BYTE>(std::floor(255.0 * tk::pow(x / 255.0, 10.0 / g) + 0.5));
    return t;
}

const GammaAnchors& Anchors() {
    static const GammaAnchors anchors{AnchorTable(15), AnchorTable(20), AnchorTable(25), AnchorTable(30)};
    return anchors;
}

Lookup BrightnessLookup(int amount) {
    Lookup t{};
    // In 64 bits so that amounts near the int limits cannot overflow.
    for (int v = 0; v < 256; ++v) t[v] = static_cast<BYTE>(std::clamp<int64_t>(int64_t{v} + amount, 0, 255));
    return t;
}

Lookup GammaLookup(int g) {
    Lookup t{};
    const GammaAnchors& a = Anchors();
    if (g >= 30) return a.a30;
    if (g <= 10) {
        for (int x = 0; x < 256; ++x) t[x] = static_cast<BYTE>(x);
        return t;
    }
    // b weighs the upper table, c the lower one, in tenths.
    const int b = 2 * (g % 5);
    const int c = 10 - b;
    for (int x = 0; x < 256; ++x) {
        int upper = 0, lower = 0;
        switch (g / 5) {
            case 2: upper = a.a15[x], lower = x; break;
            case 3: upper = a.a20[x], lower = a.a15[x]; break;
            case 4: upper = a.a25[x], lower = a.a20[x]; break;
            default: upper = a.a30[x], lower = a.a25[x]; break;  // g / 5 == 5
        }
        t[x] = static_cast<BYTE>((b * upper + c * lower + 5) / 10);
    }
    return t;
}

// Entries of the table the operations rewrite: biClrUsed, else 2 to the
// power biBitCount.  Depths of 32 bits and more give a count no block holds.
uint64_t TableEntries(const BITMAPINFOHEADER* bih) {
    if (bih->biClrUsed) return bih->biClrUsed;
    return bih->biBitCount < 32 ? uint64_t{1} << bih->biBitCount : UINT64_MAX / 8;
}

// How the 24-bit rows are rewritten: through the lookup byte by byte, or by
// a faster way to the same bytes.
struct RowOp {
    const Lookup& table;
    int add = 0;          // brightness: the amount, clamped to -255 .. 255
    bool is_add = false;  // the lookup is clamp(v + add, 0, 255)
};

void LookupRow(BYTE* row, size_t n, const Lookup& t) {
    for (size_t i = 0; i < n; ++i) row[i] = t[row[i]];
}

#ifdef TK_X86
// clamp(v + add, 0, 255) is a saturating add or subtract of |add|.
void AddRowSse2(BYTE* row, size_t n, int add, const Lookup& t) {
    const __m128i k = _mm_set1_epi8(static_cast<char>(add < 0 ? -add : add));
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), add < 0 ? _mm_subs_epu8(v, k) : _mm_adds_epu8(v, k));
    }
    LookupRow(row + i, n - i, t);
}
#endif

// Two bytes a lookup: entry (hi << 8) | lo holds t[lo] | t[hi] << 8.
std::vector<uint16_t> PairLookup(const Lookup& t) {
    std::vector<uint16_t> pairs(65536);
    for (int hi = 0; hi < 256; ++hi)
        for (int lo = 0; lo < 256; ++lo) pairs[(hi << 8) | lo] = static_cast<uint16_t>(t[lo] | (t[hi] << 8));
    return pairs;
}

void PairRow(BYTE* row, size_t n, const uint16_t* pairs, const Lookup& t) {
    size_t i = 0;
    // Eight bytes a step, as four pairs; the pair table's byte order is
    // that of the loads (little-endian).
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        std::memcpy(&v, row + i, 8);
        v = uint64_t{pairs[v & 0xFFFF]} | uint64_t{pairs[(v >> 16) & 0xFFFF]} << 16 |
            uint64_t{pairs[(v >> 32) & 0xFFFF]} << 32 | uint64_t{pairs[v >> 48]} << 48;
        std::memcpy(row + i, &v, 8);
    }
    LookupRow(row + i, n - i, t);
}

// Applies the lookup in place: the blue, green and red bytes of every 24-bit
// pixel (row padding skipped), or of the colour-table entries otherwise.
// Returns 0, touching nothing, when the DIB does not fit its block.
int ApplyLookup(DibHandle dib, const RowOp& op) {
    const Lookup& t = op.table;
    if (!dib) return 0;
    BlockLock lock(dib);
    const size_t size = GlobalSize(dib);
    if (!lock || size < kHeaderBytes) return 0;
    const BITMAPINFOHEADER* bih = lock.header();
    if (bih->biBitCount == 24) {
        const int64_t w = bih->biWidth, h = bih->biHeight;
        if (w < 0 || h < 0) return 0;
        // Each row is 3 * width bytes of pixels and (width AND 3) of padding.
        const int64_t stride = 3 * w + (w & 3);
        const DWORD colors = DibColorCount(bih);
        if (!DibFits(size, colors, stride, h)) return 0;
        BYTE* row = lock.get() + kHeaderBytes + 4 * static_cast<size_t>(colors);
        const size_t n = static_cast<size_t>(3 * w);
        // Rows of no pixels: nothing to rewrite, however many there are.
        if (n == 0) return 1;
        const bool vector = tk::simd::Active() >= tk::simd::Level::Sse2;
#ifdef TK_X86
        if (vector && op.is_add) {
            for (int64_t y = 0; y < h; ++y, row += stride) AddRowSse2(row, n, op.add, t);
            return 1;
        }
#endif
        // The pair table pays for itself from about a million bytes.
        if (vector && n * static_cast<uint64_t>(h) >= (uint64_t{1} << 20)) {
            const std::vector<uint16_t> pairs = PairLookup(t);
            for (int64_t y = 0; y < h; ++y, row += stride) PairRow(row, n, pairs.data(), t);
            return 1;
        }
        for (int64_t y = 0; y < h; ++y, row += stride) LookupRow(row, n, t);
        return 1;
    }
    const uint64_t n = TableEntries(bih);
    if (n > (size - kHeaderBytes) / 4) return 0;
    auto* quads = reinterpret_cast<RGBQUAD*>(lock.get() + kHeaderBytes);
    for (uint64_t i = 0; i < n; ++i) {
        quads[i].rgbBlue = t[quads[i].rgbBlue];
        quads[i].rgbGreen = t[quads[i].rgbGreen];
        quads[i].rgbRed = t[quads[i].rgbRed];
    }
    return 1;
}

}  // namespace

extern "C" int WINAPI QVBrightness(DibHandle dib, int amount) {
    return Guarded<int>(0, [&]() -> int {
        const Lookup t = BrightnessLookup(amount);
        return ApplyLookup(dib, RowOp{t, static_cast<int>(std::clamp(amount, -255, 255)), true});
    });
}

extern "C" int WINAPI QVGamma(DibHandle dib, int gamma) {
    return Guarded<int>(0, [&]() -> int {
        const Lookup t = GammaLookup(gamma);
        return ApplyLookup(dib, RowOp{t});
    });
}
