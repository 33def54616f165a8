// What the inverse-mapping effects share: sample positions turned into
// pixel positions, the bilinear sampler, the rows-finished progress loop
// and products formed in extended precision.
#pragma once

#include "core/frame.h"

#include <cmath>
#include <cstdint>

namespace displacement {

// Truncation toward zero of a sample position.  Far outside every picture
// the value saturates at +-2^30 (a picture is narrower than that), and a
// position that is not a number lands far left: both read as outside, and
// one step from them cannot overflow.
constexpr int kFar = 1 << 30;
inline int TruncPos(double v) {
    if (v > -1073741824.0 && v < 1073741824.0) return static_cast<int>(v);
    return v > 0 ? kFar : -kFar;
}

// fmod(v, 1.0): the part after the point with the sign of v.  Below 2^30 it
// is v minus its truncation, which is exact (only the sign of a zero can
// differ, and no sum below tells them apart).
inline double Frac(double v) {
    if (v > -1073741824.0 && v < 1073741824.0) return v - static_cast<int>(v);
    return std::fmod(v, 1.0);
}

// The byte a sampled value gives: truncated, its low 8 bits; a value that
// is not a number gives 0.
inline BYTE SampleByte(double v) { return v == v ? static_cast<BYTE>(static_cast<int>(v)) : 0; }

// Bilinear interpolation of the three colour bytes from the neighbours
// (P, Q), (P + 1, Q), (P, Q + 1), (P + 1, Q + 1) of the source, where
// (P1, Q1) name the second column and row (normally P + 1 and Q + 1); a
// neighbour outside the picture counts as 0.  fx and fy weigh the second
// column and row; each byte is trunc((1 - fy) top + fy upper) with top and
// upper the rows' blends, in double.
inline void BilinearSample(const PixelImage& s, int P, int Q, int P1, int Q1, double fx, double fy, BYTE* out) {
    static const BYTE kBlack[3] = {0, 0, 0};
    const auto W = static_cast<unsigned>(s.width), H = static_cast<unsigned>(s.height);
    const bool c0 = static_cast<unsigned>(P) < W, c1 = static_cast<unsigned>(P1) < W;
    const bool r0 = static_cast<unsigned>(Q) < H, r1 = static_cast<unsigned>(Q1) < H;
    const BYTE* n00 = c0 && r0 ? s.pixel(P, Q) : kBlack;
    const BYTE* n10 = c1 && r0 ? s.pixel(P1, Q) : kBlack;
    const BYTE* n01 = c0 && r1 ? s.pixel(P, Q1) : kBlack;
    const BYTE* n11 = c1 && r1 ? s.pixel(P1, Q1) : kBlack;
    const double gx = 1 - fx, gy = 1 - fy;
    for (int k = 0; k < 3; ++k) {
        const double top = gx * n00[k] + fx * n10[k];
        const double upper = gx * n01[k] + fx * n11[k];
        out[k] = SampleByte(gy * top + fy * upper);
    }
}

inline void BilinearSample(const PixelImage& s, int P, int Q, double fx, double fy, BYTE* out) {
    BilinearSample(s, P, Q, P + 1, Q + 1, fx, fy, out);
}

// The DIB form of the inverse-mapping effects: rows y0 ... y1 - 1 of the
// area, each written by `row(frame, y)`; after every fifth finished row the
// callback gets percent(y, rows finished), and an answer below 1 cancels;
// 100 at the end.
template <class Percent, class Row>
DibHandle RunCountedRows(DibHandle src, const RECT* area, ProgressProc cb, Percent&& percent, Row&& row) {
    return WithEffectFrame(src, area, [&](const EffectFrame& f) {
        int64_t done = 0;
        // An area of no columns has nothing to move, however many rows.
        const LONG y1 = f.x1 > f.x0 ? f.y1 : f.y0;
        for (LONG y = f.y0; y < y1; ++y) {
            row(f, y);
            ++done;
            if (cb && done % 5 == 0 && !KeepGoing(cb(percent(f, y, done)))) return false;
        }
        if (cb) cb(100);
        return true;
    });
}

// (a x b) x c formed in the x87 unit's extended precision and rounded to
// double, whatever precision the caller left the unit at.
double ExtendedProduct(double a, double b, double c);
// a / b in extended precision.
long double ExtendedQuotient(double a, double b);

}  // namespace displacement
