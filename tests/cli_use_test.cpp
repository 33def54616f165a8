// The tool as people use it: interrupted writes, links and permissions,
// transparency, refused values, progress lines, and reductions that keep
// what needs no reduction.
#include "cli_support.h"
#include "library_ops.h"
#include "operations.h"

#include <fcntl.h>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace cli_test;

namespace {

// A 24-bit picture of many colours.
HGLOBAL Smooth(LONG w, LONG h) {
    // Each sum is cut to its low byte, so values wrap past 255. The bytes lie blue, green, red:
    // pixel (1, 2) gets blue 7 + 2 = 9, green 10 + (1 ^ 2) = 13 and red 3 ^ 22 = 21.
    return MakeDib24(w, h, [](LONG x, LONG y, BYTE* p) {
        p[0] = static_cast<BYTE>(x * 7 + y);
        p[1] = static_cast<BYTE>(y * 5 + (x ^ y));
        p[2] = static_cast<BYTE>((x * 3) ^ (y * 11));
    });
}

// Colours gives one value per pixel, so the set's size counts the colours really used, not the
// entries of a table.
std::set<uint32_t> Distinct(HGLOBAL dib) {
    const std::vector<uint32_t> c = Colours(dib);
    return {c.begin(), c.end()};
}

using CliUse = CliRun;

TEST_F(CliUse, SignalDuringTheWriteLeavesNoTemporaryFile) {
    DibGuard in(Smooth(64, 64));
    SaveDib("in.bmp", in);
    // A file-size limit stops the write with SIGXFSZ half-way through the
    // output, as Ctrl-C or SIGTERM would: the same handler removes the
    // temporary file and ends the tool by the signal.
    const pid_t child = fork();
    // Only the parent can fail here; from here on the child must leave by execl or _exit, or it
    // would go on running the test program as a second copy.
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The pixels alone take 64 x 64 x 3 = 12288 bytes, so the write is sure to cross 4096. The
        // limit is set after fork, which spares the test itself, and it survives execl.
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execl(TESKOR_CLI_PATH, "teskor", "invert", Path("in.bmp").c_str(), Path("out.bmp").c_str(), nullptr);
        // Reached only when execl fails. _exit skips the exit handlers and stream buffers copied
        // from the parent, and a plain exit with 127 makes the WIFSIGNALED check below fail.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
    // The default action of SIGXFSZ would end the tool by the same signal, so this listing is what
    // shows that the temporary file was removed. It also shows that no partial out.bmp appeared.
    EXPECT_EQ(Files(), (std::set<std::string>{"in.bmp"}));
}

TEST_F(CliUse, InterruptedWriteLeavesNoTemporaryFile) {
    // A picture whose file takes a while to write; the signal is sent as
    // soon as the temporary file appears.
    DibGuard in(MakeDib({.width = 3000, .height = 3000, .bits = 24}));
    SaveDib("in.bmp", in);
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        int interrupted = 0;
        // The tool may finish before the signal arrives, so one attempt proves little. Up to six
        // runs are made for each signal, stopping early after two that really died by it.
        for (int attempt = 0; attempt < 6 && interrupted < 2; ++attempt) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                const int null = open("/dev/null", O_WRONLY);
                dup2(null, 2);
                execl(TESKOR_CLI_PATH, "teskor", "invert", Path("in.bmp").c_str(), Path("out.bmp").c_str(), nullptr);
                _exit(127);
            }
            bool seen = false;
            int status = 0;
            // With WNOHANG a result of 0 means the child still runs. A child that ends unseen is
            // reaped here and the loop stops. Once seen is set, waitpid is not called again, so
            // the child stays unreaped and its process id cannot pass to another process before
            // the kill.
            while (!seen && waitpid(child, &status, WNOHANG) == 0) {
                for (const auto& e : fs::directory_iterator(dir_))
                    if (e.path().filename().string().rfind(".out.bmp.", 0) == 0) seen = true;
            }
            if (seen) {
                kill(child, sig);
                // This wait blocks, so the directory is listed only after the tool has ended and
                // had its chance to clean up.
                ASSERT_EQ(waitpid(child, &status, 0), child);
            }
            // A run that completed in spite of the signal exits normally. It does not count as
            // interrupted, but the check for leftovers below still applies to it.
            if (WIFSIGNALED(status)) {
                EXPECT_EQ(WTERMSIG(status), sig);
                ++interrupted;
            }
            // Interrupted or done, never a temporary file left.
            std::set<std::string> files = Files();
            // A completed run rightly leaves out.bmp, so it is taken out before comparing. Any
            // other extra name is a leftover.
            files.erase("out.bmp");
            EXPECT_EQ(files, (std::set<std::string>{"in.bmp"}));
            // Clears the way for the next attempt; removing a file that does not exist is no error
            // for fs::remove.
            fs::remove(dir_ / "out.bmp");
        }
        EXPECT_GE(interrupted, 1);  // the signal came during the write at least once
    }
}

TEST_F(CliUse, WritesThroughALinkAndKeepsTheFilesMode) {
    DibGuard in(Smooth(4, 3));
    SaveDib("in.bmp", in);
    // These three bytes are no PNG, so loading target.png after the run can succeed only if the
    // tool replaced its contents.
    Save("target.png", Bytes8{'o', 'l', 'd'});
    ASSERT_EQ(chmod(Path("target.png").c_str(), 0600), 0);
    fs::create_directory(dir_ / "sub");
    // A relative link is resolved from the directory that holds it, so ../target.png means the
    // file beside sub, whatever the working directory is.
    fs::create_symlink("../target.png", dir_ / "sub" / "link.png");
    const Result r = Run({"invert", Path("in.bmp"), Path("sub/link.png")});
    ASSERT_EQ(r.code, 0) << r.err;
    // Renaming a finished temporary file onto the link's own path would turn the link into a plain
    // file and leave target.png old.
    EXPECT_TRUE(fs::is_symlink(dir_ / "sub" / "link.png"));
    EXPECT_EQ(fs::directory_iterator(dir_ / "sub")->path().filename(), "link.png");  // nothing else there
    DibGuard out(Load("target.png"));
    EXPECT_EQ(Header(out).biWidth, 4);
    struct stat st {};
    ASSERT_EQ(stat(Path("target.png").c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the permissions with the set-id and
    // sticky bits. A newly created file would commonly get a wider mode than 0600.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Files(), (std::set<std::string>{"in.bmp", "target.png", "sub"}));
}

TEST_F(CliUse, TransparencyIsFlattenedOntoTheBackground) {
    // Black strokes on transparency, as an RGBA file and as a palette file.
    Save("rgba.png", PngFile({.width = 2, .colour_type = PNG_COLOR_TYPE_RGBA, .rows = {{0, 0, 0, 255, 0, 0, 0, 0}}}));
    // Both palette entries are black and only entry 1 is transparent. The row byte 0x40 is 01 in
    // its top two bits, so pixel 0 uses entry 0 and pixel 1 entry 1; alpha alone tells them apart.
    Save("pal.png", PngFile({.width = 2, .colour_type = PNG_COLOR_TYPE_PALETTE, .bit_depth = 1,
                             .palette = {{0, 0, 0}, {0, 0, 0}}, .trans = {255, 0}, .rows = {{0x40}}}));
    // An empty background stands for the default, white. The other two cases cover both ways to
    // attach the value and both notations, hexadecimal and decimal.
    struct Case {
        std::vector<std::string> background;
        uint32_t under;
    } cases[] = {{{}, 0xFFFFFF}, {{"--background", "#FF8000"}, 0xFF8000}, {{"--background=0,0,255"}, 0x0000FF}};
    for (const char* file : {"rgba.png", "pal.png"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << file << " " << (c.background.empty() ? "" : c.background.back()));
            std::vector<std::string> args = {"convert", "24"};
            args.insert(args.end(), c.background.begin(), c.background.end());
            args.insert(args.end(), {Path(file), Path("out.png")});
            const Result r = Run(args);
            ASSERT_EQ(r.code, 0) << r.err;
            DibGuard out(Load("out.png"));
            // The opaque pixel stays black under every background, and the transparent one takes
            // the background's colour exactly.
            EXPECT_EQ(Colours(out), (std::vector<uint32_t>{0x000000, c.under}));
        }
        const Result info = Run({"info", Path(file)});
        EXPECT_NE(info.out.find("flattened onto #FFFFFF"), std::string::npos) << info.out;
    }
    // A 32-bit BMP with an alpha mask; one whose alpha is all 0 is opaque.
    const BmpSpec bmp{.header_size = 124, .width = 2, .height = 1, .bits = 32, .compression = 3,
                      .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, .rows = {{0, 0, 0, 255, 9, 9, 9, 0}}};
    Save("alpha.bmp", BmpFile(bmp));
    BmpSpec opaque = bmp;
    opaque.rows = {{0, 0, 0, 0, 9, 9, 9, 0}};
    Save("opaque.bmp", BmpFile(opaque));
    // Inverting twice gives the colours back, so the output shows what the tool made of the
    // input's alpha while still passing through an operation.
    ASSERT_EQ(Run({"invert", "+", "invert", Path("alpha.bmp"), Path("a.png")}).code, 0);
    ASSERT_EQ(Run({"invert", "+", "invert", Path("opaque.bmp"), Path("o.png")}).code, 0);
    DibGuard a(Load("a.png")), o(Load("o.png"));
    EXPECT_EQ(Colours(a), (std::vector<uint32_t>{0x000000, 0xFFFFFF}));
    // The second pixel has alpha 0 as in alpha.bmp, yet keeps its 9, 9, 9, because no pixel of
    // this file has any other alpha.
    EXPECT_EQ(Colours(o), (std::vector<uint32_t>{0x000000, 0x090909}));

    // A palette file keeps its depth: only its table is flattened.
    ASSERT_EQ(Run({"invert", Path("pal.png"), Path("inv.png")}).code, 0);
    DibGuard inv(Load("inv.png"));
    EXPECT_EQ(Header(inv).biBitCount, 1);
    // Flattening comes before the operation: the table becomes black and white, and inverting it
    // gives white and black. Inverting first would give two other colours.
    EXPECT_EQ(Colours(inv), (std::vector<uint32_t>{0xFFFFFF, 0x000000}));
}

TEST_F(CliUse, ValuesWithoutEffectOrCappedAreRefusedWithTheRange) {
    DibGuard in(Smooth(4, 3));
    SaveDib("in.bmp", in);
    // The field says is a piece of text the error line must contain. The two long brightness
    // values exceed a 32-bit and a 64-bit integer, so a number that overflows must be refused like
    // any other, not wrapped into the range.
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"gamma", "5"}, "11 to 30"},
        {{"gamma", "50"}, "11 to 30"},
        {{"brightness", "0"}, "unchanged"},
        {{"brightness", "256"}, "-255 to 255"},
        {{"brightness", "99999999999999"}, "out of range (-255 to 255)"},
        {{"brightness", "-99999999999999999999"}, "out of range"},
        {{"sharpen", "0"}, "-100 to 9"},
        {{"bleed", "0"}, "1 to 100"},
        {{"reduce", "300"}, "2 to 256"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {Path("in.bmp"), Path("out.png")});
        const Result r = Run(args);
        // A refused value ends with code 2, unlike the code 1 expected when a reducer is not in
        // the build.
        EXPECT_EQ(r.code, 2) << c.args[0] << " " << c.args[1];
        EXPECT_TRUE(OneErrorLine(r.err)) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // Both ends of the range named in the message are themselves accepted.
    for (const char* ok : {"11", "30"}) EXPECT_EQ(Run({"gamma", ok, Path("in.bmp"), Path("out.png")}).code, 0) << ok;
}

// The percentages of a progress line in order of appearance.
std::vector<int> Percentages(const std::string& err, const std::string& label) {
    std::vector<int> got;
    // Each search starts behind the last label found, so the loop moves on and ends when no label
    // is left.
    for (size_t at = 0; (at = err.find(label, at)) != std::string::npos;) {
        at += label.size();
        size_t end = at;
        while (end < err.size() && std::isdigit(static_cast<unsigned char>(err[end]))) ++end;
        // Digits count only when a % follows directly: a label followed by "50%" gives 50, while
        // one followed by other text is passed over. The end > at test keeps an empty string from
        // std::stoi, which would throw.
        if (end > at && end < err.size() && err[end] == '%') got.push_back(std::stoi(err.substr(at, end - at)));
    }
    return got;
}

TEST_F(CliUse, ProgressLinesNameTheStageAndCountTheAreasRows) {
    env_ = "TESKOR_PROGRESS=1 ";
    DibGuard in(Smooth(40, 300));
    SaveDib("in.bmp", in);
    for (const char* op : {"invert", "brightness", "gamma", "sharpen", "bleed"}) {
        SCOPED_TRACE(op);
        std::vector<std::string> args = {op};
        // invert takes no value, and gamma needs its own because 5 lies below its range of 11 to
        // 30.
        if (std::string(op) != "invert") args.push_back(std::string(op) == "gamma" ? "20" : "5");
        args.insert(args.end(), {Path("in.bmp"), Path("out.bmp")});
        const Result r = Run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::vector<int> p = Percentages(r.err, std::string("teskor: ") + op + " ");
        ASSERT_GE(p.size(), 3u) << r.err;  // 300 rows in bands of 64
        EXPECT_EQ(p.front(), 0);
        EXPECT_EQ(p.back(), 100);
        EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
    }
    // An area in the top half of a bottom-up picture starts at 0 %.
    const Result blur = Run({"blur", "3", "--area", "0,0,40,100", Path("in.bmp"), Path("out.bmp")});
    ASSERT_EQ(blur.code, 0) << blur.err;
    const std::vector<int> p = Percentages(blur.err, "teskor: blur ");
    ASSERT_FALSE(p.empty()) << blur.err;
    EXPECT_EQ(p.front(), 0);
    EXPECT_GT(p.size(), 2u);
    EXPECT_EQ(p.back(), 100);

    // The median-cut reduction's stages in English, never the dialog's own texts.
    const Result r = Run({"convert", "8", Path("in.bmp"), Path("out.bmp")});
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* stage : {"convert: histogram ", "convert: palette ", "convert: mapping ", "convert: writing "})
        EXPECT_NE(r.err.find(stage), std::string::npos) << stage << " in " << r.err;
    EXPECT_EQ(r.err.find("Schritt"), std::string::npos);
    EXPECT_EQ(r.err.find("to 15"), std::string::npos);
}

TEST_F(CliUse, BandsGiveTheBytesOfOneCall) {
    env_ = "TESKOR_PROGRESS=1 ";
    DibGuard in(Smooth(23, 150));
    SaveDib("in.bmp", in);
    // The same left, top, right and bottom as the --area option below. Both the area's 120 rows
    // and the picture's 150 exceed a band of 64, so the work crosses band borders either way.
    RECT area{3, 20, 20, 140};
    struct Case {
        const char* op;
        int value;
        DibHandle (*effect)(DibHandle, int, RECT*, ProgressProc);
    } cases[] = {{"sharpen", 6, lib::Better}, {"sharpen", -30, lib::Better}, {"bleed", 40, lib::Bled}};
    for (const Case& c : cases) {
        // The lib entries are pointers that may be null when the library lacks the function; such
        // a case is skipped, not failed.
        if (!c.effect) continue;
        for (bool with_area : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.op << " " << c.value << (with_area ? " with area" : ""));
            std::vector<std::string> args = {c.op, std::to_string(c.value)};
            if (with_area) args.insert(args.end(), {"--area", "3,20,20,140"});
            args.insert(args.end(), {Path("in.bmp"), Path("out.bmp")});
            ASSERT_EQ(Run(args).code, 0);
            RECT whole{0, 0, 23, 150};
            // The expected picture comes from a single library call over the whole rectangle.
            // Sharpening or bleeding that lost its neighbours at a band border would differ from
            // it there.
            DibGuard want(c.effect(in, c.value, with_area ? &area : &whole, nullptr));
            DibGuard got(Load("out.bmp"));
            const std::vector<uint32_t> g = Colours(got), w = Colours(want);
            // Must stop the test on a mismatch, since the loop below indexes both lists by the
            // size of the first.
            ASSERT_EQ(g.size(), w.size());
            for (size_t i = 0; i < g.size(); ++i) EXPECT_EQ(g[i], w[i]) << "pixel " << i % 23 << "," << i / 23;
        }
    }
    ASSERT_EQ(Run({"brightness", "-40", Path("in.bmp"), Path("out.bmp")}).code, 0);
    // QVBrightness changes the picture it is given, so it works on a copy.
    DibGuard want(CopyDIB(in));
    QVBrightness(want, -40);
    DibGuard got(Load("out.bmp"));
    EXPECT_EQ(Colours(got), Colours(want));
}

TEST_F(CliUse, ReduceKeepsAPictureThatHasFewEnoughColours) {
    // Five colours in a 24-bit picture; the median cut would move them.
    const uint32_t five[] = {0x123456, 0xFEDCBA, 0x0F0F0F, 0x808081, 0x00FF01};
    DibGuard in(MakeDib24(5, 2, [&](LONG x, LONG, BYTE* p) {
        p[0] = static_cast<BYTE>(five[x]);
        p[1] = static_cast<BYTE>(five[x] >> 8);
        p[2] = static_cast<BYTE>(five[x] >> 16);
    }));
    SaveDib("in.bmp", in);
    // 5 is the exact number of colours in the picture, so the limit itself must still count as few
    // enough.
    for (const char* n : {"5", "6", "256"}) {
        const Result r = Run({"reduce", n, Path("in.bmp"), Path("out.bmp")});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find("5 colours: kept as it is"), std::string::npos) << r.err;
        DibGuard out(Load("out.bmp"));
        // Compares the whole block, header included, so a change of depth or row order would show
        // as well as a moved colour.
        EXPECT_EQ(Bytes(out), Bytes(in)) << n;
    }
    // A palette picture of 16 entries that uses three colours.
    DibGuard pal(MakeDib({.width = 3, .height = 1, .bits = 4, .clr_used = 16}));
    // The table starts behind the 40-byte header and takes 16 x 4 = 64 bytes, so the pixels start
    // at 104. Two pixels share a byte, high half first: 0x3A and 0x30 give indices 3, 10 and 3.
    Edit(pal, [](BYTE* b) {
        for (int i = 0; i < 16; ++i) b[40 + 4 * i] = static_cast<BYTE>(i * 16);
        b[40 + 64] = 0x3A, b[41 + 64] = 0x30;
    });
    SaveDib("pal.bmp", pal);
    ASSERT_EQ(Run({"reduce", "3", Path("pal.bmp"), Path("out.bmp")}).code, 0);
    DibGuard out(Load("out.bmp"));
    EXPECT_EQ(Colours(out), Colours(pal));
    EXPECT_EQ(Header(out).biBitCount, 4);
}

TEST_F(CliUse, ReduceKeepsAtMostTheColoursAskedAndSaysWhichReducerRan) {
    DibGuard in(Smooth(48, 40));
    SaveDib("in.bmp", in);
    for (const char* dither : {"--dither", "--no-dither"}) {
        SCOPED_TRACE(dither);
        const Result r = Run({"reduce", "5", dither, Path("in.bmp"), Path("out.bmp")});
        // A null pointer here means that the build has no histogram reducer. The request must then
        // fail and leave no output file.
        if (!lib::QVReduceColors) {
            // Without the histogram reducer only 256 colours can be had.
            EXPECT_EQ(r.code, 1);
            EXPECT_NE(r.err.find("QVReduceColors is not in this build"), std::string::npos) << r.err;
            EXPECT_EQ(Files(), (std::set<std::string>{"in.bmp"}));
            continue;
        }
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find("histogram reducer (QVReduceColors)"), std::string::npos) << r.err;
        DibGuard out(Load("out.bmp"));
        EXPECT_EQ(Header(out).biBitCount, 4);
        EXPECT_LE(Distinct(out).size(), 5u);
        // The lower bound rules out a result that has collapsed to one flat colour, which would
        // pass the upper bound.
        EXPECT_GE(Distinct(out).size(), 2u);
    }
    const Result r = Run({"reduce", "256", Path("in.bmp"), Path("out.bmp")});
    ASSERT_EQ(r.code, 0) << r.err;
    // With 256 colours either reducer can do the work, so the run succeeds in both builds and only
    // the name reported differs.
    EXPECT_NE(r.err.find(lib::QVReduceColors ? "histogram reducer" : "median-cut reducer (DIB24To8)"), std::string::npos)
        << r.err;
    DibGuard out(Load("out.bmp"));
    EXPECT_LE(Distinct(out).size(), 256u);
}

TEST_F(CliUse, VersionNamesTheToolAndTheLibrary) {
    const Result r = Run({"--version"});
    EXPECT_EQ(r.code, 0);
    // rfind with start 0 can match only at the beginning, so this is a test for a prefix.
    EXPECT_EQ(r.out.rfind("teskor 1.", 0), 0u) << r.out;
    char library[64];
    // The number is asked of the library the test is linked with, so the check needs no edit when
    // the library's version changes.
    std::snprintf(library, sizeof library, "DIBGetVersion 0x%04X", static_cast<unsigned>(DIBGetVersion()));
    EXPECT_NE(r.out.find(library), std::string::npos) << r.out;
}

}  // namespace

namespace {

TEST_F(CliUse, ManPageAndCompletionComeFromTheHelpTexts) {
    const Result man = Run({"--man"});
    ASSERT_EQ(man.code, 0);
    EXPECT_EQ(man.out.rfind(".TH TESKOR 1", 0), 0u);
    std::istringstream lines(man.out);
    for (std::string line; std::getline(lines, line);) {
        // Every line roff takes for a request is one of ours.
        if (line.empty() || (line[0] != '.' && line[0] != '\'')) continue;
        // Takes the text between the control character and the first space: ".TH TESKOR" gives TH.
        // With no space, find returns npos and substr stops at the end of the line, so ".nf" gives
        // nf.
        const std::string request = line.substr(1, line.find(' ') - 1);
        EXPECT_TRUE(request == "TH" || request == "SH" || request == "TP" || request == "B" || request == "nf" ||
                    request == "fi")
            << line;
    }
    // The names come from the tool's own table, so an operation added there must also appear in
    // the man page.
    for (const cli::Operation& op : cli::Operations())
        EXPECT_NE(man.out.find(std::string(".B ") + op.name), std::string::npos) << op.name;
    // roff source writes a literal minus as \-, so the option's two dashes appear escaped.
    EXPECT_NE(man.out.find("\\-\\-background"), std::string::npos);

    // The completion offers operations first and after "+", options after "-".
    Save("completion.bash", [&] {
        const std::string script = Run({"--completion"}).out;
        return Bytes8(script.begin(), script.end());
    }());
    // current is the index of the word being completed, counting teskor as 0: in "teskor blur 3 +
    // sh" the word sh is number 4.
    struct Case {
        const char* words;
        int current;
        const char* want;
    } cases[] = {{"teskor bl", 1, "blur bleed"}, {"teskor blur 3 + sh", 4, "sharpen"}, {"teskor blur 3 --ba", 3, "--background"},
                 {"teskor invert --format w", 3, "webp"}};
    for (const Case& c : cases) {
        // bash is named because std::system uses sh, which may lack arrays. The script stands in
        // single quotes and the path is unquoted inside it, so the test directory's path must hold
        // no spaces or quotes.
        const std::string cmd = "bash -c 'source " + Path("completion.bash") + "; COMP_WORDS=(" + c.words +
                                "); COMP_CWORD=" + std::to_string(c.current) + "; _teskor; echo \"${COMPREPLY[*]}\"' >" +
                                Path("reply.txt");
        ASSERT_EQ(std::system(cmd.c_str()), 0) << c.words;
        // The replies are joined by spaces, so their order is checked too; the newline comes from
        // echo.
        EXPECT_EQ(Slurp(dir_ / "reply.txt"), std::string(c.want) + "\n") << c.words;
    }
}

}  // namespace
