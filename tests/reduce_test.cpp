// Median-cut reduction and its progress dialog.
#include "core/dib.h"
#include "reduce/dialog.h"
#include "reduce/reduce.h"
#include "support/dib_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

struct Rgb {
    BYTE r, g, b;
    bool operator==(const Rgb&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << ")";
}

// A 24-bit picture from its pixels, bottom row first, left to right.
HGLOBAL Picture(LONG w, LONG h, const std::vector<Rgb>& px) {
    return MakeDib24(w, h, [&](LONG x, LONG y, BYTE* bgr) {
        const Rgb& c = px[static_cast<size_t>(y) * w + x];
        bgr[0] = c.b;
        bgr[1] = c.g;
        bgr[2] = c.r;
    });
}

// A picture with many colours: every 5-bit cell once when w x h = 32768.
HGLOBAL EveryCell(LONG w, LONG h) {
    return MakeDib24(w, h, [&](LONG x, LONG y, BYTE* bgr) {
        const unsigned i = static_cast<unsigned>(y * w + x) & 0x7FFF;
        bgr[0] = static_cast<BYTE>((i & 31) * 8 + 3);
        bgr[1] = static_cast<BYTE>(((i >> 5) & 31) * 8 + 5);
        bgr[2] = static_cast<BYTE>(((i >> 10) & 31) * 8 + 1);
    });
}

// The parts of an 8-bit result.
struct Reduced {
    BITMAPINFOHEADER header{};
    size_t block = 0;
    std::array<Rgb, 256> table{};
    std::array<BYTE, 256> reserved{};
    std::vector<std::vector<BYTE>> rows;  // indices, bottom row first
    std::vector<BYTE> padding;            // every padding byte of the rows
};

Reduced Read(HGLOBAL dib) {
    Reduced out;
    const std::vector<BYTE> bytes = Bytes(dib);
    out.block = bytes.size();
    std::memcpy(&out.header, bytes.data(), sizeof out.header);
    for (int i = 0; i < 256; ++i) {
        const BYTE* q = bytes.data() + 40 + 4 * i;
        out.table[i] = {q[2], q[1], q[0]};
        out.reserved[i] = q[3];
    }
    const LONG w = out.header.biWidth;
    const size_t stride = (static_cast<size_t>(w) + 3) & ~size_t{3};
    for (LONG y = 0; y < out.header.biHeight; ++y) {
        const BYTE* row = bytes.data() + 1064 + y * stride;
        out.rows.emplace_back(row, row + w);
        out.padding.insert(out.padding.end(), row + w, row + stride);
    }
    return out;
}

std::vector<BYTE> AllIndices(const Reduced& r) {
    std::vector<BYTE> all;
    for (const auto& row : r.rows) all.insert(all.end(), row.begin(), row.end());
    return all;
}

constexpr Rgb kBlack{0, 0, 0};

// Message boxes, with the cursor and the number of windows at the moment
// each was shown.
struct BoxWatch {
    struct Box {
        std::string text;
        HCURSOR cursor;
        size_t windows;
    };
    static inline std::vector<Box>* boxes = nullptr;
    std::vector<Box> seen;
    BoxWatch() {
        boxes = &seen;
        SetMessageBoxHandler([](const char* text, const char*, UINT) {
            boxes->push_back({text, GetCursor(), PlatformLiveWindows()});
            return IDOK;
        });
    }
    ~BoxWatch() {
        SetMessageBoxHandler(nullptr);
        boxes = nullptr;
    }
};

// Dialog updates with the cursor at the moment of each.
struct UpdateWatch {
    struct Update {
        int control;
        std::string text;
        HCURSOR cursor;
    };
    static inline std::vector<Update>* updates = nullptr;
    std::vector<Update> seen;
    UpdateWatch() {
        updates = &seen;
        SetDialogUpdateHandler([](HWND, int control, const char* text) { updates->push_back({control, text, GetCursor()}); });
    }
    ~UpdateWatch() {
        SetDialogUpdateHandler(nullptr);
        updates = nullptr;
    }
};

HCURSOR WaitCursor() { return LoadCursorA(nullptr, IDC_WAIT); }
HCURSOR ArrowCursor() { return LoadCursorA(nullptr, IDC_ARROW); }

// ---- input checks ------------------------------------------------------

TEST(ReduceColors, RefusedInputsReportBeforeAnythingIsShownOrAllocated) {
    struct Case {
        const char* name;
        DibSpec layout;
        unsigned bpp;
        void (*edit)(BYTE* base);
        const char* text;
    } cases[] = {
        {"bpp 9", {.width = 2, .height = 2}, 9, nullptr, "ReduceColors: uBPP > 8!"},
        {"bpp -1", {.width = 2, .height = 2}, 0xFFFFFFFFu, nullptr, "ReduceColors: uBPP > 8!"},
        {"header 41", {.width = 2, .height = 2, .header_size = 41}, 8, nullptr,
         "ReduceColors: Invallid BITMAPINFOHEADER size!"},
        // Several faults at once: the checks run in their fixed order.
        {"header before rle", {.width = 2, .height = 2, .bits = 8, .compression = 1, .header_size = 12}, 8, nullptr,
         "ReduceColors: Invallid BITMAPINFOHEADER size!"},
        {"rle before depth", {.width = 2, .height = 2, .bits = 8, .compression = 1}, 8, nullptr,
         "ReduceColors: RLE-Bitmaps are not supported!"},
        {"8 bit", {.width = 2, .height = 2, .bits = 8}, 8, nullptr, "ReduceColors: Bitmap is alreay reduced!"},
        {"depth before size", {.width = 0, .height = 2, .bits = 4}, 8, nullptr, "ReduceColors: Bitmap is alreay reduced!"},
        {"zero width", {.width = 0, .height = 2}, 8, nullptr, "ReduceColors: Invalid DIB dimensions!"},
        {"negative height", {.width = 2, .height = 2}, 8,
         [](BYTE* p) { reinterpret_cast<BITMAPINFOHEADER*>(p)->biHeight = -2; },
         "ReduceColors: Invalid DIB dimensions!"},
        {"rows past block", {.width = 5, .height = 3}, 8,
         [](BYTE* p) { reinterpret_cast<BITMAPINFOHEADER*>(p)->biHeight = 4; },
         "ReduceColors: DIB does not fit its memory block!"},
        {"huge width", {.width = 2, .height = 1, .extra = 64}, 8,
         [](BYTE* p) { reinterpret_cast<BITMAPINFOHEADER*>(p)->biWidth = 0x7FFFFFFF; },
         "ReduceColors: DIB does not fit its memory block!"},
        // The rows start after biClrUsed entries; a huge count must not
        // move them outside the block.
        {"huge table", {.width = 2, .height = 2, .extra = 64}, 8,
         [](BYTE* p) { reinterpret_cast<BITMAPINFOHEADER*>(p)->biClrUsed = 0xFFFFFFF0u; },
         "ReduceColors: DIB does not fit its memory block!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DibGuard dib(MakeDib(c.layout));
        if (c.edit) Edit(dib, c.edit);
        const std::vector<BYTE> before = Bytes(dib);
        const size_t blocks = PlatformLiveBlocks();
        const unsigned cursors = PlatformCursorSetCount();
        BoxRecorder boxes;
        DialogRecorder dialog;
        for (unsigned flags : {2u, 3u}) EXPECT_EQ(ReduceColors(dib, c.bpp, flags), nullptr);
        EXPECT_EQ(boxes.texts(), std::vector<std::string>(2, c.text));
        EXPECT_TRUE(dialog.updates.empty());
        EXPECT_EQ(PlatformCursorSetCount(), cursors);
        EXPECT_EQ(PlatformLiveBlocks(), blocks);
        EXPECT_EQ(Bytes(dib), before);
    }
}

TEST(ReduceColors, NullAndTinyBlocksAreRefused) {
    BoxRecorder boxes;
    EXPECT_EQ(ReduceColors(nullptr, 8, 3), nullptr);
    DibGuard tiny(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 20));
    EXPECT_EQ(ReduceColors(tiny, 8, 3), nullptr);
    EXPECT_EQ(boxes.texts(), (std::vector<std::string>{"ReduceColors: No dib present!",
                                                       "ReduceColors: DIB does not fit its memory block!"}));
    EXPECT_EQ(PlatformLiveWindows(), 0u);
}

// ---- the colour table ---------------------------------------------------

TEST(ReduceColors, BlackAndRedGiveTwoEntriesInThirteenCalls) {
    const Rgb red{255, 0, 0};
    for (int black_count : {6, 4}) {
        SCOPED_TRACE(black_count);
        std::vector<Rgb> px(10, red);
        for (int i = 0; i < black_count; ++i) px[i] = kBlack;
        DibGuard dib(Picture(5, 2, px));
        DibGuard out(ReduceColors(dib, 8, 2));
        ASSERT_NE(out.h, nullptr);
        EXPECT_EQ(MedianCutCalls(), 13u);
        EXPECT_EQ(MedianCutFilled(), 2u);
        const Reduced r = Read(out);
        EXPECT_EQ(r.table[0], kBlack);
        EXPECT_EQ(r.table[1], (Rgb{248, 0, 0}));
        for (int i = 2; i < 256; ++i) ASSERT_EQ(r.table[i], kBlack) << i;
        std::vector<BYTE> expected(10, 1);
        for (int i = 0; i < black_count; ++i) expected[i] = 0;
        EXPECT_EQ(AllIndices(r), expected);
    }
}

TEST(ReduceColors, OneColourGivesOneEntryAndTheFullHeader) {
    // 5 x 3 so that both the input and the output rows carry padding.
    DibGuard dib(Picture(5, 3, std::vector<Rgb>(15, Rgb{100, 100, 100})));
    DibGuard out(ReduceColors(dib, 8, 2));
    ASSERT_NE(out.h, nullptr);
    const Reduced r = Read(out);
    const BITMAPINFOHEADER& h = r.header;
    EXPECT_EQ(r.block, 1064u + 8 * 3);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 5);
    EXPECT_EQ(h.biHeight, 3);
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 8);
    EXPECT_EQ(h.biCompression, 0u);
    EXPECT_EQ(h.biSizeImage, 24u);
    EXPECT_EQ(h.biXPelsPerMeter, 2953);
    EXPECT_EQ(h.biYPelsPerMeter, 2953);
    EXPECT_EQ(h.biClrUsed, 256u);
    EXPECT_EQ(h.biClrImportant, 0u);
    EXPECT_EQ(r.table[0], (Rgb{96, 96, 96}));
    for (int i = 1; i < 256; ++i) ASSERT_EQ(r.table[i], kBlack) << i;
    EXPECT_EQ(r.reserved, (std::array<BYTE, 256>{}));
    EXPECT_EQ(AllIndices(r), std::vector<BYTE>(15, 0));
    EXPECT_EQ(r.padding, std::vector<BYTE>(9, 0));
}

TEST(ReduceColors, RowsFollowTheTableAndTheWidthNotSizeImage) {
    // biClrUsed 2 puts the rows at 48; biSizeImage is not the stride.
    DibGuard dib(MakeDib({.width = 2, .height = 2, .clr_used = 2, .size_image = 1000}));
    Edit(dib, [](BYTE* p) {
        std::memset(p + 40, 0xFF, 8);  // the table: white, never a pixel
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                BYTE* px = p + 48 + 8 * y + 3 * x;
                px[0] = 40, px[1] = 80, px[2] = y ? 200 : 16;  // b, g, r
            }
    });
    DibGuard out(ReduceColors(dib, 1, 2));
    ASSERT_NE(out.h, nullptr);
    const Reduced r = Read(out);
    EXPECT_EQ(r.table[0], (Rgb{16, 80, 40}));
    EXPECT_EQ(r.table[1], (Rgb{200, 80, 40}));
    EXPECT_EQ(r.rows, (std::vector<std::vector<BYTE>>{{0, 0}, {1, 1}}));
}

TEST(ReduceColors, EqualSpansSplitOnRedFirst) {
    // The whole cube has equal spans.  A split on red leaves every pixel
    // (red 0) in the lower half, which with one colour left takes the mean;
    // a split on green or blue would have kept both colours.
    DibGuard dib(Picture(2, 2, {kBlack, {0, 248, 248}, kBlack, {0, 248, 248}}));
    DibGuard out(ReduceColors(dib, 1, 2));
    ASSERT_NE(out.h, nullptr);
    EXPECT_EQ(MedianCutCalls(), 3u);
    const Reduced r = Read(out);
    EXPECT_EQ(r.table[0], (Rgb{0, 120, 120}));  // 31 * 2 / 4 = 15, times 8
    EXPECT_EQ(r.table[1], kBlack);               // unfilled, still searched
    EXPECT_EQ(AllIndices(r), (std::vector<BYTE>{1, 0, 1, 0}));
}

// Percentages shown after a step text up to the next step text.
std::vector<std::string> StepPercents(const DialogRecorder& rec, const std::string& step) {
    std::vector<std::string> out;
    bool in_step = false;
    for (const auto& u : rec.updates) {
        if (u.control == 103)
            in_step = u.text == step;
        else if (in_step)
            out.push_back(u.text);
    }
    return out;
}
std::vector<std::string> TableStepPercents(const DialogRecorder& rec) {
    return StepPercents(rec, "Schritt 2 von 4: Farbtabelle bestimmen");
}

// Percentages rise from the first to the last, never falling.
bool Rising(const std::vector<std::string>& p) {
    for (size_t i = 1; i < p.size(); ++i)
        if (std::stoi(p[i]) < std::stoi(p[i - 1])) return false;
    return true;
}

TEST(ReduceColors, MedianCutSplitsAtTruncatedHalfAndStopsAtOnePixel) {
    struct Case {
        const char* name;
        std::vector<Rgb> pixels;  // one row
        unsigned bpp;
        std::vector<Rgb> entries;  // the filled entries, the rest black
        unsigned calls;
        std::vector<std::string> percents;  // calls * 100 / (2n - 1)
    } cases[] = {
        // Red cells 0, 0, 10, 31, 31: half = 5 / 2 = 2 is reached in slice 0,
        // so the upper box holds cells 10, 31, 31 (mean 24).  Both halves then
        // split on green into a full and an empty box, which still count and
        // report.  A half rounded up would split after slice 10 instead.
        {"odd count",
         {kBlack, kBlack, {80, 0, 0}, {248, 0, 0}, {248, 0, 0}},
         2,
         {kBlack, {192, 0, 0}},
         7,
         {"14", "28", "42", "57", "71", "85", "100"}},
        // After the split on red, green and blue spans are equal: green goes
        // first, so the green-0 pixel is entry 0.  Each one-pixel box stops
        // at once although 64 colours are left for it.
        {"green before blue", {{0, 0, 248}, {0, 248, 0}}, 8, {{0, 0, 248}, {0, 248, 0}}, 5, {"0", "0", "0", "0", "0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DibGuard dib(Picture(static_cast<LONG>(c.pixels.size()), 1, c.pixels));
        DialogRecorder rec;
        DibGuard out(ReduceColors(dib, c.bpp, 2));
        ASSERT_NE(out.h, nullptr);
        EXPECT_EQ(MedianCutCalls(), c.calls);
        EXPECT_EQ(MedianCutFilled(), c.entries.size());
        const Reduced r = Read(out);
        std::vector<Rgb> expected(256, kBlack);
        std::copy(c.entries.begin(), c.entries.end(), expected.begin());
        EXPECT_EQ(std::vector<Rgb>(r.table.begin(), r.table.end()), expected);
        EXPECT_EQ(TableStepPercents(rec), c.percents);
    }
}

TEST(ReduceColors, SixteenColoursFillAtMostSixteenEntries) {
    DibGuard dib(EveryCell(256, 128));
    for (unsigned flags : {2u, 3u}) {
        SCOPED_TRACE(flags);
        DibGuard out(ReduceColors(dib, 4, flags));
        ASSERT_NE(out.h, nullptr);
        EXPECT_EQ(MedianCutFilled(), 16u);
        EXPECT_EQ(MedianCutCalls(), 31u);
        const Reduced r = Read(out);
        EXPECT_EQ(r.header.biBitCount, 8);
        EXPECT_EQ(r.header.biClrUsed, 256u);
        for (int i = 16; i < 256; ++i) ASSERT_EQ(r.table[i], kBlack) << i;
        for (BYTE k : AllIndices(r)) ASSERT_LT(k, 16);
    }
}

TEST(ReduceColors, PopularityOrdersByCountThenCellAndRepeats) {
    // a: 3 pixels; b and c: 2 each, b in the lower cell.  The fourth pick
    // finds every chosen cell at count 1 and takes the lowest, b.
    const Rgb a{255, 3, 3}, b{2, 1, 200}, c{4, 200, 7};
    DibGuard dib(Picture(7, 1, {c, a, b, a, c, b, a}));
    for (unsigned flags : {0u, 1u}) {
        SCOPED_TRACE(flags);
        DibGuard out(ReduceColors(dib, 2, flags));
        ASSERT_NE(out.h, nullptr);
        const Reduced r = Read(out);
        EXPECT_EQ(r.table[0], (Rgb{248, 0, 0}));
        EXPECT_EQ(r.table[1], (Rgb{0, 0, 200}));
        EXPECT_EQ(r.table[2], (Rgb{0, 200, 0}));
        EXPECT_EQ(r.table[3], (Rgb{0, 0, 200}));
        for (int i = 4; i < 256; ++i) ASSERT_EQ(r.table[i], kBlack) << i;
        if (flags == 0) {
            EXPECT_EQ(AllIndices(r), (std::vector<BYTE>{2, 0, 1, 0, 2, 1, 0}));
        }
    }
}

TEST(ReduceColors, ZeroBitsGiveTheMeanOfAllPixels) {
    DibGuard dib(Picture(3, 1, {{8, 16, 248}, {16, 16, 0}, {40, 16, 0}}));
    DibGuard out(ReduceColors(dib, 0, 2));
    ASSERT_NE(out.h, nullptr);
    EXPECT_EQ(MedianCutCalls(), 1u);
    const Reduced r = Read(out);
    // Cell sums 1 + 2 + 5 = 8, 6 and 31: means 2, 2 and 10.
    EXPECT_EQ(r.table[0], (Rgb{16, 16, 80}));
    EXPECT_EQ(AllIndices(r), (std::vector<BYTE>{0, 0, 0}));
}

// ---- error diffusion ------------------------------------------------------

TEST(ReduceColors, DiffusionTruncatesClampsAndReachesRightUpAndDiagonal) {
    // Popularity table: (80,176,120) twice, then the lowest cell (0,24,120).
    // The first pixel's error pushes red above the pixel to 277, clamped to
    // 255; negative errors truncate toward zero; the last pixel's index
    // depends on all three neighbours' shares.
    DibGuard dib(Picture(3, 2, {{217, 151, 165}, {0, 28, 124}, {87, 179, 126},
                                {226, 128, 111}, {16, 85, 26}, {87, 179, 126}}));
    DibGuard out(ReduceColors(dib, 1, 1));
    ASSERT_NE(out.h, nullptr);
    const Reduced r = Read(out);
    EXPECT_EQ(r.table[0], (Rgb{80, 176, 120}));
    EXPECT_EQ(r.table[1], (Rgb{0, 24, 120}));
    EXPECT_EQ(r.rows, (std::vector<std::vector<BYTE>>{{0, 1, 0}, {0, 0, 0}}));
    // Without diffusion every pixel keeps its nearest entry.
    DibGuard plain(ReduceColors(dib, 1, 0));
    EXPECT_EQ(Read(plain).rows, (std::vector<std::vector<BYTE>>{{0, 1, 0}, {0, 1, 0}}));
}

TEST(ReduceColors, OnePixelWideDiffusesOnlyUpward) {
    // Table (0,248,248), (0,0,0).  The bottom pixel's error of +7 lifts the
    // next to 127 (still nearer black); that one's +127 lifts the third into
    // cyan's half.  A share sent "right" would land in the padding and the
    // next row's blue and green and flip the second pixel instead.
    DibGuard dib(Picture(1, 5, {{7, 7, 7}, {0, 125, 125}, {0, 100, 100}, {0, 250, 250}, {0, 250, 250}}));
    DibGuard out(ReduceColors(dib, 1, 1));
    ASSERT_NE(out.h, nullptr);
    const Reduced r = Read(out);
    EXPECT_EQ(r.table[0], (Rgb{0, 248, 248}));
    EXPECT_EQ(r.table[1], kBlack);
    EXPECT_EQ(AllIndices(r), (std::vector<BYTE>{1, 1, 0, 0, 0}));
}

TEST(ReduceColors, InputIsUnchangedAndNothingLeaksForEveryFlag) {
    DibGuard dib(EveryCell(67, 45));
    const std::vector<BYTE> before = Bytes(dib);
    const size_t blocks = PlatformLiveBlocks();
    for (unsigned flags : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(flags);
        HGLOBAL out = ReduceColors(dib, 8, flags);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(PlatformLiveBlocks(), blocks + 1);
        EXPECT_EQ(PlatformLiveWindows(), 0u);
        GlobalFree(out);
        EXPECT_EQ(Bytes(dib), before);
    }
}

// ---- the progress dialog --------------------------------------------------

TEST(ReduceDialog, UpdatesFollowTheFourSteps) {
    struct Case {
        unsigned flags;
        std::vector<std::string> step2;  // percentages of the table step
    } cases[] = {
        {2, {"33", "66", "100"}},     // three median-cut calls of 2n - 1 = 3
        {0, {"0", "25", "50", "75"}},  // popularity, four entries
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        DibGuard dib(Picture(1, 2, {kBlack, {248, 248, 248}}));
        DialogRecorder rec;
        DibGuard out(ReduceColors(dib, c.flags ? 1 : 2, c.flags));
        ASSERT_NE(out.h, nullptr);
        std::vector<std::pair<int, std::string>> expected = {
            {101, "1.4"}, {102, "0"}, {103, "to 15 bit"}, {102, "0"}, {102, "50"},
            {103, "Schritt 2 von 4: Farbtabelle bestimmen"}};
        for (const auto& p : c.step2) expected.push_back({102, p});
        expected.push_back({103, "Schritt 3 von 4: Farbzuordnung"});
        expected.push_back({103, "Schritt 4 von 4: DIB anpassen"});
        expected.push_back({102, "0"});
        expected.push_back({102, "50"});
        // Step 3 reports at cells 0, 163, 326, ... 32763 (202 of them), cell
        // i as i / 327: 0, 0, 0, 1 (489 / 327), ... 49 (16300 / 327) at the
        // 101st, ... 100 (32763 / 327) at the last.
        const std::vector<std::string> cells = StepPercents(rec, "Schritt 3 von 4: Farbzuordnung");
        ASSERT_EQ(cells.size(), 202u);
        EXPECT_EQ(cells[1], "0");
        EXPECT_EQ(cells[2], "0");
        EXPECT_EQ(cells[3], "1");
        EXPECT_EQ(cells[100], "49");
        EXPECT_EQ(cells[200], "99");
        EXPECT_EQ(cells[201], "100");
        EXPECT_TRUE(Rising(cells));
        std::vector<std::pair<int, std::string>> got;
        bool in_cells = false;
        for (const auto& u : rec.updates) {
            if (u.control == 103) in_cells = u.text == "Schritt 3 von 4: Farbzuordnung";
            if (!(in_cells && u.control == 102)) got.push_back({u.control, u.text});
        }
        EXPECT_EQ(got, expected);
        ASSERT_FALSE(rec.updates.empty());
        for (const auto& u : rec.updates) EXPECT_EQ(u.dialog, rec.updates[0].dialog);
        EXPECT_FALSE(IsWindow(rec.updates[0].dialog));
    }
}

TEST(ReduceDialog, FullCutOf511CallsEndsTheTableStepAt100) {
    DibGuard dib(EveryCell(256, 128));
    DialogRecorder rec;
    DibGuard out(ReduceColors(dib, 8, 2));
    ASSERT_NE(out.h, nullptr);
    EXPECT_EQ(MedianCutCalls(), 511u);
    EXPECT_EQ(MedianCutFilled(), 256u);
    // One percentage a call, calls x 100 / 511: call 1 gives 0, call 6 the
    // first 1 (600 / 511), call 256 gives 50, call 510 gives 99 and the
    // last 100.
    const std::vector<std::string> step2 = TableStepPercents(rec);
    ASSERT_EQ(step2.size(), 511u);
    EXPECT_EQ(step2[0], "0");
    EXPECT_EQ(step2[4], "0");
    EXPECT_EQ(step2[5], "1");
    EXPECT_EQ(step2[255], "50");
    EXPECT_EQ(step2[509], "99");
    EXPECT_EQ(step2.back(), "100");
    EXPECT_TRUE(Rising(step2));
}

TEST(ReduceDialog, WaitCursorFromAfterCreationToTheEnd) {
    SetCursor(nullptr);
    const unsigned sets = PlatformCursorSetCount();
    DibGuard dib(Picture(2, 1, {kBlack, {9, 9, 9}}));
    UpdateWatch watch;
    DibGuard out(ReduceColors(dib, 8, 3));
    ASSERT_NE(out.h, nullptr);
    ASSERT_GE(watch.seen.size(), 3u);
    // The two texts of WM_INITDIALOG come before the wait cursor.
    EXPECT_EQ(watch.seen[0].control, 101);
    EXPECT_EQ(watch.seen[1].control, 102);
    EXPECT_EQ(watch.seen[0].cursor, nullptr);
    EXPECT_EQ(watch.seen[1].cursor, nullptr);
    for (size_t i = 2; i < watch.seen.size(); ++i) ASSERT_EQ(watch.seen[i].cursor, WaitCursor()) << i;
    EXPECT_EQ(GetCursor(), ArrowCursor());
    EXPECT_EQ(PlatformCursorSetCount(), sets + 2);
}

TEST(ReduceDialog, TemplateAndInitialTexts) {
    HWND dlg = CreateDialogParamA(PlatformModule(), MAKEINTRESOURCE(100), nullptr, ReduceDlgProc, 0);
    ASSERT_NE(dlg, nullptr);
    const char* title = nullptr;
    DWORD style = 0;
    ASSERT_TRUE(PlatformDialogInfo(dlg, &title, &style));
    EXPECT_STREQ(title, "Color Reduction From 24 to 8 Bit ");
    EXPECT_EQ(style, 0x90C000C0u);
    ASSERT_EQ(PlatformDialogControlCount(dlg), 9);
    const int ids[9] = {-1, 101, -1, -1, -1, 102, -1, 103, -1};
    for (int i = 0; i < 9; ++i) {
        DialogControl c{};
        ASSERT_TRUE(PlatformDialogControl(dlg, i, &c, nullptr));
        EXPECT_EQ(c.id, ids[i]) << i;
        EXPECT_EQ(c.style & 0x50000000u, 0x50000000u) << i;
    }
    char text[16];
    GetDlgItemTextA(dlg, 101, text, sizeof text);
    EXPECT_STREQ(text, "1.4");
    GetDlgItemTextA(dlg, 102, text, sizeof text);
    EXPECT_STREQ(text, "0");
    GetDlgItemTextA(dlg, 103, text, sizeof text);
    EXPECT_STREQ(text, "Text");
    EXPECT_EQ(ReduceDlgProc(dlg, WM_INITDIALOG + 1, 0, 0), FALSE);
    DestroyWindow(dlg);
}

// ---- out of memory ----------------------------------------------------------

int g_alloc_calls = 0;
int g_fail_at = 0;
std::vector<uint64_t> g_alloc_sizes;
HGLOBAL FailingAlloc(uint64_t bytes) {
    g_alloc_sizes.push_back(bytes);
    if (++g_alloc_calls == g_fail_at) return nullptr;
    return GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, static_cast<size_t>(bytes));
}

// Fails the reducer's allocation number `at` while alive.
struct FailAllocation {
    explicit FailAllocation(int at) {
        g_alloc_calls = 0;
        g_fail_at = at;
        g_alloc_sizes.clear();
        SetReduceAllocator(FailingAlloc);
    }
    ~FailAllocation() { SetReduceAllocator(nullptr); }
};

TEST(ReduceColors, OwnBlocksAreTheHistogramAndTheResultOnly) {
    DibGuard dib(EveryCell(7, 3));
    for (unsigned flags : {0u, 3u}) {
        FailAllocation none(0);
        DibGuard out(ReduceColors(dib, 8, flags));
        ASSERT_NE(out.h, nullptr);
        EXPECT_EQ(g_alloc_sizes, (std::vector<uint64_t>{0x20000, 1064 + 8 * 3})) << flags;
    }
}

TEST(ReduceColors, OutOfMemorySetsArrowReportsThenFreesAndCloses) {
    struct Case {
        int fail_at;  // 1: the histogram, 2: the result
        unsigned flags;
        const char* last_step;
    } cases[] = {{1, 2, nullptr}, {1, 3, nullptr}, {2, 2, "to 15 bit"}, {2, 3, "to 15 bit"}};
    DibGuard dib(EveryCell(16, 8));
    const std::vector<BYTE> before = Bytes(dib);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fail_at << "/" << c.flags);
        const size_t blocks = PlatformLiveBlocks();
        DibHandle out;
        std::vector<std::string> steps;
        {
            FailAllocation fail(c.fail_at);
            BoxWatch boxes;
            DialogRecorder rec;
            out = ReduceColors(dib, 8, c.flags);
            steps = rec.texts_of(103);
            ASSERT_EQ(boxes.seen.size(), 1u);
            EXPECT_EQ(boxes.seen[0].text, "ReduceColors: out of memory!");
            EXPECT_EQ(boxes.seen[0].cursor, ArrowCursor());
            EXPECT_EQ(boxes.seen[0].windows, 1u);  // the dialog goes last
        }
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(steps, c.last_step ? std::vector<std::string>{c.last_step} : std::vector<std::string>{});
        EXPECT_EQ(PlatformLiveWindows(), 0u);
        EXPECT_EQ(PlatformLiveBlocks(), blocks);
        EXPECT_EQ(GetCursor(), ArrowCursor());
        EXPECT_EQ(Bytes(dib), before);
    }
}

// ---- internals ----------------------------------------------------------------

TEST(MedianCut, EmptySingleCellWithPixelsIsReportedAndAddsNothing) {
    std::vector<DWORD> hist(32768, 0);
    RGBQUAD table[256] = {};
    BoxRecorder boxes;
    BeginMedianCut(4);
    MedianCut(hist.data(), table, 3, 3, 4, 4, 5, 5, 4, 2);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"MedianCut: error: lPixels != 0"});
    EXPECT_EQ(MedianCutFilled(), 0u);
    EXPECT_EQ(MedianCutCalls(), 1u);
}

TEST(NearestEntry, MatchesFullSearchWithLowestIndexOnTies) {
    // Explicit tie: (8,8,8) is 16 from both entries; the first wins.
    const RGBQUAD tie[2] = {{8, 8, 12, 0}, {8, 8, 4, 0}};
    EXPECT_EQ(NearestEntry(tie, 2).find(8, 8, 8), 0u);
    const RGBQUAD tie2[3] = {{0, 0, 0, 0}, {8, 8, 4, 0}, {8, 8, 12, 0}};
    EXPECT_EQ(NearestEntry(tie2, 3).find(8, 8, 8), 1u);

    // Tables drawn from a coarse grid give many duplicates and ties.
    std::mt19937 rng(7);
    for (unsigned n : {1u, 2u, 5u, 16u, 100u, 256u}) {
        for (int step : {4, 20, 1}) {
            RGBQUAD table[256];
            std::uniform_int_distribution<int> pick(0, 255 / step);
            for (unsigned i = 0; i < n; ++i)
                table[i] = {BYTE(pick(rng) * step), BYTE(pick(rng) * step), BYTE(pick(rng) * step), 0};
            const NearestEntry search(table, n);
            for (unsigned cell = 0; cell < 32768; ++cell) {
                const int r = ((cell >> 10) & 31) * 8, g = ((cell >> 5) & 31) * 8, b = (cell & 31) * 8;
                unsigned best = 0;
                int best_d = -1;
                for (unsigned i = 0; i < n; ++i) {
                    const int dr = table[i].rgbRed - r, dg = table[i].rgbGreen - g, db = table[i].rgbBlue - b;
                    const int d = dr * dr + dg * dg + db * db;
                    if (best_d < 0 || d < best_d) best_d = d, best = i;
                }
                ASSERT_EQ(search.find(r, g, b), best) << "n " << n << " step " << step << " cell " << cell;
            }
        }
    }
}

}  // namespace
