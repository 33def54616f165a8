// DIB information, copies and inversion on real global memory.
#include "harness.h"
#include "support/dib_builder.h"

#include <vector>

using namespace testing_support;

namespace {

TEST_CASE(Core, ColorCountsAndBitsOffset) {
    auto colors = EXPORT(GetColorsInPalette);
    auto bits = EXPORT(GetDIBBits);
    REQUIRE(colors && bits);
    struct Case {
        WORD bits;
        DWORD clr_used;
        DWORD count;
    } cases[] = {{1, 0, 2}, {4, 0, 16}, {8, 0, 256}, {8, 20, 20}, {24, 0, 0}, {16, 0, 65536}, {24, 7, 7}};
    for (const Case& c : cases) {
        BITMAPINFOHEADER bih{};
        bih.biSize = 40;
        bih.biBitCount = c.bits;
        bih.biClrUsed = c.clr_used;
        CHECK_EQ(colors(&bih), c.count);
        CHECK_EQ(bits(&bih) - reinterpret_cast<BYTE*>(&bih), static_cast<ptrdiff_t>(40 + 4 * c.count));
    }
}

TEST_CASE(Core, UnreadableHeaderGivesNothingWithoutBox) {
    BoxRecorder boxes;
    CHECK(EXPORT(GetDIBBits)(nullptr) == nullptr);
    CHECK_EQ(EXPORT(GetColorsInPalette)(nullptr), DWORD{0});
    const auto* low = reinterpret_cast<const BITMAPINFOHEADER*>(uintptr_t{16});
    CHECK_EQ(EXPORT(GetColorsInPalette)(low), DWORD{0});
    CHECK(EXPORT(GetDIBBits)(low) == nullptr);
    // A header that runs from a committed page into a reserved one.
    auto* region = static_cast<BYTE*>(VirtualAlloc(nullptr, 8192, MEM_RESERVE, PAGE_NOACCESS));
    REQUIRE(region && VirtualAlloc(region, 4096, MEM_COMMIT, PAGE_READWRITE));
    const auto* edge = reinterpret_cast<const BITMAPINFOHEADER*>(region + 4096 - 20);
    CHECK_EQ(EXPORT(GetColorsInPalette)(edge), DWORD{0});
    CHECK(EXPORT(GetDIBBits)(edge) == nullptr);
    VirtualFree(region, 0, MEM_RELEASE);
    CHECK(boxes.boxes.empty());
}

TEST_CASE(Core, InfoFunctionsReadHeader) {
    DibGuard d(MakeDib({.width = 7, .height = 3, .bits = 8}));
    CHECK_EQ(EXPORT(GetDIBWidth)(d), 7);
    CHECK_EQ(EXPORT(GetDIBHeight)(d), 3);
    CHECK_EQ(EXPORT(GetDIBBitPerPixel)(d), 8);
    CHECK_EQ(EXPORT(DIBGetVersion)(), WORD{4096});
    // The block is left unlocked.
    CHECK_EQ(GlobalFlags(d) & GMEM_LOCKCOUNT, UINT{0});
}

TEST_CASE(Core, NullHandleReportsAndGivesZero) {
    BoxRecorder boxes;
    CHECK_EQ(EXPORT(GetDIBWidth)(nullptr), 0);
    CHECK_EQ(EXPORT(GetDIBHeight)(nullptr), 0);
    CHECK_EQ(EXPORT(GetDIBBitPerPixel)(nullptr), 0);
    CHECK(EXPORT(CopyDIB)(nullptr) == nullptr);
    CHECK(boxes.texts() == (std::vector<std::string>{"GetDIBWidth: No dib present!", "GetDIBHeight: No dib present!",
                                                     "GetDIBBitPerPixel: No dib present!", "CopyDIB: No dib present!"}));
    for (auto& b : boxes.boxes) {
        CHECK_EQ(b.caption, std::string("TESKOR16-32.DLL"));
        CHECK_EQ(b.style, UINT{MB_TASKMODAL | MB_ICONWARNING});
    }
}

TEST_CASE(Core, BlockSmallerThanHeaderIsRefused) {
    BoxRecorder boxes;
    DibGuard tiny(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 12));
    CHECK_EQ(EXPORT(GetDIBWidth)(tiny), 0);
    // A movable block of no bytes cannot be locked at all.
    DibGuard empty(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 0));
    CHECK(EXPORT(CopyDIB)(empty) == nullptr);
    CHECK(boxes.texts() == (std::vector<std::string>{"GetDIBWidth: DIB does not fit its memory block!",
                                                     "CopyDIB: DIB does not fit its memory block!"}));
}

TEST_CASE(Core, CopyTakesWholeBlockIndependently) {
    // Odd block sizes: the copy has exactly the source's GlobalSize.
    for (size_t extra : {size_t{0}, size_t{1}, size_t{9}, size_t{4093}}) {
        DibGuard src(MakeDib({.width = 3, .height = 2, .bits = 24, .extra = extra}));
        Edit(src, [&](BYTE* p) {
            for (size_t i = 40; i < 40 + 16 + extra; ++i) p[i] = static_cast<BYTE>(i * 7);
        });
        DibGuard copy(EXPORT(CopyDIB)(src));
        REQUIRE(copy.h);
        CHECK(copy.h != src.h);
        CHECK_EQ(GlobalSize(copy), GlobalSize(src));
        CHECK(Bytes(copy) == Bytes(src));
        CHECK((GlobalFlags(copy) & GMEM_DISCARDABLE) == 0);
        Edit(copy, [](BYTE* p) { p[50] ^= 0xFF; });
        CHECK(Bytes(copy) != Bytes(src));
    }
}

TEST_CASE(Core, InvertTwentyFourBitsWithPadding) {
    DibGuard d(MakeDib24(2, 2, [](LONG, LONG, BYTE* p) {
        p[0] = 0;
        p[1] = 10;
        p[2] = 255;
    }));
    CHECK_EQ(EXPORT(QVInvert)(d), 1);
    auto b = Bytes(d);
    for (int y = 0; y < 2; ++y) {
        const BYTE* row = &b[40 + 8 * y];
        CHECK_EQ(row[0], BYTE{255});
        CHECK_EQ(row[1], BYTE{245});
        CHECK_EQ(row[2], BYTE{0});
        CHECK_EQ(row[6], BYTE{255});
        CHECK_EQ(row[7], BYTE{255});
    }
    CHECK_EQ(b[0], BYTE{40});
}

TEST_CASE(Core, InvertPaletteTableOnly) {
    DibGuard d(MakeDib({.width = 4, .height = 1, .bits = 8, .clr_used = 3}));
    Edit(d, [](BYTE* p) {
        p[40] = 1;
        p[52] = 7;
    });
    EXPORT(QVInvert)(d);
    auto b = Bytes(d);
    CHECK_EQ(b[40], BYTE{254});
    CHECK_EQ(b[43], BYTE{255});
    CHECK_EQ(b[51], BYTE{255});
    CHECK_EQ(b[52], BYTE{7});
}

TEST_CASE(Core, InvertTwiceRestoresAndKeepsPartWord) {
    DibGuard d(MakeDib({.width = 9, .height = 2, .bits = 1, .extra = 3}));
    Edit(d, [](BYTE* p) { p[48] = 0x5A; });
    const auto before = Bytes(d);
    EXPORT(QVInvert)(d);
    auto mid = Bytes(d);
    CHECK_EQ(mid[48], BYTE{0xA5});
    CHECK_EQ(mid[mid.size() - 1], before[before.size() - 1]);
    EXPORT(QVInvert)(d);
    CHECK(Bytes(d) == before);
}

TEST_CASE(Core, InvertRefusesTableBeyondBlock) {
    DibGuard d(MakeDib({.width = 1, .height = 1, .bits = 8, .table = 2}));
    const auto before = Bytes(d);
    CHECK_EQ(EXPORT(QVInvert)(d), 0);
    CHECK(Bytes(d) == before);
}

}  // namespace
