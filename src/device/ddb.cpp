// Conversion between device bitmaps and packed DIBs.
#include "device/device.h"
#include "core/boundary.h"

#include <algorithm>
#include <cstring>

namespace {

// Most bytes, as BytesPerPixel estimates them, that a bitmap made by DibtoDdb2 may take.
constexpr double kBudget = 8000000.0;

// Bytes a pixel by the colour count, for the memory estimate.
double BytesPerPixel(DWORD colors) {
    switch (colors) {
    case 2: return 0.125;
    case 16: return 0.5;
    case 256: return 1.0;
    default: return 3.0;
    }
}


}  // namespace

extern "C" {

// Calls GetDIBits twice: the first call, with no row buffer, settles the header, then the block
// grows to hold the rows and the second call fills them. The returned block belongs to the caller;
// null means failure.
DibHandle WINAPI IDDBtoDIB(HBITMAP hbm, HPALETTE hpal, UINT bits) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        if (!IsBitmapHandle(hbm)) {
            ReportError("DDBtoDIB: No ddb present!");
            return nullptr;
        }
        if (!hpal) hpal = static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE));
        if (!IsPaletteHandle(hpal)) {
            ReportError("DDBtoDIB: No palette present!");
            return nullptr;
        }
        BITMAP bm{};
        GetObjectA(hbm, sizeof bm, &bm);
        if (bits == 0) bits = bm.bmBitsPixel;
        if (bits > 32) {
            ReportError("DDBtoDIB: Error in GetDIBits data tranfer!");
            return nullptr;
        }

        BITMAPINFOHEADER bih{};
        bih.biSize = kHeaderBytes;
        bih.biWidth = bm.bmWidth;
        bih.biHeight = bm.bmHeight;
        bih.biPlanes = 1;
        bih.biBitCount = static_cast<WORD>(bits);
        bih.biCompression = BI_RGB;
        bih.biSizeImage = 1;
        bih.biXPelsPerMeter = kPelsPerMeter;
        bih.biYPelsPerMeter = kPelsPerMeter;
        bih.biClrUsed = 0;
        bih.biClrUsed = DeviceColorCount(&bih);
        // The table size is the colour count of this depth: at most 256 here.
        OwnedBlock block(AllocDib(kHeaderBytes + 4 * static_cast<uint64_t>(bih.biClrUsed)));
        if (!block) {
            ReportError("DDBtoDIB: out of memory!");
            return nullptr;
        }
        {
            BlockLock lock(block.get());
            std::memcpy(lock.get(), &bih, sizeof bih);
        }

        HDC dc = GetDC(nullptr);
        // GetDIBits converts colours through the palette selected in dc, so hpal goes in before
        // the first query. Every return from here on has to run release_dc first.
        HPALETTE old_pal = SelectPalette(dc, hpal, FALSE);
        RealizePalette(dc);
        auto release_dc = [&] {
            SelectPalette(dc, old_pal, FALSE);
            ReleaseDC(nullptr, dc);
        };

        {
            BlockLock lock(block.get());
            // With a null row pointer GetDIBits copies no rows and fills in the header, which is
            // read back because its biSizeImage decides the block size below.
            GetDIBits(dc, hbm, 0, static_cast<UINT>(bih.biHeight), nullptr, reinterpret_cast<BITMAPINFO*>(lock.get()),
                      DIB_RGB_COLORS);
            std::memcpy(&bih, lock.get(), sizeof bih);
        }
        const uint64_t stride = PaddedRowBytes64(bih.biWidth, bits);
        // Zero leaves the size open, so it is computed from the padded rows and must fit the
        // 32-bit field.
        if (bih.biSizeImage == 0) {
            const uint64_t image = stride * static_cast<uint64_t>(bih.biHeight < 0 ? 0 : bih.biHeight);
            if (image > 0xFFFFFFFFu || bih.biWidth < 0) {
                release_dc();
                ReportError("DDBtoDIB: out of memory!");
                return nullptr;
            }
            bih.biSizeImage = static_cast<DWORD>(image);
        }
        bih.biClrUsed = DeviceColorCount(&bih);
        // Rows follow the header and colour table: with 256 entries they start at 40 + 4 * 256 =
        // 1064.
        const uint64_t rows_at = kHeaderBytes + 4 * static_cast<uint64_t>(bih.biClrUsed);
        // The rows the second query writes must fit whatever the device said.
        const uint64_t need = stride * static_cast<uint64_t>(bih.biHeight < 0 ? 0 : bih.biHeight);
        const uint64_t total = rows_at + (need > bih.biSizeImage ? need : bih.biSizeImage);
        // Both earlier locks have ended, so the block is free to move. On failure the old block
        // stays valid and is still owned by block.
        HGLOBAL grown = total <= 0xFFFFFFFFu ? GlobalReAlloc(block.get(), static_cast<size_t>(total), GMEM_MOVEABLE | GMEM_ZEROINIT)
                                             : nullptr;
        if (!grown) {
            release_dc();
            ReportError("DDBtoDIB: out of memory!");
            return nullptr;
        }
        // The successful GlobalReAlloc has used up the old handle, so it is let go without being
        // freed before block takes the new one.
        block.release();
        block.reset(grown);

        int lines;
        {
            BlockLock lock(block.get());
            std::memcpy(lock.get(), &bih, sizeof bih);
            lines = GetDIBits(dc, hbm, 0, static_cast<UINT>(bih.biHeight), lock.get() + rows_at,
                              reinterpret_cast<BITMAPINFO*>(lock.get()), DIB_RGB_COLORS);
        }
        release_dc();
        if (lines == 0) {
            ReportError("DDBtoDIB: Error in GetDIBits data tranfer!");
            return nullptr;
        }
        return block.release();
    });
}

// Makes a device bitmap, shrunk when the picture is over kBudget, by trying smaller and smaller
// scales until one can be created and drawn. The failures handled here return null without
// ReportError.
HBITMAP WINAPI DibtoDdb2(DibHandle dib, HPALETTE hpal) {
    return Guarded<HBITMAP>(nullptr, [&]() -> HBITMAP {
        if (hpal && !IsPaletteHandle(hpal)) return nullptr;
        GdiDib d;
        // Open gives null on success. d keeps the block locked until it goes out of scope, so
        // d.bits() stays valid for every attempt.
        if (d.Open(dib)) return nullptr;

        HWND window = GetActiveWindow();
        HDC wdc = GetDC(window);
        HDC mem = CreateCompatibleDC(wdc);
        if (!mem) {
            ReleaseDC(window, wdc);
            return nullptr;
        }
        const DWORD c = d.colors();
        const double f = BytesPerPixel(c);
        // Sizes that fit a block keep the product far below 2^63; the bound only
        // keeps the conversion defined.
        const double product = std::min(static_cast<double>(d.height()) * d.width() * f, 9.0e18);
        const double estimate = static_cast<double>(static_cast<int64_t>(product));
        double s = 1.0;
        // s scales both sides: a 4000 x 3000 picture at 3 bytes a pixel is estimated at 36000000,
        // so s is about 0.222 and the first attempt is 888 x 666.
        if (estimate > kBudget) s = kBudget / estimate;

        // BLACKONWHITE ANDs merged pixels, so thin black lines survive the shrinking of a
        // two-colour picture; COLORONCOLOR drops surplus rows and columns without mixing colours.
        SetStretchBltMode(mem, c == 2 ? BLACKONWHITE : COLORONCOLOR);
        HPALETTE mem_old_pal = nullptr;
        if (hpal) {
            mem_old_pal = SelectPalette(mem, hpal, FALSE);
            RealizePalette(mem);
        }

        HBITMAP target = nullptr;
        HGDIOBJ old_bitmap = nullptr;
        const SHORT w16 = static_cast<SHORT>(d.width());
        const SHORT h16 = static_cast<SHORT>(d.height());
        while (s > 0 && !target) {
            const SHORT nh = static_cast<SHORT>(static_cast<int>(h16 * s));
            const SHORT nw = static_cast<SHORT>(static_cast<int>(w16 * s));
            // Lowered before the checks, so each continue below retries at a smaller scale and the
            // loop ends once s is no longer positive.
            s -= 0.05;
            // Attempts that failed can shrink a picture to nothing: no bitmap
            // is made of no pixels (the device would give its shared 1 x 1 one).
            if ((nw <= 0 && w16 > 0) || (nh <= 0 && h16 > 0)) continue;
            if (static_cast<int64_t>(static_cast<double>(nw) * nh * f) > kBudget) continue;
            HBITMAP bmp;
            if (c == 2) {
                bmp = CreateBitmap(nw, nh, 1, 1, nullptr);
                SetBkColor(mem, 0xFFFFFF);
            } else {
                // The copy takes the new size, while d's own header must keep the source size for
                // StretchDIBits. Without CBM_INIT the pixels are not set until the stretch.
                BITMAPINFOHEADER hdr = *d.header();
                hdr.biWidth = nw;
                hdr.biHeight = nh;
                bmp = CreateDIBitmap(wdc, &hdr, 0, nullptr, nullptr, DIB_RGB_COLORS);
            }
            if (!bmp) continue;
            HGDIOBJ prev = SelectObject(mem, bmp);
            if (hpal) {
                SelectPalette(mem, hpal, FALSE);
                RealizePalette(mem);
            }
            const int drawn = StretchDIBits(mem, 0, 0, nw, nh, 0, 0, d.width(), d.height(), d.bits(), d.info(),
                                            DIB_RGB_COLORS, SRCCOPY);
            // No line drawn of a picture that has lines is a failed transfer
            // too: the target would come back blank.
            if (drawn < 0 || (drawn == 0 && d.height() > 0 && d.width() > 0)) {
                // GDI does not delete a bitmap still selected in a DC, so prev goes back first.
                SelectObject(mem, prev);
                DeleteObject(bmp);
                continue;
            }
            if (!old_bitmap) old_bitmap = prev;
            target = bmp;
        }
        // target has to leave mem before the caller can select it into another DC.
        if (old_bitmap) SelectObject(mem, old_bitmap);
        if (hpal) SelectPalette(mem, mem_old_pal, FALSE);
        DeleteDC(mem);
        ReleaseDC(window, wdc);
        return target;
    });
}

// Converts at full size, unlike DibtoDdb2, and reports what is wrong with the input. A null hpal
// is allowed and leaves the palette of the DC alone.
HBITMAP WINAPI IDIBtoDDB(DibHandle dib, HPALETTE hpal) {
    return Guarded<HBITMAP>(nullptr, [&]() -> HBITMAP {
        if (!dib) {
            ReportError("DIBtoDDB: No dib present!");
            return nullptr;
        }
        if (hpal && !IsPaletteHandle(hpal)) {
            ReportError("DIBtoDDB: No palette present!");
            return nullptr;
        }
        GdiDib d;
        if (const char* problem = d.Open(dib)) {
            ReportError("DIBtoDDB", problem);
            return nullptr;
        }
        HDC dc = GetDC(nullptr);
        HBITMAP bmp;
        {
            // The scope ends before ReleaseDC, so the old palette is back while dc is still held.
            PaletteScope pal(dc, hpal);
            bmp = CreateDIBitmap(dc, d.header(), CBM_INIT, d.bits(), d.info(), DIB_RGB_COLORS);
        }
        ReleaseDC(nullptr, dc);
        return bmp;
    });
}

}  // extern "C"
