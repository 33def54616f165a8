// Blur, Engrave, Better and Bled, DIB forms: each output pixel of a 24-bit
// picture from the pixel itself and its neighbours in the unchanged source.
#include "core/frame.h"
#include "core/boundary.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <vector>

namespace {

// ---- Blur -----------------------------------------------------------------

// Exact quotient of a mean: a / d for a < 256 d.  Below 2^20 the divisor
// becomes a multiplier m = ceil(2^48 / d): a m / 2^48 exceeds a / d by less
// than 256 d / 2^48 < 1 / d, too little to reach the next integer, and a m
// stays below 2^64.  Larger divisors divide.
class MeanDivisor {
public:
    void set(uint64_t d) {
        if (d == d_) return;
        d_ = d;
        m_ = d < (uint64_t{1} << 20) ? ((uint64_t{1} << 48) + d - 1) / d : 0;
    }
    BYTE operator()(uint64_t a) const { return static_cast<BYTE>(m_ ? (a * m_) >> 48 : a / d_); }

private:
    uint64_t d_ = 0, m_ = 0;
};

// Mean over the part of the (2r+1) x (2r+1) window that lies inside the area,
// by running sums: per area column the sum over the window's rows (updated by
// one row in and one row out as y advances), then a sliding sum of those
// along the row.  The integer sums are the ones the direct definition forms,
// so the quotients are the same bytes.  ColSum is wide enough for a column of
// the area's height.
template <class ColSum>
class BoxBlur {
public:
    explicit BoxBlur(int64_t radius) : r_(radius) {}

    // Rows must come in increasing order within one call; RunDibForm visits
    // them bottom to top.
    void operator()(const EffectFrame& f, LONG y) {
        const int64_t n = int64_t{f.x1} - f.x0;
        if (n <= 0) return;
        const int64_t lo = std::max<int64_t>(f.y0, y - r_);
        const int64_t hi = std::min<int64_t>(f.y1 - 1, y + r_);
        if (cols_.empty()) {
            cols_.assign(static_cast<size_t>(3 * n), 0);
            lo_ = lo;
            hi_ = lo - 1;
        }
        for (; hi_ < hi; ++hi_) AddRow(f, hi_ + 1, n, +1);
        for (; lo_ < lo; ++lo_) AddRow(f, lo_, n, -1);

        const uint64_t rows = static_cast<uint64_t>(hi - lo + 1);
        BYTE* out = f.dst.pixel(f.x0, y);
        // Window columns [a, b] relative to x0, starting with x = x0.
        int64_t b = std::min<int64_t>(n - 1, r_);
        uint64_t sb = 0, sg = 0, sr = 0;
        for (int64_t i = 0; i <= b; ++i) {
            sb += cols_[3 * i];
            sg += cols_[3 * i + 1];
            sr += cols_[3 * i + 2];
        }
        for (int64_t i = 0; i < n; ++i) {
            const int64_t a = std::max<int64_t>(0, i - r_);
            div_.set(rows * static_cast<uint64_t>(b - a + 1));
            out[3 * i] = div_(sb);
            out[3 * i + 1] = div_(sg);
            out[3 * i + 2] = div_(sr);
            // Slide to i + 1: column i + 1 + r comes in, column i - r goes out.
            if (i + 1 + r_ < n) {
                b = i + 1 + r_;
                sb += cols_[3 * b];
                sg += cols_[3 * b + 1];
                sr += cols_[3 * b + 2];
            }
            if (i - r_ >= 0) {
                sb -= cols_[3 * (i - r_)];
                sg -= cols_[3 * (i - r_) + 1];
                sr -= cols_[3 * (i - r_) + 2];
            }
        }
    }

private:
    void AddRow(const EffectFrame& f, int64_t y, int64_t n, int sign) {
        const BYTE* p = f.src.pixel(f.x0, static_cast<LONG>(y));
        ColSum* c = cols_.data();
        if (sign > 0)
            for (int64_t i = 0; i < 3 * n; ++i) c[i] += p[i];
        else
            for (int64_t i = 0; i < 3 * n; ++i) c[i] -= p[i];
    }

    int64_t r_;
    std::vector<ColSum> cols_;  // blue, green, red per area column
    int64_t lo_ = 0, hi_ = -1;  // window rows held in cols_, inclusive
    MeanDivisor div_;
};

// ---- Better ---------------------------------------------------------------

// Sharpening against the 3 x 3 sum S with the picture's edges replicated:
// out = trunc((c - S * w * (1/9)) / q + 0.5), clamped to 0 ... 255.  Per row
// the vertical 3-sums of the area's columns and of one column on each side
// are formed once (at the picture's edges the side column is the edge column
// itself, which is the replication); the formula is then evaluated per byte
// as written, in double, in one flat loop the compiler can vectorise.
class Sharpen {
public:
    Sharpen(float w, float q) : w_(w), q_(q) {}

    void operator()(const EffectFrame& f, LONG y) {
        if (f.x1 <= f.x0) return;
        const PixelImage& s = f.src;
        const size_t n = static_cast<size_t>(f.x1 - f.x0);
        if (sums_.size() < 3 * (n + 2)) sums_.resize(3 * (n + 2));
        const BYTE* below = s.row(y > 0 ? y - 1 : y);
        const BYTE* mid = s.row(y);
        const BYTE* above = s.row(y < s.height - 1 ? y + 1 : y);
        // Slot j holds column x0 - 1 + j, for j = 0 ... n + 1.
        int* slots = sums_.data();
        auto column = [&](LONG x, int* to) {
            for (int k = 0; k < 3; ++k) to[k] = below[3 * x + k] + mid[3 * x + k] + above[3 * x + k];
        };
        column(std::max<LONG>(f.x0 - 1, 0), slots);
        const size_t first = 3 * static_cast<size_t>(f.x0);
        for (size_t i = 0; i < 3 * n; ++i) slots[3 + i] = below[first + i] + mid[first + i] + above[first + i];
        column(std::min<LONG>(f.x1, s.width - 1), slots + 3 * (n + 1));

        const double w = w_, q = q_;
        const BYTE* c = mid + first;
        BYTE* out = f.dst.row(y) + first;
        for (size_t i = 0; i < 3 * n; ++i) {
            const int S = slots[i] + slots[i + 3] + slots[i + 6];
            double v = (c[i] - S * w * (1.0 / 9)) / q + 0.5;
            // Clamping before the truncation gives the same byte as after it.
            v = v < 0.0 ? 0.0 : v;
            v = v > 255.0 ? 255.0 : v;
            out[i] = static_cast<BYTE>(static_cast<int>(v));
        }
    }

private:
    float w_, q_;
    std::vector<int> sums_;  // vertical 3-sums: blue, green, red per slot
};

}  // namespace

extern "C" DibHandle WINAPI Blur(DibHandle src, int size, RECT* area, ProgressProc cb) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        const int64_t r = (size <= 1 ? 3 : size) / 2;
        // A column of the area sums at most 255 per row.
        const bool narrow = area && int64_t{area->bottom} - area->top <= int64_t{UINT32_MAX / 255};
        if (narrow) return RunDibForm(src, area, cb, Progress::Cancelable, BoxBlur<uint32_t>(r));
        return RunDibForm(src, area, cb, Progress::Cancelable, BoxBlur<uint64_t>(r));
    });
}

extern "C" DibHandle WINAPI Engrave(DibHandle src, int band, RECT* area, ProgressProc) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        if (band < 1) return nullptr;
        // No area: the whole picture (the frame clips this to it).
        const RECT whole{0, 0, INT32_MAX, INT32_MAX};
        return WithEffectFrame(src, area ? area : &whole, [&](const EffectFrame& f) {
            const int64_t n = int64_t{f.x1} - f.x0;
            // No column or no row: nothing to band, nothing to allocate.
            if (n <= 0 || f.y1 <= f.y0) return true;
            std::vector<uint64_t> sums(static_cast<size_t>(3 * n));
            for (int64_t y = f.y0; y < f.y1;) {
                // The band runs up to the next multiple of band, cut at y1.
                const int64_t k = band - y % band;
                const int64_t rows = std::min<int64_t>(k, f.y1 - y);
                std::fill(sums.begin(), sums.end(), 0);
                for (int64_t i = 0; i < rows; ++i) {
                    const BYTE* p = f.src.pixel(f.x0, static_cast<LONG>(y + i));
                    for (int64_t j = 0; j < 3 * n; ++j) sums[j] += p[j];
                }
                for (int64_t x = 0; x < n; ++x) {
                    const uint64_t b = sums[3 * x] / rows, g = sums[3 * x + 1] / rows, r = sums[3 * x + 2] / rows;
                    // Scaled by the full band height even where the band was cut.
                    const double level = (b * 0.30 + g * 0.59 + r * 0.11) * band * (1.0 / 255);
                    const int64_t white_to = static_cast<int64_t>(level);
                    for (int64_t i = 0; i < rows; ++i) {
                        BYTE* out = f.dst.pixel(static_cast<LONG>(f.x0 + x), static_cast<LONG>(y + i));
                        out[0] = out[1] = out[2] = i <= white_to ? 255 : 0;
                    }
                }
                y += rows;
            }
            return true;
        });
    });
}

extern "C" DibHandle WINAPI Better(DibHandle src, int strength, RECT* area, ProgressProc) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        const float w = static_cast<float>(strength * 0.1);
        const float q = static_cast<float>(1.0 - w);
        // Strength 10 would divide by q = 0: refused.
        if (q == 0.0f) return nullptr;
        return RunDibForm(src, area, nullptr, Progress::None, Sharpen(w, q));
    });
}

extern "C" DibHandle WINAPI Bled(DibHandle src, int percent, RECT* area, ProgressProc) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        const float m = static_cast<float>(percent * 0.01);
        return RunDibForm(src, area, nullptr, Progress::None, [m](const EffectFrame& f, LONG y) {
            const BYTE* in = f.src.pixel(f.x0, y);
            BYTE* out = f.dst.pixel(f.x0, y);
            for (LONG x = f.x0; x < f.x1; ++x, in += 3, out += 3) {
                const float lum = static_cast<float>(in[0] * 0.30 + in[1] * 0.59 + in[2] * 0.11);
                for (int k = 0; k < 3; ++k) {
                    // Truncated in 64 bits (defined for every percent); the
                    // low 8 bits are stored, unclamped.
                    const double v = (1.0 - m) * in[k] + static_cast<double>(m) * lum;
                    out[k] = static_cast<BYTE>(static_cast<int64_t>(v) & 0xFF);
                }
            }
        });
    });
}
