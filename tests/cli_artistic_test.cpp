// The tool's artistic filters and surface effects: curl, oil, edge, noise,
// spray, jiggle, pixelfix and warp with its frames.
#include "cli_support.h"

using namespace cli_test;

namespace {

using CliArtistic = CliRun;

TEST_F(CliArtistic, EveryOperationWritesATrueColourPictureOfItsSize) {
    DibGuard rgb(TrueColourDib(30, 20)), pal(PaletteDib(30, 20, 8, 100));
    SaveDib("rgb.bmp", rgb);
    SaveDib("pal.bmp", pal);
    // Each entry holds an operation with its options but no file names; the loop below appends the
    // input and output paths. The areas have to fit the 30 by 20 pictures saved above.
    const std::vector<std::vector<std::string>> runs = {
        {"curl"},
        {"curl", "--corner", "bottom-left", "--across", "--transpose", "--shadow", "--opacity", "30", "--back",
         "0,0,255", "--area", "2,2,28,18"},
        {"curl", "--keep", "--uncovered", "9,9,9"},
        {"oil", "3"},
        {"oil", "7", "--area", "5,5,25,15"},
        {"edge", "10"},
        {"edge", "5", "--area", "0,0,10,10"},
        {"noise", "30"},
        {"noise", "30", "--gaussian", "--mono"},
        {"noise", "1", "--channels", "10,20,30", "--area", "2,2,8,8"},
        {"spray", "10", "--seed", "4"},
        {"jiggle", "8", "5", "--mode", "random"},
        {"jiggle", "4", "3", "--mode", "triangle", "--area", "10,0,20,20"},
        {"pixelfix", "0"},
        {"warp", "2", "--map", "saturation", "--force", "50", "--turn", "45", "--jitter", "1"},
    };
    for (const auto& run : runs)
        for (const char* input : {"rgb.bmp", "pal.bmp"}) {
            // A copy is extended, so the entry itself stays without paths and can be used again
            // for the second input.
            std::vector<std::string> args = run;
            args.push_back(Path(input));
            args.push_back(Path("out.bmp"));
            const Result r = Run(args);
            // All runs write the same out.bmp. Stopping on a failed run keeps the checks below
            // from measuring the picture an earlier run left there.
            ASSERT_EQ(r.code, 0) << run[0] << ": " << r.err;
            DibGuard out(Load("out.bmp"));
            EXPECT_EQ(GetDIBWidth(out), 30) << run[0];
            EXPECT_EQ(GetDIBHeight(out), 20) << run[0];
            // This holds for pal.bmp as well: an 8-bit palette picture goes in and a 24-bit one
            // must come out.
            EXPECT_EQ(GetDIBBitPerPixel(out), 24) << run[0];
        }
}

TEST_F(CliArtistic, SeedsRepeatAndPlainAreasStayPlain) {
    DibGuard in(TrueColourDib(24, 16));
    SaveDib("in.bmp", in);
    // Seed 5 runs twice into the same s5.bmp, so the second run also has to succeed over an
    // existing file.
    for (const char* seed : {"5", "5", "6"})
        ASSERT_EQ(Run({"spray", "20", "--seed", seed, Path("in.bmp"), Path(std::string("s") + seed + ".bmp")}).code, 0);
    // This run gets a name of its own, because the repeated run above overwrote its predecessor
    // and left nothing to compare with.
    ASSERT_EQ(Run({"spray", "20", "--seed", "5", Path("in.bmp"), Path("again.bmp")}).code, 0);
    DibGuard five(Load("s5.bmp")), again(Load("again.bmp")), six(Load("s6.bmp"));
    EXPECT_EQ(Bytes(five), Bytes(again));
    // A spray that ignored its seed would pass the comparison above; this one would catch it.
    EXPECT_NE(Bytes(five), Bytes(six));

    // A flat picture has no edges and nothing to mend; no jiggle moves nothing.
    DibGuard flat(MakeDib24(12, 9, [](LONG, LONG, BYTE* p) { p[0] = 40, p[1] = 90, p[2] = 200; }));
    SaveDib("flat.bmp", flat);
    ASSERT_EQ(Run({"edge", "10", Path("flat.bmp"), Path("edge.bmp")}).code, 0);
    DibGuard edge(Load("edge.bmp"));
    const std::vector<uint32_t> e = Colours(edge);
    // Only the inner pixels are checked, x from 1 to 10 and y from 1 to 7 of the 12 by 9 picture;
    // the outermost rows and columns are left open. The first one looked at is 1 * 12 + 1 = 13.
    for (LONG y = 1; y < 8; ++y)
        for (LONG x = 1; x < 11; ++x) EXPECT_EQ(e[static_cast<size_t>(y * 12 + x)], 0u) << x << "," << y;
    ASSERT_EQ(Run({"pixelfix", "0", Path("flat.bmp"), Path("fix.bmp")}).code, 0);
    ASSERT_EQ(Run({"jiggle", "5", "0", Path("in.bmp"), Path("still.bmp")}).code, 0);
    DibGuard fix(Load("fix.bmp")), still(Load("still.bmp"));
    EXPECT_EQ(Colours(fix), Colours(flat));
    // The unmoved picture is compared with the varied input, since a shift within the flat one
    // would not show.
    EXPECT_EQ(Colours(still), Colours(in));
}

TEST_F(CliArtistic, CurlUncoversTheCornerItIsGiven) {
    DibGuard in(TrueColourDib(40, 30));
    SaveDib("in.bmp", in);
    // Coordinates count from the top left, so the last pixel of the 40 by 30 picture is (39, 29).
    const struct {
        const char* corner;
        LONG x, y;  // the corner pixel, uncovered
    } cases[] = {{"top-right", 39, 0}, {"top-left", 0, 0}, {"bottom-right", 39, 29}, {"bottom-left", 0, 29}};
    for (const auto& c : cases) {
        ASSERT_EQ(Run({"curl", "--corner", c.corner, "--uncovered", "255,0,0", Path("in.bmp"), Path("out.bmp")}).code, 0);
        DibGuard out(Load("out.bmp"));
        const std::vector<uint32_t> px = Colours(out);
        // Colours packs a pixel with red in the high byte, so the uncovered 255,0,0 reads as
        // 0xFF0000. The bottom-left corner, for instance, is found at 29 * 40 + 0 = 1160.
        EXPECT_EQ(px[static_cast<size_t>(c.y * 40 + c.x)], 0xFF0000u) << c.corner;
        // The opposite corner lies flat.
        const size_t opposite = static_cast<size_t>((29 - c.y) * 40 + (39 - c.x));
        EXPECT_EQ(px[opposite], Colours(in)[opposite]) << c.corner;
    }
}

TEST_F(CliArtistic, WarpWritesEveryPassAsAFrame) {
    DibGuard in(TrueColourDib(16, 12));
    SaveDib("in.bmp", in);
    // The folder is made before the run; the failing run at the end of this test relies on its own
    // folder, none, not being there.
    fs::create_directory(dir_ / "frames");
    const Result r = Run({"warp", "3", "--frames", Path("frames/w"), Path("in.bmp"), Path("out.bmp")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("3 passes written"), std::string::npos) << r.err;
    // A set, because the directory iterator returns names in no fixed order. Comparing whole sets
    // also shows that no extra frame was written. The option's value acts as a prefix: frames/w
    // becomes w-001.png and so on.
    std::set<std::string> frames;
    for (const auto& f : fs::directory_iterator(dir_ / "frames")) frames.insert(f.path().filename().string());
    EXPECT_EQ(frames, (std::set<std::string>{"w-001.png", "w-002.png", "w-003.png"}));
    // The last pass is the result.
    DibGuard last(Load("frames/w-003.png")), out(Load("out.bmp"));
    EXPECT_EQ(Colours(last), Colours(out));

    // A frame that cannot be written fails the run and writes no output.
    const Result bad = Run({"warp", "2", "--frames", Path("none/w"), Path("in.bmp"), Path("x.bmp")});
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find("none/w-001.png"), std::string::npos) << bad.err;
    EXPECT_FALSE(fs::exists(dir_ / "x.bmp"));
}

TEST_F(CliArtistic, RefusesValuesTheLibraryCannotUse) {
    DibGuard in(TrueColourDib(10, 8));
    // The input is a real picture, so a refusal below cannot come from a missing file.
    SaveDib("in.bmp", in);
    const struct {
        std::vector<std::string> args;
        const char* says;
        // Cases that give no code expect 2, for arguments refused by themselves. The two that
        // expect 1 depend on the picture: an amplitude of 10 is too much for its 10 pixels, and 3
        // is too much for an area running from 0 to 3.
        int code = 2;
    } cases[] = {
        {{"oil", "256"}, "SIZE must be 0 to 255"},
        {{"edge", "0"}, "SCALE must be 1 to 10000"},
        {{"noise", "0"}, "AMOUNT must be 1 to 255, not 0"},
        {{"noise", "5", "--channels", "1,0,1"}, "--channels R,G,B must be 1 to 255, not 0"},
        {{"noise", "5", "--mono", "--channels", "1,2,3"}, "--mono takes one AMOUNT"},
        {{"spray", "-1"}, "ROUGHNESS must be 0 to 10000"},
        {{"jiggle", "0", "2"}, "PERIOD must be 1 to 100000, not 0"},
        {{"jiggle", "4", "2", "--mode", "square"}, "must be one of sine|triangle|random"},
        {{"jiggle", "4", "10"}, "AMPLITUDE must be less than the width of 10 pixels", 1},
        {{"jiggle", "4", "3", "--area", "0,0,3,8"}, "less than the width of 3 pixels", 1},
        {{"pixelfix", "256"}, "THRESHOLD must be 0 to 255"},
        {{"warp", "0"}, "PASSES must be 1 to 1000, not 0"},
        {{"warp", "2", "--map", "colour"}, "must be one of hue|saturation|lightness"},
        {{"warp", "2", "--area", "0,0,2,2"}, "warp has no option --area"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(Path("in.bmp"));
        args.push_back(Path("out.bmp"));
        const Result r = Run(args);
        EXPECT_EQ(r.code, c.code) << c.args[0] << ": " << r.err;
        EXPECT_TRUE(OneErrorLine(r.err)) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // No case may write out.bmp, so the name stays unused through the whole loop and the check
        // means the same for the last case as for the first.
        EXPECT_FALSE(fs::exists(dir_ / "out.bmp"));
    }
}

}  // namespace
