/*
 * Turns top-down area rectangles into bottom-up row ranges, checks a DIB's layout against its
 * block, and copies a DIB around an area. WithEffectFrame depends on the order: ReadPixelImage
 * fills the source image, ClipAreaToRows derives the bounds from its size, and CopyOutsideArea
 * then uses both.
 */
#include "core/frame.h"

#include <algorithm>
#include <cstring>

void AreaToRows(DibHandle dib, LONG& x0, LONG& y0, LONG& x1, LONG& y1, const RECT* area) {
    const LONG h = DibHeight(dib);
    x0 = area->left;
    x1 = area->right;
    y0 = h - area->bottom;
    y1 = h - area->top;
}

void ProgressTick(int64_t row, int64_t total, ProgressProc cb) {
    // Row 0 counts as a fifth row, so a run from the bottom reports 0 first.
    if (cb && row % 5 == 0) cb(RowPercent(row, total));
}

bool ReadPixelImage(BYTE* base, size_t size, PixelImage& out, int bytes_per_pixel) {
    if (size < kHeaderBytes) return false;
    const auto* bih = reinterpret_cast<const BITMAPINFOHEADER*>(base);
    const LONG stride = HeaderRowBytes(bih);
    // The product is formed in 64 bits so that a huge width cannot wrap and pass; negative heights
    // are refused too.
    if (bih->biWidth < 0 || bih->biHeight < 0 || stride < bytes_per_pixel * static_cast<int64_t>(bih->biWidth)) return false;
    const DWORD colors = DibColorCount(bih);
    if (!DibFits(size, colors, stride, bih->biHeight)) return false;
    out.bits = base + kHeaderBytes + 4 * static_cast<size_t>(colors);
    out.stride = stride;
    out.width = bih->biWidth;
    out.height = bih->biHeight;
    out.colors = colors;
    return true;
}

void ClipAreaToRows(const RECT& area, LONG w, LONG h, LONG& x0, LONG& y0, LONG& x1, LONG& y1) {
    const LONG left = std::clamp<LONG>(area.left, 0, w);
    // With the clamped left as lower limit, a reversed area becomes empty: 50 to 20 in width 100
    // gives 50 to 50.
    const LONG right = std::clamp<LONG>(area.right, left, w);
    const LONG top = std::clamp<LONG>(area.top, 0, h);
    const LONG bottom = std::clamp<LONG>(area.bottom, top, h);
    x0 = left;
    x1 = right;
    y0 = h - bottom;
    y1 = h - top;
}

void CopyOutsideArea(BYTE* to, const BYTE* from, size_t size, const void* frame) {
    // Only src and the bounds are set by now; WithEffectFrame fills dst after the copy.
    const auto& f = *static_cast<const EffectFrame*>(frame);
    const size_t stride = static_cast<size_t>(f.src.stride);
    const size_t bits = kHeaderBytes + 4 * static_cast<size_t>(f.src.colors);
    // An empty area: the whole block.
    if (f.x0 >= f.x1 || f.y0 >= f.y1) {
        std::memcpy(to, from, size);
        return;
    }
    // Header, table and the rows below the area; per area row the bytes left
    // and right of it (padding included); the rows above and the rest.
    const size_t first = bits + static_cast<size_t>(f.y0) * stride;
    const size_t left = 3 * static_cast<size_t>(f.x0), right = 3 * static_cast<size_t>(f.x1);
    std::memcpy(to, from, first);
    for (LONG y = f.y0; y < f.y1; ++y) {
        const size_t row = bits + static_cast<size_t>(y) * stride;
        std::memcpy(to + row, from + row, left);
        // For x1 = 5 and stride 32 this copies bytes 15 to 31; x1 <= width keeps the length from
        // going negative.
        std::memcpy(to + row + right, from + row + right, stride - right);
    }
    const size_t end = bits + static_cast<size_t>(f.y1) * stride;
    std::memcpy(to + end, from + end, size - end);
}
