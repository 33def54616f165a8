// Oil painting (window 7), noise, jiggle and pixel fix on 4096 x 4096,
// beside a memcpy of the same picture's bytes.
#include "bench_support.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr LONG kSide = 4096;

// Times `effect(picture, whole area)`, freeing each result.
template <class Effect>
void TimeEffect(benchmark::State& state, HGLOBAL picture, Effect effect) {
    RECT whole{0, 0, kSide, kSide};
    for (auto _ : state) {
        HGLOBAL out = effect(picture, &whole);
        benchmark::DoNotOptimize(out);
        GlobalFree(out);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

// The bench picture with every byte replaced by noise: windows whose
// counts tie.
HGLOBAL NoisePicture() {
    HGLOBAL h = bench_support::MakePicture24(kSide, kSide);
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    uint32_t s = 1;
    for (size_t i = 40; i < GlobalSize(h); ++i) {
        s = s * 1664525u + 1013904223u;
        p[i] = static_cast<BYTE>(s >> 24);
    }
    GlobalUnlock(h);
    return h;
}

void BM_MemcpyPicture(benchmark::State& state) {
    bench_support::Picture pic(kSide, kSide);
    const size_t size = GlobalSize(pic.h);
    std::vector<BYTE> to(size);
    const void* from = GlobalLock(pic.h);
    for (auto _ : state) {
        std::memcpy(to.data(), from, size);
        benchmark::ClobberMemory();
    }
    GlobalUnlock(pic.h);
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_MemcpyPicture)->Unit(benchmark::kMillisecond);

void BM_OilPainting7(benchmark::State& state) {
    bench_support::Picture pic(kSide, kSide);
    TimeEffect(state, pic.h, [](HGLOBAL src, RECT* area) { return OilPainting(src, 7, area, nullptr); });
}
BENCHMARK(BM_OilPainting7)->Unit(benchmark::kMillisecond);

void BM_OilPainting7Noise(benchmark::State& state) {
    HGLOBAL pic = NoisePicture();
    TimeEffect(state, pic, [](HGLOBAL src, RECT* area) { return OilPainting(src, 7, area, nullptr); });
    GlobalFree(pic);
}
BENCHMARK(BM_OilPainting7Noise)->Unit(benchmark::kMillisecond);

void BM_Noise(benchmark::State& state) {
    const int gaussian = static_cast<int>(state.range(0));
    bench_support::Picture pic(kSide, kSide);
    TimeEffect(state, pic.h,
               [gaussian](HGLOBAL src, RECT* area) { return Noise(src, gaussian, 0, 20, 30, 40, area, nullptr); });
}
BENCHMARK(BM_Noise)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Jiggle(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    bench_support::Picture pic(kSide, kSide);
    TimeEffect(state, pic.h, [mode](HGLOBAL src, RECT* area) { return Jiggle(src, 64, 20, mode, area, nullptr); });
}
BENCHMARK(BM_Jiggle)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_PixelFix(benchmark::State& state) {
    bench_support::Picture pic(kSide, kSide);
    TimeEffect(state, pic.h, [](HGLOBAL src, RECT* area) { return PixelFix(src, 10, area, nullptr); });
}
BENCHMARK(BM_PixelFix)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The same bytes into a block allocated for each copy, as every effect's
// result is.
void BM_MemcpyFreshBlock(benchmark::State& state) {
    bench_support::Picture pic(kSide, kSide);
    const size_t size = GlobalSize(pic.h);
    const void* from = GlobalLock(pic.h);
    for (auto _ : state) {
        HGLOBAL to = GlobalAlloc(GMEM_MOVEABLE, size);
        std::memcpy(GlobalLock(to), from, size);
        GlobalUnlock(to);
        benchmark::ClobberMemory();
        GlobalFree(to);
    }
    GlobalUnlock(pic.h);
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_MemcpyFreshBlock)->Unit(benchmark::kMillisecond);

void BM_CopyDIB(benchmark::State& state) {
    bench_support::Picture pic(kSide, kSide);
    for (auto _ : state) {
        HGLOBAL out = CopyDIB(pic.h);
        benchmark::DoNotOptimize(out);
        GlobalFree(out);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_CopyDIB)->Unit(benchmark::kMillisecond);

}  // namespace
