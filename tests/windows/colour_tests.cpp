// The colour and tone family on the real GDI: its bitmap forms on 4- and
// 8-bit device bitmaps (which the cross-build table leaves out), the
// reducer's palette hand-back, and the halftone's float argument.
#include "harness.h"
#include "support/dib_builder.h"

#include <functional>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// Checks the bitmap forms of the colour effects against their DIB forms, and the halftone against
// fixed threshold tables. Device bitmaps with a varied pattern go through an effect, and Read24
// turns results into 24-bit DIB bytes so that pictures can be compared whatever palette they hold.
// The expected picture is put together step by step: effect on a 24-bit DIB, reduction to 8 bits,
// conversion to a device bitmap. A bitmap form replaces the handle it is given, so each test
// passes a copy and keeps the source for later calls.
HBITMAP PaletteBitmap(LONG w, LONG h, UINT bpp) {
    std::vector<BYTE> bits(static_cast<size_t>(w) * h);
    // The shifted term keeps the pattern from repeating every 256 bytes: i = 0 gives 0, but i =
    // 256 gives 32.
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<BYTE>(i * 37 + (i >> 3));
    return CreateBitmap(w, h, 1, bpp, bits.data());
}

// A failed conversion gives an empty vector, which differs from the bytes of any picture that
// could be read.
std::vector<BYTE> Read24(HBITMAP b) {
    DibGuard d(EXPORT(IDDBtoDIB)(b, nullptr, 24));
    return d.h ? Bytes(d) : std::vector<BYTE>{};
}

TEST_CASE(Colour, ToneFormsReduceEightBitBitmapsBack) {
    const LONG w = 24, h = 16;
    HBITMAP source = PaletteBitmap(w, h, 8);
    HBITMAP overlay = PaletteBitmap(9, 7, 8);
    REQUIRE(source && overlay);
    DibGuard plain(EXPORT(IDDBtoDIB)(source, nullptr, 24));
    DibGuard over(EXPORT(IDDBtoDIB)(overlay, nullptr, 24));
    REQUIRE(plain.h && over.h);
    // The rectangle leaves a margin on all four sides of the 24 x 16 picture, so the comparison
    // also covers pixels outside the area.
    RECT area{3, 2, 20, 13};
    struct Case {
        const char* name;
        std::function<HGLOBAL(HGLOBAL)> dib_form;
        std::function<int(HBITMAP*)> form;
    } cases[] = {
        {"AutoContrastBMP", [&](HGLOBAL d) { return EXPORT(AutoContrast)(d, &area, nullptr); },
         [&](HBITMAP* b) { return EXPORT(AutoContrastBMP)(b, nullptr, &area, 1, nullptr); }},
        {"EnhanceBMP", [&](HGLOBAL d) { return EXPORT(Enhance)(d, 30, 40, 15, 20, 8, &area, nullptr); },
         [&](HBITMAP* b) { return EXPORT(EnhanceBMP)(b, nullptr, 30, 40, 15, 20, 8, &area, 1, nullptr); }},
        {"VGrayAreaBMP",
         [&](HGLOBAL d) {
             // The V form takes no rectangle, so its DIB counterpart gets the whole picture.
             RECT whole{0, 0, w, h};
             return EXPORT(GrayArea)(d, &whole, nullptr);
         },
         [&](HBITMAP* b) { return EXPORT(VGrayAreaBMP)(b, nullptr, 1); }},
        {"MergeBMP", [&](HGLOBAL d) { return EXPORT(MergeDib)(d, over, 200, 0, 9, 3, -2); },
         [&](HBITMAP* b) { return EXPORT(MergeBMP)(b, nullptr, overlay, nullptr, 1, 200, 0, 9, 3, -2); }},
    };
    for (const Case& c : cases) {
        DibGuard effect(c.dib_form(plain));
        DibGuard reduced(EXPORT(DIB24To8)(effect, 0));  // median cut with diffusion
        REQUIRE(reduced.h);
        HBITMAP want = EXPORT(DibtoDdb2)(reduced, nullptr);
        HBITMAP made = source;
        CHECK_EQ(c.form(&made), 1);
        CHECK(made != source);
        if (Read24(made) != Read24(want)) harness::Fail(__FILE__, __LINE__, c.name);
        // The source must outlive the loop, because the next case starts from it again.
        if (made != source) DeleteObject(made);
        DeleteObject(want);
    }
    // No form may have written into the source bitmap itself.
    CHECK(Read24(source) == Bytes(plain));
    DeleteObject(overlay);
    DeleteObject(source);
}

TEST_CASE(Colour, FourBitBitmapsKeepWorkingThroughEveryForm) {
    HBITMAP source = PaletteBitmap(20, 10, 4);
    REQUIRE(source);
    RECT area{0, 0, 20, 10};
    const std::function<int(HBITMAP*)> forms[] = {
        [&](HBITMAP* b) { return EXPORT(AutoContrastBMP)(b, nullptr, &area, 0, nullptr); },
        [&](HBITMAP* b) { return EXPORT(VEnhanceBMP)(b, nullptr, -40, 20, 10, 10, 10, 1); },
        [&](HBITMAP* b) { return EXPORT(GrayAreaBMP)(b, nullptr, &area, 0, nullptr); },
        [&](HBITMAP* b) { return EXPORT(VAutoContrastBMP)(b, nullptr, 1); },
        [&](HBITMAP* b) { return EXPORT(HToneImageBMP)(b, nullptr, 4, 30.0f, 0, nullptr); },
        [&](HBITMAP* b) { return EXPORT(QVIncreaseColorsBMP)(b, nullptr, 8); },
        [&](HBITMAP* b) { return EXPORT(QVReduceColorsBMP)(b, nullptr, 2, 1); },
    };
    // No reference picture is built here; a form passes with result 1 and a new, non-null handle.
    for (const auto& form : forms) {
        HBITMAP made = source;
        CHECK_EQ(form(&made), 1);
        CHECK(made && made != source);
        if (made && made != source) DeleteObject(made);
    }
    // Not wider than it is: refused, handle kept, nothing shown.
    HBITMAP same = source;
    CHECK_EQ(EXPORT(QVIncreaseColorsBMP)(&same, nullptr, 4), -1);
    CHECK(same == source);
    DeleteObject(source);
}

TEST_CASE(Colour, ReducerHandsBackAPaletteForEightBitBitmaps) {
    HBITMAP source = PaletteBitmap(16, 12, 8);
    REQUIRE(source);
    DibGuard plain(EXPORT(IDDBtoDIB)(source, nullptr, 24));
    // One count on each side of the size limit: 16 gives a palette of 16 entries, 100 one of 256.
    for (unsigned count : {16u, 100u}) {
        DibGuard reduced(EXPORT(QVReduceColors)(plain, count, 4));
        REQUIRE(reduced.h);
        HBITMAP want = EXPORT(DibtoDdb2)(reduced, nullptr);
        HBITMAP made = source;
        HPALETTE pal = nullptr;
        CHECK_EQ(EXPORT(QVReduceColorsBMP)(&made, &pal, count, 4), 1);
        REQUIRE(pal);
        // For a palette, GetObject stores the entry count as a WORD; starting at 0, a failed call
        // cannot look like 16 or 256.
        WORD entries = 0;
        GetObjectA(pal, sizeof entries, &entries);
        CHECK_EQ(entries, WORD(count <= 16 ? 16 : 256));
        CHECK(Read24(made) == Read24(want));
        DeleteObject(pal);
        DeleteObject(made);
        DeleteObject(want);
    }
    DeleteObject(source);
}

TEST_CASE(Colour, HalftoneTakesItsAngleAsAFloat) {
    // Cell 4: the round and line screens at angle 0; the line turns with
    // the angle.
    DibGuard src(MakeDib24(4 * 256, 4, [](LONG x, LONG, BYTE* p) { p[0] = p[1] = p[2] = static_cast<BYTE>(x / 4); }));
    // Returns one threshold per cell position: the lowest grey from which that pixel stays white
    // up to 255, or -1 if it is never reached. Every 4-pixel column block j of the source has grey
    // j.
    auto screen = [&](float angle, int shape) {
        DibGuard out(EXPORT(HToneImage)(src, 4, angle, shape, nullptr));
        std::vector<int> m(16, -1);
        if (!out.h) return m;
        const std::vector<BYTE> b = Bytes(out);
        // Rows are 3 * 1024 bytes, already a multiple of 4, so there is no padding to skip.
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                for (int j = 255; j >= 0 && b[40 + r * 3 * 1024 + 3 * (4 * j + c)] == 255; --j) m[4 * r + c] = j;
        return m;
    };
    // The first entry, 60, means that this pixel is white for greys 60 to 255 but not for 59.
    CHECK(screen(0.0f, 0) == (std::vector<int>{60, 90, 75, 15, 180, 225, 195, 105, 165, 240, 210, 120, 45, 150, 135, 30}));
    CHECK(screen(0.0f, 4) == (std::vector<int>{120, 45, 30, 15, 240, 195, 150, 135, 225, 210, 180, 165, 105, 90, 75, 60}));
    CHECK(screen(90.0f, 4) != screen(0.0f, 4));
    CHECK(EXPORT(HToneImage)(src, 0, 0.0f, 0, nullptr) == nullptr);
}

}  // namespace
