/*
 * Converts a device bitmap to a DIB, passes it through an effect callback, reduces the colours
 * where asked and builds a new device bitmap. Owned blocks carry the intermediates, so an early
 * return frees them, and the caller's handle is written last.
 */
#include "core/bitmap_form.h"

#include "reduce/reduce.h"

int RunBitmapFormRef(HBITMAP* phbm, HPALETTE* phpal, int flag, const BitmapFormSpec& form, EffectRef effect) {
    if (!phbm || !*phbm) return -1;
    HPALETTE pal = phpal ? *phpal : nullptr;
    // A handle that is not a bitmap reads as depth 0; the conversion below
    // then reports it.
    BITMAP bm{};
    GetObjectA(*phbm, sizeof bm, &bm);
    const int depth = bm.bmPlanes * bm.bmBitsPixel;

    UINT bits = 24;
    if (form.intermediate == Intermediate::PaletteOrRgb24 && depth <= 8) bits = static_cast<UINT>(depth);
    if (form.intermediate == Intermediate::OwnDepth) bits = 0;
    OwnedBlock dib(IDDBtoDIB(*phbm, pal, bits));
    if (!dib) return -1;

    DibHandle out = effect.call(effect.context, dib.get());
    if (!out) return -1;
    // An in-place effect returns the handle it was given; releasing dib then moves the ownership,
    // so the block is not freed twice.
    OwnedBlock result(out == dib.get() ? dib.release() : out);
    dib.reset();

    if ((depth == 8 || depth == 4) && form.reduce != ReduceBack::Never) {
        const unsigned flags = form.reduce == ReduceBack::ByFlag && (flag & 0xFFFF) == 1 ? 3u : 2u;
        // ReduceColors runs before reset frees the old block, so its input is still alive.
        result.reset(ReduceColors(result.get(), static_cast<unsigned>(depth), flags));
        if (!result) return -1;
    }

    HBITMAP made = DibtoDdb2(result.get(), pal);
    result.reset();
    if (!made) return -1;
    *phbm = made;
    return 1;
}

RECT WholeBitmapArea(HBITMAP hbm) {
    BITMAP bm{};
    if (!hbm || !GetObjectA(hbm, sizeof bm, &bm)) return RECT{0, 0, 0, 0};
    return RECT{0, 0, bm.bmWidth, bm.bmHeight};
}
