/* A client as a Visual C++ program sees the module: compiled for the MSVC
   ABI (clang --target=i686-pc-windows-msvc), linked by lld-link against
   TESKOR32.lib, with no C runtime and no SDK headers: it declares what it
   uses itself.  Calls exports of one to four arguments and a __cdecl
   progress callback, so a wrong stack adjustment or a wrong import name
   shows.  Exit code 0 on success. */
typedef void* HANDLE;
typedef HANDLE HGLOBAL;
typedef unsigned long DWORD;
typedef int BOOL;
typedef unsigned short WORD;
typedef unsigned char BYTE;

#define IMPORT __declspec(dllimport)
IMPORT HGLOBAL __stdcall GlobalAlloc(unsigned flags, unsigned long bytes);
IMPORT void* __stdcall GlobalLock(HGLOBAL h);
IMPORT BOOL __stdcall GlobalUnlock(HGLOBAL h);
IMPORT HGLOBAL __stdcall GlobalFree(HGLOBAL h);
IMPORT HANDLE __stdcall GetStdHandle(DWORD which);
IMPORT BOOL __stdcall WriteFile(HANDLE f, const void* data, DWORD n, DWORD* written, void* overlapped);
IMPORT void __stdcall ExitProcess(unsigned code);

/* From teskor32.h. */
IMPORT int __stdcall GetDIBWidth(HGLOBAL dib);
IMPORT int __stdcall GetDIBHeight(HGLOBAL dib);
IMPORT WORD __stdcall DIBGetVersion(void);
IMPORT HGLOBAL __stdcall CopyDIB(HGLOBAL dib);
IMPORT int __stdcall QVInvert(HGLOBAL dib);
IMPORT int __stdcall QVBrightness(HGLOBAL dib, int amount);
typedef struct {
    long left, top, right, bottom;
} RECT;
typedef short(__cdecl* ProgressProc)(int percent);
IMPORT HGLOBAL __stdcall Blur(HGLOBAL src, int size, RECT* area, ProgressProc cb);

static int failures;
static int progress_calls;

static void say(const char* text) {
    DWORD n = 0, written;
    while (text[n]) ++n;
    WriteFile(GetStdHandle((DWORD)-11), text, n, &written, 0);
}

static void expect(int ok, const char* what) {
    if (!ok) {
        say("msvc_client: ");
        say(what);
        say(" failed\n");
        ++failures;
    }
}

static short __cdecl on_progress(int percent) {
    ++progress_calls;
    return percent >= 0 && percent <= 100 ? 1 : 0;
}

void __cdecl start(void) {
    /* 5 x 2 pixels, 24 bits: rows of 16 bytes; the first pixel 0x12. */
    HGLOBAL dib = GlobalAlloc(0x42 /* GMEM_MOVEABLE | GMEM_ZEROINIT */, 40 + 32);
    BYTE* p = (BYTE*)GlobalLock(dib);
    HGLOBAL copy, blurred;
    RECT whole = {0, 0, 5, 2};
    p[0] = 40;
    p[4] = 5;  /* biWidth */
    p[8] = 2;  /* biHeight */
    p[12] = 1; /* biPlanes */
    p[14] = 24;
    p[20] = 32; /* biSizeImage */
    p[40] = 0x12;
    GlobalUnlock(dib);

    expect(GetDIBWidth(dib) == 5, "GetDIBWidth");
    expect(GetDIBHeight(dib) == 2, "GetDIBHeight");
    expect(DIBGetVersion() == 0x1000, "DIBGetVersion");
    copy = CopyDIB(dib);
    expect(copy != 0, "CopyDIB");
    if (copy) {
        expect(QVInvert(copy) == 1, "QVInvert");
        p = (BYTE*)GlobalLock(copy);
        expect(p[40] == 0xED && p[41] == 0xFF && p[0] == 40, "pixels after QVInvert");
        GlobalUnlock(copy);
        expect(QVBrightness(copy, 2) == 1, "QVBrightness");
        GlobalFree(copy);
    }
    blurred = Blur(dib, 3, &whole, on_progress);
    expect(blurred != 0 && progress_calls > 0, "Blur with a progress callback");
    if (blurred) GlobalFree(blurred);
    GlobalFree(dib);
    say(failures ? "msvc_client: FAILED\n" : "msvc_client: ok\n");
    ExitProcess(failures ? 1 : 0);
}
