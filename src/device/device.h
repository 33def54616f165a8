// Helpers of the device bridge shared by the conversions and the drawing
// functions.
#pragma once

#include "core/dib.h"

#include <cstdint>

// True for a handle of a GDI bitmap, palette or device context.
bool IsBitmapHandle(HBITMAP hbm);
bool IsPaletteHandle(HPALETTE hpal);
bool IsDcHandle(HDC hdc);

// A locked packed DIB ready to hand to GDI: a private 40-byte header with
// its colour table (so a caller's odd biSize never makes GDI read past the
// block) and a pointer to the pixel rows inside the block.
class GdiDib {
public:
    // Checks the DIB against its block with the table size of the exported
    // colour rule.  Null when it may go to GDI; otherwise the problem:
    // kBadFormat for a depth other than 1, 4, 8, 16, 24 or 32 bits or
    // compressed rows, kBadSize for a negative width or height, kBadBlock
    // when the table or rows would pass the block end.
    const char* Open(DibHandle dib);
    ~GdiDib();
    const BITMAPINFO* info() const { return reinterpret_cast<const BITMAPINFO*>(info_); }
    BITMAPINFOHEADER* header() { return reinterpret_cast<BITMAPINFOHEADER*>(info_); }
    const BYTE* bits() const { return bits_; }
    DWORD colors() const { return colors_; }
    LONG width() const { return reinterpret_cast<const BITMAPINFOHEADER*>(info_)->biWidth; }
    LONG height() const { return reinterpret_cast<const BITMAPINFOHEADER*>(info_)->biHeight; }

private:
    HGLOBAL dib_ = nullptr;
    const BYTE* bits_ = nullptr;
    DWORD colors_ = 0;
    alignas(4) BYTE info_[kHeaderBytes + 4 * 256] = {};
};

// Palette selected into a DC for a scope (not as background) and realised;
// the previous palette is selected back at scope end.  A null palette
// touches nothing; a handle the DC does not take (no palette, or no DC)
// leaves it as it was, as the system does.
class PaletteScope {
public:
    PaletteScope(HDC dc, HPALETTE pal) : dc_(dc), pal_(pal) {
        if (pal_) {
            old_ = SelectPalette(dc_, pal_, FALSE);
            RealizePalette(dc_);
        }
    }
    ~PaletteScope() { restore(); }
    PaletteScope(const PaletteScope&) = delete;
    PaletteScope& operator=(const PaletteScope&) = delete;
    void restore() {
        if (pal_ && old_) SelectPalette(dc_, old_, FALSE);
        pal_ = nullptr;
    }

private:
    HDC dc_;
    HPALETTE pal_;
    HPALETTE old_ = nullptr;
};

// Truncates a double toward zero the way the processor's conversion does:
// NaN and values outside the int range give INT_MIN.
int TruncToInt(double v);
