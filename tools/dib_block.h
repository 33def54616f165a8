// Block helpers of a client of the library: packed DIBs in global-memory
// blocks, reached through the public interface only.
#pragma once

#include "teskor32.h"

#include <cstddef>
#include <cstdint>

namespace cli {

constexpr size_t kHeaderBytes = 40;
// Resolution written into DIBs the tool makes from scratch (75 dpi).
constexpr LONG kPelsPerMeter = 2953;

// Padded length of one row of width w at depth bits, in 64 bits.
inline uint64_t RowBytes(int64_t w, unsigned bits) { return ((static_cast<uint64_t>(w) * bits + 31) >> 5) << 2; }

// Colour-table entries in front of the rows, by the library's rule.
inline DWORD TableEntries(const BITMAPINFOHEADER* h) { return GetColorsInPalette(h); }

// Row stride as the library's effects take it: biSizeImage / biHeight, or
// the padded length when biSizeImage is 0 or gives no quotient.
inline int64_t HeaderRowBytes(const BITMAPINFOHEADER* h) {
    const int64_t size_image = static_cast<LONG>(h->biSizeImage), rows = h->biHeight;
    if (size_image != 0 && rows != 0) return size_image / rows;
    return static_cast<int64_t>(RowBytes(h->biWidth, h->biBitCount));
}

// Lock held for a scope.
class BlockLock {
public:
    explicit BlockLock(HGLOBAL h) : h_(h), p_(h ? static_cast<BYTE*>(GlobalLock(h)) : nullptr) {}
    ~BlockLock() {
        if (p_) GlobalUnlock(h_);
    }
    BlockLock(const BlockLock&) = delete;
    BlockLock& operator=(const BlockLock&) = delete;
    BYTE* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    BITMAPINFOHEADER* header() const { return reinterpret_cast<BITMAPINFOHEADER*>(p_); }
    // First byte of the pixel rows.
    BYTE* bits() const { return p_ + kHeaderBytes + 4 * size_t{TableEntries(header())}; }

private:
    HGLOBAL h_;
    BYTE* p_;
};

// Frees a block at scope end unless it was released to the caller.
class OwnedBlock {
public:
    explicit OwnedBlock(HGLOBAL h = nullptr) : h_(h) {}
    ~OwnedBlock() { reset(); }
    OwnedBlock(const OwnedBlock&) = delete;
    OwnedBlock& operator=(const OwnedBlock&) = delete;
    OwnedBlock(OwnedBlock&& o) noexcept : h_(o.release()) {}
    OwnedBlock& operator=(OwnedBlock&& o) noexcept {
        reset(o.release());
        return *this;
    }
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

// True when a block of `size` bytes holds the header, `entries` table
// entries and `rows` rows of `stride` bytes, with no overflow.
inline bool DibFits(size_t size, int64_t entries, int64_t stride, int64_t rows) {
    if (entries < 0 || stride < 0 || rows < 0) return false;
    if (entries > (int64_t{1} << 30) || (stride && rows > INT64_MAX / 4 / stride)) return false;
    const uint64_t need = kHeaderBytes + 4 * static_cast<uint64_t>(entries) + static_cast<uint64_t>(stride * rows);
    return need <= size;
}

// A zero-filled movable block of `bytes`, null when it cannot be had (or
// does not fit 32 bits, the library's limit for a DIB).
inline HGLOBAL AllocDib(uint64_t bytes) {
    if (bytes > 0xFFFFFFFFu) return nullptr;
    return GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<size_t>(bytes));
}

}  // namespace cli
