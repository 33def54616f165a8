// Runs the cases shared with the Windows test program (tests/shared) as
// native tests, one test a case.
#include "shared/checks.h"

#include <gtest/gtest.h>

namespace shared_cases {
void PrintTo(const Case& c, std::ostream* os) { *os << c.family << "." << c.name; }
}  // namespace shared_cases

namespace {

void GtestFail(const char* file, int line, const std::string& what) { ADD_FAILURE_AT(file, line) << what; }

class Shared : public ::testing::TestWithParam<shared_cases::Case> {};

TEST_P(Shared, Case) { GetParam().run(GtestFail); }

INSTANTIATE_TEST_SUITE_P(Both, Shared, ::testing::ValuesIn(shared_cases::All()),
                         [](const ::testing::TestParamInfo<shared_cases::Case>& info) {
                             return std::string(info.param.family) + "_" + info.param.name;
                         });

}  // namespace
