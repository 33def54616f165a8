// Bitmap and whole-picture forms of the mosaic.
#include "core/bitmap_form.h"
#include "core/boundary.h"

extern "C" {

// Both entry points run Mosaic on a bitmap given by handle: MosaicBMP hands RunBitmapForm a lambda
// that calls the DIB filter, and VMosaicBMP gets its area from WholeBitmapArea, then delegates to
// MosaicBMP.
int WINAPI MosaicBMP(HBITMAP* phbm, HPALETTE* phpal, int tileSize, int bevelWidth, int groutWidth, int lightAngle,
                     int randomness, int antialias, int squareTiles, int smoothBevel, int groutBlue, int groutGreen,
                     int groutRed, int lightBlue, int lightGreen, int lightRed, RECT* area, int flag,
                     ProgressProc cb) {
    return Guarded<int>(-1, [&]() -> int {
        // The six colour values go on as bytes.
        const BYTE gb = static_cast<BYTE>(groutBlue), gg = static_cast<BYTE>(groutGreen), gr = static_cast<BYTE>(groutRed);
        // The casts keep the low 8 bits and do not clamp: 256 becomes 0 and -1 becomes 255.
        const BYTE lb = static_cast<BYTE>(lightBlue), lg = static_cast<BYTE>(lightGreen), lr = static_cast<BYTE>(lightRed);
        // Capturing by value copies the area pointer, not the RECT, so the caller's RECT must
        // outlive this call.
        return RunBitmapForm(phbm, phpal, flag, BitmapFormSpec{}, [=](DibHandle d) {
            return Mosaic(d, tileSize, bevelWidth, groutWidth, lightAngle, randomness, antialias, squareTiles, smoothBevel,
                          gb, gg, gr, lb, lg, lr, area, cb);
        });
    });
}

int WINAPI VMosaicBMP(HBITMAP* phbm, HPALETTE* phpal, int tileSize, int bevelWidth, int groutWidth, int lightAngle,
                      int randomness, int antialias, int squareTiles, int smoothBevel, int groutBlue, int groutGreen,
                      int groutRed, int lightBlue, int lightGreen, int lightRed, int flag) {
    return Guarded<int>(-1, [&]() -> int {
        // Tested here because the next line dereferences phbm before MosaicBMP is reached.
        if (!phbm || !*phbm) return -1;
        RECT area = WholeBitmapArea(*phbm);
        // The colours go on as ints, narrowed only in MosaicBMP; the null is the progress
        // callback.
        return MosaicBMP(phbm, phpal, tileSize, bevelWidth, groutWidth, lightAngle, randomness, antialias, squareTiles,
                         smoothBevel, groutBlue, groutGreen, groutRed, lightBlue, lightGreen, lightRed, &area, flag,
                         nullptr);
    });
}

}  // extern "C"
