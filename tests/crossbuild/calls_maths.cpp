// Cross-build calls: the library's own maths functions.
#include "crossbuild/table.h"

namespace crossbuild {

void MathsCalls(Table& t, const std::vector<Input>& inputs) {
    (void)t;
    (void)inputs;
}

}  // namespace crossbuild
