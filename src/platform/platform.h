// The one platform header of the library's sources.  On Windows it brings
// in the real Win32 interface; elsewhere the stand-in declared by the public
// header.  It adds the few internal platform services the library needs.
#pragma once

#include "teskor32.h"

#ifdef _WIN32
// <windows.h> keeps the 16-bit pointer qualifiers near and far as empty
// macros; in the library's own sources they are ordinary words.
#undef near
#undef far
#endif

#include <cstddef>
#include <cstdint>
#ifndef _WIN32
#include <vector>
#endif

static_assert(sizeof(LONG) == 4 && sizeof(DWORD) == 4, "LONG and DWORD must be 32-bit");
static_assert(sizeof(BITMAPINFOHEADER) == 40, "packed DIB header is 40 bytes");
static_assert(sizeof(RGBQUAD) == 4 && sizeof(PALETTEENTRY) == 4, "colour entries are 4 bytes");

// Instance handle of this module (the dialog resource lives there).
HINSTANCE PlatformModule();

// True when n bytes at p can be read without a fault.
bool PlatformReadable(const void* p, size_t n);

// The size of the global memory block that starts at p (a pointer from
// GlobalLock); false when p starts no block.
bool PlatformBlockSize(const void* p, size_t* size);

#ifndef _WIN32
// One static control of an in-memory dialog template.
struct DialogControl {
    int id;
    DWORD style;
    short x, y, cx, cy;
    const char* text;  // null for none
};

// An in-memory dialog template, the stand-in for a dialog resource.
struct DialogTemplate {
    WORD resource_id;
    DWORD style;
    short x, y, cx, cy;
    const char* title;
    int font_points;
    const char* font_face;
    const DialogControl* controls;
    int control_count;
};

// Dialog templates are the library's own resources; the stand-in's
// CreateDialogParamA finds them here (null when there is none with that id).
const DialogTemplate* FindDialogTemplate(WORD resource_id);

// Kind of a graphics handle (0 when it is none), as on Windows.
#define OBJ_DC 3
#define OBJ_REGION 8
#define OBJ_MEMDC 10
DWORD GetObjectType(HGDIOBJ h);

// Stand-in bookkeeping, for the library's own tests.
size_t PlatformLiveBlocks();
// Lets the next n GlobalAlloc and GlobalReAlloc calls succeed and fails the
// rest; n < 0 fails none.
void PlatformFailAllocationsAfter(long n);
size_t PlatformLiveWindows();
// Copies the title or a control's rectangle/style of a stand-in dialog.
bool PlatformDialogInfo(HWND dialog, const char** title, DWORD* style);
bool PlatformDialogControl(HWND dialog, int index, DialogControl* out, const char** current_text);
int PlatformDialogControlCount(HWND dialog);
// Changes of a stand-in dialog (its creation, each text set) since it was
// last painted with UpdateWindow; -1 when it is no dialog.
int PlatformDialogUnpainted(HWND dialog);
// Counts every SetCursor call and remembers the sequence of cursors set.
unsigned PlatformCursorSetCount();

// Graphics stand-in bookkeeping: bitmaps, DCs, palettes and regions alive
// (stock objects not counted).
size_t PlatformLiveGdiObjects();
// One BitBlt or StretchBlt onto a recorded DC, with the clip region in force.
struct PlatformCopy {
    int x, y, w, h;  // destination rectangle as passed
    int src_x, src_y, src_w, src_h;
    DWORD rop;
    BOOL result;
    bool clipped;             // a clip region was selected
    std::vector<POINT> clip;  // the polygon that region was made from
};
// Starts recording the copies onto dc with an empty log (null stops).
void PlatformRecordCopies(HDC dc);
std::vector<PlatformCopy> PlatformRecordedCopies();
// Lets the first n copies (BitBlt, StretchBlt) run and fails the rest;
// n < 0 fails none.  Likewise for CreatePolygonRgn.
void PlatformFailCopiesAfter(int n);
void PlatformFailRegionsAfter(int n);
#endif
