// Writes the cross-build digests of the native library.
//   crossbuild_native OUTPUT LIBRARY
#include "crossbuild/crossbuild.h"

#include <dlfcn.h>

#include <cstdio>

namespace {
// Loads the library named by the second argument and writes the call table's lines to the file
// named by the first. Resolve has no parameter for the library, so the handle is a global that
// must be set before WriteDigests runs.
void* g_library = nullptr;
void* Resolve(const char* name) { return dlsym(g_library, name); }
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTPUT LIBRARY\n", argv[0]);
        return 2;
    }
    g_library = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (!g_library) {
        std::fprintf(stderr, "cannot load %s: %s\n", argv[2], dlerror());
        return 1;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    const int lines = crossbuild::WriteDigests(Resolve, out);
    std::fclose(out);
    std::printf("crossbuild: %d calls written to %s\n", lines, argv[1]);
    return 0;
}
