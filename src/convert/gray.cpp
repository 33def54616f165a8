// Grey conversion: a 24-bit DIB becomes an 8-bit DIB whose index is its
// grey level; a palette DIB keeps its pixels and gets its table greyed.
#include "convert/convert.h"

namespace {

// (77 R + 151 G + 28 B) >> 8: the weights add up to 256.
inline BYTE GreyLevel(int r, int g, int b) { return static_cast<BYTE>((77 * r + 151 * g + 28 * b) >> 8); }

DibHandle Gray24(DibHandle dib) {
    BlockLock in(dib);
    const BITMAPINFOHEADER* bih = in.header();
    if (bih->biSize != 40) {
        ReportError("GrayDIB: Invallid BITMAPINFOHEADER size!");
        return nullptr;
    }
    if (bih->biCompression != 0) {
        ReportError("GrayDIB: Keine RLE-Bitmaps are not supported!");
        return nullptr;
    }
    // The rows follow biClrUsed table entries, even on a 24-bit DIB.
    convert::Geometry g;
    if (!convert::CheckGeometry("GrayDIB", bih, GlobalSize(dib), bih->biClrUsed, 24, kHeaderBytes + 4 * 256, 8, g))
        return nullptr;
    OwnedBlock result(AllocDib(g.out_size));
    if (!result) {
        ReportError("DIB24to8: out of memory!");
        return nullptr;
    }
    BlockLock out(result.get());
    BITMAPINFOHEADER* oh = out.header();
    convert::WriteHeader(oh, g, 8);
    oh->biXPelsPerMeter = kPelsPerMeter;
    oh->biYPelsPerMeter = kPelsPerMeter;
    oh->biClrUsed = 256;
    auto* table = reinterpret_cast<RGBQUAD*>(out.get() + kHeaderBytes);
    for (int i = 0; i < 256; ++i) table[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};

    const BYTE* src_rows = in.get() + g.in_offset;
    BYTE* dst_rows = out.get() + kHeaderBytes + 4 * 256;
    for (DWORD y = 0; y < g.rows; ++y) {
        const BYTE* src = src_rows + y * g.in_stride;
        BYTE* dst = dst_rows + y * g.out_stride;
        for (DWORD x = 0; x < g.width; ++x, src += 3) dst[x] = GreyLevel(src[2], src[1], src[0]);
    }
    return result.release();
}

// Palette DIBs: a copy whose table entries are greyed, reserved bytes kept.
DibHandle GrayPalette(DibHandle dib) {
    OwnedBlock copy(CopyDIB(dib));
    if (!copy) return nullptr;
    BlockLock lock(copy.get());
    const BITMAPINFOHEADER* bih = lock.header();
    if (bih->biSize != 40) {
        ReportError("GrayDIB: Invallid BITMAPINFOHEADER size!");
        return nullptr;
    }
    if (bih->biCompression != 0) {
        ReportError("GrayDIB: RLE-Bitmaps are not supported!");
        return nullptr;
    }
    const DWORD colors = PaletteColorCount(bih);
    if (!DibFits(GlobalSize(copy.get()), colors, 0, 0)) {
        ReportError("GrayDIB", kBadBlock);
        return nullptr;
    }
    auto* table = reinterpret_cast<RGBQUAD*>(lock.get() + kHeaderBytes);
    for (DWORD i = 0; i < colors; ++i) {
        const BYTE v = GreyLevel(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue);
        table[i].rgbBlue = table[i].rgbGreen = table[i].rgbRed = v;
    }
    lock.release();
    return copy.release();
}

}  // namespace

extern "C" DibHandle WINAPI GrayDIB(DibHandle dib) {
    if (!dib) {
        ReportError("GrayDIB: No dib present!");
        return nullptr;
    }
    {
        BlockLock in(dib);
        if (!convert::LockHeader(in, dib, "GrayDIB")) return nullptr;
        // Grey levels are defined for palette pictures of 1, 4 and 8 bits
        // and for true-colour pictures of 24 bits.
        const WORD bits = in.header()->biBitCount;
        if (bits != 1 && bits != 4 && bits != 8 && bits != 24) {
            ReportError("GrayDIB", kBadFormat);
            return nullptr;
        }
    }
    return GetDIBBitPerPixel(dib) == 24 ? Gray24(dib) : GrayPalette(dib);
}
