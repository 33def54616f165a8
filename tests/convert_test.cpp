// Bit-depth and grey conversion: widening, narrowing with error diffusion,
// grey conversion, the chains, their failure texts and input checks.
#include "convert/convert.h"
#include "reduce/reduce.h"
#include "support/dib_builder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

using Convert = std::function<DibHandle(DibHandle)>;

// Builds the header a converter is expected to write. Fields not set here, biCompression among
// them, stay zero from the value initialisation, so each whole-block comparison also demands an
// uncompressed result.
BITMAPINFOHEADER Hdr(LONG w, LONG h, WORD bits, DWORD image, LONG ppm_x, LONG ppm_y, DWORD used, DWORD important) {
    BITMAPINFOHEADER b{};
    b.biSize = 40;
    b.biWidth = w;
    b.biHeight = h;
    b.biPlanes = 1;
    b.biBitCount = bits;
    b.biSizeImage = image;
    b.biXPelsPerMeter = ppm_x;
    b.biYPelsPerMeter = ppm_y;
    b.biClrUsed = used;
    b.biClrImportant = important;
    return b;
}

// Header, `entries` table entries (the given ones, then zeros) and rows.
std::vector<BYTE> Block(const BITMAPINFOHEADER& h, const std::vector<RGBQUAD>& table, size_t entries,
                        const std::vector<BYTE>& rows) {
    // The vector starts zero-filled, so entries past the given table are expected to be black with
    // a zero reserved byte.
    std::vector<BYTE> out(40 + 4 * entries);
    std::memcpy(out.data(), &h, 40);
    // The table must not hold more than `entries` colours, or this copy runs past the vector. An
    // empty table, as for 24-bit results, skips the copy because data() may then be null.
    if (!table.empty()) std::memcpy(out.data() + 40, table.data(), 4 * table.size());
    out.insert(out.end(), rows.begin(), rows.end());
    return out;
}

// A DIB with the given table (biClrUsed as given) and raw row bytes, whole
// strides, bottom row first.
HGLOBAL PaletteDib(LONG w, LONG h, WORD bits, const std::vector<RGBQUAD>& table, const std::vector<BYTE>& rows,
                   DWORD clr_used = 0) {
    // The entry count comes from the table itself and not from clr_used. With clr_used 0 the table
    // therefore needs the full size for its depth (2, 16 or 256 entries), otherwise a converter
    // looks for the rows in another place than the one filled below.
    HGLOBAL d = MakeDib({.width = w, .height = h, .bits = bits, .clr_used = clr_used,
                         .table = static_cast<long long>(table.size())});
    Edit(d, [&](BYTE* p) {
        std::memcpy(p + 40, table.data(), 4 * table.size());
        // The size of `rows` is not checked against the block. It has to be stride times height: 9
        // x 2 pixels at 1 bit have a stride of 4, so 8 bytes.
        std::memcpy(p + 40 + 4 * table.size(), rows.data(), rows.size());
    });
    return d;
}

// A 24-bit DIB from rows of (blue, green, red) pixels, bottom row first.
HGLOBAL Rgb(const std::vector<std::vector<std::array<BYTE, 3>>>& rows) {
    // Needs at least one row, and the first row sets the width, so the others must be no shorter.
    // Row index 0 is the first row in memory, which is the bottom of the picture.
    const LONG h = static_cast<LONG>(rows.size());
    const LONG w = static_cast<LONG>(rows[0].size());
    return MakeDib24(w, h, [&](LONG x, LONG y, BYTE* p) { std::memcpy(p, rows[y][x].data(), 3); });
}

std::array<BYTE, 3> Grey(BYTE v) { return {v, v, v}; }

// Pixel rows of a result: everything after header and table.
std::vector<BYTE> Rows(HGLOBAL h) {
    // The offset is worked out from the result's own header, so a wrong biClrUsed in a result also
    // shows up as wrong rows.
    auto b = Bytes(h);
    return {b.begin() + static_cast<ptrdiff_t>(BitsOffset(h)), b.end()};
}

// The same DIB shorter by `n` bytes at the end.
HGLOBAL Shrunk(const DibSpec& layout, size_t n) {
    // The header is left as it was and goes on describing the full picture, which is how the
    // failure tests get a block too small for its own header. A failed reallocation would return
    // null.
    HGLOBAL d = MakeDib(layout);
    return GlobalReAlloc(d, GlobalSize(d) - n, 0);
}

// The system arrow is a shared resource, so repeated loads give the same handle and it can be
// compared with GetCursor().
HCURSOR Arrow() { return LoadCursorA(nullptr, IDC_ARROW); }

// ---- widening ---------------------------------------------------------------

TEST(Widen1To4, OneNibblePerPixelAndBlackExtendedTable) {
    // 9 pixels: 2 data bytes and 2 padding bytes (filled, never read).  Bit 6
    // of the second byte lies beyond the width and goes into the padding.
    DibGuard in(PaletteDib(9, 2, 1, {{10, 20, 30, 40}, {50, 60, 70, 80}},
                           {0xA5, 0xC0, 0xFF, 0xFF, 0x0F, 0x00, 0xEE, 0xEE}));
    // Two different values, so that a swapped or defaulted resolution would fail the block
    // comparison.
    Edit(in, [](BYTE* p) {
        reinterpret_cast<BITMAPINFOHEADER*>(p)->biXPelsPerMeter = 1000;
        reinterpret_cast<BITMAPINFOHEADER*>(p)->biYPelsPerMeter = 2000;
    });
    const auto before = Bytes(in);
    // Clear the cursor first and read the counter afterwards: the arrow found at the end must then
    // come from the converter, and this call is not part of the difference.
    SetCursor(nullptr);
    const unsigned sets = PlatformCursorSetCount();

    DibGuard out(DIB1To4(in));
    ASSERT_NE(out.h, nullptr);
    // 0xA5 is 1010 0101, which becomes 10 10 01 01; the ninth pixel and the stray bit of 0xC0
    // together become 11. Nine 4-bit pixels take 36 bits, so the stride is 8 and the image size
    // 16. biClrUsed is the new table size 16, while biClrImportant keeps the input's 2 colours.
    EXPECT_EQ(Bytes(out), Block(Hdr(9, 2, 4, 16, 1000, 2000, 16, 2), {{10, 20, 30, 40}, {50, 60, 70, 80}}, 16,
                                {0x10, 0x10, 0x01, 0x01, 0x11, 0x00, 0x00, 0x00,  //
                                 0x00, 0x00, 0x11, 0x11, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(Bytes(in), before);
    EXPECT_EQ(PlatformCursorSetCount(), sets + 2);
    EXPECT_EQ(GetCursor(), Arrow());
}

TEST(Widen4To8, OneBytePerPixelLastLowNibbleIntoPadding) {
    std::vector<RGBQUAD> table;
    for (BYTE i = 0; i < 16; ++i) table.push_back({i, static_cast<BYTE>(i + 1), static_cast<BYTE>(i + 2), 7});
    DibGuard in(PaletteDib(3, 2, 4, table, {0x12, 0x3F, 0xAA, 0xAA, 0xF0, 0x0E, 0xAA, 0xAA}));
    DibGuard out(DIB4To8(in));
    ASSERT_NE(out.h, nullptr);
    // 0x12 0x3F splits into 1, 2, 3 and F. Three 8-bit pixels have a stride of 4, so F lands in
    // the one padding byte. The reserved bytes (7) are carried over, and the 240 added entries are
    // zero.
    EXPECT_EQ(Bytes(out), Block(Hdr(3, 2, 8, 8, 2953, 2953, 256, 16), table, 256,
                                {0x01, 0x02, 0x03, 0x0F, 0x0F, 0x00, 0x00, 0x0E}));
}

TEST(Widen8To24, LooksUpShortTableAndGivesBlackBeyondIt) {
    std::vector<RGBQUAD> table;
    for (int i = 0; i < 20; ++i)
        table.push_back({static_cast<BYTE>(10 * i), static_cast<BYTE>(10 * i + 1), static_cast<BYTE>(10 * i + 2), 0xEE});
    // Indices 20 and 255 lie beyond the 20 entries.
    DibGuard in(PaletteDib(5, 1, 8, table, {0, 19, 7, 20, 255, 0x55, 0x55, 0x55}, 20));
    // With biClrUsed 20 the rows start at 40 + 80 = 120, not behind a full 256-entry table.
    DibGuard out(DIB8To24(in));
    ASSERT_NE(out.h, nullptr);
    // Index 19 gives 190, 191, 192 and index 7 gives 70, 71, 72, in the table's blue, green, red
    // order without the reserved byte. Five pixels fill 15 bytes, so one zero byte pads the row to
    // 16.
    EXPECT_EQ(Bytes(out), Block(Hdr(5, 1, 24, 16, 2953, 2953, 0, 0), {}, 0,
                                {0, 1, 2, 190, 191, 192, 70, 71, 72, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Widen, InputTableLargerThanOutputTableIsCut) {
    std::vector<RGBQUAD> table;
    // The second byte holds the high part of the index, so entry 256 {0, 1, 1, 2} differs from
    // entry 0 {0, 0, 1, 2} and a wrapped index would be noticed.
    for (int i = 0; i < 300; ++i) table.push_back({static_cast<BYTE>(i), static_cast<BYTE>(i >> 8), 1, 2});
    struct Case {
        Convert fn;
        WORD in_bits;
        DWORD in_colors;
        size_t out_entries;
        BYTE row, out_row0;
    } cases[] = {
        {DIB1To4, 1, 100, 16, 0x80, 0x10},
        {DIB4To8, 4, 300, 256, 0x5A, 0x05},
    };
    for (const auto& c : cases) {
        std::vector<RGBQUAD> in_table(table.begin(), table.begin() + c.in_colors);
        // The rows lie behind the uncut input table. For 100 entries that is offset 440; a
        // converter that skipped just the 16 it keeps would read table bytes at 104 as pixels and
        // miss the expected first output byte.
        DibGuard in(PaletteDib(1, 1, c.in_bits, in_table, {c.row, 0, 0, 0}, c.in_colors));
        DibGuard out(c.fn(in));
        ASSERT_NE(out.h, nullptr);
        const auto b = Bytes(out);
        EXPECT_EQ(Header(out).biClrUsed, c.out_entries);
        // biClrUsed shows the cut table size, but biClrImportant still reports the uncut input
        // count, 100 or 300.
        EXPECT_EQ(Header(out).biClrImportant, c.in_colors);
        EXPECT_EQ(0, std::memcmp(b.data() + 40, table.data(), 4 * c.out_entries));
        EXPECT_EQ(Rows(out)[0], c.out_row0);
    }
}

TEST(WidenChains, ComposeStepsAndFreeEveryIntermediate) {
    DibGuard one(PaletteDib(10, 3, 1, {{0, 0, 0, 0}, {255, 255, 255, 0}},
                            {0xF0, 0x40, 0, 0, 0x0F, 0xC0, 0, 0, 0xAA, 0x80, 0, 0}));
    // The single steps are run by hand here, and their results serve as the references for the
    // chained exports below.
    DibGuard four(DIB1To4(one));
    DibGuard eight(DIB4To8(four));
    DibGuard rgb(DIB8To24(eight));
    ASSERT_NE(rgb.h, nullptr);
    struct Case {
        const char* name;
        Convert fn;
        HGLOBAL input, expected;
        unsigned steps;
    } cases[] = {
        {"DIB1To8", DIB1To8, one, eight, 2},
        {"DIB1To24", DIB1To24, one, rgb, 3},
        {"DIB4To24", DIB4To24, four, rgb, 2},
    };
    for (const auto& c : cases) {
        // Counted before the call, so that live + 1 afterwards means the result is the one block
        // the chain left allocated.
        const size_t live = PlatformLiveBlocks();
        const unsigned sets = PlatformCursorSetCount();
        DibGuard out(c.fn(c.input));
        ASSERT_NE(out.h, nullptr) << c.name;
        EXPECT_EQ(Bytes(out), Bytes(c.expected)) << c.name;
        EXPECT_EQ(PlatformLiveBlocks(), live + 1) << c.name;
        // Each step sets the cursor twice, so the three steps of DIB1To24 add 6.
        EXPECT_EQ(PlatformCursorSetCount(), sets + 2 * c.steps) << c.name;
    }
    // The 8-bit step reports the 16 colours of the 4-bit intermediate.
    EXPECT_EQ(Header(eight).biClrImportant, 16u);
    // First pixels of the bottom row: white, white, white, white, black.
    const auto px = Rows(rgb);
    EXPECT_EQ(std::vector<BYTE>(px.begin(), px.begin() + 15),
              (std::vector<BYTE>{255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 0, 0, 0}));
}

// ---- black and white --------------------------------------------------------

TEST(Narrow24To1, WhiteFromLuminance32768) {
    // Grey 128 turns white and grey 127 black, which fixes the threshold. With the weights used in
    // the grey tests, 77, 151 and 28, these are 128 * 256 = 32768 and 127 * 256 = 32512. Green
    // alone passes with 151 * 255 = 38505, while red and blue together reach just 105 * 255 =
    // 26775.
    struct Case {
        std::array<BYTE, 3> bgr;
        BYTE bit;
    } cases[] = {
        {{128, 128, 128}, 0x80}, {{127, 127, 127}, 0x00}, {{0, 0, 255}, 0x00},   {{0, 255, 0}, 0x80},
        {{255, 0, 0}, 0x00},     {{255, 0, 255}, 0x00},   {{255, 255, 255}, 0x80}, {{0, 0, 0}, 0x00},
    };
    for (const auto& c : cases) {
        // A picture of one pixel has no neighbours to pass an error to, so the bit depends on the
        // threshold alone.
        DibGuard in(Rgb({{c.bgr}}));
        DibGuard out(DIB24To1(in));
        ASSERT_NE(out.h, nullptr);
        EXPECT_EQ(Rows(out), (std::vector<BYTE>{c.bit, 0, 0, 0})) << int(c.bgr[0]) << "," << int(c.bgr[1]) << ","
                                                                  << int(c.bgr[2]);
    }
}

// Hand-worked error diffusion: the result bits and the working picture the
// converter leaves behind (divisions truncate toward zero, sums clamp).
TEST(Narrow24To1, DiffusesTruncatedClampedErrorPerChannel) {
    // The right and lower neighbours get 3/8 of the error, the lower right one 1/4. In the first
    // case 128 becomes white, error -127: right and below drop to 128 - 47 = 81, the diagonal to
    // 128 - 31 = 97. The 81 on the right becomes black and adds 243/8 = 30 below it, giving 127;
    // the 81 in the second row adds another 30, so the last pixel ends at 157 and turns white.
    struct Case {
        const char* what;
        std::vector<std::vector<std::array<BYTE, 3>>> in, after;
        std::vector<BYTE> rows;
    } cases[] = {
        {"grey 128: -381/8 is -47, -127/4 is -31",
         {{Grey(128), Grey(128)}, {Grey(128), Grey(128)}},
         {{Grey(128), Grey(81)}, {Grey(81), Grey(157)}},
         {0x80, 0, 0, 0, 0x40, 0, 0, 0}},
        {"sums above 255 clamp",
         {{Grey(127), Grey(200)}, {Grey(250), Grey(10)}},
         {{Grey(127), Grey(247)}, {Grey(255), Grey(38)}},
         {0x40, 0, 0, 0, 0x80, 0, 0, 0}},
        {"sums below 0 clamp", {{Grey(200), Grey(10), Grey(0)}}, {{Grey(200), Grey(0), Grey(0)}}, {0x80, 0, 0, 0}},
        {"channels apart", {{{0, 255, 0}, Grey(100)}}, {{{0, 255, 0}, {5, 100, 5}}}, {0x80, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        DibGuard work(Rgb(c.in));
        DibGuard expected_work(Rgb(c.after));
        // The internal converter diffuses straight into the picture it is given, so `work` is
        // changed by this call. The exports hand it a copy or an intermediate for that reason.
        DibGuard out(DIB24To1Internal(work));
        ASSERT_NE(out.h, nullptr) << c.what;
        EXPECT_EQ(Rows(out), c.rows) << c.what;
        // The comparison spans the whole block, so header and padding of the working picture must
        // come through unchanged too.
        EXPECT_EQ(Bytes(work), Bytes(expected_work)) << c.what;
    }
}

TEST(Narrow24To1, NineWideRowsAndHeader) {
    // Pure white and pure black leave no error, so no diffusion blurs the bit packing: the first
    // row in memory is nine set bits, 0xFF 0x80, and the second is zero.
    DibGuard in(MakeDib24(9, 2, [](LONG, LONG y, BYTE* p) { p[0] = p[1] = p[2] = y ? 0 : 255; }));
    // The horizontal resolution alone is changed; the result must show 77 beside the untouched
    // vertical value.
    Edit(in, [](BYTE* p) { reinterpret_cast<BITMAPINFOHEADER*>(p)->biXPelsPerMeter = 77; });
    DibGuard out(DIB24To1(in));
    ASSERT_NE(out.h, nullptr);
    EXPECT_EQ(Bytes(out), Block(Hdr(9, 2, 1, 8, 77, 2953, 2, 2), {{0, 0, 0, 0}, {255, 255, 255, 0}}, 2,
                                {0xFF, 0x80, 0, 0, 0, 0, 0, 0}));
}

// ---- 16 colours --------------------------------------------------------------

TEST(Narrow24To4, FixedTableInHeader) {
    // One black pixel gives index 0 and an all-zero row, which leaves the table as the interesting
    // part of the comparison.
    DibGuard in(Rgb({{Grey(0)}}));
    DibGuard out(DIB24To4(in));
    ASSERT_NE(out.h, nullptr);
    // Entries are stored blue first, so 4 is dark red and 12 bright red. Indices 7 and 8 are the
    // greys 128 and 192. The index tests below depend on this order.
    EXPECT_EQ(Bytes(out), Block(Hdr(1, 1, 4, 4, 2953, 2953, 16, 16),
                                {{0, 0, 0, 0},
                                 {128, 0, 0, 0},
                                 {0, 128, 0, 0},
                                 {128, 128, 0, 0},
                                 {0, 0, 128, 0},
                                 {128, 0, 128, 0},
                                 {0, 128, 128, 0},
                                 {128, 128, 128, 0},
                                 {192, 192, 192, 0},
                                 {255, 0, 0, 0},
                                 {0, 255, 0, 0},
                                 {255, 255, 0, 0},
                                 {0, 0, 255, 0},
                                 {255, 0, 255, 0},
                                 {0, 255, 255, 0},
                                 {255, 255, 255, 0}},
                                16, {0, 0, 0, 0}));
}

TEST(Narrow24To4, NearestColourOfThe15BitCell) {
    // The colour is cut to 5 bits per channel before the search. Red 70 becomes 64, equally far
    // from 0 and 128, and the lower index wins; searched with the full 70 it would be nearer to
    // dark red, index 4. Grey 100 becomes 96, which is 32 from grey 128 and 96 from black.
    struct Case {
        const char* what;
        std::array<BYTE, 3> bgr;
        BYTE index;
    } cases[] = {
        {"pure red", {0, 0, 255}, 12},
        {"grey 192", Grey(192), 8},
        {"grey 100", Grey(100), 7},
        {"cyan", {255, 255, 0}, 11},
        {"red 70 is cell 64, a tie of 0 and 4: lowest", {0, 0, 70}, 0},
        {"blue 64 ties 0 and 1", {64, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        DibGuard in(Rgb({{c.bgr}}));
        DibGuard out(DIB24To4(in));
        ASSERT_NE(out.h, nullptr) << c.what;
        // The first pixel of a byte goes into the high nibble.
        EXPECT_EQ(Rows(out)[0], c.index << 4) << c.what;
    }
}

TEST(Narrow24To4, DiffusesIntoWorkingPictureAndPacksNibbles) {
    // The cell picks the colour, but the error is taken from the full value: 100 - 128 = -28 gives
    // -84/8 = -10 and a neighbour of 90. Taken from the cell value 96 it would be -32 and give 88.
    // In the odd-width case the colours match table entries exactly, so the working picture stays
    // as it was and the last low nibble is 0.
    struct Case {
        const char* what;
        std::vector<std::vector<std::array<BYTE, 3>>> in, after;
        std::vector<BYTE> rows;
    } cases[] = {
        // 100 -> 128 leaves -28: neighbours 90, 90 and 93; then -38 twice
        // brings the last to 65, cell 64, a tie of black and grey 128.
        {"grey 100",
         {{Grey(100), Grey(100)}, {Grey(100), Grey(100)}},
         {{Grey(100), Grey(90)}, {Grey(90), Grey(65)}},
         {0x77, 0, 0, 0, 0x70, 0, 0, 0}},
        {"odd width", {{{0, 0, 255}, {0, 255, 0}, {255, 0, 0}}}, {{{0, 0, 255}, {0, 255, 0}, {255, 0, 0}}},
         {0xCA, 0x90, 0, 0}},
    };
    for (const auto& c : cases) {
        DibGuard work(Rgb(c.in));
        DibGuard expected_work(Rgb(c.after));
        DibGuard out(DIB24To4Internal(work));
        ASSERT_NE(out.h, nullptr) << c.what;
        EXPECT_EQ(Rows(out), c.rows) << c.what;
        EXPECT_EQ(Bytes(work), Bytes(expected_work)) << c.what;
    }
}

// ---- narrowing exports ----------------------------------------------------

TEST(NarrowExports, WorkOnCopiesOrIntermediatesAndFreeThem) {
    // Smooth ramps that stay within 0 to 255 for 13 x 7 pixels, so most colours need rounding and
    // the diffusion has errors to spread.
    DibGuard rgb(MakeDib24(13, 7, [](LONG x, LONG y, BYTE* p) {
        p[0] = static_cast<BYTE>(19 * x + 3 * y);
        p[1] = static_cast<BYTE>(40 * y);
        p[2] = static_cast<BYTE>(255 - 17 * x);
    }));
    std::vector<RGBQUAD> table;
    for (int i = 0; i < 256; ++i) table.push_back({static_cast<BYTE>(i), static_cast<BYTE>(3 * i), static_cast<BYTE>(7 * i), 0});
    // Sizes are stride times height: 13 pixels take 16 bytes at 8 bits, and 52 bits rounded up to
    // 8 bytes at 4 bits. The patterns below fill the padding bytes as well.
    std::vector<BYTE> rows8(16 * 5), rows4(8 * 5);
    for (size_t i = 0; i < rows8.size(); ++i) rows8[i] = static_cast<BYTE>(37 * i);
    for (size_t i = 0; i < rows4.size(); ++i) rows4[i] = static_cast<BYTE>(29 * i);
    DibGuard pal8(PaletteDib(13, 5, 8, table, rows8));
    DibGuard pal4(PaletteDib(13, 5, 4, std::vector<RGBQUAD>(table.begin(), table.begin() + 16), rows4));

    // Builds the reference for an export: widen or copy, then narrow that intermediate in place.
    // The guard frees the intermediate once the result exists. The inner lambda captures by value
    // because it outlives the parameters of the outer one.
    auto on_copy = [](Convert widen, Convert narrow) {
        return [=](DibHandle d) {
            DibGuard mid(widen(d));
            return narrow(mid);
        };
    };
    struct Case {
        const char* name;
        Convert fn, reference;
        HGLOBAL input;
        // DIB4To1 counts 3: 4 to 8 bits, 8 to 24 bits, then the narrowing. CopyDIB is not counted,
        // which is why DIB24To1 stays at 1.
        unsigned cursor_steps;  // converters that set wait and arrow
    } cases[] = {
        {"DIB24To1", DIB24To1, on_copy(CopyDIB, DIB24To1Internal), rgb, 1},
        {"DIB24To4", DIB24To4, on_copy(CopyDIB, DIB24To4Internal), rgb, 1},
        {"DIB8To1", DIB8To1, on_copy(DIB8To24, DIB24To1Internal), pal8, 2},
        {"DIB8To4", DIB8To4, on_copy(DIB8To24, DIB24To4Internal), pal8, 2},
        {"DIB4To1", DIB4To1, on_copy(DIB4To24, DIB24To1Internal), pal4, 3},
    };
    for (const auto& c : cases) {
        const auto before = Bytes(c.input);
        const size_t live = PlatformLiveBlocks();
        SetCursor(nullptr);
        const unsigned sets = PlatformCursorSetCount();
        DibGuard out(c.fn(c.input));
        ASSERT_NE(out.h, nullptr) << c.name;
        EXPECT_EQ(PlatformCursorSetCount(), sets + 2 * c.cursor_steps) << c.name;
        EXPECT_EQ(GetCursor(), Arrow()) << c.name;
        EXPECT_EQ(PlatformLiveBlocks(), live + 1) << c.name;
        // The narrowing step overwrites its source, so an unchanged input shows that it ran on a
        // separate block.
        EXPECT_EQ(Bytes(c.input), before) << c.name;
        // The reference runs last because it sets cursors and allocates a block of its own, which
        // would upset the counts checked above.
        DibGuard ref(c.reference(c.input));
        EXPECT_EQ(Bytes(out), Bytes(ref)) << c.name;
    }
}

TEST(NarrowInternal, TableBearing24BitInputIsReadFromRightAfterHeader) {
    // The white "table entry" is taken as the first pixel; the block need
    // hold only the header and the rows, not the table biClrUsed claims.
    DibGuard in(MakeDib({.width = 1, .height = 1, .bits = 24, .clr_used = 5, .table = 0}));
    Edit(in, [](BYTE* p) { std::memset(p + 40, 0xFF, 3); });
    DibGuard bw(DIB24To1(in));
    ASSERT_NE(bw.h, nullptr);
    EXPECT_EQ(Rows(bw)[0], 0x80);
    DibGuard c16(DIB24To4(in));
    ASSERT_NE(c16.h, nullptr);
    // White is index 15, placed in the high nibble.
    EXPECT_EQ(Rows(c16)[0], 0xF0);
}

TEST(DIB24To8, FlagChoosesGreyOrMedianCutWithDiffusion) {
    // More occupied cells than colours, so that diffusion changes indices.
    DibGuard in(MakeDib24(32, 16, [](LONG x, LONG y, BYTE* p) {
        p[0] = static_cast<BYTE>(8 * x);
        p[1] = static_cast<BYTE>(16 * y);
        p[2] = static_cast<BYTE>(255 - 5 * x - 3 * y);
    }));
    const auto before = Bytes(in);
    {
        // The recorder lives just for this block, so it watches the grey path, which must report
        // no progress, and not the reduction further down.
        DialogRecorder dialog;
        DibGuard grey(DIB24To8(in, 5));
        DibGuard direct(GrayDIB(in));
        ASSERT_NE(grey.h, nullptr);
        EXPECT_EQ(Bytes(grey), Bytes(direct));
        EXPECT_TRUE(dialog.updates.empty());
    }
    // Flag 0 must match ReduceColors with exactly these arguments byte for byte; a change of the
    // defaults on either side shows up here.
    DibGuard reduced(DIB24To8(in, 0));
    DibGuard direct(ReduceColors(in, 8, 3));
    ASSERT_NE(reduced.h, nullptr);
    ASSERT_NE(direct.h, nullptr);
    EXPECT_EQ(Bytes(reduced), Bytes(direct));
    EXPECT_EQ(Header(reduced).biBitCount, 8);
    EXPECT_EQ(Header(reduced).biClrUsed, 256u);
    EXPECT_EQ(Bytes(in), before);
}

// ---- grey -----------------------------------------------------------------

TEST(Gray24, TruncatedWeightsIntoPaddedEightBitRows) {
    // The weights add up to 256, so greys such as 128 and 255 keep their value exactly, while pure
    // colours are truncated: red gives 77 * 255 >> 8 = 76. The pixel {9, 9, 8} sums to 2227 and
    // gives 8, although 8.7 would round to 9.
    DibGuard in(Rgb({{{0, 0, 255}, {255, 0, 0}, {0, 255, 0}, Grey(255), Grey(0)},
                     {{1, 2, 3}, Grey(128), {255, 255, 0}, {0, 255, 255}, {9, 9, 8}}}));
    // The changed resolution must not reach the result: the expected header has 2953 in both
    // directions, unlike the widening and black-and-white converters, which carry the input's
    // value over.
    Edit(in, [](BYTE* p) { reinterpret_cast<BITMAPINFOHEADER*>(p)->biXPelsPerMeter = 1000; });
    std::vector<RGBQUAD> ramp;
    for (int i = 0; i < 256; ++i) ramp.push_back({static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0});
    DibGuard out(GrayDIB(in));
    ASSERT_NE(out.h, nullptr);
    // (77 R + 151 G + 28 B) >> 8: 76, 27, 150; 3*77+2*151+28 = 561 -> 2.
    EXPECT_EQ(Bytes(out), Block(Hdr(5, 2, 8, 16, 2953, 2953, 256, 0), ramp, 256,
                                {76, 27, 150, 255, 0, 0, 0, 0, 2, 128, 178, 227, 8, 0, 0, 0}));
}

TEST(Gray24, RowsFollowTheTableBiClrUsedNames) {
    DibGuard in(MakeDib({.width = 1, .height = 1, .bits = 24, .clr_used = 2}));
    // Two table entries take 8 bytes, so the pixel is at 40 + 8 = 48.
    Edit(in, [](BYTE* p) { std::memset(p + 48, 255, 3); });
    DibGuard out(GrayDIB(in));
    ASSERT_NE(out.h, nullptr);
    EXPECT_EQ(Rows(out), (std::vector<BYTE>{255, 0, 0, 0}));
}

TEST(GrayPalette, GreysTableKeepsPixelsAndReservedBytes) {
    std::vector<RGBQUAD> table;
    // Green is zero throughout, so its weight drops out of the expected value below, and the
    // reserved byte holds the index to make a lost or moved one visible.
    for (int i = 0; i < 16; ++i) table.push_back({static_cast<BYTE>(16 * i), 0, static_cast<BYTE>(255 - 16 * i), static_cast<BYTE>(i)});
    DibGuard in(PaletteDib(3, 2, 8, table, {1, 2, 15, 9, 4, 5, 6, 7}, 16));
    const auto before = Bytes(in);
    DibGuard out(GrayDIB(in));
    ASSERT_NE(out.h, nullptr);
    auto expected = before;
    for (int i = 0; i < 16; ++i) {
        // Entry 1 is blue 16 and red 239: 77 * 239 + 28 * 16 = 18851, and >> 8 gives 73. Byte 43 +
        // 4 * i, the reserved one, is left alone.
        const BYTE v = static_cast<BYTE>((77 * (255 - 16 * i) + 28 * 16 * i) >> 8);
        expected[40 + 4 * i] = expected[41 + 4 * i] = expected[42 + 4 * i] = v;
    }
    EXPECT_EQ(Bytes(out), expected);
    EXPECT_EQ(Bytes(in), before);

    // A black and white table is grey already, so the bytes must come back equal, yet in a new
    // block that the caller frees separately from the input.
    DibGuard bw(PaletteDib(8, 1, 1, {{0, 0, 0, 0}, {255, 255, 255, 0}}, {0x5A, 0, 0, 0}));
    DibGuard same(GrayDIB(bw));
    ASSERT_NE(same.h, nullptr);
    EXPECT_NE(same.h, bw.h);
    EXPECT_EQ(Bytes(same), Bytes(bw));
}

// ---- zero sizes -----------------------------------------------------------

TEST(ConvertZeroSize, HeaderAndTableWithoutRows) {
    // The sizes are the header plus the output table: 40 + 2 * 4 = 48, 40 + 16 * 4 = 104, 40 + 256
    // * 4 = 1064, and 40 alone for 24 bits. A zero in either direction is a success with no rows,
    // not an error, and the other dimension is kept.
    struct Case {
        const char* name;
        Convert fn;
        WORD in_bits;
        LONG w, h;
        size_t size;
    } cases[] = {
        {"DIB1To4", DIB1To4, 1, 0, 3, 104},     {"DIB4To8", DIB4To8, 4, 7, 0, 1064},
        {"DIB8To24", DIB8To24, 8, 0, 0, 40},    {"DIB24To1", DIB24To1, 24, 0, 5, 48},
        {"DIB24To4", DIB24To4, 24, 3, 0, 104},  {"GrayDIB", GrayDIB, 24, 0, 2, 1064},
        {"DIB1To24", DIB1To24, 1, 5, 0, 40},
    };
    for (const auto& c : cases) {
        DibGuard in(MakeDib({.width = c.w, .height = c.h, .bits = c.in_bits}));
        DibGuard out(c.fn(in));
        ASSERT_NE(out.h, nullptr) << c.name;
        EXPECT_EQ(GlobalSize(out), c.size) << c.name;
        EXPECT_EQ(Header(out).biSizeImage, 0u) << c.name;
        EXPECT_EQ(Header(out).biWidth, c.w) << c.name;
        EXPECT_EQ(Header(out).biHeight, c.h) << c.name;
    }
}

// ---- failures -------------------------------------------------------------

TEST(ConvertErrors, TextsInCheckOrderWithNothingLeftBehind) {
    // These return factories instead of handles, so a case's block is made inside the loop and its
    // guard frees it before the next case starts.
    auto dib = [](DibSpec s) { return [=] { return MakeDib(s); }; };
    auto shrunk = [](DibSpec s, size_t n) { return [=] { return Shrunk(s, n); }; };
    auto none = [] { return HGLOBAL{nullptr}; };
    // Fixes the flag at 0, which selects colour reduction, and gives DIB24To8 the one-argument
    // shape of the other converters.
    auto to8 = [](DibHandle d) { return DIB24To8(d, 0); };
    // The largest LONG: at 24 bits per pixel the row size no longer fits 32 bits, so the size
    // check has to work in a wider type. The case 1 << 30 by 4 at 8 bits is exactly 2^32 bytes,
    // which would wrap to 0.
    constexpr LONG kHuge = 0x7FFFFFFF;
    // Texts are matched byte for byte, and the prefix tells which step refused. For DIB24To1 and
    // DIB24To4 a null input is reported by the export, but size, depth and fit by the internal
    // converter, with an underscore. A block too small even for copying is reported by CopyDIB.
    struct Case {
        Convert fn;
        std::function<HGLOBAL()> make;
        const char* text;
    } cases[] = {
        {DIB1To4, none, "DIB1To4: No dib present!"},
        {DIB4To8, none, "DIB4To8: No dib present!"},
        {DIB8To24, none, "DIB8To24: No dib present!"},
        {DIB1To8, none, "DIB1To8: No dib present!"},
        {DIB1To24, none, "DIB1To24: No dib present!"},
        {DIB4To24, none, "DIB4To24: No dib present!"},
        {DIB24To1, none, "DIB24To1: No dib present!"},
        {DIB8To1, none, "DIB8To1: No dib present!"},
        {DIB4To1, none, "DIB4To1: No dib present!"},
        {DIB24To4, none, "DIB24To4: No dib present!"},
        {DIB8To4, none, "DIB8To4: No dib present!"},
        {to8, none, "DIB24to8: No dib present!"},
        {GrayDIB, none, "GrayDIB: No dib present!"},
        {DIB24To1Internal, none, "_DIB24To1: No dib present!"},
        {DIB24To4Internal, none, "_DIB24To4: No dib present!"},

        // Header size before depth before compression.
        {DIB1To4, dib({.bits = 4, .header_size = 12}), "DIB1To4: Invallid BITMAPINFOHEADER size!"},
        {DIB1To4, dib({.bits = 4}), "DIB1To4: No 1 bit dib present!"},
        {DIB4To8, dib({.bits = 8, .compression = 2, .header_size = 0}), "DIB4To8: No valid BITMAPINFOHEADER size!"},
        {DIB4To8, dib({.bits = 8, .compression = 2}), "DIB4To8: No 4 dib present!"},
        {DIB4To8, dib({.bits = 4, .compression = 2}), "DIB4to8: RLE-DIB not supported!"},
        {DIB8To24, dib({.bits = 24, .header_size = 41}), "DIB8To24: Invallid BITMAPINFOHEADER size!"},
        {DIB8To24, dib({.bits = 24}), "DIB8To24: No 8 dib present!"},
        {DIB8To24, dib({.bits = 8, .compression = 1}), "DIB8To24: No RLE-DIB supported!"},
        {DIB24To1, dib({.bits = 8, .header_size = 12}), "_DIB24To1: Invallid BITMAPINFOHEADER size!"},
        {DIB24To1, dib({.bits = 8}), "_DIB24To1: No 24 dib present!"},
        {DIB24To4, dib({.bits = 24, .header_size = 64}), "_DIB24To4: Invallid BITMAPINFOHEADER size!"},
        {DIB24To4, dib({.bits = 4}), "_DIB24To4: No 24 dib present!"},
        {to8, dib({.bits = 8}), "DIB24to8: No 24 dib present!"},
        {GrayDIB, dib({.bits = 24, .compression = 1, .header_size = 12}), "GrayDIB: Invallid BITMAPINFOHEADER size!"},
        {GrayDIB, dib({.bits = 24, .compression = 1}), "GrayDIB: Keine RLE-Bitmaps are not supported!"},
        {GrayDIB, dib({.bits = 8, .compression = 1, .header_size = 0}), "GrayDIB: Invallid BITMAPINFOHEADER size!"},
        {GrayDIB, dib({.bits = 8, .compression = 1}), "GrayDIB: RLE-Bitmaps are not supported!"},

        // Chains stop at the failing step.
        {DIB1To8, dib({.bits = 4}), "DIB1To4: No 1 bit dib present!"},
        {DIB1To24, dib({.bits = 8}), "DIB1To4: No 1 bit dib present!"},
        {DIB4To24, dib({.bits = 1}), "DIB4To8: No 4 dib present!"},
        {DIB4To1, dib({.bits = 1}), "DIB4To8: No 4 dib present!"},
        {DIB8To1, dib({.bits = 24}), "DIB8To24: No 8 dib present!"},
        {DIB8To4, dib({.bits = 4}), "DIB8To24: No 8 dib present!"},

        // Sizes, then the block, checked before anything is allocated.
        {DIB1To4, dib({.width = -1, .bits = 1}), "DIB1To4: Invalid DIB dimensions!"},
        {DIB8To24, dib({.height = -3, .bits = 8}), "DIB8To24: Invalid DIB dimensions!"},
        {DIB8To24, dib({.width = 1 << 30, .height = 4, .bits = 8, .table = 0}), "DIB8To24: Invalid DIB dimensions!"},
        {DIB24To1, dib({.width = kHuge, .height = 64, .bits = 24}), "_DIB24To1: Invalid DIB dimensions!"},
        {DIB24To4, dib({.width = 4, .height = -1, .bits = 24}), "_DIB24To4: Invalid DIB dimensions!"},
        {GrayDIB, dib({.width = kHuge, .height = 4, .bits = 24}), "GrayDIB: Invalid DIB dimensions!"},
        {DIB4To8, shrunk({.width = 9, .height = 3, .bits = 4}, 1), "DIB4To8: DIB does not fit its memory block!"},
        {DIB8To24, dib({.width = 2, .height = 2, .bits = 8, .clr_used = 300, .table = 256}),
         "DIB8To24: DIB does not fit its memory block!"},
        {DIB1To4, dib({.bits = 1, .clr_used = 0xFFFFFFFF, .table = 2}), "DIB1To4: DIB does not fit its memory block!"},
        {DIB24To4, shrunk({.width = 5, .height = 2, .bits = 24}, 1), "_DIB24To4: DIB does not fit its memory block!"},
        {GrayDIB, shrunk({.width = 5, .height = 2, .bits = 24, .clr_used = 1}, 1), "GrayDIB: DIB does not fit its memory block!"},
        {GrayDIB, dib({.bits = 8, .clr_used = 18, .table = 16}), "GrayDIB: DIB does not fit its memory block!"},
        {DIB1To4, shrunk({.bits = 1, .table = 0}, 28), "DIB1To4: DIB does not fit its memory block!"},
        {DIB24To1, shrunk({.bits = 24}, 4), "_DIB24To1: DIB does not fit its memory block!"},
        {DIB24To1, shrunk({.bits = 24}, 44), "CopyDIB: DIB does not fit its memory block!"},
        {to8, shrunk({.bits = 24}, 30), "DIB24to8: DIB does not fit its memory block!"},
        {GrayDIB, shrunk({.bits = 24}, 30), "GrayDIB: DIB does not fit its memory block!"},
    };
    for (const auto& c : cases) {
        DibGuard in(c.make());
        // The null cases have no block to read, so they get an empty snapshot that is not compared
        // later.
        const auto before = in.h ? Bytes(in) : std::vector<BYTE>{};
        BoxRecorder boxes;
        SetCursor(nullptr);
        const unsigned sets = PlatformCursorSetCount();
        // Taken after the input was made, so the input counts on both sides. An equal number
        // afterwards means a copy made before the refusal has been freed as well.
        const size_t live = PlatformLiveBlocks();
        EXPECT_EQ(c.fn(in), nullptr) << c.text;
        // Exactly one box: an outer function must pass on the null result of a failed step without
        // reporting it again.
        EXPECT_EQ(boxes.texts(), std::vector<std::string>{c.text});
        EXPECT_EQ(PlatformLiveBlocks(), live) << c.text;
        // The checks come before the wait cursor, so a refused call must not touch the cursor at
        // all.
        EXPECT_EQ(PlatformCursorSetCount(), sets) << c.text;
        if (in.h) {
            EXPECT_EQ(Bytes(in), before) << c.text;
        }
    }
}

TEST(ConvertErrors, CompressionLeftUncheckedWhereNotRequired) {
    // DIB4To8, DIB8To24 and GrayDIB refuse a compressed input with a text, as the cases above
    // show. These three must return a result without a box even when biCompression is 2.
    struct Case {
        const char* name;
        Convert fn;
        WORD bits;
    } cases[] = {{"DIB1To4", DIB1To4, 1}, {"DIB24To1", DIB24To1, 24}, {"DIB24To4", DIB24To4, 24}};
    for (const auto& c : cases) {
        BoxRecorder boxes;
        DibGuard in(MakeDib({.width = 3, .height = 2, .bits = c.bits, .compression = 2}));
        DibGuard out(c.fn(in));
        EXPECT_NE(out.h, nullptr) << c.name;
        EXPECT_TRUE(boxes.boxes.empty()) << c.name;
    }
}

TEST(ConvertChain, LaterStepFailingStillFreesIntermediate) {
    DibGuard in(MakeDib({.width = 2, .height = 2, .bits = 24}));
    const size_t live = PlatformLiveBlocks();
    HGLOBAL seen = nullptr;
    // CopyDIB yields a real intermediate and the second step then fails. The chain must return
    // null and still free that block, which the live count below confirms.
    EXPECT_EQ(convert::Chain(in.h, CopyDIB,
                             [&](DibHandle mid) {
                                 seen = mid;
                                 return DibHandle{nullptr};
                             }),
              nullptr);
    // Only the handle value is tested, to show that the second step was given a block. That block
    // has been freed by now and must not be accessed.
    EXPECT_NE(seen, nullptr);
    EXPECT_EQ(PlatformLiveBlocks(), live);
    bool second_ran = false;
    // If the first step gives null, the second must not be called at all; otherwise it would add
    // its own error box for the missing picture.
    EXPECT_EQ(convert::Chain(in.h, [](DibHandle) { return DibHandle{nullptr}; },
                             [&](DibHandle d) {
                                 second_ran = true;
                                 return d;
                             }),
              nullptr);
    EXPECT_FALSE(second_ran);
}

}  // namespace
