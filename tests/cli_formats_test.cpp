// The tool's other formats: JPEG, GIF, TIFF and WebP round trips on small
// pictures, run-length-encoded BMP input, standard input and output, and
// what each output keeps (resolution, PNG text).
#include "cli_support.h"
#include "other_formats.h"

#ifdef TESKOR_CLI_GIF
#include <gif_lib.h>
#endif

using namespace cli_test;

namespace {

// A gentle gradient that lossy formats can follow closely. At 32 x 24, the largest size used here,
// blue ends at 217, green at 253 and red stays within 82 to 221, so no byte wraps round and makes
// a sharp edge.
HGLOBAL Smooth(LONG w, LONG h) {
    return MakeDib24(w, h, [](LONG x, LONG y, BYTE* p) {
        p[0] = static_cast<BYTE>(x * 7);
        p[1] = static_cast<BYTE>(y * 11);
        p[2] = static_cast<BYTE>(128 + x * 3 - y * 2);
    });
}

// The check in here records a failure but does not stop the caller, since gtest's ASSERT macros
// need a function that returns void. The caller's own check of the decoded picture ends the test.
Bytes8 EncodeAs(HGLOBAL dib, cli::FileFormat f, int quality = 90) {
    Bytes8 out;
    std::string error;
    EXPECT_TRUE(cli::EncodeImage(dib, f, out, error, {.format = std::nullopt, .quality = quality, .texts = nullptr})) << error;
    return out;
}

// The largest difference of any one component, not a sum over the pixel: 0x0A141E against 0x0A1420
// gives 2.
int MaxDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    int worst = 0;
    // The loop stops at the end of the shorter list, so lists of unequal length can be passed in.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        for (int s = 0; s < 24; s += 8)
            worst = std::max(worst, std::abs(static_cast<int>((a[i] >> s) & 255) - static_cast<int>((b[i] >> s) & 255)));
    // A component can differ by 255 at most, so 999 fails every limit used with this function when
    // the pixel counts differ.
    return a.size() == b.size() ? worst : 999;
}

// Changes the header in place; both values are in dots per metre. Call it before encoding or
// saving, since the pictures written take the values from there.
void SetResolution(HGLOBAL dib, LONG x, LONG y) {
    Edit(dib, [&](BYTE* b) {
        reinterpret_cast<BITMAPINFOHEADER*>(b)->biXPelsPerMeter = x;
        reinterpret_cast<BITMAPINFOHEADER*>(b)->biYPelsPerMeter = y;
    });
}

#ifdef TESKOR_CLI_TIFF
// TIFF loses nothing here, so the colours must match exactly at each depth. The width of 13 leaves
// the last byte of a row partly unused at 1 and 4 bits.
TEST(CliTiff, RoundTripKeepsDepthColoursAndResolution) {
    for (WORD bits : {1, 4, 8, 24}) {
        SCOPED_TRACE(bits);
        // The palettes have 2, 16 and 200 colours; the 8-bit one is deliberately not full.
        DibGuard dib(bits == 24 ? Smooth(13, 5) : PaletteDib(13, 5, bits, bits == 8 ? 200 : 1u << bits));
        SetResolution(dib, 11811, 5906);  // 300 x 150 dpi
        std::string error;
        DibGuard back(cli::DecodeImage(EncodeAs(dib, cli::FileFormat::Tiff), error));
        ASSERT_TRUE(back.h) << error;
        EXPECT_EQ(Colours(back), Colours(dib));
        // A difference of 1 is allowed for rounding between dots per inch and per metre: 150 dpi
        // is 5905.5 dots per metre, which can come back as 5905 or 5906.
        EXPECT_NEAR(Header(back).biXPelsPerMeter, 11811, 1);
        EXPECT_NEAR(Header(back).biYPelsPerMeter, 5906, 1);
    }
}
#endif

#ifdef TESKOR_CLI_WEBP
// Quality 100 selects the lossless form, so it is compared for equality; 90 is lossy and gets a
// limit.
TEST(CliWebp, LosslessAtQualityHundredAndCloseBelow) {
    DibGuard dib(Smooth(17, 9));
    std::string error;
    DibGuard exact(cli::DecodeImage(EncodeAs(dib, cli::FileFormat::Webp, 100), error));
    ASSERT_TRUE(exact.h) << error;
    EXPECT_EQ(Colours(exact), Colours(dib));
    DibGuard lossy(cli::DecodeImage(EncodeAs(dib, cli::FileFormat::Webp, 90), error));
    ASSERT_TRUE(lossy.h) << error;
    // The limit is wide because lossy WebP stores colour at half the resolution, and green alone
    // rises by 11 from one row to the next.
    EXPECT_LE(MaxDifference(Colours(lossy), Colours(dib)), 40);
}
#endif

#ifdef TESKOR_CLI_JPEG
TEST(CliJpeg, RoundTripIsCloseAndQualityCounts) {
    DibGuard dib(Smooth(32, 24));
    std::string error;
    const Bytes8 high = EncodeAs(dib, cli::FileFormat::Jpeg, 95), low = EncodeAs(dib, cli::FileFormat::Jpeg, 10);
    // Shows that the quality reaches the encoder: the same picture must take fewer bytes at 10
    // than at 95.
    EXPECT_LT(low.size(), high.size());
    DibGuard back(cli::DecodeImage(high, error));
    ASSERT_TRUE(back.h) << error;
    EXPECT_EQ(Header(back).biBitCount, 24);
    EXPECT_LE(MaxDifference(Colours(back), Colours(dib)), 12);
    // A palette picture is written in its colours.
    DibGuard pal(PaletteDib(16, 16, 4, 16));
    DibGuard pback(cli::DecodeImage(EncodeAs(pal, cli::FileFormat::Jpeg, 100), error));
    ASSERT_TRUE(pback.h) << error;
    // Only the number of pixels is checked, 16 x 16, since JPEG does not return exact colours.
    EXPECT_EQ(Colours(pback).size(), 256u);
}
#endif

#ifdef TESKOR_CLI_GIF
// A GIF of `frame` (w x h indices) at (left, top) on a screen of sw x sh.
Bytes8 GifFile(int sw, int sh, int left, int top, int w, int h, const std::vector<GifByteType>& frame,
               const std::vector<GifColorType>& colours, int transparent) {
    Bytes8 out;
    int code = 0;
    // The library calls this function for each piece of output and passes the address of out back
    // in UserData. Returning n reports the whole piece as written; a smaller number would count as
    // a write error.
    GifFileType* gif = EGifOpen(&out, [](GifFileType* g, const GifByteType* d, int n) {
        auto* o = static_cast<Bytes8*>(g->UserData);
        o->insert(o->end(), d, d + n);
        return n;
    }, &code);
    // The number of colours must be a power of two, or giflib returns null; the callers pass four.
    ColorMapObject* map = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
    // Selects GIF89a, the version that has the graphic control extension needed for transparency.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, sw, sh, 8, 0, map);
    // A negative index means no transparency, and no extension is written. The block applies to
    // the image after it, so it must come before the image descriptor.
    if (transparent >= 0) {
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = transparent;
        GifByteType ext[4];
        const size_t n = EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
    }
    // Not interlaced and without a colour map of its own, so the frame's indices refer to the map
    // of the screen.
    EGifPutImageDesc(gif, left, top, w, h, false, nullptr);
    for (int y = 0; y < h; ++y) EGifPutLine(gif, const_cast<GifByteType*>(frame.data() + y * w), w);
    // Closing writes the end of the file and frees the GIF object. The colour map is freed
    // separately, because the library made its own copy for the screen.
    EGifCloseFile(gif, nullptr);
    GifFreeMapObject(map);
    return out;
}

TEST(CliGif, FirstFrameOnTheScreenWithTransparencyFlattened) {
    const std::vector<GifColorType> colours = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {9, 9, 9}};
    std::string error;
    // A 2 x 1 frame at (1, 1) on a 3 x 2 screen; index 2 is transparent.
    DibGuard dib(cli::DecodeImage(GifFile(3, 2, 1, 1, 2, 1, {0, 2}, colours, 2), error,
                                  nullptr, {.background = RGB(10, 20, 30)}));
    ASSERT_TRUE(dib.h) << error;
    EXPECT_EQ(Header(dib).biBitCount, 8);
    // The same colour as RGB(10, 20, 30), written red first; the Windows macro puts red in the
    // lowest byte, so its number would be 0x1E140A.
    const uint32_t bg = 0x0A141E;
    // The top row is untouched by the frame. In the bottom row the frame starts at column 1: index
    // 0 gives red, and transparent index 2 lets the background show.
    EXPECT_EQ(Colours(dib), (std::vector<uint32_t>{bg, bg, bg, bg, 0xFF0000, bg}));
    // Without transparency the uncovered screen is the background too.
    DibGuard plain(cli::DecodeImage(GifFile(2, 1, 0, 0, 1, 1, {1}, colours, -1), error));
    ASSERT_TRUE(plain.h) << error;
    // No background is given here, so the pixel outside the frame comes out in the default, white.
    EXPECT_EQ(Colours(plain), (std::vector<uint32_t>{0x00FF00, 0xFFFFFF}));
}
#endif

TEST(CliBmp, RunLengthEncodedFilesAreDecoded) {
    // Four bytes per colour in the order blue, green, red, reserved, so 0, 0, 255, 0 is red.
    const Bytes8 table = {0, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 0, 0, 255, 0, 0};  // black, white, red, green
    struct Case {
        const char* name;
        BmpSpec file;
        std::vector<uint32_t> colours;  // top row first
    };
    const uint32_t K = 0x000000, W = 0xFFFFFF, R = 0xFF0000, G = 0x00FF00;
    // Compression 1 is RLE8 and 2 is RLE4. Each stream begins with the bottom row, while the
    // expected colours begin with the top one. In the RLE4 row, 3, 0x12 gives indices 1, 2, 1;
    // then three absolute nibbles 3, 0, 0 follow, of which the last falls past the width of 5 and
    // is dropped.
    const Case cases[] = {
        // Bottom row: a run of 3 index 2, end of line; top row: absolute 1, 3, 1 (padded), end of picture.
        {"RLE8 runs and absolute", {.width = 4, .height = 2, .bits = 8, .compression = 1, .clr_used = 4, .table = table,
                                     .rows = {{3, 2, 0, 0, 0, 3, 1, 3, 1, 0, 0, 1}}},
         {W, G, W, K, R, R, R, K}},
        // A delta of (2, 1) skips to the top row's fourth pixel; skipped pixels keep index 0.
        {"RLE8 delta", {.width = 4, .height = 2, .bits = 8, .compression = 1, .clr_used = 4, .table = table,
                        .rows = {{1, 1, 0, 2, 2, 1, 1, 3, 0, 1}}},
         {K, K, K, G, W, K, K, K}},
        // RLE4: a run alternates the two nibbles; absolute mode takes nibbles in order.
        {"RLE4", {.width = 5, .height = 1, .bits = 4, .compression = 2, .clr_used = 4, .table = table,
                  .rows = {{3, 0x12, 0, 3, 0x30, 0x00, 0, 1}}},
         {W, R, W, G, K}},
        // Runs past the width and a stream cut short are dropped, not overrun.
        {"RLE8 overlong", {.width = 2, .height = 2, .bits = 8, .compression = 1, .clr_used = 4, .table = table,
                           .rows = {{200, 1, 0, 0, 5}}},
         {K, K, W, W}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        DibGuard dib(Decode(BmpFile(c.file), &error));
        ASSERT_TRUE(dib.h) << error;
        // The decoded picture is plain, uncompressed pixels but keeps its depth of 4 or 8 bits and
        // its palette.
        EXPECT_EQ(Header(dib).biCompression, 0u);
        EXPECT_EQ(Header(dib).biBitCount, c.file.bits);
        EXPECT_EQ(Colours(dib), c.colours);
    }
}

using CliFormats = CliRun;

TEST_F(CliFormats, EveryFormatThroughTheToolByExtensionAndContent) {
    DibGuard in(Smooth(12, 7));
    SaveDib("in.bmp", in);
    std::vector<std::string> outputs = {"bmp", "png"};
    // Which further formats are tried depends on what the tool was built with.
    for (const char* e : cli::OtherOutputExtensions()) outputs.push_back(e);
    for (const std::string& ext : outputs) {
        SCOPED_TRACE(ext);
        const std::string name = "out." + ext;
        // Quality 100 makes WebP lossless, which leaves JPEG as the one format with an allowance
        // below.
        const Result r = Run({"invert", "--quality", "100", Path("in.bmp"), Path(name)});
        ASSERT_EQ(r.code, 0) << r.err;
        // Read back by content under a neutral name.
        fs::rename(dir_ / name, dir_ / "back.img");
        const Result info = Run({"info", Path("back.img")});
        EXPECT_EQ(info.code, 0) << info.err;
        EXPECT_NE(info.out.find("12 x 7"), std::string::npos) << info.out;
        DibGuard back(Load("back.img"));
        std::vector<uint32_t> want = Colours(in);
        // Flipping all 24 bits turns each component v into 255 - v, which is what invert should
        // give.
        for (uint32_t& c : want) c ^= 0xFFFFFF;
        EXPECT_LE(MaxDifference(Colours(back), want), ext == "jpg" ? 16 : 0);
    }
}

TEST_F(CliFormats, StandardInputAndOutput) {
    DibGuard in(Smooth(6, 4));
    SaveDib("in.bmp", in);
    // A dash stands for standard input or output. There is no file extension to choose the format
    // from, so --format has to name it.
    const Result r = Run({"invert", "--format", "png", "-", "-"}, Path("in.bmp"));
    ASSERT_EQ(r.code, 0) << r.err;
    // Eight bytes is the length of the PNG signature, so a shorter output cannot be a picture.
    ASSERT_GE(r.out.size(), 8u);
    DibGuard back(Decode(Bytes8(r.out.begin(), r.out.end())));
    ASSERT_TRUE(back.h);
    std::vector<uint32_t> want = Colours(in);
    for (uint32_t& c : want) c ^= 0xFFFFFF;
    EXPECT_EQ(Colours(back), want);
    // Standard output needs a format; standard input may feed a file.
    EXPECT_EQ(Run({"invert", "-", "-"}, Path("in.bmp")).code, 2);
    // Here the output has a name, and its extension settles the format.
    EXPECT_EQ(Run({"grey", "-", Path("grey.bmp")}, Path("in.bmp")).code, 0);
    EXPECT_TRUE(fs::exists(dir_ / "grey.bmp"));
}

TEST_F(CliFormats, PngTextAndResolutionAreKept) {
    PngSpec layout{.width = 2, .rows = {{1, 2, 3, 4, 5, 6}}};
    layout.texts = {{"Title", "Harbour at dusk"}, {"Author", "A. Person"}};
    Save("in.png", PngFile(layout));
    // The operation touches only pixels, so the text entries have to be carried from the input
    // file to the output beside them.
    ASSERT_EQ(Run({"invert", Path("in.png"), Path("out.png")}).code, 0);
    const Result info = Run({"info", Path("out.png")});
    EXPECT_NE(info.out.find("text:    Title: Harbour at dusk"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("text:    Author: A. Person"), std::string::npos) << info.out;

    DibGuard in(Smooth(3, 2));
    // Close to 96 and 192 dpi, so a format that stores whole dots per inch can also return them
    // within 1: 96 dpi is 3779.5 dots per metre.
    SetResolution(in, 3780, 7559);
    SaveDib("in.bmp", in);
    std::vector<std::string> kept = {"png", "bmp"};
#ifdef TESKOR_CLI_TIFF
    kept.push_back("tif");
#endif
#ifdef TESKOR_CLI_JPEG
    kept.push_back("jpg");  // in whole dots per inch: 96 and 192
#endif
    for (const std::string& ext : kept) {
        ASSERT_EQ(Run({"invert", Path("in.bmp"), Path("out." + ext)}).code, 0) << ext;
        DibGuard out(Load("out." + ext));
        EXPECT_NEAR(Header(out).biXPelsPerMeter, 3780, 1) << ext;
        EXPECT_NEAR(Header(out).biYPelsPerMeter, 7559, 1) << ext;
    }
}

}  // namespace
