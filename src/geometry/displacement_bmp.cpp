// Bitmap and whole-picture forms of pinch, whirl, wave, rectangular-to-polar
// mapping and motion blur: the standard bitmap form over the DIB forms.
#include "core/bitmap_form.h"
#include "core/boundary.h"

#include <cstdint>

namespace {

// Form is a template parameter so that each entry point can hand over a lambda carrying its own
// effect arguments; the lambda needs to accept just a DibHandle. The default BitmapFormSpec
// applies to every effect here, so a change to it reaches all five, and the int from RunBitmapForm
// goes back unchanged.
template <class Form>
int Standard(HBITMAP* phbm, HPALETTE* phpal, int flag, Form form) {
    return RunBitmapForm(phbm, phpal, flag, BitmapFormSpec{}, form);
}

// The whole picture of the caller's bitmap (empty when there is none; the
// bitmap form then refuses the missing bitmap itself).
RECT WholeOf(HBITMAP* phbm) { return WholeBitmapArea(phbm ? *phbm : nullptr); }

// Decides on the low 16 bits alone, read as a signed number: 0x10002 counts as 2 and is accepted,
// while 0xFFFF becomes -1 and is refused, as is 0.
bool MotionKind(int blurKind) {
    const auto kind = static_cast<int16_t>(blurKind & 0xFFFF);
    return kind >= 1 && kind <= 3;
}

}  // namespace

extern "C" {

int WINAPI PinchHoleBMP(HBITMAP* phbm, HPALETTE* phpal, double pinchAmount, RECT* area, int flag, ProgressProc cb) {
    return Guarded<int>(-1, [&]() -> int {
        // The capture copies the area pointer, not the rectangle, so the caller's RECT has to stay
        // valid until the effect has run. The same holds for the other forms that take an area.
        return Standard(phbm, phpal, flag, [=](DibHandle d) { return PinchHole(d, pinchAmount, area, cb); });
    });
}
int WINAPI VPinchHoleBMP(HBITMAP* phbm, HPALETTE* phpal, double pinchAmount, int flag) {
    return Guarded<int>(-1, [&]() -> int {
        // Taken inside the guarded body, so the lookup is covered by the same -1 fallback as the
        // effect. The local outlives the nested call that receives its address.
        RECT area = WholeOf(phbm);
        // Goes through the exported area form, so both entry points share one path; the null
        // callback means no progress reports and no way to cancel.
        return PinchHoleBMP(phbm, phpal, pinchAmount, &area, flag, nullptr);
    });
}

int WINAPI WhirlBMP(HBITMAP* phbm, HPALETTE* phpal, double whirlAngle, RECT* area, int flag, ProgressProc cb) {
    return Guarded<int>(-1, [&]() -> int {
        return Standard(phbm, phpal, flag, [=](DibHandle d) { return Whirl(d, whirlAngle, area, cb); });
    });
}
int WINAPI VWhirlBMP(HBITMAP* phbm, HPALETTE* phpal, double whirlAngle, int flag) {
    return Guarded<int>(-1, [&]() -> int {
        RECT area = WholeOf(phbm);
        return WhirlBMP(phbm, phpal, whirlAngle, &area, flag, nullptr);
    });
}

int WINAPI WaveBMP(HBITMAP* phbm, HPALETTE* phpal, double waveAmplitude, int wavelength, double wavePhase,
                   int clampToPicture, int radialMode, RECT* area, int flag, ProgressProc cb) {
    return Guarded<int>(-1, [&]() -> int {
        return Standard(phbm, phpal, flag, [=](DibHandle d) {
            return Wave(d, waveAmplitude, wavelength, wavePhase, clampToPicture, radialMode, area, cb);
        });
    });
}
int WINAPI VWaveBMP(HBITMAP* phbm, HPALETTE* phpal, double waveAmplitude, int wavelength, double wavePhase,
                    int clampToPicture, int radialMode, int flag) {
    return Guarded<int>(-1, [&]() -> int {
        RECT area = WholeOf(phbm);
        return WaveBMP(phbm, phpal, waveAmplitude, wavelength, wavePhase, clampToPicture, radialMode, &area, flag, nullptr);
    });
}

int WINAPI RecToPolarBMP(HBITMAP* phbm, HPALETTE* phpal, int roundness, int turnDegrees, int bottomToCentre,
                         int reverseAngle, RECT* area, int flag, ProgressProc cb) {
    return Guarded<int>(-1, [&]() -> int {
        return Standard(phbm, phpal, flag, [=](DibHandle d) {
            return RecToPolar(d, roundness, turnDegrees, bottomToCentre, reverseAngle, area, cb);
        });
    });
}
int WINAPI VRecToPolarBMP(HBITMAP* phbm, HPALETTE* phpal, int roundness, int turnDegrees, int bottomToCentre,
                          int reverseAngle, int flag) {
    return Guarded<int>(-1, [&]() -> int {
        RECT area = WholeOf(phbm);
        return RecToPolarBMP(phbm, phpal, roundness, turnDegrees, bottomToCentre, reverseAngle, &area, flag, nullptr);
    });
}

int WINAPI MotionBMP(HBITMAP* phbm, HPALETTE* phpal, int blurLength, int blurAngle, int blurKind, RECT* area, int flag,
                     ProgressProc cb) {
    return Guarded<int>(-1, [&]() -> int {
        // An unknown kind is refused before the bitmap is read.
        if (!phbm || !*phbm || !MotionKind(blurKind)) return -1;
        // Motion receives blurKind whole, upper bits included, although the check above looked at
        // its low half only.
        return Standard(phbm, phpal, flag, [=](DibHandle d) { return Motion(d, blurLength, blurAngle, blurKind, area, cb); });
    });
}
int WINAPI VMotionBMP(HBITMAP* phbm, HPALETTE* phpal, int blurLength, int blurAngle, int blurKind, int flag) {
    return Guarded<int>(-1, [&]() -> int {
        // The area is worked out before MotionBMP tests blurKind, so this lookup happens even for
        // a kind that is then refused with -1.
        RECT area = WholeOf(phbm);
        return MotionBMP(phbm, phpal, blurLength, blurAngle, blurKind, &area, flag, nullptr);
    });
}

}  // extern "C"
