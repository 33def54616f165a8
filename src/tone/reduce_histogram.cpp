// QVReduceColors: the histogram reducer.  A picture becomes a palette
// picture of up to 16 (4-bit) or 256 (8-bit) colours chosen by a median cut
// over the histogram of its 5-bit colour cells, its pixels mapped through
// the inverse map of the boxes directly or with Floyd-Steinberg error
// diffusion; count 2 and flag 8 give the black-and-white and grey results.
#include "core/bitmap_form.h"
#include "core/boundary.h"
#include "tone/colour.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned kCells = 32768;
constexpr uint16_t kUnknown = 65535;

inline unsigned CellOf(unsigned r, unsigned g, unsigned b) { return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3); }
inline unsigned Red5(unsigned cell) { return (cell >> 10) & 31; }
inline unsigned Green5(unsigned cell) { return (cell >> 5) & 31; }
inline unsigned Blue5(unsigned cell) { return cell & 31; }

// Histogram of the 5-bit cells.  The counters are 64 bits wide, so that no
// cell of any picture wraps: every box weighs exactly its pixel count.
using Histogram = uint64_t;

struct Box {
    int first = 0, last = 0;  // owned stretch of the colour list, inclusive
    uint64_t pixels = 0;
    unsigned rmin = 0, rmax = 0, gmin = 0, gmax = 0, bmin = 0, bmax = 0;
    char axis = 'R';
    BYTE red = 0, green = 0, blue = 0;
};

struct MedianCut {
    const Histogram* hist;
    uint16_t* list;
    std::vector<Box> boxes;   // storage
    std::vector<int> order;   // the box list, largest pixels first

    void update(Box& b) const {
        b.rmin = b.gmin = b.bmin = 31;
        b.rmax = b.gmax = b.bmax = 0;
        b.pixels = 0;
        for (int i = b.first; i <= b.last; ++i) {
            const unsigned c = list[i];
            b.rmin = std::min(b.rmin, Red5(c)), b.rmax = std::max(b.rmax, Red5(c));
            b.gmin = std::min(b.gmin, Green5(c)), b.gmax = std::max(b.gmax, Green5(c));
            b.bmin = std::min(b.bmin, Blue5(c)), b.bmax = std::max(b.bmax, Blue5(c));
            b.pixels += hist[c];
        }
        const unsigned dr = b.rmax - b.rmin, dg = b.gmax - b.gmin, db = b.bmax - b.bmin;
        b.axis = dr >= dg && dr >= db ? 'R' : dg >= dr && dg >= db ? 'G' : 'B';
    }

    // Before the first box with fewer pixels; equal ones keep their order.
    void insert(int index) {
        const uint64_t p = boxes[static_cast<size_t>(index)].pixels;
        auto at = std::find_if(order.begin(), order.end(), [&](int o) { return boxes[static_cast<size_t>(o)].pixels < p; });
        order.insert(at, index);
    }

    void sort_by_axis(const Box& b) const {
        switch (b.axis) {
        case 'R': colour::RunSkippingSort(list, b.first, b.last, [](uint16_t c) { return Red5(c); }); break;
        case 'G': colour::RunSkippingSort(list, b.first, b.last, [](uint16_t c) { return Green5(c); }); break;
        default: colour::RunSkippingSort(list, b.first, b.last, [](uint16_t c) { return Blue5(c); }); break;
        }
    }

    void run(int cells, unsigned target) {
        boxes.reserve(target);
        boxes.push_back(Box{});
        boxes[0].last = cells - 1;
        update(boxes[0]);
        order.push_back(0);
        while (order.size() < target) {
            auto it = std::find_if(order.begin(), order.end(), [&](int o) {
                return boxes[static_cast<size_t>(o)].first != boxes[static_cast<size_t>(o)].last;
            });
            if (it == order.end()) break;  // cannot happen while target <= cells
            const int index = *it;
            order.erase(it);
            Box& b = boxes[static_cast<size_t>(index)];
            sort_by_axis(b);
            const uint64_t half = b.pixels / 2;
            uint64_t sum = 0;
            int m = b.first;
            while (m < b.last) {
                sum += hist[list[m]];
                if (sum > half) break;
                ++m;
            }
            Box upper;
            if (m == b.last) {
                upper.first = upper.last = b.last;
                b.last = b.last - 1;
            } else {
                upper.first = m + 1;
                upper.last = b.last;
                b.last = m;
            }
            update(b);
            insert(index);
            boxes.push_back(upper);
            update(boxes.back());
            insert(static_cast<int>(boxes.size() - 1));
        }
    }

    // Truncated mean of the 5-bit components, times 8.
    void colours() {
        for (Box& b : boxes) {
            uint64_t sr = 0, sg = 0, sb = 0;
            for (int i = b.first; i <= b.last; ++i) {
                const unsigned c = list[i];
                sr += Red5(c) * hist[c];
                sg += Green5(c) * hist[c];
                sb += Blue5(c) * hist[c];
            }
            b.red = static_cast<BYTE>((sr / b.pixels) * 8);
            b.green = static_cast<BYTE>((sg / b.pixels) * 8);
            b.blue = static_cast<BYTE>((sb / b.pixels) * 8);
        }
    }
};

// Palette index of every cell (kUnknown where no box reaches) and the
// palette of the boxes in list order.
struct InverseMap {
    std::unique_ptr<uint16_t[]> index;
    RGBQUAD palette[256] = {};
};

bool BuildPalette(const colour::Source& s, unsigned count, InverseMap& map) {
    auto hist = colour::Scratch<Histogram>(kCells);
    if (!hist) return false;
    for (DWORD y = 0; y < s.rows(); ++y)
        colour::ForEachColour(s, s.row(y), [&](DWORD, unsigned r, unsigned g, unsigned b) { ++hist[CellOf(r, g, b)]; });
    auto list = colour::Scratch<uint16_t>(kCells);
    if (!list) return false;
    int cells = 0;
    for (unsigned c = 0; c < kCells; ++c)
        if (hist[c]) list[cells++] = static_cast<uint16_t>(c);

    map.index = colour::Scratch<uint16_t>(kCells);
    if (!map.index) return false;
    std::fill_n(map.index.get(), kCells, kUnknown);
    if (cells == 0) return true;  // an empty picture: no colours

    MedianCut cut{hist.get(), list.get(), {}, {}};
    cut.run(cells, std::min<unsigned>(count, static_cast<unsigned>(cells)));
    cut.colours();
    for (size_t k = 0; k < cut.order.size(); ++k) {
        const Box& b = cut.boxes[static_cast<size_t>(cut.order[k])];
        map.palette[k] = RGBQUAD{b.blue, b.green, b.red, 0};
        for (unsigned r = b.rmin; r <= b.rmax; ++r)
            for (unsigned g = b.gmin; g <= b.gmax; ++g)
                std::fill_n(map.index.get() + (r << 10) + (g << 5) + b.bmin, b.bmax - b.bmin + 1, static_cast<uint16_t>(k));
    }
    return true;
}

inline void StoreIndex(BYTE* row, DWORD x, unsigned index, bool four_bit) {
    if (!four_bit)
        row[x] = static_cast<BYTE>(index);
    else if (x & 1)
        row[x >> 1] = static_cast<BYTE>(row[x >> 1] | (index & 15));
    else
        row[x >> 1] = static_cast<BYTE>(index * 16);
}

// Nearest palette colour over the records sorted by red, starting at the
// first one whose red is not below the colour's and widening both ways
// until the red difference alone exceeds the best distance.
class Nearest {
public:
    Nearest(const RGBQUAD* palette, int n) : n_(n) {
        for (int i = 0; i < n; ++i) rec_[i] = {i, palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue};
        colour::RunSkippingSort(rec_, 0, n - 1, [](const Record& r) { return r.red; });
        for (int j = 0, p = 0; j < 256; ++j) {
            while (p < n && rec_[p].red < j) ++p;
            start_[j] = p < n ? p : n - 1;
        }
    }

    unsigned find(int r, int g, int b) const {
        const int s = start_[r];
        int best = s;
        int d = distance(s, r, g, b);
        int lo = s, hi = s;
        while (lo >= 0 || hi < n_) {
            --lo;
            if (lo >= 0) {
                if (d < Square(r - rec_[lo].red))
                    lo = -1;
                else if (const int dl = distance(lo, r, g, b); dl < d)
                    best = lo, d = dl;
            }
            ++hi;
            if (hi < n_) {
                if (d < Square(r - rec_[hi].red))
                    hi = n_;
                else if (const int dh = distance(hi, r, g, b); dh < d)
                    best = hi, d = dh;
            }
        }
        return static_cast<unsigned>(rec_[best].index);
    }

private:
    struct Record {
        int index;
        int red, green, blue;
    };
    static int Square(int v) { return v * v; }
    int distance(int i, int r, int g, int b) const {
        return Square(r - rec_[i].red) + Square(g - rec_[i].green) + Square(b - rec_[i].blue);
    }
    Record rec_[256];
    int start_[256];
    int n_;
};

bool MapDirect(const colour::Source& s, const InverseMap& map, BYTE* rows, size_t stride, bool four_bit) {
    for (DWORD y = 0; y < s.rows(); ++y) {
        BYTE* dst = rows + y * stride;
        colour::ForEachColour(s, s.row(y), [&](DWORD x, unsigned r, unsigned g, unsigned b) {
            StoreIndex(dst, x, map.index[CellOf(r, g, b)] & 0xFF, four_bit);
        });
    }
    return true;
}

inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Floyd-Steinberg in colour, top row first: the pending errors P[x] of the
// row above (scaled by 16) and the carry from the left.
bool MapDithered(const colour::Source& s, InverseMap& map, BYTE* rows, size_t stride, bool four_bit) {
    // A picture without pixels has no errors to spread (and may be billions
    // of columns wide with no rows).
    if (s.rows() == 0) return true;
    const int n = four_bit ? 16 : 256;
    const Nearest nearest(map.palette, n);
    // Columns -1 .. width, three values each.  Column -1 is never read, so
    // it is never written either.
    auto pending = colour::Scratch<int>(3 * (static_cast<uint64_t>(s.width) + 2));
    if (!pending) return false;
    int* P = pending.get() + 3;
    for (DWORD yy = 0; yy < s.rows(); ++yy) {
        const DWORD y = s.height - 1 - yy;
        BYTE* dst = rows + y * stride;
        int carry[3] = {P[0], P[1], P[2]};
        P[0] = P[1] = P[2] = 0;
        colour::ForEachColour(s, s.row(y), [&](DWORD x, unsigned r, unsigned g, unsigned b) {
            const int c[3] = {Clamp255(static_cast<int>(r) + (carry[0] >> 4)), Clamp255(static_cast<int>(g) + (carry[1] >> 4)),
                              Clamp255(static_cast<int>(b) + (carry[2] >> 4))};
            uint16_t& entry = map.index[CellOf(c[0], c[1], c[2])];
            if (entry == kUnknown) entry = static_cast<uint16_t>(nearest.find(c[0], c[1], c[2]));
            const unsigned index = entry;
            StoreIndex(dst, x, index, four_bit);
            const RGBQUAD& q = map.palette[index & 0xFF];
            const int e[3] = {c[0] - q.rgbRed, c[1] - q.rgbGreen, c[2] - q.rgbBlue};
            int* px = P + 3 * static_cast<size_t>(x);
            for (int k = 0; k < 3; ++k) {
                if (x > 0) px[k - 3] += 3 * e[k];
                px[k] += 5 * e[k];
                carry[k] = 7 * e[k] + px[k + 3];
                px[k + 3] = e[k];
            }
        });
    }
    return true;
}

DibHandle ReduceInColour(const colour::Source& s, unsigned count, int flags) {
    InverseMap map;
    if (!BuildPalette(s, count, map)) return nullptr;
    const bool four_bit = count <= 16;
    const WORD bits = four_bit ? 4 : 8;
    const size_t entries = four_bit ? 16 : 256;
    const uint64_t stride = PaddedRowBytes64(s.width, bits);
    OwnedBlock result(AllocDib(kHeaderBytes + 4 * entries + stride * s.height + 32));
    if (!result) return nullptr;
    BlockLock out(result.get());
    colour::WriteHeader(out.header(), s, bits, true);
    std::memcpy(out.get() + kHeaderBytes, map.palette, 4 * entries);
    BYTE* rows = out.get() + kHeaderBytes + 4 * entries;
    const bool ok = flags & 6 ? MapDithered(s, map, rows, static_cast<size_t>(stride), four_bit)
                              : MapDirect(s, map, rows, static_cast<size_t>(stride), four_bit);
    if (!ok) return nullptr;
    out.release();
    return result.release();
}

DibHandle Reduce(DibHandle source, unsigned count, int flags) {
    if (!source) return nullptr;
    WORD depth;
    {
        BlockLock lock(source);
        if (!lock || GlobalSize(source) < kHeaderBytes) return nullptr;
        depth = lock.header()->biBitCount;
    }
    if (count == 2) return depth == 1 ? nullptr : ReduceToTwoColours(source, flags);
    if (count > 256) return nullptr;
    if (flags & 8) return ReduceToGrey(source);
    if (depth < 8 && (1u << depth) < count) return nullptr;
    BlockLock lock(source);
    colour::Source s;
    // The colour reduction reads 4-, 8- and 24-bit pixels only.
    if (!colour::ReadSource(lock.get(), GlobalSize(source), s) || s.depth == 1) return nullptr;
    return ReduceInColour(s, count, flags);
}

}  // namespace

extern "C" {

DibHandle WINAPI QVReduceColors(DibHandle source, unsigned count, int flags) {
    return Guarded<DibHandle>(nullptr, [&]() -> DibHandle {
        try {
            return Reduce(source, count, flags);
        } catch (...) {
            return nullptr;
        }
    });
}

int WINAPI QVReduceColorsBMP(HBITMAP* phbm, HPALETTE* phpal, unsigned count, int flags) {
    return Guarded<int>(-1, [&]() -> int {
        if (!phbm || !*phbm) return -1;
        BITMAP bm{};
        GetObjectA(*phbm, sizeof bm, &bm);
        const int depth = bm.bmPlanes * bm.bmBitsPixel;
        const HPALETTE pal = phpal ? *phpal : nullptr;
        OwnedBlock result;
        {
            OwnedBlock dib(IDDBtoDIB(*phbm, pal, 24));
            if (!dib) return -1;
            result.reset(QVReduceColors(dib.get(), count, flags));
        }
        if (!result) return -1;
        const HBITMAP made = DibtoDdb2(result.get(), pal);
        if (!made) return -1;
        HPALETTE new_pal = nullptr;
        if (depth == 8 && count <= 256) {
            // Without the result's palette the bitmap cannot be shown right.
            new_pal = CreateDIBPalette(result.get());
            if (!new_pal) {
                DeleteObject(made);
                return -1;
            }
        }
        result.reset();
        if (new_pal) {
            if (phpal)
                *phpal = new_pal;
            else
                DeleteObject(new_pal);
        }
        *phbm = made;
        return 1;
    });
}

}  // extern "C"
