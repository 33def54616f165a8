// The C library's versions of the library's maths functions as plain
// functions, to compare with: the accuracy test and the benchmark.
#pragma once

#include <cmath>

namespace libc_maths {

inline double Sin(double x) { return std::sin(x); }
inline double Cos(double x) { return std::cos(x); }
inline double Atan(double x) { return std::atan(x); }
inline double Acos(double x) { return std::acos(x); }
inline double Exp(double x) { return std::exp(x); }
inline double Atan2(double y, double x) { return std::atan2(y, x); }
inline double Pow(double x, double y) { return std::pow(x, y); }

}  // namespace libc_maths
