// Graphics helpers shared by the native tests and the Windows test program:
// a memory context to draw on, logical palettes, varied picture bytes and
// device bitmaps made from them.
#pragma once

#include "platform/platform.h"

#include <cstring>
#include <vector>

namespace testing_support {

// A memory DC with a new bitmap selected: compatible with the screen, or of
// `bpp` bits when given.  Everything is let go at scope end.
struct Canvas {
    HDC dc;
    HBITMAP bitmap;
    HGDIOBJ old;
    Canvas(LONG w, LONG h, int bpp = 0) {
        HDC screen = GetDC(nullptr);
        dc = CreateCompatibleDC(screen);
        bitmap = bpp ? CreateBitmap(w, h, 1, static_cast<UINT>(bpp), nullptr) : CreateCompatibleBitmap(screen, w, h);
        ReleaseDC(nullptr, screen);
        old = SelectObject(dc, bitmap);
    }
    ~Canvas() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
    COLORREF at(int x, int y) const { return GetPixel(dc, x, y); }
    // Colour at (x, y) as 0xRRGGBB.
    DWORD rgb(int x, int y) const {
        const COLORREF c = at(x, y);
        return (static_cast<DWORD>(GetRValue(c)) << 16) | (static_cast<DWORD>(GetGValue(c)) << 8) | GetBValue(c);
    }
    // First byte of the bitmap's bits (the leftmost pixels of a monochrome row).
    BYTE mono_byte() const {
        BYTE b[2] = {};
        GetBitmapBits(bitmap, 2, b);
        return b[0];
    }
};

// The BITMAP record of a device bitmap (zero for a handle that is none).
inline BITMAP BitmapInfo(HBITMAP h) {
    BITMAP bm{};
    GetObjectA(h, sizeof bm, &bm);
    return bm;
}

// A logical palette of 0xRRGGBB colours; the caller deletes it.
inline HPALETTE MakePalette(const std::vector<DWORD>& rgb) {
    std::vector<BYTE> buf(4 + 4 * rgb.size());
    auto* l = reinterpret_cast<LOGPALETTE*>(buf.data());
    l->palVersion = 0x300;
    l->palNumEntries = static_cast<WORD>(rgb.size());
    for (size_t i = 0; i < rgb.size(); ++i) {
        const PALETTEENTRY e{static_cast<BYTE>(rgb[i] >> 16), static_cast<BYTE>(rgb[i] >> 8), static_cast<BYTE>(rgb[i]), 0};
        std::memcpy(buf.data() + 4 + 4 * i, &e, 4);
    }
    return CreatePalette(l);
}

// 256 greys: entry i is (i, i, i).
inline std::vector<DWORD> GreyRamp() {
    std::vector<DWORD> g(256);
    for (DWORD i = 0; i < 256; ++i) g[i] = i * 0x010101u;
    return g;
}

// n bytes that differ from their neighbours in every bit position, for
// pictures whose every pixel and index is exercised.
inline std::vector<BYTE> VariedBytes(size_t n) {
    std::vector<BYTE> bits(n);
    for (size_t i = 0; i < n; ++i) bits[i] = static_cast<BYTE>(i * 37 + (i >> 3));
    return bits;
}

// A device bitmap of the given depth filled with VariedBytes.
inline HBITMAP MakeVariedBitmap(LONG w, LONG h, int bpp) {
    const LONG stride = ((w * bpp + 15) >> 4) << 1;
    const std::vector<BYTE> bits = VariedBytes(static_cast<size_t>(stride) * h);
    return CreateBitmap(w, h, 1, static_cast<UINT>(bpp), bits.data());
}

// True when no lock is held on the block: after one more lock, GlobalUnlock
// answers FALSE exactly when the count drops back to zero.
inline bool IsUnlocked(HGLOBAL h) {
    if (!GlobalLock(h)) return false;
    return GlobalUnlock(h) == FALSE;
}

#ifndef _WIN32
// The stand-in's screen at another depth for a scope (32 bits after it).
struct ScreenDepth {
    explicit ScreenDepth(int bits) { SetScreenBitsPerPixel(bits); }
    ~ScreenDepth() { SetScreenBitsPerPixel(32); }
    ScreenDepth(const ScreenDepth&) = delete;
    ScreenDepth& operator=(const ScreenDepth&) = delete;
};
#endif

}  // namespace testing_support
