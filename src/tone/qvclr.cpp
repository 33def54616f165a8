// QVBrightness and QVGamma: in-place point operations through one 256-entry
// lookup, applied to the 24-bit pixels or to the colour table.
#include "core/dib.h"
#include "core/maths.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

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

// Applies the lookup in place: the blue, green and red bytes of every 24-bit
// pixel (row padding skipped), or of the colour-table entries otherwise.
// Returns 0, touching nothing, when the DIB does not fit its block.
int ApplyLookup(DibHandle dib, const Lookup& t) {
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
        for (int64_t y = 0; y < h; ++y, row += stride)
            for (int64_t i = 0; i < 3 * w; ++i) row[i] = t[row[i]];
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

extern "C" int WINAPI QVBrightness(DibHandle dib, int amount) { return ApplyLookup(dib, BrightnessLookup(amount)); }

extern "C" int WINAPI QVGamma(DibHandle dib, int gamma) { return ApplyLookup(dib, GammaLookup(gamma)); }
