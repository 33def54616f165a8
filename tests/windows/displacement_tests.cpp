// Pinch, whirl, wave, rectangular-to-polar mapping and motion blur in the
// Windows module: palette device bitmaps through the bitmap forms on the
// system's GDI, refusals, and the cases that must neither hang nor move.
#include "harness.h"
#include "support/dib_builder.h"

#include <vector>

using namespace testing_support;

namespace {

// Builds small pictures with non-repeating channel values and runs the module's pinch, whirl,
// wave, polar and motion exports over them. The bitmap forms take a handle by pointer and replace
// it, so the tests compare the handle before and after each call and delete whatever they end up
// owning. Refused calls must leave the handle as it was, and neutral parameters must give back the
// source bytes unchanged.
HGLOBAL Pattern(LONG w, LONG h) {
    return MakeDib24(w, h, [](LONG x, LONG y, BYTE* p) {
        p[0] = static_cast<BYTE>(x * 23 + y);
        p[1] = static_cast<BYTE>(y * 31);
        p[2] = static_cast<BYTE>(x * y * 5 + 7);
    });
}

// LOGPALETTE declares a single entry, so the block is sized by hand: 4 bytes of version and count,
// then 256 entries of 4 bytes. The vector starts zeroed, which leaves each peFlags at 0. The
// caller deletes the palette.
HPALETTE Palette256() {
    std::vector<BYTE> block(4 + 4 * 256);
    auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = 256;
    for (int i = 0; i < 256; ++i) {
        lp->palPalEntry[i].peRed = static_cast<BYTE>(i * 7);
        lp->palPalEntry[i].peGreen = static_cast<BYTE>(i * 13 + 5);
        lp->palPalEntry[i].peBlue = static_cast<BYTE>(255 - i);
    }
    return CreatePalette(lp);
}

TEST_CASE(Displacement, BitmapFormsOnPaletteBitmaps) {
    std::vector<BYTE> bits(16 * 10);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<BYTE>(i * 29 + 3);
    HPALETTE pal = Palette256();
    REQUIRE(pal);
    // Right and bottom are exclusive, so the area is 12 by 8 and leaves a border of the 16 by 10
    // bitmap outside it.
    RECT area{2, 1, 14, 9};
    using Form = int (*)(HBITMAP*, HPALETTE*, RECT*, int);
    // Lambdas without captures convert to one function pointer type, which lets calls with
    // different parameter lists share a loop. The two forms without a rectangle ignore it.
    const Form forms[] = {
        [](HBITMAP* h, HPALETTE* p, RECT* a, int f) { return EXPORT(PinchHoleBMP)(h, p, 1.3, a, f, nullptr); },
        [](HBITMAP* h, HPALETTE* p, RECT*, int f) { return EXPORT(VWhirlBMP)(h, p, 200.0, f); },
        [](HBITMAP* h, HPALETTE* p, RECT* a, int f) { return EXPORT(WaveBMP)(h, p, 2.0, 3, 0.5, 1, 0, a, f, nullptr); },
        [](HBITMAP* h, HPALETTE* p, RECT* a, int f) { return EXPORT(RecToPolarBMP)(h, p, 60, 10, 1, 1, a, f, nullptr); },
        [](HBITMAP* h, HPALETTE* p, RECT*, int f) { return EXPORT(VMotionBMP)(h, p, 4, 30, 3, f); },
    };
    for (Form form : forms)
        for (int flag : {0, 1}) {
            HBITMAP original = CreateBitmap(16, 10, 1, 8, bits.data());
            REQUIRE(original);
            HBITMAP h = original;
            HPALETTE p = pal;
            CHECK_EQ(form(&h, &p, &area, flag), 1);
            CHECK(h && h != original);
            CHECK(p == pal);
            // GetObjectType returns 0 for a deleted handle, so this proves that the form left the
            // caller's bitmap alive.
            CHECK(GetObjectType(original) == OBJ_BITMAP);
            // CHECK does not stop the test, so an unreplaced handle can get here and must not be
            // deleted twice.
            if (h != original) DeleteObject(h);
            DeleteObject(original);
        }
    DeleteObject(pal);
}

TEST_CASE(Displacement, UnknownMotionKindLeavesTheBitmap) {
    DibGuard dib(Pattern(8, 6));
    HBITMAP original = EXPORT(DibtoDdb2)(dib, nullptr);
    REQUIRE(original);
    HBITMAP h = original;
    HPALETTE pal = nullptr;
    RECT area{0, 0, 8, 6};
    CHECK_EQ(EXPORT(MotionBMP)(&h, &pal, 3, 0, 4, &area, 1, nullptr), -1);
    CHECK_EQ(EXPORT(VMotionBMP)(&h, &pal, 3, 0, 0, 1), -1);
    CHECK(h == original);
    // The low 16 bits of 0x10004 are 4, the kind refused above, so the result is null whether or
    // not the high half is read.
    CHECK(EXPORT(Motion)(dib, 3, 0, 0x10004, &area, nullptr) == nullptr);
    DeleteObject(original);
}

TEST_CASE(Displacement, NeutralAndDegenerateParametersKeepThePicture) {
    DibGuard dib(Pattern(9, 9));
    const std::vector<BYTE> same = Bytes(dib);
    RECT whole{0, 0, 9, 9};
    DibGuard whirl(EXPORT(Whirl)(dib, 0.0, &whole, nullptr));
    DibGuard pinch(EXPORT(PinchHole)(dib, 0.0, &whole, nullptr));
    DibGuard wave(EXPORT(Wave)(dib, 5.0, 0, 1.0, 1, 0, &whole, nullptr));      // wavelength 0
    DibGuard linear(EXPORT(Motion)(dib, 1, 45, 3, &whole, nullptr));          // a line under one pixel
    DibGuard spin(EXPORT(Motion)(dib, 1, 90, 2, &whole, nullptr));            // one sample
    for (HGLOBAL out : {whirl.h, pinch.h, wave.h, linear.h, spin.h}) {
        REQUIRE(out);
        // Bytes includes the 40-byte header, so size and format must match as well as the pixels.
        CHECK(Bytes(out) == same);
    }
}

}  // namespace
