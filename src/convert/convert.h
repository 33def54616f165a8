// Bit-depth and grey conversion: pieces shared by the converters and the
// two internal 24-bit narrowing steps.
#pragma once

#include "core/dib.h"

#include <cstdint>

namespace convert {

// Layout of one conversion: the input's first row, both strides and the
// output block size, all checked to fit.
struct Geometry {
    DWORD width = 0;
    DWORD height = 0;
    DWORD rows = 0;         // rows with pixels to convert: none when a row holds none
    size_t in_offset = 0;   // first input row from the block start
    size_t in_stride = 0;   // padded input row length
    size_t out_stride = 0;  // padded output row length
    DWORD out_image = 0;    // out_stride * height
    DWORD out_size = 0;     // header + table + out_image
};

// Locks a handed-in DIB; reports `name`: kBadBlock and gives false when the
// block cannot be locked or is too small for a header.
bool LockHeader(BlockLock& lock, DibHandle dib, const char* name);

// Checks sizes and block of a locked input whose rows start after
// `in_entries` colour-table entries, at `in_bits` per pixel, for an output
// of `out_head` bytes of header and table plus rows at `out_bits`.
// Negative sizes or an output past 32 bits report kBadSize, an input whose
// table or rows pass the block end kBadBlock.
bool CheckGeometry(const char* name, const BITMAPINFOHEADER* bih, size_t block, uint64_t in_entries,
                   unsigned in_bits, uint64_t out_head, unsigned out_bits, Geometry& g);

// Writes the fields every output header shares: size 40, the geometry's
// width and height, one plane, `bits`, uncompressed, the image size.
void WriteHeader(BITMAPINFOHEADER* out, const Geometry& g, WORD bits);

// Runs `second` on the result of `first` and frees that intermediate; null
// as soon as a step gives null.
template <class First, class Second>
DibHandle Chain(DibHandle dib, First first, Second second) {
    OwnedBlock mid(first(dib));
    if (!mid) return nullptr;
    return second(mid.get());
}

}  // namespace convert

// The narrowing steps behind DIB24To1, DIB8To1, DIB4To1 (black and white
// by luminance) and DIB24To4, DIB8To4 (fixed 16 colours).  Both diffuse the
// error into the DIB they are given, so callers hand them a copy.  Not
// exported.
DibHandle DIB24To1Internal(DibHandle dib);
DibHandle DIB24To4Internal(DibHandle dib);
