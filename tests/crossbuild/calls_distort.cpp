// Cross-build calls: curl, warp, edge.
#include "crossbuild/table.h"

namespace crossbuild {

void DistortCalls(Table& t, const std::vector<Input>& inputs) {
    (void)t;
    (void)inputs;
}

}  // namespace crossbuild
