// Narrowing of DIBs: 24 bits to black and white by a luminance threshold
// and to a fixed 16-colour table, both with error diffusion, and the
// exported chains that widen narrower input first.  DIB24To8 reduces by
// median cut or converts to grey.
#include "convert/convert.h"
#include "core/boundary.h"
#include "core/diffuse.h"
#include "reduce/reduce.h"

#include <cstring>

namespace {

using convert::Geometry;

// The fixed colours of the 4-bit result, as stored (blue, green, red, 0).
constexpr RGBQUAD kFixed16[16] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},   {0, 128, 0, 0},   {128, 128, 0, 0}, {0, 0, 128, 0},   {128, 0, 128, 0},
    {0, 128, 128, 0},   {128, 128, 128, 0}, {192, 192, 192, 0}, {255, 0, 0, 0}, {0, 255, 0, 0},   {255, 255, 0, 0},
    {0, 0, 255, 0},     {255, 0, 255, 0}, {0, 255, 255, 0}, {255, 255, 255, 0},
};

// Names and texts of one narrowing step.
struct Texts {
    const char* name;
    const char* no_dib;
    const char* bad_size;
    const char* wrong_depth;
    const char* no_memory;
};

constexpr Texts k24To1{"_DIB24To1", "_DIB24To1: No dib present!", "_DIB24To1: Invallid BITMAPINFOHEADER size!",
                       "_DIB24To1: No 24 dib present!", "_DIB24To1: out of memory!"};
constexpr Texts k24To4{"_DIB24To4", "_DIB24To4: No dib present!", "_DIB24To4: Invallid BITMAPINFOHEADER size!",
                       "_DIB24To4: No 24 dib present!", "_DIB24to4: out of memory!"};

// Common start of both steps: checks, output block, wait cursor, header.
// The 24-bit rows are read from right after the header whatever biClrUsed
// says; the compression field is not looked at.
bool Begin(DibHandle dib, const Texts& t, WORD out_bits, DWORD entries, BlockLock& in, OwnedBlock& result,
           Geometry& g) {
    if (!dib) {
        ReportError(t.no_dib);
        return false;
    }
    if (!convert::LockHeader(in, dib, t.name)) return false;
    const BITMAPINFOHEADER* bih = in.header();
    if (bih->biSize != 40) {
        ReportError(t.bad_size);
        return false;
    }
    if (bih->biBitCount != 24) {
        ReportError(t.wrong_depth);
        return false;
    }
    if (!convert::CheckGeometry(t.name, bih, GlobalSize(dib), 0, 24, kHeaderBytes + 4u * entries, out_bits, g))
        return false;
    result.reset(AllocDib(g.out_size));
    if (!result) {
        ReportError(t.no_memory);
        return false;
    }
    SetWaitCursor();
    BlockLock out(result.get());
    BITMAPINFOHEADER* oh = out.header();
    convert::WriteHeader(oh, g, out_bits);
    oh->biXPelsPerMeter = bih->biXPelsPerMeter;
    oh->biYPelsPerMeter = bih->biYPelsPerMeter;
    oh->biClrUsed = entries;
    oh->biClrImportant = entries;
    return true;
}

// The output value of one pixel and the colour it stands for.
struct Choice {
    unsigned value;
    int b, g, r;
};

// Walks the working rows bottom first, left to right: `choose(b, g, r)`
// picks the output value from the pixel's current bytes, which is packed
// into the zero-filled output row at `bits` a pixel, most significant
// first; the error against the chosen colour is diffused into the working
// rows, so later pixels are classified with their corrected values.
template <class Choose>
void DiffuseRows(BYTE* in, BYTE* out, const Geometry& g, unsigned bits, Choose choose) {
    const DWORD w = g.width;
    const unsigned per_byte = 8 / bits;
    for (DWORD y = 0; y < g.rows; ++y) {
        BYTE* row = in + y * g.in_stride;
        const bool has_next = y + 1 < g.height;
        BYTE* next = has_next ? row + g.in_stride : row;
        BYTE* dst = out + y * g.out_stride;
        for (DWORD x = 0; x < w; ++x) {
            BYTE* px = row + 3 * static_cast<size_t>(x);
            const int b = px[0], gr = px[1], r = px[2];
            const Choice c = choose(b, gr, r);
            dst[x / per_byte] |= static_cast<BYTE>(c.value << (8 - bits * (x % per_byte + 1)));
            const int err[3] = {b - c.b, gr - c.g, r - c.r};
            DiffuseError(px, next + 3 * static_cast<size_t>(x), x + 1 < w, has_next, err);
        }
    }
}

// Black and white: white when 77 R + 151 G + 28 B reaches 32768.
void Rows24To1(BYTE* in, BYTE* out, const Geometry& g) {
    DiffuseRows(in, out, g, 1, [](int b, int gr, int r) {
        const bool white = 77 * r + 151 * gr + 28 * b >= 32768;
        const int level = white ? 255 : 0;
        return Choice{white ? 1u : 0u, level, level, level};
    });
}

// 16 colours: each pixel's 15-bit cell looked up in `lookup`.
void Rows24To4(BYTE* in, BYTE* out, const Geometry& g, const DWORD* lookup) {
    DiffuseRows(in, out, g, 4, [lookup](int b, int gr, int r) {
        const DWORD k = lookup[(r >> 3) << 10 | (gr >> 3) << 5 | (b >> 3)];
        const RGBQUAD& c = kFixed16[k];
        return Choice{k, c.rgbBlue, c.rgbGreen, c.rgbRed};
    });
}

// Nearest fixed colour of every 15-bit cell by squared distance, the lowest
// index on ties.
void FillLookup(DWORD* lookup) {
    for (int i = 0; i < 32768; ++i) {
        const int r = ((i >> 10) & 31) * 8, gr = ((i >> 5) & 31) * 8, b = (i & 31) * 8;
        int best = 0;
        int best_d = 0x7FFFFFFF;
        for (int k = 0; k < 16; ++k) {
            const int dr = r - kFixed16[k].rgbRed, dg = gr - kFixed16[k].rgbGreen, db = b - kFixed16[k].rgbBlue;
            const int d = dr * dr + dg * dg + db * db;
            if (d < best_d) {
                best_d = d;
                best = k;
            }
        }
        lookup[i] = static_cast<DWORD>(best);
    }
}

// An export that runs `step` on a copy or intermediate made by `make`.
template <class Make, class Step>
DibHandle Narrow(DibHandle dib, const char* no_dib, Make make, Step step) {
    if (!dib) {
        ReportError(no_dib);
        return nullptr;
    }
    return convert::Chain(dib, make, step);
}

}  // namespace

DibHandle DIB24To1Internal(DibHandle dib) {
    BlockLock in(dib);
    OwnedBlock result;
    Geometry g;
    if (!Begin(dib, k24To1, 1, 2, in, result, g)) return nullptr;
    BlockLock out(result.get());
    static constexpr RGBQUAD kBlackWhite[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    std::memcpy(out.get() + kHeaderBytes, kBlackWhite, sizeof kBlackWhite);
    Rows24To1(in.get() + kHeaderBytes, out.get() + kHeaderBytes + sizeof kBlackWhite, g);
    out.release();
    in.release();
    SetArrowCursor();
    return result.release();
}

DibHandle DIB24To4Internal(DibHandle dib) {
    BlockLock in(dib);
    OwnedBlock result;
    Geometry g;
    if (!Begin(dib, k24To4, 4, 16, in, result, g)) return nullptr;
    BlockLock out(result.get());
    std::memcpy(out.get() + kHeaderBytes, kFixed16, sizeof kFixed16);
    OwnedBlock table(GlobalAlloc(kDibAllocFlags, 32768 * sizeof(DWORD)));
    BlockLock lookup(table.get());
    if (!lookup) {
        SetArrowCursor();
        ReportError("_DIB24To4: out of memory!");
        return nullptr;
    }
    auto* cells = reinterpret_cast<DWORD*>(lookup.get());
    FillLookup(cells);
    Rows24To4(in.get() + kHeaderBytes, out.get() + kHeaderBytes + sizeof kFixed16, g, cells);
    lookup.release();
    out.release();
    in.release();
    SetArrowCursor();
    return result.release();
}

extern "C" {

DibHandle WINAPI DIB24To1(DibHandle dib) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        return Narrow(dib, "DIB24To1: No dib present!", CopyDIB, DIB24To1Internal);
    });
}
DibHandle WINAPI DIB8To1(DibHandle dib) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        return Narrow(dib, "DIB8To1: No dib present!", DIB8To24, DIB24To1Internal);
    });
}
DibHandle WINAPI DIB4To1(DibHandle dib) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        return Narrow(dib, "DIB4To1: No dib present!", DIB4To24, DIB24To1Internal);
    });
}
DibHandle WINAPI DIB24To4(DibHandle dib) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        return Narrow(dib, "DIB24To4: No dib present!", CopyDIB, DIB24To4Internal);
    });
}
DibHandle WINAPI DIB8To4(DibHandle dib) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        return Narrow(dib, "DIB8To4: No dib present!", DIB8To24, DIB24To4Internal);
    });
}

DibHandle WINAPI DIB24To8(DibHandle dib, int flag) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        if (!dib) {
            ReportError("DIB24to8: No dib present!");
            return nullptr;
        }
        {
            BlockLock in(dib);
            if (!convert::LockHeader(in, dib, "DIB24to8")) return nullptr;
        }
        if (GetDIBBitPerPixel(dib) != 24) {
            ReportError("DIB24to8: No 24 dib present!");
            return nullptr;
        }
        return flag ? GrayDIB(dib) : ReduceColors(dib, 8, 3);
    });
}

}  // extern "C"
