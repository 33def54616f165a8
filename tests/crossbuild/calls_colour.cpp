// Cross-build calls: histogram reducer, colour increase, contrast and enhancement, halftone, merge.
#include "crossbuild/table.h"

#include <limits>

namespace crossbuild {

namespace {

// Width and height of a well-formed input (4 x 4 stands in for the others).
std::pair<LONG, LONG> SizeOf(const Input& in) {
    // The header is not read when the input is not well formed; the areas built from the size need
    // some numbers all the same.
    if (!in.valid24) return {4, 4};
    HGLOBAL probe = in.make();
    const BITMAPINFOHEADER bih = Header(probe);
    GlobalFree(probe);
    return {bih.biWidth, bih.biHeight};
}

struct EnhanceSet {
    const char* label;
    int brightness, contrast, gb, gg, gr;
};
// Several values leave the byte range: 256 and -300 do so on either side, and 70000 does not even
// fit in 16 bits. The contrasts 127 and 128 are neighbours in ends and limits.
const EnhanceSet kEnhance[] = {
    {"neutral", 0, 0, 10, 10, 10},       {"light", 128, 64, 20, 15, 30},       {"dark", -128, -64, 5, 1, 12},
    {"ends", 256, 127, 10, 10, 10},      {"limits", 70000, 128, 0, -3, 10},    {"wrap", -300, -200, 10, 10, 10},
    {"unit", 0, 1, 10, 10, 10},
};

// The float goes to the call and the text goes into the line, so the two have to be kept in step
// by hand.
struct Screen {
    const char* angle_label;  // floats are not printed: the C libraries spell NaN differently
    int cell;
    float angle;
    int shape;
};
// Positions matter. ToneEffectCalls gives the first entry alone to inputs the halftone does not
// read, and ColourBitmapCalls picks entries 2, 4 and 10 by index. An entry put in the middle would
// change which screens those lines run; one added at the end does not.
const Screen kScreens[] = {
    {"0", 1, 0.0f, 0},    {"0", 2, 0.0f, 0},      {"0", 4, 0.0f, 0},     {"0", 4, 0.0f, 4},
    {"15.5", 4, 15.5f, 1}, {"45", 5, 45.0f, 2},   {"-30", 6, -30.0f, 3}, {"75", 3, 75.0f, 5},
    {"10", 4, 10.0f, 9},  {"22.5", 7, 22.5f, 0},  {"0", 0, 0.0f, 0},     {"0", -2, 0.0f, 0},
    {"0", 300, 0.0f, 0},  {"nan", 4, std::numeric_limits<float>::quiet_NaN(), 0},
    {"-inf", 4, -std::numeric_limits<float>::infinity(), 2},
};

std::string ScreenLabel(const Screen& s) {
    // For kScreens[4] this gives " cell=4 angle=15.5 shape=1".
    return " cell=" + std::to_string(s.cell) + " angle=" + s.angle_label + " shape=" + std::to_string(s.shape);
}

void ReducerCalls(Table& t, const std::vector<Input>& inputs) {
    struct Rule {
        unsigned count;
        std::vector<int> flags;
    };
    // Each rule pairs a colour count with the flags tried on it, 24 calls per input in total. The
    // counts 2 and 3, 16 and 17, 256 and 257 step over the most colours that 1, 4 and 8 bits can
    // index. Flags 3 and 6 are the sums 1 + 2 and 2 + 4.
    const Rule rules[] = {
        {2, {0, 1, 2, 4, 3, 6, 8}}, {0, {0, 4}},  {1, {0, 2}},  {3, {0, 4}},       {16, {0, 2, 4}},
        {17, {0, 4}},               {200, {8}},   {256, {0, 4, 0x10004}},           {257, {0, 8}},
    };
    for (const Input& in : inputs)
        for (const Rule& r : rules)
            for (int flags : r.flags)
                CALL(QVReduceColors, in.label + " count=" + std::to_string(r.count) + " flags=" + std::to_string(flags),
                     [&](auto fn) { return OnInput(in, [&](HGLOBAL h) { return Result(fn(h, r.count, flags)); }); });
    for (const Input& in : inputs)
        for (int bits : {0, 1, 2, 4, 8, 24, 0x10008, 0x10004, 16, 32})
            CALL(QVIncreaseColors, in.label + " bits=" + std::to_string(bits),
                 [&](auto fn) { return OnInput(in, [&](HGLOBAL h) { return Result(fn(h, bits)); }); });
}

void ToneEffectCalls(Table& t, const std::vector<Input>& inputs) {
    for (const Input& in : inputs) {
        const auto [w, h] = SizeOf(in);
        auto areas = Areas(w, h);
        // The first area is enough for an input that is to be refused, since a refusal does not
        // vary with the rectangle.
        if (!in.valid24) areas.resize(1);
        for (const auto& [area_label, area] : areas) {
            const std::string where = in.label + " area=" + area_label;
            for (const Callback& cb : kCallbacks)
                CALL(AutoContrast, where + " " + cb.label, [&](auto fn) {
                    // A copy per run, because the call gets a writable pointer and the list entry
                    // is used again by the calls below.
                    RECT r = area;
                    return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, &r, cb.proc)); });
                });
            for (const EnhanceSet& e : kEnhance)
                CALL(Enhance, where + " " + e.label, [&](auto fn) {
                    RECT r = area;
                    return OnInput(in, [&](HGLOBAL hh) {
                        return Result(fn(hh, e.brightness, e.contrast, e.gb, e.gg, e.gr, &r, RecordProgress));
                    });
                });
            CALL(GrayArea, where, [&](auto fn) {
                RECT r = area;
                return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, &r, RecordProgress)); });
            });
        }
        if (in.valid24) {
            CALL(AutoContrast, in.label + " area=null", [&](auto fn) { return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, nullptr, RecordProgress)); }); });
            CALL(Enhance, in.label + " area=null", [&](auto fn) {
                return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, 10, 10, 10, 10, 10, nullptr, nullptr)); });
            });
            CALL(GrayArea, in.label + " area=null", [&](auto fn) { return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, nullptr, nullptr)); }); });
        }
        // Every screen on the pictures the halftone reads (24- and 8-bit),
        // one on the others.
        const bool screened = in.valid24 || in.label.rfind("8-", 0) == 0;
        // HToneImage takes no rectangle, so it runs once per input, outside the area loop.
        for (const Screen& s : kScreens) {
            for (const Callback& cb : kCallbacks)
                CALL(HToneImage, in.label + ScreenLabel(s) + " " + cb.label,
                     [&](auto fn) { return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, s.cell, s.angle, s.shape, cb.proc)); }); });
            // Standing after the callback loop, this still lets the first screen meet every
            // callback before the rest are dropped.
            if (!screened) break;
        }
    }
}

void MergeCalls(Table& t, const std::vector<Input>& inputs) {
    // Overlays: smaller, equal, taller, with white and black bytes, and
    // refused ones.
    std::vector<Input> overlays;
    // Overlays are picked by label, so an input that is renamed drops out here without any error,
    // and its lines vanish from the table.
    for (const Input& in : inputs)
        if (in.label == "24-7x3-noise" || in.label == "24-33x17-few3" || in.label == "24-5x2-sizeimage0" ||
            in.label == "24-64x48-noise" || in.label == "null" || in.label == "24-rows-short")
            overlays.push_back(in);
    overlays.push_back({"24-6x4-white-black", [] {
                            // The bytes 0 and 255 meet within single pixels: (0, 0) is 255, 0, 0
                            // and (1, 2) is 255, 255, 120. The largest products are 5 * 40 = 200
                            // and 3 * 60 = 180, so the casts lose nothing.
                            return MakeDib24(6, 4, [](LONG x, LONG y, BYTE* p) {
                                p[0] = static_cast<BYTE>((x + y) % 3 == 0 ? 255 : x * 40);
                                p[1] = static_cast<BYTE>(x == y ? 0 : 255);
                                p[2] = static_cast<BYTE>(y * 60);
                            });
                        },
                        true});
    const std::pair<int, int> offsets[] = {{0, 0}, {5, 2}, {-2, -3}, {1, 100}, {-100, 0}};
    for (const Input& base : inputs) {
        for (const Input& over : overlays)
            for (auto [row, col] : offsets) {
                // A base that is not well formed runs with offset 0,0 alone; the other four would
                // repeat its refusal.
                if (!base.valid24 && (row != 0 || col != 0)) continue;
                CALL(MergeDib, base.label + " over=" + over.label + " offset=" + std::to_string(row) + "," + std::to_string(col), [&](auto fn) {
                    // The overlay is made afresh for each run and stays owned by this body. It
                    // must live until the merge has returned.
                    HGLOBAL o = over.make();
                    std::string s = OnInput(base, [&](HGLOBAL b) { return Result(fn(b, o, 0x1F1, 2, 300, row, col)); });
                    if (o) {
                        // Taken after the merge and before the free, so a merge that wrote into
                        // its overlay would show in the line. A null overlay has no digest.
                        s += " overlay=" + BlockDigest(o);
                        GlobalFree(o);
                    }
                    return s;
                });
            }
    }
}

void ColourBitmapCalls(Table& t) {
    const auto devices = DeviceInputs();
    for (const DeviceInput& d : devices)
        for (const PaletteInput& pal : kPalettes) {
            const std::string label = d.label + " " + pal.label;
            // 300 is more than the 256 colours an 8-bit bitmap can hold. The literals are unsigned
            // to match the type of the counts in ReducerCalls.
            for (unsigned count : {2u, 16u, 256u, 300u})
                for (int flags : {0, 1, 4, 8})
                    CALL(QVReduceColorsBMP, label + " count=" + std::to_string(count) + " flags=" + std::to_string(flags),
                         [&](auto fn) { return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) { return fn(h, p, count, flags); }); });
            for (int bits : {4, 8, 24, 0x10008})
                CALL(QVIncreaseColorsBMP, label + " bits=" + std::to_string(bits),
                     [&](auto fn) { return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) { return fn(h, p, bits); }); });
            // By index: cell 4 at angle 0, cell 4 at angle 15.5, and cell 0.
            for (const Screen& s : {kScreens[2], kScreens[4], kScreens[10]})
                CALL(HToneImageBMP, label + ScreenLabel(s), [&](auto fn) {
                    return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) { return fn(h, p, s.cell, s.angle, s.shape, RecordProgress); });
                });
            // The forms whose names begin with V take neither rectangle nor callback, so they need
            // one line per flag, while AutoContrastBMP gets one per callback.
            for (int flag : {0, 1, 0x10001}) {
                const std::string f = label + " flag=" + std::to_string(flag);
                for (const Callback& cb : kCallbacks)
                    CALL(AutoContrastBMP, f + " " + cb.label, [&](auto fn) {
                        return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) {
                            RECT r{1, 1, 5, 3};
                            return fn(h, p, &r, flag, cb.proc);
                        });
                    });
                CALL(VAutoContrastBMP, f, [&](auto fn) { return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) { return fn(h, p, flag); }); });
                CALL(EnhanceBMP, f, [&](auto fn) {
                    return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) {
                        RECT r{0, 1, 4, 3};
                        return fn(h, p, 40, -20, 15, 25, 8, &r, flag, RecordProgress);
                    });
                });
                CALL(VEnhanceBMP, f, [&](auto fn) {
                    return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) { return fn(h, p, -60, 90, 12, 10, 30, flag); });
                });
                CALL(GrayAreaBMP, f, [&](auto fn) {
                    return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) {
                        RECT r{2, 0, 6, 2};
                        return fn(h, p, &r, flag, RecordProgress);
                    });
                });
                CALL(VGrayAreaBMP, f, [&](auto fn) { return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) { return fn(h, p, flag); }); });
                // Each device input is laid over each, itself included, so the number of these
                // lines grows with the square of the device list.
                for (const DeviceInput& over : devices)
                    CALL(MergeBMP, f + " over=" + over.label, [&](auto fn) {
                        return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) {
                            HBITMAP o = over.make();
                            HPALETTE op = MakePalette(16, 77);
                            // The answer is held back until the overlay and its palette are
                            // deleted, since both must be alive during the call. An overlay input
                            // can give a null bitmap, hence the guard.
                            const int ret = fn(h, p, o, op, flag, 250, 0, 5, 1, -2);
                            if (o) DeleteObject(o);
                            DeleteObject(op);
                            return ret;
                        });
                    });
            }
        }
}

}  // namespace

// None of these groups seeds the generator or reads what another leaves behind; their order here
// just sets the order in which the calls are made.
void ColourCalls(Table& t, const std::vector<Input>& inputs) {
    ReducerCalls(t, inputs);
    ToneEffectCalls(t, inputs);
    MergeCalls(t, inputs);
    ColourBitmapCalls(t);
}

}  // namespace crossbuild
