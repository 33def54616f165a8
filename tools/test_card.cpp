// Drawing of the test card, pixel by pixel in top-down coordinates.
#include "test_card.h"

#include "dib_block.h"

#include <algorithm>
#include <cmath>

namespace cli {

namespace {

struct Rgb {
    int r, g, b;
};

BYTE Clamp(double v) { return static_cast<BYTE>(std::clamp(static_cast<int>(v + 0.5), 0, 255)); }

// Regions of the card, as row and column bounds.
struct Layout {
    LONG w, h;
    LONG bars_end, wedge_end, ramps_end, lines_end;  // rows
    LONG half, quarter;                              // columns
};

Rgb ColourBars(const Layout& l, LONG x) {
    static const Rgb bars[8] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    return bars[x * 8 / l.w];
}

Rgb GreyWedge(const Layout& l, LONG x) {
    const int v = static_cast<int>(x * 16 / l.w) * 255 / 15;
    return {v, v, v};
}

// Red, green, blue and grey ramps from 0 at the left to 255 at the right.
Rgb Ramps(const Layout& l, LONG x, LONG y) {
    const int band = static_cast<int>((y - l.wedge_end) * 4 / (l.ramps_end - l.wedge_end));
    const int v = static_cast<int>(x * 255 / (l.w - 1));
    switch (band) {
        case 0: return {v, 0, 0};
        case 1: return {0, v, 0};
        case 2: return {0, 0, v};
        default: return {v, v, v};
    }
}

// Left quarter: vertical lines with periods of 2, 4, 6 and 8 pixels in four
// bands; second quarter: horizontal lines likewise, then 1-pixel diagonals
// and a 1-pixel checkerboard.
Rgb Gratings(const Layout& l, LONG x, LONG y) {
    const LONG top = l.ramps_end, rows = l.lines_end - l.ramps_end;
    const int band = static_cast<int>((y - top) * 4 / rows);
    bool white;
    if (x < l.quarter) {
        white = (x / (band + 1)) % 2 == 0;
    } else {
        const LONG cols = l.half - l.quarter;
        const int column = static_cast<int>((x - l.quarter) * 2 / cols);
        if (band < 2)
            white = ((y - top) / (band * 2 + column + 1)) % 2 == 0;
        else if (band == 2)
            white = (x + y) % 4 < 2;
        else
            white = (x + y) % 2 == 0;
    }
    const int v = white ? 255 : 0;
    return {v, v, v};
}

// Circular zone plate: rings whose spacing shrinks with the distance.
Rgb ZonePlate(const Layout& l, LONG x, LONG y) {
    const int64_t dx = x - l.quarter, dy = y - (l.lines_end + l.h) / 2;
    const int phase = static_cast<int>((dx * dx + dy * dy) & 511);
    const int v = phase < 256 ? phase : 511 - phase;
    return {v, v, v};
}

// A smooth scene: sky, sun glow, two hills and a lit sphere.
Rgb Scene(const Layout& l, LONG x, LONG y) {
    const double left = static_cast<double>(l.half), top = static_cast<double>(l.ramps_end);
    const double sw = static_cast<double>(l.w - l.half), sh = static_cast<double>(l.h - l.ramps_end);
    const double u = (x - left + 0.5) / sw, v = (y - top + 0.5) / sh;  // 0..1 across the scene

    // Horizon: the higher of two parabolic hills over a base line.
    auto hill = [](double u0, double centre, double half, double height) {
        const double t = (u0 - centre) / half;
        return t * t < 1.0 ? height * (1.0 - t * t) : 0.0;
    };
    const double ridge = 0.62 - std::max(hill(u, 0.25, 0.45, 0.22), hill(u, 0.8, 0.35, 0.15));

    double r, g, b;
    if (v < ridge) {
        const double t = v / ridge;
        r = 40 + 160 * t;
        g = 90 + 130 * t;
        b = 200 + 40 * t;
        const double du = (u - 0.72) * sw / sh, dv = v - 0.2;  // sun glow
        const double d2 = (du * du + dv * dv) / (0.3 * 0.3);
        if (d2 < 1.0) {
            const double glow = (1.0 - d2) * (1.0 - d2);
            r += (255 - r) * glow;
            g += (225 - g) * glow;
            b += (150 - b) * glow;
        }
    } else {
        const double depth = (v - ridge) / (1.0 - ridge + 1e-9);
        r = 30 + 70 * depth;
        g = 110 + 60 * depth * (1.0 - depth) * 2;
        b = 30 + 20 * depth;
    }

    // Sphere resting on the ground, lit from the upper left.
    const double cx = 0.45 * sw, cy = 0.62 * sh, radius = 0.22 * sh;
    const double px = (x - left + 0.5) - cx, py = (y - top + 0.5) - cy;
    const double q = radius * radius - px * px - py * py;
    if (q > 0) {
        const double nx = px / radius, ny = py / radius, nz = std::sqrt(q) / radius;
        const double lx = -0.48, ly = -0.6, lz = 0.64;  // unit length
        const double diffuse = std::max(0.0, nx * lx + ny * ly + nz * lz);
        // Highlight: (n . h)^32 with h halfway between light and viewer.
        const double hl = std::sqrt(lx * lx + ly * ly + (lz + 1) * (lz + 1));
        double highlight = std::max(0.0, (nx * lx + ny * ly + nz * (lz + 1)) / hl);
        for (int i = 0; i < 5; ++i) highlight *= highlight;
        const double shade = 0.12 + 0.88 * diffuse;
        r = 210 * shade + 255 * 0.7 * highlight;
        g = 60 * shade + 255 * 0.7 * highlight;
        b = 50 * shade + 255 * 0.7 * highlight;
    }
    return {Clamp(r), Clamp(g), Clamp(b)};
}

Rgb CardPixel(const Layout& l, LONG x, LONG y) {
    if (y < l.bars_end) return ColourBars(l, x);
    if (y < l.wedge_end) return GreyWedge(l, x);
    if (y < l.ramps_end) return Ramps(l, x, y);
    if (x >= l.half) return Scene(l, x, y);
    if (y < l.lines_end) return Gratings(l, x, y);
    return ZonePlate(l, x, y);
}

}  // namespace

HGLOBAL MakeTestCard(LONG w, LONG h) {
    if (w < 16 || h < 16 || w > 16384 || h > 16384) return nullptr;
    const Layout l{w, h, h * 5 / 24, h / 4, h * 9 / 20, h * 29 / 40, w / 2, w / 4};
    const size_t stride = RowBytes(w, 24);
    HGLOBAL dib = AllocDib(kHeaderBytes + stride * static_cast<size_t>(h));
    if (!dib) return nullptr;
    BlockLock lock(dib);
    BITMAPINFOHEADER* bih = lock.header();
    bih->biSize = kHeaderBytes;
    bih->biWidth = w;
    bih->biHeight = h;
    bih->biPlanes = 1;
    bih->biBitCount = 24;
    bih->biCompression = BI_RGB;
    bih->biSizeImage = static_cast<DWORD>(stride * static_cast<size_t>(h));
    bih->biXPelsPerMeter = kPelsPerMeter;
    bih->biYPelsPerMeter = kPelsPerMeter;
    BYTE* bits = lock.get() + kHeaderBytes;
    for (LONG y = 0; y < h; ++y) {
        BYTE* row = bits + static_cast<size_t>(h - 1 - y) * stride;  // rows are stored bottom-up
        for (LONG x = 0; x < w; ++x) {
            const Rgb c = CardPixel(l, x, y);
            row[3 * x] = static_cast<BYTE>(c.b);
            row[3 * x + 1] = static_cast<BYTE>(c.g);
            row[3 * x + 2] = static_cast<BYTE>(c.r);
        }
    }
    return dib;
}

}  // namespace cli
