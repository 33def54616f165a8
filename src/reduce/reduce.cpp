// Placeholder until the reducer lands.
#include "reduce/reduce.h"

DibHandle ReduceColors(DibHandle, unsigned, unsigned) { return nullptr; }
