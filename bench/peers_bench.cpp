// Point operations and copies against a memcpy of the same bytes, timed in
// the same loop, interleaved: each benchmark's time is the library call's,
// and its counter vs_peer is the ratio of the two sums.  Sides 1024 and
// 4096, so that the cost per pixel can be compared across sizes.
#include "bench_support.h"

#include <chrono>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

template <class Op, class Peer>
void Interleaved(benchmark::State& state, Op op, Peer peer) {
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

// The picture's bytes and a destination of the same size for the memcpy.
struct Bytes {
    explicit Bytes(HGLOBAL h) : dib(h), size(GlobalSize(h)), to(size) {}
    void copy() {
        const void* p = GlobalLock(dib);
        std::memcpy(to.data(), p, size);
        GlobalUnlock(dib);
        benchmark::DoNotOptimize(to.data());
    }
    HGLOBAL dib;
    size_t size;
    std::vector<BYTE> to;
};

template <class Make>
void AgainstMemcpy(benchmark::State& state, Make make) {
    const LONG side = static_cast<LONG>(state.range(0));
    bench_support::Picture pic(side, side);
    Bytes bytes(pic.h);
    Interleaved(state, [&] { make(pic.h); }, [&] { bytes.copy(); });
    state.SetItemsProcessed(state.iterations() * side * side);
}

void BM_CopyDIBVsMemcpy(benchmark::State& state) {
    AgainstMemcpy(state, [](HGLOBAL h) { GlobalFree(CopyDIB(h)); });
}
void BM_GrayDIBVsMemcpy(benchmark::State& state) {
    AgainstMemcpy(state, [](HGLOBAL h) { GlobalFree(GrayDIB(h)); });
}
void BM_QVBrightnessVsMemcpy(benchmark::State& state) {
    int amount = 40;
    AgainstMemcpy(state, [&](HGLOBAL h) {
        QVBrightness(h, amount);
        amount = -amount;
    });
}
void BM_QVGammaVsMemcpy(benchmark::State& state) {
    AgainstMemcpy(state, [](HGLOBAL h) { QVGamma(h, 20); });
}
void BM_QVInvertVsMemcpy(benchmark::State& state) {
    AgainstMemcpy(state, [](HGLOBAL h) { QVInvert(h); });
}

#define PEER_SIZES ->Arg(1024)->Arg(4096)->UseManualTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_CopyDIBVsMemcpy) PEER_SIZES;
BENCHMARK(BM_GrayDIBVsMemcpy) PEER_SIZES;
BENCHMARK(BM_QVBrightnessVsMemcpy) PEER_SIZES;
BENCHMARK(BM_QVGammaVsMemcpy) PEER_SIZES;
BENCHMARK(BM_QVInvertVsMemcpy) PEER_SIZES;

}  // namespace
