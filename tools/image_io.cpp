// BMP and PNG files to and from packed DIBs.
#include "image_io.h"
#include "other_formats.h"

#include "dib_block.h"

#include <png.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cli {

namespace {

// Turns BMP and PNG bytes into packed DIBs and back, and reads and writes the files around them.
// ReadImageFile loads the bytes and DecodeImage picks a decoder by the leading bytes, passing what
// is neither BMP nor PNG to DecodeOtherFormat. The decoders here build bottom-up DIBs of 1, 4, 8
// or 24 bits through NewDib, blend transparency onto the background and widen short colour tables
// with CoverIndices. WriteImageFile encodes wholly in memory, then writes to standard output or
// through a temporary file that is renamed over the target. Failures come back as a null handle or
// false with a message in the error string.
constexpr DWORD kBiBitfields = 3;
constexpr DWORD kBiJpeg = 4;
constexpr DWORD kBiPng = 5;
constexpr DWORD kBiAlphaBitfields = 6;

// Pictures larger than this many pixels are refused before any allocation
// (a few bytes of PNG can claim any size).
constexpr uint64_t kMaxPixels = uint64_t{1} << 28;
// Handed to libpng as the limit for width and for height. The pixel count needs its own check,
// since two sides at this limit would give 2^40 pixels, far above 2^28.
constexpr uint32_t kMaxSide = uint32_t{1} << 20;

// Little-endian, as BMP stores its numbers, and independent of alignment. There is no bounds
// check: the caller has to make sure that two bytes, or four for U32, exist at this offset.
uint16_t U16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
uint32_t U32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) | (static_cast<uint32_t>(b[at + 2]) << 16) |
           (static_cast<uint32_t>(b[at + 3]) << 24);
}
// Writes low byte first into bytes that must already exist; the vector is not grown.
void Put16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// A new zero-filled bottom-up DIB with `entries` colour-table entries.
HGLOBAL NewDib(LONG w, LONG h, WORD bits, DWORD entries, std::string& error) {
    // The sizes are computed in 64 bits because stride times height can exceed 32 bits. An image
    // of more than 0xFFFFFFFF bytes is refused, since biSizeImage could not hold its size. Width
    // and height must be positive.
    const uint64_t stride = RowBytes(w, bits);
    const uint64_t image = stride * static_cast<uint64_t>(h);
    HGLOBAL dib = image > 0xFFFFFFFFu ? nullptr : AllocDib(kHeaderBytes + 4 * uint64_t{entries} + image);
    if (!dib) {
        error = "out of memory for a " + std::to_string(w) + "x" + std::to_string(h) + " picture";
        return nullptr;
    }
    BlockLock lock(dib);
    BITMAPINFOHEADER* bih = lock.header();
    bih->biSize = kHeaderBytes;
    bih->biWidth = w;
    bih->biHeight = h;
    bih->biPlanes = 1;
    bih->biBitCount = bits;
    bih->biCompression = BI_RGB;
    bih->biSizeImage = static_cast<DWORD>(image);
    // A default resolution; the decoders overwrite it when the file gives one.
    bih->biXPelsPerMeter = kPelsPerMeter;
    bih->biYPelsPerMeter = kPelsPerMeter;
    // Stores the exact number of entries in the block, even 0 for a palette depth. CoverIndices
    // relies on this count to find the pixels.
    bih->biClrUsed = entries;
    return dib;
}

namespace {

// A locked DIB as the encoders read it.
struct DibView {
    // The pointers lead into the locked block, so a view may be used just as long as the BlockLock
    // it was made from.
    const BITMAPINFOHEADER* header = nullptr;
    const RGBQUAD* table = nullptr;
    DWORD entries = 0;  // colour-table entries in the block
    const BYTE* bits = nullptr;
    size_t stride = 0;
    LONG width = 0, height = 0;
    WORD depth = 0;
    // Row 0 is the bottom line of the picture.
    const BYTE* row(LONG y) const { return bits + static_cast<size_t>(y) * stride; }
};

// Checks a DIB handed to an encoder against its block.
bool ViewDib(HGLOBAL dib, const BlockLock& lock, DibView& v, std::string& error) {
    // The size is checked before the header is read, because a smaller block would not even hold
    // the header fields tested below.
    if (!lock || GlobalSize(dib) < kHeaderBytes) {
        error = "no picture to write";
        return false;
    }
    const BITMAPINFOHEADER* bih = lock.header();
    v.header = bih;
    v.width = bih->biWidth;
    v.height = bih->biHeight;
    v.depth = bih->biBitCount;
    if (bih->biSize != kHeaderBytes || bih->biCompression != BI_RGB) {
        error = "cannot write a DIB with a " + std::to_string(bih->biSize) + "-byte header or compression " +
                std::to_string(bih->biCompression);
        return false;
    }
    if (v.depth != 1 && v.depth != 4 && v.depth != 8 && v.depth != 24) {
        error = "cannot write a " + std::to_string(v.depth) + "-bit picture";
        return false;
    }
    if (v.width <= 0 || v.height <= 0) {
        error = "cannot write a picture of " + std::to_string(v.width) + "x" + std::to_string(v.height) + " pixels";
        return false;
    }
    v.entries = TableEntries(bih);
    const LONG stride = HeaderRowBytes(bih);
    // Compares the stride with the least a row of this width needs, then the table and rows
    // together with the real size of the block. The encoders index rows without further checks and
    // depend on this.
    if (stride < 0 || static_cast<uint64_t>(stride) < RowBytes(v.width, v.depth) ||
        !DibFits(GlobalSize(dib), v.entries, stride, v.height)) {
        error = "the picture does not fit its memory block";
        return false;
    }
    v.stride = static_cast<size_t>(stride);
    v.table = reinterpret_cast<const RGBQUAD*>(lock.get() + kHeaderBytes);
    // The pixels follow the header and the colour table directly, with four bytes per entry.
    v.bits = lock.get() + kHeaderBytes + 4 * static_cast<size_t>(v.entries);
    return true;
}

// Highest pixel index of a palette picture's rows.
unsigned MaxIndex(const BYTE* bits, size_t stride, LONG w, LONG h, WORD depth) {
    // Walks every pixel, since the highest index can stand anywhere. The leftmost pixel sits in
    // the highest bits of a byte: at 4 bits, x = 3 is the low half of byte 1; at 1 bit, x = 10 is
    // bit 5 of byte 1. Padding after the width is not looked at.
    unsigned top = 0;
    for (LONG y = 0; y < h; ++y) {
        const BYTE* row = bits + static_cast<size_t>(y) * stride;
        for (LONG x = 0; x < w; ++x) {
            unsigned v;
            if (depth == 8)
                v = row[x];
            else if (depth == 4)
                v = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F;
            else
                v = (row[x >> 3] >> (7 - (x & 7))) & 1;
            top = std::max(top, v);
        }
    }
    return top;
}

// Colour-table length a file needs for a palette picture: the DIB's entries,
// at most 2^depth, and enough to cover every index used.
unsigned PaletteLength(const DibView& v) {
    // A 4-bit picture with 5 entries that uses index 9 gets a length of 10. The result cannot pass
    // 2^depth, because an index of that depth cannot either.
    const unsigned full = 1u << v.depth;
    const unsigned kept = std::min<unsigned>(v.entries, full);
    return std::max(kept, MaxIndex(v.bits, v.stride, v.width, v.height, v.depth) + 1);
}

// Widens the colour table of a palette DIB to 2^depth entries when a pixel
// uses an index beyond it, so that every index names a colour.  Returns the
// (possibly new) handle.
HGLOBAL CoverIndices(HGLOBAL dib, std::string& error) {
    // Takes over the handle: it returns it unchanged, or frees it and returns a wider copy, or
    // frees it and returns null with the error set. It expects a DIB laid out by NewDib, where
    // biClrUsed is the true table length and biSizeImage the size of the rows.
    BITMAPINFOHEADER bih;
    DWORD entries;
    unsigned top;
    {
        BlockLock lock(dib);
        bih = *lock.header();
        entries = bih.biClrUsed;
        top = MaxIndex(lock.get() + kHeaderBytes + 4 * size_t{entries}, RowBytes(bih.biWidth, bih.biBitCount),
                       bih.biWidth, bih.biHeight, bih.biBitCount);
    }
    // A full table ends here, as no index can reach 2^depth. With 5 entries at 4 bits and a pixel
    // of 9, the copy gets 16 entries, and entries 5 to 15 stay black from the zero fill.
    if (top < entries) return dib;
    const DWORD full = 1u << bih.biBitCount;
    HGLOBAL wide = NewDib(bih.biWidth, bih.biHeight, bih.biBitCount, full, error);
    if (!wide) {
        GlobalFree(dib);
        return nullptr;
    }
    {
        // The rows start at a different offset in the two blocks because the tables differ in
        // length, so table and pixels are copied separately. The inner scope ends both locks
        // before the old block is freed.
        BlockLock from(dib), to(wide);
        BITMAPINFOHEADER* h = to.header();
        h->biXPelsPerMeter = bih.biXPelsPerMeter;
        h->biYPelsPerMeter = bih.biYPelsPerMeter;
        std::memcpy(to.get() + kHeaderBytes, from.get() + kHeaderBytes, 4 * size_t{entries});
        std::memcpy(to.get() + kHeaderBytes + 4 * size_t{full}, from.get() + kHeaderBytes + 4 * size_t{entries}, bih.biSizeImage);
    }
    GlobalFree(dib);
    return wide;
}

// ---- BMP -------------------------------------------------------------------

struct Mask {
    // A colour channel's place in a pixel: its bits where they stand, how far to shift them down,
    // and the largest value after the shift. A max of 0 means the channel is absent.
    uint32_t bits = 0;
    int shift = 0;
    uint32_t max = 0;
};

// A zero mask is accepted and leaves max at 0. For 0x7C00 the shift is 10 and max is 31.
bool MakeMask(uint32_t m, Mask& out) {
    out.bits = m;
    if (m == 0) return true;
    out.shift = std::countr_zero(m);
    out.max = m >> out.shift;
    // A run of ones plus one shares no bit with it: 31 & 32 is 0. A mask with a gap such as 0x5000
    // shifts down to 5, and 5 & 6 is 4, so it is refused.
    return (out.max & (out.max + 1)) == 0;  // contiguous
}

BYTE Channel(uint32_t v, const Mask& m) {
    if (!m.max) return 0;
    // Scales the channel to 0..255 with rounding. A 5-bit value of 16 gives (16 * 255 + 15) / 31 =
    // 132, and 31 gives 255. The product is taken in 64 bits because a mask may cover all 32 bits.
    const uint64_t c = (v & m.bits) >> m.shift;
    return static_cast<BYTE>((c * 255 + m.max / 2) / m.max);
}

// Decodes RLE8 or RLE4 data into bottom-up rows of 8 or 4 bits.  Pixels
// the data skips (by a delta or an early end of line or picture) keep
// index 0; data past the picture's edges is dropped, and a stream cut short
// ends the picture there.
void DecodeRle(std::span<const uint8_t> data, unsigned depth, LONG w, LONG h, BYTE* bits, size_t stride) {
    // Row 0 is the bottom row here, so y counts upwards in the picture, the same order in which
    // the DIB stores its rows. The indices that are skipped stay 0 because NewDib zero-fills the
    // block.
    LONG x = 0, y = 0;
    // Writes one index at the current place if it lies inside the picture, and moves on in x
    // either way. At 4 bits an even x fills the high half of the byte and an odd x the low half,
    // leaving the other half as it was.
    auto put = [&](unsigned index) {
        if (x < w && y < h) {
            BYTE* row = bits + static_cast<size_t>(y) * stride;
            if (depth == 8)
                row[x] = static_cast<BYTE>(index);
            else if (x & 1)
                row[x >> 1] = static_cast<BYTE>((row[x >> 1] & 0xF0) | (index & 0x0F));
            else
                row[x >> 1] = static_cast<BYTE>((row[x >> 1] & 0x0F) | (index << 4));
        }
        ++x;
    };
    size_t at = 0;
    while (at + 1 < data.size() && y < h) {
        const unsigned count = data[at], value = data[at + 1];
        at += 2;
        if (count > 0) {
            // A run stops at the right edge, and the rest of it does not wrap into the next row.
            // At 4 bits the value holds two indices that take turns: count 5 with value 0x12 gives
            // 1, 2, 1, 2, 1.
            for (unsigned i = 0; i < count && x < w; ++i)
                put(depth == 8 ? value : (i & 1) ? value & 0x0F : value >> 4);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of picture
            break;
        } else if (value == 2) {  // delta
            // The two bytes move the position right and up without drawing. Moving past the top
            // row ends the loop through its y < h test.
            if (at + 1 >= data.size()) break;
            x += data[at];
            y += data[at + 1];
            at += 2;
        } else {  // `value` pixels as they stand, padded to a 16-bit boundary
            // At 4 bits, 5 pixels take 3 bytes and the position then advances by 4, because the
            // padded length is even. The check covers just the pixel bytes, so a missing pad byte
            // at the end of the data does no harm.
            const size_t bytes = depth == 8 ? value : (value + 1) / 2;
            if (at + bytes > data.size()) break;
            for (unsigned i = 0; i < value; ++i)
                put(depth == 8 ? data[at + i] : (i & 1) ? data[at + i / 2] & 0x0F : data[at + i / 2] >> 4);
            at += (bytes + 1) & ~size_t{1};
        }
    }
}

std::string Plural(uint64_t n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

}  // namespace

// Checks the headers, works out masks and colour table, and then takes one of two ways: run-length
// data goes to DecodeRle, while plain rows are copied or converted. Depths up to 8 keep their
// depth and table; 16 and 32 bits become 24. The later reads without bounds checks depend on the
// size tests made before them.
HGLOBAL DecodeBmp(std::span<const uint8_t> file, std::string& error, SourceInfo* info, const ReadOptions& options) {
    if (file.size() < 2 || file[0] != 'B' || file[1] != 'M') {
        error = "not a BMP file";
        return nullptr;
    }
    if (file.size() < 18) {
        error = "truncated BMP file (no header)";
        return nullptr;
    }
    const uint32_t off_bits = U32(file, 10);
    const uint32_t header_size = U32(file, 14);
    // The 12-byte header has 16-bit unsigned sizes, no compression field and three-byte colour
    // entries, which is why it is read apart from the others.
    const bool core = header_size == 12;
    if (!core && header_size != 40 && header_size != 52 && header_size != 56 && header_size != 108 && header_size != 124) {
        error = "unsupported BMP header size " + std::to_string(header_size);
        return nullptr;
    }
    if (file.size() < 14 + size_t{header_size}) {
        error = "truncated BMP file (header cut short)";
        return nullptr;
    }
    // Held in 64 bits so that a top-down height can be negated whatever its value: -2147483648
    // becomes 2147483648, which the range check below then refuses.
    int64_t w, h;
    uint32_t depth, compression = BI_RGB, clr_used = 0;
    LONG xpels = kPelsPerMeter, ypels = kPelsPerMeter;
    if (core) {
        w = U16(file, 18);
        h = U16(file, 20);
        depth = U16(file, 24);
    } else {
        w = static_cast<int32_t>(U32(file, 18));
        h = static_cast<int32_t>(U32(file, 22));
        depth = U16(file, 28);
        compression = U32(file, 30);
        xpels = static_cast<LONG>(U32(file, 38));
        ypels = static_cast<LONG>(U32(file, 42));
        clr_used = U32(file, 46);
    }
    const bool rle = compression == BI_RLE8 || compression == BI_RLE4;
    if (rle && depth != (compression == BI_RLE8 ? 8u : 4u)) {
        error = "run-length-encoded BMP files need " + std::string(compression == BI_RLE8 ? "8" : "4") + " bits, not " +
                std::to_string(depth);
        return nullptr;
    }
    if (rle && h < 0) {
        error = "run-length-encoded BMP files cannot be top-down";
        return nullptr;
    }
    if (compression == kBiJpeg || compression == kBiPng) {
        error = "BMP files with embedded JPEG or PNG data are not supported";
        return nullptr;
    }
    const bool bitfields = compression == kBiBitfields || compression == kBiAlphaBitfields;
    if (compression != BI_RGB && !bitfields && !rle) {
        error = "unsupported BMP compression " + std::to_string(compression);
        return nullptr;
    }
    if (depth != 1 && depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) {
        error = "unsupported BMP depth of " + std::to_string(depth) + " bits";
        return nullptr;
    }
    if (bitfields && depth != 16 && depth != 32) {
        error = "BMP bitfields need 16 or 32 bits, not " + std::to_string(depth);
        return nullptr;
    }
    const bool top_down = h < 0;
    const int64_t rows = top_down ? -h : h;
    if (w <= 0 || rows == 0 || w > INT32_MAX || rows > INT32_MAX) {
        error = "invalid BMP dimensions " + std::to_string(w) + "x" + std::to_string(h);
        return nullptr;
    }

    // Colour masks: inside the longer headers, after the 40-byte one.
    size_t table_at = 14 + size_t{header_size};
    // Masks left at 0 describe absent channels. The alpha mask is filled just from bitfields, so a
    // plain 32-bit file counts as opaque whatever its fourth byte holds.
    Mask red, green, blue, alpha;
    uint32_t rm = 0, gm = 0, bm = 0, am = 0;
    if (bitfields) {
        size_t at = 14 + 40;
        // With a 40-byte header the masks stand between header and colour table, so the table
        // moves back by three or four masks of 4 bytes. Longer headers contain them already. In
        // both cases the first mask is at offset 54.
        if (header_size == 40) table_at += compression == kBiAlphaBitfields ? 16 : 12;
        if (file.size() < at + 12) {
            error = "truncated BMP file (colour masks cut short)";
            return nullptr;
        }
        rm = U32(file, at);
        gm = U32(file, at + 4);
        bm = U32(file, at + 8);
        // An alpha mask: the fourth mask of BI_ALPHABITFIELDS or of a 56-byte and longer header.
        if ((header_size >= 56 || compression == kBiAlphaBitfields) && file.size() >= at + 16) am = U32(file, at + 12);
    } else if (depth == 16) {
        // The usual layout without explicit masks: five bits for each of red, green and blue, with
        // the top bit unused.
        rm = 0x7C00, gm = 0x03E0, bm = 0x001F;
    } else if (depth == 32) {
        rm = 0xFF0000, gm = 0xFF00, bm = 0xFF;
    }
    if (!MakeMask(rm, red) || !MakeMask(gm, green) || !MakeMask(bm, blue) || !MakeMask(am, alpha)) {
        error = "invalid BMP colour masks";
        return nullptr;
    }

    const size_t entry_bytes = core ? 3 : 4;
    uint64_t entries = 0;
    if (depth <= 8) {
        const uint64_t full = uint64_t{1} << depth;
        // A count of 0 means the full table of the depth. A larger count than 2^depth is cut down,
        // as no pixel could name the extra entries.
        entries = clr_used ? std::min<uint64_t>(clr_used, full) : full;
        // Old files with the 12-byte header store only the colours before the rows.
        if (core && off_bits > table_at) entries = std::min<uint64_t>(entries, (off_bits - table_at) / entry_bytes);
    }
    const uint64_t table_end = table_at + entries * entry_bytes;
    if (table_end > file.size()) {
        error = "truncated BMP file (colour table cut short)";
        return nullptr;
    }
    if (off_bits < table_end) {
        error = "corrupt BMP file (pixel data offset " + std::to_string(off_bits) + " inside the header)";
        return nullptr;
    }
    const uint64_t in_stride = RowBytes(w, depth);
    // The bytes left for pixel data, 0 when the offset lies past the end of the file, so the
    // subtraction cannot wrap around.
    const uint64_t room = file.size() - std::min<uint64_t>(off_bits, file.size());
    if (rle) {
        // Run-length data can claim a huge picture in a few bytes, so the pixel count is limited
        // here. Plain rows need no such limit, as the file itself must hold them all.
        if (static_cast<uint64_t>(w) * static_cast<uint64_t>(rows) > kMaxPixels) {
            error = "picture too large";
            return nullptr;
        }
        HGLOBAL dib = NewDib(static_cast<LONG>(w), static_cast<LONG>(rows), static_cast<WORD>(depth),
                             static_cast<DWORD>(entries), error);
        if (!dib) return nullptr;
        {
            BlockLock lock(dib);
            lock.header()->biXPelsPerMeter = xpels;
            lock.header()->biYPelsPerMeter = ypels;
            BYTE* table = lock.get() + kHeaderBytes;
            // Three bytes per entry are copied; the fourth byte of the DIB's entry stays 0.
            for (uint64_t i = 0; i < entries; ++i) std::memcpy(table + 4 * i, &file[table_at + i * entry_bytes], 3);
            DecodeRle(file.subspan(std::min<size_t>(off_bits, file.size())), depth, static_cast<LONG>(w),
                      static_cast<LONG>(rows), table + 4 * entries, static_cast<size_t>(in_stride));
        }
        // Pixels may name colours beyond a short table, which would make later lookups read pixel
        // bytes as colours. CoverIndices takes over the handle, so it is assigned back and may now
        // be null.
        dib = CoverIndices(dib, error);
        if (dib && info)
            info->description = "BMP, " + std::to_string(header_size) + "-byte header, " + std::to_string(depth) +
                                " bits, " + Plural(entries, "colour") + ", run-length-encoded";
        return dib;
    }
    // Dividing the room instead of multiplying the stride avoids overflow: with 1000 bytes of room
    // and 10 rows, a stride above 100 is refused.
    if (in_stride > room / static_cast<uint64_t>(rows)) {
        error = "truncated BMP file (pixel data cut short)";
        return nullptr;
    }

    // Many writers give an alpha mask and leave every alpha 0: such a file is opaque.
    if (alpha.max) {
        // Stops at the first pixel with an alpha bit set. When there is none, the mask is cleared,
        // and the conversion below then uses an alpha of 255 throughout.
        bool any = false;
        for (int64_t r = 0; r < rows && !any; ++r)
            for (int64_t x = 0; x < w && !any; ++x) {
                const size_t at = off_bits + r * in_stride + (depth / 8) * x;
                any = ((depth == 16 ? U16(file, at) : U32(file, at)) & alpha.bits) != 0;
            }
        if (!any) alpha = Mask{};
    }
    const WORD out_depth = depth <= 8 ? static_cast<WORD>(depth) : 24;
    HGLOBAL dib = NewDib(static_cast<LONG>(w), static_cast<LONG>(rows), out_depth, static_cast<DWORD>(entries), error);
    if (!dib) return nullptr;
    {
        BlockLock lock(dib);
        BITMAPINFOHEADER* bih = lock.header();
        bih->biXPelsPerMeter = xpels;
        bih->biYPelsPerMeter = ypels;
        BYTE* table = lock.get() + kHeaderBytes;
        for (uint64_t i = 0; i < entries; ++i) {
            const size_t at = table_at + i * entry_bytes;
            table[4 * i] = file[at];
            table[4 * i + 1] = file[at + 1];
            table[4 * i + 2] = file[at + 2];
        }
        const size_t out_stride = RowBytes(bih->biWidth, out_depth);
        BYTE* bits = table + 4 * entries;
        for (int64_t r = 0; r < rows; ++r) {
            const uint8_t* in = file.data() + off_bits + r * in_stride;
            // Top-down files are turned over here: of 10 rows, file row 0 goes to DIB row 9, the
            // top line. Bottom-up files keep their order.
            BYTE* out = bits + static_cast<size_t>(top_down ? rows - 1 - r : r) * out_stride;
            if (depth <= 8 || depth == 24) {
                // These depths have the same layout and row length in the file and in the DIB, so
                // a whole row, padding included, can be copied at once.
                std::memcpy(out, in, in_stride);
                continue;
            }
            for (int64_t x = 0; x < w; ++x) {
                const uint32_t v = depth == 16 ? U16(file, off_bits + r * in_stride + 2 * x)
                                               : U32(file, off_bits + r * in_stride + 4 * x);
                // Without an alpha mask the pixel counts as opaque. The results are stored as
                // blue, green, red, the byte order of a 24-bit DIB.
                const unsigned a = alpha.max ? Channel(v, alpha) : 255;
                out[3 * x] = Over(Channel(v, blue), a, GetBValue(options.background));
                out[3 * x + 1] = Over(Channel(v, green), a, GetGValue(options.background));
                out[3 * x + 2] = Over(Channel(v, red), a, GetRValue(options.background));
            }
        }
        // Row padding of the copied rows is the file's; clear it.
        if (depth == 24 || depth <= 8) {
            const size_t used = (static_cast<uint64_t>(w) * depth + 7) / 8;
            for (int64_t r = 0; r < rows; ++r) {
                BYTE* row = bits + r * out_stride;
                std::memset(row + used, 0, out_stride - used);
                if (depth < 8 && (w * depth) % 8) {
                    // Bits of the last byte beyond the width.
                    const int spare = static_cast<int>(8 - (w * depth) % 8);
                    // A 1-bit picture 3 pixels wide has 5 spare bits, so the mask is 0xE0 and
                    // keeps the three leftmost bits. At 4 bits and a width of 5 the mask is 0xF0.
                    row[used - 1] &= static_cast<BYTE>(0xFF << spare);
                }
            }
        }
    }
    if (depth <= 8) dib = CoverIndices(dib, error);
    if (info) info->flattened = alpha.max != 0;
    if (dib && info) {
        std::string d = "BMP, " + std::to_string(header_size) + "-byte header, " + std::to_string(depth) + " bits";
        if (depth <= 8) d += ", " + Plural(entries, "colour");
        if (bitfields) d += ", bitfields";
        if (alpha.max) d += ", alpha";
        if (top_down) d += ", top-down";
        info->description = d;
    }
    return dib;
}

// Writes the 14-byte file header, a 40-byte info header, the colour table and the bottom-up rows.
// Returns false with the error set when ViewDib refuses the DIB or the file would not fit the
// 32-bit size fields.
bool EncodeBmp(HGLOBAL dib, std::vector<uint8_t>& out, std::string& error) {
    BlockLock lock(dib);
    DibView v;
    if (!ViewDib(dib, lock, v, error)) return false;
    const unsigned entries = v.depth <= 8 ? PaletteLength(v) : 0;
    const size_t stride = RowBytes(v.width, v.depth);
    const uint64_t image = uint64_t{stride} * static_cast<uint64_t>(v.height);
    const uint64_t off_bits = 14 + 40 + 4 * uint64_t{entries};
    if (off_bits + image > 0xFFFFFFFFu) {
        error = "picture too large for a BMP file";
        return false;
    }
    // Everything starts as 0, so the reserved fields, the compression field (plain rows), row
    // padding and missing table entries need no writing of their own.
    out.assign(static_cast<size_t>(off_bits + image), 0);
    out[0] = 'B';
    out[1] = 'M';
    Put32(out, 2, static_cast<uint32_t>(out.size()));
    Put32(out, 10, static_cast<uint32_t>(off_bits));
    Put32(out, 14, 40);
    Put32(out, 18, static_cast<uint32_t>(v.width));
    Put32(out, 22, static_cast<uint32_t>(v.height));
    Put16(out, 26, 1);
    Put16(out, 28, v.depth);
    Put32(out, 34, static_cast<uint32_t>(image));
    Put32(out, 38, static_cast<uint32_t>(v.header->biXPelsPerMeter));
    Put32(out, 42, static_cast<uint32_t>(v.header->biYPelsPerMeter));
    Put32(out, 46, entries);
    for (unsigned i = 0; i < entries; ++i) {
        if (i >= v.entries) break;  // indices past the DIB's table are black
        std::memcpy(&out[54 + 4 * i], &v.table[i], 4);
        out[54 + 4 * i + 3] = 0;
    }
    // Copies just the bytes that hold pixels, which leaves the padding 0 and allows the DIB's
    // stride to be longer than the file's.
    const size_t used = (static_cast<uint64_t>(v.width) * v.depth + 7) / 8;
    for (LONG y = 0; y < v.height; ++y) std::memcpy(&out[off_bits + y * stride], v.row(y), used);
    return true;
}

// ---- PNG -------------------------------------------------------------------
//
// libpng reports errors by longjmp.  The functions that call setjmp hold
// only plain data, and every C++ object lives in their callers.

namespace {

struct PngReadState {
    // Owns the libpng read structures and destroys them whichever way the decoder returns. The
    // state itself serves as the io pointer and its message buffer as the error pointer, so it
    // must stay in place while libpng is in use.
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::span<const uint8_t> data;
    size_t pos = 0;
    char message[160] = "";
    ~PngReadState() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

struct PngShape {
    // What the decoder needs to know about the rows. Colour type, bit depth and interlace describe
    // the file, while channels and rowbytes describe the rows after the requested conversions.
    png_uint_32 width = 0, height = 0;
    int color_type = 0, bit_depth = 0, interlace = 0;
    int channels = 0;
    size_t rowbytes = 0;
    png_color palette[256] = {};
    BYTE palette_alpha[256] = {};
    int palette_size = 0;
    int grey_levels = 0;       // grey without alpha: 2^bit_depth (at most 256)
    int transparent_grey = -1;  // grey of fewer than 8 bits: the level tRNS names
    bool alpha = false;        // the rows carry an alpha channel
    bool grey_out = false;     // alpha rows composited into an 8-bit grey picture
    bool had_transparency = false;
};

// Keeps libpng's text, cut to the buffer if it is longer, and jumps back to the setjmp of the
// running step. libpng requires that an error handler does not return.
void PngOnError(png_structp png, png_const_charp text) {
    auto* message = static_cast<char*>(png_get_error_ptr(png));
    std::snprintf(message, sizeof PngReadState::message, "%s", text ? text : "error");
    png_longjmp(png, 1);
}
void PngOnWarning(png_structp, png_const_charp) {}

void PngReadBytes(png_structp png, png_bytep out, size_t n) {
    auto* s = static_cast<PngReadState*>(png_get_io_ptr(png));
    // The comparison is made against the bytes left, so it cannot overflow. png_error does not
    // come back, hence nothing is copied from a file that ends too soon.
    if (n > s->data.size() - s->pos) png_error(png, "truncated PNG file");
    std::memcpy(out, s->data.data() + s->pos, n);
    s->pos += n;
}

// Palette and grey files of 1, 2 and 4 bits keep their packed rows; others
// come as 8-bit grey or BGR rows, with an alpha channel where the file has
// transparency (other than a palette's, which goes into the table).
bool PngReadHeader(PngReadState& s, PngShape& shape, bool grey_background) {
    // An error in a libpng call below comes back here as a second return of setjmp, and the caller
    // then finds the text in the state's message. The jump target is valid just while this
    // function runs, so each step sets its own.
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_set_read_fn(s.png, &s, PngReadBytes);
    png_set_user_limits(s.png, kMaxSide, kMaxSide);
    png_read_info(s.png, s.info);
    png_get_IHDR(s.png, s.info, &shape.width, &shape.height, &shape.bit_depth, &shape.color_type, &shape.interlace, nullptr,
                 nullptr);
    if (uint64_t{shape.width} * shape.height > kMaxPixels) png_error(s.png, "picture too large");
    // 16-bit channels are cut to their high byte, as the DIB takes 8 bits at most. The conversions
    // requested from here on take effect through png_read_update_info, so they must come before
    // it.
    png_set_strip_16(s.png);
    if (shape.color_type & PNG_COLOR_MASK_COLOR) png_set_bgr(s.png);
    // Lets png_read_image join the passes of an interlaced file into whole rows.
    png_set_interlace_handling(s.png);
    png_bytep trans = nullptr;
    int trans_count = 0;
    png_color_16p trans_colour = nullptr;
    const bool has_trns = png_get_tRNS(s.png, s.info, &trans, &trans_count, &trans_colour) != 0;
    if (shape.color_type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp pal = nullptr;
        if (!png_get_PLTE(s.png, s.info, &pal, &shape.palette_size) || shape.palette_size < 1) png_error(s.png, "palette missing");
        shape.palette_size = std::min(shape.palette_size, 256);
        for (int i = 0; i < shape.palette_size; ++i) {
            shape.palette[i] = pal[i];
            // The transparency chunk may list fewer entries than the palette; the remaining ones
            // are opaque.
            shape.palette_alpha[i] = has_trns && trans && i < trans_count ? trans[i] : 255;
            if (shape.palette_alpha[i] != 255) shape.had_transparency = true;
        }
    } else if (shape.color_type == PNG_COLOR_TYPE_GRAY && shape.bit_depth < 8) {
        shape.grey_levels = 1 << shape.bit_depth;
        if (has_trns && trans_colour) {
            // Packed grey rows get no alpha channel; instead the one level named transparent is
            // noted, and its table entry later takes the background colour.
            shape.transparent_grey = trans_colour->gray & (shape.grey_levels - 1);
            shape.had_transparency = true;
        }
    } else {
        if (has_trns) png_set_tRNS_to_alpha(s.png);
        shape.alpha = has_trns || (shape.color_type & PNG_COLOR_MASK_ALPHA);
        shape.had_transparency = shape.alpha;
        // Grey with alpha stays grey when the background is grey too, since a blend of two greys
        // is grey. Over a coloured background the blend needs three channels, so the rows are
        // widened to RGB.
        if (!(shape.color_type & PNG_COLOR_MASK_COLOR)) {
            if (!shape.alpha) shape.grey_levels = 256;
            else if (grey_background) shape.grey_out = true;
            else png_set_gray_to_rgb(s.png);
        }
    }
    // Applies the requested conversions to the info structure; channels and rowbytes read before
    // this would still describe the file's own rows.
    png_read_update_info(s.png, s.info);
    shape.channels = png_get_channels(s.png, s.info);
    shape.rowbytes = png_get_rowbytes(s.png, s.info);
    return true;
}

bool PngReadRows(PngReadState& s, png_bytep* rows) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_read_image(s.png, rows);
    // Passing the info structure collects the chunks that stand after the pixel data, so texts at
    // the end of the file are found as well.
    png_read_end(s.png, s.info);
    return true;
}

struct PngWriteState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uint8_t>* out = nullptr;
    char message[160] = "";
    ~PngWriteState() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

void PngWriteBytes(png_structp png, png_bytep data, size_t n) {
    auto* s = static_cast<PngWriteState*>(png_get_io_ptr(png));
    // The exception is caught here because it must not pass through libpng's C code. png_error is
    // called after the catch block has ended, so that its jump does not leave a handler that is
    // still active.
    bool ok = true;
    try {
        s->out->insert(s->out->end(), data, data + n);
    } catch (...) {
        ok = false;
    }
    if (!ok) png_error(png, "out of memory");
}
void PngFlush(png_structp) {}

struct PngLayout {
    png_uint_32 width, height;
    int bit_depth, color_type;
    const png_color* palette;
    int palette_size;
    png_uint_32 xpels, ypels;
    const TextChunks* texts;
};

bool PngWriteAll(PngWriteState& s, const PngLayout& l, png_bytep* rows) {
    if (setjmp(png_jmpbuf(s.png))) return false;
    png_set_write_fn(s.png, &s, PngWriteBytes, PngFlush);
    png_set_IHDR(s.png, s.info, l.width, l.height, l.bit_depth, l.color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (l.color_type == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(s.png, s.info, l.palette, l.palette_size);
    // A resolution of 0 in either direction counts as unknown, and the chunk is left out.
    if (l.xpels && l.ypels) png_set_pHYs(s.png, s.info, l.xpels, l.ypels, PNG_RESOLUTION_METER);
    if (l.texts && !l.texts->empty()) {
        std::vector<png_text> chunks(l.texts->size());
        for (size_t i = 0; i < chunks.size(); ++i) {
            // Latin-1 only in tEXt; other text (UTF-8 from iTXt) goes back into iTXt.
            const std::string& text = (*l.texts)[i].second;
            const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
            chunks[i].compression = ascii ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
            chunks[i].key = const_cast<char*>((*l.texts)[i].first.c_str());
            chunks[i].text = const_cast<char*>((*l.texts)[i].second.c_str());
            chunks[i].text_length = (*l.texts)[i].second.size();
        }
        png_set_text(s.png, s.info, chunks.data(), static_cast<int>(chunks.size()));
    }
    png_write_info(s.png, s.info);
    // The DIB stores blue first and PNG red first, so libpng is told to swap them while writing
    // the rows.
    if (l.color_type == PNG_COLOR_TYPE_RGB) png_set_bgr(s.png);
    png_write_image(s.png, rows);
    png_write_end(s.png, nullptr);
    return true;
}

}  // namespace

// Works in two libpng steps: PngReadHeader settles the row layout, then the DIB is made to fit and
// PngReadRows fills it. Rows that need no change go straight into the DIB; the others pass through
// a buffer.
HGLOBAL DecodePng(std::span<const uint8_t> file, std::string& error, SourceInfo* info, const ReadOptions& options) {
    if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0) {
        error = "not a PNG file";
        return nullptr;
    }
    PngReadState s;
    s.data = file;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, s.message, PngOnError, PngOnWarning);
    if (s.png) s.info = png_create_info_struct(s.png);
    if (!s.png || !s.info) {
        error = "out of memory";
        return nullptr;
    }
    const BYTE bg_r = GetRValue(options.background), bg_g = GetGValue(options.background),
               bg_b = GetBValue(options.background);
    PngShape shape;
    if (!PngReadHeader(s, shape, bg_r == bg_g && bg_g == bg_b)) {
        error = std::string("bad PNG file: ") + s.message;
        return nullptr;
    }
    const bool palette = shape.color_type == PNG_COLOR_TYPE_PALETTE;
    // Packed rows keep several pixels in a byte, as in the file. grey_levels is nonzero just for
    // grey without alpha, so this covers palette and plain grey files below 8 bits.
    const bool packed = (palette || shape.grey_levels) && shape.bit_depth < 8;
    const bool colour = !palette && !shape.grey_levels && !shape.grey_out;
    // 2-bit files are widened to 4 bits, the nearest depth a DIB has.
    const WORD depth = colour ? 24 : !packed ? 8 : shape.bit_depth == 1 ? 1 : 4;
    const int in_channels = (colour ? 3 : 1) + (shape.alpha ? 1 : 0);
    const size_t in_row = packed ? (size_t{shape.width} * shape.bit_depth + 7) / 8 : size_t{shape.width} * in_channels;
    // The row length libpng announces must match the one the loops below count on; otherwise
    // libpng would write past the rows or the loops would read past them.
    if (shape.channels != in_channels || shape.rowbytes != in_row) {
        error = "unsupported PNG layout";
        return nullptr;
    }
    const LONG w = static_cast<LONG>(shape.width), h = static_cast<LONG>(shape.height);
    const DWORD entries = palette ? shape.palette_size : shape.grey_levels;
    HGLOBAL dib = NewDib(w, h, depth, entries, error);
    if (!dib) return nullptr;
    // Holds the block during the steps that can fail, so their early returns need no freeing of
    // their own.
    OwnedBlock owned(dib);
    {
        BlockLock lock(dib);
        BYTE* table = lock.get() + kHeaderBytes;
        for (DWORD i = 0; i < entries; ++i) {
            BYTE* e = table + 4 * i;
            unsigned a = 255;
            if (palette) {
                e[0] = shape.palette[i].blue;
                e[1] = shape.palette[i].green;
                e[2] = shape.palette[i].red;
                a = shape.palette_alpha[i];
            } else {
                // Spreads the levels evenly from black to white: 2-bit files get 0, 85, 170 and
                // 255. The divisor is at least 1, because a grey file has two levels or more.
                e[0] = e[1] = e[2] = static_cast<BYTE>(i * 255 / (entries - 1));
                if (static_cast<int>(i) == shape.transparent_grey) a = 0;
            }
            e[0] = Over(e[0], a, bg_b);
            e[1] = Over(e[1], a, bg_g);
            e[2] = Over(e[2], a, bg_r);
        }
        png_uint_32 xpels = 0, ypels = 0;
        int unit = 0;
        if (png_get_pHYs(s.png, s.info, &xpels, &ypels, &unit) && unit == PNG_RESOLUTION_METER && xpels <= INT32_MAX &&
            ypels <= INT32_MAX) {
            lock.header()->biXPelsPerMeter = static_cast<LONG>(xpels);
            lock.header()->biYPelsPerMeter = static_cast<LONG>(ypels);
        }
        const size_t stride = RowBytes(w, depth);
        BYTE* bits = table + 4 * size_t{entries};
        // Rows that need changing after libpng are read into a buffer first.
        const bool direct = !shape.alpha && shape.bit_depth != 2;
        std::vector<BYTE> buffer(direct ? 0 : in_row * h);
        std::vector<png_bytep> rows(static_cast<size_t>(h));
        // PNG rows run from the top down and DIB rows from the bottom up, so file row 0 is
        // directed to DIB row h - 1. Libpng thus turns the picture over without a second copy.
        for (LONG r = 0; r < h; ++r)
            rows[r] = direct ? bits + static_cast<size_t>(h - 1 - r) * stride : buffer.data() + r * in_row;
        if (!PngReadRows(s, rows.data())) {
            error = std::string("bad PNG file: ") + s.message;
            return nullptr;
        }
        for (LONG r = 0; !direct && r < h; ++r) {
            const BYTE* in = rows[r];
            BYTE* out = bits + static_cast<size_t>(h - 1 - r) * stride;
            for (LONG x = 0; x < w; ++x) {
                if (shape.bit_depth == 2 && packed) {
                    // Four pixels share a byte, the leftmost in the top bits: x = 5 lies in byte 1
                    // and is shifted down by 4. It then becomes the low half of output byte 2. OR
                    // is enough because the block starts zero-filled.
                    const unsigned v = (in[x >> 2] >> (6 - 2 * (x & 3))) & 3;
                    out[x >> 1] |= static_cast<BYTE>(x & 1 ? v : v << 4);
                } else if (colour) {
                    // Four bytes per pixel with alpha last. Colour files arrive blue first through
                    // png_set_bgr; in widened grey the three colour bytes are equal, so their
                    // order does not matter.
                    const BYTE* p = in + 4 * size_t(x);
                    out[3 * x] = Over(p[0], p[3], bg_b);
                    out[3 * x + 1] = Over(p[1], p[3], bg_g);
                    out[3 * x + 2] = Over(p[2], p[3], bg_r);
                } else {
                    // Two bytes per pixel, grey and alpha. Any background channel would do, since
                    // this way is taken just when all three are equal.
                    out[x] = Over(in[2 * x], in[2 * x + 1], bg_r);
                }
            }
        }
    }
    if (shape.grey_out) {
        // Composited grey rows index a 256-step grey table.
        HGLOBAL grey = NewDib(w, h, 8, 256, error);
        if (!grey) return nullptr;
        BlockLock from(owned.get()), to(grey);
        std::memcpy(to.header(), from.header(), kHeaderBytes);
        to.header()->biClrUsed = 256;
        for (int i = 0; i < 256; ++i) std::memset(to.get() + kHeaderBytes + 4 * i, i, 3);
        std::memcpy(to.bits(), from.bits(), RowBytes(w, 8) * h);
        owned.reset(grey);
    }
    if (info) {
        // The texts are read after the rows, when the chunks behind the pixel data are known as
        // well. They belong to libpng and are copied into the info before the state is destroyed.
        png_textp text = nullptr;
        const int n = png_get_text(s.png, s.info, &text, nullptr);
        for (int i = 0; i < n; ++i)
            info->texts.emplace_back(text[i].key, text[i].text ? text[i].text : "");
        info->flattened = shape.had_transparency;
    }
    dib = owned.release();
    // Given up by its owner first, because CoverIndices takes the handle over and frees it itself
    // when it fails or makes a wider copy.
    if (!colour) dib = CoverIndices(dib, error);
    if (dib && info) {
        static const char* kinds[] = {"grey", "?", "RGB", "palette", "grey with alpha", "?", "RGBA"};
        std::string d = "PNG, " + std::string(kinds[std::clamp(shape.color_type, 0, 6)]) + ", " + std::to_string(shape.bit_depth) +
                        (shape.bit_depth == 1 ? " bit" : " bits");
        if (shape.color_type == PNG_COLOR_TYPE_PALETTE) d += ", " + Plural(shape.palette_size, "colour");
        if (shape.interlace != PNG_INTERLACE_NONE) d += ", interlaced";
        info->description = d;
    }
    return dib;
}

// 24-bit pictures become RGB files and the others palette files of the same depth. The output is
// cleared first; after a failure it may hold the part written so far and must not be used.
bool EncodePng(HGLOBAL dib, std::vector<uint8_t>& out, std::string& error, const TextChunks* texts) {
    BlockLock lock(dib);
    DibView v;
    if (!ViewDib(dib, lock, v, error)) return false;
    if (static_cast<uint64_t>(v.width) > PNG_UINT_31_MAX || static_cast<uint64_t>(v.height) > PNG_UINT_31_MAX) {
        error = "picture too large for a PNG file";
        return false;
    }
    png_color palette[256] = {};
    PngLayout l{static_cast<png_uint_32>(v.width),
                static_cast<png_uint_32>(v.height),
                v.depth == 24 ? 8 : v.depth,
                v.depth == 24 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_PALETTE,
                palette,
                0,
                static_cast<png_uint_32>(std::max<LONG>(v.header->biXPelsPerMeter, 0)),
                static_cast<png_uint_32>(std::max<LONG>(v.header->biYPelsPerMeter, 0)),
                texts};
    if (v.depth <= 8) {
        l.palette_size = static_cast<int>(PaletteLength(v));
        // Entries the file needs beyond the DIB's table keep the black they were initialised with.
        for (int i = 0; i < l.palette_size && static_cast<DWORD>(i) < v.entries; ++i)
            palette[i] = png_color{v.table[i].rgbRed, v.table[i].rgbGreen, v.table[i].rgbBlue};
    }
    std::vector<png_bytep> rows(static_cast<size_t>(v.height));
    // The row pointers run from the DIB's last row to its first, so that PNG receives the top line
    // first. The cast just meets libpng's parameter type.
    for (LONG r = 0; r < v.height; ++r) rows[r] = const_cast<png_bytep>(v.row(v.height - 1 - r));

    out.clear();
    PngWriteState s;
    s.out = &out;
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, s.message, PngOnError, PngOnWarning);
    if (s.png) s.info = png_create_info_struct(s.png);
    if (!s.png || !s.info) {
        error = "out of memory";
        return false;
    }
    if (!PngWriteAll(s, l, rows.data())) {
        error = std::string("cannot encode PNG: ") + s.message;
        return false;
    }
    return true;
}

// Goes by the content and not by a file name, so a file with the wrong extension is read as what
// it is. Returns a new DIB the caller has to free, or null with the error set.
HGLOBAL DecodeImage(std::span<const uint8_t> file, std::string& error, SourceInfo* info, const ReadOptions& options) {
    if (file.empty()) {
        error = "empty file";
        return nullptr;
    }
    if (file.size() >= 2 && file[0] == 'B' && file[1] == 'M') return DecodeBmp(file, error, info, options);
    if (file.size() >= 8 && png_sig_cmp(file.data(), 0, 8) == 0) return DecodePng(file, error, info, options);
    // A null handle with an empty error means that no format was recognised, while a message means
    // a recognised file that could not be read. The error string must therefore be empty on entry,
    // or an old message would be returned in place of the one below.
    if (HGLOBAL dib = DecodeOtherFormat(file, error, info, options); dib || !error.empty()) return dib;
    error = "not a picture file this tool reads (" + InputFormatList() + ")";
    return nullptr;
}

namespace {

struct FormatName {
    const char* name;
    FileFormat format;
};
constexpr FormatName kFormatNames[] = {
    {"bmp", FileFormat::Bmp},   {"png", FileFormat::Png},   {"jpg", FileFormat::Jpeg}, {"jpeg", FileFormat::Jpeg},
    {"tif", FileFormat::Tiff},  {"tiff", FileFormat::Tiff}, {"webp", FileFormat::Webp}, {"gif", FileFormat::Gif},
};

// Goes through unsigned char because std::tolower is not defined for negative values other than
// EOF, which bytes above 127 can become in a signed char.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

std::optional<FileFormat> FormatForName(const std::string& name) {
    const std::string n = Lower(name);
    for (const FormatName& f : kFormatNames)
        if (n == f.name) return f.format;
    return std::nullopt;
}

std::optional<FileFormat> FormatForPath(const std::string& path) {
    const std::string ext = std::filesystem::path(path).extension().string();
    // Covers a path without an extension as well as one ending in a bare dot, whose extension is
    // just ".".
    if (ext.size() < 2) return std::nullopt;
    return FormatForName(ext.substr(1));
}

// A format having a name does not mean it can be written, so the extensions of the other writers
// are looked through as well.
bool Writes(FileFormat format) {
    if (format == FileFormat::Bmp || format == FileFormat::Png) return true;
    for (const char* ext : OtherOutputExtensions())
        if (FormatForName(ext) == format) return true;
    return false;
}

// Accepts the two names, six hex digits with or without "#", or three decimal numbers with commas,
// in upper or lower case. The output is left alone when the text is refused.
bool ParseColour(const std::string& text, COLORREF& out) {
    const std::string t = Lower(text);
    if (t == "white") return out = RGB(255, 255, 255), true;
    if (t == "black") return out = RGB(0, 0, 0), true;
    const std::string hex = !t.empty() && t[0] == '#' ? t.substr(1) : t;
    if (hex.size() == 6 && hex.find_first_not_of("0123456789abcdef") == std::string::npos) {
        const unsigned long v = std::stoul(hex, nullptr, 16);
        // RGB keeps the low byte of each argument: for "#FF8000", v >> 16 is 0xFF, v >> 8 is
        // 0xFF80 and counts as 0x80, and v counts as 0x00.
        out = RGB(v >> 16, v >> 8, v);
        return true;
    }
    unsigned c[3];
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        // The third part runs to the end of the text, so a fourth number leaves a comma in it and
        // fails the digit test or the length test. Empty parts are refused, and the limit of three
        // digits keeps stoul within its range.
        const size_t end = i < 2 ? t.find(',', at) : t.size();
        if (end == std::string::npos || end == at || end - at > 3) return false;
        const std::string part = t.substr(at, end - at);
        if (part.find_first_not_of("0123456789") != std::string::npos) return false;
        c[i] = static_cast<unsigned>(std::stoul(part));
        if (c[i] > 255) return false;
        at = end + 1;
    }
    out = RGB(c[0], c[1], c[2]);
    return true;
}

std::string OutputFormatList() {
    std::string list = ".bmp, .png";
    for (const char* ext : OtherOutputExtensions()) list += std::string(", .") + ext;
    return list;
}

namespace {

// Reads a whole descriptor.
bool ReadAll(int fd, std::vector<uint8_t>& data, std::string& error) {
    try {
        uint8_t buf[65536];
        for (;;) {
            // Reads until end of file instead of trusting a size, which also serves pipes. A call
            // interrupted by a signal is repeated.
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = std::strerror(errno);
                return false;
            }
            if (n == 0) return true;
            data.insert(data.end(), buf, buf + n);
        }
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
}

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than offered, to a pipe for instance, so the loop goes on
        // from where it stopped. On false, errno tells the reason for a failed call.
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The temporary file being written, removed when a signal ends the tool.
char g_temp_path[4096];
// Tells the handler that the path is complete. It is set after the path was copied and while
// signals are held, so the handler does not see half a name.
volatile sig_atomic_t g_temp_set = 0;

// Uses just calls that are allowed inside a signal handler. With the default action restored, the
// raised signal ends the process once the handler returns, so the parent sees the true cause of
// death.
void RemoveTempAndDie(int sig) {
    if (g_temp_set) unlink(g_temp_path);
    signal(sig, SIG_DFL);
    raise(sig);
}

void InstallSignalCleanup() {
    // The handlers are put in place once, before the first temporary file exists; later calls
    // return at once.
    static bool done = false;
    if (done) return;
    done = true;
    struct sigaction sa {};
    sa.sa_handler = RemoveTempAndDie;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) {
        struct sigaction old {};
        // A signal the caller ignores stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

// Signals held off while the temporary file is made and named.
class SignalsHeld {
public:
    // Blocks the signals and remembers the mask that was in force, which the destructor puts back.
    // A signal that arrives meanwhile stays pending and is delivered then.
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &old_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

// The file a path names after following symbolic links (up to 40).
std::filesystem::path FollowLinks(std::filesystem::path p) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The limit ends a circle of links. A link whose target does not exist yet is followed too, so
    // the file is created where the link points.
    for (int i = 0; i < 40 && fs::is_symlink(fs::symlink_status(p, ec)); ++i) {
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) break;
        // A relative target counts from the directory of the link, not from the current one: "a/b"
        // pointing to "c" gives "a/c".
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    return p;
}

}  // namespace

HGLOBAL ReadImageFile(const std::string& path, std::string& error, SourceInfo* info, const ReadOptions& options) {
    std::vector<uint8_t> data;
    if (path == "-") {
        if (!ReadAll(STDIN_FILENO, data, error)) return nullptr;
        return DecodeImage(data, error, info, options);
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    // Opening a directory for reading succeeds, so it is caught here to give a clear message
    // before a read is tried.
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        error = "is a directory";
        close(fd);
        return nullptr;
    }
    try {
        // Just a head start to spare repeated growth; ReadAll still reads to the end, whatever the
        // size says. Pipes may report 0 here.
        if (st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        close(fd);
        error = "out of memory";
        return nullptr;
    }
    const bool ok = ReadAll(fd, data, error);
    close(fd);
    if (!ok) return nullptr;
    return DecodeImage(data, error, info, options);
}

// Writes a temporary file beside the target and renames it over the target, so other programs see
// either the old file or the complete new one. On failure the temporary file is removed and the
// target is left as it was.
bool WriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, std::string& error) {
    namespace fs = std::filesystem;
    InstallSignalCleanup();
    // A rename over a symbolic link would replace the link itself, so the file behind it is made
    // the target.
    const fs::path target = FollowLinks(fs::path(path));
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string name = ".";
    // For "out.png" the pattern is ".out.png.XXXXXX", whose last six characters mkstemp replaces.
    // It lies in the target's directory because rename cannot cross file systems.
    name.append(target.filename().string()).append(".XXXXXX");
    std::string temp = (dir / name).string();
    // The signal handler needs the path in a fixed buffer, so a path that does not fit together
    // with its closing zero is refused before a file is made.
    if (temp.size() >= sizeof g_temp_path) {
        error = "path too long";
        return false;
    }
    int fd;
    {
        // Without the hold, a signal between the creation of the file and the setting of the flag
        // would leave the file behind.
        SignalsHeld held;
        fd = mkstemp(temp.data());
        if (fd >= 0) {
            std::memcpy(g_temp_path, temp.c_str(), temp.size() + 1);
            g_temp_set = 1;
        }
    }
    if (fd < 0) {
        error = "cannot create a file in " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    // Called once the temporary file is renamed or removed, so that a later signal does not delete
    // a file that has come to bear the same name.
    auto forget = [] {
        SignalsHeld held;
        g_temp_set = 0;
    };
    // An existing file keeps its permissions (and, where allowed, its
    // owner); a new one gets those a plain create would give it.
    struct stat st {};
    if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        fchmod(fd, st.st_mode & 07777);
        if (fchown(fd, st.st_uid, st.st_gid) != 0) {
            // Not ours to give away: the file stays the writer's.
        }
    } else {
        // The mask can be read just by setting it, so it is put back at once. mkstemp makes the
        // file readable by its owner alone; with a mask of 022 it now gets 0644.
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    bool ok = WriteAll(fd, bytes);
    // Saved before close, which may change errno. A failing close counts as a write error too,
    // since some file systems report a full disk just then.
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(temp.c_str(), target.c_str()) != 0) {
        err = errno;
        unlink(temp.c_str());
        forget();
        error = "cannot replace " + path + ": " + std::strerror(err);
        return false;
    }
    if (!ok) unlink(temp.c_str());
    forget();
    if (!ok) {
        error = std::string("write failed: ") + std::strerror(err);
        return false;
    }
    return true;
}

bool EncodeImage(HGLOBAL dib, FileFormat format, std::vector<uint8_t>& out, std::string& error,
                 const WriteOptions& options) {
    // An encoder that runs out of memory ends as an ordinary failure with a message instead of an
    // exception in the caller.
    try {
        switch (format) {
            case FileFormat::Bmp: return EncodeBmp(dib, out, error);
            case FileFormat::Png: return EncodePng(dib, out, error, options.texts);
            default: return EncodeOtherFormat(dib, format, options.quality, out, error);
        }
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
}

bool WriteImageFile(const std::string& path, HGLOBAL dib, std::string& error, const WriteOptions& options) {
    // A format asked for in the options wins over the extension. Standard output has no extension,
    // so there the option is required.
    const auto format = options.format ? options.format : path == "-" ? std::nullopt : FormatForPath(path);
    if (!format) {
        error = path == "-" ? "standard output needs --format" : "unknown output format (use " + OutputFormatList() + ")";
        return false;
    }
    std::vector<uint8_t> bytes;
    // The picture is encoded completely before the output is opened, so a failing encoder leaves
    // an existing file untouched and sends nothing to standard output.
    if (!EncodeImage(dib, *format, bytes, error, options)) return false;
    if (path == "-") {
        if (!WriteAll(STDOUT_FILENO, bytes)) {
            error = std::string("write failed: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    return WriteFileAtomically(path, bytes, error);
}

}  // namespace cli
