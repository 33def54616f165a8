// Pictures for the benchmarks.
#pragma once

#include "platform/platform.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>

namespace bench_support {

// A 24-bit DIB of w x h with smooth gradients and some texture, so that
// reducers and filters see many colours.
inline HGLOBAL MakePicture24(LONG w, LONG h) {
    const DWORD stride = ((static_cast<DWORD>(w) * 24 + 31) >> 5) << 2;
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + static_cast<size_t>(stride) * h);
    auto* p = static_cast<BYTE*>(GlobalLock(dib));
    auto* bih = reinterpret_cast<BITMAPINFOHEADER*>(p);
    bih->biSize = 40;
    bih->biWidth = w;
    bih->biHeight = h;
    bih->biPlanes = 1;
    bih->biBitCount = 24;
    bih->biSizeImage = stride * static_cast<DWORD>(h);
    bih->biXPelsPerMeter = bih->biYPelsPerMeter = 2953;
    for (LONG y = 0; y < h; ++y) {
        BYTE* row = p + 40 + static_cast<size_t>(y) * stride;
        for (LONG x = 0; x < w; ++x) {
            row[3 * x + 0] = static_cast<BYTE>(255 * x / (w > 1 ? w - 1 : 1));
            row[3 * x + 1] = static_cast<BYTE>(255 * y / (h > 1 ? h - 1 : 1));
            row[3 * x + 2] = static_cast<BYTE>(128 + 127 * std::sin(0.013 * x + 0.021 * y) * std::cos(0.007 * x));
        }
    }
    GlobalUnlock(dib);
    return dib;
}

// Frees the picture at scope end.
struct Picture {
    HGLOBAL h;
    Picture(LONG w, LONG hh) : h(MakePicture24(w, hh)) {}
    ~Picture() { GlobalFree(h); }
};

// Ours and the peer timed in the same loop, interleaved: each iteration's
// time is ours, and the counter vs_peer is the ratio of the two sums.
template <class Op, class Peer>
void Interleaved(benchmark::State& state, Op op, Peer peer) {
    using Clock = std::chrono::steady_clock;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        op();
        const auto t1 = Clock::now();
        peer();
        const auto t2 = Clock::now();
        const double a = std::chrono::duration<double>(t1 - t0).count();
        ours += a;
        theirs += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(a);
    }
    state.counters["vs_peer"] = theirs > 0 ? ours / theirs : 0;
}

}  // namespace bench_support
