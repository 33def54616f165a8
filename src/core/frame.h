// The effect call frame: area rectangle, progress callback and the DIB form
// every effect shares (copy the source, work row by row from the unchanged
// source into the copy, report progress, honour cancel).
#pragma once

#include "core/dib.h"

#include <cstdint>
#include <utility>

// Bottom-up rows and columns of an area: x0 <= x < x1, y0 <= y < y1 with
// y0 = h - bottom and y1 = h - top.  No clipping.
void AreaToRows(DibHandle dib, LONG& x0, LONG& y0, LONG& x1, LONG& y1, const RECT* area);

// Calls cb(row * 100 / total) on every fifth row, ignoring its answer.
void ProgressTick(int64_t row, int64_t total, ProgressProc cb);

// Percentage of row y of a picture h rows high, without overflow.
inline int RowPercent(int64_t y, int64_t h) { return h ? static_cast<int>(y * 100 / h) : 0; }

// True when a callback's answer, taken as 16-bit signed, asks to go on.
inline bool KeepGoing(short answer) { return answer >= 1; }

// A locked 24-bit picture as the effects see it.
struct PixelImage {
    BYTE* bits = nullptr;  // first pixel row (bottom row)
    LONG stride = 0;       // DibRowBytes
    LONG width = 0;
    LONG height = 0;
    DWORD colors = 0;  // DibColorCount
    BYTE* row(LONG y) const { return bits + static_cast<ptrdiff_t>(y) * stride; }
    BYTE* pixel(LONG x, LONG y) const { return row(y) + 3 * static_cast<ptrdiff_t>(x); }
};

// Source and result of one DIB-form call, with the area in bottom-up rows.
struct EffectFrame {
    PixelImage src;
    PixelImage dst;
    LONG x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// Reads the 24-bit layout of a locked DIB of `size` bytes; false when its
// table or rows (by DibRowBytes, 3 bytes a pixel, or `bytes_per_pixel`)
// would pass the block end.
bool ReadPixelImage(BYTE* base, size_t size, PixelImage& out, int bytes_per_pixel = 3);

// Clips an area to a picture of w x h and converts it to bottom-up rows.
void ClipAreaToRows(const RECT& area, LONG w, LONG h, LONG& x0, LONG& y0, LONG& x1, LONG& y1);

// Whether the work of WithEffectFrame leaves the area's pixel bytes of the
// copy as they are or writes every one of them.
enum class AreaBytes { Kept, Overwritten };

// The copy of `size` bytes from `from`, without the pixel bytes of the
// area of `frame` (a frame over `from`'s layout).
void CopyOutsideArea(BYTE* to, const BYTE* from, size_t size, const void* frame);

// The DIB form without its pixel work: checks the source against its block,
// copies it, locks both and hands the frame to `work`, which returns false
// to cancel.  Returns the copy, or null (null area, bad block, no memory,
// cancel).
//
// With AreaBytes::Overwritten the work promises to write every pixel byte
// of the area: the copy then leaves those bytes unwritten instead of
// copying what is overwritten anyway.
template <class Work>
DibHandle WithEffectFrame(DibHandle src, const RECT* area, Work&& work, AreaBytes bytes = AreaBytes::Kept) {
    if (!area || !src) return nullptr;
    BlockLock src_lock(src);
    if (!src_lock) return nullptr;
    EffectFrame f;
    if (!ReadPixelImage(src_lock.get(), GlobalSize(src), f.src)) return nullptr;
    ClipAreaToRows(*area, f.src.width, f.src.height, f.x0, f.y0, f.x1, f.y1);
    OwnedBlock result(bytes == AreaBytes::Kept ? CopyDIB(src) : CopyDibWith(src, CopyOutsideArea, &f));
    if (!result) return nullptr;
    BlockLock dst_lock(result.get());
    if (!dst_lock || !ReadPixelImage(dst_lock.get(), GlobalSize(result.get()), f.dst)) return nullptr;
    if (!work(static_cast<const EffectFrame&>(f))) return nullptr;
    dst_lock.release();
    return result.release();
}

// How a DIB form reports progress.
enum class Progress {
    Cancelable,  // every fifth row, a result below 1 cancels; 100 at the end
    Tick,        // ProgressTick every row, never cancels; no final 100
    None,
};

// The rows of the DIB form: `row(frame, y)` writes the area's pixels of row
// y, bottom to top, with progress after each; false when cancelled.
template <class Row>
bool RunRows(const EffectFrame& f, ProgressProc cb, Progress style, Row&& row) {
    const LONG h = f.src.height;
    // A picture without columns has no pixels to visit, however many rows
    // it claims.
    const LONG y1 = f.src.width == 0 ? f.y0 : f.y1;
    for (LONG y = f.y0; y < y1; ++y) {
        row(f, y);
        if (style == Progress::Cancelable && cb && y % 5 == 0 && !KeepGoing(cb(RowPercent(y, h)))) return false;
        if (style == Progress::Tick) ProgressTick(y, h, cb);
    }
    if (style == Progress::Cancelable && cb) cb(100);
    return true;
}

// The DIB form: `row(frame, y)` writes the area's pixels of row y.
template <class Row>
DibHandle RunDibForm(DibHandle src, const RECT* area, ProgressProc cb, Progress style, Row&& row,
                     AreaBytes bytes = AreaBytes::Kept) {
    return WithEffectFrame(src, area, [&](const EffectFrame& f) { return RunRows(f, cb, style, row); }, bytes);
}
