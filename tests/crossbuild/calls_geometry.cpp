// Cross-build calls: resampling copy, rotation and mirroring.
#include "crossbuild/table.h"

namespace crossbuild {

void GeometryCalls(Table& t, const std::vector<Input>& inputs) {
    (void)t;
    (void)inputs;
}

}  // namespace crossbuild
