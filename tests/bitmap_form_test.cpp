// The bitmap form and whole-picture form of the effects, on device bitmaps
// of every depth.
#include "core/bitmap_form.h"
#include "reduce/reduce.h"
#include "support/dib_builder.h"
#include "support/gdi_helpers.h"
#include "support/leak_check.h"
#include "support/read_back.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {


// Cancel receives no context argument, so the values it is called with are collected in this
// global. A test has to clear it before each run, or the calls of earlier depths would add up.
std::vector<int> g_calls;
// The 0 returned here is what stops the effect: BlurBMP then gives -1. As the very first call
// already stops it, the record ends up as a single 0.
short Cancel(int p) {
    g_calls.push_back(p);
    return 0;
}

TEST(BitmapForm, CancelLeavesHandleAndFreesEverything) {
    for (int bpp : {1, 4, 8, 32}) {
        HBITMAP bmp = MakeVariedBitmap(12, 10, bpp);
        // Taken after the source bitmap exists and compared before it is deleted, so the bitmap
        // counts on both sides and only what BlurBMP leaves behind can make a difference.
        LeakCheck leaks;
        HBITMAP h = bmp;
        RECT area{0, 0, 12, 10};
        g_calls.clear();
        EXPECT_EQ(BlurBMP(&h, nullptr, 3, &area, 1, Cancel), -1) << bpp;
        EXPECT_EQ(h, bmp);
        EXPECT_EQ(g_calls, std::vector<int>{0});
        leaks.expect_same("cancel");
        DeleteObject(bmp);
    }
}

TEST(BitmapForm, ReducesPaletteBitmapsByFlag) {
    HBITMAP bmp = MakeVariedBitmap(16, 8, 8);
    RECT area{0, 0, 16, 8};
    // What the wrapper must produce: blur the 24-bit picture, reduce with
    // flags 3 for flag 1 and flags 2 otherwise, make the bitmap.
    DibGuard dib(IDDBtoDIB(bmp, nullptr, 24));
    // One blurred picture serves all the flags, because the flag only affects the reduction that
    // follows.
    DibGuard blurred(Blur(dib, 3, &area, nullptr));
    for (int flag : {1, 0x10001, 0, 2}) {
        // Only the low 16 bits of the flag choose: 0x10001 & 0xFFFF is 1, so it expects flags 3
        // just like 1 does, while 0 and 2 expect flags 2.
        DibGuard reduced(ReduceColors(blurred, 8, (flag & 0xFFFF) == 1 ? 3 : 2));
        HBITMAP expect = DibtoDdb2(reduced, nullptr);
        HBITMAP h = bmp;
        ASSERT_EQ(BlurBMP(&h, nullptr, 3, &area, flag, nullptr), 1);
        // On success h holds a new bitmap and the source stays alive. The caller owns both, so h
        // is deleted on each pass and bmp once, after the loop.
        EXPECT_NE(h, bmp);
        EXPECT_EQ(Read24(h), Read24(expect)) << flag;
        DeleteObject(h);
        DeleteObject(expect);
    }
    DeleteObject(bmp);
}

TEST(BitmapForm, FourBitBitmapComesBackInAtMostSixteenColours) {
    // Blurring the 16-colour picture makes far more than 16 colours (and
    // more than 16 would survive a reduction to 8 bits); the form reduces
    // them to the bitmap's own 4 bits, with or without diffusion.
    GdiGuard<HBITMAP> bmp(MakeVariedBitmap(32, 16, 4));
    RECT area{0, 0, 32, 16};
    DibGuard dib(IDDBtoDIB(bmp, nullptr, 24));
    DibGuard blurred(Blur(dib, 3, &area, nullptr));
    // Without this precondition the test would prove little: a blur that made few colours would
    // meet the limit of 16 without any reduction.
    ASSERT_GT(DistinctColours(Bytes(blurred)).size(), 64u);
    for (int flag : {0, 1}) {
        HBITMAP h = bmp;
        ASSERT_EQ(BlurBMP(&h, nullptr, 3, &area, flag, nullptr), 1);
        GdiGuard<HBITMAP> got(h);
        const auto colours = DistinctColours(Read24(got));
        EXPECT_LE(colours.size(), 16u) << "flag " << flag;
        // The lower bound catches a result that collapsed to black and white or to one flat
        // colour, which the upper bound alone would accept.
        EXPECT_GT(colours.size(), 2u) << "flag " << flag;
    }
}

TEST(BitmapForm, DeepBitmapsAreNotReduced) {
    for (int bpp : {16, 32}) {
        HBITMAP bmp = MakeVariedBitmap(9, 7, bpp);
        RECT area{0, 0, 9, 7};
        DibGuard dib(IDDBtoDIB(bmp, nullptr, 24));
        DibGuard blurred(Blur(dib, 3, &area, nullptr));
        HBITMAP h = bmp;
        ASSERT_EQ(BlurBMP(&h, nullptr, 3, &area, 1, nullptr), 1);
        auto got = Read24(h);
        auto want = Bytes(blurred);
        ASSERT_EQ(got.size(), want.size());
        // The comparison starts at byte 40, behind the BITMAPINFOHEADER, so only the pixels have
        // to agree; a 24-bit picture has no colour table in between. The size check above keeps
        // the read of got within its bounds.
        EXPECT_TRUE(std::equal(want.begin() + 40, want.end(), got.begin() + 40)) << bpp;
        DeleteObject(h);
        DeleteObject(bmp);
    }
}

TEST(BitmapForm, WholePictureFormUsesWholeAreaNoCallback) {
    HBITMAP bmp = MakeVariedBitmap(100, 50, 32);
    // Both copies start from the same source handle, and each call replaces only its own copy.
    // That leaves three separate bitmaps to delete at the end.
    HBITMAP a = bmp, b = bmp;
    RECT area{0, 0, 100, 50};
    ASSERT_EQ(VBlurBMP(&a, nullptr, 5, 0), 1);
    ASSERT_EQ(BlurBMP(&b, nullptr, 5, &area, 0, nullptr), 1);
    EXPECT_EQ(Read24(a), Read24(b));
    EXPECT_EQ(WholeBitmapArea(bmp).right, 100);
    EXPECT_EQ(WholeBitmapArea(bmp).bottom, 50);
    for (HBITMAP h : {a, b, bmp}) DeleteObject(h);
}

// The cases tell truncation from other conversions: rounding would turn 2.9 into 3, and rounding
// down would turn -2.9 into -3 instead of -2. Each double goes through the whole-picture form and
// is compared with the integer form given the truncated value.
TEST(BitmapForm, DoubleParametersTruncateTowardZero) {
    HBITMAP bmp = MakeVariedBitmap(10, 10, 32);
    RECT area{0, 0, 10, 10};
    struct Case {
        double v;
        int as_int;
    } cases[] = {{2.9, 2}, {-2.9, -2}, {55.5, 55}};
    for (const auto& c : cases) {
        HBITMAP a = bmp, b = bmp;
        ASSERT_EQ(VBetterBMP(&a, nullptr, c.v, 0), 1);
        ASSERT_EQ(BetterBMP(&b, nullptr, c.as_int, &area, 0, nullptr), 1);
        EXPECT_EQ(Read24(a), Read24(b)) << c.v;
        DeleteObject(a);
        DeleteObject(b);
        // Both handles go back to the source so that the second effect starts from the unchanged
        // picture. The results of the first effect must be deleted before this, since their
        // handles are overwritten here.
        a = b = bmp;
        ASSERT_EQ(VBledBMP(&a, nullptr, c.v, 0), 1);
        ASSERT_EQ(BledBMP(&b, nullptr, c.as_int, &area, 0, nullptr), 1);
        EXPECT_EQ(Read24(a), Read24(b)) << c.v;
        DeleteObject(a);
        DeleteObject(b);
    }
    DeleteObject(bmp);
}

TEST(BitmapForm, FailuresGiveMinusOneAndLeaveNothing) {
    BoxRecorder boxes;
    HBITMAP bmp = MakeVariedBitmap(8, 8, 32);
    LeakCheck leaks;
    RECT area{0, 0, 8, 8};
    HBITMAP none = nullptr;
    EXPECT_EQ(BlurBMP(&none, nullptr, 3, &area, 0, nullptr), -1);
    EXPECT_EQ(VBlurBMP(&none, nullptr, 3, 0), -1);
    EXPECT_EQ(BlurBMP(nullptr, nullptr, 3, &area, 0, nullptr), -1);
    HBITMAP h = bmp;
    EXPECT_EQ(BlurBMP(&h, nullptr, 3, nullptr, 0, nullptr), -1);  // the effect fails
    // Handle and area are good here, so it is the 10 that is refused; the test above expects 2, -2
    // and 55 to be accepted.
    EXPECT_EQ(BetterBMP(&h, nullptr, 10, &area, 0, nullptr), -1);
    EXPECT_EQ(h, bmp);
    leaks.expect_same("failures");
    DeleteObject(bmp);
}

TEST(InvertBMP, PaletteBitmapKeepsDepthAndInvertsTable) {
    for (int bpp : {1, 4, 8, 32}) {
        HBITMAP bmp = MakeVariedBitmap(10, 6, bpp);
        HBITMAP h = bmp;
        ASSERT_EQ(QVInvertBMP(&h, nullptr), 1) << bpp;
        BITMAP bm = BitmapInfo(h);
        EXPECT_EQ(bm.bmWidth, 10);
        if (bpp == 1) {
            EXPECT_EQ(bm.bmBitsPixel, 1);
        }
        // Inverting the picture read back in 24 bits gives the original.
        auto before = Read24(bmp);
        auto after = Read24(h);
        ASSERT_EQ(before.size(), after.size());
        // x counts bytes, not pixels: 10 pixels take 30 bytes, and each row is padded to 32. Row 1
        // therefore starts at 40 + 32 = 72, and stopping at 30 leaves the two padding bytes out of
        // the comparison.
        for (LONG y = 0; y < 6; ++y)
            for (LONG x = 0; x < 30; ++x) {
                const size_t i = 40 + y * 32 + x;
                EXPECT_EQ(after[i], 255 - before[i]) << bpp << " " << x << "," << y;
            }
        DeleteObject(h);
        DeleteObject(bmp);
    }
}

TEST(BrightnessBMP, FourBitBitmapChangesThroughItsTable) {
    HBITMAP bmp = MakeVariedBitmap(8, 4, 4);
    HBITMAP h = bmp;
    ASSERT_EQ(QVBrightnessBMP(&h, nullptr, 300), 1);
    auto after = Read24(h);
    // Eight pixels make 24 bytes, already a multiple of four, so the rows have no padding and
    // every byte after the header can be checked in one run.
    for (size_t i = 40; i < after.size(); ++i) EXPECT_EQ(after[i], 255) << i;
    DeleteObject(h);
    h = bmp;
    ASSERT_EQ(QVGammaBMP(&h, nullptr, 5), 1);
    EXPECT_EQ(Read24(h), Read24(bmp));
    DeleteObject(h);
    DeleteObject(bmp);
}

}  // namespace

namespace {

// On a palette screen, compatible bitmaps have 8 bits: a palette picture
// comes back at its own depth.
// Index i of a grey ramp shows as grey i: inverting the 8-bit picture
// through its own table gives exactly index 255 - i, which a detour through
// 24 bits and a reduction (to 15 bits first) could not.
TEST(InvertBMP, PaletteBitmapInvertsThroughItsTableExactly) {
    ScreenDepth screen(8);
    GdiGuard<HPALETTE> ramp(MakePalette(GreyRamp()));
    std::vector<BYTE> indices(256);
    // Each of the 256 pixels holds a different index, so the one 16 by 16 picture exercises every
    // entry of the table.
    for (int i = 0; i < 256; ++i) indices[i] = static_cast<BYTE>(i);
    GdiGuard<HBITMAP> bmp(CreateBitmap(16, 16, 1, 8, indices.data()));
    HBITMAP h = bmp;
    HPALETTE pal = ramp;
    ASSERT_EQ(QVInvertBMP(&h, &pal), 1);
    GdiGuard<HBITMAP> got(h);
    EXPECT_EQ(pal, ramp.h);
    ASSERT_EQ(BitmapInfo(got).bmBitsPixel, 8);
    std::vector<BYTE> after(256);
    // This reads the raw indices, not colours. The depth check above must come first, because only
    // at 8 bits do 256 bytes cover the picture with one byte per pixel; index 10, for example,
    // must come back as 245.
    ASSERT_EQ(GetBitmapBits(got, 256, after.data()), 256);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(after[i], 255 - i) << "index " << i;
}

TEST(InvertBMP, EightBitBitmapOnPaletteScreenStaysEightBit) {
    ScreenDepth screen(8);
    HBITMAP bmp = MakeVariedBitmap(10, 6, 8);
    HBITMAP h = bmp;
    ASSERT_EQ(QVInvertBMP(&h, nullptr), 1);
    EXPECT_EQ(BitmapInfo(h).bmBitsPixel, 8);
    // A device bitmap's depth is its bits per pixel times its planes, so 8 bits mean 256 colours
    // only together with a single plane.
    EXPECT_EQ(BitmapInfo(h).bmPlanes, 1);
    DeleteObject(h);
    DeleteObject(bmp);
}

}  // namespace
