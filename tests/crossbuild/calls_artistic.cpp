// Cross-build calls: oil painting, noise, spray, jiggle, pixel fix.
#include "crossbuild/table.h"

namespace crossbuild {

void ArtisticCalls(Table& t, const std::vector<Input>& inputs) {
    (void)t;
    (void)inputs;
}

}  // namespace crossbuild
