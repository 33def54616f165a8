// The vector paths the processor offers, chosen at run time.  SSE2 is the
// baseline of every build; wider paths run only where the processor has
// them.  Every path gives the bytes of the plain one.
#pragma once

namespace tk::simd {

enum class Level { Plain = 0, Sse2 = 1, Ssse3 = 2, Avx2 = 3 };

// The widest path this processor runs.
Level Best();
// The path the kernels take: Best(), or less while forced.
Level Active();
// For the library's tests: take at most `level` (Best() to undo).
void Force(Level level);

}  // namespace tk::simd
