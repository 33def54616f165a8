// Error diffusion shared by the median-cut reducer and the 1- and 4-bit
// converters: 3/8 of a pixel's error to its right neighbour, 3/8 to the
// pixel in the next row in memory, 1/4 diagonally; each division truncates
// toward zero and each sum is clamped to 0 .. 255.
#pragma once

#include "platform/platform.h"

inline BYTE ClampByte(int v) { return static_cast<BYTE>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// px: the pixel just classified; up: the same column in the next row in
// memory.  err[c] is the signed error of byte c (blue, green, red).
inline void DiffuseError(BYTE* px, BYTE* up, bool has_right, bool has_next, const int err[3]) {
    for (int c = 0; c < 3; ++c) {
        const int e3 = (3 * err[c]) / 8;
        if (has_right) px[3 + c] = ClampByte(px[3 + c] + e3);
        if (has_next) up[c] = ClampByte(up[c] + e3);
        if (has_right && has_next) up[3 + c] = ClampByte(up[3 + c] + err[c] / 4);
    }
}
