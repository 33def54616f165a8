// Warp: smears the picture along the contours of its own hue, saturation or
// lightness.  The gradient of that feature map plus a random term gives each
// pixel a displacement, scaled and turned, from which its new colour is
// sampled bilinearly with wrap-around; each pass samples the previous one.
#include "core/bitmap_form.h"
#include "core/boundary.h"
#include "core/frame.h"
#include "core/maths.h"
#include "core/random.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kByteUnit = 0.00392156862745098;  // 1 / 255

enum class Feature { Hue, Saturation, Lightness };

// The feature of one pixel, 0 ... 255, from its bytes in memory order.
BYTE FeatureOf(const BYTE* px, Feature kind) {
    const double p = px[0] / 255.0, q = px[1] / 255.0, r = px[2] / 255.0;
    const double mx = std::max(std::max(p, q), r), mn = std::min(std::min(p, q), r);
    double v = 0.0;
    switch (kind) {
    case Feature::Hue:
        if (mx != mn) {
            const double d = mx - mn;
            if (mx == p)
                v = 60 * ((q - r) / d);
            else if (mx == q)
                v = 60 * ((r - p) / d + 2);
            else
                v = 60 * ((p - q) / d + 4);
            if (v < 0) v += 360;
        }
        return static_cast<BYTE>(static_cast<int>(v * (1.0 / 360) * 255));
    case Feature::Saturation:
        if (mx != mn) v = (mx + mn) / 2 <= 0.5 ? (mx - mn) / (mx + mn) : (mx - mn) / (2 - mx - mn);
        return static_cast<BYTE>(static_cast<int>(v * 255));
    case Feature::Lightness:
        break;
    }
    return static_cast<BYTE>(static_cast<int>((mx + mn) * 0.5 * 255));
}

// Index k wrapped into 0 ... n - 1 (k is a whole number).
LONG Wrap(double k, LONG n) {
    if (k >= 0 && k < n) return static_cast<LONG>(k);
    double m = std::fmod(k, static_cast<double>(n));
    if (m < 0) m += n;
    return static_cast<LONG>(m);
}

struct WarpParams {
    Feature feature;
    double force;  // force * 0.01
    double turn;   // turn in radians
    int passes;
    int jitter;
};

// The feature map with a border of zeros one entry wide, so that missing
// neighbours contribute nothing: entry (x, y) at (x + 1) + (y + 1) * (w + 2).
struct FeatureMap {
    std::unique_ptr<BYTE[]> data;
    size_t pitch = 0;
    bool build(const PixelImage& s, Feature kind) {
        pitch = static_cast<size_t>(s.width) + 2;
        const size_t n = pitch * (static_cast<size_t>(s.height) + 2);
        data.reset(new (std::nothrow) BYTE[n]);
        if (!data) return false;
        std::memset(data.get(), 0, n);
        for (LONG y = 0; y < s.height; ++y) {
            const BYTE* px = s.row(y);
            BYTE* m = at(0, y);
            for (LONG x = 0; x < s.width; ++x, px += 3) m[x] = FeatureOf(px, kind);
        }
        return true;
    }
    BYTE* at(LONG x, LONG y) const { return data.get() + (static_cast<size_t>(y) + 1) * pitch + x + 1; }
};

// One pass from the working copy into the result.
void WarpPass(const PixelImage& out, const BYTE* work, const FeatureMap& map, const WarpParams& p, int64_t& counter,
              int64_t total, ProgressProc cb) {
    const LONG w = out.width, h = out.height;
    const size_t stride = static_cast<size_t>(out.stride);
    const ptrdiff_t up = static_cast<ptrdiff_t>(map.pitch);
    for (LONG y = 0; y < h; ++y) {
        BYTE* dst = out.row(y);
        const BYTE* m = map.at(0, y);
        for (LONG x = 0; x < w; ++x, ++m, dst += 3) {
            // Left minus right, and the row below minus the row above.
            const int gxi = m[-up - 1] - m[-up + 1] + 2 * m[-1] - 2 * m[1] + m[up - 1] - m[up + 1];
            const int gyi = m[-up - 1] + 2 * m[-up] + m[-up + 1] - m[up - 1] - 2 * m[up] - m[up + 1];
            const double noise = (tk::rand() * 3.051850947599719e-5 * 2 - 1) * p.jitter;
            const double gx = (gxi + noise) * p.force, gy = (gyi + noise) * p.force;
            const double magnitude = std::sqrt(gx * gx + gy * gy);
            const double direction = tk::atan2(gy, gx) + p.turn;
            const double sx = x + tk::cos(direction) * magnitude;
            const double sy = y + tk::sin(direction) * magnitude;

            const double tx = std::trunc(sx), ty = std::trunc(sy);
            double fx = sx - tx, fy = sy - ty;
            if (fx < 0) fx += 1;
            if (fy < 0) fy += 1;
            const LONG ix = Wrap(tx, w), iy = Wrap(ty, h);
            const LONG ix1 = ix + 1 == w ? 0 : ix + 1, iy1 = iy + 1 == h ? 0 : iy + 1;
            const BYTE* a = work + iy * stride + 3 * size_t(ix);
            const BYTE* b = work + iy * stride + 3 * size_t(ix1);
            const BYTE* c = work + iy1 * stride + 3 * size_t(ix);
            const BYTE* e = work + iy1 * stride + 3 * size_t(ix1);
            for (int k = 0; k < 3; ++k) {
                const double v = (1 - fy) * ((1 - fx) * (a[k] * kByteUnit) + fx * (b[k] * kByteUnit)) +
                                 fy * ((1 - fx) * (c[k] * kByteUnit) + fx * (e[k] * kByteUnit));
                dst[k] = static_cast<BYTE>(static_cast<int>(v * 255));
            }
            if (++counter % w == 0) ProgressTick(counter, total, cb);
        }
    }
}

// False when its memory could not be had (the result is then not warped).
bool RunWarp(DibHandle result, const PixelImage& src, const WarpParams& p, ProgressProc cb, WarpFrameProc frame_cb) {
    FeatureMap map;
    if (!map.build(src, p.feature)) return false;
    // The working copy: the result's pixel rows, read by each pass while it
    // writes the result.
    PixelImage out;
    std::unique_ptr<BYTE[]> work;
    size_t bytes = 0;
    {
        BlockLock lock(result);
        if (!lock || !ReadPixelImage(lock.get(), GlobalSize(result), out)) return false;
        bytes = static_cast<size_t>(out.stride) * static_cast<size_t>(out.height);
        work.reset(new (std::nothrow) BYTE[bytes]);
        if (!work) return false;
        std::memcpy(work.get(), out.bits, bytes);
    }
    int64_t counter = 0;
    const int64_t total = int64_t{out.width} * out.height * p.passes;
    for (int pass = 0; pass < p.passes; ++pass) {
        {
            BlockLock lock(result);
            ReadPixelImage(lock.get(), GlobalSize(result), out);
            WarpPass(out, work.get(), map, p, counter, total, cb);
        }
        // The caller sees each pass with the block unlocked.
        if (frame_cb) frame_cb(result);
        BlockLock lock(result);
        if (!lock || !ReadPixelImage(lock.get(), GlobalSize(result), out) ||
            static_cast<size_t>(out.stride) * static_cast<size_t>(out.height) != bytes)
            return true;
        std::memcpy(work.get(), out.bits, bytes);
    }
    return true;
}

}  // namespace

extern "C" {

DibHandle WINAPI Warp(DibHandle src, int hueMap, int saturationMap, int spare3, int force, int turn, int passes,
                      int jitter, ProgressProc cb, WarpFrameProc frameCb) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        (void)spare3;
        if (!src) return nullptr;
        BlockLock src_lock(src);
        PixelImage s;
        if (!src_lock || !ReadPixelImage(src_lock.get(), GlobalSize(src), s)) return nullptr;
        OwnedBlock result(QVImageCopy(src, 0, 0, nullptr, 0));
        if (!result) return nullptr;
        {
            // The copy must have the source's size and hold whole 24-bit rows.
            BlockLock lock(result.get());
            PixelImage d;
            if (!lock || !ReadPixelImage(lock.get(), GlobalSize(result.get()), d) || d.width != s.width ||
                d.height != s.height)
                return nullptr;
        }
        if (cb) cb(1);
        const WarpParams p{(hueMap & 0xFFFF) == 1          ? Feature::Hue
                           : (saturationMap & 0xFFFF) == 1 ? Feature::Saturation
                                                           : Feature::Lightness,
                           force * 0.01, turn * kPi * 0.005555555555555556, passes, jitter};
        // An empty picture has nothing to sample.
        if (s.width > 0 && s.height > 0 && !RunWarp(result.get(), s, p, cb, frameCb)) return nullptr;
        if (cb) cb(100);
        return result.release();
    });
}

int WINAPI WarpBMP(HBITMAP* phbm, HPALETTE* phpal, int hueMap, int saturationMap, int spare3, int force, int turn,
                   int passes, int jitter, int flag, ProgressProc cb, WarpFrameProc frameCb) {
    return Guarded<int>(-1, [&]() -> int {
        return RunBitmapForm(phbm, phpal, flag, BitmapFormSpec{}, [=](DibHandle d) {
            return Warp(d, hueMap, saturationMap, spare3, force, turn, passes, jitter, cb, frameCb);
        });
    });
}

}  // extern "C"
