/* A small Windows program using TESKOR32.dll: opens a BMP file, softens it
   with Blur, reduces it to 256 colours (the module shows its progress
   dialog meanwhile) and draws the result with DrawDIB.

     teskor32_viewer [FILE.bmp] [--selftest]

   Without a file it asks for one.  --selftest, when no file is given,
   writes a picture of its own to selftest.bmp and opens that; it closes
   itself once the result is drawn and exits with 0 when every step
   succeeded. */
#include <windows.h>
#include <commdlg.h>

#include "teskor32.h"

#include <stdio.h>
#include <string.h>

static HGLOBAL g_picture; /* the result, an 8-bit DIB */
static HPALETTE g_palette;
static int g_selftest;
static int g_drawn;       /* DrawDIB succeeded at least once */
static const char* g_problem;

enum { kCloseTimer = 1, kGiveUpTimer = 2 };

/* A packed DIB from a BMP file: the file without its 14-byte file header,
   the rows moved up to follow the colour table when the file leaves a gap. */
static HGLOBAL ReadBmp(const char* path) {
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    DWORD size, got = 0, offset, table;
    BYTE* file;
    HGLOBAL dib = NULL;
    if (f == INVALID_HANDLE_VALUE) return NULL;
    size = GetFileSize(f, NULL);
    file = (BYTE*)HeapAlloc(GetProcessHeap(), 0, size ? size : 1);
    if (file && ReadFile(f, file, size, &got, NULL) && got == size && size > 14 + 40 && file[0] == 'B' &&
        file[1] == 'M') {
        const BITMAPINFOHEADER* bih = (const BITMAPINFOHEADER*)(file + 14);
        memcpy(&offset, file + 10, 4);
        table = bih->biBitCount <= 8 ? 4 * (bih->biClrUsed ? bih->biClrUsed : 1u << bih->biBitCount) : 0;
        if (bih->biSize == 40 && offset >= 14 + 40 + table && offset <= size) {
            const DWORD head = 40 + table, rows = size - offset;
            dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, head + rows);
            if (dib) {
                BYTE* p = (BYTE*)GlobalLock(dib);
                memcpy(p, file + 14, head);
                memcpy(p + head, file + offset, rows);
                GlobalUnlock(dib);
            }
        }
    }
    if (file) HeapFree(GetProcessHeap(), 0, file);
    CloseHandle(f);
    return dib;
}

/* A 24-bit test picture: colour ramps with a diagonal band. */
static HGLOBAL TestPicture(LONG w, LONG h) {
    const LONG stride = (w * 3 + 3) & ~3;
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + (SIZE_T)stride * h);
    BITMAPINFOHEADER* bih;
    LONG x, y;
    if (!dib) return NULL;
    bih = (BITMAPINFOHEADER*)GlobalLock(dib);
    bih->biSize = 40;
    bih->biWidth = w;
    bih->biHeight = h;
    bih->biPlanes = 1;
    bih->biBitCount = 24;
    bih->biSizeImage = (DWORD)(stride * h);
    for (y = 0; y < h; ++y)
        for (x = 0; x < w; ++x) {
            BYTE* p = (BYTE*)bih + 40 + y * stride + x * 3;
            const int band = ((x + y) / 16) % 2;
            p[0] = (BYTE)(255 * x / w);
            p[1] = (BYTE)(255 * y / h);
            p[2] = (BYTE)(band ? 220 : 40);
        }
    GlobalUnlock(dib);
    return dib;
}

/* Writes a packed DIB as a BMP file. */
static int WriteBmp(const char* path, HGLOBAL dib) {
    const DWORD size = (DWORD)GlobalSize(dib);
    const BYTE* p = (const BYTE*)GlobalLock(dib);
    const BITMAPINFOHEADER* bih = (const BITMAPINFOHEADER*)p;
    const DWORD table = bih->biBitCount <= 8 ? 4 * (bih->biClrUsed ? bih->biClrUsed : 1u << bih->biBitCount) : 0;
    BYTE head[14] = {'B', 'M'};
    DWORD total = 14 + size, offset = 14 + 40 + table, done = 0, done2 = 0;
    HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    int ok = 0;
    memcpy(head + 2, &total, 4);
    memcpy(head + 10, &offset, 4);
    if (f != INVALID_HANDLE_VALUE) {
        ok = WriteFile(f, head, 14, &done, NULL) && WriteFile(f, p, size, &done2, NULL) && done == 14 && done2 == size;
        CloseHandle(f);
    }
    GlobalUnlock(dib);
    return ok;
}

/* Any depth up to 24 bits, for the 24-bit effects. */
static HGLOBAL To24(HGLOBAL dib) {
    switch (GetDIBBitPerPixel(dib)) {
    case 1: return DIB1To24(dib);
    case 4: return DIB4To24(dib);
    case 8: return DIB8To24(dib);
    case 24: return CopyDIB(dib);
    default: return NULL;
    }
}

/* Blur, then 256 colours with the progress dialog. */
static HGLOBAL Process(HGLOBAL dib) {
    HGLOBAL wide = To24(dib), soft = NULL, result = NULL;
    RECT whole;
    if (!wide) {
        g_problem = "not a 1, 4, 8 or 24-bit picture";
        return NULL;
    }
    SetRect(&whole, 0, 0, GetDIBWidth(wide), GetDIBHeight(wide));
    soft = Blur(wide, 3, &whole, NULL);
    if (soft) result = DIB24To8(soft, 0);
    if (!result) g_problem = "the effect failed";
    GlobalFree(wide);
    if (soft) GlobalFree(soft);
    return result;
}

static LRESULT CALLBACK WindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(wnd, &ps);
        if (g_picture && DrawDIB(dc, g_picture, g_palette, 0, 0)) {
            if (!g_drawn && g_selftest) SetTimer(wnd, kCloseTimer, 200, NULL);
            g_drawn = 1;
        }
        EndPaint(wnd, &ps);
        return 0;
    }
    case WM_TIMER:
        if (wp == kGiveUpTimer) g_problem = "the result was never drawn";
        DestroyWindow(wnd);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(wnd, msg, wp, lp);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE prev, LPSTR cmd, int show) {
    char path[MAX_PATH] = "";
    HGLOBAL source;
    WNDCLASSA wc;
    HWND wnd;
    MSG m;
    int i;
    (void)prev;
    (void)cmd;
    for (i = 1; i < __argc; ++i) {
        if (strcmp(__argv[i], "--selftest") == 0)
            g_selftest = 1;
        else
            lstrcpynA(path, __argv[i], sizeof path);
    }
    if (!path[0] && !g_selftest) {
        OPENFILENAMEA ofn;
        memset(&ofn, 0, sizeof ofn);
        ofn.lStructSize = sizeof ofn;
        ofn.lpstrFilter = "Bitmaps (*.bmp)\0*.bmp\0";
        ofn.lpstrFile = path;
        ofn.nMaxFile = sizeof path;
        ofn.Flags = OFN_FILEMUSTEXIST;
        if (!GetOpenFileNameA(&ofn)) return 1;
    }
    if (!path[0]) {
        HGLOBAL test = TestPicture(200, 120);
        lstrcpyA(path, "selftest.bmp");
        if (!test || !WriteBmp(path, test)) path[0] = '\0';
        if (test) GlobalFree(test);
    }
    source = path[0] ? ReadBmp(path) : NULL;
    if (!source) {
        if (g_selftest)
            printf("teskor32_viewer: cannot read %s\n", path[0] ? path : "the test picture");
        else
            MessageBoxA(NULL, "Cannot read that BMP file.", "TESKOR32 viewer", MB_ICONERROR);
        return 1;
    }

    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(NULL, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    wc.lpszClassName = "Teskor32Viewer";
    RegisterClassA(&wc);
    wnd = CreateWindowA(wc.lpszClassName, "TESKOR32 viewer", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                        GetDIBWidth(source) + 40, GetDIBHeight(source) + 60, NULL, NULL, instance, NULL);
    if (!wnd) return 1;
    ShowWindow(wnd, g_selftest ? SW_SHOWNOACTIVATE : show);
    UpdateWindow(wnd);

    /* The progress dialog shows over the window while this runs. */
    g_picture = Process(source);
    GlobalFree(source);
    if (g_picture) g_palette = CreateDIBPalette(g_picture);
    InvalidateRect(wnd, NULL, TRUE);
    if (g_selftest) SetTimer(wnd, kGiveUpTimer, 10000, NULL);

    while (GetMessageA(&m, NULL, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    if (g_palette) DeleteObject(g_palette);
    if (g_picture) GlobalFree(g_picture);
    if (g_selftest) {
        if (!g_drawn && !g_problem) g_problem = "nothing drawn";
        printf("teskor32_viewer: %s\n", g_problem ? g_problem : "ok");
        return g_problem ? 1 : 0;
    }
    return 0;
}
