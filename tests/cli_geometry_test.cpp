// The tool's geometric operations: crop, resize, rotate, mirror and the
// distortions, with their values, options and refusals.
#include "cli_support.h"

#include <algorithm>

using namespace cli_test;

namespace {

using CliGeometry = CliRun;

// One run of the tool and the form its output must have. The file paths are not part of args; the
// test adds them.
struct Shape {
    std::vector<std::string> args;
    const char* input;  // "rgb" (24 bits) or "pal" (8 bits)
    // A w of 0 decides for both sizes, and h is then not read.
    LONG w, h;          // 0: larger than the input both ways
    WORD bits;
};

// Covers sizes and depths. Crop, resize, rotate and mirror keep the 8 bits of a palette picture,
// while the distortions write 24 bits from either input.
TEST_F(CliGeometry, EveryOperationWritesItsSizeAndDepth) {
    // At a width of 21 the rows of both pictures need padding bytes, 63 to 64 and 21 to 24, so a
    // mix-up of width and row length would show.
    DibGuard rgb(TrueColourDib(21, 13)), pal(PaletteDib(21, 13, 8, 200));
    SaveDib("rgb.bmp", rgb);
    SaveDib("pal.bmp", pal);
    // The crop sizes follow from exclusive edges: 2,3,12,9 gives 12 - 2 = 10 columns and 9 - 3 = 6
    // rows. An --area on the other operations limits the work or the source but appears in the
    // expected size only for the rotations, where both sides grow.
    const Shape cases[] = {
        {{"crop", "2,3,12,9"}, "rgb", 10, 6, 24},
        {{"crop", "2,3,12,9"}, "pal", 10, 6, 8},
        {{"resize", "7", "5"}, "rgb", 7, 5, 24},
        {{"resize", "4", "30", "--area", "0,0,10,10"}, "pal", 4, 30, 8},
        {{"rotate", "30"}, "rgb", 0, 0, 24},
        {{"rotate", "-12.5", "--background", "0,0,255", "--area", "0,0,21,13"}, "pal", 0, 0, 8},
        {{"mirror", "both"}, "pal", 21, 13, 8},
        {{"pinch", "0.5"}, "rgb", 21, 13, 24},
        {{"pinch", "-1", "--area", "0,0,10,10"}, "pal", 21, 13, 24},
        {{"whirl", "90"}, "rgb", 21, 13, 24},
        {{"wave", "2.5", "4", "--phase", "1.5", "--clamp", "--radial"}, "rgb", 21, 13, 24},
        {{"polar", "100", "45", "--reverse", "--bottom-to-centre"}, "rgb", 21, 13, 24},
        {{"motion", "zoom", "5", "--area", "5,5,9,9"}, "rgb", 21, 13, 24},
        {{"motion", "spin", "5", "--angle", "30"}, "pal", 21, 13, 24},
        {{"motion", "linear", "3", "--angle=-45"}, "rgb", 21, 13, 24},
    };
    for (const Shape& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(Path(std::string(c.input) + ".bmp"));
        args.push_back(Path("out.bmp"));
        const Result r = Run(args);
        // Stops at a failed run, as out.bmp may still hold the picture of the previous case.
        ASSERT_EQ(r.code, 0) << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.err, "");
        DibGuard out(Load("out.bmp"));
        // For the rotations only growth is required, which leaves the rounding open. Turned by 30
        // degrees, 21 x 13 needs about 24.7 x 21.8.
        if (c.w) {
            EXPECT_EQ(GetDIBWidth(out), c.w) << c.args[0];
            EXPECT_EQ(GetDIBHeight(out), c.h) << c.args[0];
        } else {
            EXPECT_GT(GetDIBWidth(out), 21) << c.args[0];
            EXPECT_GT(GetDIBHeight(out), 13) << c.args[0];
        }
        EXPECT_EQ(GetDIBBitPerPixel(out), c.bits) << c.args[0];
    }
}

// Each expected picture is built from the input's own pixels by index, and the whole list is
// compared, so one misplaced pixel fails.
TEST_F(CliGeometry, CropAndMirrorMoveThePixels) {
    DibGuard in(TrueColourDib(9, 5));
    SaveDib("in.bmp", in);
    const std::vector<uint32_t> c = Colours(in);
    // Rows run from the top and are 9 pixels wide: pixel(2, 1) is index 11.
    auto pixel = [&](LONG x, LONG y) { return c[static_cast<size_t>(y * 9 + x)]; };

    // Right and bottom exclusive, as --area.
    ASSERT_EQ(Run({"crop", "2,1,5,4", Path("in.bmp"), Path("crop.bmp")}).code, 0);
    DibGuard crop(Load("crop.bmp"));
    std::vector<uint32_t> want;
    // Rows 1 to 3 and columns 2 to 4, nine pixels in the reading order that Colours uses.
    for (LONG y = 1; y < 4; ++y)
        for (LONG x = 2; x < 5; ++x) want.push_back(pixel(x, y));
    EXPECT_EQ(Colours(crop), want);

    ASSERT_EQ(Run({"mirror", "h", Path("in.bmp"), Path("h.bmp")}).code, 0);
    ASSERT_EQ(Run({"mirror", "v", Path("in.bmp"), Path("v.bmp")}).code, 0);
    DibGuard h(Load("h.bmp")), v(Load("v.bmp"));
    std::vector<uint32_t> left_right, top_bottom;
    // Column 0 of the h result comes from column 8, and row 0 of the v result from row 4; the
    // middle column and row stay in place.
    for (LONG y = 0; y < 5; ++y)
        for (LONG x = 0; x < 9; ++x) left_right.push_back(pixel(8 - x, y)), top_bottom.push_back(pixel(x, 4 - y));
    EXPECT_EQ(Colours(h), left_right);
    EXPECT_EQ(Colours(v), top_bottom);

    // A turn by 0 keeps the picture.
    ASSERT_EQ(Run({"rotate", "0", Path("in.bmp"), Path("r.bmp")}).code, 0);
    DibGuard r(Load("r.bmp"));
    EXPECT_EQ(Colours(r), c);
}

// All the rows of the table can be refused from the command line alone, so they share exit code 2.
// The crop after them needs the picture's size and gives 1.
TEST_F(CliGeometry, RefusesValuesTheLibraryCannotUse) {
    DibGuard in(TrueColourDib(8, 6));
    SaveDib("in.bmp", in);
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"crop", "1,2,3"}, "L,T,R,B needs 4 comma-separated integers"},
        {{"resize", "0", "5"}, "W must be 1 to 32767, not 0"},
        {{"resize", "5"}, "H needs 1 integer"},
        {{"rotate", "361"}, "DEGREES must be -360 to 360"},
        {{"rotate", "3", "--background", "256,0,0"}, "--background R,G,B must be 0 to 255, not 256"},
        {{"rotate", "1.2.3"}, "DEGREES needs 1 number"},
        {{"mirror", "x"}, "must be one of h|v|both, not 'x'"},
        {{"mirror", "h", "--area", "0,0,2,2"}, "mirror has no option --area"},
        {{"pinch", "0"}, "AMOUNT 0 leaves the picture unchanged"},
        {{"wave", "3", "0"}, "WAVELENGTH must be 1 to 100000, not 0"},
        {{"wave", "3", "4", "--clamp=1"}, "--clamp takes no value"},
        {{"polar", "101", "0"}, "ROUNDNESS must be 0 to 100"},
        {{"motion", "spin", "1"}, "spin needs LENGTH 2 or more"},
        {{"motion", "blur", "5"}, "must be one of zoom|spin|linear"},
        {{"motion", "zoom", "2.5"}, "LENGTH needs 1 integer"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // With resize 5 the height is missing, so this path is taken for H and refused as not
        // being an integer. The message therefore names H and not a missing file.
        args.push_back(Path("in.bmp"));
        args.push_back(Path("out.bmp"));
        const Result r = Run(args);
        EXPECT_EQ(r.code, 2) << c.args[0] << ": " << r.err;
        EXPECT_TRUE(OneErrorLine(r.err)) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // A rectangle outside the picture is known only once it is read.
    const Result outside = Run({"crop", "0,0,9,6", Path("in.bmp"), Path("out.bmp")});
    // The right edge of 9 is one more than the width of 8, while the bottom edge of 6 just fits.
    EXPECT_EQ(outside.code, 1);
    EXPECT_NE(outside.err.find("outside the picture (8x6)"), std::string::npos) << outside.err;
    // The table's cases use the same output name, so this also shows that none of them wrote a
    // picture.
    EXPECT_FALSE(fs::exists(dir_ / "out.bmp"));
}

// The help, the man page and the shell completion must show the same values and options that the
// operations accept.
TEST_F(CliGeometry, HelpManPageAndCompletionShowTheValues) {
    const struct {
        const char* op;
        // Searched for as a part of the help, so the longer lines of wave and motion may stop
        // before the rest of the usage.
        const char* usage;
        const char* exports;
    } cases[] = {
        {"crop", "teskor crop L,T,R,B INPUT OUTPUT", "QVImageCopy"},
        {"resize", "teskor resize W H [--area L,T,R,B] INPUT OUTPUT", "QVImageCopy"},
        {"rotate", "teskor rotate DEGREES [--area L,T,R,B] [--background R,G,B] INPUT OUTPUT", "QVRotate"},
        {"mirror", "teskor mirror h|v|both INPUT OUTPUT", "QVMirror"},
        {"wave", "teskor wave AMPLITUDE WAVELENGTH [--area L,T,R,B] [--phase RADIANS] [--clamp] [--radial]",
         "Wave"},
        {"motion", "teskor motion zoom|spin|linear LENGTH [--area L,T,R,B] [--angle DEGREES]", "Motion"},
    };
    for (const auto& c : cases) {
        // --help also where a value is due.
        const Result r = Run({c.op, "--help"});
        EXPECT_EQ(r.code, 0) << c.op;
        EXPECT_NE(r.out.find(std::string("Usage: ") + c.usage), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string("Library functions: ") + c.exports), std::string::npos) << r.out;
    }
    // The word after 3 is due to be the wavelength, yet --help must win over reading it as a
    // value.
    EXPECT_EQ(Run({"wave", "3", "--help"}).code, 0);
    const Result overview = Run({"--help"});
    EXPECT_NE(overview.out.find("  polar ROUNDNESS TURN"), std::string::npos) << overview.out;
    const Result man = Run({"--man"});
    EXPECT_NE(man.out.find(".B motion zoom|spin|linear LENGTH"), std::string::npos);
    // The man page escapes each hyphen with a backslash, and the C++ string doubles it: the text
    // searched for is \-\-bottom\-to\-centre.
    EXPECT_NE(man.out.find("\\-\\-bottom\\-to\\-centre"), std::string::npos);
    // The completion offers the options of the operation being written.
    const std::string script = Run({"--completion"}).out;
    // Written to a file because bash has to source it below.
    Save("completion.bash", Bytes8(script.begin(), script.end()));
    const struct {
        const char* words;
        // The index of the word being completed, counted from teskor as 0: in teskor wave 3 4 --r
        // it is 4.
        int current;
        const char* want;
    } completions[] = {{"teskor wave 3 4 --r", 4, "--radial"},
                       {"teskor blur 3 + motion zoom 5 --a", 7, "--area --angle"},
                       {"teskor rotate 30 --ba", 3, "--background"},
                       {"teskor crop 1,1,2,2 --r", 3, ""}};
    for (const auto& c : completions) {
        // Plays the part of the shell: it fills COMP_WORDS and COMP_CWORD, calls the completion
        // function and prints its reply joined with spaces. Bash is started by name because
        // std::system runs sh, which may not know arrays.
        const std::string cmd = "bash -c 'source " + Path("completion.bash") + "; COMP_WORDS=(" + c.words +
                                "); COMP_CWORD=" + std::to_string(c.current) + "; _teskor; echo \"${COMPREPLY[*]}\"' >" +
                                Path("reply.txt");
        ASSERT_EQ(std::system(cmd.c_str()), 0) << c.words;
        // The newline comes from echo. For crop, which has no option beginning with --r, it is all
        // that is printed.
        EXPECT_EQ(Slurp(dir_ / "reply.txt"), std::string(c.want) + "\n") << c.words;
    }
}

// The same two steps are run once as separate commands through a.bmp and once joined by a plus
// sign.
TEST_F(CliGeometry, OptionsBelongToTheirStepInAPipeline) {
    DibGuard in(TrueColourDib(12, 8));
    SaveDib("in.bmp", in);
    ASSERT_EQ(Run({"rotate", "90", "--background", "0,0,0", Path("in.bmp"), Path("a.bmp")}).code, 0);
    ASSERT_EQ(Run({"mirror", "h", Path("a.bmp"), Path("b.bmp")}).code, 0);
    // The background stands before the plus sign and so belongs to rotate; mirror then starts with
    // its own words.
    const Result r = Run({"rotate", "90", "--background", "0,0,0", "+", "mirror", "h", Path("in.bmp"), Path("p.bmp")});
    ASSERT_EQ(r.code, 0) << r.err;
    DibGuard one(Load("b.bmp")), piped(Load("p.bmp"));
    // BMP keeps the pixels exactly, so going through a file gives no excuse for a difference.
    EXPECT_EQ(Colours(piped), Colours(one));
    // The progress line runs for an export without a callback too.
    CliRun::env_ = "TESKOR_PROGRESS=1 ";
    const Result shown = Run({"whirl", "45", "+", "crop", "0,0,4,4", Path("in.bmp"), Path("c.bmp")});
    EXPECT_EQ(shown.code, 0);
    // Each step reports under its own name and must reach the end, so both lines are looked for.
    EXPECT_NE(shown.err.find("whirl 100%"), std::string::npos);
    EXPECT_NE(shown.err.find("crop 100%"), std::string::npos);
}

}  // namespace
