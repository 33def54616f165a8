// Oil painting (window 7), noise, jiggle and pixel fix on 4096 x 4096,
// beside a memcpy of the same picture's bytes.
#include "bench_support.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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

// A binary PPM (P6, maxval 255) as a 24-bit DIB, or null when it cannot be
// read.  Lets the oil painting be timed on the same picture as another
// program (TESKOR_BENCH_PPM names the file).
HGLOBAL ReadPpm(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return nullptr;
    char magic[3] = {};
    int w = 0, h = 0, maxval = 0;
    HGLOBAL dib = nullptr;
    if (std::fscanf(f, "%2s %d %d %d", magic, &w, &h, &maxval) == 4 && std::strcmp(magic, "P6") == 0 &&
        maxval == 255 && w > 0 && h > 0 && std::fgetc(f) != EOF) {
        dib = bench_support::MakePicture24(w, h);
        auto* p = static_cast<BYTE*>(GlobalLock(dib));
        const size_t stride = GlobalSize(dib) > 40 ? (GlobalSize(dib) - 40) / static_cast<size_t>(h) : 0;
        std::vector<BYTE> rgb(3 * static_cast<size_t>(w));
        bool ok = true;
        for (int y = h - 1; y >= 0 && ok; --y) {  // the file's first row is the top one
            ok = std::fread(rgb.data(), 1, rgb.size(), f) == rgb.size();
            BYTE* row = p + 40 + static_cast<size_t>(y) * stride;
            for (int x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k) row[3 * x + k] = rgb[3 * static_cast<size_t>(x) + 2 - k];
        }
        GlobalUnlock(dib);
        if (!ok) {
            GlobalFree(dib);
            dib = nullptr;
        }
    }
    std::fclose(f);
    return dib;
}

void BM_OilPainting7File(benchmark::State& state, HGLOBAL pic) {
    auto* bih = static_cast<BITMAPINFOHEADER*>(GlobalLock(pic));
    RECT whole{0, 0, bih->biWidth, bih->biHeight};
    GlobalUnlock(pic);
    for (auto _ : state) {
        HGLOBAL out = OilPainting(pic, 7, &whole, nullptr);
        benchmark::DoNotOptimize(out);
        GlobalFree(out);
    }
    state.SetItemsProcessed(state.iterations() * whole.right * whole.bottom);
}

// Registered only when the variable names a readable picture; the picture
// lives as long as the process.
const bool kFileBenchmark = [] {
    const char* path = std::getenv("TESKOR_BENCH_PPM");
    HGLOBAL pic = path ? ReadPpm(path) : nullptr;
    if (pic) benchmark::RegisterBenchmark("BM_OilPainting7File", BM_OilPainting7File, pic)->Unit(benchmark::kMillisecond);
    return pic != nullptr;
}();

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
