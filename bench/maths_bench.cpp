// Speed of the library's elementary functions next to the C library's, on
// arguments of the ranges the effects use: angles of a few turns, offsets
// within a picture, gamma exponents.
#include "core/maths.h"
#include "../tests/maths/libc_maths.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Times pairs of functions, one from tk and one from libc_maths, over the same prepared arguments.
// Make fills the constant sets during static initialisation, and Unary or Binary sums a function
// over a whole set in each iteration. Unary reads only a, so the second range given for its sets
// does not matter.
struct Args {
    std::vector<double> a, b;
};

Args Make(double lo_a, double hi_a, double lo_b, double hi_b, bool integers = false) {
    // The fixed seed gives the same arguments in each run, so timings can be compared between
    // builds.
    std::mt19937_64 g(7);
    std::uniform_real_distribution<double> da(lo_a, hi_a), db(lo_b, hi_b);
    Args r;
    for (int i = 0; i < 4096; ++i) {
        double a = da(g), b = db(g);
        // The upper bound is exclusive, so flooring values from -4096 up to 4097 gives whole
        // offsets from -4096 to 4096.
        if (integers) {
            a = std::floor(a);
            b = std::floor(b);
        }
        r.a.push_back(a);
        r.b.push_back(b);
    }
    return r;
}

// The function is a template argument, so each one gets its own loop.
template <double (*F)(double)>
void Unary(benchmark::State& state, const Args& args) {
    for (auto _ : state) {
        double sum = 0;
        for (double x : args.a) sum += F(x);
        // Using the sum keeps the compiler from removing the calls.
        benchmark::DoNotOptimize(sum);
    }
    // An item is one call, 4096 per iteration.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(args.a.size()));
}

template <double (*F)(double, double)>
void Binary(benchmark::State& state, const Args& args) {
    for (auto _ : state) {
        double sum = 0;
        for (size_t i = 0; i < args.a.size(); ++i) sum += F(args.a[i], args.b[i]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(args.a.size()));
}


const Args kAngles = Make(-20, 20, 0, 1);
// acos is defined only from -1 to 1, so it needs its own set.
const Args kUnit = Make(-1, 1, 0, 1);
const Args kExp = Make(-50, 50, 0, 1);
const Args kOffsets = Make(-4096, 4097, -4096, 4097, true);
// Bases are not negative and exponents are at least 0.1, so pow gives no NaN and no division by
// zero.
const Args kGamma = Make(0, 1, 0.1, 10);

void BM_sin_tk(benchmark::State& s) { Unary<tk::sin>(s, kAngles); }
void BM_sin_libc(benchmark::State& s) { Unary<libc_maths::Sin>(s, kAngles); }
void BM_cos_tk(benchmark::State& s) { Unary<tk::cos>(s, kAngles); }
void BM_cos_libc(benchmark::State& s) { Unary<libc_maths::Cos>(s, kAngles); }
void BM_atan_tk(benchmark::State& s) { Unary<tk::atan>(s, kAngles); }
void BM_atan_libc(benchmark::State& s) { Unary<libc_maths::Atan>(s, kAngles); }
void BM_atan2_tk(benchmark::State& s) { Binary<tk::atan2>(s, kOffsets); }
void BM_atan2_libc(benchmark::State& s) { Binary<libc_maths::Atan2>(s, kOffsets); }
void BM_acos_tk(benchmark::State& s) { Unary<tk::acos>(s, kUnit); }
void BM_acos_libc(benchmark::State& s) { Unary<libc_maths::Acos>(s, kUnit); }
void BM_exp_tk(benchmark::State& s) { Unary<tk::exp>(s, kExp); }
void BM_exp_libc(benchmark::State& s) { Unary<libc_maths::Exp>(s, kExp); }
void BM_pow_tk(benchmark::State& s) { Binary<tk::pow>(s, kGamma); }
void BM_pow_libc(benchmark::State& s) { Binary<libc_maths::Pow>(s, kGamma); }

}  // namespace

BENCHMARK(BM_sin_tk);
BENCHMARK(BM_sin_libc);
BENCHMARK(BM_cos_tk);
BENCHMARK(BM_cos_libc);
BENCHMARK(BM_atan_tk);
BENCHMARK(BM_atan_libc);
BENCHMARK(BM_atan2_tk);
BENCHMARK(BM_atan2_libc);
BENCHMARK(BM_acos_tk);
BENCHMARK(BM_acos_libc);
BENCHMARK(BM_exp_tk);
BENCHMARK(BM_exp_libc);
BENCHMARK(BM_pow_tk);
BENCHMARK(BM_pow_libc);
