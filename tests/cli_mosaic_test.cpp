// The tool's mosaic: its named options, the seed and the refusals.
#include "cli_support.h"

using namespace cli_test;

namespace {

using CliMosaic = CliRun;

// Each option set runs on a 24-bit and a 4-bit picture, and both must give a 24-bit result of the
// input's size. The set with -90 also shows that a value starting with a minus sign is taken as
// the angle and not as an option.
TEST_F(CliMosaic, OptionsReachTheTilesAndTheSeedRepeatsThem) {
    DibGuard rgb(TrueColourDib(60, 40)), pal(PaletteDib(60, 40, 4, 16));
    SaveDib("rgb.bmp", rgb);
    SaveDib("pal.bmp", pal);
    const std::vector<std::vector<std::string>> runs = {
        {"mosaic"},
        {"mosaic", "--hex", "--tile", "80", "--bevel", "0", "--grout-width", "0", "--randomness", "0"},
        {"mosaic", "--antialias", "--rough", "--light-angle", "-90", "--light", "255,255,0", "--area", "10,5,50,35"},
    };
    for (const auto& run : runs)
        for (const char* input : {"rgb.bmp", "pal.bmp"}) {
            std::vector<std::string> args = run;
            args.push_back(Path(input));
            args.push_back(Path("out.bmp"));
            const Result r = Run(args);
            // The test has to stop here on failure: out.bmp is reused by every run, so Load could
            // otherwise pick up the picture of the run before.
            ASSERT_EQ(r.code, 0) << r.err;
            DibGuard out(Load("out.bmp"));
            EXPECT_EQ(GetDIBWidth(out), 60);
            EXPECT_EQ(GetDIBHeight(out), 40);
            EXPECT_EQ(GetDIBBitPerPixel(out), 24);
        }

    // Wide grout of a pure colour: that colour shows between the tiles.
    ASSERT_EQ(Run({"mosaic", "--grout", "255,0,255", "--grout-width", "40", "--randomness", "0", Path("rgb.bmp"),
                   Path("grout.bmp")})
                  .code,
              0);
    DibGuard grout(Load("grout.bmp"));
    const std::vector<uint32_t> g = Colours(grout);
    // The picture has 60 x 40 = 2400 pixels, so this asks for more than 2.5 percent of them in
    // exactly the grout colour.
    EXPECT_GT(std::count(g.begin(), g.end(), 0xFF00FFu), 60);

    // The same seed gives the same tiles after any earlier step.
    ASSERT_EQ(Run({"mosaic", "--seed", "7", Path("rgb.bmp"), Path("a.bmp")}).code, 0);
    ASSERT_EQ(Run({"mosaic", "+", "mosaic", "--seed", "7", Path("rgb.bmp"), Path("b.bmp")}).code, 0);
    ASSERT_EQ(Run({"mosaic", "--seed", "7", Path("b.bmp"), Path("b2.bmp")}).code, 0);
    // c.bmp is the first step of the b.bmp run on its own, and c2.bmp is the seeded second step on
    // top of it. The two results can match byte for byte only if the unseeded step also repeats
    // itself from run to run.
    ASSERT_EQ(Run({"mosaic", Path("rgb.bmp"), Path("c.bmp")}).code, 0);
    ASSERT_EQ(Run({"mosaic", "--seed", "7", Path("c.bmp"), Path("c2.bmp")}).code, 0);
    DibGuard b(Load("b.bmp")), c2(Load("c2.bmp")), a(Load("a.bmp"));
    EXPECT_EQ(Bytes(b), Bytes(c2));
    ASSERT_EQ(Run({"mosaic", "--seed", "8", Path("rgb.bmp"), Path("d.bmp")}).code, 0);
    DibGuard d(Load("d.bmp"));
    EXPECT_NE(Bytes(a), Bytes(d));
}

TEST_F(CliMosaic, RefusesValuesTheLibraryCannotUse) {
    DibGuard in(TrueColourDib(30, 20));
    SaveDib("in.bmp", in);
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"mosaic", "--tile", "19"}, "--tile TENTHS must be 20 to 100000, not 19"},
        {{"mosaic", "--randomness", "101"}, "--randomness PERCENT must be 0 to 100"},
        {{"mosaic", "--grout", "1,2"}, "--grout R,G,B needs 3 comma-separated integers"},
        {{"mosaic", "--seed"}, "--seed needs N"},
        {{"mosaic", "--hex=1"}, "--hex takes no value"},
        {{"mosaic", "--tiles", "30"}, "mosaic has no option --tiles"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // The bare --seed must stay the last argument, or the input path would follow it as its
        // value.
        if (c.args.back() != "--seed") args.push_back(Path("in.bmp")), args.push_back(Path("out.bmp"));
        const Result r = Run(args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_TRUE(OneErrorLine(r.err)) << r.err;
        // The text is searched for as a fragment, so the wording around it may change.
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

}  // namespace
