// Exported DIB information functions, CopyDIB and the version number.
#include "core/dib.h"
#include "core/boundary.h"

#include <cstring>

namespace {

// Reads one header field of a handed-in DIB; reports under `name` and gives
// 0 for a null handle or a block too small for a header.
template <class F>
int HeaderField(DibHandle dib, const char* name, F field) {
    if (!dib) {
        ReportError(name, "No dib present!");
        return 0;
    }
    BlockLock lock(dib);
    if (!lock || GlobalSize(dib) < kHeaderBytes) {
        ReportError(name, kBadBlock);
        return 0;
    }
    return field(lock.header());
}

// True when a handed-in header and its table can be read: inside its block
// when the pointer starts one (a pointer from GlobalLock), else when the
// 40 bytes of the header are readable memory.
bool HeaderReadable(const BITMAPINFOHEADER* header) {
    size_t size = 0;
    if (header && PlatformBlockSize(header, &size))
        return size >= kHeaderBytes && DibFits(size, PaletteColorCount(header), 0, 0);
    return PlatformReadable(header, kHeaderBytes);
}

}  // namespace

extern "C" {

int WINAPI GetDIBWidth(DibHandle dib) {
    return Guarded<int>(0, [&]() -> int { return HeaderField(dib, "GetDIBWidth", [](const BITMAPINFOHEADER* h) { return static_cast<int>(h->biWidth); }); });
}

int WINAPI GetDIBHeight(DibHandle dib) {
    return Guarded<int>(0, [&]() -> int { return HeaderField(dib, "GetDIBHeight", [](const BITMAPINFOHEADER* h) { return static_cast<int>(h->biHeight); }); });
}

int WINAPI GetDIBBitPerPixel(DibHandle dib) {
    return Guarded<int>(0, [&]() -> int { return HeaderField(dib, "GetDIBBitPerPixel", [](const BITMAPINFOHEADER* h) { return static_cast<int>(h->biBitCount); }); });
}

DWORD WINAPI GetColorsInPalette(const BITMAPINFOHEADER* header) {
    return Guarded<DWORD>(0, [&]() -> DWORD {
        if (!HeaderReadable(header)) return 0;
        return PaletteColorCount(header);
    });
}

BYTE* WINAPI GetDIBBits(const BITMAPINFOHEADER* header) {
    return Guarded<BYTE*>(nullptr, [&]() -> BYTE* {
        if (!HeaderReadable(header)) return nullptr;
        // The offset in 32-bit arithmetic, as the 32-bit module computes it, so
        // that a huge biClrUsed gives the same pointer on every build.
        const DWORD offset = static_cast<DWORD>(kHeaderBytes) + 4 * PaletteColorCount(header);
        return const_cast<BYTE*>(reinterpret_cast<const BYTE*>(header)) + offset;
    });
}

WORD WINAPI DIBGetVersion(void) {
    return Guarded<WORD>(0, [&]() -> WORD { return 0x1000; });
}

DibHandle WINAPI CopyDIB(DibHandle dib) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        return CopyDibWith(dib, [](BYTE* to, const BYTE* from, size_t size, const void*) { std::memcpy(to, from, size); },
                           nullptr);
    });
}

}  // extern "C"

DibHandle CopyDibWith(DibHandle dib, CopyWriter write, const void* context) {
    if (!dib) {
        ReportError("CopyDIB: No dib present!");
        return nullptr;
    }
    const size_t size = GlobalSize(dib);
    // A block too small for a header holds no DIB.
    if (size < kHeaderBytes) {
        ReportError("CopyDIB", kBadBlock);
        return nullptr;
    }
    // Every byte is copied over: no zero fill first.
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!copy) {
        ReportError("CopyDIB: out of memory!");
        return nullptr;
    }
    BlockLock src(dib);
    BlockLock dst(copy);
    if (!src || !dst) {
        src.release();
        dst.release();
        GlobalFree(copy);
        ReportError("CopyDIB", kBadBlock);
        return nullptr;
    }
    write(dst.get(), src.get(), size, context);
    return copy;
}
