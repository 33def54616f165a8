// The library's own elementary functions.  Pixel code calls these instead of
// the C library's, so that every build gives the same last bit: the C
// libraries of different systems round these functions differently.
// sqrt, floor, fabs and fmod are exact in IEEE arithmetic and stay the C
// library's.
#pragma once

namespace tk {
double sin(double x);
double cos(double x);
double atan(double x);
double atan2(double y, double x);
double acos(double x);
double exp(double x);
double pow(double x, double y);
}  // namespace tk
