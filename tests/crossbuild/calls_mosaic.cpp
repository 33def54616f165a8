// Cross-build calls: mosaic tiles.
//
// The mosaic draws from the random generator without seeding it, and the
// generator's state is the calling thread's, starting at 1.  Every call
// here runs on a thread of its own, so its result does not depend on what
// ran before it in the table or in the harness.
#include "crossbuild/table.h"

#include <climits>

#ifdef _WIN32
#include <windows.h>
#else
#include <thread>
#endif

namespace crossbuild {

namespace {

#ifdef _WIN32
DWORD WINAPI RunJob(LPVOID job) {
    (*static_cast<std::function<void()>*>(job))();
    return 0;
}
#endif

// Runs `make` on a new thread and returns its description.
std::string OnFreshThread(const std::function<std::string()>& make) {
    std::string s;
    std::function<void()> job = [&] { s = make(); };
#ifdef _WIN32
    HANDLE h = CreateThread(nullptr, 0, RunJob, &job, 0, nullptr);
    if (!h) return "no-thread";
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
#else
    std::thread(job).join();
#endif
    return s;
}

struct Setting {
    const char* label;
    int tile, bevel, grout, light, randomness, antialias, square, smooth;
};
// Both layouts, tile sizes from the smallest up, flat and wide bevels,
// smooth and rough, with and without randomness and antialiasing, joints
// wider than half a tile and negative ones.
const Setting kSettings[] = {
    {"sq-t20-flat", 20, 0, 0, 0, 0, 0, 1, 1},
    {"sq-t35-b15-aa", 35, 15, 8, 135, 0, 1, 1, 1},
    {"sq-t30-rnd50-rough-aa", 30, 20, 6, 45, 50, 1, 1, 0},
    {"sq-t64-rnd150", 64, 30, 70, -90, 150, 0, 1, 1},
    {"hex-t40-b25-aa", 40, 25, 10, 300, 0, 1, 0, 1},
    {"hex-t25-rnd100-rough-aa", 25, 40, 4, 200, 100, 1, 0, 0},
    {"hex-t80-b60-wide-joint", 80, 60, 50, 90, 20, 0, 0, 1},
    {"hex-t22-negative-joint", 22, 10, -10, 270, 30, 1, 0, 1},
};
// Grout and highlight colours; only the low bytes count.
constexpr int kGrout[3] = {30, 0x13C, 90}, kLight[3] = {250, 240, 0x1E0};

std::string MosaicOn(decltype(&::Mosaic) fn, const Input& in, const Setting& s, RECT area, ProgressProc cb) {
    return OnInput(in, [&](HGLOBAL h) {
        return Result(fn(h, s.tile, s.bevel, s.grout, s.light, s.randomness, s.antialias, s.square, s.smooth,
                         kGrout[0], kGrout[1], kGrout[2], kLight[0], kLight[1], kLight[2], &area, cb));
    });
}

}  // namespace

void MosaicCalls(Table& t, const std::vector<Input>& inputs) {
    for (const Input& in : inputs) {
        LONG w = 4, h = 4;
        if (in.valid24) {
            HGLOBAL probe = in.make();
            BITMAPINFOHEADER bih = Header(probe);
            GlobalFree(probe);
            w = bih.biWidth;
            h = bih.biHeight;
        }
        auto areas = Areas(w, h);
        if (!in.valid24) areas.resize(1);
        for (const auto& [area_label, area] : areas)
            for (const Setting& s : kSettings) {
                if (!in.valid24 && &s != kSettings) continue;
                const bool with_cb = area_label == "whole";
                CALL(Mosaic, in.label + " area=" + area_label + " " + s.label + (with_cb ? " cb" : ""), [&](auto fn) {
                    return OnFreshThread([&] { return MosaicOn(fn, in, s, area, with_cb ? RecordProgress : nullptr); });
                });
            }
        if (!in.valid24) continue;
        const RECT whole{0, 0, w, h};
        // Parameters that are refused, and the extremes that are not.
        const Setting edges[] = {
            {"t19", 19, 10, 5, 0, 0, 1, 1, 1},
            {"t655359", 655359, 10, 5, 0, 40, 1, 0, 1},
            {"t655360", 655360, 10, 5, 0, 40, 1, 1, 1},
            {"joint-doubles", 40, 10, -40, 0, 0, 1, 1, 1},
            {"joint-beyond", 40, 10, -41, 0, 0, 1, 1, 1},
            {"extremes", 45, INT_MAX, INT_MAX, INT_MIN, INT_MAX, 1, 0, 0},
            {"negative", 45, INT_MIN, 0, INT_MAX, -70, 1, 1, 0},
        };
        for (const Setting& s : edges)
            CALL(Mosaic, in.label + " area=whole " + s.label,
                 [&](auto fn) { return OnFreshThread([&] { return MosaicOn(fn, in, s, whole, nullptr); }); });
        CALL(Mosaic, in.label + " area=null", [&](auto fn) {
            return OnFreshThread([&] {
                return OnInput(in, [&](HGLOBAL hh) {
                    return Result(fn(hh, 40, 10, 5, 0, 0, 1, 1, 1, 0, 0, 0, 255, 255, 255, nullptr, RecordProgress));
                });
            });
        });
        // Two calls on one thread: the second starts where the first left
        // the generator.
        CALL(Mosaic, in.label + " area=whole twice", [&](auto fn) {
            return OnFreshThread([&] {
                const Setting& s = kSettings[2];
                return MosaicOn(fn, in, s, whole, nullptr) + " then " + MosaicOn(fn, in, s, whole, nullptr);
            });
        });
    }

    for (const DeviceInput& d : DeviceInputs())
        for (const PaletteInput& pal : kPalettes)
            for (int flag : {0, 1}) {
                const std::string label = d.label + " " + pal.label + " flag=" + std::to_string(flag);
                CALL(MosaicBMP, label, [&](auto fn) {
                    return OnFreshThread([&] {
                        return OnBitmap(d, pal, [&](HBITMAP* hb, HPALETTE* hp) {
                            RECT r{1, 1, 6, 4};
                            return fn(hb, hp, 25, 15, 5, 60, 40, 1, 0, 1, 0x1FF, 7, 100, 255, 0x100, 30, &r, flag,
                                      RecordProgress);
                        });
                    });
                });
                CALL(VMosaicBMP, label, [&](auto fn) {
                    return OnFreshThread([&] {
                        return OnBitmap(d, pal, [&](HBITMAP* hb, HPALETTE* hp) {
                            return fn(hb, hp, 30, 20, 6, 200, 60, 1, 1, 0, 10, 20, 30, 240, 250, 260, flag);
                        });
                    });
                });
            }
}

}  // namespace crossbuild
