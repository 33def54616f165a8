// Pieces shared by the histogram reducer, its black-and-white and grey
// modes and the colour increase: reading palette and true-colour pictures
// row by row, the run-skipping quicksort, and the two internal reducers.
#pragma once

#include "core/dib.h"

#include <array>
#include <cstdint>
#include <memory>
#include <new>

// A 1-bit DIB (black and white) of a 4-, 8- or 24-bit source: flag 1 the
// 8 x 8 ordered dither, else 2 Burkes, else 4 Floyd-Steinberg error
// diffusion, else a threshold at 128, all on the grey curve.  Null for other
// depths, a DIB that does not fit its block, or no memory.
DibHandle ReduceToTwoColours(DibHandle source, int flags);
// An 8-bit grey DIB of a 24-bit source, or a copy of a 4- or 8-bit source
// whose colour table is greyed through the grey curve.  Null for 1-bit and
// other depths, a DIB that does not fit its block, or no memory.
DibHandle ReduceToGrey(DibHandle source);

namespace colour {

// A locked source picture as these operations read it: rows of the padded
// length ((w * bits + 31) / 32) * 4 after DibColorCount table entries.
struct Source {
    const BITMAPINFOHEADER* header = nullptr;
    const BYTE* bits = nullptr;  // first (bottom) row
    size_t stride = 0;
    DWORD width = 0;
    DWORD height = 0;
    unsigned depth = 0;  // 1, 4, 8 or 24
    DWORD colors = 0;    // DibColorCount
    // The first 256 table entries; an index past the table reads black.
    std::array<RGBQUAD, 256> table{};

    const BYTE* row(DWORD y) const { return bits + static_cast<size_t>(y) * stride; }
    bool empty() const { return width == 0 || height == 0; }
    // The rows worth walking: none when a row holds no pixel (a picture of
    // no columns may have billions of rows).
    DWORD rows() const { return width ? height : 0; }
};

// Reads the layout of a locked DIB of `size` bytes.  False for depths other
// than 1, 4, 8 and 24, negative sizes, or a table or rows past the block.
bool ReadSource(const BYTE* base, size_t size, Source& out);

// Palette index of column x in a row of a 1-, 4- or 8-bit picture.
inline unsigned IndexAt(const BYTE* row, DWORD x, unsigned depth) {
    switch (depth) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4: return x & 1 ? row[x >> 1] & 15u : static_cast<unsigned>(row[x >> 1] >> 4);
    default: return row[x];
    }
}

// Calls f(x, r, g, b) for every pixel of a row of a 4-, 8- or 24-bit
// picture, palette pixels through the table.
template <class F>
inline void ForEachColour(const Source& s, const BYTE* row, F&& f) {
    if (s.depth == 24) {
        for (DWORD x = 0; x < s.width; ++x, row += 3) f(x, row[2], row[1], row[0]);
        return;
    }
    for (DWORD x = 0; x < s.width; ++x) {
        const RGBQUAD& q = s.table[IndexAt(row, x, s.depth)];
        f(x, q.rgbRed, q.rgbGreen, q.rgbBlue);
    }
}

// Fills the header of a result built from scratch: size 40, the source's
// width and height (and resolution, when asked), one plane, `bits`, every
// other field 0.
void WriteHeader(BITMAPINFOHEADER* out, const Source& s, WORD bits, bool with_resolution);

// Zero-filled scratch of n values that no exception leaves: null when the
// memory cannot be had or the size does not fit.
template <class T>
std::unique_ptr<T[]> Scratch(uint64_t n) {
    if (n > SIZE_MAX / sizeof(T)) return nullptr;
    return std::unique_ptr<T[]>(new (std::nothrow) T[static_cast<size_t>(n)]());
}

// Sorts a[lo .. hi] by key: a strictly ascending stretch is left as it is;
// otherwise the first element that is not below its successor is the pivot
// and the stretch is partitioned around it by two moving ends.  The order it
// leaves among equal keys is part of the reducers' results.  The smaller
// side is sorted first by recursion and the larger one in the loop, which
// bounds the depth and changes nothing (the sides are disjoint).
template <class T, class Key>
void RunSkippingSort(T* a, int lo, int hi, Key key) {
    while (lo < hi) {
        int i = lo;
        while (i < hi && key(a[i]) < key(a[i + 1])) ++i;
        if (i == hi) return;
        const T pivot = a[i];
        const auto kp = key(pivot);
        int j = hi;
        while (j != i) {
            while (j != i && key(a[j]) > kp) --j;
            if (j == i) break;
            a[i] = a[j];
            ++i;
            while (i != j && key(a[i]) < kp) ++i;
            if (i == j) break;
            a[j] = a[i];
            --j;
        }
        a[i] = pivot;
        if (i - lo < hi - i) {
            RunSkippingSort(a, lo, i - 1, key);
            lo = i + 1;
        } else {
            RunSkippingSort(a, i + 1, hi, key);
            hi = i - 1;
        }
    }
}

}  // namespace colour
