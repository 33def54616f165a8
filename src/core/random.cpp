/*
 * Each thread has its own sequence, so srand reseeds only the calling thread.
 */
#include "core/random.h"

#include <cstdint>

namespace tk {
namespace {
thread_local uint32_t t_state = 1;
}

int rand() {
    t_state = t_state * 22695477u + 1u;
    return static_cast<int>((t_state >> 16) & 0x7FFF);
}

void srand(unsigned seed) { t_state = seed; }
}  // namespace tk
