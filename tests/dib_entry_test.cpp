// Every export that takes a caller's DIB leaves no block or graphics object
// behind, whether it takes the DIB or refuses it.  The lock counts and the
// refusals themselves are checked on both builds (tests/shared).
#include "shared/dib_entries.h"
#include "support/dib_builder.h"
#include "support/leak_check.h"

#include <gtest/gtest.h>

using namespace testing_support;
using shared_cases::DibEntries;

namespace {

TEST(DibEntryPoints, LeaveNothingBehind) {
    BoxRecorder boxes;
    for (const auto& e : DibEntries()) {
        SCOPED_TRACE(e.name);
        DibGuard good(shared_cases::EntryPicture(e.bits));
        DibGuard bad(shared_cases::OneRowTooMany(e.bits));
        LeakCheck leaks{good.h, bad.h};
        EXPECT_TRUE(e.call(good));
        if (e.reads_rows) {
            EXPECT_FALSE(e.call(bad));
        }
        leaks.expect_same(e.name);
    }
}

}  // namespace
