// Speed of the histogram reducer (256 colours with and without diffusion,
// the two-colour modes) and of the table effects AutoContrast, Enhance and
// GrayArea on a 4096 x 4096 24-bit picture, beside a memcpy of the same
// bytes and, where it is installed, libimagequant at speed 10 with
// dithering on the same pixels.
#include "bench_support.h"

#include "teskor32.h"

#include <cstring>
#include <vector>

#ifdef TESKOR_BENCH_LIQ
#include <libimagequant.h>
#include <omp.h>
#endif

namespace {

using bench_support::Picture;
// Measures colour reduction and table effects in pixels per second. Nearly all the loops read the
// one picture that Shared() keeps, so their rates can be compared; the libimagequant loop reads an
// RGBA copy of it from Rgba(). The reducers take their flags from the registered argument, and the
// table effects go through RunEffect, which supplies the area. Results are freed inside the loop,
// so that cost is part of the time.
constexpr LONG kSide = 4096;

// Built on the first call and freed at process exit. Callers must not free it or change it in
// place, or later benchmarks would run on different pixels.
const Picture& Shared() {
    static const Picture pic(kSide, kSide);
    return pic;
}

// One iteration counts as 4096 * 4096 = 16777216 items, so the reported rate is pixels per second.
void Items(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * kSide * kSide); }

void BM_MemcpySamePicture(benchmark::State& state) {
    const HGLOBAL h = Shared().h;
    const size_t size = GlobalSize(h);
    // Filling the target writes to its memory before the loop, so the first timed copy does not
    // pay for touching new pages.
    std::vector<BYTE> to(size, 1);
    const auto* from = static_cast<const BYTE*>(GlobalLock(h));
    for (auto _ : state) {
        std::memcpy(to.data(), from, size);
        // Nothing reads the copy, so this keeps the compiler from dropping it.
        benchmark::ClobberMemory();
    }
    GlobalUnlock(h);
    Items(state);
}

void BM_ReduceColors256(benchmark::State& state) {
    const int flags = static_cast<int>(state.range(0));
    for (auto _ : state) {
        DibHandle out = QVReduceColors(Shared().h, 256, flags);
        benchmark::DoNotOptimize(out);
        GlobalFree(out);
    }
    Items(state);
}

void BM_TwoColours(benchmark::State& state) {
    const int flags = static_cast<int>(state.range(0));
    for (auto _ : state) {
        DibHandle out = QVReduceColors(Shared().h, 2, flags);
        benchmark::DoNotOptimize(out);
        GlobalFree(out);
    }
    Items(state);
}

template <class F>
void RunEffect(benchmark::State& state, F f) {
    RECT whole{0, 0, kSide, kSide};
    for (auto _ : state) {
        DibHandle out = f(&whole);
        benchmark::DoNotOptimize(out);
        GlobalFree(out);
    }
    Items(state);
}

void BM_AutoContrast(benchmark::State& state) {
    RunEffect(state, [](RECT* a) { return AutoContrast(Shared().h, a, nullptr); });
}
void BM_Enhance(benchmark::State& state) {
    RunEffect(state, [](RECT* a) { return Enhance(Shared().h, 40, 30, 15, 12, 20, a, nullptr); });
}
void BM_GrayArea(benchmark::State& state) {
    RunEffect(state, [](RECT* a) { return GrayArea(Shared().h, a, nullptr); });
}

#ifdef TESKOR_BENCH_LIQ
// The same pixels as RGBA rows, top row first, made once.
const std::vector<BYTE>& Rgba() {
    static const std::vector<BYTE> rgba = [] {
        std::vector<BYTE> v(static_cast<size_t>(kSide) * kSide * 4);
        // 40 bytes of header are skipped; a 24-bit picture has no palette, so the pixels follow at
        // once.
        const auto* p = static_cast<const BYTE*>(GlobalLock(Shared().h)) + 40;
        // Rows need no padding at this width: 3 * 4096 = 12288 is a multiple of 4. Another kSide
        // may need the rounded stride that MakePicture24 uses.
        const size_t stride = 3 * static_cast<size_t>(kSide);
        for (LONG y = 0; y < kSide; ++y)
            for (LONG x = 0; x < kSide; ++x) {
                // DIB rows are stored bottom up, so y = 0 reads stored row 4095, the top one.
                const BYTE* s = p + static_cast<size_t>(kSide - 1 - y) * stride + 3 * x;
                BYTE* d = &v[(static_cast<size_t>(y) * kSide + x) * 4];
                // The DIB stores blue, green, red; the bytes are swapped to RGBA with opaque
                // alpha.
                d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255;
            }
        GlobalUnlock(Shared().h);
        return v;
    }();
    return rgba;
}

void BM_LibimagequantSpeed10Dithered(benchmark::State& state) {
    omp_set_num_threads(1);
    const std::vector<BYTE>& rgba = Rgba();
    std::vector<BYTE> out(static_cast<size_t>(kSide) * kSide);
    for (auto _ : state) {
        liq_attr* attr = liq_attr_create();
        liq_set_speed(attr, 10);
        liq_set_max_colors(attr, 256);
        liq_image* image = liq_image_create_rgba(attr, rgba.data(), kSide, kSide, 0);
        liq_result* result = nullptr;
        // The result exists only when quantizing succeeds, so it is used and destroyed inside this
        // branch, while image and attr are released either way.
        if (liq_image_quantize(image, attr, &result) == LIQ_OK) {
            liq_set_dithering_level(result, 1.0f);
            liq_write_remapped_image(result, image, out.data(), out.size());
            liq_result_destroy(result);
        }
        liq_image_destroy(image);
        liq_attr_destroy(attr);
        benchmark::DoNotOptimize(out.data());
    }
    Items(state);
}
BENCHMARK(BM_LibimagequantSpeed10Dithered)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK(BM_MemcpySamePicture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReduceColors256)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoColours)->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutoContrast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Enhance)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrayArea)->Unit(benchmark::kMillisecond);

namespace {

// What every DIB form pays before its pixel work: a new block of the same
// size, filled by a copy, and freed again.
void BM_CopyDibSamePicture(benchmark::State& state) {
    for (auto _ : state) {
        // The memcpy benchmark reuses one target, so the gap between the two shows what a fresh
        // block per iteration costs.
        DibHandle out = CopyDIB(Shared().h);
        benchmark::DoNotOptimize(out);
        GlobalFree(out);
    }
    Items(state);
}

}  // namespace

BENCHMARK(BM_CopyDibSamePicture)->Unit(benchmark::kMillisecond);
