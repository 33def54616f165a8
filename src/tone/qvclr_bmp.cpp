// Bitmap forms of brightness and gamma: the bitmap's own palette depth (or
// 24 bits), changed in place, never reduced.
#include "core/bitmap_form.h"
#include "core/boundary.h"

namespace {
const BitmapFormSpec kInPlace{Intermediate::PaletteOrRgb24, ReduceBack::Never};
}

extern "C" {

int WINAPI QVBrightnessBMP(HBITMAP* phbm, HPALETTE* phpal, int amount) {
    return Guarded<int>(-1, [&]() -> int {
        return RunBitmapForm(phbm, phpal, 0, kInPlace, [amount](DibHandle dib) { return QVBrightness(dib, amount) ? dib : nullptr; });
    });
}

int WINAPI QVGammaBMP(HBITMAP* phbm, HPALETTE* phpal, int gamma) {
    return Guarded<int>(-1, [&]() -> int {
        return RunBitmapForm(phbm, phpal, 0, kInPlace, [gamma](DibHandle dib) { return QVGamma(dib, gamma) ? dib : nullptr; });
    });
}

}  // extern "C"
