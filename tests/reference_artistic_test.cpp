// Distortions and artistic filters against plain reference computations:
// every case builds a small random picture, runs the export and an
// independent, straightforward computation of the same effect, and compares
// the whole result block byte for byte, the progress values reported, the
// random generator's state afterwards and the blocks left allocated.
#include "teskor32.h"

#include "core/maths.h"
#include "core/random.h"
#include "filters/artistic.h"
#include "filters/tile_polygon.h"
#include "support/dib_builder.h"
#include "support/leak_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

constexpr double kPi = 3.141592653589793;

// Progress values reported through the callback, and its answer: 1 goes on,
// 0 or less asks to stop where the effect honours it.
std::vector<int> g_progress;
short g_answer = 1;
// The percentage is stored before the answer goes back, so the value at which a call is told to
// stop is itself in g_progress. CancelHonoured relies on this when it expects one entry after a
// cancel.
short __cdecl Record(int percent) {
    g_progress.push_back(percent);
    return g_answer;
}
// Four of the seven entries go on (1 three times, and 7) and three ask to stop (0, -1 and the
// lowest short). The 7 shows that any positive answer counts as going on, not just 1.
short PickAnswer(std::mt19937& rng) {
    static const short kAnswers[] = {1, 1, 1, 7, 0, -1, -32768};
    return kAnswers[rng() % 7];
}

// For the effects that honour a cancel: a callback that asks to stop at its
// first call within the rows ends the call with no result; one that is only
// called at the end (with 100) cannot stop it.
bool CancelHonoured(HGLOBAL got, std::vector<int>& want_p, int c) {
    // want_p has a single entry when no row of the area reported: rows 6 to 9 contain no multiple
    // of 5, so the closing 100 is all there is. The call then has to finish, and returning false
    // sends the caller on to the full comparison.
    if (g_answer >= 1 || want_p.size() < 2) return false;
    // A cancel comes at the first report, so everything the reference would have reported
    // afterwards is dropped. The callers return straight after this, because neither the block nor
    // the generator state of a stopped call is comparable with a finished reference.
    want_p.erase(want_p.begin() + 1, want_p.end());
    EXPECT_EQ(got, nullptr) << "case " << c << ": a cancelled call gave a result";
    EXPECT_EQ(g_progress, want_p) << "case " << c;
    return true;
}

// A picture's block with bottom-up pixel access; the stride is biSizeImage /
// height, or the padded one where biSizeImage is 0.
struct Pic {
    // The whole block is held, the 40 header bytes included. A reference that returns d.b
    // therefore also states which header it expects, and padding bytes it leaves alone must come
    // back unchanged.
    std::vector<BYTE> b;
    LONG w = 0, h = 0;
    size_t stride = 0;
    explicit Pic(HGLOBAL dib) : b(Bytes(dib)), w(Header(dib).biWidth), h(Header(dib).biHeight) {
        DWORD image = Header(dib).biSizeImage;
        // The height must be positive here, as it is divided by and later multiplied into offsets.
        // With biSizeImage 48 and height 3 the stride is 16, even if the pixels themselves need
        // less.
        stride = image ? image / h : PaddedStride(w, 24);
    }
    // Row 0 is the bottom row and starts right after the 40 byte header; the three bytes of a
    // pixel are blue, green and red. There is no bounds check, so callers test or clamp
    // coordinates first.
    BYTE* at(LONG x, LONG y) { return &b[40 + y * stride + 3 * x]; }
    const BYTE* at(LONG x, LONG y) const { return &b[40 + y * stride + 3 * x]; }
    BYTE* row(LONG y) { return &b[40 + y * stride]; }
};

// Random pixels, padding included; now and then with rows wider than the
// padded stride (biSizeImage says so), and often with few values, which
// makes ties, flat patches and edges likely.
HGLOBAL RandomPicture(LONG w, LONG h, std::mt19937& rng) {
    // One picture in four uses just the values 0, 85, 170 and 255. The draw is made before the
    // layout draws, so moving it would change all pictures that follow from the same seed.
    bool flat = rng() % 4 == 0;
    // Wider rows gain 4, 8 or 12 bytes, which keeps the stride a multiple of four. The width stays
    // as it was, so code that works out the stride from the width alone would land on the wrong
    // bytes.
    DWORD padded = PaddedStride(w, 24), stride = rng() % 5 == 0 ? padded + 4 * (1 + rng() % 3) : padded;
    DibSpec layout;
    layout.width = w, layout.height = h;
    layout.size_image = static_cast<long long>(stride) * h;
    // The additional room covers the widened rows: a stride 8 bytes over the padded one with 3
    // rows asks for 24 bytes more. Without it the fill below would run past the pixels.
    layout.extra = static_cast<size_t>(stride - padded) * h;
    HGLOBAL dib = MakeDib(layout);
    Edit(dib, [&](BYTE* base) {
        for (size_t i = 0; i < static_cast<size_t>(stride) * h; ++i)
            base[40 + i] = static_cast<BYTE>(flat ? (rng() % 4) * 85 : rng() % 256);
    });
    return dib;
}

// Both ends are included: lo -3 and hi 5 take the remainder by 9, giving 0 to 8, and so -3 to 5.
// The remainder is unsigned, which keeps it from going negative. lo must not exceed hi, since hi =
// lo - 1 would divide by zero.
int Pick(std::mt19937& rng, int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); }
// A picture side: mostly small, now and then a few times larger.
LONG Side(std::mt19937& rng, int lo, int hi) { return Pick(rng, lo, rng() % 8 == 0 ? 3 * hi : hi); }

// An area inside the picture, often reaching one or more of its edges.
RECT InsideArea(LONG w, LONG h, std::mt19937& rng, LONG min_w = 1, LONG min_h = 1) {
    // Picks a half-open span lo to hi inside 0 to n, at least min_len long; n must be no smaller
    // than min_len. Three of the four cases touch an end of the picture, where the edge handling
    // of the effects differs.
    auto span = [&](LONG n, LONG min_len, LONG& lo, LONG& hi) {
        switch (rng() % 4) {
            case 0: lo = 0, hi = n; break;
            case 1: lo = 0, hi = Pick(rng, min_len, n); break;
            case 2: lo = Pick(rng, 0, n - min_len), hi = n; break;
            default:
                lo = Pick(rng, 0, n - min_len);
                // hi depends on the lo just drawn, so the order of these two draws cannot be
                // swapped. Starting at lo + min_len is what keeps the span from being empty.
                hi = Pick(rng, lo + min_len, n);
        }
    };
    LONG l, r, t, b;
    span(w, min_w, l, r);
    span(h, min_h, t, b);
    return {l, t, r, b};
}

struct Rows {
    LONG x0, x1, y0, y1;
};
// A RECT counts rows from the top and the pixel rows count from the bottom, so top and bottom
// change places. With height 10, top 2 and bottom 5 become rows 5 up to but not including 8.
Rows ToRows(const RECT& a, LONG h) { return {a.left, a.right, h - a.bottom, h - a.top}; }

// Standard progress of a row loop that may cancel: y % 5 == 0 after row y.
void RowProgress(std::vector<int>& p, LONG y, LONG h) {
    // y is the row in the picture and h the full height, not those of the area, so a small area
    // may begin at a high percentage or report nothing. Row 5 of 13 gives 500 / 13 = 38.
    if (y % 5 == 0) p.push_back(static_cast<int>(y * 100 / h));
}
void Tick(std::vector<int>& p, long long n, long long total) {
    // n is a running count chosen by the caller, and 0 counts as a multiple of 5 and reports 0.
    // total must not be zero when that happens. The product is formed in 64 bits before the
    // division.
    if (n % 5 == 0) p.push_back(static_cast<int>(n * 100 / total));
}

// Compares a result block with the expected bytes; names the first
// difference by offset, row and column.
::testing::AssertionResult SameBlock(HGLOBAL got, const std::vector<BYTE>& want, LONG w) {
    // A missing result is reported as a failure before its bytes are read. The size is compared
    // next, so the loop can index both vectors with one counter.
    if (!got) return ::testing::AssertionFailure() << "no result";
    std::vector<BYTE> g = Bytes(got);
    if (g.size() != want.size())
        return ::testing::AssertionFailure() << "block size " << g.size() << ", want " << want.size();
    for (size_t i = 0; i < g.size(); ++i) {
        if (g[i] != want[i]) {
            std::ostringstream s;
            s << "byte " << i << " is " << int(g[i]) << ", want " << int(want[i]);
            if (i >= 40) {
                // The width serves the message alone; the verdict rests on the sizes and bytes.
                // Padding shows up as a column past the last pixel: for width 3 and stride 12,
                // offset 9 in a row is named column 3.
                size_t st = PaddedStride(w, 24);
                s << " (row " << (i - 40) / st << ", column " << ((i - 40) % st) / 3 << ", channel "
                  << ((i - 40) % st) % 3 << ")";
            }
            return ::testing::AssertionFailure() << s.str();
        }
    }
    return ::testing::AssertionSuccess();
}

std::string AreaText(const RECT& a) {
    std::ostringstream s;
    s << "{" << a.left << "," << a.top << "," << a.right << "," << a.bottom << "}";
    return s.str();
}

// Runs `cases` random cases; `one` returns false on a mismatch; stops after
// a few failures so that one fault does not flood the log.  Nothing may be
// left allocated after a case.
template <class F>
void RandomCases(unsigned seed, int cases, F&& one) {
    // One generator runs through all cases, so the inputs of a case depend on every draw made by
    // the cases before it. To repeat case 57 the run has to start from case 0 with the same seed,
    // and adding a draw anywhere changes the later cases.
    std::mt19937 rng(seed);
    int failures = 0;
    for (int c = 0; c < cases && failures < 3; ++c) {
        LeakCheck leaks;  // every block and object of the case is freed with it
        if (!one(rng, c)) ++failures;
        // The check comes after the case has returned, when its guards have gone out of scope and
        // released their blocks. A leak fails the test here but does not count towards the three
        // failures that end the loop.
        leaks.expect_same("after a reference case");
    }
}

BYTE Clamp255(long long v) { return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v); }

// ---------------------------------------------------------------- oil painting

std::vector<BYTE> RefOilPainting(HGLOBAL src, int size, const RECT& area, std::vector<int>& prog) {
    Pic s(src), d(src);
    Rows a = ToRows(area, s.h);
    // Sizes of 1 and less become 2. The window reaches size / 2 to each side, so sizes 2 and 3
    // both give 3 by 3 and size 8 gives 9 by 9.
    if (size <= 1) size = 2;
    int r = size / 2;
    for (LONG y = a.y0; y < a.y1; ++y) {
        for (LONG x = a.x0; x < a.x1; ++x) {
            int count[3][256] = {};
            int lead[3] = {0, 0, 0}, lead_n[3] = {0, 0, 0};
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                    LONG xx = x + dx, yy = y + dy;
                    // The window is cut at the area, not at the picture: pixels just outside the
                    // area are not counted even where they exist. The centre pixel is inside, so
                    // at least one value is counted.
                    if (xx < a.x0 || xx >= a.x1 || yy < a.y0 || yy >= a.y1) continue;
                    for (int k = 0; k < 3; ++k) {
                        int v = s.at(xx, yy)[k];
                        // A value takes the lead only on exceeding the leader's count, so a tie
                        // goes to whichever got there first in the scan, bottom row first and left
                        // to right. For 5, 9, 9, 5 the 9 reaches two first and stays. Another scan
                        // order would change the result.
                        if (++count[k][v] > lead_n[k]) lead[k] = v, lead_n[k] = count[k][v];
                    }
                }
            for (int k = 0; k < 3; ++k) d.at(x, y)[k] = static_cast<BYTE>(lead[k]);
        }
        RowProgress(prog, y, s.h);
    }
    prog.push_back(100);
    return d.b;
}

TEST(ReferenceArtistic, OilPaintingMatchesReference) {
    RandomCases(11, 360, [](std::mt19937& rng, int c) {
        LONG w = Side(rng, 1, 13), h = Side(rng, 1, 13);
        DibGuard src(RandomPicture(w, h, rng));
        RECT area = InsideArea(w, h, rng);
        // Most sizes lie between -1 and 8, which includes those raised to 2. The rest go up to 15,
        // where the window is often larger than the whole area.
        int size = rng() % 5 ? Pick(rng, -1, 8) : Pick(rng, 9, 15);
        std::vector<int> want_p;
        // The same seed is set before the reference and before the library call. The next value
        // drawn after each then shows whether both took the same number of draws; here the
        // reference takes none, so the effect must leave the generator alone.
        tk::srand(c);
        std::vector<BYTE> want = RefOilPainting(src, size, area, want_p);
        int ref_next = tk::rand();
        g_progress.clear();
        g_answer = PickAnswer(rng);
        tk::srand(c);
        DibGuard got(OilPainting(src, size, &area, Record));
        int lib_next = tk::rand();
        if (CancelHonoured(got, want_p, c)) return got.h == nullptr;
        // The verdict is worked out once as a plain bool for RandomCases to count, and the
        // expectations below repeat the comparisons to print what differs.
        bool ok = SameBlock(got, want, w) && g_progress == want_p && lib_next == ref_next;
        EXPECT_TRUE(SameBlock(got, want, w)) << "case " << c << " " << w << "x" << h << " size " << size << " area "
                                             << AreaText(area);
        EXPECT_EQ(g_progress, want_p) << "case " << c;
        EXPECT_EQ(lib_next, ref_next) << "case " << c << ": the generator is left in another state";
        return ok;
    });
}

// ---------------------------------------------------------------- edge

unsigned RoundedRoot(unsigned v) {
    // The floating point root is just a first guess. The two loops then move it to the exact whole
    // number whose square is the largest not above v, so the result does not depend on how the
    // root was rounded.
    unsigned r = static_cast<unsigned>(std::sqrt(static_cast<double>(v)));
    while (r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    // The root is rounded to nearest without fractions: v lies above r + 0.5 squared exactly when
    // v - r * r exceeds r. For 6, r is 2 and the rest 2, giving 2; for 7 the rest is 3, giving 3.
    return v - r * r > r ? r + 1 : r;
}

// A Sobel gradient of each channel, scaled by a gain, is written for pixels with all eight
// neighbours. Where the area touches a border of the picture, that border is blackened instead.
std::vector<BYTE> RefEdge(HGLOBAL src, int scale, const RECT& area, std::vector<int>& prog) {
    Pic s(src);
    DibGuard copy(QVImageCopy(src, 0, 0, nullptr, 0));
    // The copy's stride is read from its own header, so s and d are addressed by pixel and no byte
    // offset is shared between them.
    Pic d(copy);
    Rows a = ToRows(area, s.h);
    // The gain is 10 / scale in 16.16 fixed point: scale 10 gives 65536, which is exactly 1. A
    // negative scale turns into a huge unsigned divisor and gives 0. Even scale 1 keeps the later
    // product within 32 bits, as the magnitude stays below 1500.
    uint32_t g = 0xA0000u / static_cast<uint32_t>(scale);
    // The four flags have to be taken before the area is narrowed below, since afterwards it no
    // longer touches the borders. Narrowing keeps the neighbour reads at x - 1, x + 1, y - 1 and y
    // + 1 inside the picture.
    bool left = a.x0 == 0, right = a.x1 == s.w, bottom = a.y0 == 0, top = a.y1 == s.h;
    if (left) a.x0 = 1;
    if (bottom) a.y0 = 1;
    if (right) a.x1 = s.w - 1;
    if (top) a.y1 = s.h - 1;
    prog.push_back(1);
    // The border rows are cleared over their whole stride, so outside the columns of the area and
    // in the padding too. This happens even when narrowing has left no rows for the loop.
    if (bottom) std::fill(d.row(0), d.row(0) + d.stride, BYTE(0));
    // Progress here counts the narrowed rows from 1, unlike the effects that report by picture
    // row. The first report therefore comes after the fifth row, and total may be 0 because the
    // loop then does not run.
    long long total = a.y1 - a.y0, k = 0;
    for (LONG y = a.y0; y < a.y1; ++y) {
        if (left) std::fill(d.at(0, y), d.at(0, y) + 3, BYTE(0));
        for (LONG x = a.x0; x < a.x1; ++x)
            for (int c = 0; c < 3; ++c) {
                auto P = [&](LONG xx, LONG yy) { return static_cast<int>(s.at(xx, yy)[c]); };
                int gx = (P(x + 1, y - 1) + 2 * P(x + 1, y) + P(x + 1, y + 1)) -
                         (P(x - 1, y - 1) + 2 * P(x - 1, y) + P(x - 1, y + 1));
                int gy = (P(x - 1, y + 1) + 2 * P(x, y + 1) + P(x + 1, y + 1)) -
                         (P(x - 1, y - 1) + 2 * P(x, y - 1) + P(x + 1, y - 1));
                uint32_t m = RoundedRoot(static_cast<unsigned>(gx * gx + gy * gy));
                d.at(x, y)[c] = static_cast<BYTE>(std::min<uint32_t>(255u, (m * g) >> 16));
            }
        // On the right the clearing runs from the last pixel to the end of the stride and takes
        // the padding with it, whereas the left side clears three bytes. Only rows inside the
        // narrowed area are touched.
        if (right) std::fill(d.at(s.w - 1, y), d.row(y) + d.stride, BYTE(0));
        Tick(prog, ++k, total);
    }
    if (top) std::fill(d.row(s.h - 1), d.row(s.h - 1) + d.stride, BYTE(0));
    prog.push_back(100);
    return d.b;
}

TEST(ReferenceArtistic, EdgeMatchesReference) {
    RandomCases(12, 450, [](std::mt19937& rng, int c) {
        // Sides start at 3 because narrowing a picture that is touched on both sides must leave at
        // least one inner row and column.
        LONG w = Side(rng, 3, 16), h = Side(rng, 3, 16);
        DibGuard src(RandomPicture(w, h, rng));
        RECT area = InsideArea(w, h, rng);
        int scale = rng() % 4 == 0 ? Pick(rng, 1, 3) : Pick(rng, 1, 200);
        if (rng() % 10 == 0) scale = rng() % 2 ? -Pick(rng, 1, 1000) : Pick(rng, 600000, 700000);  // unsigned, gain 0
        std::vector<int> want_p;
        tk::srand(c);
        std::vector<BYTE> want = RefEdge(src, scale, area, want_p);
        int ref_next = tk::rand();
        g_progress.clear();
        // Answers that ask to stop are used here as well, but the full result and the full list of
        // percentages are still expected: this effect runs to its end whatever the callback
        // returns.
        g_answer = PickAnswer(rng);
        tk::srand(c);
        DibGuard got(Edge(src, scale, &area, Record));
        int lib_next = tk::rand();
        bool ok = SameBlock(got, want, w) && g_progress == want_p && lib_next == ref_next;
        EXPECT_TRUE(SameBlock(got, want, w)) << "case " << c << " " << w << "x" << h << " scale " << scale
                                             << " area " << AreaText(area);
        EXPECT_EQ(g_progress, want_p) << "case " << c;
        EXPECT_EQ(lib_next, ref_next) << "case " << c << ": the generator is left in another state";
        return ok;
    });
}

// ---------------------------------------------------------------- noise

unsigned g_clock = 0;
unsigned FixedClock() { return g_clock; }
// Puts a fixed time in place of the seed clock for one scope and gives the former clock back at
// its end. An effect that seeds itself from the clock then gets a number the reference can be
// given too.
struct ClockAt {
    SeedClock old;
    explicit ClockAt(unsigned t) : old(SetSeedClock(FixedClock)) { g_clock = t; }
    ~ClockAt() { SetSeedClock(old); }
};

std::vector<BYTE> RefNoise(HGLOBAL src, int gaussian, int mono, int ab, int ag, int ar, const RECT& area,
                           unsigned now, std::vector<int>& prog) {
    Pic s(src), d(src);
    Rows a = ToRows(area, s.h);
    // The even kind draws once and gives -amount to amount - 1, for example -3 to 2 for 3; an
    // amount of 0 would divide by zero. The other kind adds four draws, which approximates a bell
    // curve: a sum of 65534 gives about 0 and a sum of 0 about -3.46 times the amount.
    auto gen = [&](int amount) {
        if (!gaussian) return tk::rand() % (2 * amount) - amount;
        double sum = 0;
        for (int k = 0; k < 4; ++k) sum += tk::rand();
        return static_cast<int>(amount * (sum * 5.28596089837e-05 - 3.46410161514));
    };
    tk::srand(now);
    for (LONG y = a.y0; y < a.y1; ++y) {
        for (LONG x = a.x0; x < a.x1; ++x) {
            // The draws are taken in the order blue, green, red, and with mono set a single value
            // serves all three. The number of draws per pixel thus depends on both switches: 1 or
            // 3 for the even kind, 4 or 12 for the other.
            int nb = gen(ab), ng, nr;
            if (mono)
                ng = nr = nb;
            else
                ng = gen(ag), nr = gen(ar);
            const BYTE* p = s.at(x, y);
            BYTE* q = d.at(x, y);
            q[0] = Clamp255(p[0] + nb);
            q[1] = Clamp255(p[1] + ng);
            q[2] = Clamp255(p[2] + nr);
        }
        RowProgress(prog, y, s.h);
    }
    prog.push_back(100);
    return d.b;
}

TEST(ReferenceArtistic, NoiseMatchesReference) {
    RandomCases(13, 480, [](std::mt19937& rng, int c) {
        LONG w = Side(rng, 1, 14), h = Side(rng, 1, 14);
        DibGuard src(RandomPicture(w, h, rng));
        RECT area = InsideArea(w, h, rng);
        // The switches count as set for any value but 0, negative ones included, so they are drawn
        // from a range around 0 instead of being just 0 or 1.
        int gaussian = rng() % 2 ? Pick(rng, -3, 3) : 0, mono = rng() % 2 ? Pick(rng, -2, 2) : 0;
        // Negative and zero amounts are tried with the bell curve alone, where they merely mirror
        // or cancel the noise. The even kind needs at least 1 for its remainder.
        int lo = gaussian ? -80 : 1;
        int hi = rng() % 6 == 0 ? 100000000 : 300;  // large amounts saturate, without overflow
        int ab = Pick(rng, lo, hi), ag = Pick(rng, lo, hi), ar = Pick(rng, lo, hi);
        unsigned now = static_cast<unsigned>(rng());
        std::vector<int> want_p;
        std::vector<BYTE> want = RefNoise(src, gaussian, mono, ab, ag, ar, area, now, want_p);
        // No seeding is needed in front of the reference here, because RefNoise seeds with the
        // same time the effect will read from the clock.
        int ref_next = tk::rand();
        g_progress.clear();
        g_answer = PickAnswer(rng);
        HGLOBAL r;
        int lib_next;
        {
            ClockAt clock(now);
            tk::srand(12345);  // the effect must seed for itself
            r = Noise(src, gaussian, mono, ab, ag, ar, &area, Record);
            lib_next = tk::rand();
        }
        DibGuard got(r);
        if (CancelHonoured(got, want_p, c)) return got.h == nullptr;
        bool ok = SameBlock(got, want, w) && g_progress == want_p && lib_next == ref_next;
        EXPECT_TRUE(SameBlock(got, want, w)) << "case " << c << " " << w << "x" << h << " gaussian " << gaussian
                                             << " mono " << mono << " amounts " << ab << "," << ag << "," << ar
                                             << " area " << AreaText(area);
        EXPECT_EQ(g_progress, want_p) << "case " << c;
        EXPECT_EQ(lib_next, ref_next) << "case " << c << ": the generator is left in another state";
        return ok;
    });
}

// ---------------------------------------------------------------- spray

struct SprayRef {
    Pic& d;
    Rows a;
    float r;
    long long writes = 0, pixels = 0;
    // Counts the smallest cells handled and decides when progress is looked at. It starts from the
    // value given by the test, because the library's own counter carries over from call to call.
    uint32_t cells;
    std::vector<int>& prog;

    struct Colour {
        int c[3];
    };
    void write(LONG x, LONG y, const Colour& v) {
        for (int k = 0; k < 3; ++k) d.at(x, y)[k] = static_cast<BYTE>(v.c[k]);
        // Writes are counted, not distinct pixels. A point on a side shared by two cells is
        // written and counted twice, and the later colour stays.
        ++writes;
    }
    Colour read(LONG x, LONG y) const {
        x = std::clamp(x, a.x0, a.x1 - 1);
        y = std::clamp(y, a.y0, a.y1 - 1);
        const BYTE* p = d.at(x, y);
        return {{p[0], p[1], p[2]}};
    }
    static Colour Random() {
        Colour v;
        for (int k = 0; k < 3; ++k) v.c[k] = tk::rand() % 256;
        return v;
    }
    static Colour Avg(const Colour& u, const Colour& v) {
        Colour m;
        for (int k = 0; k < 3; ++k) m.c[k] = (u.c[k] + v.c[k]) >> 1;
        return m;
    }
    static Colour Displace(Colour v, int R) {
        // A range of 0 is replaced by 1, which displaces by nothing but still takes one draw per
        // channel, so the sequence stays in step. For R 128 the displacement is 64 minus 0 to 127,
        // so -63 to 64.
        int r1 = R == 0 ? 1 : R;
        for (int k = 0; k < 3; ++k) {
            int delta = r1 / 2 - tk::rand() % r1;
            v.c[k] = std::clamp(v.c[k] + delta, 0, 255);
        }
        return v;
    }
    // Goes down e levels and works on the cells found there; k is the depth reached. The quarters
    // are visited lower left, upper left, lower right, upper right, and this order fixes both
    // which cell gets which draws and whose colour remains on shared sides.
    bool visit(LONG a0, LONG b, LONG c, LONG dd, int e, int k) {
        if (e > 0) {
            LONG mx = (a0 + c) >> 1, my = (b + dd) >> 1;
            visit(a0, b, mx, my, e - 1, k + 1);
            visit(a0, my, mx, dd, e - 1, k + 1);
            visit(mx, b, c, my, e - 1, k + 1);
            // The last quarter answers for all. Middles are rounded down, so the upper right one
            // is at least as wide and high as the others; once it is small enough, they are too.
            return visit(mx, my, c, dd, e - 1, k + 1);
        }
        // All four corners are read before anything is written, since in a cell two pixels wide
        // the middle of a side falls on a corner and would change what is read.
        Colour lb = read(a0, b), lt = read(a0, dd), rb = read(c, b), rt = read(c, dd);
        // The depth is at least 1 here because the first level is 1. The range halves from level 1
        // to level 2, 128 to 64 for r = 1, and then follows 128 / k, so level 3 gives 42.
        float q = 256.0f / static_cast<float>(2 * k);
        int R = static_cast<int>(static_cast<float>(q * r));
        LONG A = (a0 + c) / 2, V = (b + dd) / 2;
        // A cell that has shrunk to one pixel has nothing to fill in and draws no random numbers.
        // Its false cannot stall the levels when the area has two or more pixels, as the last
        // quarter then keeps at least two.
        if (a0 == A && A == c && b == V && V == dd) return false;
        if (a0 != A || A != c) {
            write(a0, V, Displace(Avg(lb, lt), R));
            if (a0 != c) write(c, V, Displace(Avg(rb, rt), R));
        }
        if (b != V || V != dd) {
            if (a0 != A || dd != V) write(A, dd, Displace(Avg(lt, rt), R));
            if (dd != b) write(A, b, Displace(Avg(lb, rb), R));
        }
        // The centre takes the average of both diagonals and is written after the sides, so it
        // wins where a narrow cell puts it on the same pixel as one of them.
        if (dd != b || a0 != c) write(A, V, Displace(Avg(Avg(lb, rt), Avg(lt, rb)), R));
        // Progress needs two things at once: a multiple of 2000 cells, and a quarter of the writes
        // being a multiple of 5. With 23 writes the quarter is 5 and a value is reported; with 24
        // it is 6 and nothing is.
        if (++cells % 2000 == 0) Tick(prog, writes >> 2, pixels);
        // A cell is fine enough when its corners are at most two pixels apart in both directions,
        // since its corners, side middles and centre then cover every pixel in it.
        return c - a0 < 3 && dd - b < 3;
    }
};

std::vector<BYTE> RefSpray(HGLOBAL src, int roughness, int seed, const RECT& area, uint32_t cells,
                           std::vector<int>& prog) {
    Pic d(src);
    Rows a = ToRows(area, d.h);
    // The product with 0.1 is formed in double and then rounded to float. Keeping it in either
    // type throughout could shift the truncated range by one and with it all later colours.
    float r = static_cast<float>(static_cast<float>(roughness) * 0.1);
    SprayRef s{d, a, r, 0, static_cast<long long>(a.x1 - a.x0) * (a.y1 - a.y0), cells, prog};
    tk::srand(static_cast<unsigned>(seed));
    prog.push_back(1);
    LONG l = a.x0, b = a.y0, rr = a.x1 - 1, t = a.y1 - 1;
    LONG A = (l + rr) / 2, V = (b + t) / 2;
    // Nine starting points take 27 draws before the first level: the corners, the centre, then the
    // middles of the sides. In a thin area several of them are the same pixel, and the last one
    // listed keeps its colour.
    const LONG pts[9][2] = {{l, b}, {rr, b}, {l, t}, {rr, t}, {A, V}, {l, V}, {rr, V}, {A, b}, {A, t}};
    for (auto& p : pts) s.write(p[0], p[1], SprayRef::Random());
    // Each level starts again from the whole area and goes one step deeper, so coarse points are
    // placed before the finer ones that are averaged from them.
    for (int level = 1; !s.visit(l, b, rr, t, level, 0); ++level) {
    }
    prog.push_back(100);
    return d.b;
}

TEST(ReferenceArtistic, SprayMatchesReference) {
    RandomCases(14, 120, [](std::mt19937& rng, int c) {
        LONG w = Side(rng, 1, 40), h = Side(rng, 1, 40);
        // A one pixel picture is widened, as otherwise the loop that looks for an area of at least
        // two pixels would not end.
        if (w * h < 2) w = 2;
        DibGuard src(RandomPicture(w, h, rng));
        RECT area;
        // An area of a single pixel is drawn again, because the level loop of the reference would
        // not finish on it: each visit returns false.
        do area = InsideArea(w, h, rng);
        while ((area.right - area.left) < 2 && (area.bottom - area.top) < 2);
        int roughness = rng() % 5 == 0 ? 0 : rng() % 6 == 0 ? Pick(rng, -3000, 30000) : Pick(rng, 1, 600);
        int seed = static_cast<int>(rng());
        // Start the shared cell counter near a multiple of 2000 so that
        // some cases report progress in between.
        uint32_t cells = 2000u * Pick(rng, 1, 3) - Pick(rng, 0, 60);
        std::vector<int> want_p;
        tk::srand(c);
        std::vector<BYTE> want = RefSpray(src, roughness, seed, area, cells, want_p);
        int ref_next = tk::rand();
        g_progress.clear();
        g_answer = PickAnswer(rng);
        // The counter is set right before the call so that the library and the reference reach a
        // multiple of 2000 at the same cell. With a start 20 below it, that is the 20th cell.
        SetSprayCellCount(cells);
        tk::srand(c);
        DibGuard got(Spray(src, roughness, seed, &area, Record));
        int lib_next = tk::rand();
        bool ok = SameBlock(got, want, w) && g_progress == want_p && lib_next == ref_next;
        EXPECT_TRUE(SameBlock(got, want, w)) << "case " << c << " " << w << "x" << h << " roughness " << roughness
                                             << " seed " << seed << " area " << AreaText(area);
        EXPECT_EQ(g_progress, want_p) << "case " << c;
        EXPECT_EQ(lib_next, ref_next) << "case " << c << ": the generator is left in another state";
        return ok;
    });
}

// ---------------------------------------------------------------- jiggle

std::vector<BYTE> RefJiggle(HGLOBAL src, int period, int amplitude, int mode, const RECT& area, unsigned now,
                            unsigned seed, std::vector<int>& prog) {
    Pic s(src), d(src);
    Rows a = ToRows(area, s.h);
    prog.push_back(1);
    // Mode 1 takes a fresh seed from the clock although it draws nothing; the other modes go on
    // from the state the caller left, given here as seed. The comparison of the next draw notices
    // either one going wrong.
    tk::srand(mode == 1 ? now : seed);
    for (LONG y = a.y0; y < a.y1; ++y) {
        // The phase starts at the lowest row of the area, not of the picture, so the same area
        // content moves the same way wherever it lies.
        int n = y - a.y0, sh;
        if (mode == 0) {
            sh = static_cast<int>(tk::sin(n * 2 * kPi / period) * amplitude);
        } else if (mode == 1) {
            // Builds the zigzag from whole numbers: period 8 and amplitude 4 give 0, 1, 2, 3, 4,
            // then 5, 6 and 7 are folded back to 3, 2 and 1. The division truncates, so the order
            // of multiplying first matters.
            int r = n % period;
            sh = (2 * r * amplitude) / period;
            if (sh > amplitude) sh = 2 * amplitude - sh;
        } else {
            // Both ends are included: amplitude 3 takes the remainder by 7 and gives -3 to 3. With
            // amplitude 0 the row stays in place but a number is still drawn.
            sh = tk::rand() % (2 * amplitude + 1) - amplitude;
        }
        for (LONG x = a.x0; x < a.x1; ++x) {
            LONG from;
            // Keeps the source column inside the area. With x0 = 10 and a shift of 2, columns 10
            // to 12 all read column 10; with x1 = 20 and a shift of -2, columns 17 to 19 read
            // column 19.
            if (sh >= 0)
                from = x < a.x0 + sh ? a.x0 : x - sh;
            else
                from = x < a.x1 + sh ? x - sh : a.x1 - 1;
            std::copy(s.at(from, y), s.at(from, y) + 3, d.at(x, y));
        }
    }
    prog.push_back(100);
    return d.b;
}

TEST(ReferenceArtistic, JiggleMatchesReference) {
    RandomCases(15, 600, [](std::mt19937& rng, int c) {
        LONG w = Side(rng, 1, 20), h = Side(rng, 1, 20);
        DibGuard src(RandomPicture(w, h, rng));
        RECT area = InsideArea(w, h, rng);
        LONG aw = area.right - area.left;
        int mode = rng() % 3 ? Pick(rng, 0, 1) : Pick(rng, -3, 5);
        // The amplitude stays below the width of the area, so at least one pixel of a shifted row
        // comes from inside it and no source column can leave it.
        int amplitude = aw > 0 ? Pick(rng, 0, aw - 1) : 0;
        // Mode 1 gets positive periods, as its remainder and zigzag are made for them. The other
        // modes get either sign, which just reverses the sine; 0 is left out because it divides.
        int period = mode == 1 ? Pick(rng, 1, 25) : (rng() % 2 ? 1 : -1) * Pick(rng, 1, 25);
        unsigned now = static_cast<unsigned>(rng()), seed = static_cast<unsigned>(rng());
        std::vector<int> want_p;
        std::vector<BYTE> want = RefJiggle(src, period, amplitude, mode, area, now, seed, want_p);
        int ref_next = tk::rand();
        g_progress.clear();
        g_answer = PickAnswer(rng);
        HGLOBAL r;
        int lib_next;
        {
            ClockAt clock(now);
            tk::srand(seed);
            r = Jiggle(src, period, amplitude, mode, &area, Record);
            lib_next = tk::rand();
        }
        DibGuard got(r);
        bool ok = SameBlock(got, want, w) && g_progress == want_p && lib_next == ref_next;
        EXPECT_TRUE(SameBlock(got, want, w)) << "case " << c << " " << w << "x" << h << " period " << period
                                             << " amplitude " << amplitude << " mode " << mode << " area "
                                             << AreaText(area);
        EXPECT_EQ(g_progress, want_p) << "case " << c;
        EXPECT_EQ(lib_next, ref_next) << "case " << c << ": the generator is left in another state";
        return ok;
    });
}

// ---------------------------------------------------------------- pixel fix

std::vector<BYTE> RefPixelFix(HGLOBAL src, int threshold, const RECT& area, std::vector<int>& prog) {
    Pic s(src), d(src);
    Rows a = ToRows(area, s.h);
    for (LONG y = a.y0; y < a.y1; ++y) {
        for (LONG x = a.x0; x < a.x1; ++x)
            for (int k = 0; k < 3; ++k) {
                int sum = 0, n = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        LONG xx = x + dx, yy = y + dy;
                        // Neighbours are limited by the picture, not by the area as in the oil
                        // painting, so pixels outside the area do influence its edge. The pixel
                        // itself is left out of its own mean.
                        if ((dx || dy) && xx >= 0 && xx < s.w && yy >= 0 && yy < s.h) sum += s.at(xx, yy)[k], ++n;
                    }
                // An inner pixel has 8 neighbours, one on a side 5 and one in a corner 3. The mean
                // is rounded down, and with sides of at least 2 the count cannot be zero.
                int m = n == 8 ? sum >> 3 : sum / n;
                int c0 = s.at(x, y)[k];
                // The difference has to be larger than the threshold: with mean 100 and value 110,
                // a threshold of 10 keeps 110 and 9 gives 100. A negative threshold takes the mean
                // for each pixel.
                d.at(x, y)[k] = static_cast<BYTE>(std::abs(m - c0) > threshold ? m : c0);
            }
        RowProgress(prog, y, s.h);
    }
    prog.push_back(100);
    return d.b;
}

TEST(ReferenceArtistic, PixelFixMatchesReference) {
    RandomCases(16, 450, [](std::mt19937& rng, int c) {
        LONG w = Side(rng, 2, 14), h = Side(rng, 2, 14);
        DibGuard src(RandomPicture(w, h, rng));
        RECT area = InsideArea(w, h, rng);
        int threshold = rng() % 6 == 0 ? Pick(rng, -5, 0) : Pick(rng, 0, 120);
        std::vector<int> want_p;
        tk::srand(c);
        std::vector<BYTE> want = RefPixelFix(src, threshold, area, want_p);
        int ref_next = tk::rand();
        g_progress.clear();
        g_answer = PickAnswer(rng);
        tk::srand(c);
        DibGuard got(PixelFix(src, threshold, &area, Record));
        int lib_next = tk::rand();
        if (CancelHonoured(got, want_p, c)) return got.h == nullptr;
        bool ok = SameBlock(got, want, w) && g_progress == want_p && lib_next == ref_next;
        EXPECT_TRUE(SameBlock(got, want, w)) << "case " << c << " " << w << "x" << h << " threshold " << threshold
                                             << " area " << AreaText(area);
        EXPECT_EQ(g_progress, want_p) << "case " << c;
        EXPECT_EQ(lib_next, ref_next) << "case " << c << ": the generator is left in another state";
        return ok;
    });
}


// ---------------------------------------------------------------- curl

struct CurlArgs {
    int uncover1, uncover2, keep, back1, spare1;
    double opacity;
    int shadow, flip_both, flip_rows, flip_columns, spare2, along_width, transpose;
    int red2, green2, blue2, red1, green1, blue1;
};

// Only the low 16 bits of a switch count: 0x10000 is off, 0x10001 is on. The test draws some
// switches as any 32-bit value to cover this.
bool Set16(int v) { return static_cast<short>(v) != 0; }

// Works in a page frame with the curling corner at (P, Q), and maps each point to a pixel at the
// end. Three passes follow: copy the page with the uncovered corner, darken the shadow, draw the
// back of the page over both.
std::vector<BYTE> RefCurl(HGLOBAL src, const CurlArgs& p, const RECT& area, std::vector<int>& prog) {
    Pic s(src), d(src);
    LONG x0 = area.left, y1 = s.h - area.top;
    LONG W = area.right - area.left, H = area.bottom - area.top;
    bool along = Set16(p.along_width), transpose = Set16(p.transpose);
    bool flip_both = Set16(p.flip_both), flip_rows = Set16(p.flip_rows), flip_cols = Set16(p.flip_columns);
    LONG Pn = along ? W : H, Qn = along ? H : W;
    double P = Pn, Q = Qn;
    double th = tk::atan(Q / P);
    // The roll is a circle that touches the bottom side and the diagonal. R is chosen so that the
    // part of the bottom side beyond the touching point is as long as the arc it wraps around, r *
    // (pi + th). For P = Q = 100, mx is about 38.1 and r about 15.8, and 38.1 + 15.8 * 3.93 gives
    // 100 again.
    double R = P / (tk::cos(th / 2) + tk::sin(th / 2) * (kPi + th));
    double mx = R * tk::cos(th / 2), my = R * tk::sin(th / 2), r = my;
    // This is the point where the circle touches the diagonal, reached from the centre at a right
    // angle to it.
    double ex = mx + -r * tk::sin(th), ey = my + r * tk::cos(th);
    // Rounding can push a cosine slightly past 1 or -1, where acos has no result; the clamp keeps
    // the angles valid.
    auto clamp1 = [](double v) { return v < -1 ? -1.0 : v > 1 ? 1.0 : v; };
    double ux = ex - mx, uy = ey - my, vx = P - mx, vy = Q - my;
    double cphi = (ux * vx + uy * vy) / (std::sqrt(ux * ux + uy * uy) * std::sqrt(vx * vx + vy * vy));
    // Turning by twice the angle mirrors the touching point on the diagonal about the line from
    // the circle's centre to the corner. The mirrored point is where the second tangent from the
    // corner touches the circle.
    double phi = tk::acos(clamp1(cphi)), psi = -2 * phi;
    double fx = mx + (ux * tk::cos(psi) - uy * tk::sin(psi)), fy = my + (ux * tk::sin(psi) + uy * tk::cos(psi));
    // k0, k8 and k24 are slopes of lines through the corner given as change of i per n, and k16 is
    // n per i for the line joining the two touching points. This is why L3 compares n while the
    // others compare i.
    double k0 = P / Q, k8 = (P - fx) / (Q - fy), k16 = (fy - ey) / (fx - ex), k24 = (P - mx) / Q;
    double ax = -P, ay = -Q, bx = fx - P, by = fy - Q;
    double alpha0 = tk::acos(clamp1((ax * bx + ay * by) / (std::sqrt(ax * ax + ay * ay) * std::sqrt(bx * bx + by * by))));
    // These tests cut up the page: L1 is the side before the diagonal, L2 beyond the second
    // tangent, L3 below the line between the touching points, L4 beyond the line from the bottom
    // touching point to the corner, and L5 inside the roll.
    auto L1 = [&](double i, double n) { return i < (n - Q) * k0 + P; };
    auto L2 = [&](double i, double n) { return i > (n - Q) * k8 + P; };
    auto L3 = [&](double i, double n) { return n < (i - fx) * k16 + fy; };
    auto L4 = [&](double i, double n) { return i > (n - Q) * k24 + P; };
    auto L5 = [&](double i, double n) { return std::sqrt((i - mx) * (i - mx) + (n - my) * (n - my)) <= r; };
    // The angle at the corner between the diagonal and a point: 0 on the diagonal and alpha0 on
    // the second tangent. The point must not be the corner itself, which whole positions below P
    // and Q cannot reach.
    auto alpha = [&](double i, double n) {
        double wx = i - P, wy = n - Q;
        return tk::acos(clamp1((wx * ax + wy * ay) / (std::sqrt(wx * wx + wy * wy) * std::sqrt(ax * ax + ay * ay))));
    };
    // Page frame point to picture pixel; null outside the picture.
    auto pixel = [&](Pic& pic, LONG i, LONG n) -> BYTE* {
        // Mirrors the frame so that another corner of the area curls while the geometry above
        // stays the same. flip_both mirrors both directions and takes the place of the single
        // flips instead of adding to them.
        LONG ii = flip_both || flip_cols ? Pn - 1 - i : i;
        LONG nn = flip_both || flip_rows ? Qn - 1 - n : n;
        LONG col = ii, row = nn;
        if (transpose) {
            // With transpose the page's second direction runs along the columns and its first
            // along the rows. A flip of either kind then needs this second mirroring; flip_both is
            // left out of it.
            col = Qn - 1 - nn, row = H - 1 - ii;
            if (flip_rows || flip_cols) col = W - 1 - col, row = H - 1 - row;
        }
        LONG x = x0 + col, y = y1 - 1 - row;
        // The bound is the picture, not the area: a frame that does not match the area may write
        // beside it, and points beyond the picture are read as black and not written.
        if (x < 0 || x >= pic.w || y < 0 || y >= pic.h) return nullptr;
        return pic.at(x, y);
    };
    const BYTE c1[3] = {BYTE(p.blue1), BYTE(p.green1), BYTE(p.red1)};
    const BYTE c2[3] = {BYTE(p.blue2), BYTE(p.green2), BYTE(p.red2)};
    long long counter = 0, total = 3LL * Qn;
    auto row_done = [&] {
        ++counter;
        if (counter % 5 == 0) prog.push_back(static_cast<int>(counter * 100 / total));
    };
    static const BYTE kBlack[3] = {0, 0, 0};
    auto read = [&](Pic& pic, LONG i, LONG n) -> const BYTE* {
        BYTE* q = pixel(pic, i, n);
        return q ? q : kBlack;
    };
    auto write = [&](LONG i, LONG n, const BYTE* v) {
        // The value is copied first because v may point at the very pixel being written.
        BYTE tmp[3] = {v[0], v[1], v[2]};
        if (BYTE* q = pixel(d, i, n)) std::copy(tmp, tmp + 3, q);
    };
    for (LONG n = Qn - 1; n >= 0; --n) {
        for (LONG i = 0; i < Pn; ++i) {
            // The uncovered part lies beyond the second tangent, or under the roll between the
            // lower lines and the circle. keep switches it off, so the page is copied whole. Where
            // neither colour is chosen, the original pixel stays.
            bool uncovered = !Set16(p.keep) && (L2(i, n) || (L4(i, n) && L3(i, n) && !L5(i, n)));
            const BYTE* v = read(s, i, n);
            if (uncovered && Set16(p.uncover1))
                v = c1;
            else if (uncovered && Set16(p.uncover2))
                v = c2;
            write(i, n, v);
        }
        row_done();
    }
    if (!Set16(p.shadow)) {
        // A skipped shadow pass still counts its rows, so the last pass reports the same
        // percentages as with a shadow; the skipped rows themselves report nothing.
        counter += Qn;
    } else {
        for (LONG n = Qn - 1; n >= 0; --n) {
            for (LONG i = 0; i < Pn; ++i) {
                // The shadow lies between the diagonal and the second tangent, without the
                // uncovered part beneath the roll.
                if (L1(i, n) || L2(i, n) || !(!L4(i, n) || !L3(i, n) || L5(i, n))) continue;
                // Brightness falls evenly from 1 on the diagonal to 0 at the second tangent. The
                // pixel is read from the original picture, so the shadow replaces what the first
                // pass wrote there.
                double factor = 1 - alpha(i, n) / alpha0;
                const BYTE* v = read(s, i, n);
                BYTE out[3];
                for (int k = 0; k < 3; ++k) out[k] = static_cast<BYTE>(static_cast<int>(v[k] * factor));
                write(i, n, out);
            }
            row_done();
        }
    }
    const BYTE* base = Set16(p.back1) ? c1 : c2;
    for (LONG n = Qn - 1; n >= 0; --n) {
        for (LONG i = 0; i < Pn; ++i) {
            // What remains is the back of the turned page: between the diagonal and the second
            // tangent, above the line joining the touching points and outside the roll.
            if (L1(i, n) || L2(i, n) || L5(i, n) || L3(i, n)) continue;
            // The sine is 0 at both sides of the flap and 1 midway, which gives it a rounded
            // sheen. A sine of exactly 0 is replaced by a tiny number before the power is taken.
            double sn = tk::sin(kPi * alpha(i, n) / alpha0);
            double g = sn != 0 ? tk::pow(sn, 1.5) : tk::pow(1.7e-100, 1.5);
            // The colour beneath is read from the result, not from the source, so the flap is
            // blended over the shadow and the uncovered corner. At full sheen, base 200 over 100
            // with opacity 0.5 gives 150.
            const BYTE* cur = read(d, i, n);
            BYTE out[3];
            for (int k = 0; k < 3; ++k)
                out[k] = static_cast<BYTE>(static_cast<int>(base[k] * g * p.opacity + (1 - p.opacity) * cur[k]));
            write(i, n, out);
        }
        row_done();
    }
    prog.push_back(100);
    return d.b;
}

TEST(ReferenceArtistic, CurlMatchesReference) {
    RandomCases(17, 750, [](std::mt19937& rng, int c) {
        LONG w = Side(rng, 1, 24), h = Side(rng, 1, 24);
        DibGuard src(RandomPicture(w, h, rng));
        RECT area = InsideArea(w, h, rng);
        auto flag = [&] { return rng() % 2 ? 0 : (rng() % 3 ? 1 : static_cast<int>(rng())); };
        CurlArgs p{flag(), flag(), rng() % 5 == 0, flag(), flag(), (rng() % 1001) / 1000.0, flag(), 0, 0, 0, flag(),
                   0, 0, Pick(rng, 0, 511), Pick(rng, 0, 255), Pick(rng, 0, 255), Pick(rng, 0, 255),
                   Pick(rng, 0, 255), Pick(rng, 0, 255)};
        switch (rng() % 4) {  // which corner curls
            case 1: p.flip_columns = 1; break;
            case 2: p.flip_rows = 1; break;
            case 3: p.flip_both = 1; break;
        }
        // Mostly the combinations that keep the page frame on the area.
        p.along_width = rng() % 2;
        // The page frame fits the area when the two switches differ: without along_width the first
        // direction is H long, and transpose maps it to the rows. When they are equal and the area
        // is not square, points fall outside it, which tests the bounds.
        p.transpose = rng() % 6 == 0 ? p.along_width : !p.along_width;
        if (rng() % 3 == 0) p.opacity = 1;
        std::vector<int> want_p;
        tk::srand(c);
        std::vector<BYTE> want = RefCurl(src, p, area, want_p);
        int ref_next = tk::rand();
        g_progress.clear();
        g_answer = PickAnswer(rng);
        tk::srand(c);
        DibGuard got(Curl(src, p.uncover1, p.uncover2, p.keep, p.back1, p.spare1, p.opacity, p.shadow, p.flip_both,
                          p.flip_rows, p.flip_columns, p.spare2, p.along_width, p.transpose, p.red2, p.green2,
                          p.blue2, p.red1, p.green1, p.blue1, &area, Record));
        int lib_next = tk::rand();
        bool ok = SameBlock(got, want, w) && g_progress == want_p && lib_next == ref_next;
        EXPECT_TRUE(SameBlock(got, want, w))
            << "case " << c << " " << w << "x" << h << " area " << AreaText(area) << " along " << p.along_width
            << " transpose " << p.transpose << " flips " << p.flip_both << p.flip_rows << p.flip_columns
            << " shadow " << p.shadow << " keep " << p.keep << " opacity " << p.opacity;
        EXPECT_EQ(g_progress, want_p) << "case " << c;
        EXPECT_EQ(lib_next, ref_next) << "case " << c << ": the generator is left in another state";
        return ok;
    });
}


// ---------------------------------------------------------------- warp

std::vector<std::vector<BYTE>> g_frames;
// The bytes are copied during the call, so each stored frame shows the state after its own pass
// whatever happens to the block later.
void __cdecl RecordFrame(HGLOBAL frame) { g_frames.push_back(Bytes(frame)); }

// Turns the picture into a map of one number per pixel, then moves each pixel's source position
// along the slope of that map. The map is made once from the original; later passes move the
// pixels but use the same slopes.
std::vector<BYTE> RefWarp(HGLOBAL src, int hue, int sat, int force, int turn, int passes, int jitter,
                          std::vector<int>& prog, std::vector<std::vector<BYTE>>& frames) {
    Pic s(src);
    DibGuard copy(QVImageCopy(src, 0, 0, nullptr, 0));
    Pic d(copy);
    LONG w = s.w, h = s.h;
    prog.push_back(1);
    std::vector<int> map(static_cast<size_t>(w) * h);
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) {
            const BYTE* px = s.at(x, y);
            double p = px[0] / 255.0, q = px[1] / 255.0, r = px[2] / 255.0;
            double mx = std::max({p, q, r}), mn = std::min({p, q, r});
            double v;
            // Only the low 16 bits are compared and only with 1, so 0x10001 chooses the hue and 2
            // does not. The hue goes before the saturation, and without either the lightness is
            // used.
            if ((hue & 0xFFFF) == 1) {
                double hh = 0;
                if (mx != mn) {
                    double dd = mx - mn;
                    if (mx == p)
                        hh = 60 * ((q - r) / dd);
                    else if (mx == q)
                        hh = 60 * ((r - p) / dd + 2);
                    else
                        hh = 60 * ((p - q) / dd + 4);
                    if (hh < 0) hh += 360;
                }
                v = hh * (1.0 / 360) * 255;
            } else if ((sat & 0xFFFF) == 1) {
                double ss = 0;
                if (mx != mn) ss = (mx + mn) / 2 <= 0.5 ? (mx - mn) / (mx + mn) : (mx - mn) / (2 - mx - mn);
                v = ss * 255;
            } else {
                v = (mx + mn) * 0.5 * 255;
            }
            // The fraction is cut off: for the bytes 0, 0 and 255 the lightness is 127.5 and 127
            // is stored, while the saturation gives 255.
            map[x + y * w] = static_cast<int>(v);
        }
    // Positions outside the picture count as 0, so even an even map has a slope at its border:
    // with 100 everywhere, a pixel at x = 0 away from the corners gets Gx -400.
    auto M = [&](LONG x, LONG y) { return x < 0 || x >= w || y < 0 || y >= h ? 0 : map[x + y * w]; };
    std::vector<BYTE> work(d.b.begin() + 40, d.b.begin() + 40 + d.stride * h);
    // Brings any position back into the picture as if it were repeated: for n = 5, -1 becomes 4,
    // -5 becomes 0 and 7 becomes 2. The outer remainder keeps multiples of n from giving n itself.
    auto wrap = [](long long k, LONG n) { return static_cast<LONG>(k < 0 ? (n - (-k) % n) % n : k % n); };
    long long counter = 0, total = static_cast<long long>(w) * h * passes;
    for (int pass = 0; pass < passes; ++pass) {
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x) {
                // One number is drawn for each pixel in each pass, even with jitter 0, and the
                // same noise is added to both slopes. The generator therefore moves by w * h draws
                // a pass.
                double noise = (tk::rand() * 3.051850947599719e-05 * 2 - 1) * jitter;
                int Gx = M(x - 1, y - 1) - M(x + 1, y - 1) + 2 * M(x - 1, y) - 2 * M(x + 1, y) + M(x - 1, y + 1) -
                         M(x + 1, y + 1);
                int Gy = M(x - 1, y - 1) + 2 * M(x, y - 1) + M(x + 1, y - 1) - M(x - 1, y + 1) - 2 * M(x, y + 1) -
                         M(x + 1, y + 1);
                double gx = (Gx + noise) * (force * 0.01), gy = (Gy + noise) * (force * 0.01);
                double mag = std::sqrt(gx * gx + gy * gy);
                // turn is in degrees, and the factor is 1 / 180. With 0 the source lies along the
                // slope; 90 moves it across, which swirls around bright spots.
                double dir = tk::atan2(gy, gx) + turn * kPi * 0.005555555555555556;
                double sx = x + tk::cos(dir) * mag, sy = y + tk::sin(dir) * mag;
                long long tx = static_cast<long long>(sx), ty = static_cast<long long>(sy);
                double fx = sx - static_cast<double>(tx), fy = sy - static_cast<double>(ty);
                if (fx < 0) fx += 1;
                if (fy < 0) fy += 1;
                LONG ix = wrap(tx, w), iy = wrap(ty, h), ix1 = wrap(tx + 1, w), iy1 = wrap(ty + 1, h);
                auto W8 = [&](LONG xx, LONG yy, int k) { return work[yy * d.stride + 3 * xx + k] * 0.00392156862745098; };
                for (int k = 0; k < 3; ++k) {
                    // The four pixels around the source position are weighted by their nearness.
                    // They come from work, which holds the finished previous pass, so pixels
                    // already written in this pass are not read.
                    double v = (1 - fy) * ((1 - fx) * W8(ix, iy, k) + fx * W8(ix1, iy, k)) +
                               fy * ((1 - fx) * W8(ix, iy1, k) + fx * W8(ix1, iy1, k));
                    d.at(x, y)[k] = static_cast<BYTE>(static_cast<int>(v * 255));
                }
                // Looked at once per row, and reported when the pixel count is also a multiple of
                // 5: with width 4 that is the fifth row, at 20 pixels.
                if (++counter % w == 0) Tick(prog, counter, total);
            }
        frames.push_back(d.b);
        // Only now does the next pass see the result of this one. Copying earlier would mix two
        // passes.
        std::copy(d.b.begin() + 40, d.b.begin() + 40 + d.stride * h, work.begin());
    }
    prog.push_back(100);
    return d.b;
}

TEST(ReferenceArtistic, WarpMatchesReference) {
    RandomCases(18, 360, [](std::mt19937& rng, int c) {
        LONG w = Side(rng, 1, 14), h = Side(rng, 1, 14);
        DibGuard src(RandomPicture(w, h, rng));
        int hue = rng() % 3 == 0 ? (rng() % 2 ? 1 : 0x10001) : Pick(rng, 0, 2);
        int sat = rng() % 2 ? 1 : Pick(rng, 0, 2);
        int force = rng() % 5 == 0 ? 0 : rng() % 6 == 0 ? Pick(rng, -1000000, 1000000) : Pick(rng, -300, 300);
        int turn = Pick(rng, -720, 720), passes = Pick(rng, -1, 3), jitter = rng() % 3 == 0 ? 0 : rng() % 6 == 0 ? Pick(rng, -1000000, 1000000) : Pick(rng, -50, 200);
        unsigned seed = static_cast<unsigned>(rng());
        std::vector<int> want_p;
        std::vector<std::vector<BYTE>> want_f;
        tk::srand(seed);
        std::vector<BYTE> want = RefWarp(src, hue, sat, force, turn, passes, jitter, want_p, want_f);
        int ref_next = tk::rand();
        g_progress.clear();
        g_answer = PickAnswer(rng);
        g_frames.clear();
        tk::srand(seed);
        // The argument after sat is random and is not given to the reference, so this also checks
        // that it has no effect on the result.
        DibGuard got(Warp(src, hue, sat, Pick(rng, -2, 2), force, turn, passes, jitter, Record, RecordFrame));
        int lib_next = tk::rand();
        bool ok = SameBlock(got, want, w) && g_progress == want_p && lib_next == ref_next && g_frames == want_f;
        EXPECT_TRUE(SameBlock(got, want, w)) << "case " << c << " " << w << "x" << h << " hue " << hue << " sat "
                                             << sat << " force " << force << " turn " << turn << " passes "
                                             << passes << " jitter " << jitter;
        EXPECT_EQ(g_progress, want_p) << "case " << c;
        EXPECT_EQ(lib_next, ref_next) << "case " << c << ": the generator is left in another state";
        EXPECT_TRUE(g_frames == want_f) << "case " << c << ": the frames after each pass differ";
        return ok;
    });
}


// ---------------------------------------------------------------- mosaic

struct RPoint {
    double x, y;
};
struct RPoly {
    int n = 0;
    RPoint v[12];
    void add(double x, double y) {
        if (n < 12) v[n++] = {x, y};
    }
};
// The mean of the vertices, not the centre of the surface. The polygon must have a vertex, or this
// divides by zero.
RPoint RCentroid(const RPoly& p) {
    double sx = 0, sy = 0;
    for (int k = 0; k < p.n; ++k) sx += p.v[k].x, sy += p.v[k].y;
    return {sx / p.n, sy / p.n};
}
void RTranslate(RPoly& p, double dx, double dy) {
    for (int k = 0; k < p.n; ++k) p.v[k].x += dx, p.v[k].y += dy;
}
void RShrink(RPoly& p, RPoint c, double f) {
    RTranslate(p, -c.x, -c.y);
    for (int k = 0; k < p.n; ++k) p.v[k].x *= f, p.v[k].y *= f;
    RTranslate(p, c.x, c.y);
}
struct RBox {
    double x0, y0, x1, y1;
};
RBox RBounds(const RPoly& p) {
    RBox b{p.v[0].x, p.v[0].y, p.v[0].x, p.v[0].y};
    for (int k = 1; k < p.n; ++k) {
        b.x0 = std::min(b.x0, p.v[k].x), b.x1 = std::max(b.x1, p.v[k].x);
        b.y0 = std::min(b.y0, p.v[k].y), b.y1 = std::max(b.y1, p.v[k].y);
    }
    return b;
}
// Keeps the part of the polygon on the left of the line through q with direction d, points on the
// line included. The square from (0,0) to (4,4) cut at q (0,2) with d (1,0) becomes (0,2), (4,2),
// (4,4), (0,4).
RPoly RClip(const RPoly& p, RPoint q, RPoint d) {
    RPoly out;
    auto side = [&](RPoint a) { return d.x * (a.y - q.y) - d.y * (a.x - q.x); };
    for (int k = 0; k < p.n; ++k) {
        // Edges are walked from the previous vertex to the current one, starting with the edge
        // that closes the polygon. The start decides the order of the output vertices, which the
        // library test compares exactly.
        RPoint a = p.v[(k + p.n - 1) % p.n], b = p.v[k];
        double sa = side(a), sb = side(b);
        if (sa < 0 && sb < 0) continue;
        if (sa >= 0 && sb >= 0) {
            out.add(b.x, b.y);
            continue;
        }
        double ax = a.x - q.x, ay = a.y - q.y;
        double ex = ax - (b.x - q.x), ey = ay - (b.y - q.y);
        double den = d.x * ey - d.y * ex;
        if (den == 0) {
            out.add(b.x, b.y);
            continue;
        }
        double u = (ey / den) * ax - (ex / den) * ay;
        out.add(q.x + u * d.x, q.y + u * d.y);
        // After entering the kept side the end vertex is added as well, except when it lies on the
        // line: it is then already there as the crossing point.
        if (sa < 0 && sb > 0) out.add(b.x, b.y);
    }
    return out;
}
// Spans of the vertices truncated and multiplied by S: rows first ... first
// + left.size() - 1.
struct RSpans {
    long long first = 0;
    std::vector<int64_t> left, right;
};
RSpans RSpansOf(const RPoly& p, int S) {
    RBox b = RBounds(p);
    RSpans sp;
    // Coordinates are cut to whole pixels before being multiplied: 2.7 at S = 3 gives 6, not 8.
    // The subpixel spans thus describe the same whole-pixel shape as those at S = 1.
    long long y0 = S * static_cast<long long>(b.y0), y1 = S * static_cast<long long>(b.y1);
    sp.first = y0;
    size_t rows = y1 > y0 ? static_cast<size_t>(y1 - y0) : 0;
    // Left starts at the far right and right at the far left, so the edges can narrow them with
    // plain comparisons, and a row that no edge crosses stays empty.
    sp.left.assign(rows, S * static_cast<long long>(b.x1));
    sp.right.assign(rows, S * static_cast<long long>(b.x0));
    for (int k = 0; k < p.n; ++k) {
        RPoint a = p.v[(k + p.n - 1) % p.n], c = p.v[k];
        long long xa = S * static_cast<long long>(a.x), ya = S * static_cast<long long>(a.y);
        long long xb = S * static_cast<long long>(c.x), yb = S * static_cast<long long>(c.y);
        if (ya > yb) std::swap(xa, xb), std::swap(ya, yb);
        if (ya == yb) continue;
        float slope = static_cast<float>(static_cast<double>(xb - xa) / static_cast<double>(yb - ya));
        // Edges are sampled at the middle of each row in float, and the step is added up instead
        // of being recomputed. Both affect the rounding and so the exact pixels. From (0,0) to
        // (4,2) the slope is 2 and the rows get 1 and 3.
        float x = static_cast<float>(xa) + 0.5f * slope;
        for (long long y = ya; y < yb; ++y) {
            size_t r = static_cast<size_t>(y - y0);
            if (x < sp.left[r]) sp.left[r] = static_cast<long long>(x);
            if (x > sp.right[r]) sp.right[r] = static_cast<long long>(x);
            x += slope;
        }
    }
    return sp;
}

// Holds the settings, maps, vertices and result of one mosaic. The constructor loads the pictures
// but leaves most numbers unset, so the user fills in what the called methods need: RefMosaic sets
// everything, the polygon test just what draw uses.
struct MosaicRef {
    Pic src, d;
    LONG x0, x1, y0, y1, W, H;
    double t, bevel, gap, rnd, lx, ly, f;
    int T, S;
    bool square, rough;
    BYTE grout[3], light[3];
    std::vector<int> hmap, vmap, strength;
    std::vector<RPoint> grid;
    int NR = 0, NC = 0, cs = 1, jlo = 0, cols = 0;
    std::vector<int>& prog;
    // Carries over from tile to tile: a polygon without a pixel in the area is drawn with the
    // colour of the one before.
    BYTE colour[3] = {0, 0, 0};

    MosaicRef(HGLOBAL s, std::vector<int>& p) : src(s), d(s), prog(p) {}

    // Vertex rows start at -1 and columns at jlo, because a ring of tiles around the area is
    // needed to cover its edges. The offsets turn these into positions in the flat vector.
    RPoint& V(int i, int j) { return grid[static_cast<size_t>(i + 1) * cols + (j - jlo)]; }
    bool inside(long long x, long long y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    size_t idx(LONG x, LONG y) const { return static_cast<size_t>(y - y0) * W + (x - x0); }

    // One filtering of a line of samples, kernel k(-3..3).
    static void Line(std::vector<int>& v, const int* k, int div, bool derivative) {
        int n = static_cast<int>(v.size());
        std::vector<int> out(v.size());
        for (int s = 0; s < n; ++s) {
            int acc = 0;
            for (int m = -3; m <= 3; ++m) acc += k[m + 3] * v[std::clamp(s + m, 0, n - 1)];
            int r = acc / div + (derivative ? 128 : 0);
            out[s] = std::clamp(r, 0, 255);
        }
        v = out;
    }
    // Finds the slope in one direction by smoothing across it and differentiating along it. The
    // result picture serves as scratch space between the two steps, so the tiles can only be drawn
    // once both gradients are done.
    void gradient(bool horizontal, long long& counter, long long total, long long step) {
        static const int kSmooth[7] = {2, 34, 154, 255, 154, 34, 2};
        static const int kDeriv[7] = {-8, -69, -154, 0, 154, 69, 8};
        const int* kv = horizontal ? kSmooth : kDeriv;
        const int* kh = horizontal ? kDeriv : kSmooth;
        int dv = horizontal ? 635 : 462, dh = horizontal ? 462 : 635;
        auto tick = [&] {
            if (counter % step == 0) {
                ++counter;
                Tick(prog, counter, total);
            } else {
                ++counter;
            }
        };
        for (LONG x = x0; x < x1; ++x) {
            for (int c = 0; c < 3; ++c) {
                std::vector<int> line;
                for (LONG y = y0; y < y1; ++y) line.push_back(src.at(x, y)[c]);
                Line(line, kv, dv, !horizontal);
                for (LONG y = y0; y < y1; ++y) d.at(x, y)[c] = static_cast<BYTE>(line[y - y0]);
            }
            tick();
        }
        for (LONG y = y0; y < y1; ++y) {
            for (int c = 0; c < 3; ++c) {
                std::vector<int> line;
                for (LONG x = x0; x < x1; ++x) line.push_back(d.at(x, y)[c]);
                Line(line, kh, dh, horizontal);
                for (LONG x = x0; x < x1; ++x) d.at(x, y)[c] = static_cast<BYTE>(line[x - x0]);
            }
            tick();
        }
        std::vector<int>& map = horizontal ? hmap : vmap;
        for (LONG y = y0; y < y1; ++y)
            for (LONG x = x0; x < x1; ++x) {
                const BYTE* p = d.at(x, y);
                // Of the three channels the one furthest from the neutral 128 is kept, so an edge
                // that shows in a single colour still counts. On a tie the earlier channel stays.
                int best = p[0];
                for (int c = 1; c < 3; ++c)
                    if (std::abs(p[c] - 128) > std::abs(best - 128)) best = p[c];
                map[idx(x, y)] = best;
            }
    }

    void stats(const RPoly& p, double& gx, double& gy, double& qx, double& qy) {
        // If no pixel of the polygon lies in the area, all four values stay 0, which is not the
        // neutral 128 given to a tile without an edge.
        gx = gy = qx = qy = 0;
        RSpans sp = RSpansOf(p, 1);
        long long tile = 0, edge = 0;
        double sh = 0, sv = 0, sx = 0, sy = 0;
        for (size_t r = 0; r < sp.left.size(); ++r) {
            long long y = sp.first + static_cast<long long>(r);
            for (long long x = sp.left[r]; x < sp.right[r]; ++x) {
                if (!inside(x, y)) continue;
                ++tile;
                size_t i = idx(static_cast<LONG>(x), static_cast<LONG>(y));
                if (strength[i] > 7.5) {
                    sh += hmap[i], sv += vmap[i], sx += static_cast<double>(x), sy += static_cast<double>(y);
                    ++edge;
                }
            }
        }
        if (tile) {
            // More than a tenth of the tile's pixels must be strong for it to count as having an
            // edge. The outputs are then the mean slope and the mean position of those strong
            // pixels.
            if (static_cast<double>(edge) / static_cast<double>(tile) > 0.1)
                gx = sh / edge, gy = sv / edge, qx = sx / edge, qy = sy / edge;
            else
                gx = gy = 128, qx = qy = 0;
        }
    }
    void tile_colour(const RPoly& p, double shade) {
        // The sign is drawn before the pixels are counted, so one number is used even when the
        // shade is 0 or the polygon has no pixels. A shade of 0.5 shifts the colour by 63.5 up or
        // down.
        double delta = tk::rand() % 2 ? shade * 127 : -shade * 127;
        RSpans sp = RSpansOf(p, 1);
        long long sum[3] = {0, 0, 0}, n = 0;
        for (size_t r = 0; r < sp.left.size(); ++r) {
            long long y = sp.first + static_cast<long long>(r);
            for (long long x = sp.left[r]; x < sp.right[r]; ++x) {
                if (!inside(x, y)) continue;
                const BYTE* q = src.at(static_cast<LONG>(x), static_cast<LONG>(y));
                for (int c = 0; c < 3; ++c) sum[c] += q[c];
                ++n;
            }
        }
        if (!n) return;
        for (int c = 0; c < 3; ++c) colour[c] = Clamp255(static_cast<long long>(sum[c] / n + delta));
    }
    struct Edge {
        double x, y, nx, ny, lit;
    };
    double shade_at(const std::vector<Edge>& es, double px, double py) {
        double total = 0;
        for (const Edge& e : es) {
            double dist = std::fabs((px - e.x) * e.nx + (py - e.y) * e.ny);
            // Roughness takes off a random part of the distance, between none and all of it, with
            // one draw per edge. The number of draws thus depends on the vertices and on how many
            // pixels get this far.
            if (rough) dist = dist - (dist * tk::rand()) * (1.0 / 32767);
            // An edge counts fully below one pixel and then fades to nothing at the bevel width:
            // with a bevel of 4, a distance of 2 gives half. Edges turned away from the light add
            // negative amounts.
            if (dist < 1)
                total += e.lit;
            else if (dist <= bevel)
                total += (1 - dist / bevel) * e.lit;
        }
        return total * 0.25;
    }
    void draw(const RPoly& p) {
        std::vector<Edge> es;
        for (int k = 0; k < p.n; ++k) {
            RPoint a = p.v[(k + p.n - 1) % p.n], b = p.v[k];
            long long xa = static_cast<long long>(a.x), ya = static_cast<long long>(a.y);
            long long xb = static_cast<long long>(b.x), yb = static_cast<long long>(b.y);
            double dx = static_cast<double>(xb - xa), dy = static_cast<double>(yb - ya);
            double len = std::sqrt(dx * dx + dy * dy);
            Edge e{static_cast<double>(xa), static_cast<double>(ya), 0, 0, 0};
            // Two vertices on the same pixel leave the normal at 0. Such an edge adds no light,
            // yet it stays in the list and still takes its random draw.
            if (len != 0) e.nx = -dy / len, e.ny = dx / len;
            e.lit = e.nx * lx + e.ny * ly;
            es.push_back(e);
        }
        RBox b = RBounds(p);
        long long px0 = static_cast<long long>(b.x0), px1 = static_cast<long long>(b.x1);
        long long py0 = static_cast<long long>(b.y0), py1 = static_cast<long long>(b.y1);
        RSpans sp = RSpansOf(p, S);
        for (long long y = py0; y < py1; ++y) {
            // One pixel row of subpixels, into which S span rows are added at 255 each. The
            // average over S * S gives the coverage: at S = 3, three of nine samples give 85 and
            // all nine 255.
            std::vector<long long> acc(static_cast<size_t>(std::max<long long>(0, S * (px1 - px0))), 0);
            for (int k = 0; k < S; ++k) {
                long long r = (y - py0) * S + k;
                if (r >= static_cast<long long>(sp.left.size())) continue;
                for (long long sx = sp.left[r]; sx < sp.right[r]; ++sx) acc[static_cast<size_t>(sx - S * px0)] += 255;
            }
            for (long long x = px0; x < px1; ++x) {
                if (!inside(x, y)) continue;
                long long sum = 0;
                for (int k = 0; k < S; ++k) sum += acc[static_cast<size_t>((x - px0) * S + k)];
                long long cov = sum / (S * S);
                // Pixels that are not covered are left before the shading, so they take no random
                // draws. Moving this test would change the roughness of all later pixels.
                if (cov <= 0) continue;
                double F = shade_at(es, static_cast<double>(x), static_cast<double>(y) + (S - 1) / static_cast<double>(S));
                BYTE* q = d.at(static_cast<LONG>(x), static_cast<LONG>(y));
                for (int c = 0; c < 3; ++c) {
                    int tc = colour[c], g0 = grout[c], g1 = light[c];
                    // Positive light moves the colour towards the highlight, negative towards the
                    // grout: from 100, 0.5 towards 200 gives 150, and -0.5 with grout 20 gives 60.
                    int v = F >= 0 ? tc + static_cast<int>((g1 - tc) * F) : tc + static_cast<int>((tc - g0) * F);
                    q[c] = static_cast<BYTE>((v * cov + g0 * (255 - cov)) / 255);
                }
            }
        }
    }
};

// Tile, bevel and grout widths are in tenths of a pixel, light is in degrees and randomness in
// percent. The colours come as blue, green, red, and just their low bytes are used.
struct MosaicArgs {
    int tile, bevel, grout, light, randomness, antialias, square, smooth, gb, gg, gr, lb, lg, lr;
};

std::vector<BYTE> RefMosaic(HGLOBAL source, const MosaicArgs& a, const RECT& area, std::vector<int>& prog) {
    MosaicRef m(source, prog);
    Rows r = ToRows(area, m.src.h);
    m.x0 = r.x0, m.x1 = r.x1, m.y0 = r.y0, m.y1 = r.y1, m.W = r.x1 - r.x0, m.H = r.y1 - r.y0;
    m.t = a.tile * 0.1, m.T = static_cast<int>(m.t);
    m.bevel = a.bevel * 0.1, m.gap = a.grout * 0.1;
    double angle = a.light * kPi * (1.0 / 180);
    m.rnd = a.randomness * 0.01;
    m.S = a.antialias ? 3 : 1;
    m.square = a.square != 0, m.rough = a.smooth == 0;
    m.grout[0] = BYTE(a.gb), m.grout[1] = BYTE(a.gg), m.grout[2] = BYTE(a.gr);
    m.light[0] = BYTE(a.lb), m.light[1] = BYTE(a.lg), m.light[2] = BYTE(a.lr);
    // Before any tile colour is computed, a half without a counted pixel
    // draws with the grout colour.
    std::copy(m.grout, m.grout + 3, m.colour);
    m.lx = -tk::cos(angle), m.ly = tk::sin(angle);
    // The factor by which a tile shrinks to leave its grout: a tile of 10 with a gap of 2 gives
    // 0.8. A gap above half the tile stops at 0.5, so tiles do not vanish.
    m.f = m.t * 0.5 >= m.gap ? 1 - m.gap / m.t : 0.5;
    size_t n = static_cast<size_t>(m.W) * m.H;
    m.hmap.assign(n, 0), m.vmap.assign(n, 0), m.strength.assign(n, 0);
    long long total = 2LL * m.W + 2LL * m.H, counter = 0, step = std::max<long long>(1, total / 256);
    m.gradient(true, counter, total, step);
    m.gradient(false, counter, total, step);
    for (LONG y = m.y0; y < m.y1; ++y)
        for (LONG x = m.x0; x < m.x1; ++x) {
            size_t i = m.idx(x, y);
            double gx = m.hmap[i] - 128, gy = m.vmap[i] - 128;
            m.strength[i] = static_cast<int>(std::sqrt(gx * gx + gy * gy));
            // The frame of the area is set to 7, just under the limit of 7.5. It is not taken for
            // an edge of the picture, but it beats weaker pixels in the vertex search below, so
            // vertices near the frame move onto it.
            if (x == m.x0 || x == m.x1 - 1 || y == m.y0 || y == m.y1 - 1) m.strength[i] = 7;
        }
    int T = m.T;
    double t = m.t;
    if (m.square) {
        m.NR = (m.H + T - 1) / T, m.NC = (m.W + T - 1) / T, m.cs = 1, m.jlo = -1, m.cols = m.NC + 2;
        m.grid.assign(static_cast<size_t>(m.NR + 2) * m.cols, {0, 0});
        for (int i = -1; i <= m.NR; ++i)
            for (int j = -1; j <= m.NC; ++j)
                m.V(i, j) = {static_cast<double>(m.x0 + j * T + T / 2), static_cast<double>(m.y0 + i * T + T / 2)};
    } else {
        // Six-sided tiles rest on a zigzag of four points that repeats every P. For t = 8 the
        // points lie at 0, 2.47, 6.47 and 8.94, and the next group starts at 12.94.
        double h = t / 2, aa = std::sqrt(5.0) * t / 2, b = (aa - h) / 2, e = (std::sqrt(5.0) * t + t / 2) / 2;
        double P = t / 4 + e;
        m.NR = static_cast<int>((m.H + 2 * t - 1) / t);
        m.NC = 4 * static_cast<int>((m.W + e - 1) / e);
        m.cs = 2, m.jlo = -2, m.cols = m.NC + 6;
        m.grid.assign(static_cast<size_t>(m.NR + 2) * m.cols, {0, 0});
        for (int i = -1; i <= m.NR; ++i)
            for (int j = -2; j <= m.NC + 3; ++j) {
                // Floor instead of a plain division keeps the group right for negative columns: j
                // = 0 gives group -1 and place 2, where truncation would give group 0 and a
                // negative place.
                int mm = static_cast<int>(std::floor((j - 2) / 4.0)), p = (j - 2) - 4 * mm;
                double X = m.x0 + h + mm * P, Y = m.y0 + i * t;
                RPoint v = p == 0 ? RPoint{X, Y} : p == 1 ? RPoint{X + b, Y + h} : p == 2 ? RPoint{X + b + h, Y + h}
                                                                                          : RPoint{X + aa, Y};
                m.V(i, j) = v;
            }
    }
    double J = tk::pow(m.rnd, 0.25);
    for (int i = -1; i <= m.NR; ++i)
        for (int j = -m.cs; j <= m.NC + m.cs - 1; ++j) {
            RPoint& v = m.V(i, j);
            // Each vertex takes two draws even when randomness is 0 and J makes them harmless. T
            // must be at least 2 for the remainder, which is why the tests start tiles at 20
            // tenths.
            int r1 = tk::rand() % (T / 2) - T / 4;
            long long X = static_cast<long long>(r1 * J + v.x);
            int r2 = tk::rand() % (T / 2) - T / 4;
            long long Y = static_cast<long long>(r2 * J + v.y);
            long long xa = static_cast<long long>(v.x - T / 4), ya = static_cast<long long>(v.y - T / 4);
            long long xb = xa + T / 2, yb = ya + T / 2;
            xa = std::clamp<long long>(xa, m.x0, m.x1 - 1), xb = std::clamp<long long>(xb, m.x0, m.x1 - 1);
            ya = std::clamp<long long>(ya, m.y0, m.y1 - 1), yb = std::clamp<long long>(yb, m.y0, m.y1 - 1);
            // The search moves the vertex only to a pixel stronger than the lower left one of its
            // window. In a flat patch nothing is stronger, and the jittered position stays.
            int best = m.strength[m.idx(static_cast<LONG>(xa), static_cast<LONG>(ya))];
            for (long long y = ya; y <= yb; ++y)
                for (long long x = xa; x <= xb; ++x) {
                    int s = m.strength[m.idx(static_cast<LONG>(x), static_cast<LONG>(y))];
                    if (s > best) best = s, X = x, Y = y;
                }
            v = {static_cast<double>(X), static_cast<double>(Y)};
        }
    for (LONG y = m.y0; y < m.y1; ++y)
        for (LONG x = m.x0; x < m.x1; ++x) std::copy(m.grout, m.grout + 3, m.d.at(x, y));
    // N is larger than the number of tiles visited: with square tiles and NR = NC = 3 it is 25 for
    // 16 visits. It serves as the total for the progress and as the base for choosing the shaded
    // tiles, so both depend on it.
    long long N = static_cast<long long>(m.NR + 2) * ((2 * m.cs + m.NC) / m.cs);
    long long K = static_cast<long long>(N * m.rnd), tiles = 0;
    for (int i = -1; i <= m.NR - 1; ++i)
        for (int j = -m.cs; j <= m.NC - 1; j += m.cs) {
            double shade = tk::rand() % N < K ? m.rnd : 0;
            RPoly p;
            auto add = [&](int ii, int jj) { p.add(m.V(ii, jj).x, m.V(ii, jj).y); };
            if (m.square) {
                add(i, j), add(i, j + 1), add(i + 1, j + 1), add(i + 1, j);
            } else if ((j / 2) % 2 != 0) {
                // Six-sided tiles alternate between two vertex patterns, so that neighbours share
                // their corners in the zigzag.
                add(i, j + 1), add(i, j + 2), add(i + 1, j + 3), add(i + 1, j + 2), add(i + 1, j + 1), add(i + 1, j);
            } else {
                add(i, j), add(i, j + 1), add(i, j + 2), add(i, j + 3), add(i + 1, j + 2), add(i + 1, j + 1);
            }
            double gx, gy, qx, qy;
            m.stats(p, gx, gy, qx, qy);
            double s = std::sqrt((gx - 128) * (gx - 128) + (gy - 128) * (gy - 128));
            RPoint c = RCentroid(p);
            double dd = std::sqrt((qx - c.x) * (qx - c.x) + (qy - c.y) * (qy - c.y));
            // A tile is split when its edge is clear enough and passes within a quarter of the
            // tile size of its centre. Otherwise it is coloured and drawn as a whole.
            if (s > 7.5 && 2 * dd / t < 0.5) {
                // The cut is moved into each half by a distance that the later shrinking brings to
                // half a gap: gap 2 and factor 0.8 give 1.25, and 1.25 * 0.8 = 1. Both halves
                // together leave a full gap.
                double ofs = m.gap / (2 * m.f);
                RTranslate(p, -c.x, -c.y);
                double gm = s;
                // The cut runs at a right angle to the slope, along the edge. Reversing both the
                // direction and the offset gives the other half from the same clipping.
                RPoint D{-(gy - 128) / gm, (gx - 128) / gm};
                RPoint Q0{-D.y * ofs, D.x * ofs};
                for (int half = 0; half < 2; ++half) {
                    RPoly q = RClip(p, Q0, D);
                    RTranslate(q, c.x, c.y);
                    if (q.n) {
                        m.tile_colour(q, shade);
                        // The half is shrunk about the centre of the whole tile, not its own, so
                        // both halves stay in place relative to each other. Its colour is taken
                        // before, from the pixels of the full half.
                        RShrink(q, c, m.f);
                        m.draw(q);
                    }
                    D = {-D.x, -D.y}, Q0 = {-Q0.x, -Q0.y};
                }
            } else {
                m.tile_colour(p, shade);
                RShrink(p, c, m.f);
                m.draw(p);
            }
            // The count is taken before this tile is added, so the first tile reports 0.
            Tick(prog, tiles, N);
            ++tiles;
        }
    prog.push_back(100);
    return m.d.b;
}

TEST(ReferenceArtistic, MosaicMatchesReference) {
    RandomCases(19, 1500, [](std::mt19937& rng, int c) {
        LONG w = Side(rng, 1, 30), h = Side(rng, 1, 30);
        // Some pictures with one straight strong edge, which splits tiles.
        bool step = rng() % 3 == 0;
        // The edge is slanted, falling two rows for each column, and its start may lie above the
        // picture, so some of these pictures have one colour only.
        int sx = Pick(rng, 0, w), sy = Pick(rng, 0, 2 * h);
        HGLOBAL pic = step ? MakeDib24(w, h, [&](LONG x, LONG y, BYTE* p) {
            bool hi = (x - sx) * 2 + (y - sy) > 0;
            p[0] = hi ? 220 : 20, p[1] = hi ? 40 : 200, p[2] = hi ? 240 : 10;
        })
                           : RandomPicture(w, h, rng);
        DibGuard src(pic);
        RECT area = InsideArea(w, h, rng);
        if (rng() % 3 == 0) {  // a small area under large tiles: halves with no pixel inside it
            area.left = Pick(rng, 0, w - 1), area.top = Pick(rng, 0, h - 1);
            area.right = std::min<LONG>(w, area.left + Pick(rng, 1, 4));
            area.bottom = std::min<LONG>(h, area.top + Pick(rng, 1, 4));
        }
        // Switches are whole 32-bit values: 0x10000 is set.
        auto flag = [&] { return rng() % 2 ? 0 : rng() % 3 ? 1 : 0x10000; };
        MosaicArgs a{rng() % 4 == 0 ? Pick(rng, 20, 200) : Pick(rng, 20, 90),
                     rng() % 5 == 0 ? Pick(rng, 60, 400) : Pick(rng, 0, 60),
                     rng() % 5 == 0 ? Pick(rng, 50, 300) : Pick(rng, 0, 50), rng() % 6 == 0 ? Pick(rng, -1000000, 1000000) : Pick(rng, -360, 360),
                     rng() % 4 == 0 ? 0 : Pick(rng, 0, 100), flag(), flag(), flag(),
                     Pick(rng, 0, 511), Pick(rng, 0, 255), Pick(rng, 0, 255), Pick(rng, 0, 255),
                     Pick(rng, 0, 255), Pick(rng, 0, 300)};
        unsigned seed = static_cast<unsigned>(rng());
        std::vector<int> want_p;
        tk::srand(seed);
        std::vector<BYTE> want = RefMosaic(src, a, area, want_p);
        int ref_next = tk::rand();
        g_progress.clear();
        g_answer = PickAnswer(rng);
        tk::srand(seed);
        DibGuard got(Mosaic(src, a.tile, a.bevel, a.grout, a.light, a.randomness, a.antialias, a.square, a.smooth,
                            a.gb, a.gg, a.gr, a.lb, a.lg, a.lr, &area, Record));
        int lib_next = tk::rand();
        bool ok = SameBlock(got, want, w) && g_progress == want_p && lib_next == ref_next;
        EXPECT_TRUE(SameBlock(got, want, w))
            << "case " << c << " " << w << "x" << h << " area " << AreaText(area) << " tile " << a.tile
            << " bevel " << a.bevel << " grout " << a.grout << " light " << a.light << " randomness "
            << a.randomness << " antialias " << a.antialias << " square " << a.square << " smooth " << a.smooth;
        EXPECT_EQ(g_progress, want_p) << "case " << c;
        EXPECT_EQ(lib_next, ref_next) << "case " << c << ": the generator is left in another state";
        return ok;
    });
}


// A split tile whose half outside the area still reaches into it after the
// shrink about the whole tile's centroid: no pixel is counted for it, no
// tile colour was computed before, and it draws with the grout colour
// (pixel (7, 1)).
TEST(ReferenceArtistic, MosaicHalfWithoutPixelsBeforeAnyTileColourDrawsGrout) {
    static const int kRows[6][27] = {
        {116, 166, 237, 88, 230, 40, 60, 221, 125, 203, 200, 117, 83, 172, 195, 3, 13, 62, 110, 236, 8, 135, 14, 102, 198, 176, 185},
        {204, 106, 125, 82, 18, 139, 54, 32, 76, 52, 64, 102, 36, 41, 131, 113, 155, 169, 235, 35, 241, 242, 89, 166, 219, 44, 166},
        {80, 140, 241, 149, 246, 250, 255, 89, 143, 252, 155, 130, 109, 87, 40, 209, 84, 119, 121, 114, 225, 153, 52, 106, 203, 233, 54},
        {78, 78, 243, 221, 179, 122, 111, 213, 188, 157, 231, 183, 223, 235, 152, 228, 62, 103, 82, 88, 11, 138, 92, 148, 82, 46, 135},
        {20, 67, 187, 76, 32, 68, 160, 138, 219, 75, 40, 192, 4, 69, 215, 251, 219, 121, 68, 168, 132, 31, 175, 197, 95, 143, 143},
        {24, 19, 98, 177, 90, 168, 52, 90, 33, 69, 18, 13, 197, 251, 188, 163, 7, 105, 252, 147, 205, 224, 81, 88, 82, 234, 127}};
    DibGuard src(MakeDib24(9, 6, [](LONG x, LONG y, BYTE* p) {
        for (int k = 0; k < 3; ++k) p[k] = static_cast<BYTE>(kRows[y][3 * x + k]);
    }));
    RECT area{6, 3, 9, 6};
    // The gap of 4.7 exceeds half of the 8.5 pixel tile, so the shrink factor is 0.5. Antialiasing
    // is off, hence a covered pixel is not mixed with grout afterwards.
    MosaicArgs a{85, 24, 47, 276, 0, 0, 1, 0, 98, 157, 21, 93, 205, 150};
    std::vector<int> want_p;
    tk::srand(1);
    std::vector<BYTE> want = RefMosaic(src, a, area, want_p);
    g_answer = 1;
    g_progress.clear();
    tk::srand(1);
    DibGuard got(Mosaic(src, a.tile, a.bevel, a.grout, a.light, a.randomness, a.antialias, a.square, a.smooth, a.gb,
                        a.gg, a.gr, a.lb, a.lg, a.lr, &area, Record));
    EXPECT_TRUE(SameBlock(got, want, 9));
    EXPECT_EQ(g_progress, want_p);
    // Drawn from the grout colour, shaded toward the highlight: not from black.
    Pic out(got);
    // The grout 98, 157, 21 and the highlight 93, 205, 150 with light of about 0.08 give 98 - 0.4,
    // 157 + 3.8 and 21 + 10.3, which are cut to these three values.
    EXPECT_EQ(out.at(7, 1)[0], 98);
    EXPECT_EQ(out.at(7, 1)[1], 160);
    EXPECT_EQ(out.at(7, 1)[2], 31);
}

// ---------------------------------------------------------------- tile polygons on their own

RPoly RandomPolygon(std::mt19937& rng) {
    RPoly p;
    int n = Pick(rng, 1, 13);  // a 13th vertex must be ignored
    double cx = Pick(rng, -8, 30) + (rng() % 4) * 0.25, cy = Pick(rng, -8, 30) + (rng() % 4) * 0.25;
    // The radius may be 0, which puts all vertices on one spot. Together with one and two vertex
    // polygons this covers shapes without any surface.
    double r = Pick(rng, 0, 14) + (rng() % 8) / 8.0;
    bool integral = rng() % 2;
    for (int k = 0; k < n; ++k) {
        double a = 2 * kPi * k / n + (rng() % 100) * 0.004;
        double x = cx + r * std::cos(a), y = cy + r * std::sin(a);
        if (integral) x = std::round(x), y = std::round(y);
        p.add(x, y);
    }
    return p;
}

TilePolygon ToLibrary(const RPoly& p) {
    TilePolygon t;
    ClearPolygon(t);
    for (int k = 0; k < p.n; ++k) AddVertex(t, p.v[k].x, p.v[k].y);
    // A full polygon gets one vertex more than fits, far from the others, so that it would show in
    // the count and the spans if it were taken in.
    if (p.n == 12) AddVertex(t, 99, 99);
    return t;
}

TEST(ReferenceArtistic, TilePolygonClipSpansAndDrawingMatchReference) {
    g_answer = 1;
    RandomCases(20, 3000, [](std::mt19937& rng, int c) {
        RPoly p = RandomPolygon(rng);
        TilePolygon t = ToLibrary(p);
        bool ok = t.count == p.n;
        EXPECT_EQ(t.count, p.n) << "case " << c;

        // Clipping, with lines through a vertex or along an axis now and then.
        RPoint q{Pick(rng, -5, 35) * 0.5, Pick(rng, -5, 35) * 0.5};
        if (rng() % 3 == 0) q = p.v[rng() % p.n];
        RPoint d{(static_cast<int>(rng() % 200) - 100) / 37.0, (static_cast<int>(rng() % 200) - 100) / 41.0};
        if (rng() % 4 == 0) d = rng() % 2 ? RPoint{1, 0} : RPoint{0, -1};
        RPoly want = RClip(p, q, d);
        TilePolygon got = ClipByLine(t, {q.x, q.y}, {d.x, d.y});
        bool same = got.count == want.n;
        // The coordinates are compared exactly, without tolerance: the library has to do the same
        // arithmetic in the same order as RClip.
        for (int k = 0; same && k < want.n; ++k) same = got.v[k].x == want.v[k].x && got.v[k].y == want.v[k].y;
        EXPECT_TRUE(same) << "case " << c << ": clipped polygon differs";
        ok = ok && same;

        // Spans at pixel and subpixel resolution, every row kept.
        int S = rng() % 2 ? 3 : 1;
        RSpans ws = RSpansOf(p, S);
        TileSpans gs;
        PolygonSpans(t, S, INT64_MIN / 4, INT64_MAX / 4, gs);
        // The first row is compared only when there are rows, as it has no meaning for an empty
        // set. The huge limits passed above keep the library from cutting any rows.
        bool spans = gs.left == ws.left && gs.right == ws.right && (ws.left.empty() || gs.first == ws.first);
        EXPECT_TRUE(spans) << "case " << c << ": spans differ (S " << S << ")";
        ok = ok && spans;

        // Drawing onto a small picture, inside a random area.
        LONG w = Side(rng, 1, 28), h = Side(rng, 1, 28);
        DibGuard pic(RandomPicture(w, h, rng));
        std::vector<int> unused;
        // Used for its draw method alone, so the tile size, gap and maps stay unset. It holds its
        // own copies of the picture, and pic is still untouched when it is copied for the library.
        MosaicRef m(pic, unused);
        RECT area = InsideArea(w, h, rng);
        Rows r = ToRows(area, h);
        m.x0 = r.x0, m.x1 = r.x1, m.y0 = r.y0, m.y1 = r.y1, m.W = r.x1 - r.x0, m.H = r.y1 - r.y0;
        m.S = S;
        double angle = Pick(rng, -360, 360) * kPi * (1.0 / 180);
        m.lx = -tk::cos(angle), m.ly = tk::sin(angle);
        m.bevel = Pick(rng, 0, 80) * 0.1;
        m.rough = rng() % 2;
        for (int k = 0; k < 3; ++k)
            m.grout[k] = BYTE(rng()), m.light[k] = BYTE(rng()), m.colour[k] = BYTE(rng());
        unsigned seed = static_cast<unsigned>(rng());
        tk::srand(seed);
        m.draw(p);
        int ref_next = tk::rand(), lib_next = 0;

        HGLOBAL canvas_dib = CopyDIB(pic);
        DibGuard guard(canvas_dib);
        std::vector<BYTE> got_bytes;
        Edit(canvas_dib, [&](BYTE* base) {
            TileCanvas cv;
            // The canvas starts behind the header and uses the stride of the reference picture, so
            // that widened rows are drawn at the right bytes. The pointer is used inside this Edit
            // call only.
            cv.image = {base + 40, static_cast<LONG>(m.d.stride), w, h, 0};
            cv.x0 = r.x0, cv.x1 = r.x1, cv.y0 = r.y0, cv.y1 = r.y1;
            cv.subpixels = S, cv.lx = m.lx, cv.ly = m.ly, cv.bevel = m.bevel, cv.rough = m.rough;
            std::copy(m.grout, m.grout + 3, cv.grout);
            std::copy(m.light, m.light + 3, cv.light);
            TileScratch scratch;
            tk::srand(seed);
            DrawTile(cv, t, m.colour, scratch);
            // Taken right after drawing, before anything else can draw. With roughness on, a pixel
            // shaded by just one side would shift this number.
            lib_next = tk::rand();
        });
        bool drawn = SameBlock(canvas_dib, m.d.b, w);
        EXPECT_TRUE(drawn) << "case " << c << ": drawing differs, " << w << "x" << h << " area " << AreaText(area)
                           << " S " << S << " rough " << m.rough << " bevel " << m.bevel;
        EXPECT_EQ(lib_next, ref_next) << "case " << c << ": a different number of random draws";
        return ok && drawn && lib_next == ref_next;
    });
}

}  // namespace
