// The cross-build call table: the same calls on generated inputs, run
// against the native library and against TESKOR32.dll, one line per call
// with the return value, digests of the result and input blocks (whole
// GlobalSize bytes), the message boxes shown, the progress dialog's updates,
// the progress callback's calls and the cursor left behind.  Both builds
// must write identical files.
#pragma once

#include <cstdio>

namespace crossbuild {

// An export of the module under test by its plain name, or null.
using Resolver = void* (*)(const char* name);

// Runs the whole table; returns the number of lines written.
int WriteDigests(Resolver resolve, std::FILE* out);

}  // namespace crossbuild
