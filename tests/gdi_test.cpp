// The graphics device stand-in: handles and selection, device-bitmap bits,
// DIB reads and writes, colour matching, stretching, blits and clip regions.
// Expected values are those the reference platform gives for the same calls.
#include "platform/platform.h"
#include "support/gdi_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <thread>
#include <vector>

namespace {

using namespace testing_support;

// A BITMAPINFO with room for 256 colours, and its pixel rows.
struct DibBuf {
    // Sized for the largest case, 40 header bytes plus 256 four-byte entries, whatever the depth.
    // GetDIBits writes a whole colour table for an 8-bit request, so a buffer cut to the colours
    // passed in would be overrun.
    std::vector<BYTE> info = std::vector<BYTE>(40 + 256 * 4);
    std::vector<BYTE> bits;
    DibBuf(LONG w, LONG h, WORD bpp, std::initializer_list<DWORD> colors = {}) {
        auto* bih = header();
        bih->biSize = 40;
        bih->biWidth = w;
        bih->biHeight = h;
        bih->biPlanes = 1;
        bih->biBitCount = bpp;
        // A count of 0 stands for the full table of the depth in palette DIBs; a smaller count
        // marks a short table, which IndicesPastAShortTableAreBlack relies on.
        bih->biClrUsed = static_cast<DWORD>(colors.size());
        int i = 0;
        for (DWORD rgb : colors) {
            // RGBQUAD holds blue, green, red, reserved in that order, so the low byte of 0xRRGGBB
            // goes in first.
            RGBQUAD q{static_cast<BYTE>(rgb), static_cast<BYTE>(rgb >> 8), static_cast<BYTE>(rgb >> 16), 0};
            std::memcpy(info.data() + 40 + 4 * i++, &q, 4);
        }
        // stride() reads width and depth back from the header, so this must follow the assignments
        // above. A negative height marks a top-down DIB and counts by its absolute value here.
        bits.assign(static_cast<size_t>(stride()) * (h < 0 ? -h : h), 0);
    }
    BITMAPINFOHEADER* header() { return reinterpret_cast<BITMAPINFOHEADER*>(info.data()); }
    BITMAPINFO* bmi() { return reinterpret_cast<BITMAPINFO*>(info.data()); }
    // DIB rows are padded to four bytes, unlike the two bytes of device bitmaps. Five 24-bit
    // pixels are 120 bits; (120 + 31) >> 5 is 4 whole DWORDs, so 16 bytes.
    LONG stride() { return ((header()->biWidth * header()->biBitCount + 31) >> 5) << 2; }
    RGBQUAD color(int i) {
        RGBQUAD q;
        std::memcpy(&q, info.data() + 40 + 4 * i, 4);
        return q;
    }
    // 24-bit pixel of the bottom-up row `row`, given as 0xRRGGBB.
    void put24(LONG x, LONG row, DWORD rgb) {
        // Row 0 is the first row in memory, which is the lowest image row when the height is
        // positive. Nothing checks x or row, so the caller must stay inside the size given to the
        // constructor.
        BYTE* p = bits.data() + static_cast<size_t>(row) * stride() + 3 * x;
        p[0] = static_cast<BYTE>(rgb);
        p[1] = static_cast<BYTE>(rgb >> 8);
        p[2] = static_cast<BYTE>(rgb >> 16);
    }
};

// Fills a 32-bit device bitmap row-major with 0xRRGGBB colours.
void Fill32(HBITMAP bm, const std::vector<DWORD>& rgb) {
    // 32-bit rows need no padding, so the vector maps straight onto the bitmap, top row first. Its
    // length must be width times height to cover the whole bitmap; a DWORD 0xRRGGBB lies in memory
    // as blue, green, red, 0.
    SetBitmapBits(bm, static_cast<DWORD>(rgb.size() * 4), rgb.data());
}

// Every test leaves the stand-in as it found it.
class Gdi : public ::testing::Test {
protected:
    // The baseline is taken per test, so the check in TearDown concerns what this test created and
    // not objects that existed before it.
    void SetUp() override { live_ = PlatformLiveGdiObjects(); }
    void TearDown() override {
        // ScreenDepthAndPaletteDevice ends with an 8-bit screen; without this reset later tests
        // would get 8-bit compatible bitmaps where they expect 32.
        SetScreenBitsPerPixel(32);
        EXPECT_EQ(PlatformLiveGdiObjects(), live_) << "GDI objects leaked";
    }
    size_t live_ = 0;
};

TEST_F(Gdi, MemoryDcStartsWithOneByOneMonochromeBitmap) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP mine = CreateCompatibleBitmap(dc, 5, 5);
    // SelectObject hands back the bitmap the DC held until now, which is the way to get at the one
    // it was created with.
    HGDIOBJ first = SelectObject(dc, mine);
    BITMAP bm{};
    ASSERT_EQ(GetObjectA(first, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmWidth, 1);
    EXPECT_EQ(bm.bmHeight, 1);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    // One pixel of one bit still takes a full two-byte row.
    EXPECT_EQ(bm.bmWidthBytes, 2);
    // A bitmap compatible with a fresh memory DC is monochrome too.
    ASSERT_EQ(GetObjectA(mine, sizeof bm, &bm), static_cast<int>(sizeof bm));
    EXPECT_EQ(bm.bmBitsPixel, 1);
    // The DC reports the depth of the device, not that of the monochrome bitmap selected into it.
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 32);
    // The original bitmap goes back first: a bitmap deleted while selected lives on until its DC
    // releases it, as SelectionRules shows.
    EXPECT_EQ(SelectObject(dc, first), mine);
    DeleteObject(mine);
    DeleteDC(dc);
}

TEST_F(Gdi, GetObjectSizes) {
    HBITMAP b = CreateBitmap(3, 2, 1, 8, nullptr);
    unsigned char buf[64];
    // The filler makes a write past the requested 24 bytes visible: buf[24] must still be 0xEE
    // afterwards.
    std::memset(buf, 0xEE, sizeof buf);
    // The 32-bit record is 24 bytes: a request for 24 is served, less is refused.
    EXPECT_EQ(GetObjectA(b, 24, buf), 24);
    // The copy works for 32-bit and 64-bit builds because the fields up to bmBitsPixel have the
    // same offsets in both; the pointer that follows is what changes the record's size.
    BITMAP bm;
    std::memcpy(&bm, buf, 24);
    EXPECT_EQ(bm.bmWidth, 3);
    EXPECT_EQ(bm.bmWidthBytes, 4);
    EXPECT_EQ(bm.bmPlanes, 1);
    EXPECT_EQ(bm.bmBitsPixel, 8);
    EXPECT_EQ(buf[24], 0xEE);
    EXPECT_EQ(GetObjectA(b, 16, buf), 0);
    // A request larger than the record is cut to the record's size, and a null buffer with size 0
    // asks for that size.
    EXPECT_EQ(GetObjectA(b, 100, buf), static_cast<int>(sizeof(BITMAP)));
    EXPECT_EQ(GetObjectA(b, 0, nullptr), static_cast<int>(sizeof(BITMAP)));
    WORD n = 0;
    // The record of a palette is a two-byte entry count, not a structure.
    EXPECT_EQ(GetObjectA(GetStockObject(DEFAULT_PALETTE), 2, &n), 2);
    EXPECT_EQ(n, 20);
    DeleteObject(b);
}

TEST_F(Gdi, BitmapRowsArePaddedToTwoBytes) {
    struct Case {
        int bpp, width, bytes;
    } cases[] = {{1, 1, 2}, {1, 17, 4}, {4, 5, 4}, {4, 9, 6}, {8, 3, 4}, {16, 3, 6}, {24, 1, 4}, {24, 3, 10}, {32, 3, 12}};
    // The expected width in bytes is ((width * bpp + 15) >> 4) << 1. For 24 bits and 3 pixels that
    // is 72 + 15 = 87, 87 >> 4 = 5 words, so 10 bytes, where a DIB row would take 12.
    for (const auto& c : cases) {
        HBITMAP b = CreateBitmap(c.width, 2, 1, c.bpp, nullptr);
        BITMAP bm{};
        GetObjectA(b, sizeof bm, &bm);
        EXPECT_EQ(bm.bmWidthBytes, c.bytes) << c.bpp << "/" << c.width;
        // A count of 0 with no buffer asks for the size of all the bits, here two rows.
        EXPECT_EQ(GetBitmapBits(b, 0, nullptr), 2 * c.bytes);
        DeleteObject(b);
    }
    // Depths round up; several planes and zero sizes are refused or stock.
    HBITMAP seven = CreateBitmap(3, 5, 1, 7, nullptr);
    BITMAP bm{};
    GetObjectA(seven, sizeof bm, &bm);
    EXPECT_EQ(bm.bmBitsPixel, 8);
    DeleteObject(seven);
    // The refusal comes from the two planes; 4 bits per pixel with one plane is a valid depth.
    EXPECT_EQ(CreateBitmap(3, 5, 2, 4, nullptr), nullptr);
    HDC screen = GetDC(nullptr);
    HBITMAP empty = CreateCompatibleBitmap(screen, 0, 5);
    GetObjectA(empty, sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 1);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    // Both calls with a zero dimension return the same shared 1 x 1 monochrome bitmap, even though
    // one asked for 8 bits. It is a stock object, so it is not deleted here and does not count as
    // a leak.
    EXPECT_EQ(CreateBitmap(0, 5, 1, 8, nullptr), empty);
    ReleaseDC(nullptr, screen);
}

TEST_F(Gdi, BitmapBitsRoundTripAndPartialCopies) {
    HBITMAP b = CreateBitmap(3, 2, 1, 8, nullptr);
    // Three 8-bit pixels make a four-byte row, so bytes 3 and 7 are padding. They are zero here
    // and take part in the round trip like the pixels.
    const BYTE in[8] = {1, 2, 3, 0, 4, 5, 6, 0};
    // The count is cut to the bitmap's 8 bytes, and that cut count is returned.
    EXPECT_EQ(SetBitmapBits(b, 100, in), 8);
    BYTE out[8] = {};
    // Five bytes cross from the first row into the second. The source holds 5 at index 5, so the 0
    // expected there proves that the copy stopped in time.
    EXPECT_EQ(GetBitmapBits(b, 5, out), 5);
    EXPECT_EQ(out[4], 4);
    EXPECT_EQ(out[5], 0);
    EXPECT_EQ(GetBitmapBits(b, 100, out), 8);
    EXPECT_EQ(std::memcmp(in, out, 8), 0);
    DeleteObject(b);
}

TEST_F(Gdi, DefaultPalette) {
    HPALETTE p = static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
    PALETTEENTRY e[25];
    // With a null buffer the call returns the number of entries in the palette; otherwise it
    // returns how many were copied.
    EXPECT_EQ(GetPaletteEntries(p, 0, 0, nullptr), 20u);
    ASSERT_EQ(GetPaletteEntries(p, 0, 25, e), 20u);
    const DWORD expect[20] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080,
                              0xC0C0C0, 0xC0DCC0, 0xA6CAF0, 0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000,
                              0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(static_cast<DWORD>((e[i].peRed << 16) | (e[i].peGreen << 8) | e[i].peBlue), expect[i]) << i;
        EXPECT_EQ(e[i].peFlags, 0);
    }
    // Counts are cut at the end of the palette: from 18 only entries 18 and 19 are left. A start
    // past the end yields 0.
    EXPECT_EQ(GetPaletteEntries(p, 18, 5, e), 2u);
    EXPECT_EQ(GetPaletteEntries(p, 25, 2, e), 0u);
    EXPECT_TRUE(DeleteObject(p));  // stock objects survive deletion
    EXPECT_EQ(GetPaletteEntries(p, 0, 0, nullptr), 20u);
}

TEST_F(Gdi, InvalidHandlesGiveFailureValues) {
    // The values must not match any live object, or the calls below would act on that object
    // instead of failing.
    HDC bad_dc = reinterpret_cast<HDC>(uintptr_t{0x12344});
    HBITMAP bad_bm = reinterpret_cast<HBITMAP>(uintptr_t{0x12348});
    HBITMAP b = CreateBitmap(2, 2, 1, 1, nullptr);
    HPALETTE pal = static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
    BYTE buf[64];
    DibBuf dib(2, 2, 24);
    HDC screen = GetDC(nullptr);
    EXPECT_EQ(GetObjectA(bad_bm, 24, buf), 0);
    EXPECT_EQ(GetObjectA(screen, 24, buf), 0);  // a DC has no record
    EXPECT_EQ(GetBitmapBits(bad_bm, 8, buf), 0);
    EXPECT_EQ(SetBitmapBits(bad_bm, 8, buf), 0);
    EXPECT_EQ(GetDIBits(bad_dc, b, 0, 2, nullptr, dib.bmi(), DIB_RGB_COLORS), 0);
    EXPECT_EQ(GetDIBits(screen, bad_bm, 0, 2, nullptr, dib.bmi(), DIB_RGB_COLORS), 0);
    // A live handle of the wrong kind has to be refused just like an unknown one, so several calls
    // here pass a bitmap as a palette, region or DC.
    EXPECT_EQ(GetDIBits(screen, reinterpret_cast<HBITMAP>(pal), 0, 2, nullptr, dib.bmi(), DIB_RGB_COLORS), 0);
    EXPECT_EQ(SetDIBits(bad_dc, b, 0, 2, dib.bits.data(), dib.bmi(), DIB_RGB_COLORS), 0);
    EXPECT_EQ(StretchDIBits(bad_dc, 0, 0, 2, 2, 0, 0, 2, 2, dib.bits.data(), dib.bmi(), DIB_RGB_COLORS, SRCCOPY), 0);
    EXPECT_EQ(SetDIBitsToDevice(bad_dc, 0, 0, 2, 2, 0, 0, 0, 2, dib.bits.data(), dib.bmi(), DIB_RGB_COLORS), 0);
    EXPECT_EQ(CreateDIBitmap(bad_dc, dib.header(), 0, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(CreateCompatibleBitmap(bad_dc, 2, 2), nullptr);
    EXPECT_EQ(CreateCompatibleDC(bad_dc), nullptr);
    EXPECT_FALSE(DeleteDC(bad_dc));
    EXPECT_FALSE(DeleteDC(reinterpret_cast<HDC>(b)));
    EXPECT_EQ(ReleaseDC(nullptr, bad_dc), 0);
    EXPECT_FALSE(DeleteObject(bad_bm));
    EXPECT_FALSE(DeleteObject(nullptr));
    // A DC from GetDC is not an object DeleteObject accepts; ReleaseDC at the end gives it back.
    EXPECT_FALSE(DeleteObject(screen));
    EXPECT_EQ(SelectObject(bad_dc, b), nullptr);
    EXPECT_EQ(SelectObject(screen, b), nullptr);  // the screen takes no bitmap
    EXPECT_EQ(SelectObject(screen, pal), nullptr);
    EXPECT_EQ(SelectPalette(screen, reinterpret_cast<HPALETTE>(b), FALSE), nullptr);
    EXPECT_EQ(SelectPalette(bad_dc, pal, FALSE), nullptr);
    // The failure value depends on the call. Zero is a proper result of RealizePalette (no entries
    // mapped) and of GetPixel (black), so these use GDI_ERROR and CLR_INVALID, while calls that
    // never yield 0 on success, such as GetMapMode, can return 0.
    EXPECT_EQ(RealizePalette(bad_dc), GDI_ERROR);
    EXPECT_EQ(GetDeviceCaps(bad_dc, BITSPIXEL), 0);
    EXPECT_FALSE(BitBlt(bad_dc, 0, 0, 1, 1, screen, 0, 0, SRCCOPY));
    EXPECT_FALSE(BitBlt(screen, 0, 0, 1, 1, nullptr, 0, 0, SRCCOPY));
    EXPECT_FALSE(StretchBlt(screen, 0, 0, 1, 1, bad_dc, 0, 0, 1, 1, SRCCOPY));
    EXPECT_EQ(GetPixel(bad_dc, 0, 0), CLR_INVALID);
    EXPECT_EQ(SetStretchBltMode(bad_dc, COLORONCOLOR), 0);
    EXPECT_EQ(SetBkColor(bad_dc, 0), CLR_INVALID);
    EXPECT_EQ(GetMapMode(bad_dc), 0);
    EXPECT_EQ(SetMapMode(bad_dc, MM_TEXT), 0);
    EXPECT_EQ(SelectClipRgn(bad_dc, nullptr), RGN_ERROR);
    EXPECT_EQ(SelectClipRgn(screen, reinterpret_cast<HRGN>(b)), RGN_ERROR);
    EXPECT_EQ(GetPaletteEntries(reinterpret_cast<HPALETTE>(b), 0, 0, nullptr), 0u);
    EXPECT_EQ(CreatePalette(nullptr), nullptr);
    ReleaseDC(nullptr, screen);
    DeleteObject(b);
}

TEST_F(Gdi, SelectionRules) {
    HDC screen = GetDC(nullptr);
    HDC a = CreateCompatibleDC(screen), b = CreateCompatibleDC(screen);
    HBITMAP b8 = CreateBitmap(3, 2, 1, 8, nullptr);
    HBITMAP b32 = CreateCompatibleBitmap(screen, 4, 4);
    HBITMAP mono = CreateBitmap(3, 2, 1, 1, nullptr);
    // Only one bit or the device's own depth, and one DC at a time.
    EXPECT_EQ(SelectObject(a, b8), nullptr);
    // The bitmap has the screen's 32 bits, so this selection is allowed, and what comes back is
    // the DC's initial monochrome bitmap.
    HGDIOBJ stock = SelectObject(a, b32);
    ASSERT_NE(stock, nullptr);
    EXPECT_EQ(SelectObject(b, b32), nullptr);
    // Both DCs started out with the same stock bitmap, so the rule of one DC at a time does not
    // hold for it.
    EXPECT_EQ(SelectObject(b, mono), stock);
    // Deleting a selected bitmap waits until its DC lets it go.
    const size_t live = PlatformLiveGdiObjects();
    EXPECT_TRUE(DeleteObject(b32));
    BYTE buf[32];
    EXPECT_EQ(GetObjectA(b32, 24, buf), 24);
    EXPECT_EQ(SelectObject(a, stock), b32);
    EXPECT_EQ(GetObjectA(b32, 24, buf), 0);
    EXPECT_EQ(PlatformLiveGdiObjects(), live - 1);
    // Mapping and stretch modes: valid values only, previous one returned.
    EXPECT_EQ(GetMapMode(a), MM_TEXT);
    // A refused mode returns 0 and leaves the current one alone; the next call still gets MM_TEXT
    // back as the previous mode.
    EXPECT_EQ(SetMapMode(a, 9), 0);
    EXPECT_EQ(SetMapMode(a, 2), MM_TEXT);
    EXPECT_EQ(GetMapMode(a), 2);
    EXPECT_EQ(SetStretchBltMode(a, 5), 0);
    // BLACKONWHITE is the initial mode. The refused value 5 just above did not replace it.
    EXPECT_EQ(SetStretchBltMode(a, COLORONCOLOR), BLACKONWHITE);
    EXPECT_EQ(SetBkColor(a, 0x123456), 0xFFFFFFu);
    // Palettes: previous one back; the default palette first.
    PALETTEENTRY e[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
    // LOGPALETTE declares a single entry but is followed by as many as palNumEntries says, so it
    // is built in a byte buffer. Four header bytes and two entries need 12 of these 16 bytes.
    std::vector<BYTE> lp(8 + 8);
    LOGPALETTE* l = reinterpret_cast<LOGPALETTE*>(lp.data());
    l->palVersion = 0x300;
    l->palNumEntries = 2;
    std::memcpy(l->palPalEntry, e, sizeof e);
    HPALETTE pal = CreatePalette(l);
    ASSERT_NE(pal, nullptr);
    EXPECT_EQ(SelectPalette(a, pal, FALSE), GetStockObject(DEFAULT_PALETTE));
    EXPECT_EQ(RealizePalette(a), 0u);  // nothing to map on a true-colour device
    // The deletion is put off while the DC holds the palette. DeleteDC below completes it, and the
    // count in TearDown would show if it did not.
    EXPECT_TRUE(DeleteObject(pal));    // still selected: goes with the DC
    DeleteDC(a);
    // The monochrome bitmap is still selected in this DC. Removing the DC first releases it, so
    // the DeleteObject that follows can free it.
    DeleteDC(b);
    DeleteObject(b8);
    DeleteObject(mono);
    ReleaseDC(nullptr, screen);
}

TEST_F(Gdi, HeaderQueryFillsSizeAndDeviceTable) {
    HDC screen = GetDC(nullptr);
    HBITMAP b = CreateCompatibleBitmap(screen, 4, 3);
    // The size is the padded DIB row times three rows. Four pixels of 1, 4 or 8 bits each fit in
    // one DWORD, giving 12; at 24 bits a row is 12 bytes, giving 36.
    struct Case {
        WORD bits;
        DWORD size;
        int entries;
    } cases[] = {{1, 12, 2}, {4, 12, 16}, {8, 12, 256}, {16, 24, 0}, {24, 36, 0}, {32, 48, 0}};
    for (const auto& c : cases) {
        DibBuf q(4, 3, c.bits);
        // Size and colour count start with values the query must replace, so a call that left the
        // header alone would fail the checks.
        q.header()->biSizeImage = 1;
        q.header()->biClrUsed = c.bits <= 8 ? 1u << c.bits : 0;
        // The table area is filled with a marker; for depths above 8 it must survive, since these
        // DIBs have no colour table to write.
        std::memset(q.info.data() + 40, 0xAB, 256 * 4);
        // With no pixel buffer and a depth set, the call describes the DIB and returns 1, not a
        // number of scan lines.
        EXPECT_EQ(GetDIBits(screen, b, 0, 3, nullptr, q.bmi(), DIB_RGB_COLORS), 1);
        EXPECT_EQ(q.header()->biSizeImage, c.size) << c.bits;
        EXPECT_EQ(q.header()->biClrUsed, 0u) << c.bits;
        if (c.entries == 0) {
            EXPECT_EQ(q.info[40], 0xAB) << "no table for " << c.bits;
        }
    }
    auto rgb = [](RGBQUAD q) { return static_cast<DWORD>((q.rgbRed << 16) | (q.rgbGreen << 8) | q.rgbBlue); };
    DibBuf q1(4, 3, 1), q4(4, 3, 4), q8(4, 3, 8);
    GetDIBits(screen, b, 0, 3, nullptr, q1.bmi(), DIB_RGB_COLORS);
    GetDIBits(screen, b, 0, 3, nullptr, q4.bmi(), DIB_RGB_COLORS);
    GetDIBits(screen, b, 0, 3, nullptr, q8.bmi(), DIB_RGB_COLORS);
    EXPECT_EQ(rgb(q1.color(0)), 0u);
    EXPECT_EQ(rgb(q1.color(1)), 0xFFFFFFu);
    // The device's 16-colour table has dark grey at 7 and light grey at 8. The i4 column in
    // NearestColoursOfTrueColourPixels counts on this order.
    EXPECT_EQ(rgb(q4.color(7)), 0x808080u);
    EXPECT_EQ(rgb(q4.color(8)), 0xC0C0C0u);
    EXPECT_EQ(rgb(q4.color(9)), 0xFF0000u);
    // 256 colours: the default palette's first and last ten around a cube.
    EXPECT_EQ(rgb(q8.color(9)), 0xA6CAF0u);
    EXPECT_EQ(rgb(q8.color(10)), 0x402000u);
    // The same grey also stands among the default palette's last ten, at 246 + 2 = 248. The
    // nearest-colour test expects 164 for 0x808080, so the lower of two equal entries wins.
    EXPECT_EQ(rgb(q8.color(164)), 0x808080u);
    EXPECT_EQ(rgb(q8.color(245)), 0xA0C0C0u);
    EXPECT_EQ(rgb(q8.color(246)), 0xFFFBF0u);
    EXPECT_EQ(rgb(q8.color(255)), 0xFFFFFFu);
    // The header's own size counts, and a depth of 0 asks for the bitmap's.
    DibBuf other(7, -9, 24);
    GetDIBits(screen, b, 0, 3, nullptr, other.bmi(), DIB_RGB_COLORS);
    // Taken from the 7 x 9 header and not the 4 x 3 bitmap: 7 * 24 = 168 bits pad to 24 bytes,
    // times 9 rows is 216. The negative height counts by its absolute value.
    EXPECT_EQ(other.header()->biSizeImage, 216u);
    DibBuf zero(0, 0, 0);
    // Unlike the queries with a depth, which return 1, this form returns 3, and it overwrites
    // depth and width with the bitmap's own.
    EXPECT_EQ(GetDIBits(screen, b, 0, 3, nullptr, zero.bmi(), DIB_RGB_COLORS), 3);
    EXPECT_EQ(zero.header()->biBitCount, 32);
    EXPECT_EQ(zero.header()->biWidth, 4);
    // Two bits per pixel is not a DIB depth, so the query fails.
    DibBuf two(4, 3, 2);
    EXPECT_EQ(GetDIBits(screen, b, 0, 3, nullptr, two.bmi(), DIB_RGB_COLORS), 0);
    DeleteObject(b);
    ReleaseDC(nullptr, screen);
}

TEST_F(Gdi, DeviceBitmapPixelsReadAsDibs) {
    HDC screen = GetDC(nullptr);
    // 8 bits: the colours of the palette selected where the bitmap is read;
    // same-depth reads give the indices themselves with that palette.
    std::vector<DWORD> grey = {0x000000, 0xFFFFFF, 0xFF0000};
    for (DWORD i = 3; i < 256; ++i) grey.push_back(i * 0x010101);
    HPALETTE pal = MakePalette(grey);
    // The bitmap itself holds bare indices and is not selected anywhere. GetDIBits looks its
    // colours up through the palette of the DC it is given.
    HPALETTE old = SelectPalette(screen, pal, FALSE);
    HBITMAP b8 = CreateBitmap(4, 1, 1, 8, nullptr);
    const BYTE idx[4] = {2, 1, 200, 0};
    SetBitmapBits(b8, 4, idx);
    DibBuf d24(4, 1, 24), d8(4, 1, 8), d4(4, 1, 4);
    EXPECT_EQ(GetDIBits(screen, b8, 0, 1, d24.bits.data(), d24.bmi(), DIB_RGB_COLORS), 1);
    // Index 2 is red, stored as 0, 0, 0xFF in blue, green, red order; then come white for 1, grey
    // 200 and black for 0.
    const BYTE e24[12] = {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 200, 200, 200, 0, 0, 0};
    EXPECT_EQ(std::memcmp(d24.bits.data(), e24, 12), 0);
    GetDIBits(screen, b8, 0, 1, d8.bits.data(), d8.bmi(), DIB_RGB_COLORS);
    EXPECT_EQ(std::vector<BYTE>(d8.bits.begin(), d8.bits.begin() + 4), std::vector<BYTE>(idx, idx + 4));
    EXPECT_EQ(d8.color(200).rgbGreen, 200);
    // Down to the palette's first sixteen: (200, 200, 200) is nearest white.
    GetDIBits(screen, b8, 0, 1, d4.bits.data(), d4.bmi(), DIB_RGB_COLORS);
    // The left pixel sits in the high half of the byte: red is entry 2 and white entry 1, giving
    // 0x21. Entries 3 to 15 are greys no brighter than 15, so grey 200 falls to white and the
    // second byte is 0x10.
    EXPECT_EQ(d4.bits[0], 0x21);
    EXPECT_EQ(d4.bits[1], 0x10);
    SelectPalette(screen, old, FALSE);
    DeleteObject(pal);
    // With the default palette, indices past its twenty colours are black.
    GetDIBits(screen, b8, 0, 1, d24.bits.data(), d24.bmi(), DIB_RGB_COLORS);
    // The same four indices now read differently: 2 is 0x008000, 1 is 0x800000, and 200 lies past
    // the palette and gives black.
    const BYTE d24_default[12] = {0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(d24.bits.data(), d24_default, 12), 0);
    // 16 bits are 5-5-5 and widen as (v << 3) | (v >> 2); the top bit is ignored.
    HBITMAP b16 = CreateBitmap(4, 1, 1, 16, nullptr);
    const WORD p16[4] = {0x5555, 0x8000, 0x0421, 0x4210};
    SetBitmapBits(b16, 8, p16);
    GetDIBits(screen, b16, 0, 1, d24.bits.data(), d24.bmi(), DIB_RGB_COLORS);
    // 0x5555 splits into 21, 10, 21. 21 widens to 168 | 5 = 0xAD and 10 to 80 | 2 = 0x52. 0x8000
    // has just the ignored top bit set and is black.
    const BYTE e16[12] = {0xAD, 0x52, 0xAD, 0, 0, 0, 8, 8, 8, 0x84, 0x84, 0x84};
    EXPECT_EQ(std::memcmp(d24.bits.data(), e16, 12), 0);
    // True colour to 16 bits drops the low three bits of each component.
    HBITMAP b32 = CreateCompatibleBitmap(screen, 1, 1);
    Fill32(b32, {0xCCC96C});
    DibBuf d16(1, 1, 16);
    GetDIBits(screen, b32, 0, 1, d16.bits.data(), d16.bmi(), DIB_RGB_COLORS);
    // 0xCC, 0xC9 and 0x6C shifted right by three are 25, 25 and 13; (25 << 10) | (25 << 5) | 13 is
    // 0x672D.
    EXPECT_EQ(d16.bits[0] | (d16.bits[1] << 8), 0x672D);
    DeleteObject(b32);
    // Monochrome: black and white; rows come bottom-up.
    HBITMAP mono = CreateBitmap(4, 3, 1, 1, nullptr);
    // Each row is one byte of pixels and one of padding, top row first. In the DIB read below the
    // rows are four bytes apart and reversed, so the last row, 0xF0, comes out at offset 0.
    const BYTE pm[6] = {0xA0, 0, 0x50, 0, 0xF0, 0};
    SetBitmapBits(mono, 6, pm);
    DibBuf m1(4, 3, 1);
    GetDIBits(screen, mono, 0, 3, m1.bits.data(), m1.bmi(), DIB_RGB_COLORS);
    EXPECT_EQ(m1.bits[0], 0xF0);
    EXPECT_EQ(m1.bits[4], 0x50);
    EXPECT_EQ(m1.bits[8], 0xA0);
    // Scan lines from `start` on; the count copied comes back.
    DibBuf part(4, 3, 1);
    EXPECT_EQ(GetDIBits(screen, mono, 1, 5, part.bits.data(), part.bmi(), DIB_RGB_COLORS), 2);
    EXPECT_EQ(part.bits[0], 0x50);
    DeleteObject(b8);
    DeleteObject(b16);
    DeleteObject(mono);
    ReleaseDC(nullptr, screen);
}

TEST_F(Gdi, NearestColoursOfTrueColourPixels) {
    HDC screen = GetDC(nullptr);
    // Colours the reference maps differently from a plain nearest search:
    // 8-bit targets cut each component to (c & ~7) + 4 first, 4-bit ones do not.
    struct Case {
        // The cut turns 0x7F into 0x78 + 4 = 0x7C before the 8-bit search. The 4-bit search takes
        // the colour as it is: 0x404040 is as far from black as from 0x808080, 64 in each
        // component, and the expected 0 is the lower entry.
        DWORD rgb;
        int i8, i4, i1;
    } cases[] = {
        {0x606060, 155, 7, 0}, {0xF686A0, 231, 8, 1}, {0x68BBF8, 9, 8, 1}, {0x3D107C, 138, 4, 0},
        {0x404040, 82, 0, 0},  {0xA0A0A0, 247, 7, 1}, {0xEB9326, 111, 3, 1}, {0x808080, 164, 7, 1},
        {0x7F7F7F, 164, 7, 0},
    };
    const int n = static_cast<int>(std::size(cases));
    HBITMAP b = CreateCompatibleBitmap(screen, n, 1);
    std::vector<DWORD> px;
    for (const auto& c : cases) px.push_back(c.rgb);
    Fill32(b, px);
    DibBuf d8(n, 1, 8), d4(n, 1, 4), d1(n, 1, 1);
    GetDIBits(screen, b, 0, 1, d8.bits.data(), d8.bmi(), DIB_RGB_COLORS);
    GetDIBits(screen, b, 0, 1, d4.bits.data(), d4.bmi(), DIB_RGB_COLORS);
    GetDIBits(screen, b, 0, 1, d1.bits.data(), d1.bmi(), DIB_RGB_COLORS);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(d8.bits[i], cases[i].i8) << std::hex << cases[i].rgb;
        // Two pixels share a byte with the even one in the high half; in the 1-bit row below,
        // pixel 0 is the top bit.
        EXPECT_EQ((d4.bits[i / 2] >> (i & 1 ? 0 : 4)) & 15, cases[i].i4) << std::hex << cases[i].rgb;
        EXPECT_EQ((d1.bits[i / 8] >> (7 - i % 8)) & 1, cases[i].i1) << std::hex << cases[i].rgb;
    }
    DeleteObject(b);
    // Entries of a palette DIB match exactly; true-colour pixels are cut first.
    // Writes into an 8-bit bitmap match the DC's palette.
    HPALETTE pal = MakePalette({0x000000, 0x080808, 0xFFFFFF, 0x808080});
    HPALETTE old = SelectPalette(screen, pal, FALSE);
    HBITMAP b8 = CreateBitmap(2, 1, 1, 8, nullptr);
    // The pixel bytes are all zero, so both pixels name the table's one colour. Matched uncut,
    // 0x05 is 5 away from entry 0 and 3 away from entry 1 (0x08), hence index 1.
    DibBuf entries(2, 1, 8, {0x050505});
    SetDIBits(screen, b8, 0, 1, entries.bits.data(), entries.bmi(), DIB_RGB_COLORS);
    BYTE got[2] = {};
    GetBitmapBits(b8, 2, got);
    EXPECT_EQ(got[0], 1);
    DibBuf rgb(2, 1, 24);
    // The same colour as a true-colour pixel is cut to (5 & ~7) + 4 = 4 first. That is equally far
    // from 0 and 8, and the tie goes to the lower index, 0.
    rgb.put24(0, 0, 0x050505);
    SetDIBits(screen, b8, 0, 1, rgb.bits.data(), rgb.bmi(), DIB_RGB_COLORS);
    GetBitmapBits(b8, 2, got);
    EXPECT_EQ(got[0], 0);
    DeleteObject(b8);
    SelectPalette(screen, old, FALSE);
    DeleteObject(pal);
    ReleaseDC(nullptr, screen);
}

TEST_F(Gdi, IndicesPastAShortTableAreBlack) {
    // Two entries in an 8-bit DIB; the bytes after them are no table, though
    // a full one would hold entries 2 and 3 there.
    DibBuf d(4, 1, 8, {0x102030, 0x405060});
    // The two real entries end at 40 + 2 * 4 = 48. If an index past the table were looked up
    // anyway, it would read 0x777777 instead of the black expected here.
    std::memset(d.info.data() + 48, 0x77, 16);
    // Four 8-bit pixels fill one DIB row exactly, so no padding follows. Indices 2 and 3 lie past
    // the table, while 0 and 1 check that the real entries still work.
    d.bits = {2, 0, 1, 3};
    const std::vector<DWORD> want = {0x000000, 0x102030, 0x405060, 0x000000};
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers and the three
        // calls can share one table.
        int (*draw)(const Canvas&, DibBuf&);
    } cases[] = {
        {"SetDIBitsToDevice",
         [](const Canvas& c, DibBuf& b) {
             return SetDIBitsToDevice(c.dc, 0, 0, 4, 1, 0, 0, 0, 1, b.bits.data(), b.bmi(), DIB_RGB_COLORS);
         }},
        {"StretchDIBits",
         [](const Canvas& c, DibBuf& b) {
             return StretchDIBits(c.dc, 0, 0, 4, 1, 0, 0, 4, 1, b.bits.data(), b.bmi(), DIB_RGB_COLORS, SRCCOPY);
         }},
        {"SetDIBits", [](const Canvas& c, DibBuf& b) {
             return SetDIBits(c.dc, c.bitmap, 0, 1, b.bits.data(), b.bmi(), DIB_RGB_COLORS);
         }},
    };
    for (const auto& c : cases) {
        // A fresh canvas for each call keeps one function's pixels from passing as the next one's
        // result.
        Canvas canvas(4, 1);
        EXPECT_EQ(c.draw(canvas, d), 1) << c.name;
        std::vector<DWORD> got;
        for (int x = 0; x < 4; ++x) got.push_back(canvas.rgb(x, 0));
        EXPECT_EQ(got, want) << c.name;
    }
}

TEST_F(Gdi, DibWritesOntoMonochrome) {
    // SetDIBits and SetDIBitsToDevice: the nearer of black and white.
    const DWORD colors[8] = {0x000000, 0xFFFFFF, 0xFF0000, 0x808080, 0x7F7F7F, 0x0000FF, 0xC8C832, 0x6464FF};
    DibBuf d(8, 1, 24);
    for (int i = 0; i < 8; ++i) d.put24(i, 0, colors[i]);
    Canvas c(8, 1, 1);
    EXPECT_EQ(SetDIBits(c.dc, c.bitmap, 0, 1, d.bits.data(), d.bmi(), DIB_RGB_COLORS), 1);
    EXPECT_EQ(c.mono_byte(), 0x53);
    EXPECT_EQ(SetDIBitsToDevice(c.dc, 0, 0, 8, 1, 0, 0, 0, 1, d.bits.data(), d.bmi(), DIB_RGB_COLORS), 1);
    EXPECT_EQ(c.mono_byte(), 0x53);
    // StretchDIBits: only exact white is white, whatever the DC's colours.
    for (COLORREF bk : {0xFFFFFFu, 0x000000u}) {
        // BitBlt from colour to monochrome uses the source DC's background colour; running this
        // with both white and black shows that StretchDIBits does not look at the target's.
        SetBkColor(c.dc, bk);
        EXPECT_EQ(StretchDIBits(c.dc, 0, 0, 8, 1, 0, 0, 8, 1, d.bits.data(), d.bmi(), DIB_RGB_COLORS, SRCCOPY), 1);
        EXPECT_EQ(c.mono_byte(), 0x40);
    }
    // Two-colour DIBs: SetDIBits matches each entry; StretchDIBits makes the
    // entry nearer to white (the first of equals) white and the other black.
    struct Case {
        DWORD c0, c1;
        // Pixels alternate between entry 0 and entry 1, so 0x55 means just entry 1 came out white
        // and 0xAA just entry 0. With 0xFF8000 and 0x00C0FF both are nearer white, so SetDIBits
        // gives 0xFF, while StretchDIBits whitens the nearer one, entry 1, and gives 0x55.
        BYTE set, stretch;
    } cases[] = {
        {0x000000, 0xFFFFFF, 0x55, 0x55}, {0xFFFFFF, 0x000000, 0xAA, 0xAA}, {0xFF0000, 0x0000FF, 0x00, 0xAA},
        {0x808080, 0x7F7F7F, 0xAA, 0xAA}, {0xFF0000, 0x555555, 0x00, 0x55}, {0x0000FF, 0x303030, 0x00, 0x55},
        {0x000000, 0x000000, 0x00, 0xAA}, {0xFF8000, 0x00C0FF, 0xFF, 0x55}, {0x202020, 0x000040, 0x00, 0xAA},
    };
    for (const auto& k : cases) {
        DibBuf one(8, 1, 1, {k.c0, k.c1});
        one.bits[0] = 0x55;
        SetDIBits(c.dc, c.bitmap, 0, 1, one.bits.data(), one.bmi(), DIB_RGB_COLORS);
        EXPECT_EQ(c.mono_byte(), k.set) << std::hex << k.c0 << "/" << k.c1;
        StretchDIBits(c.dc, 0, 0, 8, 1, 0, 0, 8, 1, one.bits.data(), one.bmi(), DIB_RGB_COLORS, SRCCOPY);
        EXPECT_EQ(c.mono_byte(), k.stretch) << std::hex << k.c0 << "/" << k.c1;
    }
}

// Source column (or row) each target pixel shows, read back from a DIB
// whose pixels carry their own coordinate.
std::vector<int> Sampled(int src, int dst, bool vertical, bool blit) {
    DibBuf d(vertical ? 1 : src, vertical ? src : 1, 24);
    // The coordinate takes the low 16 bits of the colour, so src must stay below 65536. The extra
    // bit 0x010000 falls in the red byte and is masked off when the pixels are read back.
    for (int i = 0; i < src; ++i) {
        // The coordinate counts from the top for rows.
        if (vertical)
            d.put24(0, src - 1 - i, static_cast<DWORD>(i) | 0x010000);
        else
            d.put24(i, 0, static_cast<DWORD>(i) | 0x010000);
    }
    Canvas out(vertical ? 1 : dst, vertical ? dst : 1);
    SetStretchBltMode(out.dc, COLORONCOLOR);
    if (blit) {
        Canvas in(vertical ? 1 : src, vertical ? src : 1);
        // This copy is one to one, which leaves the StretchBlt below as the sole place where
        // sampling happens.
        SetDIBits(in.dc, in.bitmap, 0, vertical ? src : 1, d.bits.data(), d.bmi(), DIB_RGB_COLORS);
        StretchBlt(out.dc, 0, 0, vertical ? 1 : dst, vertical ? dst : 1, in.dc, 0, 0, vertical ? 1 : src,
                   vertical ? src : 1, SRCCOPY);
    } else {
        StretchDIBits(out.dc, 0, 0, vertical ? 1 : dst, vertical ? dst : 1, 0, 0, vertical ? 1 : src, vertical ? src : 1,
                      d.bits.data(), d.bmi(), DIB_RGB_COLORS, SRCCOPY);
    }
    std::vector<int> r;
    for (int i = 0; i < dst; ++i) r.push_back(static_cast<int>(out.rgb(vertical ? 0 : i, vertical ? i : 0) & 0xFFFF));
    return r;
}

TEST_F(Gdi, ColorOnColorSampling) {
    using V = std::vector<int>;
    // Enlarging takes the source pixel at (2x + 1) * src / (2 * dst); for 4 to 10, x = 2 lands
    // exactly on 1.0 and the tie goes down to 0. Shrinking splits the source into spans: 7 to 3
    // gives 0-1, 2-4 and 5-6, of which columns keep 1, 4, 6 and rows 0, 2, 5.
    struct Case {
        int src, dst;
        V columns, rows;
    } cases[] = {
        // Enlarging: the source pixel under the target pixel's centre, ties low.
        {3, 7, {0, 0, 1, 1, 1, 2, 2}, {0, 0, 1, 1, 1, 2, 2}},
        {4, 10, {0, 0, 0, 1, 1, 2, 2, 2, 3, 3}, {0, 0, 0, 1, 1, 2, 2, 2, 3, 3}},
        {6, 9, {0, 0, 1, 2, 2, 3, 4, 4, 5}, {0, 0, 1, 2, 2, 3, 4, 4, 5}},
        // Shrinking: columns keep the last pixel of their span, rows the first.
        {7, 3, {1, 4, 6}, {0, 2, 5}},
        {10, 4, {2, 4, 7, 9}, {0, 3, 5, 8}},
        {12, 5, {1, 4, 6, 9, 11}, {0, 2, 5, 7, 10}},
        {50, 7, {6, 13, 20, 28, 35, 42, 49}, {0, 7, 14, 21, 29, 36, 43}},
        {5, 1, {4}, {0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Sampled(c.src, c.dst, false, false), c.columns) << c.src << "->" << c.dst;
        EXPECT_EQ(Sampled(c.src, c.dst, true, false), c.rows) << c.src << "->" << c.dst;
        // The 5 to 1 case is checked through StretchDIBits alone.
        if (c.dst > 1) {
            EXPECT_EQ(Sampled(c.src, c.dst, false, true), c.columns) << "blit " << c.src << "->" << c.dst;
            EXPECT_EQ(Sampled(c.src, c.dst, true, true), c.rows) << "blit " << c.src << "->" << c.dst;
        }
    }
    // The library's large case: 2000 columns onto 1333.
    const V big = Sampled(2000, 1333, false, false);
    EXPECT_EQ(V(big.begin(), big.begin() + 6), (V{1, 2, 4, 5, 7, 8}));
    // The kept columns advance by 1 and 2 in turn, since two targets cover about three source
    // columns. The checks in the middle and at the last target show that the pattern holds across
    // the whole width and ends on the last source column.
    EXPECT_EQ(big[665], 998);
    EXPECT_EQ(big[666], 1000);
    EXPECT_EQ(big[1332], 1999);
}

TEST_F(Gdi, BlackOnWhiteAndWhiteOnBlackCombineSpans) {
    // 16 columns, bits 0101 1010 1111 0000, shrunk to 8.
    DibBuf d(16, 1, 1, {0x000000, 0xFFFFFF});
    // In pairs the source reads 01 01 10 10 11 11 00 00. BLACKONWHITE ands each pair, giving 0000
    // 1100; WHITEONBLACK ors it, giving 1111 1100; COLORONCOLOR keeps the right pixel, giving 1100
    // 1100.
    d.bits[0] = 0x5A;
    d.bits[1] = 0xF0;
    Canvas c(8, 1, 1);
    struct Case {
        int mode;
        BYTE expect;
    } cases[] = {{BLACKONWHITE, 0x0C}, {WHITEONBLACK, 0xFC}, {COLORONCOLOR, 0xCC}};
    for (const auto& k : cases) {
        SetStretchBltMode(c.dc, k.mode);
        StretchDIBits(c.dc, 0, 0, 8, 1, 0, 0, 16, 1, d.bits.data(), d.bmi(), DIB_RGB_COLORS, SRCCOPY);
        EXPECT_EQ(c.mono_byte(), k.expect) << k.mode;
    }
    // Rows combine too: 2 x 2 onto one pixel is white only when all are.
    Canvas one(1, 1, 1);
    EXPECT_EQ(SetStretchBltMode(one.dc, BLACKONWHITE), BLACKONWHITE);  // the default
    // The pairs are the two DIB rows, two pixels in the top bits of each. The first element spells
    // out its type because the range's element type is deduced from it; the others are bare
    // braces.
    for (auto [rows, white] : {std::pair{std::pair<BYTE, BYTE>{0x80, 0x40}, false}, {{0xC0, 0x00}, false}, {{0xC0, 0xC0}, true}}) {
        DibBuf q(2, 2, 1, {0x000000, 0xFFFFFF});
        q.bits[0] = rows.first;
        // The second row starts at byte 4, as DIB rows are padded to four bytes even for two
        // pixels.
        q.bits[4] = rows.second;
        StretchDIBits(one.dc, 0, 0, 1, 1, 0, 0, 2, 2, q.bits.data(), q.bmi(), DIB_RGB_COLORS, SRCCOPY);
        EXPECT_EQ(one.rgb(0, 0), white ? 0xFFFFFFu : 0u);
    }
}

TEST_F(Gdi, BlitsBetweenMonochromeAndColour) {
    const DWORD colors[8] = {0x000000, 0xFFFFFF, 0xFF0000, 0x808080, 0x7F7F7F, 0x0000FF, 0xC8C832, 0x6464FF};
    Canvas colour(8, 1), mono(8, 1, 1);
    Fill32(colour.bitmap, std::vector<DWORD>(colors, colors + 8));
    // Colour to monochrome: white exactly where the source DC's background is.
    struct Case {
        COLORREF bk;
        BYTE expect;
    } cases[] = {{0xFFFFFF, 0x40}, {0x000000, 0x80}, {RGB(255, 0, 0), 0x20}, {RGB(1, 2, 3), 0x00}};
    // The expected byte has a bit for each source pixel equal to the background: white is pixel 1
    // (0x40), black pixel 0 (0x80), red pixel 2 (0x20), and RGB(1, 2, 3) occurs nowhere. A near
    // match does not count.
    for (const auto& k : cases) {
        SetBkColor(colour.dc, k.bk);
        EXPECT_TRUE(BitBlt(mono.dc, 0, 0, 8, 1, colour.dc, 0, 0, SRCCOPY));
        EXPECT_EQ(mono.mono_byte(), k.expect) << std::hex << k.bk;
    }
    // Monochrome to colour: the target DC's background colour for white
    // (its text colour, black by default, for black).
    const BYTE bits[2] = {0x55, 0};
    SetBitmapBits(mono.bitmap, 2, bits);
    SetBkColor(colour.dc, RGB(200, 100, 50));
    BitBlt(colour.dc, 0, 0, 8, 1, mono.dc, 0, 0, SRCCOPY);
    EXPECT_EQ(colour.rgb(0, 0), 0u);
    EXPECT_EQ(colour.rgb(1, 0), 0xC86432u);
    EXPECT_EQ(mono.rgb(1, 0), 0xFFFFFFu);
    // The bitmap is 8 pixels wide, so x = 8 is the first column outside it.
    EXPECT_EQ(GetPixel(mono.dc, 8, 0), CLR_INVALID);
}

TEST_F(Gdi, BlitRectangles) {
    Canvas src(8, 4), dst(8, 4);
    std::vector<DWORD> px;
    // Each pixel gets its own value and none is zero, so on a black target a nonzero pixel means
    // it was drawn, and its value tells where it came from.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) px.push_back(static_cast<DWORD>(0x010000 * (y + 1) + x + 1));
    Fill32(src.bitmap, px);
    struct Case {
        // A negative width covers x + w + 1 up to and including x: x = 4 and w = -2 give columns 3
        // and 4. Rectangles crossing the edge are clipped: x = -3 and w = 5 leave columns 0 and 1.
        int x, y, w, h;
        std::vector<std::pair<int, int>> changed;
    } cases[] = {
        {2, 1, 0, 1, {}},
        {4, 1, -2, 1, {{3, 1}, {4, 1}}},  // negative sizes reach back from x + 1
        {4, 2, -2, -2, {{3, 1}, {4, 1}, {3, 2}, {4, 2}}},
        {-3, 0, 5, 1, {{0, 0}, {1, 0}}},
        {6, 3, 5, 5, {{6, 3}, {7, 3}}},
        {10, 10, 2, 2, {}},
    };
    for (const auto& c : cases) {
        Fill32(dst.bitmap, std::vector<DWORD>(32, 0));
        // The call succeeds even for an empty rectangle or one wholly outside the bitmap. Source
        // and target use the same rectangle, so each drawn pixel must equal the source pixel at
        // the same place.
        EXPECT_TRUE(BitBlt(dst.dc, c.x, c.y, c.w, c.h, src.dc, c.x, c.y, SRCCOPY));
        std::vector<std::pair<int, int>> changed;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                if (dst.rgb(x, y)) {
                    changed.emplace_back(x, y);
                    EXPECT_EQ(dst.rgb(x, y), src.rgb(x, y));
                }
        EXPECT_EQ(changed, c.changed) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    }
    // Source pixels outside the source are not drawn.
    Fill32(dst.bitmap, std::vector<DWORD>(32, 0));
    // The source is 8 wide, so columns 6 and 7 exist and column 8 does not. Target pixel 2 keeps
    // its old black.
    BitBlt(dst.dc, 0, 0, 3, 1, src.dc, 6, 0, SRCCOPY);
    EXPECT_EQ(dst.rgb(0, 0), 0x010007u);
    EXPECT_EQ(dst.rgb(1, 0), 0x010008u);
    EXPECT_EQ(dst.rgb(2, 0), 0u);
    // Opposite signs mirror.
    Fill32(dst.bitmap, std::vector<DWORD>(32, 0));
    // The source rectangle covers columns 2 and 3 and is walked from 3 downwards. Spread over
    // three targets, the middle one falls on a tie and takes the first pixel walked, so the order
    // is 3, 3, 2.
    StretchBlt(dst.dc, 0, 0, 3, 1, src.dc, 3, 0, -2, 1, SRCCOPY);
    EXPECT_EQ(dst.rgb(0, 0), 0x010004u);
    EXPECT_EQ(dst.rgb(1, 0), 0x010004u);
    EXPECT_EQ(dst.rgb(2, 0), 0x010003u);
}

// Turns a region into text by blitting white through it onto black: '#' marks a pixel the region
// lets through. The window asked for must lie within the 32 x 32 canvas.
std::vector<std::string> RegionRows(HRGN rgn, int x0, int y0, int w, int h) {
    Canvas src(32, 32), dst(32, 32);
    Fill32(src.bitmap, std::vector<DWORD>(32 * 32, 0xFFFFFF));
    SelectClipRgn(dst.dc, rgn);
    BitBlt(dst.dc, 0, 0, 32, 32, src.dc, 0, 0, SRCCOPY);
    // The clip is lifted before reading, because a pixel outside the clip region reads as
    // CLR_INVALID instead of its colour, as the test below checks.
    SelectClipRgn(dst.dc, nullptr);
    std::vector<std::string> rows;
    for (int y = y0; y < y0 + h; ++y) {
        std::string s;
        for (int x = x0; x < x0 + w; ++x) s += dst.rgb(x, y) ? '#' : '.';
        rows.push_back(s);
    }
    return rows;
}

TEST_F(Gdi, PolygonRegionsClipBlits) {
    // Left and top edges belong to the region, right and bottom ones do not: row y has pixels 0 to
    // 5 - y, and row 6 is empty.
    const POINT tri[3] = {{0, 0}, {6, 0}, {0, 6}};
    HRGN r = CreatePolygonRgn(tri, 3, ALTERNATE);
    EXPECT_EQ(RegionRows(r, 0, 0, 7, 7),
              (std::vector<std::string>{"######.", "#####..", "####...", "###....", "##.....", "#......", "......."}));
    DeleteObject(r);
    // Crossing edges: alternate filling, spans from the ceiling of each crossing.
    const POINT bow[5] = {{0, 0}, {8, 6}, {0, 6}, {8, 0}, {4, 9}};
    r = CreatePolygonRgn(bow, 5, ALTERNATE);
    EXPECT_EQ(RegionRows(r, 0, 0, 9, 10),
              (std::vector<std::string>{".........", ".#.....#.", ".##...##.", "..#####..", "..#...#..", "..#...#..",
                                        "...###...", "....#....", "....#....", "........."}));
    DeleteObject(r);
    // The region types; the DC keeps its own copy.
    Canvas c(4, 4);
    const POINT small[3] = {{0, 0}, {4, 0}, {0, 4}};
    r = CreatePolygonRgn(small, 3, ALTERNATE);
    EXPECT_EQ(SelectClipRgn(c.dc, r), COMPLEXREGION);
    DeleteObject(r);
    // The region handle is already deleted, yet the DC still clips with it. Pixel (3, 3) is inside
    // the 4 x 4 bitmap but outside the triangle.
    EXPECT_EQ(GetPixel(c.dc, 3, 3), CLR_INVALID);
    EXPECT_EQ(GetPixel(c.dc, 0, 0), 0u);
    // A null region removes the clip, leaving the whole rectangular surface.
    EXPECT_EQ(SelectClipRgn(c.dc, nullptr), SIMPLEREGION);
    // The three points lie on one line, so the region encloses no pixels and is reported as empty,
    // though creating it succeeds.
    const POINT line[3] = {{0, 0}, {5, 0}, {9, 0}};
    r = CreatePolygonRgn(line, 3, ALTERNATE);
    EXPECT_EQ(SelectClipRgn(c.dc, r), NULLREGION);
    DeleteObject(r);
    // A polygon that amounts to a rectangle counts as a simple region, not a complex one.
    const POINT box[4] = {{1, 1}, {3, 1}, {3, 3}, {1, 3}};
    r = CreatePolygonRgn(box, 4, ALTERNATE);
    EXPECT_EQ(SelectClipRgn(c.dc, r), SIMPLEREGION);
    DeleteObject(r);
    EXPECT_EQ(CreatePolygonRgn(tri, 1, ALTERNATE), nullptr);
}

TEST_F(Gdi, CreateDIBitmapIsCompatibleWithTheDc) {
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    DibBuf d(5, -3, 24);
    // One row is 15 bytes of pixels plus one of padding, so this numbers the bytes of the first
    // row and leaves the other rows black.
    for (int i = 0; i < 15; ++i) d.bits[i] = static_cast<BYTE>(i);
    // The new bitmap's depth comes from the DC and not from the DIB's 24 bits: a memory DC still
    // holding its initial bitmap gives monochrome, and so does no DC at all.
    struct Case {
        HDC dc;
        int bpp;
    } cases[] = {{screen, 32}, {mem, 1}, {nullptr, 1}};
    for (const auto& c : cases) {
        HBITMAP b = CreateDIBitmap(c.dc, d.header(), 0, nullptr, nullptr, DIB_RGB_COLORS);
        BITMAP bm{};
        ASSERT_EQ(GetObjectA(b, sizeof bm, &bm), static_cast<int>(sizeof bm));
        EXPECT_EQ(bm.bmBitsPixel, c.bpp);
        EXPECT_EQ(bm.bmWidth, 5);
        // The header's height is -3; the bitmap gets the absolute value.
        EXPECT_EQ(bm.bmHeight, 3);
        DeleteObject(b);
    }
    // Initialised from a top-down DIB: its first row is the bitmap's first.
    HBITMAP b = CreateDIBitmap(screen, d.header(), CBM_INIT, d.bits.data(), d.bmi(), DIB_RGB_COLORS);
    BYTE raw[8];
    GetBitmapBits(b, 8, raw);
    // Each three-byte pixel widens to four with a zero on top, so eight bytes hold the first two
    // pixels. Had the rows been flipped, the black last row would show up here.
    const BYTE expect[8] = {0, 1, 2, 0, 3, 4, 5, 0};
    EXPECT_EQ(std::memcmp(raw, expect, 8), 0);
    DeleteObject(b);
    DibBuf empty(0, 3, 24);
    BITMAP bm{};
    // A zero width yields the shared 1 x 1 stock bitmap, so the handle need not be kept or
    // deleted.
    GetObjectA(CreateDIBitmap(screen, empty.header(), 0, nullptr, nullptr, 0), sizeof bm, &bm);
    EXPECT_EQ(bm.bmWidth, 1);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
}

// One-pixel-wide 32-bit DIB or row: pixel i holds i + 1.
std::vector<DWORD> Counting(int n) {
    std::vector<DWORD> v(n);
    // Counting from 1 keeps 0 free to mean a target pixel that was not drawn.
    for (int i = 0; i < n; ++i) v[i] = static_cast<DWORD>(i + 1);
    return v;
}

TEST_F(Gdi, NegativeExtentsWalkFromTheFarEdge) {
    // Each rectangle is walked from its own start; opposite directions mirror.
    struct Case {
        // A negative width starts at x and steps left. With 6, -3, 2, 3 the targets 6, 5, 4 take
        // source columns 2, 3, 4, whose values are 3, 4, 5. With both widths negative the two
        // reversals cancel. In 2, -4, 0, 8 the fourth target falls at -1 and is clipped, so value
        // 8 is missing.
        int x, w, sx, sw;
        std::vector<DWORD> row;  // target pixels 0 .. 11
    } cases[] = {
        {6, -3, 2, 3, {0, 0, 0, 0, 5, 4, 3, 0, 0, 0, 0, 0}},
        {6, 3, 4, -3, {0, 0, 0, 0, 0, 0, 5, 4, 3, 0, 0, 0}},
        {6, -3, 4, -3, {0, 0, 0, 0, 3, 4, 5, 0, 0, 0, 0, 0}},
        {2, -4, 0, 8, {6, 4, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // shrinking: spans in the source's order
        {9, -8, 0, 8, {0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0}},
    };
    DibBuf row(8, 1, 32);
    auto values = Counting(8);
    std::memcpy(row.bits.data(), values.data(), 32);
    for (const auto& c : cases) {
        Canvas out(12, 1);
        SetStretchBltMode(out.dc, COLORONCOLOR);
        StretchDIBits(out.dc, c.x, 0, c.w, 1, c.sx, 0, c.sw, 1, row.bits.data(), row.bmi(), DIB_RGB_COLORS, SRCCOPY);
        std::vector<DWORD> got;
        for (int i = 0; i < 12; ++i) got.push_back(out.rgb(i, 0));
        EXPECT_EQ(got, c.row) << c.x << " " << c.w << " " << c.sx << " " << c.sw;
    }
    // Rows of a bottom-up DIB: the source origin is the lower-left corner,
    // a negative source height reaches upwards from it.
    struct VCase {
        // Counted from the top, the source starts at row 8 - sy - sh: row 3 for sy = 2 and sh = 3,
        // which holds value 5 and goes to target 6. For sy = 4 and sh = -3 it is row 7, walked
        // upwards, giving 1, 2, 3. Shrinking rows keeps the first of each span, so 8, 6, 4 appear
        // and 2 is clipped.
        int y, h, sy, sh;
        std::vector<DWORD> column;
    } vcases[] = {
        {6, -3, 2, 3, {0, 0, 0, 0, 3, 4, 5, 0, 0, 0, 0, 0}},
        {6, 3, 4, -3, {0, 0, 0, 0, 0, 0, 1, 2, 3, 0, 0, 0}},
        {2, -4, 0, 8, {4, 6, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    DibBuf col(1, 8, 32);
    std::memcpy(col.bits.data(), values.data(), 32);
    for (const auto& c : vcases) {
        Canvas out(1, 12);
        SetStretchBltMode(out.dc, COLORONCOLOR);
        StretchDIBits(out.dc, 0, c.y, 1, c.h, 0, c.sy, 1, c.sh, col.bits.data(), col.bmi(), DIB_RGB_COLORS, SRCCOPY);
        std::vector<DWORD> got;
        for (int i = 0; i < 12; ++i) got.push_back(out.rgb(0, i));
        EXPECT_EQ(got, c.column) << c.y << " " << c.h << " " << c.sy << " " << c.sh;
    }
}

TEST_F(Gdi, PartialScanLinesOfTopDownAndBottomUpDibs) {
    Canvas c(1, 10);
    auto values = Counting(10);
    // Device bitmap rows run from the top, so the top pixel holds 1 and the bottom one 10. Ten
    // 32-bit pixels are the 40 bytes passed.
    SetBitmapBits(c.bitmap, 40, values.data());
    // The buffer holds only the lines asked for; a top-down DIB keeps them
    // top-down.
    struct Case {
        LONG height;
        UINT start;
        int result;
        std::vector<DWORD> buffer;
    } cases[] = {
        {10, 3, 4, {7, 6, 5, 4}},
        {-10, 3, 4, {4, 5, 6, 7}},
        {-10, 0, 4, {7, 8, 9, 10}},
        {6, 3, 3, {3, 2, 1, 0xCC}},  // a shorter DIB counts from its own bottom
    };
    for (const auto& k : cases) {
        DibBuf d(1, k.height, 32);
        // The marker shows which entries were written; in the short case the fourth must stay
        // 0xCC.
        std::vector<DWORD> out(4, 0xCC);
        EXPECT_EQ(GetDIBits(c.dc, c.bitmap, k.start, 4, out.data(), d.bmi(), DIB_RGB_COLORS), k.result);
        EXPECT_EQ(out, k.buffer) << k.height << "/" << k.start;
    }
    for (LONG height : {10, -10}) {
        // SetDIBits overwrites four rows, so each pass starts from the full count again.
        SetBitmapBits(c.bitmap, 40, values.data());
        DibBuf d(1, height, 32);
        const DWORD in[4] = {0x100, 0x101, 0x102, 0x103};
        EXPECT_EQ(SetDIBits(c.dc, c.bitmap, 3, 4, in, d.bmi(), DIB_RGB_COLORS), 4);
        std::vector<DWORD> got(10);
        GetBitmapBits(c.bitmap, 40, got.data());
        const std::vector<DWORD> expect = height > 0
            ? std::vector<DWORD>{1, 2, 3, 0x103, 0x102, 0x101, 0x100, 8, 9, 10}
            : std::vector<DWORD>{1, 2, 3, 0x100, 0x101, 0x102, 0x103, 8, 9, 10};
        EXPECT_EQ(got, expect) << height;
    }
}

TEST_F(Gdi, TransferResultsCountScanLines) {
    Canvas c(4, 4);
    DibBuf d(5, 3, 24);
    // StretchDIBits returns the height of the DIB, 3, even though the source rectangle has two
    // rows. An empty target or one outside the bitmap does not change that.
    EXPECT_EQ(StretchDIBits(c.dc, 0, 0, 4, 4, 0, 0, 5, 2, d.bits.data(), d.bmi(), DIB_RGB_COLORS, SRCCOPY), 3);
    EXPECT_EQ(StretchDIBits(c.dc, 0, 0, 0, 4, 0, 0, 5, 3, d.bits.data(), d.bmi(), DIB_RGB_COLORS, SRCCOPY), 3);
    EXPECT_EQ(StretchDIBits(c.dc, 20, 20, 4, 4, 0, 0, 5, 3, d.bits.data(), d.bmi(), DIB_RGB_COLORS, SRCCOPY), 3);
    EXPECT_EQ(SetDIBitsToDevice(c.dc, 0, 0, 5, 3, 0, 0, 0, 2, d.bits.data(), d.bmi(), DIB_RGB_COLORS), 2);
    EXPECT_EQ(SetDIBits(nullptr, c.bitmap, 1, 5, d.bits.data(), d.bmi(), DIB_RGB_COLORS), 2);
    // SetDIBitsToDevice: the lines handed in up to the source rectangle's
    // top, none when the rectangle starts above them.
    DibBuf col(1, 8, 32);
    struct Case {
        // The result is min(start + 5, y1 + 4) - start, the rectangle being 4 high. For y1 = 0 and
        // start = 2 that is 4 - 2 = 2; for y1 = 3 and start = 0 it is 5. With y1 = 6 and start = 0
        // the lines end at 4, below the rectangle, so nothing is copied.
        int y1;
        UINT start;
        int result;
    } cases[] = {{0, 0, 4}, {0, 2, 2}, {3, 0, 5}, {3, 2, 5}, {6, 0, 0}, {6, 2, 5}};
    for (const auto& k : cases)
        EXPECT_EQ(SetDIBitsToDevice(c.dc, 0, 0, 1, 4, 0, k.y1, k.start, 5, col.bits.data(), col.bmi(), DIB_RGB_COLORS),
                  k.result)
            << k.y1 << "/" << k.start;
    // Seven bits per pixel is refused in a DIB, whereas CreateBitmap rounds the same depth up to
    // 8.
    DibBuf odd(5, 3, 7);
    EXPECT_EQ(StretchDIBits(c.dc, 0, 0, 4, 4, 0, 0, 5, 3, odd.bits.data(), odd.bmi(), DIB_RGB_COLORS, SRCCOPY), 0);
}

TEST_F(Gdi, ScreenDepthAndPaletteDevice) {
    for (int bits : {1, 4, 8, 16, 24, 32}) {
        // The depth is changed before the DC and bitmap are made, so both are checked against the
        // new device. TearDown restores 32.
        SetScreenBitsPerPixel(bits);
        HDC screen = GetDC(nullptr);
        HBITMAP b = CreateCompatibleBitmap(screen, 3, 3);
        BITMAP bm{};
        GetObjectA(b, sizeof bm, &bm);
        EXPECT_EQ(bm.bmBitsPixel, bits);
        EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), bits);
        EXPECT_EQ(GetDeviceCaps(screen, PLANES), 1);
        DeleteObject(b);
        ReleaseDC(nullptr, screen);
    }
    // On an 8-bit device, 8-bit bitmaps take their colours from the DC's palette.
    SetScreenBitsPerPixel(8);
    HDC screen = GetDC(nullptr);
    std::vector<BYTE> lp(4 + 4 * 3);
    LOGPALETTE* l = reinterpret_cast<LOGPALETTE*>(lp.data());
    l->palVersion = 0x300;
    l->palNumEntries = 3;
    l->palPalEntry[0] = {10, 20, 30, 0};
    // palPalEntry is declared with one element; the cast addresses the entries that follow it in
    // the byte buffer, which has room for exactly three.
    reinterpret_cast<PALETTEENTRY*>(l->palPalEntry)[1] = {40, 50, 60, 0};
    reinterpret_cast<PALETTEENTRY*>(l->palPalEntry)[2] = {255, 255, 255, 0};
    HPALETTE pal = CreatePalette(l);
    HPALETTE old = SelectPalette(screen, pal, FALSE);
    // On a palette device realizing maps the three entries and returns their number; on the
    // true-colour screen in SelectionRules it returned 0.
    EXPECT_EQ(RealizePalette(screen), 3u);
    HBITMAP b = CreateCompatibleBitmap(screen, 2, 1);
    const BYTE idx[2] = {1, 2};
    SetBitmapBits(b, 2, idx);
    DibBuf d24(2, 1, 24), d8(2, 1, 8);
    GetDIBits(screen, b, 0, 1, d24.bits.data(), d24.bmi(), DIB_RGB_COLORS);
    // Index 1 is (40, 50, 60), stored as blue, green, red.
    EXPECT_EQ(d24.bits[0], 60);
    EXPECT_EQ(d24.bits[1], 50);
    EXPECT_EQ(d24.bits[2], 40);
    GetDIBits(screen, b, 0, 1, d8.bits.data(), d8.bmi(), DIB_RGB_COLORS);
    EXPECT_EQ(d8.color(1).rgbRed, 40);
    EXPECT_EQ(d8.color(3).rgbRed, 0);  // past the palette: zero
    // A read at the bitmap's own depth passes the indices through unchanged instead of matching
    // colours.
    EXPECT_EQ(d8.bits[1], 2);
    HDC mem = CreateCompatibleDC(screen);
    HGDIOBJ prev = SelectObject(mem, b);
    ASSERT_NE(prev, nullptr);
    // The pixel is still index 1, which is 0x800000 in the default palette. Once the new palette
    // is selected, the same index reads as (40, 50, 60) without the bits being touched.
    EXPECT_EQ(GetPixel(mem, 0, 0), RGB(0x80, 0, 0));  // its own DC still has the default palette
    SelectPalette(mem, pal, FALSE);
    EXPECT_EQ(GetPixel(mem, 0, 0), RGB(40, 50, 60));
    SelectObject(mem, prev);
    // The palette is selected in both DCs. This one is deleted and the screen gets its old palette
    // back before DeleteObject, so nothing holds the palette any more and it is freed at once.
    DeleteDC(mem);
    SelectPalette(screen, old, FALSE);
    DeleteObject(pal);
    DeleteObject(b);
    ReleaseDC(nullptr, screen);
}

TEST_F(Gdi, CopyRecorderAndFailureHooks) {
    Canvas a(4, 4), b(4, 4);
    // Recording is tied to one target DC, which is why the copy onto the other canvas further down
    // leaves no entry.
    PlatformRecordCopies(a.dc);
    const POINT tri[3] = {{0, 0}, {4, 0}, {0, 4}};
    HRGN r = CreatePolygonRgn(tri, 3, ALTERNATE);
    SelectClipRgn(a.dc, r);
    DeleteObject(r);
    EXPECT_TRUE(BitBlt(a.dc, 1, 2, 3, 4, b.dc, 1, 2, SRCCOPY));
    SelectClipRgn(a.dc, nullptr);
    EXPECT_TRUE(BitBlt(b.dc, 0, 0, 1, 1, a.dc, 0, 0, SRCCOPY));  // onto another DC: not recorded
    // The argument is the number of copies that still succeed: the stretch below works and the
    // blit after it fails. With 0, as for regions, the very next call fails.
    PlatformFailCopiesAfter(1);
    EXPECT_TRUE(StretchBlt(a.dc, 0, 0, 2, 2, b.dc, 0, 0, 4, 4, SRCCOPY));
    EXPECT_FALSE(BitBlt(a.dc, 0, 0, 2, 2, b.dc, 0, 0, SRCCOPY));
    // The hooks are global and TearDown does not reset them, so each must be switched off here or
    // it would make later tests fail.
    PlatformFailCopiesAfter(-1);
    PlatformFailRegionsAfter(0);
    EXPECT_EQ(CreatePolygonRgn(tri, 3, ALTERNATE), nullptr);
    PlatformFailRegionsAfter(-1);
    // The log is fetched before recording is switched off.
    auto log = PlatformRecordedCopies();
    PlatformRecordCopies(nullptr);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].x, 1);
    // The log keeps the rectangle as it was asked for: y = 2 plus 4 rows reaches past the canvas
    // of height 4, yet the height is still 4.
    EXPECT_EQ(log[0].h, 4);
    EXPECT_TRUE(log[0].clipped);
    // The clip was recorded although the region had already been deleted, so it comes from the
    // DC's own copy. The three items match the three points of the triangle.
    EXPECT_EQ(log[0].clip.size(), 3u);
    EXPECT_EQ(log[1].src_w, 4);
    EXPECT_FALSE(log[1].clipped);
    // A copy that fails is logged too, with its result.
    EXPECT_EQ(log[2].result, FALSE);
    EXPECT_EQ(log[2].rop, static_cast<DWORD>(SRCCOPY));
}

TEST_F(Gdi, RegistryIsSharedSafelyBetweenThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The loop variable is captured by value, as it changes while the threads are running.
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                // Each thread uses handles of its own, so the threads meet only in the shared
                // bookkeeping behind the calls. A mix-up of handles would show as a foreign colour
                // in the GetPixel check.
                HDC screen = GetDC(nullptr);
                HDC a = CreateCompatibleDC(screen), b = CreateCompatibleDC(screen);
                HBITMAP x = CreateCompatibleBitmap(screen, 8, 8), y = CreateCompatibleBitmap(screen, 8, 8);
                HGDIOBJ oa = SelectObject(a, x), ob = SelectObject(b, y);
                Fill32(x, std::vector<DWORD>(64, static_cast<DWORD>(t * 1000 + i)));
                BitBlt(b, 0, 0, 8, 8, a, 0, 0, SRCCOPY);
                // The colour encodes thread and round. The largest value, 3 * 1000 + 199 = 3199,
                // fits in two bytes, so red is 0, green is the high byte and blue the low one.
                EXPECT_EQ(GetPixel(b, 7, 7), static_cast<COLORREF>(RGB(0, (t * 1000 + i) >> 8, (t * 1000 + i) & 255)));
                SelectObject(a, oa);
                SelectObject(b, ob);
                DeleteObject(x);
                DeleteObject(y);
                DeleteDC(a);
                DeleteDC(b);
                ReleaseDC(nullptr, screen);
            }
        });
    }
    // All threads must be done before TearDown compares the number of live objects.
    for (auto& th : threads) th.join();
}

}  // namespace
