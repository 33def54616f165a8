// Pinch, whirl, wave, rectangular-to-polar mapping and motion blur.
#include "core/maths.h"
#include "geometry/displacement.h"
#include "reduce/reduce.h"
#include "support/dib_builder.h"
#include "support/leak_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

using namespace testing_support;

namespace {

constexpr double kPi = 3.141592653589793;

// A 24-bit picture held as bytes, pixels addressed bottom-up.
struct Image {
    std::vector<BYTE> bytes;
    LONG w = 0, h = 0;
    explicit Image(HGLOBAL dib) : bytes(Bytes(dib)) {
        const BITMAPINFOHEADER bih = Header(dib);
        w = bih.biWidth;
        h = bih.biHeight;
    }
    size_t stride() const { return PaddedStride(w, 24); }
    BYTE* px(LONG x, LONG y) { return &bytes[40 + y * stride() + 3 * x]; }
    const BYTE* px(LONG x, LONG y) const { return &bytes[40 + y * stride() + 3 * x]; }
    std::vector<BYTE> rgb(LONG x, LONG y) const { return {px(x, y), px(x, y) + 3}; }
};

HGLOBAL RandomDib(LONG w, LONG h, std::mt19937& rng) {
    return MakeDib24(w, h, [&](LONG, LONG, BYTE* p) {
        for (int k = 0; k < 3; ++k) p[k] = static_cast<BYTE>(rng());
    });
}

// Pixel (x, y) = {x * 40 + y, y * 50 + x, 200 - x - y}: every pixel told apart.
HGLOBAL Numbered(LONG w, LONG h) {
    return MakeDib24(w, h, [](LONG x, LONG y, BYTE* p) {
        p[0] = static_cast<BYTE>(x * 40 + y);
        p[1] = static_cast<BYTE>(y * 50 + x);
        p[2] = static_cast<BYTE>(200 - x - y);
    });
}

std::vector<int> g_calls;
short Record(int percent) {
    g_calls.push_back(percent);
    return 1;
}
short CancelAtOnce(int percent) {
    g_calls.push_back(percent);
    return 0;
}

// ---- reference mappings, written out from the rules ------------------------

// Bilinear sample with every step as stated: fmod fractions, neighbours
// outside read as 0, clamped bases when asked.
struct Sampler {
    const Image& s;
    bool raise_negative = false;  // Wave: negative fractions raised by 1
    bool clamp = false;           // Wave clamping (a one-pixel side keeps both neighbours on it)
    int nearest = 0;              // RecToPolar: bases from trunc(u + 0.5)
    static int64_t Trunc(double v) {
        if (std::isnan(v)) return INT64_MIN / 2;
        return static_cast<int64_t>(std::fmax(-1e12, std::fmin(1e12, std::trunc(v))));
    }
    int n(int64_t x, int64_t y, int k) const {
        if (x < 0 || y < 0 || x >= s.w || y >= s.h) return 0;
        return s.px(static_cast<LONG>(x), static_cast<LONG>(y))[k];
    }
    void operator()(double u, double v, BYTE* out) const {
        int64_t P = Trunc(nearest ? u + 0.5 : u), Q = Trunc(nearest ? v + 0.5 : v), P1 = P + 1, Q1 = Q + 1;
        double fx = std::fmod(u, 1.0), fy = std::fmod(v, 1.0);
        if (raise_negative) {
            if (fx < 0) fx += 1.0;
            if (fy < 0) fy += 1.0;
        }
        if (clamp) {
            auto pair = [](int64_t& p, int64_t& p1, int64_t size) {
                if (p > size - 2) p = size - 2;
                else if (p < 0) p = 0;
                if (p < 0) p = 0;
                p1 = std::min(p + 1, size - 1);
            };
            pair(P, P1, s.w);
            pair(Q, Q1, s.h);
        }
        for (int k = 0; k < 3; ++k) {
            const double top = (1 - fx) * n(P, Q, k) + fx * n(P1, Q, k);
            const double upper = (1 - fx) * n(P, Q1, k) + fx * n(P1, Q1, k);
            const double val = (1 - fy) * top + fy * upper;
            out[k] = std::isnan(val) ? 0 : static_cast<BYTE>(static_cast<int64_t>(val) & 0xFF);
        }
    }
};

struct AreaRows {
    LONG x0, x1, y0, y1;
};
AreaRows RowsOf(const RECT& a, LONG h) { return {a.left, a.right, h - a.bottom, h - a.top}; }

// The displacement frame and a mapping of one pixel: false leaves it alone.
using Mapping = std::function<bool(double dx, double dy, double d2, double sx, double sy, double R, double& u, double& v)>;

std::vector<BYTE> DisplaceReference(HGLOBAL dib, const RECT& area, const Mapping& map, Sampler sampler_shape) {
    const Image src(dib);
    Image out(dib);
    Sampler sample = sampler_shape;
    const AreaRows a = RowsOf(area, src.h);
    const double cx = (a.x1 + a.x0 - 1) * 0.5, cy = (a.y1 + a.y0 - 1) * 0.5;
    const double rx = (a.x1 - a.x0) * 0.5, ry = (a.y1 - a.y0) * 0.5;
    const double sx = rx < ry ? ry / rx : 1, sy = rx > ry ? rx / ry : 1;
    const double R = std::max(rx, ry);
    for (LONG y = a.y0; y < a.y1; ++y)
        for (LONG x = a.x0; x < a.x1; ++x) {
            const double dx = (x - cx) * sx, dy = (y - cy) * sy;
            double u, v;
            if (map(dx, dy, dx * dx + dy * dy, sx, sy, R, u, v)) sample(u + cx, v + cy, out.px(x, y));
        }
    return out.bytes;
}

// The mappings give u - cx and v - cy; the reference adds the centre.
Mapping PinchMap(double a) {
    return [a](double dx, double dy, double d2, double sx, double sy, double R, double& u, double& v) {
        if (d2 >= R * R || d2 == 0) return false;
        const double f = tk::pow(tk::sin(std::sqrt(d2) * 1.5707963267948966 / R), -a);
        u = f * dx / sx;
        v = f * dy / sy;
        return true;
    };
}
Mapping WhirlMap(double w) {
    const double wr = static_cast<double>(static_cast<long double>(kPi) * w * static_cast<long double>(1.0 / 180));
    return [wr](double dx, double dy, double d2, double sx, double sy, double R, double& u, double& v) {
        if (d2 >= R * R) return false;
        const double t = 1 - std::sqrt(d2) / R, phi = wr * t * t;
        u = (tk::cos(phi) * dx - tk::sin(phi) * dy) / sx;
        v = (tk::sin(phi) * dx + tk::cos(phi) * dy) / sy;
        return true;
    };
}
Mapping WaveMap(double A, int L, double p, bool radial) {
    const float af = static_cast<float>(A), pf = static_cast<float>(p);
    return [=](double dx, double dy, double d2, double sx, double sy, double, double& u, double& v) {
        const double theta = std::sqrt(d2) / (2.0 * L) * 6.283185307179586 + pf;
        const double k = (radial ? std::fabs(tk::sin(theta)) : tk::sin(theta)) * af;
        u = radial ? k * dx / sx : (k + dx) / sx;
        v = radial ? k * dy / sy : (k + dy) / sy;
        return true;
    };
}

RECT RandomArea(LONG w, LONG h, std::mt19937& rng) {
    LONG l = static_cast<LONG>(rng() % (w + 1)), r = static_cast<LONG>(rng() % (w + 1));
    LONG t = static_cast<LONG>(rng() % (h + 1)), b = static_cast<LONG>(rng() % (h + 1));
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    return {l, t, r, b};
}

// ---- the polar displacement effects --------------------------------------

TEST(PolarDisplacement, MatchTheRulesOnRandomPicturesAndAreas) {
    std::mt19937 rng(11);
    for (int round = 0; round < 40; ++round) {
        const LONG w = 1 + static_cast<LONG>(rng() % 30), h = 1 + static_cast<LONG>(rng() % 30);
        DibGuard src(RandomDib(w, h, rng));
        const Image img(src);
        RECT area = round % 3 ? RandomArea(w, h, rng) : RECT{0, 0, w, h};
        const double pinch = (static_cast<int>(rng() % 41) - 20) * 0.1;
        const double whirl = static_cast<int>(rng() % 1441) - 720;
        const double amp = (static_cast<int>(rng() % 200) - 100) * 0.37;
        const int L = 1 + static_cast<int>(rng() % 12);
        const double phase = static_cast<int>(rng() % 700) * 0.01;
        const std::string where = std::to_string(w) + "x" + std::to_string(h) + " area " + std::to_string(area.left) + "," +
                                  std::to_string(area.top) + "," + std::to_string(area.right) + "," + std::to_string(area.bottom);
        {
            DibGuard out(PinchHole(src, pinch, &area, nullptr));
            ASSERT_TRUE(out.h);
            EXPECT_EQ(Bytes(out), DisplaceReference(src, area, PinchMap(pinch), Sampler{img})) << where << " pinch " << pinch;
        }
        {
            DibGuard out(Whirl(src, whirl, &area, nullptr));
            ASSERT_TRUE(out.h);
            EXPECT_EQ(Bytes(out), DisplaceReference(src, area, WhirlMap(whirl), Sampler{img})) << where << " whirl " << whirl;
        }
        for (int mode = 0; mode < 4; ++mode) {
            const bool clamp = mode & 1, radial = mode & 2;
            DibGuard out(Wave(src, amp, L, phase, clamp, radial, &area, nullptr));
            ASSERT_TRUE(out.h);
            EXPECT_EQ(Bytes(out), DisplaceReference(src, area, WaveMap(amp, L, phase, radial), Sampler{img, true, clamp}))
                << where << " wave " << amp << " " << L << " " << phase << " mode " << mode;
        }
    }
}

TEST(PolarDisplacement, NeutralParametersCopyASquareArea) {
    DibGuard src(Numbered(9, 7));
    const std::vector<BYTE> same = Bytes(src);
    RECT square{1, 0, 8, 7};
    DibGuard pinch(PinchHole(src, 0.0, &square, nullptr));
    DibGuard whirl(Whirl(src, 0.0, &square, nullptr));
    DibGuard wave(Wave(src, 0.0, 4, 1.0, 0, 0, &square, nullptr));
    EXPECT_EQ(Bytes(pinch), same);
    EXPECT_EQ(Bytes(whirl), same);
    EXPECT_EQ(Bytes(wave), same);
}

TEST(PolarDisplacement, HandWorkedSamples) {
    // 3 x 3 with the centre (1, 1) on a pixel.
    DibGuard src(MakeDib24(3, 3, [](LONG x, LONG y, BYTE* p) { p[0] = p[1] = p[2] = static_cast<BYTE>(10 * (3 * y + x) + 5); }));
    RECT whole{0, 0, 3, 3};
    // Radial wave of amplitude 0: every pixel shows the centre.
    DibGuard radial(Wave(src, 0.0, 3, 0.0, 0, 1, &whole, nullptr));
    const Image r(radial);
    for (LONG y = 0; y < 3; ++y)
        for (LONG x = 0; x < 3; ++x) EXPECT_EQ(r.px(x, y)[0], 45) << x << "," << y;

    // 4 x 4: the centre (1.5, 1.5) lies between pixels, and the radial wave
    // blends the four around it: a quarter each of 45, 55, 75, 85.
    DibGuard even(MakeDib24(4, 4, [](LONG x, LONG y, BYTE* p) { p[0] = p[1] = p[2] = static_cast<BYTE>(10 * (3 * y + x) + 5); }));
    RECT whole4{0, 0, 4, 4};
    DibGuard blend(Wave(even, 0.0, 3, 0.0, 0, 1, &whole4, nullptr));
    EXPECT_EQ(Image(blend).px(3, 0)[0], 65);

    // Whirl by 180 degrees at a pixel next to the centre of a 5 x 5 area:
    // d = 1, R = 2.5, t = 0.6, phi = pi 0.36; the pixel (2, 3) samples
    // (2 - sin phi, 2 + cos phi) = (1.0952, 2.4258), which blends columns 1
    // and 2 of rows 2 and 3.
    DibGuard five(MakeDib24(5, 5, [](LONG x, LONG y, BYTE* p) { p[0] = p[1] = p[2] = static_cast<BYTE>(40 * x + 10 * y); }));
    RECT whole5{0, 0, 5, 5};
    DibGuard whirl(Whirl(five, 180.0, &whole5, nullptr));
    // 40 * 1.0952 + 10 * 2.4258 = 68.07 (the picture is linear in x and y).
    EXPECT_EQ(Image(whirl).px(2, 3)[0], 68);
    // The ellipse of a 5 x 5 area leaves the corners alone.
    EXPECT_EQ(Image(whirl).px(0, 0)[0], 0);
    EXPECT_EQ(Image(whirl).px(4, 4)[0], 200);
}

TEST(PolarDisplacement, PinchKeepsTheCentrePixelAndDrawsTowardIt) {
    DibGuard src(Numbered(7, 7));
    RECT whole{0, 0, 7, 7};
    const Image in(src);
    for (double a : {0.5, 3.0, 1e300, -2.0}) {
        DibGuard out(PinchHole(src, a, &whole, nullptr));
        ASSERT_TRUE(out.h);
        EXPECT_EQ(Image(out).rgb(3, 3), in.rgb(3, 3)) << a;
    }
    // Pinch 1 at (4, 3): d = 1, f = 1 / sin(pi / 7) = 2.3048, so it samples
    // (5.3048, 3) between columns 5 and 6 of row 3.
    DibGuard out(PinchHole(src, 1.0, &whole, nullptr));
    const Image o(out);
    EXPECT_EQ(o.px(4, 3)[0], static_cast<BYTE>(0.6952 * 203 + 0.3048 * 243));
    // Outside the inscribed circle nothing moves.
    EXPECT_EQ(o.rgb(0, 0), in.rgb(0, 0));
    EXPECT_EQ(o.rgb(6, 1), in.rgb(6, 1));
}

TEST(PolarDisplacement, WaveBlackPastTheEdgeUnlessClamped) {
    // A shift of about 50 pixels along the diagonal (sin(pi/2) x 50 with an
    // endless wavelength) leaves the 6 x 4 picture: black, or with clamping
    // the blend of the top-right 2 x 2 corner.
    DibGuard src(MakeDib24(6, 4, [](LONG x, LONG y, BYTE* p) {
        p[0] = static_cast<BYTE>(x >= 4 && y >= 2 ? 200 : 30);
        p[1] = p[2] = 90;
    }));
    RECT whole{0, 0, 6, 4};
    DibGuard loose(Wave(src, 50.0, 1 << 29, kPi / 2, 0, 0, &whole, nullptr));
    DibGuard clamped(Wave(src, 50.0, 1 << 29, kPi / 2, 1, 0, &whole, nullptr));
    const Image l(loose), c(clamped);
    for (LONG y = 0; y < 4; ++y)
        for (LONG x = 0; x < 6; ++x) {
            EXPECT_EQ(l.rgb(x, y), (std::vector<BYTE>{0, 0, 0})) << x << "," << y;
            EXPECT_NEAR(c.px(x, y)[0], 200, 1) << x << "," << y;
            EXPECT_NEAR(c.px(x, y)[1], 90, 1) << x << "," << y;
        }
}

TEST(PolarDisplacement, WaveClampsOnOnePixelWidePictures) {
    // Every pixel maps to the centre pixel: in a picture one pixel wide (or
    // high) both neighbours of the clamped axis are that column (row).
    for (auto [w, h] : {std::pair{1, 3}, std::pair{3, 1}, std::pair{1, 1}}) {
        DibGuard src(Numbered(w, h));
        RECT whole{0, 0, w, h};
        DibGuard out(Wave(src, 0.0, 5, 0.0, 1, 1, &whole, nullptr));
        ASSERT_TRUE(out.h);
        const Image in(src), o(out);
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x) EXPECT_EQ(o.rgb(x, y), in.rgb(w / 2, h / 2)) << w << "x" << h << " " << x << "," << y;
    }
}

TEST(PolarDisplacement, DegenerateParametersGiveDefinedResults) {
    DibGuard src(Numbered(8, 6));
    const std::vector<BYTE> same = Bytes(src);
    RECT whole{0, 0, 8, 6};
    // Wavelength 0: no ripple, the picture as it was.
    for (int mode = 0; mode < 4; ++mode) {
        DibGuard out(Wave(src, 5.0, 0, 1.0, mode & 1, mode & 2, &whole, nullptr));
        EXPECT_EQ(Bytes(out), same) << mode;
    }
    // Zero-size and one-pixel areas.
    for (RECT a : {RECT{3, 2, 3, 5}, RECT{0, 4, 8, 4}, RECT{2, 2, 3, 3}}) {
        DibGuard p(PinchHole(src, 2.0, &a, nullptr));
        DibGuard w(Whirl(src, 90.0, &a, nullptr));
        DibGuard v(Wave(src, 3.0, 2, 0.5, 0, 0, &a, nullptr));
        EXPECT_EQ(Bytes(p), same);
        EXPECT_EQ(Bytes(w), same);
        EXPECT_TRUE(v.h);
    }
    // Parameters that are not numbers, or huge: positions that are no
    // number read as outside, so the moved pixels come out black.
    const double nan = std::nan(""), inf = HUGE_VAL;
    for (double bad : {nan, inf, -inf}) {
        DibGuard w(Whirl(src, bad, &whole, nullptr));
        ASSERT_TRUE(w.h);
        EXPECT_EQ(Image(w).rgb(3, 2), (std::vector<BYTE>{0, 0, 0}));
        EXPECT_EQ(Image(w).rgb(0, 0), Image(src).rgb(0, 0));  // outside the ellipse
        for (int mode = 0; mode < 4; ++mode) {
            DibGuard a(Wave(src, bad, 3, 0.0, mode & 1, mode & 2, &whole, nullptr));
            DibGuard p(Wave(src, 2.0, 3, bad, mode & 1, mode & 2, &whole, nullptr));
            ASSERT_TRUE(a.h && p.h);
        }
        DibGuard p(PinchHole(src, bad, &whole, nullptr));
        ASSERT_TRUE(p.h);
    }
    DibGuard huge(Whirl(src, 1e300, &whole, nullptr));
    EXPECT_TRUE(huge.h);
}

TEST(PolarDisplacement, ReportFinishedRowsAndHonourCancel) {
    DibGuard src(Numbered(6, 12));
    RECT whole{0, 0, 6, 12};
    // After rows 4 and 9 (the fifth and tenth finished): 4 * 100 / 12, 9 * 100 / 12.
    for (auto effect : {+[](HGLOBAL s, RECT* a, ProgressProc cb) { return PinchHole(s, 1.0, a, cb); },
                        +[](HGLOBAL s, RECT* a, ProgressProc cb) { return Whirl(s, 30.0, a, cb); },
                        +[](HGLOBAL s, RECT* a, ProgressProc cb) { return Wave(s, 2.0, 3, 0.0, 1, 0, a, cb); }}) {
        g_calls.clear();
        DibGuard out(effect(src, &whole, Record));
        EXPECT_TRUE(out.h);
        EXPECT_EQ(g_calls, (std::vector<int>{33, 75, 100}));
        // Rows 2 ... 8 of the area {0, 3, 6, 10}: the fifth finished is row 6.
        RECT part{0, 3, 6, 10};
        g_calls.clear();
        DibGuard out2(effect(src, &part, Record));
        EXPECT_EQ(g_calls, (std::vector<int>{50, 100}));

        LeakCheck leaks;
        g_calls.clear();
        EXPECT_EQ(effect(src, &whole, CancelAtOnce), nullptr);
        EXPECT_EQ(g_calls, (std::vector<int>{33}));
        g_calls.clear();
        EXPECT_EQ(effect(src, nullptr, Record), nullptr);
        EXPECT_TRUE(g_calls.empty());
        leaks.expect_same("cancel and null area");
    }
}

// ---- rectangular to polar ------------------------------------------------

std::vector<BYTE> PolarReference(HGLOBAL dib, const RECT& area, int roundness, int turn, int btc, int rev) {
    const Image src(dib);
    Image out(dib);
    Sampler sample{src};
    sample.nearest = 1;
    const AreaRows a = RowsOf(area, src.h);
    const double cx = a.x0 + (a.x1 - a.x0) * 0.5, cy = a.y0 + (a.y1 - a.y0) * 0.5;
    const double hw = cx - a.x0, hh = cy - a.y0, m = std::min(hw, hh);
    const long double q = static_cast<long double>(a.y1 - a.y0) / (a.x1 - a.x0);
    const double t = turn * (1.0 / 180) * kPi;
    for (LONG y = a.y0; y < a.y1; ++y)
        for (LONG x = a.x0; x < a.x1; ++x) {
            const double dx = x - cx, dy = y - cy;
            double th, r = std::sqrt(dx * dx + dy * dy);
            if (x >= cx && y > cy) th = kPi - tk::atan(dx / dy);
            else if (x >= cx && y < cy) th = tk::atan(dx / (cy - y));
            else if (x >= cx) th = 1.5707963267948966, r = dx;
            else if (y < cy) th = 6.283185307179586 - tk::atan((cx - x) / (cy - y));
            else if (y > cy) th = kPi + tk::atan((cx - x) / dy);
            else th = 4.71238898038469, r = cx - x;
            const double s = x != cx ? std::fabs(dy / dx) : 0;
            double ex, ey;
            if (q >= s) {
                ex = x == cx ? 0 : hw;
                ey = x == cx ? hh : s * ex;
            } else {
                ey = hh;
                ex = ey / s;
            }
            const double E = std::sqrt(ex * ex + ey * ey);
            const double Ep = m + (E - m) * 0.01 * (100 - roundness);
            const double thp = std::fmod(th + t, 6.283185307179586);
            const double u = rev ? (a.x1 - 1) - (a.x1 - a.x0 - 1) * 0.15915494309189535 * thp
                                 : a.x0 + (a.x1 - a.x0 - 1) * 0.15915494309189535 * thp;
            const double v = btc ? a.y0 + (a.y1 - a.y0) / Ep * r : a.y1 - (a.y1 - a.y0) / Ep * r;
            sample(u, v, out.px(x, y));
        }
    return out.bytes;
}

TEST(RecToPolar, MatchesTheRulesOnRandomPicturesAndAreas) {
    std::mt19937 rng(5);
    for (int round = 0; round < 60; ++round) {
        const LONG w = 1 + static_cast<LONG>(rng() % 40), h = 1 + static_cast<LONG>(rng() % 40);
        DibGuard src(RandomDib(w, h, rng));
        // Areas whose aspect is no double (3 / 7, 5 / 9 ...) put the
        // diagonal's pixels on the edge of the aspect comparison.
        const RECT area = round % 2 ? RandomArea(w, h, rng) : RECT{0, 0, w, h};
        const int roundness = static_cast<int>(rng() % 161) - 30, turn = static_cast<int>(rng() % 1000) - 500;
        const int btc = static_cast<int>(rng() % 2), rev = static_cast<int>(rng() % 2);
        DibGuard out(RecToPolar(src, roundness, turn, btc, rev, const_cast<RECT*>(&area), nullptr));
        ASSERT_TRUE(out.h);
        EXPECT_EQ(Bytes(out), PolarReference(src, area, roundness, turn, btc, rev))
            << w << "x" << h << " round " << roundness << " turn " << turn << " " << btc << rev;
    }
}

TEST(RecToPolar, HandWorkedPixelsOfAFourByFourPicture) {
    // Columns 0, 40, 82, 120; the row adds 1 to blue.
    DibGuard src(MakeDib24(4, 4, [](LONG x, LONG y, BYTE* p) {
        static const BYTE col[] = {0, 40, 82, 120};
        p[0] = static_cast<BYTE>(col[x] + y);
        p[1] = col[x];
        p[2] = 250;
    }));
    RECT whole{0, 0, 4, 4};
    // Centre (2, 2), outline 2 all round.  Straight below the centre,
    // (2, 0): angle 0, r = 2, so column 0 and row 4 - 4 / 2 x 2 = 0.
    DibGuard plain(RecToPolar(src, 0, 0, 0, 0, &whole, nullptr));
    const Image p(plain);
    EXPECT_EQ(p.rgb(2, 0), (std::vector<BYTE>{0, 0, 250}));
    // To the right, (3, 2): angle pi / 2, column 0.75, base trunc(1.25) = 1
    // with fraction 0.75: 0.25 x 40 + 0.75 x 82 = 71.5; row 4 - 2 = 2.
    EXPECT_EQ(p.rgb(3, 2), (std::vector<BYTE>{73, 71, 250}));
    // The centre samples row 4, outside: black.
    EXPECT_EQ(p.rgb(2, 2), (std::vector<BYTE>{0, 0, 0}));

    // Bottom row to the centre: the centre shows row 0 at column 0.75, the
    // pixel below the centre row 4 (black).
    DibGuard btc(RecToPolar(src, 0, 0, 1, 0, &whole, nullptr));
    EXPECT_EQ(Image(btc).rgb(2, 2), (std::vector<BYTE>{71, 71, 250}));
    EXPECT_EQ(Image(btc).rgb(2, 0), (std::vector<BYTE>{0, 0, 0}));

    // Reverse angle: angle 0 is the right-hand column.  Turn 90: angle 0
    // becomes pi / 2.
    DibGuard rev(RecToPolar(src, 0, 0, 0, 1, &whole, nullptr));
    EXPECT_EQ(Image(rev).rgb(2, 0), (std::vector<BYTE>{120, 120, 250}));
    DibGuard turned(RecToPolar(src, 0, 90, 0, 0, &whole, nullptr));
    EXPECT_EQ(Image(turned).rgb(2, 0), (std::vector<BYTE>{71, 71, 250}));
}

TEST(RecToPolar, RoundnessChoosesCircleOrRectangle) {
    DibGuard src(MakeDib24(200, 100, [](LONG, LONG, BYTE* p) { p[0] = p[1] = p[2] = 100; }));
    RECT whole{0, 0, 200, 100};
    DibGuard circle(RecToPolar(src, 100, 0, 0, 0, &whole, nullptr));
    DibGuard rect(RecToPolar(src, 0, 0, 0, 0, &whole, nullptr));
    const Image c(circle), r(rect);
    const std::vector<BYTE> black{0, 0, 0};
    // Beyond radius 50 the circle mapping samples below the area.
    EXPECT_EQ(c.rgb(0, 50), black);
    EXPECT_EQ(c.rgb(0, 0), black);
    EXPECT_EQ(c.rgb(199, 99), black);
    EXPECT_NE(c.rgb(100, 80), black);
    // The rectangle mapping reaches the corners.
    EXPECT_NE(r.rgb(0, 0), black);
    EXPECT_NE(r.rgb(0, 50), black);
    EXPECT_NE(r.rgb(199, 99), black);
}

TEST(RecToPolar, DegenerateAreasAndRoundnessGiveDefinedResults) {
    DibGuard src(Numbered(8, 6));
    for (RECT a : {RECT{0, 0, 0, 0}, RECT{3, 1, 3, 6}, RECT{2, 2, 3, 3}, RECT{0, 5, 8, 6}}) {
        DibGuard out(RecToPolar(src, 50, 0, 1, 0, &a, nullptr));
        EXPECT_TRUE(out.h);
    }
    // Roundness that makes the outline 0 or negative somewhere, and the extremes.
    RECT whole{0, 0, 8, 6};
    for (int roundness : {200, 300, -100000, INT32_MAX, INT32_MIN}) {
        DibGuard out(RecToPolar(src, roundness, INT32_MAX, 0, 0, &whole, nullptr));
        EXPECT_TRUE(out.h) << roundness;
    }
}

TEST(RecToPolar, ReportsAShareOfTheArea) {
    DibGuard src(Numbered(5, 20));
    RECT area{0, 4, 5, 14};
    g_calls.clear();
    DibGuard out(RecToPolar(src, 0, 0, 0, 0, &area, Record));
    EXPECT_TRUE(out.h);
    EXPECT_EQ(g_calls, (std::vector<int>{50, 100, 100}));
    LeakCheck leaks;
    g_calls.clear();
    EXPECT_EQ(RecToPolar(src, 0, 0, 0, 0, &area, CancelAtOnce), nullptr);
    EXPECT_EQ(g_calls, (std::vector<int>{50}));
    EXPECT_EQ(RecToPolar(src, 0, 0, 0, 0, nullptr, Record), nullptr);
    leaks.expect_same("cancel");
}

// ---- motion blur -----------------------------------------------------------

TEST(Motion, ZoomAveragesOutwardAlongTheRay) {
    // One row, centre column (0 + 8) / 2 = 4.
    static const BYTE row[] = {21, 10, 30, 40, 50, 60, 70, 80};
    DibGuard src(MakeDib24(8, 1, [](LONG x, LONG, BYTE* p) { p[0] = p[1] = p[2] = row[x]; }));
    RECT whole{0, 0, 8, 1};
    DibGuard one(Motion(src, 1, 0, 1, &whole, nullptr));
    EXPECT_EQ(Bytes(one), Bytes(src));
    DibGuard three(Motion(src, 3, 0, 1, &whole, nullptr));
    const Image z(three);
    // (1, 0): samples 1, trunc(4 - 3 x 1.0099999998) = 0, trunc(4 - 3.06) = 0.
    EXPECT_EQ(z.px(1, 0)[0], (10 + 21 + 21) / 3);
    // (0, 0): 4 - 4.04 truncates toward zero: column 0 every time.
    EXPECT_EQ(z.px(0, 0)[0], 21);
    // (2, 0): 4 - 2.02 = 1.98 and 4 - 2.04 = 1.96: column 1 twice.
    EXPECT_EQ(z.px(2, 0)[0], (30 + 10 + 10) / 3);
    // (6, 0): 6.02 and 6.04 stay on the pixel; the centre keeps its value.
    EXPECT_EQ(z.px(6, 0)[0], 70);
    EXPECT_EQ(z.px(4, 0)[0], 50);
    // Long enough to leave the picture: (1, 0) stops before column -1 at
    // m >= 5 / 3 (k = 67), so 1 sample of column 1 and 66 of column 0.
    DibGuard far(Motion(src, 1000, 0, 1, &whole, nullptr));
    EXPECT_EQ(Image(far).px(1, 0)[0], (10 + 66 * 21) / 67);
    // (5, 0) with 301 samples: m = 1 + 100 x 0.0099999998 stays below 2, so
    // column 5 is taken 101 times, 6 and 7 100 times each, and the last
    // sample (7.99999993) is still inside.
    DibGuard f301(Motion(src, 301, 0, 1, &whole, nullptr));
    EXPECT_EQ(Image(f301).px(5, 0)[0], (101 * 60 + 100 * 70 + 100 * 80) / 301);
}

TEST(Motion, SpinUsesSinglePrecisionAngles) {
    // 180 degrees in two samples: angles -+pi/2 in single precision, whose
    // cosine is -4.37e-8, not 0: from the centre (1, 1) of 3 x 3, the pixel
    // (2, 1) samples columns trunc(0.99999996) = 0 of rows 0 and 2.
    DibGuard src(Numbered(3, 3));
    RECT whole{0, 0, 3, 3};
    DibGuard out(Motion(src, 2, 180, 2, &whole, nullptr));
    const Image in(src), o(out);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(o.px(2, 1)[k], (in.px(0, 0)[k] + in.px(0, 2)[k]) / 2);
        // (1, 2): columns 2 and 0 of row trunc(0.99999996) = 0.
        EXPECT_EQ(o.px(1, 2)[k], (in.px(2, 0)[k] + in.px(0, 0)[k]) / 2);
    }
    EXPECT_EQ(o.rgb(1, 1), in.rgb(1, 1));
}

TEST(Motion, NoBlurCases) {
    DibGuard src(Numbered(9, 7));
    const std::vector<BYTE> same = Bytes(src);
    RECT whole{0, 0, 9, 7};
    struct Case {
        int length, angle, kind;
    } cases[] = {
        {1, 0, 1},   {0, 0, 1},    {-4, 0, 1},  // zoom: only the pixel itself, or nothing
        {5, 0, 2},   {1, 90, 2},   {0, 45, 2}, {-3, 45, 2},  // spin: no spread, one sample, none
        {1, 45, 3},  {1, 30, 3},   {1, 300, 3}, {0, 0, 3}, {-2, 90, 3},  // linear: a line shorter than a pixel, or none
    };
    for (const Case& c : cases) {
        DibGuard out(Motion(src, c.length, c.angle, c.kind, &whole, nullptr));
        ASSERT_TRUE(out.h) << c.length << " " << c.angle << " " << c.kind;
        EXPECT_EQ(Bytes(out), same) << c.length << " " << c.angle << " " << c.kind;
    }
}

TEST(Motion, LinearWalksBytesPaddingIncluded) {
    // 2 pixels wide: rows of 8 bytes, the last two padding.
    DibGuard src(MakeDib24(2, 3, [](LONG x, LONG y, BYTE* p) {
        for (int k = 0; k < 3; ++k) p[k] = static_cast<BYTE>(10 * (3 * x + k) + 100 * y);
    }));
    Edit(src, [](BYTE* base) {
        for (int y = 0; y < 3; ++y) base[40 + 8 * y + 6] = 7, base[40 + 8 * y + 7] = 9;
    });
    RECT whole{0, 0, 2, 3};
    // Angle 0, length 1: the byte three on.
    DibGuard right(Motion(src, 1, 0, 3, &whole, nullptr));
    const std::vector<BYTE> r = Bytes(right);
    for (int y = 0; y < 3; ++y) {
        const BYTE* row = &r[40 + 8 * y];
        EXPECT_EQ(row[0], 30 + 100 * y);
        EXPECT_EQ(row[2], 50 + 100 * y);
        EXPECT_EQ(row[3], 7);  // the padding three on
        EXPECT_EQ(row[4], 9);
        EXPECT_EQ(row[5], 50 + 100 * y);  // nothing three on: unchanged
        EXPECT_EQ(row[6], 7);
    }
    // Angle 90, length 2: the mean of up to two bytes above; the top row
    // has none and stays.
    DibGuard up(Motion(src, 2, 90, 3, &whole, nullptr));
    const std::vector<BYTE> u = Bytes(up), s = Bytes(src);
    for (int b = 0; b < 8; ++b) {
        EXPECT_EQ(u[40 + b], (s[48 + b] + s[56 + b]) / 2) << b;
        EXPECT_EQ(u[48 + b], s[56 + b]) << b;
        EXPECT_EQ(u[56 + b], s[56 + b]) << b;
    }
}

TEST(Motion, KindIsTheLowHalfAndOthersAreRefused) {
    DibGuard src(Numbered(9, 7));
    RECT whole{0, 0, 9, 7};
    DibGuard linear(Motion(src, 3, 0, 3, &whole, nullptr));
    DibGuard high(Motion(src, 3, 0, 0x70003, &whole, nullptr));
    EXPECT_EQ(Bytes(high), Bytes(linear));
    LeakCheck leaks;
    for (int kind : {0, 4, -1, 0x10000, 0x30004})
        EXPECT_EQ(Motion(src, 3, 0, kind, &whole, Record), nullptr) << kind;
    EXPECT_EQ(Motion(src, 3, 0, 1, nullptr, Record), nullptr);
    // Spin tables beyond 2^24 entries are refused like missing memory.
    EXPECT_EQ(Motion(src, (1 << 24) + 1, 10, 2, &whole, nullptr), nullptr);
    leaks.expect_same("refused");
}

TEST(Motion, ReportsRowsOfTheWholePicture) {
    DibGuard src(Numbered(4, 10));
    // The area gives only the centre: the rows reported are the picture's.
    RECT small{1, 1, 2, 2};
    for (int kind : {1, 2, 3}) {
        g_calls.clear();
        DibGuard out(Motion(src, 3, 20, kind, &small, Record));
        EXPECT_TRUE(out.h);
        EXPECT_EQ(g_calls, (std::vector<int>{0, 50, 100})) << kind;
        LeakCheck leaks;
        g_calls.clear();
        EXPECT_EQ(Motion(src, 3, 20, kind, &small, CancelAtOnce), nullptr);
        EXPECT_EQ(g_calls, (std::vector<int>{0}));
        leaks.expect_same("cancel");
    }
}

// ---- extended precision ----------------------------------------------------

#if defined(__i386__) || defined(__x86_64__)
unsigned short ControlWord() {
    unsigned short cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
}
void SetControlWord(unsigned short cw) { __asm__ __volatile__("fldcw %0" : : "m"(cw)); }

TEST(ExtendedPrecision, SameLastBitAtAnyCallerPrecision) {
    const unsigned short saved = ControlWord();
    bool differs_from_double = false;
    for (double w : {1.0, 7.0, 33.3, 45.0, 90.0, 123.456, 359.0, -271.0, 1e6}) {
        const double at64 = displacement::ExtendedProduct(kPi, w, 1.0 / 180);
        const long double q64 = displacement::ExtendedQuotient(w, 7.0);
        SetControlWord(static_cast<unsigned short>((saved & ~0x0300) | 0x0200));  // 53-bit mantissa
        const double at53 = displacement::ExtendedProduct(kPi, w, 1.0 / 180);
        const long double q53 = displacement::ExtendedQuotient(w, 7.0);
        SetControlWord(saved);
        EXPECT_EQ(at53, at64) << w;
        EXPECT_EQ(q53, q64) << w;
        differs_from_double = differs_from_double || at64 != kPi * w * (1.0 / 180);
    }
    EXPECT_EQ(ControlWord(), saved);
    EXPECT_TRUE(differs_from_double);
}
#endif

// ---- bitmap and whole-picture forms ---------------------------------------

std::vector<BYTE> Read24(HBITMAP h) {
    DibGuard d(IDDBtoDIB(h, nullptr, 24));
    return d.h ? Bytes(d) : std::vector<BYTE>{};
}

TEST(DisplacementForms, BitmapFormsRunTheDibFormsAndReduceBack) {
    constexpr LONG kW = 14, kH = 10;
    std::vector<BYTE> lp(4 + 4 * 256);
    auto* log = reinterpret_cast<LOGPALETTE*>(lp.data());
    log->palVersion = 0x300;
    log->palNumEntries = 256;
    for (int i = 0; i < 256; ++i) {
        BYTE* e = lp.data() + 4 + 4 * i;
        e[0] = static_cast<BYTE>(i * 53), e[1] = static_cast<BYTE>(i * 97 + 11), e[2] = static_cast<BYTE>(255 - i);
    }
    GdiGuard<HPALETTE> pal(CreatePalette(log));
    std::vector<BYTE> bits(kW * kH);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<BYTE>(i * 37 + (i >> 3));
    GdiGuard<HBITMAP> bmp(CreateBitmap(kW, kH, 1, 8, bits.data()));
    DibGuard dib(IDDBtoDIB(bmp, pal, 24));
    ASSERT_TRUE(dib.h);
    RECT part{2, 1, 12, 9};
    RECT whole{0, 0, kW, kH};
    using Form = std::function<int(HBITMAP*, HPALETTE*, int)>;
    struct Case {
        const char* name;
        std::function<HGLOBAL(HGLOBAL)> dib_form;
        Form form;
    } cases[] = {
        {"PinchHoleBMP", [&](HGLOBAL d) { return PinchHole(d, 1.5, &part, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return PinchHoleBMP(h, p, 1.5, &part, f, nullptr); }},
        {"VPinchHoleBMP", [&](HGLOBAL d) { return PinchHole(d, -0.7, &whole, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return VPinchHoleBMP(h, p, -0.7, f); }},
        {"WhirlBMP", [&](HGLOBAL d) { return Whirl(d, 120.5, &part, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return WhirlBMP(h, p, 120.5, &part, f, nullptr); }},
        {"VWhirlBMP", [&](HGLOBAL d) { return Whirl(d, -45.0, &whole, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return VWhirlBMP(h, p, -45.0, f); }},
        {"WaveBMP", [&](HGLOBAL d) { return Wave(d, 2.5, 3, 0.4, 1, 0, &part, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return WaveBMP(h, p, 2.5, 3, 0.4, 1, 0, &part, f, nullptr); }},
        {"VWaveBMP", [&](HGLOBAL d) { return Wave(d, 3.0, 2, 1.0, 0, 1, &whole, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return VWaveBMP(h, p, 3.0, 2, 1.0, 0, 1, f); }},
        {"RecToPolarBMP", [&](HGLOBAL d) { return RecToPolar(d, 40, 30, 1, 0, &part, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return RecToPolarBMP(h, p, 40, 30, 1, 0, &part, f, nullptr); }},
        {"VRecToPolarBMP", [&](HGLOBAL d) { return RecToPolar(d, 100, 0, 0, 1, &whole, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return VRecToPolarBMP(h, p, 100, 0, 0, 1, f); }},
        {"MotionBMP", [&](HGLOBAL d) { return Motion(d, 4, 30, 2, &part, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return MotionBMP(h, p, 4, 30, 2, &part, f, nullptr); }},
        {"VMotionBMP", [&](HGLOBAL d) { return Motion(d, 5, 0, 1, &whole, nullptr); },
         [&](HBITMAP* h, HPALETTE* p, int f) { return VMotionBMP(h, p, 5, 0, 1, f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int flag : {1, 0x10000}) {
            DibGuard effect(c.dib_form(dib));
            DibGuard reduced(ReduceColors(effect, 8, flag == 1 ? 3 : 2));
            GdiGuard<HBITMAP> expect(DibtoDdb2(reduced, pal));
            HBITMAP h = bmp;
            HPALETTE p = pal;
            ASSERT_EQ(c.form(&h, &p, flag), 1);
            ASSERT_NE(h, bmp.h);
            EXPECT_EQ(p, pal.h);
            GdiGuard<HBITMAP> got(h);
            EXPECT_EQ(Read24(got), Read24(expect)) << "flag " << flag;
        }
    }
}

TEST(DisplacementForms, FailuresKeepTheCallersBitmap) {
    GdiGuard<HBITMAP> bmp(CreateBitmap(6, 5, 1, 32, std::vector<BYTE>(6 * 5 * 4, 90).data()));
    RECT area{0, 0, 6, 5};
    LeakCheck leaks;
    HBITMAP h = bmp;
    EXPECT_EQ(PinchHoleBMP(&h, nullptr, 1.0, &area, 0, CancelAtOnce), -1);
    EXPECT_EQ(WhirlBMP(&h, nullptr, 1.0, &area, 0, CancelAtOnce), -1);
    EXPECT_EQ(WaveBMP(&h, nullptr, 1.0, 2, 0.0, 0, 0, &area, 0, CancelAtOnce), -1);
    EXPECT_EQ(RecToPolarBMP(&h, nullptr, 0, 0, 0, 0, &area, 0, CancelAtOnce), -1);
    EXPECT_EQ(MotionBMP(&h, nullptr, 3, 0, 1, &area, 0, CancelAtOnce), -1);
    EXPECT_EQ(MotionBMP(&h, nullptr, 3, 0, 4, &area, 0, nullptr), -1);
    EXPECT_EQ(VMotionBMP(&h, nullptr, 3, 0, 0, 0), -1);
    EXPECT_EQ(WhirlBMP(&h, nullptr, 1.0, nullptr, 0, nullptr), -1);
    EXPECT_EQ(h, bmp.h);
    HBITMAP none = nullptr;
    EXPECT_EQ(VPinchHoleBMP(&none, nullptr, 1.0, 0), -1);
    EXPECT_EQ(VWhirlBMP(nullptr, nullptr, 1.0, 0), -1);
    EXPECT_EQ(VWaveBMP(&none, nullptr, 1.0, 2, 0.0, 0, 0, 0), -1);
    EXPECT_EQ(VRecToPolarBMP(&none, nullptr, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(VMotionBMP(&none, nullptr, 3, 0, 1, 0), -1);
    leaks.expect_same("failed bitmap forms");
}

TEST(DisplacementForms, RefuseBlocksThatAreNoPicture) {
    RECT area{0, 0, 2, 2};
    DibGuard small(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 12));
    DibGuard short_rows(MakeDib({.width = 4, .height = 2, .bits = 24}));
    Edit(short_rows, [](BYTE* p) { reinterpret_cast<BITMAPINFOHEADER*>(p)->biHeight = 100; });
    for (HGLOBAL bad : {HGLOBAL{}, small.h, short_rows.h}) {
        EXPECT_EQ(PinchHole(bad, 1.0, &area, nullptr), nullptr);
        EXPECT_EQ(Whirl(bad, 1.0, &area, nullptr), nullptr);
        EXPECT_EQ(Wave(bad, 1.0, 2, 0.0, 1, 0, &area, nullptr), nullptr);
        EXPECT_EQ(RecToPolar(bad, 0, 0, 0, 0, &area, nullptr), nullptr);
        for (int kind : {1, 2, 3}) EXPECT_EQ(Motion(bad, 3, 10, kind, &area, nullptr), nullptr);
    }
}

}  // namespace
