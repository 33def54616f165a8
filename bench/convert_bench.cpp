// Speed of the bit-depth and grey converters on 24-bit pictures.
#include "bench_support.h"

#include "teskor32.h"

namespace {

using bench_support::Picture;

// Times converters that take a DIB handle and return a new one. Run24 gets the converter as a
// template argument, makes the square source before the loop and frees each result inside it.
// BM_DIB8To24 needs an 8-bit source, so it has its own loop.
template <DibHandle(WINAPI* Convert)(DibHandle)>
void Run24(benchmark::State& state) {
    const LONG side = static_cast<LONG>(state.range(0));
    Picture pic(side, side);
    for (auto _ : state) {
        DibHandle out = Convert(pic.h);
        benchmark::DoNotOptimize(out);
        GlobalFree(out);
    }
    state.SetItemsProcessed(state.iterations() * side * side);
}

// DIB8To24 of an 8-bit picture made once, outside the timing.
void BM_DIB8To24(benchmark::State& state) {
    const LONG side = static_cast<LONG>(state.range(0));
    Picture pic(side, side);
    // This handle is not owned by Picture, so it is freed by hand after the loop.
    DibHandle grey = GrayDIB(pic.h);
    for (auto _ : state) {
        DibHandle out = DIB8To24(grey);
        benchmark::DoNotOptimize(out);
        GlobalFree(out);
    }
    GlobalFree(grey);
    state.SetItemsProcessed(state.iterations() * side * side);
}

void BM_DIB24To1(benchmark::State& state) { Run24<DIB24To1>(state); }
void BM_DIB24To4(benchmark::State& state) { Run24<DIB24To4>(state); }
void BM_GrayDIB(benchmark::State& state) { Run24<GrayDIB>(state); }

}  // namespace

// Each Arg is a side length: 1024 gives 1048576 pixels, 4096 sixteen times as many.
BENCHMARK(BM_DIB24To1)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DIB24To4)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrayDIB)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DIB8To24)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);
