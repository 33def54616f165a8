// Objects of the graphics device stand-in: the handle registry, device
// bitmaps, palettes, device contexts and polygon regions, with the Windows
// names, failure values and selection rules.
#include "platform/native/gdi_internal.h"
#include "platform/native/nothrow.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>

namespace gdi {
namespace {

// Owns one registered object: kind names the one pointer that is filled, the others stay null. The
// object sits on the heap, so the raw pointers kept in Dc and in Bitmap::selected_in survive other
// handles being added or erased; they die only with their own entry.
struct Entry {
    Kind kind;
    std::unique_ptr<Bitmap> bitmap;
    std::unique_ptr<Palette> palette;
    std::unique_ptr<Dc> dc;
    std::unique_ptr<Region> region;
};

// Handles are never reused: a stale handle stays invalid.
uintptr_t g_next = 0x10000;
// Copied into Dc::depth when a DC is made, so a change reaches only DCs created afterwards.
int g_screen_bpp = 32;
// GetDeviceCaps reports the same two numbers as literals for HORZRES and VERTRES; change them
// together.
constexpr LONG kScreenWidth = 1024, kScreenHeight = 768;
// A 32-bit process cannot hold more; refusing larger bitmaps keeps the
// builds alike.
constexpr int64_t kMaxBitmapBytes = 0x7FFFFFFF;

std::map<uintptr_t, Entry>& Registry() {
    static std::map<uintptr_t, Entry> m;
    return m;
}

// A handle of another kind counts as absent, which lets SelectObject and DeleteObject probe one
// kind after another. Null needs no test of its own, since numbering starts at 0x10000 and key 0
// is not handed out.
Entry* FindEntry(const void* h, Kind kind) {
    auto it = Registry().find(reinterpret_cast<uintptr_t>(h));
    if (it == Registry().end() || it->second.kind != kind) return nullptr;
    return &it->second;
}

// Takes ownership and hands out the next number, in steps of 4: 0x10000, 0x10004 and so on. The
// number is used up before the insertion, so if that throws, the number is skipped and the object
// is freed with its Entry.
void* Register(Entry e) {
    uintptr_t h = g_next;
    g_next += 4;
    Registry().emplace(h, std::move(e));
    return reinterpret_cast<void*>(h);
}

// Destroys the object along with its entry, so copy whatever is still needed from it first. An
// unknown handle is ignored.
void Erase(const void* h) { Registry().erase(reinterpret_cast<uintptr_t>(h)); }

struct Stock {
    HBITMAP bitmap = nullptr;
    HPALETTE palette = nullptr;
};

// Builds the stock bitmap and the default palette on the first call and registers them like
// ordinary objects, so the Find functions work on them too. Their stock flag is what makes
// DeleteObject leave them in place.
Stock& Stocks() {
    static Stock s;
    if (!s.bitmap) {
        auto b = std::make_unique<Bitmap>();
        // The Bitmap defaults already describe one 1-bit pixel with a stride of 2, so two zero
        // bytes are the whole store.
        b->bits.assign(2, 0);
        b->stock = true;
        Entry e{Kind::Bitmap, std::move(b), nullptr, nullptr, nullptr};
        s.bitmap = static_cast<HBITMAP>(Register(std::move(e)));
        auto p = std::make_unique<Palette>();
        static const BYTE kDefault[20][3] = {
            {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00}, {0x00, 0x00, 0x80},
            {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xC0, 0xC0, 0xC0}, {0xC0, 0xDC, 0xC0}, {0xA6, 0xCA, 0xF0},
            {0xFF, 0xFB, 0xF0}, {0xA0, 0xA0, 0xA4}, {0x80, 0x80, 0x80}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00},
            {0xFF, 0xFF, 0x00}, {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
        };
        // The order of the twenty entries matters: Default256 puts the first ten at indices 0 to 9
        // and the last ten at 246 to 255.
        for (const auto& c : kDefault) p->entries.push_back(PALETTEENTRY{c[0], c[1], c[2], 0});
        p->stock = true;
        Entry pe{Kind::Palette, nullptr, std::move(p), nullptr, nullptr};
        s.palette = static_cast<HPALETTE>(Register(std::move(pe)));
    }
    return s;
}

// The shared screen surface, made on first use at the screen's depth.
std::unique_ptr<Bitmap>& ScreenSurface() {
    // Held outside the registry, so the screen has no handle and does not show up in
    // PlatformLiveGdiObjects.
    static std::unique_ptr<Bitmap> s;
    return s;
}

void FreeBitmap(HGDIOBJ h) { Erase(h); }

// Drops the DC's hold on its palette and finishes a deletion that DeleteObject postponed: the last
// DC to let go erases it. The handle is saved first because the DC's fields are cleared before the
// erase.
void ReleasePalette(Dc* d) {
    Palette* p = d->palette;
    if (!p) return;
    HPALETTE h = d->palette_handle;
    d->palette = nullptr;
    d->palette_handle = nullptr;
    if (--p->selections == 0 && p->delete_pending) Erase(h);
}

// Empties the DC's bitmap slot and carries out a postponed deletion, after which the bitmap's
// pointer and handle are dead. Callers must put another bitmap in the slot or destroy the DC.
void ReleaseBitmap(Dc* d) {
    Bitmap* b = d->bitmap;
    if (!b) return;
    HGDIOBJ h = d->bitmap_handle;
    d->bitmap = nullptr;
    d->bitmap_handle = nullptr;
    // The stock bitmap may sit in many DCs at once and has no selected_in to undo.
    if (b->stock) return;
    b->selected_in = nullptr;
    if (b->delete_pending) FreeBitmap(h);
}

// Makes a DC at the current screen depth holding the default palette. A memory DC also starts with
// the stock bitmap, which is why CompatibleDepth gives 1 for a fresh one; a screen DC keeps a null
// bitmap and draws on the shared surface.
HDC NewDc(bool memory) {
    auto d = std::make_unique<Dc>();
    d->memory = memory;
    d->depth = g_screen_bpp;
    Stock& s = Stocks();
    Palette* palette = FindPalette(s.palette);
    d->palette = palette;
    d->palette_handle = s.palette;
    if (memory) {
        d->bitmap = FindBitmap(s.bitmap);
        d->bitmap_handle = s.bitmap;
    }
    Entry e{Kind::Dc, nullptr, nullptr, std::move(d), nullptr};
    HDC h = static_cast<HDC>(Register(std::move(e)));
    // Counted once the DC exists: a registry that cannot grow changes nothing.
    palette->selections++;
    return h;
}

// Both releases must come before the erase, which destroys d. They may erase a bitmap or palette
// that was waiting for this DC.
void FreeDc(HDC h, Dc* d) {
    ReleaseBitmap(d);
    ReleasePalette(d);
    Erase(h);
}

// Tells a single rectangle from other shapes: every row must carry the same single span and the
// rows must follow without a gap. Rows 3, 4 and 5 with [2, 7) are simple; without row 4, or with
// [2, 8) in one of them, the region is complex.
int RegionType(const Region& r) {
    if (r.rows.empty()) return NULLREGION;
    const auto& first = r.rows.front();
    if (first.spans.size() != 1) return COMPLEXREGION;
    for (size_t i = 0; i < r.rows.size(); ++i) {
        const auto& row = r.rows[i];
        if (row.spans != first.spans) return COMPLEXREGION;
        if (i && row.y != r.rows[i - 1].y + 1) return COMPLEXREGION;
    }
    return SIMPLEREGION;
}

// Ceiling of num / den for den > 0.
int64_t CeilDiv(int64_t num, int64_t den) { return num >= 0 ? (num + den - 1) / den : -((-num) / den); }

// Scan conversion: on each scan line y, an edge from (x1, y1) to (x2, y2)
// with y1 <= y < y2 crosses at x = x1 + (y - y1)(x2 - x1)/(y2 - y1); the
// pixels from the ceiling of one crossing up to the ceiling of the next are
// inside.  Shared edges of neighbouring polygons thus give each pixel to
// exactly one of them.  Only the scan lines [lo, hi) are made: a region
// clips one surface, and rows outside it are never drawn.
void Rasterise(Region& r, int64_t lo, int64_t hi) {
    // Rows are always rebuilt from the polygon, so the same region can be converted again when its
    // surface changes height.
    r.rows.clear();
    const auto& p = r.polygon;
    const size_t n = p.size();
    // Two points enclose nothing: CreatePolygonRgn accepts them, and the region ends up without
    // rows.
    if (n < 3) return;
    LONG ymin = p[0].y, ymax = p[0].y;
    for (const auto& q : p) {
        ymin = std::min(ymin, q.y);
        ymax = std::max(ymax, q.y);
    }
    struct Cross {
        int64_t x;
        int dir;
    };
    std::vector<Cross> xs;
    // ymax itself is left out because an edge does not cover its lower end: a square from y 2 to y
    // 5 gives rows 2, 3 and 4.
    for (int64_t y = std::max<int64_t>(ymin, lo); y < std::min<int64_t>(ymax, hi); ++y) {
        xs.clear();
        for (size_t i = 0; i < n; ++i) {
            // The modulo joins the last point to the first, so callers need not repeat the
            // starting point.
            POINT a = p[i], b = p[(i + 1) % n];
            // A horizontal edge crosses no scan line, and its zero height would become the divisor
            // below.
            if (a.y == b.y) continue;
            // Direction of the edge as the polygon lists it, 1 for downward and -1 for upward. It
            // is recorded before the swap loses it, and only the WINDING rule reads it.
            int dir = 1;
            if (a.y > b.y) {
                std::swap(a, b);
                dir = -1;
            }
            // The half-open test counts a corner between two descending edges once, not twice; a
            // double count would upset the pairing of crossings.
            if (y < a.y || y >= b.y) continue;
            const int64_t den = static_cast<int64_t>(b.y) - a.y;
            // The whole crossing is put over den so that the division rounds once. For the edge
            // (0, 0) to (10, 4) at y = 1, num is 10 and den is 4, and the crossing 2.5 becomes
            // pixel 3. The factors are widened first because their product can exceed 32 bits.
            const int64_t num = static_cast<int64_t>(a.x) * den + (y - a.y) * (static_cast<int64_t>(b.x) - a.x);
            xs.push_back({CeilDiv(num, den), dir});
        }
        // Equal x values may land in either order: the span between them is empty and add drops
        // it.
        std::sort(xs.begin(), xs.end(), [](const Cross& u, const Cross& v) { return u.x < v.x; });
        RegionRow row{static_cast<LONG>(y), {}};
        // Appends a span and joins it to the previous one when they touch or overlap, so [2, 5)
        // and [5, 9) become [2, 9). This keeps the spans disjoint, and RegionType depends on it to
        // recognise a rectangle by its single span. Calls must come in ascending x.
        auto add = [&](int64_t x0, int64_t x1) {
            if (x1 <= x0) return;
            if (!row.spans.empty() && row.spans.back().second >= x0)
                row.spans.back().second = std::max<LONG>(row.spans.back().second, static_cast<LONG>(x1));
            else
                row.spans.emplace_back(static_cast<LONG>(x0), static_cast<LONG>(x1));
        };
        // WINDING fills wherever the running sum of directions is not zero, ALTERNATE between
        // every other pair. For two nested squares drawn the same way round, with crossings at 0,
        // 3, 6 and 9, the sums are 1, 2, 1 and WINDING fills [0, 9), while ALTERNATE fills [0, 3)
        // and [6, 9).
        if (r.mode == WINDING) {
            int wind = 0;
            for (size_t i = 0; i + 1 < xs.size(); ++i) {
                wind += xs[i].dir;
                if (wind != 0) add(xs[i].x, xs[i + 1].x);
            }
        } else {
            for (size_t i = 0; i + 1 < xs.size(); i += 2) add(xs[i].x, xs[i + 1].x);
        }
        // RegionType reads the first row's spans and takes an empty row list to mean an empty
        // region, so a row without spans must not be stored.
        if (!row.spans.empty()) r.rows.push_back(std::move(row));
    }
}

// Test hooks.
HDC g_record_dc = nullptr;
std::vector<PlatformCopy> g_records;
// Copies that may still succeed before the forced failures begin; a negative value turns the hook
// off. g_regions_left counts regions in the same way.
int g_copies_left = -1;
int g_regions_left = -1;

}  // namespace

// Recursive because entry points call each other with the lock held, as SelectObject does with
// SelectClipRgn.
std::recursive_mutex& Lock() {
    static std::recursive_mutex m;
    return m;
}

// Null for a null, stale or foreign handle, as with the other three lookups. The pointer is
// borrowed from the registry and is good only while the caller holds the lock and the entry
// exists.
Bitmap* FindBitmap(HGDIOBJ h) {
    Entry* e = FindEntry(h, Kind::Bitmap);
    return e ? e->bitmap.get() : nullptr;
}
Palette* FindPalette(HGDIOBJ h) {
    Entry* e = FindEntry(h, Kind::Palette);
    return e ? e->palette.get() : nullptr;
}
Dc* FindDc(HDC h) {
    Entry* e = FindEntry(h, Kind::Dc);
    return e ? e->dc.get() : nullptr;
}
Region* FindRegion(HGDIOBJ h) {
    Entry* e = FindEntry(h, Kind::Region);
    return e ? e->region.get() : nullptr;
}

HBITMAP StockBitmap() { return Stocks().bitmap; }

// Sizes must be positive here; the entry points deal with zero and negative ones beforehand.
// Failing to get memory for the bitmap gives null, but adding it to the registry can still throw,
// so callers run this inside NoThrow.
HBITMAP NewBitmap(LONG width, LONG height, int bpp) {
    if (width <= 0 || height <= 0) return nullptr;
    const int64_t stride = DdbStride(width, bpp);
    // Testing the stride alone first keeps the product within 64 bits, as both factors are then
    // below 2^31. The limit also makes the cast to LONG below lossless.
    if (stride > kMaxBitmapBytes || stride * height > kMaxBitmapBytes) return nullptr;
    auto b = std::unique_ptr<Bitmap>(new (std::nothrow) Bitmap);
    if (!b) return nullptr;
    try {
        b->bits.assign(static_cast<size_t>(stride * height), 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    b->width = width;
    b->height = height;
    b->bpp = bpp;
    b->stride = static_cast<LONG>(stride);
    Entry e{Kind::Bitmap, std::move(b), nullptr, nullptr, nullptr};
    return static_cast<HBITMAP>(Register(std::move(e)));
}

int CompatibleDepth(const Dc* dc) {
    if (dc->memory) return dc->bitmap ? dc->bitmap->bpp : 1;
    return dc->depth;
}

Bitmap* Surface(Dc* dc) {
    if (dc->memory) return dc->bitmap;
    auto& s = ScreenSurface();
    // The surface has the depth of the DC that asks. A DC of another depth, made after
    // SetScreenBitsPerPixel changed the setting, replaces it with a black one and the old pixels
    // are gone.
    if (!s || s->bpp != dc->depth) {
        auto b = std::make_unique<Bitmap>();
        b->width = kScreenWidth;
        b->height = kScreenHeight;
        b->bpp = dc->depth;
        b->stride = static_cast<LONG>(DdbStride(kScreenWidth, dc->depth));
        b->bits.assign(static_cast<size_t>(b->stride) * kScreenHeight, 0);
        b->stock = true;
        s = std::move(b);
    }
    return s.get();
}

// Not in the order of the default palette: index 7 is 0x808080 here but 0xC0C0C0 there, so indices
// cannot be carried from one table to the other.
const std::vector<Rgb>& Vga16() {
    static const std::vector<Rgb> t = {
        {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
        {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0x80, 0x80, 0x80},
        {0xC0, 0xC0, 0xC0}, {0xFF, 0x00, 0x00}, {0x00, 0xFF, 0x00}, {0xFF, 0xFF, 0x00},
        {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}, {0x00, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF},
    };
    return t;
}

// The 256-colour table of a true-colour device: a colour cube with red in 8
// levels varying fastest, green in 8 and blue in 4, whose first and last
// ten entries are the twenty colours of the default palette.
const std::vector<Rgb>& Default256() {
    static const std::vector<Rgb> t = [] {
        std::vector<Rgb> v(256);
        // Index 100, for example, has red 100 % 8 = 4, green 12 % 8 = 4 and blue 100 / 64 = 1,
        // giving the colour (128, 128, 64).
        for (int i = 0; i < 256; ++i)
            v[i] = Rgb{static_cast<BYTE>((i % 8) * 32), static_cast<BYTE>(((i / 8) % 8) * 32),
                       static_cast<BYTE>((i / 64) * 64)};
        const auto& d = FindPalette(Stocks().palette)->entries;
        for (int i = 0; i < 10; ++i) {
            v[i] = Rgb{d[i].peRed, d[i].peGreen, d[i].peBlue};
            v[246 + i] = Rgb{d[10 + i].peRed, d[10 + i].peGreen, d[10 + i].peBlue};
        }
        return v;
    }();
    return t;
}

const std::vector<Rgb>& MonoTable() {
    static const std::vector<Rgb> t = {{0, 0, 0}, {0xFF, 0xFF, 0xFF}};
    return t;
}

std::vector<Rgb> DdbTable(const Dc* dc, int bpp) {
    if (bpp == 1) return MonoTable();
    const Palette* pal = dc && dc->palette ? dc->palette : FindPalette(Stocks().palette);
    // Always full size, so any index of that depth has a colour. With the default palette at 8
    // bits, entries 20 to 255 stay black; a palette longer than the table is cut off.
    std::vector<Rgb> t(size_t{1} << bpp, Rgb{0, 0, 0});
    const auto& e = pal->entries;
    for (size_t i = 0; i < t.size() && i < e.size(); ++i) t[i] = Rgb{e[i].peRed, e[i].peGreen, e[i].peBlue};
    return t;
}

std::vector<Rgb> ReadTable(const Dc* dc, int bpp, int source_bpp) {
    if (bpp == 1) return MonoTable();
    // An 8-bit read of a 24-bit bitmap thus gets Default256 through a 32-bit DC, but the DC's
    // palette through an 8-bit one.
    if (source_bpp == 4 || source_bpp == 8 || (dc && dc->depth <= 8)) return DdbTable(dc, bpp);
    return bpp == 4 ? Vga16() : Default256();
}

int Nearest(const std::vector<Rgb>& table, int r, int g, int b) {
    int best = 0;
    // Larger than any distance between two byte colours (3 * 255 * 255 = 195075), so the first
    // entry always replaces it. An empty table yields index 0.
    int best_d = 0x7FFFFFFF;
    for (size_t i = 0; i < table.size(); ++i) {
        const int dr = r - table[i].r, dg = g - table[i].g, db = b - table[i].b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < best_d) {
            best_d = d;
            best = static_cast<int>(i);
            if (d == 0) break;
        }
    }
    return best;
}

bool RecordingCopiesOn(HDC dc) { return dc && dc == g_record_dc; }

// Uses up one permitted copy per call, so it must be asked once per copy. After a setting of 2,
// two calls return false and all later ones true, until the count is set again.
bool NextCopyFails() {
    if (g_copies_left < 0) return false;
    if (g_copies_left == 0) return true;
    --g_copies_left;
    return false;
}

void RecordCopy(HDC dc, const Dc* d, int x, int y, int w, int h, int sx, int sy, int sw, int sh, DWORD rop,
                BOOL result) {
    if (!RecordingCopiesOn(dc)) return;
    // Stores the caller's raw arguments, negative sizes included, and failed copies too. d may be
    // null when the handle was bad, and the record is then unclipped.
    PlatformCopy c{x, y, w, h, sx, sy, sw, sh, rop, result, d && d->has_clip, {}};
    if (c.clipped) c.clip = d->clip.polygon;
    g_records.push_back(std::move(c));
}

}  // namespace gdi

using namespace gdi;

extern "C" {

// Depths other than the six listed are ignored and leave the setting as it was.
void SetScreenBitsPerPixel(int bits) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32) g_screen_bpp = bits;
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits) {
    return standin::NoThrow<HBITMAP>(nullptr, [&]() -> HBITMAP {
        std::lock_guard<std::recursive_mutex> g(Lock());
        if (planes != 1 || bits_per_pixel > 32) return nullptr;
        if (width == 0 || height == 0) return StockBitmap();
        // Rounds up to the next supported depth: 0 becomes 1, 5 becomes 8 and 17 becomes 24.
        int bpp = bits_per_pixel <= 1 ? 1 : bits_per_pixel <= 4 ? 4 : bits_per_pixel <= 8 ? 8
                : bits_per_pixel <= 16 ? 16 : bits_per_pixel <= 24 ? 24 : 32;
        // Negative sizes are taken by their magnitude, as the reference does.
        const int64_t w = width < 0 ? -static_cast<int64_t>(width) : width;
        // Widened before negating, because the magnitude of INT_MIN does not fit an int; the next
        // line refuses it.
        const int64_t h = height < 0 ? -static_cast<int64_t>(height) : height;
        if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) return nullptr;
        HBITMAP hb = NewBitmap(static_cast<LONG>(w), static_cast<LONG>(h), bpp);
        if (hb && bits) {
            Bitmap* b = FindBitmap(hb);
            // No length is passed in, so the caller's buffer must hold every row, top-down and
            // padded to 2 bytes. An 8-bit bitmap of 5 x 3 has a stride of 6 and reads 18 bytes.
            std::memcpy(b->bits.data(), bits, b->bits.size());
        }
        return hb;
    });
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height) {
    return standin::NoThrow<HBITMAP>(nullptr, [&]() -> HBITMAP {
        std::lock_guard<std::recursive_mutex> g(Lock());
        Dc* d = FindDc(hdc);
        // Unlike CreateBitmap, negative sizes are refused here rather than taken by magnitude.
        if (!d || width < 0 || height < 0) return nullptr;
        if (width == 0 || height == 0) return StockBitmap();
        return NewBitmap(width, height, CompatibleDepth(d));
    });
}

int GetObjectA(HGDIOBJ object, int size, void* out) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (Bitmap* b = FindBitmap(object)) {
        // The 32-bit record is 24 bytes; a request of at least that much
        // gets as much of the native record as fits.
        if (!out) return static_cast<int>(sizeof(BITMAP));
        if (size < 24) return 0;
        BITMAP bm{};
        bm.bmType = 0;
        bm.bmWidth = b->width;
        bm.bmHeight = b->height;
        bm.bmWidthBytes = b->stride;
        bm.bmPlanes = 1;
        bm.bmBitsPixel = static_cast<WORD>(b->bpp);
        bm.bmBits = nullptr;
        const size_t n = std::min(static_cast<size_t>(size), sizeof(BITMAP));
        std::memcpy(out, &bm, n);
        return static_cast<int>(n);
    }
    if (Palette* p = FindPalette(object)) {
        // A palette's record is just its entry count as a WORD, so a null buffer is answered with
        // 2.
        if (!out) return 2;
        if (size <= 0) return 0;
        const WORD count = static_cast<WORD>(p->entries.size());
        const size_t n = std::min<size_t>(static_cast<size_t>(size), 2);
        std::memcpy(out, &count, n);
        return static_cast<int>(n);
    }
    return 0;
}

HPALETTE CreatePalette(const LOGPALETTE* logical) {
    return standin::NoThrow<HPALETTE>(nullptr, [&]() -> HPALETTE {
        std::lock_guard<std::recursive_mutex> g(Lock());
        if (!logical || logical->palVersion != 0x300 || logical->palNumEntries == 0) return nullptr;
        auto p = std::make_unique<Palette>();
        // The entries are copied, so the caller may free its LOGPALETTE at once; palPalEntry must
        // really hold palNumEntries entries.
        p->entries.assign(logical->palPalEntry, logical->palPalEntry + logical->palNumEntries);
        Entry e{Kind::Palette, nullptr, std::move(p), nullptr, nullptr};
        return static_cast<HPALETTE>(Register(std::move(e)));
    });
}

UINT GetPaletteEntries(HPALETTE hpal, UINT start, UINT count, PALETTEENTRY* entries) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    Palette* p = FindPalette(hpal);
    if (!p) return 0;
    const UINT n = static_cast<UINT>(p->entries.size());
    // A null buffer asks for the total and is answered before start is looked at.
    if (!entries) return n;
    if (start >= n) return 0;
    // The subtraction cannot wrap since start < n here. With 20 entries, start 15 and count 10
    // give 5.
    const UINT k = std::min(count, n - start);
    std::memcpy(entries, p->entries.data() + start, k * sizeof(PALETTEENTRY));
    return k;
}

HGDIOBJ GetStockObject(int index) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (index == DEFAULT_PALETTE) return Stocks().palette;
    return nullptr;
}

// Every call makes a new DC whatever the window, and each must be given back; their pixels go to
// one shared surface.
HDC GetDC(HWND) {
    return standin::NoThrow<HDC>(nullptr, [&]() -> HDC {
        std::lock_guard<std::recursive_mutex> g(Lock());
        return NewDc(false);
    });
}

int ReleaseDC(HWND, HDC hdc) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    Dc* d = FindDc(hdc);
    if (!d || d->memory) return 0;
    FreeDc(hdc, d);
    return 1;
}

HDC CreateCompatibleDC(HDC hdc) {
    return standin::NoThrow<HDC>(nullptr, [&]() -> HDC {
        std::lock_guard<std::recursive_mutex> g(Lock());
        // The given DC is only checked for existence; depth and palette come from NewDc, not from
        // it.
        if (hdc && !FindDc(hdc)) return nullptr;
        return NewDc(true);
    });
}

BOOL DeleteDC(HDC hdc) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    Dc* d = FindDc(hdc);
    if (!d) return FALSE;
    FreeDc(hdc, d);
    return TRUE;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object) {
    return standin::NoThrow<HGDIOBJ>(nullptr, [&]() -> HGDIOBJ {
        std::lock_guard<std::recursive_mutex> g(Lock());
        Dc* d = FindDc(hdc);
        if (!d) return nullptr;
        if (Bitmap* b = FindBitmap(object)) {
            // Only memory DCs take bitmaps, of one bit or of the device's depth,
            // and a bitmap lives in one DC at a time.
            if (!d->memory || b->delete_pending) return nullptr;
            if (b->bpp != 1 && b->bpp != d->depth) return nullptr;
            // Must precede the next test, which would refuse the bitmap because it is already
            // selected, in this very DC.
            if (d->bitmap == b) return object;
            if (!b->stock && b->selected_in) return nullptr;
            // Saved before the release clears it. If that bitmap was waiting for deletion, the
            // release erases it and the returned handle no longer finds anything.
            HGDIOBJ previous = d->bitmap_handle;
            ReleaseBitmap(d);
            d->bitmap = b;
            d->bitmap_handle = object;
            if (!b->stock) b->selected_in = d;
            // The clip region follows the new surface's scan lines.
            if (d->has_clip) {
                try {
                    // SelectClipRgn made rows only for the surface of that moment. A clip set
                    // while the one-line stock bitmap was selected has at most row 0, and a bitmap
                    // 100 lines high needs rows 0 to 99.
                    Rasterise(d->clip, 0, b->height);
                } catch (const std::bad_alloc&) {
                    // has_clip stays set, so with no rows the clip hides everything instead of
                    // letting drawing through unclipped.
                    d->clip.rows.clear();
                }
            }
            return previous;
        }
        if (FindRegion(object)) {
            // For a region the result is the region type cast to a handle, not a previous object.
            return reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(SelectClipRgn(hdc, static_cast<HRGN>(object))));
        }
        return nullptr;
    });
}

// Postponed deletions report success too, and the handle stays findable until the last DC lets go,
// though it can no longer be selected. DC handles are not taken here and give FALSE.
BOOL DeleteObject(HGDIOBJ object) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    if (Bitmap* b = FindBitmap(object)) {
        if (b->stock) return TRUE;
        // A bitmap still selected goes when its DC lets it go.
        if (b->selected_in) {
            b->delete_pending = true;
            return TRUE;
        }
        FreeBitmap(object);
        return TRUE;
    }
    if (Palette* p = FindPalette(object)) {
        if (p->stock) return TRUE;
        if (p->selections > 0) {
            p->delete_pending = true;
            return TRUE;
        }
        Erase(object);
        return TRUE;
    }
    // Erased at once, because a DC clips with its own copy.
    if (FindRegion(object)) {
        Erase(object);
        return TRUE;
    }
    return FALSE;
}

HPALETTE SelectPalette(HDC hdc, HPALETTE hpal, BOOL) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    Dc* d = FindDc(hdc);
    Palette* p = FindPalette(hpal);
    if (!d || !p || p->delete_pending) return nullptr;
    HPALETTE previous = d->palette_handle;
    // Counting the new hold before dropping the old one keeps the count above zero when the same
    // palette is selected again: 1, 2, 1.
    p->selections++;
    ReleasePalette(d);
    d->palette = p;
    d->palette_handle = hpal;
    return previous;
}

UINT RealizePalette(HDC hdc) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    Dc* d = FindDc(hdc);
    if (!d) return GDI_ERROR;
    // Only a palette device maps entries; the default palette is always mapped.
    if (d->depth > 8 || !d->palette || d->palette->stock) return 0;
    // A 300-entry palette on an 8-bit device reports 256, a 20-entry one on a 4-bit device 16.
    return static_cast<UINT>(std::min<size_t>(d->palette->entries.size(), size_t{1} << d->depth));
}

int GetDeviceCaps(HDC hdc, int index) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    Dc* d = FindDc(hdc);
    if (!d) return 0;
    const bool palette = d->depth <= 8;
    switch (index) {
    case BITSPIXEL: return d->depth;
    case PLANES: return 1;
    case NUMCOLORS: return palette ? (d->depth == 8 ? 20 : 1 << d->depth) : -1;
    case SIZEPALETTE: return palette ? 1 << d->depth : 0;
    case RASTERCAPS: return 0xBE99 | (palette ? RC_PALETTE : 0);
    case HORZRES: return 1024;
    case VERTRES: return 768;
    default: return 0;
    }
}

int SetStretchBltMode(HDC hdc, int mode) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    Dc* d = FindDc(hdc);
    // Zero signals failure; it cannot be mistaken for a previous mode, as the accepted modes start
    // above it.
    if (!d || mode < BLACKONWHITE || mode > HALFTONE) return 0;
    const int previous = d->stretch_mode;
    d->stretch_mode = mode;
    return previous;
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    Dc* d = FindDc(hdc);
    if (!d) return CLR_INVALID;
    const COLORREF previous = d->bk;
    // Only the three colour bytes are kept, so a returned previous colour can never equal
    // CLR_INVALID.
    d->bk = color & 0xFFFFFF;
    return previous;
}

int GetMapMode(HDC hdc) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    Dc* d = FindDc(hdc);
    return d ? d->map_mode : 0;
}

// The mode is kept and reported; the stand-in draws in device units.
int SetMapMode(HDC hdc, int mode) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    Dc* d = FindDc(hdc);
    if (!d || mode < MM_TEXT || mode > MM_ANISOTROPIC) return 0;
    const int previous = d->map_mode;
    d->map_mode = mode;
    return previous;
}

HRGN CreatePolygonRgn(const POINT* points, int count, int mode) {
    return standin::NoThrow<HRGN>(nullptr, [&]() -> HRGN {
        std::lock_guard<std::recursive_mutex> g(Lock());
        if (!points || count < 2) return nullptr;
        if (g_regions_left == 0) return nullptr;
        // Counted only after the arguments pass, so refused calls do not use up the allowance.
        if (g_regions_left > 0) --g_regions_left;
        auto r = std::make_unique<Region>();
        r->polygon.assign(points, points + count);
        // Any mode other than WINDING becomes ALTERNATE. No rows are made yet, because their range
        // depends on the surface of the DC that selects the region.
        r->mode = mode == WINDING ? WINDING : ALTERNATE;
        Entry e{Kind::Region, nullptr, nullptr, nullptr, std::move(r)};
        return static_cast<HRGN>(Register(std::move(e)));
    });
}

int SelectClipRgn(HDC hdc, HRGN region) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    Dc* d = FindDc(hdc);
    if (!d) return RGN_ERROR;
    // A null region removes the clip; an unknown handle below returns an error and leaves the
    // current clip alone.
    if (!region) {
        d->has_clip = false;
        d->clip = Region{};
        return SIMPLEREGION;
    }
    Region* r = FindRegion(region);
    if (!r) return RGN_ERROR;
    // The DC keeps its own copy, scan-converted over its surface; the
    // caller may delete the region at once.
    const Bitmap* surface = Surface(d);
    try {
        d->clip = *r;
        Rasterise(d->clip, 0, surface ? surface->height : 0);
    } catch (const std::bad_alloc&) {
        // The copy may be half done at this point, so the DC is left without a clip rather than
        // with a partial one.
        d->has_clip = false;
        d->clip = Region{};
        return RGN_ERROR;
    }
    d->has_clip = true;
    // The type describes the rows on this surface: a polygon wholly above or below it gives
    // NULLREGION, and the clip then hides everything. Spans are not cut at the left and right
    // edges.
    return RegionType(d->clip);
}

}  // extern "C"

size_t PlatformLiveGdiObjects() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    // Forces both stock objects into the registry, so that subtracting 2 is right even before
    // anything has used them.
    Stocks();
    return Registry().size() - 2;
}

// Starts a fresh recording on one DC and discards earlier records; null stops recording, since
// RecordingCopiesOn rejects a null DC.
void PlatformRecordCopies(HDC dc) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    g_record_dc = dc;
    g_records.clear();
}

std::vector<PlatformCopy> PlatformRecordedCopies() {
    std::lock_guard<std::recursive_mutex> g(Lock());
    return g_records;
}

// With n = 0 the very next copy fails; a negative n switches the failures off.
void PlatformFailCopiesAfter(int n) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    g_copies_left = n;
}

void PlatformFailRegionsAfter(int n) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    g_regions_left = n;
}
