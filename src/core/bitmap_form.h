// The bitmap form of the effects: device bitmap in, 24-bit (or palette)
// DIB through the effect, reduced back for 4- and 8-bit bitmaps, new device
// bitmap out.  The caller's handle is replaced only on success, and every
// intermediate is freed on every path.
#pragma once

#include "core/dib.h"

#include <functional>

// Depth of the DIB the effect works on.
enum class Intermediate {
    Rgb24,           // always 24 bits
    PaletteOrRgb24,  // the bitmap's depth when it is 8 or less, else 24
    OwnDepth,        // the bitmap's own bits per pixel (IDDBtoDIB with 0)
};

// Reduction of the effect's 24-bit result for 4- and 8-bit bitmaps.
enum class ReduceBack {
    ByFlag,      // median cut with diffusion (3) when the flag's low 16 bits are 1, else without (2)
    Undithered,  // always median cut without diffusion (2)
    Never,
};

struct BitmapFormSpec {
    Intermediate intermediate = Intermediate::Rgb24;
    ReduceBack reduce = ReduceBack::ByFlag;
};

// The effect: gets the intermediate DIB and returns its result: a new DIB
// (the wrapper frees both), the same handle for in-place effects, or null.
using DibEffect = std::function<DibHandle(DibHandle)>;

// The effect as the wrapper calls it: a function and its context, so that
// handing over a lambda allocates nothing.
struct EffectRef {
    DibHandle (*call)(const void* context, DibHandle dib);
    const void* context;
};
int RunBitmapFormRef(HBITMAP* phbm, HPALETTE* phpal, int flag, const BitmapFormSpec& form, EffectRef effect);

// Runs the bitmap form; 1, or -1 with *phbm unchanged.
template <class Effect>
int RunBitmapForm(HBITMAP* phbm, HPALETTE* phpal, int flag, const BitmapFormSpec& form, const Effect& effect) {
    const EffectRef ref{[](const void* c, DibHandle d) -> DibHandle { return (*static_cast<const Effect*>(c))(d); },
                        &effect};
    return RunBitmapFormRef(phbm, phpal, flag, form, ref);
}

// The whole-picture area {0, 0, bmWidth, bmHeight} of a bitmap ({0,0,0,0}
// when the handle is not a bitmap).
RECT WholeBitmapArea(HBITMAP hbm);
