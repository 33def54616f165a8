// Speed of the median-cut reduction to 256 colours, as DIB24To8 runs it
// (median cut with error diffusion, progress dialog included), and without
// diffusion for comparison.
#include "bench_support.h"

#include "reduce/reduce.h"
#include "teskor32.h"

namespace {

using bench_support::Picture;

void BM_DIB24To8(benchmark::State& state) {
    const LONG side = static_cast<LONG>(state.range(0));
    Picture pic(side, side);
    for (auto _ : state) {
        DibHandle out = DIB24To8(pic.h, 0);
        benchmark::DoNotOptimize(out);
        GlobalFree(out);
    }
    state.SetItemsProcessed(state.iterations() * side * side);
}

void BM_ReduceColorsUndithered(benchmark::State& state) {
    const LONG side = static_cast<LONG>(state.range(0));
    Picture pic(side, side);
    for (auto _ : state) {
        DibHandle out = ReduceColors(pic.h, 8, REDUCE_MEDIANCUT);
        benchmark::DoNotOptimize(out);
        GlobalFree(out);
    }
    state.SetItemsProcessed(state.iterations() * side * side);
}

}  // namespace

BENCHMARK(BM_DIB24To8)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReduceColorsUndithered)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
