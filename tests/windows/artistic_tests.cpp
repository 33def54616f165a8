// Oil painting, noise, spray, jiggle and pixel fix in the Windows module:
// bitmap forms on the system's palette bitmaps, the time seed, and the
// generator shared with the caller's later calls.
#include "harness.h"
#include "support/dib_builder.h"

#include <ctime>
#include <functional>
#include <vector>

using namespace testing_support;

namespace {

HGLOBAL Stripes(LONG w, LONG h) {
    return MakeDib24(w, h, [](LONG x, LONG y, BYTE* p) {
        p[0] = static_cast<BYTE>(x * 23 + y);
        p[1] = static_cast<BYTE>(y * 41);
        p[2] = static_cast<BYTE>((x ^ y) * 9);
    });
}

// An 8-bit device bitmap through each bitmap form with reduce flag 1 gives
// the DIB form's result reduced by the median cut with diffusion, read on
// the system's GDI.
TEST_CASE(Artistic, BitmapFormsOfPaletteBitmaps) {
    const LONG w = 40, h = 30;
    std::vector<BYTE> bits(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<BYTE>(i * 13 + (i >> 4));
    HBITMAP source = CreateBitmap(w, h, 1, 8, bits.data());
    REQUIRE(source);
    DibGuard plain(EXPORT(IDDBtoDIB)(source, nullptr, 24));
    REQUIRE(plain.h);
    RECT area{3, 2, 35, 27};
    struct Case {
        const char* name;
        std::function<HGLOBAL()> dib_form;
        std::function<int(HBITMAP*)> form;
    } cases[] = {
        {"OilPaintingBMP", [&] { return EXPORT(OilPainting)(plain, 5, &area, nullptr); },
         [&](HBITMAP* b) { return EXPORT(OilPaintingBMP)(b, nullptr, 5, &area, 1, nullptr); }},
        {"SprayBMP", [&] { return EXPORT(Spray)(plain, 25, 99, &area, nullptr); },
         [&](HBITMAP* b) { return EXPORT(SprayBMP)(b, nullptr, 25, 99, &area, 1, nullptr); }},
        {"VPixelFixBMP",
         [&] {
             RECT whole{0, 0, w, h};
             return EXPORT(PixelFix)(plain, 12, &whole, nullptr);
         },
         [&](HBITMAP* b) { return EXPORT(VPixelFixBMP)(b, nullptr, 12, 1); }},
        {"VJiggleBMP",
         [&] {
             RECT whole{0, 0, w, h};
             return EXPORT(Jiggle)(plain, 7, 4, 0, &whole, nullptr);
         },
         [&](HBITMAP* b) { return EXPORT(VJiggleBMP)(b, nullptr, 7, 4, 0, 1); }},
    };
    for (const Case& c : cases) {
        DibGuard effect(c.dib_form());
        REQUIRE(effect.h);
        DibGuard reduced(EXPORT(DIB24To8)(effect, 0));
        REQUIRE(reduced.h);
        HBITMAP want = EXPORT(DibtoDdb2)(reduced, nullptr);
        HBITMAP made = source;
        CHECK_EQ(c.form(&made), 1);
        DibGuard a(EXPORT(IDDBtoDIB)(made, nullptr, 24)), b(EXPORT(IDDBtoDIB)(want, nullptr, 24));
        if (!(a.h && b.h && Bytes(a) == Bytes(b))) harness::Fail(__FILE__, __LINE__, c.name);
        if (made != source) DeleteObject(made);
        DeleteObject(want);
    }
    DeleteObject(source);
}

// Noise seeds with the time in seconds: two calls in one second agree.
TEST_CASE(Artistic, NoiseWithinOneSecondRepeats) {
    DibGuard src(Stripes(25, 20));
    RECT whole{0, 0, 25, 20};
    for (int attempt = 0; attempt < 3; ++attempt) {
        const time_t before = time(nullptr);
        DibGuard a(EXPORT(Noise)(src, 1, 0, 30, 30, 30, &whole, nullptr));
        DibGuard b(EXPORT(Noise)(src, 1, 0, 30, 30, 30, &whole, nullptr));
        if (time(nullptr) != before) continue;  // a second boundary passed
        REQUIRE(a.h && b.h);
        CHECK(Bytes(a) == Bytes(b));
        CHECK(Bytes(a) != Bytes(src));
        return;
    }
    harness::Fail(__FILE__, __LINE__, "no two calls within one second");
}

// Random jiggles draw from the generator Spray seeded: the same seed, the
// same shifts.
TEST_CASE(Artistic, RandomJiggleFollowsTheSpraySeed) {
    DibGuard src(Stripes(30, 12));
    RECT whole{0, 0, 30, 12};
    std::vector<BYTE> first;
    for (int round = 0; round < 2; ++round) {
        DibGuard cloud(EXPORT(Spray)(src, 10, 1234, &whole, nullptr));
        DibGuard shaken(EXPORT(Jiggle)(src, 0, 5, 2, &whole, nullptr));
        REQUIRE(cloud.h && shaken.h);
        if (round == 0)
            first = Bytes(shaken);
        else
            CHECK(Bytes(shaken) == first);
    }
    CHECK(first != Bytes(src));
}

}  // namespace
