// Placeholder bodies until the library's own implementations are in place.
#include "core/maths.h"

#include <cmath>

namespace tk {
double sin(double x) { return std::sin(x); }
double cos(double x) { return std::cos(x); }
double atan(double x) { return std::atan(x); }
double atan2(double y, double x) { return std::atan2(y, x); }
double acos(double x) { return std::acos(x); }
double exp(double x) { return std::exp(x); }
double pow(double x, double y) { return std::pow(x, y); }
}  // namespace tk
