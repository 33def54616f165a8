// Cross-build calls: curl, warp, edge.
#include "crossbuild/table.h"

#include <cmath>
#include <limits>
#ifndef _WIN32
#include <thread>
#endif

namespace crossbuild {

namespace {

// Digest of the picture handed to the warp's frame callback, per pass.
std::vector<std::string> g_frames;
// The list has no lock: warp calls that use this callback run on a thread the caller waits for,
// and Frames reads the list on that same thread.
void __cdecl RecordFrame(HGLOBAL frame) { g_frames.push_back(BlockDigest(frame)); }

// Empties the list as it reads it, so it must run after each warp that used RecordFrame. Otherwise
// those digests would turn up in the next warp's line.
std::string Frames() {
    std::string s = " frames=" + Quoted(g_frames);
    g_frames.clear();
    return s;
}

// Runs f on a new thread, where the library's random generator starts from
// its first state: the warp's jitter then does not depend on earlier calls.
template <class F>
std::string OnFreshThread(F&& f) {
    std::string s;
#ifdef _WIN32
    // A Windows thread entry gets a single untyped pointer, so the callable and the result string
    // travel by address in this struct.
    struct Job {
        F* f;
        std::string* s;
        static DWORD WINAPI Run(LPVOID p) {
            auto* j = static_cast<Job*>(p);
            *j->s = (*j->f)();
            return 0;
        }
    } job{&f, &s};
    HANDLE t = CreateThread(nullptr, 0, &Job::Run, &job, 0, nullptr);
    // job, f and s belong to this stack frame and the thread writes through their addresses, so
    // the function must not return before the thread has ended.
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
#else
    std::thread t([&] { s = f(); });
    t.join();
#endif
    return s;
}

// Width and height of a well-formed input (4 x 4 for the others, which get
// the whole area only).
std::pair<LONG, LONG> Size(const Input& in) {
    if (!in.valid24) return {4, 4};
    HGLOBAL probe = in.make();
    // The header is copied by value, so its fields can still be read after the block is freed.
    const BITMAPINFOHEADER bih = Header(probe);
    GlobalFree(probe);
    return {bih.biWidth, bih.biHeight};
}

// One row of arguments for the curl. The tables fill it by position, so a field added in the
// middle shifts the values after it.
struct CurlSet {
    const char* label;
    int uncover1, uncover2, keep, back1;
    double opacity;
    int shadow, flipBoth, flipRows, flipColumns, alongWidth, transpose;
    int red2, green2, blue2, red1, green1, blue1;
};
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// DistortCalls picks rows 1 and 3 by index, so a new row belongs at the end. The last row sets
// bits above the low half or low byte: 0x10000 has low half 0 and 0x10001 has 1, while 0x1FF has
// low byte 0xFF. A build that reads a different width gives a different line.
const CurlSet kCurlSets[] = {
    {"plain", 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
    {"colour1-shadow", 1, 0, 0, 1, 0.8, 1, 0, 0, 0, 1, 0, 10, 20, 30, 200, 100, 50},
    {"colour2-flipcolumns", 0, 1, 0, 0, 1.0, 1, 0, 0, 1, 1, 0, 240, 30, 60, 0, 0, 0},
    {"kept-fliprows-transposed", 0, 0, 1, 1, 0.3, 1, 0, 1, 0, 0, 1, 0, 0, 0, 90, 180, 255},
    {"flipboth-opacity1.7", 1, 0, 0, 0, 1.7, 1, 1, 0, 0, 1, 0, 255, 255, 255, 5, 6, 7},
    {"off-area-opacity-0.4", 0, 1, 0, 1, -0.4, 1, 0, 0, 1, 1, 1, 70, 80, 90, 33, 66, 99},
    {"high-halves-nan", 0x10000, 0x10001, 0x20000, 0x10001, kNaN, 0x30001, 0, 0, 0, 0x10001, 0, 0x1FF, 0x280, 3, 0x1FE,
     0x301, 0x100},
};

// Fills the two parameters that have no field in CurlSet with 1234 and -5; the bitmap forms below
// pass 0 for both. The area may be null.
HGLOBAL CallCurl(decltype(&::Curl) fn, HGLOBAL h, const CurlSet& c, RECT* area, ProgressProc cb) {
    return fn(h, c.uncover1, c.uncover2, c.keep, c.back1, 1234, c.opacity, c.shadow, c.flipBoth, c.flipRows,
              c.flipColumns, -5, c.alongWidth, c.transpose, c.red2, c.green2, c.blue2, c.red1, c.green1, c.blue1, area,
              cb);
}

struct WarpSet {
    const char* label;
    int hue, saturation, spare, force, turn, passes, jitter;
};
// Rows 1 and 2 are also used by index for the bitmap form. Pass counts of 0 and -2 test the loop's
// lower end, and 0x10001 is a hue switch whose low half is 1.
const WarpSet kWarpSets[] = {
    {"still", 0, 0, 0, 0, 0, 1, 0},
    {"hue", 1, 0, 3, 50, 30, 2, 5},
    {"saturation", 0, 1, 0, 200, -45, 3, 0},
    {"lightness-jitter", 0, 0, 0, 100, 90, 1, 20},
    {"hue-high-half", 0x10001, 0, 0, -80, 0, 2, 3},
    {"saturation-strong", 2, 1, 0, 1000, 180, 1, 50},
    {"no-pass", 1, 0, 0, 50, 0, 0, 5},
    {"negative-passes", 0, 1, 0, 50, 0, -2, 5},
};

}  // namespace

// Runs the block forms on each input, then the bitmap forms on each pairing of device bitmap and
// palette. The nesting of the loops fixes the order of the lines, which has to be the same in both
// builds.
void DistortCalls(Table& t, const std::vector<Input>& inputs) {
    for (const Input& in : inputs) {
        const auto [w, h] = Size(in);
        auto areas = Areas(w, h);
        if (!in.valid24) areas.resize(1);
        // Sticks out on all four sides: a 6 x 4 picture gets left -2, top -1, right 9, bottom 6.
        if (in.valid24) areas.push_back({"past", RECT{-2, -1, w + 3, h + 2}});
        for (const auto& [area_label, area] : areas) {
            const std::string where = in.label + " area=" + area_label;
            for (const CurlSet& c : kCurlSets)
                for (const Callback& cb : kCallbacks) {
                    if (!in.valid24 && cb.proc) continue;
                    CALL(Curl, where + " " + c.label + " " + cb.label, [&](auto fn) {
                        // The functions take a pointer to a writable RECT, so each call gets its
                        // own copy and a change made through it cannot reach the next call.
                        RECT r = area;
                        return OnInput(in, [&](HGLOBAL hh) { return Result(CallCurl(fn, hh, c, &r, cb.proc)); });
                    });
                }
            for (int scale : {10, 5, 80, 1, 7, -1, 0})
                for (ProgressProc cb : {ProgressProc{}, ProgressProc{CancelSecond}}) {
                    if (!in.valid24 && cb) continue;
                    CALL(Edge, where + " scale=" + std::to_string(scale) + (cb ? " cancel2" : " nocb"), [&](auto fn) {
                        RECT r = area;
                        return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, scale, &r, cb)); });
                    });
                }
        }
        // Malformed inputs run here too, and with a progress callback, which the loops above leave
        // out for them.
        CALL(Curl, in.label + " area=null", [&](auto fn) {
            return OnInput(in, [&](HGLOBAL hh) { return Result(CallCurl(fn, hh, kCurlSets[1], nullptr, RecordProgress)); });
        });
        CALL(Edge, in.label + " area=null", [&](auto fn) {
            return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, 10, nullptr, RecordProgress)); });
        });
        for (const WarpSet& s : kWarpSets) {
            // Compares addresses to let malformed inputs through with the "hue" row alone. The
            // loop variable must stay a reference, since a copy would never match.
            if (!in.valid24 && &s != kWarpSets + 1) continue;
            CALL(Warp, in.label + " " + s.label, [&](auto fn) {
                return OnFreshThread([&] {
                    return OnInput(in, [&](HGLOBAL hh) {
                        // The warp must finish before Frames reads the list. In a single
                        // expression, Result(...) + Frames(), the operands could be evaluated in
                        // either order.
                        std::string r = Result(
                            fn(hh, s.hue, s.saturation, s.spare, s.force, s.turn, s.passes, s.jitter, RecordProgress, RecordFrame));
                        return r + Frames();
                    });
                });
            });
        }
        if (in.valid24)
            CALL(Warp, in.label + " hue nocb noframes", [&](auto fn) {
                // Same arguments as the "hue" row except the third, 0 instead of 3. No frame
                // callback is passed, so nothing is recorded and Frames is not needed.
                return OnFreshThread(
                    [&] { return OnInput(in, [&](HGLOBAL hh) { return Result(fn(hh, 1, 0, 0, 50, 30, 2, 5, nullptr, nullptr)); }); });
            });
    }

    // The bitmap forms on device bitmaps, with and without a palette.
    for (const DeviceInput& d : DeviceInputs())
        for (const PaletteInput& pal : kPalettes)
            for (int flag : {0, 1, 0x10001}) {
                // The flag is printed in decimal, so 0x10001 shows as 65537.
                const std::string label = d.label + " " + pal.label + " flag=" + std::to_string(flag);
                for (const CurlSet* c : {&kCurlSets[1], &kCurlSets[3]}) {
                    CALL(CurlBMP, label + " " + c->label, [&](auto fn) {
                        return OnBitmap(d, pal, [&](HBITMAP* hb, HPALETTE* p) {
                            RECT r{1, 0, 6, 3};
                            return fn(hb, p, c->uncover1, c->uncover2, c->keep, c->back1, 0, c->opacity, c->shadow,
                                      c->flipBoth, c->flipRows, c->flipColumns, 0, c->alongWidth, c->transpose, c->red2,
                                      c->green2, c->blue2, c->red1, c->green1, c->blue1, &r, flag, RecordProgress);
                        });
                    });
                    // This form takes neither an area nor a progress callback; otherwise its
                    // arguments match the CurlBMP call above.
                    CALL(VCurlBMP, label + " " + c->label, [&](auto fn) {
                        return OnBitmap(d, pal, [&](HBITMAP* hb, HPALETTE* p) {
                            return fn(hb, p, c->uncover1, c->uncover2, c->keep, c->back1, 0, c->opacity, c->shadow,
                                      c->flipBoth, c->flipRows, c->flipColumns, 0, c->alongWidth, c->transpose, c->red2,
                                      c->green2, c->blue2, c->red1, c->green1, c->blue1, flag);
                        });
                    });
                }
                for (int scale : {10, 0})
                    CALL(EdgeBMP, label + " scale=" + std::to_string(scale), [&](auto fn) {
                        return OnBitmap(d, pal, [&](HBITMAP* hb, HPALETTE* p) {
                            RECT r{0, 1, 5, 3};
                            return fn(hb, p, scale, &r, flag, RecordProgress);
                        });
                    });
                // The scale is a double here, so fractions are tried as well. to_string prints six
                // decimals, giving "scale=15.700000".
                for (double scale : {15.7, 0.5, -20.2})
                    CALL(VEdgeBMP, label + " scale=" + std::to_string(scale), [&](auto fn) {
                        return OnBitmap(d, pal, [&](HBITMAP* hb, HPALETTE* p) { return fn(hb, p, scale, flag); });
                    });
                for (const WarpSet* s : {&kWarpSets[1], &kWarpSets[2]})
                    CALL(WarpBMP, label + " " + s->label, [&](auto fn) {
                        return OnFreshThread([&] {
                            std::string r = OnBitmap(d, pal, [&](HBITMAP* hb, HPALETTE* p) {
                                return fn(hb, p, s->hue, s->saturation, s->spare, s->force, s->turn, s->passes,
                                          s->jitter, flag, RecordProgress, RecordFrame);
                            });
                            // Added after OnBitmap has returned but still inside the fresh
                            // thread's job, so the frames belong to this call.
                            return r + Frames();
                        });
                    });
            }
}

}  // namespace crossbuild
