// Bitmap and whole-picture forms of blur, engrave, sharpen and bleed.
#include "core/bitmap_form.h"
#include "core/boundary.h"
#include "device/device.h"

namespace {

// Runs the callable with a default-constructed BitmapFormSpec, so the four filters here share the
// same settings and differ only in the callable they pass.
template <class Form>
int Standard(HBITMAP* phbm, HPALETTE* phpal, int flag, Form form) {
    return RunBitmapForm(phbm, phpal, flag, BitmapFormSpec{}, form);
}

// The whole picture of *phbm, or null when there is no bitmap.
bool WholeArea(HBITMAP* phbm, RECT& area) {
    // Tests the pointer before reading the handle behind it. On false the rectangle stays unset,
    // so a caller may use it only after a true result.
    if (!phbm || !*phbm) return false;
    area = WholeBitmapArea(*phbm);
    return true;
}

}  // namespace

extern "C" {

int WINAPI BlurBMP(HBITMAP* phbm, HPALETTE* phpal, int size, RECT* area, int flag, ProgressProc cb) {
    return Guarded<int>(-1, [&]() -> int {
        // The lambda copies the area pointer, not the rectangle, so the caller's RECT has to stay
        // alive for as long as the lambda can run.
        return Standard(phbm, phpal, flag, [=](DibHandle d) { return Blur(d, size, area, cb); });
    });
}
int WINAPI VBlurBMP(HBITMAP* phbm, HPALETTE* phpal, int size, int flag) {
    return Guarded<int>(-1, [&]() -> int {
        RECT area;
        // WholeArea is evaluated first, so BlurBMP gets a filled rectangle, which lives in this
        // lambda's frame until the nested call returns. Without a bitmap the result is -1, the
        // same value handed to Guarded.
        return WholeArea(phbm, area) ? BlurBMP(phbm, phpal, size, &area, flag, nullptr) : -1;
    });
}

int WINAPI EngraveBMP(HBITMAP* phbm, HPALETTE* phpal, int band, RECT* area, int flag, ProgressProc cb) {
    return Guarded<int>(-1, [&]() -> int {
        return Standard(phbm, phpal, flag, [=](DibHandle d) { return Engrave(d, band, area, cb); });
    });
}
int WINAPI VEngraveBMP(HBITMAP* phbm, HPALETTE* phpal, int band, int flag) {
    return Guarded<int>(-1, [&]() -> int {
        RECT area;
        return WholeArea(phbm, area) ? EngraveBMP(phbm, phpal, band, &area, flag, nullptr) : -1;
    });
}

int WINAPI BetterBMP(HBITMAP* phbm, HPALETTE* phpal, int strength, RECT* area, int flag, ProgressProc cb) {
    return Guarded<int>(-1, [&]() -> int {
        return Standard(phbm, phpal, flag, [=](DibHandle d) { return Better(d, strength, area, cb); });
    });
}
int WINAPI VBetterBMP(HBITMAP* phbm, HPALETTE* phpal, double strength, int flag) {
    return Guarded<int>(-1, [&]() -> int {
        RECT area;
        // BetterBMP takes a whole number, so a fraction in strength is gone before the filter
        // runs.
        return WholeArea(phbm, area) ? BetterBMP(phbm, phpal, TruncToInt(strength), &area, flag, nullptr) : -1;
    });
}

int WINAPI BledBMP(HBITMAP* phbm, HPALETTE* phpal, int percent, RECT* area, int flag, ProgressProc cb) {
    return Guarded<int>(-1, [&]() -> int {
        return Standard(phbm, phpal, flag, [=](DibHandle d) { return Bled(d, percent, area, cb); });
    });
}
int WINAPI VBledBMP(HBITMAP* phbm, HPALETTE* phpal, double percent, int flag) {
    return Guarded<int>(-1, [&]() -> int {
        RECT area;
        return WholeArea(phbm, area) ? BledBMP(phbm, phpal, TruncToInt(percent), &area, flag, nullptr) : -1;
    });
}

}  // extern "C"
