// QVImageCopy and QVImageCopyBMP: whole copy, crop and resize of 1-, 4-, 8-
// and 24-bit DIBs.  Resizing plans the columns once per call with integer
// accumulators and walks the rows the same way; it never interpolates.
// 1-bit shrinks may instead combine each block of source bits (AND, OR) or
// count its set bits into a 16- or 256-level grey picture.
#include "core/bitmap_form.h"
#include "core/boundary.h"
#include "core/dib.h"
#include "geometry/packed.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

enum class Mode { Sample, And, Or, Gray16, Gray256 };

// The locked source as the copy reads it.
struct Source {
    const BYTE* bits = nullptr;
    int64_t stride = 0;  // DibRowBytes
    LONG width = 0, height = 0;
    WORD bit_count = 0;
    const BYTE* row(int64_t y) const { return bits + y * stride; }  // bottom-up
};

// The result's rows, bottom-up.
struct Target {
    BYTE* bits = nullptr;
    int64_t stride = 0;
    int64_t width = 0, height = 0;
    WORD bit_count = 0;
    BYTE* row(int64_t y) const { return bits + y * stride; }
};

inline unsigned Bit(const BYTE* row, uint64_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1u; }
inline unsigned Nibble(const BYTE* row, uint64_t x) { return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15u; }

// Clears every bit of each row past the width (1- and 4-bit pictures).
void ClearPastWidth(const Target& t) {
    // Rows of no bytes have no bits past the width (and may be billions).
    if ((t.bit_count != 1 && t.bit_count != 4) || t.stride == 0) return;
    const uint64_t used = static_cast<uint64_t>(t.width) * t.bit_count;
    const uint64_t whole = used / 8;
    const unsigned part = used % 8;
    for (int64_t y = 0; y < t.height; ++y) {
        BYTE* row = t.row(y);
        uint64_t from = whole;
        if (part) row[from++] &= static_cast<BYTE>(0xFF << (8 - part));
        if (from < static_cast<uint64_t>(t.stride)) std::memset(row + from, 0, static_cast<size_t>(t.stride - from));
    }
}

// Writes result row `out` from a source row, column j taking the source
// column col[j] (the plain point-sampled transfer of every depth); the
// columns never decrease and `last_column` is the source row's last.
void SampleRow(const BYTE* src, BYTE* out, const std::vector<uint32_t>& col, WORD bits, uint32_t last_column) {
    const size_t w = col.size();
    switch (bits) {
        case 24: {
            // Four bytes at a time while both the source pixel and the
            // result pixel have a pixel after them in their rows (the fourth
            // byte is rewritten by the next pixel); the tail three bytes each.
            size_t j = 0;
            const size_t wide = w ? w - 1 : 0;
            for (; j < wide && col[j] < last_column; ++j) {
                std::memcpy(out, src + 3 * static_cast<size_t>(col[j]), 4);
                out += 3;
            }
            for (; j < w; ++j) {
                const BYTE* p = src + 3 * static_cast<size_t>(col[j]);
                out[0] = p[0];
                out[1] = p[1];
                out[2] = p[2];
                out += 3;
            }
            break;
        }
        case 8:
            for (size_t j = 0; j < w; ++j) out[j] = src[col[j]];
            break;
        case 4:
            for (size_t j = 0; j < w; ++j) out[j >> 1] |= static_cast<BYTE>(Nibble(src, col[j]) << ((j & 1) ? 0 : 4));
            break;
        case 1:
            for (size_t j = 0; j < w; ++j) out[j >> 3] |= static_cast<BYTE>(Bit(src, col[j]) << (7 - (j & 7)));
            break;
        default:
            break;  // other depths keep their rows at 0
    }
}

// The horizontal plan of a resize.
struct ColumnPlan {
    std::vector<uint32_t> col;    // plain transfer: source column of each result column
    std::vector<uint32_t> first;  // combine and grey modes: S_j ...
    std::vector<uint32_t> span;   // ... and n_j of each result column
    std::vector<BYTE> scratch;    // AND / OR: the combined rows
    std::vector<uint64_t> counters;
    std::vector<BYTE> levels;
    unsigned shift = 0;
};

// The strict carry walk of the column plan: `steps` steps of q, each one
// q + 1 instead when the accumulated remainder r passes `limit`.
template <class F>
void CarryWalk(int64_t steps, int64_t q, int64_t r, int64_t limit, F f) {
    int64_t a = 0;
    for (int64_t k = 0; k < steps; ++k) {
        a += r;
        int64_t n = q;
        if (a > limit) {
            a -= limit;
            n = q + 1;
        }
        f(k, n);
    }
}

// Spans of the w result columns of a shrink (W >= w); because of the strict
// comparison the last source columns may belong to no span.
void Spans(int64_t W, int64_t w, std::vector<uint32_t>& first, std::vector<uint32_t>& span) {
    first.resize(static_cast<size_t>(w));
    span.resize(static_cast<size_t>(w));
    int64_t s = 0;
    CarryWalk(w, W / w, W % w, w, [&](int64_t j, int64_t n) {
        first[static_cast<size_t>(j)] = static_cast<uint32_t>(s);
        span[static_cast<size_t>(j)] = static_cast<uint32_t>(n);
        s += n;
    });
}

// Source column of each result column, counted from `base`.
void Columns(int64_t W, int64_t w, int64_t base, std::vector<uint32_t>& col) {
    col.resize(static_cast<size_t>(w));
    if (W >= w) {
        std::vector<uint32_t> first, span;
        Spans(W, w, first, span);
        for (int64_t j = 0; j < w; ++j) col[static_cast<size_t>(j)] = static_cast<uint32_t>(base + first[static_cast<size_t>(j)]);
        return;
    }
    // Enlarging: repeat counts per source column; the last one takes what
    // the strict comparison left over so that the counts add up to w.
    int64_t j = 0;
    CarryWalk(W, w / W, w % W, W, [&](int64_t i, int64_t n) {
        if (i == W - 1) n = w - j;
        for (int64_t k = 0; k < n; ++k) col[static_cast<size_t>(j++)] = static_cast<uint32_t>(base + i);
    });
}

// Grey modes: the level table and the count shift.
void GreyLevels(int64_t d, int64_t W, int64_t w, bool sixteen, ColumnPlan& plan) {
    const uint64_t q = static_cast<uint64_t>(W / w), r = static_cast<uint64_t>(W % w);
    uint64_t n = static_cast<uint64_t>(d) * q;
    uint64_t m = n + (r ? static_cast<uint64_t>(d) : 0) + 1;
    unsigned s = 0;
    while (m > 512) {
        n /= 2;
        m /= 2;
        ++s;
    }
    const unsigned top = sixteen ? 15 : 255;
    plan.levels.resize(static_cast<size_t>(m) + 1);
    for (uint64_t i = 0; i <= m; ++i) plan.levels[static_cast<size_t>(i)] = static_cast<BYTE>(i < n ? i * top / n : top);
    plan.shift = s;
}

// One result row of a combine mode from `rows` source rows starting at y.
void CombineRow(const Source& src, int64_t y, int64_t rows, int64_t base, Mode mode, ColumnPlan& plan, BYTE* out) {
    const BYTE* line = src.row(y);
    if (rows > 1) {
        std::memcpy(plan.scratch.data(), line, plan.scratch.size());
        for (int64_t k = 1; k < rows; ++k) {
            const BYTE* other = src.row(y + k);
            for (size_t b = 0; b < plan.scratch.size(); ++b) {
                if (mode == Mode::And)
                    plan.scratch[b] &= other[b];
                else
                    plan.scratch[b] |= other[b];
            }
        }
        line = plan.scratch.data();
    }
    for (size_t j = 0; j < plan.span.size(); ++j) {
        const uint64_t from = static_cast<uint64_t>(base) + plan.first[j];
        unsigned v = mode == Mode::And ? 1u : 0u;
        for (uint32_t k = 0; k < plan.span[j]; ++k) {
            if (mode == Mode::And)
                v &= Bit(line, from + k);
            else
                v |= Bit(line, from + k);
        }
        out[j >> 3] |= static_cast<BYTE>(v << (7 - (j & 7)));
    }
}

// One grey result row from the first d rows of a group starting at y.
void GreyRow(const Source& src, int64_t y, int64_t d, int64_t base, Mode mode, ColumnPlan& plan, BYTE* out) {
    std::fill(plan.counters.begin(), plan.counters.end(), 0);
    for (int64_t k = 0; k < d; ++k) {
        const BYTE* line = src.row(y + k);
        for (size_t j = 0; j < plan.span.size(); ++j) {
            const uint64_t from = static_cast<uint64_t>(base) + plan.first[j];
            uint64_t c = 0;
            for (uint32_t b = 0; b < plan.span[j]; ++b) c += Bit(line, from + b);
            plan.counters[j] += c;
        }
    }
    for (size_t j = 0; j < plan.counters.size(); ++j) {
        const BYTE level = plan.levels[static_cast<size_t>(plan.counters[j] >> plan.shift)];
        if (mode == Mode::Gray256)
            out[j] = level;
        else
            out[j >> 1] |= static_cast<BYTE>(level << ((j & 1) ? 0 : 4));
    }
}

// Resize of the rectangle {left, bottom-up lowest row y0, W x H} to the
// target's size.
void Resample(const Source& src, const Target& dst, int64_t left, int64_t y0, int64_t W, int64_t H, Mode mode) {
    const int64_t w = dst.width, h = dst.height;
    ColumnPlan plan;
    // Plain 8- and 24-bit transfers and the plain 1-bit shrink count
    // columns from `left`; the others from the first pixel of its byte.
    int64_t base = left;
    if (src.bit_count == 4) base = left & ~int64_t{1};
    if (src.bit_count == 1 && (mode != Mode::Sample || W < w)) base = left & ~int64_t{7};
    if (mode == Mode::Sample) {
        Columns(W, w, base, plan.col);
    } else {
        Spans(W, w, plan.first, plan.span);
        if (mode == Mode::And || mode == Mode::Or)
            plan.scratch.resize(static_cast<size_t>((src.width + 7) / 8));
        else
            plan.counters.resize(static_cast<size_t>(w));
    }
    const int64_t d = h < H ? H / h : 1;
    if (mode == Mode::Gray16 || mode == Mode::Gray256) GreyLevels(d, W, w, mode == Mode::Gray16, plan);

    const auto last_column = static_cast<uint32_t>(src.width - 1);
    auto make = [&](int64_t y, int64_t rows, BYTE* out) {
        switch (mode) {
            case Mode::Sample: SampleRow(src.row(y), out, plan.col, src.bit_count, last_column); break;
            case Mode::And:
            case Mode::Or: CombineRow(src, y, rows, base, mode, plan, out); break;
            default: GreyRow(src, y, rows, base, mode, plan, out); break;
        }
    };

    int64_t a = 0;
    if (h < H) {
        // Shrinking in y: groups of d or d + 1 rows, each result row from
        // its group's first row (or its first d rows).
        const int64_t r = H % h;
        int64_t y = y0, group = d;
        for (int64_t i = 0; i < h; ++i) {
            make(y, d, dst.row(i));
            y += group;
            a += r;
            group = d;
            if (a >= h) {
                a -= h;
                group = d + 1;
            }
        }
        return;
    }
    // Enlarging or keeping the height: each source row made once and copied
    // into the rows above it.
    const int64_t q = h / H, r = h % H;
    int64_t out = 0;
    for (int64_t i = 0; i < H; ++i) {
        BYTE* made = dst.row(out);
        make(y0 + i, 1, made);
        a += r;
        int64_t times = q;
        if (a >= H) {
            a -= H;
            times = q + 1;
        }
        for (int64_t k = 1; k < times; ++k) std::memcpy(dst.row(out + k), made, static_cast<size_t>(dst.stride));
        out += times;
    }
}

// Same-size copy of a rectangle: result row k from the top is source row
// top + k from the top, columns left ... left + W - 1.
void CropRows(const Source& src, const Target& dst, int64_t left, int64_t top) {
    const int64_t W = dst.width, H = dst.height;
    std::vector<uint32_t> col;
    if (src.bit_count == 1 || src.bit_count == 4) {
        col.resize(static_cast<size_t>(W));
        for (int64_t j = 0; j < W; ++j) col[static_cast<size_t>(j)] = static_cast<uint32_t>(left + j);
    }
    for (int64_t k = 0; k < H; ++k) {
        const BYTE* in = src.row(src.height - 1 - top - k);
        BYTE* out = dst.row(H - 1 - k);
        if (src.bit_count == 24 || src.bit_count == 8) {
            const int64_t bytes = src.bit_count / 8;
            std::memcpy(out, in + bytes * left, static_cast<size_t>(bytes * W));
        } else {
            SampleRow(in, out, col, src.bit_count, static_cast<uint32_t>(src.width - 1));
        }
    }
}

DibHandle ImageCopy(DibHandle src_handle, int width, int height, const RECT* rect, int flags) {
    if (!src_handle) return nullptr;
    BlockLock lock(src_handle);
    const size_t size = GlobalSize(src_handle);
    if (!lock || size < kHeaderBytes) return nullptr;
    const BITMAPINFOHEADER* bih = lock.header();
    Source src;
    src.width = bih->biWidth;
    src.height = bih->biHeight;
    src.bit_count = bih->biBitCount;
    src.stride = HeaderRowBytes(bih);
    const DWORD colors = DibColorCount(bih);
    if (src.width < 0 || src.height < 0) return nullptr;
    if (src.stride < static_cast<int64_t>((static_cast<uint64_t>(src.width) * src.bit_count + 7) / 8)) return nullptr;
    if (!DibFits(size, colors, src.stride, src.height)) return nullptr;
    src.bits = lock.get() + kHeaderBytes + 4 * static_cast<size_t>(colors);

    const RECT whole{0, 0, src.width - 1, src.height - 1};
    const RECT& r = rect ? *rect : whole;
    const int64_t W = int64_t{r.right} - r.left + 1, H = int64_t{r.bottom} - r.top + 1;
    const int64_t w = width ? width : W, h = height ? height : H;
    if (w < 0 || h < 0) return nullptr;
    const bool whole_copy = w == W && h == H && w == src.width && h == src.height;
    if (!whole_copy) {
        // Crops and resizes need a rectangle with area inside the picture
        // and a result with area.
        if (W < 1 || H < 1 || r.left < 0 || r.top < 0 || r.right >= src.width || r.bottom >= src.height) return nullptr;
        if (w < 1 || h < 1) return nullptr;
    }

    Mode mode = Mode::Sample;
    if (src.bit_count == 1 && w <= W) {
        // One mode at most: combining wins over the grey modes, 16 levels
        // over 256.  The grey modes need a true shrink in y.
        if (flags & COPY_AND)
            mode = Mode::And;
        else if (flags & COPY_OR)
            mode = Mode::Or;
        else if ((flags & COPY_GRAY16) && h < H)
            mode = Mode::Gray16;
        else if ((flags & COPY_GRAY256) && h < H)
            mode = Mode::Gray256;
    }
    const bool grey = mode == Mode::Gray16 || mode == Mode::Gray256;

    Target dst;
    dst.width = w;
    dst.height = h;
    dst.bit_count = mode == Mode::Gray16 ? 4 : mode == Mode::Gray256 ? 8 : src.bit_count;
    const DWORD out_colors = mode == Mode::Gray16 ? 16 : mode == Mode::Gray256 ? 256 : colors;
    const uint64_t out_stride = PaddedRowBytes64(w, dst.bit_count);
    dst.stride = static_cast<int64_t>(out_stride);
    const uint64_t table_bytes = kHeaderBytes + 4 * uint64_t{out_colors};
    OwnedBlock result(AllocPicture(table_bytes, out_stride, static_cast<uint64_t>(h)));
    if (!result) return nullptr;
    BlockLock out_lock(result.get());
    if (!out_lock) return nullptr;

    BYTE* base = out_lock.get();
    std::memcpy(base, lock.get(), kHeaderBytes);
    auto* out_bih = out_lock.header();
    out_bih->biWidth = static_cast<LONG>(w);
    out_bih->biHeight = static_cast<LONG>(h);
    out_bih->biSizeImage = 0;
    auto* table = reinterpret_cast<RGBQUAD*>(base + kHeaderBytes);
    if (grey) {
        out_bih->biBitCount = dst.bit_count;
        out_bih->biClrUsed = out_bih->biClrImportant = out_colors;
        for (DWORD k = 0; k < out_colors; ++k) {
            const BYTE v = static_cast<BYTE>(mode == Mode::Gray16 ? 17 * k : k);
            table[k] = RGBQUAD{v, v, v, 0};
        }
    } else {
        std::memcpy(table, lock.get() + kHeaderBytes, 4 * static_cast<size_t>(colors));
    }
    dst.bits = base + table_bytes;

    if (whole_copy) {
        const uint64_t bytes = std::min<uint64_t>(static_cast<uint64_t>(src.stride), out_stride) * static_cast<uint64_t>(h);
        std::memcpy(dst.bits, src.bits, static_cast<size_t>(bytes));
        ClearPastWidth(dst);
    } else if (out_stride == 0) {
        // Rows of no bytes (0 bits per pixel): nothing to write, and the
        // column plan of a width in the billions would not fit in memory.
    } else if (w == W && h == H) {
        CropRows(src, dst, r.left, r.top);
    } else {
        Resample(src, dst, r.left, int64_t{src.height} - r.bottom - 1, W, H, mode);
    }
    out_lock.release();
    return result.release();
}

}  // namespace

extern "C" DibHandle WINAPI QVImageCopy(DibHandle src, int width, int height, RECT* rect, int flags) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        try {
            return ImageCopy(src, width, height, rect, flags);
        } catch (...) {
            return nullptr;  // a plan that cannot be had; the guards freed the result
        }
    });
}

extern "C" int WINAPI QVImageCopyBMP(HBITMAP* phbm, HPALETTE* phpal, int width, int height, RECT* rect, int flags) {
    return Guarded<int>(-1, [&]() -> int {
        const BitmapFormSpec form{Intermediate::Rgb24, ReduceBack::Undithered};
        return RunBitmapForm(phbm, phpal, 0,
                             form, [=](DibHandle d) { return QVImageCopy(d, width, height, rect, flags); });
    });
}
