// Pixel transfers of the graphics device stand-in: device-bitmap bits,
// DIB reads and writes, the blits and the stretching rules.
//
// The colour rules follow the reference platform as observed:
// - a 1-bit device bitmap is black (0) and white (1); 4- and 8-bit device
//   bitmaps take the colours of the DC's palette (DdbTable), and reads at
//   1, 4 or 8 bits get the table of ReadTable; 16-bit pixels are 5-5-5
//   and widen as (v << 3) | (v >> 2);
// - a true-colour pixel is turned into an 8-bit index by cutting each
//   component to (c & ~7) + 4 and taking the nearest table entry (first of
//   equal distances); the entries of an indexed source, and every colour
//   for 4- and 1-bit targets, take the nearest entry of the exact colour;
//   16-bit targets drop the low three bits;
// - BitBlt/StretchBlt from colour to monochrome gives white exactly where
//   the source pixel has the source DC's background colour; from monochrome
//   to colour black becomes the target DC's text colour and white its
//   background colour;
// - StretchDIBits onto a monochrome surface gives white for the pixels of
//   the DIB's colour nearest to white (a palette DIB) or of exactly white (a
//   true-colour DIB); SetDIBits and SetDIBitsToDevice take the nearest of
//   black and white;
// - stretching maps a target pixel to the source pixel whose span holds the
//   target pixel's centre (ties to the lower index); when shrinking with
//   COLORONCOLOR a column keeps the last source column of its span and a row
//   the first source row; BLACKONWHITE ANDs and WHITEONBLACK ORs every
//   source pixel of the span.
#include "platform/native/gdi_internal.h"
#include "platform/native/nothrow.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace gdi {
namespace {

uint32_t ReadRaw(const BYTE* row, int bpp, LONG x) {
    switch (bpp) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4;
    case 8: return row[x];
    case 16: return static_cast<uint32_t>(row[2 * x]) | (static_cast<uint32_t>(row[2 * x + 1]) << 8);
    case 24: {
        const BYTE* p = row + 3 * static_cast<size_t>(x);
        return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
    }
    default: {
        const BYTE* p = row + 4 * static_cast<size_t>(x);
        return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
               (static_cast<uint32_t>(p[3]) << 24);
    }
    }
}

void WriteRaw(BYTE* row, int bpp, LONG x, uint32_t v) {
    switch (bpp) {
    case 1: {
        const BYTE mask = static_cast<BYTE>(0x80 >> (x & 7));
        row[x >> 3] = static_cast<BYTE>(v & 1 ? row[x >> 3] | mask : row[x >> 3] & ~mask);
        break;
    }
    case 4:
        row[x >> 1] = static_cast<BYTE>((x & 1) ? (row[x >> 1] & 0xF0) | (v & 15) : (row[x >> 1] & 0x0F) | (v << 4));
        break;
    case 8: row[x] = static_cast<BYTE>(v); break;
    case 16:
        row[2 * x] = static_cast<BYTE>(v);
        row[2 * x + 1] = static_cast<BYTE>(v >> 8);
        break;
    case 24: {
        BYTE* p = row + 3 * static_cast<size_t>(x);
        p[0] = static_cast<BYTE>(v);
        p[1] = static_cast<BYTE>(v >> 8);
        p[2] = static_cast<BYTE>(v >> 16);
        break;
    }
    default: {
        BYTE* p = row + 4 * static_cast<size_t>(x);
        p[0] = static_cast<BYTE>(v);
        p[1] = static_cast<BYTE>(v >> 8);
        p[2] = static_cast<BYTE>(v >> 16);
        p[3] = static_cast<BYTE>(v >> 24);
        break;
    }
    }
}

BYTE Widen5(uint32_t v) { return static_cast<BYTE>((v << 3) | (v >> 2)); }

// A pixel format: depth and, up to 8 bits, the colour of every index.
struct Format {
    int bpp;
    std::vector<Rgb> table;

    Rgb Color(uint32_t v) const {
        switch (bpp) {
        case 1:
        case 4:
        case 8: return v < table.size() ? table[v] : Rgb{0, 0, 0};
        case 16: return Rgb{Widen5((v >> 10) & 31), Widen5((v >> 5) & 31), Widen5(v & 31)};
        default:
            return Rgb{static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v)};
        }
    }
    bool Indexed() const { return bpp <= 8; }
};

// Turns colours into pixel values of a target format.
class Encoder {
public:
    // `exact`: match the colour itself, as for the entries of an indexed
    // source; otherwise 8-bit targets match the cut colour.
    explicit Encoder(const Format& f, bool exact = false) : f_(f), exact_(exact) {}
    uint32_t operator()(Rgb c) {
        switch (f_.bpp) {
        case 1:
        case 4: return static_cast<uint32_t>(Nearest(f_.table, c.r, c.g, c.b));
        case 8: {
            if (exact_) return static_cast<uint32_t>(Nearest(f_.table, c.r, c.g, c.b));
            const int key = ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3);
            if (cache_.empty()) cache_.assign(32768, -1);
            if (cache_[key] < 0)
                cache_[key] = static_cast<int16_t>(
                    Nearest(f_.table, (c.r & ~7) + 4, (c.g & ~7) + 4, (c.b & ~7) + 4));
            return static_cast<uint32_t>(cache_[key]);
        }
        case 16: return ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3);
        default: return c.b | (static_cast<uint32_t>(c.g) << 8) | (static_cast<uint32_t>(c.r) << 16);
        }
    }

private:
    const Format& f_;
    bool exact_;
    std::vector<int16_t> cache_;
};

bool SameTable(const Format& a, const Format& b) {
    if (a.bpp != b.bpp) return false;
    if (!a.Indexed()) return true;
    if (a.table.size() != b.table.size()) return false;
    for (size_t i = 0; i < a.table.size(); ++i)
        if (a.table[i].r != b.table[i].r || a.table[i].g != b.table[i].g || a.table[i].b != b.table[i].b) return false;
    return true;
}

Format DdbFormat(const Bitmap* b, const Dc* dc) {
    Format f{b->bpp, {}};
    if (b->bpp <= 8) f.table = DdbTable(dc, b->bpp);
    return f;
}

// A DIB handed in by the caller: geometry, format and rows.
struct Dib {
    LONG width = 0, height = 0;  // height positive
    bool top_down = false;
    LONG stride = 0;
    Format format{24, {}};
};

bool IsDepth(int bpp) { return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32; }

// Reads the header and colour table; false for what the stand-in does not
// take (compressed or core headers, odd depths, empty or negative widths).
bool ParseDib(const BITMAPINFO* info, UINT usage, const Dc* dc, Dib* out) {
    if (!info) return false;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biSize < 40 || !IsDepth(h.biBitCount) || h.biCompression != BI_RGB) return false;
    if (h.biWidth <= 0 || h.biHeight == 0 || h.biHeight == INT32_MIN) return false;
    if (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS) return false;
    out->width = h.biWidth;
    out->top_down = h.biHeight < 0;
    out->height = out->top_down ? -h.biHeight : h.biHeight;
    out->stride = static_cast<LONG>(((static_cast<int64_t>(h.biWidth) * h.biBitCount + 31) >> 5) << 2);
    out->format.bpp = h.biBitCount;
    if (h.biBitCount <= 8) {
        const DWORD full = 1u << h.biBitCount;
        const DWORD n = h.biClrUsed && h.biClrUsed < full ? h.biClrUsed : full;
        const BYTE* table = reinterpret_cast<const BYTE*>(info) + h.biSize;
        out->format.table.resize(n);
        for (DWORD i = 0; i < n; ++i) {
            if (usage == DIB_RGB_COLORS) {
                const auto* q = reinterpret_cast<const RGBQUAD*>(table) + i;
                out->format.table[i] = Rgb{q->rgbRed, q->rgbGreen, q->rgbBlue};
            } else {
                WORD index;
                std::memcpy(&index, table + 2 * i, 2);
                const auto* pal = dc && dc->palette ? &dc->palette->entries : nullptr;
                if (pal && index < pal->size())
                    out->format.table[i] = Rgb{(*pal)[index].peRed, (*pal)[index].peGreen, (*pal)[index].peBlue};
                else
                    out->format.table[i] = Rgb{0, 0, 0};
            }
        }
    }
    return true;
}

// Per-index translation of an indexed source, or per-pixel encoding.
class Translator {
public:
    Translator(const Format& src, const Format& dst) : src_(src), enc_(dst, src.Indexed()) {
        raw_ = SameTable(src, dst);
        if (!raw_ && src.Indexed()) {
            lut_.resize(size_t{1} << src.bpp);
            for (size_t i = 0; i < lut_.size(); ++i) lut_[i] = enc_(src.Color(static_cast<uint32_t>(i)));
        }
    }
    uint32_t operator()(uint32_t v) {
        if (raw_) return v;
        if (!lut_.empty()) return lut_[v];
        return enc_(src_.Color(v));
    }

private:
    const Format& src_;
    Encoder enc_;
    bool raw_ = false;
    std::vector<uint32_t> lut_;
};

// ---- the stretching engine ------------------------------------------------

// One axis of a stretch from src to dst pixels: the first and last source
// index of each target index's span.  Enlarging (or keeping the size) takes
// the source pixel under the target pixel's centre; shrinking gives each
// target pixel the source pixels whose centres map onto it.  Computed per
// index, so only the part of the target that is drawn costs anything.
struct Axis {
    int64_t src, dst;  // both in 1 .. 2^31
    // Smallest source index mapping to target index i or beyond (shrinking).
    // 2 * src * i < 2^63 since i < dst < src <= 2^31.
    int64_t FirstOf(int64_t i) const {
        const int64_t num = 2 * src * i + 1 - dst;
        return num <= 0 ? 0 : (num + 2 * dst - 1) / (2 * dst);
    }
    void Span(int64_t i, LONG* first, LONG* last) const {
        if (dst >= src) {
            // (2i + 1) * src < 2^32 * 2^31.
            *first = *last = static_cast<LONG>(((2 * i + 1) * src - 1) / (2 * dst));
            return;
        }
        *first = static_cast<LONG>(FirstOf(i));
        *last = static_cast<LONG>((i + 1 < dst ? FirstOf(i + 1) : src) - 1);
    }
};

// Source rows come converted to target values, one row at a time.
class RowSource {
public:
    virtual ~RowSource() = default;
    // Values of source row `row` (0 = top of the source rectangle) for the
    // rectangle's columns; null when the row lies outside the source.
    virtual const uint32_t* Row(LONG row) = 0;
    // The rows [lo, hi) of the rectangle that lie inside the source.
    virtual void Valid(int64_t* lo, int64_t* hi) const = 0;
};

// A rectangle with a positive size; a negative size is taken from the far
// edge and flips the walk.  64 bits hold every int rectangle, INT_MIN sizes
// included.
struct Rect {
    int64_t x, y, w, h;
    bool flip_x, flip_y;
};

Rect Normalise(int x, int y, int w, int h) {
    Rect r{x, y, w, h, false, false};
    if (w < 0) {
        r.x = static_cast<int64_t>(x) + w + 1;
        r.w = -static_cast<int64_t>(w);
        r.flip_x = true;
    }
    if (h < 0) {
        r.y = static_cast<int64_t>(y) + h + 1;
        r.h = -static_cast<int64_t>(h);
        r.flip_y = true;
    }
    return r;
}

// Clip test for one target row: the spans of the clip region on that row.
const RegionRow* ClipRow(const Region& clip, LONG y) {
    auto it = std::lower_bound(clip.rows.begin(), clip.rows.end(), y,
                               [](const RegionRow& r, LONG v) { return r.y < v; });
    return it != clip.rows.end() && it->y == y ? &*it : nullptr;
}

bool InSpans(const RegionRow* row, LONG x) {
    for (const auto& s : row->spans)
        if (x >= s.first && x < s.second) return true;
    return false;
}

// Draws the source rectangle (src_w x src_h, columns valid in
// [valid_x0, valid_x1)) into `dst` (already normalised) on `surface`.
// Only the part of the target inside the surface is visited or allocated.
void Stretch(Bitmap* surface, const Dc* dc, const Rect& dst, int64_t src_w, int64_t src_h, bool src_flip_x,
             bool src_flip_y, LONG valid_x0, LONG valid_x1, int mode, RowSource& src) {
    if (dst.w <= 0 || dst.h <= 0 || src_w <= 0 || src_h <= 0) return;
    // Nothing of the target inside the surface: no work.
    if (dst.x >= surface->width || dst.y >= surface->height || dst.x + dst.w <= 0 || dst.y + dst.h <= 0) return;
    const LONG x0 = static_cast<LONG>(std::max<int64_t>(dst.x, 0));
    const LONG x1 = static_cast<LONG>(std::min<int64_t>(dst.x + dst.w, surface->width));
    const LONG y0 = static_cast<LONG>(std::max<int64_t>(dst.y, 0));
    const LONG y1 = static_cast<LONG>(std::min<int64_t>(dst.y + dst.h, surface->height));
    const Axis cols{src_w, dst.w};
    const Axis rows{src_h, dst.h};
    const bool shrink_x = dst.w < src_w, shrink_y = dst.h < src_h;
    const bool combine = mode == BLACKONWHITE || mode == WHITEONBLACK;
    const bool use_and = mode == BLACKONWHITE;
    // The source columns of each drawn target column.
    const size_t n = static_cast<size_t>(x1 - x0);
    std::vector<std::pair<LONG, LONG>> spans(n);
    for (LONG x = x0; x < x1; ++x) {
        const int64_t i = dst.flip_x ? dst.x + dst.w - 1 - x : x - dst.x;
        LONG first, last;
        cols.Span(i, &first, &last);
        LONG c0, c1;
        if (!shrink_x) {
            c0 = c1 = first;
        } else if (combine) {
            c0 = first;
            c1 = last;
        } else {
            c0 = c1 = last;
        }
        if (src_flip_x) {
            const LONG t = c0;
            c0 = static_cast<LONG>(src_w - 1 - c1);
            c1 = static_cast<LONG>(src_w - 1 - t);
        }
        spans[static_cast<size_t>(x - x0)] = {c0, c1};
    }
    std::vector<uint32_t> acc(n);
    std::vector<char> have(n);
    for (LONG y = y0; y < y1; ++y) {
        const RegionRow* clip_row = nullptr;
        if (dc->has_clip) {
            clip_row = ClipRow(dc->clip, y);
            if (!clip_row) continue;
        }
        // Both rectangles are walked from their own starting corner (the
        // far edge for a negative size); the j-th target row of the walk
        // shows the source span j of the source's walk.
        const int64_t j = dst.flip_y ? dst.y + dst.h - 1 - y : y - dst.y;
        LONG first, last;
        rows.Span(j, &first, &last);
        LONG r0 = first, r1 = first;
        if (shrink_y && combine) r1 = last;
        if (src_flip_y) {
            const LONG t = r0;
            r0 = static_cast<LONG>(src_h - 1 - r1);
            r1 = static_cast<LONG>(src_h - 1 - t);
        }
        BYTE* out = surface->bits.data() + static_cast<size_t>(y) * surface->stride;
        // Combine the span's rows column by column into acc.
        std::fill(acc.begin(), acc.end(), 0);
        std::fill(have.begin(), have.end(), 0);
        int64_t valid_r0, valid_r1;
        src.Valid(&valid_r0, &valid_r1);
        const LONG r_lo = static_cast<LONG>(std::max<int64_t>(r0, valid_r0));
        const LONG r_hi = static_cast<LONG>(std::min<int64_t>(r1, valid_r1 - 1));
        for (LONG r = r_lo; r <= r_hi; ++r) {
            const uint32_t* row = src.Row(r);
            if (!row) continue;
            for (size_t k = 0; k < n; ++k) {
                const LONG c_hi = std::min(spans[k].second, valid_x1 - 1);
                for (LONG c = std::max(spans[k].first, valid_x0); c <= c_hi; ++c) {
                    const uint32_t v = row[c - valid_x0];
                    if (!have[k]) {
                        acc[k] = v;
                        have[k] = 1;
                    } else {
                        acc[k] = use_and ? acc[k] & v : acc[k] | v;
                    }
                }
            }
        }
        for (LONG x = x0; x < x1; ++x) {
            const size_t k = static_cast<size_t>(x - x0);
            if (!have[k]) continue;
            if (clip_row && !InSpans(clip_row, x)) continue;
            WriteRaw(out, surface->bpp, x, acc[k]);
        }
    }
}

// Where the rows of a picture lie: the caller's DIB (bottom-up unless
// top-down) or a device bitmap (top-down).
struct RowLayout {
    LONG width, height, stride;
    int bpp;
    bool top_down;
};

RowLayout LayoutOf(const Dib& d) { return {d.width, d.height, d.stride, d.format.bpp, d.top_down}; }
RowLayout LayoutOf(const Bitmap& b) { return {b.width, b.height, b.stride, b.bpp, true}; }

// Rows of a picture counted from the top, converted by a per-value function,
// for the rectangle columns [v0, v1) that lie inside the picture (column c
// of the rectangle at index c - v0).
template <typename Convert>
class PixelRows : public RowSource {
public:
    PixelRows(const RowLayout& layout, const BYTE* bits, int64_t top, int64_t x, LONG v0, LONG v1, Convert convert)
        : l_(layout), bits_(bits), top_(top), x_(x), v0_(v0), convert_(convert), values_(static_cast<size_t>(v1 - v0)) {}
    const uint32_t* Row(LONG row) override {
        const int64_t t = top_ + row;
        if (t < 0 || t >= l_.height) return nullptr;
        if (t == cached_) return values_.data();
        const int64_t mem = l_.top_down ? t : l_.height - 1 - t;
        const BYTE* p = bits_ + static_cast<size_t>(mem) * l_.stride;
        for (size_t k = 0; k < values_.size(); ++k)
            values_[k] = convert_(ReadRaw(p, l_.bpp, static_cast<LONG>(x_ + v0_ + static_cast<int64_t>(k))));
        cached_ = t;
        return values_.data();
    }
    void Valid(int64_t* lo, int64_t* hi) const override {
        *lo = -top_;
        *hi = l_.height - top_;
    }

private:
    RowLayout l_;
    const BYTE* bits_;
    int64_t top_, x_;
    LONG v0_;
    Convert convert_;
    std::vector<uint32_t> values_;
    int64_t cached_ = -1;
};

// Source columns of a rectangle at x, w wide, that exist in a source
// `width` wide: [v0, v1) counted from the rectangle's left edge.
void ValidColumns(int64_t x, int64_t w, LONG width, LONG* v0, LONG* v1) {
    const int64_t lo = std::min<int64_t>(std::max<int64_t>(0, -x), w);
    *v0 = static_cast<LONG>(lo);
    *v1 = static_cast<LONG>(std::max<int64_t>(lo, std::min<int64_t>(w, static_cast<int64_t>(width) - x)));
}

// Narrows the source columns [v0, v1) of a stretch to those the part of
// `dst` inside a surface `surface_width` wide reads: the spans of its first
// and last drawn column and everything between.
void DrawnColumns(const Rect& dst, int64_t src_w, bool src_flip_x, LONG surface_width, LONG* v0, LONG* v1) {
    const int64_t x0 = std::max<int64_t>(dst.x, 0), x1 = std::min<int64_t>(dst.x + dst.w, surface_width);
    if (dst.w <= 0 || src_w <= 0 || x1 <= x0) {
        *v1 = *v0;
        return;
    }
    const int64_t ia = dst.flip_x ? dst.x + dst.w - 1 - x0 : x0 - dst.x;
    const int64_t ib = dst.flip_x ? dst.x + dst.w - 1 - (x1 - 1) : x1 - 1 - dst.x;
    const Axis cols{src_w, dst.w};
    LONG lo, unused, hi;
    cols.Span(std::min(ia, ib), &lo, &unused);
    cols.Span(std::max(ia, ib), &unused, &hi);
    if (src_flip_x) {
        const LONG t = lo;
        lo = static_cast<LONG>(src_w - 1 - hi);
        hi = static_cast<LONG>(src_w - 1 - t);
    }
    *v0 = std::max(*v0, lo);
    *v1 = std::max(*v0, std::min<LONG>(*v1, static_cast<LONG>(std::min<int64_t>(static_cast<int64_t>(hi) + 1, INT32_MAX))));
}

BOOL StretchBltLocked(HDC hdst, int x, int y, int cx, int cy, HDC hsrc, int x1, int y1, int cx1, int cy1, DWORD rop) {
    Dc* dst = FindDc(hdst);
    Dc* src = FindDc(hsrc);
    if (!dst || !src || rop != SRCCOPY) return FALSE;
    if (NextCopyFails()) return FALSE;
    Bitmap* out = Surface(dst);
    Bitmap* in = Surface(src);
    if (!out || !in) return FALSE;
    const Rect d = Normalise(x, y, cx, cy);
    const Rect s = Normalise(x1, y1, cx1, cy1);
    if (d.w == 0 || d.h == 0 || s.w == 0 || s.h == 0) return TRUE;
    // A copy within one surface reads a snapshot.
    std::vector<BYTE> snapshot;
    const BYTE* bits = in->bits.data();
    if (in == out) {
        snapshot = in->bits;
        bits = snapshot.data();
    }
    const Format sf = DdbFormat(in, src);
    const Format df = DdbFormat(out, dst);
    LONG v0, v1;
    ValidColumns(s.x, s.w, in->width, &v0, &v1);
    DrawnColumns(d, s.w, s.flip_x, out->width, &v0, &v1);
    const int mode = dst->stretch_mode;
    const bool flip_x = s.flip_x, flip_y = s.flip_y;
    if (df.bpp == 1 && sf.bpp != 1) {
        // White where the source has its DC's background colour.
        Encoder enc(sf);
        const uint32_t bk_value = enc(Rgb{GetRValue(src->bk), GetGValue(src->bk), GetBValue(src->bk)});
        const Rgb bk = sf.Color(bk_value);
        auto conv = [&sf, bk](uint32_t v) -> uint32_t {
            const Rgb c = sf.Color(v);
            return c.r == bk.r && c.g == bk.g && c.b == bk.b;
        };
        PixelRows<decltype(conv)> rows(LayoutOf(*in), bits, s.y, s.x, v0, v1, conv);
        Stretch(out, dst, d, s.w, s.h, flip_x, flip_y, v0, v1, mode, rows);
    } else if (sf.bpp == 1 && df.bpp != 1) {
        Encoder enc(df);
        const uint32_t fg = enc(Rgb{GetRValue(dst->text), GetGValue(dst->text), GetBValue(dst->text)});
        const uint32_t bg = enc(Rgb{GetRValue(dst->bk), GetGValue(dst->bk), GetBValue(dst->bk)});
        auto conv = [fg, bg](uint32_t v) -> uint32_t { return v ? bg : fg; };
        PixelRows<decltype(conv)> rows(LayoutOf(*in), bits, s.y, s.x, v0, v1, conv);
        Stretch(out, dst, d, s.w, s.h, flip_x, flip_y, v0, v1, mode, rows);
    } else {
        Translator tr(sf, df);
        auto conv = [&tr](uint32_t v) -> uint32_t { return tr(v); };
        PixelRows<decltype(conv)> rows(LayoutOf(*in), bits, s.y, s.x, v0, v1, conv);
        Stretch(out, dst, d, s.w, s.h, flip_x, flip_y, v0, v1, mode, rows);
    }
    return TRUE;
}

// Bottom-up scan line i of a DIB buffer holding the lines start .. end - 1
// (in top-down order for a top-down DIB).
const BYTE* ScanLine(const Dib& dib, const BYTE* bits, LONG start, LONG end, LONG i) {
    const LONG mem = dib.top_down ? end - 1 - i : i - start;
    return bits + static_cast<size_t>(mem) * dib.stride;
}

}  // namespace
}  // namespace gdi

using namespace gdi;

extern "C" {

LONG GetBitmapBits(HBITMAP hbm, LONG size, void* bits) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    Bitmap* b = FindBitmap(hbm);
    if (!b) return 0;
    const LONG total = static_cast<LONG>(b->bits.size());
    if (!bits) return total;
    if (size <= 0) return 0;
    const LONG n = std::min(size, total);
    std::memcpy(bits, b->bits.data(), static_cast<size_t>(n));
    return n;
}

LONG SetBitmapBits(HBITMAP hbm, DWORD size, const void* bits) {
    std::lock_guard<std::recursive_mutex> g(Lock());
    Bitmap* b = FindBitmap(hbm);
    if (!b || !bits || b->stock) return 0;
    const size_t n = std::min<size_t>(size, b->bits.size());
    std::memcpy(b->bits.data(), bits, n);
    return static_cast<LONG>(n);
}

int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage) {
    return standin::NoThrow<int>(0, [&]() -> int {
        std::lock_guard<std::recursive_mutex> g(Lock());
        Dc* dc = FindDc(hdc);
        Bitmap* b = FindBitmap(hbm);
        if (!dc || !b || !info || info->bmiHeader.biSize < 40) return 0;
        BITMAPINFOHEADER& h = info->bmiHeader;
        if (h.biBitCount == 0) {
            // Only the header: the bitmap's own geometry.
            if (bits) return 0;
            h.biWidth = b->width;
            h.biHeight = b->height;
            h.biPlanes = 1;
            h.biBitCount = static_cast<WORD>(b->bpp);
            h.biCompression = BI_RGB;
            h.biSizeImage = static_cast<DWORD>(((static_cast<int64_t>(b->width) * b->bpp + 31) >> 5 << 2) * b->height);
            h.biClrUsed = 0;
            return b->height;
        }
        if (!IsDepth(h.biBitCount) || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0 ||
            h.biHeight == INT32_MIN)
            return 0;
        if (usage != DIB_RGB_COLORS && usage != DIB_PAL_COLORS) return 0;
        const LONG abs_h = h.biHeight < 0 ? -h.biHeight : h.biHeight;
        const int64_t stride = ((static_cast<int64_t>(h.biWidth) * h.biBitCount + 31) >> 5) << 2;
        if (stride * abs_h > 0xFFFFFFFFLL) return 0;
        h.biSizeImage = static_cast<DWORD>(stride * abs_h);
        h.biClrUsed = 0;
        Format target{h.biBitCount, {}};
        if (h.biBitCount <= 8) {
            target.table = ReadTable(dc, h.biBitCount, b->bpp);
            BYTE* table = reinterpret_cast<BYTE*>(info) + h.biSize;
            for (size_t i = 0; i < target.table.size(); ++i) {
                if (usage == DIB_RGB_COLORS) {
                    RGBQUAD q{target.table[i].b, target.table[i].g, target.table[i].r, 0};
                    std::memcpy(table + 4 * i, &q, 4);
                } else {
                    const WORD index = static_cast<WORD>(i);
                    std::memcpy(table + 2 * i, &index, 2);
                }
            }
        }
        if (!bits) return 1;
        Dib dib;
        dib.width = h.biWidth;
        dib.height = abs_h;
        dib.top_down = h.biHeight < 0;
        dib.stride = static_cast<LONG>(stride);
        dib.format = target;
        if (start >= static_cast<UINT>(abs_h)) return 0;
        const LONG end = static_cast<LONG>(std::min<int64_t>(static_cast<int64_t>(start) + lines, abs_h));
        const Format source = DdbFormat(b, dc);
        Translator tr(source, target);
        const LONG w = std::min(dib.width, b->width);
        for (LONG i = static_cast<LONG>(start); i < end; ++i) {
            const LONG y = abs_h - 1 - i;  // top-down row of the bitmap
            if (y < 0 || y >= b->height) continue;
            BYTE* out = const_cast<BYTE*>(ScanLine(dib, static_cast<const BYTE*>(bits), static_cast<LONG>(start), end, i));
            const BYTE* in = b->bits.data() + static_cast<size_t>(y) * b->stride;
            for (LONG x = 0; x < w; ++x) WriteRaw(out, target.bpp, x, tr(ReadRaw(in, b->bpp, x)));
        }
        return end - static_cast<LONG>(start);
    });
}

int SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
    return standin::NoThrow<int>(0, [&]() -> int {
        std::lock_guard<std::recursive_mutex> g(Lock());
        Dc* dc = hdc ? FindDc(hdc) : nullptr;
        Bitmap* b = FindBitmap(hbm);
        Dib dib;
        if ((hdc && !dc) || !b || b->stock || !bits || !ParseDib(info, usage, dc, &dib)) return 0;
        if (start >= static_cast<UINT>(dib.height)) return 0;
        const LONG end = static_cast<LONG>(std::min<int64_t>(static_cast<int64_t>(start) + lines, dib.height));
        const Format target = DdbFormat(b, dc);
        Translator tr(dib.format, target);
        const LONG w = std::min(dib.width, b->width);
        for (LONG i = static_cast<LONG>(start); i < end; ++i) {
            const LONG y = dib.height - 1 - i;
            if (y < 0 || y >= b->height) continue;
            const BYTE* in = ScanLine(dib, static_cast<const BYTE*>(bits), static_cast<LONG>(start), end, i);
            BYTE* out = b->bits.data() + static_cast<size_t>(y) * b->stride;
            for (LONG x = 0; x < w; ++x) WriteRaw(out, b->bpp, x, tr(ReadRaw(in, dib.format.bpp, x)));
        }
        return end - static_cast<LONG>(start);
    });
}

HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage) {
    return standin::NoThrow<HBITMAP>(nullptr, [&]() -> HBITMAP {
        std::lock_guard<std::recursive_mutex> g(Lock());
        Dc* dc = hdc ? FindDc(hdc) : nullptr;
        if ((hdc && !dc) || !header || header->biWidth < 0 || header->biHeight == INT32_MIN) return nullptr;
        const LONG height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
        if (header->biWidth == 0 || height == 0) return StockBitmap();
        // Compatible with the DC: a fresh memory DC (or none) gives one bit.
        HBITMAP hb = NewBitmap(header->biWidth, height, dc ? CompatibleDepth(dc) : 1);
        if (hb && (init & CBM_INIT) && bits && info) {
            const LONG lines = info->bmiHeader.biHeight < 0 ? -info->bmiHeader.biHeight : info->bmiHeader.biHeight;
            SetDIBits(hdc, hb, 0, static_cast<UINT>(lines), bits, info, usage);
        }
        return hb;
    });
}

int StretchDIBits(HDC hdc, int x, int y, int cx, int cy, int x1, int y1, int cx1, int cy1, const void* bits,
                  const BITMAPINFO* info, UINT usage, DWORD rop) {
    return standin::NoThrow<int>(0, [&]() -> int {
        std::lock_guard<std::recursive_mutex> g(Lock());
        Dc* dc = FindDc(hdc);
        Dib dib;
        if (!dc || !bits || rop != SRCCOPY || !ParseDib(info, usage, dc, &dib)) return 0;
        Bitmap* out = Surface(dc);
        if (!out) return 0;
        const Rect d = Normalise(x, y, cx, cy);
        // The source rectangle's origin is its lower-left corner in a
        // bottom-up DIB; rows are handled top-down from here on.
        const int64_t top_y = dib.top_down ? y1 : static_cast<int64_t>(dib.height) - y1 - cy1;
        if (top_y < INT32_MIN || top_y > INT32_MAX) return 0;
        const Rect s = Normalise(x1, static_cast<int>(top_y), cx1, cy1);
        if (d.w == 0 || d.h == 0 || s.w == 0 || s.h == 0) return dib.height;
        const int64_t top = s.y;
        LONG v0, v1;
        ValidColumns(s.x, s.w, dib.width, &v0, &v1);
        DrawnColumns(d, s.w, s.flip_x, out->width, &v0, &v1);
        const Format df = DdbFormat(out, dc);
        const bool flip_x = s.flip_x, flip_y = s.flip_y;
        if (df.bpp == 1) {
            uint32_t white_index = 0;
            if (dib.format.Indexed()) white_index = static_cast<uint32_t>(Nearest(dib.format.table, 255, 255, 255));
            const bool indexed = dib.format.Indexed();
            const Format& sf = dib.format;
            auto conv = [indexed, white_index, &sf](uint32_t v) -> uint32_t {
                if (indexed) return v == white_index;
                const Rgb c = sf.Color(v);
                return c.r == 255 && c.g == 255 && c.b == 255;
            };
            PixelRows<decltype(conv)> rows(LayoutOf(dib), static_cast<const BYTE*>(bits), top, s.x, v0, v1, conv);
            Stretch(out, dc, d, s.w, s.h, flip_x, flip_y, v0, v1, dc->stretch_mode, rows);
        } else {
            Translator tr(dib.format, df);
            auto conv = [&tr](uint32_t v) -> uint32_t { return tr(v); };
            PixelRows<decltype(conv)> rows(LayoutOf(dib), static_cast<const BYTE*>(bits), top, s.x, v0, v1, conv);
            Stretch(out, dc, d, s.w, s.h, flip_x, flip_y, v0, v1, dc->stretch_mode, rows);
        }
        return dib.height;
    });
}

int SetDIBitsToDevice(HDC hdc, int x, int y, DWORD cx, DWORD cy, int x1, int y1, UINT start, UINT lines,
                      const void* bits, const BITMAPINFO* info, UINT usage) {
    return standin::NoThrow<int>(0, [&]() -> int {
        std::lock_guard<std::recursive_mutex> g(Lock());
        Dc* dc = FindDc(hdc);
        Dib dib;
        if (!dc || !bits || !ParseDib(info, usage, dc, &dib)) return 0;
        Bitmap* out = Surface(dc);
        if (!out || start >= static_cast<UINT>(dib.height)) return 0;
        const LONG end = static_cast<LONG>(std::min<int64_t>(static_cast<int64_t>(start) + lines, dib.height));
        const Format df = DdbFormat(out, dc);
        Translator tr(dib.format, df);
        const int64_t w = std::min<int64_t>(cx, 0x7FFFFFFF), h = std::min<int64_t>(cy, 0x7FFFFFFF);
        // Bottom-up scan lines y1 .. y1 + cy - 1 of the DIB; the highest goes to
        // target row y.
        const int64_t lo = std::max<int64_t>({static_cast<int64_t>(start), y1, 0});
        const int64_t hi = std::min<int64_t>({static_cast<int64_t>(end), static_cast<int64_t>(y1) + h});
        for (int64_t i = lo; i < hi; ++i) {
            const int64_t ty = static_cast<int64_t>(y) + (static_cast<int64_t>(y1) + h - 1 - i);
            if (ty < 0 || ty >= out->height) continue;
            const RegionRow* clip_row = nullptr;
            if (dc->has_clip && !(clip_row = ClipRow(dc->clip, static_cast<LONG>(ty)))) continue;
            const BYTE* in = ScanLine(dib, static_cast<const BYTE*>(bits), static_cast<LONG>(start), end, static_cast<LONG>(i));
            BYTE* row = out->bits.data() + static_cast<size_t>(ty) * out->stride;
            // Only the columns inside both the DIB and the surface.
            const int64_t c0 = std::max<int64_t>({0, -static_cast<int64_t>(x1), -static_cast<int64_t>(x)});
            const int64_t c1 = std::min<int64_t>({w, static_cast<int64_t>(dib.width) - x1, static_cast<int64_t>(out->width) - x});
            for (int64_t c = c0; c < c1; ++c) {
                const int64_t sx = static_cast<int64_t>(x1) + c, tx = static_cast<int64_t>(x) + c;
                if (clip_row && !InSpans(clip_row, static_cast<LONG>(tx))) continue;
                WriteRaw(row, out->bpp, static_cast<LONG>(tx), tr(ReadRaw(in, dib.format.bpp, static_cast<LONG>(sx))));
            }
        }
        // The lines handed in, cut at the top of the source rectangle; none
        // when the rectangle starts above them.
        if (y1 >= end) return 0;
        return static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(end, static_cast<int64_t>(y1) + h) - start));
    });
}

BOOL StretchBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, int cx1, int cy1, DWORD rop) {
    return standin::NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        std::lock_guard<std::recursive_mutex> g(Lock());
        const BOOL r = StretchBltLocked(dst, x, y, cx, cy, src, x1, y1, cx1, cy1, rop);
        RecordCopy(dst, FindDc(dst), x, y, cx, cy, x1, y1, cx1, cy1, rop, r);
        return r;
    });
}

BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop) {
    return standin::NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        std::lock_guard<std::recursive_mutex> g(Lock());
        const BOOL r = StretchBltLocked(dst, x, y, cx, cy, src, x1, y1, cx, cy, rop);
        RecordCopy(dst, FindDc(dst), x, y, cx, cy, x1, y1, cx, cy, rop, r);
        return r;
    });
}

COLORREF GetPixel(HDC hdc, int x, int y) {
    return standin::NoThrow<COLORREF>(CLR_INVALID, [&]() -> COLORREF {
        std::lock_guard<std::recursive_mutex> g(Lock());
        Dc* dc = FindDc(hdc);
        if (!dc) return CLR_INVALID;
        Bitmap* b = Surface(dc);
        if (!b || x < 0 || y < 0 || x >= b->width || y >= b->height) return CLR_INVALID;
        if (dc->has_clip) {
            const RegionRow* row = ClipRow(dc->clip, y);
            if (!row || !InSpans(row, x)) return CLR_INVALID;
        }
        const Format f = DdbFormat(b, dc);
        const Rgb c = f.Color(ReadRaw(b->bits.data() + static_cast<size_t>(y) * b->stride, b->bpp, x));
        return RGB(c.r, c.g, c.b);
    });
}

}  // extern "C"
