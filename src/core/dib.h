// Packed DIB model: the block, the two colour-count rules, the row stride,
// the internal accessors, the error report and the busy cursor.
#pragma once

#include "platform/platform.h"

#include <cstdint>

// Every DibHandle the library allocates is movable and zero-filled.
constexpr UINT kDibAllocFlags = GMEM_MOVEABLE | GMEM_ZEROINIT;
// Resolution written into DIBs built from scratch.
constexpr LONG kPelsPerMeter = 2953;
constexpr size_t kHeaderBytes = 40;

// Colour-table entries by the library's own rule: biClrUsed, else
// (1 << biBitCount) & 0x1FF (2, 16, 256; 0 for 16 and 24 bits).
DWORD DibColorCount(const BITMAPINFOHEADER* bih);
// Colour-table entries by the exported rule: biClrUsed, else 0 for 24 bits,
// else 1 << biBitCount.
DWORD PaletteColorCount(const BITMAPINFOHEADER* bih);

// Depths a device reads and writes: 1, 4, 8, 16, 24 and 32 bits.
inline bool DeviceBitCount(WORD bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}
// Colour-table entries in front of the rows of a DIB as a device reads it,
// and as the library sizes every DIB it hands to the device or makes from
// it: biClrUsed, else 2, 16 or 256 for the palette depths and none for 16,
// 24 and 32 bits.
DWORD DeviceColorCount(const BITMAPINFOHEADER* bih);

// Padded length of one row of width w at depth bits, in unsigned 32-bit
// arithmetic as the converters compute it.
inline DWORD PaddedRowBytes(LONG w, WORD bits) {
    return ((static_cast<DWORD>(w) * bits + 31) >> 5) << 2;
}
// The same length in 64 bits, for checks that must not wrap.
inline uint64_t PaddedRowBytes64(int64_t w, unsigned bits) {
    return ((static_cast<uint64_t>(w) * bits + 31) >> 5) << 2;
}

// Row stride as the effects take it: biSizeImage / biHeight, or the padded
// length when biSizeImage is 0 (or the height gives no quotient).
LONG HeaderRowBytes(const BITMAPINFOHEADER* bih);

// Accessors; the handle must be valid.  DibBitsPtr leaves the block locked.
BYTE* DibBitsPtr(DibHandle dib);
LONG DibRowBytes(DibHandle dib);
LONG DibWidth(DibHandle dib);
LONG DibHeight(DibHandle dib);
WORD DibBitCount(DibHandle dib);
inline int DibPixelBytes(DibHandle) { return 3; }

// The warning box "TESKOR16-32.DLL" every failure text goes to.
void ReportError(const char* text);
// "<name>: <problem>" in one box.
void ReportError(const char* name, const char* problem);

// Problem text for a DIB whose header, table or rows do not fit its block.
constexpr const char* kBadBlock = "DIB does not fit its memory block!";
// Problem text for negative (or, where positive ones are required, zero)
// sizes and sizes whose products overflow.
constexpr const char* kBadSize = "Invalid DIB dimensions!";
// Problem text for a depth or compression the function does not take.
constexpr const char* kBadFormat = "Unsupported DIB format!";

void SetWaitCursor();
void SetArrowCursor();

// Lock held for a scope.
class BlockLock {
public:
    explicit BlockLock(HGLOBAL h) : h_(h), p_(h ? static_cast<BYTE*>(GlobalLock(h)) : nullptr) {}
    ~BlockLock() { release(); }
    BlockLock(const BlockLock&) = delete;
    BlockLock& operator=(const BlockLock&) = delete;
    BYTE* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    BITMAPINFOHEADER* header() const { return reinterpret_cast<BITMAPINFOHEADER*>(p_); }
    void release() {
        if (p_) GlobalUnlock(h_);
        p_ = nullptr;
    }

private:
    HGLOBAL h_;
    BYTE* p_;
};

// Frees a block at scope end unless it was released to the caller.
class OwnedBlock {
public:
    explicit OwnedBlock(HGLOBAL h = nullptr) : h_(h) {}
    ~OwnedBlock() {
        if (h_) GlobalFree(h_);
    }
    OwnedBlock(const OwnedBlock&) = delete;
    OwnedBlock& operator=(const OwnedBlock&) = delete;
    HGLOBAL get() const { return h_; }
    HGLOBAL release() {
        HGLOBAL h = h_;
        h_ = nullptr;
        return h;
    }
    void reset(HGLOBAL h = nullptr) {
        if (h_) GlobalFree(h_);
        h_ = h;
    }
    explicit operator bool() const { return h_ != nullptr; }

private:
    HGLOBAL h_;
};

// Checks that a block of `size` bytes holds the 40-byte header, `entries`
// colour-table entries and `rows` rows of `stride` bytes after them, with no
// arithmetic overflow.  Negative counts never fit.
bool DibFits(size_t size, int64_t entries, int64_t stride, int64_t rows);

// CopyDIB with its checks, block and messages, the new block's bytes
// written by `write(to, from, size, context)` instead of a plain copy.
using CopyWriter = void (*)(BYTE* to, const BYTE* from, size_t size, const void* context);
DibHandle CopyDibWith(DibHandle dib, CopyWriter write, const void* context);

// Allocates a zero-filled DIB block of `bytes` (refused beyond 32 bits).
HGLOBAL AllocDib(uint64_t bytes);
