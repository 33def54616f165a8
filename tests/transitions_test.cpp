// Screen transitions: argument checks, the sequence of copied pieces, the
// final picture, the status rule and cleanup.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <vector>

namespace {

using Rect = std::array<int, 4>;  // x, y, w, h

// A source bitmap whose every pixel differs and a cleared target of the
// same size on a memory DC, with the copies onto the target recorded.
class Stage {
public:
    Stage(int w, int h) : w_(w), h_(h) {
        screen_ = GetDC(nullptr);
        src_ = CreateCompatibleBitmap(screen_, w, h);
        std::vector<DWORD> px(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<DWORD>(i + 1);
        SetBitmapBits(src_, static_cast<DWORD>(px.size() * 4), px.data());
        dc_ = CreateCompatibleDC(screen_);
        dst_ = CreateCompatibleBitmap(screen_, w, h);
        old_ = SelectObject(dc_, dst_);
        PlatformRecordCopies(dc_);
    }
    ~Stage() {
        PlatformRecordCopies(nullptr);
        PlatformFailCopiesAfter(-1);
        PlatformFailRegionsAfter(-1);
        SelectObject(dc_, old_);
        DeleteObject(dst_);
        DeleteDC(dc_);
        DeleteObject(src_);
        ReleaseDC(nullptr, screen_);
    }
    HDC dc() const { return dc_; }
    HBITMAP bitmap() const { return src_; }
    Rect whole() const { return {0, 0, w_, h_}; }
    std::vector<PlatformCopy> copies() const { return PlatformRecordedCopies(); }
    std::vector<Rect> rects() const {
        std::vector<Rect> r;
        for (const auto& c : copies()) r.push_back({c.x, c.y, c.w, c.h});
        return r;
    }
    // Every copy takes its source from the same place.
    bool SourcesMatch() const {
        for (const auto& c : copies())
            if (c.src_x != c.x || c.src_y != c.y || c.src_w != c.w || c.src_h != c.h || c.rop != SRCCOPY) return false;
        return true;
    }
    bool PictureComplete() const {
        std::vector<BYTE> a(static_cast<size_t>(w_) * h_ * 4), b(a.size());
        GetBitmapBits(src_, static_cast<LONG>(a.size()), a.data());
        GetBitmapBits(dst_, static_cast<LONG>(b.size()), b.data());
        return a == b;
    }
    bool Untouched() const {
        std::vector<BYTE> b(static_cast<size_t>(w_) * h_ * 4);
        GetBitmapBits(dst_, static_cast<LONG>(b.size()), b.data());
        for (BYTE v : b)
            if (v) return false;
        return true;
    }

private:
    int w_, h_;
    HDC screen_, dc_;
    HBITMAP src_, dst_;
    HGDIOBJ old_;
};

class Transitions : public ::testing::Test {
protected:
    void SetUp() override { live_ = PlatformLiveGdiObjects(); }
    void TearDown() override { EXPECT_EQ(PlatformLiveGdiObjects(), live_) << "GDI objects leaked"; }
    size_t live_ = 0;
};

TEST_F(Transitions, BadArgumentsReturnZeroBeforeAnything) {
    Stage s(10, 10);
    const size_t live = PlatformLiveGdiObjects();
    HDC dc = s.dc();
    HBITMAP bm = s.bitmap();
    const BOOL results[] = {
        FXSkipHorizontal(dc, nullptr, 5, 0),      FXSkipHorizontal(nullptr, bm, 5, 0), FXSkipHorizontal(dc, bm, 0, 0),
        FXSkipVertical(dc, nullptr, 5, 0),        FXSkipVertical(nullptr, bm, 5, 0),   FXSkipVertical(dc, bm, -3, 0),
        FXSkipDiagonalSquares(dc, nullptr, 5, 0), FXSkipDiagonalSquares(nullptr, bm, 5, 0),
        FXSkipDiagonalSquares(dc, bm, 0, 0),      FXSkipDiagonals(dc, nullptr, 5, 0),  FXSkipDiagonals(nullptr, bm, 5, 0),
        FXSkipDiagonals(dc, bm, 0, 0),            FXSkipRectangles(dc, nullptr, 0),    FXSkipRectangles(nullptr, bm, 0),
    };
    for (BOOL r : results) EXPECT_EQ(r, 0);
    EXPECT_TRUE(s.copies().empty());
    EXPECT_EQ(PlatformLiveGdiObjects(), live);
}

// Strip positions of the two sweeps, step by step: near, far, near, far ...
std::vector<int> StripOrigins(const std::vector<Rect>& rects, bool vertical) {
    std::vector<int> r;
    for (const auto& c : rects) r.push_back(vertical ? c[1] : c[0]);
    return r;
}

TEST_F(Transitions, StripsFromBothEdges) {
    struct Case {
        int size, len;
        std::vector<int> origins;
    } cases[] = {
        {100, 10, {0, 90, 20, 70, 40, 50, 60, 30, 80, 10}},
        {95, 10, {0, 90, 20, 70, 40, 50, 60, 30, 80, 10}},  // ten strips, the last one short
        {90, 10, {0, 70, 20, 50, 40, 30, 60, 10, 80, -10}},  // nine strips: an odd count
        {85, 10, {0, 70, 20, 50, 40, 30, 60, 10, 80, -10}},  // a short last strip of an odd count
        {50, 100, {0, -100}},                                // one step reveals it all
    };
    for (bool vertical : {false, true}) {
        for (const auto& c : cases) {
            Stage s(vertical ? 7 : c.size, vertical ? c.size : 7);
            const BOOL r = vertical ? FXSkipVertical(s.dc(), s.bitmap(), c.len, 0)
                                    : FXSkipHorizontal(s.dc(), s.bitmap(), c.len, 0);
            EXPECT_EQ(r, 1);
            auto rects = s.rects();
            ASSERT_FALSE(rects.empty());
            EXPECT_EQ(rects.back(), s.whole());
            rects.pop_back();
            EXPECT_EQ(StripOrigins(rects, vertical), c.origins) << c.size << "/" << c.len << " vertical " << vertical;
            for (const auto& q : rects) {
                EXPECT_EQ(vertical ? q[0] : q[1], 0);
                EXPECT_EQ(vertical ? q[2] : q[3], 7);
                EXPECT_EQ(vertical ? q[3] : q[2], c.len);
            }
            EXPECT_TRUE(s.SourcesMatch());
            EXPECT_TRUE(s.PictureComplete()) << c.size << "/" << c.len;
        }
    }
}

TEST_F(Transitions, DiagonalSquaresInterleaveBothCorners) {
    Stage s(30, 20);
    EXPECT_EQ(FXSkipDiagonalSquares(s.dc(), s.bitmap(), 10, 0), 1);
    // Four steps: top-left row, bottom-right row, alternately.
    const std::vector<Rect> expect = {
        {0, 0, 10, 10}, {-10, 10, 10, 10},                                     // step 1
        {20, 10, 10, 10},                                                      // step 2
        {20, 0, 10, 10}, {10, 10, 10, 10},                                     // step 3
        {0, 10, 10, 10}, {10, 0, 10, 10}, {20, -10, 10, 10},                   // step 4
        {0, 0, 30, 20},                                                        // the finishing copy
    };
    EXPECT_EQ(s.rects(), expect);
    EXPECT_TRUE(s.SourcesMatch());
    EXPECT_TRUE(s.PictureComplete());
    // Sides that are multiples of len are covered completely.
    for (auto [w, h, len] : {std::array<int, 3>{64, 48, 8}, {60, 40, 10}, {70, 30, 10}}) {
        Stage t(w, h);
        EXPECT_EQ(FXSkipDiagonalSquares(t.dc(), t.bitmap(), len, 0), 1);
        EXPECT_TRUE(t.PictureComplete()) << w << "x" << h << "/" << len;
    }
}

TEST_F(Transitions, DiagonalSquaresWithoutCopiedStepsStillEndRevealed) {
    // Odd steps copy nothing when len exceeds the height; the even steps
    // still copy.
    Stage thin(100, 5);
    EXPECT_EQ(FXSkipDiagonalSquares(thin.dc(), thin.bitmap(), 10, 0), 1);
    EXPECT_EQ(thin.rects().front(), (Rect{80, -5, 10, 10}));
    EXPECT_TRUE(thin.PictureComplete());
    // A single step that copies nothing, and no step at all: only the
    // finishing copy.
    for (auto [w, h] : {std::array<int, 2>{15, 5}, {5, 5}}) {
        Stage s(w, h);
        EXPECT_EQ(FXSkipDiagonalSquares(s.dc(), s.bitmap(), 10, 0), 1);
        EXPECT_EQ(s.rects(), std::vector<Rect>{s.whole()});
        EXPECT_TRUE(s.PictureComplete());
    }
}

TEST_F(Transitions, DiagonalBandsThroughPolygonClips) {
    using Poly = std::vector<POINT>;
    // The bands; the finishing copy after them is unclipped.
    auto polys = [](const Stage& s) {
        std::vector<Poly> r;
        auto copies = s.copies();
        EXPECT_FALSE(copies.empty());
        if (copies.empty()) return r;
        EXPECT_FALSE(copies.back().clipped);
        EXPECT_EQ((Rect{copies.back().x, copies.back().y, copies.back().w, copies.back().h}), s.whole());
        copies.pop_back();
        for (const auto& c : copies) {
            EXPECT_TRUE(c.clipped);
            EXPECT_EQ((Rect{c.x, c.y, c.w, c.h}), (Rect{0, 0, c.w, c.h}));
            r.push_back(c.clip);
        }
        return r;
    };
    auto same = [](const std::vector<Poly>& a, const std::vector<Poly>& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i].size() != b[i].size()) return false;
            for (size_t k = 0; k < a[i].size(); ++k)
                if (a[i][k].x != b[i][k].x || a[i][k].y != b[i][k].y) return false;
        }
        return true;
    };
    // Odd step count: the second step is already a band.
    Stage odd(30, 20);
    EXPECT_EQ(FXSkipDiagonals(odd.dc(), odd.bitmap(), 10, 0), 1);
    EXPECT_TRUE(same(polys(odd), {{{0, 0}, {10, 0}, {0, 10}},
                                  {{20, 20}, {10, 20}, {30, 0}, {30, 10}},
                                  {{20, 0}, {30, 0}, {10, 20}, {0, 20}},
                                  {{0, 20}, {0, 10}, {10, 0}, {20, 0}},
                                  {{30, 10}, {30, 20}, {30, 20}, {20, 20}}}));
    EXPECT_TRUE(odd.PictureComplete());
    // Even step count: the second step is the bottom-right corner.
    Stage even(30, 10);
    EXPECT_EQ(FXSkipDiagonals(even.dc(), even.bitmap(), 10, 0), 1);
    EXPECT_TRUE(same(polys(even), {{{0, 0}, {10, 0}, {0, 10}},
                                   {{30, 10}, {20, 10}, {30, 0}},
                                   {{20, 0}, {30, 0}, {20, 10}, {10, 10}},
                                   {{10, 10}, {0, 10}, {10, 0}, {20, 0}}}));
    EXPECT_TRUE(even.PictureComplete());
    for (auto [w, h, len] : {std::array<int, 3>{64, 48, 8}, {60, 40, 10}, {70, 30, 10}, {40, 5, 5}}) {
        Stage t(w, h);
        EXPECT_EQ(FXSkipDiagonals(t.dc(), t.bitmap(), len, 0), 1);
        EXPECT_TRUE(t.PictureComplete()) << w << "x" << h << "/" << len;
    }
    // No step at all when the band is wider than both sides together.
    Stage none(5, 5);
    EXPECT_EQ(FXSkipDiagonals(none.dc(), none.bitmap(), 11, 0), 1);
    EXPECT_EQ(none.rects(), std::vector<Rect>{none.whole()});
}

TEST_F(Transitions, RectangleOutlinesInwardsAndOutwards) {
    Stage s(100, 100);
    EXPECT_EQ(FXSkipRectangles(s.dc(), s.bitmap(), 0), 1);
    const auto rects = s.rects();
    ASSERT_EQ(rects.size(), 26u * 8 + 1);  // S = 51: 26 steps of two outlines, the finishing copy
    EXPECT_EQ(rects.back(), s.whole());
    // The first outline: top, left, bottom, right.
    EXPECT_EQ(std::vector<Rect>(rects.begin(), rects.begin() + 4),
              (std::vector<Rect>{{0, 0, 100, 1}, {0, 0, 1, 100}, {0, 100, 101, 1}, {100, 0, 1, 101}}));
    std::vector<int> outer, inner;
    for (size_t i = 0; i + 8 < rects.size(); i += 8) {
        outer.push_back(rects[i][0]);
        inner.push_back(rects[i + 4][0]);
    }
    for (int k = 0; k < 26; ++k) {
        EXPECT_EQ(outer[k], 2 * k);
        EXPECT_EQ(inner[k], 51 - 2 * k);
    }
    // The innermost outline has negative sizes, passed on as computed.
    EXPECT_EQ(rects[4], (Rect{51, 51, -2, 1}));
    EXPECT_TRUE(s.SourcesMatch());
    EXPECT_TRUE(s.PictureComplete());
    // Odd sides and thin pictures.
    for (auto [w, h] : {std::array<int, 2>{37, 21}, {5, 40}, {1, 1}, {64, 64}}) {
        Stage t(w, h);
        EXPECT_EQ(FXSkipRectangles(t.dc(), t.bitmap(), 0), 1);
        EXPECT_TRUE(t.PictureComplete()) << w << "x" << h;
    }
}

// Sides that are not multiples of len: the steps leave edges and corners
// (a quarter of 320 x 240 with squares of 32), which the finishing copy
// fills.  The return value is the status of that last copy.
TEST_F(Transitions, EveryTransitionEndsWithThePictureComplete) {
    struct Case {
        const char* name;
        BOOL (*run)(HDC, HBITMAP, int len);
    } cases[] = {
        {"horizontal", [](HDC d, HBITMAP b, int len) { return FXSkipHorizontal(d, b, len, 0); }},
        {"vertical", [](HDC d, HBITMAP b, int len) { return FXSkipVertical(d, b, len, 0); }},
        {"squares", [](HDC d, HBITMAP b, int len) { return FXSkipDiagonalSquares(d, b, len, 0); }},
        {"diagonals", [](HDC d, HBITMAP b, int len) { return FXSkipDiagonals(d, b, len, 0); }},
        {"rectangles", [](HDC d, HBITMAP b, int) { return FXSkipRectangles(d, b, 0); }},
    };
    for (auto [w, h, len] : {std::array<int, 3>{320, 240, 32}, {37, 23, 8}, {23, 37, 5}, {17, 3, 4}, {3, 17, 7}}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(w) + "x" + std::to_string(h) + "/" +
                         std::to_string(len));
            Stage s(w, h);
            EXPECT_EQ(c.run(s.dc(), s.bitmap(), len), 1);
            EXPECT_TRUE(s.PictureComplete());
            const auto copies = s.copies();
            ASSERT_FALSE(copies.empty());
            EXPECT_EQ((Rect{copies.back().x, copies.back().y, copies.back().w, copies.back().h}), s.whole());
            EXPECT_FALSE(copies.back().clipped);
            EXPECT_TRUE(s.SourcesMatch());
            // A failing finishing copy is the result.
            Stage f(w, h);
            PlatformFailCopiesAfter(static_cast<long>(copies.size()) - 1);
            EXPECT_EQ(c.run(f.dc(), f.bitmap(), len), 0);
            EXPECT_EQ(f.copies().size(), copies.size());
            PlatformFailCopiesAfter(-1);
        }
    }
}

TEST_F(Transitions, FirstFailingCopyStopsAndCleansUp) {
    struct Case {
        const char* name;
        BOOL (*run)(HDC, HBITMAP);
    } cases[] = {
        {"horizontal", [](HDC d, HBITMAP b) { return FXSkipHorizontal(d, b, 4, 0); }},
        {"vertical", [](HDC d, HBITMAP b) { return FXSkipVertical(d, b, 4, 0); }},
        {"squares", [](HDC d, HBITMAP b) { return FXSkipDiagonalSquares(d, b, 4, 0); }},
        {"diagonals", [](HDC d, HBITMAP b) { return FXSkipDiagonals(d, b, 4, 0); }},
        {"rectangles", [](HDC d, HBITMAP b) { return FXSkipRectangles(d, b, 0); }},
    };
    for (const auto& c : cases) {
        Stage s(40, 40);
        PlatformFailCopiesAfter(3);
        EXPECT_EQ(c.run(s.dc(), s.bitmap()), 0) << c.name;
        const auto copies = s.copies();
        ASSERT_EQ(copies.size(), 4u) << c.name;
        EXPECT_FALSE(copies.back().result);
        PlatformFailCopiesAfter(-1);
        // The bitmap was let go: it can be selected elsewhere.
        HDC other = CreateCompatibleDC(s.dc());
        HGDIOBJ prev = SelectObject(other, s.bitmap());
        EXPECT_NE(prev, nullptr) << c.name;
        SelectObject(other, prev);
        DeleteDC(other);
    }
    // A region that cannot be made counts as a failed copy.
    Stage s(40, 40);
    PlatformFailRegionsAfter(2);
    EXPECT_EQ(FXSkipDiagonals(s.dc(), s.bitmap(), 4, 0), 0);
    EXPECT_EQ(s.copies().size(), 2u);
    EXPECT_TRUE(s.copies().back().result);
}

TEST_F(Transitions, DelayPacesEveryStep) {
    // n steps paced d ms apart take at least (n - 1) d: a lower bound only,
    // as the machine may be slower.
    struct Case {
        const char* name;
        int steps;
        BOOL (*run)(HDC, HBITMAP, int delay);
    } cases[] = {
        {"horizontal, 5 steps", 5, [](HDC d, HBITMAP b, int delay) { return FXSkipHorizontal(d, b, 10, delay); }},
        {"vertical, 5 steps", 5, [](HDC d, HBITMAP b, int delay) { return FXSkipVertical(d, b, 10, delay); }},
        {"squares, 19 steps", 19, [](HDC d, HBITMAP b, int delay) { return FXSkipDiagonalSquares(d, b, 10, delay); }},
        {"diagonals, 20 steps", 20, [](HDC d, HBITMAP b, int delay) { return FXSkipDiagonals(d, b, 10, delay); }},
        {"rectangles, 26 steps", 26, [](HDC d, HBITMAP b, int delay) { return FXSkipRectangles(d, b, delay); }},
    };
    constexpr int kDelay = 10;
    for (const auto& c : cases) {
        Stage s(100, 100);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.run(s.dc(), s.bitmap(), kDelay), 1) << c.name;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(ms, (c.steps - 1) * kDelay) << c.name;
        EXPECT_TRUE(s.PictureComplete()) << c.name;
    }
}

}  // namespace
