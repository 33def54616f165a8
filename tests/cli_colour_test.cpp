// The tool's colour and tone operations: the reducers' methods and
// diffusions, black and white, widening, contrast, grey areas, halftone
// and merging two pictures.
#include "cli_support.h"

using namespace cli_test;

namespace {

using CliColour = CliRun;

// Compared with the values from Colours, which hold red in bits 16 to 23, green in 8 to 15 and
// blue in 0 to 7.
constexpr uint32_t kWhite = 0xFFFFFF;

// The components come in the order blue, green, red, as a 24-bit DIB stores them, so pure red
// would be Solid(w, h, 0, 0, 255). The callers hand the handle to a DibGuard.
HGLOBAL Solid(LONG w, LONG h, BYTE b, BYTE g, BYTE r) {
    return MakeDib24(w, h, [=](LONG, LONG, BYTE* p) { p[0] = b, p[1] = g, p[2] = r; });
}

// Runs each operation on one of the small sources and checks four things: the exit code, what went
// to standard error, the unchanged 40 x 30 size and the depth of the output.
TEST_F(CliColour, EveryOperationWritesItsDepth) {
    DibGuard rgb(TrueColourDib(40, 30)), pal8(PaletteDib(40, 30, 8, 200)), pal4(PaletteDib(40, 30, 4, 16)),
        pal1(PaletteDib(40, 30, 1, 2)), white(Solid(40, 30, 255, 255, 255));
    SaveDib("rgb.bmp", rgb);
    SaveDib("pal8.bmp", pal8);
    SaveDib("pal4.bmp", pal4);
    SaveDib("pal1.bmp", pal1);
    SaveDib("white.bmp", white);
    const struct {
        std::vector<std::string> args;
        const char* input;
        // The depth expected of the output, which need not be the input's: mono takes 8 bits to 1,
        // and halftone leaves 8 bits at 8 but turns 4 bits into 24.
        WORD bits;
        const char* note;  // on standard error, or null for none
    } cases[] = {
        {{"reduce", "2", "--dither", "ordered"}, "rgb", 1, "histogram reducer"},
        {{"reduce", "2", "--dither", "burkes"}, "rgb", 1, "histogram reducer"},
        {{"reduce", "16", "--dither", "none"}, "rgb", 4, "histogram reducer"},
        {{"reduce", "16", "--dither"}, "rgb", 4, "histogram reducer"},
        {{"reduce", "256", "--method", "median"}, "rgb", 8, "median-cut reducer (DIB24To8)"},
        {{"mono"}, "pal8", 1, nullptr},
        {{"mono", "--dither", "ordered"}, "rgb", 1, nullptr},
        {{"increase", "24"}, "pal4", 24, nullptr},
        {{"increase", "8"}, "pal1", 8, nullptr},
        {{"increase", "4"}, "pal1", 4, nullptr},
        {{"autocontrast", "--area", "0,0,20,20"}, "pal8", 24, nullptr},
        {{"enhance", "20,-30,10,15,5"}, "rgb", 24, nullptr},
        {{"greyarea"}, "pal4", 24, nullptr},
        {{"halftone", "4", "22.5", "diamond"}, "pal8", 8, nullptr},
        {{"halftone", "6", "-45", "cross"}, "pal4", 24, nullptr},
        {{"merge", Path("white.bmp"), "--offset", "-5,7"}, "pal8", 24, nullptr},
    };
    for (const auto& c : cases) {
        // A copy, because the input and output paths are appended to it. For merge the overlay is
        // already in the row, so the input lands after it, as the command expects.
        std::vector<std::string> args = c.args;
        args.push_back(Path(std::string(c.input) + ".bmp"));
        args.push_back(Path("out.bmp"));
        const Result r = Run(args);
        // This has to stop the test. Every case writes the same out.bmp, so after a failed run the
        // checks below would read the picture left by the case before.
        ASSERT_EQ(r.code, 0) << c.args[0] << ": " << r.err;
        // A note has only to occur somewhere in the text, while a case without one must leave
        // standard error empty.
        if (c.note) EXPECT_NE(r.err.find(c.note), std::string::npos) << c.args[0] << ": " << r.err;
        else EXPECT_EQ(r.err, "") << c.args[0];
        DibGuard out(Load("out.bmp"));
        EXPECT_EQ(GetDIBWidth(out), 40) << c.args[0];
        EXPECT_EQ(GetDIBHeight(out), 30) << c.args[0];
        EXPECT_EQ(GetDIBBitPerPixel(out), c.bits) << c.args[0];
    }
}

// Checks pixel values where the test above checks only form. Each part runs one operation on a
// picture whose right answer can be worked out from the input.
TEST_F(CliColour, ResultsHoldWhatTheOperationPromises) {
    // A grey ramp: left half dark, right half bright.
    DibGuard ramp(MakeDib24(16, 4, [](LONG x, LONG, BYTE* p) { p[0] = p[1] = p[2] = static_cast<BYTE>(x * 16 + 8); }));
    SaveDib("ramp.bmp", ramp);
    // Without diffusion each pixel is decided by its own brightness, so the two ends of the ramp
    // have a fixed answer.
    ASSERT_EQ(Run({"mono", "--dither", "none", Path("ramp.bmp"), Path("mono.bmp")}).code, 0);
    DibGuard mono(Load("mono.bmp"));
    const std::vector<uint32_t> m = Colours(mono);
    for (LONG y = 0; y < 4; ++y) {
        // Index y * 16 is the first pixel of row y and y * 16 + 15 the last; for row 3 these are
        // 48 and 63. The middle of the ramp is left out, so the test does not pin the exact
        // threshold.
        EXPECT_EQ(m[static_cast<size_t>(y * 16)], 0u);           // 8 is black
        EXPECT_EQ(m[static_cast<size_t>(y * 16 + 15)], kWhite);  // 248 is white
    }

    // Widening keeps every colour.
    DibGuard pal(PaletteDib(9, 5, 4, 16));
    SaveDib("pal.bmp", pal);
    ASSERT_EQ(Run({"increase", "8", Path("pal.bmp"), Path("wide.bmp")}).code, 0);
    DibGuard wide(Load("wide.bmp"));
    // The comparison is of colours and not of palette indices, so the wider picture may order its
    // palette differently and still pass.
    EXPECT_EQ(Colours(wide), Colours(pal));

    // Grey inside the area only.
    DibGuard rgb(TrueColourDib(9, 5));
    SaveDib("rgb.bmp", rgb);
    // Right and bottom are exclusive: 2,1,6,4 covers columns 2 to 5 and rows 1 to 3, 12 of the 45
    // pixels.
    ASSERT_EQ(Run({"greyarea", "--area", "2,1,6,4", Path("rgb.bmp"), Path("grey.bmp")}).code, 0);
    DibGuard grey(Load("grey.bmp"));
    const std::vector<uint32_t> before = Colours(rgb), after = Colours(grey);
    for (LONG y = 0; y < 5; ++y)
        for (LONG x = 0; x < 9; ++x) {
            const uint32_t c = after[static_cast<size_t>(y * 9 + x)];
            // Grey means that blue, green and red are equal. The last shift has no mask, so a
            // stray bit above red would fail the check too. Outside the area a pixel must be
            // exactly what it was.
            if (x >= 2 && x < 6 && y >= 1 && y < 4)
                EXPECT_TRUE((c & 0xFF) == (c >> 8 & 0xFF) && (c & 0xFF) == c >> 16) << x << "," << y;
            else
                EXPECT_EQ(c, before[static_cast<size_t>(y * 9 + x)]) << x << "," << y;
        }

    // A halftone has only full or empty components.
    ASSERT_EQ(Run({"halftone", "3", "0", "square", Path("rgb.bmp"), Path("tone.bmp")}).code, 0);
    DibGuard tone(Load("tone.bmp"));
    // Each component is judged alone, so a mixed pixel such as 0xFF00FF passes and 0xFF0080 does
    // not.
    for (uint32_t c : Colours(tone))
        for (int shift : {0, 8, 16}) EXPECT_TRUE((c >> shift & 0xFF) == 0 || (c >> shift & 0xFF) == 255) << c;
}

// White in the overlay leaves the base as it is and black takes the fill colour. A wholly white
// overlay and a small black one show the two sides apart.
TEST_F(CliColour, MergeLaysTheFillWhereTheOverlayIsBlack) {
    DibGuard base(TrueColourDib(6, 5)), black(Solid(2, 2, 0, 0, 0)), white(Solid(6, 5, 255, 255, 255));
    SaveDib("base.bmp", base);
    SaveDib("black.bmp", black);
    SaveDib("white.bmp", white);
    // The overlay is as large as the base and has no black pixel, so nothing may change, whatever
    // the default fill is.
    ASSERT_EQ(Run({"merge", Path("white.bmp"), Path("base.bmp"), Path("same.bmp")}).code, 0);
    DibGuard same(Load("same.bmp"));
    EXPECT_EQ(Colours(same), Colours(base));

    // The offset is row first, then column, the reverse of x,y. With 1,3 the 2 x 2 overlay has its
    // top left pixel at row 1, column 3.
    const Result r = Run({"merge", Path("black.bmp"), "--fill", "255,0,0", "--offset", "1,3", Path("base.bmp"),
                          Path("red.bmp")});
    ASSERT_EQ(r.code, 0) << r.err;
    DibGuard red(Load("red.bmp"));
    const std::vector<uint32_t> was = Colours(base), now = Colours(red);
    for (LONG y = 0; y < 5; ++y)
        for (LONG x = 0; x < 6; ++x) {
            const bool under = y >= 1 && y < 3 && x >= 3 && x < 5;  // rows 1-2, columns 3-4
            // Pixel (3, 1) has index 9 and must be red; its left neighbour, index 8, must still
            // have the base's colour. This also catches a swapped row and column.
            EXPECT_EQ(now[static_cast<size_t>(y * 6 + x)], under ? 0xFF0000u : was[static_cast<size_t>(y * 6 + x)])
                << x << "," << y;
        }

    // The overlay is opened only when the operation runs, so a missing one is a failure with code
    // 1 and not a usage error with code 2. The message must name the file, and no output may be
    // left.
    const Result missing = Run({"merge", Path("none.bmp"), Path("base.bmp"), Path("x.bmp")});
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.err.find("none.bmp"), std::string::npos) << missing.err;
    EXPECT_FALSE(fs::exists(dir_ / "x.bmp"));
}

// Each row has one bad value with an otherwise good command line, so the message found must come
// from that value.
TEST_F(CliColour, RefusesValuesTheLibraryCannotUse) {
    DibGuard in(TrueColourDib(8, 6));
    SaveDib("in.bmp", in);
    const struct {
        std::vector<std::string> args;
        const char* says;
        // Code 2 is for what the command line alone shows to be wrong. The row for increase 8 sets
        // 1, because the 24 bits of the picture are known only after it is read.
        int code = 2;
    } cases[] = {
        {{"reduce", "16", "--dither", "ordered"}, "ordered and burkes are for 2 colours"},
        {{"reduce", "16", "--method", "mean"}, "must be one of histogram|median"},
        {{"reduce", "16", "--method", "median"}, "--method median makes 256 colours only"},
        {{"reduce", "256", "--method", "median", "--no-dither"}, "--method median always diffuses"},
        {{"mono", "--dither", "atkinson"}, "must be one of none|ordered|burkes|floyd"},
        {{"increase", "16"}, "BITS must be 4, 8 or 24"},
        {{"increase", "8"}, "the picture has 24 bits; BITS must be more", 1},
        {{"enhance", "0,0,10,10"}, "B,C,GB,GG,GR needs 5 comma-separated integers"},
        {{"enhance", "0,128,10,10,10"}, "contrast must be -127 to 127"},
        {{"enhance", "0,0,0,10,10"}, "the gammas must be 1 to 100"},
        {{"halftone", "129", "0", "round"}, "CELL must be 1 to 128, not 129"},
        {{"halftone", "8", "0", "star"}, "must be one of round|elliptical|square|diamond|line|cross"},
        {{"halftone", "8", "0", "round", "--area", "0,0,2,2"}, "halftone has no option --area"},
        {{"merge", Path("in.bmp"), "--offset", "1"}, "--offset ROW,COL needs 2 comma-separated integers"},
        {{"merge", Path("in.bmp"), "--fill", "0,0,300"}, "--fill R,G,B must be 0 to 255, not 300"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(Path("in.bmp"));
        args.push_back(Path("out.bmp"));
        const Result r = Run(args);
        EXPECT_EQ(r.code, c.code) << c.args[0] << ": " << r.err;
        // A refusal is a single line, so the usage text must not follow it.
        EXPECT_TRUE(OneErrorLine(r.err)) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // No case may create out.bmp, so a file found here was written by this case or an earlier
        // one.
        EXPECT_FALSE(fs::exists(dir_ / "out.bmp"));
    }
    // Help is given although the overlay, the input and the output are all missing.
    const Result help = Run({"merge", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Usage: teskor merge OVERLAY [--fill R,G,B] [--offset ROW,COL] INPUT OUTPUT"),
              std::string::npos)
        << help.out;
}

}  // namespace
