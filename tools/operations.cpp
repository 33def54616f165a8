// The operations over the library's exports.
#include "operations.h"

#include "dib_block.h"
#include "image_io.h"
#include "library_ops.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace cli {

namespace {

// An ordinary failure: no picture, the message, and false in the place where Missing puts true, so
// a caller can tell a run that went wrong from an export this build lacks.
OperationResult Failed(std::string text) { return {nullptr, std::move(text), false, {}}; }
// Puts true in the third field where Failed and Made put false; the text names the export, so
// callers may pass a name with a hint, as RunMosaic does with "Spray (needed for --seed)".
OperationResult Missing(const char* function) {
    return {nullptr, std::string(function) + " is not in this build of the library", true, {}};
}
// Turns an export's return value into a result: null becomes the text "NAME failed", anything else
// is handed on as the result's picture. From then on whoever holds the result must free the
// handle, which is why callers wrap it in an OwnedBlock or call GlobalFree before dropping it.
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
    // The test comes first because an absent export is a null function pointer and calling it
    // would crash. The same name serves both the "not in this build" and the "failed" message.
    if (!Present(fn)) return Missing(name);
    return Made(fn(args...), name);
}

// The picture as a 24-bit DIB: a copy, or the palette picture widened.
OperationResult To24(HGLOBAL in) {
    // A 24-bit input is copied and not handed back as it is, so the result is a separate block at
    // each depth. Callers put it straight into an OwnedBlock; if it were the input handle, they
    // would free a picture that belongs to their own caller.
    switch (GetDIBBitPerPixel(in)) {
        case 24: return Made(CopyDIB(in), "CopyDIB");
        case 8: return Call(lib::DIB8To24, "DIB8To24", in);
        case 4: return Call(lib::DIB4To24, "DIB4To24", in);
        case 1: return Call(lib::DIB1To24, "DIB1To24", in);
        default: return Failed("unsupported depth of " + std::to_string(GetDIBBitPerPixel(in)) + " bits");
    }
}

// Right and bottom are exclusive, as in the areas the tool takes: a 320 x 200 picture gives
// 0,0,320,200. QVImageCopy wants inclusive edges and gets them through Inclusive.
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
    // With 150 rows, the whole picture as area and a margin of 1, the bands start at rows 0, 64
    // and 128. The second one covers rows 64 to 127 but is cut from row 63 up to, not including,
    // row 129, so it is 66 rows high.
    const LONG w = GetDIBWidth(from_picture), h = GetDIBHeight(from_picture);
    // One stride serves the source, the band and the target, so both pictures must have 24 bits
    // and the same width.
    const size_t stride = static_cast<size_t>(RowBytes(w, 24));
    const LONG rows = area.bottom - area.top;
    if (progress) progress(0, nullptr);
    // When source and target are the same picture, a band is cut after the earlier bands were
    // written back. That works only with margin 0, where no band reads another's rows; with a
    // margin it would pick up rows already changed, so RunEffect passes a separate target.
    for (LONG top = area.top; top < area.bottom; top += kBandRows) {
        const LONG bottom = std::min(area.bottom, top + kBandRows);
        // The margin is cut off at the picture's top and bottom, so the first and last bands may
        // have fewer extra rows than the others.
        const LONG first = std::max<LONG>(0, top - margin), last = std::min(h, bottom + margin);
        const LONG band_h = last - first;
        // A block of its own for each pass, freed at the end of the pass. There is room for the
        // header and the pixels and none for a colour table.
        OwnedBlock band(AllocDib(kHeaderBytes + stride * band_h));
        if (!band) return false;
        {
            // The inner scope ends both locks before the band's handle goes to `apply`.
            BlockLock from(from_picture), to(band.get());
            // The band starts from the picture's header, then gets its own height. The image size
            // is zeroed because the copied one would describe the whole picture, and the colour
            // count because the band has no table between header and pixels.
            std::memcpy(to.get(), from.get(), kHeaderBytes);
            to.header()->biHeight = band_h;
            to.header()->biSizeImage = 0;
            to.header()->biClrUsed = 0;
            // Bottom-up rows: picture rows first..last-1 from the top are one run.
            std::memcpy(to.bits(), from.bits() + stride * (h - last), stride * band_h);
        }
        // The area in the band's own rows. It takes in the margin rows that lie inside the area,
        // not just the rows written back. With an area from row 10 to 200 and margin 1, the first
        // band is cut at row 9 and gets 1 to 66; the second is cut at row 73 and gets 0 to 66.
        RECT band_area{area.left, std::max(area.top, first) - first, area.right, std::min(area.bottom, last) - first};
        HGLOBAL result = apply(band.get(), &band_area);
        // Stopping here leaves the earlier bands already written into the target, so a caller must
        // drop that picture on false; both callers do.
        if (!result) return false;
        // An in-place operation returns the band itself, which `band` already frees. Owning it a
        // second time would free the block twice.
        OwnedBlock owned_result(result == band.get() ? nullptr : result);
        {
            // Just the rows from top to bottom go back; the margin rows were there to be read, and
            // the neighbouring bands write them. Picture row y lies at memory row h - 1 - y in the
            // target and at band_h - 1 - (y - first) in the band.
            BlockLock from(result), to(to_picture);
            // Only the area's columns are copied, so whatever the operation did to the band left
            // and right of the area never reaches the target.
            const size_t bytes = 3 * static_cast<size_t>(area.right - area.left);
            for (LONG y = top; y < bottom; ++y)
                std::memcpy(to.bits() + stride * (h - 1 - y) + 3 * size_t(area.left),
                            from.bits() + stride * (band_h - 1 - (y - first)) + 3 * size_t(area.left), bytes);
        }
        // The product is made in 64 bits because rows times 100 can pass the 32-bit range. With
        // 150 rows the sink sees 42, 85 and 100.
        if (progress) progress(static_cast<int>(int64_t{bottom - area.top} * 100 / rows), nullptr);
    }
    // An empty area gets here without a pass through the loop, which also keeps the division by
    // `rows` from ever seeing zero.
    return true;
}

// An operation that changes a DIB in place (inversion, brightness, gamma):
// palette pictures without an area through their colour table at their own
// depth, else a 24-bit copy band by band.
template <class InPlace>
OperationResult RunInPlace(InPlace fn, HGLOBAL in, const OperationArgs& a) {
    // Changing the colour table changes each pixel that uses an entry, wherever it lies, so this
    // short way is open only when no area is given. The depth is kept, and no progress is reported
    // because no pixels are walked.
    if (!a.area && GetDIBBitPerPixel(in) != 24) {
        OperationResult r = Made(CopyDIB(in), "CopyDIB");
        if (r.dib) fn(r.dib);
        return r;
    }
    // A palette picture with an area is widened here, so its result has 24 bits and not the
    // input's depth.
    OperationResult r = To24(in);
    if (!r.dib) return r;
    OwnedBlock result(r.dib);
    // From here source and target are the same block; margin 0 makes that possible in RunInBands.
    const RECT area = a.area ? *a.area : WholePicture(result.get());
    // `fn` knows nothing of the area and changes the whole band; RunInBands then copies back the
    // area's columns alone. The lambda returns the band itself, never null, so a false result can
    // only come from a band that could not be allocated.
    if (!RunInBands(result.get(), result.get(), area, 0, a.progress, [&](HGLOBAL band, RECT*) {
            fn(band);
            return band;
        }))
        return Failed("out of memory");
    // release() takes the picture out of its owner; without it the block would be freed on return
    // and the caller would get a dead handle.
    return {result.release(), {}, false, {}};
}

// ---- value checks ----------------------------------------------------------

std::string Range(long long v, const char* name, long long lo, long long hi, const char* why = nullptr) {
    // An empty string means the value is accepted, and so it does in the Check functions built on
    // this one. Both ends belong to the range.
    if (v >= lo && v <= hi) return {};
    const std::string range = std::to_string(lo) + " to " + std::to_string(hi);
    // A number that no int can hold gets the shorter text, without `why`. A value such as 5 for
    // gamma goes on to the line below and reads "TENTHS must be 11 to 30 (10 or less leaves ...)".
    if (v < INT_MIN || v > INT_MAX) return std::string(name) + " is out of range (" + range + ")";
    return std::string(name) + " must be " + range + (why ? std::string(" (") + why + ")" : "");
}
// A range whose value 0 leaves the picture unchanged.
std::string RangeNotZero(long long v, const char* name, long long lo, long long hi) {
    // Zero is caught before the range test because it lies inside ranges such as -255 to 255,
    // where Range would accept it. For PERCENT, whose range starts at 1, this gives the reason in
    // place of a bare range message.
    if (v == 0) return std::string(name) + " 0 leaves the picture unchanged (" + std::to_string(lo) + " to " +
                       std::to_string(hi) + ", not 0)";
    return Range(v, name, lo, hi);
}

std::string CheckBits(long long v) {
    // A list and not a range, since depths such as 16 lie between 1 and 24 but have no conversion
    // here.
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
std::string CheckScale(long long v) { return Range(v, "SCALE", 1, 10000); }
std::string CheckLevels(long long v) { return Range(v, "THRESHOLD", 0, 255); }
// For table rows whose values arrive as parameters: ParseParam and the row's check_args test
// those, and a.value carries nothing to check.
std::string CheckNone(long long) { return {}; }

// ---- operations ------------------------------------------------------------

OperationResult RunConvert(HGLOBAL in, const OperationArgs& a) {
    // Each pair of source and target depth has its own export, so the choice is made on both. The
    // input is never changed; equal depths give a copy, so the caller has a new block to own in
    // that case too.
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
        // To24 picks the export by the source depth itself and reports a depth it does not know.
        case 24: return To24(in);
    }
    // Reached through the breaks above, when the source depth is none of 1, 4, 8 and 24, or when
    // the wanted depth has no case: 16 bits to 8 reads "cannot convert 16 bits to 8".
    return Failed("cannot convert " + std::to_string(from) + " bits to " + std::to_string(a.value));
}

OperationResult RunGrey(HGLOBAL in, const OperationArgs&) { return Call(lib::GrayDIB, "GrayDIB", in); }

OperationResult RunInvert(HGLOBAL in, const OperationArgs& a) {
    return RunInPlace([](HGLOBAL d) { QVInvert(d); }, in, a);
}

OperationResult RunBrightness(HGLOBAL in, const OperationArgs& a) {
    // The test belongs here because RunInPlace calls its function without looking at a result, so
    // it could not report a missing export.
    if (!Present(lib::QVBrightness)) return Missing("QVBrightness");
    return RunInPlace([v = a.value](HGLOBAL d) { lib::QVBrightness(d, v); }, in, a);
}
OperationResult RunGamma(HGLOBAL in, const OperationArgs& a) {
    // Tested up front for the same reason as in RunBrightness.
    if (!Present(lib::QVGamma)) return Missing("QVGamma");
    return RunInPlace([v = a.value](HGLOBAL d) { lib::QVGamma(d, v); }, in, a);
}

std::string ColourText(unsigned n) { return std::to_string(n) + (n == 1 ? " colour" : " colours"); }

// QVReduceColors' diffusion flags by the --dither word: none, ordered,
// burkes, floyd (the last two colours only for 2).
constexpr int kDitherFlags[] = {0, 1, 2, 4};
// Places in kReduceParams, and so in a.params. The order here and in that table must change
// together.
enum ReduceParam { kMethod, kDither };

// Widens its input even when it already has 24 bits, so it works on a copy of its own and the
// caller's handle stays the caller's. RunReduce relies on this when it passes a block that its
// OwnedBlock will free.
OperationResult RunMedianCut(HGLOBAL in) {
    OperationResult wide = To24(in);
    if (!wide.dib) return wide;
    OwnedBlock owned(wide.dib);
    OperationResult r = Call(lib::DIB24To8, "DIB24To8", owned.get(), 0);
    if (r.dib) r.note = "median-cut reducer (DIB24To8)";
    return r;
}

// Runs in stages: a picture with few enough colours is copied untouched, `--method median` goes to
// DIB24To8, and the rest goes to QVReduceColors on a 24-bit copy. When that export is absent,
// DIB24To8 can stand in for 256 colours.
OperationResult RunReduce(HGLOBAL in, const OperationArgs& a) {
    const unsigned wanted = static_cast<unsigned>(a.value);
    // The parameter lists may be empty when a caller sets none; that means the histogram method.
    const bool median = !a.params.empty() && a.params[kMethod][0] == 1;
    // The dither word's index, 0 to 3, not yet the library's flag. A cleared a.dither wins over
    // the word, and without parameter lists the answer is 3, floyd.
    const int dither = !a.dither ? 0 : a.params.empty() ? 3 : static_cast<int>(a.params[kDither][0]);
    if (median) {
        // CountColours stops at wanted + 1, so the count is exact when it is within the limit and
        // otherwise just says "more".
        if (CountColours(in, wanted) <= wanted) {
            OperationResult r = Made(CopyDIB(in), "CopyDIB");
            r.note = "the picture has " + ColourText(CountColours(in, wanted)) + ": kept as it is";
            return r;
        }
        return RunMedianCut(in);
    }
    const unsigned has = CountColours(in, wanted);
    // The copy keeps its depth as well as its pixels: a 24-bit picture with 12 colours stays at 24
    // bits when 16 are asked for.
    if (has <= wanted) {
        OperationResult r = Made(CopyDIB(in), "CopyDIB");
        r.note = "the picture has " + ColourText(has) + ": kept as it is";
        return r;
    }
    // Without QVReduceColors the run can go on only if 256 colours are wanted, a.dither is set and
    // DIB24To8 is there, since DIB24To8 makes 256 colours with diffusion and nothing else.
    if (!Present(lib::QVReduceColors) && !(wanted == 256 && a.dither && Present(lib::DIB24To8)))
        return Missing(wanted == 256 ? "QVReduceColors (needed without diffusion)" : "QVReduceColors");
    OperationResult wide = To24(in);
    if (!wide.dib) return wide;
    OwnedBlock owned(wide.dib);
    // The test above has already refused the requests DIB24To8 cannot stand in for, so an absent
    // QVReduceColors leads here only with 256 colours wanted.
    if (!Present(lib::QVReduceColors)) return RunMedianCut(owned.get());
    // The histogram reducer's diffusion may pick an unused table entry past
    // the last colour it chose; a result with more colours than asked is
    // made again without diffusion.
    OperationResult r = Call(lib::QVReduceColors, "QVReduceColors", owned.get(), wanted, kDitherFlags[dither]);
    if (!r.dib) return r;
    r.note = "histogram reducer (QVReduceColors)";
    // Counts the colours the pixels really show, not the table's length. With 16 wanted, a return
    // of 17 is enough to trigger the second try. With dither 0 there is no diffusion to take away,
    // so no second try is made.
    if (dither && CountColours(r.dib, wanted) > wanted) {
        // The first result is held as a bare handle, so it must be freed before `r` is overwritten
        // or the block would leak.
        GlobalFree(r.dib);
        r = Call(lib::QVReduceColors, "QVReduceColors", owned.get(), wanted, 0);
        if (r.dib) r.note = "histogram reducer (QVReduceColors), without diffusion: diffusion gave too many colours";
    }
    return r;
}

// The library's effect progress covers memory rows of the whole picture;
// the tool shows it over the area's rows.
struct EffectProgress {
    // Filled by EffectProgress before the callback is handed out; OnEffectProgress calls it
    // without a null test.
    ProgressSink sink = nullptr;
    // Counted from the bottom of the picture, because the rows of a bottom-up DIB start there. The
    // ones keep the callback's divisions defined before a run has set real values.
    int64_t first = 0, rows = 1, height = 1;  // memory rows of the area
} g_effect;

// Turns a percentage of the picture into one of the area. With 200 rows and an area from row 50 to
// 150, first is 50 and rows is 100: the library's 50 percent is memory row 100, the area's row 50,
// so the tool shows 50.
short OnEffectProgress(int percent) {
    const int64_t row = int64_t{percent} * g_effect.height / 100 - g_effect.first;
    // Outside the area the value falls below 0 or above 100 and is clamped. In the example above,
    // 10 percent gives row -30 and shows 0, and 90 percent gives row 130 and shows 100.
    g_effect.sink(static_cast<int>(std::clamp<int64_t>(row * 100 / g_effect.rows, 0, 100)), nullptr);
    return 1;
}

// The callback that shows the library's progress over `area` of `dib`, or
// null when the tool shows none.
ProgressProc EffectProgress(const OperationArgs& a, HGLOBAL dib, const RECT& area) {
    // Besides choosing the callback this sets g_effect. The callback receives a percentage and
    // nothing else, so the run's state has to live in that one global, and two effects with
    // progress cannot run at the same time.
    if (!a.progress) return nullptr;
    const LONG h = GetDIBHeight(dib);
    // The area's first memory row is h - bottom because memory starts with the lowest row. Row
    // count and height are held at 1 or more so that an empty area does not make the callback
    // divide by zero.
    g_effect = {a.progress, h - area.bottom, std::max<int64_t>(1, area.bottom - area.top), std::max<LONG>(1, h)};
    a.progress(0, nullptr);
    return OnEffectProgress;
}

// The DIB forms of the neighbourhood filters work on 24-bit pictures.
using Effect = DibHandle(WINAPI*)(DibHandle, int, RECT*, ProgressProc);
// How progress comes about: the export calls back itself, the tool cuts the work into bands and
// counts those, or nothing is shown.
enum class Reports { Itself, InBands, Not };
// Runs a filter that returns a new picture and takes one number, a.value. `reach` matters only for
// InBands: it is the number of rows the filter looks at above and below a pixel, and too small a
// value would show as seams at the band edges.
OperationResult RunEffect(Effect fn, const char* name, Reports reports, LONG reach, HGLOBAL in,
                          const OperationArgs& a) {
    if (!fn) return Missing(name);
    OperationResult wide = To24(in);
    if (!wide.dib) return wide;
    OwnedBlock owned(wide.dib);
    // A local copy, because the exports take a pointer to a rectangle that is not const.
    RECT area = a.area ? *a.area : WholePicture(owned.get());
    // Bands are used only when there is a sink to report to; otherwise the whole picture goes
    // through in one call below.
    if (reports == Reports::InBands && a.progress) {
        // The result starts as a full copy, so pixels outside the area are already right, while
        // the bands go on being cut from the unfiltered picture. Writing back into the source
        // would let a band read its neighbour's filtered rows.
        OwnedBlock result(CopyDIB(owned.get()));
        if (!result) return Failed("CopyDIB failed");
        // The bands pass a null callback, since the sink is fed by RunInBands. False covers a
        // failed filter call as well as a band that could not be allocated.
        if (!RunInBands(owned.get(), result.get(), area, reach, a.progress,
                        [&](HGLOBAL band, RECT* band_area) { return fn(band, a.value, band_area, nullptr); }))
            return Failed(std::string(name) + " failed");
        return {result.release(), {}, false, {}};
    }
    // Only Itself gets a callback. Not comes here with null, as does InBands when the tool shows
    // no progress.
    const ProgressProc cb = reports == Reports::Itself ? EffectProgress(a, owned.get(), area) : nullptr;
    return Made(fn(owned.get(), a.value, &area, cb), name);
}

OperationResult RunBlur(HGLOBAL in, const OperationArgs& a) {
    return RunEffect(lib::Blur, "Blur", Reports::Itself, 0, in, a);
}
OperationResult RunEngrave(HGLOBAL in, const OperationArgs& a) {
    return RunEffect(lib::Engrave, "Engrave", Reports::Not, 0, in, a);
}
OperationResult RunSharpen(HGLOBAL in, const OperationArgs& a) {
    // Reach 1, because the 3 x 3 mean needs one row on either side of the pixel.
    return RunEffect(lib::Better, "Better", Reports::InBands, 1, in, a);
}
OperationResult RunBleed(HGLOBAL in, const OperationArgs& a) {
    // Reach 0: a pixel moves toward its own grey value, so no neighbouring row is read.
    return RunEffect(lib::Bled, "Bled", Reports::InBands, 0, in, a);
}


// ---- geometry ----------------------------------------------------------------

int Int(double v) { return static_cast<int>(v); }

// Progress of an export without a callback: done in one step.
void Whole(const OperationArgs& a) {
    // Reports the start only; Done reports the end, so the two are used as a pair around the
    // export.
    if (a.progress) a.progress(0, nullptr);
}
// Hands the result through unchanged and reports 100 only when there is a picture, so a failed run
// never shows as complete.
OperationResult Done(OperationResult r, const OperationArgs& a) {
    if (r.dib && a.progress) a.progress(100, nullptr);
    return r;
}

// The copy's rectangle is right and bottom inclusive.
RECT Inclusive(const RECT& r) { return RECT{r.left, r.top, r.right - 1, r.bottom - 1}; }

OperationResult RunCrop(HGLOBAL in, const OperationArgs& a) {
    // The table declares one parameter with four numbers, so L, T, R and B share a single list and
    // are not four entries of a.params.
    const std::vector<double>& v = a.params[0];
    const RECT r{Int(v[0]), Int(v[1]), Int(v[2]), Int(v[3])};
    const LONG w = GetDIBWidth(in), h = GetDIBHeight(in);
    // CheckArea returns null when the rectangle fits, otherwise the complaint, to which the
    // picture's size is added.
    if (const char* bad = CheckArea(r, w, h))
        return Failed(std::string(bad) + " (" + std::to_string(w) + "x" + std::to_string(h) + ")");
    // CheckArea lets an empty rectangle through, so it is refused here. Otherwise the inclusive
    // form would have its right edge one less than its left.
    if (r.left == r.right || r.top == r.bottom) return Failed("the rectangle is empty");
    // For 40,30,280,210 the export gets 40,30,279,209, which covers 240 x 180 pixels.
    RECT inclusive = Inclusive(r);
    Whole(a);
    return Done(Call(lib::QVImageCopy, "QVImageCopy", in, 0, 0, &inclusive, 0), a);
}

OperationResult RunResize(HGLOBAL in, const OperationArgs& a) {
    // The area is refused when empty because Inclusive would turn its edges round, as in RunCrop.
    if (a.area && (a.area->left == a.area->right || a.area->top == a.area->bottom)) return Failed("the area is empty");
    // The zero rectangle is a filler: without an area the export gets a null pointer, not this
    // one.
    RECT inclusive = a.area ? Inclusive(*a.area) : RECT{};
    Whole(a);
    return Done(Call(lib::QVImageCopy, "QVImageCopy", in, Int(a.params[0][0]), Int(a.params[1][0]),
                     a.area ? &inclusive : nullptr, 0),
                a);
}

// The angle is passed on as a double so that decimals survive; the colour components are whole
// numbers. Without an area the whole picture's rectangle is passed, not null.
OperationResult RunRotate(HGLOBAL in, const OperationArgs& a) {
    const std::vector<double>& c = a.params[1];
    RECT area = a.area ? *a.area : WholePicture(in);
    Whole(a);
    return Done(Call(lib::QVRotate, "QVRotate", in, a.params[0][0], &area, RGB(Int(c[0]), Int(c[1]), Int(c[2]))), a);
}

// The export flips in place, so it works on a copy and the copy becomes the result.
OperationResult RunMirror(HGLOBAL in, const OperationArgs& a) {
    if (!Present(lib::QVMirror)) return Missing("QVMirror");
    OperationResult r = Made(CopyDIB(in), "CopyDIB");
    if (!r.dib) return r;
    // The flags below follow from this index: h (0) gives false, true; v (1) gives true, false;
    // both (2) gives true, true. So the second argument flips top to bottom and the third left to
    // right.
    const int how = Int(a.params[0][0]);  // 0 h, 1 v, 2 both
    // Success is the value 1 and nothing else. On failure the copy is still a bare handle, so it
    // is freed by hand.
    if (lib::QVMirror(r.dib, how != 0, how != 1) != 1) {
        GlobalFree(r.dib);
        return Failed("QVMirror failed");
    }
    return r;
}

// The distortions make a new 24-bit picture of the 24-bit copy; `fn` calls
// the export with the area and the callback.
template <class Fn>
OperationResult RunDistortion(bool present, const char* name, HGLOBAL in, const OperationArgs& a, Fn fn) {
    // The caller tests the export and passes the answer, because `fn` is a lambda around it and
    // cannot itself be compared with null.
    if (!present) return Missing(name);
    OperationResult wide = To24(in);
    if (!wide.dib) return wide;
    OwnedBlock owned(wide.dib);
    RECT area = a.area ? *a.area : WholePicture(owned.get());
    // EffectProgress is evaluated as an argument, so g_effect is set before the export can call
    // back. The 24-bit copy is freed on return, and the export's new picture is what goes out.
    return Made(fn(owned.get(), &area, EffectProgress(a, owned.get(), area)), name);
}

OperationResult RunPinch(HGLOBAL in, const OperationArgs& a) {
    // The amount stays a double, as the parameter allows decimals; the whirl's angle is handled
    // likewise.
    return RunDistortion(Present(lib::PinchHole), "PinchHole", in, a, [&](HGLOBAL d, RECT* r, ProgressProc cb) {
        return lib::PinchHole(d, a.params[0][0], r, cb);
    });
}
OperationResult RunWhirl(HGLOBAL in, const OperationArgs& a) {
    return RunDistortion(Present(lib::Whirl), "Whirl", in, a, [&](HGLOBAL d, RECT* r, ProgressProc cb) {
        return lib::Whirl(d, a.params[0][0], r, cb);
    });
}
OperationResult RunWave(HGLOBAL in, const OperationArgs& a) {
    return RunDistortion(Present(lib::Wave), "Wave", in, a, [&](HGLOBAL d, RECT* r, ProgressProc cb) {
        // Amplitude and phase keep their decimals. Wavelength and the two switches go as whole
        // numbers, a switch being 0 until it is given.
        return lib::Wave(d, a.params[0][0], Int(a.params[1][0]), a.params[2][0], Int(a.params[3][0]),
                         Int(a.params[4][0]), r, cb);
    });
}
OperationResult RunPolar(HGLOBAL in, const OperationArgs& a) {
    return RunDistortion(Present(lib::RecToPolar), "RecToPolar", in, a, [&](HGLOBAL d, RECT* r, ProgressProc cb) {
        return lib::RecToPolar(d, Int(a.params[0][0]), Int(a.params[1][0]), Int(a.params[2][0]), Int(a.params[3][0]),
                               r, cb);
    });
}
OperationResult RunMotion(HGLOBAL in, const OperationArgs& a) {
    return RunDistortion(Present(lib::Motion), "Motion", in, a, [&](HGLOBAL d, RECT* r, ProgressProc cb) {
        // The export takes length, angle and mode, while the user types the mode first, so the
        // indices run 1, 2, 0.
        return lib::Motion(d, Int(a.params[1][0]), Int(a.params[2][0]), Int(a.params[0][0]), r, cb);
    });
}

// The spin blur spreads its samples over LENGTH - 1 steps.
std::string CheckMotion(const OperationArgs& a) {
    // Mode 2 is spin because ParseParam numbers words from the parameter's lower bound, here 1:
    // zoom 1, spin 2, linear 3. LENGTH 1 would leave zero steps to spread the samples over.
    if (a.params[0][0] == 2 && a.params[1][0] < 2) return "spin needs LENGTH 2 or more";
    return {};
}

// In these tables an entry holds the name, the text shown for its value, the count of numbers,
// lower and upper bound, whether decimals are allowed, the word list, the fallback and whether 0
// is refused. An entry's place is its index in a.params and a.texts, so moving one means changing
// the runner that reads it.
constexpr Param kCropParams[] = {{"L,T,R,B", nullptr, 4, 0, 65535}};
// Two parameters of one number each, read as params[0][0] and params[1][0], unlike the crop's
// single list of four.
constexpr Param kResizeParams[] = {{"W", nullptr, 1, 1, 32767}, {"H", nullptr, 1, 1, 32767}};
// One fallback serves each number of a parameter: 255 here becomes 255,255,255, white.
constexpr Param kRotateParams[] = {{"DEGREES", nullptr, 1, -360, 360, true},
                                   {"--background", "R,G,B", 3, 0, 255, false, nullptr, 255}};
constexpr Param kMirrorParams[] = {{"h|v|both", nullptr, 1, 0, 2, false, "h|v|both"}};
constexpr Param kPinchParams[] = {{"AMOUNT", nullptr, 1, -10, 10, true, nullptr, 0, true}};
constexpr Param kWhirlParams[] = {{"DEGREES", nullptr, 1, -3600, 3600, true, nullptr, 0, true}};
// Switches such as --clamp have a count of 0, but DefaultArgs still gives them one number, so the
// runner can read params[3][0] when the switch is absent.
constexpr Param kWaveParams[] = {{"AMPLITUDE", nullptr, 1, -1000, 1000, true, nullptr, 0, true},
                                 {"WAVELENGTH", nullptr, 1, 1, 100000},
                                 {"--phase", "RADIANS", 1, -1000, 1000, true},
                                 {"--clamp", nullptr, 0, 0, 1},
                                 {"--radial", nullptr, 0, 0, 1}};
constexpr Param kPolarParams[] = {{"ROUNDNESS", nullptr, 1, 0, 100},
                                  {"TURN", nullptr, 1, -360, 360},
                                  {"--bottom-to-centre", nullptr, 0, 0, 1},
                                  {"--reverse", nullptr, 0, 0, 1}};
// The lower bound of 1 makes the words count from 1, which CheckMotion and the export's mode
// argument depend on.
constexpr Param kMotionParams[] = {{"zoom|spin|linear", nullptr, 1, 1, 3, false, "zoom|spin|linear"},
                                   {"LENGTH", nullptr, 1, 1, 1000},
                                   {"--angle", "DEGREES", 1, -360, 360}};

// ---- colour and tone ---------------------------------------------------------

std::string CheckReduce(const OperationArgs& a) {
    // The same index as in RunReduce, with 0 when diffusion is switched off, so --no-dither and
    // --dither none are judged alike.
    const int dither = a.dither ? static_cast<int>(a.params[kDither][0]) : 0;
    // The median method runs DIB24To8, which has neither a choice of colour count nor a way to
    // turn diffusion off, so other requests are refused and not silently ignored.
    if (a.params[kMethod][0] == 1) {
        if (a.value != 256) return "--method median makes 256 colours only";
        if (dither != 3) return "--method median always diffuses the error (--dither floyd)";
    }
    // Indices 1 and 2 are ordered and burkes. COLOURS 16 with burkes stops here; COLOURS 2 with
    // burkes passes.
    if ((dither == 1 || dither == 2) && a.value != 2)
        return "--dither ordered and burkes are for 2 colours (else none or floyd)";
    return {};
}

OperationResult RunMono(HGLOBAL in, const OperationArgs& a) {
    // Call tests this too, but asking first spares the widening to 24 bits when the export is
    // absent.
    if (!Present(lib::QVReduceColors)) return Missing("QVReduceColors");
    OperationResult wide = To24(in);
    if (!wide.dib) return wide;
    OwnedBlock owned(wide.dib);
    Whole(a);
    // The word's index is translated into the library's flag: floyd is index 3 and flag 4. Unlike
    // RunReduce there is no colour count beforehand, so a picture that already has two colours is
    // reduced as well.
    return Done(Call(lib::QVReduceColors, "QVReduceColors", owned.get(), 2u, kDitherFlags[Int(a.params[0][0])]), a);
}

OperationResult RunIncrease(HGLOBAL in, const OperationArgs& a) {
    const int to = Int(a.params[0][0]), from = GetDIBBitPerPixel(in);
    // Only a real gain in depth is let through, so 8 bits to 8 is refused, and a 24-bit picture is
    // refused for each BITS value. This cannot be part of CheckIncrease, which has no picture to
    // look at.
    if (to <= from)
        return Failed("the picture has " + std::to_string(from) + " bits; BITS must be more (4, 8 or 24)");
    return Call(lib::QVIncreaseColors, "QVIncreaseColors", in, to);
}
std::string CheckIncrease(const OperationArgs& a) {
    // The table's bounds let through any whole number from 4 to 24; this keeps the three depths
    // that exist.
    const int v = Int(a.params[0][0]);
    return v == 4 || v == 8 || v == 24 ? std::string() : "BITS must be 4, 8 or 24";
}

OperationResult RunAutoContrast(HGLOBAL in, const OperationArgs& a) {
    return RunDistortion(Present(lib::AutoContrast), "AutoContrast", in, a,
                         [&](HGLOBAL d, RECT* r, ProgressProc cb) { return lib::AutoContrast(d, r, cb); });
}
OperationResult RunEnhance(HGLOBAL in, const OperationArgs& a) {
    const std::vector<double>& v = a.params[0];
    // Enhance is given a null callback, so progress is shown as one step by Whole and Done.
    Whole(a);
    return Done(RunDistortion(Present(lib::Enhance), "Enhance", in, a,
                              [&](HGLOBAL d, RECT* r, ProgressProc) {
                                  return lib::Enhance(d, Int(v[0]), Int(v[1]), Int(v[2]), Int(v[3]), Int(v[4]), r,
                                                      nullptr);
                              }),
                a);
}
// Brightness and contrast in range; the gammas are checked as a list.
std::string CheckEnhance(const OperationArgs& a) {
    // The five numbers share one pair of bounds in the table, -255 to 256, wide enough for
    // brightness. The narrower limits are applied here: 200 as contrast passes ParseParam and is
    // refused by this check.
    const std::vector<double>& v = a.params[0];
    if (v[0] < -255 || v[0] > 256) return "brightness must be -255 to 256";
    if (v[1] < -127 || v[1] > 127) return "contrast must be -127 to 127";
    for (int k = 2; k < 5; ++k)
        if (v[k] < 1 || v[k] > 100) return "the gammas must be 1 to 100 (tenths, 10 unchanged)";
    return {};
}
OperationResult RunGreyArea(HGLOBAL in, const OperationArgs& a) {
    // As in RunEnhance, the export gets a null callback and the run is shown as one step.
    Whole(a);
    return Done(RunDistortion(Present(lib::GrayArea), "GrayArea", in, a,
                              [&](HGLOBAL d, RECT* r, ProgressProc) { return lib::GrayArea(d, r, nullptr); }),
                a);
}

OperationResult RunHalftone(HGLOBAL in, const OperationArgs& a) {
    if (!Present(lib::HToneImage)) return Missing("HToneImage");
    // An 8-bit picture is copied at its own depth, because the screen keeps it; other depths are
    // widened first.
    OperationResult source = GetDIBBitPerPixel(in) == 8 ? Made(CopyDIB(in), "CopyDIB") : To24(in);
    if (!source.dib) return source;
    OwnedBlock owned(source.dib);
    // There is no area for this operation; the rectangle just tells EffectProgress that the
    // export's percentages cover the whole picture.
    const RECT whole = WholePicture(owned.get());
    return Made(lib::HToneImage(owned.get(), Int(a.params[0][0]), static_cast<float>(a.params[1][0]),
                                Int(a.params[2][0]), EffectProgress(a, owned.get(), whole)),
                "HToneImage");
}

OperationResult RunMerge(HGLOBAL in, const OperationArgs& a) {
    if (!Present(lib::MergeDib)) return Missing("MergeDib");
    std::string error;
    // No read options are passed, so transparent pixels of the overlay are flattened onto the
    // default white, and white is where the picture shows through. The overlay's format is judged
    // by the reader, not here.
    OwnedBlock overlay_file(ReadImageFile(a.texts[0], error));
    if (!overlay_file) return Failed(a.texts[0] + ": " + error);
    OperationResult base = To24(in), overlay = To24(overlay_file.get());
    // Both results get an owner before either is tested; if one conversion failed, the other block
    // is still freed on the early return.
    OwnedBlock owned_base(base.dib), owned_overlay(overlay.dib);
    if (!base.dib) return base;
    if (!overlay.dib) return overlay;
    // The offset is typed and passed as row first, then column, the reverse of the usual x, y
    // order.
    const std::vector<double>&fill = a.params[1], &at = a.params[2];
    Whole(a);
    return Done(Made(lib::MergeDib(owned_base.get(), owned_overlay.get(), Int(fill[0]), Int(fill[1]), Int(fill[2]),
                                   Int(at[0]), Int(at[1])),
                     "MergeDib"),
                a);
}

// The order must match ReduceParam. The dither fallback is an index into the word list, so 3 means
// floyd.
constexpr Param kReduceParams[] = {{"--method", "histogram|median", 1, 0, 1, false, "histogram|median", 0},
                                   {"--dither", "none|ordered|burkes|floyd", 1, 0, 3, false,
                                    "none|ordered|burkes|floyd", 3}};
constexpr Param kMonoParams[] = {
    {"--dither", "none|ordered|burkes|floyd", 1, 0, 3, false, "none|ordered|burkes|floyd", 3}};
constexpr Param kIncreaseParams[] = {{"BITS", nullptr, 1, 4, 24}};
constexpr Param kEnhanceParams[] = {{"B,C,GB,GG,GR", nullptr, 5, -255, 256}};
constexpr Param kHalftoneParams[] = {{"CELL", nullptr, 1, 1, 128},
                                     {"ANGLE", nullptr, 1, -360, 360, true},
                                     {"round|elliptical|square|diamond|line|cross", nullptr, 1, 0, 5, false,
                                      "round|elliptical|square|diamond|line|cross"}};
// A count of -1 marks a text parameter: ParseParam only checks that it is not empty, and the
// runner reads the path from a.texts, not from a.params.
constexpr Param kMergeParams[] = {{"OVERLAY", nullptr, -1, 0, 0},
                                  {"--fill", "R,G,B", 3, 0, 255, false, nullptr, 0},
                                  {"--offset", "ROW,COL", 2, -65535, 65535}};

// ---- mosaic --------------------------------------------------------------------

enum MosaicParam { kTile, kBevel, kGroutWidth, kLightAngle, kRandomness, kAntialias, kHex, kRough, kGrout, kLight, kSeed };

// The library has no seeding export of its own but Spray seeds the shared
// generator with its seed before drawing; a spray of one pixel puts the
// generator in a state that depends on the seed alone.
bool SeedGenerator(int seed) {
    // RunMosaic calls this before the export, since the seed counts only for numbers drawn
    // afterwards.
    if (!Present(lib::Spray)) return false;
    // One 24-bit pixel is 3 bytes, padded to the 4 that a DIB row must be a multiple of.
    OwnedBlock pixel(AllocDib(kHeaderBytes + 4));
    if (!pixel) return false;
    {
        BlockLock lock(pixel.get());
        // Clears the fields not set below, among them the compression, where 0 means plain RGB.
        std::memset(lock.get(), 0, kHeaderBytes + 4);
        BITMAPINFOHEADER* h = lock.header();
        h->biSize = sizeof(BITMAPINFOHEADER);
        h->biWidth = h->biHeight = 1;
        h->biPlanes = 1;
        h->biBitCount = 24;
    }
    RECT one{0, 0, 1, 1};
    // The sprayed pixel itself is of no use; it is owned so that it gets freed, and null tells
    // that the spray failed and the generator may not be seeded.
    OwnedBlock sprayed(lib::Spray(pixel.get(), 10, seed, &one, nullptr));
    return sprayed.get() != nullptr;
}

OperationResult RunMosaic(HGLOBAL in, const OperationArgs& a) {
    // Reads number i of parameter k as an int, so that the long argument list below stays
    // readable.
    auto v = [&](int k, int i = 0) { return Int(a.params[k][i]); };
    // The text tells whether a seed was given: its number is 0 both for "--seed 0" and for no seed
    // at all. The failure text then separates an absent Spray from one that did not work.
    if (!a.texts[kSeed].empty() && !SeedGenerator(v(kSeed)))
        return Present(lib::Spray) ? Failed("out of memory") : Missing("Spray (needed for --seed)");
    return RunDistortion(Present(lib::Mosaic), "Mosaic", in, a, [&](HGLOBAL d, RECT* r, ProgressProc cb) {
        // The hex and rough switches are passed inverted, 0 when the user gives them. Both colours
        // go in as blue, green, red, hence the indices 2, 1, 0 on lists typed as R,G,B.
        return lib::Mosaic(d, v(kTile), v(kBevel), v(kGroutWidth), v(kLightAngle), v(kRandomness), v(kAntialias),
                           v(kHex) ? 0 : 1, v(kRough) ? 0 : 1, v(kGrout, 2), v(kGrout, 1), v(kGrout, 0), v(kLight, 2),
                           v(kLight, 1), v(kLight, 0), r, cb);
    });
}

// The order must match MosaicParam. The seed's bounds are exactly those of an int, so turning the
// number into one cannot overflow.
constexpr Param kMosaicParams[] = {
    {"--tile", "TENTHS", 1, 20, 100000, false, nullptr, 200},
    {"--bevel", "TENTHS", 1, 0, 100000, false, nullptr, 20},
    {"--grout-width", "TENTHS", 1, 0, 100000, false, nullptr, 10},
    {"--light-angle", "DEGREES", 1, -360, 360, false, nullptr, 135},
    {"--randomness", "PERCENT", 1, 0, 100, false, nullptr, 30},
    {"--antialias", nullptr, 0, 0, 1},
    {"--hex", nullptr, 0, 0, 1},
    {"--rough", nullptr, 0, 0, 1},
    {"--grout", "R,G,B", 3, 0, 255, false, nullptr, 64},
    {"--light", "R,G,B", 3, 0, 255, false, nullptr, 255},
    {"--seed", "N", 1, -2147483648.0, 2147483647.0},
};

// ---- surfaces, edges and artistic filters ----------------------------------

OperationResult RunOil(HGLOBAL in, const OperationArgs& a) {
    return RunEffect(lib::OilPainting, "OilPainting", Reports::Itself, 0, in, a);
}
OperationResult RunEdge(HGLOBAL in, const OperationArgs& a) {
    return RunDistortion(Present(lib::Edge), "Edge", in, a, [&](HGLOBAL d, RECT* r, ProgressProc cb) {
        return lib::Edge(d, a.value, r, cb);
    });
}
OperationResult RunPixelFix(HGLOBAL in, const OperationArgs& a) {
    return RunEffect(lib::PixelFix, "PixelFix", Reports::Itself, 0, in, a);
}

enum NoiseParam { kNoiseAmount, kGaussian, kMonochrome, kChannels };
OperationResult RunNoise(HGLOBAL in, const OperationArgs& a) {
    const int amount = Int(a.params[kNoiseAmount][0]);
    const std::vector<double>& c = a.params[kChannels];
    // The text and not the numbers tells whether --channels was given, since its list is filled
    // with zeros by default.
    const bool own = !a.texts[kChannels].empty();
    return RunDistortion(Present(lib::Noise), "Noise", in, a, [&](HGLOBAL d, RECT* r, ProgressProc cb) {
        // The export takes blue, green, red: --channels 10,20,30 is passed as 30, 20, 10. Without
        // the option all three get AMOUNT.
        return lib::Noise(d, Int(a.params[kGaussian][0]), Int(a.params[kMonochrome][0]), own ? Int(c[2]) : amount,
                          own ? Int(c[1]) : amount, own ? Int(c[0]) : amount, r, cb);
    });
}
std::string CheckNoise(const OperationArgs& a) {
    // With --mono the three components share one noise value, so separate amounts would contradict
    // it.
    if (a.params[kMonochrome][0] == 1 && !a.texts[kChannels].empty()) return "--mono takes one AMOUNT, not --channels";
    return {};
}

OperationResult RunSpray(HGLOBAL in, const OperationArgs& a) {
    return RunDistortion(Present(lib::Spray), "Spray", in, a, [&](HGLOBAL d, RECT* r, ProgressProc cb) {
        return lib::Spray(d, Int(a.params[0][0]), Int(a.params[1][0]), r, cb);
    });
}

OperationResult RunJiggle(HGLOBAL in, const OperationArgs& a) {
    const int amplitude = Int(a.params[1][0]);
    // The limit is the width of what gets shifted, the area if there is one. It needs the picture,
    // so it is tested here and not in a check on the arguments.
    const LONG width = a.area ? a.area->right - a.area->left : GetDIBWidth(in);
    // With a width of 240, an AMPLITUDE of 239 passes and 240 is refused.
    if (amplitude >= width)
        return Failed("AMPLITUDE must be less than the width of " + std::to_string(width) + " pixels");
    return RunDistortion(Present(lib::Jiggle), "Jiggle", in, a, [&](HGLOBAL d, RECT* r, ProgressProc cb) {
        return lib::Jiggle(d, Int(a.params[0][0]), amplitude, Int(a.params[2][0]), r, cb);
    });
}

// Every pass of the warp written as PREFIX-001.png, PREFIX-002.png, ...
struct WarpFrames {
    std::string prefix;
    // Counts the passes and numbers the files; it is raised before the write, so the first file is
    // 001.
    int written = 0;
    // The first write error. Once it is set, OnWarpFrame ignores later passes and RunWarp turns
    // the run into a failure.
    std::string error;
} g_frames;

void __cdecl OnWarpFrame(HGLOBAL frame) {
    // The callback returns nothing and so cannot stop the warp; after a failed write the remaining
    // passes still run but are not written.
    if (!g_frames.error.empty()) return;
    // Sixteen characters hold the longest case: a dash, ten digits, ".png" and the closing zero.
    // Three digits is a minimum width, so pass 1000 is written as -1000.png.
    char number[16];
    std::snprintf(number, sizeof number, "-%03d.png", ++g_frames.written);
    std::string error;
    const std::string path = g_frames.prefix + number;
    if (!WriteImageFile(path, frame, error)) g_frames.error = path + ": " + error;
}

enum WarpParam { kPasses, kMap, kForce, kTurn, kJitter, kFrames };
OperationResult RunWarp(HGLOBAL in, const OperationArgs& a) {
    if (!Present(lib::Warp)) return Missing("Warp");
    OperationResult wide = To24(in);
    if (!wide.dib) return wide;
    OwnedBlock owned(wide.dib);
    const int map = Int(a.params[kMap][0]);  // 0 hue, 1 saturation, 2 lightness
    // A fresh state for this run; an error left from an earlier one would make OnWarpFrame skip
    // each frame. The state is global because the callback gets the picture and nothing more.
    g_frames = {a.texts[kFrames], 0, {}};
    // Without --frames the text is empty and the library gets no frame callback, so nothing is
    // written.
    const WarpFrameProc frames = g_frames.prefix.empty() ? nullptr : OnWarpFrame;
    const RECT whole = WholePicture(owned.get());
    // The map becomes two flags, hue and saturation; lightness is the case where neither is set.
    // PASSES is typed first but is the seventh argument.
    OperationResult r = Made(lib::Warp(owned.get(), map == 0, map == 1, 0, Int(a.params[kForce][0]),
                                       Int(a.params[kTurn][0]), Int(a.params[kPasses][0]), Int(a.params[kJitter][0]),
                                       EffectProgress(a, owned.get(), whole), frames),
                             "Warp");
    // One pass that could not be written fails the whole run, and the finished picture is freed.
    // Frames written before the error stay on disk.
    if (r.dib && !g_frames.error.empty()) {
        GlobalFree(r.dib);
        return Failed(g_frames.error);
    }
    if (r.dib && frames) r.note = std::to_string(g_frames.written) + " passes written as " + g_frames.prefix + "-NNN.png";
    return r;
}

constexpr Param kOilParams[] = {{"SIZE", nullptr, 1, 0, 255}};
constexpr Param kEdgeParams[] = {{"SCALE", nullptr, 1, 1, 10000}};
constexpr Param kPixelFixParams[] = {{"THRESHOLD", nullptr, 1, 0, 255}};
constexpr Param kNoiseParams[] = {{"AMOUNT", nullptr, 1, 1, 255},
                                  {"--gaussian", nullptr, 0, 0, 1},
                                  {"--mono", nullptr, 0, 0, 1},
                                  {"--channels", "R,G,B", 3, 1, 255}};
// The seed falls back to 1, so a run without --seed repeats the same cloud.
constexpr Param kSprayParams[] = {{"ROUGHNESS", nullptr, 1, 0, 10000}, {"--seed", "N", 1, -2147483648.0, 2147483647.0, false, nullptr, 1}};
constexpr Param kJiggleParams[] = {{"PERIOD", nullptr, 1, 1, 100000},
                                   {"AMPLITUDE", nullptr, 1, 0, 100000},
                                   {"--mode", "sine|triangle|random", 1, 0, 2, false, "sine|triangle|random", 0}};
// The order must match WarpParam. --frames is a text parameter, so RunWarp reads it from a.texts.
constexpr Param kWarpParams[] = {{"PASSES", nullptr, 1, 1, 1000},
                                 {"--map", "hue|saturation|lightness", 1, 0, 2, false, "hue|saturation|lightness", 2},
                                 {"--force", "PERCENT", 1, -10000, 10000, false, nullptr, 100},
                                 {"--turn", "DEGREES", 1, -360, 360},
                                 {"--jitter", "N", 1, 0, 1000},
                                 {"--frames", "PREFIX", -1, 0, 0}};

// ---- curl ----------------------------------------------------------------------

enum CurlParam { kCorner, kAcross, kTranspose, kUncovered, kBack, kOpacity, kShadow, kKeep };
OperationResult RunCurl(HGLOBAL in, const OperationArgs& a) {
    if (!Present(lib::Curl)) return Missing("Curl");
    OperationResult wide = To24(in);
    if (!wide.dib) return wide;
    OwnedBlock owned(wide.dib);
    {
        // The curl takes its row stride from the image size.
        BlockLock lock(owned.get());
        BITMAPINFOHEADER* h = lock.header();
        // An image size of 0 is allowed in an uncompressed DIB, so it is worked out here from the
        // padded row. At a width of 10 a row has 30 bytes, padded to 32, and 5 rows make 160. The
        // height's sign is dropped so that the product stays positive.
        if (h->biSizeImage == 0) h->biSizeImage = static_cast<DWORD>(RowBytes(h->biWidth, 24) * std::abs(h->biHeight));
    }
    const int corner = Int(a.params[kCorner][0]);  // top-right, top-left, bottom-right, bottom-left
    const std::vector<double>&u = a.params[kUncovered], &b = a.params[kBack];
    // The text tells "--uncovered 0,0,0", which paints black, from no option at all, where the
    // picture shows; the numbers are zeros in both cases.
    const bool paint = !a.texts[kUncovered].empty();
    RECT area = a.area ? *a.area : WholePicture(owned.get());
    // The percentage becomes a fraction, 80 to 0.8. The corner index becomes three flags, and
    // top-right is the case where none is set. The across switch is passed inverted. Both colours
    // go in as red, green, blue here, unlike in RunMosaic and RunNoise.
    return Made(lib::Curl(owned.get(), paint, 0, Int(a.params[kKeep][0]), 0, 0, a.params[kOpacity][0] / 100,
                          Int(a.params[kShadow][0]), corner == 3, corner == 2, corner == 1, 0,
                          a.params[kAcross][0] == 0, Int(a.params[kTranspose][0]), Int(b[0]), Int(b[1]), Int(b[2]),
                          Int(u[0]), Int(u[1]), Int(u[2]), &area, EffectProgress(a, owned.get(), area)),
                "Curl");
}

// The order must match CurlParam, and the words of --corner must keep their places, because
// RunCurl compares their indices with 1, 2 and 3.
constexpr Param kCurlParams[] = {
    {"--corner", "top-right|top-left|bottom-right|bottom-left", 1, 0, 3, false,
     "top-right|top-left|bottom-right|bottom-left", 0},
    {"--across", nullptr, 0, 0, 1},
    {"--transpose", nullptr, 0, 0, 1},
    {"--uncovered", "R,G,B", 3, 0, 255},
    {"--back", "R,G,B", 3, 0, 255, false, nullptr, 255},
    {"--opacity", "PERCENT", 1, 0, 100, false, nullptr, 80},
    {"--shadow", nullptr, 0, 0, 1},
    {"--keep", nullptr, 0, 0, 1},
};

// A row holds the name, the name of its single value or null, a summary, the help text, the
// exports used, two flags, the value's default, its check and the runner. The parameter table,
// sample values and a check across parameters may follow. The first flag is true for the rows
// whose runner reads a.area, the second for reduce, whose runner reads a.dither. When a limit or
// default changes in a check or table, the help text has to follow by hand.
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
     "  --method histogram|median   the histogram reducer (default) or the\n"
     "                              median cut of DIB24To8 (256 colours, diffused)\n"
     "  --dither none|ordered|burkes|floyd   how the error is spread: ordered and\n"
     "                              burkes for 2 colours only; default floyd\n"
     "  --no-dither   the same as --dither none",
     "QVReduceColors DIB24To8", false, true, 256, CheckColours, RunReduce, kReduceParams, nullptr, CheckReduce},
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
    {"crop", nullptr, "cut out the rectangle L,T,R,B",
     "Copies the rectangle L,T,R,B of the picture (pixels from the top-left\n"
     "corner, right and bottom exclusive, inside the picture and not empty) into\n"
     "a new picture of the same depth.",
     "QVImageCopy", false, false, 0, CheckNone, RunCrop, kCropParams, "40,30,280,210"},
    {"resize", nullptr, "resample to W x H pixels",
     "Resamples the picture (or the area) to W x H pixels (1 to 32767 each) by\n"
     "repeating or point sampling pixels; the depth is kept.",
     "QVImageCopy", true, false, 0, CheckNone, RunResize, kResizeParams, "200 90"},
    {"rotate", nullptr, "turn by DEGREES, sized to fit",
     "Turns the picture (or the area) by DEGREES (-360 to 360, decimals allowed)\n"
     "into a new picture sized to fit, of the same depth; the corners get the\n"
     "background colour.\n"
     "  --background R,G,B   the corners' colour, 0 to 255 each (default white);\n"
     "                       here it is not the colour under transparent pixels",
     "QVRotate", true, false, 0, CheckNone, RunRotate, kRotateParams, "30"},
    {"mirror", nullptr, "flip left to right (h), top to bottom (v) or both",
     "Flips the picture: h left to right, v top to bottom, both the two at once.\n"
     "The depth is kept.",
     "QVMirror", false, false, 0, CheckNone, RunMirror, kMirrorParams, "h"},
    {"pinch", nullptr, "pinch the inscribed ellipse in (AMOUNT > 0) or out",
     "Pinches the ellipse inscribed in the picture (or the area) toward its\n"
     "centre: AMOUNT is an exponent, -10 to 10 and not 0 (decimals allowed);\n"
     "positive values draw the picture in, negative ones push it out.",
     "PinchHole", true, false, 0, CheckNone, RunPinch, kPinchParams, "0.5"},
    {"whirl", nullptr, "twist the inscribed ellipse by DEGREES",
     "Twists the ellipse inscribed in the picture (or the area) by DEGREES at\n"
     "its centre, falling to nothing at its edge (-3600 to 3600, not 0, decimals\n"
     "allowed; positive: clockwise).",
     "Whirl", true, false, 0, CheckNone, RunWhirl, kWhirlParams, "120"},
    {"wave", nullptr, "ripple of AMPLITUDE pixels, period 2 x WAVELENGTH",
     "Ripples the picture (or the area) in rings about its centre: samples move\n"
     "by AMPLITUDE pixels (-1000 to 1000, not 0, decimals allowed) along the\n"
     "diagonal, with a period of 2 x WAVELENGTH pixels (1 to 100000).\n"
     "  --phase RADIANS   the ripple's phase (-1000 to 1000, default 0)\n"
     "  --clamp           keep the samples inside the picture\n"
     "  --radial          move the samples toward and away from the centre",
     "Wave", true, false, 0, CheckNone, RunWave, kWaveParams, "6 12"},
    {"polar", nullptr, "wrap the picture round its centre",
     "Wraps the picture (or the area) round its centre: rows become rings and\n"
     "columns rays.  ROUNDNESS (0 to 100) is the outline of the last row in\n"
     "percent, 100 the inscribed circle and 0 the rectangle; TURN (-360 to 360)\n"
     "turns the angle by degrees.\n"
     "  --bottom-to-centre   the lowest row at the centre, not the top one\n"
     "  --reverse            angles run right to left",
     "RecToPolar", true, false, 0, CheckNone, RunPolar, kPolarParams, "100 0"},
    {"motion", nullptr, "zoom, spin or linear motion blur of LENGTH samples",
     "Blurs the whole picture as if it moved: zoom along rays from the centre,\n"
     "spin along arcs about it, linear along a straight line.  Every pixel is\n"
     "the mean of up to LENGTH samples (1 to 1000; spin 2 or more).  The area\n"
     "only places the centre of zoom and spin.\n"
     "  --angle DEGREES   spin: the arc's spread; linear: the direction\n"
     "                    (-360 to 360, default 0); zoom ignores it",
     "Motion", true, false, 0, CheckNone, RunMotion, kMotionParams, "zoom 20", CheckMotion},
    {"mono", nullptr, "black and white (two colours)",
     "Reduces the picture to black and white, a 1-bit picture, by the\n"
     "histogram reducer's two-colour path.\n"
     "  --dither none|ordered|burkes|floyd   threshold at the middle grey, the\n"
     "                       8 x 8 ordered screen, or error diffusion (default floyd)",
     "QVReduceColors", false, false, 0, CheckNone, RunMono, kMonoParams},
    {"increase", nullptr, "widen a palette picture to BITS bits",
     "Widens a 1-, 4- or 8-bit picture to BITS bits (4, 8 or 24, more than it\n"
     "has) with the same colours; new table entries are black.",
     "QVIncreaseColors", false, false, 0, CheckNone, RunIncrease, kIncreaseParams, "24", CheckIncrease},
    {"autocontrast", nullptr, "stretch each component to 0..255",
     "Stretches the red, green and blue of the picture (or the area) each to the\n"
     "full range 0 to 255.",
     "AutoContrast", true, false, 0, CheckNone, RunAutoContrast},
    {"enhance", nullptr, "brightness, contrast and three gammas",
     "Applies brightness B (-255 to 256), contrast C (-127 to 127) and a gamma\n"
     "for blue, green and red in tenths (GB, GG, GR: 1 to 100, 10 unchanged)\n"
     "to the picture or the area, e.g. enhance 20,30,10,10,12.",
     "Enhance", true, false, 0, CheckNone, RunEnhance, kEnhanceParams, "20,30,10,10,12", CheckEnhance},
    {"greyarea", nullptr, "grey inside the area, colour outside",
     "Turns the pixels of the picture (or the area) grey; the result is 24-bit.",
     "GrayArea", true, false, 0, CheckNone, RunGreyArea},
    {"halftone", nullptr, "clustered-dot screen of CELL pixels at ANGLE",
     "Screens every colour component to 0 or 255 with a CELL x CELL pixel screen\n"
     "(1 to 128) turned by ANGLE degrees (-360 to 360, decimals allowed) and\n"
     "spots of the shape given: round, elliptical, square, diamond, line or\n"
     "cross.  8-bit pictures keep their depth, others become 24-bit.",
     "HToneImage", false, false, 0, CheckNone, RunHalftone, kHalftoneParams, "8 45 round"},
    {"merge", nullptr, "lay the OVERLAY picture over the picture",
     "Lays the picture file OVERLAY over the picture: where the overlay is white\n"
     "the picture shows through, where it is black the fill colour is laid, and\n"
     "other levels of each component are laid as they are.\n"
     "  --fill R,G,B      the colour laid for black (0 to 255 each, default black)\n"
     "  --offset ROW,COL  where the overlay's top-left corner goes (pixels, may be\n"
     "                    negative; default 0,0)",
     "MergeDib", false, false, 0, CheckNone, RunMerge, kMergeParams},
    {"mosaic", nullptr, "set the picture in tiles with grout and bevels",
     "Sets the picture (or the area) in tiles: square ones, or hexagons with\n"
     "--hex, following the picture's edges, each in its mean colour, with grout\n"
     "joints between them and bevels shaded by a light.\n"
     "  --tile TENTHS         tile size in tenths of a pixel, 20 or more (default 200)\n"
     "  --bevel TENTHS        bevel width in tenths of a pixel (default 20)\n"
     "  --grout-width TENTHS  joint width in tenths of a pixel (default 10)\n"
     "  --light-angle DEGREES direction of the light, -360 to 360 (default 135)\n"
     "  --randomness PERCENT  jitter of the tiles and their colours, 0 to 100\n"
     "                        (default 30)\n"
     "  --antialias           smooth tile outlines (3 x 3 subpixels)\n"
     "  --hex                 hexagonal tiles\n"
     "  --rough               roughen the bevels at random\n"
     "  --grout R,G,B         joint colour (default 64,64,64)\n"
     "  --light R,G,B         highlight colour of lit bevels (default white)\n"
     "  --seed N              start the random generator from N, for results that\n"
     "                        repeat; without it the tiles depend on the random\n"
     "                        numbers drawn before (the same for the same command)",
     "Mosaic (Spray for --seed)", true, false, 0, CheckNone, RunMosaic, kMosaicParams},
    {"curl", nullptr, "curl a corner back like a page",
     "Rolls a corner of the picture (or the area) back like the corner of a\n"
     "page: the rolled part shows its back in the back colour laid over the\n"
     "picture, and the part it uncovers shows the picture or a colour.\n"
     "  --corner top-right|top-left|bottom-right|bottom-left   (default top-right)\n"
     "  --across            roll across the height instead of the width\n"
     "  --transpose         swap the page's rows and columns\n"
     "  --uncovered R,G,B   paint the uncovered part (default: the picture shows)\n"
     "  --back R,G,B        the back's colour (default white)\n"
     "  --opacity PERCENT   weight of the back colour, 0 to 100 (default 80)\n"
     "  --shadow            shade the page toward the curl\n"
     "  --keep              uncover nothing: the whole page stays",
     "Curl", true, false, 0, CheckNone, RunCurl, kCurlParams},
    {"oil", "SIZE", "oil painting over a SIZE x SIZE window",
     "Paints every byte of the picture (or the area) with the most frequent\n"
     "value in a square window around it; the window is 2 * (SIZE / 2) + 1\n"
     "pixels wide (0 to 3 give 3 x 3).  SIZE is 0 to 255.",
     "OilPainting", true, false, 5, CheckBlur, RunOil},
    {"edge", "SCALE", "edge strength, divided by SCALE in tenths",
     "Replaces the picture (or the area) by its edge strength per colour\n"
     "component, divided by SCALE in tenths (1 to 10000; 10 as it is, 20 halves,\n"
     "5 doubles).",
     "Edge", true, false, 10, CheckScale, RunEdge},
    {"noise", nullptr, "add random noise of AMOUNT levels",
     "Adds random noise of up to AMOUNT colour levels (1 to 255) to every\n"
     "component of the picture (or the area).  The library seeds its generator\n"
     "from the clock, so every run differs.\n"
     "  --gaussian         normal instead of uniform noise\n"
     "  --mono             the same noise on the three components\n"
     "  --channels R,G,B   an amount for each component instead (1 to 255)",
     "Noise", true, false, 0, CheckNone, RunNoise, kNoiseParams, "40", CheckNoise},
    {"spray", nullptr, "paint a random cloud of ROUGHNESS tenths",
     "Paints the picture (or the area) with a random cloud; ROUGHNESS is in\n"
     "tenths (0 to 10000).\n"
     "  --seed N   the cloud's seed (default 1): equal seeds give equal clouds",
     "Spray", true, false, 0, CheckNone, RunSpray, kSprayParams, "10"},
    {"jiggle", nullptr, "shift rows sideways: PERIOD rows, AMPLITUDE pixels",
     "Shifts the rows of the picture (or the area) sideways by up to AMPLITUDE\n"
     "pixels (less than the width), in a wave of PERIOD rows (1 to 100000).\n"
     "  --mode sine|triangle|random   the wave's shape (default sine); random\n"
     "                                shifts differ from run to run",
     "Jiggle", true, false, 0, CheckNone, RunJiggle, kJiggleParams, "24 6"},
    {"pixelfix", "THRESHOLD", "mend bytes further than THRESHOLD from their neighbours",
     "Every byte of the picture (or the area) further than THRESHOLD colour\n"
     "levels (0 to 255) from the mean of its neighbours takes that mean: lone\n"
     "bad pixels disappear.",
     "PixelFix", true, false, 40, CheckLevels, RunPixelFix},
    {"warp", nullptr, "smear along contours in PASSES passes",
     "Smears the picture along the contours of its lightness (or hue or\n"
     "saturation) in PASSES passes (1 to 1000).  The result is 24-bit.\n"
     "  --map hue|saturation|lightness   the contours followed (default lightness)\n"
     "  --force PERCENT    strength of each displacement (-10000 to 10000, default 100)\n"
     "  --turn DEGREES     added to every direction (-360 to 360, default 0)\n"
     "  --jitter N         amplitude of a random term (0 to 1000, default 0)\n"
     "  --frames PREFIX    also write every pass as PREFIX-001.png, PREFIX-002.png, ...",
     "Warp", false, false, 0, CheckNone, RunWarp, kWarpParams, "3"},
};


}  // namespace

// A view of the constant table, valid as long as the program runs, as are the pointers
// FindOperation gives out.
std::span<const Operation> Operations() { return kOperations; }

std::string Signature(const Operation& op) {
    // An operation has either one named value or positional parameters; options are left out.
    // Resize gives "W H", blur gives "SIZE", and autocontrast gives an empty string.
    if (op.value_name) return op.value_name;
    std::string s;
    for (const Param& p : op.params)
        if (IsPositional(p)) s.append(s.empty() ? "" : " ").append(p.name);
    return s;
}

OperationArgs DefaultArgs(const Operation& op) {
    OperationArgs args;
    // At least one number is kept for each parameter, so runners may read params[k][0] of switches
    // and text parameters too. Options get their fallback, --background three times 255 and
    // --clamp one 0. Positional ones get 0 until TakeValues fills them.
    for (const Param& p : op.params) args.params.emplace_back(std::max(1, p.count), IsPositional(p) ? 0 : p.fallback);
    // An empty text means "not given"; RunMosaic, RunNoise, RunCurl and RunWarp test for that.
    args.texts.resize(op.params.size());
    return args;
}

namespace {

// Six significant digits without trailing zeros, so bounds read as 360 or 0.5 and not as
// 360.000000.
std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// A decimal number: digits, at most one point, an optional sign.
bool ParseReal(const std::string& s, bool real, double& out) {
    // Starts behind a sign, so a second sign or one further on is refused by the loop.
    size_t i = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
    bool digits = false, point = false;
    for (size_t k = i; k < s.size(); ++k) {
        // The scan is stricter than strtod, which would also take exponents, hexadecimal, "inf"
        // and leading blanks. A point is accepted once, and only where decimals are allowed.
        if (s[k] >= '0' && s[k] <= '9') digits = true;
        else if (s[k] == '.' && real && !point) point = true;
        else return false;
    }
    // A sign or a point alone, or an empty text, has no digit and fails here. `out` is left as it
    // was on any failure.
    if (!digits || s.size() > 40) return false;
    out = std::strtod(s.c_str(), nullptr);
    return true;
}

}  // namespace

// Returns an empty string when the text is accepted, else the complaint, and leaves `out`
// untouched on error, so a default stays in place.
std::string ParseParam(const Param& p, const std::string& text, std::vector<double>& out) {
    // A negative count marks a text parameter: there is no number to store, and the caller keeps
    // the text itself.
    if (p.count < 0) return text.empty() ? std::string(p.name) + " must not be empty" : std::string();
    const std::string name = IsPositional(p) ? p.name : std::string(p.name) + " " + (p.shown ? p.shown : "");
    if (p.words) {
        const std::string_view words(p.words);
        int index = 0;
        for (size_t at = 0;; ++index) {
            // find gives npos behind the last bar; taking the smaller of that and the length makes
            // the last word end at the end of the list.
            const size_t bar = std::min(words.find('|', at), words.size());
            // The whole word must match, letter case included; abbreviations are not taken.
            if (words.substr(at, bar - at) == text) {
                // The value is the word's place counted from the lower bound: "spin" in
                // "zoom|spin|linear" with bound 1 gives 2, and "v" in "h|v|both" with bound 0
                // gives 1.
                out.assign(1, p.lo + index);
                return {};
            }
            if (bar == words.size()) break;
            at = bar + 1;
        }
        return "must be one of " + std::string(words) + ", not '" + text + "'";
    }
    std::vector<double> values;
    size_t at = 0;
    for (int k = 0; k < p.count; ++k) {
        // Each number but the last must end at a comma; the last takes the rest of the text. With
        // three numbers wanted, "1,2" finds no second comma, and "1,2,3,4" leaves "3,4", which
        // ParseReal refuses.
        const size_t comma = k + 1 < p.count ? text.find(',', at) : text.size();
        double v;
        if (comma == std::string::npos || !ParseReal(text.substr(at, comma - at), p.real, v))
            return name + " needs " + std::to_string(p.count) + (p.count > 1 ? " comma-separated " : " ") +
                   (p.real ? "number" : "integer") + (p.count > 1 ? "s" : "") + ", not '" + text + "'";
        const std::string range = Number(p.lo) + " to " + Number(p.hi) + (p.not_zero ? ", not 0" : "");
        // Both bounds are allowed values. The test runs on each number in turn, so the message
        // names the first one that fails.
        if (v < p.lo || v > p.hi) return name + " must be " + range + ", not " + Number(v);
        if (p.not_zero && v == 0) return name + " 0 leaves the picture unchanged (" + range + ")";
        values.push_back(v);
        at = comma + 1;
    }
    out = std::move(values);
    return {};
}

std::string TakeValues(const Operation& op, const char* text, OperationArgs& args) {
    // The words are matched to the positional parameters in table order; options are stepped over
    // and keep what `args` already holds.
    const std::string words = text ? text : "";
    size_t at = 0;
    for (size_t k = 0; k < op.params.size(); ++k) {
        if (!IsPositional(op.params[k])) continue;
        const size_t space = std::min(words.find(' ', at), words.size());
        const std::string word = words.substr(at, space - at);
        // Values are stored as they are parsed, so after a complaint the earlier ones have already
        // been replaced in `args`.
        const std::string bad = ParseParam(op.params[k], word, args.params[k]);
        if (!bad.empty()) return bad;
        args.texts[k] = word;
        at = space + 1;
    }
    // Last, because these checks compare values with each other. Some read options as well, as
    // CheckNoise does with --mono and --channels, so options must be in `args` before this call.
    return op.check_args ? op.check_args(args) : std::string();
}

const Operation* FindOperation(std::string_view name) {
    // The other spelling is accepted here alone; the table and the messages know "grey". Names are
    // otherwise matched exactly, and an unknown one gives null.
    if (name == "gray") name = "grey";
    for (const Operation& op : kOperations)
        if (name == op.name) return &op;
    return nullptr;
}

// Counts the different colours that the pixels show, not the entries of the table, and gives up at
// limit + 1. With a limit of 256 a photograph returns 257, so callers can compare the result with
// the limit but not take it as a total beyond that.
unsigned CountColours(HGLOBAL dib, unsigned limit) {
    BlockLock lock(dib);
    const BITMAPINFOHEADER* h = lock.header();
    // A negative height means top-down rows; their order has no effect on the count, so only the
    // size is used.
    const LONG w = h->biWidth, rows = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    const unsigned bits = h->biBitCount;
    const size_t stride = static_cast<size_t>(RowBytes(w, bits));
    const BYTE* p = lock.bits();
    // One bit for each of the 2^24 colours, 2 MB, for 24-bit pictures; for palette pictures one
    // bit for each possible index.
    std::vector<bool> seen(bits == 24 ? size_t{1} << 24 : 256);
    // For palette pictures a second set, by colour, since two table entries may hold the same
    // colour and must count once.
    std::vector<bool> colour_seen(bits == 24 ? 0 : size_t{1} << 24);
    const RGBQUAD* table = reinterpret_cast<const RGBQUAD*>(lock.get() + kHeaderBytes);
    // The table may be shorter than the depth allows, so an index has to be compared with this
    // before the table is read.
    const DWORD entries = TableEntries(h);
    unsigned count = 0;
    for (LONG y = 0; y < rows && count <= limit; ++y, p += stride) {
        for (LONG x = 0; x < w && count <= limit; ++x) {
            uint32_t key;
            if (bits == 24) {
                // Bytes lie as blue, green, red in a DIB row; the key for table colours below is
                // built in the same order.
                key = p[3 * x] | p[3 * x + 1] << 8 | uint32_t{p[3 * x + 2]} << 16;
            } else {
                // The leftmost pixel sits in a byte's highest bits. At 4 bits pixel 0 has shift 4
                // and pixel 1 shift 0; at 1 bit pixel 10 is in byte 1 with shift 5; at 8 bits the
                // shift is 0.
                const unsigned shift = 8 - bits - (x * bits) % 8;
                const unsigned index = (p[x * bits / 8] >> shift) & ((1u << bits) - 1);
                // An index met before adds no colour, so the table is looked up at most once for
                // each index.
                if (seen[index]) continue;
                seen[index] = true;
                // An index past the table shows as black.
                const RGBQUAD c = index < entries ? table[index] : RGBQUAD{0, 0, 0, 0};
                key = c.rgbBlue | c.rgbGreen << 8 | uint32_t{c.rgbRed} << 16;
                if (colour_seen[key]) continue;
                colour_seen[key] = true;
                ++count;
                // Palette pixels are finished here; the test after this branch is for 24-bit keys.
                continue;
            }
            if (!seen[key]) seen[key] = true, ++count;
        }
    }
    return count;
}

const char* CheckArea(const RECT& a, LONG w, LONG h) {
    // Right and bottom are exclusive, so they may equal the width and height. The area 0,0,320,200
    // fits a 320 x 200 picture, and a right edge of 321 does not.
    if (a.left < 0 || a.top < 0 || a.right > w || a.bottom > h) return "the area reaches outside the picture";
    // Equal edges pass, so an empty area is accepted; RunCrop and RunResize, which cannot use one,
    // test for it themselves.
    if (a.left > a.right || a.top > a.bottom) return "the area's right and bottom must not be less than its left and top";
    return nullptr;
}

// Turns a progress text of the reducer into a stage name by its beginning; an unknown text gives
// null. The text must not be null itself, since strncmp reads it at once.
const char* ReductionStage(const char* step) {
    if (std::strncmp(step, "to 15", 5) == 0) return "histogram";
    if (std::strncmp(step, "Schritt ", 8) == 0) {
        // The prefix is 8 characters long, so index 8 is the step's digit: "Schritt 3" gives
        // "mapping". If the text ends with the prefix, the closing zero is read here and matches
        // no case.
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
