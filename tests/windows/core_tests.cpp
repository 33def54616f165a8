// DIB information on real global memory: what only the system shows.
#include "harness.h"
#include "support/dib_builder.h"

#include <vector>

using namespace testing_support;

namespace {

TEST_CASE(Core, UnreadableHeaderGivesNothingWithoutBox) {
    BoxRecorder boxes;
    CHECK(EXPORT(GetDIBBits)(nullptr) == nullptr);
    CHECK_EQ(EXPORT(GetColorsInPalette)(nullptr), DWORD{0});
    const auto* low = reinterpret_cast<const BITMAPINFOHEADER*>(uintptr_t{16});
    CHECK_EQ(EXPORT(GetColorsInPalette)(low), DWORD{0});
    CHECK(EXPORT(GetDIBBits)(low) == nullptr);
    // A header that runs from a committed page into a reserved one.
    auto* region = static_cast<BYTE*>(VirtualAlloc(nullptr, 8192, MEM_RESERVE, PAGE_NOACCESS));
    REQUIRE(region && VirtualAlloc(region, 4096, MEM_COMMIT, PAGE_READWRITE));
    const auto* edge = reinterpret_cast<const BITMAPINFOHEADER*>(region + 4096 - 20);
    CHECK_EQ(EXPORT(GetColorsInPalette)(edge), DWORD{0});
    CHECK(EXPORT(GetDIBBits)(edge) == nullptr);
    VirtualFree(region, 0, MEM_RELEASE);
    CHECK(boxes.boxes.empty());
}

// The rest of the core cases run on both builds (tests/shared).
TEST_CASE(Core, CopyIsAnOrdinaryMovableBlock) {
    DibGuard src(MakeDib({.width = 3, .height = 2, .bits = 24}));
    DibGuard copy(EXPORT(CopyDIB)(src));
    REQUIRE(copy.h);
    CHECK((GlobalFlags(copy) & GMEM_DISCARDABLE) == 0);
    CHECK_EQ(GlobalFlags(copy) & GMEM_LOCKCOUNT, UINT{0});
}

}  // namespace
