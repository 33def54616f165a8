// QVIncreaseColors: a 1-, 4- or 8-bit picture widened to 4 or 8 bits (the
// table copied, the indices re-packed) or to 24 bits (every index replaced
// by its colour), so that it looks the same.
#include "core/bitmap_form.h"
#include "core/boundary.h"
#include "tone/colour.h"

#include <algorithm>
#include <cstring>

namespace {

// Only the low 16 bits of the target depth count.
WORD TargetBits(int newBits) { return static_cast<WORD>(newBits & 0xFFFF); }

// Depth of the result for a target: 4 bits up to 16 colours, 8 up to 256,
// else 24.
WORD ResultBits(WORD target) { return target <= 4 ? 4 : target <= 8 ? 8 : 24; }

}  // namespace

extern "C" {

DibHandle WINAPI QVIncreaseColors(DibHandle source, int newBits) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        if (!source) return nullptr;
        BlockLock lock(source);
        colour::Source s;
        if (!lock || !colour::ReadSource(lock.get(), GlobalSize(source), s) || s.depth > 8) return nullptr;
        const WORD target = TargetBits(newBits);
        if (s.depth >= target) return nullptr;

        const WORD bits = ResultBits(target);
        const size_t entries = bits == 4 ? 16 : bits == 8 ? 256 : 0;
        const uint64_t stride = PaddedRowBytes64(s.width, bits);
        OwnedBlock result(AllocDib(kHeaderBytes + 4 * entries + stride * s.height + 32));
        if (!result) return nullptr;
        BlockLock out(result.get());
        colour::WriteHeader(out.header(), s, bits, false);
        // The source's entries (as many as the result's table holds) keep their
        // indices; the rest of the table stays black.
        std::memcpy(out.get() + kHeaderBytes, s.table.data(), 4 * std::min<size_t>(entries, std::min<size_t>(s.colors, 256)));
        BYTE* rows = out.get() + kHeaderBytes + 4 * entries;
        for (DWORD y = 0; y < s.rows(); ++y) {
            const BYTE* src = s.row(y);
            BYTE* dst = rows + y * static_cast<size_t>(stride);
            for (DWORD x = 0; x < s.width; ++x) {
                const unsigned v = colour::IndexAt(src, x, s.depth);
                if (bits == 24) {
                    const RGBQUAD& q = s.table[v];
                    dst[3 * x] = q.rgbBlue;
                    dst[3 * x + 1] = q.rgbGreen;
                    dst[3 * x + 2] = q.rgbRed;
                } else if (bits == 8) {
                    dst[x] = static_cast<BYTE>(v);
                } else if (x & 1) {
                    dst[x >> 1] = static_cast<BYTE>(dst[x >> 1] | (v & 15));
                } else {
                    dst[x >> 1] = static_cast<BYTE>((v & 15) * 16);
                }
            }
        }
        out.release();
        return result.release();
    });
}

int WINAPI QVIncreaseColorsBMP(HBITMAP* phbm, HPALETTE* phpal, int newBits) {
    return Guarded<int>(-1, [&]() -> int {
        return RunBitmapForm(phbm, phpal, 0, BitmapFormSpec{Intermediate::OwnDepth, ReduceBack::Never},
                             [newBits](DibHandle dib) { return QVIncreaseColors(dib, newBits); });
    });
}

}  // extern "C"
