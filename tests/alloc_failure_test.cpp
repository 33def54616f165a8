// Exhausted memory: every export, with the N-th global-memory allocation
// failed and, separately, the N-th C++ allocation failed, for every N until
// the call no longer reaches N allocations.  Each run must give either the
// result of an unhindered run or the export's failure value, let no
// exception out, leave no block, graphics object or window behind and
// leave the caller's input as it was (in-place operations excepted when
// they succeed).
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
void* CountedAlloc(std::size_t n) {
    long left = g_new_left.load();
    while (left >= 0) {
        if (left == 0) throw std::bad_alloc();
        if (g_new_left.compare_exchange_weak(left, left - 1)) break;
    }
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return CountedAlloc(n); }
void* operator new[](std::size_t n) { return CountedAlloc(n); }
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
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

using namespace testing_support;

namespace {

// ---- what a call is given and what it leaves ---------------------------

std::string Digest(const std::vector<BYTE>& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (BYTE b : bytes) h = (h ^ b) * 0x100000001b3ull;
    return std::to_string(bytes.size()) + ":" + std::to_string(h);
}

std::string DibDigest(HGLOBAL h) { return h ? Digest(Bytes(h)) : "null"; }

std::string BitmapDigest(HBITMAP b) {
    if (!b) return "null";
    BITMAP bm{};
    if (!GetObjectA(b, sizeof bm, &bm)) return "invalid";
    std::vector<BYTE> bits(static_cast<size_t>(bm.bmWidthBytes) * bm.bmHeight);
    GetBitmapBits(b, static_cast<LONG>(bits.size()), bits.data());
    return std::to_string(bm.bmWidth) + "x" + std::to_string(bm.bmHeight) + "x" + std::to_string(bm.bmBitsPixel) +
           ":" + Digest(bits);
}

std::string PaletteDigest(HPALETTE p) {
    if (!p) return "null";
    std::vector<PALETTEENTRY> e(GetPaletteEntries(p, 0, 0, nullptr));
    GetPaletteEntries(p, 0, static_cast<UINT>(e.size()), e.data());
    std::vector<BYTE> bytes(reinterpret_cast<BYTE*>(e.data()), reinterpret_cast<BYTE*>(e.data() + e.size()));
    return Digest(bytes);
}

// A result DIB described and freed.
std::string Took(HGLOBAL h) {
    std::string d = DibDigest(h);
    if (h) GlobalFree(h);
    return d;
}
std::string Took(HBITMAP b) {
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
        SetDIBits(screen, ddb32, 0, 7, p + 40, reinterpret_cast<BITMAPINFO*>(p), DIB_RGB_COLORS);
        GlobalUnlock(bits);
        ReleaseDC(nullptr, screen);
        std::vector<BYTE> raw(10 * 6);
        for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<BYTE>(i * 7);
        ddb8 = CreateBitmap(9, 6, 1, 8, raw.data());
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
        untouched = "target=" + BitmapDigest(target);
        old_target = SelectObject(dc, target);
    }
    std::string untouched;  // the drawing target before any call
    ~World() {
        SelectObject(dc, old_target);
        DeleteObject(target);
        DeleteDC(dc);
        for (HGLOBAL h : {dib24, dib8, dib4, dib1}) GlobalFree(h);
        DeleteObject(ddb32);
        DeleteObject(ddb8);
        DeleteObject(pal);
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    // Runs the export call with allocations failing as armed; everything
    // else of a case runs with memory plentiful.
    std::function<void()> arm = [] {};
    std::function<void()> disarm = [] {};
    template <class F>
    auto Call(F f) {
        arm();
        try {
            auto r = f();
            disarm();
            return r;
        } catch (...) {
            disarm();
            throw;
        }
    }

    // The inputs as they are.
    std::string inputs() const {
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
            for (size_t i = 0; i < 4 * n; ++i) p[40 + i] = static_cast<BYTE>(i * 13 + 5);
            const size_t rows = PaddedStride(w, bits) * static_cast<size_t>(h);
            for (size_t i = 0; i < rows; ++i) p[40 + 4 * n + i] = static_cast<BYTE>(i * 91 + 3);
        });
        return d;
    }
};

// Runs a bitmap form on a copy of one of the world's bitmaps (the caller's
// handles are the copies) and describes its answer.
template <class Form>
std::string OnBitmap(World& w, HBITMAP World::*which, Form form) {
    HBITMAP h = w.*which;
    HPALETTE p = w.pal;
    const int ret = w.Call([&] { return form(&h, &p); });
    std::string s = "ret=" + std::to_string(ret);
    if (h != w.*which) s += " bitmap=" + Took(h);
    if (p != w.pal) s += " palette=" + Took(p);
    return s;
}

// What the target of the drawing functions shows.
std::string Drawn(World& w, int ret) {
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

short __cdecl GoOn(int) { return 1; }

std::vector<Case> Cases() {
    std::vector<Case> c;
    auto dib = [&](std::string name, std::function<HGLOBAL(World&)> f) {
        c.push_back({std::move(name), "null", [f](World& w) { return Took(w.Call([&] { return f(w); })); }});
    };
    auto form = [&](std::string name, HBITMAP World::*which, std::function<int(HBITMAP*, HPALETTE*)> f) {
        c.push_back({name, "ret=-1", [=](World& w) { return OnBitmap(w, which, f); }});
    };
    // DIB information and copies.
    c.push_back({"GetDIBWidth", "0", [](World& w) { return std::to_string(w.Call([&] { return GetDIBWidth(w.dib24); })); }});
    c.push_back({"GetDIBHeight", "0", [](World& w) { return std::to_string(w.Call([&] { return GetDIBHeight(w.dib8); })); }});
    c.push_back({"GetDIBBitPerPixel", "0", [](World& w) { return std::to_string(w.Call([&] { return GetDIBBitPerPixel(w.dib4); })); }});
    c.push_back({"GetColorsInPalette", "0", [](World& w) {
                     auto* p = static_cast<const BITMAPINFOHEADER*>(GlobalLock(w.dib8));
                     const DWORD n = w.Call([&] { return GetColorsInPalette(p); });
                     GlobalUnlock(w.dib8);
                     return std::to_string(n);
                 }});
    c.push_back({"GetDIBBits", "null", [](World& w) {
                     auto* p = static_cast<const BITMAPINFOHEADER*>(GlobalLock(w.dib4));
                     const BYTE* bits = w.Call([&] { return GetDIBBits(p); });
                     GlobalUnlock(w.dib4);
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
    return c;
}

// Message boxes counted without allocating: the handler runs while
// allocations may be failing.
int QuietBox(const char*, const char*, UINT) { return IDOK; }

enum class Starve { GlobalMemory, CppHeap };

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
        used_up = probe == nullptr;
        if (probe) GlobalFree(probe);
        PlatformFailAllocationsAfter(-1);
    } else {
        used_up = g_new_left.load() == 0;
        g_new_left.store(-1);
    }
    return used_up;
}

class AllocationFailure : public ::testing::TestWithParam<Case> {};

TEST_P(AllocationFailure, Call) {
    const Case& c = GetParam();
    SetMessageBoxHandler(QuietBox);
    std::string baseline;
    {
        World w;
        baseline = c.run(w);
    }
    for (Starve kind : {Starve::GlobalMemory, Starve::CppHeap}) {
        const char* what = kind == Starve::GlobalMemory ? "global memory" : "C++ heap";
        for (long n = 0; n < 5000; ++n) {
            const size_t blocks = PlatformLiveBlocks(), objects = PlatformLiveGdiObjects(),
                         windows = PlatformLiveWindows();
            std::string outcome, inputs_before, inputs_after, untouched;
            bool used_up = false;
            {
                World w;
                inputs_before = w.inputs();
                untouched = w.untouched;
                w.arm = [&] { Arm(kind, n); };
                w.disarm = [&] { used_up = Disarm(kind); };
                bool threw = false;
                try {
                    outcome = c.run(w);
                } catch (...) {
                    threw = true;
                }
                ASSERT_FALSE(threw) << c.name << ": an exception left the call, " << what << " fails after " << n;
                inputs_after = w.inputs();
            }
            const std::string where = c.name + ", " + what + " fails after " + std::to_string(n);
            const bool failed = c.failure == "draw"     ? outcome == "ret=0 " + untouched || outcome == "ret=1 " + untouched
                                : c.failure == "reveal" ? outcome.rfind("ret=0 ", 0) == 0
                                                        : outcome == c.failure;
            EXPECT_TRUE(outcome == baseline || failed) << where << ": " << outcome;
            if (outcome != baseline || !c.in_place) {
                EXPECT_EQ(inputs_after, inputs_before) << where;
            }
            EXPECT_EQ(PlatformLiveBlocks(), blocks) << where;
            EXPECT_EQ(PlatformLiveGdiObjects(), objects) << where;
            EXPECT_EQ(PlatformLiveWindows(), windows) << where;
            if (::testing::Test::HasFailure() || !used_up) break;
        }
    }
    SetMessageBoxHandler(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Exports, AllocationFailure, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string s;
                             for (char ch : info.param.name) s += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return s;
                         });

}  // namespace
