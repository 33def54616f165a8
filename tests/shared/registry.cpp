/*
 * Function-local statics are built on first use, so a Registrar can add its case during static
 * initialisation in any order.
 */
#include "shared/checks.h"

namespace shared_cases {

std::vector<Case>& All() {
    static std::vector<Case> cases;
    return cases;
}

Registrar::Registrar(const char* family, const char* name, void (*run)(FailFn)) { All().push_back({family, name, run}); }

std::string& Context() {
    static std::string context;
    return context;
}

}  // namespace shared_cases
