// The geometric transforms against plain, direct computations of their
// rules, byte for byte over the whole result block, on many random small
// pictures, areas and parameters (fixed seeds).
#include "core/maths.h"
#include "support/dib_builder.h"
#include "support/leak_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace testing_support;

namespace {

using Block = std::vector<BYTE>;

constexpr double kPi = 3.141592653589793;

// ---------------------------------------------------------------- pictures

// Colour-table entries in front of the rows: biClrUsed, else 1 << bits kept
// to 9 bits, the shift taken modulo 32 as the processor does (32 bits: 1).
DWORD TableEntries(const BITMAPINFOHEADER& bih) {
    // 8 bits give 256. 16 and 24 bits give 0, since 1 << 16 and 1 << 24 lie above the 9-bit mask,
    // and 32 bits give 1 << 0 = 1.
    return bih.biClrUsed ? bih.biClrUsed : (1u << (bih.biBitCount & 31)) & 0x1FF;
}

// Rounds the row up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
// words, so 16 bytes.
DWORD Stride(LONG w, int bits) { return ((static_cast<DWORD>(w) * bits + 31) / 32) * 4; }

// The row stride effects take: biSizeImage / biHeight, or the padded row
// length when biSizeImage is 0.
DWORD RowBytes(const BITMAPINFOHEADER& bih) {
    return bih.biSizeImage ? static_cast<DWORD>(static_cast<LONG>(bih.biSizeImage) / bih.biHeight)
                           : Stride(bih.biWidth, bih.biBitCount);
}

// A packed DIB held in a byte vector, its rows at the given stride.
struct Pic {
    // The header is a copy, while the pointers below look into the block that View was given. A
    // Pic owns nothing and must not outlive that block.
    BITMAPINFOHEADER bih;
    const BYTE* base;
    const BYTE* rows;  // bottom row first
    DWORD stride;
    // y counts from the bottom row and is not checked, so callers turn top-down positions into bh
    // - 1 - y and test the range first.
    const BYTE* row(LONG y) const { return rows + static_cast<size_t>(y) * stride; }
};

// Effect takes the stride from biSizeImage when it is set; Padded ignores that field. RefRotate
// and the mirror test walk rows as Padded, the other references as Effect. For a picture with
// longer rows the two read different bytes.
enum class Rows { Effect, Padded };

// The pointers stay valid while b is neither resized nor destroyed. The header is copied out with
// memcpy, which asks nothing of the alignment of the byte vector.
Pic View(const Block& b, Rows rows = Rows::Effect) {
    Pic p;
    std::memcpy(&p.bih, b.data(), 40);
    p.base = b.data();
    p.rows = b.data() + 40 + 4 * TableEntries(p.bih);
    p.stride = rows == Rows::Effect ? RowBytes(p.bih) : Stride(p.bih.biWidth, p.bih.biBitCount);
    return p;
}

// Reads one pixel as a number: the three bytes in storage order, first byte lowest, or the palette
// index. Packed pixels start at the high end of a byte, so at 4 bits x = 5 is the low half of byte
// 2. Every depth not listed is read as 1 bit, which is why 16 and 32 bits must be sorted out
// before the call.
unsigned GetPix(const BYTE* row, int bits, LONG x) {
    switch (bits) {
    case 24: return row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16;
    case 8: return row[x];
    case 4: return (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
    default: return (row[x / 8] >> (7 - x % 8)) & 1;
    }
}

// The counterpart of GetPix. It changes the bits of one pixel and leaves its neighbours in the
// same byte alone, so pixels can be written in any order and padding survives.
void SetPix(BYTE* row, int bits, LONG x, unsigned v) {
    switch (bits) {
    case 24:
        row[3 * x] = v & 0xFF;
        row[3 * x + 1] = (v >> 8) & 0xFF;
        row[3 * x + 2] = (v >> 16) & 0xFF;
        break;
    case 8: row[x] = v & 0xFF; break;
    case 4: {
        const int shift = x % 2 ? 0 : 4;
        // Clears the half byte first, then sets it: 0x3C with v = 0xA at an even x becomes 0x0C,
        // then 0xAC.
        row[x / 2] = static_cast<BYTE>((row[x / 2] & ~(15 << shift)) | (v & 15) << shift);
        break;
    }
    default: {
        const BYTE bit = static_cast<BYTE>(0x80 >> (x % 8));
        row[x / 8] = static_cast<BYTE>(v & 1 ? row[x / 8] | bit : row[x / 8] & ~bit);
    }
    }
}

// A DIB with random colour table (reserved bytes 0) and random pixel bytes.
// Palette entries come from a few levels so that equal colours and equal
// distances occur. Padding bytes and bits past the width are random too
// when dirty is set, else 0. biSizeImage is now and then 0, or gives a
// stride longer than the padded row.
HGLOBAL RandomDib(std::mt19937& rng, LONG w, LONG h, WORD bits, DWORD clr_used, bool dirty, size_t extra = 0) {
    DibSpec layout;
    layout.width = w;
    layout.height = h;
    layout.bits = bits;
    layout.clr_used = clr_used;
    layout.extra = extra;
    // TableEntries counts one entry for 32 bits without biClrUsed, so the layout has to ask for
    // one as well, or the rows would be looked for 4 bytes too far on.
    if (bits == 32 && !clr_used) layout.table = 1;
    const DWORD padded = Stride(w, bits);
    // Three of the six values change the layout; the other half of the pictures keep the spec's
    // own size_image.
    switch (rng() % 6) {
    case 0: layout.size_image = 0; break;
    case 1: {
        // The row grows by 4 or 8 bytes and the block by the same amount per row, so that the
        // longer rows still fit. With a padded row of 16 bytes, longer = 20 and h = 3, biSizeImage
        // is 60 and 12 bytes are added.
        const DWORD longer = padded + 4 * (1 + rng() % 2);
        layout.size_image = static_cast<long long>(longer) * h;
        layout.extra += static_cast<size_t>(longer - padded) * h;
        break;
    }
    case 2: {  // not a multiple of the height: one row of a one-row picture grows by it
        // RowBytes divides and drops the remainder, so the stride may grow by less than odd or not
        // at all: 8-byte rows with odd = 3 give 19 / 2 = 9 for two rows, but 35 / 4 = 8 for four.
        // A stride need not be a multiple of 4.
        const DWORD odd = 1 + rng() % 3;
        layout.size_image = static_cast<long long>(padded) * h + odd;
        layout.extra += odd;
        break;
    }
    default: break;
    }
    HGLOBAL dib = MakeDib(layout);
    const size_t size = GlobalSize(dib);
    Edit(dib, [&](BYTE* base) {
        BITMAPINFOHEADER bih;
        std::memcpy(&bih, base, 40);
        const DWORD entries = TableEntries(bih);
        // Six levels in three channels make 216 colours, so a table of 256 entries is bound to
        // repeat some.
        static const BYTE levels[] = {0, 0x40, 0x80, 0xC0, 0xFF, 0x11};
        for (DWORD i = 0; i < entries; ++i) {
            BYTE* q = base + 40 + 4 * i;
            for (int c = 0; c < 3; ++c) q[c] = levels[rng() % 6];
            // MatchColor compares all four bytes of an entry with a value whose top byte is 0; a
            // reserved byte other than 0 would stop exact matches.
            q[3] = 0;
        }
        BYTE* rows = base + 40 + 4 * entries;
        // Runs to the end of the block, not just of the rows, so the extra bytes are random too
        // and a change to them shows in the comparison.
        for (BYTE* p = rows; p < base + size; ++p) *p = static_cast<BYTE>(rng());
        if (!dirty) {
            // Clears up to the stride that RowBytes gives, which includes the tail of rows made
            // longer above. Bits are numbered from the high end of each byte, as in GetPix.
            const DWORD stride = RowBytes(bih);
            for (LONG y = 0; y < h; ++y) {
                BYTE* row = rows + static_cast<size_t>(y) * stride;
                const LONG used_bits = w * bits;
                for (LONG bit = used_bits; bit < static_cast<LONG>(stride * 8); ++bit)
                    row[bit / 8] = static_cast<BYTE>(row[bit / 8] & ~(0x80 >> (bit % 8)));
            }
        }
    });
    return dib;
}

// First offset where two blocks differ, or -1; a size difference counts at
// the shorter length.
long FirstDifference(const Block& a, const Block& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return static_cast<long>(i);
    // Equal over the common length: the blocks match if their sizes do, else the first byte that
    // one of them lacks is the difference.
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

// Compares a library result with the expected block; reports at most a few
// failing cases per test so that one fault does not flood the output.
struct Checker {
    int failures = 0;
    void check(HGLOBAL got, const Block& want, const std::string& what) {
        // Once five failures are reported, later calls return at once. The tests still go on to
        // their leak and source checks. The handle is read here but not freed; that stays with the
        // caller.
        if (failures >= 5) return;
        if (!got) {
            ADD_FAILURE() << what << ": NULL result";
            ++failures;
            return;
        }
        const Block have = Bytes(got);
        const long at = FirstDifference(have, want);
        if (at >= 0) {
            // A value of -1 in the message means that the offset lies past the end of that block,
            // as happens when the sizes differ.
            ADD_FAILURE() << what << ": blocks differ at byte " << at << " (size " << have.size() << ", expected "
                          << want.size() << "): got "
                          << (static_cast<size_t>(at) < have.size() ? int(have[at]) : -1) << ", expected "
                          << (static_cast<size_t>(at) < want.size() ? int(want[at]) : -1);
            ++failures;
        }
    }
};

// Shared by all tests here, because the callback is a plain function and has nowhere else to put
// its values. It has to be cleared before each call that is compared.
std::vector<int> g_progress;
short Record(int percent) {
    g_progress.push_back(percent);
    return 1;
}

// A random area {left, top, right, bottom} (exclusive) inside a w x h
// picture, at least one pixel; edges are favoured.
RECT RandomArea(std::mt19937& rng, LONG w, LONG h) {
    // Draws one axis; n must be at least 1 because of the remainders. Three of the four cases
    // touch an edge. In the last one, n = 10 and lo = 7 give hi from 8 to 10, so the span is
    // neither empty nor past the end.
    auto span = [&](LONG n, LONG& lo, LONG& hi) {
        switch (rng() % 4) {
        case 0: lo = 0; hi = n; break;
        case 1: lo = 0; hi = 1 + static_cast<LONG>(rng() % n); break;
        case 2: lo = static_cast<LONG>(rng() % n); hi = n; break;
        default:
            lo = static_cast<LONG>(rng() % n);
            hi = lo + 1 + static_cast<LONG>(rng() % (n - lo));
        }
    };
    RECT r;
    span(w, r.left, r.right);
    span(h, r.top, r.bottom);
    return r;
}

// A picture side: mostly small, now and then large enough to cross the
// blocks that the library walks pictures in.
LONG Side(std::mt19937& rng, LONG small, LONG large) {
    // One draw in ten uses the larger bound. The 1 + keeps the side from being 0, which RandomArea
    // and the divisions by the height rely on.
    return 1 + static_cast<LONG>(rng() % (rng() % 10 == 0 ? large : small));
}

std::string Describe(const RECT& r) {
    std::ostringstream s;
    s << "{" << r.left << "," << r.top << "," << r.right << "," << r.bottom << "}";
    return s.str();
}

// ------------------------------------------------------- resampling copy

Block RefImageCopy(const Block& src_block, int w, int h, const RECT* rect, int flags) {
    const Pic src = View(src_block);
    const int bits = src.bih.biBitCount;
    const LONG bw = src.bih.biWidth, bh = src.bih.biHeight;
    const RECT r = rect ? *rect : RECT{0, 0, bw - 1, bh - 1};
    const int W = r.right - r.left + 1, H = r.bottom - r.top + 1;
    if (w == 0) w = W;
    if (h == 0) h = H;
    // Grey needs a 1-bit source, a width that does not grow and fewer rows than before. Otherwise
    // the grey bits are dropped and the depth stays as it was.
    if (!(bits == 1 && w <= W && h < H)) flags &= ~0x30;
    const int levels = flags & 0x20 ? 256 : flags & 0x10 ? 16 : 0;
    const int rbits = levels == 256 ? 8 : levels == 16 ? 4 : bits;
    const DWORD entries = levels ? levels : TableEntries(src.bih);
    const DWORD rstride = Stride(w, rbits);
    const size_t off = 40 + 4 * static_cast<size_t>(entries);
    // Starting from zeros settles whatever is not written later, such as the padding of resized
    // rows.
    Block out(off + static_cast<size_t>(h) * rstride, 0);
    BITMAPINFOHEADER bih = src.bih;
    bih.biWidth = w;
    bih.biHeight = h;
    bih.biSizeImage = 0;
    // The grey result changes depth, so the header gets the new bit count and biClrUsed matches
    // the new table. With 16 levels the factor 17 spreads 0 to 15 over 0 to 255; with 256 levels
    // the entry is its own index.
    if (levels) {
        bih.biBitCount = static_cast<WORD>(rbits);
        bih.biClrUsed = bih.biClrImportant = levels;
        for (int k = 0; k < levels; ++k) {
            const BYTE v = static_cast<BYTE>(levels == 16 ? 17 * k : k);
            out[40 + 4 * k] = out[41 + 4 * k] = out[42 + 4 * k] = v;
        }
    } else {
        std::memcpy(&out[40], src.base + 40, 4 * entries);
    }
    std::memcpy(out.data(), &bih, 40);
    BYTE* dst = &out[off];

    // Compares sizes, not positions: a rectangle as large as the picture takes this route wherever
    // it lies, and its offset has no effect.
    if (w == W && h == H && w == bw && h == bh) {
        // Copied as one run of bytes, without fitting the rows to the new stride. If source rows
        // have 12 bytes and result rows 8, three rows take the first 24 source bytes and the
        // second result row starts at source byte 8. At 8 bits and more, padding comes over
        // unchanged.
        std::memcpy(dst, src.rows, std::min<size_t>(static_cast<size_t>(h) * src.stride, out.size() - off));
        if (bits == 1 || bits == 4)  // nothing past the width survives
            for (LONG y = 0; y < h; ++y)
                for (LONG bit = w * bits; bit < static_cast<LONG>(rstride * 8); ++bit)
                    dst[y * rstride + bit / 8] = static_cast<BYTE>(dst[y * rstride + bit / 8] & ~(0x80 >> (bit % 8)));
        return out;
    }
    // Same size but a part of the picture: k counts rows from the top while storage starts at the
    // bottom. With bh = 10, top = 2 and H = 4, the first row is source row 7 and result row 3.
    if (w == W && h == H) {
        for (int k = 0; k < H; ++k) {
            const BYTE* s = src.row(bh - 1 - (r.top + k));
            BYTE* d = dst + static_cast<size_t>(h - 1 - k) * rstride;
            // The shifts below need the byte to the right of the last one, which can lie past the
            // row; it then counts as 0.
            auto at = [&](LONG i) -> unsigned { return i < static_cast<LONG>(src.stride) ? s[i] : 0; };
            // 16 and 32 bits match none of these branches, so the rows of a cut-out stay 0 at
            // those depths.
            if (bits == 24 || bits == 8) {
                const int bpp = bits / 8;
                std::memcpy(d, s + bpp * r.left, static_cast<size_t>(W) * bpp);
            } else if (bits == 1) {
                // Each result byte is joined from two source bytes: left = 11 gives l8 = 1 and t =
                // 3, so byte 0 is byte 1 shifted up by 3 plus the top 3 bits of byte 2. With t = 0
                // the second shift would be by 8 and is avoided.
                const LONG l8 = r.left / 8, t = r.left % 8;
                for (LONG i = 0; i < (W + 7) / 8; ++i)
                    d[i] = static_cast<BYTE>(t == 0 ? at(l8 + i) : (at(l8 + i) << t | at(l8 + i + 1) >> (8 - t)));
            } else if (bits == 4) {
                // From an odd left column, the low half of one byte and the high half of the next
                // make one result byte.
                const LONG l2 = r.left / 2;
                for (LONG i = 0; i < (W + 1) / 2; ++i)
                    d[i] = static_cast<BYTE>(r.left % 2 == 0 ? at(l2 + i) : ((at(l2 + i) & 15) << 4 | at(l2 + i + 1) >> 4));
            }
            // Bits past the rectangle in the last byte are 0.
            if (bits == 1 || bits == 4)
                for (LONG bit = W * bits; bit % 8; ++bit) d[bit / 8] = static_cast<BYTE>(d[bit / 8] & ~(0x80 >> (bit % 8)));
        }
        return out;
    }

    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return out;  // rows stay 0

    // Resize.
    const int mode = flags & 0x33;  // combine or grey mode (1 bit, width not enlarged)
    // True when a 1-bit picture, not enlarged in width, has a combine or grey flag left. make_row
    // then looks at whole spans of source pixels instead of single ones.
    const bool one_bit_mode = bits == 1 && W >= w && mode != 0;
    // Some cases start on a byte boundary instead of the exact column: left = 13 becomes 12 at 4
    // bits, and 8 at 1 bit when enlarging or combining. A plain 1-bit reduction keeps 13.
    LONG c0 = r.left;
    if (bits == 4) c0 = r.left & ~1;
    if (bits == 1 && (W < w || one_bit_mode)) c0 = r.left & ~7;
    // When reducing, start and span hold the first source column and the column count for each
    // result column. When enlarging, repeat holds how many result columns each source column
    // fills.
    std::vector<int> start, span, repeat;
    if (W >= w) {
        const int q = W / w, rem = W % w;
        int a = 0, s = 0;
        for (int j = 0; j < w; ++j) {
            a += rem;
            int n = q;
            // The comparison is strict, so a carry comes one step late. With W = 7 and w = 3 the
            // spans are 2, 2, 2 and source column 6 is left out; whenever rem is not 0 the spans
            // add up to W - 1. Using >= here would move the sampled columns.
            if (a > w) {
                a -= w;
                n = q + 1;
            }
            start.push_back(s);
            span.push_back(n);
            s += n;
        }
    } else {
        const int q = w / W, rem = w % W;
        int a = 0, sum = 0;
        for (int i = 0; i < W; ++i) {
            a += rem;
            int n = q;
            if (a > W) {
                a -= W;
                n = q + 1;
            }
            repeat.push_back(n);
            sum += n;
        }
        // The strict comparison leaves the repeats one short of w if there is a remainder, and the
        // last source column makes up for it. W = 3 and w = 7 give 2, 2, 2 and then 3 for the
        // last.
        repeat.back() += w - sum;
    }

    // Grey level table.
    const int d_grey = H / (h ? h : 1);
    // Maps the number of set pixels in a source cell to a grey level. A cell has d_grey rows and q
    // or q + 1 columns; n is the count of the narrower cell, from which on the level is the
    // highest, and m lies above the largest count.
    std::vector<int> level;
    int shift = 0;
    if (levels) {
        const int q = W / w, rem = W % w;
        int n = d_grey * q, m = d_grey * q + (rem ? d_grey : 0) + 1;
        // Keeps the table to at most 513 entries by halving both bounds. shift records the
        // halvings, and make_row has to shift its counts by the same amount to stay inside the
        // table.
        while (m > 512) {
            n /= 2;
            m /= 2;
            ++shift;
        }
        // With d_grey = 3, q = 2 and a remainder, n = 6 and m = 10. At 16 levels a count of 2
        // gives 2 * 15 / 6 = 5, and counts of 6 to 9 all give 15.
        for (int i = 0; i <= m; ++i)
            level.push_back(i < n ? static_cast<int>(static_cast<unsigned>(i) * (levels - 1) / static_cast<unsigned>(n))
                                  : levels - 1);
    }

    // One result row from the group of source rows starting at g (bottom-up);
    // `rows` is the number of rows the combine and grey modes use.
    auto make_row = [&](BYTE* d, LONG g, int rows) {
        const BYTE* s = src.row(g);
        // Plain sampling uses row g alone and, when reducing, the first column of each span; the
        // other pixels of the cell have no influence.
        if (!one_bit_mode) {
            if (W >= w) {
                for (int j = 0; j < w; ++j) SetPix(d, bits, j, GetPix(s, bits, c0 + start[j]));
            } else {
                int k = 0;
                for (int i = 0; i < W; ++i)
                    for (int n = 0; n < repeat[i]; ++n) SetPix(d, bits, k++, GetPix(s, bits, c0 + i));
            }
            return;
        }
        if (mode & 0x03) {
            const bool and_mode = mode & 0x01;
            // The source rows are combined first, whole bytes at a time, and then the bits of each
            // span. comb is a copy because the source must stay as it is. AND starts from 1 and OR
            // from 0, the values that do not affect the outcome.
            std::vector<BYTE> comb(s, s + src.stride);
            for (int rr = 1; rr < rows; ++rr)
                for (DWORD i = 0; i < src.stride; ++i)
                    comb[i] = static_cast<BYTE>(and_mode ? comb[i] & src.row(g + rr)[i] : comb[i] | src.row(g + rr)[i]);
            for (int j = 0; j < w; ++j) {
                unsigned v = and_mode ? 1 : 0;
                for (int n = 0; n < span[j]; ++n) {
                    const unsigned b = GetPix(comb.data(), 1, c0 + start[j] + n);
                    v = and_mode ? v & b : v | b;
                }
                SetPix(d, 1, j, v);
            }
            return;
        }
        // Counts set bits over rows times span and looks the level up. level.at checks the index,
        // so a count outside the table throws instead of reading past it.
        for (int j = 0; j < w; ++j) {
            unsigned count = 0;
            for (int rr = 0; rr < rows; ++rr)
                for (int n = 0; n < span[j]; ++n) count += GetPix(src.row(g + rr), 1, c0 + start[j] + n);
            SetPix(d, rbits, j, static_cast<unsigned>(level.at(count >> shift)));
        }
    };

    // Bottom-up index of the rectangle's lowest row, whose bottom is inclusive: bh = 10 and bottom
    // = 6 give row 3.
    const LONG first = bh - r.bottom - 1;
    if (h < H) {
        const int d = H / h, rem = H % h;
        int a = 0, size = d;
        LONG g = first;
        for (int i = 0; i < h; ++i) {
            // Passes d even where the group has d + 1 rows, so the extra row is stepped over and
            // does not enter AND, OR or the grey count. The level table is sized for d rows too.
            make_row(dst + static_cast<size_t>(i) * rstride, g, d);
            a += rem;
            // The step uses the size worked out in the round before, so an extra row takes effect
            // one group later. H = 9 and h = 5 give groups starting at 0, 1, 2, 4 and 6.
            g += size;
            size = d;
            if (a >= h) {
                a -= h;
                size = d + 1;
            }
        }
    } else {
        // Each source row is built once and then repeated. The carry test is >= here, unlike for
        // the columns, so the repeats add up to h without a correction: H = 3 and h = 7 give 2, 2
        // and 3.
        const int d = h / H, rem = h % H;
        int a = 0, k = 0;
        for (int i = 0; i < H; ++i) {
            make_row(dst + static_cast<size_t>(k) * rstride, first + i, 1);
            a += rem;
            int times = d;
            if (a >= H) {
                a -= H;
                times = d + 1;
            }
            // Starts at 1 because make_row has already written the first copy.
            for (int n = 1; n < times; ++n)
                std::memcpy(dst + static_cast<size_t>(k + n) * rstride, dst + static_cast<size_t>(k) * rstride, rstride);
            k += times;
        }
    }
    return out;
}

TEST(ReferenceGeometry, ImageCopyMatchesRowAndColumnRules) {
    // The fixed seed gives the same numbers in each run, so a case number in a failure message can
    // be found again. An added or removed draw changes all the cases after it.
    std::mt19937 rng(61);
    Checker checker;
    // The four depths with their own pixel code are listed twice, which leaves 16 and 32 bits one
    // case in five.
    static const WORD kBits[] = {1, 4, 8, 24, 1, 4, 8, 24, 16, 32};
    static const int kModes[] = {0, 0x01, 0x02, 0x10, 0x20};
    for (int n = 0; n < 3000; ++n) {
        const WORD bits = kBits[rng() % 10];
        const LONG bw = Side(rng, 40, 120), bh = Side(rng, 12, 40);
        DWORD clr = 0;
        if (bits <= 8 && rng() % 3 == 0) clr = 1 + rng() % (1u << bits);
        DibGuard src(RandomDib(rng, bw, bh, bits, clr, rng() % 2 == 0));
        RECT rc{0, 0, bw - 1, bh - 1};
        const bool null_rect = rng() % 4 == 0;
        bool offset = false;
        if (!null_rect) {
            const RECT a = RandomArea(rng, bw, bh);
            // RandomArea returns exclusive edges and the copy takes inclusive ones, hence the - 1.
            rc = RECT{a.left, a.top, a.right - 1, a.bottom - 1};
            if (rng() % 10 == 0) {  // the picture's own size at an offset: still the whole copy
                const LONG dx = static_cast<LONG>(rng() % 7) - 3, dy = static_cast<LONG>(rng() % 7) - 3;
                rc = RECT{dx, dy, dx + bw - 1, dy + bh - 1};
                offset = true;
            }
        }
        const int W = rc.right - rc.left + 1, H = rc.bottom - rc.top + 1;
        // Gives 0, the rectangle's own size, or 1 to 2 * own + 2, so that reductions and
        // enlargements beyond twice the size both occur.
        auto size = [&](int own) {
            switch (rng() % 4) {
            case 0: return 0;
            case 1: return own;
            default: return 1 + static_cast<int>(rng() % (2 * own + 2));
            }
        };
        int w = size(W), h = size(H);
        if (offset) {  // only the whole copy is defined for a rectangle outside the picture
            // Both choices lead to the rectangle's own size, so the reference takes the whole-copy
            // route and does not read rows outside the picture.
            w = rng() % 2 ? 0 : W;
            h = rng() % 2 ? 0 : H;
        }
        const int flags = bits == 1 ? kModes[rng() % 5] : 0;
        // Taken before the call: the reference works from these bytes, and the same copy shows at
        // the end that the source was not changed.
        const Block before = Bytes(src);
        RECT arg = rc;
        const Block want = RefImageCopy(before, w, h, null_rect ? nullptr : &rc, flags);
        LeakCheck leaks{src};
        HGLOBAL got = QVImageCopy(src, w, h, null_rect ? nullptr : &arg, flags);
        std::ostringstream what;
        what << "case " << n << ": " << bw << "x" << bh << "x" << bits << " clr " << clr << " rect "
             << (null_rect ? "null" : Describe(rc)) << " -> " << w << "x" << h << " flags " << flags;
        checker.check(got, want, what.str());
        // Freed before the leak check, so that the result itself does not count as something left
        // behind.
        if (got) GlobalFree(got);
        leaks.expect_same(what.str().c_str());
        EXPECT_EQ(Bytes(src), before) << what.str();
    }
}

// ---------------------------------------------------------------- rotation

struct Pt {
    double x, y;
};

// Turns a COLORREF into a pixel value. With bit 24 set the low byte is used directly. Otherwise
// red and blue change places, as a DIB stores blue first: 0x102030 becomes 0x302010. Above 8 bits
// that is the pixel; up to 8 bits the table is searched.
unsigned MatchColor(const Pic& p, COLORREF c) {
    if (c & 0x01000000) return c & 0xFF;
    const unsigned r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    const unsigned value = b + 256 * g + 65536 * r;
    if (p.bih.biBitCount > 8) return value;
    const DWORD entries = TableEntries(p.bih);
    const BYTE* table = p.base + 40;
    for (DWORD i = 0; i < entries; ++i) {
        DWORD e;
        std::memcpy(&e, table + 4 * i, 4);
        // The first equal entry wins, which matters since the random tables repeat colours.
        if (e == value) return i;
    }
    unsigned best = 0;
    long best_d = -1;
    for (DWORD i = 0; i < entries; ++i) {
        const long db = long(b) - table[4 * i], dg = long(g) - table[4 * i + 1], dr = long(r) - table[4 * i + 2];
        const long d = dr * dr + dg * dg + db * db;
        // Squared distance with a strict comparison, so among equally near entries the lowest
        // index is kept. best_d is -1 until the first entry has been measured.
        if (best_d < 0 || d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

// extended: θ as the product formed in extended precision, rounded once
// (false: plain double arithmetic, to show that a case depends on it).
Block RefRotate(const Block& src_block, double angle, const RECT* rect, COLORREF colour, bool extended = true) {
    const Pic src = View(src_block, Rows::Padded);
    const int bits = src.bih.biBitCount;
    const LONG bw = src.bih.biWidth, bh = src.bih.biHeight;
    const double theta = extended ? static_cast<double>(static_cast<long double>(angle) *
                                                        static_cast<long double>(1.0 / 180) * static_cast<long double>(kPi))
                                  : angle * (1.0 / 180) * kPi;
    // Sampled positions are truncated further on, so the last bit of these values can decide which
    // pixel is read.
    const double c = tk::cos(theta), s = tk::sin(theta);
    // A turns a picture point into the result's coordinates and B turns it back; its matrix is the
    // transpose of A's.
    auto A = [&](double x, double y) { return Pt{x * c + y * s, -x * s + y * c}; };
    auto B = [&](double x, double y) { return Pt{x * c - y * s, x * s + y * c}; };
    RECT r{0, 0, bw, bh};
    if (rect) {
        // The rectangle has exclusive right and bottom edges here, unlike in RefImageCopy, and is
        // cut to the picture. The range test in the pixel loop relies on this to keep its reads
        // inside.
        r = RECT{std::max<LONG>(0, rect->left), std::max<LONG>(0, rect->top), std::min<LONG>(bw, rect->right),
                 std::min<LONG>(bh, rect->bottom)};
    }
    struct Bounds {
        double minX, minY, maxX, maxY;
    };
    // Turns the four corners and takes their extremes, the upright box around the turned area.
    auto bounds = [&](double l, double t, double rr, double b) {
        const Pt p[4] = {A(l, t), A(rr, t), A(l, b), A(rr, b)};
        Bounds o{p[0].x, p[0].y, p[0].x, p[0].y};
        for (const Pt& q : p) {
            o.minX = std::min(o.minX, q.x);
            o.maxX = std::max(o.maxX, q.x);
            o.minY = std::min(o.minY, q.y);
            o.maxY = std::max(o.maxY, q.y);
        }
        return o;
    };
    const Bounds bb = bounds(r.left, r.top, r.right, r.bottom);
    // Adding 0.5 before truncating rounds the positive side lengths, so a quarter turn whose side
    // comes out as 2.9999999 still gives 3.
    const LONG W = static_cast<LONG>(bb.maxX - bb.minX + 0.5), H = static_cast<LONG>(bb.maxY - bb.minY + 0.5);
    const DWORD entries = TableEntries(src.bih);
    const DWORD rstride = Stride(W, bits);
    const size_t off = 40 + 4 * static_cast<size_t>(entries);
    Block out(off + static_cast<size_t>(H) * rstride, 0);
    std::memcpy(out.data(), src.base, off);
    BITMAPINFOHEADER bih = src.bih;
    bih.biWidth = W;
    bih.biHeight = H;
    bih.biSizeImage = 0;
    std::memcpy(out.data(), &bih, 40);

    // Three corners of the result box, taken back into the picture. Their differences divided by
    // the box sides give the source step per column (ux, vx) and per row (uy, vy). pa is at maxY,
    // the lowest edge, because the first stored row is the bottom one.
    const Pt pa = B(bb.minX, bb.maxY), pb = B(bb.maxX, bb.maxY), pc = B(bb.minX, bb.minY);
    const double ux = (pb.x - pa.x) / (bb.maxX - bb.minX), vx = (pb.y - pa.y) / (bb.maxX - bb.minX);
    const double uy = (pc.x - pa.x) / (bb.maxY - bb.minY), vy = (pc.y - pa.y) / (bb.maxY - bb.minY);
    // Distance from the box corner to the nearest whole position: minX = -2.3 rounds to -2 and
    // gives fx = 0.3.
    const double fx = std::floor(bb.minX + 0.5) - bb.minX, fy = std::floor(bb.maxY + 0.5) - bb.maxY;
    // A second box, over the outermost pixel positions instead of the outer edges; its lower left
    // corner, turned back, is where sampling starts.
    const Bounds b2 = bounds(r.left, r.top, r.right - 1, r.bottom - 1);
    const Pt q = B(b2.minX, b2.maxY);
    // 16.16 fixed point, truncated toward zero: 0.5 becomes 32768 and -0.25 becomes -16384. The
    // cut-off part of a step adds up along a row, and the expected bytes include that drift.
    auto fix = [](double v) { return static_cast<int32_t>(v * 65536); };
    const int32_t DUX = fix(ux), DVX = fix(vx), DUY = fix(uy), DVY = fix(vy);
    // The 0.5 makes the later shift by 16 pick the nearest pixel instead of the one below.
    const int32_t U0 = fix(uy * fy + q.x), V0 = fix(vy * fy + q.y), OU = fix(ux * fx + 0.5), OV = fix(vx * fx + 0.5);
    const unsigned bg = MatchColor(src, colour);

    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return out;  // rows stay 0
    int32_t row_u = U0 + OU, row_v = V0 + OV;
    for (LONG j = 0; j < H; ++j) {
        BYTE* d = &out[off + static_cast<size_t>(j) * rstride];
        int32_t u = row_u, v = row_v;
        for (LONG i = 0; i < W; ++i) {
            // At 1 bit any background value other than 0 means 1; SetPix alone would look at the
            // lowest bit and turn 2 into 0.
            unsigned value = bits == 1 ? (bg != 0) : bg;
            // The test comes before the read: it keeps u and v inside the clipped area, so they
            // are not negative when shifted and the row and column exist. v counts from the top,
            // hence the bh - 1 - in the row index.
            if (r.left * 65536 <= u && u < r.right * 65536 && r.top * 65536 <= v && v < r.bottom * 65536)
                value = GetPix(src.row(bh - 1 - (v >> 16)), bits, u >> 16);
            SetPix(d, bits, i, value);
            u += DUX;
            v += DVX;
        }
        // The unused part of the last byte holds background.
        if (bits == 4 && W % 2) SetPix(d, 4, W, bg);
        if (bits == 1)
            for (LONG i = W; i % 8; ++i) SetPix(d, 1, i, bg != 0);
        row_u += DUY;
        row_v += DVY;
    }
    return out;
}

TEST(ReferenceGeometry, RotateMatchesFixedPointMapping) {
    std::mt19937 rng(62);
    Checker checker;
    static const WORD kBits[] = {1, 4, 8, 24, 1, 4, 8, 24, 16, 32};
    for (int n = 0; n < 2500; ++n) {
        const WORD bits = kBits[rng() % 10];
        const LONG bw = Side(rng, 20, 90), bh = Side(rng, 12, 150);
        DWORD clr = 0;
        if (bits <= 8 && rng() % 3 == 0) clr = 1 + rng() % (1u << bits);
        DibGuard src(RandomDib(rng, bw, bh, bits, clr, rng() % 2 == 0));
        double angle;
        switch (rng() % 4) {
        // Multiples of 90 from -360 to 360, where sides and positions fall on or next to whole
        // numbers and rounding shows most.
        case 0: angle = 90.0 * (static_cast<int>(rng() % 9) - 4); break;
        case 1: angle = static_cast<int>(rng() % 721) - 360; break;
        default: angle = std::uniform_real_distribution<double>(-400, 400)(rng);
        }
        RECT rc;
        bool null_rect = false;
        switch (rng() % 3) {
        case 0: null_rect = true; break;
        case 1: rc = RandomArea(rng, bw, bh); break;
        default: {  // reaching past the picture: the common part is used
            rc = RandomArea(rng, bw, bh);
            // A side is moved out only if it already lies on the picture's edge, so clipping gives
            // back the area that was drawn.
            if (rc.left == 0) rc.left = -static_cast<LONG>(rng() % 5);
            if (rc.right == bw) rc.right += rng() % 5;
            if (rc.bottom == bh) rc.bottom += rng() % 5;
        }
        }
        const Block before = Bytes(src);
        const Pic pic = View(before);
        COLORREF colour;
        const DWORD entries = TableEntries(pic.bih);
        switch (rng() % 3) {
        case 0:
            // A colour given as an index. At 4 bits it may lie past a short table. The max avoids
            // a remainder by 0 at depths without a table.
            colour = 0x01000000 | (bits == 4 ? rng() % 16 : bits == 24 ? rng() % 256 : rng() % std::max<DWORD>(entries, 1));
            break;
        case 1:
            if (entries) {
                // Takes a colour that is in the table, so that the exact match is tried; bytes 2,
                // 1, 0 are red, green and blue.
                const BYTE* e = pic.base + 40 + 4 * (rng() % entries);
                colour = e[2] | e[1] << 8 | e[0] << 16;
                break;
            }
            [[fallthrough]];
        default: colour = rng() & 0xFFFFFF;
        }
        const Block want = RefRotate(before, angle, null_rect ? nullptr : &rc, colour);
        LeakCheck leaks{src};
        RECT arg = rc;
        HGLOBAL got = QVRotate(src, angle, null_rect ? nullptr : &arg, colour);
        std::ostringstream what;
        // 17 significant digits are enough to get the same double back from the message.
        what.precision(17);
        what << "case " << n << ": " << bw << "x" << bh << "x" << bits << " clr " << clr << " angle " << angle
             << " rect " << (null_rect ? "null" : Describe(rc)) << " colour " << std::hex << colour;
        checker.check(got, want, what.str());
        if (got) GlobalFree(got);
        leaks.expect_same(what.str().c_str());
        EXPECT_EQ(Bytes(src), before) << what.str();
    }
}

// --------------------------------------------------------------- mirroring

TEST(ReferenceGeometry, MirrorSwapsPixelsAndKeepsPadding) {
    std::mt19937 rng(63);
    Checker checker;
    static const WORD kBits[] = {1, 4, 8, 24, 1, 4, 8, 24, 16, 32};
    for (int n = 0; n < 1500; ++n) {
        const WORD bits = kBits[rng() % 10];
        const LONG bw = Side(rng, 40, 100), bh = Side(rng, 9, 20);
        DibGuard dib(RandomDib(rng, bw, bh, bits, 0, true, rng() % 3));
        const int up = rng() % 2, lr = rng() % 2;
        Block want = Bytes(dib);
        // The rows are taken at the padded stride even where biSizeImage gives a longer one, and
        // the vector must keep its size while rows is in use.
        const Pic p = View(want, Rows::Padded);
        BYTE* rows = want.data() + (p.rows - p.base);
        // Whole rows change places with their padding; the middle row of an odd height stays.
        if (up)
            for (LONG y = 0; y < bh / 2; ++y)
                std::swap_ranges(rows + y * p.stride, rows + (y + 1) * p.stride, rows + (bh - 1 - y) * p.stride);
        if (lr && bits != 16 && bits != 32)  // 16 and 32 bits are only turned upside down
            for (LONG y = 0; y < bh; ++y) {
                BYTE* row = rows + y * p.stride;
                // Swaps pixels inside the width, so the random padding bits stay at the end of
                // their row. The middle pixel of an odd width is not touched.
                for (LONG x = 0; x < bw / 2; ++x) {
                    const unsigned a = GetPix(row, bits, x), b = GetPix(row, bits, bw - 1 - x);
                    SetPix(row, bits, x, b);
                    SetPix(row, bits, bw - 1 - x, a);
                }
            }
        LeakCheck leaks{dib};
        // The picture is changed in place, so the handle itself is compared below. The return
        // value is 1 even if neither direction is asked for.
        EXPECT_EQ(QVMirror(dib, up, lr), 1);
        std::ostringstream what;
        what << "case " << n << ": " << bw << "x" << bh << "x" << bits << " up " << up << " lr " << lr;
        checker.check(dib, want, what.str());
        leaks.expect_same(what.str().c_str());
    }
}

// ----------------------------------------------------- polar displacement

// Bilinear interpolation of one colour byte; neighbours outside the picture
// count as 0, and positions far outside give 0 without forming an index.
int Bilinear(const Pic& p, double u, double v, int channel, double fx, double fy, double base_u, double base_v) {
    const LONG bw = p.bih.biWidth, bh = p.bih.biHeight;
    // Tests the position as a double before converting it, as a huge value would not fit a LONG.
    // The negated form also catches a position that is not a number, for which each comparison is
    // false.
    auto n = [&](double cu, double cv) -> double {
        if (!(cu >= 0 && cu <= bw - 1 && cv >= 0 && cv <= bh - 1)) return 0;
        return p.row(static_cast<LONG>(cv))[3 * static_cast<LONG>(cu) + channel];
    };
    (void)u;
    (void)v;
    const double P = base_u, Q = base_v;
    // Mixes along x, then along y: neighbours 100 and 200 with fx = 0.25 give 125. The base
    // position and the fractions come from the caller, as the effects derive them differently.
    const double top = (1 - fx) * n(P, Q) + fx * n(P + 1, Q);
    const double upper = (1 - fx) * n(P, Q + 1) + fx * n(P + 1, Q + 1);
    const double value = (1 - fy) * top + fy * upper;
    // A fraction below 0 can push the mix out of the byte range, and it then wraps: fx = -0.25
    // with neighbours 255 and 0 gives 318.75, so 318 and then 62.
    return std::isnan(value) ? 0 : static_cast<int>(value) & 0xFF;  // no number (no finite position): 0
}

// The area in bottom-up rows with its centre, half sides, axis factors and radius, as the
// displacement effects use them.
struct Frame {
    LONG x0, x1, y0, y1;
    double cx, cy, rx, ry, sx, sy, R, R2;
};

Frame MakeFrame(const Pic& p, const RECT& a) {
    Frame f;
    const LONG bh = p.bih.biHeight;
    f.x0 = a.left;
    f.x1 = a.right;
    // Turns the exclusive top-down edges around: bh = 10, top = 2 and bottom = 6 give rows 4 to 7,
    // so y0 = 4 and y1 = 8.
    f.y0 = bh - a.bottom;
    f.y1 = bh - a.top;
    // Midway between the first and the last pixel, hence the - 1: columns 0 to 4 have their centre
    // at 2.
    f.cx = (f.x1 + f.x0 - 1) * 0.5;
    f.cy = (f.y1 + f.y0 - 1) * 0.5;
    f.rx = (f.x1 - f.x0) * 0.5;
    f.ry = (f.y1 - f.y0) * 0.5;
    f.sx = f.sy = 1;
    // Stretches the shorter axis so that the ellipse in the area becomes a circle of radius R. An
    // area of 4 x 10 has rx = 2 and ry = 5, so sx = 2.5. Positions are divided by the factor again
    // afterwards.
    if (f.rx < f.ry) f.sx = f.ry / f.rx;
    if (f.rx > f.ry) f.sy = f.rx / f.ry;
    f.R = std::max(f.rx, f.ry);
    f.R2 = f.R * f.R;
    return f;
}

enum class Effect { Pinch, Whirl, Wave };

struct Params {
    double a = 0;  // pinch amount, whirl angle or wave amplitude
    int wavelength = 1;
    double phase = 0;
    int clamp = 0, radial = 0;
    bool extended = true;  // the whirl's angle in radians formed in extended precision
};

// Result block and progress calls of the three displacement effects.
Block RefDisplace(const Block& src_block, Effect effect, const Params& prm, const RECT& area, std::vector<int>& calls) {
    const Pic src = View(src_block);
    // Starts as a copy, so pixels that are skipped keep their value. Samples are read from src,
    // not from out, so changed pixels do not feed into later ones.
    Block out = src_block;
    BYTE* rows = out.data() + (src.rows - src.base);
    const LONG bw = src.bih.biWidth, bh = src.bih.biHeight;
    const Frame f = MakeFrame(src, area);
    const double w_rad = prm.extended ? static_cast<double>(static_cast<long double>(kPi) * static_cast<long double>(prm.a) *
                                                            static_cast<long double>(1.0 / 180))
                                      : kPi * prm.a * (1.0 / 180);
    // The wave's amplitude and phase pass through float before use, which changes their last
    // digits; pinch and whirl work with the double.
    const double A = static_cast<float>(prm.a), ph = static_cast<float>(prm.phase);
    const int L2 = 2 * prm.wavelength;
    int count = 0;
    for (LONG y = f.y0; y < f.y1; ++y) {
        for (LONG x = f.x0; x < f.x1; ++x) {
            const double dx = (x - f.cx) * f.sx, dy = (y - f.cy) * f.sy, d2 = dx * dx + dy * dy;
            double u, v;
            bool wave = false;
            if (effect == Effect::Pinch) {
                // The circle's edge belongs to the outside. The wave has no such test and changes
                // the whole area, corners included.
                if (d2 >= f.R2) continue;
                const double d = std::sqrt(d2);
                if (d == 0 && prm.a > 0) continue;  // no finite value: the pixel stays
                // The factor on the distance from the centre is 1 at the edge. Half way out with a
                // = 1 it is 1 / sin(45 degrees), about 1.41, so the sample comes from further out;
                // a = 0 gives 1.
                const double g = tk::pow(tk::sin(d * 1.5707963267948966 / f.R), -prm.a);
                u = g * dx / f.sx + f.cx;
                v = g * dy / f.sy + f.cy;
            } else if (effect == Effect::Whirl) {
                if (d2 >= f.R2) continue;
                // The turn is full at the centre and fades to 0 at the edge with the square of t:
                // half way out a quarter of the angle is left.
                const double d = std::sqrt(d2), t = 1 - d / f.R, phi = w_rad * t * t;
                u = (tk::cos(phi) * dx - tk::sin(phi) * dy) / f.sx + f.cx;
                v = (tk::sin(phi) * dx + tk::cos(phi) * dy) / f.sy + f.cy;
            } else {
                wave = true;
                const double d = std::sqrt(d2);
                // One full period is 2 * wavelength long. A negative wavelength runs the wave
                // backwards, and 0 must not occur because L2 is a divisor.
                const double theta = d / L2 * 6.283185307179586 + ph;
                // The radial form multiplies the distance from the centre by k; the other adds k
                // to both axes, which shifts the pixel diagonally.
                if (prm.radial) {
                    const double k = std::fabs(tk::sin(theta)) * A;
                    u = k * dx / f.sx + f.cx;
                    v = k * dy / f.sy + f.cy;
                } else {
                    const double k = tk::sin(theta) * A;
                    u = (k + dx) / f.sx + f.cx;
                    v = (k + dy) / f.sy + f.cy;
                }
            }
            // Both parts are cut toward zero, so a negative u has a fraction that is negative or
            // 0: -1.25 gives P = -1 and fx = -0.25.
            double P = std::trunc(u), Q = std::trunc(v);
            double fx = std::fmod(u, 1.0), fy = std::fmod(v, 1.0);
            if (wave) {
                if (prm.clamp) {
                    // The upper limit is bw - 2 so that the neighbour at P + 1 is still in the
                    // picture. The fraction keeps the value of the position before clamping.
                    if (P > bw - 2) P = bw - 2;
                    else if (P < 0) P = 0;
                    if (Q > bh - 2) Q = bh - 2;
                    else if (Q < 0) Q = 0;
                    if (P < 0) P = 0;  // a picture one pixel wide or high
                    if (Q < 0) Q = 0;
                }
                // For the wave a negative fraction is raised by 1 without moving P: u = -1.25 is
                // mixed at P = -1 with fx = 0.75. Pinch and whirl keep the negative fraction.
                if (fx < 0) fx += 1.0;
                if (fy < 0) fy += 1.0;
                if (prm.clamp && (bw == 1 || bh == 1)) {
                    // One column (row) only: both neighbour pairs are that column (row).
                    for (int ch = 0; ch < 3; ++ch) {
                        auto n = [&](double cu, double cv) -> double {
                            return src.row(static_cast<LONG>(std::min<double>(cv, bh - 1)))
                                [3 * static_cast<LONG>(std::min<double>(cu, bw - 1)) + ch];
                        };
                        const double top = (1 - fx) * n(P, Q) + fx * n(P + 1, Q);
                        const double upper = (1 - fx) * n(P, Q + 1) + fx * n(P + 1, Q + 1);
                        rows[static_cast<size_t>(y) * src.stride + 3 * x + ch] =
                            static_cast<BYTE>(static_cast<int>((1 - fy) * top + fy * upper) & 0xFF);
                    }
                    continue;
                }
            }
            BYTE* d = rows + static_cast<size_t>(y) * src.stride + 3 * x;
            for (int ch = 0; ch < 3; ++ch) d[ch] = static_cast<BYTE>(Bilinear(src, u, v, ch, fx, fy, P, Q));
        }
        // A call after each fifth row of the area, but the value is the row's place in the whole
        // picture: with bh = 20 and y0 = 3 the first call comes at y = 7 and says 35.
        if (++count % 5 == 0) calls.push_back(y * 100 / bh);
    }
    calls.push_back(100);
    return out;
}

HGLOBAL RandomDib24(std::mt19937& rng, LONG w, LONG h) {
    return RandomDib(rng, w, h, 24, 0, true, rng() % 2 ? 0 : 1 + rng() % 4);
}

// A picture whose pixels all differ: any moved sample position shows.
HGLOBAL DistinctDib(LONG w, LONG h, WORD bits) {
    DibSpec layout;
    layout.width = w;
    layout.height = h;
    layout.bits = bits;
    HGLOBAL dib = MakeDib(layout);
    Edit(dib, [&](BYTE* base) {
        BYTE* rows = base + 40 + 4 * DefaultTableEntries(bits);
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x) {
                BYTE* row = rows + static_cast<size_t>(y) * Stride(w, bits);
                // 8-bit pixels count up from 1 and stay distinct as long as w * h is at most 255.
                // At 24 bits column and row each have a byte of their own, and for the sizes used
                // here none of the three values exceeds 255.
                SetPix(row, bits, x, bits == 8 ? 1 + x + w * y : (17 * x + 1) | (13 * y + 1) << 8 | (x * y + 5) << 16);
            }
    });
    return dib;
}

void CheckDisplacement(Effect effect, unsigned seed, int cases) {
    std::mt19937 rng(seed);
    Checker checker;
    for (int n = 0; n < cases; ++n) {
        const LONG bw = Side(rng, 14, 40), bh = Side(rng, 14, 40);
        DibGuard src(RandomDib24(rng, bw, bh));
        RECT area = RandomArea(rng, bw, bh);
        Params prm;
        std::uniform_real_distribution<double> unit(-1, 1);
        const double wild = rng() % 8 == 0 ? 1000 : 1;  // now and then far beyond the usual range
        switch (effect) {
        // One case in five has amount 0, which checks the path with no displacement.
        case Effect::Pinch: prm.a = rng() % 5 == 0 ? 0.0 : 2.5 * wild * unit(rng); break;
        case Effect::Whirl: prm.a = rng() % 5 == 0 ? 0.0 : 720 * wild * unit(rng); break;
        case Effect::Wave:
            prm.a = rng() % 5 == 0 ? 0.0 : 12 * wild * unit(rng);
            prm.wavelength = 1 + rng() % 20;
            if (rng() % 6 == 0) prm.wavelength = -prm.wavelength;
            prm.phase = 7 * wild * unit(rng);
            prm.clamp = rng() % 2;
            prm.radial = rng() % 2;
            break;
        }
        const Block before = Bytes(src);
        std::vector<int> want_calls;
        const Block want = RefDisplace(before, effect, prm, area, want_calls);
        // Half the cases pass no callback; the picture must come out the same either way.
        const bool with_cb = rng() % 2;
        g_progress.clear();
        LeakCheck leaks{src};
        RECT arg = area;
        HGLOBAL got = nullptr;
        switch (effect) {
        case Effect::Pinch: got = PinchHole(src, prm.a, &arg, with_cb ? Record : nullptr); break;
        case Effect::Whirl: got = Whirl(src, prm.a, &arg, with_cb ? Record : nullptr); break;
        case Effect::Wave:
            got = Wave(src, prm.a, prm.wavelength, prm.phase, prm.clamp, prm.radial, &arg, with_cb ? Record : nullptr);
            break;
        }
        std::ostringstream what;
        what.precision(17);
        what << "case " << n << ": " << bw << "x" << bh << " area " << Describe(area) << " a " << prm.a << " L "
             << prm.wavelength << " p " << prm.phase << " clamp " << prm.clamp << " radial " << prm.radial;
        checker.check(got, want, what.str());
        if (got) GlobalFree(got);
        leaks.expect_same(what.str().c_str());
        if (with_cb) {
            EXPECT_EQ(g_progress, want_calls) << what.str();
        }
        EXPECT_EQ(Bytes(src), before) << what.str();
    }
}

TEST(ReferenceGeometry, PinchHoleMatchesMapping) { CheckDisplacement(Effect::Pinch, 64, 2500); }
TEST(ReferenceGeometry, WhirlMatchesMapping) { CheckDisplacement(Effect::Whirl, 65, 2500); }
TEST(ReferenceGeometry, WaveMatchesMapping) { CheckDisplacement(Effect::Wave, 66, 2500); }

// --------------------------------------------------- rectangular to polar

Block RefRecToPolar(const Block& src_block, int roundness, int turn, int btc, int reverse, const RECT& area,
                    std::vector<int>& calls) {
    const Pic src = View(src_block);
    Block out = src_block;
    BYTE* rows = out.data() + (src.rows - src.base);
    const LONG bh = src.bih.biHeight;
    const LONG x0 = area.left, x1 = area.right, y0 = bh - area.bottom, y1 = bh - area.top;
    // The centre lies between the outer edges here, not between the outer pixels as in MakeFrame:
    // columns 0 to 4 give 2.5.
    const double cx = x0 + (x1 - x0) * 0.5, cy = y0 + (y1 - y0) * 0.5;
    const double hw = cx - x0, hh = cy - y0, m = std::min(hw, hh);
    // The slope of the area's diagonal. Compared with s below, it tells whether the ray through a
    // pixel leaves by a vertical or a horizontal side. It is held in extended precision, which can
    // decide pixels close to the diagonal.
    const long double q = static_cast<long double>(y1 - y0) / static_cast<long double>(x1 - x0);
    // Formed in plain double arithmetic, unlike the angles of RefRotate and the whirl.
    const double t = turn * (1.0 / 180) * kPi;
    int count = 0;
    for (LONG y = y0; y < y1; ++y) {
        for (LONG x = x0; x < x1; ++x) {
            const double dx = x - cx, dy = y - cy;
            double theta, r = std::sqrt(dx * dx + dy * dy);
            // Angle from 0 to two pi, starting toward lower y and passing larger x at half pi. The
            // quadrants are split so that atan gets no negative argument, and the level y == cy
            // has fixed values because the quotient would divide by 0.
            if (x >= cx) {
                if (y > cy) theta = kPi - tk::atan(dx / dy);
                else if (y < cy) theta = tk::atan(dx / (cy - y));
                else {
                    theta = 1.5707963267948966;
                    r = dx;
                }
            } else {
                if (y < cy) theta = 6.283185307179586 - tk::atan((cx - x) / (cy - y));
                else if (y > cy) theta = kPi + tk::atan((cx - x) / dy);
                else {
                    theta = 4.71238898038469;
                    r = cx - x;
                }
            }
            // On the centre column there is no slope; the 0 leads into the q >= s branch, where
            // that column has its own case.
            const double s = x != cx ? std::fabs(dy / dx) : 0;
            double ex, ey;
            if (q >= s) {
                if (x == cx) {
                    ex = 0;
                    ey = hh;
                } else {
                    ex = hw;
                    ey = s * ex;
                }
            } else {
                ey = hh;
                ex = ey / s;
            }
            const double E = std::sqrt(ex * ex + ey * ey);
            // Blends the distance to the outline between the rectangle (roundness 0) and the
            // circle of radius m (100): E = 7, m = 5 and roundness 50 give 6.
            const double E2 = m + (E - m) * 0.01 * (100 - roundness);
            // fmod keeps the sign, so a negative turn can give an angle below 0 and a column left
            // of the area, or right of it when reversed. Bilinear gives 0 where that leaves the
            // picture.
            const double th = std::fmod(theta + t, 6.283185307179586);
            // The factor is 1 / (2 pi), so one full turn runs over the area's columns from first
            // to last.
            const double u = reverse ? (x1 - 1) - (x1 - x0 - 1) * 0.15915494309189535 * th
                                     : x0 + (x1 - x0 - 1) * 0.15915494309189535 * th;
            const double v = btc ? y0 + (y1 - y0) / E2 * r : y1 - (y1 - y0) / E2 * r;
            // The base is rounded while the fractions come from the unrounded position: u = 2.75
            // mixes columns 3 and 4 with fx = 0.75.
            const double P = std::trunc(u + 0.5), Q = std::trunc(v + 0.5);
            BYTE* d = rows + static_cast<size_t>(y) * src.stride + 3 * x;
            for (int ch = 0; ch < 3; ++ch)
                d[ch] = static_cast<BYTE>(Bilinear(src, u, v, ch, std::fmod(u, 1.0), std::fmod(v, 1.0), P, Q));
        }
        ++count;
        // Unlike in RefDisplace, the value is the share of the area's own rows that are done.
        if (count % 5 == 0) calls.push_back(count * 100 / (y1 - y0));
    }
    calls.push_back(100);
    return out;
}

TEST(ReferenceGeometry, RecToPolarMatchesMapping) {
    std::mt19937 rng(67);
    Checker checker;
    for (int n = 0; n < 2500; ++n) {
        const LONG bw = Side(rng, 14, 40), bh = Side(rng, 14, 40);
        DibGuard src(RandomDib24(rng, bw, bh));
        RECT area = RandomArea(rng, bw, bh);
        int roundness = rng() % 4 == 0 ? static_cast<int>(rng() % 3) * 50 : static_cast<int>(rng() % 101);
        if (rng() % 8 == 0) roundness = static_cast<int>(rng() % 701) - 300;  // extrapolated outlines
        const int turn = static_cast<int>(rng() % 1441) - 720;
        const int btc = rng() % 2, reverse = rng() % 2;
        const Block before = Bytes(src);
        std::vector<int> want_calls;
        const Block want = RefRecToPolar(before, roundness, turn, btc, reverse, area, want_calls);
        const bool with_cb = rng() % 2;
        g_progress.clear();
        LeakCheck leaks{src};
        RECT arg = area;
        HGLOBAL got = RecToPolar(src, roundness, turn, btc, reverse, &arg, with_cb ? Record : nullptr);
        std::ostringstream what;
        what << "case " << n << ": " << bw << "x" << bh << " area " << Describe(area) << " round " << roundness
             << " turn " << turn << " btc " << btc << " rev " << reverse;
        checker.check(got, want, what.str());
        if (got) GlobalFree(got);
        leaks.expect_same(what.str().c_str());
        if (with_cb) {
            EXPECT_EQ(g_progress, want_calls) << what.str();
        }
        EXPECT_EQ(Bytes(src), before) << what.str();
    }
}

// ------------------------------------------------------------ motion blur

Block RefMotion(const Block& src_block, int length, int angle, int kind, const RECT& area, std::vector<int>& calls) {
    // The blur covers the whole picture; the area merely supplies the centre for kinds 1 and 2.
    // Kind 1 samples outward from the centre, kind 2 along an arc around it, kind 3 along a line.
    const Pic src = View(src_block);
    Block out = src_block;
    BYTE* rows = out.data() + (src.rows - src.base);
    const LONG bw = src.bih.biWidth, bh = src.bih.biHeight;
    const LONG cx = (area.left + area.right) / 2, cy = ((bh - area.bottom) + (bh - area.top)) / 2;
    auto inside = [&](LONG x, LONG y) { return x >= 0 && x < bw && y >= 0 && y < bh; };
    std::vector<float> cosk, sink;
    if (kind == 2 && length <= 1) {
        // A step of angle / 0, or no samples: no blur.
        for (LONG y = 0; y < bh; y += 5) calls.push_back(y * 100 / bh);
        calls.push_back(100);
        return out;
    }
    if (kind == 2) {
        // The samples spread evenly over the angle with the pixel in the middle: 90 degrees and
        // length 4 give steps of 30, from -45 to 45. The step, its half and each angle are
        // narrowed to float, and the sampled positions depend on it.
        const float t = static_cast<float>(angle * (1.0 / 180) * kPi / (length - 1));
        const float half = static_cast<float>((length - 1) * static_cast<double>(t) * 0.5);
        for (int k = 0; k < length; ++k) {
            const float phi = static_cast<float>(k * static_cast<double>(t) - half);
            cosk.push_back(static_cast<float>(tk::cos(phi)));
            sink.push_back(static_cast<float>(tk::sin(phi)));
        }
    }
    // Linear blur: Bresenham set-up.
    const double th = angle * (1.0 / 180) * kPi;
    // The line as whole steps, cut toward zero: 20 degrees and length 10 give gx = 9 and gy = 3. A
    // short length can give 0 for both.
    const int gx = static_cast<int>(tk::cos(th) * length), gy = static_cast<int>(tk::sin(th) * length);
    const int sx = (gx > 0) - (gx < 0), sy = (gy > 0) - (gy < 0);
    const bool major_y = std::abs(gy) > std::abs(gx);
    const int M = std::max(std::abs(gx), std::abs(gy)), mm = std::min(std::abs(gx), std::abs(gy));
    // Signed, because px can be negative and would pass as a huge value in an unsigned comparison.
    const LONG stride = static_cast<LONG>(src.stride);

    for (LONG y = 0; y < bh; ++y) {
        if (kind == 3) {
            // Works on single bytes over the full stride, so padding is blurred too and can be
            // sampled; one pixel to the side is 3 bytes.
            for (LONG b = 0; b < stride; ++b) {
                LONG px = b, py = y;
                int e = 2 * mm - M, n = 0, sum = 0;
                // Without a direction, M = 0, the inner while would subtract 0 for ever. Such a
                // picture has no samples and keeps its bytes.
                if (M > 0)
                    for (int k = 0; k < length; ++k) {
                        // With M = 9 and mm = 3, e starts at -3, so the minor axis moves on the
                        // second step and then on each third one.
                        while (e >= 0) {
                            if (major_y) px += 3 * sx;
                            else py += sy;
                            e -= 2 * M;
                        }
                        if (major_y) py += sy;
                        else px += 3 * sx;
                        e += 2 * mm;
                        // The first sample is one step away from the byte, not the byte itself.
                        // Leaving the picture ends the line, and the average covers the samples up
                        // to there.
                        if (py < 0 || py >= bh || px < 0 || px >= stride) break;
                        sum += src.row(py)[px];
                        ++n;
                    }
                rows[y * stride + b] = static_cast<BYTE>(n ? sum / n : src.row(y)[b]);
            }
        } else {
            for (LONG x = 0; x < bw; ++x) {
                int sum[3] = {0, 0, 0}, n = 0;
                for (int k = 0; k < length; ++k) {
                    LONG col, row;
                    if (kind == 1) {
                        // Each sample lies one hundredth further from the centre, and k = 0 is the
                        // pixel itself. The hundredth is the float value widened to double.
                        const double m = 1 + k * static_cast<double>(0.01f);
                        // The cast cuts toward zero, so a position of -0.4 becomes 0 and still
                        // counts as inside.
                        col = static_cast<LONG>(m * (x - cx) + cx);
                        row = static_cast<LONG>(m * (y - cy) + cy);
                    } else {
                        const double dx = x - cx, dy = y - cy;
                        col = static_cast<LONG>(cx + dx * cosk[k] - dy * sink[k]);
                        row = static_cast<LONG>(cy + dx * sink[k] + dy * cosk[k]);
                    }
                    // The first sample outside ends the series, even if later ones on the arc
                    // would be inside again. With none at all the pixel keeps its source value.
                    if (!inside(col, row)) break;
                    for (int ch = 0; ch < 3; ++ch) sum[ch] += src.row(row)[3 * col + ch];
                    ++n;
                }
                if (n)
                    for (int ch = 0; ch < 3; ++ch) rows[y * stride + 3 * x + ch] = static_cast<BYTE>(sum[ch] / n);
            }
        }
        // Calls start with the first row, unlike in the other effects: 12 rows give 0, 41, 83 and
        // the closing 100.
        if (y % 5 == 0) calls.push_back(y * 100 / bh);
    }
    calls.push_back(100);
    return out;
}

TEST(ReferenceGeometry, MotionMatchesSampling) {
    std::mt19937 rng(68);
    Checker checker;
    for (int n = 0; n < 3000; ++n) {
        const LONG bw = Side(rng, 14, 40), bh = Side(rng, 14, 40);
        DibGuard src(RandomDib24(rng, bw, bh));
        RECT area = RandomArea(rng, bw, bh);
        const int kind = 1 + static_cast<int>(rng() % 3);
        int length = 1 + static_cast<int>(rng() % 25);
        if (rng() % 8 == 0) length = static_cast<int>(rng() % 5) - 3;  // no samples, or one
        if (rng() % 10 == 0) length = 1 + static_cast<int>(rng() % 150);
        int angle = static_cast<int>(rng() % 721) - 360;
        // Multiples of 45 degrees make one axis vanish or both equally long, the borderline cases
        // of the line set-up.
        if (rng() % 4 == 0) angle = 45 * (static_cast<int>(rng() % 17) - 8);
        const Block before = Bytes(src);
        std::vector<int> want_calls;
        const Block want = RefMotion(before, length, angle, kind, area, want_calls);
        const bool with_cb = rng() % 2;
        g_progress.clear();
        LeakCheck leaks{src};
        RECT arg = area;
        // Only the low 16 bits select the kind.
        const int kind_arg = rng() % 4 == 0 ? kind + 65536 * static_cast<int>(rng() % 5 - 2) : kind;
        HGLOBAL got = Motion(src, length, angle, kind_arg, &arg, with_cb ? Record : nullptr);
        std::ostringstream what;
        what << "case " << n << ": " << bw << "x" << bh << " area " << Describe(area) << " length " << length
             << " angle " << angle << " kind " << kind_arg;
        checker.check(got, want, what.str());
        if (got) GlobalFree(got);
        leaks.expect_same(what.str().c_str());
        if (with_cb) {
            EXPECT_EQ(g_progress, want_calls) << what.str();
        }
        EXPECT_EQ(Bytes(src), before) << what.str();
    }
    DibGuard src(RandomDib24(rng, 5, 4));
    RECT area{0, 0, 5, 4};
    LeakCheck leaks{src};
    // 65536 and 65540 have 0 and 4 in their low 16 bits, so they are refused like the plain
    // values, and nothing may stay allocated.
    for (int kind : {0, 4, -1, 65536, 65540}) EXPECT_EQ(Motion(src, 3, 10, kind, &area, nullptr), nullptr) << kind;
    leaks.expect_same("unknown kinds");
}

// Angles whose radian value, formed in extended precision and rounded
// once, differs from the plain double product by a last bit that moves a
// sampled position: the library must give the extended form's bytes.
TEST(ReferenceGeometry, AnglesAreTheExtendedPrecisionProduct) {
    struct RotateCase {
        LONG w, h;
        double angle;
    };
    for (const RotateCase& c : {RotateCase{4, 5, -390}, RotateCase{2, 8, 1575}, RotateCase{5, 10, 2730},
                                RotateCase{6, 5, 2940}, RotateCase{3, 3, 2370}}) {
        DibGuard src(DistinctDib(c.w, c.h, 8));
        const Block b = Bytes(src);
        const Block want = RefRotate(b, c.angle, nullptr, 0);
        // Makes sure that the case can tell the two forms apart. This needs a long double wider
        // than double; with equal types both references give the same bytes.
        ASSERT_NE(want, RefRotate(b, c.angle, nullptr, 0, false)) << c.angle << ": not a telling case";
        DibGuard got(QVRotate(src, c.angle, nullptr, 0));
        ASSERT_TRUE(got);
        EXPECT_EQ(Bytes(got), want) << "QVRotate " << c.w << "x" << c.h << " at " << c.angle;
    }
    struct WhirlCase {
        LONG w, h;
        RECT area;
        double angle;
    };
    for (const WhirlCase& c : {WhirlCase{10, 12, {1, 0, 10, 12}, 960}, WhirlCase{4, 2, {0, 1, 4, 2}, 1920},
                               WhirlCase{11, 4, {0, 1, 4, 4}, -960}}) {
        DibGuard src(DistinctDib(c.w, c.h, 24));
        const Block b = Bytes(src);
        std::vector<int> calls;
        Params prm;
        prm.a = c.angle;
        const Block want = RefDisplace(b, Effect::Whirl, prm, c.area, calls);
        // Switches the same parameters to the plain product for the second reference; the progress
        // values collected in calls are not looked at here.
        prm.extended = false;
        ASSERT_NE(want, RefDisplace(b, Effect::Whirl, prm, c.area, calls)) << c.angle << ": not a telling case";
        RECT area = c.area;
        DibGuard got(Whirl(src, c.angle, &area, nullptr));
        ASSERT_TRUE(got);
        EXPECT_EQ(Bytes(got), want) << "Whirl " << c.w << "x" << c.h << " " << Describe(c.area) << " at " << c.angle;
    }
}

}  // namespace
