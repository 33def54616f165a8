// Resampling copy, rotation and mirroring on real global memory and GDI.
#include "harness.h"
#include "support/dib_builder.h"

#include <vector>

using namespace testing_support;

namespace {

// Writes each pixel's own coordinates into its colour, so that copies, turns and mirrored pictures
// can be checked by reading where a pixel came from. Blue holds the column and green the row
// counted from the bottom. DIB results are compared byte by byte. Device bitmaps are first brought
// to 24-bit DIBs when their pixels matter, or measured by size alone.
HGLOBAL Numbered(LONG w, LONG h) {
    return MakeDib24(w, h, [](LONG x, LONG y, BYTE* p) {
        p[0] = static_cast<BYTE>(x);
        p[1] = static_cast<BYTE>(y);
        p[2] = static_cast<BYTE>(x * y + 1);
    });
}

// Row 0 is the bottom row, as stored. Rows are padded to 4 bytes, so a width of 5 takes 16 bytes,
// not 15. The pointer goes into b and is valid only while that vector lives unchanged.
const BYTE* Px(const std::vector<BYTE>& b, LONG w, LONG x, LONG y) {
    return &b[40 + static_cast<size_t>(y) * PaddedStride(w, 24) + 3 * x];
}

int ScreenDepth() {
    HDC s = GetDC(nullptr);
    const int bits = GetDeviceCaps(s, BITSPIXEL) * GetDeviceCaps(s, PLANES);
    ReleaseDC(nullptr, s);
    return bits;
}

// The structure starts zeroed, so a bad handle shows up as width and height 0 in the checks.
BITMAP Info(HBITMAP b) {
    BITMAP bm{};
    GetObjectA(b, sizeof bm, &bm);
    return bm;
}

TEST_CASE(Geometry, CopyRotateMirrorLeaveBlocksUnlocked) {
    DibGuard src(Numbered(9, 5));
    DibGuard dup(EXPORT(QVImageCopy)(src, 0, 0, nullptr, 0));
    REQUIRE(dup.h);
    const std::vector<BYTE> a = Bytes(src), b = Bytes(dup);
    CHECK_EQ(b.size(), a.size());
    // Only the bytes after the 40-byte header are compared, because the copy's biSizeImage is 0
    // whatever the source has there.
    CHECK(std::vector<BYTE>(a.begin() + 40, a.end()) == std::vector<BYTE>(b.begin() + 40, b.end()));
    CHECK_EQ(Header(dup).biSizeImage, DWORD{0});

    DibGuard turned(EXPORT(QVRotate)(src, 90, nullptr, 0));
    REQUIRE(turned.h);
    CHECK_EQ(Header(turned).biWidth, 5);
    CHECK_EQ(Header(turned).biHeight, 9);
    // The bottom row is the source's left column from top to bottom.
    const std::vector<BYTE> t = Bytes(turned);
    // Green is the source row, so the values run 4, 3, 2, 1, 0: the bottom left corner now holds
    // the source's top left pixel.
    for (LONG i = 0; i < 5; ++i) CHECK_EQ(Px(t, 5, i, 0)[1], static_cast<BYTE>(4 - i));

    // Mirrors the block in place, so it has to come after the comparison of the copy with the
    // source. Bottom left then holds the old top right pixel, column 8 and row 4.
    CHECK_EQ(EXPORT(QVMirror)(dup, 1, 1), 1);
    const std::vector<BYTE> m = Bytes(dup);
    CHECK_EQ(Px(m, 9, 0, 0)[0], BYTE{8});
    CHECK_EQ(Px(m, 9, 0, 0)[1], BYTE{4});

    for (HGLOBAL h : {src.h, dup.h, turned.h}) CHECK_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, UINT{0});
}

TEST_CASE(Geometry, RefusedInputGivesNothing) {
    DibGuard src(Numbered(4, 3));
    // This rectangle starts inside the 4-pixel width but reaches beyond it to 7, and the copy
    // refuses it.
    RECT outside{2, 0, 7, 1};
    CHECK(EXPORT(QVImageCopy)(src, 2, 2, &outside, 0) == nullptr);
    CHECK(EXPORT(QVImageCopy)(nullptr, 0, 0, nullptr, 0) == nullptr);
    // Columns are 0 to 3, so a left edge of 4 shares no pixel with the picture.
    RECT apart{4, 0, 8, 3};
    CHECK(EXPORT(QVRotate)(src, 30, &apart, 0) == nullptr);
    CHECK_EQ(EXPORT(QVMirror)(nullptr, 1, 1), 0);
    // A refusal must also release any lock it took on the way.
    CHECK_EQ(GlobalFlags(src) & GMEM_LOCKCOUNT, UINT{0});
}

TEST_CASE(Geometry, PaletteBitmapsRotateInTheirDepthAndReduceAfterCopyOrMirror) {
    REQUIRE(ScreenDepth() >= 24);
    for (UINT bpp : {4u, 8u}) {
        const LONG w = 20, h = 12;
        // One byte per pixel is enough for both depths: at 4 bits a row takes 10 bytes and
        // CreateBitmap reads just the first 120.
        std::vector<BYTE> bits(static_cast<size_t>(w) * h);
        for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<BYTE>(i * 37 + (i >> 3));
        HBITMAP source = CreateBitmap(w, h, 1, bpp, bits.data());
        REQUIRE(source);

        // Rotation in the bitmap's own depth, the same as the DIB form on
        // the palette DIB.
        DibGuard own(EXPORT(IDDBtoDIB)(source, nullptr, bpp));
        REQUIRE(own.h);
        DibGuard turned(EXPORT(QVRotate)(own, 30, nullptr, RGB(0, 0, 0)));
        REQUIRE(turned.h);
        HBITMAP want = EXPORT(DibtoDdb2)(turned, nullptr);
        HBITMAP made = source;
        CHECK_EQ(EXPORT(QVRotateBMP)(&made, nullptr, 30, nullptr, RGB(0, 0, 0)), 1);
        CHECK(made != source);
        CHECK_EQ(Info(made).bmWidth, Header(turned).biWidth);
        // Both results go from device bitmap to 24-bit DIB by the same route, so a difference can
        // only come from the rotation or the bitmap it was given.
        DibGuard x(EXPORT(IDDBtoDIB)(made, nullptr, 24)), y(EXPORT(IDDBtoDIB)(want, nullptr, 24));
        CHECK(x.h && y.h && Bytes(x) == Bytes(y));
        if (made != source) DeleteObject(made);
        DeleteObject(want);

        // Copy and mirror: 24-bit work, reduced back without diffusion.
        for (int which = 0; which < 2; ++which) {
            HBITMAP out = source;
            // The copy shrinks the width from 20 to 7 and stretches the height from 12 to 30,
            // while the mirror keeps the size.
            const int ret = which ? EXPORT(QVMirrorBMP)(&out, nullptr, 1, 1) : EXPORT(QVImageCopyBMP)(&out, nullptr, 7, 30, nullptr, 0);
            CHECK_EQ(ret, 1);
            CHECK(out != source);
            const BITMAP bm = Info(out);
            CHECK_EQ(bm.bmWidth, which ? w : 7);
            CHECK_EQ(bm.bmHeight, which ? h : 30);
            if (out != source) DeleteObject(out);
        }
        DeleteObject(source);
    }
}

}  // namespace
