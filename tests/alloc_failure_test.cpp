// Exhausted memory: every export, with the N-th global-memory allocation
// failed and, separately, the N-th C++ allocation failed, for every N until
// the call no longer reaches N allocations.  Each run must give either the
// result of an unhindered run or the export's failure value, let no
// exception out, leave no block, graphics object or window behind and
// leave the caller's input as it was (in-place operations excepted when
// they succeed).
#include "core/random.h"
#include "filters/artistic.h"
#include "support/dib_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <ostream>
#include <string>
#include <vector>

namespace {
// C++ allocations on demand: the first n succeed, the rest fail; n < 0
// fails none.
std::atomic<long> g_new_left{-1};
// Allocation budget behind the replaced operators. A negative counter skips the loop and sets no
// limit. Otherwise each allocation takes one unit, and at zero the counter stays there, so later
// allocations keep failing until a new value is stored. With 2 stored, two calls succeed and the
// third and those after it throw. The counter has a constant initial value, so it is in place
// before any dynamic initialiser allocates.
void* CountedAlloc(std::size_t n) {
    long left = g_new_left.load();
    while (left >= 0) {
        if (left == 0) throw std::bad_alloc();
        // A failed exchange reloads left with the current value, so zero is tested again before a
        // unit is taken. Two threads cannot take the same unit or push the counter below zero.
        if (g_new_left.compare_exchange_weak(left, left - 1)) break;
    }
    // malloc(0) may return null, which would look like exhaustion here, while operator new must
    // return a non-null pointer for size zero; hence at least one byte.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

// Replacing the global operators puts containers, strings and new expressions on one budget, the
// test's own included. A limit may therefore be in force only around the export call, or the
// bookkeeping itself would run out.
void* operator new(std::size_t n) { return CountedAlloc(n); }
void* operator new[](std::size_t n) { return CountedAlloc(n); }
// The nothrow forms draw on the same budget but report failure as null. They are noexcept, so an
// escaping bad_alloc would end the program.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return CountedAlloc(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return CountedAlloc(n);
    } catch (...) {
        return nullptr;
    }
}
// The operators above take their memory from malloc, so the matching deletes have to be replaced
// too and use free. The sized forms can ignore the size for the same reason.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using namespace testing_support;

namespace {

// ---- what a call is given and what it leaves ---------------------------

std::string Digest(const std::vector<BYTE>& bytes) {
    // FNV-1a: each byte is xored in before the multiplication, and the unsigned product wraps
    // modulo 2^64.
    uint64_t h = 0xcbf29ce484222325ull;
    for (BYTE b : bytes) h = (h ^ b) * 0x100000001b3ull;
    // The length in front keeps contents of different size apart even if their hashes coincide. An
    // empty vector gives a text starting with 0:, so it cannot be mistaken for the null of a
    // missing handle.
    return std::to_string(bytes.size()) + ":" + std::to_string(h);
}

// A null handle becomes the very text that handle-returning cases carry as their failure outcome,
// so the test can compare plain strings.
std::string DibDigest(HGLOBAL h) { return h ? Digest(Bytes(h)) : "null"; }

std::string BitmapDigest(HBITMAP b) {
    if (!b) return "null";
    BITMAP bm{};
    // A handle that is not null but dead gives a text that no case lists as its failure, so it
    // does not pass for an orderly refusal.
    if (!GetObjectA(b, sizeof bm, &bm)) return "invalid";
    // bmWidthBytes is the row length with padding, so padding enters the digest too. The 9 x 6
    // bitmap of 8 bits has rows of 10 bytes, 60 in all.
    std::vector<BYTE> bits(static_cast<size_t>(bm.bmWidthBytes) * bm.bmHeight);
    GetBitmapBits(b, static_cast<LONG>(bits.size()), bits.data());
    return std::to_string(bm.bmWidth) + "x" + std::to_string(bm.bmHeight) + "x" + std::to_string(bm.bmBitsPixel) +
           ":" + Digest(bits);
}

std::string PaletteDigest(HPALETTE p) {
    if (!p) return "null";
    // With a null buffer the call returns the number of entries, which sizes the vector; the
    // second call fills it. All four bytes of an entry are digested, the flags included.
    std::vector<PALETTEENTRY> e(GetPaletteEntries(p, 0, 0, nullptr));
    GetPaletteEntries(p, 0, static_cast<UINT>(e.size()), e.data());
    std::vector<BYTE> bytes(reinterpret_cast<BYTE*>(e.data()), reinterpret_cast<BYTE*>(e.data() + e.size()));
    return Digest(bytes);
}

// A result DIB described and freed.
std::string Took(HGLOBAL h) {
    // The digest must come before the free. Took owns the handle it is given: a result not
    // released here would show up as a leaked block in the test's counts.
    std::string d = DibDigest(h);
    if (h) GlobalFree(h);
    return d;
}
std::string Took(HBITMAP b) {
    // The overload is chosen by the handle's type; graphics objects go back through DeleteObject,
    // not GlobalFree.
    std::string d = BitmapDigest(b);
    if (b) DeleteObject(b);
    return d;
}
std::string Took(HPALETTE p) {
    std::string d = PaletteDigest(p);
    if (p) DeleteObject(p);
    return d;
}

// Fresh inputs for one run, made while memory is plentiful.
struct World {
    // The sizes are such that no row fills a multiple of four bytes: 9 pixels of 24 bits take 27
    // bytes, 11 of 8 bits take 11, 6 of 4 bits take 3 and 13 of 1 bit take 2. Every DIB row thus
    // has padding.
    HGLOBAL dib24, dib8, dib4, dib1;
    HBITMAP ddb32, ddb8;
    HPALETTE pal;
    HDC dc;
    HBITMAP target;
    HGDIOBJ old_target;

    World() {
        dib24 = MakeDib24(9, 7, [](LONG x, LONG y, BYTE* p) {
            p[0] = static_cast<BYTE>(x * 29 + y * 3);
            p[1] = static_cast<BYTE>(y * 37);
            p[2] = static_cast<BYTE>((x ^ y) * 17);
        });
        dib8 = Palette(8, 11, 5);
        dib4 = Palette(4, 6, 3);
        dib1 = Palette(1, 13, 2);
        HDC screen = GetDC(nullptr);
        ddb32 = CreateCompatibleBitmap(screen, 9, 7);
        HGLOBAL bits = dib24;
        auto* p = static_cast<BYTE*>(GlobalLock(bits));
        // The pixels start right behind the 40-byte header because a 24-bit DIB has no colour
        // table. dib24 has to exist by now, and its 9 x 7 size is that of ddb32, so all seven rows
        // are set.
        SetDIBits(screen, ddb32, 0, 7, p + 40, reinterpret_cast<BITMAPINFO*>(p), DIB_RGB_COLORS);
        GlobalUnlock(bits);
        ReleaseDC(nullptr, screen);
        // CreateBitmap expects rows padded to 16 bits: 9 pixels of 8 bits occupy 10 bytes, times 6
        // rows.
        std::vector<BYTE> raw(10 * 6);
        for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<BYTE>(i * 7);
        ddb8 = CreateBitmap(9, 6, 1, 8, raw.data());
        // LOGPALETTE declares a single entry, so the buffer is sized by hand: 4 bytes for version
        // and count, then 16 entries of 4 bytes, 68 in all.
        std::vector<BYTE> lp(4 + 4 * 16);
        auto* log = reinterpret_cast<LOGPALETTE*>(lp.data());
        log->palVersion = 0x300;
        log->palNumEntries = 16;
        for (int i = 0; i < 16; ++i)
            log->palPalEntry[i] = PALETTEENTRY{static_cast<BYTE>(i * 16), static_cast<BYTE>(255 - i * 9),
                                               static_cast<BYTE>(i * 5), 0};
        pal = CreatePalette(log);
        screen = GetDC(nullptr);
        dc = CreateCompatibleDC(screen);
        target = CreateCompatibleBitmap(screen, 16, 16);
        ReleaseDC(nullptr, screen);
        // Taken before the bitmap is selected into the DC, as Drawn also reads it deselected. The
        // prefix is the one Drawn writes, so the test can put a return value in front and compare
        // whole strings.
        untouched = "target=" + BitmapDigest(target);
        old_target = SelectObject(dc, target);
    }
    std::string untouched;  // the drawing target before any call
    ~World() {
        // The target must leave the DC before it is deleted, since GDI does not delete a bitmap
        // that is still selected. old_target belongs to the DC and is only put back.
        SelectObject(dc, old_target);
        DeleteObject(target);
        DeleteDC(dc);
        for (HGLOBAL h : {dib24, dib8, dib4, dib1}) GlobalFree(h);
        DeleteObject(ddb32);
        DeleteObject(ddb8);
        DeleteObject(pal);
    }
    // A World owns its handles and frees them in the destructor, so a copy would free them twice.
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Runs the export call with allocations failing as armed; everything
    // else of a case runs with memory plentiful.
    std::function<void()> arm = [] {};
    // By default both hooks do nothing, which is how the baseline run gets unlimited memory. The
    // test sets them after construction, so building the inputs is never starved.
    std::function<void()> disarm = [] {};
    // The random effects start from the same state in every run (those
    // that seed from the time see a fixed one).
    template <class F>
    auto Call(F f) {
        // Order matters: the generator is seeded first, then the limit covers f() alone, and
        // disarm() runs before the result goes back, because the caller then builds strings, which
        // allocate.
        tk::srand(1);
        arm();
        try {
            auto r = f();
            disarm();
            return r;
        } catch (...) {
            // The limit has to be lifted before the exception travels on, since the test's handler
            // and failure message need memory.
            disarm();
            throw;
        }
    }

    // The inputs as they are.
    std::string inputs() const {
        // The drawing target is left out on purpose: drawing calls may change it, and Drawn
        // reports it as part of the outcome.
        return DibDigest(dib24) + DibDigest(dib8) + DibDigest(dib4) + DibDigest(dib1) + BitmapDigest(ddb32) +
               BitmapDigest(ddb8) + PaletteDigest(pal);
    }

private:
    static HGLOBAL Palette(WORD bits, LONG w, LONG h) {
        DibSpec s;
        s.width = w;
        s.height = h;
        s.bits = bits;
        HGLOBAL d = MakeDib(s);
        Edit(d, [&](BYTE* p) {
            const size_t n = size_t{1} << bits;
            // Fills every byte of the table, the fourth byte of each entry included, with values
            // that wrap at 256. For 8 bits that is 1024 bytes, so the pixels start at offset 1064.
            for (size_t i = 0; i < 4 * n; ++i) p[40 + i] = static_cast<BYTE>(i * 13 + 5);
            const size_t rows = PaddedStride(w, bits) * static_cast<size_t>(h);
            // Row padding is filled as well: the 11 x 5 picture of 8 bits has 12-byte rows, 60
            // bytes in all. Any change to padding therefore alters the input digest.
            for (size_t i = 0; i < rows; ++i) p[40 + 4 * n + i] = static_cast<BYTE>(i * 91 + 3);
        });
        return d;
    }
};

// Runs a bitmap form on a copy of one of the world's bitmaps (the caller's
// handles are the copies) and describes its answer.
template <class Form>
std::string OnBitmap(World& w, HBITMAP World::*which, Form form) {
    // The form works through pointers to local copies, so a handle it replaces is noticed by
    // comparison with the World's own, which stays valid and is freed by the World.
    HBITMAP h = w.*which;
    HPALETTE p = w.pal;
    const int ret = w.Call([&] { return form(&h, &p); });
    std::string s = "ret=" + std::to_string(ret);
    // Only a replaced handle is described and released. A form that returns -1 but has swapped a
    // handle therefore yields more than ret=-1 and does not count as a clean failure.
    if (h != w.*which) s += " bitmap=" + Took(h);
    if (p != w.pal) s += " palette=" + Took(p);
    return s;
}

// What the target of the drawing functions shows.
std::string Drawn(World& w, int ret) {
    // The target is taken out of the DC while its bits are read and then selected again, so the
    // World is left as it was.
    SelectObject(w.dc, w.old_target);
    std::string s = "ret=" + std::to_string(ret) + " target=" + BitmapDigest(w.target);
    SelectObject(w.dc, w.target);
    return s;
}

struct Case {
    std::string name;
    std::string failure;  // the export's failure outcome; "draw": a drawing function's
    // (0 or 1 with the target untouched: the device's failures are not
    // reported); "reveal": a transition's (0, the pieces before the failed
    // copy shown)
    std::function<std::string(World&)> run;
    bool in_place = false;  // may change its input when it succeeds
};

// Named by its case in test listings.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Some cases pass this callback and others null, so effects are starved both with and without one.
short __cdecl GoOn(int) { return 1; }

std::vector<Case> Cases() {
    std::vector<Case> c;
    auto dib = [&](std::string name, std::function<HGLOBAL(World&)> f) {
        // f is captured by value because the stored run outlives this helper's arguments. Took
        // stands outside Call, so describing and freeing the result happens with the limit lifted.
        c.push_back({std::move(name), "null", [f](World& w) { return Took(w.Call([&] { return f(w); })); }});
    };
    auto form = [&](std::string name, HBITMAP World::*which, std::function<int(HBITMAP*, HPALETTE*)> f) {
        // Captures by value for the same reason. The failure text matches only when the form also
        // left both handles alone, as OnBitmap appends anything it replaced.
        c.push_back({name, "ret=-1", [=](World& w) { return OnBitmap(w, which, f); }});
    };
    // DIB information and copies.
    c.push_back({"GetDIBWidth", "0", [](World& w) { return std::to_string(w.Call([&] { return GetDIBWidth(w.dib24); })); }});
    c.push_back({"GetDIBHeight", "0", [](World& w) { return std::to_string(w.Call([&] { return GetDIBHeight(w.dib8); })); }});
    c.push_back({"GetDIBBitPerPixel", "0", [](World& w) { return std::to_string(w.Call([&] { return GetDIBBitPerPixel(w.dib4); })); }});
    c.push_back({"GetColorsInPalette", "0", [](World& w) {
                     // The export takes a pointer into the block, so the lock is held across the
                     // call and released before the answer is turned into text.
                     auto* p = static_cast<const BITMAPINFOHEADER*>(GlobalLock(w.dib8));
                     const DWORD n = w.Call([&] { return GetColorsInPalette(p); });
                     GlobalUnlock(w.dib8);
                     return std::to_string(n);
                 }});
    c.push_back({"GetDIBBits", "null", [](World& w) {
                     auto* p = static_cast<const BITMAPINFOHEADER*>(GlobalLock(w.dib4));
                     const BYTE* bits = w.Call([&] { return GetDIBBits(p); });
                     GlobalUnlock(w.dib4);
                     // The answer is recorded as an offset from the header, because the address
                     // itself differs between runs and could not be compared with the baseline.
                     return bits ? std::to_string(bits - reinterpret_cast<const BYTE*>(p)) : std::string("null");
                 }});
    c.push_back({"DIBGetVersion", "0", [](World& w) { return std::to_string(w.Call([&] { return DIBGetVersion(); })); }});
    dib("CopyDIB", [](World& w) { return CopyDIB(w.dib8); });
    // In place.
    c.push_back({"QVInvert", "0", [](World& w) { return std::to_string(w.Call([&] { return QVInvert(w.dib24); })) + DibDigest(w.dib24); }, true});
    c.push_back({"QVBrightness", "0",
                 [](World& w) { return std::to_string(w.Call([&] { return QVBrightness(w.dib8, 40); })) + DibDigest(w.dib8); }, true});
    c.push_back({"QVGamma", "0", [](World& w) { return std::to_string(w.Call([&] { return QVGamma(w.dib24, 17); })) + DibDigest(w.dib24); }, true});
    // Device bridge and drawing.
    dib("IDDBtoDIB", [](World& w) { return IDDBtoDIB(w.ddb32, w.pal, 8); });
    dib("IDDBtoDIB/24", [](World& w) { return IDDBtoDIB(w.ddb8, nullptr, 24); });
    c.push_back({"DibtoDdb2", "null", [](World& w) { return Took(w.Call([&] { return DibtoDdb2(w.dib8, w.pal); })); }});
    c.push_back({"IDIBtoDDB", "null", [](World& w) { return Took(w.Call([&] { return IDIBtoDDB(w.dib24, w.pal); })); }});
    // Call is evaluated as an argument, so the drawing has finished, with the target still
    // selected, before Drawn takes the target out of the DC.
    c.push_back({"DrawDIB", "draw", [](World& w) { return Drawn(w, w.Call([&] { return DrawDIB(w.dc, w.dib8, w.pal, 2, 3); })); }});
    c.push_back({"StretchDIB", "draw", [](World& w) { return Drawn(w, w.Call([&] { return StretchDIB(w.dc, w.dib24, nullptr, 1, 1, 13, 5); })); }});
    c.push_back({"DrawDDB", "draw", [](World& w) { return Drawn(w, w.Call([&] { return DrawDDB(w.dc, w.ddb32, w.pal, 4, 2); })); }});
    c.push_back({"StretchDDB", "draw", [](World& w) { return Drawn(w, w.Call([&] { return StretchDDB(w.dc, w.ddb32, nullptr, 0, 0, 15, 11); })); }});
    c.push_back({"CreateDIBPalette", "null", [](World& w) { return Took(w.Call([&] { return CreateDIBPalette(w.dib4); })); }});
    c.push_back({"CreateDIBPalette/cube", "null", [](World& w) { return Took(w.Call([&] { return CreateDIBPalette(w.dib24); })); }});
    // Conversions.
    dib("DIB1To4", [](World& w) { return DIB1To4(w.dib1); });
    dib("DIB4To8", [](World& w) { return DIB4To8(w.dib4); });
    dib("DIB8To24", [](World& w) { return DIB8To24(w.dib8); });
    dib("DIB1To8", [](World& w) { return DIB1To8(w.dib1); });
    dib("DIB1To24", [](World& w) { return DIB1To24(w.dib1); });
    dib("DIB4To24", [](World& w) { return DIB4To24(w.dib4); });
    dib("DIB24To1", [](World& w) { return DIB24To1(w.dib24); });
    dib("DIB8To1", [](World& w) { return DIB8To1(w.dib8); });
    dib("DIB4To1", [](World& w) { return DIB4To1(w.dib4); });
    dib("DIB24To4", [](World& w) { return DIB24To4(w.dib24); });
    dib("DIB8To4", [](World& w) { return DIB8To4(w.dib8); });
    dib("DIB24To8", [](World& w) { return DIB24To8(w.dib24, 0); });
    dib("DIB24To8/plain", [](World& w) { return DIB24To8(w.dib24, 5); });
    dib("GrayDIB", [](World& w) { return GrayDIB(w.dib24); });
    dib("GrayDIB/palette", [](World& w) { return GrayDIB(w.dib8); });
    // Effects in their three forms.
    RECT area{1, 2, 8, 6};
    // The exports want a writable RECT pointer, hence a mutable closure with its own copy. The
    // area, 1,2 to 8,6, lies inside the 9 x 7 pictures but ends one row below the 5 rows of dib8.
    dib("Blur", [area](World& w) mutable { return Blur(w.dib24, 3, &area, GoOn); });
    dib("Engrave", [area](World& w) mutable { return Engrave(w.dib24, 3, &area, nullptr); });
    dib("Better", [area](World& w) mutable { return Better(w.dib24, 4, &area, nullptr); });
    dib("Bled", [area](World& w) mutable { return Bled(w.dib24, 40, &area, nullptr); });
    form("QVInvertBMP", &World::ddb8, [](HBITMAP* b, HPALETTE* p) { return QVInvertBMP(b, p); });
    form("QVBrightnessBMP", &World::ddb32, [](HBITMAP* b, HPALETTE* p) { return QVBrightnessBMP(b, p, -30); });
    form("QVGammaBMP", &World::ddb8, [](HBITMAP* b, HPALETTE* p) { return QVGammaBMP(b, p, 22); });
    form("BlurBMP", &World::ddb8, [area](HBITMAP* b, HPALETTE* p) mutable { return BlurBMP(b, p, 3, &area, 1, GoOn); });
    form("VBlurBMP", &World::ddb32, [](HBITMAP* b, HPALETTE* p) { return VBlurBMP(b, p, 5, 0); });
    form("EngraveBMP", &World::ddb32, [area](HBITMAP* b, HPALETTE* p) mutable { return EngraveBMP(b, p, 2, &area, 0, nullptr); });
    form("VEngraveBMP", &World::ddb8, [](HBITMAP* b, HPALETTE* p) { return VEngraveBMP(b, p, 3, 1); });
    form("BetterBMP", &World::ddb8, [area](HBITMAP* b, HPALETTE* p) mutable { return BetterBMP(b, p, 3, &area, 0, nullptr); });
    form("VBetterBMP", &World::ddb32, [](HBITMAP* b, HPALETTE* p) { return VBetterBMP(b, p, 2.5, 0); });
    form("BledBMP", &World::ddb32, [area](HBITMAP* b, HPALETTE* p) mutable { return BledBMP(b, p, 30, &area, 1, nullptr); });
    form("VBledBMP", &World::ddb8, [](HBITMAP* b, HPALETTE* p) { return VBledBMP(b, p, 60.0, 1); });
    // Transitions (no delay).
    c.push_back({"FXSkipHorizontal", "reveal", [](World& w) { return Drawn(w, w.Call([&] { return FXSkipHorizontal(w.dc, w.ddb32, 3, 0); })); }});
    c.push_back({"FXSkipVertical", "reveal", [](World& w) { return Drawn(w, w.Call([&] { return FXSkipVertical(w.dc, w.ddb32, 2, 0); })); }});
    c.push_back({"FXSkipDiagonalSquares", "reveal",
                 [](World& w) { return Drawn(w, w.Call([&] { return FXSkipDiagonalSquares(w.dc, w.ddb32, 3, 0); })); }});
    c.push_back({"FXSkipDiagonals", "reveal", [](World& w) { return Drawn(w, w.Call([&] { return FXSkipDiagonals(w.dc, w.ddb32, 4, 0); })); }});
    c.push_back({"FXSkipRectangles", "reveal", [](World& w) { return Drawn(w, w.Call([&] { return FXSkipRectangles(w.dc, w.ddb32, 0); })); }});
    // The later exports: palette and true colour where an export takes both
    // (most effects take 24-bit pictures only), the bitmap forms on the 8-bit
    // and the 32-bit bitmap.
    using DibCall = std::function<HGLOBAL(HGLOBAL, RECT*)>;
    using FormCall = std::function<int(HBITMAP*, HPALETTE*, RECT*)>;
    auto both = [&](const std::string& name, DibCall f) {
        // Adds one case for each depth. Both pairs deduce to the same type, as the braced list
        // requires, because the two members are HGLOBALs of World.
        for (auto [suffix, which] : {std::pair{"/24", &World::dib24}, std::pair{"/8", &World::dib8}})
            dib(name + suffix, [=](World& w) {
                // A fresh copy on each run, so an export that writes to its rectangle cannot
                // influence the next run. The same holds in the two helpers below.
                RECT a = area;
                return f(w.*which, &a);
            });
    };
    auto rgb = [&](const std::string& name, DibCall f) {
        dib(name, [=](World& w) {
            RECT a = area;
            return f(w.dib24, &a);
        });
    };
    auto forms = [&](const std::string& name, FormCall f) {
        // Adapts a call that takes a rectangle to form, whose functions receive only the two
        // handles.
        for (auto [suffix, which] : {std::pair{"/8", &World::ddb8}, std::pair{"/32", &World::ddb32}})
            form(name + suffix, which, [=](HBITMAP* b, HPALETTE* p) {
                RECT a = area;
                return f(b, p, &a);
            });
    };
    both("QVReduceColors", [](HGLOBAL d, RECT*) { return QVReduceColors(d, 16, 0); });
    dib("QVReduceColors/dithered", [](World& w) { return QVReduceColors(w.dib24, 200, 2); });
    dib("QVReduceColors/two", [](World& w) { return QVReduceColors(w.dib24, 2, 0); });
    dib("QVReduceColors/grey", [](World& w) { return QVReduceColors(w.dib8, 256, 8); });
    dib("QVIncreaseColors/4", [](World& w) { return QVIncreaseColors(w.dib4, 8); });
    dib("QVIncreaseColors/1", [](World& w) { return QVIncreaseColors(w.dib1, 24); });
    rgb("AutoContrast", [](HGLOBAL d, RECT* a) { return AutoContrast(d, a, GoOn); });
    rgb("Enhance", [](HGLOBAL d, RECT* a) { return Enhance(d, 20, 30, 90, 110, 120, a, nullptr); });
    rgb("GrayArea", [](HGLOBAL d, RECT* a) { return GrayArea(d, a, nullptr); });
    both("HToneImage", [](HGLOBAL d, RECT*) { return HToneImage(d, 4, 45.0f, 1, GoOn); });
    dib("MergeDib", [](World& w) { return MergeDib(w.dib24, w.dib24, 10, 20, 30, 2, -1); });
    both("QVImageCopy", [](HGLOBAL d, RECT*) {
        // Has its own rectangle, which fits both pictures: it ends at row 4, within the 5 rows of
        // dib8 and the 7 of dib24.
        RECT part{1, 1, 6, 4};
        return QVImageCopy(d, 13, 4, &part, 0);
    });
    dib("QVImageCopy/gray", [](World& w) { return QVImageCopy(w.dib24, 5, 9, nullptr, COPY_GRAY16); });
    both("QVRotate", [](HGLOBAL d, RECT* a) { return QVRotate(d, 33.0, a, RGB(1, 2, 3)); });
    for (auto [suffix, which] : {std::pair{"/24", &World::dib24}, std::pair{"/8", &World::dib8}})
        c.push_back({std::string("QVMirror") + suffix, "0",
                     [which](World& w) {
                         return std::to_string(w.Call([&] { return QVMirror(w.*which, 1, 1); })) + DibDigest(w.*which);
                     },
                     true});
    rgb("PinchHole", [](HGLOBAL d, RECT* a) { return PinchHole(d, 0.4, a, GoOn); });
    rgb("Whirl", [](HGLOBAL d, RECT* a) { return Whirl(d, 60.0, a, nullptr); });
    rgb("Wave", [](HGLOBAL d, RECT* a) { return Wave(d, 2.5, 5, 0.3, 1, 1, a, nullptr); });
    rgb("RecToPolar", [](HGLOBAL d, RECT* a) { return RecToPolar(d, 50, 30, 1, 0, a, nullptr); });
    rgb("Motion", [](HGLOBAL d, RECT* a) { return Motion(d, 4, 30, 3, a, nullptr); });
    dib("Motion/zoom", [area](World& w) mutable { return Motion(w.dib24, 3, 0, 1, &area, GoOn); });
    dib("Motion/spin", [area](World& w) mutable { return Motion(w.dib24, 5, 40, 2, &area, nullptr); });
    rgb("Curl", [](HGLOBAL d, RECT* a) {
        return Curl(d, 1, 2, 1, 0, 0, 0.5, 1, 0, 1, 0, 0, 1, 0, 200, 100, 50, 10, 20, 30, a, nullptr);
    });
    rgb("Warp", [](HGLOBAL d, RECT*) { return Warp(d, 0, 1, 0, 40, 20, 2, 3, nullptr, [](HGLOBAL) {}); });
    rgb("Edge", [](HGLOBAL d, RECT* a) { return Edge(d, 3, a, nullptr); });
    rgb("OilPainting", [](HGLOBAL d, RECT* a) { return OilPainting(d, 3, a, GoOn); });
    rgb("Noise", [](HGLOBAL d, RECT* a) { return Noise(d, 1, 0, 20, 30, 40, a, nullptr); });
    rgb("Spray", [](HGLOBAL d, RECT* a) { return Spray(d, 30, 7, a, nullptr); });
    rgb("Jiggle", [](HGLOBAL d, RECT* a) { return Jiggle(d, 4, 2, 1, a, nullptr); });
    rgb("PixelFix", [](HGLOBAL d, RECT* a) { return PixelFix(d, 10, a, nullptr); });
    rgb("Mosaic", [](HGLOBAL d, RECT* a) {
        return Mosaic(d, 40, 10, 5, 45, 20, 1, 0, 1, 10, 20, 30, 250, 240, 230, a, nullptr);
    });
    forms("QVReduceColorsBMP", [](HBITMAP* b, HPALETTE* p, RECT*) { return QVReduceColorsBMP(b, p, 16, 2); });
    form("QVIncreaseColorsBMP", &World::ddb8, [](HBITMAP* b, HPALETTE* p) { return QVIncreaseColorsBMP(b, p, 24); });
    forms("AutoContrastBMP", [](HBITMAP* b, HPALETTE* p, RECT* a) { return AutoContrastBMP(b, p, a, 1, GoOn); });
    forms("VAutoContrastBMP", [](HBITMAP* b, HPALETTE* p, RECT*) { return VAutoContrastBMP(b, p, 0); });
    forms("EnhanceBMP",
          [](HBITMAP* b, HPALETTE* p, RECT* a) { return EnhanceBMP(b, p, 20, 30, 90, 110, 120, a, 1, nullptr); });
    forms("VEnhanceBMP", [](HBITMAP* b, HPALETTE* p, RECT*) { return VEnhanceBMP(b, p, -20, 10, 100, 100, 80, 0); });
    forms("GrayAreaBMP", [](HBITMAP* b, HPALETTE* p, RECT* a) { return GrayAreaBMP(b, p, a, 1, nullptr); });
    forms("VGrayAreaBMP", [](HBITMAP* b, HPALETTE* p, RECT*) { return VGrayAreaBMP(b, p, 0); });
    forms("HToneImageBMP", [](HBITMAP* b, HPALETTE* p, RECT*) { return HToneImageBMP(b, p, 4, 30.0f, 0, nullptr); });
    c.push_back({"MergeBMP", "ret=-1", [](World& w) {
                     // Needs a second bitmap, which the form helper does not provide, so w is
                     // captured by reference. That second picture is the World's own and is
                     // covered by the input check. The next case swaps the depths and passes no
                     // second palette.
                     return OnBitmap(w, &World::ddb32, [&](HBITMAP* b, HPALETTE* p) {
                         return MergeBMP(b, p, w.ddb8, w.pal, 1, 10, 20, 30, 1, 2);
                     });
                 }});
    c.push_back({"MergeBMP/8", "ret=-1", [](World& w) {
                     return OnBitmap(w, &World::ddb8, [&](HBITMAP* b, HPALETTE* p) {
                         return MergeBMP(b, p, w.ddb32, nullptr, 0, 10, 20, 30, -2, 0);
                     });
                 }});
    forms("QVImageCopyBMP", [](HBITMAP* b, HPALETTE* p, RECT*) {
        RECT part{1, 1, 6, 4};
        return QVImageCopyBMP(b, p, 12, 5, &part, 0);
    });
    forms("QVRotateBMP", [](HBITMAP* b, HPALETTE* p, RECT* a) { return QVRotateBMP(b, p, 20.0, a, RGB(9, 8, 7)); });
    forms("QVMirrorBMP", [](HBITMAP* b, HPALETTE* p, RECT*) { return QVMirrorBMP(b, p, 1, 0); });
    forms("PinchHoleBMP", [](HBITMAP* b, HPALETTE* p, RECT* a) { return PinchHoleBMP(b, p, -0.5, a, 1, nullptr); });
    forms("VPinchHoleBMP", [](HBITMAP* b, HPALETTE* p, RECT*) { return VPinchHoleBMP(b, p, 0.5, 0); });
    forms("WhirlBMP", [](HBITMAP* b, HPALETTE* p, RECT* a) { return WhirlBMP(b, p, 90.0, a, 0, GoOn); });
    forms("VWhirlBMP", [](HBITMAP* b, HPALETTE* p, RECT*) { return VWhirlBMP(b, p, -45.0, 1); });
    forms("WaveBMP",
          [](HBITMAP* b, HPALETTE* p, RECT* a) { return WaveBMP(b, p, 3.0, 6, 0.0, 0, 0, a, 1, nullptr); });
    forms("VWaveBMP", [](HBITMAP* b, HPALETTE* p, RECT*) { return VWaveBMP(b, p, 2.0, 4, 1.0, 1, 1, 0); });
    forms("RecToPolarBMP",
          [](HBITMAP* b, HPALETTE* p, RECT* a) { return RecToPolarBMP(b, p, 70, 0, 0, 1, a, 0, nullptr); });
    forms("VRecToPolarBMP", [](HBITMAP* b, HPALETTE* p, RECT*) { return VRecToPolarBMP(b, p, 30, 90, 1, 1, 1); });
    forms("MotionBMP", [](HBITMAP* b, HPALETTE* p, RECT* a) { return MotionBMP(b, p, 3, 45, 3, a, 1, nullptr); });
    forms("VMotionBMP", [](HBITMAP* b, HPALETTE* p, RECT*) { return VMotionBMP(b, p, 4, 10, 2, 0); });
    forms("CurlBMP", [](HBITMAP* b, HPALETTE* p, RECT* a) {
        return CurlBMP(b, p, 0, 1, 0, 1, 0, 0.7, 0, 1, 0, 0, 0, 0, 1, 10, 20, 30, 200, 100, 50, a, 1, nullptr);
    });
    forms("VCurlBMP", [](HBITMAP* b, HPALETTE* p, RECT*) {
        return VCurlBMP(b, p, 1, 0, 1, 0, 0, 0.3, 1, 0, 0, 1, 0, 1, 0, 10, 20, 30, 200, 100, 50, 0);
    });
    forms("WarpBMP", [](HBITMAP* b, HPALETTE* p, RECT*) { return WarpBMP(b, p, 1, 0, 0, 30, 10, 1, 2, 1, nullptr, nullptr); });
    forms("EdgeBMP", [](HBITMAP* b, HPALETTE* p, RECT* a) { return EdgeBMP(b, p, 2, a, 0, nullptr); });
    forms("VEdgeBMP", [](HBITMAP* b, HPALETTE* p, RECT*) { return VEdgeBMP(b, p, 1.5, 1); });
    forms("OilPaintingBMP", [](HBITMAP* b, HPALETTE* p, RECT* a) { return OilPaintingBMP(b, p, 3, a, 1, nullptr); });
    forms("VOilPaintingBMP", [](HBITMAP* b, HPALETTE* p, RECT*) { return VOilPaintingBMP(b, p, 2, 0); });
    forms("NoiseBMP", [](HBITMAP* b, HPALETTE* p, RECT* a) { return NoiseBMP(b, p, 0, 1, 30, 30, 30, a, 1, nullptr); });
    forms("VNoiseBMP", [](HBITMAP* b, HPALETTE* p, RECT*) { return VNoiseBMP(b, p, 1, 0, 10, 20, 30, 0); });
    forms("SprayBMP", [](HBITMAP* b, HPALETTE* p, RECT* a) { return SprayBMP(b, p, 20, 3, a, 0, nullptr); });
    forms("VSprayBMP", [](HBITMAP* b, HPALETTE* p, RECT*) { return VSprayBMP(b, p, 40, 1, 1); });
    forms("JiggleBMP", [](HBITMAP* b, HPALETTE* p, RECT* a) { return JiggleBMP(b, p, 3, 2, 0, a, 1, nullptr); });
    forms("VJiggleBMP", [](HBITMAP* b, HPALETTE* p, RECT*) { return VJiggleBMP(b, p, 5, 3, 2, 0); });
    forms("PixelFixBMP", [](HBITMAP* b, HPALETTE* p, RECT* a) { return PixelFixBMP(b, p, 8, a, 0, nullptr); });
    forms("VPixelFixBMP", [](HBITMAP* b, HPALETTE* p, RECT*) { return VPixelFixBMP(b, p, 0, 1); });
    forms("MosaicBMP", [](HBITMAP* b, HPALETTE* p, RECT* a) {
        return MosaicBMP(b, p, 30, 8, 4, 135, 10, 0, 1, 0, 10, 20, 30, 250, 240, 230, a, 1, nullptr);
    });
    forms("VMosaicBMP", [](HBITMAP* b, HPALETTE* p, RECT*) {
        return VMosaicBMP(b, p, 50, 5, 3, 45, 0, 1, 0, 1, 10, 20, 30, 250, 240, 230, 0);
    });
    return c;
}

// Message boxes counted without allocating: the handler runs while
// allocations may be failing.
int QuietBox(const char*, const char*, UINT) { return IDOK; }

// The two sources of memory are starved in separate runs, never both at once.
enum class Starve { GlobalMemory, CppHeap };

// n is the number of allocations that still succeed, so 0 fails the very first one.
void Arm(Starve kind, long n) {
    if (kind == Starve::GlobalMemory)
        PlatformFailAllocationsAfter(n);
    else
        g_new_left.store(n);
}

// Disarms both; true when the run used up its n allocations (so a failure
// may have been injected).
bool Disarm(Starve kind) {
    bool used_up;
    if (kind == Starve::GlobalMemory) {
        // The stand-in keeps its count private: probe with one allocation.
        HGLOBAL probe = GlobalAlloc(GMEM_MOVEABLE, 1);
        // The probe must come before the reset. If the call left a unit over, the probe takes it
        // and succeeds; if none was left, it returns null. The reset below makes the spent unit
        // harmless.
        used_up = probe == nullptr;
        if (probe) GlobalFree(probe);
        PlatformFailAllocationsAfter(-1);
    } else {
        // Read before the reset. Zero also results when a call makes exactly n allocations and
        // none fails. A call with 3 allocations reports true for n = 0 to 3 and false at n = 4, so
        // the last two runs are unhindered.
        used_up = g_new_left.load() == 0;
        g_new_left.store(-1);
    }
    return used_up;
}

// Holds no state of its own; the parameter is the case, and each case becomes a test.
class AllocationFailure : public ::testing::TestWithParam<Case> {};

// The effects that seed the generator with the time see one fixed second
// while a case runs.
unsigned FixedSecond() { return 1234567; }
// Installs the clock in the member initialiser and puts the previous one back when the scope ends,
// whichever way the test is left.
struct FixedClock {
    SeedClock old = SetSeedClock(FixedSecond);
    ~FixedClock() { SetSeedClock(old); }
};

// Runs the case once without limits for a baseline, then for each kind of memory with n = 0, 1, 2
// and so on. Each run gets a new World, since an export may have altered or replaced what the last
// one used. Outcome, inputs and live-object counts are checked after that World is gone.
TEST_P(AllocationFailure, Call) {
    const Case& c = GetParam();
    SetMessageBoxHandler(QuietBox);
    const FixedClock clock;
    std::string baseline;
    {
        World w;
        baseline = c.run(w);
    }
    for (Starve kind : {Starve::GlobalMemory, Starve::CppHeap}) {
        const char* what = kind == Starve::GlobalMemory ? "global memory" : "C++ heap";
        // The loop normally ends at the first n the call does not use up; the bound only stops a
        // call that would consume any budget.
        for (long n = 0; n < 5000; ++n) {
            // Counted before the World exists and compared after it is destroyed, so its own
            // blocks and bitmaps cancel out and a difference comes from the case.
            const size_t blocks = PlatformLiveBlocks(), objects = PlatformLiveGdiObjects(),
                         windows = PlatformLiveWindows();
            // Declared outside the inner scope because the checks use them after the World is
            // destroyed.
            std::string outcome, inputs_before, inputs_after, untouched;
            bool used_up = false;
            {
                World w;
                inputs_before = w.inputs();
                untouched = w.untouched;
                // Set only after the World is built and its inputs digested, so neither step is
                // limited.
                w.arm = [&] { Arm(kind, n); };
                w.disarm = [&] { used_up = Disarm(kind); };
                bool threw = false;
                try {
                    outcome = c.run(w);
                } catch (...) {
                    threw = true;
                }
                // Call has already lifted the limit when an exception arrives here, so the message
                // can be built. The assertion leaves the test at once, as there is no outcome to
                // judge.
                ASSERT_FALSE(threw) << c.name << ": an exception left the call, " << what << " fails after " << n;
                inputs_after = w.inputs();
            }
            const std::string where = c.name + ", " + what + " fails after " + std::to_string(n);
            // For drawing, either return value is accepted, but only with the target exactly as
            // before the call. For a transition only the start of the text is tested (rfind at
            // position 0), since the pieces shown depend on which allocation failed. Other cases
            // must match their failure text in full.
            const bool failed = c.failure == "draw"     ? outcome == "ret=0 " + untouched || outcome == "ret=1 " + untouched
                                : c.failure == "reveal" ? outcome.rfind("ret=0 ", 0) == 0
                                                        : outcome == c.failure;
            EXPECT_TRUE(outcome == baseline || failed) << where << ": " << outcome;
            // An in-place case is excused only when its outcome equals the baseline; any other
            // outcome must leave the inputs unchanged.
            if (outcome != baseline || !c.in_place) {
                EXPECT_EQ(inputs_after, inputs_before) << where;
            }
            EXPECT_EQ(PlatformLiveBlocks(), blocks) << where;
            EXPECT_EQ(PlatformLiveGdiObjects(), objects) << where;
            EXPECT_EQ(PlatformLiveWindows(), windows) << where;
            // Stops at the first failure instead of repeating it for each further n. HasFailure
            // stays true for the rest of the test, so a failure under global memory leaves the C++
            // heap a single run, with n = 0.
            if (::testing::Test::HasFailure() || !used_up) break;
        }
    }
    SetMessageBoxHandler(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Exports, AllocationFailure, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string s;
                             // Test names may contain only letters, digits and underscores, so
                             // DIB24To8/plain becomes DIB24To8_plain. Case names must stay
                             // distinct after this replacement. The cast is needed because isalnum
                             // is undefined for negative char values.
                             for (char ch : info.param.name) s += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return s;
                         });

}  // namespace
