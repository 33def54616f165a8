// Fuzzed device bitmaps and palettes through every bitmap form, the
// conversions to DIBs, drawing and the transitions.  Input: export choice,
// screen depth, bitmap size and depth, palette size, two parameters, an
// area, for the exports from kWide on twelve more parameters, then the
// bitmap's bits and the palette's entries.
#include "fuzz_input.h"

#include <vector>

namespace {

// Carries everything one export call may need from LLVMFuzzerTestOneInput to the chosen entry of
// kExports. The bitmap and palette go in as pointers to handles, so a call can replace either one,
// and the harness then compares them with what it passed to decide what to free. The numbers
// arrive raw and the entries narrow them where needed.
struct Call {
    HBITMAP* phbm;
    HPALETTE* phpal;
    int a, b;
    RECT area;
    HDC dc;
    // Twelve ints give u() the byte indexes 0 to 47. They stay zero for exports below kWide, whose
    // entries do not read them.
    int p[12];
    HBITMAP original;
    // Byte i of the extra parameters: flags, channels, callback choices.
    uint8_t u(int i) const { return static_cast<uint8_t>(static_cast<uint32_t>(p[i / 4]) >> (8 * (i % 4))); }
    RECT* rect() { return u(47) & 1 ? nullptr : &area; }
    ProgressProc cb() const { return fuzz::ProgressFor(u(46)); }
};

// Reduces v to 0 .. n - 1 for a positive n. The division is unsigned because % on a negative int
// can give a negative result: -1 with n = 30 becomes 4294967295 % 30 = 15.
int Small(int v, int n) { return static_cast<int>(static_cast<unsigned>(v) % static_cast<unsigned>(n)); }

using Run = void (*)(Call&);

// The position in this table is part of the input format: the first byte, modulo the table's size,
// picks the entry. Adding or moving an entry changes what stored inputs mean, and kWide as well as
// the counts and choices in make_seeds.cpp must follow. The lambdas capture nothing, so they
// convert to Run.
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
    // From here on the calls take the extra parameters.
    [](Call& c) { QVReduceColorsBMP(c.phbm, c.phpal, c.u(0) % 4 ? 1 + c.u(1) : static_cast<unsigned>(c.a), c.b); },
    [](Call& c) { QVIncreaseColorsBMP(c.phbm, c.phpal, c.a); },
    [](Call& c) { AutoContrastBMP(c.phbm, c.phpal, c.rect(), c.b, c.cb()); },
    [](Call& c) { VAutoContrastBMP(c.phbm, c.phpal, c.b); },
    [](Call& c) { EnhanceBMP(c.phbm, c.phpal, c.a, c.p[0], c.p[1], c.p[2], c.p[3], c.rect(), c.b, c.cb()); },
    [](Call& c) { VEnhanceBMP(c.phbm, c.phpal, c.a, c.p[0], c.p[1], c.p[2], c.p[3], c.b); },
    [](Call& c) { GrayAreaBMP(c.phbm, c.phpal, c.rect(), c.b, c.cb()); },
    [](Call& c) { VGrayAreaBMP(c.phbm, c.phpal, c.b); },
    [](Call& c) {
        // The first number is cut to -39 .. 39 with its sign kept. The second is usually divided,
        // so 250 becomes 2.5, but -1 has its top four bits set and picks the odd value 4.0e9
        // instead.
        HToneImageBMP(c.phbm, c.phpal, fuzz::Signed(c.a, 40), static_cast<float>(fuzz::Real(c.b, 100)), c.p[0], c.cb());
    },
    [](Call& c) {
        // The overlay: the caller's own bitmap, or another of 8 or 24 bits.
        HBITMAP other = c.original;
        // This byte decides twice: remainder 2 modulo 3 takes the original bitmap as overlay,
        // otherwise bit 2 picks 8 bits over 24. So 4 makes an 8-bit overlay, while 5 takes the
        // original.
        if (c.u(0) % 3 != 2) {
            const int bits = c.u(0) & 4 ? 8 : 24, w = 1 + c.u(1) % 9, h = 1 + c.u(2) % 9;
            // Device bitmap rows are padded to 16 bits: 3 pixels of 24 bits are 72 bits, rounded
            // up to 5 words or 10 bytes. With a smaller buffer CreateBitmap would read past its
            // end.
            std::vector<uint8_t> raw(static_cast<size_t>((w * bits + 15) / 16 * 2 * h));
            for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 53 + 7);
            other = CreateBitmap(w, h, 1, static_cast<UINT>(bits), raw.data());
        }
        MergeBMP(c.phbm, c.phpal, other, c.u(3) & 1 ? *c.phpal : nullptr, c.b, c.p[1], c.p[2], c.p[3], c.a, c.p[4]);
        // Frees the overlay only if it was made here; the harness frees the original itself after
        // the call.
        if (other != c.original) fuzz::Free(other);
    },
    [](Call& c) { QVImageCopyBMP(c.phbm, c.phpal, fuzz::Signed(c.a, 70), fuzz::Signed(c.b, 70), c.rect(), c.p[0]); },
    [](Call& c) { QVRotateBMP(c.phbm, c.phpal, fuzz::Real(c.a, 1000), c.rect(), static_cast<COLORREF>(c.b)); },
    [](Call& c) { QVMirrorBMP(c.phbm, c.phpal, c.a, c.b); },
    [](Call& c) { PinchHoleBMP(c.phbm, c.phpal, fuzz::Real(c.a, 1000), c.rect(), c.b, c.cb()); },
    [](Call& c) { VPinchHoleBMP(c.phbm, c.phpal, fuzz::Real(c.a, 1000), c.b); },
    [](Call& c) { WhirlBMP(c.phbm, c.phpal, fuzz::Real(c.a, 100), c.rect(), c.b, c.cb()); },
    [](Call& c) { VWhirlBMP(c.phbm, c.phpal, fuzz::Real(c.a, 100), c.b); },
    [](Call& c) {
        WaveBMP(c.phbm, c.phpal, fuzz::Real(c.a, 100), c.p[1], fuzz::Real(c.p[0], 100), c.u(8), c.u(9) % 3, c.rect(),
                c.b, c.cb());
    },
    [](Call& c) {
        VWaveBMP(c.phbm, c.phpal, fuzz::Real(c.a, 100), c.p[1], fuzz::Real(c.p[0], 100), c.u(8), c.u(9) % 3, c.b);
    },
    [](Call& c) { RecToPolarBMP(c.phbm, c.phpal, c.a, c.p[0], c.u(4) % 3, c.u(5) % 3, c.rect(), c.b, c.cb()); },
    [](Call& c) { VRecToPolarBMP(c.phbm, c.phpal, c.a, c.p[0], c.u(4) % 3, c.u(5) % 3, c.b); },
    [](Call& c) { MotionBMP(c.phbm, c.phpal, fuzz::Signed(c.a, 50), c.p[0], c.u(4) % 4, c.rect(), c.b, c.cb()); },
    [](Call& c) { VMotionBMP(c.phbm, c.phpal, fuzz::Signed(c.a, 50), c.p[0], c.u(4) % 4, c.b); },
    [](Call& c) {
        // Bytes 0 to 3 come from p[0] and bytes 8 to 11 from p[2], neither of which is passed
        // whole. Bytes 12 and 13 are the low bytes of p[3], which is also passed whole, so those
        // three arguments vary together.
        CurlBMP(c.phbm, c.phpal, c.u(0) % 3, c.u(1) % 3, c.u(2) % 3, c.u(3) % 3, c.p[1], fuzz::Real(c.a, 100),
                c.u(8) % 3, c.u(9) % 3, c.u(10) % 3, c.u(11) % 3, c.p[3], c.u(12) % 3, c.u(13) % 3, c.p[4], c.p[5],
                c.p[6], c.p[7], c.p[8], c.p[9], c.rect(), c.b, c.cb());
    },
    [](Call& c) {
        VCurlBMP(c.phbm, c.phpal, c.u(0) % 3, c.u(1) % 3, c.u(2) % 3, c.u(3) % 3, c.p[1], fuzz::Real(c.a, 100),
                 c.u(8) % 3, c.u(9) % 3, c.u(10) % 3, c.u(11) % 3, c.p[3], c.u(12) % 3, c.u(13) % 3, c.p[4], c.p[5],
                 c.p[6], c.p[7], c.p[8], c.p[9], c.b);
    },
    [](Call& c) {
        WarpBMP(c.phbm, c.phpal, c.u(0) % 4, c.u(1) % 4, c.p[1], c.a, c.p[5], fuzz::Signed(c.p[2], 4), c.p[3], c.b,
                c.cb(), c.u(2) & 1 ? nullptr : [](HGLOBAL) {});
    },
    [](Call& c) { EdgeBMP(c.phbm, c.phpal, c.a, c.rect(), c.b, c.cb()); },
    [](Call& c) { VEdgeBMP(c.phbm, c.phpal, fuzz::Real(c.a, 100), c.b); },
    [](Call& c) { OilPaintingBMP(c.phbm, c.phpal, fuzz::Signed(c.a, 12), c.rect(), c.b, c.cb()); },
    [](Call& c) { VOilPaintingBMP(c.phbm, c.phpal, fuzz::Signed(c.a, 12), c.b); },
    [](Call& c) { NoiseBMP(c.phbm, c.phpal, c.u(0) % 3, c.u(1) % 3, c.a, c.p[1], c.p[2], c.rect(), c.b, c.cb()); },
    [](Call& c) { VNoiseBMP(c.phbm, c.phpal, c.u(0) % 3, c.u(1) % 3, c.a, c.p[1], c.p[2], c.b); },
    [](Call& c) { SprayBMP(c.phbm, c.phpal, c.a, c.p[0], c.rect(), c.b, c.cb()); },
    [](Call& c) { VSprayBMP(c.phbm, c.phpal, c.a, c.p[0], c.b); },
    [](Call& c) { JiggleBMP(c.phbm, c.phpal, c.a, c.p[0], c.u(4) % 4, c.rect(), c.b, c.cb()); },
    [](Call& c) { VJiggleBMP(c.phbm, c.phpal, c.a, c.p[0], c.u(4) % 4, c.b); },
    [](Call& c) { PixelFixBMP(c.phbm, c.phpal, c.a, c.rect(), c.b, c.cb()); },
    [](Call& c) { VPixelFixBMP(c.phbm, c.phpal, c.a, c.b); },
    [](Call& c) {
        MosaicBMP(c.phbm, c.phpal, fuzz::Signed(c.a, 400), fuzz::Signed(c.p[0], 40), fuzz::Signed(c.p[1], 40), c.p[2],
                  c.p[3], c.u(16) % 3, c.u(17) % 3, c.u(18) % 3, c.p[5], c.p[6], c.p[7], c.p[8], c.p[9], c.p[10],
                  c.rect(), c.b, c.cb());
    },
    [](Call& c) {
        VMosaicBMP(c.phbm, c.phpal, fuzz::Signed(c.a, 400), fuzz::Signed(c.p[0], 40), fuzz::Signed(c.p[1], 40), c.p[2],
                   c.p[3], c.u(16) % 3, c.u(17) % 3, c.u(18) % 3, c.p[5], c.p[6], c.p[7], c.p[8], c.p[9], c.p[10], c.b);
    },
};
// The first export that reads the extra parameters.
constexpr unsigned kWide = 19;

// Answers a message box at once, so an export that reports an error does not leave the run waiting
// for a click.
int Quiet(const char*, const char*, UINT) { return IDOK; }

// Serves both the screen and the bitmap. Inputs store the index, so 5 means 32 bits, and the order
// is part of the input format.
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
    // A wild area takes 16 bytes and can hold any 32-bit values. Otherwise it takes 4, read as
    // signed bytes from -128 to 127, which stay near a bitmap of at most 24 pixels a side.
    for (LONG* side : {&c.area.left, &c.area.top, &c.area.right, &c.area.bottom})
        *side = wild ? in.int32() : static_cast<int8_t>(in.byte());
    // Exports below kWide leave these 48 bytes unread, so they become bitmap bits instead.
    if (choice % (sizeof kExports / sizeof kExports[0]) >= kWide)
        for (int& v : c.p) v = in.int32();

    // Taken before the first handle is created, so the check at the end covers the harness's own
    // objects along with those of the export.
    const size_t blocks = PlatformLiveBlocks(), objects = PlatformLiveGdiObjects(), windows = PlatformLiveWindows();
    // The bits of the bitmap, then the palette, from what is left.
    const size_t row = ((static_cast<size_t>(w) * bpp + 15) / 16) * 2;
    std::vector<uint8_t> bits(row * h);
    for (size_t i = 0; i < bits.size() && i < in.rest_size(); ++i) bits[i] = in.rest()[i];
    // Reading through rest() does not move the read position, so this count, the smaller of the
    // two sizes, tells where the palette entries begin.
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

    c.original = original;
    HBITMAP hbm = original;
    HPALETTE hpal = pal;
    c.phbm = &hbm;
    c.phpal = &hpal;
    kExports[choice % (sizeof kExports / sizeof kExports[0])](c);
    // A changed handle is a new object to free here; an unchanged one is the original, which is
    // freed once further down.
    if (hbm != original) fuzz::Free(hbm);
    if (hpal != pal) fuzz::Free(hpal);

    // GDI does not delete a bitmap that is still selected into a DC, so the old one goes back
    // before target is deleted.
    SelectObject(c.dc, old);
    DeleteObject(target);
    DeleteDC(c.dc);
    fuzz::Free(original);
    fuzz::Free(pal);
    SetScreenBitsPerPixel(32);
    // The counts must match exactly, so one that has dropped fails the run as well as one that has
    // grown.
    fuzz::Require(PlatformLiveBlocks() == blocks && PlatformLiveGdiObjects() == objects &&
                  PlatformLiveWindows() == windows);
    return 0;
}
