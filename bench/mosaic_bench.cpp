// Mosaic with tiles of 4 pixels (tileSize 40) on 1024 x 1024 and
// 4096 x 4096, square and hexagonal: the cost per pixel should not grow
// with the picture.
#include "bench_support.h"

namespace {

void BM_Mosaic(benchmark::State& state) {
    const LONG side = static_cast<LONG>(state.range(0));
    const int square = static_cast<int>(state.range(1));
    bench_support::Picture pic(side, side);
    RECT whole{0, 0, side, side};
    for (auto _ : state) {
        HGLOBAL out = Mosaic(pic.h, 40, 20, 10, 45, 30, 1, square, 1, 128, 128, 128, 255, 255, 255, &whole, nullptr);
        benchmark::DoNotOptimize(out);
        GlobalFree(out);
    }
    state.SetItemsProcessed(state.iterations() * side * side);
}
BENCHMARK(BM_Mosaic)->Args({1024, 1})->Args({4096, 1})->Args({1024, 0})->Args({4096, 0})->Unit(benchmark::kMillisecond);

}  // namespace
