// Whirl, PinchHole and Wave over the whole picture, at 1024 x 1024 (1 MP)
// and 4096 x 4096 (16 MP): the time per pixel should not grow with size.
#include "bench_support.h"

namespace {

template <class Effect>
void RunEffect(benchmark::State& state, Effect effect) {
    const auto side = static_cast<LONG>(state.range(0));
    bench_support::Picture pic(side, side);
    RECT whole{0, 0, side, side};
    for (auto _ : state) {
        HGLOBAL out = effect(pic.h, &whole);
        benchmark::DoNotOptimize(out);
        GlobalFree(out);
    }
    state.SetItemsProcessed(state.iterations() * side * side);
}

void BM_Whirl(benchmark::State& state) {
    RunEffect(state, [](HGLOBAL src, RECT* area) { return Whirl(src, 120.0, area, nullptr); });
}
BENCHMARK(BM_Whirl)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_PinchHole(benchmark::State& state) {
    RunEffect(state, [](HGLOBAL src, RECT* area) { return PinchHole(src, 0.8, area, nullptr); });
}
BENCHMARK(BM_PinchHole)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_Wave(benchmark::State& state) {
    RunEffect(state, [](HGLOBAL src, RECT* area) { return Wave(src, 12.0, 40, 0.0, 1, 0, area, nullptr); });
}
BENCHMARK(BM_Wave)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace
