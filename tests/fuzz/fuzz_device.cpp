// Fuzzed device bitmaps and palettes through every bitmap form, the
// conversions to DIBs, drawing and the transitions.  Input: export choice,
// screen depth, bitmap size and depth, palette size, two parameters, an
// area, then the bitmap's bits and the palette's entries.
#include "fuzz_input.h"

#include <vector>

namespace {

struct Call {
    HBITMAP* phbm;
    HPALETTE* phpal;
    int a, b;
    RECT area;
    HDC dc;
};

int Small(int v, int n) { return static_cast<int>(static_cast<unsigned>(v) % static_cast<unsigned>(n)); }

using Run = void (*)(Call&);

const Run kExports[] = {
    [](Call& c) { fuzz::Free(IDDBtoDIB(*c.phbm, *c.phpal, static_cast<UINT>(c.a) % 40)); },
    [](Call& c) { QVInvertBMP(c.phbm, c.phpal); },
    [](Call& c) { QVBrightnessBMP(c.phbm, c.phpal, c.a); },
    [](Call& c) { QVGammaBMP(c.phbm, c.phpal, c.a); },
    [](Call& c) { BlurBMP(c.phbm, c.phpal, Small(c.a, 30), &c.area, c.b, fuzz::Progress); },
    [](Call& c) { VBlurBMP(c.phbm, c.phpal, Small(c.a, 30), c.b); },
    [](Call& c) { EngraveBMP(c.phbm, c.phpal, c.a, &c.area, c.b, nullptr); },
    [](Call& c) { VEngraveBMP(c.phbm, c.phpal, c.a, c.b); },
    [](Call& c) { BetterBMP(c.phbm, c.phpal, Small(c.a, 40) - 20, &c.area, c.b, nullptr); },
    [](Call& c) { VBetterBMP(c.phbm, c.phpal, c.a * 0.37, c.b); },
    [](Call& c) { BledBMP(c.phbm, c.phpal, c.a, &c.area, c.b, nullptr); },
    [](Call& c) { VBledBMP(c.phbm, c.phpal, c.a / 3.0, c.b); },
    [](Call& c) { DrawDDB(c.dc, *c.phbm, *c.phpal, c.a, c.b); },
    [](Call& c) { StretchDDB(c.dc, *c.phbm, *c.phpal, Small(c.a, 16), Small(c.b, 16), c.a, c.b); },
    [](Call& c) { FXSkipHorizontal(c.dc, *c.phbm, c.a, 0); },
    [](Call& c) { FXSkipVertical(c.dc, *c.phbm, c.a, 0); },
    [](Call& c) { FXSkipDiagonalSquares(c.dc, *c.phbm, c.a, 0); },
    [](Call& c) { FXSkipDiagonals(c.dc, *c.phbm, c.a, 0); },
    [](Call& c) { FXSkipRectangles(c.dc, *c.phbm, 0); },
};

int Quiet(const char*, const char*, UINT) { return IDOK; }

const int kDepths[] = {1, 4, 8, 16, 24, 32};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SetMessageBoxHandler(Quiet);
    fuzz::Input in(data, size);
    const unsigned choice = in.byte();
    SetScreenBitsPerPixel(kDepths[in.byte() % 6]);
    // Small bitmaps: the reducer behind the 4- and 8-bit forms is the cost.
    const int w = 1 + in.byte() % 24, h = 1 + in.byte() % 24;
    const int bpp = kDepths[in.byte() % 6];
    const int entries = in.byte() + (in.byte() & 1);  // 0 .. 256
    Call c{};
    c.a = in.int32();
    c.b = in.int32();
    const bool wild = in.byte() & 1;
    for (LONG* side : {&c.area.left, &c.area.top, &c.area.right, &c.area.bottom})
        *side = wild ? in.int32() : static_cast<int8_t>(in.byte());

    const size_t blocks = PlatformLiveBlocks(), objects = PlatformLiveGdiObjects(), windows = PlatformLiveWindows();
    // The bits of the bitmap, then the palette, from what is left.
    const size_t row = ((static_cast<size_t>(w) * bpp + 15) / 16) * 2;
    std::vector<uint8_t> bits(row * h);
    for (size_t i = 0; i < bits.size() && i < in.rest_size(); ++i) bits[i] = in.rest()[i];
    const size_t used = bits.size() < in.rest_size() ? bits.size() : in.rest_size();
    HBITMAP original = CreateBitmap(w, h, 1, static_cast<UINT>(bpp), bits.data());
    HPALETTE pal = nullptr;
    if (entries) {
        std::vector<uint8_t> lp(4 + 4 * static_cast<size_t>(entries));
        auto* log = reinterpret_cast<LOGPALETTE*>(lp.data());
        log->palVersion = 0x300;
        log->palNumEntries = static_cast<WORD>(entries);
        const uint8_t* src = in.rest() + used;
        const size_t have = in.rest_size() - used;
        for (size_t i = 0; i < 4 * static_cast<size_t>(entries) && i < have; ++i) lp[4 + i] = src[i];
        pal = CreatePalette(log);
    }
    HDC screen = GetDC(nullptr);
    c.dc = CreateCompatibleDC(screen);
    HBITMAP target = CreateCompatibleBitmap(screen, 24, 24);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(c.dc, target);

    HBITMAP hbm = original;
    HPALETTE hpal = pal;
    c.phbm = &hbm;
    c.phpal = &hpal;
    kExports[choice % (sizeof kExports / sizeof kExports[0])](c);
    if (hbm != original) fuzz::Free(hbm);
    if (hpal != pal) fuzz::Free(hpal);

    SelectObject(c.dc, old);
    DeleteObject(target);
    DeleteDC(c.dc);
    fuzz::Free(original);
    fuzz::Free(pal);
    SetScreenBitsPerPixel(32);
    fuzz::Require(PlatformLiveBlocks() == blocks && PlatformLiveGdiObjects() == objects &&
                  PlatformLiveWindows() == windows);
    return 0;
}
