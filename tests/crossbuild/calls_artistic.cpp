// Cross-build calls: oil painting, noise, spray, jiggle, pixel fix.
//
// Noise seeds the generator with the time on every call, and Jiggle in its
// triangle mode: their lines record what no seed changes.  Spray's progress
// between its first and last report follows a cell counter kept across
// calls (the Windows harness runs the table twice, after its own tests):
// only the first and last reports are recorded.  Random jiggles draw from
// the generator as it stands, so each follows a Spray call that seeds it.
#include "crossbuild/table.h"

#include <climits>

namespace crossbuild {
namespace {

// Width and height of a well-formed input, 4 x 4 for the others.
std::pair<LONG, LONG> Size(const Input& in) {
    // An input that is not well formed may have no header worth reading, yet the area list still
    // needs a width and a height.
    if (!in.valid24) return {4, 4};
    HGLOBAL probe = in.make();
    // The header is copied out before the block goes, since the size is returned after the free.
    const BITMAPINFOHEADER bih = Header(probe);
    GlobalFree(probe);
    return {bih.biWidth, bih.biHeight};
}

std::vector<std::pair<std::string, RECT>> ArtisticAreas(LONG w, LONG h) {
    // The shared list starts with the whole picture. DibForms relies on that when it cuts the list
    // to one entry, so further areas belong at the end.
    auto a = Areas(w, h);
    // Sticks out on all four sides: for a 16 x 9 picture it is {-2, -1, 19, 11}.
    a.push_back({"outside", RECT{-2, -1, w + 3, h + 2}});
    a.push_back({"pixel", RECT{w - 1, 0, w, 1}});  // top-right corner pixel
    // From the middle column to the right edge and from the top through the middle row: 7 x 3
    // gives {3, 0, 7, 2}. A 1 x 1 picture would give {0, 0, 1, 1}, which is the pixel area again.
    if (w >= 2 && h >= 2) a.push_back({"top-right", RECT{w / 2, 0, w, h / 2 + 1}});
    return a;
}

// A result with the area's pixels left out, then freed: what a call seeded
// by the time gives whatever the time.
std::string OutsideArea(HGLOBAL h, const RECT& area) {
    if (!h) return "ret=null";
    // The pixels are blanked in a copy of the block. Header and pixel offset are read while the
    // handle is still valid, and nothing touches it after the free.
    std::vector<BYTE> bytes = Bytes(h);
    const BITMAPINFOHEADER bih = Header(h);
    const size_t bits = BitsOffset(h);
    GlobalFree(h);
    const LONG w = bih.biWidth, ht = bih.biHeight;
    // Bytes per stored row. An uncompressed bitmap may leave biSizeImage at 0, and the row is then
    // the 24-bit width with its padding: 5 pixels are 15 bytes, stored in 16. The test on ht
    // avoids a division by zero.
    const size_t stride = bih.biSizeImage && ht ? bih.biSizeImage / ht : PaddedStride(w, 24);
    // Right is held between left and w, so an area that sticks out is cut to the picture and an
    // inverted one becomes empty. On a 7 x 4 picture {-2, -1, 10, 6} becomes columns 0 to 6 and,
    // by the next line, rows 0 to 3.
    const LONG l = std::clamp<LONG>(area.left, 0, w), r = std::clamp<LONG>(area.right, l, w);
    const LONG t = std::clamp<LONG>(area.top, 0, ht), b = std::clamp<LONG>(area.bottom, t, ht);
    // Rows are stored bottom-up while the area counts from the top. With ht = 4, top 0 and bottom
    // 1, the loop visits y = 3 alone, the last stored row. A pixel takes three bytes, hence the
    // factor 3 on the columns.
    for (LONG y = ht - b; y < ht - t; ++y)
        for (size_t i = bits + y * stride + 3 * static_cast<size_t>(l);
             i < bits + y * stride + 3 * static_cast<size_t>(r); ++i)
            if (i < bytes.size()) bytes[i] = 0;
    Fnv f;
    // Header, padding and the pixels around the area stay in the hash, so a call that writes
    // outside its rectangle still changes the line.
    f.add(bytes.data(), bytes.size());
    return "ret=" + std::to_string(bytes.size()) + ":" + f.hex() + " area-left-out";
}

// Spray's progress: the first and the last report and nothing between.
std::string FirstAndLast() {
    std::string s;
    // Reading the front or back of an empty list is undefined, so a call without reports adds no
    // text. A single report of 5 prints as 5..5.
    if (!g_progress.empty())
        s = " reports=" + std::to_string(g_progress.front()) + ".." + std::to_string(g_progress.back());
    // The list is global: left filled, it would carry these reports into the line of a later call.
    g_progress.clear();
    return s;
}

// A Spray call on a picture of its own: the generator seeded with `seed`
// and advanced by a known number of draws.
void Reseed(Table& t, int seed) {
    // The seeding call is a line of the table too. Picture size, rectangle and roughness are fixed
    // because they can affect how many numbers are drawn, and with that the state the next jiggle
    // starts from.
    CALL(Spray, "reseed seed=" + std::to_string(seed), [&](auto fn) {
        HGLOBAL pic = Picture(Shape(3, 2, 24), Fill::Noise, 500);
        RECT r{0, 0, 3, 2};
        std::string s = Result(fn(pic, 10, seed, &r, nullptr));
        GlobalFree(pic);
        return s;
    });
}

// The five integers go to Noise in the order declared. The last field picks what is recorded: true
// sends the result through OutsideArea, false records it whole.
struct NoiseSet {
    const char* label;
    int gaussian, mono, b, g, r;
    bool timed;  // false: no draw changes a byte
};
// An entry may end in false only if its output is the same for every draw, or its line would
// change with the clock. In uniform-mono-quiet the two nines change nothing, as mono goes by the
// first value alone.
const NoiseSet kNoise[] = {
    {"uniform-colour", 0, 0, 10, 20, 30, true},    {"uniform-mono", 0, 1, 25, 0, 0, true},
    {"normal-colour", 1, 0, 5, 15, 40, true},      {"normal-mono", 1, 1, 60, 0, 0, true},
    {"normal-zero", 1, 0, 0, 0, 0, false},         {"uniform-quiet", 0, 0, 0, -5, INT_MIN, false},
    {"uniform-mono-quiet", 0, 1, -1, 9, 9, false},
};

// The mode decides which table a set belongs in: DibForms reseeds before each set of kRandomJiggle
// (modes 2, 5 and -1) and not before those of kJiggle (modes 0 and 1).
struct JiggleSet {
    int period, amplitude, mode;
};
const JiggleSet kJiggle[] = {{4, 2, 0}, {5, 3, 1}, {7, -3, 0}, {3, 100, 1}, {0, 2, 0}, {0, 2, 1}, {9, 40, 0}};
const JiggleSet kRandomJiggle[] = {{6, 2, 2}, {1, 0, 5}, {3, 50, -1}};

std::string Params(const JiggleSet& j) {
    return " period=" + std::to_string(j.period) + " amplitude=" + std::to_string(j.amplitude) +
           " mode=" + std::to_string(j.mode);
}

void DibForms(Table& t, const std::vector<Input>& inputs) {
    for (const Input& in : inputs) {
        const auto [w, h] = Size(in);
        auto areas = ArtisticAreas(w, h);
        // Inputs the effects must refuse get the whole-picture area only.
        if (!in.valid24) areas.resize(1);
        for (const auto& [area_label, area] : areas) {
            const std::string where = in.label + " area=" + area_label;
            for (int size : {0, 4, 7})
                CALL(OilPainting, where + " size=" + std::to_string(size), [&](auto fn) {
                    // The call takes a pointer to a writable rectangle, so each run gets a fresh
                    // copy and the area stays as it is for the calls after it.
                    RECT r = area;
                    return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, size, &r, RecordProgress)); });
                });
            for (const Callback& cb : kCallbacks)
                CALL(OilPainting, where + " size=3 " + cb.label, [&](auto fn) {
                    RECT r = area;
                    return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, 3, &r, cb.proc)); });
                });
            for (const NoiseSet& n : kNoise)
                CALL(Noise, where + " " + n.label, [&](auto fn) {
                    RECT r = area;
                    return OnInput(in, [&](HGLOBAL hh) {
                        HGLOBAL out = fn(hh, n.gaussian, n.mono, n.b, n.g, n.r, &r, RecordProgress);
                        // OutsideArea frees the result itself, so the handle is dead after this
                        // line.
                        return n.timed ? OutsideArea(out, area) : Result(out);
                    });
                });
            // Cancelling does not make the draws repeatable: whatever comes back is still recorded
            // without its area.
            CALL(Noise, where + " uniform-colour cancel2", [&](auto fn) {
                RECT r = area;
                return OnInput(in,
                               [&](HGLOBAL hh) { return OutsideArea(fn(hh, 0, 0, 9, 9, 9, &r, CancelSecond), area); });
            });
            // Eight lines per area. The seed is an argument here, so the whole result can be
            // recorded, unlike that of Noise.
            for (int roughness : {0, 10, 35, -20})
                for (int seed : {1, 777})
                    CALL(Spray, where + " roughness=" + std::to_string(roughness) + " seed=" + std::to_string(seed),
                         [&](auto fn) {
                             RECT r = area;
                             return OnInput(in,
                                            [&](HGLOBAL hh) { return Result(fn(hh, roughness, seed, &r, nullptr)); });
                         });
            CALL(Spray, where + " roughness=20 seed=5 cb", [&](auto fn) {
                RECT r = area;
                return OnInput(in, [&](HGLOBAL hh) {
                    // The call has to finish before FirstAndLast reads the list. Joined in one
                    // expression with +, the two could run in either order.
                    std::string s = Result(fn(hh, 20, 5, &r, CancelSecond));
                    return s + FirstAndLast();
                });
            });
            for (const JiggleSet& j : kJiggle)
                CALL(Jiggle, where + Params(j), [&](auto fn) {
                    RECT r = area;
                    return OnInput(in, [&](HGLOBAL hh) {
                        return Result(fn(hh, j.period, j.amplitude, j.mode, &r, CancelSecond));
                    });
                });
            for (const JiggleSet& j : kRandomJiggle) {
                // Keep this directly in front of the jiggle: a call in between that draws or seeds
                // would change the numbers it gets. The three sets use the seeds 4002, 4000 and
                // 4050.
                Reseed(t, 4000 + j.amplitude);
                CALL(Jiggle, where + Params(j), [&](auto fn) {
                    RECT r = area;
                    return OnInput(
                        in, [&](HGLOBAL hh) { return Result(fn(hh, j.period, j.amplitude, j.mode, &r, nullptr)); });
                });
            }
            for (int threshold : {-1, 0, 20, 255})
                CALL(PixelFix, where + " threshold=" + std::to_string(threshold), [&](auto fn) {
                    RECT r = area;
                    return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, threshold, &r, RecordProgress)); });
                });
            CALL(PixelFix, where + " threshold=8 cancel2", [&](auto fn) {
                RECT r = area;
                return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, 8, &r, CancelSecond)); });
            });
        }
        // The calls below need a picture the effect would otherwise accept; on a refused input, a
        // refusal would not show that the null area caused it.
        if (!in.valid24) continue;
        // A null area is refused by every one of them.
        CALL(OilPainting, in.label + " area=null", [&](auto fn) {
            return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, 3, nullptr, RecordProgress)); });
        });
        CALL(Noise, in.label + " area=null", [&](auto fn) {
            return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, 0, 0, 5, 5, 5, nullptr, RecordProgress)); });
        });
        CALL(Spray, in.label + " area=null", [&](auto fn) {
            return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, 10, 3, nullptr, RecordProgress)); });
        });
        CALL(Jiggle, in.label + " area=null", [&](auto fn) {
            return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, 4, 2, 0, nullptr, RecordProgress)); });
        });
        CALL(PixelFix, in.label + " area=null", [&](auto fn) {
            return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, 5, nullptr, RecordProgress)); });
        });
        CALL(OilPainting, in.label + " area=whole size=3 cancel65536", [&](auto fn) {
            RECT r{0, 0, w, h};
            return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, 3, &r, CancelBy65536)); });
        });
    }
}

// A bitmap form seeded by the time: its answer and whether the caller's
// handle was replaced, the new bitmap's pixels left out.
template <class Form>
std::string TimedOnBitmap(const DeviceInput& in, const PaletteInput& pal, Form&& form) {
    // These two handles remember what the form was given, while h and p are the variables it may
    // overwrite. Comparing the pairs afterwards gives kept, replaced and changed.
    HBITMAP original = in.make();
    HPALETTE hpal = pal.count ? MakePalette(pal.count, 300 + pal.count) : nullptr;
    HBITMAP h = original;
    HPALETTE p = hpal;
    std::string s = "ret=" + std::to_string(form(&h, &p));
    s += h == original ? " bitmap=kept" : " bitmap=replaced";
    if (p != hpal) s += " palette=changed";
    // A replaced bitmap leaves two handles to delete. The first test keeps a kept bitmap from
    // being deleted twice, the second skips a null written by the form.
    if (h != original && h) DeleteObject(h);
    if (original) DeleteObject(original);
    if (hpal) DeleteObject(hpal);
    return s;
}

void BitmapForms(Table& t) {
    const auto devices = DeviceInputs();
    for (const DeviceInput& d : devices)
        for (const PaletteInput& pal : kPalettes)
            for (int flag : {0, 1, 0x10001}) {
                // The flag is printed in decimal, so 0x10001 reads flag=65537. Its low 16 bits
                // equal those of flag 1.
                const std::string label = d.label + " " + pal.label + " flag=" + std::to_string(flag);
                for (const Callback& cb : kCallbacks)
                    CALL(OilPaintingBMP, label + " size=3 " + cb.label, [&](auto fn) {
                        return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) {
                            RECT r{1, 0, 6, 3};
                            return fn(h, p, 3, &r, flag, cb.proc);
                        });
                    });
                CALL(VOilPaintingBMP, label + " size=5", [&](auto fn) {
                    return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) { return fn(h, p, 5, flag); });
                });
                // These are the arguments of normal-zero in kNoise, which no draw changes, so
                // OnBitmap can record the outcome. The uniform-colour call below depends on the
                // clock and goes through TimedOnBitmap.
                CALL(NoiseBMP, label + " normal-zero", [&](auto fn) {
                    return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) {
                        RECT r{0, 1, 4, 3};
                        return fn(h, p, 1, 0, 0, 0, 0, &r, flag, RecordProgress);
                    });
                });
                CALL(NoiseBMP, label + " uniform-colour cancel2", [&](auto fn) {
                    return TimedOnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) {
                        RECT r{0, 0, 5, 3};
                        return fn(h, p, 0, 0, 20, 30, 40, &r, flag, CancelSecond);
                    });
                });
                // Mono with 0 as its first value: the sevens play no part, so this call needs no
                // TimedOnBitmap.
                CALL(VNoiseBMP, label + " uniform-quiet", [&](auto fn) {
                    return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) { return fn(h, p, 0, 1, 0, 7, 7, flag); });
                });
                CALL(VNoiseBMP, label + " normal-mono", [&](auto fn) {
                    return TimedOnBitmap(d, pal,
                                         [&](HBITMAP* h, HPALETTE* p) { return fn(h, p, 1, 1, 30, 0, 0, flag); });
                });
                CALL(SprayBMP, label + " roughness=15 seed=9 cb", [&](auto fn) {
                    std::string s = OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) {
                        RECT r{1, 1, 6, 3};
                        return fn(h, p, 15, 9, &r, flag, RecordProgress);
                    });
                    return s + FirstAndLast();
                });
                CALL(VSprayBMP, label + " roughness=40 seed=2", [&](auto fn) {
                    return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) { return fn(h, p, 40, 2, flag); });
                });
                CALL(JiggleBMP, label + " period=3 amplitude=2 mode=0", [&](auto fn) {
                    return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) {
                        RECT r{1, 0, 7, 3};
                        return fn(h, p, 3, 2, 0, &r, flag, RecordProgress);
                    });
                });
                // Mode 2 draws from the generator, which the noise and spray calls above have
                // moved. Seed 31 gives every device, palette and flag the same start.
                Reseed(t, 31);
                CALL(VJiggleBMP, label + " period=2 amplitude=3 mode=2", [&](auto fn) {
                    return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) { return fn(h, p, 2, 3, 2, flag); });
                });
                CALL(PixelFixBMP, label + " threshold=10 cancel2", [&](auto fn) {
                    return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) {
                        RECT r{0, 0, 7, 3};
                        return fn(h, p, 10, &r, flag, CancelSecond);
                    });
                });
                CALL(VPixelFixBMP, label + " threshold=-1", [&](auto fn) {
                    return OnBitmap(d, pal, [&](HBITMAP* h, HPALETTE* p) { return fn(h, p, -1, flag); });
                });
            }
}

}  // namespace

// The bitmap forms do not lean on the generator state the DIB forms leave: their random jiggle is
// reseeded inside the loop.
void ArtisticCalls(Table& t, const std::vector<Input>& inputs) {
    DibForms(t, inputs);
    BitmapForms(t);
    // Later draws start from a state of their own, not from a time seed.
    Reseed(t, 1);
}

}  // namespace crossbuild
