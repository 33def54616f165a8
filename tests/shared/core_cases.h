// Case data of the DIB model shared by the native tests and the Windows
// test program.
#pragma once

#include "platform/platform.h"

namespace shared_cases {

// Colour-table entries by depth and biClrUsed: the library's own rule and
// the exported one (GetColorsInPalette).
struct ColourCountCase {
    WORD bits;
    DWORD clr_used;
    DWORD internal, exported;
};
inline constexpr ColourCountCase kColourCounts[] = {
    {1, 0, 2, 2}, {4, 0, 16, 16}, {8, 0, 256, 256}, {8, 20, 20, 20}, {24, 0, 0, 0}, {16, 0, 0, 65536}, {24, 7, 7, 7},
};

}  // namespace shared_cases
