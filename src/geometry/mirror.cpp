// QVMirror and QVMirrorBMP: in-place flip of a DIB upside down, left to
// right, or both (upside down first).
#include "core/bitmap_form.h"
#include "core/boundary.h"
#include "core/dib.h"
#include "geometry/packed.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace {

// Bytes with their bits in reverse order.
constexpr std::array<BYTE, 256> kReversed = [] {
    std::array<BYTE, 256> t{};
    for (int v = 0; v < 256; ++v) {
        int r = 0;
        for (int b = 0; b < 8; ++b)
            if (v & (1 << b)) r |= 0x80 >> b;
        t[v] = static_cast<BYTE>(r);
    }
    return t;
}();

// Exchanges pixel x with pixel w - 1 - x of one row; the padding stays.
void MirrorRow(BYTE* row, int64_t w, WORD bits) {
    switch (bits) {
        case 24:
            for (int64_t x = 0, y = w - 1; x < y; ++x, --y) std::swap_ranges(row + 3 * x, row + 3 * x + 3, row + 3 * y);
            break;
        case 8: std::reverse(row, row + w); break;
        case 4:
            for (int64_t x = 0, y = w - 1; x < y; ++x, --y) {
                const int sx = (x & 1) ? 0 : 4, sy = (y & 1) ? 0 : 4;
                const BYTE a = (row[x >> 1] >> sx) & 15, b = (row[y >> 1] >> sy) & 15;
                row[x >> 1] = static_cast<BYTE>((row[x >> 1] & ~(15 << sx)) | b << sx);
                row[y >> 1] = static_cast<BYTE>((row[y >> 1] & ~(15 << sy)) | a << sy);
            }
            break;
        case 1:
            if (w % 8 == 0) {
                // Whole bytes: end for end, each one bit-reversed.
                const int64_t n = w / 8;
                std::reverse(row, row + n);
                for (int64_t i = 0; i < n; ++i) row[i] = kReversed[row[i]];
                break;
            }
            for (int64_t x = 0, y = w - 1; x < y; ++x, --y) {
                const int sx = 7 - static_cast<int>(x & 7), sy = 7 - static_cast<int>(y & 7);
                const BYTE a = (row[x >> 3] >> sx) & 1, b = (row[y >> 3] >> sy) & 1;
                row[x >> 3] = static_cast<BYTE>((row[x >> 3] & ~(1 << sx)) | b << sx);
                row[y >> 3] = static_cast<BYTE>((row[y >> 3] & ~(1 << sy)) | a << sy);
            }
            break;
        default:
            break;  // other depths are not mirrored left to right
    }
}

}  // namespace

extern "C" int WINAPI QVMirror(DibHandle dib, int upside_down, int left_right) {
    return Guarded<int>(0, [&]() -> int {
        if (!dib) return 0;
        BlockLock lock(dib);
        if (!lock) return 0;
        if (!upside_down && !left_right) return 1;
        PackedDib pic;
        if (!ReadPacked(lock.get(), GlobalSize(dib), pic)) return 0;
        BYTE* rows = pic.bits;
        const LONG w = pic.width, h = pic.height;
        const size_t line = static_cast<size_t>(pic.stride);
        // Rows of no bytes (no columns, or no bits per pixel): nothing moves,
        // and their count may be in the billions.
        if (line == 0) return 1;

        if (upside_down)
            for (int64_t lo = 0, hi = int64_t{h} - 1; lo < hi; ++lo, --hi)
                std::swap_ranges(rows + lo * line, rows + (lo + 1) * line, rows + hi * line);
        if (left_right)
            for (int64_t y = 0; y < h; ++y) MirrorRow(rows + y * line, w, pic.bit_count);
        return 1;
    });
}

extern "C" int WINAPI QVMirrorBMP(HBITMAP* phbm, HPALETTE* phpal, int upside_down, int left_right) {
    return Guarded<int>(-1, [&]() -> int {
        const BitmapFormSpec form{Intermediate::Rgb24, ReduceBack::Undithered};
        return RunBitmapForm(phbm, phpal, 0, form,
                             [=](DibHandle d) { return QVMirror(d, upside_down, left_right) ? d : nullptr; });
    });
}
