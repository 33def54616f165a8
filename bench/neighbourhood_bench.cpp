// Blur, Engrave, Better and Bled against OpenCV doing the same work on the
// same 4096 x 4096 picture, one thread, each result a fresh picture of the
// same size; interleaved, the ratio in vs_peer.  Without OpenCV these time
// ours alone.
#include "bench_support.h"

#ifdef TESKOR_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

constexpr LONG kSide = 4096;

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

// `ours` makes a picture from the source and the area (freed each time);
// `peer` works on the source's rows and returns its own result.
template <class Ours, class Peer>
void Versus(benchmark::State& state, Ours ours, [[maybe_unused]] Peer peer) {
    bench_support::Picture pic(kSide, kSide);
    RECT whole{0, 0, kSide, kSide};
    auto run = [&] {
        HGLOBAL out = ours(pic.h, &whole);
        benchmark::DoNotOptimize(out);
        GlobalFree(out);
    };
#ifdef TESKOR_BENCH_OPENCV
    cv::setNumThreads(1);
    const cv::Mat src = View(pic.h);
    bench_support::Interleaved(state, run, [&] {
        cv::Mat dst = peer(src);
        benchmark::DoNotOptimize(dst.data);
    });
#else
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        run();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
#endif
    state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

#ifdef TESKOR_BENCH_OPENCV
#define PEER(...) [&](const cv::Mat& src) { cv::Mat dst; __VA_ARGS__; return dst; }
#else
#define PEER(...) 0
#endif

void BM_BlurVsOpenCV(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    Versus(
        state, [size](HGLOBAL s, RECT* a) { return Blur(s, size, a, nullptr); },
        PEER(cv::blur(src, dst, cv::Size(size, size))));
}

// Engrave's work in OpenCV's terms: the band means by area resampling,
// the luminance scaled to the band height, then a comparison per row of
// the band, written into a picture of the source's size.
void BM_EngraveVsOpenCV(benchmark::State& state) {
    constexpr int kBand = 8;
    Versus(
        state, [](HGLOBAL s, RECT* a) { return Engrave(s, kBand, a, nullptr); },
        PEER({
            cv::Mat means, level;
            cv::resize(src, means, cv::Size(src.cols, src.rows / kBand), 0, 0, cv::INTER_AREA);
            const float k = kBand / 255.0f;
            const cv::Matx33f m(0.30f * k, 0.59f * k, 0.11f * k, 0.30f * k, 0.59f * k, 0.11f * k, 0.30f * k,
                                0.59f * k, 0.11f * k);
            cv::transform(means, level, m);
            dst.create(src.rows, src.cols, CV_8UC3);
            // Row i of every band as one matrix: band rows kBand apart.
            for (int i = 0; i < kBand; ++i) {
                cv::Mat rows(means.rows, src.cols, CV_8UC3, dst.ptr(i), dst.step[0] * kBand);
                cv::compare(level, cv::Scalar::all(i), rows, cv::CMP_GE);
            }
        }));
}

void BM_BetterVsOpenCV(benchmark::State& state) {
    Versus(
        state, [](HGLOBAL s, RECT* a) { return Better(s, 5, a, nullptr); },
        PEER({
            cv::Mat kernel(3, 3, CV_32F, cv::Scalar(-1.0f / 9));
            kernel.at<float>(1, 1) = 17.0f / 9;
            cv::filter2D(src, dst, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REPLICATE);
        }));
}

void BM_BledVsOpenCV(benchmark::State& state) {
    Versus(
        state, [](HGLOBAL s, RECT* a) { return Bled(s, 40, a, nullptr); },
        PEER({
            const float m = 0.4f;
            const cv::Vec3f lum(0.30f * m, 0.59f * m, 0.11f * m);
            cv::Matx33f t;
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c) t(r, c) = lum[c] + (r == c ? 1 - m : 0);
            cv::transform(src, dst, t);
        }));
}

#define VS_SIZES ->UseManualTime()->Unit(benchmark::kMillisecond)
BENCHMARK(BM_BlurVsOpenCV)->Arg(5)->Arg(31) VS_SIZES;
BENCHMARK(BM_EngraveVsOpenCV) VS_SIZES;
BENCHMARK(BM_BetterVsOpenCV) VS_SIZES;
BENCHMARK(BM_BledVsOpenCV) VS_SIZES;

// Cost per pixel at 16 MP against 1 MP: each iteration times one call on
// 4096 x 4096 and sixteen on 1024 x 1024 (the same pixel count), and the
// counter per_pixel_16mp_vs_1mp is the ratio of the two sums.
template <class Make>
void PerPixelAcrossSizes(benchmark::State& state, Make make) {
    bench_support::Picture small(1024, 1024), large(4096, 4096);
    const RECT small_area{0, 0, 1024, 1024}, large_area{0, 0, 4096, 4096};
    bench_support::Interleaved(
        state,
        [&] {
            RECT a = large_area;
            GlobalFree(make(large.h, &a));
        },
        [&] {
            for (int i = 0; i < 16; ++i) {
                RECT a = small_area;
                GlobalFree(make(small.h, &a));
            }
        });
    state.counters["per_pixel_16mp_vs_1mp"] = state.counters["vs_peer"];
    state.counters.erase("vs_peer");
}

#define ACROSS(name, call)                                                                        \
    void BM_PerPixel16MpVs1Mp_##name(benchmark::State& state) {                                   \
        PerPixelAcrossSizes(state, [](HGLOBAL s, [[maybe_unused]] RECT* a) { return call; });     \
    }                                                                                             \
    BENCHMARK(BM_PerPixel16MpVs1Mp_##name)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4)

ACROSS(Blur5, Blur(s, 5, a, nullptr));
ACROSS(Blur31, Blur(s, 31, a, nullptr));
ACROSS(Engrave8, Engrave(s, 8, a, nullptr));
ACROSS(Better5, Better(s, 5, a, nullptr));
ACROSS(Bled40, Bled(s, 40, a, nullptr));
ACROSS(CopyDIB, CopyDIB(s));
ACROSS(GrayDIB, GrayDIB(s));
ACROSS(DIB24To1, DIB24To1(s));
ACROSS(DIB24To4, DIB24To4(s));
ACROSS(DIB24To8, DIB24To8(s, 0));

}  // namespace
