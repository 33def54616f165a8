// Noise in its three forms: uniform or approximately normal random values
// added to the channels of every pixel in the area, one value per channel
// or one for all three, from the library's generator seeded with the time.
#include "filters/artistic.h"
#include "core/boundary.h"

#include "core/random.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>

namespace {

unsigned ClockTime() { return static_cast<unsigned>(std::time(nullptr)); }

std::atomic<SeedClock> g_clock{ClockTime};

// rand() % (2a) - a, in 64 bits so that no amount overflows.  An amount of
// 0 or less has no range: its draw is made and adds nothing.
int64_t Uniform(int a) {
    const int64_t v = tk::rand();
    return a > 0 ? v % (2 * int64_t{a}) - a : 0;
}

// trunc(a (s k - c)) for the sum s of four draws.  Beyond +-512 every sum
// clamps alike, so the product is bounded there before it becomes an
// integer.
int64_t Normal(int a) {
    double s = 0;
    for (int i = 0; i < 4; ++i) s += tk::rand();
    const double v = a * (s * 5.28596089837e-05 - 3.46410161514);
    return static_cast<int64_t>(std::clamp(v, -512.0, 512.0));
}

BYTE Add(BYTE v, int64_t d) { return static_cast<BYTE>(std::clamp<int64_t>(v + d, 0, 255)); }

}  // namespace

unsigned SeedTime() { return g_clock.load()(); }

SeedClock SetSeedClock(SeedClock clock) { return g_clock.exchange(clock ? clock : ClockTime); }

extern "C" {

DibHandle WINAPI Noise(DibHandle src, int gaussian, int monochrome, int amountBlue, int amountGreen, int amountRed,
                       RECT* area, ProgressProc cb) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        int64_t (*const draw)(int) = gaussian ? Normal : Uniform;
        return Guarded<DibHandle>(nullptr, [&] {
            return WithEffectFrame(src, area, [&](const EffectFrame& frame) {
                tk::srand(SeedTime());
                return RunRows(frame, cb, Progress::Cancelable, [&](const EffectFrame& f, LONG y) {
                    const BYTE* in = f.src.pixel(f.x0, y);
                    BYTE* out = f.dst.pixel(f.x0, y);
                    for (LONG x = f.x0; x < f.x1; ++x, in += 3, out += 3) {
                        const int64_t nb = draw(amountBlue);
                        int64_t ng = nb, nr = nb;
                        if (!monochrome) {
                            ng = draw(amountGreen);
                            nr = draw(amountRed);
                        }
                        out[0] = Add(in[0], nb);
                        out[1] = Add(in[1], ng);
                        out[2] = Add(in[2], nr);
                    }
                });
            });
        });
    });
}

int WINAPI NoiseBMP(HBITMAP* phbm, HPALETTE* phpal, int gaussian, int monochrome, int amountBlue, int amountGreen,
                    int amountRed, RECT* area, int flag, ProgressProc cb) {
    return Guarded<int>(-1, [&]() -> int {
        return StandardBitmapForm(phbm, phpal, flag, [=](DibHandle d) {
            return Noise(d, gaussian, monochrome, amountBlue, amountGreen, amountRed, area, cb);
        });
    });
}

int WINAPI VNoiseBMP(HBITMAP* phbm, HPALETTE* phpal, int gaussian, int monochrome, int amountBlue, int amountGreen,
                     int amountRed, int flag) {
    return Guarded<int>(-1, [&]() -> int {
        return OverWholeBitmap(phbm, [&](RECT* area) {
            return NoiseBMP(phbm, phpal, gaussian, monochrome, amountBlue, amountGreen, amountRed, area, flag, nullptr);
        });
    });
}

}  // extern "C"
