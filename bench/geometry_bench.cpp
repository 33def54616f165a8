// QVRotate by 30 degrees and QVImageCopy resizes (1/2 and 1.7) on 24-bit
// pictures of 1 and 16 million pixels, one thread.  Where OpenCV was found
// at configure time, its nearest-neighbour warpAffine and resize run on the
// same pixels and each of ours reports the ratio of the two times.
#include "bench_support.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

#ifdef TESKOR_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

// Shortest of a few runs, in milliseconds.
double BestMs(const std::function<void()>& f, int runs = 3) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    return best;
}

LONG Side(const benchmark::State& state) { return static_cast<LONG>(state.range(0)); }

#ifdef TESKOR_BENCH_OPENCV
// The picture's pixel rows as a matrix (no copy).
cv::Mat View(HGLOBAL dib) {
    auto* p = static_cast<BYTE*>(GlobalLock(dib));
    const auto* bih = reinterpret_cast<const BITMAPINFOHEADER*>(p);
    const size_t stride = ((static_cast<size_t>(bih->biWidth) * 24 + 31) / 32) * 4;
    cv::Mat m(bih->biHeight, bih->biWidth, CV_8UC3, p + 40, stride);
    GlobalUnlock(dib);  // the stand-in's blocks do not move
    return m;
}
#endif

// Runs ours in the timed loop (each result freed), then the peer (if any)
// and ours a few times each for the ratio.
void Measure(benchmark::State& state, const std::function<HGLOBAL()>& make, const std::function<void()>& peer) {
    auto ours = [&] {
        HGLOBAL out = make();
        benchmark::DoNotOptimize(out);
        GlobalFree(out);
    };
    for (auto _ : state) ours();
    const LONG side = Side(state);
    state.SetItemsProcessed(state.iterations() * side * side);
    if (peer) {
        const double peer_ms = BestMs(peer), ours_ms = BestMs(ours);
        state.counters["peer_ms"] = peer_ms;
        state.counters["ratio"] = ours_ms / peer_ms;
    }
}

void BM_QVRotate30(benchmark::State& state) {
    bench_support::Picture pic(Side(state), Side(state));
    std::function<void()> peer;
#ifdef TESKOR_BENCH_OPENCV
    // The same turn about the centre into a picture of our result's size;
    // a new picture each time, as ours makes one.
    cv::setNumThreads(1);
    const cv::Mat src = View(pic.h);
    HGLOBAL probe = QVRotate(pic.h, 30.0, nullptr, 0);
    const auto* bih = static_cast<const BITMAPINFOHEADER*>(GlobalLock(probe));
    const cv::Size size(bih->biWidth, bih->biHeight);
    GlobalUnlock(probe);
    GlobalFree(probe);
    cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(src.cols / 2.0f, src.rows / 2.0f), 30.0, 1.0);
    m.at<double>(0, 2) += (size.width - src.cols) / 2.0;
    m.at<double>(1, 2) += (size.height - src.rows) / 2.0;
    peer = [=] {
        cv::Mat dst;
        cv::warpAffine(src, dst, m, size, cv::INTER_NEAREST, cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(dst.data);
    };
#endif
    Measure(state, [&] { return QVRotate(pic.h, 30.0, nullptr, 0); }, peer);
}
BENCHMARK(BM_QVRotate30)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

void Resize(benchmark::State& state, double factor) {
    bench_support::Picture pic(Side(state), Side(state));
    const int to = static_cast<int>(Side(state) * factor);
    std::function<void()> peer;
#ifdef TESKOR_BENCH_OPENCV
    cv::setNumThreads(1);
    peer = [src = View(pic.h), to] {
        cv::Mat dst;
        cv::resize(src, dst, cv::Size(to, to), 0, 0, cv::INTER_NEAREST);
        benchmark::DoNotOptimize(dst.data);
    };
#endif
    Measure(state, [&] { return QVImageCopy(pic.h, to, to, nullptr, 0); }, peer);
}

void BM_QVImageCopyHalf(benchmark::State& state) { Resize(state, 0.5); }
BENCHMARK(BM_QVImageCopyHalf)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_QVImageCopy1_7(benchmark::State& state) { Resize(state, 1.7); }
BENCHMARK(BM_QVImageCopy1_7)->Arg(1024)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace
