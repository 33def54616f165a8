// Arbitrary bytes as a DIB block into every export that takes a DIB, with
// fuzzed parameters and area.  Input: export choice, two parameters, an
// area, then the block's bytes.
#include "fuzz_input.h"

#include <climits>

namespace {

struct Call {
    HGLOBAL dib;
    int a, b;
    RECT area;
    HDC dc;
};

int Small(int v, int n) { return static_cast<int>(static_cast<unsigned>(v) % static_cast<unsigned>(n)); }

using Run = void (*)(Call&);

#define DIB_OUT(expr) [](Call& c) { fuzz::Free(expr); }
const Run kExports[] = {
    [](Call& c) { GetDIBWidth(c.dib); },
    [](Call& c) { GetDIBHeight(c.dib); },
    [](Call& c) { GetDIBBitPerPixel(c.dib); },
    [](Call& c) {
        auto* p = static_cast<const BITMAPINFOHEADER*>(GlobalLock(c.dib));
        if (!p) return;
        GetColorsInPalette(p);
        GetDIBBits(p);
        GlobalUnlock(c.dib);
    },
    DIB_OUT(CopyDIB(c.dib)),
    [](Call& c) { QVInvert(c.dib); },
    [](Call& c) { QVBrightness(c.dib, c.a); },
    [](Call& c) { QVGamma(c.dib, c.a); },
    DIB_OUT(DibtoDdb2(c.dib, nullptr)),
    DIB_OUT(IDIBtoDDB(c.dib, nullptr)),
    [](Call& c) { DrawDIB(c.dc, c.dib, nullptr, c.a, c.b); },
    [](Call& c) { StretchDIB(c.dc, c.dib, nullptr, Small(c.a, 16), Small(c.b, 16), c.a, c.b); },
    DIB_OUT(CreateDIBPalette(c.dib)),
    DIB_OUT(DIB1To4(c.dib)),
    DIB_OUT(DIB4To8(c.dib)),
    DIB_OUT(DIB8To24(c.dib)),
    DIB_OUT(DIB1To8(c.dib)),
    DIB_OUT(DIB1To24(c.dib)),
    DIB_OUT(DIB4To24(c.dib)),
    DIB_OUT(DIB24To1(c.dib)),
    DIB_OUT(DIB8To1(c.dib)),
    DIB_OUT(DIB4To1(c.dib)),
    DIB_OUT(DIB24To4(c.dib)),
    DIB_OUT(DIB8To4(c.dib)),
    DIB_OUT(DIB24To8(c.dib, c.a)),
    DIB_OUT(GrayDIB(c.dib)),
    DIB_OUT(Blur(c.dib, Small(c.a, 40), &c.area, fuzz::Progress)),
    DIB_OUT(Engrave(c.dib, c.a, c.b & 1 ? &c.area : nullptr, nullptr)),
    DIB_OUT(Better(c.dib, Small(c.a, 40) - 20, &c.area, nullptr)),
    DIB_OUT(Bled(c.dib, c.a, &c.area, nullptr)),
};
#undef DIB_OUT

int Quiet(const char*, const char*, UINT) { return IDOK; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SetMessageBoxHandler(Quiet);
    fuzz::Input in(data, size);
    const unsigned choice = in.byte();
    Call c{};
    c.a = in.int32();
    c.b = in.int32();
    // Areas near the picture, and now and then anywhere.
    const bool wild = in.byte() & 1;
    for (LONG* side : {&c.area.left, &c.area.top, &c.area.right, &c.area.bottom})
        *side = wild ? in.int32() : static_cast<int8_t>(in.byte());
    const size_t blocks = PlatformLiveBlocks(), objects = PlatformLiveGdiObjects(), windows = PlatformLiveWindows();
    c.dib = fuzz::Block(in.rest(), in.rest_size());
    HDC screen = GetDC(nullptr);
    c.dc = CreateCompatibleDC(screen);
    HBITMAP target = CreateCompatibleBitmap(screen, 24, 24);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(c.dc, target);
    kExports[choice % (sizeof kExports / sizeof kExports[0])](c);
    SelectObject(c.dc, old);
    DeleteObject(target);
    DeleteDC(c.dc);
    fuzz::Free(c.dib);
    fuzz::Require(PlatformLiveBlocks() == blocks && PlatformLiveGdiObjects() == objects &&
                  PlatformLiveWindows() == windows);
    return 0;
}
