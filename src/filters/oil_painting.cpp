// OilPainting in its three forms: every pixel of the area takes, channel by
// channel, the most frequent byte of the (2r + 1) x (2r + 1) window around
// it, counting only window pixels inside the area.
#include "filters/artistic.h"
#include "core/boundary.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// The window's counts of one channel, kept as the window slides along a row:
// the count of every byte value, how many values have each count, and the
// highest count.
struct ChannelCounts {
    uint32_t count[256];
    std::vector<uint32_t> with_count;  // with_count[n]: values counted n times
    uint32_t top = 0;

    void reset() {
        std::memset(count, 0, sizeof count);
        std::fill(with_count.begin(), with_count.begin() + top + 1, 0u);
        with_count[0] = 256;
        top = 0;
    }
    void add(BYTE v) {
        const uint32_t n = ++count[v];
        --with_count[n - 1];
        ++with_count[n];
        if (n > top) top = n;
    }
    void remove(BYTE v) {
        const uint32_t n = count[v]--;
        --with_count[n];
        ++with_count[n - 1];
        if (n == top && with_count[n] == 0) --top;
    }
};

// The window of one output pixel: columns xa ... xb, rows ya ... yb.
struct Window {
    LONG xa, xb, ya, yb;
};

// Counting the window in its visiting order (bottom row first, left to
// right) and letting a value lead only when its count passes the leader's,
// the value that leads at the end is the one that first reached the highest
// count.  The sliding counts give that count; the window is walked only to
// see which value reached it first.
class OilRows {
public:
    explicit OilRows(int64_t radius) : r_(radius) { std::memset(seen_, 0, sizeof seen_); }

    void operator()(const EffectFrame& f, LONG y) {
        if (f.x1 <= f.x0) return;
        if (ch_[0].with_count.empty()) {
            // Counts run up to the largest window inside the area.
            const int64_t side = 2 * r_ + 1;
            const int64_t most = std::min<int64_t>(side, f.x1 - f.x0) * std::min<int64_t>(side, f.y1 - f.y0);
            for (ChannelCounts& c : ch_) c.with_count.assign(static_cast<size_t>(most + 1), 0u);
        }
        Window w;
        w.ya = static_cast<LONG>(std::max<int64_t>(f.y0, y - r_));
        w.yb = static_cast<LONG>(std::min<int64_t>(f.y1 - 1, y + r_));
        w.xa = f.x0;
        w.xb = static_cast<LONG>(std::min<int64_t>(f.x1 - 1, f.x0 + r_));
        for (ChannelCounts& c : ch_) c.reset();
        for (LONG x = w.xa; x <= w.xb; ++x) Column(f.src, x, w, +1);
        BYTE* out = f.dst.pixel(f.x0, y);
        for (LONG x = f.x0; x < f.x1; ++x, out += 3) {
            for (int k = 0; k < 3; ++k) out[k] = Leader(f.src, w, k);
            // Slide to x + 1: column x - r leaves, column x + 1 + r enters.
            const bool leaves = x - r_ >= f.x0, enters = x + 1 + r_ < f.x1;
            if (leaves && enters)
                Swap(f.src, w.xa, w.xb + 1, w);
            else if (leaves)
                Column(f.src, w.xa, w, -1);
            else if (enters)
                Column(f.src, w.xb + 1, w, +1);
            w.xa += leaves;
            w.xb += enters;
        }
    }

private:
    void Column(const PixelImage& s, LONG x, const Window& w, int sign) {
        for (LONG yy = w.ya; yy <= w.yb; ++yy) {
            const BYTE* p = s.pixel(x, yy);
            for (int k = 0; k < 3; ++k) sign > 0 ? ch_[k].add(p[k]) : ch_[k].remove(p[k]);
        }
    }

    // Column `out` leaves and column `in` enters; in smooth pictures most
    // bytes of the two are equal, which changes no count.
    void Swap(const PixelImage& s, LONG out, LONG in, const Window& w) {
        for (LONG yy = w.ya; yy <= w.yb; ++yy) {
            const BYTE* p = s.pixel(out, yy);
            const BYTE* q = s.pixel(in, yy);
            for (int k = 0; k < 3; ++k)
                if (p[k] != q[k]) {
                    ch_[k].add(q[k]);
                    ch_[k].remove(p[k]);
                }
        }
    }

    BYTE Leader(const PixelImage& s, const Window& w, int k) {
        const ChannelCounts& c = ch_[k];
        const uint32_t top = c.top;
        if (c.with_count[top] == 1) {
            // One value has the highest count: the first one met that has it.
            for (LONG yy = w.ya; yy <= w.yb; ++yy) {
                const BYTE* p = s.pixel(w.xa, yy) + k;
                for (LONG x = w.xa; x <= w.xb; ++x, p += 3)
                    if (c.count[*p] == top) return *p;
            }
        }
        // A tie: count again in visiting order up to the first value that
        // reaches the highest count.  Counts of an earlier walk are stale by
        // their stamp, so nothing needs clearing.
        if (++stamp_ == 0) {
            std::memset(seen_, 0, sizeof seen_);
            stamp_ = 1;
        }
        for (LONG yy = w.ya; yy <= w.yb; ++yy) {
            const BYTE* p = s.pixel(w.xa, yy) + k;
            for (LONG x = w.xa; x <= w.xb; ++x, p += 3) {
                Seen& e = seen_[*p];
                if (e.stamp != stamp_) e = Seen{stamp_, 0};
                if (++e.count == top) return *p;
            }
        }
        return 0;  // not reached: some value has the highest count
    }

    struct Seen {
        uint32_t stamp, count;
    };

    int64_t r_;
    ChannelCounts ch_[3];
    Seen seen_[256];
    uint32_t stamp_ = 0;
};

}  // namespace

extern "C" {

DibHandle WINAPI OilPainting(DibHandle src, int size, RECT* area, ProgressProc cb) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        const int64_t r = (size <= 1 ? 2 : size) / 2;
        return Guarded<DibHandle>(nullptr, [&] { return RunDibForm(src, area, cb, Progress::Cancelable, OilRows(r)); });
    });
}

int WINAPI OilPaintingBMP(HBITMAP* phbm, HPALETTE* phpal, int size, RECT* area, int flag, ProgressProc cb) {
    return Guarded<int>(-1, [&]() -> int {
        return StandardBitmapForm(phbm, phpal, flag, [=](DibHandle d) { return OilPainting(d, size, area, cb); });
    });
}

int WINAPI VOilPaintingBMP(HBITMAP* phbm, HPALETTE* phpal, int size, int flag) {
    return Guarded<int>(-1, [&]() -> int {
        return OverWholeBitmap(phbm, [&](RECT* area) { return OilPaintingBMP(phbm, phpal, size, area, flag, nullptr); });
    });
}

}  // extern "C"
