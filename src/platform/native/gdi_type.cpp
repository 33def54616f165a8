// GetObjectType of the graphics stand-in (internal: the library uses it to
// tell bitmaps, palettes and device contexts from other handles).
#include "platform/native/gdi_internal.h"

DWORD GetObjectType(HGDIOBJ h) {
    std::lock_guard<std::recursive_mutex> guard(gdi::Lock());
    if (gdi::FindBitmap(h)) return OBJ_BITMAP;
    if (gdi::FindPalette(h)) return OBJ_PAL;
    if (gdi::Dc* dc = gdi::FindDc(static_cast<HDC>(h))) return dc->memory ? OBJ_MEMDC : OBJ_DC;
    if (gdi::FindRegion(h)) return OBJ_REGION;
    return 0;
}
