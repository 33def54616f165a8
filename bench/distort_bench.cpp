// Edge, one pass of Warp and Curl on the whole of a 4096 x 4096 picture;
// with OpenCV at hand, its Sobel x and y plus magnitude on the same bytes.
#include "bench_support.h"

#ifdef TESKOR_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr LONG kSide = 4096;

template <class Effect>
void RunWhole(benchmark::State& state, Effect effect) {
    bench_support::Picture pic(kSide, kSide);
    RECT whole{0, 0, kSide, kSide};
    for (auto _ : state) {
        HGLOBAL out = effect(pic.h, &whole);
        benchmark::DoNotOptimize(out);
        GlobalFree(out);
    }
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_Edge(benchmark::State& state) {
    RunWhole(state, [](HGLOBAL src, RECT* area) { return Edge(src, 10, area, nullptr); });
}
BENCHMARK(BM_Edge)->Unit(benchmark::kMillisecond);

void BM_WarpOnePass(benchmark::State& state) {
    RunWhole(state, [](HGLOBAL src, RECT*) { return Warp(src, 0, 1, 0, 100, 30, 1, 5, nullptr, nullptr); });
}
BENCHMARK(BM_WarpOnePass)->Unit(benchmark::kMillisecond);

void BM_Curl(benchmark::State& state) {
    RunWhole(state, [](HGLOBAL src, RECT* area) {
        return Curl(src, 1, 0, 0, 1, 0, 0.6, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 240, 240, 240, area, nullptr);
    });
}
BENCHMARK(BM_Curl)->Unit(benchmark::kMillisecond);

#ifdef TESKOR_BENCH_OPENCV
// The same picture's bytes as a 3-channel image; gradients in single
// precision, as magnitude needs.
void BM_OpenCvSobelMagnitude(benchmark::State& state) {
    cv::setNumThreads(1);
    bench_support::Picture pic(kSide, kSide);
    auto* base = static_cast<BYTE*>(GlobalLock(pic.h));
    const cv::Mat src(kSide, kSide, CV_8UC3, base + 40, static_cast<size_t>(kSide) * 3);
    cv::Mat gx, gy, mag;
    for (auto _ : state) {
        cv::Sobel(src, gx, CV_32F, 1, 0, 3);
        cv::Sobel(src, gy, CV_32F, 0, 1, 3);
        cv::magnitude(gx, gy, mag);
        benchmark::DoNotOptimize(mag.data);
    }
    GlobalUnlock(pic.h);
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_OpenCvSobelMagnitude)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
