// The command-line tool: its BMP and PNG reading and writing, and the
// commands run as a user would run them.
#include "image_io.h"
#include "operations.h"
#include "cli_support.h"

#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using namespace cli_test;

namespace {

// ---- image I/O ---------------------------------------------------------------

struct RoundTripCase {
    WORD bits;
    LONG w, h;
    // The number of colours in the table, 0 for 24-bit pictures.
    DWORD entries;
};
// The sizes exercise packing and padding. Nine 1-bit pixels spill into a second byte, and the
// 24-bit widths 5, 1 and 4 give rows of 15, 3 and 12 bytes, which need 1, 1 and 0 bytes of
// padding. The tables of 7 and 20 entries are shorter than their depth allows.
const RoundTripCase kRoundTrips[] = {
    {1, 9, 3, 2}, {1, 1, 1, 2}, {4, 5, 2, 16}, {4, 3, 3, 7}, {8, 13, 4, 256}, {8, 3, 2, 20}, {24, 5, 3, 0}, {24, 1, 1, 0}, {24, 4, 2, 0},
};

TEST(CliBmp, RoundTripKeepsDepthTableAndPixels) {
    for (const auto& c : kRoundTrips) {
        SCOPED_TRACE(::testing::Message() << c.bits << " bits, " << c.w << "x" << c.h);
        DibGuard dib(FixtureDib(c.bits, c.w, c.h, c.entries));
        DibGuard back(Decode(Encode(dib, false)));
        ASSERT_TRUE(back.h);
        const BITMAPINFOHEADER h = Header(back);
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biBitCount, c.bits);
        EXPECT_EQ(h.biWidth, c.w);
        EXPECT_EQ(h.biHeight, c.h);
        // The count must come back as it was stated, for short and full tables alike, and not as 0
        // for a full one.
        EXPECT_EQ(h.biClrUsed, c.entries);
        EXPECT_EQ(Table(back), Table(dib));
        EXPECT_EQ(Colours(back), Colours(dib));
        EXPECT_EQ(Bytes(back), Bytes(dib));  // rows, padding and header alike
    }
}

TEST(CliPng, RoundTripKeepsColoursAndWritesPalettePngs) {
    for (const auto& c : kRoundTrips) {
        SCOPED_TRACE(::testing::Message() << c.bits << " bits, " << c.w << "x" << c.h);
        DibGuard dib(FixtureDib(c.bits, c.w, c.h, c.entries));
        const Bytes8 file = Encode(dib, true);
        // The next checks read bytes 24 and 25. They follow the 8-byte signature, the 8 bytes of
        // chunk length and type, and the 4-byte width and height.
        ASSERT_GT(file.size(), 26u);
        // IHDR: bit depth and colour type (3 palette, 2 RGB).
        EXPECT_EQ(file[24], c.bits == 24 ? 8 : c.bits);
        EXPECT_EQ(file[25], c.bits == 24 ? 2 : 3);
        DibGuard back(Decode(file));
        ASSERT_TRUE(back.h);
        const BITMAPINFOHEADER h = Header(back);
        EXPECT_EQ(h.biBitCount, c.bits);  // 1- and 4-bit files come back at their depth
        EXPECT_EQ(h.biClrUsed, c.entries);
        // Compares resolved colours and not raw blocks, since a PNG does not store the DIB's
        // header or row padding.
        EXPECT_EQ(Colours(back), Colours(dib));
    }
}

TEST(CliBmp, ReadsHeaderVariantsDepthsAndTopDownRows) {
    struct Case {
        const char* name;
        BmpSpec file;
        std::vector<uint32_t> colours;  // 0xRRGGBB, top row first
    };
    // The 5-6-5 pixel 0x0010 has only blue, 16 of 31, which widens to 132 = 0x84. The 32-bit pixel
    // with alpha 0 turns white, while the plain 32-bit file's fourth byte, 99, has no effect. In
    // the 4-bit case 0x01, 0x00 reads as indices 0, 1, 0, and 0x10, 0x10 as 1, 0, 1; the remaining
    // half byte is unused.
    const Case cases[] = {
        {"24-bit top-down", {.width = 2, .height = -2, .rows = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}},
         {0x030201, 0x060504, 0x090807, 0x0C0B0A}},
        {"24-bit bottom-up", {.width = 2, .height = 2, .rows = {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}},
         {0x090807, 0x0C0B0A, 0x030201, 0x060504}},
        {"16-bit 5-5-5", {.width = 3, .height = 1, .bits = 16, .rows = {{0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00}}},
         {0xFF0000, 0x00FF00, 0x0000FF}},
        {"16-bit 5-6-5 in a 108-byte header",
         {.header_size = 108, .width = 2, .height = 1, .bits = 16, .compression = 3, .masks = {0xF800, 0x07E0, 0x001F},
          .rows = {{0x00, 0xF8, 0x10, 0x00}}},
         {0xFF0000, 0x000084}},
        {"32-bit bitfields in a 124-byte header, top-down, alpha over white",
         {.header_size = 124, .width = 1, .height = -2, .bits = 32, .compression = 3,
          .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, .rows = {{10, 20, 30, 255}, {40, 50, 60, 0}}},
         {0x1E140A, 0xFFFFFF}},
        {"32-bit masks after a 40-byte header, red in the low byte",
         {.width = 1, .height = 1, .bits = 32, .compression = 3, .masks = {0x000000FF, 0x0000FF00, 0x00FF0000},
          .rows = {{10, 20, 30, 0}}},
         {0x0A141E}},
        {"32-bit plain", {.width = 1, .height = 1, .bits = 32, .rows = {{10, 20, 30, 99}}}, {0x1E140A}},
        {"8-bit with a 12-byte header",
         {.header_size = 12, .width = 2, .height = 1, .bits = 8, .table = {1, 2, 3, 4, 5, 6}, .rows = {{1, 0}}},
         {0x060504, 0x030201}},
        {"4-bit top-down, two colours in the table",
         {.width = 3, .height = -2, .bits = 4, .clr_used = 2, .table = {0, 0, 0, 0, 255, 255, 255, 0},
          .rows = {{0x01, 0x00}, {0x10, 0x10}}},
         {0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF, 0x000000, 0xFFFFFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        DibGuard dib(Decode(BmpFile(c.file), &error));
        ASSERT_TRUE(dib.h) << error;
        const BITMAPINFOHEADER h = Header(dib);
        EXPECT_EQ(h.biSize, 40u);
        // The reader turns top-down files over, so the height is positive for every case.
        EXPECT_GT(h.biHeight, 0);
        // Depths above 8 are unified to 24 bits, while palette files keep their own depth.
        EXPECT_EQ(h.biBitCount, c.file.bits > 8 ? 24 : c.file.bits);
        EXPECT_EQ(Colours(dib), c.colours);
    }
}

TEST(CliBmp, RefusesBrokenHeadersWithAReason) {
    // A valid 4 x 2 file. Each case below overwrites one of its fields, so the reason given must
    // come from that field.
    const BmpSpec good{.width = 4, .height = 2, .bits = 8, .clr_used = 2, .table = Bytes8(8, 0), .rows = {Bytes8(4), Bytes8(4)}};
    struct Case {
        // The offset counts from the start of the file as BmpFile lays it out: 10 is the pixel
        // offset, 14 the header size, 18 and 22 the width and height, 28 the depth, 30 the
        // compression and 46 the colour count.
        size_t at;
        uint32_t value;
        int bytes;
        const char* reason;
    } cases[] = {
        {30, 2, 4, "run-length"},       {30, 4, 4, "JPEG"},
        {30, 3, 4, "bitfields"},        {30, 9, 4, "compression"}, {28, 2, 2, "depth"},
        {14, 64, 4, "header size"},     {18, 0, 4, "dimensions"},  {22, 0, 4, "dimensions"},
        {18, 0x80000000, 4, "dimensions"}, {22, 0x80000000, 4, "dimensions"},
        {18, 0x7FFFFFFF, 4, "truncated"}, {22, 0x40000000, 4, "truncated"},
        {10, 20, 4, "inside the header"}, {46, 0x7FFFFFFF, 4, "colour table"},
    };
    for (const Case& c : cases) {
        Bytes8 f = BmpFile(good);
        // The large values probe different limits. 0x80000000 is the lowest 32-bit integer, whose
        // negation does not fit, so it must fail as a dimension. 0x7FFFFFFF is a positive width
        // and must fail because the pixels are not there.
        Put(f, c.at, c.value, c.bytes);
        std::string error;
        HGLOBAL dib = Decode(f, &error);
        EXPECT_FALSE(dib) << "offset " << c.at << " = " << c.value;
        // The expectation above does not end the test, so a picture that was wrongly handed out is
        // still freed.
        if (dib) GlobalFree(dib);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

// A picture the reader hands out is one the library can take: a 40-byte
// header, positive sizes, a depth of 1, 4, 8 or 24 bits, and the table and
// every padded row inside the block.
bool FitsItsBlock(HGLOBAL dib) {
    const BITMAPINFOHEADER h = Header(dib);
    if (h.biSize != 40 || h.biWidth <= 0 || h.biHeight <= 0) return false;
    if (h.biBitCount != 1 && h.biBitCount != 4 && h.biBitCount != 8 && h.biBitCount != 24) return false;
    // For palette depths a count of 0 stands for the full table, such as 256 entries at 8 bits. At
    // 24 bits 0 means that there is no table.
    const uint64_t entries = h.biBitCount == 24 ? h.biClrUsed : (h.biClrUsed ? h.biClrUsed : 1u << h.biBitCount);
    if (h.biBitCount != 24 && entries > (1u << h.biBitCount)) return false;
    // The sum is made in 64 bits so that a huge width and height cannot wrap to a small number and
    // pass. A 7 x 5 picture of 8 bits with two colours needs 40 + 8 + 8 * 5 = 88 bytes.
    const uint64_t need = 40 + 4 * entries + uint64_t{PaddedStride(h.biWidth, h.biBitCount)} * uint64_t(h.biHeight);
    // The block may be larger than needed, since GlobalSize can report more than was asked for.
    return need <= GlobalSize(dib);
}

TEST(CliImageIo, EveryTruncatedOrScrambledFileIsRefusedOrReadSafely) {
    std::vector<Bytes8> files;
    // Three depths in two formats give six small files, which keeps decoding at every byte
    // position quick.
    for (WORD bits : {1, 8, 24}) {
        DibGuard dib(FixtureDib(bits, 7, 5, bits == 24 ? 0 : 2));
        files.push_back(Encode(dib, false));
        files.push_back(Encode(dib, true));
    }
    for (const Bytes8& file : files) {
        // Runs from the empty file to the file without its last byte. The whole file is left out
        // because it must decode.
        for (size_t n = 0; n < file.size(); ++n) {
            std::string error;
            HGLOBAL dib = Decode(Bytes8(file.begin(), file.begin() + static_cast<ptrdiff_t>(n)), &error);
            EXPECT_FALSE(dib) << "prefix of " << n << " of " << file.size() << " bytes";
            if (dib) GlobalFree(dib);
            EXPECT_FALSE(error.empty());
        }
        // Scrambled bytes anywhere: either a clean refusal or a picture.
        for (size_t at = 0; at < file.size(); ++at) {
            // 0 and 0xFF may equal the byte already there, but the XOR with a nonzero value is
            // sure to change it.
            for (uint8_t v : {uint8_t{0}, uint8_t{0xFF}, static_cast<uint8_t>(file[at] ^ 0x5A)}) {
                Bytes8 bad = file;
                bad[at] = v;
                std::string error;
                DibGuard dib(Decode(bad, &error));
                // Both outcomes are allowed, because a changed pixel byte still leaves a valid
                // BMP. What counts is that a picture fits its block and that a refusal gives a
                // reason.
                if (dib.h)
                    EXPECT_TRUE(FitsItsBlock(dib)) << "byte " << at << " = " << int{v};
                else
                    EXPECT_FALSE(error.empty());
            }
        }
    }
}

TEST(CliPng, ReadsGreyAlphaSixteenBitAndInterlacedFiles) {
    struct Case {
        const char* name;
        PngSpec file;
        WORD bits;
        DWORD entries;
        std::vector<uint32_t> colours;
    };
    // 0x1B holds the 2-bit values 0, 1, 2, 3, each worth 85 more grey, and 0x24 begins with the
    // indices 0, 2, 1. Sixteen-bit samples keep their high byte, so 0x1234 becomes 0x12. In the
    // RGBA case alpha 128 turns 4 into (512 + 32385 + 127) / 255 = 129 = 0x81, and both 5 and 6
    // into 130 = 0x82.
    const Case cases[] = {
        {"2-bit grey, widened to 4 bits", {.width = 4, .colour_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 2, .rows = {{0x1B}}}, 4, 4,
         {0x000000, 0x555555, 0xAAAAAA, 0xFFFFFF}},
        {"16-bit grey", {.width = 2, .colour_type = PNG_COLOR_TYPE_GRAY, .bit_depth = 16, .rows = {{0x12, 0x34, 0xFF, 0x00}}}, 8,
         256, {0x121212, 0xFFFFFF}},
        // Transparency over the default white: (c a + 255 (255 - a) + 127) / 255.
        {"grey with alpha", {.width = 2, .colour_type = PNG_COLOR_TYPE_GRAY_ALPHA, .rows = {{77, 0, 77, 255}}}, 8, 256,
         {0xFFFFFF, 0x4D4D4D}},
        {"RGBA", {.width = 2, .colour_type = PNG_COLOR_TYPE_RGBA, .rows = {{1, 2, 3, 0, 4, 5, 6, 128}}}, 24, 0,
         {0xFFFFFF, 0x818282}},
        {"16-bit RGB", {.width = 1, .bit_depth = 16, .rows = {{0xAB, 1, 0xCD, 2, 0xEF, 3}}}, 24, 0, {0xABCDEF}},
        {"2-bit palette",
         {.width = 3, .colour_type = PNG_COLOR_TYPE_PALETTE, .bit_depth = 2, .palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}},
          .rows = {{0x24}}},
         4, 3, {0xFF0000, 0x0000FF, 0x00FF00}},
        {"interlaced RGB",
         {.width = 3, .height = 3, .interlaced = true,
          .rows = {{1, 1, 1, 2, 2, 2, 3, 3, 3}, {4, 4, 4, 5, 5, 5, 6, 6, 6}, {7, 7, 7, 8, 8, 8, 9, 9, 9}}},
         24, 0, {0x010101, 0x020202, 0x030303, 0x040404, 0x050505, 0x060606, 0x070707, 0x080808, 0x090909}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        DibGuard dib(Decode(PngFile(c.file), &error));
        ASSERT_TRUE(dib.h) << error;
        EXPECT_EQ(Header(dib).biBitCount, c.bits);
        // Grey files arrive as palette pictures, so they have a colour count too: 4 for 2-bit grey
        // and 256 for the others.
        EXPECT_EQ(Header(dib).biClrUsed, c.entries);
        EXPECT_EQ(Colours(dib), c.colours);
    }
}

TEST(CliImageIo, IndicesPastTheColourTableNameBlack) {
    // An 8-bit BMP with two colours whose pixels use index 7.
    const BmpSpec layout{.width = 2, .height = 1, .bits = 8, .clr_used = 2, .table = {9, 9, 9, 0, 8, 8, 8, 0}, .rows = {{1, 7}}};
    DibGuard dib(Decode(BmpFile(layout)));
    ASSERT_TRUE(dib.h);
    // The file states two colours, but the reader hands out a full table, so that index 7 has an
    // entry and that entry is black.
    EXPECT_EQ(Header(dib).biClrUsed, 256u);
    EXPECT_EQ(Colours(dib), (std::vector<uint32_t>{0x080808, 0x000000}));

    // A DIB with the same fault makes a PNG whose palette covers index 5.
    DibGuard two(PaletteDib(2, 1, 8, 2));
    // The offset is the 40-byte header, two 4-byte entries and one pixel, so this sets the second
    // pixel.
    Edit(two, [](BYTE* base) { base[40 + 8 + 1] = 5; });
    const Bytes8 file = Encode(two, true);
    DibGuard back(Decode(file));
    ASSERT_TRUE(back.h);
    // Index 5 needs entries 0 to 5, so the palette grows from two to six.
    EXPECT_EQ(Header(back).biClrUsed, 6u);
    EXPECT_EQ(Colours(back)[1], 0x000000u);
}

// ---- running the tool --------------------------------------------------------

TEST_F(CliRun, WrongArgumentsGiveOneLineAndStatusTwo) {
    // The 6 x 4 size matters to the area cases: 0,0,7,1 reaches one column past the right edge,
    // and 3,0,2,1 has its right side left of its left side.
    DibGuard in(TrueColourDib(6, 4));
    SaveDib("in.bmp", in);
    const std::string input = Path("in.bmp"), output = Path("out.png");
    // Several values lie just outside their range, such as 1 and 257 for reduce or 101 for bleed.
    // Others break the command's form: a missing or extra argument, a + with no step after it, or
    // an option without its value.
    const std::vector<std::vector<std::string>> cases = {
        {"frob", input, output},
        {"blur", input, output},
        {"blur", "x", input, output},
        {"blur", "3", input, output, "extra"},
        {"convert", "3", input, output},
        {"reduce", "1", input, output},
        {"reduce", "257", input, output},
        {"bleed", "101", input, output},
        {"engrave", "0", input, output},
        {"sharpen", "10", input, output},
        {"grey", "--area", "0,0,1,1", input, output},
        {"blur", "3", "--area", "1,2,3", input, output},
        {"blur", "3", "--area", "0,0,7,1", input, output},
        {"blur", "3", "--area", "3,0,2,1", input, output},
        {"blur", "3", input, output, "--area"},
        {"grey", "--bogus", input, output},
        {"grey", input, Path("out.xyz")},
        {"gamma", "10", input, output},
        {"gamma", "31", input, output},
        {"brightness", "0", input, output},
        {"brightness", "99999999999999", input, output},
        {"invert", input, Path("a.png"), Path("b.png")},
        {"invert", "+", input, output},
        {"invert", "+", "blur", input, output},
        {"invert", input, "-"},
        {"invert", "--quality", "0", input, output},
        {"invert", "--background", "pink", input, output},
        {"info"},
        {"demo"},
        {"help", "frob"},
    };
    for (const auto& args : cases) {
        const Result r = Run(args);
        std::string joined;
        for (const auto& a : args) joined += a + " ";
        EXPECT_EQ(r.code, 2) << joined;
        EXPECT_TRUE(OneErrorLine(r.err)) << joined << "\n" << r.err;
        // Checked after every case, so the first one that leaves a file behind is named by joined.
        EXPECT_EQ(Files(), (std::set<std::string>{"in.bmp"})) << joined;
    }
}

TEST_F(CliRun, HelpExplainsEveryOperation) {
    const Result all = Run({"--help"});
    EXPECT_EQ(all.code, 0);
    // Walks the tool's own table of operations, so a new operation is covered without a change
    // here.
    for (const cli::Operation& op : cli::Operations()) {
        EXPECT_NE(all.out.find(std::string("  ") + op.name), std::string::npos) << op.name;
        const Result one = Run({op.name, "--help"});
        EXPECT_EQ(one.code, 0) << op.name;
        EXPECT_NE(one.out.find(std::string("Usage: teskor ") + op.name), std::string::npos) << one.out;
        // An operation that takes no value has a null name here, which must not reach find.
        if (op.value_name) {
            EXPECT_NE(one.out.find(op.value_name), std::string::npos) << op.name;
        }
    }
    EXPECT_NE(Run({"reduce", "--help"}).out.find("QVReduceColors"), std::string::npos);
    EXPECT_NE(all.out.find("--background"), std::string::npos);
    // No arguments: the usage on standard error, nothing on standard output.
    const Result none = Run({});
    EXPECT_EQ(none.code, 2);
    EXPECT_EQ(none.out, "");
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(none.err.rfind("Usage: teskor", 0), 0u) << none.err;
}

TEST_F(CliRun, BadInputFailsAndLeavesTheOutputAlone) {
    DibGuard dib(TrueColourDib(6, 4));
    const Bytes8 bmp = Encode(dib, false), png = Encode(dib, true);
    Save("half.bmp", Bytes8(bmp.begin(), bmp.begin() + static_cast<ptrdiff_t>(bmp.size() / 2)));
    Save("half.png", Bytes8(png.begin(), png.begin() + static_cast<ptrdiff_t>(png.size() / 2)));
    // Has the right signature and is longer than the 14-byte file header, but ends within the
    // header that should follow.
    Save("garbage.bmp", Bytes8{'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
    Save("text.png", Bytes8{'h', 'e', 'l', 'l', 'o'});
    Save("empty.bmp", {});
    fs::create_directory(dir_ / "folder.bmp");
    // Stands for an older result. Its four bytes must survive every failed run, which shows that
    // the output is not opened or emptied before the input has been read.
    Save("out.png", Bytes8{'k', 'e', 'e', 'p'});
    const std::set<std::string> before = Files();
    // none.bmp is deliberately not created, and folder.bmp is a directory with a picture's name.
    for (const char* name : {"half.bmp", "half.png", "garbage.bmp", "text.png", "empty.bmp", "folder.bmp", "none.bmp"}) {
        const Result r = Run({"invert", Path(name), Path("out.png")});
        // Status 1 means that the arguments were fine but the work failed. Wrong arguments give 2.
        EXPECT_EQ(r.code, 1) << name;
        EXPECT_TRUE(OneErrorLine(r.err)) << name << ": " << r.err;
        EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
        EXPECT_EQ(Slurp(dir_ / "out.png"), "keep") << name;
        EXPECT_EQ(Files(), before) << name;
    }
}

TEST_F(CliRun, FailedWriteLeavesNoPartialFile) {
    DibGuard dib(TrueColourDib(6, 4));
    SaveDib("in.bmp", dib);
    fs::create_directory(dir_ / "taken.png");
    // The first path is taken by a folder and the second lies in a folder that does not exist, so
    // the input is good and the writing itself must fail.
    for (const std::string& out : {Path("taken.png"), Path("missing/out.png")}) {
        const Result r = Run({"invert", Path("in.bmp"), out});
        EXPECT_EQ(r.code, 1) << out;
        EXPECT_TRUE(OneErrorLine(r.err)) << r.err;
    }
    // The exact set would also show a temporary file left behind by the failed writes.
    EXPECT_EQ(Files(), (std::set<std::string>{"in.bmp", "taken.png"}));
    EXPECT_TRUE(fs::is_empty(dir_ / "taken.png"));

    // A successful run replaces the old file whole and leaves nothing else.
    Save("out.bmp", Bytes8(100000, 'x'));
    ASSERT_EQ(Run({"invert", Path("in.bmp"), Path("out.bmp")}).code, 0);
    EXPECT_EQ(Files(), (std::set<std::string>{"in.bmp", "out.bmp", "taken.png"}));
    DibGuard back(Load("out.bmp"));
    EXPECT_EQ(Header(back).biWidth, 6);
}

TEST_F(CliRun, ConvertChoosesTheChainByInputDepth) {
    for (WORD from : {1, 4, 8, 24}) {
        // Each palette picture gets the full table of its depth: 2, 16 or 256 entries.
        DibGuard in(FixtureDib(from, 7, 3, from == 24 ? 0 : (from == 8 ? 256 : 1u << from)));
        SaveDib("in.bmp", in);
        for (int to : {1, 4, 8, 24}) {
            SCOPED_TRACE(::testing::Message() << from << " to " << to);
            const Result r = Run({"convert", std::to_string(to), Path("in.bmp"), Path("out.bmp")});
            ASSERT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(r.err, "");
            DibGuard out(Load("out.bmp"));
            ASSERT_TRUE(out.h);
            EXPECT_EQ(Header(out).biBitCount, to);
            // Narrowing may have to merge colours, so only the depth is checked for it. Equal
            // depths count as widening here and must keep the colours too.
            if (to >= from) {
                EXPECT_EQ(Colours(out), Colours(in));  // widening keeps every colour
            }
        }
    }
}

TEST_F(CliRun, InvertAndGreyGoThroughTheLibrary) {
    DibGuard in(TrueColourDib(5, 3));
    SaveDib("in.bmp", in);
    ASSERT_EQ(Run({"invert", Path("in.bmp"), Path("inv.png")}).code, 0);
    DibGuard inv(Load("inv.png"));
    std::vector<uint32_t> expect = Colours(in);
    // Flipping all bits of a byte equals 255 minus its value, so one XOR inverts the three
    // channels together.
    for (uint32_t& c : expect) c ^= 0xFFFFFF;
    EXPECT_EQ(Colours(inv), expect);

    // Grey levels worked by hand: (77 R + 151 G + 28 B) >> 8.
    const uint32_t colours[] = {0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x6432C8, 0x000000};
    // The weights add up to 256, so white stays at 255. The mixed colour 0x6432C8 is 100, 50, 200
    // and gives 7700 + 7550 + 5600 = 20850, which shifts down to 81.
    const uint32_t greys[] = {255, 76, 150, 27, 81, 0};  // 19635 / 256, 38505 / 256, 7140 / 256, 20850 / 256
    DibGuard six(MakeDib24(6, 1, [&](LONG x, LONG, BYTE* p) {
        // The colours are 0xRRGGBB and pixel bytes run blue, green, red, so the low byte goes
        // first.
        p[0] = static_cast<BYTE>(colours[x]);
        p[1] = static_cast<BYTE>(colours[x] >> 8);
        p[2] = static_cast<BYTE>(colours[x] >> 16);
    }));
    SaveDib("six.bmp", six);
    // Uses the spelling gray, which must name the same operation as grey.
    ASSERT_EQ(Run({"gray", Path("six.bmp"), Path("grey.bmp")}).code, 0);
    DibGuard grey(Load("grey.bmp"));
    EXPECT_EQ(Header(grey).biBitCount, 8);
    const std::vector<uint32_t> got = Colours(grey);
    ASSERT_EQ(got.size(), 6u);
    // Multiplying by 0x010101 copies the level into all three channels: 81 becomes 0x515151.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(got[i], greys[i] * 0x010101u) << i;
}

TEST_F(CliRun, AreaLimitsTheChange) {
    const RECT area{2, 1, 5, 4};  // top-down, right and bottom exclusive
    auto inside = [&](size_t i, LONG w) {
        // Turns an index of the Colours list, top row first, back into a position. At width 8
        // index 10 is x = 2, y = 1, the first pixel inside the area.
        const LONG x = static_cast<LONG>(i) % w, y = static_cast<LONG>(i) / w;
        return x >= area.left && x < area.right && y >= area.top && y < area.bottom;
    };
    for (WORD bits : {24, 8}) {
        SCOPED_TRACE(bits);
        DibGuard in(FixtureDib(bits, 8, 6, 256));
        SaveDib("in.bmp", in);
        const Result r = Run({"brightness", "50", "--area", "2,1,5,4", Path("in.bmp"), Path("out.bmp")});
        ASSERT_EQ(r.code, 0) << r.err;
        DibGuard out(Load("out.bmp"));
        // The 8-bit input must come out with 24 bits as well.
        EXPECT_EQ(Header(out).biBitCount, 24);
        const std::vector<uint32_t> a = Colours(in), b = Colours(out);
        for (size_t i = 0; i < a.size(); ++i) {
            uint32_t want = a[i];
            if (inside(i, 8)) {
                want = 0;
                // Builds the expected colour one channel at a time, capped at 255, so that a
                // bright channel neither wraps nor carries into the next: 230 + 50 gives 255.
                for (int s = 0; s < 24; s += 8) want |= std::min<uint32_t>(((a[i] >> s) & 255) + 50, 255) << s;
            }
            EXPECT_EQ(b[i], want) << "pixel " << i;
        }
    }
    // The filters get the area too: blur leaves everything outside it alone.
    DibGuard in(TrueColourDib(8, 6));
    SaveDib("in.bmp", in);
    // Gives the area in the joined form with an equals sign, where the run above used two
    // arguments.
    ASSERT_EQ(Run({"blur", "3", "--area=2,1,5,4", Path("in.bmp"), Path("blur.bmp")}).code, 0);
    DibGuard out(Load("blur.bmp"));
    const std::vector<uint32_t> a = Colours(in), b = Colours(out);
    bool changed = false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!inside(i, 8)) {
            EXPECT_EQ(b[i], a[i]) << "pixel " << i;
        }
        // Without this flag a blur that did nothing at all would pass the check on the outside
        // pixels.
        changed |= a[i] != b[i];
    }
    EXPECT_TRUE(changed);
}

TEST_F(CliRun, InfoShowsTheLibrarysView) {
    DibGuard dib(PaletteDib(13, 4, 8, 20));
    SaveDib("p.bmp", dib);
    const Result r = Run({"info", Path("p.bmp")});
    ASSERT_EQ(r.code, 0) << r.err;
    // Thirteen pixels of one byte pad to a stride of 16, and the count shown is the 20 entries
    // stated and not the 256 that 8 bits allow.
    for (const char* want : {"13 x 4", "8 bits", "colours: 20", "stride:  16 bytes", "40-byte header"})
        EXPECT_NE(r.out.find(want), std::string::npos) << want << " in\n" << r.out;
}

TEST_F(CliRun, DemoWritesTheCardAndEveryResult) {
    // Neither folder exists yet, so the tool has to create both levels.
    const fs::path out = dir_ / "new" / "demo";
    const Result r = Run({"demo", out.string()});
    EXPECT_EQ(r.code, 0) << r.err;
    // Only functions not yet in the library may be reported (and skipped).
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);)
        EXPECT_NE(line.find("not in this build"), std::string::npos) << line;
    std::vector<std::string> lines;
    std::istringstream s(r.out);
    for (std::string line; std::getline(s, line);)
        if (line.find("  ") != std::string::npos) lines.push_back(line);
    EXPECT_NE(r.out.find("teskor gallery"), std::string::npos);
    std::set<std::string> listed;
    for (const std::string& line : lines) {
        // Cuts at the first double space, so the path itself must not contain one.
        const std::string path = line.substr(0, line.find("  "));
        listed.insert(fs::path(path).filename().string());
        EXPECT_TRUE(fs::exists(path)) << line;
        std::string error;
        DibGuard dib(cli::ReadImageFile(path, error));
        ASSERT_TRUE(dib.h) << path << ": " << error;
        // The line tells the size; only the geometric operations change it.
        const std::string size = std::to_string(Header(dib).biWidth) + "x" + std::to_string(Header(dib).biHeight);
        EXPECT_NE(line.find("  " + size + ", "), std::string::npos) << line;
        const std::string name = fs::path(path).filename().string();
        if (name.rfind("crop", 0) != 0 && name.rfind("resize", 0) != 0 && name.rfind("rotate", 0) != 0)
            EXPECT_EQ(size, "640x480") << line;
    }
    std::set<std::string> present;
    for (const auto& e : fs::directory_iterator(out)) present.insert(e.path().filename().string());
    // The two sets must match both ways: a listed file that is absent and a file that is not
    // listed both fail.
    EXPECT_EQ(listed, present);  // one line per file, no stray files
    for (const char* name : {"card.png", "card.bmp", "convert-24to1.png", "convert-24to4.png", "convert-24to8.png",
                             "convert-8to24.png", "convert-4to24.png", "convert-1to24.png", "grey.png", "invert.png",
                             "reduce-256.png", "brightness-plus60.png", "gamma-20.png", "blur-5.png",
                             "engrave-6.png", "sharpen-5.png", "bleed-50.png"})
        EXPECT_TRUE(present.count(name)) << name;

    std::string error;
    DibGuard png(cli::ReadImageFile((out / "card.png").string(), error));
    DibGuard bmp(cli::ReadImageFile((out / "card.bmp").string(), error));
    ASSERT_TRUE(png.h && bmp.h);
    EXPECT_EQ(Header(bmp).biBitCount, 24);
    // The same card is written in both formats, so any difference in colour comes from the writing
    // or the reading.
    EXPECT_EQ(Colours(png), Colours(bmp));
    const std::vector<uint32_t> c = Colours(png);
    // Counts distinct colours through a set. A card reduced to a palette could have at most 256.
    EXPECT_GT(std::set<uint32_t>(c.begin(), c.end()).size(), 5000u);  // the smooth scene

    // A file where the folder should be is an error.
    Save("file", Bytes8{1});
    // The folder argument names an existing regular file. The command itself is correct, so the
    // status is 1 and not 2.
    const Result bad = Run({"demo", Path("file")});
    EXPECT_EQ(bad.code, 1);
    EXPECT_TRUE(OneErrorLine(bad.err)) << bad.err;
}

}  // namespace
