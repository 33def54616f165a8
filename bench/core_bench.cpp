// Speed of the in-place inversion.
#include "bench_support.h"

#include "teskor32.h"

namespace {

// Times QVInvert on one picture made before the loop; each iteration inverts it again, so there is
// no result to free.
void BM_QVInvert(benchmark::State& state) {
    const LONG side = static_cast<LONG>(state.range(0));
    bench_support::Picture pic(side, side);
    for (auto _ : state) benchmark::DoNotOptimize(QVInvert(pic.h));
    state.SetItemsProcessed(state.iterations() * side * side);
}

}  // namespace

BENCHMARK(BM_QVInvert)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
