// Curl, warp and edge through the module: stdcall frames with doubles and
// 16- and 8-bit values in 32-bit slots, the cdecl callbacks, unlocked
// results, and the bitmap forms on the system's GDI.
#include "harness.h"
#include "support/dib_builder.h"

#include <vector>

using namespace testing_support;

namespace {

// Calls the curl, edge and warp exports with awkward argument values and checks single pixels,
// returned handles and callback traffic. The callbacks have no context argument, so they append to
// globals that a test must clear before the call it measures. Picture results are read through
// byte copies of the memory block, while the bitmap forms are judged by whether they replaced the
// handle passed in.
std::vector<int> g_progress;
short __cdecl Record(int percent) {
    g_progress.push_back(percent);
    return 0;
}

std::vector<HGLOBAL> g_frames;
std::vector<UINT> g_frame_locks;
// The lock count is read before this function takes its own lock, so the list holds what the
// module left. The lock is released again because the module goes on using the block.
void __cdecl Frame(HGLOBAL h) {
    g_frames.push_back(h);
    g_frame_locks.push_back(GlobalFlags(h) & GMEM_LOCKCOUNT);
    // The caller may read the picture while it is handed over.
    CHECK(GlobalLock(h) != nullptr);
    GlobalUnlock(h);
}

// Takes the row from the top, although rows are stored bottom up, and works for 24-bit pictures
// only. In a 100 by 100 picture, x 60 and row 40 give stored row 59 and offset 40 + 59 * 300 + 180
// + 2 = 17922, where the 2 picks red out of blue, green, red.
BYTE Red(HGLOBAL dib, LONG x, LONG top_row) {
    const BITMAPINFOHEADER h = Header(dib);
    const auto b = Bytes(dib);
    return b[40 + (h.biHeight - 1 - top_row) * PaddedStride(h.biWidth, 24) + 3 * x + 2];
}

TEST_CASE(Distort, CurlTakesItsDoubleAndNarrowValues) {
    DibGuard src(MakeDib24(100, 100, [](LONG, LONG, BYTE* p) { p[0] = p[1] = 0, p[2] = 201; }));
    RECT area{0, 0, 100, 100};
    g_progress.clear();
    // Back in colour 1 = white (red given as 0x1FF: its low 8 bits), full
    // opacity, along the width; the high halves of the other flags are 0.
    DibGuard out(EXPORT(Curl)(src, 0x10000, 0, 0, 1, 7, 1.0, 0, 0x10000, 0, 0, 9, 1, 0, 1, 2, 3, 0x1FF, 255, 255,
                              &area, Record));
    REQUIRE(out.h);
    CHECK_EQ(GlobalFlags(out) & GMEM_LOCKCOUNT, UINT{0});
    CHECK_EQ(Red(out, 60, 40), BYTE{213});
    CHECK_EQ(Red(out, 70, 50), BYTE{108});
    // This pixel keeps the source's red of 201, so it lies outside the curled part, unlike the two
    // above.
    CHECK_EQ(Red(out, 50, 60), BYTE{201});
    CHECK_EQ(g_progress.back(), 100);
    CHECK_EQ(g_progress.size(), size_t{20 + 20 + 1});
}

TEST_CASE(Distort, EdgeScalesAndVEdgeTruncatesItsDouble) {
    DibGuard src(MakeDib24(8, 5, [](LONG x, LONG, BYTE* p) { p[0] = p[1] = p[2] = x < 4 ? 0 : 255; }));
    RECT whole{0, 0, 8, 5};
    // A larger scale weakens the response: the pixel just left of the step from 0 to 255 gives 255
    // at 10, 203 at 50 and 127 at 80. Column 0 is away from the step and stays 0.
    for (auto [scale, beside] : {std::pair{10, 255}, {80, 127}, {50, 203}}) {
        DibGuard out(EXPORT(Edge)(src, scale, &whole, nullptr));
        REQUIRE(out.h);
        CHECK_EQ(Red(out, 3, 2), static_cast<BYTE>(beside));
        CHECK_EQ(Red(out, 0, 2), BYTE{0});
    }
    CHECK(EXPORT(Edge)(src, 0, &whole, nullptr) == nullptr);

    HBITMAP source = EXPORT(DibtoDdb2)(src, nullptr);
    REQUIRE(source);
    HBITMAP a = source, b = source;
    // 15.7 must act as 15, so the result is compared with the integer form at 15 over the whole
    // picture.
    CHECK_EQ(EXPORT(VEdgeBMP)(&a, nullptr, 15.7, 0), 1);
    CHECK_EQ(EXPORT(EdgeBMP)(&b, nullptr, 15, &whole, 0, nullptr), 1);
    DibGuard da(EXPORT(IDDBtoDIB)(a, nullptr, 24)), db(EXPORT(IDDBtoDIB)(b, nullptr, 24));
    CHECK(da.h && db.h && Bytes(da) == Bytes(db));
    HBITMAP c = source;
    // 0.9 truncates to 0, the scale refused above, so the call fails and the handle stays.
    CHECK_EQ(EXPORT(VEdgeBMP)(&c, nullptr, 0.9, 0), -1);
    CHECK(c == source);
    for (HBITMAP h : {a, b})
        if (h != source) DeleteObject(h);
    DeleteObject(source);
}

TEST_CASE(Distort, WarpHandsEachPassOverUnlocked) {
    DibGuard src(MakeDib24(10, 4, [](LONG x, LONG y, BYTE* p) {
        p[0] = static_cast<BYTE>(x * 20), p[1] = static_cast<BYTE>(y * 60), p[2] = static_cast<BYTE>(x * y * 7);
    }));
    g_progress.clear(), g_frames.clear(), g_frame_locks.clear();
    DibGuard out(EXPORT(Warp)(src, 0x10001, 0, 5, 80, 45, 3, 7, Record, Frame));
    REQUIRE(out.h);
    // Three passes hand over the same block each time, and it is also the block returned, so a
    // callback that wants to keep a frame has to copy it.
    CHECK(g_frames == std::vector<HGLOBAL>(3, out.h));
    CHECK(g_frame_locks == std::vector<UINT>(3, 0));
    // Rows end every 10 pixels of 120: 10, 20, ... all multiples of 5.
    std::vector<int> want = {1};
    // The 120 pixels are 10 * 4 over three passes. Integer division gives 8, 16, 25 and so on up
    // to 100 at k = 12, and the closing 100 comes on top, so the list ends with 100 twice.
    for (int k = 1; k <= 12; ++k) want.push_back(k * 10 * 100 / 120);
    want.push_back(100);
    CHECK(g_progress == want);
    CHECK_EQ(GlobalFlags(out) & GMEM_LOCKCOUNT, UINT{0});

    // Still passes: the 24 byte values that the sampler lowers by one.
    DibGuard ramp(MakeDib24(256, 1, [](LONG x, LONG, BYTE* p) { p[0] = p[1] = p[2] = static_cast<BYTE>(x); }));
    DibGuard still(EXPORT(Warp)(ramp, 0, 0, 0, 0, 0, 1, 0, nullptr, nullptr));
    REQUIRE(still.h);
    const auto bytes = Bytes(still);
    int lowered = 0;
    // Pixel v of the single row holds v in every channel, so its blue byte alone shows whether
    // that value changed.
    for (int v = 0; v < 256; ++v) lowered += bytes[40 + 3 * v] != v;
    CHECK_EQ(lowered, 24);
}

TEST_CASE(Distort, BitmapFormsOfPaletteBitmaps) {
    const LONG w = 32, h = 24;
    std::vector<BYTE> bits(static_cast<size_t>(w) * h);
    // The shifted term changes the sequence slowly along the picture: i = 32, the start of the
    // second row, gives 1184 + 4, which is 164 as a byte.
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<BYTE>(i * 37 + (i >> 3));
    HBITMAP source = CreateBitmap(w, h, 1, 8, bits.data());
    REQUIRE(source);
    RECT area{2, 3, 30, 20};
    // Each form gets its own copy of the handle. The bitmap itself is shared, so every call relies
    // on the earlier ones having left it alive.
    HBITMAP curl = source, vcurl = source, edge = source, vedge = source, warp = source;
    CHECK_EQ(EXPORT(CurlBMP)(&curl, nullptr, 1, 0, 0, 1, 0, 0.6, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 250, 20, 20, &area, 1,
                             nullptr),
             1);
    CHECK_EQ(EXPORT(VCurlBMP)(&vcurl, nullptr, 0, 1, 0, 0, 0, 0.6, 1, 0, 1, 0, 0, 1, 0, 9, 9, 200, 0, 0, 0, 0), 1);
    CHECK_EQ(EXPORT(EdgeBMP)(&edge, nullptr, 10, &area, 1, nullptr), 1);
    CHECK_EQ(EXPORT(VEdgeBMP)(&vedge, nullptr, 20.0, 0), 1);
    g_frames.clear();
    CHECK_EQ(EXPORT(WarpBMP)(&warp, nullptr, 0, 1, 0, 100, 0, 2, 3, 1, nullptr, Frame), 1);
    CHECK_EQ(g_frames.size(), size_t{2});
    for (HBITMAP made : {curl, vcurl, edge, vedge, warp}) {
        CHECK(made != source);
        BITMAP bm{};
        CHECK(GetObjectA(made, sizeof bm, &bm) != 0);
        CHECK_EQ(bm.bmWidth, w);
        if (made != source) DeleteObject(made);
    }
    DeleteObject(source);
}

}  // namespace
