/*
 * Picks the vector path from a processor check made once and a forced level that all threads
 * share.
 */
#include "core/simd.h"

#include <atomic>

namespace tk::simd {
namespace {

Level Detect() {
#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return Level::Avx2;
    if (__builtin_cpu_supports("ssse3")) return Level::Ssse3;
    return Level::Sse2;
#else
    return Level::Plain;
#endif
}

// -1 means nothing is forced.
std::atomic<int> g_forced{-1};

}  // namespace

Level Best() {
    static const Level best = Detect();
    return best;
}

Level Active() {
    const int forced = g_forced.load(std::memory_order_relaxed);
    const Level best = Best();
    // Forcing can only lower the path: Avx2 (3) forced where best is Ssse3 (2) gives Ssse3.
    return forced >= 0 && forced < static_cast<int>(best) ? static_cast<Level>(forced) : best;
}

void Force(Level level) { g_forced.store(static_cast<int>(level), std::memory_order_relaxed); }

}  // namespace tk::simd
