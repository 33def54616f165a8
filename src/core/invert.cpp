// QVInvert: in-place inversion of a DIB.
#include "core/bitmap_form.h"
#include "core/boundary.h"
#include "core/dib.h"

#include <cstring>

extern "C" int WINAPI QVInvert(DibHandle dib) {
    return Guarded<int>(0, [&]() -> int {
        BlockLock lock(dib);
        const size_t size = GlobalSize(dib);
        if (!lock || size < kHeaderBytes) return 0;
        const BITMAPINFOHEADER* bih = lock.header();
        const uint64_t table_end = kHeaderBytes + 4 * static_cast<uint64_t>(DibColorCount(bih));
        if (table_end > size) return 0;
        BYTE* p = lock.get() + kHeaderBytes;
        // Palette pictures: invert the whole colour-table words, reserved byte
        // included.  Otherwise every whole word from the first pixel row to the
        // end of the block; a trailing part word stays as it is.
        const size_t words = (bih->biBitCount == 4 || bih->biBitCount == 8)
                                 ? DibColorCount(bih)
                                 : (size - static_cast<size_t>(table_end)) / 4;
        if (!(bih->biBitCount == 4 || bih->biBitCount == 8)) p = lock.get() + table_end;
        for (size_t i = 0; i < words; ++i) {
            uint32_t w;
            std::memcpy(&w, p + 4 * i, 4);
            w = ~w;
            std::memcpy(p + 4 * i, &w, 4);
        }
        return 1;
    });
}

extern "C" int WINAPI QVInvertBMP(HBITMAP* phbm, HPALETTE* phpal) {
    return Guarded<int>(-1, [&]() -> int {
        const BitmapFormSpec form{Intermediate::PaletteOrRgb24, ReduceBack::Never};
        return RunBitmapForm(phbm, phpal, 0, form, [](DibHandle dib) { return QVInvert(dib) ? dib : nullptr; });
    });
}
