// The operations over the library's exports.
#include "operations.h"

#include "core/dib.h"
#include "library_ops.h"
#include "reduce/reduce.h"

#include <cstring>

namespace cli {

namespace {

OperationResult Failed(std::string text) { return {nullptr, std::move(text), false}; }
OperationResult Missing(const char* function) {
    return {nullptr, std::string(function) + " is not in this build of the library", true};
}
OperationResult Made(HGLOBAL dib, const char* what) {
    if (!dib) return Failed(std::string(what) + " failed");
    return {dib, {}, false};
}

// Calls a library function that may be absent from this build.
template <class Fn, class... Args>
OperationResult Call(Fn fn, const char* name, Args... args) {
    if (!fn) return Missing(name);
    return Made(fn(args...), name);
}

// The picture as a 24-bit DIB: a copy, or the palette picture widened.
OperationResult To24(HGLOBAL in) {
    switch (GetDIBBitPerPixel(in)) {
        case 24: return Made(CopyDIB(in), "CopyDIB");
        case 8: return Call(lib::DIB8To24, "DIB8To24", in);
        case 4: return Call(lib::DIB4To24, "DIB4To24", in);
        case 1: return Call(lib::DIB1To24, "DIB1To24", in);
        default: return Failed("unsupported depth of " + std::to_string(GetDIBBitPerPixel(in)) + " bits");
    }
}

RECT WholePicture(HGLOBAL dib) { return RECT{0, 0, GetDIBWidth(dib), GetDIBHeight(dib)}; }

// Copies the area's pixels of one 24-bit DIB into another of the same size.
void PasteArea(HGLOBAL to, HGLOBAL from, const RECT& area) {
    BlockLock dst(to), src(from);
    const BITMAPINFOHEADER* h = dst.header();
    const size_t stride = static_cast<size_t>(HeaderRowBytes(h));
    BYTE* dbits = dst.get() + kHeaderBytes + 4 * size_t{DibColorCount(h)};
    const BYTE* sbits = src.get() + kHeaderBytes + 4 * size_t{DibColorCount(src.header())};
    const size_t bytes = 3 * static_cast<size_t>(area.right - area.left);
    for (LONG y = h->biHeight - area.bottom; y < h->biHeight - area.top; ++y)
        std::memcpy(dbits + y * stride + 3 * area.left, sbits + y * stride + 3 * area.left, bytes);
}

// ---- value checks ----------------------------------------------------------

const char* CheckBits(int v) { return v == 1 || v == 4 || v == 8 || v == 24 ? nullptr : "BITS must be 1, 4, 8 or 24"; }
const char* CheckColours(int v) { return v >= 2 && v <= 256 ? nullptr : "COLOURS must be 2 to 256"; }
const char* CheckBlur(int v) { return v >= 0 && v <= 255 ? nullptr : "SIZE must be 0 to 255"; }
const char* CheckBand(int v) { return v >= 1 && v <= 1000 ? nullptr : "BAND must be 1 to 1000"; }
const char* CheckStrength(int v) { return v >= -100 && v <= 9 ? nullptr : "STRENGTH must be -100 to 9"; }
const char* CheckPercent(int v) { return v >= 0 && v <= 100 ? nullptr : "PERCENT must be 0 to 100"; }
const char* CheckAny(int) { return nullptr; }

// ---- operations ------------------------------------------------------------

OperationResult RunConvert(HGLOBAL in, const OperationArgs& a) {
    const int from = GetDIBBitPerPixel(in);
    if (from == a.value) return Made(CopyDIB(in), "CopyDIB");
    switch (a.value) {
        case 1:
            if (from == 24) return Call(lib::DIB24To1, "DIB24To1", in);
            if (from == 8) return Call(lib::DIB8To1, "DIB8To1", in);
            if (from == 4) return Call(lib::DIB4To1, "DIB4To1", in);
            break;
        case 4:
            if (from == 24) return Call(lib::DIB24To4, "DIB24To4", in);
            if (from == 8) return Call(lib::DIB8To4, "DIB8To4", in);
            if (from == 1) return Call(lib::DIB1To4, "DIB1To4", in);
            break;
        case 8:
            if (from == 24) return Call(lib::DIB24To8, "DIB24To8", in, 0);
            if (from == 4) return Call(lib::DIB4To8, "DIB4To8", in);
            if (from == 1) return Call(lib::DIB1To8, "DIB1To8", in);
            break;
        case 24: return To24(in);
    }
    return Failed("cannot convert " + std::to_string(from) + " bits to " + std::to_string(a.value));
}

OperationResult RunGrey(HGLOBAL in, const OperationArgs&) { return Call(lib::GrayDIB, "GrayDIB", in); }

OperationResult RunInvert(HGLOBAL in, const OperationArgs&) {
    OperationResult r = Made(CopyDIB(in), "CopyDIB");
    if (r.dib) QVInvert(r.dib);
    return r;
}

OperationResult RunReduce(HGLOBAL in, const OperationArgs& a) {
    OperationResult wide = To24(in);
    if (!wide.dib) return wide;
    OwnedBlock owned(wide.dib);
    const unsigned flags = REDUCE_MEDIANCUT | (a.dither ? REDUCE_DITHER : 0);
    return Made(ReduceColors(owned.get(), ReductionBits(a.value), flags), "ReduceColors");
}

// Brightness and gamma change the DIB they are given: the whole picture at
// its own depth, or, with an area, a 24-bit copy pasted back into the area.
using InPlace = int(WINAPI*)(DibHandle, int);
OperationResult RunInPlace(InPlace fn, const char* name, HGLOBAL in, const OperationArgs& a) {
    if (!fn) return Missing(name);
    if (!a.area) {
        OperationResult r = Made(CopyDIB(in), "CopyDIB");
        if (r.dib) fn(r.dib, a.value);
        return r;
    }
    OperationResult base = To24(in);
    if (!base.dib) return base;
    OwnedBlock result(base.dib);
    OwnedBlock changed(CopyDIB(result.get()));
    if (!changed) return Failed("CopyDIB failed");
    fn(changed.get(), a.value);
    PasteArea(result.get(), changed.get(), *a.area);
    return {result.release(), {}, false};
}

OperationResult RunBrightness(HGLOBAL in, const OperationArgs& a) {
    return RunInPlace(lib::QVBrightness, "QVBrightness", in, a);
}
OperationResult RunGamma(HGLOBAL in, const OperationArgs& a) { return RunInPlace(lib::QVGamma, "QVGamma", in, a); }

// The DIB forms of the neighbourhood filters work on 24-bit pictures.
using Effect = DibHandle(WINAPI*)(DibHandle, int, RECT*, ProgressProc);
OperationResult RunEffect(Effect fn, const char* name, HGLOBAL in, const OperationArgs& a) {
    if (!fn) return Missing(name);
    OperationResult wide = To24(in);
    if (!wide.dib) return wide;
    OwnedBlock owned(wide.dib);
    RECT area = a.area ? *a.area : WholePicture(owned.get());
    return Made(fn(owned.get(), a.value, &area, a.progress), name);
}

OperationResult RunBlur(HGLOBAL in, const OperationArgs& a) { return RunEffect(lib::Blur, "Blur", in, a); }
OperationResult RunEngrave(HGLOBAL in, const OperationArgs& a) { return RunEffect(lib::Engrave, "Engrave", in, a); }
OperationResult RunSharpen(HGLOBAL in, const OperationArgs& a) { return RunEffect(lib::Better, "Better", in, a); }
OperationResult RunBleed(HGLOBAL in, const OperationArgs& a) { return RunEffect(lib::Bled, "Bled", in, a); }

constexpr Operation kOperations[] = {
    {"convert", "BITS", "convert to 1, 4, 8 or 24 bits per pixel",
     "Converts the picture to BITS bits per pixel (1, 4, 8 or 24).\n"
     "  To 1 bit: black and white by brightness, with error diffusion.\n"
     "  To 4 bits: a fixed 16-colour table, with error diffusion.\n"
     "  To 8 bits: from 24 bits by median cut to 256 colours with error diffusion;\n"
     "    1- and 4-bit pictures keep their colours and indices.\n"
     "  To 24 bits: every pixel gets its colour from the colour table.\n"
     "  A picture that already has BITS bits is written unchanged.",
     false, false, CheckBits, RunConvert},
    {"grey", nullptr, "grey version of the picture",
     "Makes a grey version: a 24-bit picture becomes an 8-bit picture with a\n"
     "256-step grey table (grey = (77 R + 151 G + 28 B) / 256); a palette\n"
     "picture keeps its pixels and gets its colour table greyed.",
     false, false, CheckAny, RunGrey},
    {"invert", nullptr, "negative of the picture",
     "Inverts every colour (v becomes 255 - v).  Palette pictures are inverted\n"
     "through their colour table, 1-bit pictures by swapping the two indices.",
     false, false, CheckAny, RunInvert},
    {"reduce", "COLOURS", "reduce to at most COLOURS colours by median cut",
     "Reduces the picture to an 8-bit palette picture of at most COLOURS colours\n"
     "(2 to 256) by median cut, diffusing the error unless --no-dither is given.\n"
     "The reducer works in powers of two: COLOURS is rounded up to the next\n"
     "power of two (5 gives up to 8 colours).  Palette pictures are widened to\n"
     "24 bits first.\n"
     "  --no-dither   map every pixel to its nearest table colour, no diffusion",
     false, true, CheckColours, RunReduce},
    {"brightness", "AMOUNT", "add AMOUNT to every colour component",
     "Adds AMOUNT (any integer; -255 to 255 covers every change) to the red,\n"
     "green and blue of every colour, clamped to 0..255.  Palette pictures are\n"
     "changed through their colour table and keep their depth.\n"
     "  --area L,T,R,B   change only this rectangle (the result is then 24 bits)",
     true, false, CheckAny, RunBrightness},
    {"gamma", "TENTHS", "gamma curve in tenths (20 = 2.0)",
     "Applies a gamma curve that brightens the middle tones.  TENTHS is the gamma\n"
     "in tenths: 10 or less leaves the picture unchanged, 30 and more act as 30.\n"
     "Palette pictures are changed through their colour table.\n"
     "  --area L,T,R,B   change only this rectangle (the result is then 24 bits)",
     true, false, CheckAny, RunGamma},
    {"blur", "SIZE", "mean over a SIZE x SIZE window",
     "Replaces every pixel by the mean of a square window around it; the window\n"
     "is 2 * (SIZE / 2) + 1 pixels wide (0 to 3 give 3 x 3, 4 and 5 give 5 x 5).\n"
     "Only pixels inside the area take part.  SIZE is 0 to 255.\n"
     "  --area L,T,R,B   blur only this rectangle",
     true, false, CheckBlur, RunBlur},
    {"engrave", "BAND", "line-screen engraving with bands of BAND rows",
     "Turns the picture into black and white bars: each column of each band of\n"
     "BAND rows (1 to 1000) gets a white bar as long as the band is bright there.\n"
     "  --area L,T,R,B   engrave only this rectangle",
     true, false, CheckBand, RunEngrave},
    {"sharpen", "STRENGTH", "sharpen against the 3 x 3 mean, in tenths",
     "Sharpens every pixel against the mean of its 3 x 3 neighbourhood.\n"
     "STRENGTH is in tenths, -100 to 9: 0 changes nothing, 1 to 9 sharpen more\n"
     "and more, negative values soften.\n"
     "  --area L,T,R,B   sharpen only this rectangle",
     true, false, CheckStrength, RunSharpen},
    {"bleed", "PERCENT", "bleed the colours PERCENT toward grey",
     "Moves every colour PERCENT (0 to 100) of the way toward its own grey\n"
     "value: 0 changes nothing, 100 gives a grey picture.\n"
     "  --area L,T,R,B   change only this rectangle",
     true, false, CheckPercent, RunBleed},
};

}  // namespace

std::span<const Operation> Operations() { return kOperations; }

const Operation* FindOperation(std::string_view name) {
    if (name == "gray") name = "grey";
    for (const Operation& op : kOperations)
        if (name == op.name) return &op;
    return nullptr;
}

unsigned ReductionBits(int colours) {
    unsigned bits = 1;
    while (bits < 8 && (1 << bits) < colours) ++bits;
    return bits;
}

const char* CheckArea(const RECT& a, LONG w, LONG h) {
    if (a.left < 0 || a.top < 0 || a.right > w || a.bottom > h) return "the area reaches outside the picture";
    if (a.left > a.right || a.top > a.bottom) return "the area's right and bottom must not be less than its left and top";
    return nullptr;
}

}  // namespace cli
