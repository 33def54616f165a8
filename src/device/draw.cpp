// Drawing DIBs and device bitmaps on a device context, and DIB palettes.
#include "device/device.h"
#include "core/boundary.h"

#include <cstring>

namespace {

// A null context, or a handle that is no context or no palette, is refused
// with the drawing function's failure value (the device would only ignore
// them); false after reporting.
bool CheckTarget(const char* name, HDC hdc, HPALETTE hpal) {
    // The context is tested before the palette, so a call with both wrong reports only the
    // context.
    if (!IsDcHandle(hdc)) {
        ReportError(name, "No device context present!");
        return false;
    }
    // The palette is optional: null passes, and only a non-null handle of another kind is refused.
    if (hpal && !IsPaletteHandle(hpal)) {
        ReportError(name, "No palette present!");
        return false;
    }
    return true;
}

// Checks shared by the two DIB drawing functions; false after reporting.
bool OpenForDrawing(const char* name, const char* null_text, HDC hdc, DibHandle dib, HPALETTE hpal, GdiDib& d) {
    // A missing DIB is reported before the target is looked at, and its text goes out whole,
    // without the separate name the other reports pass.
    if (!dib) {
        ReportError(null_text);
        return false;
    }
    if (!CheckTarget(name, hdc, hpal)) return false;
    // Open returns null on success and the text to report otherwise. The caller owns d, so the
    // opened DIB stays available for the drawing that follows.
    if (const char* problem = d.Open(dib)) {
        ReportError(name, problem);
        return false;
    }
    return true;
}

// Draws a device bitmap through a memory context; shared by DrawDDB and
// StretchDDB, which differ in the copy.
template <class Copy>
int DrawBitmap(const char* name, HDC hdc, HBITMAP hbm, HPALETTE hpal, Copy copy) {
    if (!IsBitmapHandle(hbm)) {
        ReportError(name, "No ddb present!");
        return 0;
    }
    if (!CheckTarget(name, hdc, hpal)) return 0;
    HDC mem = CreateCompatibleDC(hdc);
    if (!mem) {
        ReportError(name, "out of resources!");
        return 0;
    }
    {
        // This inner block ends both palette scopes before DeleteDC below, so mem_pal does not
        // outlive the context it was given.
        PaletteScope target_pal(hdc, hpal);
        PaletteScope mem_pal(mem, hpal);
        // Zeroed first, so that if GetObjectA fills nothing in, the copy gets a size of 0 x 0 and
        // not stray values.
        BITMAP bm{};
        GetObjectA(hbm, sizeof bm, &bm);
        HGDIOBJ old = SelectObject(mem, hbm);
        copy(mem, bm);
        // The caller's bitmap has to leave the memory context before that is deleted. GDI lets a
        // bitmap be selected into only one context at a time.
        SelectObject(mem, old);
    }
    DeleteDC(mem);
    return 1;
}

}  // namespace

extern "C" {

int WINAPI DrawDIB(HDC hdc, DibHandle dib, HPALETTE hpal, int x, int y) {
    return Guarded<int>(0, [&]() -> int {
        GdiDib d;
        if (!OpenForDrawing("DrawDIB", "DrawDIB: No dib present!", hdc, dib, hpal, d)) return 0;
        PaletteScope pal(hdc, hpal);
        SetDIBitsToDevice(hdc, x, y, static_cast<DWORD>(d.width()), static_cast<DWORD>(d.height()), 0, 0, 0,
                          static_cast<UINT>(d.height()), d.bits(), d.info(), DIB_RGB_COLORS);
        return 1;
    });
}

int WINAPI StretchDIB(HDC hdc, DibHandle dib, HPALETTE hpal, int x, int y, int cx, int cy) {
    return Guarded<int>(0, [&]() -> int {
        GdiDib d;
        if (!OpenForDrawing("StretchDIB", "DrawDIB: No dib present!", hdc, dib, hpal, d)) return 0;
        PaletteScope pal(hdc, hpal);
        // COLORONCOLOR drops surplus rows and columns when shrinking instead of combining them. It
        // must be set before the stretch it is to affect.
        SetStretchBltMode(hdc, COLORONCOLOR);
        StretchDIBits(hdc, x, y, cx, cy, 0, 0, d.width(), d.height(), d.bits(), d.info(), DIB_RGB_COLORS, SRCCOPY);
        return 1;
    });
}

int WINAPI DrawDDB(HDC hdc, HBITMAP hbm, HPALETTE hpal, int x, int y) {
    return Guarded<int>(0, [&]() -> int {
        // Capturing by reference works because DrawBitmap runs the copy before it returns.
        return DrawBitmap("DrawDDB", hdc, hbm, hpal, [&](HDC mem, const BITMAP& bm) {
            BitBlt(hdc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
        });
    });
}

int WINAPI StretchDDB(HDC hdc, HBITMAP hbm, HPALETTE hpal, int x, int y, int cx, int cy) {
    return Guarded<int>(0, [&]() -> int {
        return DrawBitmap("StretchDDB", hdc, hbm, hpal, [&](HDC mem, const BITMAP& bm) {
            // Set on hdc, not mem, because StretchBlt takes the mode from the destination context.
            SetStretchBltMode(hdc, COLORONCOLOR);
            StretchBlt(hdc, x, y, cx, cy, mem, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
        });
    });
}

HPALETTE WINAPI CreateDIBPalette(DibHandle dib) {
    return Guarded<HPALETTE>(nullptr, [&]() -> HPALETTE {
        if (!dib) {
            ReportError("CreateDIBPalette: No dib present!");
            return nullptr;
        }
        // Held until the lambda returns, since both the header and the colour table are read
        // through this pointer.
        BlockLock lock(dib);
        const size_t size = GlobalSize(dib);
        const BITMAPINFOHEADER* bih = lock.header();
        // The size field is checked first, wherever it can be read.
        if (lock && size >= sizeof bih->biSize && bih->biSize != kHeaderBytes) {
            ReportError("CreateDIBPalette: Invallid BITMAPINFOHEADER size!");
            return nullptr;
        }
        // Still to be refused here are a failed lock and a short block whose size field was
        // unreadable or correct. Past this point the full header can be read.
        if (!lock || size < kHeaderBytes) {
            ReportError("CreateDIBPalette", kBadBlock);
            return nullptr;
        }
        if (!DeviceBitCount(bih->biBitCount)) {
            ReportError("CreateDIBPalette", kBadFormat);
            return nullptr;
        }
        DWORD count = DeviceColorCount(bih);
        const bool cube = count == 0 && bih->biBitCount == 24;
        // Other formats without a colour table yield no palette, and nothing is reported.
        if (count == 0 && !cube) return nullptr;
        if (cube) count = 256;
        // A logical palette holds at most 65535 entries, and the table must be
        // inside the block.
        if (!cube && (count > 0xFFFF || !DibFits(size, count, 0, 0))) {
            ReportError("CreateDIBPalette", kBadBlock);
            return nullptr;
        }
        // The entries begin after two 16-bit fields, at byte 4, and take 4 bytes each: 256 colours
        // use 1028 of the 1032 bytes allocated.
        OwnedBlock block(GlobalAlloc(kDibAllocFlags, 8 + 4 * static_cast<size_t>(count)));
        if (!block) {
            ReportError("CreateDIBPalette: out of memory!");
            return nullptr;
        }
        HPALETTE pal;
        {
            BlockLock lp(block.get());
            auto* log = reinterpret_cast<LOGPALETTE*>(lp.get());
            log->palVersion = 0x300;
            // The cast loses nothing: count is 256 for the cube and at most 0xFFFF for a table.
            log->palNumEntries = static_cast<WORD>(count);
            const auto* table = reinterpret_cast<const RGBQUAD*>(lock.get() + kHeaderBytes);
            auto* entries = reinterpret_cast<PALETTEENTRY*>(lp.get() + 4);
            for (DWORD i = 0; i < count; ++i) {
                PALETTEENTRY& e = entries[i];
                if (cube) {
                    // The index splits into 3 bits of red, 3 of green and 2 of blue. Entry 100
                    // gives 128, 128, 64, and the last, 255, gives 224, 224, 192.
                    e.peRed = static_cast<BYTE>((i % 8) * 32);
                    e.peGreen = static_cast<BYTE>(((i / 8) % 8) * 32);
                    e.peBlue = static_cast<BYTE>((i / 64) * 64);
                } else {
                    // Copied field by field because RGBQUAD stores blue first and PALETTEENTRY red
                    // first.
                    e.peRed = table[i].rgbRed;
                    e.peGreen = table[i].rgbGreen;
                    e.peBlue = table[i].rgbBlue;
                }
                e.peFlags = 0;
            }
            pal = CreatePalette(log);
        }
        // CreatePalette has copied the entries, so the block can go. The caller owns the palette
        // and frees it with DeleteObject.
        return pal;
    });
}

}  // extern "C"
