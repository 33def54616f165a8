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

// One count level of a channel in one word: how many byte values are
// counted that many times (low 16 bits, at most 256), and the XOR of those
// values (bits 16 ... 23: the value itself when it is alone).  Moving a value
// between levels is one add or subtract and one XOR per level; a level the
// value leaves holds it, so the subtraction never borrows from the XOR.
using Level = uint32_t;
constexpr Level kValues = 0xFFFF;

// The window's counts of one channel, kept as the window slides: the count
// of every byte value, the levels, and the highest count.
struct ChannelCounts {
    uint32_t count[256];
    std::vector<Level> level;  // level[n]: values counted n times
    uint32_t top = 0;

    void reset() {
        std::memset(count, 0, sizeof count);
        std::fill(level.begin(), level.begin() + top + 1, Level{});
        level[0] = 256;  // the XOR of 0 ... 255 is 0
        top = 0;
    }
    // The moves on local copies of the table pointers and the highest count.
    struct Moves {
        uint32_t* count;
        Level* level;
        uint32_t top;

        void add(BYTE v) {
            const uint32_t n = ++count[v];
            const Level mark = static_cast<Level>(v) << 16;
            level[n - 1] = (level[n - 1] - 1) ^ mark;
            level[n] = (level[n] + 1) ^ mark;
            top = n > top ? n : top;
        }
        void remove(BYTE v) {
            const uint32_t n = count[v]--;
            const Level mark = static_cast<Level>(v) << 16;
            const Level left = (level[n] - 1) ^ mark;
            level[n] = left;
            level[n - 1] = (level[n - 1] + 1) ^ mark;
            top -= static_cast<uint32_t>(n == top) & static_cast<uint32_t>((left & kValues) == 0);
        }
    };
    void add(BYTE v) {
        Moves m{count, level.data(), top};
        m.add(v);
        top = m.top;
    }
    void remove(BYTE v) {
        Moves m{count, level.data(), top};
        m.remove(v);
        top = m.top;
    }
};

// The window of one output pixel: columns xa ... xb, rows ya ... yb.
struct Window {
    LONG xa, xb, ya, yb;
};

// Counting the window in its visiting order (bottom row first, left to
// right) and letting a value lead only when its count passes the leader's,
// the value that leads at the end is the one that first reached the highest
// count.  The sliding counts give that count, and the value when only one
// has it; on a tie the window is walked to see which of the tied values
// reached it first.
class OilRows {
public:
    explicit OilRows(int64_t radius) : r_(radius) { std::memset(seen_, 0, sizeof seen_); }

    void operator()(const EffectFrame& f, LONG y) {
        if (f.x1 <= f.x0) return;
        if (ch_[0].level.empty()) {
            // Counts run up to the largest window inside the area.
            const int64_t side = 2 * r_ + 1;
            const int64_t most = std::min<int64_t>(side, f.x1 - f.x0) * std::min<int64_t>(side, f.y1 - f.y0);
            for (ChannelCounts& c : ch_) c.level.assign(static_cast<size_t>(most + 1), Level{});
        }
        Window w;
        w.ya = static_cast<LONG>(std::max<int64_t>(f.y0, y - r_));
        w.yb = static_cast<LONG>(std::min<int64_t>(f.y1 - 1, y + r_));
        w.xa = f.x0;
        w.xb = static_cast<LONG>(std::min<int64_t>(f.x1 - 1, f.x0 + r_));
        rows_.resize(static_cast<size_t>(w.yb - w.ya + 1));
        for (LONG yy = w.ya; yy <= w.yb; ++yy) rows_[static_cast<size_t>(yy - w.ya)] = f.src.row(yy);
        for (ChannelCounts& c : ch_) c.reset();
        for (LONG x = w.xa; x <= w.xb; ++x) Column(x, +1);
        BYTE* out = f.dst.pixel(f.x0, y);
        for (LONG x = f.x0; x < f.x1; ++x, out += 3) {
            for (int k = 0; k < 3; ++k) out[k] = Leader(w, k);
            // Slide to x + 1: column x - r leaves, column x + 1 + r enters.
            const bool leaves = x - r_ >= f.x0, enters = x + 1 + r_ < f.x1;
            if (leaves && enters)
                Swap(w.xa, w.xb + 1);
            else if (leaves)
                Column(w.xa, -1);
            else if (enters)
                Column(w.xb + 1, +1);
            w.xa += leaves;
            w.xb += enters;
        }
    }

private:
    void Column(LONG x, int sign) {
        const ptrdiff_t at = 3 * static_cast<ptrdiff_t>(x);
        for (const BYTE* row : rows_) {
            const BYTE* p = row + at;
            for (int k = 0; k < 3; ++k) sign > 0 ? ch_[k].add(p[k]) : ch_[k].remove(p[k]);
        }
    }

    // Column `out` leaves and column `in` enters; in smooth pictures most
    // bytes of the two are equal, which changes no count.  One channel at a
    // time, with its highest count held locally (the order of the moves
    // does not change the final counts).
    void Swap(LONG out, LONG in) {
        const ptrdiff_t po = 3 * static_cast<ptrdiff_t>(out), pi = 3 * static_cast<ptrdiff_t>(in);
        for (int k = 0; k < 3; ++k) {
            ChannelCounts& c = ch_[k];
            ChannelCounts::Moves m{c.count, c.level.data(), c.top};
            for (const BYTE* row : rows_) {
                const BYTE a = row[po + k], b = row[pi + k];
                if (a != b) {
                    m.add(b);
                    m.remove(a);
                }
            }
            c.top = m.top;
        }
    }

    BYTE Leader(const Window& w, int k) {
        const ChannelCounts& c = ch_[k];
        const uint32_t top = c.top;
        const Level lead = c.level[top];
        if ((lead & kValues) == 1) return static_cast<BYTE>(lead >> 16);
        const ptrdiff_t at = 3 * static_cast<ptrdiff_t>(w.xa) + k;
        const LONG n = w.xb - w.xa + 1;
        // All values once each: the first pixel visited.
        if (top == 1) return rows_[0][at];
        // A tie: count again in visiting order up to the first value that
        // reaches the highest count (only a tied value can).  A value's walk
        // count is kept above `base`; counts of earlier walks lie below it,
        // so nothing needs clearing.
        const uint64_t most = static_cast<uint64_t>(rows_.size()) * static_cast<uint64_t>(n);
        if (base_ > UINT64_MAX / 2 - most) {
            std::memset(seen_, 0, sizeof seen_);
            base_ = 0;
        }
        base_ += most + 1;
        const uint64_t base = base_, goal = base_ + top;
        for (const BYTE* row : rows_) {
            const BYTE* p = row + at;
            for (LONG i = 0; i < n; ++i, p += 3) {
                const BYTE v = *p;
                const uint64_t e = std::max(seen_[v], base) + 1;
                seen_[v] = e;
                if (e == goal) return v;
            }
        }
        return 0;  // not reached: some value has the highest count
    }

    int64_t r_;
    ChannelCounts ch_[3];
    std::vector<const BYTE*> rows_;  // the window's rows, lowest first
    uint64_t seen_[256];
    uint64_t base_ = 0;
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
