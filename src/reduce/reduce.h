// Median-cut colour reduction of 24-bit DIBs to 8-bit palette DIBs.
#pragma once

#include "platform/platform.h"

#include <cstdint>

constexpr unsigned REDUCE_DITHER = 1;     // work on a copy and diffuse the error
constexpr unsigned REDUCE_MEDIANCUT = 2;  // table by median cut, else by popularity

// New 8-bit DIB with at most 2^uBPP colours, or null.  The input is never
// changed.  Uses module-wide state: not re-entrant.
DibHandle __cdecl ReduceColors(DibHandle dib, unsigned uBPP, unsigned flags);

// ---- internals, reachable for the library's own tests ------------------

// Cells of the 15-bit histogram: red in bits 14-10, green 9-5, blue 4-0.
constexpr unsigned kHistogramCells = 32768;
inline unsigned HistogramCell(BYTE r, BYTE g, BYTE b) {
    return (static_cast<unsigned>(r >> 3) << 10) | (static_cast<unsigned>(g >> 3) << 5) | (b >> 3);
}

// Resets the module-wide median-cut counters for a cut to n colours: no
// entries filled, no calls made, 2n - 1 calls expected.
void BeginMedianCut(unsigned n);
// Splits the box [rLo, rHi] x [gLo, gHi] x [bLo, bHi] of 5-bit cells, which
// holds lPixels pixels, into at most n colours appended to `table`.
void MedianCut(const DWORD* histogram, RGBQUAD* table, int rLo, int rHi, int gLo, int gHi, int bLo, int bHi, unsigned n,
               DWORD lPixels);
// Counters of the current (or last) median cut.
unsigned MedianCutCalls();
unsigned MedianCutFilled();

// Nearest table entry by squared distance, lowest index on ties, searched
// over the distinct colours sorted by red so that far entries are skipped.
class NearestEntry {
public:
    NearestEntry(const RGBQUAD* table, unsigned n);
    unsigned find(int r, int g, int b) const;

private:
    struct Colour {
        int r, g, b;
        unsigned index;
    };
    Colour colours_[256];
    int count_ = 0;
    int first_with_red_[257];  // first colour whose red is >= the subscript
};

// Allocator of the reducer's own blocks (histogram and result), each
// movable and zero-filled; a null result takes the out-of-memory path.
// Tests swap it to reach those paths; null restores the default.
using ReduceAllocator = HGLOBAL (*)(uint64_t bytes);
ReduceAllocator SetReduceAllocator(ReduceAllocator alloc);
