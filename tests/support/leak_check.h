// Checks that a piece of work left no memory block or graphics object
// behind (native stand-in only), and no lock on the caller's blocks.
#pragma once

#include "platform/platform.h"
#include "support/gdi_helpers.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace testing_support {

struct LeakCheck {
    size_t blocks = PlatformLiveBlocks();
    size_t objects = PlatformLiveGdiObjects();
    // The caller's blocks: unlocked now, and must be unlocked again after.
    std::vector<HGLOBAL> watched;

    LeakCheck() = default;
    LeakCheck(std::initializer_list<HGLOBAL> caller_blocks) : watched(caller_blocks) {
        for (HGLOBAL h : watched) EXPECT_TRUE(IsUnlocked(h)) << "a watched block is locked to begin with";
    }
    void expect_same(const char* where) const {
        EXPECT_EQ(PlatformLiveBlocks(), blocks) << where;
        EXPECT_EQ(PlatformLiveGdiObjects(), objects) << where;
        for (HGLOBAL h : watched) EXPECT_TRUE(IsUnlocked(h)) << where << ": the caller's block is left locked";
    }
};

}  // namespace testing_support
