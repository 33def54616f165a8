// Black-and-white and grey results of the histogram reducer: a 1-bit DIB by
// threshold, ordered dither or error diffusion, and an 8-bit grey DIB (or a
// palette copy with a grey table), all read through one grey curve.
#include "tone/colour.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Grey level of (30 R + 59 G + 11 B) / 100 as the reducer shows it.
constexpr BYTE kGreyCurve[256] = {
    1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,    //
    1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,    //
    1,   1,   1,   1,   1,   1,   1,   2,   3,   4,   5,   6,   7,   8,   9,   10,   //
    11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,   //
    27,  28,  29,  30,  31,  32,  32,  33,  34,  35,  35,  36,  37,  39,  39,  40,   //
    41,  42,  43,  44,  45,  46,  47,  47,  48,  49,  50,  51,  52,  53,  54,  55,   //
    56,  57,  58,  58,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,  69,  70,   //
    71,  72,  73,  74,  75,  76,  77,  78,  80,  81,  82,  83,  85,  86,  87,  88,   //
    89,  90,  91,  93,  94,  95,  96,  97,  99,  100, 101, 102, 103, 105, 106, 107,  //
    108, 110, 112, 114, 115, 116, 118, 120, 122, 124, 126, 128, 130, 132, 134, 136,  //
    138, 140, 143, 145, 147, 149, 152, 154, 156, 159, 161, 164, 166, 169, 171, 174,  //
    176, 178, 179, 181, 183, 185, 186, 188, 189, 190, 192, 194, 196, 198, 200, 202,  //
    204, 206, 208, 210, 212, 214, 217, 219, 221, 224, 227, 230, 232, 235, 237, 239,  //
    242, 245, 248, 251, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254,  //
    254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254,  //
    254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254,
};

// The 8 x 8 ordered-dither matrix, kBayer[column mod 8][row mod 8] with the
// row counted from the top.
constexpr BYTE kBayer[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21},
};

inline unsigned Luminance(unsigned r, unsigned g, unsigned b) { return (30 * r + 59 * g + 11 * b) / 100; }

inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

enum class Mode { Ordered, Burkes, Floyd, Threshold };

Mode ModeOf(int flags) {
    if (flags & 1) return Mode::Ordered;
    if (flags & 2) return Mode::Burkes;
    if (flags & 4) return Mode::Floyd;
    return Mode::Threshold;
}

// Error rows of signed 16-bit values; column x at position x + 2, so that
// columns -2 .. width + 3 exist.  The largest sum is 32 x 127, far inside.
struct ErrorRows {
    std::unique_ptr<int16_t[]> a, b;
    int16_t* current = nullptr;
    int16_t* next = nullptr;
    size_t n = 0;
    bool make(DWORD width) {
        n = static_cast<size_t>(width) + 6;
        a = colour::Scratch<int16_t>(n);
        b = colour::Scratch<int16_t>(n);
        if (!a || !b) return false;
        current = a.get() + 2;
        next = b.get() + 2;
        return true;
    }
    void advance() {
        std::swap(current, next);
        std::memset(next - 2, 0, n * sizeof(int16_t));
    }
};

}  // namespace

DibHandle ReduceToTwoColours(DibHandle source, int flags) {
    if (!source) return nullptr;
    BlockLock lock(source);
    colour::Source s;
    if (!lock || !colour::ReadSource(lock.get(), GlobalSize(source), s) || s.depth == 1) return nullptr;

    const uint64_t out_stride = PaddedRowBytes64(s.width, 1);
    OwnedBlock result(AllocDib(48 + out_stride * s.height));
    if (!result) return nullptr;
    const Mode mode = ModeOf(flags);
    ErrorRows err;
    const bool diffuse = (flags & 6) != 0;
    if (diffuse && !s.empty() && !err.make(s.width)) return nullptr;

    BlockLock out(result.get());
    colour::WriteHeader(out.header(), s, 1, true);
    auto* table = reinterpret_cast<RGBQUAD*>(out.get() + kHeaderBytes);
    table[1] = RGBQUAD{255, 255, 255, 255};
    if (s.empty()) {
        out.release();
        return result.release();
    }

    BYTE palette_grey[256];
    for (int i = 0; i < 256; ++i)
        palette_grey[i] = kGreyCurve[Luminance(s.table[i].rgbRed, s.table[i].rgbGreen, s.table[i].rgbBlue)];
    // No row to convert: no scratch (the width alone may be billions).
    auto grey_row = colour::Scratch<BYTE>(s.rows() ? s.width : 0);
    if (!grey_row) return nullptr;
    BYTE* grey = grey_row.get();

    BYTE* out_rows = out.get() + 48;
    for (DWORD y = 0; y < s.rows(); ++y) {
        // Row y from the top is row height - 1 - y in memory.
        const DWORD mem = s.height - 1 - y;
        const BYTE* src = s.row(mem);
        if (s.depth == 24) {
            for (DWORD x = 0; x < s.width; ++x, src += 3) grey[x] = kGreyCurve[Luminance(src[2], src[1], src[0])];
        } else {
            for (DWORD x = 0; x < s.width; ++x) grey[x] = palette_grey[colour::IndexAt(src, x, s.depth)];
        }
        BYTE* dst = out_rows + mem * out_stride;
        auto set_white = [dst](DWORD x) { dst[x >> 3] = static_cast<BYTE>(dst[x >> 3] | (0x80u >> (x & 7))); };
        switch (mode) {
        case Mode::Ordered:
            for (DWORD x = 0; x < s.width; ++x)
                if (kBayer[x & 7][y & 7] < (grey[x] >> 2)) set_white(x);
            break;
        case Mode::Burkes: {
            // The two pending sums of this row and the five of the next row
            // that pixel x reaches are kept in registers: a sum is stored
            // once no later pixel adds to it.  (No sum passes 32 x 127, so
            // int and the 16-bit rows agree.)
            int r0 = err.current[0], r1 = err.current[1];
            int n0 = 0, n1 = 0, n2 = 0, n3 = 0;  // next row at x - 2 .. x + 1
            for (DWORD x = 0; x < s.width; ++x) {
                const int w = Clamp255(grey[x] + r0 / 32);
                const bool white = w > 127;
                if (white) set_white(x);
                const int e = white ? w - 255 : w;
                r0 = r1 + 8 * e;
                r1 = err.current[x + 2] + 4 * e;
                err.next[static_cast<ptrdiff_t>(x) - 2] = static_cast<int16_t>(n0 + 2 * e);
                n0 = n1 + 4 * e;
                n1 = n2 + 8 * e;
                n2 = n3 + 4 * e;
                n3 = 2 * e;
            }
            err.next[static_cast<ptrdiff_t>(s.width) - 2] = static_cast<int16_t>(n0);
            err.next[s.width - 1] = static_cast<int16_t>(n1);
            err.next[s.width] = static_cast<int16_t>(n2);
            err.next[s.width + 1] = static_cast<int16_t>(n3);
            break;
        }
        case Mode::Floyd: {
            // As above: one pending sum of this row, three of the next.
            int r0 = err.current[0];
            int n0 = 0, n1 = 0;  // next row at x - 1, x
            for (DWORD x = 0; x < s.width; ++x) {
                const int w = Clamp255(grey[x] + r0 / 16);
                const bool white = w > 127;
                if (white) set_white(x);
                const int e = white ? w - 255 : w;
                r0 = err.current[x + 1] + 7 * e;
                err.next[static_cast<ptrdiff_t>(x) - 1] = static_cast<int16_t>(n0 + 3 * e);
                n0 = n1 + 5 * e;
                n1 = e;
            }
            err.next[s.width - 1] = static_cast<int16_t>(n0);
            err.next[s.width] = static_cast<int16_t>(n1);
            break;
        }
        case Mode::Threshold:
            for (DWORD x = 0; x < s.width; ++x)
                if (grey[x] > 127) set_white(x);
            break;
        }
        if (diffuse) err.advance();
    }
    out.release();
    return result.release();
}

DibHandle ReduceToGrey(DibHandle source) {
    if (!source) return nullptr;
    BlockLock lock(source);
    const size_t size = GlobalSize(source);
    colour::Source s;
    if (!lock || !colour::ReadSource(lock.get(), size, s) || s.depth == 1) return nullptr;

    if (s.depth <= 8) {
        // A whole copy of the block whose table entries are greyed; the
        // reserved bytes and the pixels stay.
        OwnedBlock copy(GlobalAlloc(kDibAllocFlags, size));
        if (!copy) return nullptr;
        BlockLock out(copy.get());
        if (!out) return nullptr;
        std::memcpy(out.get(), lock.get(), size);
        auto* table = reinterpret_cast<RGBQUAD*>(out.get() + kHeaderBytes);
        for (DWORD i = 0; i < s.colors; ++i) {
            RGBQUAD& q = table[i];
            q.rgbBlue = q.rgbGreen = q.rgbRed =
                kGreyCurve[std::min(255u, Luminance(q.rgbRed, q.rgbGreen, q.rgbBlue))];
        }
        out.release();
        return copy.release();
    }

    const uint64_t out_stride = PaddedRowBytes64(s.width, 8);
    OwnedBlock result(AllocDib(kHeaderBytes + 1024 + out_stride * s.height));
    if (!result) return nullptr;
    BlockLock out(result.get());
    colour::WriteHeader(out.header(), s, 8, true);
    auto* table = reinterpret_cast<RGBQUAD*>(out.get() + kHeaderBytes);
    for (int i = 0; i < 256; ++i) table[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
    BYTE* dst = out.get() + kHeaderBytes + 1024;
    for (DWORD y = 0; y < s.rows(); ++y, dst += out_stride) {
        const BYTE* src = s.row(y);
        for (DWORD x = 0; x < s.width; ++x, src += 3)
            dst[x] = static_cast<BYTE>((11u * src[0] + 59u * src[1] + 30u * src[2]) / 100);
    }
    out.release();
    return result.release();
}
