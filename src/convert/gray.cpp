// Grey conversion: a 24-bit DIB becomes an 8-bit DIB whose index is its
// grey level; a palette DIB keeps its pixels and gets its table greyed.
#include "convert/convert.h"
#include "core/boundary.h"
#include "core/simd.h"

#if defined(__i386__) || defined(__x86_64__)
#include <immintrin.h>
#define TK_X86 1
#endif

#include <array>
#include <cstdint>

namespace {

// (77 R + 151 G + 28 B) >> 8: the weights add up to 256.
inline BYTE GreyLevel(int r, int g, int b) { return static_cast<BYTE>((77 * r + 151 * g + 28 * b) >> 8); }

// Source pixels lie as blue, green, red, so src[2] is red. Pure red gives 77 * 255 = 19635,
// shifted to 76; white gives 65280, shifted to 255.
void GreyRowPlain(const BYTE* src, BYTE* dst, DWORD width) {
    for (DWORD x = 0; x < width; ++x, src += 3) dst[x] = GreyLevel(src[2], src[1], src[0]);
}

#ifdef TK_X86
// Byte shuffles gathering one channel of 16 pixels (48 bytes in three
// registers): lane i takes byte 3i + channel, from the register it is in.
struct ChannelMasks {
    // Each 16-byte mask starts on a 16-byte boundary, which the aligned load in GreyRowSsse3
    // requires.
    alignas(16) int8_t m[3][3][16];  // [channel][register][lane]
};
constexpr ChannelMasks MakeMasks() {
    ChannelMasks c{};
    for (int ch = 0; ch < 3; ++ch)
        for (int r = 0; r < 3; ++r)
            for (int i = 0; i < 16; ++i) {
                // Position of the wanted byte relative to register r. Channel 2, lane 5 wants byte
                // 17 of the 48: that is 17 for r = 0, 1 for r = 1 and -15 for r = 2, so register 1
                // supplies it from its byte 1.
                const int at = 3 * i + ch - 16 * r;
                // A shuffle index with its top bit set yields zero, so -128 blanks the lanes
                // another register fills and the three results can be ORed.
                c.m[ch][r][i] = static_cast<int8_t>(at >= 0 && at < 16 ? at : -128);
            }
    return c;
}
constexpr ChannelMasks kMasks = MakeMasks();

// 16 pixels at a time: the channels gathered by shuffles, weighed in 16
// bits (77 R + 151 G + 28 B stays below 65536), shifted and packed.
__attribute__((target("ssse3"))) void GreyRowSsse3(const BYTE* src, BYTE* dst, DWORD width) {
    // Weights in the order of the channel index: blue, green, red. 151 * 255 = 38505 exceeds a
    // signed 16-bit lane, but the low half the multiply keeps is right as an unsigned value, which
    // is why the shift in weigh must be logical.
    const __m128i wb = _mm_set1_epi16(28), wg = _mm_set1_epi16(151), wr = _mm_set1_epi16(77);
    const __m128i zero = _mm_setzero_si128();
    auto mask = [](int ch, int r) { return _mm_load_si128(reinterpret_cast<const __m128i*>(kMasks.m[ch][r])); };
    const __m128i m[3][3] = {{mask(0, 0), mask(0, 1), mask(0, 2)},
                             {mask(1, 0), mask(1, 1), mask(1, 2)},
                             {mask(2, 0), mask(2, 1), mask(2, 2)}};
    DWORD x = 0;
    for (; x + 16 <= width; x += 16, src += 48) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
        __m128i ch[3];
        for (int k = 0; k < 3; ++k)
            ch[k] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, m[k][0]), _mm_shuffle_epi8(b, m[k][1])),
                                 _mm_shuffle_epi8(c, m[k][2]));
        auto weigh = [&](__m128i (*unpack)(__m128i, __m128i)) {
            __m128i sum = _mm_mullo_epi16(unpack(ch[0], zero), wb);
            sum = _mm_add_epi16(sum, _mm_mullo_epi16(unpack(ch[1], zero), wg));
            sum = _mm_add_epi16(sum, _mm_mullo_epi16(unpack(ch[2], zero), wr));
            return _mm_srli_epi16(sum, 8);
        };
        const __m128i lo = weigh([](__m128i v, __m128i z) { return _mm_unpacklo_epi8(v, z); });
        const __m128i hi = weigh([](__m128i v, __m128i z) { return _mm_unpackhi_epi8(v, z); });
        // Both halves hold at most 255, so the pack does not saturate, and low before high keeps
        // the pixel order.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(lo, hi));
    }
    // src and x have moved past the finished blocks; a width of 37 leaves 5 pixels here. The same
    // formula gives them matching greys.
    GreyRowPlain(src, dst + x, width - x);
}
#endif

using GreyRow = void (*)(const BYTE*, BYTE*, DWORD);
GreyRow ChooseGreyRow() {
#ifdef TK_X86
    // GreyRowSsse3 needs a processor with these instructions, so it is handed out only behind this
    // check.
    if (tk::simd::Active() >= tk::simd::Level::Ssse3) return GreyRowSsse3;
#endif
    return GreyRowPlain;
}

DibHandle Gray24(DibHandle dib) {
    BlockLock in(dib);
    const BITMAPINFOHEADER* bih = in.header();
    if (bih->biSize != 40) {
        ReportError("GrayDIB: Invallid BITMAPINFOHEADER size!");
        return nullptr;
    }
    if (bih->biCompression != 0) {
        ReportError("GrayDIB: Keine RLE-Bitmaps are not supported!");
        return nullptr;
    }
    // The rows follow biClrUsed table entries, even on a 24-bit DIB.
    convert::Geometry g;
    // g is used only after this succeeds. The 40 + 4 * 256 = 1064 bytes given here are also the
    // offset at which dst_rows starts, so both must change together.
    if (!convert::CheckGeometry("GrayDIB", bih, GlobalSize(dib), bih->biClrUsed, 24, kHeaderBytes + 4 * 256, 8, g))
        return nullptr;
    // The block comes zero-filled and the row functions write just width bytes, so row padding
    // stays zero.
    OwnedBlock result(AllocDib(g.out_size));
    if (!result) {
        ReportError("DIB24to8: out of memory!");
        return nullptr;
    }
    BlockLock out(result.get());
    BITMAPINFOHEADER* oh = out.header();
    convert::WriteHeader(oh, g, 8);
    oh->biXPelsPerMeter = kPelsPerMeter;
    oh->biYPelsPerMeter = kPelsPerMeter;
    oh->biClrUsed = 256;
    auto* table = reinterpret_cast<RGBQUAD*>(out.get() + kHeaderBytes);
    for (int i = 0; i < 256; ++i) table[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};

    const BYTE* src_rows = in.get() + g.in_offset;
    BYTE* dst_rows = out.get() + kHeaderBytes + 4 * 256;
    const GreyRow grey_row = ChooseGreyRow();
    for (DWORD y = 0; y < g.rows; ++y) grey_row(src_rows + y * g.in_stride, dst_rows + y * g.out_stride, g.width);
    return result.release();
}

// Palette DIBs: a copy whose table entries are greyed, reserved bytes kept.
DibHandle GrayPalette(DibHandle dib) {
    // The greying happens in a copy, so the caller's table stays as it was. A failed check below
    // unlocks the copy first and then frees it, since the lock is declared later.
    OwnedBlock copy(CopyDIB(dib));
    if (!copy) return nullptr;
    BlockLock lock(copy.get());
    const BITMAPINFOHEADER* bih = lock.header();
    if (bih->biSize != 40) {
        ReportError("GrayDIB: Invallid BITMAPINFOHEADER size!");
        return nullptr;
    }
    if (bih->biCompression != 0) {
        ReportError("GrayDIB: RLE-Bitmaps are not supported!");
        return nullptr;
    }
    const DWORD colors = PaletteColorCount(bih);
    // The count comes from the header, so the table must be shown to fit before the loop writes to
    // it. Zero rows are passed because the pixels are not touched.
    if (!DibFits(GlobalSize(copy.get()), colors, 0, 0)) {
        ReportError("GrayDIB", kBadBlock);
        return nullptr;
    }
    auto* table = reinterpret_cast<RGBQUAD*>(lock.get() + kHeaderBytes);
    for (DWORD i = 0; i < colors; ++i) {
        const BYTE v = GreyLevel(table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue);
        table[i].rgbBlue = table[i].rgbGreen = table[i].rgbRed = v;
    }
    lock.release();
    return copy.release();
}

}  // namespace

extern "C" DibHandle WINAPI GrayDIB(DibHandle dib) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        if (!dib) {
            ReportError("GrayDIB: No dib present!");
            return nullptr;
        }
        {
            BlockLock in(dib);
            if (!convert::LockHeader(in, dib, "GrayDIB")) return nullptr;
            // Grey levels are defined for palette pictures of 1, 4 and 8 bits
            // and for true-colour pictures of 24 bits.
            const WORD bits = in.header()->biBitCount;
            if (bits != 1 && bits != 4 && bits != 8 && bits != 24) {
                ReportError("GrayDIB", kBadFormat);
                return nullptr;
            }
        }
        // Whatever is not 24 bits goes to the palette path, which relies on the depth check above.
        // The scope before this has already dropped its lock.
        return GetDIBBitPerPixel(dib) == 24 ? Gray24(dib) : GrayPalette(dib);
    });
}
