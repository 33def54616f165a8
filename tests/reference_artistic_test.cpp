// Distortions and artistic filters against plain reference computations:
// every case builds a small random picture, runs the export and an
// independent, straightforward computation of the same effect, and compares
// the whole result block byte for byte, and the progress values reported.
#include "teskor32.h"

#include "core/maths.h"
#include "core/random.h"
#include "filters/artistic.h"
#include "support/dib_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

constexpr double kPi = 3.141592653589793;

// Progress values reported through the callback.
std::vector<int> g_progress;
short __cdecl Record(int percent) {
    g_progress.push_back(percent);
    return 1;
}

// A picture's block with bottom-up pixel access; the stride is the padded one
// (the inputs carry it in biSizeImage, copies made without it use it too).
struct Pic {
    std::vector<BYTE> b;
    LONG w = 0, h = 0;
    size_t stride = 0;
    explicit Pic(HGLOBAL dib) : b(Bytes(dib)), w(Header(dib).biWidth), h(Header(dib).biHeight) {
        stride = PaddedStride(w, 24);
    }
    BYTE* at(LONG x, LONG y) { return &b[40 + y * stride + 3 * x]; }
    const BYTE* at(LONG x, LONG y) const { return &b[40 + y * stride + 3 * x]; }
    BYTE* row(LONG y) { return &b[40 + y * stride]; }
};

HGLOBAL RandomPicture(LONG w, LONG h, std::mt19937& rng) {
    // A few flat patches make ties, edges and repeats likely.
    bool flat = rng() % 4 == 0;
    return MakeDib24(w, h, [&](LONG, LONG, BYTE* p) {
        for (int k = 0; k < 3; ++k) p[k] = static_cast<BYTE>(flat ? (rng() % 4) * 85 : rng() % 256);
    });
}

int Pick(std::mt19937& rng, int lo, int hi) { return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1)); }

// An area inside the picture, often reaching one or more of its edges.
RECT InsideArea(LONG w, LONG h, std::mt19937& rng, LONG min_w = 1, LONG min_h = 1) {
    auto span = [&](LONG n, LONG min_len, LONG& lo, LONG& hi) {
        switch (rng() % 4) {
            case 0: lo = 0, hi = n; break;
            case 1: lo = 0, hi = Pick(rng, min_len, n); break;
            case 2: lo = Pick(rng, 0, n - min_len), hi = n; break;
            default:
                lo = Pick(rng, 0, n - min_len);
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
Rows ToRows(const RECT& a, LONG h) { return {a.left, a.right, h - a.bottom, h - a.top}; }

// Standard progress of a row loop that may cancel: y % 5 == 0 after row y.
void RowProgress(std::vector<int>& p, LONG y, LONG h) {
    if (y % 5 == 0) p.push_back(static_cast<int>(y * 100 / h));
}
void Tick(std::vector<int>& p, long long n, long long total) {
    if (n % 5 == 0) p.push_back(static_cast<int>(n * 100 / total));
}

// Compares a result block with the expected bytes; names the first
// difference by offset, row and column.
::testing::AssertionResult SameBlock(HGLOBAL got, const std::vector<BYTE>& want, LONG w) {
    if (!got) return ::testing::AssertionFailure() << "no result";
    std::vector<BYTE> g = Bytes(got);
    if (g.size() != want.size())
        return ::testing::AssertionFailure() << "block size " << g.size() << ", want " << want.size();
    for (size_t i = 0; i < g.size(); ++i) {
        if (g[i] != want[i]) {
            std::ostringstream s;
            s << "byte " << i << " is " << int(g[i]) << ", want " << int(want[i]);
            if (i >= 40) {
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
// a few failures so that one fault does not flood the log.
template <class F>
void RandomCases(unsigned seed, int cases, F&& one) {
    std::mt19937 rng(seed);
    int failures = 0;
    for (int c = 0; c < cases && failures < 3; ++c)
        if (!one(rng, c)) ++failures;
}

BYTE Clamp255(long long v) { return static_cast<BYTE>(v < 0 ? 0 : v > 255 ? 255 : v); }

// ---------------------------------------------------------------- oil painting

std::vector<BYTE> RefOilPainting(HGLOBAL src, int size, const RECT& area, std::vector<int>& prog) {
    Pic s(src), d(src);
    Rows a = ToRows(area, s.h);
    if (size <= 1) size = 2;
    int r = size / 2;
    for (LONG y = a.y0; y < a.y1; ++y) {
        for (LONG x = a.x0; x < a.x1; ++x) {
            int count[3][256] = {};
            int lead[3] = {0, 0, 0}, lead_n[3] = {0, 0, 0};
            for (int dy = -r; dy <= r; ++dy)
                for (int dx = -r; dx <= r; ++dx) {
                    LONG xx = x + dx, yy = y + dy;
                    if (xx < a.x0 || xx >= a.x1 || yy < a.y0 || yy >= a.y1) continue;
                    for (int k = 0; k < 3; ++k) {
                        int v = s.at(xx, yy)[k];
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
    RandomCases(11, 120, [](std::mt19937& rng, int c) {
        LONG w = Pick(rng, 1, 13), h = Pick(rng, 1, 13);
        DibGuard src(RandomPicture(w, h, rng));
        RECT area = InsideArea(w, h, rng);
        int size = Pick(rng, -1, 8);
        std::vector<int> want_p;
        std::vector<BYTE> want = RefOilPainting(src, size, area, want_p);
        g_progress.clear();
        DibGuard got(OilPainting(src, size, &area, Record));
        bool ok = SameBlock(got, want, w) && g_progress == want_p;
        EXPECT_TRUE(SameBlock(got, want, w)) << "case " << c << " " << w << "x" << h << " size " << size << " area "
                                             << AreaText(area);
        EXPECT_EQ(g_progress, want_p) << "case " << c;
        return ok;
    });
}

// ---------------------------------------------------------------- edge

unsigned RoundedRoot(unsigned v) {
    unsigned r = static_cast<unsigned>(std::sqrt(static_cast<double>(v)));
    while (r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    return v - r * r > r ? r + 1 : r;
}

std::vector<BYTE> RefEdge(HGLOBAL src, int scale, const RECT& area, std::vector<int>& prog) {
    Pic s(src);
    DibGuard copy(QVImageCopy(src, 0, 0, nullptr, 0));
    Pic d(copy);
    Rows a = ToRows(area, s.h);
    uint32_t g = 0xA0000u / static_cast<uint32_t>(scale);
    bool left = a.x0 == 0, right = a.x1 == s.w, bottom = a.y0 == 0, top = a.y1 == s.h;
    if (left) a.x0 = 1;
    if (bottom) a.y0 = 1;
    if (right) a.x1 = s.w - 1;
    if (top) a.y1 = s.h - 1;
    prog.push_back(1);
    if (bottom) std::fill(d.row(0), d.row(0) + d.stride, BYTE(0));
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
        if (right) std::fill(d.at(s.w - 1, y), d.row(y) + d.stride, BYTE(0));
        Tick(prog, ++k, total);
    }
    if (top) std::fill(d.row(s.h - 1), d.row(s.h - 1) + d.stride, BYTE(0));
    prog.push_back(100);
    return d.b;
}

TEST(ReferenceArtistic, EdgeMatchesReference) {
    RandomCases(12, 150, [](std::mt19937& rng, int c) {
        LONG w = Pick(rng, 3, 16), h = Pick(rng, 3, 16);
        DibGuard src(RandomPicture(w, h, rng));
        RECT area = InsideArea(w, h, rng);
        int scale = rng() % 4 == 0 ? Pick(rng, 1, 3) : Pick(rng, 1, 200);
        std::vector<int> want_p;
        std::vector<BYTE> want = RefEdge(src, scale, area, want_p);
        g_progress.clear();
        DibGuard got(Edge(src, scale, &area, Record));
        bool ok = SameBlock(got, want, w) && g_progress == want_p;
        EXPECT_TRUE(SameBlock(got, want, w)) << "case " << c << " " << w << "x" << h << " scale " << scale
                                             << " area " << AreaText(area);
        EXPECT_EQ(g_progress, want_p) << "case " << c;
        return ok;
    });
}

// ---------------------------------------------------------------- noise

unsigned g_clock = 0;
unsigned FixedClock() { return g_clock; }
struct ClockAt {
    SeedClock old;
    explicit ClockAt(unsigned t) : old(SetSeedClock(FixedClock)) { g_clock = t; }
    ~ClockAt() { SetSeedClock(old); }
};

std::vector<BYTE> RefNoise(HGLOBAL src, int gaussian, int mono, int ab, int ag, int ar, const RECT& area,
                           unsigned now, std::vector<int>& prog) {
    Pic s(src), d(src);
    Rows a = ToRows(area, s.h);
    auto gen = [&](int amount) {
        if (!gaussian) return tk::rand() % (2 * amount) - amount;
        double sum = 0;
        for (int k = 0; k < 4; ++k) sum += tk::rand();
        return static_cast<int>(amount * (sum * 5.28596089837e-05 - 3.46410161514));
    };
    tk::srand(now);
    for (LONG y = a.y0; y < a.y1; ++y) {
        for (LONG x = a.x0; x < a.x1; ++x) {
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
    RandomCases(13, 160, [](std::mt19937& rng, int c) {
        LONG w = Pick(rng, 1, 14), h = Pick(rng, 1, 14);
        DibGuard src(RandomPicture(w, h, rng));
        RECT area = InsideArea(w, h, rng);
        int gaussian = rng() % 2 ? Pick(rng, -3, 3) : 0, mono = rng() % 2 ? Pick(rng, -2, 2) : 0;
        int lo = gaussian ? -80 : 1;
        int ab = Pick(rng, lo, 300), ag = Pick(rng, lo, 300), ar = Pick(rng, lo, 300);
        unsigned now = static_cast<unsigned>(rng());
        std::vector<int> want_p;
        std::vector<BYTE> want = RefNoise(src, gaussian, mono, ab, ag, ar, area, now, want_p);
        g_progress.clear();
        HGLOBAL r;
        {
            ClockAt clock(now);
            tk::srand(12345);  // the effect must seed for itself
            r = Noise(src, gaussian, mono, ab, ag, ar, &area, Record);
        }
        DibGuard got(r);
        bool ok = SameBlock(got, want, w) && g_progress == want_p;
        EXPECT_TRUE(SameBlock(got, want, w)) << "case " << c << " " << w << "x" << h << " gaussian " << gaussian
                                             << " mono " << mono << " amounts " << ab << "," << ag << "," << ar
                                             << " area " << AreaText(area);
        EXPECT_EQ(g_progress, want_p) << "case " << c;
        return ok;
    });
}

// ---------------------------------------------------------------- spray

struct SprayRef {
    Pic& d;
    Rows a;
    float r;
    long long writes = 0, pixels = 0;
    uint32_t cells;
    std::vector<int>& prog;

    struct Colour {
        int c[3];
    };
    void write(LONG x, LONG y, const Colour& v) {
        for (int k = 0; k < 3; ++k) d.at(x, y)[k] = static_cast<BYTE>(v.c[k]);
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
        int r1 = R == 0 ? 1 : R;
        for (int k = 0; k < 3; ++k) {
            int delta = r1 / 2 - tk::rand() % r1;
            v.c[k] = std::clamp(v.c[k] + delta, 0, 255);
        }
        return v;
    }
    bool visit(LONG a0, LONG b, LONG c, LONG dd, int e, int k) {
        if (e > 0) {
            LONG mx = (a0 + c) >> 1, my = (b + dd) >> 1;
            visit(a0, b, mx, my, e - 1, k + 1);
            visit(a0, my, mx, dd, e - 1, k + 1);
            visit(mx, b, c, my, e - 1, k + 1);
            return visit(mx, my, c, dd, e - 1, k + 1);
        }
        Colour lb = read(a0, b), lt = read(a0, dd), rb = read(c, b), rt = read(c, dd);
        float q = 256.0f / static_cast<float>(2 * k);
        int R = static_cast<int>(static_cast<float>(q * r));
        LONG A = (a0 + c) / 2, V = (b + dd) / 2;
        if (a0 == A && A == c && b == V && V == dd) return false;
        if (a0 != A || A != c) {
            write(a0, V, Displace(Avg(lb, lt), R));
            if (a0 != c) write(c, V, Displace(Avg(rb, rt), R));
        }
        if (b != V || V != dd) {
            if (a0 != A || dd != V) write(A, dd, Displace(Avg(lt, rt), R));
            if (dd != b) write(A, b, Displace(Avg(lb, rb), R));
        }
        if (dd != b || a0 != c) write(A, V, Displace(Avg(Avg(lb, rt), Avg(lt, rb)), R));
        if (++cells % 2000 == 0) Tick(prog, writes >> 2, pixels);
        return c - a0 < 3 && dd - b < 3;
    }
};

std::vector<BYTE> RefSpray(HGLOBAL src, int roughness, int seed, const RECT& area, uint32_t cells,
                           std::vector<int>& prog) {
    Pic d(src);
    Rows a = ToRows(area, d.h);
    float r = static_cast<float>(static_cast<float>(roughness) * 0.1);
    SprayRef s{d, a, r, 0, static_cast<long long>(a.x1 - a.x0) * (a.y1 - a.y0), cells, prog};
    tk::srand(static_cast<unsigned>(seed));
    prog.push_back(1);
    LONG l = a.x0, b = a.y0, rr = a.x1 - 1, t = a.y1 - 1;
    LONG A = (l + rr) / 2, V = (b + t) / 2;
    const LONG pts[9][2] = {{l, b}, {rr, b}, {l, t}, {rr, t}, {A, V}, {l, V}, {rr, V}, {A, b}, {A, t}};
    for (auto& p : pts) s.write(p[0], p[1], SprayRef::Random());
    for (int level = 1; !s.visit(l, b, rr, t, level, 0); ++level) {
    }
    prog.push_back(100);
    return d.b;
}

TEST(ReferenceArtistic, SprayMatchesReference) {
    RandomCases(14, 120, [](std::mt19937& rng, int c) {
        LONG w = Pick(rng, 1, 40), h = Pick(rng, 1, 40);
        if (w * h < 2) w = 2;
        DibGuard src(RandomPicture(w, h, rng));
        RECT area;
        do area = InsideArea(w, h, rng);
        while ((area.right - area.left) < 2 && (area.bottom - area.top) < 2);
        int roughness = rng() % 5 == 0 ? 0 : Pick(rng, 1, 600);
        int seed = static_cast<int>(rng());
        // Start the shared cell counter near a multiple of 2000 so that
        // some cases report progress in between.
        uint32_t cells = 2000u * Pick(rng, 1, 3) - Pick(rng, 0, 60);
        std::vector<int> want_p;
        std::vector<BYTE> want = RefSpray(src, roughness, seed, area, cells, want_p);
        g_progress.clear();
        SetSprayCellCount(cells);
        DibGuard got(Spray(src, roughness, seed, &area, Record));
        bool ok = SameBlock(got, want, w) && g_progress == want_p;
        EXPECT_TRUE(SameBlock(got, want, w)) << "case " << c << " " << w << "x" << h << " roughness " << roughness
                                             << " seed " << seed << " area " << AreaText(area);
        EXPECT_EQ(g_progress, want_p) << "case " << c;
        return ok;
    });
}

// ---------------------------------------------------------------- jiggle

std::vector<BYTE> RefJiggle(HGLOBAL src, int period, int amplitude, int mode, const RECT& area, unsigned now,
                            unsigned seed, std::vector<int>& prog) {
    Pic s(src), d(src);
    Rows a = ToRows(area, s.h);
    prog.push_back(1);
    tk::srand(mode == 1 ? now : seed);
    for (LONG y = a.y0; y < a.y1; ++y) {
        int n = y - a.y0, sh;
        if (mode == 0) {
            sh = static_cast<int>(tk::sin(n * 2 * kPi / period) * amplitude);
        } else if (mode == 1) {
            int r = n % period;
            sh = (2 * r * amplitude) / period;
            if (sh > amplitude) sh = 2 * amplitude - sh;
        } else {
            sh = tk::rand() % (2 * amplitude + 1) - amplitude;
        }
        for (LONG x = a.x0; x < a.x1; ++x) {
            LONG from;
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
    RandomCases(15, 200, [](std::mt19937& rng, int c) {
        LONG w = Pick(rng, 1, 20), h = Pick(rng, 1, 20);
        DibGuard src(RandomPicture(w, h, rng));
        RECT area = InsideArea(w, h, rng);
        LONG aw = area.right - area.left;
        int mode = rng() % 3 ? Pick(rng, 0, 1) : Pick(rng, -3, 5);
        int amplitude = aw > 0 ? Pick(rng, 0, aw - 1) : 0;
        int period = mode == 1 ? Pick(rng, 1, 25) : (rng() % 2 ? 1 : -1) * Pick(rng, 1, 25);
        unsigned now = static_cast<unsigned>(rng()), seed = static_cast<unsigned>(rng());
        std::vector<int> want_p;
        std::vector<BYTE> want = RefJiggle(src, period, amplitude, mode, area, now, seed, want_p);
        g_progress.clear();
        HGLOBAL r;
        {
            ClockAt clock(now);
            tk::srand(seed);
            r = Jiggle(src, period, amplitude, mode, &area, Record);
        }
        DibGuard got(r);
        bool ok = SameBlock(got, want, w) && g_progress == want_p;
        EXPECT_TRUE(SameBlock(got, want, w)) << "case " << c << " " << w << "x" << h << " period " << period
                                             << " amplitude " << amplitude << " mode " << mode << " area "
                                             << AreaText(area);
        EXPECT_EQ(g_progress, want_p) << "case " << c;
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
                        if ((dx || dy) && xx >= 0 && xx < s.w && yy >= 0 && yy < s.h) sum += s.at(xx, yy)[k], ++n;
                    }
                int m = n == 8 ? sum >> 3 : sum / n;
                int c0 = s.at(x, y)[k];
                d.at(x, y)[k] = static_cast<BYTE>(std::abs(m - c0) > threshold ? m : c0);
            }
        RowProgress(prog, y, s.h);
    }
    prog.push_back(100);
    return d.b;
}

TEST(ReferenceArtistic, PixelFixMatchesReference) {
    RandomCases(16, 150, [](std::mt19937& rng, int c) {
        LONG w = Pick(rng, 2, 14), h = Pick(rng, 2, 14);
        DibGuard src(RandomPicture(w, h, rng));
        RECT area = InsideArea(w, h, rng);
        int threshold = rng() % 6 == 0 ? Pick(rng, -5, 0) : Pick(rng, 0, 120);
        std::vector<int> want_p;
        std::vector<BYTE> want = RefPixelFix(src, threshold, area, want_p);
        g_progress.clear();
        DibGuard got(PixelFix(src, threshold, &area, Record));
        bool ok = SameBlock(got, want, w) && g_progress == want_p;
        EXPECT_TRUE(SameBlock(got, want, w)) << "case " << c << " " << w << "x" << h << " threshold " << threshold
                                             << " area " << AreaText(area);
        EXPECT_EQ(g_progress, want_p) << "case " << c;
        return ok;
    });
}

}  // namespace
