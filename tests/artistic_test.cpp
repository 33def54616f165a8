// Oil painting, noise, spray, jiggle and pixel fix: DIB, bitmap and
// whole-picture forms.
#include "filters/artistic.h"

#include "core/random.h"
#include "reduce/reduce.h"
#include "support/dib_builder.h"
#include "support/leak_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

using namespace testing_support;

namespace {

// The generator as the library defines it, for expected values.
struct Lcg {
    uint32_t s;
    int next() {
        s = s * 22695477u + 1u;
        return static_cast<int>((s >> 16) & 0x7FFF);
    }
};

// A 24-bit picture's bytes with bottom-up pixel access.
struct Pic {
    std::vector<BYTE> b;
    LONG w, h;
    explicit Pic(HGLOBAL dib) : b(Bytes(dib)), w(Header(dib).biWidth), h(Header(dib).biHeight) {}
    BYTE* at(LONG x, LONG y) { return &b[40 + y * PaddedStride(w, 24) + 3 * x]; }
};

HGLOBAL Random24(LONG w, LONG h, std::mt19937& rng, unsigned values = 256) {
    return MakeDib24(w, h, [&](LONG, LONG, BYTE* p) {
        for (int k = 0; k < 3; ++k) p[k] = static_cast<BYTE>(rng() % values);
    });
}

// Grey picture of one value v(x, y).
HGLOBAL Grey(LONG w, LONG h, const std::function<int(LONG, LONG)>& v) {
    return MakeDib24(w, h, [&](LONG x, LONG y, BYTE* p) { p[0] = p[1] = p[2] = static_cast<BYTE>(v(x, y)); });
}

// An area that may reach past the picture on any side (the effects clip).
RECT AnyArea(LONG w, LONG h, std::mt19937& rng) {
    auto pick = [&](LONG n) { return static_cast<LONG>(rng() % (n + 3)) - 1; };
    LONG l = pick(w), r = pick(w), t = pick(h), b = pick(h);
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    return {l, t, r, b};
}

// Bottom-up bounds of an area clipped to the picture.
struct Bounds {
    LONG x0, x1, y0, y1;
    Bounds(const RECT& a, LONG w, LONG h) {
        const LONG l = std::clamp<LONG>(a.left, 0, w), r = std::clamp<LONG>(a.right, l, w);
        const LONG t = std::clamp<LONG>(a.top, 0, h), b = std::clamp<LONG>(a.bottom, t, h);
        x0 = l, x1 = r, y0 = h - b, y1 = h - t;
    }
};

std::vector<int> g_seen;
short Note(int percent) {
    g_seen.push_back(percent);
    return 1;
}
short StopAtOnce(int percent) {
    g_seen.push_back(percent);
    return 0;
}

// A fixed clock for the effects seeded with the time.
unsigned g_now = 0;
unsigned FixedClock() { return g_now; }
struct ClockAt {
    SeedClock old;
    explicit ClockAt(unsigned t) : old(SetSeedClock(FixedClock)) { g_now = t; }
    ~ClockAt() { SetSeedClock(old); }
};

// ---- OilPainting -------------------------------------------------------------

// Counting as defined: counters cleared per pixel, window visited bottom row
// first and left to right, a value leading only when its count passes the
// leader's.
std::vector<BYTE> OilReference(HGLOBAL dib, int size, const RECT& area) {
    Pic src(dib), out(dib);
    const Bounds a(area, src.w, src.h);
    const int64_t r = (size <= 1 ? 2 : size) / 2;
    for (LONG y = a.y0; y < a.y1; ++y)
        for (LONG x = a.x0; x < a.x1; ++x)
            for (int k = 0; k < 3; ++k) {
                int count[256] = {}, lead = 0, best = 0;
                for (int64_t dy = -r; dy <= r; ++dy)
                    for (int64_t dx = -r; dx <= r; ++dx) {
                        const int64_t xx = x + dx, yy = y + dy;
                        if (xx < a.x0 || xx >= a.x1 || yy < a.y0 || yy >= a.y1) continue;
                        const BYTE v = src.at(static_cast<LONG>(xx), static_cast<LONG>(yy))[k];
                        if (++count[v] > best) best = count[v], lead = v;
                    }
                out.at(x, y)[k] = static_cast<BYTE>(lead);
            }
    return out.b;
}

TEST(OilPainting, SlidingCountsMatchCountingEachWindow) {
    std::mt19937 rng(3);
    for (int round = 0; round < 40; ++round) {
        const LONG w = 1 + static_cast<LONG>(rng() % 23), h = 1 + static_cast<LONG>(rng() % 19);
        // Few values make ties frequent, 16 makes ties at higher counts; 256
        // makes most windows all different.
        const unsigned kValues[] = {256, 2, 4, 16, 2};
        const unsigned values = kValues[round % 5];
        DibGuard src(Random24(w, h, rng, values));
        const std::vector<BYTE> before = Bytes(src);
        for (int size : {0, 3, 4, 7, 9, 40}) {
            RECT area = round % 4 == 0 ? RECT{0, 0, w, h} : AnyArea(w, h, rng);
            DibGuard out(OilPainting(src, size, &area, nullptr));
            ASSERT_TRUE(out.h);
            ASSERT_EQ(Bytes(out), OilReference(src, size, area))
                << w << "x" << h << " values " << values << " size " << size << " area " << area.left << "," << area.top
                << "," << area.right << "," << area.bottom;
        }
        EXPECT_EQ(Bytes(src), before);
    }
}

TEST(OilPainting, TiesGoToTheValueFirstReachingTheTopCount) {
    // Blue bytes of a 2 x 2 picture, lowest row first, left to right.
    struct Case {
        BYTE blue[4];
        BYTE expect;
    } cases[] = {{{10, 20, 20, 10}, 20}, {{10, 20, 10, 20}, 10}, {{5, 6, 7, 8}, 5}, {{9, 7, 7, 7}, 7}};
    for (const Case& c : cases) {
        DibGuard src(MakeDib24(2, 2, [&](LONG x, LONG y, BYTE* p) {
            p[0] = c.blue[2 * y + x];
            p[1] = static_cast<BYTE>(100 + x);
            p[2] = 200;
        }));
        RECT whole{0, 0, 2, 2};
        DibGuard out(OilPainting(src, 3, &whole, nullptr));
        Pic o(out);
        for (LONG y = 0; y < 2; ++y)
            for (LONG x = 0; x < 2; ++x) {
                EXPECT_EQ(o.at(x, y)[0], c.expect) << int(c.blue[0]) << " at " << x << "," << y;
                EXPECT_EQ(o.at(x, y)[1], 100);  // 100 and 101 twice each: 100 gets there first
                EXPECT_EQ(o.at(x, y)[2], 200);
            }
    }
}

TEST(OilPainting, SizesShareWindowsAndOnePixelAreasCopy) {
    std::mt19937 rng(11);
    DibGuard src(Random24(12, 10, rng, 3));
    RECT whole{0, 0, 12, 10};
    auto run = [&](int size) {
        DibGuard out(OilPainting(src, size, &whole, nullptr));
        return Bytes(out);
    };
    const auto three = run(3);
    for (int size : {INT_MIN, -1, 0, 1, 2}) EXPECT_EQ(run(size), three) << size;
    EXPECT_EQ(run(4), run(5));
    EXPECT_EQ(run(6), run(7));
    EXPECT_NE(run(5), three);

    RECT one{4, 4, 5, 5};
    DibGuard out(OilPainting(src, 9, &one, nullptr));
    EXPECT_EQ(Bytes(out), Bytes(src));
}

// ---- Noise -------------------------------------------------------------------

TEST(Noise, DrawsInTheOrderOfChannelsAndPixels) {
    // Uniform, coloured: three draws a pixel, blue, green, red, from the
    // lowest row of the area, left to right.
    DibGuard src(Grey(3, 2, [](LONG, LONG) { return 128; }));
    RECT area{1, 0, 3, 2};  // columns 1 and 2 of both rows
    ClockAt clock(12345);
    DibGuard out(Noise(src, 0, 0, 10, 20, 30, &area, nullptr));
    Pic o(out);
    Lcg g{12345};
    for (LONG y = 0; y < 2; ++y) {
        EXPECT_EQ(o.at(0, y)[0], 128);
        for (LONG x = 1; x < 3; ++x) {
            const int amounts[3] = {10, 20, 30};
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(o.at(x, y)[k], 128 + g.next() % (2 * amounts[k]) - amounts[k]) << x << "," << y << "," << k;
        }
    }
    // The generator goes on from the last draw.
    EXPECT_EQ(tk::rand(), g.next());

    // Normal, monochrome: one value from four draws for all three channels.
    DibGuard normal(Noise(src, 1, 1, 40, 0, 0, &area, nullptr));
    Pic n(normal);
    g = Lcg{12345};
    for (LONG y = 0; y < 2; ++y)
        for (LONG x = 1; x < 3; ++x) {
            double s = 0;
            for (int i = 0; i < 4; ++i) s += g.next();
            const int d = static_cast<int>(40 * (s * 5.28596089837e-05 - 3.46410161514));
            for (int k = 0; k < 3; ++k) EXPECT_EQ(n.at(x, y)[k], std::clamp(128 + d, 0, 255));
        }
    EXPECT_EQ(tk::rand(), g.next());
}

TEST(Noise, RangesClampingAndQuietAmounts) {
    std::mt19937 rng(5);
    DibGuard src(Random24(16, 12, rng));
    const Pic in(src);
    RECT whole{0, 0, 16, 12};
    ClockAt clock(99);
    // Amount 1 adds -1 or 0 only.
    DibGuard one(Noise(src, 0, 0, 1, 1, 1, &whole, nullptr));
    Pic o(one);
    bool saw[2] = {};
    for (LONG y = 0; y < 12; ++y)
        for (LONG x = 0; x < 16; ++x)
            for (int k = 0; k < 3; ++k) {
                const int c = in.b[&o.at(x, y)[k] - o.b.data()], d = o.at(x, y)[k] - c;
                if (c > 0 && c < 255) {
                    ASSERT_TRUE(d == 0 || d == -1);
                    saw[d + 1] = true;
                }
            }
    EXPECT_TRUE(saw[0] && saw[1]);

    // Normal noise of amount 0 and uniform amounts of 0 or less add nothing;
    // huge amounts clamp without overflow.
    struct Case {
        int gaussian, mono, b, g, r;
        bool unchanged;
    } cases[] = {{1, 0, 0, 0, 0, true},
                 {0, 0, 0, 0, 0, true},
                 {0, 1, -7, 50, 50, true},
                 {0, 0, INT_MIN, -1, 0, true},
                 {1, 0, INT_MAX, INT_MIN, 9, false},
                 {0, 0, INT_MAX, INT_MAX, 1, false}};
    for (const Case& c : cases) {
        DibGuard out(Noise(src, c.gaussian, c.mono, c.b, c.g, c.r, &whole, nullptr));
        ASSERT_TRUE(out.h);
        EXPECT_EQ(Bytes(out) == Bytes(src), c.unchanged) << c.gaussian << " " << c.b;
    }
    // Uniform INT_MAX: rand() - INT_MAX, far below 0 for every draw.
    DibGuard dark(Noise(src, 0, 1, INT_MAX, 0, 0, &whole, nullptr));
    Pic d(dark);
    EXPECT_EQ(d.at(3, 4)[0], 0);
    EXPECT_EQ(d.at(15, 11)[2], 0);
}

TEST(Noise, MonochromeKeepsGreyAndTheClockSeedsEveryCall) {
    DibGuard src(Grey(20, 8, [](LONG x, LONG y) { return 100 + x + y; }));
    RECT whole{0, 0, 20, 8};
    std::vector<BYTE> first;
    {
        ClockAt clock(777);
        DibGuard a(Noise(src, 1, 1, 30, 5, 90, &whole, nullptr));
        tk::srand(1);  // whatever came before, each call seeds afresh
        DibGuard b(Noise(src, 1, 1, 30, 5, 90, &whole, nullptr));
        EXPECT_EQ(Bytes(a), Bytes(b));
        Pic p(a);
        for (LONG y = 0; y < 8; ++y)
            for (LONG x = 0; x < 20; ++x) {
                EXPECT_EQ(p.at(x, y)[0], p.at(x, y)[1]);
                EXPECT_EQ(p.at(x, y)[0], p.at(x, y)[2]);
            }
        first = Bytes(a);
        EXPECT_NE(first, Bytes(src));
    }
    ClockAt later(778);
    DibGuard c(Noise(src, 1, 1, 30, 5, 90, &whole, nullptr));
    EXPECT_NE(Bytes(c), first);
}

// ---- Spray -------------------------------------------------------------------

struct Bgr {
    int c[3];
};

TEST(Spray, TwoPixelAreaFollowsTheDrawsByHand) {
    // Area 2 x 1 at the bottom-left of a 3 x 2 picture, roughness 10: r = 1,
    // R = trunc(256 / 2 * 1) = 128 at depth 1, so each delta is 64 - rand() % 128.
    DibGuard src(Grey(3, 2, [](LONG, LONG) { return 77; }));
    RECT area{0, 1, 2, 2};
    DibGuard out(Spray(src, 10, 31337, &area, nullptr));
    ASSERT_TRUE(out.h);
    Lcg g{31337};
    auto colour = [&] {
        Bgr c;
        for (int& v : c.c) v = g.next() % 256;
        return c;
    };
    auto avg = [](Bgr u, Bgr v) {
        for (int k = 0; k < 3; ++k) u.c[k] = (u.c[k] + v.c[k]) >> 1;
        return u;
    };
    auto displace = [&](Bgr c) {
        for (int& v : c.c) v = std::clamp(v + 64 - g.next() % 128, 0, 255);
        return c;
    };
    // Start points: left pixel last takes the 9th colour, right the 7th.
    Bgr start[9];
    for (Bgr& c : start) c = colour();
    Bgr p0 = start[8], p1 = start[6];
    // Level 1: two single points, then the cell (0, 0, 1, 0) twice.
    for (int leaf = 0; leaf < 2; ++leaf) {
        const Bgr lb = p0, rb = p1;
        p0 = displace(avg(lb, lb));
        p1 = displace(avg(rb, rb));
        p0 = displace(avg(avg(lb, rb), avg(lb, rb)));
    }
    Pic o(out);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(o.at(0, 0)[k], p0.c[k]);
        EXPECT_EQ(o.at(1, 0)[k], p1.c[k]);
        EXPECT_EQ(o.at(2, 0)[k], 77);
        EXPECT_EQ(o.at(0, 1)[k], 77);
    }
    EXPECT_EQ(tk::rand(), g.next());
}

TEST(Spray, SeedDecidesTheCloudAndOnlyTheAreaChanges) {
    DibGuard src(Grey(40, 30, [](LONG x, LONG y) { return x * 3 + y; }));
    RECT area{3, 4, 37, 25};
    auto run = [&](int roughness, int seed) {
        DibGuard out(Spray(src, roughness, seed, &area, nullptr));
        return Bytes(out);
    };
    const auto a = run(25, 1), b = run(25, 1);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, run(25, 2));
    EXPECT_NE(a, run(60, 1));
    DibGuard out(Spray(src, 25, 1, &area, nullptr));
    Pic o(out), in(src);
    const Bounds box(area, 40, 30);
    for (LONG y = 0; y < 30; ++y)
        for (LONG x = 0; x < 40; ++x)
            if (x < box.x0 || x >= box.x1 || y < box.y0 || y >= box.y1) {
                ASSERT_EQ(o.at(x, y)[1], in.at(x, y)[1]) << x << "," << y;
            }
}

TEST(Spray, RoughnessZeroInterpolatesBetweenStartColours) {
    // A 3 x 3 area is all start points; the first level then averages with
    // deltas of 0 (R = 0 counts as 1, and every draw is still made).
    DibGuard src(Grey(3, 3, [](LONG, LONG) { return 0; }));
    RECT whole{0, 0, 3, 3};
    DibGuard out(Spray(src, 0, 5, &whole, nullptr));
    Lcg g{5};
    Bgr s[9];
    for (Bgr& c : s)
        for (int& v : c.c) v = g.next() % 256;
    // Start order: (0,0) (2,0) (0,2) (2,2) (1,1) (0,1) (2,1) (1,0) (1,2).
    Bgr px[3][3];
    const int at[9][2] = {{0, 0}, {2, 0}, {0, 2}, {2, 2}, {1, 1}, {0, 1}, {2, 1}, {1, 0}, {1, 2}};
    for (int i = 0; i < 9; ++i) px[at[i][0]][at[i][1]] = s[i];
    auto avg = [](Bgr u, Bgr v) {
        for (int k = 0; k < 3; ++k) u.c[k] = (u.c[k] + v.c[k]) >> 1;
        return u;
    };
    // Leaves (a, b, a + 1, b + 1) in visiting order; each writes (a, b)
    // from its left corners, (a + 1, b) from its right ones, (a, b + 1) from
    // its top ones, (a, b) from its bottom ones, then (a, b) from the
    // diagonals, all read before the first write.
    const int leaves[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (const auto& l : leaves) {
        const int a = l[0], b = l[1];
        const Bgr LB = px[a][b], LT = px[a][b + 1], RB = px[a + 1][b], RT = px[a + 1][b + 1];
        px[a][b] = avg(LB, LT);
        px[a + 1][b] = avg(RB, RT);
        px[a][b + 1] = avg(LT, RT);
        px[a][b] = avg(LB, RB);
        px[a][b] = avg(avg(LB, RT), avg(LT, RB));
        for (int i = 0; i < 15; ++i) g.next();
    }
    Pic o(out);
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y)
            for (int k = 0; k < 3; ++k) EXPECT_EQ(o.at(x, y)[k], px[x][y].c[k]) << x << "," << y << "," << k;
    EXPECT_EQ(tk::rand(), g.next());
}

TEST(Spray, EndsWithEveryPixelOfTheAreaWritten) {
    // A sentinel colour no cloud of these seeds produces: whatever is left
    // of it after the call was never written.
    for (auto [w, h] :
         {std::pair<LONG, LONG>{2, 1}, {1, 2}, {1, 9}, {9, 1}, {2, 2}, {3, 5}, {16, 16}, {17, 9}, {40, 3}}) {
        DibGuard src(MakeDib24(w, h, [](LONG, LONG, BYTE* p) { p[0] = 1, p[1] = 2, p[2] = 3; }));
        RECT whole{0, 0, w, h};
        for (int roughness : {0, 25}) {
            DibGuard out(Spray(src, roughness, 11, &whole, nullptr));
            ASSERT_TRUE(out.h);
            Pic o(out);
            for (LONG y = 0; y < h; ++y)
                for (LONG x = 0; x < w; ++x) {
                    const BYTE* p = o.at(x, y);
                    EXPECT_FALSE(p[0] == 1 && p[1] == 2 && p[2] == 3) << w << "x" << h << " at " << x << "," << y;
                }
        }
    }
}

TEST(Spray, SharedCellCounterPacesProgress) {
    // A 5 x 1 area: four leaves at level 1 after 12, 15, 18 and 21 writes.
    // The leaf that brings the counter to a multiple of 2000 reports
    // (writes >> 2) * 100 / 5 when writes >> 2 is a multiple of 5: only the
    // fourth (21 >> 2 = 5) does.
    DibGuard src(Grey(5, 1, [](LONG, LONG) { return 1; }));
    RECT whole{0, 0, 5, 1};
    const std::pair<uint32_t, std::vector<int>> cases[] = {
        {1996, {1, 100, 100}}, {1997, {1, 100}}, {3996, {1, 100, 100}}, {100, {1, 100}}};
    for (const auto& [start, want] : cases) {
        SetSprayCellCount(start);
        g_seen.clear();
        DibGuard out(Spray(src, 10, 3, &whole, StopAtOnce));  // cannot cancel
        EXPECT_TRUE(out.h);
        EXPECT_EQ(g_seen, want) << start;
        EXPECT_EQ(SprayCellCount(), start + 4);
    }
}

TEST(Spray, DegenerateAreasAndHugeRoughness) {
    LeakCheck leaks;
    {
        std::mt19937 rng(8);
        DibGuard src(Random24(6, 5, rng));
        // One pixel: the nine start colours land on it, the last stays.
        RECT one{2, 2, 3, 3};
        g_seen.clear();
        DibGuard out(Spray(src, 10, 9, &one, Note));
        ASSERT_TRUE(out.h);
        EXPECT_EQ(g_seen, (std::vector<int>{1, 100}));
        Lcg g{9};
        for (int i = 0; i < 8 * 3; ++i) g.next();
        Pic o(out);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(o.at(2, 2)[k], g.next() % 256);
        Pic in(src);
        o.at(2, 2)[0] = in.at(2, 2)[0], o.at(2, 2)[1] = in.at(2, 2)[1], o.at(2, 2)[2] = in.at(2, 2)[2];
        EXPECT_EQ(o.b, Bytes(src));

        // Empty and outside areas: the copy as it was.
        for (RECT empty : {RECT{3, 1, 3, 4}, RECT{7, 0, 9, 5}, RECT{0, -4, 6, -1}}) {
            DibGuard same(Spray(src, 10, 9, &empty, nullptr));
            EXPECT_EQ(Bytes(same), Bytes(src));
        }
        // A clipped area and every roughness give a cloud, with no overflow.
        RECT wide{-5, -5, 50, 50};
        for (int roughness : {INT_MIN, -1000, -5, 1, INT_MAX}) {
            DibGuard cloud(Spray(src, roughness, 4, &wide, nullptr));
            EXPECT_TRUE(cloud.h) << roughness;
        }
        EXPECT_EQ(Spray(src, 10, 9, nullptr, Note), nullptr);
        EXPECT_EQ(Spray(nullptr, 10, 9, &one, Note), nullptr);
    }
    leaks.expect_same("spray");
}

// ---- Jiggle ------------------------------------------------------------------

// Shift of each area row of a Jiggle result over a picture whose blue byte
// is the column (the area spans the full width here).
std::vector<int> Shifts(HGLOBAL dib, LONG w, LONG y0, LONG y1) {
    Pic p(dib);
    std::vector<int> s;
    for (LONG y = y0; y < y1; ++y) s.push_back(p.at(0, y)[0] ? -p.at(0, y)[0] : (w - 1) - p.at(w - 1, y)[0]);
    return s;
}

TEST(Jiggle, WaveTriangleAndRandomShifts) {
    DibGuard src(MakeDib24(30, 8, [](LONG x, LONG y, BYTE* p) {
        p[0] = static_cast<BYTE>(x);
        p[1] = static_cast<BYTE>(y);
        p[2] = 9;
    }));
    RECT whole{0, 0, 30, 8};
    DibGuard sine(Jiggle(src, 4, 10, 0, &whole, nullptr));
    EXPECT_EQ(Shifts(sine, 30, 0, 8), (std::vector<int>{0, 10, 0, -10, 0, 10, 0, -10}));
    DibGuard tri(Jiggle(src, 4, 2, 1, &whole, nullptr));
    EXPECT_EQ(Shifts(tri, 30, 0, 8), (std::vector<int>{0, 1, 2, 1, 0, 1, 2, 1}));
    DibGuard tri5(Jiggle(src, 5, 7, 1, &whole, nullptr));  // 2 r 7 / 5: 0 2 5 8 11 -> 0 2 5 6 3
    EXPECT_EQ(Shifts(tri5, 30, 0, 5), (std::vector<int>{0, 2, 5, 6, 3}));

    // Random shifts: one draw a row, from the generator as it stands.
    tk::srand(2024);
    DibGuard rnd(Jiggle(src, 0, 6, 7, &whole, nullptr));
    Lcg g{2024};
    std::vector<int> want;
    for (int i = 0; i < 8; ++i) want.push_back(g.next() % 13 - 6);
    EXPECT_EQ(Shifts(rnd, 30, 0, 8), want);

    // Mode 1 seeds the generator with the time and draws nothing.
    ClockAt clock(5150);
    DibGuard seeded(Jiggle(src, 4, 2, 1, &whole, nullptr));
    EXPECT_EQ(tk::rand(), (Lcg{5150}.next()));
    // Other modes leave it where it was.
    tk::srand(66);
    DibGuard wave(Jiggle(src, 4, 2, 0, &whole, nullptr));
    EXPECT_EQ(tk::rand(), (Lcg{66}.next()));
}

TEST(Jiggle, FillsFromTheAreaEdgesAndKeepsTheRest) {
    // Values 10 x + y + 1; the area is columns 2 ... 7 of bottom-up rows 1 and 2.
    auto value = [](LONG x, LONG y) { return 10 * x + y + 1; };
    DibGuard src(Grey(10, 4, value));
    RECT area{2, 1, 8, 3};
    struct Case {
        int period, amplitude, mode;
        std::vector<int> row1, row2;  // area columns of bottom-up rows 1 and 2, by source column
    } cases[] = {
        // Triangle, period 4, amplitude 3: row n = 0 no shift, row 1 shift 1 (2 * 1 * 3 / 4).
        {4, 3, 1, {2, 3, 4, 5, 6, 7}, {2, 2, 3, 4, 5, 6}},
        // Sine, period 4, amplitude -2: 0, then trunc(1 * -2) = -2.
        {4, -2, 0, {2, 3, 4, 5, 6, 7}, {4, 5, 6, 7, 7, 7}},
        // Shifts beyond the width leave the edge pixel everywhere: 0 then 9.
        {2, 9, 1, {2, 3, 4, 5, 6, 7}, {2, 2, 2, 2, 2, 2}},
        {4, -40, 0, {2, 3, 4, 5, 6, 7}, {7, 7, 7, 7, 7, 7}},
        // Period 0: no wave.
        {0, 5, 0, {2, 3, 4, 5, 6, 7}, {2, 3, 4, 5, 6, 7}},
        {0, 5, 1, {2, 3, 4, 5, 6, 7}, {2, 3, 4, 5, 6, 7}},
        // Amplitude 0 in the random mode: a draw and no shift.
        {3, 0, 2, {2, 3, 4, 5, 6, 7}, {2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        DibGuard out(Jiggle(src, c.period, c.amplitude, c.mode, &area, nullptr));
        ASSERT_TRUE(out.h);
        Pic o(out);
        for (LONG y = 0; y < 4; ++y)
            for (LONG x = 0; x < 10; ++x) {
                int want = value(x, y);
                if (x >= 2 && x < 8 && (y == 1 || y == 2)) want = value((y == 1 ? c.row1 : c.row2)[x - 2], y);
                EXPECT_EQ(o.at(x, y)[0], want)
                    << c.period << "," << c.amplitude << "," << c.mode << " at " << x << "," << y;
            }
    }
}

// ---- PixelFix ----------------------------------------------------------------

// Each byte against the mean of the neighbours that exist in the picture.
std::vector<BYTE> FixReference(HGLOBAL dib, int threshold, const RECT& area) {
    Pic src(dib), out(dib);
    const Bounds a(area, src.w, src.h);
    for (LONG y = a.y0; y < a.y1; ++y)
        for (LONG x = a.x0; x < a.x1; ++x)
            for (int k = 0; k < 3; ++k) {
                int sum = 0, n = 0;
                for (LONG yy = y - 1; yy <= y + 1; ++yy)
                    for (LONG xx = x - 1; xx <= x + 1; ++xx)
                        if ((xx != x || yy != y) && xx >= 0 && xx < src.w && yy >= 0 && yy < src.h)
                            sum += src.at(xx, yy)[k], ++n;
                const int m = sum / n, c = src.at(x, y)[k];
                out.at(x, y)[k] = static_cast<BYTE>(std::abs(m - c) > threshold ? m : c);
            }
    return out.b;
}

TEST(PixelFix, MatchesTheMeanOfExistingNeighbours) {
    std::mt19937 rng(21);
    for (int round = 0; round < 40; ++round) {
        const LONG w = 2 + static_cast<LONG>(rng() % 30), h = 2 + static_cast<LONG>(rng() % 12);
        DibGuard src(Random24(w, h, rng));
        for (int threshold : {-3, 0, 20, 60, 254, 255}) {
            RECT area = round % 3 == 0 ? RECT{0, 0, w, h} : AnyArea(w, h, rng);
            DibGuard out(PixelFix(src, threshold, &area, nullptr));
            ASSERT_TRUE(out.h);
            ASSERT_EQ(Bytes(out), FixReference(src, threshold, area))
                << w << "x" << h << " threshold " << threshold << " area " << area.left << "," << area.top << ","
                << area.right << "," << area.bottom;
        }
    }
}

TEST(PixelFix, WhiteDotEdgesAndCorners) {
    // A white dot on black: the dot turns black; its eight neighbours have
    // the mean 255 >> 3 = 31 and take it when the threshold is below 31.
    DibGuard dot(Grey(5, 5, [](LONG x, LONG y) { return x == 2 && y == 2 ? 255 : 0; }));
    RECT whole{0, 0, 5, 5};
    for (int threshold : {0, 30, 31, 254}) {
        DibGuard out(PixelFix(dot, threshold, &whole, nullptr));
        Pic o(out);
        for (LONG y = 0; y < 5; ++y)
            for (LONG x = 0; x < 5; ++x) {
                const bool near = std::abs(x - 2) <= 1 && std::abs(y - 2) <= 1 && !(x == 2 && y == 2);
                EXPECT_EQ(o.at(x, y)[1], near && threshold < 31 ? 31 : 0) << threshold << " at " << x << "," << y;
            }
    }
    // Corner (0, 0) of a 3 x 3 picture: (1, 0), (0, 1), (1, 1) = 30 + 90 + 120
    // over 3 = 80; edge (1, 0): 0 + 60 + 90 + 120 + 150 over 5 = 84.
    DibGuard grid(Grey(3, 3, [](LONG x, LONG y) { return 30 * (x + 3 * y); }));
    RECT corner{0, 2, 2, 3};  // bottom-up row 0, columns 0 and 1
    DibGuard out(PixelFix(grid, -1, &corner, nullptr));
    Pic o(out);
    EXPECT_EQ(o.at(0, 0)[0], 80);
    EXPECT_EQ(o.at(1, 0)[0], 84);
    EXPECT_EQ(o.at(2, 0)[0], 60);  // outside the area
    EXPECT_EQ(o.at(1, 1)[0], 120);
}

TEST(PixelFix, ThresholdsUniformPicturesAndEdgeRows) {
    std::mt19937 rng(4);
    DibGuard src(Random24(9, 7, rng));
    RECT whole{0, 0, 9, 7};
    DibGuard keep(PixelFix(src, 255, &whole, nullptr));
    EXPECT_EQ(Bytes(keep), Bytes(src));
    DibGuard flat(Grey(9, 7, [](LONG, LONG) { return 140; }));
    DibGuard same(PixelFix(flat, 0, &whole, nullptr));
    EXPECT_EQ(Bytes(same), Bytes(flat));

    // The lowest row depends on the two lowest rows only, the top row on
    // the two highest.
    DibGuard changed(MakeDib24(9, 7, [&](LONG x, LONG y, BYTE* p) {
        Pic s(src);
        for (int k = 0; k < 3; ++k) p[k] = y >= 2 && y <= 4 ? static_cast<BYTE>(255 - s.at(x, y)[k]) : s.at(x, y)[k];
    }));
    DibGuard a(PixelFix(src, 10, &whole, nullptr)), b(PixelFix(changed, 10, &whole, nullptr));
    Pic pa(a), pb(b);
    for (LONG x = 0; x < 9; ++x)
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(pa.at(x, 0)[k], pb.at(x, 0)[k]);
            EXPECT_EQ(pa.at(x, 6)[k], pb.at(x, 6)[k]);
        }
}

TEST(PixelFix, NarrowPicturesStayAsTheyAre) {
    std::mt19937 rng(6);
    for (auto [w, h] : {std::pair<LONG, LONG>{1, 1}, {1, 6}, {6, 1}}) {
        DibGuard src(Random24(w, h, rng));
        RECT whole{0, 0, w, h};
        DibGuard out(PixelFix(src, -1, &whole, nullptr));
        ASSERT_TRUE(out.h);
        EXPECT_EQ(Bytes(out), Bytes(src)) << w << "x" << h;
    }
}

// ---- All five ------------------------------------------------------------------

TEST(ArtisticFilters, ProgressCancelAndRefusals) {
    // Oil painting, noise and pixel fix report every fifth row and cancel;
    // spray and jiggle report 1 and 100 only and cannot be cancelled.
    using Effect = HGLOBAL (*)(HGLOBAL, RECT*, ProgressProc);
    struct Case {
        const char* name;
        Effect run;
        bool rows;
    } cases[] = {
        {"OilPainting", [](HGLOBAL d, RECT* a, ProgressProc cb) { return OilPainting(d, 3, a, cb); }, true},
        {"Noise", [](HGLOBAL d, RECT* a, ProgressProc cb) { return Noise(d, 0, 0, 4, 4, 4, a, cb); }, true},
        {"PixelFix", [](HGLOBAL d, RECT* a, ProgressProc cb) { return PixelFix(d, 5, a, cb); }, true},
        {"Spray", [](HGLOBAL d, RECT* a, ProgressProc cb) { return Spray(d, 10, 2, a, cb); }, false},
        {"Jiggle", [](HGLOBAL d, RECT* a, ProgressProc cb) { return Jiggle(d, 4, 2, 0, a, cb); }, false},
    };
    DibGuard src(Grey(4, 10, [](LONG x, LONG y) { return 20 * x + y; }));
    DibGuard pal(MakeDib({.width = 4, .height = 4, .bits = 8}));
    RECT whole{0, 0, 4, 10};
    RECT band{0, 2, 4, 4};  // bottom-up rows 6 and 7: no multiple of 5
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetSprayCellCount(0);
        using Calls = std::vector<int>;
        g_seen.clear();
        HGLOBAL out = c.run(src, &whole, Note);
        EXPECT_TRUE(out);
        GlobalFree(out);
        EXPECT_EQ(g_seen, c.rows ? (Calls{0, 50, 100}) : (Calls{1, 100}));
        g_seen.clear();
        out = c.run(src, &band, StopAtOnce);
        EXPECT_TRUE(out);
        GlobalFree(out);
        EXPECT_EQ(g_seen, c.rows ? (Calls{100}) : (Calls{1, 100}));

        LeakCheck leaks;
        g_seen.clear();
        out = c.run(src, &whole, StopAtOnce);
        EXPECT_EQ(out != nullptr, !c.rows);
        GlobalFree(out);
        EXPECT_EQ(g_seen, c.rows ? (Calls{0}) : (Calls{1, 100}));
        // Null areas, no picture and palette pictures: null, no callback,
        // and the generator left alone.
        g_seen.clear();
        tk::srand(4242);
        EXPECT_EQ(c.run(src, nullptr, Note), nullptr);
        EXPECT_EQ(c.run(nullptr, &whole, Note), nullptr);
        EXPECT_EQ(c.run(pal, &whole, Note), nullptr);
        EXPECT_TRUE(g_seen.empty());
        EXPECT_EQ(tk::rand(), (Lcg{4242}.next()));
        leaks.expect_same(c.name);
    }
}

TEST(Jiggle, ExtremeAmplitudesInEveryMode) {
    DibGuard src(Grey(4, 10, [](LONG x, LONG) { return x; }));
    RECT whole{0, 0, 4, 10};
    for (int amplitude : {INT_MIN, INT_MAX})
        for (int mode : {0, 1, 2}) {
            DibGuard big(Jiggle(src, 3, amplitude, mode, &whole, nullptr));
            ASSERT_TRUE(big.h);
            // Waves have shift 0 on every third row (the triangle's 0 is
            // folded to 2a for a < 0, as its rule gives); all other shifts
            // reach past the width and leave one edge pixel in the row.
            Pic o(big);
            const bool folded = mode == 2 || (mode == 1 && amplitude < 0);
            for (LONG y = 0; y < 10; ++y)
                EXPECT_EQ(o.at(1, y)[0] == o.at(2, y)[0], folded || y % 3 != 0) << amplitude << " " << mode;
        }
}

// ---- Bitmap and whole-picture forms --------------------------------------------

TEST(ArtisticForms, BitmapFormsRunTheirDibFormAndReduceByTheFlag) {
    // An 8-bit bitmap over the palette of a reduced random picture: each
    // form must give what its DIB form gives on the 24-bit reading, reduced
    // with flags 3 when the flag's low half is 1 and flags 2 otherwise.
    constexpr LONG kW = 14, kH = 11;
    std::mt19937 rng(14);
    DibGuard colours(Random24(16, 16, rng));
    DibGuard reduced8(ReduceColors(colours, 8, 2));
    GdiGuard<HPALETTE> pal(CreateDIBPalette(reduced8));
    ASSERT_TRUE(pal.h);
    std::vector<BYTE> bits(kW * kH);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<BYTE>((i * 29) ^ (i >> 2));
    GdiGuard<HBITMAP> bmp(CreateBitmap(kW, kH, 1, 8, bits.data()));
    auto read24 = [](HBITMAP h) {
        DibGuard d(IDDBtoDIB(h, nullptr, 24));
        return d.h ? Bytes(d) : std::vector<BYTE>{};
    };
    DibGuard dib(IDDBtoDIB(bmp, pal, 24));
    ASSERT_TRUE(dib.h);
    RECT part{1, 2, 12, 10};
    RECT whole{0, 0, kW, kH};
    ClockAt clock(424242);
    struct Case {
        const char* name;
        std::function<HGLOBAL(HGLOBAL)> dib_form;
        std::function<int(HBITMAP*, HPALETTE*, int)> form;
    } cases[] = {
        {"OilPaintingBMP", [&](HGLOBAL d) { return OilPainting(d, 4, &part, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return OilPaintingBMP(h, p, 4, &part, f, Note); }},
        {"VOilPaintingBMP", [&](HGLOBAL d) { return OilPainting(d, 3, &whole, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return VOilPaintingBMP(h, p, 3, f); }},
        {"NoiseBMP", [&](HGLOBAL d) { return Noise(d, 0, 0, 30, 40, 50, &part, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return NoiseBMP(h, p, 0, 0, 30, 40, 50, &part, f, Note); }},
        {"VNoiseBMP", [&](HGLOBAL d) { return Noise(d, 1, 1, 25, 0, 0, &whole, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return VNoiseBMP(h, p, 1, 1, 25, 0, 0, f); }},
        {"SprayBMP", [&](HGLOBAL d) { return Spray(d, 30, 17, &part, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return SprayBMP(h, p, 30, 17, &part, f, Note); }},
        {"VSprayBMP", [&](HGLOBAL d) { return Spray(d, 12, 5, &whole, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return VSprayBMP(h, p, 12, 5, f); }},
        {"JiggleBMP",
         [&](HGLOBAL d) {
             tk::srand(8);
             return Jiggle(d, 5, 3, 2, &part, nullptr);
         },
         [&](HBITMAP* h, HPALETTE* p, int f) {
             tk::srand(8);
             return JiggleBMP(h, p, 5, 3, 2, &part, f, Note);
         }},
        {"VJiggleBMP", [&](HGLOBAL d) { return Jiggle(d, 6, 4, 0, &whole, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return VJiggleBMP(h, p, 6, 4, 0, f); }},
        {"PixelFixBMP", [&](HGLOBAL d) { return PixelFix(d, 20, &part, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return PixelFixBMP(h, p, 20, &part, f, Note); }},
        {"VPixelFixBMP", [&](HGLOBAL d) { return PixelFix(d, -1, &whole, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return VPixelFixBMP(h, p, -1, f); }},
    };
    // The DIB form's result as the bitmap form must give it back.
    auto expected = [&](const Case& c, int flag) {
        DibGuard effect(c.dib_form(dib));
        DibGuard reduced(ReduceColors(effect, 8, (flag & 0xFFFF) == 1 ? 3 : 2));
        GdiGuard<HBITMAP> made(DibtoDdb2(reduced, pal));
        return read24(made);
    };
    for (const Case& c : cases)
        for (int flag : {1, 0x10000, 0x10001}) {
            HBITMAP h = bmp;
            HPALETTE p = pal;
            EXPECT_EQ(c.form(&h, &p, flag), 1) << c.name;
            EXPECT_TRUE(h != bmp.h && p == pal.h) << c.name;
            GdiGuard<HBITMAP> got(h != bmp.h ? h : nullptr);
            EXPECT_EQ(read24(h), expected(c, flag)) << c.name << " flag " << flag;
        }
}

TEST(ArtisticForms, FailuresKeepTheCallersBitmap) {
    GdiGuard<HBITMAP> bmp(CreateBitmap(6, 10, 1, 32, nullptr));
    LeakCheck leaks;
    HPALETTE pal = nullptr;
    HBITMAP none = nullptr;
    EXPECT_EQ(VOilPaintingBMP(&none, &pal, 3, 0), -1);
    EXPECT_EQ(VNoiseBMP(nullptr, &pal, 0, 0, 1, 1, 1, 0), -1);
    EXPECT_EQ(VSprayBMP(&none, &pal, 3, 1, 0), -1);
    EXPECT_EQ(VJiggleBMP(&none, &pal, 3, 1, 0, 0), -1);
    EXPECT_EQ(VPixelFixBMP(&none, &pal, 3, 0), -1);
    EXPECT_EQ(none, nullptr);
    // Cancelled DIB forms and null areas fail the bitmap forms.
    RECT whole{0, 0, 6, 10};
    HBITMAP h = bmp;
    EXPECT_EQ(OilPaintingBMP(&h, &pal, 3, &whole, 1, StopAtOnce), -1);
    EXPECT_EQ(NoiseBMP(&h, &pal, 0, 0, 5, 5, 5, &whole, 1, StopAtOnce), -1);
    EXPECT_EQ(PixelFixBMP(&h, &pal, 5, &whole, 1, StopAtOnce), -1);
    EXPECT_EQ(SprayBMP(&h, &pal, 5, 1, nullptr, 1, nullptr), -1);
    EXPECT_EQ(JiggleBMP(&h, &pal, 5, 1, 0, nullptr, 1, nullptr), -1);
    EXPECT_EQ(h, bmp.h);
    leaks.expect_same("failed bitmap forms");
}

}  // namespace
