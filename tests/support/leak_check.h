// Checks that a piece of work left no memory block or graphics object
// behind (native stand-in only).
#pragma once

#include "platform/platform.h"

#include <gtest/gtest.h>

namespace testing_support {

struct LeakCheck {
    size_t blocks = PlatformLiveBlocks();
    size_t objects = PlatformLiveGdiObjects();
    void expect_same(const char* where) const {
        EXPECT_EQ(PlatformLiveBlocks(), blocks) << where;
        EXPECT_EQ(PlatformLiveGdiObjects(), objects) << where;
    }
};

}  // namespace testing_support
