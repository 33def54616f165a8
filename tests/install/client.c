/* A client of the installed library: makes a 2 x 1 24-bit DIB, inverts it
 * and prints what the library says about it. */
#include <stdio.h>
#include <string.h>

#include "teskor32.h"

int main(void) {
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + 8);
    BITMAPINFOHEADER* h = (BITMAPINFOHEADER*)GlobalLock(dib);
    unsigned char* px;
    h->biSize = 40;
    h->biWidth = 2;
    h->biHeight = 1;
    h->biPlanes = 1;
    h->biBitCount = 24;
    px = (unsigned char*)h + 40;
    px[0] = 10, px[1] = 20, px[2] = 30;
    GlobalUnlock(dib);
    QVInvert(dib);
    px = (unsigned char*)GlobalLock(dib) + 40;
    printf("%dx%d %d bits, version %u, first pixel %d %d %d\n", GetDIBWidth(dib), GetDIBHeight(dib),
           GetDIBBitPerPixel(dib), (unsigned)DIBGetVersion(), px[0], px[1], px[2]);
    GlobalUnlock(dib);
    GlobalFree(dib);
    return 0;
}
