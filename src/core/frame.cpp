#include "core/frame.h"

#include <algorithm>

void AreaToRows(DibHandle dib, LONG& x0, LONG& y0, LONG& x1, LONG& y1, const RECT* area) {
    const LONG h = DibHeight(dib);
    x0 = area->left;
    x1 = area->right;
    y0 = h - area->bottom;
    y1 = h - area->top;
}

void ProgressTick(int64_t row, int64_t total, ProgressProc cb) {
    if (cb && row % 5 == 0) cb(RowPercent(row, total));
}

bool ReadPixelImage(BYTE* base, size_t size, PixelImage& out, int bytes_per_pixel) {
    if (size < kHeaderBytes) return false;
    const auto* bih = reinterpret_cast<const BITMAPINFOHEADER*>(base);
    const LONG stride = HeaderRowBytes(bih);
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
    const LONG right = std::clamp<LONG>(area.right, left, w);
    const LONG top = std::clamp<LONG>(area.top, 0, h);
    const LONG bottom = std::clamp<LONG>(area.bottom, top, h);
    x0 = left;
    x1 = right;
    y0 = h - bottom;
    y1 = h - top;
}
