// What the resampling copy, the rotation and the mirror share: reading a
// locked DIB against its block and allocating a result picture.
#pragma once

#include "core/dib.h"

#include <cstdint>

// A locked DIB whose rows have the padded stride.
struct PackedDib {
    BYTE* bits = nullptr;  // first pixel row (the bottom row)
    LONG width = 0, height = 0;
    WORD bit_count = 0;
    DWORD colors = 0;  // DibColorCount
    int64_t stride = 0;
};

// Reads a locked DIB of `size` bytes; false for a negative width or height
// or when the header, table or padded rows would pass the block end.
inline bool ReadPacked(BYTE* base, size_t size, PackedDib& out) {
    if (!base || size < kHeaderBytes) return false;
    const auto* bih = reinterpret_cast<const BITMAPINFOHEADER*>(base);
    if (bih->biWidth < 0 || bih->biHeight < 0) return false;
    const uint64_t stride = PaddedRowBytes64(bih->biWidth, bih->biBitCount);
    out.colors = DibColorCount(bih);
    if (!DibFits(size, out.colors, static_cast<int64_t>(stride), bih->biHeight)) return false;
    out.bits = base + kHeaderBytes + 4 * static_cast<size_t>(out.colors);
    out.width = bih->biWidth;
    out.height = bih->biHeight;
    out.bit_count = bih->biBitCount;
    out.stride = static_cast<int64_t>(stride);
    return true;
}

// A zero-filled block for a header and table of `table_bytes` and `rows`
// rows of `stride` bytes; null when that passes 4 GB or memory is short.
inline HGLOBAL AllocPicture(uint64_t table_bytes, uint64_t stride, uint64_t rows) {
    if (table_bytes > 0xFFFFFFFFu || (stride && rows > (0xFFFFFFFFu - table_bytes) / stride)) return nullptr;
    return AllocDib(table_bytes + stride * rows);
}
