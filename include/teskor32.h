/*
 * TESKOR32 image-processing library: public interface.
 *
 * On Windows this header includes <windows.h> and declares the exports of
 * TESKOR32.dll (all __stdcall, plain names).  Elsewhere it declares the
 * Windows types the interface uses and the platform stand-in that
 * libteskor32.so provides under the Windows names (global memory, message
 * boxes, cursors, the progress dialog and a small graphics device layer).
 */
#ifndef TESKOR32_H
#define TESKOR32_H

#ifdef _WIN32
#include <windows.h>
#define TESKOR_API
#else
#include <stddef.h>
#include <stdint.h>

#if defined(TESKOR_BUILD)
#define TESKOR_API __attribute__((visibility("default")))
#else
#define TESKOR_API
#endif

/* ---- Windows types as the native build defines them ------------------ */
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef int32_t INT;
typedef int32_t BOOL;
typedef int16_t SHORT;
typedef char CHAR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef intptr_t INT_PTR;
typedef size_t SIZE_T;
typedef DWORD COLORREF;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;

typedef void* HANDLE;
typedef HANDLE HGLOBAL;
typedef HANDLE HGDIOBJ;
#define TESKOR_DECLARE_HANDLE(name) \
    struct name##__ {                \
        int unused;                  \
    };                               \
    typedef struct name##__* name
TESKOR_DECLARE_HANDLE(HBITMAP);
TESKOR_DECLARE_HANDLE(HPALETTE);
TESKOR_DECLARE_HANDLE(HDC);
TESKOR_DECLARE_HANDLE(HWND);
TESKOR_DECLARE_HANDLE(HCURSOR);
TESKOR_DECLARE_HANDLE(HRGN);
TESKOR_DECLARE_HANDLE(HINSTANCE);
#undef TESKOR_DECLARE_HANDLE
typedef HINSTANCE HMODULE;

#define WINAPI
#define CALLBACK
#define __cdecl
#define __stdcall

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *LPRECT;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *LPPOINT;

typedef struct tagRGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER, *LPBITMAPINFOHEADER;

typedef struct tagBITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
} BITMAPINFO, *LPBITMAPINFO;

typedef struct tagPALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
} PALETTEENTRY;

typedef struct tagLOGPALETTE {
    WORD palVersion;
    WORD palNumEntries;
    PALETTEENTRY palPalEntry[1];
} LOGPALETTE;

typedef struct tagBITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
} BITMAP;

typedef INT_PTR (*DLGPROC)(HWND, UINT, WPARAM, LPARAM);

/* ---- constants ---------------------------------------------------------- */
#define GMEM_FIXED 0x0000
#define GMEM_MOVEABLE 0x0002
#define GMEM_ZEROINIT 0x0040
#define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)

#define MB_OK 0x00000000
#define MB_ICONWARNING 0x00000030
#define MB_ICONEXCLAMATION 0x00000030
#define MB_TASKMODAL 0x00002000
#define IDOK 1

#define MAKEINTRESOURCEA(i) ((LPSTR)(uintptr_t)(WORD)(i))
#define MAKEINTRESOURCE(i) MAKEINTRESOURCEA(i)
#define IS_INTRESOURCE(p) ((((uintptr_t)(p)) >> 16) == 0)
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_WAIT MAKEINTRESOURCEA(32514)

#define WM_INITDIALOG 0x0110

#define BI_RGB 0
#define BI_RLE8 1
#define BI_RLE4 2
#define DIB_RGB_COLORS 0
#define DIB_PAL_COLORS 1
#define CBM_INIT 0x04
#define SRCCOPY 0x00CC0020
#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4
#define ALTERNATE 1
#define WINDING 2
#define DEFAULT_PALETTE 15
#define BITSPIXEL 12
#define PLANES 14
#define NUMCOLORS 24
#define SIZEPALETTE 104
#define RASTERCAPS 38
#define RC_PALETTE 0x0100
#define MM_TEXT 1
#define CLR_INVALID 0xFFFFFFFF
#define OBJ_BITMAP 7
#define OBJ_PAL 5

#define RGB(r, g, b) ((COLORREF)(((BYTE)(r) | ((WORD)((BYTE)(g)) << 8)) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)(c))
#define GetGValue(c) ((BYTE)(((WORD)(c)) >> 8))
#define GetBValue(c) ((BYTE)((c) >> 16))

#ifdef __cplusplus
extern "C" {
#endif

/* ---- platform stand-in: memory ----------------------------------------- */
TESKOR_API HGLOBAL GlobalAlloc(UINT flags, size_t bytes);
TESKOR_API HGLOBAL GlobalReAlloc(HGLOBAL h, size_t bytes, UINT flags);
TESKOR_API void* GlobalLock(HGLOBAL h);
TESKOR_API BOOL GlobalUnlock(HGLOBAL h);
TESKOR_API size_t GlobalSize(HGLOBAL h);
TESKOR_API HGLOBAL GlobalFree(HGLOBAL h);
TESKOR_API HGLOBAL GlobalHandle(const void* p);

/* ---- platform stand-in: messages, cursors, dialogs ------------------- */
TESKOR_API int MessageBoxA(HWND owner, const char* text, const char* caption, UINT style);
TESKOR_API void SetMessageBoxHandler(int (*handler)(const char* text, const char* caption, UINT style));
TESKOR_API HCURSOR LoadCursorA(HINSTANCE instance, const char* id);
TESKOR_API HCURSOR SetCursor(HCURSOR cursor);
TESKOR_API HCURSOR GetCursor(void);
TESKOR_API HWND CreateDialogParamA(HINSTANCE instance, const char* templ, HWND parent, DLGPROC proc, LPARAM param);
TESKOR_API BOOL SetDlgItemTextA(HWND dialog, int control, const char* text);
TESKOR_API BOOL SetDlgItemInt(HWND dialog, int control, UINT value, BOOL is_signed);
TESKOR_API UINT GetDlgItemTextA(HWND dialog, int control, char* buffer, int max_count);
TESKOR_API BOOL DestroyWindow(HWND window);
TESKOR_API BOOL IsWindow(HWND window);
TESKOR_API BOOL UpdateWindow(HWND window);
TESKOR_API void SetDialogUpdateHandler(void (*handler)(HWND dialog, int control, const char* text));
TESKOR_API HWND GetActiveWindow(void);
TESKOR_API HWND GetFocus(void);
TESKOR_API DWORD GetTickCount(void);

/* ---- platform stand-in: graphics device -------------------------------- */
/* (declared below as the device layer grows) */
/* @@GDI-DECLARATIONS@@ */
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define RGN_ERROR 0
#define HORZRES 8
#define VERTRES 10
#define GDI_ERROR 0xFFFFFFFFu
#define MM_ANISOTROPIC 8
TESKOR_API HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits);
TESKOR_API HBITMAP CreateCompatibleBitmap(HDC hdc, int width, int height);
TESKOR_API HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                                  const BITMAPINFO* info, UINT usage);
TESKOR_API int GetObjectA(HGDIOBJ object, int size, void* out);
TESKOR_API LONG GetBitmapBits(HBITMAP hbm, LONG size, void* bits);
TESKOR_API LONG SetBitmapBits(HBITMAP hbm, DWORD size, const void* bits);
TESKOR_API int GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage);
TESKOR_API int SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, const void* bits, const BITMAPINFO* info,
                         UINT usage);
TESKOR_API HPALETTE CreatePalette(const LOGPALETTE* logical);
TESKOR_API UINT GetPaletteEntries(HPALETTE hpal, UINT start, UINT count, PALETTEENTRY* entries);
TESKOR_API HGDIOBJ GetStockObject(int index);
TESKOR_API HDC GetDC(HWND window);
TESKOR_API int ReleaseDC(HWND window, HDC hdc);
TESKOR_API HDC CreateCompatibleDC(HDC hdc);
TESKOR_API BOOL DeleteDC(HDC hdc);
TESKOR_API HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
TESKOR_API BOOL DeleteObject(HGDIOBJ object);
TESKOR_API HPALETTE SelectPalette(HDC hdc, HPALETTE hpal, BOOL force_background);
TESKOR_API UINT RealizePalette(HDC hdc);
TESKOR_API int GetDeviceCaps(HDC hdc, int index);
TESKOR_API BOOL BitBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, DWORD rop);
TESKOR_API BOOL StretchBlt(HDC dst, int x, int y, int cx, int cy, HDC src, int x1, int y1, int cx1, int cy1, DWORD rop);
TESKOR_API int StretchDIBits(HDC hdc, int x, int y, int cx, int cy, int x1, int y1, int cx1, int cy1, const void* bits,
                             const BITMAPINFO* info, UINT usage, DWORD rop);
TESKOR_API int SetDIBitsToDevice(HDC hdc, int x, int y, DWORD cx, DWORD cy, int x1, int y1, UINT start, UINT lines,
                                 const void* bits, const BITMAPINFO* info, UINT usage);
TESKOR_API COLORREF GetPixel(HDC hdc, int x, int y);
TESKOR_API int SetStretchBltMode(HDC hdc, int mode);
TESKOR_API COLORREF SetBkColor(HDC hdc, COLORREF color);
TESKOR_API int GetMapMode(HDC hdc);
TESKOR_API int SetMapMode(HDC hdc, int mode);
TESKOR_API HRGN CreatePolygonRgn(const POINT* points, int count, int mode);
TESKOR_API int SelectClipRgn(HDC hdc, HRGN region);
/* Depth of the stand-in screen: 1, 4, 8, 16, 24 or 32 (the default). */
TESKOR_API void SetScreenBitsPerPixel(int bits);

#ifdef __cplusplus
}
#endif
#endif /* !_WIN32 */

/* ---- library types ------------------------------------------------------ */
typedef HGLOBAL DibHandle;
typedef short(__cdecl* ProgressProc)(int percent);
typedef void(__cdecl* WarpFrameProc)(HGLOBAL frame);

#ifdef __cplusplus
extern "C" {
#endif

/* DIB information and copies */
/* Width in pixels (biWidth); 0 and a message box for a null DIB. */
TESKOR_API int WINAPI GetDIBWidth(DibHandle dib);
/* Height in pixels (biHeight); 0 and a message box for a null DIB. */
TESKOR_API int WINAPI GetDIBHeight(DibHandle dib);
/* Bits per pixel (biBitCount); 0 and a message box for a null DIB. */
TESKOR_API int WINAPI GetDIBBitPerPixel(DibHandle dib);
/* Colour-table entries of a locked DIB (biClrUsed, else 0 for 24 bits, else 2^bits); 0 for an unreadable pointer. */
TESKOR_API DWORD WINAPI GetColorsInPalette(const BITMAPINFOHEADER* header);
/* First pixel row of a locked DIB: header + 40 + 4 * GetColorsInPalette; null for an unreadable pointer. */
TESKOR_API BYTE* WINAPI GetDIBBits(const BITMAPINFOHEADER* header);
/* The library's version number, 0x1000. */
TESKOR_API WORD WINAPI DIBGetVersion(void);
/* New DIB with a byte copy of the whole block; null (and a message box) on failure. */
TESKOR_API DibHandle WINAPI CopyDIB(DibHandle dib);

/* In-place inversion */
/* Inverts in place (255 - v; palette pictures through their colour table); returns 1, or 0 for a bad DIB. */
TESKOR_API int WINAPI QVInvert(DibHandle dib);
/* QVInvert on the caller's bitmap and palette, replaced by new ones; 1, or -1 on failure. */
TESKOR_API int WINAPI QVInvertBMP(HBITMAP* phbm, HPALETTE* phpal);

/* Device bitmaps and DIBs */
/* New DIB of `bits` bits per pixel (0: the bitmap's own) from a device bitmap and palette; null on failure. */
TESKOR_API DibHandle WINAPI IDDBtoDIB(HBITMAP hbm, HPALETTE hpal, UINT bits);
/* New device bitmap from a DIB within a fixed memory budget (shrunk when it would not fit); null on failure. */
TESKOR_API HBITMAP WINAPI DibtoDdb2(DibHandle dib, HPALETTE hpal);
/* New device bitmap of the DIB's full size, no budget; null on failure. */
TESKOR_API HBITMAP WINAPI IDIBtoDDB(DibHandle dib, HPALETTE hpal);

/* Drawing and palettes */
/* Draws the DIB at (x, y) in device pixels, realising hpal when given; 1, or 0 after a message box. */
TESKOR_API int WINAPI DrawDIB(HDC hdc, DibHandle dib, HPALETTE hpal, int x, int y);
/* Draws the DIB stretched to cx x cy device pixels at (x, y); 1, or 0 after a message box. */
TESKOR_API int WINAPI StretchDIB(HDC hdc, DibHandle dib, HPALETTE hpal, int x, int y, int cx, int cy);
/* Draws the device bitmap at (x, y); 1, or 0 after a message box. */
TESKOR_API int WINAPI DrawDDB(HDC hdc, HBITMAP hbm, HPALETTE hpal, int x, int y);
/* Draws the device bitmap stretched to cx x cy at (x, y); 1, or 0 after a message box. */
TESKOR_API int WINAPI StretchDDB(HDC hdc, HBITMAP hbm, HPALETTE hpal, int x, int y, int cx, int cy);
/* New logical palette from the DIB's colour table (owned by the caller); null on failure. */
TESKOR_API HPALETTE WINAPI CreateDIBPalette(DibHandle dib);

/* Bit-depth conversion */
/* New 4-bit DIB with the same indices and colours; null (and a message box) on failure. */
TESKOR_API DibHandle WINAPI DIB1To4(DibHandle dib);
/* New 8-bit DIB with the same indices and colours; null (and a message box) on failure. */
TESKOR_API DibHandle WINAPI DIB4To8(DibHandle dib);
/* New 24-bit DIB, every pixel its table colour; null (and a message box) on failure. */
TESKOR_API DibHandle WINAPI DIB8To24(DibHandle dib);
/* New 8-bit DIB with the same indices and colours; null (and a message box) on failure. */
TESKOR_API DibHandle WINAPI DIB1To8(DibHandle dib);
/* New 24-bit DIB, every pixel its table colour; null (and a message box) on failure. */
TESKOR_API DibHandle WINAPI DIB1To24(DibHandle dib);
/* New 24-bit DIB, every pixel its table colour; null (and a message box) on failure. */
TESKOR_API DibHandle WINAPI DIB4To24(DibHandle dib);
/* New 1-bit black-and-white DIB by a brightness threshold with error diffusion; null on failure. */
TESKOR_API DibHandle WINAPI DIB24To1(DibHandle dib);
/* New 1-bit DIB (widened to 24 bits, then as DIB24To1); null on failure. */
TESKOR_API DibHandle WINAPI DIB8To1(DibHandle dib);
/* New 1-bit DIB (widened to 24 bits, then as DIB24To1); null on failure. */
TESKOR_API DibHandle WINAPI DIB4To1(DibHandle dib);
/* New 4-bit DIB of a fixed 16-colour table with error diffusion; null on failure. */
TESKOR_API DibHandle WINAPI DIB24To4(DibHandle dib);
/* New 4-bit DIB (widened to 24 bits, then as DIB24To4); null on failure. */
TESKOR_API DibHandle WINAPI DIB8To4(DibHandle dib);
/* flag 0: new 8-bit DIB by median cut to 256 colours with diffusion (progress dialog); else GrayDIB; null on failure. */
TESKOR_API DibHandle WINAPI DIB24To8(DibHandle dib, int flag);
/* New grey DIB: 24 bits become 8 bits with a 256-step grey table, palette DIBs get a grey table; null on failure. */
TESKOR_API DibHandle WINAPI GrayDIB(DibHandle dib);

/* Brightness and gamma (in place) */
/* Adds `amount` (colour levels, -255 to 255 matter) to every component in place, clamped; 1, or 0 for a bad DIB. */
TESKOR_API int WINAPI QVBrightness(DibHandle dib, int amount);
/* QVBrightness on the caller's bitmap and palette, replaced by new ones; 1, or -1 on failure. */
TESKOR_API int WINAPI QVBrightnessBMP(HBITMAP* phbm, HPALETTE* phpal, int amount);
/* Gamma curve in place, `gamma` in tenths (10 or less: unchanged, 30 and more: 3.0); 1, or 0 for a bad DIB. */
TESKOR_API int WINAPI QVGamma(DibHandle dib, int gamma);
/* QVGamma on the caller's bitmap and palette, replaced by new ones; 1, or -1 on failure. */
TESKOR_API int WINAPI QVGammaBMP(HBITMAP* phbm, HPALETTE* phpal, int gamma);

/* Neighbourhood filters */
/* New DIB, the area (pixels, top-down, right/bottom exclusive) blurred over a 2*(size/2)+1 window; null on failure. */
TESKOR_API DibHandle WINAPI Blur(DibHandle src, int size, RECT* area, ProgressProc cb);
/* Blur on the caller's bitmap (flag 1: reduce with diffusion); 1, or -1 on failure. */
TESKOR_API int WINAPI BlurBMP(HBITMAP* phbm, HPALETTE* phpal, int size, RECT* area, int flag, ProgressProc cb);
/* BlurBMP over the whole bitmap, no callback; 1, or -1 on failure. */
TESKOR_API int WINAPI VBlurBMP(HBITMAP* phbm, HPALETTE* phpal, int size, int flag);
/* New DIB, the area as black and white bars in bands of `band` rows (at least 1); null on failure. */
TESKOR_API DibHandle WINAPI Engrave(DibHandle src, int band, RECT* area, ProgressProc cb);
/* Engrave on the caller's bitmap (flag 1: reduce with diffusion); 1, or -1 on failure. */
TESKOR_API int WINAPI EngraveBMP(HBITMAP* phbm, HPALETTE* phpal, int band, RECT* area, int flag, ProgressProc cb);
/* EngraveBMP over the whole bitmap, no callback; 1, or -1 on failure. */
TESKOR_API int WINAPI VEngraveBMP(HBITMAP* phbm, HPALETTE* phpal, int band, int flag);
/* New DIB, the area sharpened against its 3 x 3 mean, `strength` in tenths (not 10); null on failure. */
TESKOR_API DibHandle WINAPI Better(DibHandle src, int strength, RECT* area, ProgressProc cb);
/* Better on the caller's bitmap (flag 1: reduce with diffusion); 1, or -1 on failure. */
TESKOR_API int WINAPI BetterBMP(HBITMAP* phbm, HPALETTE* phpal, int strength, RECT* area, int flag, ProgressProc cb);
/* BetterBMP over the whole bitmap, `strength` truncated toward zero; 1, or -1 on failure. */
TESKOR_API int WINAPI VBetterBMP(HBITMAP* phbm, HPALETTE* phpal, double strength, int flag);
/* New DIB, the area's colours moved `percent` toward their grey; null on failure. */
TESKOR_API DibHandle WINAPI Bled(DibHandle src, int percent, RECT* area, ProgressProc cb);
/* Bled on the caller's bitmap (flag 1: reduce with diffusion); 1, or -1 on failure. */
TESKOR_API int WINAPI BledBMP(HBITMAP* phbm, HPALETTE* phpal, int percent, RECT* area, int flag, ProgressProc cb);
/* BledBMP over the whole bitmap, `percent` truncated toward zero; 1, or -1 on failure. */
TESKOR_API int WINAPI VBledBMP(HBITMAP* phbm, HPALETTE* phpal, double percent, int flag);

/* Screen transitions */
/* Reveals the bitmap on hdc in vertical strips `len` pixels wide, `delay` ms a step; 0 on bad arguments. */
TESKOR_API BOOL WINAPI FXSkipHorizontal(HDC hdc, HBITMAP hbm, int len, int delay);
/* Reveals the bitmap on hdc in horizontal strips `len` pixels high, `delay` ms a step; 0 on bad arguments. */
TESKOR_API BOOL WINAPI FXSkipVertical(HDC hdc, HBITMAP hbm, int len, int delay);
/* Reveals the bitmap in anti-diagonal rows of len x len squares, `delay` ms a step; 0 on bad arguments. */
TESKOR_API BOOL WINAPI FXSkipDiagonalSquares(HDC hdc, HBITMAP hbm, int len, int delay);
/* Reveals the bitmap in diagonal bands `len` pixels thick, `delay` ms a step; 0 on bad arguments. */
TESKOR_API BOOL WINAPI FXSkipDiagonals(HDC hdc, HBITMAP hbm, int len, int delay);
/* Reveals the bitmap in shrinking one-pixel rectangle outlines, `delay` ms a step; 0 on bad arguments. */
TESKOR_API BOOL WINAPI FXSkipRectangles(HDC hdc, HBITMAP hbm, int delay);

/* Colour and tone: histogram reducer, colour increase, contrast, halftone, merge */
/* New DIB of at most count colours (histogram median cut): 4-bit up to 16, 8-bit up to 256, 1-bit black/white for 2;
   flags 1 ordered dither (count 2), 2 Burkes (count 2) or Floyd-Steinberg, 4 Floyd-Steinberg, 8 grey; null on failure. */
TESKOR_API DibHandle WINAPI QVReduceColors(DibHandle src, unsigned count, int flags);
/* QVReduceColors on *phbm, replaced by a new bitmap (an 8-bit one with a new palette in *phpal); 1, or -1. */
TESKOR_API int WINAPI QVReduceColorsBMP(HBITMAP* phbm, HPALETTE* phpal, unsigned count, int flags);
/* New 4-, 8- or 24-bit DIB (newBits) of a 1-, 4- or 8-bit DIB, same colours; null unless newBits > source depth. */
TESKOR_API DibHandle WINAPI QVIncreaseColors(DibHandle src, int newBits);
/* QVIncreaseColors on *phbm read at its own depth, replaced by a new bitmap; 1, or -1 (*phbm kept). */
TESKOR_API int WINAPI QVIncreaseColorsBMP(HBITMAP* phbm, HPALETTE* phpal, int newBits);
/* New 24-bit DIB, each component stretched to 0..255 inside area; cb cannot cancel; null on failure. */
TESKOR_API DibHandle WINAPI AutoContrast(DibHandle src, RECT* area, ProgressProc cb);
/* AutoContrast on *phbm, replaced by a new bitmap; flag 1 dithers any reduction to 4/8 bits; 1, or -1 (*phbm kept). */
TESKOR_API int WINAPI AutoContrastBMP(HBITMAP* phbm, HPALETTE* phpal, RECT* area, int flag, ProgressProc cb);
/* AutoContrastBMP over the whole bitmap, no callback; 1, or -1. */
TESKOR_API int WINAPI VAutoContrastBMP(HBITMAP* phbm, HPALETTE* phpal, int flag);
/* New 24-bit DIB with gamma, brightness (-255..256 levels) and contrast (-127..127) applied inside area; gamma per
   component in tenths (10 = unchanged, at least 1); cb is never called; null on failure. */
TESKOR_API DibHandle WINAPI Enhance(DibHandle src, int brightness, int contrast, int gammaBlue, int gammaGreen,
                                    int gammaRed, RECT* area, ProgressProc cb);
/* Enhance on *phbm, replaced by a new bitmap; flag 1 dithers any reduction to 4/8 bits; 1, or -1 (*phbm kept). */
TESKOR_API int WINAPI EnhanceBMP(HBITMAP* phbm, HPALETTE* phpal, int brightness, int contrast, int gammaBlue,
                                 int gammaGreen, int gammaRed, RECT* area, int flag, ProgressProc cb);
/* EnhanceBMP over the whole bitmap, no callback; 1, or -1. */
TESKOR_API int WINAPI VEnhanceBMP(HBITMAP* phbm, HPALETTE* phpal, int brightness, int contrast, int gammaBlue,
                                  int gammaGreen, int gammaRed, int flag);
/* New 24-bit DIB with the pixels inside area turned grey; cb is never called; null on failure. */
TESKOR_API DibHandle WINAPI GrayArea(DibHandle src, RECT* area, ProgressProc cb);
/* GrayArea on *phbm, replaced by a new bitmap; flag 1 dithers any reduction to 4/8 bits; 1, or -1 (*phbm kept). */
TESKOR_API int WINAPI GrayAreaBMP(HBITMAP* phbm, HPALETTE* phpal, RECT* area, int flag, ProgressProc cb);
/* GrayAreaBMP over the whole bitmap, no callback; 1, or -1. */
TESKOR_API int WINAPI VGrayAreaBMP(HBITMAP* phbm, HPALETTE* phpal, int flag);
/* New DIB screened to bytes 0/255 by a cell x cell pixel screen (cell 1..128) at angle degrees (float); shape 0 round,
   1 elliptical, 2 square, 3 diamond, 4 line, 5 cross; 24- or 8-bit source; cb cannot cancel; null on failure. */
TESKOR_API DibHandle WINAPI HToneImage(DibHandle src, int cell, float angle, int shape, ProgressProc cb);
/* HToneImage on *phbm, replaced by a new bitmap (reduced back undithered to 4/8 bits); 1, or -1 (*phbm kept). */
TESKOR_API int WINAPI HToneImageBMP(HBITMAP* phbm, HPALETTE* phpal, int cell, float angle, int shape, ProgressProc cb);
/* New copy of 24-bit base with 24-bit overlay at rowOffset, columnOffset (pixels from the top left, may be negative):
   overlay bytes 255 are transparent, 0 take the fill colour (levels, low 8 bits); null on failure. */
TESKOR_API DibHandle WINAPI MergeDib(DibHandle base, DibHandle overlay, int fillRed, int fillGreen, int fillBlue,
                                     int rowOffset, int columnOffset);
/* MergeDib of *phbm and the overlay bitmap (offsets, fill as MergeDib), *phbm replaced by a new bitmap;
   flag 1 dithers any reduction to 4/8 bits; 1, or -1 (*phbm kept). */
TESKOR_API int WINAPI MergeBMP(HBITMAP* phbm, HPALETTE* phpal, HBITMAP overlay, HPALETTE overlayPalette, int flag,
                               int fillRed, int fillGreen, int fillBlue, int rowOffset, int columnOffset);


/* Geometric transforms: resampling copy, rotation, mirroring */
/* QVImageCopy flags, one at a time, for 1-bit sources whose width is not enlarged.
   COPY_AND: an output bit is set only if every bit of its block is set. */
#define COPY_AND 0x01
/* COPY_OR: an output bit is set if any bit of its block is set. */
#define COPY_OR 0x02
/* COPY_GRAY16: 4-bit 16-level grey result from the count of set bits per block (only when the height shrinks). */
#define COPY_GRAY16 0x10
/* COPY_GRAY256: 8-bit 256-level grey result, likewise. */
#define COPY_GRAY256 0x20
/* New DIB of rect (top-down, right and bottom inclusive; null = whole picture) at width x height pixels (0 = the
   rect's own) by repeating or point sampling, same depth unless COPY_GRAY*; null on failure or a rect outside. */
TESKOR_API DibHandle WINAPI QVImageCopy(DibHandle src, int width, int height, RECT* rect, int flags);
/* QVImageCopy on *phbm via 24 bits (flags have no effect), replaced by a new bitmap reduced back undithered
   to 4/8 bits; 1, or -1 (*phbm kept). */
TESKOR_API int WINAPI QVImageCopyBMP(HBITMAP* phbm, HPALETTE* phpal, int width, int height, RECT* rect, int flags);
/* New DIB of rect (right/bottom exclusive, null = whole) turned by angle degrees, sized to fit, same depth; background
   a COLORREF, or a table index in its low byte when 0x01000000 is set; null on failure or a non-finite angle. */
TESKOR_API DibHandle WINAPI QVRotate(DibHandle src, double angle, RECT* rect, COLORREF background);
/* QVRotate on *phbm at its own depth up to 8 bits (else 24), replaced by a new bitmap; 1, or -1 (*phbm kept). */
TESKOR_API int WINAPI QVRotateBMP(HBITMAP* phbm, HPALETTE* phpal, double angle, RECT* rect, COLORREF background);
/* Flips the DIB in place: upsideDown non-zero top to bottom, leftRight non-zero left to right; 1, or 0 (unchanged). */
TESKOR_API int WINAPI QVMirror(DibHandle dib, int upsideDown, int leftRight);
/* QVMirror on *phbm via 24 bits, replaced by a new bitmap reduced back undithered to 4/8 bits; 1, or -1. */
TESKOR_API int WINAPI QVMirrorBMP(HBITMAP* phbm, HPALETTE* phpal, int upsideDown, int leftRight);


/* Geometric transforms: pinch, whirl, wave, rectangular-to-polar, motion blur */
/* New 24-bit DIB with the ellipse inscribed in area pinched in (pinchAmount > 0, an exponent) or pushed out (< 0);
   cb result < 1 cancels; null on failure or cancel. */
TESKOR_API DibHandle WINAPI PinchHole(DibHandle src, double pinchAmount, RECT* area, ProgressProc cb);
/* PinchHole on *phbm, replaced by a new bitmap; flag 1 dithers any reduction to 4/8 bits; 1, or -1 (*phbm kept). */
TESKOR_API int WINAPI PinchHoleBMP(HBITMAP* phbm, HPALETTE* phpal, double pinchAmount, RECT* area, int flag, ProgressProc cb);
/* PinchHoleBMP over the whole bitmap, no callback; 1, or -1. */
TESKOR_API int WINAPI VPinchHoleBMP(HBITMAP* phbm, HPALETTE* phpal, double pinchAmount, int flag);
/* New 24-bit DIB with the ellipse inscribed in area twisted by whirlAngle degrees at its centre (positive: clockwise);
   cb result < 1 cancels; null on failure or cancel. */
TESKOR_API DibHandle WINAPI Whirl(DibHandle src, double whirlAngle, RECT* area, ProgressProc cb);
/* Whirl on *phbm, replaced by a new bitmap; flag 1 dithers any reduction to 4/8 bits; 1, or -1 (*phbm kept). */
TESKOR_API int WINAPI WhirlBMP(HBITMAP* phbm, HPALETTE* phpal, double whirlAngle, RECT* area, int flag, ProgressProc cb);
/* WhirlBMP over the whole bitmap, no callback; 1, or -1. */
TESKOR_API int WINAPI VWhirlBMP(HBITMAP* phbm, HPALETTE* phpal, double whirlAngle, int flag);
/* New 24-bit DIB, area rippled: waveAmplitude pixels, period 2 x wavelength pixels, wavePhase radians; clampToPicture
   non-zero keeps samples inside, radialMode non-zero radial (else diagonal); cb result < 1 cancels; null on failure. */
TESKOR_API DibHandle WINAPI Wave(DibHandle src, double waveAmplitude, int wavelength, double wavePhase, int clampToPicture,
                                 int radialMode, RECT* area, ProgressProc cb);
/* Wave on *phbm, replaced by a new bitmap; flag 1 dithers any reduction to 4/8 bits; 1, or -1 (*phbm kept). */
TESKOR_API int WINAPI WaveBMP(HBITMAP* phbm, HPALETTE* phpal, double waveAmplitude, int wavelength, double wavePhase,
                              int clampToPicture, int radialMode, RECT* area, int flag, ProgressProc cb);
/* WaveBMP over the whole bitmap, no callback; 1, or -1. */
TESKOR_API int WINAPI VWaveBMP(HBITMAP* phbm, HPALETTE* phpal, double waveAmplitude, int wavelength, double wavePhase,
                               int clampToPicture, int radialMode, int flag);
/* New 24-bit DIB with area wrapped round its centre: roundness percent (100 circle, 0 rectangle), turnDegrees degrees;
   bottomToCentre (non-zero): lowest row at centre; reverseAngle: right to left; cb result < 1 cancels; null on failure. */
TESKOR_API DibHandle WINAPI RecToPolar(DibHandle src, int roundness, int turnDegrees, int bottomToCentre, int reverseAngle,
                                       RECT* area, ProgressProc cb);
/* RecToPolar on *phbm, replaced by a new bitmap; flag 1 dithers any reduction to 4/8 bits; 1, or -1 (*phbm kept). */
TESKOR_API int WINAPI RecToPolarBMP(HBITMAP* phbm, HPALETTE* phpal, int roundness, int turnDegrees, int bottomToCentre,
                                    int reverseAngle, RECT* area, int flag, ProgressProc cb);
/* RecToPolarBMP over the whole bitmap, no callback; 1, or -1. */
TESKOR_API int WINAPI VRecToPolarBMP(HBITMAP* phbm, HPALETTE* phpal, int roundness, int turnDegrees, int bottomToCentre,
                                     int reverseAngle, int flag);
/* New 24-bit DIB, whole picture blurred: blurKind 1 zoom, 2 spin, 3 linear; blurLength samples, blurAngle degrees; area
   only centres zoom and spin; cb result < 1 cancels; null on failure, cancel or another blurKind. */
TESKOR_API DibHandle WINAPI Motion(DibHandle src, int blurLength, int blurAngle, int blurKind, RECT* area, ProgressProc cb);
/* Motion on *phbm, replaced by a new bitmap; -1 at once for a blurKind other than 1..3;
   flag 1 dithers any reduction to 4/8 bits; 1, or -1 (*phbm kept). */
TESKOR_API int WINAPI MotionBMP(HBITMAP* phbm, HPALETTE* phpal, int blurLength, int blurAngle, int blurKind, RECT* area,
                                int flag, ProgressProc cb);
/* MotionBMP over the whole bitmap, no callback; 1, or -1. */
TESKOR_API int WINAPI VMotionBMP(HBITMAP* phbm, HPALETTE* phpal, int blurLength, int blurAngle, int blurKind, int flag);


/* Surface distortions and edges: curl, warp, edge */
/* New 24-bit DIB with a corner of area curled back like a page; ints are switches (low 16 bits) or levels (low 8 bits:
   colour 1 red1.., colour 2 red2..); opacity 0..1 weights the back colour; cb cannot cancel; null on failure. */
TESKOR_API DibHandle WINAPI Curl(DibHandle src, int uncoverColour1, int uncoverColour2, int keepUncovered,
                                 int backColour1, int spare1, double opacity, int shadow, int flipBoth, int flipRows,
                                 int flipColumns, int spare2, int alongWidth, int transpose, int red2, int green2,
                                 int blue2, int red1, int green1, int blue1, RECT* area, ProgressProc cb);
/* Curl on *phbm, replaced by a new bitmap; flag 1 dithers any reduction to 4/8 bits; 1, or -1 (*phbm kept). */
TESKOR_API int WINAPI CurlBMP(HBITMAP* phbm, HPALETTE* phpal, int uncoverColour1, int uncoverColour2,
                              int keepUncovered, int backColour1, int spare1, double opacity, int shadow, int flipBoth,
                              int flipRows, int flipColumns, int spare2, int alongWidth, int transpose, int red2,
                              int green2, int blue2, int red1, int green1, int blue1, RECT* area, int flag,
                              ProgressProc cb);
/* CurlBMP over the whole bitmap, no callback; 1, or -1. */
TESKOR_API int WINAPI VCurlBMP(HBITMAP* phbm, HPALETTE* phpal, int uncoverColour1, int uncoverColour2,
                               int keepUncovered, int backColour1, int spare1, double opacity, int shadow, int flipBoth,
                               int flipRows, int flipColumns, int spare2, int alongWidth, int transpose, int red2,
                               int green2, int blue2, int red1, int green1, int blue1, int flag);
/* New 24-bit DIB smeared along contours of hue (hueMap 1), saturation (saturationMap 1) or lightness: force percent,
   turn degrees, passes, jitter random amplitude; frameCb gets each pass's result; cb cannot cancel; null on failure. */
TESKOR_API DibHandle WINAPI Warp(DibHandle src, int hueMap, int saturationMap, int spare3, int force, int turn,
                                 int passes, int jitter, ProgressProc cb, WarpFrameProc frameCb);
/* Warp on *phbm, replaced by a new bitmap; flag 1 dithers any reduction to 4/8 bits; 1, or -1 (*phbm kept). */
TESKOR_API int WINAPI WarpBMP(HBITMAP* phbm, HPALETTE* phpal, int hueMap, int saturationMap, int spare3, int force,
                              int turn, int passes, int jitter, int flag, ProgressProc cb, WarpFrameProc frameCb);
/* New 24-bit DIB, area replaced by its Sobel edge strength per channel divided by scale in tenths (10 = as is);
   cb cannot cancel; null on failure or scale 0. */
TESKOR_API DibHandle WINAPI Edge(DibHandle src, int scale, RECT* area, ProgressProc cb);
/* Edge on *phbm, replaced by a new bitmap; flag 1 dithers any reduction to 4/8 bits; 1, or -1 (*phbm kept). */
TESKOR_API int WINAPI EdgeBMP(HBITMAP* phbm, HPALETTE* phpal, int scale, RECT* area, int flag, ProgressProc cb);
/* EdgeBMP over the whole bitmap, no callback, scale (double, tenths) truncated; 1, or -1 (also for scale < 1). */
TESKOR_API int WINAPI VEdgeBMP(HBITMAP* phbm, HPALETTE* phpal, double scale, int flag);


/* Artistic filters: oil painting, noise, spray, jiggle, pixel fix */
/* New 24-bit DIB with area oil-painted: each byte the most frequent value in a window of side size pixels
   (0..3: 3 x 3, 4..5: 5 x 5, ...); cb result < 1 cancels; null on failure or cancel. */
TESKOR_API DibHandle WINAPI OilPainting(DibHandle src, int size, RECT* area, ProgressProc cb);
/* OilPainting on *phbm, replaced by a new bitmap; flag 1 dithers any reduction to 4/8 bits; 1, or -1 (*phbm kept). */
TESKOR_API int WINAPI OilPaintingBMP(HBITMAP* phbm, HPALETTE* phpal, int size, RECT* area, int flag, ProgressProc cb);
/* OilPaintingBMP over the whole bitmap, no callback; 1, or -1. */
TESKOR_API int WINAPI VOilPaintingBMP(HBITMAP* phbm, HPALETTE* phpal, int size, int flag);
/* New 24-bit DIB with noise in area (clock-seeded): gaussian non-zero normal, else uniform; monochrome non-zero
   one value (amountBlue) for all channels; amounts in colour levels; cb result < 1 cancels; null on failure. */
TESKOR_API DibHandle WINAPI Noise(DibHandle src, int gaussian, int monochrome, int amountBlue, int amountGreen,
                                  int amountRed, RECT* area, ProgressProc cb);
/* Noise on *phbm, replaced by a new bitmap; flag 1 dithers any reduction to 4/8 bits; 1, or -1 (*phbm kept). */
TESKOR_API int WINAPI NoiseBMP(HBITMAP* phbm, HPALETTE* phpal, int gaussian, int monochrome, int amountBlue,
                               int amountGreen, int amountRed, RECT* area, int flag, ProgressProc cb);
/* NoiseBMP over the whole bitmap, no callback; 1, or -1. */
TESKOR_API int WINAPI VNoiseBMP(HBITMAP* phbm, HPALETTE* phpal, int gaussian, int monochrome, int amountBlue,
                                int amountGreen, int amountRed, int flag);
/* New 24-bit DIB with area painted by a random cloud: roughness in tenths, seed for the generator (equal
   arguments give equal clouds); cb cannot cancel; null on failure. */
TESKOR_API DibHandle WINAPI Spray(DibHandle src, int roughness, int seed, RECT* area, ProgressProc cb);
/* Spray on *phbm, replaced by a new bitmap; flag 1 dithers any reduction to 4/8 bits; 1, or -1 (*phbm kept). */
TESKOR_API int WINAPI SprayBMP(HBITMAP* phbm, HPALETTE* phpal, int roughness, int seed, RECT* area, int flag, ProgressProc cb);
/* SprayBMP over the whole bitmap, no callback; 1, or -1. */
TESKOR_API int WINAPI VSprayBMP(HBITMAP* phbm, HPALETTE* phpal, int roughness, int seed, int flag);
/* New 24-bit DIB with the rows of area shifted sideways: period rows, amplitude pixels; mode 0 sine, 1 triangle,
   else random; cb cannot cancel; null on failure. */
TESKOR_API DibHandle WINAPI Jiggle(DibHandle src, int period, int amplitude, int mode, RECT* area, ProgressProc cb);
/* Jiggle on *phbm, replaced by a new bitmap; flag 1 dithers any reduction to 4/8 bits; 1, or -1 (*phbm kept). */
TESKOR_API int WINAPI JiggleBMP(HBITMAP* phbm, HPALETTE* phpal, int period, int amplitude, int mode, RECT* area, int flag,
                                ProgressProc cb);
/* JiggleBMP over the whole bitmap, no callback; 1, or -1. */
TESKOR_API int WINAPI VJiggleBMP(HBITMAP* phbm, HPALETTE* phpal, int period, int amplitude, int mode, int flag);
/* New 24-bit DIB where each area byte further than threshold levels from its neighbours' mean takes that mean;
   cb result < 1 cancels; null on failure or cancel. */
TESKOR_API DibHandle WINAPI PixelFix(DibHandle src, int threshold, RECT* area, ProgressProc cb);
/* PixelFix on *phbm, replaced by a new bitmap; flag 1 dithers any reduction to 4/8 bits; 1, or -1 (*phbm kept). */
TESKOR_API int WINAPI PixelFixBMP(HBITMAP* phbm, HPALETTE* phpal, int threshold, RECT* area, int flag, ProgressProc cb);
/* PixelFixBMP over the whole bitmap, no callback; 1, or -1. */
TESKOR_API int WINAPI VPixelFixBMP(HBITMAP* phbm, HPALETTE* phpal, int threshold, int flag);


/* Mosaic */
/* New 24-bit DIB, area set in tiles: tileSize (>= 20), bevelWidth, groutWidth in tenths of a pixel, lightAngle degrees,
   randomness percent; antialias, squareTiles (else hexagons), smoothBevel switches; colour levels; null on failure. */
TESKOR_API DibHandle WINAPI Mosaic(DibHandle src, int tileSize, int bevelWidth, int groutWidth, int lightAngle,
                                   int randomness, int antialias, int squareTiles, int smoothBevel, int groutBlue,
                                   int groutGreen, int groutRed, int lightBlue, int lightGreen, int lightRed,
                                   RECT* area, ProgressProc cb);
/* Mosaic on *phbm, replaced by a new bitmap; flag 1 dithers any reduction to 4/8 bits; 1, or -1 (*phbm kept). */
TESKOR_API int WINAPI MosaicBMP(HBITMAP* phbm, HPALETTE* phpal, int tileSize, int bevelWidth, int groutWidth,
                                int lightAngle, int randomness, int antialias, int squareTiles, int smoothBevel,
                                int groutBlue, int groutGreen, int groutRed, int lightBlue, int lightGreen,
                                int lightRed, RECT* area, int flag, ProgressProc cb);
/* MosaicBMP over the whole bitmap, no callback; 1, or -1. */
TESKOR_API int WINAPI VMosaicBMP(HBITMAP* phbm, HPALETTE* phpal, int tileSize, int bevelWidth, int groutWidth,
                                 int lightAngle, int randomness, int antialias, int squareTiles, int smoothBevel,
                                 int groutBlue, int groutGreen, int groutRed, int lightBlue, int lightGreen,
                                 int lightRed, int flag);


#ifdef __cplusplus
}
#endif

#endif /* TESKOR32_H */
