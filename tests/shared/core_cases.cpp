// DIB information, copies and inversion: the cases both builds must pass.
#include "shared/checks.h"
#include "shared/core_cases.h"
#include "support/dib_builder.h"
#include "support/gdi_helpers.h"

#include <cstring>
#include <vector>

using namespace testing_support;

namespace {

SHARED_CASE(Core, ExportedColourCountsAndBitsOffset) {
    auto colors = SHARED_EXPORT(GetColorsInPalette);
    auto bits = SHARED_EXPORT(GetDIBBits);
    SHARED_REQUIRE(colors && bits);
    for (const auto& c : shared_cases::kColourCounts) {
        shared_cases::Scope scope(std::to_string(c.bits) + " bits, biClrUsed " + std::to_string(c.clr_used));
        BITMAPINFOHEADER bih{};
        bih.biSize = 40;
        bih.biBitCount = c.bits;
        bih.biClrUsed = c.clr_used;
        SHARED_CHECK_EQ(colors(&bih), c.exported);
        SHARED_CHECK_EQ(bits(&bih) - reinterpret_cast<BYTE*>(&bih), static_cast<ptrdiff_t>(40 + 4 * c.exported));
    }
}

SHARED_CASE(Core, InfoFunctionsReadTheHeaderAndLeaveItUnlocked) {
    DibGuard d(MakeDib({.width = 7, .height = 3, .bits = 8}));
    SHARED_CHECK_EQ(SHARED_EXPORT(GetDIBWidth)(d), 7);
    SHARED_CHECK_EQ(SHARED_EXPORT(GetDIBHeight)(d), 3);
    SHARED_CHECK_EQ(SHARED_EXPORT(GetDIBBitPerPixel)(d), 8);
    SHARED_CHECK_EQ(SHARED_EXPORT(DIBGetVersion)(), WORD{4096});
    SHARED_CHECK(IsUnlocked(d));
    // The 16-bit field is widened without sign.
    Edit(d, [](BYTE* p) { reinterpret_cast<BITMAPINFOHEADER*>(p)->biBitCount = 0x8018; });
    SHARED_CHECK_EQ(SHARED_EXPORT(GetDIBBitPerPixel)(d), 0x8018);
}

SHARED_CASE(Core, NullHandleReportsAndGivesZero) {
    BoxRecorder boxes;
    SHARED_CHECK_EQ(SHARED_EXPORT(GetDIBWidth)(nullptr), 0);
    SHARED_CHECK_EQ(SHARED_EXPORT(GetDIBHeight)(nullptr), 0);
    SHARED_CHECK_EQ(SHARED_EXPORT(GetDIBBitPerPixel)(nullptr), 0);
    SHARED_CHECK(SHARED_EXPORT(CopyDIB)(nullptr) == nullptr);
    SHARED_CHECK(boxes.texts() == (std::vector<std::string>{"GetDIBWidth: No dib present!", "GetDIBHeight: No dib present!",
                                                            "GetDIBBitPerPixel: No dib present!",
                                                            "CopyDIB: No dib present!"}));
    for (auto& b : boxes.boxes) {
        SHARED_CHECK_EQ(b.caption, std::string("TESKOR16-32.DLL"));
        SHARED_CHECK_EQ(b.style, UINT{0x2030});  // task-modal warning
    }
}

SHARED_CASE(Core, BlockSmallerThanHeaderIsRefused) {
    BoxRecorder boxes;
    DibGuard tiny(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 12));
    SHARED_CHECK_EQ(SHARED_EXPORT(GetDIBWidth)(tiny), 0);
    // A movable block of no bytes cannot be locked at all.
    DibGuard empty(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 0));
    SHARED_CHECK(SHARED_EXPORT(CopyDIB)(empty) == nullptr);
    SHARED_CHECK(boxes.texts() == (std::vector<std::string>{"GetDIBWidth: DIB does not fit its memory block!",
                                                            "CopyDIB: DIB does not fit its memory block!"}));
}

SHARED_CASE(Core, CopyTakesTheWholeBlockIndependently) {
    // Odd block sizes: the copy has exactly the source's GlobalSize.
    for (size_t extra : {size_t{0}, size_t{1}, size_t{9}, size_t{4093}}) {
        shared_cases::Scope scope("extra " + std::to_string(extra));
        DibGuard src(MakeDib({.width = 3, .height = 2, .bits = 24, .extra = extra}));
        Edit(src, [&](BYTE* p) {
            for (size_t i = 40; i < 40 + 16 + extra; ++i) p[i] = static_cast<BYTE>(i * 7);
        });
        DibGuard copy(SHARED_EXPORT(CopyDIB)(src));
        SHARED_REQUIRE(copy.h);
        SHARED_CHECK(copy.h != src.h);
        SHARED_CHECK_EQ(GlobalSize(copy), GlobalSize(src));
        SHARED_CHECK(Bytes(copy) == Bytes(src));
        Edit(copy, [](BYTE* p) { p[50] ^= 0xFF; });
        SHARED_CHECK(Bytes(copy) != Bytes(src));
        SHARED_CHECK(IsUnlocked(src));
    }
}

// In-place inversion: a layout, the bytes set in it, and the bytes expected
// afterwards (offsets below 0 count from the block's end).
struct Byte {
    long offset;
    BYTE value;
};
struct InvertCase {
    const char* name;
    DibSpec layout;
    std::vector<Byte> set, expect;
    int result;
};

SHARED_CASE(Core, InvertInPlace) {
    const InvertCase cases[] = {
        // 24 bits: every byte from the first row on, padding included; the
        // header stays.
        {"24 bits with padding",
         {.width = 2, .height = 2, .bits = 24},
         {{40, 0}, {41, 10}, {42, 255}, {48, 0}, {49, 10}, {50, 255}},
         {{0, 40}, {40, 255}, {41, 245}, {42, 0}, {46, 255}, {47, 255}, {48, 255}, {49, 245}, {50, 0}, {55, 255}},
         1},
        // Palette pictures: whole table words, the reserved byte too; the
        // indices stay.
        {"8-bit table of three",
         {.width = 4, .height = 1, .bits = 8, .clr_used = 3},
         {{40, 1}, {52, 7}},
         {{40, 254}, {43, 255}, {51, 255}, {52, 7}},
         1},
        // 1 bit: the words from the rows on (the table stays); a trailing
        // part word stays too.
        {"1 bit with three spare bytes",
         {.width = 9, .height = 2, .bits = 1, .extra = 3},
         {{48, 0x5A}},
         {{40, 0}, {48, 0xA5}, {55, 0xFF}, {-3, 0}, {-1, 0}},
         1},
        // 16 bits: no table, every word from the first byte after the header.
        {"16 bits", {.width = 2, .height = 1, .bits = 16}, {{40, 0x0F}}, {{0, 40}, {40, 0xF0}, {41, 0xFF}, {43, 0xFF}}, 1},
        // A table that claims 256 entries in a block of two: nothing changes.
        {"table beyond the block", {.width = 1, .height = 1, .bits = 8, .table = 2}, {{40, 3}}, {{40, 3}, {44, 0}}, 0},
    };
    for (const InvertCase& c : cases) {
        shared_cases::Scope scope(c.name);
        DibGuard d(MakeDib(c.layout));
        const long size = static_cast<long>(GlobalSize(d));
        auto at = [&](long offset) { return static_cast<size_t>(offset < 0 ? size + offset : offset); };
        Edit(d, [&](BYTE* p) {
            for (const Byte& b : c.set) p[at(b.offset)] = b.value;
        });
        const std::vector<BYTE> before = Bytes(d);
        SHARED_CHECK_EQ(SHARED_EXPORT(QVInvert)(d), c.result);
        const std::vector<BYTE> after = Bytes(d);
        for (const Byte& b : c.expect) {
            shared_cases::Scope byte("byte " + std::to_string(b.offset));
            SHARED_CHECK_EQ(after[at(b.offset)], b.value);
        }
        // Inverting twice restores the picture.
        SHARED_EXPORT(QVInvert)(d);
        SHARED_CHECK(Bytes(d) == before);
        SHARED_CHECK(IsUnlocked(d));
    }
}

}  // namespace
