// Cross-build calls: mosaic tiles.
#include "crossbuild/table.h"

namespace crossbuild {

void MosaicCalls(Table& t, const std::vector<Input>& inputs) {
    (void)t;
    (void)inputs;
}

}  // namespace crossbuild
