// The library's maths functions on a fixed table of arguments: one line per
// function and argument set with the count and a digest of the result bits.
// The cross-build table writes them; the Windows harness also compares them
// across the caller's x87 precision settings.
#pragma once

#include <string>
#include <vector>

namespace crossbuild {

std::vector<std::string> MathsDigests();

}  // namespace crossbuild
