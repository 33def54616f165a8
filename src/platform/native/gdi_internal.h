// Shared records of the graphics device stand-in: device bitmaps, palettes,
// device contexts and regions, their registry and the colour rules that the
// object and transfer halves both use.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace gdi {

enum class Kind { Bitmap, Palette, Dc, Region };

struct Dc;

struct Bitmap {
    LONG width = 1, height = 1;
    int bpp = 1;            // 1, 4, 8, 16, 24 or 32; one plane
    LONG stride = 2;        // bmWidthBytes: rows padded to 2 bytes
    std::vector<BYTE> bits; // rows top-down
    Dc* selected_in = nullptr;  // memory DC holding it (never set for the stock bitmap)
    bool stock = false;
    bool delete_pending = false;
};

struct Palette {
    std::vector<PALETTEENTRY> entries;
    bool stock = false;
    int selections = 0;     // DCs that hold it
    bool delete_pending = false;
};

// One scan line of a region: sorted, disjoint half-open spans [x0, x1).
struct RegionRow {
    LONG y;
    std::vector<std::pair<LONG, LONG>> spans;
};

struct Region {
    std::vector<RegionRow> rows;  // sorted by y, no empty rows; made for the surface it clips
    std::vector<POINT> polygon;   // the points it was made from
    int mode = ALTERNATE;
};

struct Dc {
    bool memory = false;     // memory DC, else a screen DC from GetDC
    int depth = 32;          // the device's bits per pixel
    Bitmap* bitmap = nullptr;  // memory DC: the selected bitmap
    HGDIOBJ bitmap_handle = nullptr;
    Palette* palette = nullptr;
    HPALETTE palette_handle = nullptr;
    COLORREF bk = 0xFFFFFF;
    COLORREF text = 0;
    int stretch_mode = BLACKONWHITE;
    int map_mode = MM_TEXT;
    bool has_clip = false;
    Region clip;
};

// The registry lock; every entry point holds it for its whole run.
std::recursive_mutex& Lock();

Bitmap* FindBitmap(HGDIOBJ h);
Palette* FindPalette(HGDIOBJ h);
Dc* FindDc(HDC h);
Region* FindRegion(HGDIOBJ h);

// Registers a new bitmap of the given size and depth (zero bits); null when
// the size is refused or memory is short.
HBITMAP NewBitmap(LONG width, LONG height, int bpp);
HBITMAP StockBitmap();
// Depth a bitmap compatible with the DC gets: its selected bitmap's for a
// memory DC, the screen's otherwise.
int CompatibleDepth(const Dc* dc);

// The surface a DC draws on: its selected bitmap, or the shared screen.
Bitmap* Surface(Dc* dc);

// Colour tables.
struct Rgb {
    BYTE r, g, b;
};
const std::vector<Rgb>& Vga16();
const std::vector<Rgb>& Default256();
const std::vector<Rgb>& MonoTable();
// The colours of a 4- or 8-bit device bitmap read or drawn through dc: the
// palette selected in the DC (the default palette when none), black past
// its end.
std::vector<Rgb> DdbTable(const Dc* dc, int bpp);
// The colour table a 1-, 4- or 8-bit read of a bitmap of source_bpp gets:
// the DC's palette for palette bitmaps and on a palette device; on a
// true-colour device the fixed tables of the reference platform for
// true-colour and monochrome bitmaps.
std::vector<Rgb> ReadTable(const Dc* dc, int bpp, int source_bpp);

// Index of the nearest table colour by squared distance; the first of equal
// distances wins.
int Nearest(const std::vector<Rgb>& table, int r, int g, int b);

// Row length of a device bitmap, padded to 2 bytes; above 2^31 for the
// widest bitmaps, which are refused.
inline int64_t DdbStride(LONG width, int bpp) { return ((static_cast<int64_t>(width) * bpp + 15) >> 4) << 1; }

// Test hooks (see platform.h).
bool RecordingCopiesOn(HDC dc);
bool NextCopyFails();
void RecordCopy(HDC dc, const Dc* d, int x, int y, int w, int h, int sx, int sy, int sw, int sh, DWORD rop, BOOL result);

}  // namespace gdi
