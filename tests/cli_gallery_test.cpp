// The gallery: its files and its contact sheet, laid out by a real browser
// (headless Chromium) when one is installed.
#include "cli_support.h"
#include "operations.h"

#include <map>

using namespace cli_test;

namespace {

struct Box {
    int left, top, width, height, image;  // image: 1 loaded, 0 broken, -1 none
};

using CliGallery = CliRun;

// Headless Chromium with a profile of its own in `dir` (root needs no sandbox).
std::string Chromium(const fs::path& dir) {
    return "chromium --headless --no-sandbox --disable-gpu --user-data-dir='" + (dir / "profile").string() + "'";
}

// The browser's layout of the page at a window width: the boxes of the
// figures by id, and the page's scroll and window widths.
bool Layout(const fs::path& page, int width, std::map<std::string, Box>& boxes,
            std::pair<int, int>& page_width) {
    const fs::path out = page.parent_path() / "dom.txt";
    const std::string cmd = Chromium(page.parent_path()) + " --window-size=" + std::to_string(width) +
                            ",900 --dump-dom 'file://" + page.string() + "#layout' >'" + out.string() +
                            "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return false;
    std::ifstream in(out);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        const std::string head = "<pre id=\"layout\">";
        if (line.compare(0, head.size(), head) == 0) {
            inside = true;
            line.erase(0, head.size());
        }
        if (!inside) continue;
        const bool last = line.find("</pre>") != std::string::npos;
        std::istringstream s(line.substr(0, line.find("</pre>")));
        std::string id;
        s >> id;
        if (id == "page") {
            s >> page_width.first >> page_width.second;
        } else {
            Box b{};
            s >> b.left >> b.top >> b.width >> b.height >> b.image;
            boxes[id] = b;
        }
        if (last) break;
    }
    return !boxes.empty();
}

bool Overlap(const Box& a, const Box& b) {
    return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;
}

TEST_F(CliGallery, WritesEveryOperationAndAContactSheet) {
    const Result r = Run({"gallery", Path("g")});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string html = Slurp(dir_ / "g" / "index.html");
    for (const cli::Operation& op : cli::Operations()) {
        // The command may start with a step that prepares the picture.
        std::string command = std::string(" ") + op.name;
        if (op.value_name) command.append(" ").append(std::to_string(op.sample));
        if (op.sample_args) command.append(" ").append(op.name == std::string("crop") ? "160,120,480,360" : op.sample_args);
        EXPECT_NE(html.find("<figure id=\"" + std::string(op.name) + "\">"), std::string::npos) << op.name;
        EXPECT_NE(html.find(command + " card.png"), std::string::npos) << command;
        EXPECT_NE(html.find("<code>teskor "), std::string::npos);
    }
    EXPECT_NE(html.find(" ms, "), std::string::npos);  // the times
    // Every picture the page shows is there and readable.
    for (size_t at = 0; (at = html.find("<img src=\"", at)) != std::string::npos;) {
        at += 10;
        const std::string file = html.substr(at, html.find('"', at) - at);
        DibGuard dib(Load("g/" + file));
        // Only the geometric operations change the size.
        if (file.rfind("crop", 0) != 0 && file.rfind("resize", 0) != 0 && file.rfind("rotate", 0) != 0)
            EXPECT_EQ(Header(dib).biWidth, 640) << file;
    }
    // A picture of the user's own.
    DibGuard own(MakeDib24(40, 30, [](LONG x, LONG y, BYTE* p) { p[0] = p[1] = p[2] = static_cast<BYTE>(x * 6 + y); }));
    SaveDib("own.bmp", own);
    ASSERT_EQ(Run({"gallery", Path("mine"), Path("own.bmp")}).code, 0);
    DibGuard blurred(Load("mine/blur-5.png"));
    EXPECT_EQ(Header(blurred).biWidth, 40);
}

TEST_F(CliGallery, LaysOutInABrowser) {
    if (std::system("command -v chromium >/dev/null 2>&1") != 0) GTEST_SKIP() << "chromium is not installed";
    ASSERT_EQ(Run({"gallery", Path("g")}).code, 0);
    const fs::path page = dir_ / "g" / "index.html";
    std::map<std::string, Box> wide, narrow;
    std::pair<int, int> wide_page, narrow_page;
    ASSERT_TRUE(Layout(page, 1200, wide, wide_page));
    ASSERT_TRUE(Layout(page, 420, narrow, narrow_page));
    ASSERT_EQ(wide.size(), cli::Operations().size() + 1);  // the source and every operation
    for (const auto& [id, box] : wide) {
        EXPECT_NE(box.image, 0) << id << ": picture not shown";
        EXPECT_GT(box.width, 150) << id;
        for (const auto& [other, b] : wide) {
            if (other != id) {
                EXPECT_FALSE(Overlap(box, b)) << id << " overlaps " << other;
            }
        }
    }
    // Several columns in a wide window, one in a narrow one, never wider than the window.
    std::set<int> columns_wide, columns_narrow;
    for (const auto& [id, b] : wide) columns_wide.insert(b.left);
    for (const auto& [id, b] : narrow) columns_narrow.insert(b.left);
    EXPECT_GE(columns_wide.size(), 3u);
    EXPECT_EQ(columns_narrow.size(), 1u);
    EXPECT_LE(wide_page.first, wide_page.second);
    EXPECT_LE(narrow_page.first, narrow_page.second);
    // The source comes first, the operations follow in reading order.
    EXPECT_EQ(wide["source"].left, *columns_wide.begin());
    EXPECT_LE(wide["source"].top, wide[cli::Operations()[0].name].top);

    // The rendered screenshot is the window's size and shows the pictures.
    const fs::path shot = dir_ / "shot.png";
    const std::string cmd = Chromium(page.parent_path()) + " --window-size=1200,900 --screenshot='" +
                            shot.string() + "' 'file://" + page.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    DibGuard picture(Load("shot.png"));
    EXPECT_EQ(Header(picture).biWidth, 1200);
    EXPECT_EQ(Header(picture).biHeight, 900);
    const std::vector<uint32_t> c = Colours(picture);
    EXPECT_GT(std::set<uint32_t>(c.begin(), c.end()).size(), 1000u);
}

}  // namespace
