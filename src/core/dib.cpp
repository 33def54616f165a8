/*
 * Derives the layout of a packed DIB from its header, tests whether that layout fits a block, and
 * supplies allocation, message and cursor helpers. The value accessors lock the block for a single
 * read, while DibBitsPtr leaves its lock for the caller to undo.
 */
#include "core/dib.h"

#include <climits>
#include <cstdio>

DWORD DibColorCount(const BITMAPINFOHEADER* bih) {
    if (bih->biClrUsed) return bih->biClrUsed;
    // Masking the depth with 31 keeps the shift defined. 8 bits give 256, while 24 bits give 1 <<
    // 24, which 0x1FF cuts to 0.
    return (1u << (bih->biBitCount & 31)) & 0x1FF;
}

DWORD PaletteColorCount(const BITMAPINFOHEADER* bih) {
    if (bih->biClrUsed) return bih->biClrUsed;
    if (bih->biBitCount == 24) return 0;
    return 1u << (bih->biBitCount & 31);
}

DWORD DeviceColorCount(const BITMAPINFOHEADER* bih) {
    if (bih->biClrUsed) return bih->biClrUsed;
    return bih->biBitCount <= 8 ? 1u << bih->biBitCount : 0;
}

LONG HeaderRowBytes(const BITMAPINFOHEADER* bih) {
    LONG size_image = static_cast<LONG>(bih->biSizeImage);
    LONG h = bih->biHeight;
    // A zero height has no quotient and INT_MIN / -1 has none in 32 bits:
    // both fall back to the padded length.
    if (size_image != 0 && h != 0 && !(size_image == INT_MIN && h == -1)) return size_image / h;
    return static_cast<LONG>(PaddedRowBytes(bih->biWidth, bih->biBitCount));
}

BYTE* DibBitsPtr(DibHandle dib) {
    auto* p = static_cast<BYTE*>(GlobalLock(dib));
    auto* bih = reinterpret_cast<BITMAPINFOHEADER*>(p);
    return p + kHeaderBytes + 4 * static_cast<size_t>(DibColorCount(bih));
}

namespace {
// f must return a value, not a pointer into the block, because the lock ends on return.
template <class F>
auto ReadHeader(DibHandle dib, F f) {
    BlockLock lock(dib);
    return f(lock.header());
}
}  // namespace

LONG DibRowBytes(DibHandle dib) {
    return ReadHeader(dib, [](const BITMAPINFOHEADER* h) { return HeaderRowBytes(h); });
}
LONG DibWidth(DibHandle dib) {
    return ReadHeader(dib, [](const BITMAPINFOHEADER* h) { return h->biWidth; });
}
LONG DibHeight(DibHandle dib) {
    return ReadHeader(dib, [](const BITMAPINFOHEADER* h) { return h->biHeight; });
}
WORD DibBitCount(DibHandle dib) {
    return ReadHeader(dib, [](const BITMAPINFOHEADER* h) { return h->biBitCount; });
}

void ReportError(const char* text) { MessageBoxA(nullptr, text, "TESKOR16-32.DLL", MB_TASKMODAL | MB_ICONWARNING); }

void ReportError(const char* name, const char* problem) {
    // Longer texts are cut to 255 characters and stay terminated.
    char text[256];
    std::snprintf(text, sizeof text, "%s: %s", name, problem);
    ReportError(text);
}

void SetWaitCursor() { SetCursor(LoadCursorA(nullptr, IDC_WAIT)); }
void SetArrowCursor() { SetCursor(LoadCursorA(nullptr, IDC_ARROW)); }

bool DibFits(size_t size, int64_t entries, int64_t stride, int64_t rows) {
    if (entries < 0 || stride < 0 || rows < 0) return false;
    // Every operand is below 2^33, so the sums and the product below cannot
    // overflow 64 bits before the comparison.
    const uint64_t table = kHeaderBytes + 4 * static_cast<uint64_t>(entries);
    if (table > size) return false;
    const uint64_t room = size - table;
    if (rows == 0 || stride == 0) return true;
    // Dividing avoids forming stride * rows. With 1100 bytes and 256 entries the room is 1100 -
    // 1064 = 36: 9 rows of 4 bytes fit, as 36 / 9 = 4, but 10 rows do not, as 36 / 10 = 3.
    return static_cast<uint64_t>(stride) <= room / static_cast<uint64_t>(rows);
}

HGLOBAL AllocDib(uint64_t bytes) {
    // Refusing here keeps the cast below from shortening the size where size_t has 32 bits;
    // callers see the same null as for a failed allocation.
    if (bytes > 0xFFFFFFFFu) return nullptr;
    return GlobalAlloc(kDibAllocFlags, static_cast<size_t>(bytes));
}
