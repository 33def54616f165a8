// Device bitmaps, drawing, palettes and transitions on the real GDI.
#include "harness.h"
#include "support/dib_builder.h"
#include "support/gdi_helpers.h"

#include <array>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// Runs the conversion, drawing, palette and transition exports on real device contexts and judges
// them by what can be read back. Many cases start from the patterned 24-bit DIB made here, turn it
// into a device bitmap with DibtoDdb2, and compare pixels through IDDBtoDIB, GetPixel or
// GetBitmapBits. Refused calls are judged by their return value, and in two cases also by the
// recorded box texts, whose order follows the calls. One transition test swaps the module's BitBlt
// import for a recording function to see how the copies are made.
HGLOBAL Colourful(LONG w, LONG h) {
    return MakeDib24(w, h, [](LONG x, LONG y, BYTE* p) {
        // Bytes are blue, green, red. The values wrap at 256: x = 15 gives 255 and x = 16 gives
        // 16.
        p[0] = static_cast<BYTE>(x * 17);
        p[1] = static_cast<BYTE>(y * 29);
        p[2] = static_cast<BYTE>(x * y + 3);
    });
}

int ScreenDepth() {
    HDC s = GetDC(nullptr);
    // Depth is bits per plane times planes, since a device may spread a pixel over several planes.
    const int bits = GetDeviceCaps(s, BITSPIXEL) * GetDeviceCaps(s, PLANES);
    ReleaseDC(nullptr, s);
    return bits;
}

TEST_CASE(Device, TrueColourRoundTripThroughScreenBitmap) {
    // With fewer bits the screen bitmap would lose colours and the exact comparison below could
    // not hold.
    REQUIRE(ScreenDepth() >= 24);
    DibGuard dib(Colourful(100, 50));
    HBITMAP ddb = EXPORT(DibtoDdb2)(dib, nullptr);
    REQUIRE(ddb);
    const BITMAP bm = BitmapInfo(ddb);
    CHECK_EQ(bm.bmWidth, LONG{100});
    CHECK_EQ(bm.bmHeight, LONG{50});
    CHECK_EQ(static_cast<int>(bm.bmBitsPixel * bm.bmPlanes), ScreenDepth());

    DibGuard back(EXPORT(IDDBtoDIB)(ddb, nullptr, 24));
    REQUIRE(back.h);
    const BITMAPINFOHEADER h = Header(back);
    CHECK_EQ(h.biBitCount, WORD{24});
    // 100 pixels of 3 bytes make 300 bytes, already a multiple of 4, so 50 rows take 15000.
    CHECK_EQ(h.biSizeImage, DWORD{50 * 300});
    CHECK_EQ(h.biXPelsPerMeter, LONG{2953});
    CHECK_EQ(h.biClrUsed, DWORD{0});
    // A screen of 24 bits or more keeps every colour.
    const auto a = Bytes(dib), b = Bytes(back);
    // Only the pixels are compared; the 40 header bytes are skipped because the conversion fills
    // in its own fields.
    CHECK(std::vector<BYTE>(a.begin() + 40, a.end()) == std::vector<BYTE>(b.begin() + 40, b.begin() + 40 + 15000));
    DeleteObject(ddb);
}

TEST_CASE(Device, TwoColourDibBecomesMonochromeBitmap) {
    DibGuard dib(MakeDib({.width = 9, .height = 3, .bits = 1}));
    // The colour table starts at byte 40 with 4 bytes per entry, so entry 1 is at 44 and the
    // pixels begin at 48.
    Edit(dib, [](BYTE* p) {
        p[44] = p[45] = p[46] = 0xFF;  // entry 1 white
        p[48] = 0xA5;                  // first row: 1010 0101 1...
    });
    HBITMAP ddb = EXPORT(DibtoDdb2)(dib, nullptr);
    REQUIRE(ddb);
    const BITMAP bm = BitmapInfo(ddb);
    CHECK_EQ(bm.bmPlanes, WORD{1});
    CHECK_EQ(bm.bmBitsPixel, WORD{1});
    DibGuard back(EXPORT(IDDBtoDIB)(ddb, nullptr, 1));
    REQUIRE(back.h);
    // The bottom row comes back with the same bits.
    CHECK_EQ(Bytes(back)[48] & 0xFF, 0xA5);
    DeleteObject(ddb);
}

TEST_CASE(Device, MissingBitmapOrDibIsReported) {
    BoxRecorder boxes;
    CHECK(EXPORT(IDDBtoDIB)(nullptr, nullptr, 24) == nullptr);
    CHECK(EXPORT(IDIBtoDDB)(nullptr, nullptr) == nullptr);
    // A real context is passed, so the missing DIB or bitmap is the only reason to refuse.
    HDC screen = GetDC(nullptr);
    CHECK_EQ(EXPORT(DrawDIB)(screen, nullptr, nullptr, 0, 0), 0);
    CHECK_EQ(EXPORT(StretchDDB)(screen, nullptr, nullptr, 0, 0, 1, 1), 0);
    ReleaseDC(nullptr, screen);
    CHECK(boxes.texts() == (std::vector<std::string>{"DDBtoDIB: No ddb present!", "DIBtoDDB: No dib present!",
                                                     "DrawDIB: No dib present!", "StretchDDB: No ddb present!"}));
}

TEST_CASE(Device, DrawDibPlacesPixelsTopDown) {
    DibGuard dib(Colourful(4, 3));
    Canvas canvas(10, 8);
    CHECK_EQ(EXPORT(DrawDIB)(canvas.dc, dib, nullptr, 2, 1), 1);
    // DIB row 2 (the top row) lands on canvas row 1; its pixel x = 3 at
    // column 5.
    const auto b = Bytes(dib);
    // Rows are stored bottom up and take 12 bytes, so the top row's pixel x = 3 is at 40 + 24 + 9
    // = 73.
    const BYTE* top = &b[40 + 2 * 12 + 3 * 3];
    // The DIB holds blue, green, red while RGB takes red first, hence the reversed indices.
    CHECK_EQ(GetPixel(canvas.dc, 5, 1), RGB(top[2], top[1], top[0]));
    // Column 1 is left of the drawing origin at x = 2 and must stay black.
    CHECK_EQ(GetPixel(canvas.dc, 1, 1), COLORREF{0});
}

TEST_CASE(Device, BitmapFormReplacesHandleOnlyOnSuccess) {
    DibGuard dib(Colourful(12, 9));
    HBITMAP original = EXPORT(DibtoDdb2)(dib, nullptr);
    REQUIRE(original);
    HBITMAP h = original;
    HPALETTE pal = nullptr;
    // The new handle is written through the pointer, so original is kept apart for the comparison
    // and for its own deletion.
    CHECK_EQ(EXPORT(VBlurBMP)(&h, &pal, 3, 0), 1);
    CHECK(h != original && h);
    CHECK(GetObjectType(original) == OBJ_BITMAP);  // the old one is the caller's
    HBITMAP none = nullptr;
    // A missing bitmap gives -1 and leaves the handle null.
    CHECK_EQ(EXPORT(QVInvertBMP)(&none, &pal), -1);
    CHECK(none == nullptr);
    DeleteObject(h);
    DeleteObject(original);
}

// A null context and a handle that is no palette give the failure value
// and a box, on the system's GDI too.
TEST_CASE(Device, NoContextOrPaletteIsRefused) {
    BoxRecorder boxes;
    DibGuard dib(Colourful(4, 3));
    HBITMAP ddb = EXPORT(DibtoDdb2)(dib, nullptr);
    REQUIRE(ddb);
    // A live GDI handle of the wrong type: it is not null, so only a check of the object type can
    // refuse it.
    const auto junk = reinterpret_cast<HPALETTE>(ddb);
    CHECK_EQ(EXPORT(DrawDIB)(nullptr, dib, nullptr, 0, 0), 0);
    CHECK_EQ(EXPORT(StretchDIB)(nullptr, dib, nullptr, 0, 0, 2, 2), 0);
    CHECK_EQ(EXPORT(DrawDDB)(nullptr, ddb, nullptr, 0, 0), 0);
    CHECK_EQ(EXPORT(StretchDDB)(nullptr, ddb, nullptr, 0, 0, 2, 2), 0);
    {
        // The context is valid here, which leaves the palette as the only fault.
        Canvas canvas(10, 8);
        CHECK_EQ(EXPORT(DrawDIB)(canvas.dc, dib, junk, 0, 0), 0);
        CHECK_EQ(EXPORT(DrawDDB)(canvas.dc, ddb, junk, 5, 0), 0);
    }
    CHECK(EXPORT(IDDBtoDIB)(ddb, junk, 24) == nullptr);
    CHECK(EXPORT(DibtoDdb2)(dib, junk) == nullptr);
    CHECK(EXPORT(IDIBtoDDB)(dib, junk) == nullptr);
    // Nine calls are refused but eight texts are expected: DibtoDdb2 and IDIBtoDDB with the bad
    // palette add only one between them.
    const std::vector<std::string> want = {
        "DrawDIB: No device context present!", "StretchDIB: No device context present!",
        "DrawDDB: No device context present!", "StretchDDB: No device context present!",
        "DrawDIB: No palette present!",        "DrawDDB: No palette present!",
        "DDBtoDIB: No palette present!",       "DIBtoDDB: No palette present!",
    };
    CHECK(boxes.texts() == want);
    DeleteObject(ddb);
}

// Palette device bitmaps through the bitmap forms on the system's GDI:
// inversion through the colour table, blur on 24 bits reduced back by the
// median cut with diffusion for flag 1.
TEST_CASE(Device, BitmapFormsOfPaletteBitmaps) {
    REQUIRE(ScreenDepth() >= 24);
    for (UINT bpp : {4u, 8u}) {
        const LONG w = 64, h = 48;
        const std::vector<BYTE> bits = VariedBytes(static_cast<size_t>(w) * h);
        HBITMAP source = CreateBitmap(w, h, 1, bpp, bits.data());
        REQUIRE(source);
        DibGuard plain(EXPORT(IDDBtoDIB)(source, nullptr, 24));
        REQUIRE(plain.h);
        const auto before = Bytes(plain);

        HBITMAP inverted = source;
        CHECK_EQ(EXPORT(QVInvertBMP)(&inverted, nullptr), 1);
        DibGuard after(EXPORT(IDDBtoDIB)(inverted, nullptr, 24));
        REQUIRE(after.h);
        const auto got = Bytes(after);
        bool complement = got.size() == before.size();
        // Rows of 64 * 3 = 192 bytes have no padding, so every byte after the header is a colour
        // value and must be complemented, for example 16 to 239. The loop stops at the first
        // mismatch.
        for (size_t i = 40; complement && i < got.size(); ++i) complement = got[i] == 255 - before[i];
        if (!complement) harness::Fail(__FILE__, __LINE__, "QVInvertBMP on " + std::to_string(bpp) + " bits");
        // The source is still needed for the blur below.
        if (inverted != source) DeleteObject(inverted);

        if (bpp == 8) {
            RECT area{0, 0, w, h};
            // The expected picture is made by hand from the DIB forms: blur on 24 bits, reduction
            // to 8, then a device bitmap.
            DibGuard blurred(EXPORT(Blur)(plain, 3, &area, nullptr));
            DibGuard reduced(EXPORT(DIB24To8)(blurred, 0));
            REQUIRE(reduced.h);
            HBITMAP want = EXPORT(DibtoDdb2)(reduced, nullptr);
            HBITMAP made = source;
            CHECK_EQ(EXPORT(BlurBMP)(&made, nullptr, 3, &area, 1, nullptr), 1);
            DibGuard a(EXPORT(IDDBtoDIB)(made, nullptr, 24)), b(EXPORT(IDDBtoDIB)(want, nullptr, 24));
            CHECK(a.h && b.h && Bytes(a) == Bytes(b));
            // Blurring alone gives more colours than the reduction kept.
            CHECK(Bytes(a) != Bytes(blurred));
            if (made != source) DeleteObject(made);
            DeleteObject(want);
        }
        DeleteObject(source);
    }
}

// Puts `hook` into the module's import slot of a gdi32 function for a
// scope, so that a test sees the calls the module makes.
class GdiImportHook {
public:
    // Finds the import slot by address, not by name: once the module is loaded, its slots hold the
    // resolved function addresses, so the one equal to GetProcAddress's result is the one to
    // replace. If nothing matches, slot_ stays null and active() returns false.
    GdiImportHook(const char* name, void* hook) {
        // A module handle is the address the image is loaded at; the header offsets below are
        // relative to it.
        auto* base = reinterpret_cast<BYTE*>(harness::Module());
        void* real = reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("gdi32.dll"), name));
        if (!base || !real) return;
        const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
        const auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        // A descriptor with a zero Name ends the list, and a zero Function ends each slot table.
        for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); d->Name; ++d) {
            // DLL names in import tables vary in case, so the comparison ignores it.
            if (lstrcmpiA(reinterpret_cast<const char*>(base + d->Name), "gdi32.dll") != 0) continue;
            for (auto* t = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk); t->u1.Function; ++t) {
                if (reinterpret_cast<void*>(t->u1.Function) != real) continue;
                slot_ = &t->u1.Function;
                // The old address must be saved before Write replaces it, or the destructor could
                // not restore it.
                original_ = *slot_;
                Write(reinterpret_cast<decltype(original_)>(hook));
                return;
            }
        }
    }
    // Without this the module would go on calling the test's function after the scope ends.
    ~GdiImportHook() {
        if (slot_) Write(original_);
    }
    // A copy would put the original back when it is destroyed, while the other object still counts
    // on its hook.
    GdiImportHook(const GdiImportHook&) = delete;
    GdiImportHook& operator=(const GdiImportHook&) = delete;
    bool active() const { return slot_ != nullptr; }

private:
    // Import slots may lie in read-only memory, so the page is made writable for the store and
    // then gets its former protection back. slot_ must be set before the call.
    void Write(decltype(IMAGE_THUNK_DATA{}.u1.Function) value) {
        DWORD old;
        VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &old);
        *slot_ = value;
        VirtualProtect(slot_, sizeof *slot_, old, &old);
    }
    decltype(IMAGE_THUNK_DATA{}.u1.Function)* slot_ = nullptr;
    decltype(IMAGE_THUNK_DATA{}.u1.Function) original_{};
};

// Global because the hook must have BitBlt's exact signature and has no parameter for test data.
std::vector<int> g_source_modes;
BOOL WINAPI BitBltSeeingTheSource(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop) {
    g_source_modes.push_back(GetMapMode(src));
    // This call goes through the test program's own import, which is not replaced, so it reaches
    // the real BitBlt and does not recurse.
    return BitBlt(dst, x, y, w, h, src, sx, sy, rop);
}

// The pieces come from a memory context in the target's mapping mode, so
// that both rectangles of every copy are in the same units.
TEST_CASE(Transitions, PiecesComeInTheTargetsMappingMode) {
    DibGuard dib(Colourful(20, 20));
    HBITMAP source = EXPORT(DibtoDdb2)(dib, nullptr);
    REQUIRE(source);
    using Fx = BOOL(WINAPI*)(HDC, HBITMAP, int, int);
    const Fx strips[] = {EXPORT(FXSkipHorizontal), EXPORT(FXSkipVertical), EXPORT(FXSkipDiagonalSquares),
                         EXPORT(FXSkipDiagonals)};
    auto rectangles = EXPORT(FXSkipRectangles);
    GdiImportHook hook("BitBlt", reinterpret_cast<void*>(&BitBltSeeingTheSource));
    REQUIRE(hook.active());
    // MM_TEXT is the default of a new context and would match without any care; the other two use
    // physical units with y pointing up, so they show whether the mode is carried over.
    for (int mode : {MM_TEXT, MM_LOMETRIC, MM_TWIPS}) {
        for (int i = 0; i < 5; ++i) {
            Canvas canvas(20, 20);
            SetMapMode(canvas.dc, mode);
            // Emptied before each run, so the modes seen belong to this transition alone.
            g_source_modes.clear();
            if (i < 4)
                strips[i](canvas.dc, source, 5, 0);
            else
                rectangles(canvas.dc, source, 0);
            std::ostringstream what;
            what << "transition " << i << " in mode " << mode;
            // With no copies recorded the loop below would have nothing to check and the run would
            // pass.
            if (g_source_modes.empty()) harness::Fail(__FILE__, __LINE__, what.str() + " copied nothing");
            for (int seen : g_source_modes)
                if (seen != mode) {
                    what << ": a piece came from mode " << seen;
                    harness::Fail(__FILE__, __LINE__, what.str());
                    break;
                }
        }
    }
    DeleteObject(source);
}

TEST_CASE(Transitions, RevealWholeBitmap) {
    using Fx = BOOL(WINAPI*)(HDC, HBITMAP, int, int);
    const Fx strips[] = {EXPORT(FXSkipHorizontal), EXPORT(FXSkipVertical), EXPORT(FXSkipDiagonalSquares),
                         EXPORT(FXSkipDiagonals)};
    auto rectangles = EXPORT(FXSkipRectangles);
    // Sides that are not multiples of len, and 320 x 240 with squares of 32,
    // of which the steps alone leave a quarter hidden.
    for (auto [w, h, len] : {std::array<int, 3>{13, 7, 3}, {320, 240, 32}, {37, 23, 8}}) {
        // For 13 x 7 in steps of 3 one column and one row are left over; for 37 x 23 in steps of 8
        // the rest is 5 columns and 7 rows.
        DibGuard dib(Colourful(w, h));
        HBITMAP source = EXPORT(DibtoDdb2)(dib, nullptr);
        REQUIRE(source);
        // Four bytes per pixel are enough for a 32-bit screen; at a lower depth the unused tail
        // stays zero here and in got alike.
        std::vector<BYTE> want(static_cast<size_t>(w) * h * 4);
        GetBitmapBits(source, static_cast<LONG>(want.size()), want.data());
        for (int i = 0; i < 5; ++i) {
            // Gives all five transitions one signature; the rectangles take no step length, so n
            // is dropped for them.
            auto run = [&](HDC dc, HBITMAP b, int n) { return i < 4 ? strips[i](dc, b, n, 0) : rectangles(dc, b, 0); };
            REQUIRE(i < 4 ? strips[i] != nullptr : rectangles != nullptr);
            Canvas canvas(w, h);
            CHECK(run(canvas.dc, source, len) != 0);
            // The canvas bitmap is out of the context while its bits are read, and is selected
            // again for the refused calls below.
            SelectObject(canvas.dc, canvas.old);
            std::vector<BYTE> got(want.size());
            GetBitmapBits(canvas.bitmap, static_cast<LONG>(got.size()), got.data());
            if (got != want)
                harness::Fail(__FILE__, __LINE__,
                              "transition " + std::to_string(i) + " on " + std::to_string(w) + "x" +
                                  std::to_string(h) + "/" + std::to_string(len) + " left pixels hidden");
            SelectObject(canvas.dc, canvas.bitmap);
            CHECK_EQ(run(nullptr, source, len), 0);
            CHECK_EQ(run(canvas.dc, nullptr, len), 0);
            // A step length of 0 must be refused; the rectangles have no such argument and are
            // left out.
            if (i < 4) CHECK_EQ(run(canvas.dc, source, 0), 0);
        }
        DeleteObject(source);
    }
}

}  // namespace
