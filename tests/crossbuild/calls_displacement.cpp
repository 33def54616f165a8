// Cross-build calls: pinch, whirl, wave, rectangular-to-polar mapping, motion blur.
#include "crossbuild/table.h"

namespace crossbuild {

void DisplacementCalls(Table& t, const std::vector<Input>& inputs) {
    (void)t;
    (void)inputs;
}

}  // namespace crossbuild
