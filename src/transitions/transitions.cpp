// Screen transitions: a device bitmap revealed on a device context piece by
// piece (strips, squares, diagonal bands, rectangle outlines), each piece
// copied to the same coordinates, paced by an absolute deadline on the
// millisecond tick count.
//
// Every transition ends with the whole picture shown.
//
// Geometry is computed in 64 bits so that large strip lengths cannot wrap;
// every copy's rectangle is within 32 bits whenever it is reached.
#include "platform/platform.h"
#include "core/boundary.h"

#include <algorithm>
#include <cstdint>

namespace {

// The frame every transition runs in: a memory DC holding the bitmap with
// the target's mapping mode, the bitmap's size, the pacing deadline and the
// status of the last copy.
class Transition {
public:
    Transition(HDC hdc, HBITMAP hbm, int delay) : hdc_(hdc), delay_(static_cast<DWORD>(delay)) {
        mem_ = CreateCompatibleDC(hdc);
        if (!mem_) return;
        old_ = SelectObject(mem_, hbm);
        SetMapMode(mem_, GetMapMode(hdc));
        BITMAP bm{};
        GetObjectA(hbm, sizeof bm, &bm);
        w_ = bm.bmWidth;
        h_ = bm.bmHeight;
        deadline_ = GetTickCount() + delay_;
    }
    ~Transition() {
        if (!mem_) return;
        if (old_) SelectObject(mem_, old_);
        DeleteDC(mem_);
    }
    Transition(const Transition&) = delete;
    Transition& operator=(const Transition&) = delete;

    bool ready() const { return mem_ != nullptr; }
    int64_t width() const { return w_; }
    int64_t height() const { return h_; }

    // One piece; false once a copy has failed.
    bool Copy(int64_t x, int64_t y, int64_t w, int64_t h) {
        status_ = BitBlt(hdc_, static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h),
                         mem_, static_cast<int>(x), static_cast<int>(y), SRCCOPY);
        if (!status_) failed_ = true;
        return !failed_;
    }
    // The whole bitmap through a polygon clip region on the target.
    bool CopyThrough(const POINT* points, int count) {
        HRGN rgn = CreatePolygonRgn(points, count, ALTERNATE);
        if (!rgn) {
            status_ = 0;
            failed_ = true;
            return false;
        }
        SelectClipRgn(hdc_, rgn);
        Copy(0, 0, w_, h_);
        SelectClipRgn(hdc_, nullptr);
        DeleteObject(rgn);
        return !failed_;
    }
    bool failed() const { return failed_; }

    // After a complete step: busy-wait for the deadline, then move it on.
    void Pace() {
        while (GetTickCount() < deadline_) {
        }
        deadline_ += delay_;
    }

    // Ends the transition with the picture complete: whatever the steps
    // left out (edges when the sides are not multiples of the step, corners
    // no diagonal reaches) comes with one copy of the whole bitmap, which
    // rewrites the pieces already shown with the same pixels.  Nothing more
    // is drawn after a failed copy.  Returns the status of the last copy.
    BOOL Finish() {
        if (!failed_) Copy(0, 0, w_, h_);
        return status_;
    }

private:
    HDC hdc_;
    HDC mem_ = nullptr;
    HGDIOBJ old_ = nullptr;
    DWORD delay_;
    DWORD deadline_ = 0;
    int64_t w_ = 0, h_ = 0;
    BOOL status_ = 0;
    bool failed_ = false;
};

// x of the highest odd-numbered strip of width len across a side of size.
int64_t FirstFromFarEdge(int64_t size, int64_t len) {
    const int64_t q = size / len, r = size % len;
    if (r == 0) return q % 2 ? size - 2 * len : size - len;
    return q % 2 ? q * len : (q - 1) * len;
}

// Strips from both ends of one axis; `vertical` cuts horizontal strips.
BOOL Strips(HDC hdc, HBITMAP hbm, int len, int delay, bool vertical) {
    if (!hbm || !hdc || len < 1) return 0;
    Transition t(hdc, hbm, delay);
    if (!t.ready()) return 0;
    const int64_t size = vertical ? t.height() : t.width();
    const int64_t other = vertical ? t.width() : t.height();
    int64_t from_start = 0, from_end = FirstFromFarEdge(size, len);
    while (from_end > 0 || from_start < size) {
        const bool ok = vertical ? t.Copy(0, from_start, other, len) && t.Copy(0, from_end, other, len)
                                 : t.Copy(from_start, 0, len, other) && t.Copy(from_end, 0, len, other);
        if (!ok) break;
        from_start += 2 * static_cast<int64_t>(len);
        from_end -= 2 * static_cast<int64_t>(len);
        t.Pace();
    }
    return t.Finish();
}

}  // namespace

extern "C" {

BOOL WINAPI FXSkipHorizontal(HDC hdc, HBITMAP hbm, int len, int delay) {
    return Guarded<BOOL>(0, [&]() -> BOOL { return Strips(hdc, hbm, len, delay, false); });
}

BOOL WINAPI FXSkipVertical(HDC hdc, HBITMAP hbm, int len, int delay) {
    return Guarded<BOOL>(0, [&]() -> BOOL { return Strips(hdc, hbm, len, delay, true); });
}

BOOL WINAPI FXSkipDiagonalSquares(HDC hdc, HBITMAP hbm, int len, int delay) {
    return Guarded<BOOL>(0, [&]() -> BOOL {
        if (!hbm || !hdc || len < 1) return 0;
        Transition t(hdc, hbm, delay);
        if (!t.ready()) return 0;
        const int64_t W = t.width(), H = t.height(), L = len;
        const int64_t rows = (W + H) / L;
        const int64_t steps = rows - 1;
        const int64_t p = rows % 2 == 0 ? 1 : 0;
        for (int64_t i = 1; i <= steps; ++i) {
            if (i % 2) {
                // From the top edge down and to the left.
                int64_t x = std::min(i * L, W);
                int64_t y = (i - x / L + 1) * L;
                for (; y <= H; x -= L, y += L)
                    if (!t.Copy(x - L, y - L, L, L)) break;
            } else {
                // From the bottom edge up and to the right.
                int64_t x = W - (i - 2 + p) * L;
                int64_t y = H;
                for (; x <= W; x += L, y -= L)
                    if (!t.Copy(x - L, y - L, L, L)) break;
            }
            if (t.failed()) break;
            t.Pace();
        }
        return t.Finish();
    });
}

BOOL WINAPI FXSkipDiagonals(HDC hdc, HBITMAP hbm, int len, int delay) {
    return Guarded<BOOL>(0, [&]() -> BOOL {
        if (!hbm || !hdc || len < 1) return 0;
        Transition t(hdc, hbm, delay);
        if (!t.ready()) return 0;
        const int64_t W = t.width(), H = t.height(), L = len;
        const int64_t steps = (W + H) / L;
        const int64_t o = steps % 2 ? 1 : 0;
        auto pt = [](int64_t x, int64_t y) { return POINT{static_cast<LONG>(x), static_cast<LONG>(y)}; };
        for (int64_t i = 1; i <= steps; ++i) {
            POINT poly[4];
            int count = 4;
            if (i == 1) {
                poly[0] = pt(0, 0);
                poly[1] = pt(L, 0);
                poly[2] = pt(0, L);
                count = 3;
            } else if (i == 2 && o == 0) {
                poly[0] = pt(W, H);
                poly[1] = pt(W - L, H);
                poly[2] = pt(W, H - L);
                count = 3;
            } else if (i % 2) {
                // Band between x + y = (i - 1)L and iL, folded round the
                // top-right and bottom-left corners.
                auto top = [&](int64_t x) { return x > W ? pt(W, x - W) : pt(x, 0); };
                auto left = [&](int64_t y) { return y > H ? pt(y - H, H) : pt(0, y); };
                poly[0] = top((i - 1) * L);
                poly[1] = top(i * L);
                poly[2] = left(i * L);
                poly[3] = left((i - 1) * L);
            } else {
                auto bottom = [&](int64_t x) { return x < 0 ? pt(0, H + x) : pt(x, H); };
                auto right = [&](int64_t y) { return y < 0 ? pt(W + y, 0) : pt(W, y); };
                const int64_t x0 = W - (i - 2 + o) * L;
                const int64_t y2 = H - (i - 1 + o) * L;
                poly[0] = bottom(x0);
                poly[1] = bottom(x0 - L);
                poly[2] = right(y2);
                poly[3] = right(y2 + L);
            }
            if (!t.CopyThrough(poly, count)) break;
            t.Pace();
        }
        return t.Finish();
    });
}

BOOL WINAPI FXSkipRectangles(HDC hdc, HBITMAP hbm, int delay) {
    return Guarded<BOOL>(0, [&]() -> BOOL {
        if (!hbm || !hdc) return 0;
        Transition t(hdc, hbm, delay);
        if (!t.ready()) return 0;
        const int64_t W = t.width(), H = t.height();
        const int64_t m = std::min(W, H);
        int64_t S = m % 2 ? m >> 1 : (m >> 1) + 1;
        if (S % 2 == 0) ++S;
        // The one-pixel outline at inset k; sizes may come out zero or negative
        // for the innermost insets and are passed on as they are.
        auto outline = [&](int64_t k) {
            const int64_t w = W - 2 * k, h = H - 2 * k;
            return t.Copy(k, k, w, 1) && t.Copy(k, k, 1, h) && t.Copy(k, k + h, w + 1, 1) && t.Copy(k + w, k, 1, h + 1);
        };
        for (int64_t a = 0, b = S; a <= S; a += 2, b -= 2) {
            bool drawn = false;
            if (a <= S) {
                drawn = true;
                if (!outline(a)) break;
            }
            if (b >= 0) {
                drawn = true;
                if (!outline(b)) break;
            }
            if (!drawn) break;
            t.Pace();
        }
        return t.Finish();
    });
}

}  // extern "C"
