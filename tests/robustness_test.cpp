// Hostile and odd input: depths and compressions the library does not take,
// sizes that overflow or amplify memory, and the library's own results fed
// back to it.
#include "core/dib.h"
#include "support/dib_builder.h"
#include "support/leak_check.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// A 1x1 DIB of the given depth whose block holds a full table.
HGLOBAL OddDib(WORD bits, DWORD compression = 0) {
    DibSpec s;
    s.width = 3;
    s.height = 2;
    s.bits = bits;
    s.table = 256;
    s.compression = compression;
    s.size_image = 64;
    s.extra = 64;
    return MakeDib(s);
}

HDC MemoryDc() {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    return dc;
}

// Every entry point that hands a DIB to the device, with its failure value
// as a number and its reporting name (empty: reports nothing).
struct DeviceEntry {
    const char* name;
    const char* reports;
    long long (*call)(HGLOBAL dib, HDC dc);
};

long long Del(HGDIOBJ h) {
    if (h) DeleteObject(h);
    return h != nullptr;
}

const DeviceEntry kDeviceEntries[] = {
    {"DibtoDdb2", "", [](HGLOBAL d, HDC) { return Del(DibtoDdb2(d, nullptr)); }},
    {"IDIBtoDDB", "DIBtoDDB", [](HGLOBAL d, HDC) { return Del(IDIBtoDDB(d, nullptr)); }},
    {"DrawDIB", "DrawDIB", [](HGLOBAL d, HDC dc) { return static_cast<long long>(DrawDIB(dc, d, nullptr, 0, 0)); }},
    {"StretchDIB", "StretchDIB",
     [](HGLOBAL d, HDC dc) { return static_cast<long long>(StretchDIB(dc, d, nullptr, 0, 0, 5, 5)); }},
    {"CreateDIBPalette", "CreateDIBPalette", [](HGLOBAL d, HDC) { return Del(CreateDIBPalette(d)); }},
};

TEST(Robustness, DepthsAndCompressionsNoDeviceTakesAreRefused) {
    LeakCheck leaks;
    HDC dc = MemoryDc();
    HBITMAP target = CreateCompatibleBitmap(dc, 8, 8);
    HGDIOBJ old = SelectObject(dc, target);
    struct Odd {
        WORD bits;
        DWORD compression;
    };
    const Odd odd[] = {{0, 0}, {2, 0}, {3, 0}, {7, 0}, {33, 0}, {8, 1}, {4, 2}, {32, 3}, {24, 1}};
    for (const DeviceEntry& e : kDeviceEntries)
        for (const Odd& o : odd) {
            // A palette comes from the table whatever the rows' coding.
            if (o.compression && std::string(e.name) == "CreateDIBPalette") continue;
            const std::string where = std::string(e.name) + " bits=" + std::to_string(o.bits) +
                                      " compression=" + std::to_string(o.compression);
            DibGuard dib(OddDib(o.bits, o.compression));
            const std::vector<BYTE> before = Bytes(dib);
            BoxRecorder boxes;
            EXPECT_EQ(e.call(dib, dc), 0) << where;
            if (*e.reports) {
                ASSERT_EQ(boxes.texts().size(), 1u) << where;
                EXPECT_EQ(boxes.texts()[0], std::string(e.reports) + ": Unsupported DIB format!") << where;
            } else {
                EXPECT_TRUE(boxes.texts().empty()) << where;
            }
            EXPECT_EQ(Bytes(dib), before) << where;
        }
    SelectObject(dc, old);
    DeleteObject(target);
    DeleteDC(dc);
    leaks.expect_same("odd depths");
}

TEST(Robustness, GrayDibTakesOnlyTheDepthsItDefines) {
    for (WORD bits : {0, 2, 3, 7, 16, 32, 33}) {
        DibGuard dib(OddDib(bits));
        BoxRecorder boxes;
        EXPECT_EQ(GrayDIB(dib), nullptr) << bits;
        EXPECT_EQ(boxes.texts(), std::vector<std::string>{"GrayDIB: Unsupported DIB format!"}) << bits;
    }
}

TEST(Robustness, CopyDibRefusesBlocksTooSmallForAHeader) {
    for (size_t size : {1, 12, 39}) {
        DibGuard block(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size));
        BoxRecorder boxes;
        EXPECT_EQ(CopyDIB(block), nullptr) << size;
        EXPECT_EQ(boxes.texts(), std::vector<std::string>{"CopyDIB: DIB does not fit its memory block!"}) << size;
    }
    DibGuard block(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40));
    DibGuard copy(CopyDIB(block));
    EXPECT_NE(copy.h, nullptr);
}

// A huge 0-bit picture in a small block used to reach the device, which
// allocated a bitmap of its whole size.
TEST(Robustness, ZeroBitPictureIsRefusedBeforeTheDeviceAllocates) {
    LeakCheck leaks;
    {
        DibGuard dib(OddDib(0));
        Edit(dib, [](BYTE* p) {
            auto* h = reinterpret_cast<BITMAPINFOHEADER*>(p);
            h->biWidth = 20000;
            h->biHeight = 20000;
        });
        BoxRecorder boxes;
        EXPECT_EQ(IDIBtoDDB(dib, nullptr), nullptr);
        EXPECT_EQ(DibtoDdb2(dib, nullptr), nullptr);
    }
    leaks.expect_same("0-bit");
}

// Every DIB the library makes is taken back by every function that takes
// its depth: device bitmaps read at every screen depth, each conversion,
// the grey conversion, the reducer and the effects, fed to the device
// bridge, drawing, palettes, copies, conversions and effects.
TEST(Robustness, DibsMadeByTheLibraryAreTakenBack) {
    LeakCheck leaks;
    std::vector<std::pair<std::string, HGLOBAL>> made;
    {
        DibGuard rgb(MakeDib24(7, 5, [](LONG x, LONG y, BYTE* p) {
            p[0] = static_cast<BYTE>(x * 36);
            p[1] = static_cast<BYTE>(y * 60);
            p[2] = static_cast<BYTE>((x + y) * 20);
        }));
        for (int depth : {1, 4, 8, 16, 24, 32}) {
            SetScreenBitsPerPixel(depth);
            HBITMAP bmp = IDIBtoDDB(rgb, nullptr);
            for (UINT bits : {0u, 1u, 4u, 8u, 24u})
                made.push_back({"IDDBtoDIB screen " + std::to_string(depth) + " bits " + std::to_string(bits),
                                IDDBtoDIB(bmp, nullptr, bits)});
            DeleteObject(bmp);
        }
        SetScreenBitsPerPixel(32);
        RECT area{1, 1, 6, 4};
        const std::pair<const char*, HGLOBAL> more[] = {
            {"DIB24To1", DIB24To1(rgb)}, {"DIB24To4", DIB24To4(rgb)}, {"DIB24To8", DIB24To8(rgb, 0)},
            {"DIB24To8 plain", DIB24To8(rgb, 5)}, {"GrayDIB", GrayDIB(rgb)}, {"CopyDIB", CopyDIB(rgb)},
            {"Blur", Blur(rgb, 3, &area, nullptr)}, {"Engrave", Engrave(rgb, 2, nullptr, nullptr)},
            {"Better", Better(rgb, 3, &area, nullptr)}, {"Bled", Bled(rgb, 50, &area, nullptr)}};
        for (const auto& [name, dib] : more) made.push_back({name, dib});
    }
    // Conversions of what the narrowing steps made.
    using Convert = std::pair<const char*, DibHandle(WINAPI*)(DibHandle)>;
    const Convert from1[] = {{"DIB1To4", DIB1To4}, {"DIB1To8", DIB1To8}, {"DIB1To24", DIB1To24}};
    const Convert from4[] = {{"DIB4To8", DIB4To8}, {"DIB4To24", DIB4To24}, {"DIB4To1", DIB4To1}};
    const Convert from8[] = {{"DIB8To24", DIB8To24}, {"DIB8To1", DIB8To1}, {"DIB8To4", DIB8To4}};
    const size_t first = made.size();
    for (size_t i = 0; i < first; ++i) {
        const int bits = Header(made[i].second).biBitCount;
        const std::string from = made[i].first + " then ";
        const std::span<const Convert> steps = bits == 1 ? std::span<const Convert>(from1)
                                               : bits == 4 ? std::span<const Convert>(from4)
                                               : bits == 8 ? std::span<const Convert>(from8)
                                                           : std::span<const Convert>();
        for (const auto& [n, f] : steps) made.push_back({from + n, f(made[i].second)});
    }
    HDC dc = MemoryDc();
    HBITMAP target = CreateCompatibleBitmap(dc, 8, 8);
    HGDIOBJ old = SelectObject(dc, target);
    for (auto& [name, dib] : made) {
        ASSERT_NE(dib, nullptr) << name;
        const BITMAPINFOHEADER h = Header(dib);
        BoxRecorder boxes;
        EXPECT_TRUE(Del(IDIBtoDDB(dib, nullptr))) << name;
        EXPECT_TRUE(Del(DibtoDdb2(dib, nullptr))) << name;
        EXPECT_EQ(DrawDIB(dc, dib, nullptr, 0, 0), 1) << name;
        EXPECT_EQ(StretchDIB(dc, dib, nullptr, 0, 0, 3, 3), 1) << name;
        // A table gives a palette, 24 bits the cube; 16 and 32 bits none.
        EXPECT_EQ(Del(CreateDIBPalette(dib)) != 0, h.biBitCount <= 8 || h.biBitCount == 24) << name;
        DibGuard copy(CopyDIB(dib));
        EXPECT_NE(copy.h, nullptr) << name;
        if (h.biBitCount == 1 || h.biBitCount == 4 || h.biBitCount == 8 || h.biBitCount == 24) {
            DibGuard grey(GrayDIB(dib));
            EXPECT_NE(grey.h, nullptr) << name;
        }
        if (h.biBitCount == 24) {
            RECT whole{0, 0, h.biWidth, h.biHeight};
            DibGuard blurred(Blur(dib, 3, &whole, nullptr));
            EXPECT_NE(blurred.h, nullptr) << name;
            DibGuard reduced(DIB24To8(dib, 5));
            EXPECT_NE(reduced.h, nullptr) << name;
        }
        EXPECT_TRUE(boxes.texts().empty()) << name << ": " << (boxes.texts().empty() ? "" : boxes.texts()[0]);
        GlobalFree(dib);
    }
    SelectObject(dc, old);
    DeleteObject(target);
    DeleteDC(dc);
    leaks.expect_same("round trips");
}

// Row lengths past 2^31 bytes used to wrap to a few bytes, which later
// transfers then overran.
TEST(Robustness, DeviceBitmapsWhoseRowsPassTwoGigabytesAreRefused) {
    LeakCheck leaks;
    EXPECT_EQ(CreateBitmap(0x40000001, 1, 1, 32, nullptr), nullptr);
    EXPECT_EQ(CreateBitmap(0x7FFFFFFF, 1, 1, 24, nullptr), nullptr);
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(CreateCompatibleBitmap(screen, 0x40000001, 1), nullptr);
    ReleaseDC(nullptr, screen);
    // A 1-bit row of 2^31 - 1 pixels is 256 MB: still a bitmap.
    HBITMAP wide = CreateBitmap(0x7FFFFFFF, 1, 1, 1, nullptr);
    EXPECT_NE(wide, nullptr);
    DeleteObject(wide);
    leaks.expect_same("wide bitmaps");
}

// Extents of the whole int range, INT_MIN included, on a small target: the
// work and the memory are those of what is drawn.
TEST(Robustness, HugeAndMostNegativeExtentsDrawOnlyWhatIsVisible) {
    LeakCheck leaks;
    {
        DibGuard dib(MakeDib24(4, 3, [](LONG x, LONG y, BYTE* p) {
            p[0] = static_cast<BYTE>(40 * x);
            p[1] = static_cast<BYTE>(60 * y);
            p[2] = 200;
        }));
        HDC dc = MemoryDc();
        HBITMAP target = CreateCompatibleBitmap(dc, 16, 16);
        HGDIOBJ old = SelectObject(dc, target);
        HBITMAP bmp = IDIBtoDDB(dib, nullptr);
        ASSERT_NE(bmp, nullptr);
        const int extents[][2] = {{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MIN, 5}, {7, INT_MAX}, {-1, -1}};
        for (const auto& e : extents) {
            EXPECT_EQ(StretchDIB(dc, dib, nullptr, 3, 3, e[0], e[1]), 1);
            EXPECT_EQ(StretchDDB(dc, bmp, nullptr, 3, 3, e[0], e[1]), 1);
            EXPECT_EQ(StretchDIB(dc, dib, nullptr, INT_MIN, INT_MAX, e[0], e[1]), 1);
            EXPECT_EQ(StretchDDB(dc, bmp, nullptr, INT_MAX, INT_MIN, e[0], e[1]), 1);
        }
        HDC src = MemoryDc();
        HGDIOBJ src_old = SelectObject(src, bmp);
        EXPECT_TRUE(BitBlt(dc, 0, 0, INT_MAX, INT_MAX, src, 0, 0, SRCCOPY));
        EXPECT_TRUE(StretchBlt(dc, 0, 0, 16, 16, src, INT_MIN / 2, INT_MIN / 2, INT_MAX, INT_MAX, SRCCOPY));
        SelectObject(src, src_old);
        DeleteDC(src);
        // Transitions with steps far larger than the picture.
        EXPECT_TRUE(FXSkipHorizontal(dc, bmp, INT_MAX, 0));
        EXPECT_TRUE(FXSkipVertical(dc, bmp, INT_MAX, 0));
        FXSkipDiagonalSquares(dc, bmp, 0x40000000, 0);
        DeleteObject(bmp);
        SelectObject(dc, old);
        DeleteObject(target);
        DeleteDC(dc);
    }
    leaks.expect_same("huge extents");
}

// The diagonal bands of a very wide, one-row bitmap: clip regions are made
// for the rows of the surface they clip, not for the band's whole height.
TEST(Robustness, DiagonalBandsOfAVeryWideBitmap) {
    LeakCheck leaks;
    {
        HDC dc = MemoryDc();
        HBITMAP target = CreateCompatibleBitmap(dc, 64, 1);
        HGDIOBJ old = SelectObject(dc, target);
        HBITMAP wide = CreateBitmap(0x7FFFFFF0, 1, 1, 1, nullptr);
        ASSERT_NE(wide, nullptr);
        FXSkipDiagonals(dc, wide, 0x20000000, 0);
        DeleteObject(wide);
        SelectObject(dc, old);
        DeleteObject(target);
        DeleteDC(dc);
    }
    leaks.expect_same("wide diagonals");
}

// The pointer functions see the block behind a locked pointer: a header or
// table past its end is not read.
TEST(Robustness, PointerFunctionsStayInsideTheLockedBlock) {
    for (size_t size : {1, 12, 39}) {
        DibGuard block(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size));
        auto* p = static_cast<const BITMAPINFOHEADER*>(GlobalLock(block));
        EXPECT_EQ(GetColorsInPalette(p), 0u) << size;
        EXPECT_EQ(GetDIBBits(p), nullptr) << size;
        GlobalUnlock(block);
    }
    DibSpec shortTable;
    shortTable.bits = 8;
    shortTable.table = 2;  // 256 entries claimed, 2 in the block
    DibGuard dib(MakeDib(shortTable));
    auto* p = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib));
    EXPECT_EQ(GetColorsInPalette(p), 0u);
    EXPECT_EQ(GetDIBBits(p), nullptr);
    GlobalUnlock(dib);
    DibSpec full;
    full.bits = 4;
    DibGuard good(MakeDib(full));
    p = static_cast<const BITMAPINFOHEADER*>(GlobalLock(good));
    EXPECT_EQ(GetColorsInPalette(p), 16u);
    EXPECT_EQ(GetDIBBits(p), reinterpret_cast<const BYTE*>(p) + 40 + 64);
    GlobalUnlock(good);
    // Memory outside every block: the header alone is checked.
    BITMAPINFOHEADER local{};
    local.biSize = 40;
    local.biBitCount = 1;
    EXPECT_EQ(GetColorsInPalette(&local), 2u);
}

// A header of `bits` per pixel with the given sizes in a block of 40 bytes
// plus a table: no pixel row needs a byte.
HGLOBAL EmptyDib(LONG w, LONG h, WORD bits) {
    DibSpec layout;
    layout.width = 0;
    layout.height = 0;
    layout.bits = bits;
    layout.size_image = 0;
    HGLOBAL dib = MakeDib(layout);
    Edit(dib, [&](BYTE* p) {
        auto* hdr = reinterpret_cast<BITMAPINFOHEADER*>(p);
        hdr->biWidth = w;
        hdr->biHeight = h;
    });
    return dib;
}

int g_progress_calls = 0;
short __cdecl CountProgress(int) {
    ++g_progress_calls;
    return 1;
}

// 2^31 - 1 rows of no pixels: the effects and converters return at once
// instead of walking every empty row.
TEST(Robustness, PicturesWithoutColumnsAreNotWalkedRowByRow) {
    LeakCheck leaks;
    {
        DibGuard dib(EmptyDib(0, INT_MAX, 24));
        RECT whole{0, 0, 0, INT_MAX};
        g_progress_calls = 0;
        DibGuard blurred(Blur(dib, 5, &whole, CountProgress));
        EXPECT_NE(blurred.h, nullptr);
        EXPECT_LE(g_progress_calls, 1);
        for (auto* effect : {Better, Bled}) {
            DibGuard out(effect(dib, 3, &whole, CountProgress));
            EXPECT_NE(out.h, nullptr);
        }
        DibGuard engraved(Engrave(dib, 4, nullptr, nullptr));
        EXPECT_NE(engraved.h, nullptr);
        for (auto* convert : {DIB24To1, DIB24To4, GrayDIB}) {
            DibGuard out(convert(dib));
            ASSERT_NE(out.h, nullptr);
            EXPECT_EQ(Header(out).biHeight, INT_MAX);
            EXPECT_EQ(Header(out).biSizeImage, 0u);
        }
        for (WORD bits : {1, 4, 8}) {
            DibGuard palette(EmptyDib(0, INT_MAX, bits));
            DibGuard wide(bits == 1 ? DIB1To24(palette) : bits == 4 ? DIB4To24(palette) : DIB8To24(palette));
            EXPECT_NE(wide.h, nullptr) << bits;
        }
        // These give no progress per row: a walk of the rows shows as time
        // (seconds each; a call that skips them takes microseconds).
        auto quick = [](const char* name, auto call) {
            const auto start = std::chrono::steady_clock::now();
            const auto result = call();
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << name;
            return result;
        };
        EXPECT_EQ(quick("QVMirror", [&] { return QVMirror(dib, 1, 1); }), 1);
        EXPECT_EQ(quick("QVBrightness", [&] { return QVBrightness(dib, -3); }), 1);
        EXPECT_EQ(quick("QVGamma", [&] { return QVGamma(dib, 3); }), 1);
        DibGuard screened(quick("HToneImage", [&] { return HToneImage(dib, 3, 45.0f, 0, nullptr); }));
        EXPECT_NE(screened.h, nullptr);
        DibGuard overlay(MakeDib24(2, 2, [](LONG, LONG, BYTE* p) { p[0] = p[1] = p[2] = 200; }));
        DibGuard merged(quick("MergeDib", [&] { return MergeDib(dib, overlay, 1, 2, 3, 0, 0); }));
        EXPECT_NE(merged.h, nullptr);
        // The copy clears the bits past the width of 1-bit rows.
        DibGuard mono(EmptyDib(0, INT_MAX, 1));
        DibGuard copied(quick("QVImageCopy", [&] { return QVImageCopy(mono, 0, 0, nullptr, 0); }));
        ASSERT_NE(copied.h, nullptr);
        EXPECT_EQ(Header(copied).biHeight, INT_MAX);
    }
    leaks.expect_same("empty pictures");
}

// A resampling copy of a 0-bit picture 1,229,539,657 columns wide: its rows
// hold no byte, yet the copy used to plan 4.9 GB of source columns.  Run
// with the address space limited to 1 GB.
[[noreturn]] void CopyOfNoBitsUnderOneGigabyte() {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = rlim_t{1} << 30;
    setrlimit(RLIMIT_AS, &limit);
    // The header and the one table entry a 0-bit picture is counted to have.
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 44);
    auto* hdr = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
    hdr->biSize = 40;
    hdr->biWidth = 1229539657;
    hdr->biHeight = 9;
    hdr->biPlanes = 1;
    GlobalUnlock(dib);
    HGLOBAL copy = QVImageCopy(dib, 0, 4, nullptr, 0);
    std::exit(copy && GetDIBWidth(copy) == 1229539657 && GetDIBHeight(copy) == 4 ? 0 : 1);
}

TEST(Robustness, CopyOfAPictureWithoutBitsPlansNoColumns) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs an unlimited address space";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(CopyOfNoBitsUnderOneGigabyte(), ::testing::ExitedWithCode(0), "");
#endif
}

// A picture of no rows but 178,956,968 columns (the widest whose 24-bit row
// length fits 32 bits): Engrave used to allocate 4 GB of column sums before
// looking at the rows.  Run with the address space limited to 1 GB.
[[noreturn]] void EngraveRowlessUnderOneGigabyte() {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = rlim_t{1} << 30;
    setrlimit(RLIMIT_AS, &limit);
    HGLOBAL dib = EmptyDib(178956968, 0, 24);
    HGLOBAL engraved = Engrave(dib, 4, nullptr, nullptr);
    std::exit(engraved && Bytes(engraved) == Bytes(dib) ? 0 : 1);
}

TEST(Robustness, EngraveOfARowlessPictureAllocatesNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer needs an unlimited address space";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(EngraveRowlessUnderOneGigabyte(), ::testing::ExitedWithCode(0), "");
#endif
}

}  // namespace
