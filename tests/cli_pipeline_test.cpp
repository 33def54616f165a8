// Pipelines (several operations in one run) and batches (several inputs
// into a folder).
#include "cli_support.h"

using namespace cli_test;

namespace {

// The channels wrap at 256: x = 20, y = 12 gives 20 * 13 + 12 = 272 in the first byte, stored as
// 16.
HGLOBAL Smooth(LONG w, LONG h) {
    return MakeDib24(w, h, [](LONG x, LONG y, BYTE* p) {
        p[0] = static_cast<BYTE>(x * 13 + y);
        p[1] = static_cast<BYTE>(y * 17);
        p[2] = static_cast<BYTE>((x * 5) ^ (y * 3));
    });
}

using CliPipeline = CliRun;

TEST_F(CliPipeline, StepsRunInOrderWithoutIntermediateFiles) {
    DibGuard in(Smooth(21, 13));
    SaveDib("in.bmp", in);
    // Each step alone, through files.
    ASSERT_EQ(Run({"blur", "5", "--area", "2,2,18,11", Path("in.bmp"), Path("a.bmp")}).code, 0);
    ASSERT_EQ(Run({"sharpen", "4", Path("a.bmp"), Path("b.bmp")}).code, 0);
    ASSERT_EQ(Run({"convert", "4", Path("b.bmp"), Path("c.bmp")}).code, 0);
    // The same in one run.
    const Result r =
        Run({"blur", "5", "--area", "2,2,18,11", "+", "sharpen", "4", "+", "convert", "4", Path("in.bmp"), Path("p.bmp")});
    ASSERT_EQ(r.code, 0) << r.err;
    DibGuard one(Load("c.bmp")), piped(Load("p.bmp"));
    EXPECT_EQ(Bytes(piped), Bytes(one));
    // The exact file set shows that the piped run left no intermediate file behind. The tool's
    // captured output is not listed because Run deletes it before returning.
    EXPECT_EQ(Files(), (std::set<std::string>{"in.bmp", "a.bmp", "b.bmp", "c.bmp", "p.bmp"}));

    // Two inversions give the picture back.
    ASSERT_EQ(Run({"invert", "+", "invert", Path("in.bmp"), Path("same.bmp")}).code, 0);
    DibGuard same(Load("same.bmp"));
    EXPECT_EQ(Colours(same), Colours(in));

    // A failing step stops the run before anything is written.
    const Result bad = Run({"invert", "+", "blur", "3", "--area", "0,0,99,99", Path("in.bmp"), Path("x.bmp")});
    // The area is well formed but larger than the 21 x 13 picture, so it can be judged only
    // against a picture's size. It still counts as a wrong argument, status 2, and not as a failed
    // file, status 1.
    EXPECT_EQ(bad.code, 2);
    EXPECT_TRUE(OneErrorLine(bad.err)) << bad.err;
    EXPECT_NE(bad.err.find("blur --area"), std::string::npos) << bad.err;
    EXPECT_FALSE(fs::exists(dir_ / "x.bmp"));
}

TEST_F(CliPipeline, BatchDoesEveryFileAndReportsTheFailures) {
    DibGuard a(Smooth(5, 4)), b(Smooth(3, 3));
    SaveDib("a.bmp", a);
    // The empty file stands between two good ones, so the run must carry on past a failure to
    // reach c.bmp.
    Save("b.png", Bytes8{});
    SaveDib("c.bmp", b);
    const Result r = Run({"invert", "+", "grey", "-o", Path("out"), Path("a.bmp"), Path("b.png"), Path("c.bmp")});
    EXPECT_EQ(r.code, 1);
    // Standard output lists the successes alone, in argument order, while b.png appears only in
    // the error line.
    EXPECT_EQ(r.out, Path("a.bmp") + " -> " + Path("out/a.bmp") + "\n" + Path("c.bmp") + " -> " + Path("out/c.bmp") + "\n");
    EXPECT_TRUE(OneErrorLine(r.err)) << r.err;
    EXPECT_NE(r.err.find("b.png"), std::string::npos);
    std::set<std::string> made;
    // The test does not create this folder, so the tool has to.
    for (const auto& e : fs::directory_iterator(dir_ / "out")) made.insert(e.path().filename().string());
    EXPECT_EQ(made, (std::set<std::string>{"a.bmp", "c.bmp"}));
    DibGuard grey(Load("out/c.bmp"));
    // The input had 24 bits, so a depth of 8 shows that the second step also ran for the file
    // after the failure.
    EXPECT_EQ(Header(grey).biBitCount, 8);

    // All good: status 0; --format chooses the outputs' extension.
    const Result ok = Run({"invert", "--format", "png", "-o", Path("png"), Path("a.bmp"), Path("c.bmp")});
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_TRUE(fs::exists(dir_ / "png" / "a.png"));
    EXPECT_TRUE(fs::exists(dir_ / "png" / "c.png"));
}

}  // namespace
