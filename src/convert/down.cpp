// Narrowing of DIBs: 24 bits to black and white by a luminance threshold
// and to a fixed 16-colour table, both with error diffusion, and the
// exported chains that widen narrower input first.  DIB24To8 reduces by
// median cut or converts to grey.
#include "convert/convert.h"
#include "core/boundary.h"
#include "core/diffuse.h"
#include "core/simd.h"
#include "reduce/reduce.h"

#if defined(__i386__) || defined(__x86_64__)
#include <emmintrin.h>
#define TK_X86 1
#endif

#include <cstdint>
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

#ifdef TK_X86
// DiffuseRows with a pixel's three bytes as 16-bit lanes (blue, green, red,
// then zeros), so that each step works on the three channels at once: the
// same truncating divisions (by shifts with the sign's correction) and
// clamps, the same bytes stored.  The current pixel's corrected bytes and
// the next row's pending diagonal sums stay in registers.

// Bytes p[0 .. 2] as lanes, read as four bytes where p[3] is in the row.
// Not from p - 1: that byte was just stored, and a wider load across a
// recent byte store waits for it to reach the cache.
inline __m128i PixelAhead(const BYTE* p, bool four) {
    if (!four) return _mm_setr_epi16(p[0], p[1], p[2], 0, 0, 0, 0, 0);
    uint32_t u;
    std::memcpy(&u, p, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(u & 0xFFFFFF)), _mm_setzero_si128());
}
inline __m128i PixelAt(const BYTE* p) { return _mm_setr_epi16(p[0], p[1], p[2], 0, 0, 0, 0, 0); }
inline void StorePixel(BYTE* p, __m128i v) {
    const uint32_t u = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
    p[0] = static_cast<BYTE>(u);
    p[1] = static_cast<BYTE>(u >> 8);
    p[2] = static_cast<BYTE>(u >> 16);
}
inline __m128i Clamp255(__m128i v) {
    return _mm_min_epi16(_mm_max_epi16(v, _mm_setzero_si128()), _mm_set1_epi16(255));
}
// v / 2^k truncated toward zero.
template <int k>
inline __m128i DivideToZero(__m128i v) {
    const __m128i fix = _mm_srli_epi16(_mm_srai_epi16(v, 15), 16 - k);
    return _mm_srai_epi16(_mm_add_epi16(v, fix), k);
}

template <bool kHasNext, class Choose>
void DiffuseRowSse2(BYTE* row, BYTE* next, BYTE* dst, DWORD w, unsigned bits, const Choose& choose) {
    const unsigned per_byte = 8 / bits;
    __m128i cur = PixelAt(row);
    __m128i diag = kHasNext ? PixelAt(next) : _mm_setzero_si128();
    for (DWORD x = 0; x < w; ++x) {
        BYTE* px = row + 3 * static_cast<size_t>(x);
        BYTE* up = next + 3 * static_cast<size_t>(x);
        unsigned value = 0;
        const __m128i err = _mm_sub_epi16(cur, choose(cur, value));
        dst[x / per_byte] |= static_cast<BYTE>(value << (8 - bits * (x % per_byte + 1)));
        const __m128i e3 = DivideToZero<3>(_mm_add_epi16(_mm_add_epi16(err, err), err));
        const bool has_right = x + 1 < w, four = x + 3 <= w;
        if (has_right) {
            cur = Clamp255(_mm_add_epi16(PixelAhead(px + 3, four), e3));
            StorePixel(px + 3, cur);
        }
        if (kHasNext) {
            StorePixel(up, Clamp255(_mm_add_epi16(diag, e3)));
            if (has_right) diag = Clamp255(_mm_add_epi16(PixelAhead(up + 3, four), DivideToZero<2>(err)));
        }
    }
}

template <class Choose>
void DiffuseRowsSse2(BYTE* in, BYTE* out, const Geometry& g, unsigned bits, const Choose& choose) {
    for (DWORD y = 0; y < g.rows; ++y) {
        BYTE* row = in + y * g.in_stride;
        BYTE* dst = out + y * g.out_stride;
        if (g.width == 0) continue;
        if (y + 1 < g.height)
            DiffuseRowSse2<true>(row, row + g.in_stride, dst, g.width, bits, choose);
        else
            DiffuseRowSse2<false>(row, row, dst, g.width, bits, choose);
    }
}

// Black and white: white when bit 15 of 28 B + 151 G + 77 R is set (the sum
// stays below 65536).  err is v (black) or v - 255 (white), so each
// truncating division is a shift of a known sign and only one side of each
// clamp can be reached; the right neighbour's corrected bytes are formed
// for both answers while the sum is formed, then picked by mask, which
// keeps the chain from one pixel to the next short.
template <bool kHasNext>
void BlackWhiteRowSse2(BYTE* row, BYTE* next, BYTE* dst, DWORD w) {
    const __m128i weights = _mm_setr_epi16(28, 151, 77, 0, 0, 0, 0, 0);
    const __m128i zero = _mm_setzero_si128(), c255 = _mm_set1_epi16(255), c765 = _mm_set1_epi16(765);
    __m128i cur = PixelAhead(row, false);
    __m128i diag = kHasNext ? PixelAhead(next, false) : zero;
    for (DWORD x = 0; x < w; ++x) {
        BYTE* px = row + 3 * static_cast<size_t>(x);
        BYTE* up = next + 3 * static_cast<size_t>(x);
        const __m128i v = cur;
        __m128i s = _mm_madd_epi16(v, weights);
        s = _mm_add_epi32(s, _mm_shuffle_epi32(s, _MM_SHUFFLE(1, 1, 1, 1)));
        const __m128i white = _mm_shufflelo_epi16(_mm_srai_epi32(_mm_slli_epi32(s, 16), 31), 0);
        dst[x / 8] |= static_cast<BYTE>((static_cast<unsigned>(_mm_cvtsi128_si32(s)) >> 15) << (7 - x % 8));
        const __m128i t = _mm_add_epi16(_mm_add_epi16(v, v), v);
        const __m128i e3_black = _mm_srai_epi16(t, 3);                       // (3 v) / 8
        const __m128i e3_white = _mm_srai_epi16(_mm_sub_epi16(c765, t), 3);  // -(3 (v - 255)) / 8
        const bool has_right = x + 1 < w, four = x + 3 <= w;
        if (has_right) {
            const __m128i n = PixelAhead(px + 3, four);
            const __m128i if_black = _mm_min_epi16(_mm_add_epi16(n, e3_black), c255);
            const __m128i if_white = _mm_max_epi16(_mm_sub_epi16(n, e3_white), zero);
            cur = _mm_or_si128(_mm_and_si128(white, if_white), _mm_andnot_si128(white, if_black));
            StorePixel(px + 3, cur);
        }
        if (kHasNext) {
            const __m128i e3 =
                _mm_or_si128(_mm_andnot_si128(white, e3_black), _mm_and_si128(white, _mm_sub_epi16(zero, e3_white)));
            StorePixel(up, Clamp255(_mm_add_epi16(diag, e3)));
            if (has_right) {
                // err / 4: v / 4 or -((255 - v) / 4).
                const __m128i e4 = _mm_or_si128(
                    _mm_andnot_si128(white, _mm_srai_epi16(v, 2)),
                    _mm_and_si128(white, _mm_sub_epi16(zero, _mm_srai_epi16(_mm_sub_epi16(c255, v), 2))));
                diag = Clamp255(_mm_add_epi16(PixelAhead(up + 3, four), e4));
            }
        }
    }
}

// The 15-bit cell from the packed bytes, its entry's colour as lanes.
struct Fixed16Sse2 {
    const DWORD* lookup;
    __m128i operator()(__m128i cur, unsigned& value) const {
        const auto u = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(cur, cur)));
        const DWORD e = lookup[(u >> 19 & 31) << 10 | (u >> 11 & 31) << 5 | (u >> 3 & 31)];
        value = e & 15;
        return _mm_srli_si128(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(e)), _mm_setzero_si128()), 2);
    }
};
#endif

bool VectorDiffusion() {
#ifdef TK_X86
    return tk::simd::Active() >= tk::simd::Level::Sse2;
#else
    return false;
#endif
}

// Black and white: white when 77 R + 151 G + 28 B reaches 32768.
void Rows24To1(BYTE* in, BYTE* out, const Geometry& g) {
#ifdef TK_X86
    if (VectorDiffusion()) {
        for (DWORD y = 0; y < g.rows; ++y) {
            BYTE* row = in + y * g.in_stride;
            BYTE* dst = out + y * g.out_stride;
            if (g.width == 0) continue;
            if (y + 1 < g.height)
                BlackWhiteRowSse2<true>(row, row + g.in_stride, dst, g.width);
            else
                BlackWhiteRowSse2<false>(row, row, dst, g.width);
        }
        return;
    }
#endif
    DiffuseRows(in, out, g, 1, [](int b, int gr, int r) {
        const bool white = 77 * r + 151 * gr + 28 * b >= 32768;
        const int level = white ? 255 : 0;
        return Choice{white ? 1u : 0u, level, level, level};
    });
}

// 16 colours: each pixel's 15-bit cell looked up in `lookup`, whose entries
// hold the index and the colour's bytes.
void Rows24To4(BYTE* in, BYTE* out, const Geometry& g, const DWORD* lookup) {
#ifdef TK_X86
    if (VectorDiffusion()) return DiffuseRowsSse2(in, out, g, 4, Fixed16Sse2{lookup});
#endif
    DiffuseRows(in, out, g, 4, [lookup](int b, int gr, int r) {
        const DWORD e = lookup[(r >> 3) << 10 | (gr >> 3) << 5 | (b >> 3)];
        return Choice{e & 15, static_cast<int>((e >> 8) & 255), static_cast<int>((e >> 16) & 255),
                      static_cast<int>(e >> 24)};
    });
}

// Nearest fixed colour of every 15-bit cell by squared distance, the lowest
// index on ties: the index in bits 0-3, blue, green and red in bytes 1-3.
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
        const RGBQUAD& c = kFixed16[best];
        lookup[i] = static_cast<DWORD>(best) | DWORD{c.rgbBlue} << 8 | DWORD{c.rgbGreen} << 16 |
                    DWORD{c.rgbRed} << 24;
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
