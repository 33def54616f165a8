// Runs the cases shared with the native tests (tests/shared) on the module.
#include "harness.h"
#include "shared/checks.h"

#include <cstdio>

namespace {

TEST_CASE(Shared, EveryCase) {
    for (const shared_cases::Case& c : shared_cases::All()) {
        std::printf("  shared %s.%s\n", c.family, c.name);
        std::fflush(stdout);
        c.run(harness::Fail);
    }
}

}  // namespace
