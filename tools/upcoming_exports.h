// Exports the tool binds before the public header declares them.  When the
// header gains a declaration it must agree with this one, or the tool does
// not compile.
#pragma once

#include "teskor32.h"

#ifdef __cplusplus
extern "C" {
#endif
TESKOR_API DibHandle WINAPI QVReduceColors(DibHandle source, unsigned count, int flags);
#ifdef __cplusplus
}
#endif
