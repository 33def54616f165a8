// Runs the registered tests against TESKOR32.dll and, with --crossbuild,
// writes the digests of the shared call table: to FILE as the process starts
// (x87 at 64-bit precision, as this runtime sets it) and to FILE.pc53 with
// the x87 precision at 53 bits, as programs of other compilers run.  Both
// must equal the native digests.
//   teskor32_wintests [--module PATH] [--filter TEXT] [--crossbuild FILE]
#include "harness.h"

#include "crossbuild/crossbuild.h"
#include "watchers.h"

#include <float.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace harness {
namespace {

// Collects tests from static registrars before main starts, then loads the module, runs the tests
// whose family.name contains the filter and optionally writes the digest files. Failures go into
// one global counter, and main compares it before and after each test to judge that test. The
// watchers run from after the module is loaded until the digests are written, and message boxes
// they did not expect make the run fail. Exit code 2 means bad arguments and 1 any failure.
struct Test {
    const char* family;
    const char* name;
    TestFn fn;
};
// Built on first use. Registrars in other source files run during static initialization in no
// fixed order, and a plain global vector might not be constructed yet when they add to it.
std::vector<Test>& Tests() {
    static std::vector<Test> t;
    return t;
}
int g_failures = 0;
HMODULE g_module = nullptr;
// Read when Module first loads the library, so a new path has to be set before that call.
std::string g_module_path = "TESKOR32.dll";

// Gives null for a missing name without counting a failure, unlike Raw.
void* ResolveExport(const char* name) { return reinterpret_cast<void*>(GetProcAddress(Module(), name)); }

}  // namespace

Registrar::Registrar(const char* family, const char* name, TestFn fn) { Tests().push_back({family, name, fn}); }

void Fail(const char* file, int line, const std::string& what) {
    ++g_failures;
    const char* base = std::strrchr(file, '/');
    std::printf("  %s:%d: %s\n", base ? base + 1 : file, line, what.c_str());
    // Flushed at once so that the line is not lost if the test crashes afterwards.
    std::fflush(stdout);
}

HMODULE Module() {
    if (!g_module) g_module = LoadLibraryA(g_module_path.c_str());
    return g_module;
}

FARPROC Raw(const char* name) {
    FARPROC p = Module() ? GetProcAddress(Module(), name) : nullptr;
    if (!p) Fail(__FILE__, __LINE__, std::string("export missing: ") + name);
    return p;
}

}  // namespace harness

int main(int argc, char** argv) {
    using namespace harness;
    std::string filter, crossbuild_out;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option given last without its value fails this test and ends in the usage message.
        if (a == "--module" && i + 1 < argc)
            g_module_path = argv[++i];
        else if (a == "--filter" && i + 1 < argc)
            filter = argv[++i];
        else if (a == "--crossbuild" && i + 1 < argc)
            crossbuild_out = argv[++i];
        else {
            std::fprintf(stderr, "usage: %s [--module PATH] [--filter TEXT] [--crossbuild FILE]\n", argv[0]);
            return 2;
        }
    }
    if (!Module()) {
        std::printf("cannot load %s (error %lu)\n", g_module_path.c_str(), GetLastError());
        return 1;
    }
    StartWatchers();

    int run = 0, failed = 0;
    for (const Test& t : Tests()) {
        const std::string full = std::string(t.family) + "." + t.name;
        if (!filter.empty() && full.find(filter) == std::string::npos) continue;
        // Several failed checks in one test raise the counter several times but count as one
        // failed test.
        const int before = g_failures;
        std::printf("[ RUN  ] %s\n", full.c_str());
        std::fflush(stdout);
        t.fn();
        ++run;
        if (g_failures != before) ++failed;
        std::printf("[ %s ] %s\n", g_failures != before ? "FAIL" : " OK ", full.c_str());
        std::fflush(stdout);
    }

    int rc = 0;
    if (!crossbuild_out.empty()) {
        // A zero mask changes nothing and just returns the current control word.
        const unsigned control = _control87(0, 0);
        for (const std::string& path : {crossbuild_out, crossbuild_out + ".pc53"}) {
            if (path != crossbuild_out) _control87(_PC_53, _MCW_PC);
            // Binary mode keeps line ends as written, so the files can be compared byte for byte.
            std::FILE* out = std::fopen(path.c_str(), "wb");
            if (!out) {
                std::printf("cannot write %s\n", path.c_str());
                rc = 1;
                // A file that cannot be opened makes the run fail, but the other one is still
                // tried.
                continue;
            }
            const int lines = crossbuild::WriteDigests(ResolveExport, out);
            std::fclose(out);
            std::printf("crossbuild: %d calls written to %s\n", lines, path.c_str());
        }
        // The mask limits the restore to the precision bits.
        _control87(control, _MCW_PC);
    }
    StopWatchers();

    if (UnexpectedBoxes()) {
        std::printf("%d unexpected message box(es)\n", UnexpectedBoxes());
        rc = 1;
    }
    std::printf("%d test(s) run, %d failed\n", run, failed);
    std::fflush(stdout);
    return failed || rc ? 1 : 0;
}
