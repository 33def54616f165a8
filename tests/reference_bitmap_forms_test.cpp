// The bitmap forms and whole-picture forms of the effects against the same
// steps done by hand: read the bitmap into a DIB of the form's depth, run
// the DIB form, reduce back for 4- and 8-bit bitmaps, make the device
// bitmap; the bits, the handle rules and the callback's reports must agree.
#include "core/random.h"
#include "reduce/reduce.h"
#include "support/dib_builder.h"
#include "support/gdi_helpers.h"
#include "support/leak_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// The depth of the DIB the bitmap is read into. ByHand turns Rgb24 into 24, Own into a 0 passed to
// IDDBtoDIB, and PaletteOr24 into the bitmap's own bit count up to 8 and 24 above that, so an
// 8-bit bitmap stays at 8 and a 32-bit one is read at 24.
enum class Depth { Rgb24, PaletteOr24, Own };
// How the result returns to palette depth, which concerns 4- and 8-bit bitmaps alone. ByFlag hands
// ReduceColors a 3 when the low half of the caller's flag is 1 and a 2 otherwise; Undithered uses
// 2 whatever the flag; Never leaves the DIB as the effect made it.
enum class Back { ByFlag, Undithered, Never };

using BmpCall = std::function<int(HBITMAP*, HPALETTE*, RECT*, int flag, ProgressProc)>;
using DibCall = std::function<DibHandle(DibHandle, RECT*, ProgressProc)>;

// One row of the table: the bitmap call under test beside the DIB call that ByHand wraps in the
// conversions. Both lambdas must carry matching parameters, since Compare demands equal bits and
// equal reports from the two.
struct Form {
    // Goes into the failure messages and need not be unique: MotionBMP stands in the table four
    // times and VEdgeBMP three times, each with another parameter.
    const char* name;
    Depth depth;
    Back back;
    BmpCall bmp;
    DibCall dib;            // null result = failure; the input handle itself = changed in place
    bool whole = false;     // a whole-picture form: the hand-made steps use the whole area, no callback
};

// Every report of the callback (and of the warp's frame callback, as -1).
std::vector<int> g_reports;
// Returning 1 lets the effect run on, so g_reports ends up with the complete sequence of progress
// values in call order.
short Record(int p) {
    g_reports.push_back(p);
    return 1;
}
// Notes the value before it returns 0 to cancel, so the reports show how far each side came. A
// bitmap form that called back once more than the DIB form would fail the comparison.
short CancelFirst(int p) {
    g_reports.push_back(p);
    return 0;
}
// The -1 lands in the same list as the progress values, so the comparison covers how frames and
// progress calls are interleaved and not just how many there were. The handle is not used here.
void RecordFrame(HGLOBAL) { g_reports.push_back(-1); }

// MergeBMP's second picture and its own palette.
HBITMAP g_overlay = nullptr;
// Both overlay handles are borrowed: Fixture owns the objects, sets these pointers and clears them
// again. The table's lambdas capture nothing for them, so a Fixture must be alive while the
// MergeBMP row runs.
HPALETTE g_overlay_palette = nullptr;

// The overlay as a 24-bit DIB for MergeDib.
DibHandle MergeByHand(DibHandle base, int r, int g, int b, int row, int col) {
    // The guard frees the overlay's DIB on return, whether or not the merge worked. A failed
    // conversion gives null, which ByHand takes as failure of the whole form.
    DibGuard ov(IDDBtoDIB(g_overlay, g_overlay_palette, 24));
    return ov.h ? MergeDib(base, ov, r, g, b, row, col) : nullptr;
}

// The table.  Bitmap forms that take no area or flag ignore them; the DIB
// form gets the values the bitmap form must pass on (low bytes, low halves,
// truncated doubles).
std::vector<Form> Forms() {
    // Parameter order in the lambdas follows BmpCall and DibCall; unnamed parameters are those the
    // effect does not take. Rows that end in true have bitmap forms without area or callback, so
    // ByHand supplies the full rectangle and a null callback, and both report lists must stay
    // empty.
    std::vector<Form> f;
    // Colour and tone.
    f.push_back({"QVIncreaseColorsBMP 8", Depth::Own, Back::Never,
                 [](HBITMAP* b, HPALETTE* p, RECT*, int, ProgressProc) { return QVIncreaseColorsBMP(b, p, 8); },
                 [](DibHandle d, RECT*, ProgressProc) { return QVIncreaseColors(d, 8); }});
    f.push_back({"QVIncreaseColorsBMP 24", Depth::Own, Back::Never,
                 [](HBITMAP* b, HPALETTE* p, RECT*, int, ProgressProc) { return QVIncreaseColorsBMP(b, p, 24); },
                 [](DibHandle d, RECT*, ProgressProc) { return QVIncreaseColors(d, 24); }});
    f.push_back({"AutoContrastBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT* a, int fl, ProgressProc cb) { return AutoContrastBMP(b, p, a, fl, cb); },
                 [](DibHandle d, RECT* a, ProgressProc cb) { return AutoContrast(d, a, cb); }});
    f.push_back({"VAutoContrastBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT*, int fl, ProgressProc) { return VAutoContrastBMP(b, p, fl); },
                 [](DibHandle d, RECT* a, ProgressProc cb) { return AutoContrast(d, a, cb); }, true});
    f.push_back({"EnhanceBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT* a, int fl, ProgressProc cb) {
                     return EnhanceBMP(b, p, 30, -20, 15, 10, 25, a, fl, cb);
                 },
                 [](DibHandle d, RECT* a, ProgressProc cb) { return Enhance(d, 30, -20, 15, 10, 25, a, cb); }});
    f.push_back({"VEnhanceBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT*, int fl, ProgressProc) { return VEnhanceBMP(b, p, -40, 50, 8, 20, 12, fl); },
                 [](DibHandle d, RECT* a, ProgressProc cb) { return Enhance(d, -40, 50, 8, 20, 12, a, cb); }, true});
    f.push_back({"GrayAreaBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT* a, int fl, ProgressProc cb) { return GrayAreaBMP(b, p, a, fl, cb); },
                 [](DibHandle d, RECT* a, ProgressProc cb) { return GrayArea(d, a, cb); }});
    f.push_back({"VGrayAreaBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT*, int fl, ProgressProc) { return VGrayAreaBMP(b, p, fl); },
                 [](DibHandle d, RECT* a, ProgressProc cb) { return GrayArea(d, a, cb); }, true});
    // The halftone takes a callback but neither area nor flag, so its result is reduced with 2 on
    // every run, even where the caller's flag is 1.
    f.push_back({"HToneImageBMP", Depth::Rgb24, Back::Undithered,
                 [](HBITMAP* b, HPALETTE* p, RECT*, int, ProgressProc cb) { return HToneImageBMP(b, p, 4, 22.5f, 1, cb); },
                 [](DibHandle d, RECT*, ProgressProc cb) { return HToneImage(d, 4, 22.5f, 1, cb); }});
    f.push_back({"MergeBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT*, int fl, ProgressProc) {
                     // The three colour values exceed a byte and the column is negative.
                     // MergeByHand receives the very same numbers, so the two sides must treat
                     // both conditions alike.
                     return MergeBMP(b, p, g_overlay, g_overlay_palette, fl, 0x1FF, 0x280, 0x340, 2, -1);
                 },
                 [](DibHandle d, RECT*, ProgressProc) { return MergeByHand(d, 0x1FF, 0x280, 0x340, 2, -1); }});
    // Geometry.
    f.push_back({"QVImageCopyBMP", Depth::Rgb24, Back::Undithered,
                 [](HBITMAP* b, HPALETTE* p, RECT*, int, ProgressProc) {
                     // The copy takes its own rectangle instead of the test's area. Each lambda
                     // builds a fresh one, so nothing written through the pointer on one side
                     // could reach the other.
                     RECT r{1, 2, 9, 6};
                     return QVImageCopyBMP(b, p, 17, 3, &r, COPY_OR);
                 },
                 [](DibHandle d, RECT*, ProgressProc) {
                     RECT r{1, 2, 9, 6};
                     return QVImageCopy(d, 17, 3, &r, COPY_OR);
                 }});
    // Rotation is the one row that works at palette depth: a 1-, 4- or 8-bit bitmap is rotated as
    // a palette DIB, so there is nothing to reduce afterwards.
    f.push_back({"QVRotateBMP", Depth::PaletteOr24, Back::Never,
                 [](HBITMAP* b, HPALETTE* p, RECT*, int, ProgressProc) {
                     RECT r{1, 1, 12, 8};
                     return QVRotateBMP(b, p, 33.0, &r, RGB(200, 40, 90));
                 },
                 [](DibHandle d, RECT*, ProgressProc) {
                     RECT r{1, 1, 12, 8};
                     return QVRotate(d, 33.0, &r, RGB(200, 40, 90));
                 }});
    // QVMirror changes the DIB in place and returns a success value, not a handle. The lambda
    // turns this into the table's convention: the input handle on success, which ByHand recognises
    // by comparison, and null on failure.
    f.push_back({"QVMirrorBMP", Depth::Rgb24, Back::Undithered,
                 [](HBITMAP* b, HPALETTE* p, RECT*, int, ProgressProc) { return QVMirrorBMP(b, p, 1, 1); },
                 [](DibHandle d, RECT*, ProgressProc) -> DibHandle { return QVMirror(d, 1, 1) ? d : nullptr; }});
    f.push_back({"PinchHoleBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT* a, int fl, ProgressProc cb) { return PinchHoleBMP(b, p, 0.6, a, fl, cb); },
                 [](DibHandle d, RECT* a, ProgressProc cb) { return PinchHole(d, 0.6, a, cb); }});
    f.push_back({"VPinchHoleBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT*, int fl, ProgressProc) { return VPinchHoleBMP(b, p, -0.7, fl); },
                 [](DibHandle d, RECT* a, ProgressProc cb) { return PinchHole(d, -0.7, a, cb); }, true});
    f.push_back({"WhirlBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT* a, int fl, ProgressProc cb) { return WhirlBMP(b, p, 95.5, a, fl, cb); },
                 [](DibHandle d, RECT* a, ProgressProc cb) { return Whirl(d, 95.5, a, cb); }});
    f.push_back({"VWhirlBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT*, int fl, ProgressProc) { return VWhirlBMP(b, p, -60.25, fl); },
                 [](DibHandle d, RECT* a, ProgressProc cb) { return Whirl(d, -60.25, a, cb); }, true});
    f.push_back({"WaveBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT* a, int fl, ProgressProc cb) {
                     return WaveBMP(b, p, 2.5, 6, 0.75, 1, 0, a, fl, cb);
                 },
                 [](DibHandle d, RECT* a, ProgressProc cb) { return Wave(d, 2.5, 6, 0.75, 1, 0, a, cb); }});
    f.push_back({"VWaveBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT*, int fl, ProgressProc) { return VWaveBMP(b, p, 1.5, 5, 0.25, 0, 1, fl); },
                 [](DibHandle d, RECT* a, ProgressProc cb) { return Wave(d, 1.5, 5, 0.25, 0, 1, a, cb); }, true});
    f.push_back({"RecToPolarBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT* a, int fl, ProgressProc cb) {
                     return RecToPolarBMP(b, p, 70, 15, 1, 0, a, fl, cb);
                 },
                 [](DibHandle d, RECT* a, ProgressProc cb) { return RecToPolar(d, 70, 15, 1, 0, a, cb); }});
    f.push_back({"VRecToPolarBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT*, int fl, ProgressProc) { return VRecToPolarBMP(b, p, 100, -30, 0, 1, fl); },
                 [](DibHandle d, RECT* a, ProgressProc cb) { return RecToPolar(d, 100, -30, 0, 1, a, cb); }, true});
    // The value 0x10003 has a low half of 3, and 4 is a kind MotionBMP refuses, so that row checks
    // that both sides fail together. The lambdas capture kind by value because they outlive the
    // loop.
    for (int kind : {1, 2, 0x10003, 4}) {
        f.push_back({"MotionBMP", Depth::Rgb24, Back::ByFlag,
                     [kind](HBITMAP* b, HPALETTE* p, RECT* a, int fl, ProgressProc cb) {
                         return MotionBMP(b, p, 4, 30, kind, a, fl, cb);
                     },
                     [kind](DibHandle d, RECT* a, ProgressProc cb) { return Motion(d, 4, 30, kind, a, cb); }});
    }
    f.push_back({"VMotionBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT*, int fl, ProgressProc) { return VMotionBMP(b, p, 3, 45, 3, fl); },
                 [](DibHandle d, RECT* a, ProgressProc cb) { return Motion(d, 3, 45, 3, a, cb); }, true});
    // Distortions.  The flags' high halves and the colours' high bytes are
    // passed on as they are; the DIB form uses the same low parts.
    f.push_back({"CurlBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT* a, int fl, ProgressProc cb) {
                     // The bitmap form gets the wide values and the DIB form the cut ones: flag
                     // 0x10001 becomes 1, 0x20000 becomes 0, and colour 0x1C0 becomes 0xC0. If the
                     // bitmap form tested the whole int, 0x20000 would count as set and the
                     // pictures would differ.
                     return CurlBMP(b, p, 0x10001, 0, 0, 0x20000, 0, 0.6, 1, 0, 0, 0, 0, 1, 0, 0x1C0, 0x120, 0x1FF,
                                    0x110, 0x2EE, 0x333, a, fl, cb);
                 },
                 [](DibHandle d, RECT* a, ProgressProc cb) {
                     return Curl(d, 1, 0, 0, 0, 0, 0.6, 1, 0, 0, 0, 0, 1, 0, 0xC0, 0x20, 0xFF, 0x10, 0xEE, 0x33, a, cb);
                 }});
    f.push_back({"VCurlBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT*, int fl, ProgressProc) {
                     return VCurlBMP(b, p, 0, 1, 0, 1, 0, 0.4, 0, 0, 1, 0, 0, 0, 1, 10, 20, 30, 200, 210, 220, fl);
                 },
                 [](DibHandle d, RECT* a, ProgressProc cb) {
                     return Curl(d, 0, 1, 0, 1, 0, 0.4, 0, 0, 1, 0, 0, 0, 1, 10, 20, 30, 200, 210, 220, a, cb);
                 },
                 true});
    // Warp takes no area but reports through two callbacks. RecordFrame is fixed on both sides, so
    // its -1 marks still appear in runs where the progress callback is null.
    f.push_back({"WarpBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT*, int fl, ProgressProc cb) {
                     return WarpBMP(b, p, 0x10001, 0, 0, 150, 20, 2, 3, fl, cb, RecordFrame);
                 },
                 [](DibHandle d, RECT*, ProgressProc cb) { return Warp(d, 0x10001, 0, 0, 150, 20, 2, 3, cb, RecordFrame); }});
    // Artistic.
    f.push_back({"OilPaintingBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT* a, int fl, ProgressProc cb) { return OilPaintingBMP(b, p, 3, a, fl, cb); },
                 [](DibHandle d, RECT* a, ProgressProc cb) { return OilPainting(d, 3, a, cb); }});
    f.push_back({"VOilPaintingBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT*, int fl, ProgressProc) { return VOilPaintingBMP(b, p, 5, fl); },
                 [](DibHandle d, RECT* a, ProgressProc cb) { return OilPainting(d, 5, a, cb); }, true});
    f.push_back({"EdgeBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT* a, int fl, ProgressProc cb) { return EdgeBMP(b, p, 7, a, fl, cb); },
                 [](DibHandle d, RECT* a, ProgressProc cb) { return Edge(d, 7, a, cb); }});
    // The cast cuts toward zero: 15.7 gives 15, -2.9 gives -2 and 0.99 gives 0. Rounding would
    // give 16, -3 and 1, so these scales tell the two conversions apart.
    for (double scale : {15.7, -2.9, 0.99}) {
        f.push_back({"VEdgeBMP", Depth::Rgb24, Back::ByFlag,
                     [scale](HBITMAP* b, HPALETTE* p, RECT*, int fl, ProgressProc) { return VEdgeBMP(b, p, scale, fl); },
                     [scale](DibHandle d, RECT* a, ProgressProc cb) { return Edge(d, static_cast<int>(scale), a, cb); },
                     true});
    }
    f.push_back({"NoiseBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT* a, int fl, ProgressProc cb) {
                     return NoiseBMP(b, p, 1, 0, 40, 20, 60, a, fl, cb);
                 },
                 [](DibHandle d, RECT* a, ProgressProc cb) { return Noise(d, 1, 0, 40, 20, 60, a, cb); }});
    f.push_back({"VNoiseBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT*, int fl, ProgressProc) { return VNoiseBMP(b, p, 0, 1, 30, 30, 30, fl); },
                 [](DibHandle d, RECT* a, ProgressProc cb) { return Noise(d, 0, 1, 30, 30, 30, a, cb); }, true});
    f.push_back({"SprayBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT* a, int fl, ProgressProc cb) { return SprayBMP(b, p, 40, 9, a, fl, cb); },
                 [](DibHandle d, RECT* a, ProgressProc cb) { return Spray(d, 40, 9, a, cb); }});
    f.push_back({"VSprayBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT*, int fl, ProgressProc) { return VSprayBMP(b, p, 70, 3, fl); },
                 [](DibHandle d, RECT* a, ProgressProc cb) { return Spray(d, 70, 3, a, cb); }, true});
    f.push_back({"JiggleBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT* a, int fl, ProgressProc cb) { return JiggleBMP(b, p, 4, 2, 0, a, fl, cb); },
                 [](DibHandle d, RECT* a, ProgressProc cb) { return Jiggle(d, 4, 2, 0, a, cb); }});
    f.push_back({"VJiggleBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT*, int fl, ProgressProc) { return VJiggleBMP(b, p, 5, 3, 2, fl); },
                 [](DibHandle d, RECT* a, ProgressProc cb) { return Jiggle(d, 5, 3, 2, a, cb); }, true});
    f.push_back({"PixelFixBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT* a, int fl, ProgressProc cb) { return PixelFixBMP(b, p, 20, a, fl, cb); },
                 [](DibHandle d, RECT* a, ProgressProc cb) { return PixelFix(d, 20, a, cb); }});
    f.push_back({"VPixelFixBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT*, int fl, ProgressProc) { return VPixelFixBMP(b, p, 5, fl); },
                 [](DibHandle d, RECT* a, ProgressProc cb) { return PixelFix(d, 5, a, cb); }, true});
    // Mosaic: the six colours passed on as bytes.
    f.push_back({"MosaicBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT* a, int fl, ProgressProc cb) {
                     // The colours are cut to their low bytes on the DIB side: 0x110 becomes 0x10
                     // and 0x3D0 becomes 0xD0. The other parameters are the same on both sides.
                     return MosaicBMP(b, p, 30, 8, 5, 135, 40, 1, 1, 0, 0x110, 0x220, 0x330, 0x1F0, 0x2E0, 0x3D0, a, fl, cb);
                 },
                 [](DibHandle d, RECT* a, ProgressProc cb) {
                     return Mosaic(d, 30, 8, 5, 135, 40, 1, 1, 0, 0x10, 0x20, 0x30, 0xF0, 0xE0, 0xD0, a, cb);
                 }});
    f.push_back({"VMosaicBMP", Depth::Rgb24, Back::ByFlag,
                 [](HBITMAP* b, HPALETTE* p, RECT*, int fl, ProgressProc) {
                     return VMosaicBMP(b, p, 25, 6, 4, 45, 60, 0, 0, 1, 1, 2, 3, 250, 240, 230, fl);
                 },
                 [](DibHandle d, RECT* a, ProgressProc cb) {
                     return Mosaic(d, 25, 6, 4, 45, 60, 0, 0, 1, 1, 2, 3, 250, 240, 230, a, cb);
                 },
                 true});
    return f;
}

// The width is chosen so that rows need padding: at 24 bits, 13 pixels take 39 bytes and a DIB row
// takes 40. Compare's area of 2,1 to 11,8 lies inside this size with a margin on every side, so
// pixels outside the area are compared too.
constexpr LONG kW = 13, kH = 9;

// What a device bitmap holds: its record and its bits.
struct Seen {
    LONG width = 0, height = 0;
    int bits = 0;
    std::vector<BYTE> data;
    // Compares size, depth and then the bytes, so two bitmaps with equal bytes but another shape
    // do not count as equal.
    bool operator==(const Seen&) const = default;
};
Seen Look(HBITMAP h) {
    const BITMAP bm = BitmapInfo(h);
    Seen s{bm.bmWidth, bm.bmHeight, bm.bmPlanes * bm.bmBitsPixel, {}};
    // bmWidthBytes is the full row length, so the buffer holds the padding at the row ends as well
    // and the comparison includes it.
    s.data.resize(static_cast<size_t>(bm.bmWidthBytes) * bm.bmHeight);
    GetBitmapBits(h, static_cast<LONG>(s.data.size()), s.data.data());
    return s;
}

// The steps of the bitmap form done by hand; null when one of them fails.
HBITMAP ByHand(const Form& f, HBITMAP bmp, HPALETTE pal, RECT* area, int flag, ProgressProc cb) {
    const BITMAP bm = BitmapInfo(bmp);
    const int d = bm.bmPlanes * bm.bmBitsPixel;
    RECT whole{0, 0, bm.bmWidth, bm.bmHeight};
    // Any depth above 8 becomes 24 for PaletteOr24, so 16- and 32-bit bitmaps go through the same
    // DIB depth as 24-bit ones.
    const UINT depth = f.depth == Depth::Rgb24 ? 24u : f.depth == Depth::Own ? 0u : d <= 8 ? static_cast<UINT>(d) : 24u;
    DibGuard in(IDDBtoDIB(bmp, pal, depth));
    if (!in.h) return nullptr;
    // Compare and the memory test seed with the same 77 before they call the bitmap form. Effects
    // that draw random numbers match only if both sides start from this state.
    tk::srand(77);
    DibHandle out = f.dib(in, f.whole ? &whole : area, f.whole ? nullptr : cb);
    if (!out) return nullptr;
    // An effect that worked in place returns the input handle. The first guard has to let go of
    // it, or both guards would free the same DIB; when the effect made a new DIB, each guard frees
    // its own.
    if (out == in.h) in.h = nullptr;
    DibGuard result(out);
    if ((d == 4 || d == 8) && f.back != Back::Never) {
        // Only the low 16 bits of the flag count: 0x10001 gives 3 just as 1 does, while 0 gives 2.
        const unsigned flags = f.back == Back::ByFlag && (flag & 0xFFFF) == 1 ? 3 : 2;
        // This overwrites the guard's handle while out still names the unreduced DIB, which is
        // then freed by hand. If the reduction fails the guard holds null, so the early return
        // frees nothing twice.
        result.h = ReduceColors(out, static_cast<unsigned>(d), flags);
        GlobalFree(out);
        if (!result.h) return nullptr;
    }
    // The caller of ByHand owns the bitmap returned here. The DIB it was made from goes with the
    // guard.
    return DibtoDdb2(result, pal);
}

// Runs one form against its hand-made steps; the clock must not tick in
// between (the noise effect and one jiggle mode seed from it).
void Compare(const Form& f, HBITMAP bmp, HPALETTE pal, int flag, ProgressProc cb, const std::string& what) {
    // Handed to both sides; rows without an area parameter ignore it, and whole-picture rows
    // replace it with the full rectangle inside ByHand.
    RECT area{2, 1, 11, 8};
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Taken before the steps by hand and checked after the bitmap call, so equal values mean
        // both ran within the same second and any seed taken from the clock agrees.
        const std::time_t t0 = std::time(nullptr);
        g_reports.clear();
        GdiGuard<HBITMAP> expect(ByHand(f, bmp, pal, &area, flag, cb));
        // The list is copied because the bitmap call records into the same global after it has
        // been cleared.
        const std::vector<int> expect_reports = g_reports;

        // Counting starts after the expected bitmap exists, so that one belongs to the starting
        // level and only what the bitmap call leaves behind can show up.
        LeakCheck leaks;
        g_reports.clear();
        // The form works on copies of the handles, which lets the checks below tell a replaced
        // handle from an untouched one.
        HBITMAP h = bmp;
        HPALETTE p = pal;
        tk::srand(77);
        const int rc = f.bmp(&h, &p, &area, flag, cb);
        if (std::time(nullptr) != t0) {
            // On success the new bitmap belongs to the test and must go before the next attempt;
            // on -1 there is nothing new to delete.
            if (rc == 1) DeleteObject(h);
            continue;
        }
        // None of the forms in the table may exchange the caller's palette handle, not even when
        // they succeed. QVReduceColorsBMP does so and therefore has its own tests.
        EXPECT_EQ(p, pal) << what;
        EXPECT_EQ(g_reports, expect_reports) << what;
        // Reading the width back from the original handle shows that the form replaced the handle
        // without deleting the old object, which still belongs to the caller.
        EXPECT_EQ(BitmapInfo(bmp).bmWidth, kW) << what << ": the caller's bitmap was deleted";
        // No expected bitmap means a step by hand failed, so the form has to fail as well: -1,
        // with the handle as it was passed in.
        if (!expect.h) {
            EXPECT_EQ(rc, -1) << what;
            EXPECT_EQ(h, bmp) << what;
        } else {
            EXPECT_EQ(rc, 1) << what;
            EXPECT_NE(h, bmp) << what;
            if (rc == 1 && h != bmp) {
                EXPECT_TRUE(Look(h) == Look(expect.h)) << what;
                // The new bitmap has to be gone before the leak check below, which would otherwise
                // count it.
                DeleteObject(h);
            }
        }
        leaks.expect_same(what.c_str());
        return;
    }
    // Reached only when all three attempts crossed a second boundary; a completed comparison
    // returns from inside the loop.
    ADD_FAILURE() << what << ": the clock kept ticking";
}

// Owns the GDI objects the tests share and lends the overlay to the table through the globals. The
// members are initialised before the constructor body runs, so the globals receive finished
// handles.
struct Fixture {
    // At 7 by 5 the overlay is smaller than the 13 by 9 test bitmap, so the merge leaves part of
    // the base uncovered.
    GdiGuard<HBITMAP> overlay{MakeVariedBitmap(7, 5, 8)};
    GdiGuard<HPALETTE> palette{MakePalette({0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF,
                                            0x808080, 0xC0C0C0, 0x800000, 0x008000, 0x000080, 0x808000, 0x008080,
                                            0x800080, 0xFFFFFF})};
    GdiGuard<HPALETTE> greys{MakePalette(GreyRamp())};
    Fixture() {
        g_overlay = overlay;
        g_overlay_palette = greys;
    }
    // The body runs before the guards delete their objects, so the globals are null by the time
    // the handles become invalid.
    ~Fixture() {
        g_overlay = nullptr;
        g_overlay_palette = nullptr;
    }
};

class BitmapFormsOnDepth : public ::testing::TestWithParam<int> {};

TEST_P(BitmapFormsOnDepth, EveryFormPaletteAndFlag) {
    Fixture fx;
    const int bpp = GetParam();
    const std::vector<Form> forms = Forms();
    GdiGuard<HBITMAP> bmp(MakeVariedBitmap(kW, kH, bpp));
    // The flag matters only where a reduction back happens; the caller's
    // palette for palette bitmaps (and it is passed on for deep ones).
    struct Run {
        HPALETTE pal;
        int flag;
    };
    // The run with no palette and flag 1 is done at each depth. An 8-bit bitmap gets four runs in
    // all: this one, flags 0 and 0x10001, and one with the caller's palette.
    std::vector<Run> runs{{nullptr, 1}};
    if (bpp == 4 || bpp == 8) {
        runs.push_back({nullptr, 0});
        // This flag must act exactly like 1, because ByHand looks at its low half alone.
        runs.push_back({nullptr, 0x10001});
    }
    if (bpp <= 8 || bpp == 32) runs.push_back({fx.palette, 1});
    for (const Run& r : runs)
        for (const Form& f : forms)
            Compare(f, bmp, r.pal, r.flag, Record,
                    std::string(f.name) + " bpp " + std::to_string(bpp) + (r.pal ? " palette" : "") + " flag " +
                        std::to_string(r.flag));
}

INSTANTIATE_TEST_SUITE_P(Bits, BitmapFormsOnDepth, ::testing::Values(1, 4, 8, 16, 24, 32));

#ifndef _WIN32
TEST(BitmapFormsByHand, PaletteScreen) {
    Fixture fx;
    const std::vector<Form> forms = Forms();
    for (int screen_bits : {4, 8}) {
        // The screen depth holds for the lifetime of this object, so the bitmaps and both sides of
        // each comparison have to be made inside its scope.
        ScreenDepth screen(screen_bits);
        for (int bpp : {8, 32}) {
            GdiGuard<HBITMAP> bmp(MakeVariedBitmap(kW, kH, bpp));
            for (const Form& f : forms)
                Compare(f, bmp, fx.palette, 1, Record,
                        std::string(f.name) + " screen " + std::to_string(screen_bits) + ", bpp " + std::to_string(bpp));
        }
    }
}
#endif

TEST(BitmapFormsByHand, CancelAndRefusedHandles) {
    Fixture fx;
    const std::vector<Form> forms = Forms();
    GdiGuard<HBITMAP> bmp(MakeVariedBitmap(kW, kH, 8));
    for (const Form& f : forms) {
        // A callback that cancels at once: where the DIB form stops, the
        // bitmap form gives -1 and keeps the handle.
        Compare(f, bmp, nullptr, 1, CancelFirst, std::string(f.name) + " cancelled");
        RECT area{0, 0, kW, kH};
        HBITMAP none = nullptr;
        // A null handle, and below it a null pointer to the handle, must both give -1. The palette
        // pointer is null in these calls too, so the forms have to cope without one.
        EXPECT_EQ(f.bmp(&none, nullptr, &area, 1, Record), -1) << f.name;
        EXPECT_EQ(none, nullptr) << f.name;
        EXPECT_EQ(f.bmp(nullptr, nullptr, &area, 1, Record), -1) << f.name;
        // Not a bitmap: the conversion fails with its message (unless the
        // form refuses its parameters first) and the handle stays.
        HBITMAP wrong = reinterpret_cast<HBITMAP>(fx.palette.h);
        // A palette handle stands in for a bitmap: it is a live GDI object of the wrong type, so
        // the conversion has to detect the type and not just a null.
        LeakCheck leaks;
        BoxRecorder boxes;
        EXPECT_EQ(f.bmp(&wrong, nullptr, &area, 1, Record), -1) << f.name;
        EXPECT_EQ(wrong, reinterpret_cast<HBITMAP>(fx.palette.h)) << f.name;
        const std::vector<std::string> texts = boxes.texts();
        // At most one box, since a form may refuse its parameters before it reads the bitmap; the
        // MotionBMP row with kind 4 is such a case.
        EXPECT_LE(texts.size(), 1u) << f.name;
        for (const std::string& t : texts) EXPECT_EQ(t, "DDBtoDIB: No ddb present!") << f.name;
        leaks.expect_same(f.name);
    }
}

TEST(BitmapFormsByHand, MergeNeedsBothBitmaps) {
    Fixture fx;
    GdiGuard<HBITMAP> bmp(MakeVariedBitmap(kW, kH, 8));
    LeakCheck leaks;
    HBITMAP h = bmp;
    // The base bitmap is valid here and only the overlay is missing, so the -1 comes from the
    // overlay alone.
    EXPECT_EQ(MergeBMP(&h, nullptr, nullptr, nullptr, 1, 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(h, bmp);
    leaks.expect_same("no overlay");
}

// An unknown blur kind is refused before the bitmap is read.
TEST(BitmapFormsByHand, MotionRefusesKindBeforeReadingTheBitmap) {
    Fixture fx;
    // The kind counts by its low half: 0x10000 is refused like 0, whereas the table's 0x10003 is a
    // valid 3.
    for (int kind : {0, 4, -1, 0x10000}) {
        RECT area{0, 0, kW, kH};
        HBITMAP wrong = reinterpret_cast<HBITMAP>(fx.palette.h);
        BoxRecorder boxes;
        EXPECT_EQ(MotionBMP(&wrong, nullptr, 3, 10, kind, &area, 1, nullptr), -1) << kind;
        EXPECT_EQ(VMotionBMP(&wrong, nullptr, 3, 10, kind, 1), -1) << kind;
        // The handle is not a bitmap, so an attempt to read it would bring up the conversion's
        // message. No box at all shows that the kind was checked first.
        EXPECT_TRUE(boxes.boxes.empty()) << kind;
    }
}

// Answers message boxes without showing them, because failed allocations may report themselves
// many times over in the loops below.
int QuietBox(const char*, const char*, UINT) { return IDOK; }

// Memory running out at every step in turn: either the whole result or -1
// with the caller's handle kept and nothing left behind.
TEST(BitmapFormsByHand, MemoryRunningOut) {
    Fixture fx;
    SetMessageBoxHandler(QuietBox);
    const std::vector<Form> forms = Forms();
    GdiGuard<HBITMAP> bmp(MakeVariedBitmap(kW, kH, 8));
    RECT area{2, 1, 11, 8};
    for (const Form& f : forms) {
        // The clock-seeded effects: the steps by hand and the call within
        // the same second.
        std::time_t expect_time = std::time(nullptr);
        GdiGuard<HBITMAP> expect(ByHand(f, bmp, nullptr, &area, 1, nullptr));
        int ticks = 0;
        // The value n is the number of allocations that still succeed. Raising it by one moves the
        // failure to the next step, until the call gets everything it needs and succeeds.
        for (long n = 0; n < 200; ++n) {
            const std::string what = std::string(f.name) + " fails after " + std::to_string(n);
            const std::time_t t0 = std::time(nullptr);
            // The second has changed since the expected bitmap was made, so it is made anew before
            // failures are switched on. The old one is deleted by hand because the guard frees
            // only the handle it holds at the end.
            if (t0 != expect_time) {
                DeleteObject(expect.h);
                expect.h = ByHand(f, bmp, nullptr, &area, 1, nullptr);
                expect_time = t0;
            }
            LeakCheck leaks;
            HBITMAP h = bmp;
            tk::srand(77);
            PlatformFailAllocationsAfter(n);
            const int rc = f.bmp(&h, nullptr, &area, 1, nullptr);
            // Failures are switched off right after the call, so that the checks and the next
            // steps by hand run with normal memory.
            PlatformFailAllocationsAfter(-1);
            // A success that crossed a second boundary may have used another seed. The result is
            // dropped and the same n tried again, which the --n makes up for; this happens at most
            // twice per form, after which the result is compared as it is.
            if (rc == 1 && std::time(nullptr) != t0 && ++ticks < 3) {
                DeleteObject(h);
                --n;
                continue;
            }
            if (rc == 1) {
                ASSERT_TRUE(expect.h) << what;
                EXPECT_TRUE(Look(h) == Look(expect.h)) << what;
                DeleteObject(h);
                leaks.expect_same(what.c_str());
                // The first success ends the form, since a larger n would only repeat the same
                // undisturbed run.
                break;
            }
            EXPECT_EQ(rc, -1) << what;
            EXPECT_EQ(h, bmp) << what;
            leaks.expect_same(what.c_str());
            // A form that fails by hand, such as motion kind 4, never reaches the success branch.
            // It stops at n = 21 instead of going through all 200 rounds.
            if (!expect.h && n > 20) break;
        }
    }
    SetMessageBoxHandler(nullptr);
}

// Doubles that no int holds become INT_MIN, as the processor's truncating
// conversion gives on the module's build; nothing is left behind.
TEST(BitmapFormsByHand, EdgeScaleOutsideIntRange) {
    GdiGuard<HBITMAP> bmp(MakeVariedBitmap(kW, kH, 32));
    // The last two values lie just outside the range: the largest int is 2147483647 and the
    // smallest -2147483648. They are kept out of the table because its static_cast is undefined in
    // C++ for such doubles.
    for (double scale : {std::numeric_limits<double>::quiet_NaN(), 1e300, -1e300,
                         std::numeric_limits<double>::infinity(), 2147483648.0, -2147483649.0}) {
        LeakCheck leaks;
        HBITMAP a = bmp, b = bmp;
        RECT whole{0, 0, kW, kH};
        const int ra = VEdgeBMP(&a, nullptr, scale, 1);
        // The counterpart gets the smallest int directly and the full rectangle, which is what the
        // whole-picture form covers, so both the return values and the bits must agree.
        const int rb = EdgeBMP(&b, nullptr, std::numeric_limits<int>::min(), &whole, 1, nullptr);
        EXPECT_TRUE(ra == 1 || ra == -1) << scale;
        EXPECT_EQ(ra, rb) << scale;
        if (ra == 1) {
            EXPECT_TRUE(Look(a) == Look(b)) << scale;
            DeleteObject(a);
            DeleteObject(b);
        }
        leaks.expect_same("edge scale");
    }
}

// QVReduceColorsBMP reduces by itself and, for 8-bit bitmaps and at most
// 256 colours, hands back a palette made from the result.
TEST(BitmapFormsByHand, ReduceColorsReplacesPaletteForEightBitBitmaps) {
    struct Case {
        int bpp;
        unsigned count;
        int flags;
        bool caller_palette;
    };
    // The cases cover 8-bit bitmaps with and without a caller's palette, depths that get no new
    // palette, and a count of 300. Whether a case should succeed is not written down here but
    // follows from the steps by hand.
    const Case cases[] = {{8, 16, 0, false}, {8, 256, 1, true}, {8, 2, 0, false}, {32, 16, 0, true},
                          {4, 16, 1, false}, {8, 300, 0, false}, {1, 2, 0, false}};
    GdiGuard<HPALETTE> greys(MakePalette(GreyRamp()));
    for (const Case& c : cases) {
        const std::string what = "bpp " + std::to_string(c.bpp) + " count " + std::to_string(c.count);
        const HPALETTE caller = c.caller_palette ? greys.h : nullptr;
        GdiGuard<HBITMAP> bmp(MakeVariedBitmap(kW, kH, c.bpp));
        // The steps by hand read at 24 bits whatever the bitmap's depth. The reduced DIB stays
        // alive to the end of the round because the expected palette is made from it further down.
        DibGuard in(IDDBtoDIB(bmp, caller, 24));
        DibGuard reduced(QVReduceColors(in, c.count, c.flags));
        GdiGuard<HBITMAP> expect(reduced.h ? DibtoDdb2(reduced, caller) : nullptr);
        LeakCheck leaks;
        HBITMAP h = bmp;
        HPALETTE p = caller;
        const int rc = QVReduceColorsBMP(&h, &p, c.count, c.flags);
        if (!expect.h) {
            EXPECT_EQ(rc, -1) << what;
            EXPECT_EQ(h, bmp) << what;
            EXPECT_EQ(p, caller) << what;
            leaks.expect_same(what.c_str());
            continue;
        }
        ASSERT_EQ(rc, 1) << what;
        EXPECT_NE(h, bmp) << what;
        EXPECT_TRUE(Look(h) == Look(expect.h)) << what;
        // Holds in both directions: an 8-bit bitmap must come back with a new handle, even in the
        // case {8, 16, 0, false} where p starts out null, and at the other depths p must be
        // untouched.
        EXPECT_EQ(p != caller, c.bpp == 8) << what;
        // With a null buffer GetPaletteEntries returns the number of entries, so 256 shows that
        // the caller's grey palette still exists after the call has replaced the handle.
        EXPECT_EQ(GetPaletteEntries(greys, 0, 0, nullptr), 256u) << what << ": the caller's palette was deleted";
        if (p != caller) {
            GdiGuard<HPALETTE> want(CreateDIBPalette(reduced));
            std::vector<PALETTEENTRY> got(256), exp(256);
            const UINT n = GetPaletteEntries(p, 0, 256, got.data());
            EXPECT_EQ(n, GetPaletteEntries(want, 0, 256, exp.data())) << what;
            for (UINT i = 0; i < n; ++i)
                EXPECT_EQ(std::memcmp(&got[i], &exp[i], sizeof got[i]), 0) << what << " entry " << i;
            // The new palette belongs to the caller of QVReduceColorsBMP. It is deleted here, and
            // the expected one goes with its guard at the end of this block, so both are gone
            // before the leak check.
            DeleteObject(p);
        }
        DeleteObject(h);
        leaks.expect_same(what.c_str());
    }
}

// Memory running out inside QVReduceColorsBMP: -1 keeps both handles; a
// success without a new palette is the palette's own allocation failing.
TEST(BitmapFormsByHand, ReduceColorsMemoryRunningOut) {
    SetMessageBoxHandler(QuietBox);
    GdiGuard<HBITMAP> bmp(MakeVariedBitmap(kW, kH, 8));
    GdiGuard<HPALETTE> greys(MakePalette(GreyRamp()));
    for (long n = 0; n < 200; ++n) {
        const std::string what = "fails after " + std::to_string(n);
        LeakCheck leaks;
        HBITMAP h = bmp;
        // The round starts with a real palette, so a changed handle can only be the newly made
        // one.
        HPALETTE p = greys;
        PlatformFailAllocationsAfter(n);
        const int rc = QVReduceColorsBMP(&h, &p, 16, 1);
        PlatformFailAllocationsAfter(-1);
        if (rc == -1) {
            EXPECT_EQ(h, bmp) << what;
            EXPECT_EQ(p, greys.h) << what;
            leaks.expect_same(what.c_str());
            continue;
        }
        ASSERT_EQ(rc, 1) << what;
        DeleteObject(h);
        // An unchanged handle is still the grey palette, which its guard owns; deleting it here
        // would spoil the following rounds.
        if (p != greys.h) DeleteObject(p);
        leaks.expect_same(what.c_str());
        // Success alone does not end the loop. When the bitmap is finished but the palette's
        // allocation fails, the call still returns 1 with the old palette, and a later round has
        // to get through that step as well.
        if (p != greys.h) break;
    }
    SetMessageBoxHandler(nullptr);
}

}  // namespace
