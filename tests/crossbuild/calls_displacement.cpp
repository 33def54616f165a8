// Cross-build calls: pinch, whirl, wave, rectangular-to-polar mapping, motion blur.
#include "crossbuild/table.h"

#include <cmath>
#include <limits>

namespace crossbuild {
namespace {

// Doubles with their labels written out (printing them could differ
// between the two runtimes).
struct Real {
    // This text goes into the line in place of the value, so a changed value needs its label
    // changed with it.
    const char* label;
    double v;
};

// The label repeats the five values in field order: "2.25,5,1.3,0,1" is amplitude 2.25, wavelength
// 5, phase 1.3, clamp 0 and radial 1. Nothing checks that the two agree.
struct WaveSet {
    const char* label;
    double amplitude;
    int wavelength;
    double phase;
    int clamp, radial;
};

struct PolarSet {
    int roundness, turn, bottom_to_centre, reverse;
};

struct MotionSet {
    int length, angle, kind;
};

// The zero comes first here and in kWhirl, kWave and kPolar. DibCalls runs just the first entry
// when it is not asked for all sets, so the callback passes use these zero settings.
const Real kPinch[] = {{"0", 0.0}, {"0.8", 0.8}, {"-1.5", -1.5}, {"3", 3.0}};
const Real kWhirl[] = {{"0", 0.0}, {"45", 45.0}, {"-200.5", -200.5}, {"720", 720.0}};
const WaveSet kWave[] = {
    {"0,4,0,0,0", 0.0, 4, 0.0, 0, 0},       {"3.5,3,0.7,0,0", 3.5, 3, 0.7, 0, 0}, {"3.5,3,0.7,1,0", 3.5, 3, 0.7, 1, 0},
    {"2.25,5,1.3,0,1", 2.25, 5, 1.3, 0, 1}, {"6,2,0.2,1,1", 6.0, 2, 0.2, 1, 1},   {"4,0,1,1,0", 4.0, 0, 1.0, 1, 0},
    {"-9,-3,-2,0,0", -9.0, -3, -2.0, 0, 0},
};
const PolarSet kPolar[] = {{0, 0, 0, 0}, {100, 0, 1, 0}, {50, 90, 1, 1}, {-20, 360, 0, 1}, {130, -45, 0, 0}};
// DibCalls picks from this table by length instead: the sets with length 4, {4, 0, 1} and {4, 200,
// 3}, also run in the callback passes. Another set of length 4 would join them. Kind 0x10003 has 3
// in its low 16 bits and prints as 65539.
const MotionSet kMotion[] = {
    {1, 0, 1}, {4, 0, 1},   {12, 0, 1},    {0, 0, 1},   {1, 30, 2},     {5, 90, 2},  {8, -270, 2}, {3, 0, 2},
    {1, 45, 3}, {1, 0, 3},  {3, 90, 3},    {6, 30, 3},  {4, 200, 3},    {-2, 10, 3}, {3, 0, 4},    {3, 0, 0},
    {3, 135, 0x10003},
};

// All four fields are in the label, so two different sets cannot end up with the same line name.
std::string PolarLabel(const PolarSet& p) {
    return " round=" + std::to_string(p.roundness) + " turn=" + std::to_string(p.turn) + " btc=" +
           std::to_string(p.bottom_to_centre) + " rev=" + std::to_string(p.reverse);
}
std::string MotionLabel(const MotionSet& m) {
    return " length=" + std::to_string(m.length) + " angle=" + std::to_string(m.angle) + " kind=" + std::to_string(m.kind);
}

// The DIB form of each effect with a rectangle and a callback.
void DibCalls(Table& t, const Input& in, const std::string& where, const RECT& area, ProgressProc cb, bool all_sets) {
    // Wraps a call on a handle and a rectangle into a body that takes the function: it copies the
    // area, has the input made, and records the result. The inner lambda is copied in, as it is a
    // temporary of the statement that passes it; the rest is held by reference, so the body must
    // run before the enclosing scope ends.
    auto dib = [&](auto&& call) {
        return [&, call](auto fn) {
            RECT r = area;
            return OnInput(in, [&](HGLOBAL h) { return Result(call(fn, h, &r)); });
        };
    };
    for (const Real& a : kPinch) {
        CALL(PinchHole, where + " amount=" + a.label, dib([&](auto fn, HGLOBAL h, RECT* r) { return fn(h, a.v, r, cb); }));
        // Stops after the first entry in a callback pass, where the point is the progress protocol
        // and not the range of amounts.
        if (!all_sets) break;
    }
    for (const Real& w : kWhirl) {
        CALL(Whirl, where + " angle=" + w.label, dib([&](auto fn, HGLOBAL h, RECT* r) { return fn(h, w.v, r, cb); }));
        if (!all_sets) break;
    }
    for (const WaveSet& s : kWave) {
        CALL(Wave, where + " wave=" + s.label, dib([&](auto fn, HGLOBAL h, RECT* r) {
                 return fn(h, s.amplitude, s.wavelength, s.phase, s.clamp, s.radial, r, cb);
             }));
        if (!all_sets) break;
    }
    for (const PolarSet& p : kPolar) {
        CALL(RecToPolar, where + PolarLabel(p), dib([&](auto fn, HGLOBAL h, RECT* r) {
                 return fn(h, p.roundness, p.turn, p.bottom_to_centre, p.reverse, r, cb);
             }));
        if (!all_sets) break;
    }
    for (const MotionSet& m : kMotion) {
        // Skips with continue rather than break, because the wanted sets are not at the front of
        // the table.
        if (!all_sets && m.length != 4) continue;
        CALL(Motion, where + MotionLabel(m), dib([&](auto fn, HGLOBAL h, RECT* r) { return fn(h, m.length, m.angle, m.kind, r, cb); }));
    }
}

}  // namespace

void DisplacementCalls(Table& t, const std::vector<Input>& inputs) {
    for (const Input& in : inputs) {
        // This size is kept for inputs that are not well formed, whose header is not read.
        LONG w = 4, h = 4;
        if (in.valid24) {
            HGLOBAL probe = in.make();
            const BITMAPINFOHEADER bih = Header(probe);
            GlobalFree(probe);
            w = bih.biWidth;
            h = bih.biHeight;
        }
        auto areas = Areas(w, h);
        // Inputs the effects must refuse get the whole-picture area only;
        // the pictures also an area on the right edge and one reaching past
        // the picture.
        if (!in.valid24) {
            // The first entry is the whole picture, so cutting the list to one keeps that area.
            areas.resize(1);
        } else if (w >= 3 && h >= 3) {
            // For 16 x 9 these are {14, 1, 16, 9}, two columns that touch the right and bottom
            // edges, and {-2, -1, 19, 11}.
            areas.push_back({"right-edge", RECT{w - 2, 1, w, h}});
            areas.push_back({"past", RECT{-2, -1, w + 3, h + 2}});
        }
        for (const auto& [label, area] : areas) DibCalls(t, in, in.label + " area=" + label, area, RecordProgress, true);
        if (!in.valid24) continue;
        // The pass above used one callback for all areas and sets; this one turns it round, with
        // all callbacks on the whole picture and few sets.
        for (const Callback& cb : kCallbacks)
            DibCalls(t, in, in.label + " area=whole " + cb.label, RECT{0, 0, w, h}, cb.proc, false);
        // A picture that is otherwise accepted, so that a refusal can only come from the null
        // area.
        CALL(Whirl, in.label + " area=null", [&](auto fn) { return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, 30.0, nullptr, RecordProgress)); }); });
        CALL(PinchHole, in.label + " area=null", [&](auto fn) { return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, 1.0, nullptr, RecordProgress)); }); });
        CALL(Wave, in.label + " area=null", [&](auto fn) {
            return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, 2.0, 3, 0.0, 0, 0, nullptr, RecordProgress)); });
        });
        CALL(RecToPolar, in.label + " area=null", [&](auto fn) { return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, 0, 0, 0, 0, nullptr, RecordProgress)); }); });
        CALL(Motion, in.label + " area=null", [&](auto fn) { return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, 3, 0, 1, nullptr, RecordProgress)); }); });
    }

    // Parameters at their limits on one picture.
    const Input* pic = nullptr;
    for (const Input& in : inputs)
        if (in.label == "24-16x9-gradient") pic = &in;
    // Everything below depends on this picture being in the list: without it the function ends
    // here, and the bitmap forms at the bottom do not run either.
    if (!pic) return;
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const Real extremes[] = {{"nan", nan}, {"inf", inf}, {"-inf", -inf}, {"1e300", 1e300}, {"-1e-300", -1e-300}};
    // Must match the 16 x 9 in the label searched for above.
    RECT whole{0, 0, 16, 9};
    for (const Real& x : extremes) {
        auto run = [&](auto&& call) {
            return [&, call](auto fn) {
                RECT r = whole;
                return OnInput(*pic, [&](HGLOBAL h) { return Result(call(fn, h, &r)); });
            };
        };
        const std::string where = pic->label + " extreme=" + x.label;
        CALL(PinchHole, where, run([&](auto fn, HGLOBAL h, RECT* r) { return fn(h, x.v, r, nullptr); }));
        CALL(Whirl, where, run([&](auto fn, HGLOBAL h, RECT* r) { return fn(h, x.v, r, nullptr); }));
        // The two low bits of mode switch clamp and radial, giving all four pairs. The second is
        // passed as mode & 2, so mode 3 hands over clamp 1 and radial 2: any nonzero value, not
        // just 1.
        for (int mode = 0; mode < 4; ++mode) {
            const std::string m = " mode=" + std::to_string(mode);
            CALL(Wave, where + " amplitude" + m, run([&](auto fn, HGLOBAL h, RECT* r) { return fn(h, x.v, 3, 0.5, mode & 1, mode & 2, r, nullptr); }));
            CALL(Wave, where + " phase" + m, run([&](auto fn, HGLOBAL h, RECT* r) { return fn(h, 2.0, 3, x.v, mode & 1, mode & 2, r, nullptr); }));
        }
    }
    // The same wrapper as run in the loop above, for the integer limits that follow.
    auto on_pic = [&](auto&& call) {
        return [&, call](auto fn) {
            RECT r = whole;
            return OnInput(*pic, [&](HGLOBAL h) { return Result(call(fn, h, &r)); });
        };
    };
    // The wavelength is a divisor's natural place, so the ends of the int range and both units of
    // size 1 are tried here; zero is already in kWave.
    for (int wavelength : {INT32_MAX, INT32_MIN, 1, -1})
        CALL(Wave, pic->label + " wavelength=" + std::to_string(wavelength),
             on_pic([&](auto fn, HGLOBAL h, RECT* r) { return fn(h, 3.0, wavelength, 0.5, 1, 0, r, nullptr); }));
    // Twelve lines, each limit of one parameter with each of the other.
    for (int roundness : {200, -100000, INT32_MAX, INT32_MIN})
        for (int turn : {0, INT32_MAX, INT32_MIN})
            CALL(RecToPolar, pic->label + " round=" + std::to_string(roundness) + " turn=" + std::to_string(turn),
                 on_pic([&](auto fn, HGLOBAL h, RECT* r) { return fn(h, roundness, turn, 1, 0, r, nullptr); }));
    const MotionSet limits[] = {{100000, 0, 1},    {INT32_MIN, 0, 1}, {1 << 24, 0, 2},   {(1 << 24) + 1, 5, 2},
                                {INT32_MAX, 7, 2}, {INT32_MIN, 7, 2}, {INT32_MAX, 33, 3}, {INT32_MIN, 200, 3},
                                {5, INT32_MAX, 3}, {5, INT32_MIN, 2}, {1, 89, 3},         {2, 45, 3}};
    for (const MotionSet& m : limits) {
        // A spin of 2^24 samples per pixel is refused nowhere but would take
        // long: only the table of one pixel's picture.
        if (m.kind == 2 && m.length == (1 << 24)) {
            CALL(Motion, "24-1x1-noise" + MotionLabel(m), [&](auto fn) {
                // This picture is not one of the inputs, so it is built and freed here and its
                // label is written by hand.
                HGLOBAL h = Picture(Shape(1, 1, 24), Fill::Noise, 1);
                RECT r{0, 0, 1, 1};
                std::string s = Result(fn(h, m.length, m.angle, m.kind, &r, nullptr));
                GlobalFree(h);
                return s;
            });
            // Without this the same set would run on the larger picture as well.
            continue;
        }
        CALL(Motion, pic->label + MotionLabel(m), on_pic([&](auto fn, HGLOBAL h, RECT* r) { return fn(h, m.length, m.angle, m.kind, r, nullptr); }));
    }
    // Zoom and spin centres from areas outside the picture.
    for (RECT far : {RECT{-40, -30, -20, -10}, RECT{INT32_MAX - 1, INT32_MIN, INT32_MAX, INT32_MAX}})
        for (int kind : {1, 2})
            CALL(Motion, pic->label + " far-area kind=" + std::to_string(kind), [&](auto fn) {
                RECT r = far;
                return OnInput(*pic, [&](HGLOBAL h) { return Result(fn(h, 6, 40, kind, &r, nullptr)); });
            });

    // Bitmap and whole-picture forms.
    for (const DeviceInput& d : DeviceInputs())
        for (const PaletteInput& pal : kPalettes)
            for (int flag : {0, 1}) {
                const std::string label = d.label + " " + pal.label + " flag=" + std::to_string(flag);
                // Does for bitmap and palette handles what the DIB wrapper does for a block. Each
                // call is offered the rectangle {1, 1, 6, 4}; the V forms have no such argument
                // and leave it unnamed.
                auto form = [&](auto&& call) {
                    return [&, call](auto fn) {
                        return OnBitmap(d, pal, [&](HBITMAP* hb, HPALETTE* hp) {
                            RECT r{1, 1, 6, 4};
                            return call(fn, hb, hp, &r);
                        });
                    };
                };
                CALL(PinchHoleBMP, label, form([&](auto fn, HBITMAP* b, HPALETTE* p, RECT* r) { return fn(b, p, 1.2, r, flag, RecordProgress); }));
                CALL(VPinchHoleBMP, label, form([&](auto fn, HBITMAP* b, HPALETTE* p, RECT*) { return fn(b, p, -0.6, flag); }));
                CALL(WhirlBMP, label, form([&](auto fn, HBITMAP* b, HPALETTE* p, RECT* r) { return fn(b, p, 95.0, r, flag, RecordProgress); }));
                CALL(VWhirlBMP, label, form([&](auto fn, HBITMAP* b, HPALETTE* p, RECT*) { return fn(b, p, -300.0, flag); }));
                CALL(WaveBMP, label, form([&](auto fn, HBITMAP* b, HPALETTE* p, RECT* r) { return fn(b, p, 2.5, 2, 0.3, 1, 0, r, flag, RecordProgress); }));
                CALL(VWaveBMP, label, form([&](auto fn, HBITMAP* b, HPALETTE* p, RECT*) { return fn(b, p, 1.5, 3, 0.0, 0, 1, flag); }));
                CALL(RecToPolarBMP, label, form([&](auto fn, HBITMAP* b, HPALETTE* p, RECT* r) { return fn(b, p, 30, 45, 1, 0, r, flag, RecordProgress); }));
                CALL(VRecToPolarBMP, label, form([&](auto fn, HBITMAP* b, HPALETTE* p, RECT*) { return fn(b, p, 100, 0, 0, 1, flag); }));
                // Kind 5 is outside the three that the sets above mostly use, so both forms are
                // also seen with an unusual kind.
                for (int kind : {1, 2, 3, 5}) {
                    const std::string k = label + " kind=" + std::to_string(kind);
                    CALL(MotionBMP, k, form([&](auto fn, HBITMAP* b, HPALETTE* p, RECT* r) { return fn(b, p, 4, 60, kind, r, flag, RecordProgress); }));
                    CALL(VMotionBMP, k, form([&](auto fn, HBITMAP* b, HPALETTE* p, RECT*) { return fn(b, p, 3, 120, kind, flag); }));
                }
                // A single cancelled call per device, palette and flag, with the same length and
                // angle as the kind 1 line above, so the two can be compared.
                CALL(MotionBMP, label + " cancel2", form([&](auto fn, HBITMAP* b, HPALETTE* p, RECT* r) { return fn(b, p, 4, 60, 1, r, flag, CancelSecond); }));
            }
}

}  // namespace crossbuild
