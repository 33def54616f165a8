// Median-cut colour reduction of 24-bit DIBs to 8-bit palette DIBs.
#pragma once

#include "platform/platform.h"

constexpr unsigned REDUCE_DITHER = 1;     // work on a copy and diffuse the error
constexpr unsigned REDUCE_MEDIANCUT = 2;  // table by median cut, else by popularity

// New 8-bit DIB with at most 2^uBPP colours, or null.  The input is never
// changed.  Uses module-wide state: not re-entrant.
DibHandle ReduceColors(DibHandle dib, unsigned uBPP, unsigned flags);
