// The Win32 platform layer: the module's own instance handle (the dialog
// resource lives there) and the readability probe.  Memory, message boxes,
// cursors and dialogs are the system's own.
#include "platform/platform.h"

// The linker places this symbol at the load address of the image it is
// linked into: for TESKOR32.dll that is the module's instance handle.
extern "C" IMAGE_DOS_HEADER __ImageBase;

HINSTANCE PlatformModule() { return reinterpret_cast<HINSTANCE>(&__ImageBase); }

bool PlatformBlockSize(const void* p, size_t* size) {
    HGLOBAL h = p ? GlobalHandle(p) : nullptr;
    if (!h) return false;
    *size = GlobalSize(h);
    return true;
}

bool PlatformReadable(const void* p, size_t n) {
    if (!p) return false;
    if (n == 0) return true;
    return !IsBadReadPtr(p, n);
}
