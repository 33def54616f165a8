// Internal parts shared by the oil painting, noise, spray, jiggle and pixel
// fix effects: the clock that seeds the random generator, the spray's cell
// counter, and the bitmap and whole-picture forms around a DIB form.
#pragma once

#include "core/bitmap_form.h"
#include "core/boundary.h"
#include "core/frame.h"

#include <cstdint>

// The current time in seconds, as the effects that seed the generator with
// the time take it (time(NULL) cut to 32 bits).
unsigned SeedTime();
// Replaces the clock behind SeedTime (null restores time(NULL)); returns
// the one it replaces.  For tests only: results seeded by a fixed clock
// can be compared byte for byte.
using SeedClock = unsigned (*)();
SeedClock SetSeedClock(SeedClock clock);

// The spray's cell counter, shared by every call and never reset by one.
uint32_t SprayCellCount();
void SetSprayCellCount(uint32_t cells);

// The bitmap form over a 24-bit intermediate, reduced back by the flag.
template <class DibForm>
int StandardBitmapForm(HBITMAP* phbm, HPALETTE* phpal, int flag, DibForm&& dib_form) {
    return Guarded(-1, [&] { return RunBitmapForm(phbm, phpal, flag, BitmapFormSpec{}, dib_form); });
}

// The whole-picture form: `bitmap_form(&area)` over {0, 0, bmWidth, bmHeight}.
template <class BitmapForm>
int OverWholeBitmap(HBITMAP* phbm, BitmapForm&& bitmap_form) {
    if (!phbm || !*phbm) return -1;
    RECT area = WholeBitmapArea(*phbm);
    return bitmap_form(&area);
}
