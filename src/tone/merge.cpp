// MergeDib and MergeBMP: an overlay laid over a base picture at an offset.
// Overlay bytes of 255 let the base show through, bytes of 0 take the fill
// colour, every other byte is copied.
#include "core/bitmap_form.h"
#include "core/boundary.h"
#include "core/frame.h"

#include <algorithm>
#include <cstdint>

namespace {

inline BYTE Blend(BYTE overlay, BYTE base, BYTE fill) { return overlay == 255 ? base : overlay == 0 ? fill : overlay; }

}  // namespace

extern "C" {

DibHandle WINAPI MergeDib(DibHandle base, DibHandle overlay, int fillRed, int fillGreen, int fillBlue, int rowOffset,
                          int columnOffset) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        if (!base || !overlay) return nullptr;
        BlockLock over_lock(overlay);
        PixelImage over;
        if (!over_lock || !ReadPixelImage(over_lock.get(), GlobalSize(overlay), over)) return nullptr;
        // The whole base is the area: every pixel of the copy is written.
        const RECT whole{0, 0, INT32_MAX, INT32_MAX};
        const BYTE fill[3] = {static_cast<BYTE>(fillBlue), static_cast<BYTE>(fillGreen), static_cast<BYTE>(fillRed)};
        return WithEffectFrame(base, &whole, [&](const EffectFrame& f) {
            const int64_t hb = f.src.height, wb = f.src.width;
            const int64_t ho = over.height, wo = over.width;
            if (ho > hb) return true;  // no overlay row is ever used
            // Base columns whose overlay column x - columnOffset lies inside it.
            const int64_t x_from = std::clamp<int64_t>(columnOffset, 0, wb);
            const int64_t x_to = std::clamp<int64_t>(int64_t{columnOffset} + wo, 0, wb);
            if (x_from >= x_to) return true;
            // Base rows whose overlay row m lies inside it: only these are
            // walked (a picture of no columns may have billions of rows).
            const int64_t y_from = std::clamp<int64_t>(hb - ho - rowOffset, 0, hb);
            const int64_t y_to = std::clamp<int64_t>(hb - rowOffset, 0, hb);
            for (int64_t y = y_from; y < y_to; ++y) {
                const int64_t m = y - (hb - ho) + rowOffset;
                const BYTE* b = f.src.pixel(static_cast<LONG>(x_from), static_cast<LONG>(y));
                const BYTE* o = over.pixel(static_cast<LONG>(x_from - columnOffset), static_cast<LONG>(m));
                BYTE* d = f.dst.pixel(static_cast<LONG>(x_from), static_cast<LONG>(y));
                for (int64_t x = x_from; x < x_to; ++x, b += 3, o += 3, d += 3)
                    for (int k = 0; k < 3; ++k) d[k] = Blend(o[k], b[k], fill[k]);
            }
            return true;
        });
    });
}

int WINAPI MergeBMP(HBITMAP* phbm, HPALETTE* phpal, HBITMAP overlay, HPALETTE overlayPalette, int flag, int fillRed,
                    int fillGreen, int fillBlue, int rowOffset, int columnOffset) {
    return Guarded<int>(-1, [&]() -> int {
        if (!phbm || !*phbm || !overlay) return -1;
        return RunBitmapForm(phbm, phpal, flag, BitmapFormSpec{}, [&](DibHandle base) -> DibHandle {
            OwnedBlock over(IDDBtoDIB(overlay, overlayPalette, 24));
            if (!over) return nullptr;
            return MergeDib(base, over.get(), fillRed, fillGreen, fillBlue, rowOffset, columnOffset);
        });
    });
}

}  // extern "C"
