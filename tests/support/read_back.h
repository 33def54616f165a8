// Reading device bitmaps back through the library (native tests).
#pragma once

#include "support/dib_builder.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace testing_support {

// The whole 24-bit DIB of a bitmap as IDDBtoDIB gives it; empty when refused.
inline std::vector<BYTE> Read24(HBITMAP h, HPALETTE pal = nullptr) {
    DibGuard d(IDDBtoDIB(h, pal, 24));
    return d.h ? Bytes(d) : std::vector<BYTE>{};
}

// The distinct colours of a 24-bit DIB's pixels (rows by its padded stride).
inline std::vector<DWORD> DistinctColours(const std::vector<BYTE>& dib24) {
    std::vector<DWORD> out;
    if (dib24.size() < 40) return out;
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib24.data(), sizeof h);
    const size_t stride = PaddedStride(h.biWidth, 24);
    for (LONG y = 0; y < h.biHeight; ++y)
        for (LONG x = 0; x < h.biWidth; ++x) {
            const BYTE* p = dib24.data() + 40 + y * stride + 3 * static_cast<size_t>(x);
            out.push_back(RGB(p[2], p[1], p[0]));
        }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace testing_support
