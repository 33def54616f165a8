// The colour and tone effects against plain reference computations of their
// rules, byte for byte over the whole result block, on random small pictures:
// odd widths, single pixels, palette and true-colour sources, areas touching
// the edges and parameters across their ranges.  The references are written
// for clarity, not speed: one pixel at a time, straight from the rules.
#include "core/maths.h"
#include "platform/platform.h"
#include "teskor32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Block = std::vector<BYTE>;

// ---- blocks and headers ------------------------------------------------------

struct Rng {
    // Draws go through the raw mt19937 output and a plain remainder instead of a standard
    // distribution, whose results differ between library implementations, so one seed gives the
    // same pictures everywhere. In in() both ends are included and hi must not be below lo: with
    // hi equal to lo - 1 the divisor would be 0.
    std::mt19937 g;
    explicit Rng(unsigned seed) : g(seed) {}
    int in(int lo, int hi) { return lo + static_cast<int>(g() % static_cast<unsigned>(hi - lo + 1)); }
    BYTE byte() { return static_cast<BYTE>(g() & 0xFF); }
    bool chance(int percent) { return in(0, 99) < percent; }
};

// The header is copied out instead of being read through a cast pointer, so changing the result
// leaves the block alone. PutHeader writes one back. Both need a block of at least 40 bytes.
BITMAPINFOHEADER HeaderOf(const Block& b) {
    BITMAPINFOHEADER h;
    std::memcpy(&h, b.data(), sizeof h);
    return h;
}
void PutHeader(Block& b, const BITMAPINFOHEADER& h) { std::memcpy(b.data(), &h, sizeof h); }

// With biClrUsed 0 the mask keeps the full table of a palette depth and drops everything else: 1,
// 4 and 8 bits give 2, 16 and 256 entries, while 1 << 24 masked with 0x1FF is 0, so true colour
// has no table.
DWORD ColorCount(const BITMAPINFOHEADER& h) { return h.biClrUsed ? h.biClrUsed : ((1u << h.biBitCount) & 0x1FF); }
// Row length in bytes, rounded up to whole 32-bit words. A 24-bit row of 5 pixels has 120 bits,
// (120 + 31) / 32 is 4 words, so 16 bytes, one of them padding.
size_t Padded(LONG w, int bits) { return ((static_cast<size_t>(w) * bits + 31) / 32) * 4; }
size_t BitsOffset(const BITMAPINFOHEADER& h) { return 40 + 4 * static_cast<size_t>(ColorCount(h)); }
// The effects' stride: biSizeImage / biHeight, the padded row when biSizeImage is 0.
size_t RowBytes(const BITMAPINFOHEADER& h) {
    // The height must be positive here, since it divides. This is the stride of the area effects,
    // while the reducers go through Source, which ignores biSizeImage; the two differ as soon as a
    // picture has widened rows.
    return h.biSizeImage ? h.biSizeImage / static_cast<DWORD>(h.biHeight) : Padded(h.biWidth, h.biBitCount);
}

// A new header of a picture built from scratch by the reducers.
BITMAPINFOHEADER FreshHeader(LONG w, LONG h, WORD bits, LONG xpels, LONG ypels) {
    // The fields left at 0 are part of the expected bytes. biClrUsed 0 means a full table for the
    // depth, and biSizeImage 0 means rows of the padded length.
    BITMAPINFOHEADER r{};
    r.biSize = 40, r.biWidth = w, r.biHeight = h, r.biPlanes = 1, r.biBitCount = bits;
    r.biXPelsPerMeter = xpels, r.biYPelsPerMeter = ypels;
    return r;
}

// The caller owns the handle and frees it. Each test keeps the Block beside it, so the reference
// computes from its own copy of the input whatever happens to the global memory.
HGLOBAL ToHandle(const Block& b) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, b.size());
    std::memcpy(GlobalLock(h), b.data(), b.size());
    GlobalUnlock(h);
    return h;
}
// The whole block of a result, which is freed; nullopt for NULL.
std::optional<Block> Take(HGLOBAL h) {
    // Take consumes the handle, so it must not be used or freed again afterwards. An empty
    // optional stands for a refused request and is compared like any other outcome.
    if (!h) return std::nullopt;
    Block b(GlobalSize(h));
    std::memcpy(b.data(), GlobalLock(h), b.size());
    GlobalUnlock(h);
    GlobalFree(h);
    return b;
}

// An empty string means equal, which includes both results being NULL. The sizes are compared
// before the bytes, so the loop can index both blocks with one counter.
std::string FirstDifference(const std::optional<Block>& got, const std::optional<Block>& want) {
    if (!got && !want) return {};
    if (!got || !want) return std::string("result ") + (got ? "present" : "NULL") + ", expected " + (want ? "present" : "NULL");
    if (got->size() != want->size())
        return "block of " + std::to_string(got->size()) + " bytes, expected " + std::to_string(want->size());
    for (size_t i = 0; i < got->size(); ++i)
        if ((*got)[i] != (*want)[i])
            return "byte " + std::to_string(i) + " is " + std::to_string((*got)[i]) + ", expected " +
                   std::to_string((*want)[i]);
    return {};
}

// A random picture: random table (reserved bytes too), indices below the
// colour count, true colours from a pool of `pool` colours, random padding
// and spare bytes.  stride_extra widens the rows beyond the padded length
// (carried in biSizeImage); size_image_zero leaves biSizeImage 0.
struct PictureLayout {
    LONG w = 1, h = 1;
    WORD bits = 24;
    DWORD clr_used = 0;
    int pool = 0;  // 0: every 24-bit pixel random
    size_t stride_extra = 0;
    bool size_image_zero = false;
    size_t spare = 0;
};

// Every byte after the header starts out random, and only then are palette indices and pooled
// colours written over it. Row padding, reserved table bytes and spare bytes therefore keep noise,
// which exposes an effect that copies or clears bytes it should not.
Block MakePicture(Rng& rng, const PictureLayout& s) {
    BITMAPINFOHEADER h{};
    h.biSize = 40, h.biWidth = s.w, h.biHeight = s.h, h.biPlanes = 1, h.biBitCount = s.bits;
    h.biClrUsed = s.clr_used;
    h.biXPelsPerMeter = rng.in(0, 5000), h.biYPelsPerMeter = rng.in(0, 5000);
    const size_t stride = Padded(s.w, s.bits) + s.stride_extra;
    h.biSizeImage = s.size_image_zero ? 0 : static_cast<DWORD>(stride * s.h);
    const size_t off = BitsOffset(h);
    Block b(off + stride * s.h + s.spare);
    // This fill has to come before the pixel loops, since those rewrite only the bits that belong
    // to pixels and rely on the rest being random already.
    for (size_t i = 40; i < b.size(); ++i) b[i] = rng.byte();
    PutHeader(b, h);
    const DWORD colours = ColorCount(h);
    std::vector<std::array<BYTE, 3>> pool(static_cast<size_t>(s.pool));
    for (auto& c : pool) c = {rng.byte(), rng.byte(), rng.byte()};
    for (LONG y = 0; y < s.h; ++y) {
        BYTE* row = b.data() + off + y * stride;
        for (LONG x = 0; x < s.w; ++x) {
            if (s.bits == 24) {
                if (!pool.empty()) std::memcpy(row + 3 * x, pool[rng.in(0, s.pool - 1)].data(), 3);
                continue;
            }
            // The limit is the smaller of the table length and what the depth can hold. A 4-bit
            // picture with 5 entries draws 0 to 4, and one with a table of 30 entries draws 0 to
            // 15, because larger values would not fit the nibble.
            const int v = rng.in(0, static_cast<int>(std::min<DWORD>(colours, 1u << s.bits)) - 1);
            if (s.bits == 8) row[x] = static_cast<BYTE>(v);
            if (s.bits == 4) {
                // Even pixels take the high nibble and odd ones the low nibble, each keeping the
                // other half. With an odd width the last low nibble thus stays random.
                BYTE& p = row[x / 2];
                p = (x & 1) ? static_cast<BYTE>((p & 0xF0) | v) : static_cast<BYTE>((p & 0x0F) | (v << 4));
            }
            if (s.bits == 1) {
                // The leftmost pixel is the highest bit: x = 10 lands in byte 1 with mask 0x20.
                const BYTE mask = static_cast<BYTE>(0x80 >> (x & 7));
                row[x / 8] = v ? (row[x / 8] | mask) : (row[x / 8] & ~mask);
            }
        }
    }
    return b;
}

// Source pixels as the reducers read them: rows by the padded stride of the
// header, palette indices through the colour table.
struct Source {
    // The block is held by reference and must outlive the Source. On a picture with widened rows
    // the padded stride starts row y earlier than MakePicture wrote it, so padding bytes are read
    // as pixels; the result is still fully defined and is what the reducers are compared with.
    const Block& b;
    BITMAPINFOHEADER h;
    // Both are computed from h in the initialiser list, and members are initialised in declaration
    // order, so they have to stay declared after h.
    size_t off, stride;
    explicit Source(const Block& blk) : b(blk), h(HeaderOf(blk)), off(BitsOffset(h)), stride(Padded(h.biWidth, h.biBitCount)) {}
    int index(LONG x, LONG y) const {
        const BYTE* row = b.data() + off + y * stride;
        switch (h.biBitCount) {
        case 1: return (row[x / 8] >> (7 - (x & 7))) & 1;
        case 4: return (x & 1) ? (row[x / 2] & 15) : (row[x / 2] >> 4);
        default: return row[x];
        }
    }
    // Table entry v; an index past the table reads black.
    std::array<int, 3> entry(int v) const {
        // Such indices do occur: with a short table, a random padding byte read as a pixel can
        // name an entry that does not exist, and without this test the lookup would return pixel
        // bytes or run off the block.
        if (static_cast<DWORD>(v) >= ColorCount(h)) return {0, 0, 0};
        const BYTE* p = b.data() + 40 + 4 * v;
        return {p[2], p[1], p[0]};
    }
    // {R, G, B} of pixel x in memory row y.
    std::array<int, 3> rgb(LONG x, LONG y) const {
        if (h.biBitCount != 24) return entry(index(x, y));
        const BYTE* p = b.data() + off + y * stride + 3 * x;
        return {p[2], p[1], p[0]};
    }
};

int Clamp(int v) { return std::min(255, std::max(0, v)); }

// ---- black and white, grey -----------------------------------------------------

const BYTE kGreyCurve[256] = {
    1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,
    1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   1,   2,   3,   4,   5,   6,
    7,   8,   9,   10,  11,  12,  13,  14,  15,  16,  17,  18,  19,  20,  21,  22,  23,  24,  25,  26,  27,  28,
    29,  30,  31,  32,  32,  33,  34,  35,  35,  36,  37,  39,  39,  40,  41,  42,  43,  44,  45,  46,  47,  47,
    48,  49,  50,  51,  52,  53,  54,  55,  56,  57,  58,  58,  59,  60,  61,  62,  63,  64,  65,  66,  67,  68,
    69,  70,  71,  72,  73,  74,  75,  76,  77,  78,  80,  81,  82,  83,  85,  86,  87,  88,  89,  90,  91,  93,
    94,  95,  96,  97,  99,  100, 101, 102, 103, 105, 106, 107, 108, 110, 112, 114, 115, 116, 118, 120, 122, 124,
    126, 128, 130, 132, 134, 136, 138, 140, 143, 145, 147, 149, 152, 154, 156, 159, 161, 164, 166, 169, 171, 174,
    176, 178, 179, 181, 183, 185, 186, 188, 189, 190, 192, 194, 196, 198, 200, 202, 204, 206, 208, 210, 212, 214,
    217, 219, 221, 224, 227, 230, 232, 235, 237, 239, 242, 245, 248, 251, 254, 254, 254, 254, 254, 254, 254, 254,
    254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254,
    254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254, 254};

// M[a][b], a = column mod 8, b = row from the top mod 8.
const int kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                          {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                          {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                          {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

// Builds a 1-bit picture with one of four rules. The lowest set flag wins: 1 is ordered dither, 2
// and 4 are two error diffusions, and none of them means a plain threshold at 127. The block
// starts zeroed, so only white pixels need writing. Its 48 leading bytes are the header and two
// table entries, of which the second is set to white including its reserved byte.
Block RefTwoColours(const Block& src, int flags) {
    const Source s(src);
    const LONG w = s.h.biWidth, h = s.h.biHeight;
    const size_t stride = Padded(w, 1);
    Block r(48 + h * stride);
    PutHeader(r, FreshHeader(w, h, 1, s.h.biXPelsPerMeter, s.h.biYPelsPerMeter));
    std::memset(r.data() + 44, 255, 4);
    // Errors for the current and the next row, in units of 1/32 or 1/16 of a level. Errors go to
    // columns x - 2 up to x + 2, so the rows carry a margin and at() shifts by 2 to keep x = -2
    // inside. Errors that fall into the margin are never read back.
    std::vector<int16_t> cur(w + 6), next(w + 6);
    auto at = [](std::vector<int16_t>& row, LONG x) -> int16_t& { return row[x + 2]; };
    auto add = [&](std::vector<int16_t>& row, LONG x, int v) { at(row, x) = static_cast<int16_t>(at(row, x) + v); };
    for (LONG y = 0; y < h; ++y) {
        // Rows are stored bottom-up, while the dither pattern and the diffusion run from the top
        // of the picture. The order matters: going through memory order would push errors upwards.
        const LONG mem = h - 1 - y;
        for (LONG x = 0; x < w; ++x) {
            const auto c = s.rgb(x, mem);
            // The weights add up to 100, so the quotient stays within 0 to 255 and can index the
            // curve without a clamp.
            const int v = kGreyCurve[(30 * c[0] + 59 * c[1] + 11 * c[2]) / 100];
            bool white;
            if (flags & 1) {
                // v / 4 runs from 0 to 63, as do the matrix values. The curve's lowest value 1
                // gives 0, so no pixel turns white; 128 gives 32, which turns half of each 8 by 8
                // tile white; its highest value 254 gives 63, which still leaves the one cell
                // holding 63 black.
                white = kBayer[x % 8][y % 8] < v / 4;
            } else if (flags & 2) {
                // The seven weights below sum to 32, hence the divisor. A pixel of value 100 with
                // no incoming error becomes black with e = 100, hands 800 to its right neighbour,
                // and that one is raised by 800 / 32 = 25. The error is taken after the clamp, so
                // whatever the clamp cuts off is lost and the sums stay well inside 16 bits.
                const int wv = Clamp(v + at(cur, x) / 32);
                white = wv > 127;
                const int e = white ? wv - 255 : wv;
                add(cur, x + 1, 8 * e), add(cur, x + 2, 4 * e);
                add(next, x - 2, 2 * e), add(next, x - 1, 4 * e), add(next, x, 8 * e), add(next, x + 1, 4 * e),
                    add(next, x + 2, 2 * e);
            } else if (flags & 4) {
                // The same scheme with four weights that sum to 16. The division truncates toward
                // zero, unlike the shift in RefColourReduce, so a pending -1 has no effect here.
                const int wv = Clamp(v + at(cur, x) / 16);
                white = wv > 127;
                const int e = white ? wv - 255 : wv;
                add(cur, x + 1, 7 * e);
                add(next, x - 1, 3 * e), add(next, x, 5 * e), add(next, x + 1, e);
            } else {
                white = v > 127;
            }
            if (white) r[48 + mem * stride + x / 8] |= static_cast<BYTE>(0x80 >> (x & 7));
        }
        // The errors collected for the next row become current, and the other buffer has to be
        // cleared because add() accumulates into it.
        if (flags & 6) {
            std::swap(cur, next);
            std::fill(next.begin(), next.end(), 0);
        }
    }
    return r;
}

// Palette pictures keep their pixels and get a grey table, while true colour becomes a new 8-bit
// picture with a linear grey table. Only the palette branch passes through kGreyCurve.
std::optional<Block> RefGrey(const Block& src) {
    const Source s(src);
    if (s.h.biBitCount == 1) return std::nullopt;
    if (s.h.biBitCount <= 8) {
        // Starting from a full copy keeps the header, the indices, the reserved table bytes and
        // any spare bytes as they were; only three bytes of each entry change.
        Block r = src;
        for (DWORD i = 0; i < ColorCount(s.h); ++i) {
            BYTE* q = r.data() + 40 + 4 * i;
            const BYTE g = kGreyCurve[std::min(255, (30 * q[2] + 59 * q[1] + 11 * q[0]) / 100)];
            q[0] = q[1] = q[2] = g;
        }
        return r;
    }
    const LONG w = s.h.biWidth, h = s.h.biHeight;
    const size_t stride = Padded(w, 8);
    Block r(40 + 1024 + h * stride);
    PutHeader(r, FreshHeader(w, h, 8, s.h.biXPelsPerMeter, s.h.biYPelsPerMeter));
    for (int i = 0; i < 256; ++i) r[40 + 4 * i] = r[41 + 4 * i] = r[42 + 4 * i] = static_cast<BYTE>(i);
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) {
            const auto c = s.rgb(x, y);
            // Plain weighted grey as the index: pure red gives 30 * 255 / 100 = 76. The pixels
            // begin at 1064, after 40 header bytes and 256 entries of 4 bytes.
            r[1064 + y * stride + x] = static_cast<BYTE>((11 * c[2] + 59 * c[1] + 30 * c[0]) / 100);
        }
    return r;
}

// ---- histogram colour reduction ---------------------------------------------------

// The run-skipping quicksort, positions lo ... hi of a, by key.
template <class T, class Key>
void RunSkippingSort(std::vector<T>& a, int lo, int hi, Key key) {
    // A strictly rising start is skipped first, so a range that is already strictly sorted returns
    // untouched. Otherwise the last element of that run is the pivot and leaves a hole, which the
    // loop fills from the right and from the left in turn. For 1, 3, 2 the pivot is 3, the 2 moves
    // into its place and the 3 goes last.
    int i = lo;
    while (i < hi && key(a[i]) < key(a[i + 1])) ++i;
    if (i == hi) return;
    // The sort is not stable, and the order it gives equal keys is visible in the results: it
    // decides which cells fall on each side of a box split and which palette entry wins a tie in
    // nearest(). Another sort with the same keys could change the expected bytes.
    const T pivot = a[i];
    int j = hi;
    while (j != i) {
        while (j != i && key(a[j]) > key(pivot)) --j;
        if (j == i) break;
        a[i] = a[j];
        ++i;
        while (i != j && key(a[i]) < key(pivot)) ++i;
        if (i == j) break;
        a[j] = a[i];
        --j;
    }
    a[i] = pivot;
    if (i > lo) RunSkippingSort(a, lo, i - 1, key);
    if (i < hi) RunSkippingSort(a, i + 1, hi, key);
}

// A cell number packs the top five bits of each component, red highest. (40, 80, 120) gives 5, 10
// and 15, so 5 * 1024 + 10 * 32 + 15 = 5455, and Comp5(5455, 1) returns the 10.
int CellOf(int r, int g, int b) { return (r >> 3) * 1024 + (g >> 3) * 32 + (b >> 3); }
int Comp5(int cell, int k) { return (cell >> (10 - 5 * k)) & 31; }  // k: 0 red, 1 green, 2 blue

// Median cut over a 15-bit histogram: occupied cells are divided into boxes, each box becomes a
// palette entry, and an inverse table maps cells to entries. Pixels are then stored directly or
// with error diffusion. The source needs at least one pixel and count must not exceed 256.
Block RefColourReduce(const Block& src, unsigned count, int flags) {
    const Source s(src);
    const LONG w = s.h.biWidth, h = s.h.biHeight;
    std::vector<uint32_t> hist(32768);
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) {
            const auto c = s.rgb(x, y);
            ++hist[CellOf(c[0], c[1], c[2])];
        }
    std::vector<int> list;
    for (int c = 0; c < 32768; ++c)
        if (hist[c]) list.push_back(c);
    const int D = static_cast<int>(list.size());

    // A box is a contiguous stretch first ... last of list. Splitting reorders only that stretch,
    // so the other boxes' positions stay valid.
    struct Box {
        int first, last;
        long long pixels = 0;
        int lo[3] = {}, hi[3] = {};
        int axis = 0;
        int colour[3] = {};  // red, green, blue
    };
    // Recomputes everything that depends on the box's cells. The axis is the widest component
    // range, with ties going to red before green and green before blue.
    auto update = [&](Box& b) {
        b.pixels = 0;
        for (int k = 0; k < 3; ++k) b.lo[k] = 31, b.hi[k] = 0;
        for (int p = b.first; p <= b.last; ++p) {
            b.pixels += hist[list[p]];
            for (int k = 0; k < 3; ++k) {
                b.lo[k] = std::min(b.lo[k], Comp5(list[p], k));
                b.hi[k] = std::max(b.hi[k], Comp5(list[p], k));
            }
        }
        const int dR = b.hi[0] - b.lo[0], dG = b.hi[1] - b.lo[1], dB = b.hi[2] - b.lo[2];
        b.axis = (dR >= dG && dR >= dB) ? 0 : (dG >= dR && dG >= dB) ? 1 : 2;
    };
    std::vector<Box> boxes;
    // Keeps the boxes in descending order of pixels, a new box going behind those of equal weight.
    // This order picks the next box to split and later becomes the palette order, so ties matter.
    auto insert = [&](const Box& b) {
        auto at = std::find_if(boxes.begin(), boxes.end(), [&](const Box& o) { return o.pixels < b.pixels; });
        boxes.insert(at, b);
    };
    Box whole{0, D - 1};
    update(whole);
    boxes.push_back(whole);
    // A count of 0 is treated as 1, and no more boxes are asked for than there are occupied cells.
    // While fewer boxes than cells exist, one of them must hold two cells, so the search below
    // finds something to split.
    const size_t K = std::min<size_t>(std::max(count, 1u), static_cast<size_t>(D));
    while (boxes.size() < K) {
        auto it = std::find_if(boxes.begin(), boxes.end(), [](const Box& b) { return b.first != b.last; });
        if (it == boxes.end()) ADD_FAILURE() << "no box left to split";
        // Copied before the erase, which would invalidate a reference into the vector.
        const Box b = *it;
        boxes.erase(it);
        RunSkippingSort(list, b.first, b.last, [&](int cell) { return Comp5(cell, b.axis); });
        // The cell whose count takes the running sum past half still belongs to the lower box.
        // Counts 5, 1, 1 have half 3 and split after the first cell. Counts 1, 1, 5 never pass
        // half before the last cell, which then forms the upper box alone, so neither side is ever
        // empty.
        const long long half = b.pixels / 2;
        long long sum = 0;
        int m = b.first;
        while (m < b.last) {
            sum += hist[list[m]];
            if (sum > half) break;
            ++m;
        }
        Box lower{b.first, m == b.last ? b.last - 1 : m}, upper{m == b.last ? b.last : m + 1, b.last};
        update(lower);
        insert(lower);
        update(upper);
        insert(upper);
    }
    BYTE palette[256][4] = {};
    std::vector<uint16_t> inverse(32768, 65535);
    for (size_t k = 0; k < boxes.size(); ++k) {
        Box& b = boxes[k];
        for (int c = 0; c < 3; ++c) {
            long long sum = 0;
            for (int p = b.first; p <= b.last; ++p) sum += static_cast<long long>(Comp5(list[p], c)) * hist[list[p]];
            // The pixel-weighted mean is truncated to a 5-bit value before the scaling by 8, so
            // components are multiples of 8 and reach 248 at most. Cells 10 and 15 with one pixel
            // each average to 12 and give 96.
            b.colour[c] = static_cast<int>(sum / b.pixels) * 8;
        }
        palette[k][0] = static_cast<BYTE>(b.colour[2]), palette[k][1] = static_cast<BYTE>(b.colour[1]),
        palette[k][2] = static_cast<BYTE>(b.colour[0]);
        // The whole range of the box is filled, empty cells included. Ranges can overlap when
        // cells with the same value on the split axis went to different sides, and then the later
        // box wins, so this loop must run in palette order.
        for (int r = b.lo[0]; r <= b.hi[0]; ++r)
            for (int g = b.lo[1]; g <= b.hi[1]; ++g)
                for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) inverse[r * 1024 + g * 32 + bl] = static_cast<uint16_t>(k);
    }

    const bool four = count <= 16;
    const int N = four ? 16 : 256;
    const WORD bits = four ? 4 : 8;
    const size_t stride = Padded(w, bits);
    Block r(40 + 4 * N + h * stride + 32);
    PutHeader(r, FreshHeader(w, h, bits, s.h.biXPelsPerMeter, s.h.biYPelsPerMeter));
    std::memcpy(r.data() + 40, palette, 4 * N);
    BYTE* rows = r.data() + 40 + 4 * N;
    // An even pixel assigns the whole byte and the odd one adds its nibble, so each row has to be
    // stored from left to right.
    auto store = [&](LONG x, LONG y, int index) {
        BYTE* row = rows + y * stride;
        if (!four) row[x] = static_cast<BYTE>(index);
        else if (x & 1) row[x / 2] |= static_cast<BYTE>(index & 15);
        else row[x / 2] = static_cast<BYTE>(index * 16);
    };
    // Flags 2 and 4 lead to the same diffusion here, and flag 1 alone does not dither. In the
    // direct branch every pixel's cell was counted in the histogram and lies in some box, so the
    // 65535 mark cannot come up.
    if (!(flags & 6)) {
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x) {
                const auto c = s.rgb(x, y);
                store(x, y, inverse[CellOf(c[0], c[1], c[2])] & 0xFF);
            }
        return r;
    }
    struct Rec {
        int index, red, green, blue;
    };
    // All N palette slots take part in the search, including unused ones, which are black, so
    // diffusion may pick a slot that no box filled.
    std::vector<Rec> recs(N);
    for (int i = 0; i < N; ++i) recs[i] = {i, palette[i][2], palette[i][1], palette[i][0]};
    RunSkippingSort(recs, 0, N - 1, [](const Rec& a) { return a.red; });
    // For each red value, the first record with at least that much red, or the last record if
    // there is none. The search in nearest() begins there.
    int start[256];
    for (int j = 0; j < 256; ++j) {
        start[j] = N - 1;
        for (int p = 0; p < N; ++p)
            if (recs[p].red >= j) {
                start[j] = p;
                break;
            }
    }
    auto sq = [](int v) { return v * v; };
    auto dist = [&](int p, int R, int G, int B) {
        return sq(std::abs(R - recs[p].red)) + sq(std::abs(G - recs[p].green)) + sq(std::abs(B - recs[p].blue));
    };
    // Walks outwards from the start in both directions, the lower side first. A side is given up
    // once its red difference alone, squared, exceeds the best distance, as records further out
    // differ at least as much in red. Only a strictly smaller distance replaces the best, so ties
    // go to the record met first.
    auto nearest = [&](int R, int G, int B) {
        const int st = start[R];
        int best = st, d = dist(st, R, G, B), lo = st, hi = st;
        while (lo >= 0 || hi < N) {
            --lo;
            if (lo >= 0) {
                if (d < sq(std::abs(R - recs[lo].red))) lo = -1;
                else if (dist(lo, R, G, B) < d) best = lo, d = dist(lo, R, G, B);
            }
            ++hi;
            if (hi < N) {
                if (d < sq(std::abs(R - recs[hi].red))) hi = N;
                else if (dist(hi, R, G, B) < d) best = hi, d = dist(hi, R, G, B);
            }
        }
        return recs[best].index;
    };
    // Pending errors of one row, three components per pixel, with a spare pixel at each end so
    // that x - 1 and x + 1 need no edge test.
    std::vector<int> P(3 * (w + 2));
    auto pend = [&](LONG x, int k) -> int& { return P[3 * (x + 1) + k]; };
    for (LONG t = 0; t < h; ++t) {
        const LONG y = h - 1 - t;
        int carry[3];
        // Column 0 is cleared once its error is taken, because the loop adds the next row's shares
        // to the same place; otherwise the old error would be spread again one row later.
        for (int k = 0; k < 3; ++k) carry[k] = pend(0, k), pend(0, k) = 0;
        for (LONG x = 0; x < w; ++x) {
            const auto c = s.rgb(x, y);
            int v[3];
            // The shift rounds down, so a pending -1 lowers the value by 1, where a division by 16
            // would give 0.
            for (int k = 0; k < 3; ++k) v[k] = Clamp(c[k] + (carry[k] >> 4));
            // A reference, so the answer of nearest() is remembered for the cell. Later pixels in
            // that cell reuse it even if their exact values would have another nearest entry,
            // which makes the result depend on the order in which pixels are visited.
            uint16_t& entry = inverse[CellOf(v[0], v[1], v[2])];
            if (entry == 65535) entry = static_cast<uint16_t>(nearest(v[0], v[1], v[2]));
            const int index = entry;
            store(x, y, index & 0xFF);
            // One buffer serves two rows: left of x it already holds errors for the next row,
            // right of x still those from the row above. The old pend(x + 1) therefore has to be
            // added to the carry before e overwrites it. With e = 16 the right neighbour receives
            // 112, or 7 after the shift.
            for (int k = 0; k < 3; ++k) {
                const int e = v[k] - palette[index][2 - k];
                pend(x - 1, k) += 3 * e;
                pend(x, k) += 5 * e;
                carry[k] = 7 * e + pend(x + 1, k);
                pend(x + 1, k) = e;
            }
        }
    }
    return r;
}

// The order of the tests is part of the rule. A count of 2 is handled before the grey flag 8 is
// looked at, and grey comes before the depth check, so a 4-bit picture asked for 200 colours is
// refused without flag 8 and turned grey with it.
std::optional<Block> RefReduceColors(const Block& src, unsigned count, int flags) {
    const WORD bits = HeaderOf(src).biBitCount;
    if (count == 2) return bits == 1 ? std::nullopt : std::optional<Block>(RefTwoColours(src, flags));
    if (count > 256) return std::nullopt;
    if (flags & 8) return RefGrey(src);
    if (bits < 8 && (1u << bits) < count) return std::nullopt;
    if (bits == 1) return std::nullopt;  // the reduction reads 4, 8 and 24 bits only
    return RefColourReduce(src, count, flags);
}

// ---- colour increase ----------------------------------------------------------------

std::optional<Block> RefIncrease(const Block& src, int newBits) {
    // The source must have a palette, since its pixels are read as indices. Indices are carried
    // over as they are to 4 or 8 bits and looked up in the table for 24.
    const Source s(src);
    // Only the low 16 bits of the request count: 0x10008 asks for 8 bits and 0x10018 for 24.
    // Depths in between are rounded up, so 5 becomes 8 and 9 becomes 24, but the refusal compares
    // with the unrounded number.
    const unsigned nb = static_cast<uint16_t>(newBits);
    if (s.h.biBitCount >= nb) return std::nullopt;
    const WORD bits = nb <= 4 ? 4 : nb <= 8 ? 8 : 24;
    const int entries = bits == 4 ? 16 : bits == 8 ? 256 : 0;
    const LONG w = s.h.biWidth, h = s.h.biHeight;
    const size_t stride = Padded(w, bits);
    Block r(40 + 4 * entries + h * stride + 32);
    PutHeader(r, FreshHeader(w, h, bits, 0, 0));
    // A table longer than the new one is cut off, and a shorter one leaves the remaining entries
    // zero.
    if (entries) std::memcpy(r.data() + 40, src.data() + 40, 4 * std::min<size_t>(ColorCount(s.h), entries));
    BYTE* rows = r.data() + 40 + 4 * entries;
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) {
            const int v = s.index(x, y);
            BYTE* row = rows + y * stride;
            if (bits == 4) row[x / 2] = (x & 1) ? static_cast<BYTE>(row[x / 2] | (v & 15)) : static_cast<BYTE>((v & 15) * 16);
            else if (bits == 8) row[x] = static_cast<BYTE>(v);
            else {
                const auto c = s.entry(v);
                row[3 * x] = static_cast<BYTE>(c[2]), row[3 * x + 1] = static_cast<BYTE>(c[1]), row[3 * x + 2] = static_cast<BYTE>(c[0]);
            }
        }
    return r;
}

// ---- contrast, enhancement, grey area ---------------------------------------------------

std::vector<int> g_calls;
// The callback takes nothing but the percentage, so the calls have to go to a global. It must be
// cleared before each effect runs, or calls of an earlier case would be compared too.
short Record(int percent) {
    g_calls.push_back(percent);
    return 0;  // asks to stop: none of these effects may honour it
}
// Reports only rows divisible by 5, as a truncated percentage. The callers add their own
// conditions on top.
void Tick(std::vector<int>& calls, int row, int total) {
    if (row % 5 == 0) calls.push_back(row * 100 / total);
}

// Rows y0 ... y1 - 1 (bottom-up) and columns x0 ... x1 - 1 of an area.
struct Rows {
    // RECT counts from the top and excludes right and bottom, while memory rows count from the
    // bottom. In a picture 10 rows high, top 2 and bottom 5 become memory rows 5 to 7.
    LONG x0, x1, y0, y1;
    Rows(const BITMAPINFOHEADER& h, const RECT& a) : x0(a.left), x1(a.right), y0(h.biHeight - a.bottom), y1(h.biHeight - a.top) {}
};

// Two passes over the area: the first finds the range of each component, the second stretches it
// to 0 ... 255. The row counter runs on through both, and total covers both. An empty area changes
// nothing but still reports 1 and 100.
Block RefAutoContrast(const Block& src, const RECT& area, std::vector<int>& calls) {
    Block r = src;
    const BITMAPINFOHEADER h = HeaderOf(src);
    const Rows a(h, area);
    const size_t off = BitsOffset(h), stride = RowBytes(h);
    calls.push_back(1);
    int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    int counter = 0;
    const int total = 2 * (a.y1 - a.y0);
    for (LONG y = a.y0; y < a.y1; ++y) {
        for (LONG x = a.x0; x < a.x1; ++x)
            for (int k = 0; k < 3; ++k) {
                const int v = src[off + y * stride + 3 * x + k];
                lo[k] = std::min(lo[k], v), hi[k] = std::max(hi[k], v);
            }
        // Every tenth row reports here. An area of 20 rows has a total of 40, so this pass gives
        // 25 and 50.
        if (++counter % 10 == 0) Tick(calls, counter, total);
    }
    int table[3][256] = {};
    for (int k = 0; k < 3; ++k) {
        const int range = hi[k] - lo[k];
        // A component with a single value is kept as it is, which also avoids dividing by 0.
        // Otherwise a range of 50 to 150 maps 100 to 50 * 255 / 100 = 127.
        if (range == 0) table[k][lo[k]] = lo[k];
        else
            for (int j = lo[k]; j <= hi[k]; ++j) table[k][j] = (j - lo[k]) * 255 / range;
    }
    for (LONG y = a.y0; y < a.y1; ++y) {
        for (LONG x = a.x0; x < a.x1; ++x)
            for (int k = 0; k < 3; ++k) {
                const size_t at = off + y * stride + 3 * x + k;
                r[at] = static_cast<BYTE>(table[k][src[at]]);
            }
        // Both this condition and the one in Tick must hold, so only multiples of 320 report. In
        // an area of 200 rows that happens once, with 320 * 100 / 400 = 80.
        if (++counter % 64 == 0) Tick(calls, counter, total);
    }
    calls.push_back(100);
    return r;
}

// Gamma comes in tenths and must not be 0: 20 means the exponent 10 / 20 = 0.5, which lifts 64 to
// 127.75, rounded to 128. A gamma of 10 leaves the value unchanged.
int Gam(int v, int g) {
    double x = 255 * tk::pow(v / 255.0, 10.0 / g);
    if (x > 255) x = 255;
    return static_cast<int>(x + 0.5);
}
// Moves a towards 255 or 0 in integer steps whose truncation is part of the result. For a = 100
// and b = 128 the inner quotient is 512, 155 * 256 / 512 is 77, and the sum is 177. b = 256 gives
// 255 for every a; b must stay above -256, where the divisor would fail.
int Bri(int a, int b) {
    if (b == 0) return a;
    if (b > 0) return (a + (255 - a) * 256 / (65536 / b)) % 256;
    return a * 256 / (65536 / (b + 256));
}
// Works on the distance to the nearer end of the scale, so the curve is mirrored: 64 becomes 32 at
// contrast 64, and 191 = 255 - 64 becomes 255 - 32 = 223. A positive contrast gives an exponent
// above 1 and pushes values to the ends, a negative one pulls them to the middle. c must stay
// within -127 ... 127 to keep K above 0.
int Con(int a, int c) {
    if (c == 0) return a;
    const int m = a <= 127 ? a : 255 - a;
    const int K = (128 - std::abs(c)) % 256;
    const double e = c > 0 ? 127.0 / K : K / 127.0;
    const double y = std::min(255.0, std::max(0.0, 127 * tk::pow(m * 0.007874015748031496, e)));
    const int r = static_cast<int>(y);
    return a <= 127 ? r : 255 - r;
}

Block RefEnhance(const Block& src, int bri, int con, const int gamma[3], const RECT& area) {
    Block r = src;
    const BITMAPINFOHEADER h = HeaderOf(src);
    const Rows a(h, area);
    const size_t off = BitsOffset(h), stride = RowBytes(h);
    for (LONG y = a.y0; y < a.y1; ++y)
        for (LONG x = a.x0; x < a.x1; ++x)
            for (int k = 0; k < 3; ++k) {
                const size_t at = off + y * stride + 3 * x + k;
                // The order gamma, brightness, contrast matters, since each step truncates or
                // rounds to a byte value that the next one takes. gamma is indexed by the byte's
                // position in memory, so gamma[0] acts on the first byte of a pixel.
                r[at] = static_cast<BYTE>(Con(Bri(Gam(src[at], gamma[k]), bri), con));
            }
    return r;
}

Block RefGrayArea(const Block& src, const RECT& area) {
    Block r = src;
    const BITMAPINFOHEADER h = HeaderOf(src);
    const Rows a(h, area);
    const size_t off = BitsOffset(h), stride = RowBytes(h);
    for (LONG y = a.y0; y < a.y1; ++y)
        for (LONG x = a.x0; x < a.x1; ++x) {
            BYTE* p = r.data() + off + y * stride + 3 * x;
            // The sum is narrowed to float after every term and truncated at the end. Summing in
            // double could land on the other side of a whole number and change the grey by one.
            float s = static_cast<float>(p[0] * 0.30);
            s = static_cast<float>(s + p[1] * 0.59);
            s = static_cast<float>(s + p[2] * 0.11);
            p[0] = p[1] = p[2] = static_cast<BYTE>(static_cast<int>(s));
        }
    return r;
}

// ---- halftone ---------------------------------------------------------------------------

std::vector<int> RefScreen(int cell, float angle, int shape) {
    // Ranks the cells of a halftone screen by a spot function and spreads thresholds over that
    // ranking. Shape 3 is shape 2 turned by a further 45 degrees. The narrowing to float after
    // each step is deliberate detail: it affects ties in the ranking.
    if (shape == 3) shape = 2, angle = static_cast<float>(angle + 45.0);
    angle = static_cast<float>(angle + 90.0);
    const float A = static_cast<float>(angle * 0.017453333333333335);
    const float cosA = static_cast<float>(tk::cos(A)), sinA = static_cast<float>(tk::sin(A));
    struct Rec {
        int r, c;
        float spot, tie;
    };
    std::vector<Rec> recs;
    // Distances are measured from the middle of the cell, which is 1.5 for a cell of 4, and then
    // turned by the angle into u and v.
    const double centre = (cell - 1) * 0.5;
    for (int r = 0; r < cell; ++r)
        for (int c = 0; c < cell; ++c) {
            const double dr = r - centre, dc = c - centre;
            const float u = static_cast<float>(dr * cosA + dc * sinA);
            const float v = static_cast<float>(-dr * sinA + dc * cosA);
            const double au = std::fabs(u), av = std::fabs(v);
            double spot = 0;
            // A shape without a case keeps a spot of 0 for every cell, so the tie value alone
            // decides the order.
            switch (shape) {
            case 0: spot = std::sqrt(static_cast<double>(u) * u + static_cast<double>(v) * v); break;
            case 1: spot = std::sqrt(0.64 * u * u + static_cast<double>(v) * v); break;
            case 2: spot = std::max(au, av); break;
            case 4: spot = av; break;
            case 5: spot = std::min(au, av); break;
            default: break;
            }
            // Cells of equal spot are ordered by their angle around the corner at row 0, column 0.
            // Row 0 gets fixed values, which also keeps atan2 from being asked about (0, 0).
            const float tie = r == 0 ? (c > 0 ? 1.5708f : -3.1416f) : static_cast<float>(tk::atan2(c, r));
            recs.push_back({r, c, static_cast<float>(spot), tie});
        }
    const int n = cell * cell;
    // Spots closer than 0.01 count as equal, and such a comparison is not transitive. The outcome
    // therefore depends on the exact sequence of neighbour swaps, and std::sort, which needs a
    // consistent ordering, cannot replace these loops.
    for (int k = 0; k <= n - 2; ++k)
        for (int m = n - 1; m >= k + 1; --m) {
            const double d = static_cast<double>(recs[m].spot) - recs[m - 1].spot;
            if (d < -0.01 || (d <= 0.01 && recs[m].tie < recs[m - 1].tie)) std::swap(recs[m], recs[m - 1]);
        }
    const float s = static_cast<float>(255.0 / (n + 1));
    std::vector<int> matrix(n);
    // The first cell in the ranking gets the highest threshold, so it stays black longest. A cell
    // of 2 has steps of 255 / 5 = 51 and the thresholds 204, 153, 102, 51. From a cell of 16 on,
    // the last one truncates to 0 and that position is white for every input.
    for (int k = 0; k < n; ++k) matrix[recs[k].r * cell + recs[k].c] = static_cast<int>(255 - (k + 1) * static_cast<double>(s));
    return matrix;
}

Block RefHTone(const Block& src, int cell, float angle, int shape, std::vector<int>& calls) {
    // The same-size copy: header, table and the source's row bytes as they
    // stand, as many as rows of the padded stride hold; biSizeImage 0.
    const BITMAPINFOHEADER h = HeaderOf(src);
    const size_t table = 4 * ColorCount(h), stride = Padded(h.biWidth, h.biBitCount), in_stride = RowBytes(h);
    Block r(40 + table + h.biHeight * stride);
    // All pixel bytes are overwritten below, so what remains of this copy is the header, the table
    // and the padding at the row ends.
    std::memcpy(r.data(), src.data(), r.size());
    BITMAPINFOHEADER rh = h;
    rh.biSizeImage = 0;
    PutHeader(r, rh);
    calls.push_back(1);
    const std::vector<int> matrix = RefScreen(cell, angle, shape);
    // One byte per pixel at 8 bits and three at 24. At 8 bits the palette index itself is compared
    // with the threshold and replaced by 0 or 255.
    const int bytes = h.biBitCount / 8;
    for (LONG y = 0; y < h.biHeight; ++y) {
        for (LONG x = 0; x < h.biWidth; ++x) {
            // The screen is tiled over memory rows, so its first row lies at the bottom of the
            // picture.
            const int T = matrix[(y % cell) * cell + x % cell];
            for (int k = 0; k < bytes; ++k) {
                // Read with the source's own stride but written with the padded one, which drops
                // any widening of the rows.
                const BYTE p = src[40 + table + y * in_stride + bytes * x + k];
                r[40 + table + y * stride + bytes * x + k] = p >= T ? 255 : 0;
            }
        }
        // The row number starts at 0, so 12 rows report 0, 41 and 83, between the 1 before the
        // loop and the 100 after it.
        Tick(calls, y, h.biHeight);
    }
    calls.push_back(100);
    return r;
}

// ---- merge --------------------------------------------------------------------------------

Block RefMerge(const Block& base, const Block& over, int fr, int fg, int fb, int rowOffset, int columnOffset) {
    // Both pictures are 24-bit without a table, so pixels begin at byte 40. Everything the overlay
    // does not reach keeps the base's bytes, and an overlay taller than the base leaves all of it
    // unchanged.
    Block r = base;
    const BITMAPINFOHEADER hb = HeaderOf(base), ho = HeaderOf(over);
    const size_t bs = RowBytes(hb), os = RowBytes(ho);
    // The fill components are in memory order, blue first, and keep only their low byte: 300
    // becomes 44 and -1 becomes 255.
    const BYTE fill[3] = {static_cast<BYTE>(fb), static_cast<BYTE>(fg), static_cast<BYTE>(fr)};
    if (ho.biHeight > hb.biHeight) return r;
    for (LONG y = 0; y < hb.biHeight; ++y) {
        // With offset 0 the top rows coincide, and a positive offset moves the overlay down. For a
        // base of 10 rows, an overlay of 4 and an offset of 2, m is y - 4, so memory rows 4 to 7
        // are covered, which are rows 2 to 5 from the top.
        const LONG m = y - (hb.biHeight - ho.biHeight) + rowOffset;
        if (m < 0 || m >= ho.biHeight) continue;
        for (LONG x = 0; x < hb.biWidth; ++x) {
            const LONG ox = x - columnOffset;
            if (ox < 0 || ox >= ho.biWidth) continue;
            for (int k = 0; k < 3; ++k) {
                const BYTE o = over[40 + m * os + 3 * ox + k];
                BYTE& p = r[40 + y * bs + 3 * x + k];
                // Decided for each component on its own, not for the pixel: 255 lets the base
                // through, 0 takes the fill and anything else replaces the base. One pixel can mix
                // all three.
                p = o == 255 ? p : o == 0 ? fill[k] : o;
            }
        }
    }
    return r;
}

// ---- random cases ---------------------------------------------------------------------------

RECT RandomArea(Rng& rng, LONG w, LONG h) {
    // Edges are drawn up to w and h inclusive because right and bottom are exclusive. Equal edges
    // are allowed, so empty areas turn up as well as ones touching the border.
    RECT a;
    a.left = rng.in(0, w), a.right = rng.in(0, w);
    a.top = rng.in(0, h), a.bottom = rng.in(0, h);
    if (a.left > a.right) std::swap(a.left, a.right);
    if (a.top > a.bottom) std::swap(a.top, a.bottom);
    if (rng.chance(30)) a = {0, 0, w, h};
    return a;
}

std::string Describe(const PictureLayout& s) {
    std::ostringstream o;
    o << s.w << "x" << s.h << "x" << s.bits << " clrUsed " << s.clr_used << " pool " << s.pool << " strideExtra "
      << s.stride_extra << (s.size_image_zero ? " sizeImage0" : "");
    return o.str();
}

// Single-pixel sides and short tables get their own chance, as plain random draws would seldom
// give them. The longer table is drawn second and replaces a short one.
PictureLayout RandomLayout(Rng& rng, WORD bits, int max_side) {
    PictureLayout s;
    s.bits = bits;
    s.w = rng.chance(10) ? 1 : rng.in(1, max_side);
    s.h = rng.chance(10) ? 1 : rng.in(1, max_side);
    if (bits <= 8 && rng.chance(25)) s.clr_used = static_cast<DWORD>(rng.in(1, 1 << bits));
    if (bits <= 8 && rng.chance(5)) s.clr_used = static_cast<DWORD>(rng.in(1, 20) + (1 << bits));  // a longer table
    // A small pool repeats colours, so histogram cells gather different weights; fully random
    // pixels mostly fill separate cells.
    if (bits == 24) s.pool = rng.chance(40) ? 0 : rng.in(1, rng.chance(50) ? 8 : 400);
    s.spare = rng.chance(50) ? static_cast<size_t>(rng.in(1, 40)) : 0;
    return s;
}

// Cases are compared with a test failure per mismatch, stopping after a few.
struct Mismatches {
    // The tests ask more() before each case, so a broken effect yields a handful of messages
    // instead of hundreds. A case that differs in both its bytes and its calls counts twice.
    int count = 0;
    bool more() const { return count < 5; }
    void check(const std::optional<Block>& got, const std::optional<Block>& want, const std::string& what) {
        const std::string diff = FirstDifference(got, want);
        if (diff.empty()) return;
        ++count;
        ADD_FAILURE() << what << ": " << diff;
    }
    void check_calls(const std::vector<int>& got, const std::vector<int>& want, const std::string& what) {
        if (got == want) return;
        ++count;
        ADD_FAILURE() << what << ": progress calls differ";
    }
};

TEST(ColourReference, ReferenceRulesGiveTheWorkedExamples) {
    // The references themselves against values worked by hand.
    EXPECT_EQ(RefScreen(1, 0, 0), (std::vector<int>{127}));
    // All four cells are equally far from the centre, so this checks the tie order alone: top
    // left, bottom left, bottom right, top right.
    EXPECT_EQ(RefScreen(2, 0, 0), (std::vector<int>{204, 51, 153, 102}));
    EXPECT_EQ(RefScreen(4, 0, 0), (std::vector<int>{60, 90, 75, 15, 180, 225, 195, 105, 165, 240, 210, 120, 45, 150, 135, 30}));
    EXPECT_EQ(RefScreen(4, 0, 4), (std::vector<int>{120, 45, 30, 15, 240, 195, 150, 135, 225, 210, 180, 165, 105, 90, 75, 60}));
    EXPECT_EQ(Gam(64, 20), 128);
    EXPECT_EQ(Gam(128, 20), 181);
    EXPECT_EQ(Bri(100, 128), 177);
    EXPECT_EQ(Bri(100, -128), 50);
    EXPECT_EQ(Con(64, 64), 32);
    EXPECT_EQ(Con(191, 64), 223);
    EXPECT_EQ(Con(64, -64), 89);
    // Contrast 1 gives K = 127 and an exponent of exactly 1, yet the result is 16: scaling by the
    // rounded 1/127 and back lands just below 17 and the cast truncates.
    EXPECT_EQ(Con(17, 1), 16);
}

TEST(ColourReference, HistogramReducerOnRandomPictures) {
    Rng rng(20261224);
    Mismatches bad;
    const WORD depths[] = {1, 4, 8, 24};
    // The combined values check which flag takes precedence, 8 and above include the grey request,
    // and 16 sets a bit that none of the reference rules look at. The draw below runs to 11 and
    // has to follow the length of this list.
    const int flag_values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 16};
    {
        // One cell hit 65,536 times and three others once each, for a median
        // split that weighs them: no counter may wrap.
        PictureLayout layout{.w = 256, .h = 257};
        Block src = MakePicture(rng, layout);
        const size_t stride = Padded(256, 24);
        for (LONG y = 0; y < 257; ++y)
            for (LONG x = 0; x < 256; ++x) {
                BYTE* p = src.data() + 40 + y * stride + 3 * x;
                const BYTE grey = y < 256 ? 40 : static_cast<BYTE>(x < 3 ? 80 + 40 * x : 40);
                p[0] = p[1] = p[2] = grey;
            }
        // With 3 colours the lone cells 10 and 15 must share an entry while 20 gets its own; 17
        // asks for more than the four occupied cells and moves the output to 8 bits.
        for (const unsigned count : {3u, 17u}) {
            HGLOBAL in = ToHandle(src);
            bad.check(Take(QVReduceColors(in, count, 0)), RefReduceColors(src, count, 0), "65,536 equal pixels");
            GlobalFree(in);
        }
    }
    for (int i = 0; i < 1500 && bad.more(); ++i) {
        const WORD bits = depths[rng.in(0, 3)];
        PictureLayout layout = RandomLayout(rng, bits, rng.chance(20) ? 70 : 17);
        layout.size_image_zero = rng.chance(20);
        // Wider rows are announced only through biSizeImage, so they are never combined with a
        // biSizeImage of 0, which would describe the padded length.
        if (!layout.size_image_zero && rng.chance(20)) layout.stride_extra = 4;
        const Block src = MakePicture(rng, layout);
        unsigned count;
        switch (rng.in(0, 5)) {
        case 0: count = 2; break;
        // The ranges meet at 16 and 17, where the output changes from 4 to 8 bits, and the case
        // from 257 up expects NULL unless the effect disagrees.
        case 1: count = static_cast<unsigned>(rng.in(0, 16)); break;
        case 2: count = static_cast<unsigned>(rng.in(17, 256)); break;
        case 3: count = rng.chance(50) ? 256u : 16u; break;
        case 4: count = static_cast<unsigned>(rng.in(257, 300)); break;
        default: count = static_cast<unsigned>(rng.in(0, 256)); break;
        }
        const int flags = flag_values[rng.in(0, 11)];
        HGLOBAL in = ToHandle(src);
        const std::optional<Block> got = Take(QVReduceColors(in, count, flags));
        GlobalFree(in);
        std::ostringstream what;
        what << "QVReduceColors " << Describe(layout) << " count " << count << " flags " << flags;
        bad.check(got, RefReduceColors(src, count, flags), what.str());
    }
}

TEST(ColourReference, ColourIncreaseOnRandomPictures) {
    Rng rng(5);
    Mismatches bad;
    const WORD depths[] = {1, 4, 8};
    // Covers refusals, depths that are rounded up, and values with bits above the low 16, which
    // must act like 8, 24 and 4.
    const int targets[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 24, 31, 0x10008, 0x10018, 0x20004};
    for (int i = 0; i < 600 && bad.more(); ++i) {
        PictureLayout layout = RandomLayout(rng, depths[rng.in(0, 2)], 19);
        layout.size_image_zero = rng.chance(20);
        if (!layout.size_image_zero && rng.chance(20)) layout.stride_extra = 4;
        const Block src = MakePicture(rng, layout);
        const int newBits = targets[rng.in(0, 14)];
        HGLOBAL in = ToHandle(src);
        const std::optional<Block> got = Take(QVIncreaseColors(in, newBits));
        GlobalFree(in);
        bad.check(got, RefIncrease(src, newBits), "QVIncreaseColors " + Describe(layout) + " to " + std::to_string(newBits));
    }
}

// True-colour pictures as the area effects take them: biSizeImage exact, 0,
// or carrying rows wider than the padded length.
PictureLayout AreaLayout(Rng& rng) {
    PictureLayout layout = RandomLayout(rng, 24, rng.chance(25) ? 60 : 15);
    layout.pool = 0;
    layout.size_image_zero = rng.chance(20);
    if (!layout.size_image_zero && rng.chance(20)) layout.stride_extra = 4;
    return layout;
}

TEST(ColourReference, ContrastEnhanceAndGreyAreaOnRandomAreas) {
    Rng rng(77);
    Mismatches bad;
    for (int i = 0; i < 900 && bad.more(); ++i) {
        PictureLayout layout = AreaLayout(rng);
        if (i % 3 == 0 && rng.chance(10)) layout.h = rng.in(320, 700);  // the mapping pass reports past 320 rows
        Block src = MakePicture(rng, layout);
        // Only the middle byte of each pixel is narrowed. A spread of 0 makes it constant and so
        // reaches the branch of RefAutoContrast for a range of 0.
        if (rng.chance(30)) {  // narrow ranges and constant components
            const BITMAPINFOHEADER h = HeaderOf(src);
            const int base = rng.in(0, 255), spread = rng.in(0, 20);
            for (LONG y = 0; y < h.biHeight; ++y)
                for (LONG x = 0; x < h.biWidth; ++x)
                    src[40 + y * RowBytes(h) + 3 * x + 1] = static_cast<BYTE>(std::min(255, base + rng.in(0, spread)));
        }
        RECT area = RandomArea(rng, layout.w, layout.h);
        const std::string where = Describe(layout) + " area " + std::to_string(area.left) + "," + std::to_string(area.top) +
                                  "," + std::to_string(area.right) + "," + std::to_string(area.bottom);
        HGLOBAL in = ToHandle(src);
        // The three effects take turns, so each gets 300 of the 900 cases with its own random
        // parameters.
        switch (i % 3) {
        case 0: {
            g_calls.clear();
            const bool with_cb = rng.chance(50);
            const std::optional<Block> got = Take(AutoContrast(in, &area, with_cb ? Record : nullptr));
            std::vector<int> want_calls;
            const Block want = RefAutoContrast(src, area, want_calls);
            // The reference records its calls in any case; without a callback none may arrive, so
            // the expected list is emptied.
            if (!with_cb) want_calls.clear();
            bad.check(got, want, "AutoContrast " + where);
            bad.check_calls(g_calls, want_calls, "AutoContrast " + where);
            break;
        }
        case 1: {
            // These limits are the ones within which Bri and Con have non-zero divisors. The extra
            // chance of 0 exercises their early returns, also in combination with each other.
            const int bri = rng.chance(20) ? 0 : rng.in(-255, 256);
            const int con = rng.chance(20) ? 0 : rng.in(-127, 127);
            int gamma[3];
            for (int& g : gamma) g = rng.chance(20) ? 10 : rng.chance(50) ? rng.in(1, 60) : rng.in(1, 3000);
            g_calls.clear();
            const std::optional<Block> got = Take(Enhance(in, bri, con, gamma[0], gamma[1], gamma[2], &area, Record));
            std::ostringstream what;
            what << "Enhance " << where << " brightness " << bri << " contrast " << con << " gammas " << gamma[0] << ","
                 << gamma[1] << "," << gamma[2];
            bad.check(got, RefEnhance(src, bri, con, gamma, area), what.str());
            // A callback is passed although none of its calls is expected, so an effect that
            // starts reporting progress fails here.
            bad.check_calls(g_calls, {}, "no progress");
            break;
        }
        default: {
            g_calls.clear();
            const std::optional<Block> got = Take(GrayArea(in, &area, Record));
            bad.check(got, RefGrayArea(src, area), "GrayArea " + where);
            bad.check_calls(g_calls, {}, "no progress");
            break;
        }
        }
        GlobalFree(in);
    }
}

TEST(ColourReference, HalftoneOnRandomPictures) {
    Rng rng(314);
    Mismatches bad;
    const float special[] = {0.0f, 45.0f, 90.0f, -45.0f, 15.0f, 75.0f, 180.0f, 360.0f, 22.5f, -720.0f};
    for (int i = 0; i < 500 && bad.more(); ++i) {
        // Only 8 and 24 bits are used, because the reference compares whole bytes.
        PictureLayout layout = RandomLayout(rng, rng.chance(25) ? 8 : 24, 17);
        layout.pool = 0;
        layout.size_image_zero = rng.chance(25);
        if (!layout.size_image_zero && rng.chance(20)) layout.stride_extra = 4;
        const Block src = MakePicture(rng, layout);
        // Pictures are at most 17 pixels a side, so the larger cells are never completed and only
        // part of the screen is seen.
        const int cell = rng.chance(15) ? rng.in(18, 40) : rng.in(1, 9);
        const float angle = rng.chance(40) ? special[rng.in(0, 9)] : static_cast<float>(rng.in(-36000, 36000) / 97.0);
        // -1 and 6 lie outside the known shapes and check the ranking by tie values alone.
        const int shape = rng.in(-1, 6);
        HGLOBAL in = ToHandle(src);
        g_calls.clear();
        const bool with_cb = rng.chance(50);
        const std::optional<Block> got = Take(HToneImage(in, cell, angle, shape, with_cb ? Record : nullptr));
        GlobalFree(in);
        std::vector<int> want_calls;
        std::ostringstream what;
        what << "HToneImage " << Describe(layout) << " cell " << cell << " angle " << angle << " shape " << shape;
        bad.check(got, RefHTone(src, cell, angle, shape, want_calls), what.str());
        if (!with_cb) want_calls.clear();
        bad.check_calls(g_calls, want_calls, what.str());
    }
}

TEST(ColourReference, MergeOnRandomPlacements) {
    Rng rng(99);
    Mismatches bad;
    for (int i = 0; i < 600 && bad.more(); ++i) {
        const PictureLayout bs = AreaLayout(rng), os = AreaLayout(rng);
        Block base = MakePicture(rng, bs), over = MakePicture(rng, os);
        // Transparent and fill components are the point: make them common.
        const BITMAPINFOHEADER oh = HeaderOf(over);
        // Half of all components become 0 or 255. The loop runs over bytes rather than pixels, so
        // the components of one pixel take different branches of the merge rule.
        for (LONG y = 0; y < oh.biHeight; ++y)
            for (LONG x = 0; x < 3 * oh.biWidth; ++x) {
                BYTE& o = over[40 + y * RowBytes(oh) + x];
                const int pick = rng.in(0, 3);
                if (pick == 0) o = 0;
                if (pick == 1) o = 255;
            }
        const int fr = rng.in(-300, 600), fg = rng.in(-300, 600), fb = rng.in(-300, 600);
        // The offsets reach two past the point where the overlay leaves the base on either side,
        // so placements with no overlap are included.
        const int row = rng.in(-os.h - 2, bs.h + 2), col = rng.in(-os.w - 2, bs.w + 2);
        HGLOBAL hb = ToHandle(base), ho = ToHandle(over);
        const std::optional<Block> got = Take(MergeDib(hb, ho, fr, fg, fb, row, col));
        GlobalFree(hb);
        GlobalFree(ho);
        std::ostringstream what;
        what << "MergeDib base " << Describe(bs) << " overlay " << Describe(os) << " fill " << fr << "," << fg << "," << fb
             << " offsets " << row << "," << col;
        bad.check(got, RefMerge(base, over, fr, fg, fb, row, col), what.str());
    }
}

}  // namespace
