// Cross-build calls: histogram reducer, colour increase, contrast and enhancement, halftone, merge.
#include "crossbuild/table.h"

namespace crossbuild {

void ColourCalls(Table& t, const std::vector<Input>& inputs) {
    (void)t;
    (void)inputs;
}

}  // namespace crossbuild
