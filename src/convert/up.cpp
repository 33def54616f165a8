// Widening of palette DIBs: 1 to 4, 4 to 8 and 8 to 24 bits, and the
// exported chains of these steps.  Indices are kept and the colour table is
// extended with black entries; the step to 24 bits looks every index up.
#include "convert/convert.h"
#include "core/boundary.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

using convert::Geometry;

// Output of one widening step.
struct Step {
    const char* name;
    const char* bad_size;
    const char* wrong_depth;
    const char* compressed;  // null: not checked
    const char* no_memory;
    WORD in_bits;
    WORD out_bits;
    DWORD out_entries;  // colour-table entries of the output
};

constexpr Step k1To4{"DIB1To4", "DIB1To4: Invallid BITMAPINFOHEADER size!", "DIB1To4: No 1 bit dib present!", nullptr,
                     "DIB1To4: out of memory!", 1, 4, 16};
constexpr Step k4To8{"DIB4To8", "DIB4To8: No valid BITMAPINFOHEADER size!", "DIB4To8: No 4 dib present!",
                     "DIB4to8: RLE-DIB not supported!", "DIB4To8: out of memory!", 4, 8, 256};
constexpr Step k8To24{"DIB8To24", "DIB8To24: Invallid BITMAPINFOHEADER size!", "DIB8To24: No 8 dib present!",
                      "DIB8To24: No RLE-DIB supported!", "DIB8To24: out of memory!", 8, 24, 0};

// Input byte of a 1-bit row to the four bytes of the same eight pixels at
// 4 bits: bit 7 - 2k to the high nibble of byte k, bit 6 - 2k to its low one.
constexpr std::array<std::array<BYTE, 4>, 256> MakeNibbleTable() {
    std::array<std::array<BYTE, 4>, 256> t{};
    for (int v = 0; v < 256; ++v)
        for (int k = 0; k < 4; ++k)
            t[v][k] = static_cast<BYTE>(((v >> (7 - 2 * k)) & 1) << 4 | ((v >> (6 - 2 * k)) & 1));
    return t;
}
constexpr auto kNibbles = MakeNibbleTable();

void Rows1To4(const BYTE* in, BYTE* out, const Geometry& g) {
    const size_t bytes = (static_cast<size_t>(g.width) + 7) >> 3;
    for (DWORD y = 0; y < g.rows; ++y) {
        const BYTE* src = in + y * g.in_stride;
        BYTE* dst = out + y * g.out_stride;
        for (size_t i = 0; i < bytes; ++i) std::memcpy(dst + 4 * i, kNibbles[src[i]].data(), 4);
    }
}

void Rows4To8(const BYTE* in, BYTE* out, const Geometry& g) {
    const size_t bytes = (static_cast<size_t>(g.width) + 1) >> 1;
    for (DWORD y = 0; y < g.rows; ++y) {
        const BYTE* src = in + y * g.in_stride;
        BYTE* dst = out + y * g.out_stride;
        for (size_t i = 0; i < bytes; ++i) {
            dst[2 * i] = static_cast<BYTE>(src[i] >> 4);
            dst[2 * i + 1] = static_cast<BYTE>(src[i] & 0x0F);
        }
    }
}

// `colors` holds 256 entries: the input's, then black for indices the
// input's table does not reach.
void Rows8To24(const BYTE* in, BYTE* out, const Geometry& g, const RGBQUAD* colors) {
    for (DWORD y = 0; y < g.rows; ++y) {
        const BYTE* src = in + y * g.in_stride;
        BYTE* dst = out + y * g.out_stride;
        for (DWORD x = 0; x < g.width; ++x) {
            const RGBQUAD& c = colors[src[x]];
            dst[3 * x] = c.rgbBlue;
            dst[3 * x + 1] = c.rgbGreen;
            dst[3 * x + 2] = c.rgbRed;
        }
    }
}

DibHandle Widen(DibHandle dib, const Step& s) {
    if (!dib) {
        ReportError(s.name, "No dib present!");
        return nullptr;
    }
    BlockLock in(dib);
    if (!convert::LockHeader(in, dib, s.name)) return nullptr;
    const BITMAPINFOHEADER* bih = in.header();
    if (bih->biSize != 40) {
        ReportError(s.bad_size);
        return nullptr;
    }
    if (bih->biBitCount != s.in_bits) {
        ReportError(s.wrong_depth);
        return nullptr;
    }
    if (s.compressed && bih->biCompression != 0) {
        ReportError(s.compressed);
        return nullptr;
    }
    const DWORD colors = PaletteColorCount(bih);
    Geometry g;
    if (!convert::CheckGeometry(s.name, bih, GlobalSize(dib), colors, s.in_bits, kHeaderBytes + 4u * s.out_entries,
                                s.out_bits, g))
        return nullptr;

    OwnedBlock result(AllocDib(g.out_size));
    if (!result) {
        ReportError(s.no_memory);
        return nullptr;
    }
    SetWaitCursor();
    BlockLock out(result.get());
    BITMAPINFOHEADER* oh = out.header();
    convert::WriteHeader(oh, g, s.out_bits);
    oh->biXPelsPerMeter = bih->biXPelsPerMeter;
    oh->biYPelsPerMeter = bih->biYPelsPerMeter;
    const BYTE* in_table = in.get() + kHeaderBytes;
    const BYTE* in_rows = in.get() + g.in_offset;
    BYTE* out_rows = out.get() + kHeaderBytes + 4 * static_cast<size_t>(s.out_entries);
    if (s.out_entries) {
        oh->biClrUsed = s.out_entries;
        oh->biClrImportant = colors;
        // A larger input table is cut to the output's entries.
        std::memcpy(out.get() + kHeaderBytes, in_table, 4 * static_cast<size_t>(std::min(colors, s.out_entries)));
    }
    if (s.in_bits == 1) {
        Rows1To4(in_rows, out_rows, g);
    } else if (s.in_bits == 4) {
        Rows4To8(in_rows, out_rows, g);
    } else {
        std::array<RGBQUAD, 256> table{};
        std::memcpy(table.data(), in_table, 4 * static_cast<size_t>(std::min<DWORD>(colors, 256)));
        Rows8To24(in_rows, out_rows, g, table.data());
    }
    out.release();
    in.release();
    SetArrowCursor();
    return result.release();
}

}  // namespace

extern "C" {

DibHandle WINAPI DIB1To4(DibHandle dib) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle { return Widen(dib, k1To4); });
}
DibHandle WINAPI DIB4To8(DibHandle dib) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle { return Widen(dib, k4To8); });
}
DibHandle WINAPI DIB8To24(DibHandle dib) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle { return Widen(dib, k8To24); });
}

DibHandle WINAPI DIB1To8(DibHandle dib) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        if (!dib) {
            ReportError("DIB1To8: No dib present!");
            return nullptr;
        }
        return convert::Chain(dib, DIB1To4, DIB4To8);
    });
}

DibHandle WINAPI DIB1To24(DibHandle dib) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        if (!dib) {
            ReportError("DIB1To24: No dib present!");
            return nullptr;
        }
        // The 4-bit intermediate goes as soon as the 8-bit one exists.
        return convert::Chain(dib, [](DibHandle d) { return convert::Chain(d, DIB1To4, DIB4To8); }, DIB8To24);
    });
}

DibHandle WINAPI DIB4To24(DibHandle dib) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        if (!dib) {
            ReportError("DIB4To24: No dib present!");
            return nullptr;
        }
        return convert::Chain(dib, DIB4To8, DIB8To24);
    });
}

}  // extern "C"
