// The library's maths functions give the same bits whatever precision the
// caller left the x87 unit at: they compute in SSE2 only.  The digests at the
// precision the process starts with are compared with the native build's by
// the cross-build table.
#include "harness.h"

#include "crossbuild/calls_maths.h"

#include <float.h>

namespace {

TEST_CASE(Maths, SameBitsAtEveryX87Precision) {
    const unsigned saved = _control87(0, 0);
    const std::vector<std::string> start = crossbuild::MathsDigests();
    REQUIRE(!start.empty());
    for (unsigned precision : {_PC_24, _PC_53, _PC_64}) {
        _control87(precision, _MCW_PC);
        const std::vector<std::string> lines = crossbuild::MathsDigests();
        _control87(saved, _MCW_PC);
        CHECK_EQ(lines.size(), start.size());
        for (size_t i = 0; i < lines.size() && i < start.size(); ++i) CHECK_EQ(lines[i], start[i]);
    }
}

}  // namespace
