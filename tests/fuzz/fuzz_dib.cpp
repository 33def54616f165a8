// Arbitrary bytes as a DIB block into every export that takes a DIB, with
// fuzzed parameters and area.  Input: export choice, two parameters, an
// area, for the exports from kWide on twelve more parameters, then the
// block's bytes.
#include "fuzz_input.h"

#include <climits>

namespace {

// Holds what one table entry needs for its call. Entries borrow dib: they may change it in place
// but must not free it, because the harness does so after the call. The extra parameters stay zero
// for entries below kWide.
struct Call {
    HGLOBAL dib;
    int a, b;
    RECT area;
    HDC dc;
    int p[12];
    // Byte i of the extra parameters: flags, channels, callback choices.
    uint8_t u(int i) const { return static_cast<uint8_t>(static_cast<uint32_t>(p[i / 4]) >> (8 * (i % 4))); }
    RECT* rect() { return u(47) & 1 ? nullptr : &area; }
    ProgressProc cb() const { return fuzz::ProgressFor(u(46)); }
};

int Small(int v, int n) { return static_cast<int>(static_cast<unsigned>(v) % static_cast<unsigned>(n)); }

using Run = void (*)(Call&);

// Makes a table entry for an export that returns a handle, and frees the result at once. It fits
// memory blocks, bitmaps and palettes alike, because fuzz::Free tries GlobalFree first, then
// DeleteObject, and accepts null. Exports without a handle to free are written out as lambdas.
#define DIB_OUT(expr) [](Call& c) { fuzz::Free(expr); }
const Run kExports[] = {
    [](Call& c) { GetDIBWidth(c.dib); },
    [](Call& c) { GetDIBHeight(c.dib); },
    [](Call& c) { GetDIBBitPerPixel(c.dib); },
    [](Call& c) {
        // These two functions take a pointer to the header instead of the handle, so the block has
        // to stay locked until both have returned. A block that cannot be locked ends the entry
        // early, with nothing to unlock.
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
    // From here on the calls take the extra parameters.
    DIB_OUT(QVReduceColors(c.dib, c.u(0) % 4 ? 1 + c.u(1) : static_cast<unsigned>(c.a), c.b)),
    DIB_OUT(QVIncreaseColors(c.dib, c.a)),
    DIB_OUT(AutoContrast(c.dib, c.rect(), c.cb())),
    DIB_OUT(Enhance(c.dib, c.a, c.b, c.p[0], c.p[1], c.p[2], c.rect(), c.cb())),
    DIB_OUT(GrayArea(c.dib, c.rect(), c.cb())),
    DIB_OUT(HToneImage(c.dib, fuzz::Signed(c.a, 40), static_cast<float>(fuzz::Real(c.b, 100)), c.p[0], c.cb())),
    [](Call& c) {
        // The fuzzed block as base, as overlay, or as both.
        HGLOBAL other = c.u(0) % 3 == 2 ? c.dib : fuzz::SmallDib(c.u(0) & 4 ? 8 : 24, 1 + c.u(1) % 9, 1 + c.u(2) % 9);
        // Bit 3 puts the fuzzed block underneath. With u(0) = 9 the overlay is a small 24-bit DIB
        // and the fuzzed block is the base; with 1 the roles swap; with 5 both handles are the
        // fuzzed block and this bit makes no difference.
        const bool base = c.u(0) & 8;
        fuzz::Free(MergeDib(base ? c.dib : other, base ? other : c.dib, c.p[1], c.p[2], c.p[3], c.a, c.b));
        // The shared handle is left alone here, since freeing it would make the harness free it a
        // second time.
        if (other != c.dib) fuzz::Free(other);
    },
    DIB_OUT(QVImageCopy(c.dib, fuzz::Signed(c.a, 70), fuzz::Signed(c.b, 70), c.rect(), c.p[0])),
    DIB_OUT(QVRotate(c.dib, fuzz::Real(c.a, 1000), c.rect(), static_cast<COLORREF>(c.b))),
    [](Call& c) { QVMirror(c.dib, c.a, c.b); },
    DIB_OUT(PinchHole(c.dib, fuzz::Real(c.a, 1000), c.rect(), c.cb())),
    DIB_OUT(Whirl(c.dib, fuzz::Real(c.a, 100), c.rect(), c.cb())),
    DIB_OUT(Wave(c.dib, fuzz::Real(c.a, 100), c.b, fuzz::Real(c.p[0], 100), c.u(4), c.u(5) % 3, c.rect(), c.cb())),
    DIB_OUT(RecToPolar(c.dib, c.a, c.b, c.u(4) % 3, c.u(5) % 3, c.rect(), c.cb())),
    DIB_OUT(Motion(c.dib, fuzz::Signed(c.a, 50), c.b, c.u(4) % 4, c.rect(), c.cb())),
    DIB_OUT(Curl(c.dib, c.u(0) % 3, c.u(1) % 3, c.u(2) % 3, c.u(3) % 3, c.p[1], fuzz::Real(c.a, 100), c.u(8) % 3,
                 c.u(9) % 3, c.u(10) % 3, c.u(11) % 3, c.p[3], c.u(12) % 3, c.u(13) % 3, c.p[4], c.p[5], c.p[6],
                 c.p[7], c.p[8], c.p[9], c.rect(), c.cb())),
    [](Call& c) {
        // The last argument is null or a callback that ignores the handle it is given, so nothing
        // is freed through it.
        fuzz::Free(Warp(c.dib, c.u(0) % 4, c.u(1) % 4, c.p[1], c.a, c.b, fuzz::Signed(c.p[2], 4), c.p[3], c.cb(),
                        c.u(2) & 1 ? nullptr : [](HGLOBAL) {}));
    },
    DIB_OUT(Edge(c.dib, c.a, c.rect(), c.cb())),
    DIB_OUT(OilPainting(c.dib, fuzz::Signed(c.a, 12), c.rect(), c.cb())),
    DIB_OUT(Noise(c.dib, c.u(0) % 3, c.u(1) % 3, c.a, c.b, c.p[1], c.rect(), c.cb())),
    DIB_OUT(Spray(c.dib, c.a, c.b, c.rect(), c.cb())),
    DIB_OUT(Jiggle(c.dib, c.a, c.b, c.u(0) % 4, c.rect(), c.cb())),
    DIB_OUT(PixelFix(c.dib, c.a, c.rect(), c.cb())),
    DIB_OUT(Mosaic(c.dib, fuzz::Signed(c.a, 400), fuzz::Signed(c.b, 40), fuzz::Signed(c.p[0], 40), c.p[1], c.p[2],
                   c.u(12) % 3, c.u(13) % 3, c.u(14) % 3, c.p[4], c.p[5], c.p[6], c.p[7], c.p[8], c.p[9], c.rect(),
                   c.cb())),
};
// The first export that reads the extra parameters.
constexpr unsigned kWide = 30;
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
    // The condition has to agree with the one in DibInput of make_seeds.cpp; otherwise the seeds'
    // 48 extra bytes would be read as the start of the DIB.
    if (choice % (sizeof kExports / sizeof kExports[0]) >= kWide)
        for (int& v : c.p) v = in.int32();
    const size_t blocks = PlatformLiveBlocks(), objects = PlatformLiveGdiObjects(), windows = PlatformLiveWindows();
    // The block is exactly as long as the remaining input, with no padding added, so an export
    // that trusts a header field beyond the data reads outside the requested size.
    c.dib = fuzz::Block(in.rest(), in.rest_size());
    HDC screen = GetDC(nullptr);
    c.dc = CreateCompatibleDC(screen);
    // Made from the screen DC, because a new memory DC holds a monochrome bitmap and a bitmap
    // compatible with that would be monochrome too.
    HBITMAP target = CreateCompatibleBitmap(screen, 24, 24);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(c.dc, target);
    kExports[choice % (sizeof kExports / sizeof kExports[0])](c);
    SelectObject(c.dc, old);
    DeleteObject(target);
    DeleteDC(c.dc);
    // Runs whatever the export did, so an export that freed its argument would have it freed
    // twice.
    fuzz::Free(c.dib);
    fuzz::Require(PlatformLiveBlocks() == blocks && PlatformLiveGdiObjects() == objects &&
                  PlatformLiveWindows() == windows);
    return 0;
}
