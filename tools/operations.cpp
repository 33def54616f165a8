// The operations over the library's exports.
#include "operations.h"

#include "dib_block.h"
#include "library_ops.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

namespace cli {

namespace {

OperationResult Failed(std::string text) { return {nullptr, std::move(text), false, {}}; }
OperationResult Missing(const char* function) {
    return {nullptr, std::string(function) + " is not in this build of the library", true, {}};
}
OperationResult Made(HGLOBAL dib, const char* what) {
    if (!dib) return Failed(std::string(what) + " failed");
    return {dib, {}, false, {}};
}

// True when the library function is in this build (a parameter, so that
// the compiler does not judge a bound function's address).
template <class Fn>
bool Present(Fn fn) {
    return fn != nullptr;
}

// Calls a library function that may be absent from this build.
template <class Fn, class... Args>
OperationResult Call(Fn fn, const char* name, Args... args) {
    if (!Present(fn)) return Missing(name);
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

// ---- work in bands of rows, for progress from the tool's side --------------

// Rows of a band; a band is re-made from the picture each time, so the
// count trades progress steps against copying.
constexpr LONG kBandRows = 64;

// Applies `apply` to the area of the 24-bit picture `from` band by band and
// writes each band's area rows into `to`, a picture of the same size (or
// `from` itself when the margin is 0).  A band is a DIB of its own that
// reaches `margin` rows past its rows on both sides (within the picture),
// so an operation over a neighbourhood of that reach sees the same pixels as
// on the whole picture.  `apply(band, band_area)` returns the band's result
// (the band itself when it works in place) or null.
template <class Apply>
bool RunInBands(HGLOBAL from_picture, HGLOBAL to_picture, const RECT& area, LONG margin, ProgressSink progress,
                Apply apply) {
    const LONG w = GetDIBWidth(from_picture), h = GetDIBHeight(from_picture);
    const size_t stride = static_cast<size_t>(RowBytes(w, 24));
    const LONG rows = area.bottom - area.top;
    if (progress) progress(0, nullptr);
    for (LONG top = area.top; top < area.bottom; top += kBandRows) {
        const LONG bottom = std::min(area.bottom, top + kBandRows);
        const LONG first = std::max<LONG>(0, top - margin), last = std::min(h, bottom + margin);
        const LONG band_h = last - first;
        OwnedBlock band(AllocDib(kHeaderBytes + stride * band_h));
        if (!band) return false;
        {
            BlockLock from(from_picture), to(band.get());
            std::memcpy(to.get(), from.get(), kHeaderBytes);
            to.header()->biHeight = band_h;
            to.header()->biSizeImage = 0;
            to.header()->biClrUsed = 0;
            // Bottom-up rows: picture rows first..last-1 from the top are one run.
            std::memcpy(to.bits(), from.bits() + stride * (h - last), stride * band_h);
        }
        RECT band_area{area.left, std::max(area.top, first) - first, area.right, std::min(area.bottom, last) - first};
        HGLOBAL result = apply(band.get(), &band_area);
        if (!result) return false;
        OwnedBlock owned_result(result == band.get() ? nullptr : result);
        {
            BlockLock from(result), to(to_picture);
            const size_t bytes = 3 * static_cast<size_t>(area.right - area.left);
            for (LONG y = top; y < bottom; ++y)
                std::memcpy(to.bits() + stride * (h - 1 - y) + 3 * size_t(area.left),
                            from.bits() + stride * (band_h - 1 - (y - first)) + 3 * size_t(area.left), bytes);
        }
        if (progress) progress(static_cast<int>(int64_t{bottom - area.top} * 100 / rows), nullptr);
    }
    return true;
}

// An operation that changes a DIB in place (inversion, brightness, gamma):
// palette pictures without an area through their colour table at their own
// depth, else a 24-bit copy band by band.
template <class InPlace>
OperationResult RunInPlace(InPlace fn, HGLOBAL in, const OperationArgs& a) {
    if (!a.area && GetDIBBitPerPixel(in) != 24) {
        OperationResult r = Made(CopyDIB(in), "CopyDIB");
        if (r.dib) fn(r.dib);
        return r;
    }
    OperationResult r = To24(in);
    if (!r.dib) return r;
    OwnedBlock result(r.dib);
    const RECT area = a.area ? *a.area : WholePicture(result.get());
    if (!RunInBands(result.get(), result.get(), area, 0, a.progress, [&](HGLOBAL band, RECT*) {
            fn(band);
            return band;
        }))
        return Failed("out of memory");
    return {result.release(), {}, false, {}};
}

// ---- value checks ----------------------------------------------------------

std::string Range(long long v, const char* name, long long lo, long long hi, const char* why = nullptr) {
    if (v >= lo && v <= hi) return {};
    const std::string range = std::to_string(lo) + " to " + std::to_string(hi);
    if (v < INT_MIN || v > INT_MAX) return std::string(name) + " is out of range (" + range + ")";
    return std::string(name) + " must be " + range + (why ? std::string(" (") + why + ")" : "");
}
// A range whose value 0 leaves the picture unchanged.
std::string RangeNotZero(long long v, const char* name, long long lo, long long hi) {
    if (v == 0) return std::string(name) + " 0 leaves the picture unchanged (" + std::to_string(lo) + " to " +
                       std::to_string(hi) + ", not 0)";
    return Range(v, name, lo, hi);
}

std::string CheckBits(long long v) {
    return v == 1 || v == 4 || v == 8 || v == 24 ? std::string() : "BITS must be 1, 4, 8 or 24";
}
std::string CheckColours(long long v) { return Range(v, "COLOURS", 2, 256); }
std::string CheckAmount(long long v) { return RangeNotZero(v, "AMOUNT", -255, 255); }
std::string CheckGamma(long long v) {
    return Range(v, "TENTHS", 11, 30, "10 or less leaves the picture unchanged, more than 30 acts as 30");
}
std::string CheckBlur(long long v) { return Range(v, "SIZE", 0, 255); }
std::string CheckBand(long long v) { return Range(v, "BAND", 1, 1000); }
std::string CheckStrength(long long v) { return RangeNotZero(v, "STRENGTH", -100, 9); }
std::string CheckPercent(long long v) { return RangeNotZero(v, "PERCENT", 1, 100); }
std::string CheckNone(long long) { return {}; }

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

OperationResult RunInvert(HGLOBAL in, const OperationArgs& a) {
    return RunInPlace([](HGLOBAL d) { QVInvert(d); }, in, a);
}

OperationResult RunBrightness(HGLOBAL in, const OperationArgs& a) {
    if (!Present(lib::QVBrightness)) return Missing("QVBrightness");
    return RunInPlace([v = a.value](HGLOBAL d) { lib::QVBrightness(d, v); }, in, a);
}
OperationResult RunGamma(HGLOBAL in, const OperationArgs& a) {
    if (!Present(lib::QVGamma)) return Missing("QVGamma");
    return RunInPlace([v = a.value](HGLOBAL d) { lib::QVGamma(d, v); }, in, a);
}

std::string ColourText(unsigned n) { return std::to_string(n) + (n == 1 ? " colour" : " colours"); }

OperationResult RunReduce(HGLOBAL in, const OperationArgs& a) {
    const unsigned wanted = static_cast<unsigned>(a.value);
    const unsigned has = CountColours(in, wanted);
    if (has <= wanted) {
        OperationResult r = Made(CopyDIB(in), "CopyDIB");
        r.note = "the picture has " + ColourText(has) + ": kept as it is";
        return r;
    }
    if (!Present(lib::QVReduceColors) && !(wanted == 256 && a.dither && Present(lib::DIB24To8)))
        return Missing(wanted == 256 ? "QVReduceColors (needed without diffusion)" : "QVReduceColors");
    OperationResult wide = To24(in);
    if (!wide.dib) return wide;
    OwnedBlock owned(wide.dib);
    if (!Present(lib::QVReduceColors)) {
        OperationResult r = Call(lib::DIB24To8, "DIB24To8", owned.get(), 0);
        if (r.dib) r.note = "median-cut reducer (DIB24To8)";
        return r;
    }
    // The histogram reducer's diffusion may pick an unused table entry past
    // the last colour it chose; a result with more colours than asked is
    // made again without diffusion.
    constexpr int kDiffuse = 4;
    OperationResult r = Call(lib::QVReduceColors, "QVReduceColors", owned.get(), wanted, a.dither ? kDiffuse : 0);
    if (!r.dib) return r;
    r.note = "histogram reducer (QVReduceColors)";
    if (a.dither && CountColours(r.dib, wanted) > wanted) {
        GlobalFree(r.dib);
        r = Call(lib::QVReduceColors, "QVReduceColors", owned.get(), wanted, 0);
        if (r.dib) r.note = "histogram reducer (QVReduceColors), without diffusion: diffusion gave too many colours";
    }
    return r;
}

// The library's effect progress covers memory rows of the whole picture;
// the tool shows it over the area's rows.
struct EffectProgress {
    ProgressSink sink = nullptr;
    int64_t first = 0, rows = 1, height = 1;  // memory rows of the area
} g_effect;

short OnEffectProgress(int percent) {
    const int64_t row = int64_t{percent} * g_effect.height / 100 - g_effect.first;
    g_effect.sink(static_cast<int>(std::clamp<int64_t>(row * 100 / g_effect.rows, 0, 100)), nullptr);
    return 1;
}

// The DIB forms of the neighbourhood filters work on 24-bit pictures.
using Effect = DibHandle(WINAPI*)(DibHandle, int, RECT*, ProgressProc);
enum class Reports { Itself, InBands, Not };
OperationResult RunEffect(Effect fn, const char* name, Reports reports, LONG reach, HGLOBAL in,
                          const OperationArgs& a) {
    if (!fn) return Missing(name);
    OperationResult wide = To24(in);
    if (!wide.dib) return wide;
    OwnedBlock owned(wide.dib);
    RECT area = a.area ? *a.area : WholePicture(owned.get());
    if (reports == Reports::InBands && a.progress) {
        OwnedBlock result(CopyDIB(owned.get()));
        if (!result) return Failed("CopyDIB failed");
        if (!RunInBands(owned.get(), result.get(), area, reach, a.progress,
                        [&](HGLOBAL band, RECT* band_area) { return fn(band, a.value, band_area, nullptr); }))
            return Failed(std::string(name) + " failed");
        return {result.release(), {}, false, {}};
    }
    ProgressProc cb = nullptr;
    if (reports == Reports::Itself && a.progress) {
        const LONG h = GetDIBHeight(owned.get());
        g_effect = {a.progress, h - area.bottom, std::max<int64_t>(1, area.bottom - area.top), std::max<LONG>(1, h)};
        a.progress(0, nullptr);
        cb = OnEffectProgress;
    }
    return Made(fn(owned.get(), a.value, &area, cb), name);
}

OperationResult RunBlur(HGLOBAL in, const OperationArgs& a) {
    return RunEffect(lib::Blur, "Blur", Reports::Itself, 0, in, a);
}
OperationResult RunEngrave(HGLOBAL in, const OperationArgs& a) {
    return RunEffect(lib::Engrave, "Engrave", Reports::Not, 0, in, a);
}
OperationResult RunSharpen(HGLOBAL in, const OperationArgs& a) {
    return RunEffect(lib::Better, "Better", Reports::InBands, 1, in, a);
}
OperationResult RunBleed(HGLOBAL in, const OperationArgs& a) {
    return RunEffect(lib::Bled, "Bled", Reports::InBands, 0, in, a);
}

constexpr Operation kOperations[] = {
    {"convert", "BITS", "convert to 1, 4, 8 or 24 bits per pixel",
     "Converts the picture to BITS bits per pixel (1, 4, 8 or 24).\n"
     "  To 1 bit: black and white by brightness, with error diffusion.\n"
     "  To 4 bits: a fixed 16-colour table, with error diffusion.\n"
     "  To 8 bits: from 24 bits by median cut to 256 colours with error diffusion;\n"
     "    1- and 4-bit pictures keep their colours and indices.\n"
     "  To 24 bits: every pixel gets its colour from the colour table.\n"
     "  A picture that already has BITS bits is written unchanged.",
     "DIB24To1 DIB8To1 DIB4To1 DIB24To4 DIB8To4 DIB1To4 DIB24To8 DIB4To8 DIB1To8 DIB8To24 DIB4To24 DIB1To24",
     false, false, 4, CheckBits, RunConvert},
    {"grey", nullptr, "grey version of the picture",
     "Makes a grey version: a 24-bit picture becomes an 8-bit picture with a\n"
     "256-step grey table (grey = (77 R + 151 G + 28 B) / 256); a palette\n"
     "picture keeps its pixels and gets its colour table greyed.",
     "GrayDIB", false, false, 0, CheckNone, RunGrey},
    {"invert", nullptr, "negative of the picture",
     "Inverts every colour (v becomes 255 - v).  Palette pictures are inverted\n"
     "through their colour table, 1-bit pictures by swapping the two indices.",
     "QVInvert", true, false, 0, CheckNone, RunInvert},
    {"reduce", "COLOURS", "reduce to at most COLOURS colours",
     "Reduces the picture to at most COLOURS colours (2 to 256).  A picture that\n"
     "has no more colours than that is kept exactly as it is.  Otherwise the\n"
     "histogram reducer (QVReduceColors) makes a 4-bit picture for up to 16\n"
     "colours and an 8-bit one above, with its colours chosen by median cut over\n"
     "5-bit colour cells and the error diffused unless --no-dither is given;\n"
     "2 colours give black and white.  A library without the histogram reducer\n"
     "offers 256 colours only, by the median-cut reducer of DIB24To8.  The tool\n"
     "says which reducer ran.\n"
     "  --no-dither   map every pixel to its nearest table colour, no diffusion",
     "QVReduceColors DIB24To8", false, true, 256, CheckColours, RunReduce},
    {"brightness", "AMOUNT", "add AMOUNT to every colour component",
     "Adds AMOUNT (-255 to 255, not 0) to the red, green and blue of every\n"
     "colour, clamped to 0..255.  Palette pictures are changed through their\n"
     "colour table and keep their depth.",
     "QVBrightness", true, false, 60, CheckAmount, RunBrightness},
    {"gamma", "TENTHS", "gamma curve in tenths (20 = 2.0)",
     "Applies a gamma curve that brightens the middle tones.  TENTHS is the gamma\n"
     "in tenths, 11 to 30: the library leaves the picture unchanged at 10 and\n"
     "less and acts as 30 above.  Palette pictures are changed through their\n"
     "colour table.",
     "QVGamma", true, false, 20, CheckGamma, RunGamma},
    {"blur", "SIZE", "mean over a SIZE x SIZE window",
     "Replaces every pixel by the mean of a square window around it; the window\n"
     "is 2 * (SIZE / 2) + 1 pixels wide (0 to 3 give 3 x 3, 4 and 5 give 5 x 5).\n"
     "Only pixels inside the area take part.  SIZE is 0 to 255.",
     "Blur", true, false, 5, CheckBlur, RunBlur},
    {"engrave", "BAND", "line-screen engraving with bands of BAND rows",
     "Turns the picture into black and white bars: each column of each band of\n"
     "BAND rows (1 to 1000) gets a white bar as long as the band is bright there.",
     "Engrave", true, false, 6, CheckBand, RunEngrave},
    {"sharpen", "STRENGTH", "sharpen against the 3 x 3 mean, in tenths",
     "Sharpens every pixel against the mean of its 3 x 3 neighbourhood.\n"
     "STRENGTH is in tenths, -100 to 9 and not 0: 1 to 9 sharpen more and more,\n"
     "negative values soften.",
     "Better", true, false, 5, CheckStrength, RunSharpen},
    {"bleed", "PERCENT", "bleed the colours PERCENT toward grey",
     "Moves every colour PERCENT (1 to 100) of the way toward its own grey\n"
     "value: 100 gives a grey picture.",
     "Bled", true, false, 50, CheckPercent, RunBleed},
};

}  // namespace

std::span<const Operation> Operations() { return kOperations; }

const Operation* FindOperation(std::string_view name) {
    if (name == "gray") name = "grey";
    for (const Operation& op : kOperations)
        if (name == op.name) return &op;
    return nullptr;
}

unsigned CountColours(HGLOBAL dib, unsigned limit) {
    BlockLock lock(dib);
    const BITMAPINFOHEADER* h = lock.header();
    const LONG w = h->biWidth, rows = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    const unsigned bits = h->biBitCount;
    const size_t stride = static_cast<size_t>(RowBytes(w, bits));
    const BYTE* p = lock.bits();
    std::vector<bool> seen(bits == 24 ? size_t{1} << 24 : 256);
    std::vector<bool> colour_seen(bits == 24 ? 0 : size_t{1} << 24);
    const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(lock.get() + kHeaderBytes);
    const DWORD entries = TableEntries(h);
    unsigned count = 0;
    for (LONG y = 0; y < rows && count <= limit; ++y, p += stride) {
        for (LONG x = 0; x < w && count <= limit; ++x) {
            uint32_t key;
            if (bits == 24) {
                key = p[3 * x] | p[3 * x + 1] << 8 | uint32_t{p[3 * x + 2]} << 16;
            } else {
                const unsigned shift = 8 - bits - (x * bits) % 8;
                const unsigned index = (p[x * bits / 8] >> shift) & ((1u << bits) - 1);
                if (seen[index]) continue;
                seen[index] = true;
                // An index past the table shows as black.
                const RGBQUAD c = index < entries ? table[index] : RGBQUAD{0, 0, 0, 0};
                key = c.rgbBlue | c.rgbGreen << 8 | uint32_t{c.rgbRed} << 16;
                if (colour_seen[key]) continue;
                colour_seen[key] = true;
                ++count;
                continue;
            }
            if (!seen[key]) seen[key] = true, ++count;
        }
    }
    return count;
}

const char* CheckArea(const RECT& a, LONG w, LONG h) {
    if (a.left < 0 || a.top < 0 || a.right > w || a.bottom > h) return "the area reaches outside the picture";
    if (a.left > a.right || a.top > a.bottom) return "the area's right and bottom must not be less than its left and top";
    return nullptr;
}

const char* ReductionStage(const char* step) {
    if (std::strncmp(step, "to 15", 5) == 0) return "histogram";
    if (std::strncmp(step, "Schritt ", 8) == 0) {
        switch (step[8]) {
            case '1': return "histogram";
            case '2': return "palette";
            case '3': return "mapping";
            case '4': return "writing";
        }
    }
    return nullptr;
}

}  // namespace cli
