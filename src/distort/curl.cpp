// Curl: a page curl inside the area.  The sheet's corner is rolled back
// around a cylinder; three passes over the page frame draw the flat sheet
// with its uncovered region, an optional shadow, and the back of the rolled
// part blended over what lies beneath.
#include "distort/curl.h"
#include "core/boundary.h"

#include "core/bitmap_form.h"
#include "core/frame.h"
#include "core/maths.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr double kPi = 3.141592653589793;

double Clamp1(double c) { return c < -1.0 ? -1.0 : c > 1.0 ? 1.0 : c; }

// A 16-bit flag passed in a 32-bit slot: set when its low half is not 0.
bool Flag16(int v) { return static_cast<int16_t>(v) != 0; }

// The low 8 bits of a value truncated toward zero; values no integer type
// holds (NaN, infinities, beyond 2^63) store 0.
BYTE LowByte(double v) {
    if (!(v > -9.2e18 && v < 9.2e18)) return 0;
    return static_cast<BYTE>(static_cast<int64_t>(v) & 0xFF);
}

struct CurlParams {
    bool uncover1, uncover2, keep, back1, shadow;
    bool flipBoth, flipRows, flipColumns, alongWidth, transpose;
    double opacity;
    BYTE colour1[3], colour2[3];  // blue, green, red
};

// Where page-frame points land in the picture.
struct FrameMap {
    LONG x0, y1;  // area's left column and bottom-up row above its top
    LONG P, Q, W, H;
    bool flipI, flipN, transpose, mirror;

    // Pixel of (i, n), or null when it lies outside the picture.
    BYTE* at(const PixelImage& img, LONG i, LONG n) const {
        const int64_t ii = flipI ? int64_t{P} - 1 - i : i;
        const int64_t nn = flipN ? int64_t{Q} - 1 - n : n;
        int64_t col = ii, row = nn;
        if (transpose) {
            col = int64_t{Q} - 1 - nn;
            row = int64_t{H} - 1 - ii;
            if (mirror) {
                col = int64_t{W} - 1 - col;
                row = int64_t{H} - 1 - row;
            }
        }
        const int64_t x = x0 + col, y = int64_t{y1} - 1 - row;
        if (x < 0 || x >= img.width || y < 0 || y >= img.height) return nullptr;
        return img.pixel(static_cast<LONG>(x), static_cast<LONG>(y));
    }
};

// Counts rows over the three passes and reports every fifth; never cancels.
struct CurlProgress {
    ProgressProc cb;
    int64_t total;
    int64_t done = 0;
    void row() {
        ProgressTick(++done, total, cb);
    }
    void skip(int64_t rows) { done += rows; }
};

void RunCurl(const EffectFrame& f, const CurlParams& p, ProgressProc cb) {
    const LONG W = f.x1 - f.x0, H = f.y1 - f.y0;
    const LONG P = p.alongWidth ? W : H, Q = p.alongWidth ? H : W;
    const CurlGeometry g = MakeCurlGeometry(P, Q);
    const FrameMap map{f.x0, f.y1, P, Q, W, H,
                       p.flipBoth || p.flipColumns, p.flipBoth || p.flipRows, p.transpose,
                       p.flipRows || p.flipColumns};
    CurlProgress progress{cb, 3 * int64_t{Q}};
    const BYTE black[3] = {0, 0, 0};
    auto source = [&](LONG i, LONG n) -> const BYTE* {
        const BYTE* s = map.at(f.src, i, n);
        return s ? s : black;
    };

    // Pass 1: the sheet, with the uncovered region painted or left as it is.
    const BYTE* paint = p.uncover1 ? p.colour1 : p.uncover2 ? p.colour2 : nullptr;
    for (LONG n = Q - 1; n >= 0; --n) {
        const double dn = n;
        for (LONG i = 0; i < P; ++i) {
            BYTE* out = map.at(f.dst, i, n);
            if (!out) continue;
            const double di = i;
            const bool uncovered = !p.keep && (g.L2(di, dn) || (g.L4(di, dn) && g.L3(di, dn) && !g.L5(di, dn)));
            const BYTE* v = uncovered && paint ? paint : source(i, n);
            out[0] = v[0], out[1] = v[1], out[2] = v[2];
        }
        progress.row();
    }

    // Pass 2: the sheet darkens from the diagonal toward the line through F.
    if (!p.shadow) {
        progress.skip(Q);
    } else {
        for (LONG n = Q - 1; n >= 0; --n) {
            const double dn = n;
            for (LONG i = 0; i < P; ++i) {
                const double di = i;
                if (g.L1(di, dn) || g.L2(di, dn)) continue;
                if (g.L4(di, dn) && g.L3(di, dn) && !g.L5(di, dn)) continue;
                BYTE* out = map.at(f.dst, i, n);
                if (!out) continue;
                const double factor = 1.0 - g.Alpha(di, dn) / g.alpha0;
                const BYTE* s = source(i, n);
                for (int k = 0; k < 3; ++k) out[k] = LowByte(s[k] * factor);
            }
            progress.row();
        }
    }

    // Pass 3: the back of the rolled part, over what passes 1 and 2 left.
    const BYTE* base = p.back1 ? p.colour1 : p.colour2;
    const double tiny = tk::pow(1.7e-100, 1.5);
    for (LONG n = Q - 1; n >= 0; --n) {
        const double dn = n;
        for (LONG i = 0; i < P; ++i) {
            const double di = i;
            if (g.L1(di, dn) || g.L2(di, dn) || g.L5(di, dn) || g.L3(di, dn)) continue;
            BYTE* out = map.at(f.dst, i, n);
            if (!out) continue;
            const double s = tk::sin(kPi * g.Alpha(di, dn) / g.alpha0);
            // A sine at or below 0 (a point on or just past the far line)
            // takes the weight of the zero sine: no fractional power of a
            // negative number.
            const double w = s > 0.0 ? tk::pow(s, 1.5) : tiny;
            for (int k = 0; k < 3; ++k) out[k] = LowByte(base[k] * w * p.opacity + (1.0 - p.opacity) * out[k]);
        }
        progress.row();
    }
}

}  // namespace

bool CurlGeometry::L5(double i, double n) const {
    const double dx = i - M.x, dy = n - M.y;
    return std::sqrt(dx * dx + dy * dy) <= r;
}

double CurlGeometry::Alpha(double i, double n) const {
    const double vx = i - P, vy = n - Q;
    const double dot = vx * -P + vy * -Q;
    return tk::acos(Clamp1(dot / (std::sqrt(vx * vx + vy * vy) * normA)));
}

CurlGeometry MakeCurlGeometry(long P, long Q) {
    CurlGeometry g;
    g.P = static_cast<double>(P);
    g.Q = static_cast<double>(Q);
    g.theta = tk::atan(g.Q / g.P);
    const double ch = tk::cos(g.theta / 2), sh = tk::sin(g.theta / 2);
    g.R = g.P / (ch + sh * (kPi + g.theta));
    g.M = {g.R * ch, g.R * sh};
    g.r = g.M.y;
    g.E = {g.M.x + -g.r * tk::sin(g.theta), g.M.y + g.r * tk::cos(g.theta)};

    // The far point F: E turned about M by twice the angle between M -> E
    // and M -> (P, Q), the other way.
    const double ex = g.E.x - g.M.x, ey = g.E.y - g.M.y;
    const double cx = g.P - g.M.x, cy = g.Q - g.M.y;
    const double c = (ex * cx + ey * cy) / (std::sqrt(ex * ex + ey * ey) * std::sqrt(cx * cx + cy * cy));
    const double psi = -2 * tk::acos(Clamp1(c));
    const double cp = tk::cos(psi), sp = tk::sin(psi);
    g.F = {g.M.x + (ex * cp - ey * sp), g.M.y + (ex * sp + ey * cp)};

    g.k0 = g.P / g.Q;
    g.k8 = (g.P - g.F.x) / (g.Q - g.F.y);
    g.k16 = (g.F.y - g.E.y) / (g.F.x - g.E.x);
    g.k24 = (g.P - g.M.x) / g.Q;

    g.normA = std::sqrt(g.P * g.P + g.Q * g.Q);
    const double bx = g.F.x - g.P, by = g.F.y - g.Q;
    g.alpha0 = tk::acos(Clamp1((-g.P * bx + -g.Q * by) / (g.normA * std::sqrt(bx * bx + by * by))));
    return g;
}

extern "C" {

DibHandle WINAPI Curl(DibHandle src, int uncoverColour1, int uncoverColour2, int keepUncovered, int backColour1,
                      int spare1, double opacity, int shadow, int flipBoth, int flipRows, int flipColumns, int spare2,
                      int alongWidth, int transpose, int red2, int green2, int blue2, int red1, int green1, int blue1,
                      RECT* area, ProgressProc cb) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        (void)spare1;
        (void)spare2;
        const CurlParams p{Flag16(uncoverColour1),
                           Flag16(uncoverColour2),
                           Flag16(keepUncovered),
                           Flag16(backColour1),
                           Flag16(shadow),
                           Flag16(flipBoth),
                           Flag16(flipRows),
                           Flag16(flipColumns),
                           Flag16(alongWidth),
                           Flag16(transpose),
                           opacity,
                           {static_cast<BYTE>(blue1), static_cast<BYTE>(green1), static_cast<BYTE>(red1)},
                           {static_cast<BYTE>(blue2), static_cast<BYTE>(green2), static_cast<BYTE>(red2)}};
        return WithEffectFrame(src, area, [&](const EffectFrame& f) {
            // An empty area has no page to curl: the unchanged copy.
            if (f.x1 > f.x0 && f.y1 > f.y0) RunCurl(f, p, cb);
            if (cb) cb(100);
            return true;
        });
    });
}

int WINAPI CurlBMP(HBITMAP* phbm, HPALETTE* phpal, int uncoverColour1, int uncoverColour2, int keepUncovered,
                   int backColour1, int spare1, double opacity, int shadow, int flipBoth, int flipRows,
                   int flipColumns, int spare2, int alongWidth, int transpose, int red2, int green2, int blue2,
                   int red1, int green1, int blue1, RECT* area, int flag, ProgressProc cb) {
    return Guarded<int>(-1, [&]() -> int {
        return RunBitmapForm(phbm, phpal, flag, BitmapFormSpec{}, [=](DibHandle d) {
            return Curl(d, uncoverColour1, uncoverColour2, keepUncovered, backColour1, spare1, opacity, shadow, flipBoth,
                        flipRows, flipColumns, spare2, alongWidth, transpose, red2, green2, blue2, red1, green1, blue1,
                        area, cb);
        });
    });
}

int WINAPI VCurlBMP(HBITMAP* phbm, HPALETTE* phpal, int uncoverColour1, int uncoverColour2, int keepUncovered,
                    int backColour1, int spare1, double opacity, int shadow, int flipBoth, int flipRows,
                    int flipColumns, int spare2, int alongWidth, int transpose, int red2, int green2, int blue2,
                    int red1, int green1, int blue1, int flag) {
    return Guarded<int>(-1, [&]() -> int {
        if (!phbm || !*phbm) return -1;
        RECT area = WholeBitmapArea(*phbm);
        return CurlBMP(phbm, phpal, uncoverColour1, uncoverColour2, keepUncovered, backColour1, spare1, opacity, shadow,
                       flipBoth, flipRows, flipColumns, spare2, alongWidth, transpose, red2, green2, blue2, red1, green1,
                       blue1, &area, flag, nullptr);
    });
}

}  // extern "C"
