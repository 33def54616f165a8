// Mosaic on the Windows module: hand-worked pixels, the generator's state
// per thread, and the bitmap forms of palette bitmaps on the system's GDI.
#include "harness.h"
#include "support/dib_builder.h"

#include <functional>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

std::vector<int> PixelAt(HGLOBAL dib, LONG x, LONG y) {
    const std::vector<BYTE> b = Bytes(dib);
    const BYTE* p = &b[40 + y * PaddedStride(Header(dib).biWidth, 24) + 3 * x];
    return {p[0], p[1], p[2]};
}

DWORD WINAPI RunJob(LPVOID job) {
    (*static_cast<std::function<void()>*>(job))();
    return 0;
}

void OnNewThread(std::function<void()> job) {
    HANDLE h = CreateThread(nullptr, 0, RunJob, &job, 0, nullptr);
    if (!h) return harness::Fail(__FILE__, __LINE__, "CreateThread");
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
}

// Dark left of x = 20, bright from it, on 40 x 40; tiles of 20, no bevel.
HGLOBAL Halves() {
    return MakeDib24(40, 40, [](LONG x, LONG, BYTE* p) {
        const bool bright = x >= 20;
        p[0] = bright ? 200 : 10, p[1] = bright ? 210 : 20, p[2] = bright ? 220 : 30;
    });
}

TEST_CASE(Mosaic, HandWorkedPixels) {
    auto mosaic = EXPORT(Mosaic);
    REQUIRE(mosaic);
    RECT area{0, 0, 40, 40};
    // The tile across the step is cut along it: a grout joint over columns
    // 18 ... 20 between a dark and a bright half.
    DibGuard halves(Halves());
    DibGuard split(mosaic(halves, 200, 0, 30, 45, 0, 0, 1, 1, 90, 90, 90, 220, 220, 220, &area, nullptr));
    REQUIRE(split.h);
    CHECK(PixelAt(split, 15, 20) == (std::vector<int>{10, 20, 30}));
    CHECK(PixelAt(split, 19, 20) == (std::vector<int>{90, 90, 90}));
    CHECK(PixelAt(split, 24, 20) == (std::vector<int>{200, 210, 220}));
    // Light from the left (angle 0) on a uniform picture with bevel 2: the
    // right column of a tile an eighth toward the highlight, the left one a
    // quarter toward the grout.
    DibGuard uniform(MakeDib24(40, 40, [](LONG, LONG, BYTE* p) { p[0] = 60, p[1] = 120, p[2] = 180; }));
    DibGuard lit(mosaic(uniform, 200, 20, 0, 0, 0, 0, 1, 1, 20, 20, 20, 220, 220, 220, &area, nullptr));
    REQUIRE(lit.h);
    CHECK(PixelAt(lit, 29, 20) == (std::vector<int>{80, 132, 185}));
    CHECK(PixelAt(lit, 10, 20) == (std::vector<int>{50, 95, 140}));
}

TEST_CASE(Mosaic, GeneratorStateBelongsToTheThread) {
    auto mosaic = EXPORT(Mosaic);
    REQUIRE(mosaic);
    DibGuard src(Halves());
    RECT area{0, 0, 40, 40};
    // Each new thread starts the generator afresh: its first result is the
    // same on every thread, its second differs.
    std::vector<BYTE> first[2], second;
    for (int i = 0; i < 2; ++i)
        OnNewThread([&] {
            DibGuard a(mosaic(src, 60, 20, 5, 30, 70, 1, 0, 0, 0, 0, 0, 255, 255, 255, &area, nullptr));
            if (a.h) first[i] = Bytes(a);
            if (i == 1) {
                DibGuard b(mosaic(src, 60, 20, 5, 30, 70, 1, 0, 0, 0, 0, 0, 255, 255, 255, &area, nullptr));
                if (b.h) second = Bytes(b);
            }
        });
    CHECK(!first[0].empty());
    CHECK(first[0] == first[1]);
    CHECK(!second.empty() && second != first[0]);
}

TEST_CASE(Mosaic, BitmapFormsOfPaletteBitmaps) {
    auto mosaic = EXPORT(Mosaic);
    auto bmp = EXPORT(MosaicBMP);
    auto whole = EXPORT(VMosaicBMP);
    REQUIRE(mosaic && bmp && whole);
    for (UINT bpp : {4u, 8u}) {
        const LONG w = 48, h = 36;
        std::vector<BYTE> bits(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<BYTE>(i * 37 + (i >> 3));
        HBITMAP source = CreateBitmap(w, h, 1, bpp, bits.data());
        REQUIRE(source);
        // No randomness and a smooth bevel: the result is the same whatever
        // the generator's state.
        HBITMAP made = source;
        RECT area{0, 0, w, h};
        CHECK_EQ(bmp(&made, nullptr, 45, 15, 8, 120, 0, 1, 1, 1, 0x1FF, 40, 80, 255, 255, 0, &area, 1, nullptr), 1);
        HBITMAP again = source;
        CHECK_EQ(whole(&again, nullptr, 45, 15, 8, 120, 0, 1, 1, 1, 0xFF, 40, 80, 255, 0x2FF, 0, 1), 1);
        DibGuard a(EXPORT(IDDBtoDIB)(made, nullptr, 24)), b(EXPORT(IDDBtoDIB)(again, nullptr, 24));
        CHECK(a.h && b.h && Bytes(a) == Bytes(b));
        if (bpp == 8) {
            DibGuard plain(EXPORT(IDDBtoDIB)(source, nullptr, 24));
            DibGuard tiles(mosaic(plain, 45, 15, 8, 120, 0, 1, 1, 1, 255, 40, 80, 255, 255, 0, &area, nullptr));
            DibGuard reduced(EXPORT(DIB24To8)(tiles, 0));
            REQUIRE(reduced.h);
            HBITMAP want = EXPORT(DibtoDdb2)(reduced, nullptr);
            DibGuard c(EXPORT(IDDBtoDIB)(want, nullptr, 24));
            CHECK(c.h && Bytes(a) == Bytes(c));
            DeleteObject(want);
        }
        HBITMAP none = nullptr;
        CHECK_EQ(whole(&none, nullptr, 45, 15, 8, 120, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1), -1);
        if (made != source) DeleteObject(made);
        if (again != source) DeleteObject(again);
        DeleteObject(source);
    }
}

}  // namespace
