/*
 * Turns a locked DIB block into a checked Source view and starts the header of a result from such
 * a view; the view points into the block, so the lock must outlast it.
 */
#include "tone/colour.h"

#include <algorithm>
#include <cstring>

namespace colour {

bool ReadSource(const BYTE* base, size_t size, Source& out) {
    if (!base || size < kHeaderBytes) return false;
    const auto* bih = reinterpret_cast<const BITMAPINFOHEADER*>(base);
    const unsigned depth = bih->biBitCount;
    if (depth != 1 && depth != 4 && depth != 8 && depth != 24) return false;
    if (bih->biWidth < 0 || bih->biHeight < 0) return false;
    const uint64_t stride = PaddedRowBytes64(bih->biWidth, depth);
    const DWORD colors = DibColorCount(bih);
    // Everything below relies on this bound, and since `out` is written only after it, a false
    // return leaves `out` untouched.
    if (!DibFits(size, colors, static_cast<int64_t>(stride), bih->biHeight)) return false;
    out.header = bih;
    out.bits = base + kHeaderBytes + 4 * static_cast<size_t>(colors);
    out.stride = static_cast<size_t>(stride);
    out.width = static_cast<DWORD>(bih->biWidth);
    out.height = static_cast<DWORD>(bih->biHeight);
    out.depth = depth;
    out.colors = colors;
    out.table.fill(RGBQUAD{0, 0, 0, 0});
    // At most 256 entries are copied, though `bits` above skips all `colors` entries; with 16
    // colours, entries 16 to 255 stay black.
    std::memcpy(out.table.data(), base + kHeaderBytes, 4 * std::min<size_t>(colors, 256));
    return true;
}

void WriteHeader(BITMAPINFOHEADER* out, const Source& s, WORD bits, bool with_resolution) {
    std::memset(out, 0, sizeof *out);
    out->biSize = 40;
    out->biWidth = static_cast<LONG>(s.width);
    out->biHeight = static_cast<LONG>(s.height);
    out->biPlanes = 1;
    out->biBitCount = bits;
    if (with_resolution) {
        // Reads through the source block, which must still be locked here.
        out->biXPelsPerMeter = s.header->biXPelsPerMeter;
        out->biYPelsPerMeter = s.header->biYPelsPerMeter;
    }
}

}  // namespace colour
