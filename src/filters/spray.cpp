// Spray in its three forms: the area painted with a random cloud by
// midpoint displacement, from nine random starting colours and the
// caller's seed.
#include "filters/artistic.h"
#include "core/boundary.h"

#include "core/random.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// Leaf cells visited by every call so far; paces the progress reports.
std::atomic<uint32_t> g_cells{0};

struct Colour {
    BYTE c[3];  // blue, green, red
};

Colour RandomColour() {
    Colour out;
    for (BYTE& v : out.c) v = static_cast<BYTE>(tk::rand() % 256);
    return out;
}

Colour Average(const Colour& u, const Colour& v) {
    Colour out;
    for (int k = 0; k < 3; ++k) out.c[k] = static_cast<BYTE>((u.c[k] + v.c[k]) >> 1);
    return out;
}

// Each channel, blue first, moves by R/2 - rand() % R (R 0 counts as 1).
Colour Displace(Colour colour, int R) {
    const int range = R ? R : 1;
    for (BYTE& v : colour.c) {
        const int delta = range / 2 - tk::rand() % range;
        v = static_cast<BYTE>(std::clamp(v + delta, 0, 255));
    }
    return colour;
}

// trunc of a float, saturated to the int range (roughness is unbounded).
int SaturatedTrunc(float v) {
    if (v >= 2147483648.0f) return INT_MAX;
    if (v <= -2147483648.0f) return INT_MIN;
    return static_cast<int>(v);
}

class Cloud {
public:
    Cloud(const EffectFrame& f, float roughness, ProgressProc cb)
        : img_(f.dst), x0_(f.x0), y0_(f.y0), x1_(f.x1), y1_(f.y1), r_(roughness), cb_(cb) {
        pixels_ = (int64_t{x1_} - x0_) * (int64_t{y1_} - y0_);
    }

    void Paint() {
        const LONG left = x0_, bottom = y0_, right = x1_ - 1, top = y1_ - 1;
        const LONG A = (left + right) / 2, V = (bottom + top) / 2;
        const LONG starts[9][2] = {{left, bottom}, {right, bottom}, {left, top}, {right, top}, {A, V},
                                   {left, V},      {right, V},      {A, bottom}, {A, top}};
        for (const auto& p : starts) Write(p[0], p[1], RandomColour());
        // A single pixel is done with its start points: its cells never are.
        if (left == right && bottom == top) return;
        for (int level = 1; !Visit(left, bottom, right, top, level, 0); ++level) {
        }
    }

private:
    void Write(LONG x, LONG y, const Colour& c) {
        std::memcpy(img_.pixel(x, y), c.c, 3);
        ++writes_;
    }
    Colour Read(LONG x, LONG y) const {
        Colour c;
        std::memcpy(c.c, img_.pixel(std::clamp(x, x0_, x1_ - 1), std::clamp(y, y0_, y1_ - 1)), 3);
        return c;
    }

    // The cell (a, b, c, d), inclusive, at `level` levels above the leaves
    // and `depth` below the top; true when its last leaf is done.
    bool Visit(LONG a, LONG b, LONG c, LONG d, int level, int depth) {
        if (level > 0) {
            const LONG mx = (a + c) >> 1, my = (b + d) >> 1;
            Visit(a, b, mx, my, level - 1, depth + 1);
            Visit(a, my, mx, d, level - 1, depth + 1);
            Visit(mx, b, c, my, level - 1, depth + 1);
            return Visit(mx, my, c, d, level - 1, depth + 1);
        }
        const Colour LB = Read(a, b), LT = Read(a, d), RB = Read(c, b), RT = Read(c, d);
        const float scale = 256.0f / static_cast<float>(2 * depth);
        const int R = SaturatedTrunc(scale * r_);
        const LONG A = (a + c) / 2, V = (b + d) / 2;
        if (a == A && A == c && b == V && V == d) return false;
        if (a != A || A != c) {
            Write(a, V, Displace(Average(LB, LT), R));
            if (a != c) Write(c, V, Displace(Average(RB, RT), R));
        }
        if (b != V || V != d) {
            if (a != A || d != V) Write(A, d, Displace(Average(LT, RT), R));
            if (d != b) Write(A, b, Displace(Average(LB, RB), R));
        }
        if (d != b || a != c) Write(A, V, Displace(Average(Average(LB, RT), Average(LT, RB)), R));
        if ((g_cells.fetch_add(1, std::memory_order_relaxed) + 1) % 2000 == 0)
            ProgressTick(static_cast<int>(writes_ >> 2), static_cast<int>(pixels_), cb_);
        return c - a < 3 && d - b < 3;
    }

    const PixelImage& img_;
    LONG x0_, y0_, x1_, y1_;
    float r_;
    ProgressProc cb_;
    int64_t pixels_ = 0;
    uint64_t writes_ = 0;
};

}  // namespace

uint32_t SprayCellCount() { return g_cells.load(); }
void SetSprayCellCount(uint32_t cells) { g_cells.store(cells); }

extern "C" {

DibHandle WINAPI Spray(DibHandle src, int roughness, int seed, RECT* area, ProgressProc cb) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        const float r = static_cast<float>(static_cast<float>(roughness) * 0.1);
        return Guarded<DibHandle>(nullptr, [&] {
            return WithEffectFrame(src, area, [&](const EffectFrame& f) {
                tk::srand(static_cast<unsigned>(seed));
                if (cb) cb(1);
                // An empty area has no corners to start from.
                if (f.x1 > f.x0 && f.y1 > f.y0) Cloud(f, r, cb).Paint();
                if (cb) cb(100);
                return true;
            });
        });
    });
}

int WINAPI SprayBMP(HBITMAP* phbm, HPALETTE* phpal, int roughness, int seed, RECT* area, int flag, ProgressProc cb) {
    return Guarded<int>(-1, [&]() -> int {
        return StandardBitmapForm(phbm, phpal, flag, [=](DibHandle d) { return Spray(d, roughness, seed, area, cb); });
    });
}

int WINAPI VSprayBMP(HBITMAP* phbm, HPALETTE* phpal, int roughness, int seed, int flag) {
    return Guarded<int>(-1, [&]() -> int {
        return OverWholeBitmap(phbm,
                               [&](RECT* area) { return SprayBMP(phbm, phpal, roughness, seed, area, flag, nullptr); });
    });
}

}  // extern "C"
