// Resampling copy, rotation and mirroring.
#include "reduce/reduce.h"
#include "support/dib_builder.h"
#include "support/leak_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

// Pixel (x, y), y bottom-up, of a packed DIB at any of 1, 4, 8, 24 bits
// (24 bits: 0xRRGGBB).
unsigned Pixel(HGLOBAL dib, LONG x, LONG y) {
    const BITMAPINFOHEADER bih = Header(dib);
    const std::vector<BYTE> b = Bytes(dib);
    const BYTE* row = &b[BitsOffset(dib) + static_cast<size_t>(y) * PaddedStride(bih.biWidth, bih.biBitCount)];
    switch (bih.biBitCount) {
        case 24: return row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16;
        case 8: return row[x];
        case 4: return (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
        default: return (row[x / 8] >> (7 - x % 8)) & 1;
    }
}

void SetPixel(BYTE* base, const BITMAPINFOHEADER& bih, size_t bits_at, LONG x, LONG y, unsigned v) {
    BYTE* row = base + bits_at + static_cast<size_t>(y) * PaddedStride(bih.biWidth, bih.biBitCount);
    switch (bih.biBitCount) {
        case 24:
            row[3 * x] = static_cast<BYTE>(v);
            row[3 * x + 1] = static_cast<BYTE>(v >> 8);
            row[3 * x + 2] = static_cast<BYTE>(v >> 16);
            break;
        case 8: row[x] = static_cast<BYTE>(v); break;
        case 4: {
            const int shift = x % 2 ? 0 : 4;
            row[x / 2] = static_cast<BYTE>((row[x / 2] & ~(15 << shift)) | (v & 15) << shift);
            break;
        }
        default: {
            const int shift = 7 - x % 8;
            row[x / 8] = static_cast<BYTE>((row[x / 8] & ~(1 << shift)) | (v & 1) << shift);
        }
    }
}

// A DIB of any depth whose pixel (x, y) is f(x, y); the colour table holds
// varied entries.
HGLOBAL Make(LONG w, LONG h, WORD bits, const std::function<unsigned(LONG, LONG)>& f) {
    HGLOBAL dib = MakeDib({.width = w, .height = h, .bits = bits});
    const BITMAPINFOHEADER bih = Header(dib);
    const size_t at = BitsOffset(dib);
    Edit(dib, [&](BYTE* base) {
        for (size_t i = 40; i < at; ++i) base[i] = static_cast<BYTE>(i * 29 + 7);
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x) SetPixel(base, bih, at, x, y, f(x, y));
    });
    return dib;
}

// Pixels of the picture, bottom row first.
std::vector<std::vector<unsigned>> Pixels(HGLOBAL dib) {
    const BITMAPINFOHEADER bih = Header(dib);
    std::vector<std::vector<unsigned>> out(bih.biHeight, std::vector<unsigned>(bih.biWidth));
    for (LONG y = 0; y < bih.biHeight; ++y)
        for (LONG x = 0; x < bih.biWidth; ++x) out[y][x] = Pixel(dib, x, y);
    return out;
}

// Pixel rows with every byte, as the block holds them after the table.
std::vector<BYTE> Rows(HGLOBAL dib) {
    const std::vector<BYTE> b = Bytes(dib);
    return {b.begin() + static_cast<ptrdiff_t>(BitsOffset(dib)), b.end()};
}

std::vector<BYTE> Table(HGLOBAL dib) {
    const std::vector<BYTE> b = Bytes(dib);
    return {b.begin() + 40, b.begin() + static_cast<ptrdiff_t>(BitsOffset(dib))};
}

// ---- QVImageCopy ------------------------------------------------------------

TEST(ImageCopy, DuplicateKeepsTableAndRowsWithSizeImageZero) {
    std::mt19937 rng(3);
    for (WORD bits : {1, 4, 8, 24})
        for (LONG w : {1, 5, 13, 32}) {
            DibGuard src(Make(w, 3, bits, [&](LONG, LONG) { return static_cast<unsigned>(rng()); }));
            // Padding bytes of 8- and 24-bit rows are copied as they are.
            if (bits >= 8) Edit(src, [&](BYTE* p) { p[GlobalSize(src) - 1] = 0xA5; });
            DibGuard out(QVImageCopy(src, 0, 0, nullptr, 0));
            ASSERT_TRUE(out.h);
            BITMAPINFOHEADER a = Header(src), b = Header(out);
            EXPECT_EQ(b.biSizeImage, 0u);
            a.biSizeImage = 0;
            EXPECT_EQ(std::memcmp(&a, &b, 40), 0) << bits << " " << w;
            EXPECT_EQ(Table(out), Table(src));
            EXPECT_EQ(Rows(out), Rows(src)) << bits << " " << w;
        }
}

TEST(ImageCopy, DuplicateClearsBitsPastTheWidthOfPaletteRows) {
    for (WORD bits : {1, 4}) {
        DibGuard src(MakeDib({.width = 3, .height = 2, .bits = bits}));
        Edit(src, [&](BYTE* p) { std::memset(p + BitsOffset(src), 0xFF, 8); });
        DibGuard out(QVImageCopy(src, 0, 0, nullptr, 0));
        const std::vector<BYTE> rows = Rows(out);
        const BYTE first = bits == 1 ? 0xE0 : 0xFF;
        const BYTE second = bits == 1 ? 0x00 : 0xF0;
        EXPECT_EQ(rows, (std::vector<BYTE>{first, second, 0, 0, first, second, 0, 0})) << bits;
    }
}

// Source columns and rows a resize takes, worked by hand from the column
// and row accumulators (strict carries across, non-strict up).
struct Walk {
    LONG from, to;
    std::vector<LONG> taken;
};
const Walk kColumns[] = {
    {4, 2, {0, 2}},
    {4, 3, {0, 1, 2}},                 // q 1, r 1: the carry never exceeds 3
    {10, 4, {0, 2, 4, 7}},             // spans 2, 2, 3, 2
    {2, 5, {0, 0, 1, 1, 1}},           // counts 2, 2, then the rest to the last
    {3, 8, {0, 0, 1, 1, 1, 2, 2, 2}},  // counts 2, 3, 2 + 1
    {1, 4, {0, 0, 0, 0}},
};
const Walk kRows[] = {
    {5, 2, {0, 2}},
    {10, 4, {0, 2, 4, 7}},             // groups 2, 2, 3, 3
    {1, 3, {0, 0, 0}},
    {3, 8, {0, 0, 1, 1, 1, 2, 2, 2}},  // copies 2, 3, 3
    {4, 4, {0, 1, 2, 3}},
};

TEST(ImageCopy, ResizeTakesColumnsByThePlan) {
    for (WORD bits : {24, 8}) {
        for (const Walk& c : kColumns) {
            DibGuard src(Make(c.from, 2, bits, [](LONG x, LONG y) { return static_cast<unsigned>(x + 16 * y); }));
            DibGuard out(QVImageCopy(src, c.to, 0, nullptr, 0));
            ASSERT_TRUE(out.h);
            ASSERT_EQ(Header(out).biWidth, c.to);
            for (LONG j = 0; j < c.to; ++j) {
                EXPECT_EQ(Pixel(out, j, 0), static_cast<unsigned>(c.taken[j])) << bits << " " << c.from << "->" << c.to;
                EXPECT_EQ(Pixel(out, j, 1), static_cast<unsigned>(c.taken[j] + 16));
            }
        }
        for (const Walk& r : kRows) {
            DibGuard src(Make(3, r.from, bits, [](LONG x, LONG y) { return static_cast<unsigned>(x + 16 * y); }));
            DibGuard out(QVImageCopy(src, 2, r.to, nullptr, 0));
            ASSERT_TRUE(out.h);
            ASSERT_EQ(Header(out).biHeight, r.to);
            for (LONG i = 0; i < r.to; ++i)
                EXPECT_EQ(Pixel(out, 1, i), static_cast<unsigned>(1 + 16 * r.taken[i])) << bits << " " << r.from << "->" << r.to;
        }
    }
}

TEST(ImageCopy, RectangleRowsCountFromItsLowestRow) {
    // Rows 1 ... 5 from the top of an 8-row picture are bottom-up rows 6 ... 2;
    // shrinking them to 2 takes the rectangle's bottom-up rows 0 and 2.
    DibGuard src(Make(6, 8, 24, [](LONG x, LONG y) { return static_cast<unsigned>(x + 16 * y); }));
    RECT r{1, 1, 4, 5};  // columns 1 ... 4
    DibGuard out(QVImageCopy(src, 2, 2, &r, 0));
    EXPECT_EQ(Pixels(out), (std::vector<std::vector<unsigned>>{{1 + 16 * 2, 3 + 16 * 2}, {1 + 16 * 4, 3 + 16 * 4}}));
}

TEST(ImageCopy, PackedDepthsCountFromTheByteOfTheLeftEdge) {
    auto value = [](LONG x, LONG) { return static_cast<unsigned>(x); };
    // 4 bits, columns 3 ... 6 to width 2: counted from column 2, so
    // columns 2 and 4 (not 3 and 5); enlarged to 6 likewise from column 2.
    DibGuard nib(Make(8, 1, 4, value));
    RECT r{3, 0, 6, 0};
    DibGuard shrunk(QVImageCopy(nib, 2, 1, &r, 0));
    EXPECT_EQ(Pixels(shrunk)[0], (std::vector<unsigned>{2, 4}));
    DibGuard grown(QVImageCopy(nib, 6, 1, &r, 0));
    EXPECT_EQ(Pixels(grown)[0], (std::vector<unsigned>{2, 3, 4, 4, 5, 5}));

    // 1 bit, columns 10 ... 13 of a picture whose only set bit is column 10:
    // the plain shrink counts from column 10, the enlargement from column 8.
    DibGuard bits(Make(16, 1, 1, [](LONG x, LONG) { return x == 10 ? 1u : 0u; }));
    RECT b{10, 0, 13, 0};
    DibGuard bshrunk(QVImageCopy(bits, 2, 1, &b, 0));
    EXPECT_EQ(Pixels(bshrunk)[0], (std::vector<unsigned>{1, 0}));
    DibGuard bgrown(QVImageCopy(bits, 8, 1, &b, 0));
    EXPECT_EQ(Pixels(bgrown)[0], (std::vector<unsigned>{0, 0, 0, 0, 1, 1, 0, 0}));
    // Bits of the row past the width stay 0.
    EXPECT_EQ(Rows(bshrunk), (std::vector<BYTE>{0x80, 0, 0, 0}));
}

TEST(ImageCopy, CropStartsAtTheLeftColumnInEveryDepth) {
    for (WORD bits : {1, 4, 8, 24}) {
        const unsigned mask = bits == 24 ? 0xFFFFFF : (1u << bits) - 1;
        auto f = [&](LONG x, LONG y) { return static_cast<unsigned>(x * 7 + y * 3 + (x * y) % 5) & mask; };
        DibGuard src(Make(21, 6, bits, f));
        RECT r{3, 1, 13, 3};  // 11 x 3
        DibGuard out(QVImageCopy(src, 0, 0, &r, 0));
        ASSERT_TRUE(out.h);
        ASSERT_EQ(Header(out).biWidth, 11);
        for (LONG k = 0; k < 3; ++k)
            for (LONG j = 0; j < 11; ++j) EXPECT_EQ(Pixel(out, j, 2 - k), f(3 + j, 6 - 1 - 1 - k)) << bits;
        if (bits <= 4) {
            // Bits past the rectangle are 0.
            const std::vector<BYTE> rows = Rows(out);
            EXPECT_EQ(rows[1] & (bits == 1 ? 0x1F : 0), 0) << bits;
            if (bits == 4) {
                EXPECT_EQ(rows[5] & 0x0F, 0);
            }
        }
    }
}

TEST(ImageCopy, FullSizeRectangleAtAnOffsetCopiesTheWholePicture) {
    DibGuard src(Make(5, 4, 8, [](LONG x, LONG y) { return static_cast<unsigned>(x + 10 * y); }));
    RECT r{2, 3, 6, 6};
    DibGuard out(QVImageCopy(src, 0, 0, &r, 0));
    ASSERT_TRUE(out.h);
    EXPECT_EQ(Rows(out), Rows(src));
}

TEST(ImageCopy, AndOrCombineEachBlock) {
    // Bottom row 1111 0011, next 1101 0011; both rows into one, pairs of
    // columns into one bit.
    const unsigned rows[2] = {0xF3, 0xD3};
    DibGuard src(Make(8, 2, 1, [&](LONG x, LONG y) { return (rows[y] >> (7 - x)) & 1; }));
    struct Case {
        int flags;
        LONG w, h;
        std::vector<BYTE> first_bytes;
    } cases[] = {
        {COPY_AND, 4, 1, {0x90}},           // 1101 0011 -> 1 0 0 1
        {COPY_OR, 4, 1, {0xD0}},            // 1111 0011 -> 1 1 0 1
        {COPY_AND, 4, 2, {0xD0, 0x90}},     // same height: each row on its own
        {COPY_OR | COPY_AND, 4, 1, {0x90}}, // AND wins
        {COPY_AND | COPY_GRAY256, 4, 1, {0x90}},
    };
    for (const Case& c : cases) {
        DibGuard out(QVImageCopy(src, c.w, c.h, nullptr, c.flags));
        ASSERT_TRUE(out.h);
        EXPECT_EQ(Header(out).biBitCount, 1);
        const std::vector<BYTE> r = Rows(out);
        for (size_t i = 0; i < c.first_bytes.size(); ++i) EXPECT_EQ(r[4 * i], c.first_bytes[i]) << c.flags << " row " << i;
    }
    // Enlarged width: the flags have no meaning, plain repetition.
    DibGuard grown(QVImageCopy(src, 16, 1, nullptr, COPY_AND));
    EXPECT_EQ(Rows(grown)[0], 0xFF);
}

TEST(ImageCopy, GreyModesCountSetBits) {
    // 4 x 2 to 2 x 1: blocks of 4 bits, levels i * 255 / 4 and i * 15 / 4.
    // Left block 3 bits set, right block 1.
    const unsigned rows[2] = {0xE, 0x4};  // 1110 / 0100
    auto f = [&](LONG x, LONG y) { return (rows[y] >> (3 - x)) & 1; };
    DibGuard src(Make(4, 2, 1, f));
    DibGuard g256(QVImageCopy(src, 2, 1, nullptr, COPY_GRAY256));
    ASSERT_TRUE(g256.h);
    BITMAPINFOHEADER b = Header(g256);
    EXPECT_EQ(b.biBitCount, 8);
    EXPECT_EQ(b.biClrUsed, 256u);
    EXPECT_EQ(b.biClrImportant, 256u);
    EXPECT_EQ(Pixels(g256)[0], (std::vector<unsigned>{191, 63}));
    const std::vector<BYTE> t = Table(g256);
    EXPECT_EQ(std::vector<BYTE>(t.begin() + 4 * 200, t.begin() + 4 * 201), (std::vector<BYTE>{200, 200, 200, 0}));

    DibGuard g16(QVImageCopy(src, 2, 1, nullptr, COPY_GRAY16));
    b = Header(g16);
    EXPECT_EQ(b.biBitCount, 4);
    EXPECT_EQ(b.biClrUsed, 16u);
    EXPECT_EQ(Rows(g16)[0], 0xB3);
    EXPECT_EQ(Table(g16)[4 * 3], 51);
    // Both grey bits: 16 levels.
    DibGuard both(QVImageCopy(src, 2, 1, nullptr, COPY_GRAY16 | COPY_GRAY256));
    EXPECT_EQ(Rows(both), Rows(g16));

    // Odd width: the last byte has 0 in its low nibble.
    DibGuard six(Make(6, 2, 1, [](LONG, LONG) { return 1u; }));
    DibGuard odd(QVImageCopy(six, 3, 1, nullptr, COPY_GRAY16));
    EXPECT_EQ(Rows(odd), (std::vector<BYTE>{0xFF, 0xF0, 0, 0}));

    // All set or all clear: the top level or 0.
    for (unsigned v : {0u, 1u}) {
        DibGuard sq(Make(16, 16, 1, [&](LONG, LONG) { return v; }));
        DibGuard a(QVImageCopy(sq, 4, 4, nullptr, COPY_GRAY256));
        for (auto& row : Pixels(a))
            for (unsigned p : row) EXPECT_EQ(p, v ? 255u : 0u);
        DibGuard c(QVImageCopy(sq, 4, 4, nullptr, COPY_GRAY16));
        EXPECT_EQ(Rows(c)[0], v ? 0xFF : 0x00);
        EXPECT_EQ(Rows(c)[1], v ? 0xFF : 0x00);
    }
}

TEST(ImageCopy, GreyCountsAreShiftedToKeepTheLevelTableSmall) {
    // 64 x 64 into one pixel: n = 4096, m = 4097, shifted 3 times to
    // n = m = 512; half the bits set count 2048 >> 3 = 256 -> 256 * 255 / 512.
    DibGuard src(Make(64, 64, 1, [](LONG x, LONG) { return x < 32 ? 1u : 0u; }));
    DibGuard out(QVImageCopy(src, 1, 1, nullptr, COPY_GRAY256));
    EXPECT_EQ(Pixel(out, 0, 0), 127u);
    // With a remainder: 5 x 64 -> 3 x 1: q 1, r 2, spans 1, 2, 1 (column 4
    // in none), d 64: n = 64, m = 64 + 64 + 1.  Counts from n up give the
    // top level: the middle span's 64 of 128 bits.
    DibGuard rem(Make(5, 64, 1, [](LONG x, LONG y) { return x == 0 ? (y < 32 ? 1u : 0u) : x == 2 ? 0u : 1u; }));
    DibGuard r(QVImageCopy(rem, 3, 1, nullptr, COPY_GRAY256));
    EXPECT_EQ(Pixels(r)[0], (std::vector<unsigned>{127, 255, 255}));
}

TEST(ImageCopy, GreyModesNeedAShrinkInHeight) {
    DibGuard src(Make(8, 4, 1, [](LONG x, LONG) { return x & 1u; }));
    for (auto [w, h] : {std::pair{4, 4}, std::pair{16, 2}, std::pair{4, 8}}) {
        DibGuard out(QVImageCopy(src, w, h, nullptr, COPY_GRAY16));
        ASSERT_TRUE(out.h);
        EXPECT_EQ(Header(out).biBitCount, 1) << w << "x" << h;
        EXPECT_EQ(Header(out).biClrUsed, 0u);
    }
}

TEST(ImageCopy, RefusesBadInputWithoutLeaks) {
    DibGuard good(Make(6, 4, 8, [](LONG x, LONG) { return static_cast<unsigned>(x); }));
    DibGuard short_table(MakeDib({.width = 2, .height = 2, .bits = 8, .table = 3}));
    DibGuard short_rows(MakeDib({.width = 4, .height = 2, .bits = 24}));
    Edit(short_rows, [](BYTE* p) { reinterpret_cast<BITMAPINFOHEADER*>(p)->biHeight = 50; });
    DibGuard tiny(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 12));
    DibGuard negative(MakeDib({.width = 3, .height = 2, .bits = 24}));
    Edit(negative, [](BYTE* p) { reinterpret_cast<BITMAPINFOHEADER*>(p)->biWidth = -3; });
    LeakCheck leaks;
    for (HGLOBAL bad : {HGLOBAL{}, short_table.h, short_rows.h, tiny.h, negative.h})
        EXPECT_EQ(QVImageCopy(bad, 0, 0, nullptr, 0), nullptr);
    RECT outside{4, 0, 6, 1}, zero{3, 2, 2, 3}, negative_left{-1, 0, 2, 1};
    for (RECT* r : {&outside, &zero, &negative_left}) EXPECT_EQ(QVImageCopy(good, 3, 3, r, 0), nullptr);
    EXPECT_EQ(QVImageCopy(good, -1, 2, nullptr, 0), nullptr);
    EXPECT_EQ(QVImageCopy(good, 2, -1, nullptr, 0), nullptr);
    EXPECT_EQ(QVImageCopy(good, INT32_MAX, INT32_MAX, nullptr, 0), nullptr);
    leaks.expect_same("refusals");
}

TEST(ImageCopy, BitmapFormResizesAndReducesPaletteBitmapsUndithered) {
    HBITMAP bmp = CreateBitmap(6, 4, 1, 8, std::vector<BYTE>(24, 0x5A).data());
    std::vector<BYTE> bits(6 * 4 * 4);
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<BYTE>(i * 13);
    HBITMAP deep = CreateBitmap(6, 4, 1, 32, bits.data());
    LeakCheck leaks;
    for (HBITMAP b : {bmp, deep}) {
        // What the form must give: the 24-bit picture resized, reduced with
        // flags 2 for the 8-bit bitmap.
        DibGuard dib(IDDBtoDIB(b, nullptr, 24));
        DibGuard resized(QVImageCopy(dib, 9, 2, nullptr, 0));
        BITMAP bm{};
        GetObjectA(b, sizeof bm, &bm);
        DibGuard reduced(bm.bmBitsPixel == 8 ? ReduceColors(resized, 8, 2) : nullptr);
        GdiGuard<HBITMAP> expect(DibtoDdb2(reduced.h ? reduced.h : resized.h, nullptr));
        HBITMAP h = b;
        ASSERT_EQ(QVImageCopyBMP(&h, nullptr, 9, 2, nullptr, COPY_GRAY256), 1);
        GdiGuard<HBITMAP> made(h);
        EXPECT_NE(h, b);
        DibGuard got(IDDBtoDIB(h, nullptr, 24)), want(IDDBtoDIB(expect, nullptr, 24));
        EXPECT_EQ(Bytes(got), Bytes(want)) << int{bm.bmBitsPixel};
    }
    HBITMAP none = nullptr;
    EXPECT_EQ(QVImageCopyBMP(&none, nullptr, 0, 0, nullptr, 0), -1);
    HBITMAP kept = bmp;
    RECT outside{5, 0, 9, 1};
    EXPECT_EQ(QVImageCopyBMP(&kept, nullptr, 2, 2, &outside, 0), -1);
    EXPECT_EQ(kept, bmp);
    leaks.expect_same("bitmap form");
    DeleteObject(bmp);
    DeleteObject(deep);
}

}  // namespace
