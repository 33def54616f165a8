/* A Windows C program using TESKOR32.dll through its header and import
   library: builds a 24-bit DIB in global memory, reads it back through the
   information functions, copies and inverts it.  Exit code 0 on success. */
#include "teskor32.h"

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void expect(int ok, const char* what) {
    if (!ok) {
        printf("c_client: %s failed\n", what);
        ++failures;
    }
}

int main(void) {
    /* 5 x 2 pixels, 24 bits: rows of 16 bytes. */
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + 32);
    BITMAPINFOHEADER* bih = (BITMAPINFOHEADER*)GlobalLock(dib);
    HGLOBAL copy;
    BYTE* bits;
    bih->biSize = 40;
    bih->biWidth = 5;
    bih->biHeight = 2;
    bih->biPlanes = 1;
    bih->biBitCount = 24;
    bih->biSizeImage = 32;
    ((BYTE*)bih)[40] = 0x12;
    expect(GetColorsInPalette(bih) == 0, "GetColorsInPalette");
    bits = GetDIBBits(bih);
    expect(bits == (BYTE*)bih + 40, "GetDIBBits");
    GlobalUnlock(dib);

    expect(GetDIBWidth(dib) == 5, "GetDIBWidth");
    expect(GetDIBHeight(dib) == 2, "GetDIBHeight");
    expect(GetDIBBitPerPixel(dib) == 24, "GetDIBBitPerPixel");
    expect(DIBGetVersion() == 0x1000, "DIBGetVersion");

    copy = CopyDIB(dib);
    expect(copy != NULL && GlobalSize(copy) == GlobalSize(dib), "CopyDIB");
    if (copy) {
        expect(QVInvert(copy) == 1, "QVInvert");
        bits = (BYTE*)GlobalLock(copy);
        expect(bits[40] == 0xED && bits[41] == 0xFF && bits[0] == 40, "QVInvert pixels");
        GlobalUnlock(copy);
        GlobalFree(copy);
    }
    GlobalFree(dib);
    printf("c_client: %s\n", failures ? "FAILED" : "ok");
    return failures ? 1 : 0;
}
