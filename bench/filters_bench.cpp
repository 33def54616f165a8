// Blur (sizes 5 and 31), Better, Bled and QVBrightness on 4096 x 4096.
#include "bench_support.h"

namespace {

// Times the neighbourhood and colour filters on one picture size. RunFilter makes the source,
// passes it with the full area to the given lambda and frees each result within the timed loop.
// QVBrightness works in place, so it has its own loop.
constexpr LONG kSide = 4096;

template <class Filter>
void RunFilter(benchmark::State& state, Filter filter) {
    bench_support::Picture pic(kSide, kSide);
    RECT whole{0, 0, kSide, kSide};
    for (auto _ : state) {
        HGLOBAL out = filter(pic.h, &whole);
        benchmark::DoNotOptimize(out);
        GlobalFree(out);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_Blur(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    // The size is captured by value, so one body serves both registered sizes, 5 and 31.
    RunFilter(state, [size](HGLOBAL src, RECT* area) { return Blur(src, size, area, nullptr); });
}
BENCHMARK(BM_Blur)->Arg(5)->Arg(31)->Unit(benchmark::kMillisecond);

void BM_Better(benchmark::State& state) {
    RunFilter(state, [](HGLOBAL src, RECT* area) { return Better(src, 5, area, nullptr); });
}
BENCHMARK(BM_Better)->Unit(benchmark::kMillisecond);

void BM_Bled(benchmark::State& state) {
    RunFilter(state, [](HGLOBAL src, RECT* area) { return Bled(src, 40, area, nullptr); });
}
BENCHMARK(BM_Bled)->Unit(benchmark::kMillisecond);

// In place, alternating +1 and -1 on the same picture.
void BM_QVBrightness(benchmark::State& state) {
    bench_support::Picture pic(kSide, kSide);
    int amount = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(QVBrightness(pic.h, amount));
        // With a fixed sign the picture would keep drifting one way, and later iterations would
        // run on other bytes than earlier ones.
        amount = -amount;
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_QVBrightness)->Unit(benchmark::kMillisecond);

}  // namespace
