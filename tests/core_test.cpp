// DIB model, accessors, copies, the error report and the effect frame.
#include "core/dib.h"
#include "core/frame.h"
#include "core/random.h"
#include "shared/core_cases.h"
#include "support/dib_builder.h"
#include "support/leak_check.h"

#include <gtest/gtest.h>

using namespace testing_support;

namespace {

// The exported rule and the bits offset are checked on both builds
// (tests/shared); here the library's own rule, from the same cases.
TEST(ColorCount, BothRulesByDepthAndClrUsed) {
    for (const auto& c : shared_cases::kColourCounts) {
        BITMAPINFOHEADER bih{};
        bih.biSize = 40;
        bih.biBitCount = c.bits;
        bih.biClrUsed = c.clr_used;
        // Both rules read the same header, zeroed except for its size, so depth and biClrUsed
        // alone pick the expected pair.
        EXPECT_EQ(DibColorCount(&bih), c.internal) << c.bits << "/" << c.clr_used;
        EXPECT_EQ(PaletteColorCount(&bih), c.exported) << c.bits << "/" << c.clr_used;
    }
}

TEST(GetDIBBits, PointsPastHeaderAndTable) {
    DibGuard d8(MakeDib({.width = 4, .height = 2, .bits = 8, .clr_used = 20}));
    auto* p = static_cast<BYTE*>(GlobalLock(d8));
    // 20 colours of 4 bytes make an 80-byte table, so the offset follows biClrUsed and not the 256
    // colours that 8 bits allow.
    EXPECT_EQ(GetDIBBits(reinterpret_cast<BITMAPINFOHEADER*>(p)), p + 40 + 80);
    GlobalUnlock(d8);
    DibGuard d24(MakeDib({.width = 4, .height = 2, .bits = 24}));
    p = static_cast<BYTE*>(GlobalLock(d24));
    EXPECT_EQ(GetDIBBits(reinterpret_cast<BITMAPINFOHEADER*>(p)), p + 40);
    GlobalUnlock(d24);
}

TEST(GetDIBBits, OffsetIsComputedIn32Bits) {
    // 40 + 4 * 0x40000000 wraps to 40 in the 32-bit module; the native build
    // gives the same pointer.
    BITMAPINFOHEADER bih{};
    bih.biSize = 40;
    bih.biBitCount = 24;
    bih.biClrUsed = 0x40000000;
    // The product is 2^32, whose low 32 bits are 0. No table stands behind this header on the
    // stack, so the result is only compared and never read through.
    EXPECT_EQ(GetDIBBits(&bih), reinterpret_cast<BYTE*>(&bih) + 40);
}

TEST(GetDIBBits, UnreadablePointerGivesNullWithoutBox) {
    BoxRecorder boxes;
    EXPECT_EQ(GetDIBBits(nullptr), nullptr);
    EXPECT_EQ(GetColorsInPalette(nullptr), 0u);
    // Address 16 is not null but lies in the lowest page, which a process normally has unmapped,
    // so a plain null test would let it through.
    EXPECT_EQ(GetColorsInPalette(reinterpret_cast<const BITMAPINFOHEADER*>(uintptr_t{16})), 0u);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST(RowBytes, FromSizeImageOrPadding) {
    DibGuard a(MakeDib({.width = 5, .height = 2, .bits = 24, .size_image = 32}));
    // 32 / 2 equals the padded length too, so this case alone cannot tell which source was used;
    // the negative one below can.
    EXPECT_EQ(DibRowBytes(a), 16);
    DibGuard b(MakeDib({.width = 5, .height = 2, .bits = 24, .size_image = 0}));
    // 5 pixels of 3 bytes are 15, padded to 16.
    EXPECT_EQ(DibRowBytes(b), 16);
    // biSizeImage is taken as signed: 0xFFFFFFF0 / 2 = -8.
    DibGuard c(MakeDib({.width = 5, .height = 2, .bits = 24, .size_image = 0xFFFFFFF0LL}));
    EXPECT_EQ(DibRowBytes(c), -8);
    // No quotient for a zero height: the padded length.
    DibGuard d(MakeDib({.width = 5, .height = 0, .bits = 8, .size_image = 100}));
    EXPECT_EQ(DibRowBytes(d), 8);
}

TEST(InfoFunctions, InternalAccessorsReadHeaderFields) {
    DibGuard d(MakeDib({.width = 7, .height = 3, .bits = 8}));
    EXPECT_EQ(DibWidth(d), 7);
    EXPECT_EQ(DibHeight(d), 3);
    EXPECT_EQ(DibBitCount(d), 8);
    // The value is 3 even for this 8-bit DIB, so it must not be taken as depth / 8, which would be
    // 1.
    EXPECT_EQ(DibPixelBytes(d), 3);
    BYTE* bits = DibBitsPtr(d);
    EXPECT_EQ(bits - static_cast<BYTE*>(GlobalLock(d)), 40 + 1024);
    // One lock is taken in the line above, yet two unlocks follow: the other balances the lock
    // that DibBitsPtr leaves on the handle.
    GlobalUnlock(d);
    GlobalUnlock(d);
}

TEST(AreaToRows, ConvertsToBottomUp) {
    DibGuard d(MakeDib({.width = 100, .height = 100, .bits = 24}));
    RECT r{10, 20, 30, 40};
    LONG x0, y0, x1, y1;
    AreaToRows(d, x0, y0, x1, y1, &r);
    EXPECT_EQ(x0, 10);
    EXPECT_EQ(x1, 30);
    // Rows count from the bottom, so the rectangle's bottom gives the first row, 100 - 40 = 60,
    // and its top gives the end, 100 - 20 = 80.
    EXPECT_EQ(y0, 60);
    EXPECT_EQ(y1, 80);
}

TEST(ClipArea, KeepsAreaInsidePicture) {
    LONG x0, y0, x1, y1;
    ClipAreaToRows(RECT{-5, -5, 200, 200}, 10, 8, x0, y0, x1, y1);
    EXPECT_EQ(x0, 0);
    EXPECT_EQ(x1, 10);
    EXPECT_EQ(y0, 0);
    EXPECT_EQ(y1, 8);
    // Right lies left of left and bottom above top. The result must be an empty range, not a
    // negative one; where it lands is left open.
    ClipAreaToRows(RECT{7, 6, 2, 1}, 10, 8, x0, y0, x1, y1);
    EXPECT_EQ(x1 - x0, 0);
    EXPECT_EQ(y1 - y0, 0);
}

// A trivial effect on the shared frame: every area pixel becomes its source
// value plus one.
DibHandle AddOne(DibHandle src, RECT* area, ProgressProc cb) {
    // The frame calls the lambda with one row at a time. The column range is half open, and the
    // cast lets 255 wrap to 0.
    return RunDibForm(src, area, cb, Progress::Cancelable, [](const EffectFrame& f, LONG y) {
        for (LONG x = f.x0; x < f.x1; ++x)
            for (int c = 0; c < 3; ++c) f.dst.pixel(x, y)[c] = static_cast<BYTE>(f.src.pixel(x, y)[c] + 1);
    });
}

// The callbacks are plain functions and cannot capture, so they share this log; a test must clear
// it before the calls it counts.
std::vector<int> g_calls;
short Always1(int p) {
    g_calls.push_back(p);
    return 1;
}
short Always0(int p) {
    g_calls.push_back(p);
    return 0;
}
short Minus65536(int p) {
    g_calls.push_back(p);
    return static_cast<short>(0x10000);  // 0 as 16-bit
}
short MinusOne(int p) {
    g_calls.push_back(p);
    return -1;
}
short Lowest(int p) {
    g_calls.push_back(p);
    return -32768;
}

TEST(DibForm, NullAreaGivesNullWithoutCallback) {
    BoxRecorder boxes;
    g_calls.clear();
    DibGuard src(MakeDib({.width = 4, .height = 4, .bits = 24}));
    EXPECT_EQ(AddOne(src, nullptr, Always1), nullptr);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST(DibForm, ChangesOnlyAreaAndReportsEveryFifthRow) {
    g_calls.clear();
    // Pixel values run from 0 to 95 and differ at each position, so adding one never wraps and a
    // misplaced pixel shows up.
    DibGuard src(MakeDib24(6, 10, [](LONG x, LONG y, BYTE* p) { p[0] = p[1] = p[2] = static_cast<BYTE>(x + 10 * y); }));
    const auto before = Bytes(src);
    RECT area{0, 0, 6, 10};
    DibGuard out(AddOne(src, &area, Always1));
    ASSERT_NE(out.h, nullptr);
    // Row 5 of 10 gives 50; the closing 100 comes after the last row and belongs to no row.
    EXPECT_EQ(g_calls, (std::vector<int>{0, 50, 100}));
    EXPECT_EQ(Bytes(src), before);
    auto after = Bytes(out);
    for (size_t i = 40; i < after.size(); ++i) {
        // A row is 18 bytes of pixels padded to 20; the two padding bytes are left unchecked.
        if ((i - 40) % 20 < 18) {
            EXPECT_EQ(after[i], static_cast<BYTE>(before[i] + 1));
        }
    }

    RECT part{1, 2, 3, 4};  // bottom-up rows 6 and 7, columns 1 and 2
    DibGuard out2(AddOne(src, &part, nullptr));
    auto b2 = Bytes(out2);
    for (LONG y = 0; y < 10; ++y) {
        for (LONG x = 0; x < 6; ++x) {
            size_t i = 40 + y * 20 + 3 * x;
            bool inside = x >= 1 && x < 3 && y >= 6 && y < 8;
            EXPECT_EQ(b2[i], static_cast<BYTE>(before[i] + (inside ? 1 : 0))) << x << "," << y;
        }
    }
}

TEST(DibForm, AreaStartingHighReportsFromItsFirstRow) {
    g_calls.clear();
    DibGuard src(MakeDib({.width = 2, .height = 20, .bits = 24}));
    RECT area{0, 0, 2, 5};  // rows 15 .. 19
    DibGuard out(AddOne(src, &area, Always1));
    // The percentage uses the row's place in the whole picture, 15 * 100 / 20 = 75, not its place
    // in the area, which would give 0.
    EXPECT_EQ(g_calls, (std::vector<int>{75, 100}));
}

TEST(DibForm, AnswerBelowOneCancelsAndFreesCopy) {
    for (auto cb : {Always0, Minus65536, MinusOne, Lowest}) {
        g_calls.clear();
        DibGuard src(MakeDib({.width = 4, .height = 10, .bits = 24}));
        // The check spans both cancelled effects below, so a copy left behind by either one would
        // count.
        LeakCheck leaks{src.h};
        RECT area{0, 0, 4, 10};
        EXPECT_EQ(AddOne(src, &area, cb), nullptr);
        // This is a vector holding the single value 0: the first answer ends the work, and no
        // closing 100 follows.
        EXPECT_EQ(g_calls, std::vector<int>{0});
        g_calls.clear();
        EXPECT_EQ(Blur(src, 3, &area, cb), nullptr);
        EXPECT_EQ(g_calls, std::vector<int>{0});
        leaks.expect_same("cancel");
    }
}

TEST(DibForm, RowsPastBlockAreRefused) {
    // Header claims 100 rows but the block holds 2.
    DibGuard src(MakeDib({.width = 4, .height = 2, .bits = 24}));
    Edit(src, [](BYTE* p) {
        // A 4-pixel row takes 12 bytes, and 100 * 12 = 1200, so the header agrees with itself and
        // only the size of the block gives the excess away.
        reinterpret_cast<BITMAPINFOHEADER*>(p)->biHeight = 100;
        reinterpret_cast<BITMAPINFOHEADER*>(p)->biSizeImage = 1200;
    });
    RECT area{0, 0, 4, 100};
    EXPECT_EQ(AddOne(src, &area, nullptr), nullptr);
    // Rows too short for three bytes a pixel.
    DibGuard narrow(MakeDib({.width = 8, .height = 2, .bits = 8}));
    // 8 pixels would need 24 bytes, but a row here has 8.
    RECT a2{0, 0, 8, 2};
    EXPECT_EQ(AddOne(narrow, &a2, nullptr), nullptr);
}

TEST(ProgressTick, EveryFifthRowIgnoringAnswer) {
    g_calls.clear();
    for (int row = 0; row < 12; ++row) ProgressTick(row, 12, Always0);
    // Percentages round down: 5 * 100 / 12 = 41 and 10 * 100 / 12 = 83.
    EXPECT_EQ(g_calls, (std::vector<int>{0, 41, 83}));
}

// The ticking DIB form: a callback answering 0 does not cancel, there is no
// final 100, and without a callback the whole area is still done.
DibHandle AddOneTicking(DibHandle src, RECT* area, ProgressProc cb) {
    return RunDibForm(src, area, cb, Progress::Tick, [](const EffectFrame& f, LONG y) {
        for (LONG x = f.x0; x < f.x1; ++x) f.dst.pixel(x, y)[0] = static_cast<BYTE>(f.src.pixel(x, y)[0] + 1);
    });
}

TEST(DibForm, TickingFormIgnoresAnswersAndRunsWithoutCallback) {
    DibGuard src(MakeDib({.width = 2, .height = 12, .bits = 24}));
    RECT area{0, 0, 2, 12};
    // The cast gives the null the callback type; the list could not be deduced from a function and
    // a bare nullptr.
    for (ProgressProc cb : {Always0, static_cast<ProgressProc>(nullptr)}) {
        g_calls.clear();
        DibGuard out(AddOneTicking(src, &area, cb));
        ASSERT_NE(out.h, nullptr);
        EXPECT_EQ(g_calls, cb ? (std::vector<int>{0, 41, 83}) : std::vector<int>{});
        const auto b = Bytes(out);
        for (LONG y = 0; y < 12; ++y) EXPECT_EQ(b[40 + 8 * y], 1) << "row " << y;
    }
}

TEST(Random, LinearCongruentialSequence) {
    tk::srand(1);
    EXPECT_EQ(tk::rand(), 346);
    EXPECT_EQ(tk::rand(), 130);
    EXPECT_EQ(tk::rand(), 10982);
    tk::srand(12345);
    EXPECT_EQ(tk::rand(), 15301);
    // Seeding again after another seed must restart the sequence, so no state may carry over.
    tk::srand(1);
    EXPECT_EQ(tk::rand(), 346);
}

}  // namespace
