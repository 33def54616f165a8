// The library's random generator: the same sequence on every build.
// state = state * 22695477 + 1 (mod 2^32), result (state >> 16) & 0x7FFF,
// kept per thread and starting at 1.
#pragma once

namespace tk {
int rand();
void srand(unsigned seed);
constexpr int kRandMax = 0x7FFF;
}  // namespace tk
