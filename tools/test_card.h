// The tool's built-in test card: colour bars, a grey wedge, colour ramps,
// fine line gratings, a zone plate and a smooth photo-like scene.
#pragma once

#include "teskor32.h"

namespace cli {

constexpr LONG kCardWidth = 640;
constexpr LONG kCardHeight = 480;

// A new 24-bit DIB of the card at w x h (at least 16 x 16; the layout scales),
// or null when out of memory.  The same size gives the same bytes on every
// platform: the drawing uses only integer arithmetic and correctly rounded
// floating-point operations (+, -, *, /, sqrt).
HGLOBAL MakeTestCard(LONG w = kCardWidth, LONG h = kCardHeight);

}  // namespace cli
