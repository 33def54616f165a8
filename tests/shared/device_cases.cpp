// Palettes of DIBs: the cases both builds must pass.
#include "shared/checks.h"
#include "support/dib_builder.h"

using namespace testing_support;

namespace {

SHARED_CASE(Device, PaletteOfTrueColourDibIsTheCube) {
    DibGuard dib(MakeDib({.width = 2, .height = 2}));
    HPALETTE pal = SHARED_EXPORT(CreateDIBPalette)(dib);
    SHARED_REQUIRE(pal);
    PALETTEENTRY e[256];
    SHARED_CHECK_EQ(GetPaletteEntries(pal, 0, 256, e), 256u);
    // Entry i: red (i mod 8) 32, green ((i / 8) mod 8) 32, blue (i / 64) 64.
    struct Entry {
        int i;
        BYTE r, g, b;
    } want[] = {{0, 0, 0, 0}, {7, 224, 0, 0}, {8, 0, 32, 0}, {63, 224, 224, 0}, {64, 0, 0, 64}, {255, 224, 224, 192}};
    for (const Entry& w : want) {
        shared_cases::Scope scope("entry " + std::to_string(w.i));
        SHARED_CHECK_EQ(e[w.i].peRed, w.r);
        SHARED_CHECK_EQ(e[w.i].peGreen, w.g);
        SHARED_CHECK_EQ(e[w.i].peBlue, w.b);
        SHARED_CHECK_EQ(e[w.i].peFlags, BYTE{0});
    }
    DeleteObject(pal);
}

}  // namespace
