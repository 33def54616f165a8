#include "device/device.h"

#include <algorithm>
#include <climits>
#include <cstring>

bool IsBitmapHandle(HBITMAP hbm) { return hbm && GetObjectType(hbm) == OBJ_BITMAP; }
bool IsPaletteHandle(HPALETTE hpal) { return hpal && GetObjectType(hpal) == OBJ_PAL; }
bool IsDcHandle(HDC hdc) {
    if (!hdc) return false;
    const DWORD type = GetObjectType(hdc);
    return type == OBJ_DC || type == OBJ_MEMDC;
}

const char* GdiDib::Open(DibHandle dib) {
    if (!dib) return kBadBlock;
    const size_t size = GlobalSize(dib);
    auto* base = static_cast<const BYTE*>(GlobalLock(dib));
    if (!base) return kBadBlock;
    dib_ = dib;
    if (size < kHeaderBytes) return kBadBlock;
    const auto* bih = reinterpret_cast<const BITMAPINFOHEADER*>(base);
    // Only plain rows of the depths a device takes: what the device cannot
    // read is refused before anything is made from it.
    if (!DeviceBitCount(bih->biBitCount) || bih->biCompression != BI_RGB) return kBadFormat;
    colors_ = DeviceColorCount(bih);
    if (bih->biWidth < 0 || bih->biHeight < 0) return kBadSize;
    const int64_t stride = static_cast<int64_t>(PaddedRowBytes64(bih->biWidth, bih->biBitCount));
    if (!DibFits(size, colors_, stride, bih->biHeight)) return kBadBlock;
    const uint64_t table_end = kHeaderBytes + 4 * static_cast<uint64_t>(colors_);
    // The private header: 40 bytes and at most 256 entries, never more
    // than the block holds.
    const size_t entries = std::min<uint64_t>(colors_, 256);
    std::memcpy(info_, base, kHeaderBytes + 4 * entries);
    auto* own = header();
    own->biSize = kHeaderBytes;
    if (own->biClrUsed > 256) own->biClrUsed = 256;
    bits_ = base + table_end;
    return nullptr;
}

GdiDib::~GdiDib() {
    if (dib_) GlobalUnlock(dib_);
}

int TruncToInt(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT_MIN;
    return static_cast<int>(v);
}
