// Input checks and header writing shared by the converters.
#include "convert/convert.h"

namespace convert {

// Gatekeeping and header output for a conversion, used in a fixed order. The lock check comes
// first, because the geometry check reads the header it vouches for; the header writer then takes
// its sizes from the filled Geometry. Either check reports under the caller's name and gives
// false, which ends the conversion.
bool LockHeader(BlockLock& lock, DibHandle dib, const char* name) {
    if (!lock || GlobalSize(dib) < kHeaderBytes) {
        ReportError(name, kBadBlock);
        return false;
    }
    return true;
}

bool CheckGeometry(const char* name, const BITMAPINFOHEADER* bih, size_t block, uint64_t in_entries,
                   unsigned in_bits, uint64_t out_head, unsigned out_bits, Geometry& g) {
    // Must precede the casts below, which would turn -1 into a huge unsigned value; top-down DIBs,
    // with negative height, are therefore refused.
    if (bih->biWidth < 0 || bih->biHeight < 0) {
        ReportError(name, kBadSize);
        return false;
    }
    const uint64_t w = static_cast<uint64_t>(bih->biWidth);
    const uint64_t h = static_cast<uint64_t>(bih->biHeight);
    // For example, 10 pixels at 1 bit need 2 bytes, padded to 4, so 100 rows add 400 to out_head.
    const uint64_t out_stride = PaddedRowBytes64(bih->biWidth, out_bits);
    const uint64_t out_size = out_head + out_stride * h;  // below 2^63: w, h < 2^31
    if (out_size > 0xFFFFFFFFu) {
        ReportError(name, kBadSize);
        return false;
    }
    const uint64_t in_stride = PaddedRowBytes64(bih->biWidth, in_bits);
    if (!DibFits(block, static_cast<int64_t>(in_entries), static_cast<int64_t>(in_stride), static_cast<int64_t>(h))) {
        ReportError(name, kBadBlock);
        return false;
    }
    // Written only once both checks pass, so a failure leaves g untouched.
    g.width = static_cast<DWORD>(w);
    g.height = static_cast<DWORD>(h);
    // A picture without columns has no pixels, however many rows it claims.
    g.rows = w == 0 || in_stride == 0 ? 0 : g.height;
    g.in_offset = kHeaderBytes + 4 * static_cast<size_t>(in_entries);
    g.in_stride = static_cast<size_t>(in_stride);
    g.out_stride = static_cast<size_t>(out_stride);
    // Cannot truncate: out_size, already limited to 32 bits, includes this product.
    g.out_image = static_cast<DWORD>(out_stride * h);
    g.out_size = static_cast<DWORD>(out_size);
    return true;
}

// Leaves resolution and colour counts to the caller.
void WriteHeader(BITMAPINFOHEADER* out, const Geometry& g, WORD bits) {
    out->biSize = 40;
    out->biWidth = static_cast<LONG>(g.width);
    out->biHeight = static_cast<LONG>(g.height);
    out->biPlanes = 1;
    out->biBitCount = bits;
    out->biCompression = 0;
    out->biSizeImage = g.out_image;
}

}  // namespace convert
