// Point operations and copies against a memcpy of the same bytes, timed in
// the same loop, interleaved: each benchmark's time is the library call's,
// and its counter vs_peer is the ratio of the two sums.  Sides 1024 and
// 4096, so that the cost per pixel can be compared across sizes.
#include "bench_support.h"

#include <vector>

namespace {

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
    bench_support::Interleaved(state, [&] { make(pic.h); }, [&] { bytes.copy(); });
    state.SetItemsProcessed(state.iterations() * side * side);
}

void BM_CopyDIBVsMemcpy(benchmark::State& state) {
    AgainstMemcpy(state, [](HGLOBAL h) { GlobalFree(CopyDIB(h)); });
}
void BM_GrayDIBVsMemcpy(benchmark::State& state) {
    AgainstMemcpy(state, [](HGLOBAL h) { GlobalFree(GrayDIB(h)); });
}
// No peer runs in process for the narrowing converters: the memcpy ratio
// and the time per pixel at both sides are the figures.
void BM_DIB24To1VsMemcpy(benchmark::State& state) {
    AgainstMemcpy(state, [](HGLOBAL h) { GlobalFree(DIB24To1(h)); });
}
void BM_DIB24To4VsMemcpy(benchmark::State& state) {
    AgainstMemcpy(state, [](HGLOBAL h) { GlobalFree(DIB24To4(h)); });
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
// The tone point operations over the whole picture.
RECT kWholeArea{0, 0, 1 << 20, 1 << 20};
void BM_AutoContrastVsMemcpy(benchmark::State& state) {
    AgainstMemcpy(state, [](HGLOBAL h) { GlobalFree(AutoContrast(h, &kWholeArea, nullptr)); });
}
void BM_EnhanceVsMemcpy(benchmark::State& state) {
    AgainstMemcpy(state, [](HGLOBAL h) { GlobalFree(Enhance(h, 20, 30, 8, 10, 12, &kWholeArea, nullptr)); });
}
void BM_GrayAreaVsMemcpy(benchmark::State& state) {
    AgainstMemcpy(state, [](HGLOBAL h) { GlobalFree(GrayArea(h, &kWholeArea, nullptr)); });
}

#define PEER_SIZES ->Arg(1024)->Arg(4096)->UseManualTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_CopyDIBVsMemcpy) PEER_SIZES;
BENCHMARK(BM_GrayDIBVsMemcpy) PEER_SIZES;
BENCHMARK(BM_DIB24To1VsMemcpy) PEER_SIZES;
BENCHMARK(BM_DIB24To4VsMemcpy) PEER_SIZES;
BENCHMARK(BM_QVBrightnessVsMemcpy) PEER_SIZES;
BENCHMARK(BM_QVGammaVsMemcpy) PEER_SIZES;
BENCHMARK(BM_QVInvertVsMemcpy) PEER_SIZES;
BENCHMARK(BM_AutoContrastVsMemcpy) PEER_SIZES;
BENCHMARK(BM_EnhanceVsMemcpy) PEER_SIZES;
BENCHMARK(BM_GrayAreaVsMemcpy) PEER_SIZES;

}  // namespace
