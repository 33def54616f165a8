// Median-cut reduction: a 15-bit histogram of the picture, a colour table by
// median cut or by popularity, a nearest-entry index per histogram cell, and
// one lookup per pixel (optionally diffusing the error on a private copy),
// reported step by step in the progress dialog.
#include "reduce/reduce.h"

#include "core/dib.h"
#include "core/diffuse.h"
#include "core/frame.h"
#include "reduce/dialog.h"

#include <algorithm>
#include <climits>

namespace {

constexpr size_t kHistogramBytes = 0x20000;
constexpr size_t kOutTableBytes = 4 * 256;

// Module-wide state of one reduction (the library is used from one thread
// at a time): the progress dialog and the median-cut counters.
HWND g_dialog = nullptr;
unsigned g_filled = 0;
unsigned g_calls = 0;
unsigned g_expected = 1;

HGLOBAL DefaultAlloc(uint64_t bytes) { return AllocDib(bytes); }
ReduceAllocator g_alloc = DefaultAlloc;

void ReportReduce(const char* problem) { ReportError("ReduceColors", problem); }

// No message loop runs during a reduction: the dialog is painted at once
// after each change, or it would show none of it.
void ShowStep(const char* text) {
    SetDlgItemTextA(g_dialog, kIdStep, text);
    UpdateWindow(g_dialog);
}
void ShowPercent(unsigned percent) {
    SetDlgItemInt(g_dialog, kIdPercent, percent, FALSE);
    UpdateWindow(g_dialog);
}

unsigned CellOf(int r, int g, int b) { return (static_cast<unsigned>(r) << 10) | (static_cast<unsigned>(g) << 5) | b; }

void Append(RGBQUAD* table, int r, int g, int b) {
    // A consistent cut never fills more than n <= 256 entries; the bound
    // only guards direct calls with a wrong pixel count.
    if (g_filled >= 256) return;
    RGBQUAD& e = table[g_filled++];
    e.rgbRed = static_cast<BYTE>(r);
    e.rgbGreen = static_cast<BYTE>(g);
    e.rgbBlue = static_cast<BYTE>(b);
    e.rgbReserved = 0;
}

// Pixels of the box whose coordinate on `axis` (0 red, 1 green, 2 blue) is k.
uint64_t SliceCount(const DWORD* h, const int lo[3], const int hi[3], int axis, int k) {
    int a[3] = {lo[0], lo[1], lo[2]};
    int b[3] = {hi[0], hi[1], hi[2]};
    a[axis] = b[axis] = k;
    uint64_t sum = 0;
    for (int r = a[0]; r <= b[0]; ++r)
        for (int g = a[1]; g <= b[1]; ++g)
            for (int bl = a[2]; bl <= b[2]; ++bl) sum += h[CellOf(r, g, bl)];
    return sum;
}

// Table by popularity: n times the most frequent cell (first on ties), whose
// count then drops to 1 so that it stays occupied.
void PopularityTable(DWORD* hist, RGBQUAD* table, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        ShowPercent(i * 100 / n);
        unsigned best = 0;
        for (unsigned c = 1; c < kHistogramCells; ++c)
            if (hist[c] > hist[best]) best = c;
        hist[best] = 1;
        table[i].rgbRed = static_cast<BYTE>(((best >> 10) & 31) * 8);
        table[i].rgbGreen = static_cast<BYTE>(((best >> 5) & 31) * 8);
        table[i].rgbBlue = static_cast<BYTE>((best & 31) * 8);
        table[i].rgbReserved = 0;
    }
}

// Stride of the rows as the reducer walks them: 3w bytes padded to 4.
uint64_t InputStride(LONG w) { return (3 * static_cast<uint64_t>(w) + 3) & ~uint64_t{3}; }

}  // namespace

ReduceAllocator SetReduceAllocator(ReduceAllocator alloc) {
    ReduceAllocator old = g_alloc;
    g_alloc = alloc ? alloc : DefaultAlloc;
    return old;
}

void BeginMedianCut(unsigned n) {
    g_filled = 0;
    g_calls = 0;
    g_expected = 2 * n - 1;
}

unsigned MedianCutCalls() { return g_calls; }
unsigned MedianCutFilled() { return g_filled; }

void MedianCut(const DWORD* histogram, RGBQUAD* table, int rLo, int rHi, int gLo, int gHi, int bLo, int bHi, unsigned n,
               DWORD lPixels) {
    ++g_calls;
    ShowPercent(g_calls * 100 / g_expected);  // 2n - 1 is odd, never 0
    if (lPixels == 0) return;

    if (rLo == rHi && gLo == gHi && bLo == bHi) {
        if (histogram[CellOf(rLo, gLo, bLo)] != 0)
            Append(table, rLo * 8, gLo * 8, bLo * 8);
        else
            ReportError("MedianCut: error: lPixels != 0");
        return;
    }

    const int lo[3] = {rLo, gLo, bLo};
    const int hi[3] = {rHi, gHi, bHi};

    if (n == 1 || lPixels == 1) {
        uint64_t sum[3] = {0, 0, 0};
        for (int r = rLo; r <= rHi; ++r)
            for (int g = gLo; g <= gHi; ++g)
                for (int b = bLo; b <= bHi; ++b) {
                    const uint64_t count = histogram[CellOf(r, g, b)];
                    sum[0] += static_cast<uint64_t>(r) * count;
                    sum[1] += static_cast<uint64_t>(g) * count;
                    sum[2] += static_cast<uint64_t>(b) * count;
                }
        Append(table, static_cast<int>(sum[0] / lPixels * 8), static_cast<int>(sum[1] / lPixels * 8),
               static_cast<int>(sum[2] / lPixels * 8));
        return;
    }

    // Longest span; equal spans prefer red, then green.
    const int dR = rHi - rLo, dG = gHi - gLo, dB = bHi - bLo;
    const int axis = (dB > dG && dB > dR) ? 2 : (dG > dR ? 1 : 0);

    // First slice k at which the running sum reaches half the pixels.
    const uint64_t half = lPixels / 2;
    uint64_t before = 0, through = 0;
    int k = lo[axis];
    for (;; ++k) {
        before = through;
        through += SliceCount(histogram, lo, hi, axis, k);
        if (through >= half || k == hi[axis]) break;
    }

    int lower_hi[3] = {hi[0], hi[1], hi[2]};
    int upper_lo[3] = {lo[0], lo[1], lo[2]};
    DWORD lower_pixels;
    if (k < hi[axis]) {
        lower_hi[axis] = k;
        upper_lo[axis] = k + 1;
        lower_pixels = static_cast<DWORD>(through);
    } else {
        lower_hi[axis] = hi[axis] - 1;
        upper_lo[axis] = hi[axis];
        lower_pixels = static_cast<DWORD>(before);
    }
    const DWORD upper_pixels = lPixels - lower_pixels;
    MedianCut(histogram, table, lo[0], lower_hi[0], lo[1], lower_hi[1], lo[2], lower_hi[2], n >> 1, lower_pixels);
    MedianCut(histogram, table, upper_lo[0], hi[0], upper_lo[1], hi[1], upper_lo[2], hi[2], n >> 1, upper_pixels);
}

NearestEntry::NearestEntry(const RGBQUAD* table, unsigned n) {
    if (n > 256) n = 256;
    for (unsigned i = 0; i < n; ++i) colours_[i] = {table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, i};
    // Equal colours are always equally far: only the lowest index of each
    // can win, so the others are dropped.
    std::sort(colours_, colours_ + n, [](const Colour& a, const Colour& b) {
        if (a.r != b.r) return a.r < b.r;
        if (a.g != b.g) return a.g < b.g;
        if (a.b != b.b) return a.b < b.b;
        return a.index < b.index;
    });
    for (unsigned i = 0; i < n; ++i) {
        const Colour& c = colours_[i];
        if (count_ > 0) {
            const Colour& last = colours_[count_ - 1];
            if (last.r == c.r && last.g == c.g && last.b == c.b) continue;
        }
        colours_[count_++] = c;
    }
    int j = 0;
    for (int red = 0; red <= 256; ++red) {
        while (j < count_ && colours_[j].r < red) ++j;
        first_with_red_[red] = j;
    }
}

unsigned NearestEntry::find(int r, int g, int b) const {
    int best = INT_MAX;
    unsigned best_index = 0;
    // Walk outward from the entries of equal red; once the red difference
    // alone exceeds the best distance, nothing further that way can match
    // or tie.  A distance of 0 is unique among distinct colours.
    const int start = first_with_red_[std::clamp(r, 0, 256)];
    // Tries entry j; false once the red difference alone passes the best.
    auto visit = [&](int j) {
        const Colour& c = colours_[j];
        const int dr = c.r - r;
        if (dr * dr > best) return false;
        const int dg = c.g - g, db = c.b - b;
        const int d = dr * dr + dg * dg + db * db;
        if (d < best || (d == best && c.index < best_index)) {
            best = d;
            best_index = c.index;
        }
        return true;
    };
    for (int j = start; j < count_ && visit(j); ++j)
        if (best == 0) return best_index;
    for (int j = start - 1; j >= 0 && visit(j); --j)
        if (best == 0) return best_index;
    return best_index;
}

DibHandle __cdecl ReduceColors(DibHandle dib, unsigned uBPP, unsigned flags) {
    if (!dib) {
        ReportReduce("No dib present!");
        return nullptr;
    }
    if (uBPP > 8) {
        ReportReduce("uBPP > 8!");
        return nullptr;
    }

    BlockLock lock(dib);
    if (!lock || GlobalSize(dib) < kHeaderBytes) {
        ReportReduce(kBadBlock);
        return nullptr;
    }
    const BITMAPINFOHEADER* bih = lock.header();
    if (bih->biSize != 40) {
        ReportReduce("Invallid BITMAPINFOHEADER size!");
        return nullptr;
    }
    if (bih->biCompression != 0) {
        ReportReduce("RLE-Bitmaps are not supported!");
        return nullptr;
    }
    if (bih->biBitCount != 24) {
        ReportReduce("Bitmap is alreay reduced!");
        return nullptr;
    }
    const LONG w = bih->biWidth;
    const LONG h = bih->biHeight;
    if (w <= 0 || h <= 0) {
        ReportReduce(kBadSize);
        return nullptr;
    }
    const uint64_t in_stride = InputStride(w);
    const DWORD clr_used = bih->biClrUsed;
    if (!DibFits(GlobalSize(dib), clr_used, static_cast<int64_t>(in_stride), h)) {
        ReportReduce(kBadBlock);
        return nullptr;
    }

    const unsigned n = 1u << uBPP;
    const bool dither = (flags & REDUCE_DITHER) != 0;

    OwnedBlock copy;
    BYTE* base = lock.get();
    if (dither) {
        lock.release();
        copy.reset(CopyDIB(dib));
        if (!copy) return nullptr;
        base = static_cast<BYTE*>(GlobalLock(copy.get()));
        if (!base) return nullptr;
    }
    // Unlocks the working DIB (the input's lock unlocks itself).
    auto unlock_work = [&] {
        if (dither && base) GlobalUnlock(copy.get());
        base = nullptr;
        lock.release();
    };

    g_dialog = CreateDialogParamA(PlatformModule(), MAKEINTRESOURCEA(kReduceDialogId), GetFocus(), ReduceDlgProc, 0);
    UpdateWindow(g_dialog);
    SetWaitCursor();
    OwnedBlock hist_block;
    DWORD* hist = nullptr;
    auto fail = [&] {
        SetArrowCursor();
        ReportReduce("out of memory!");
        if (hist) GlobalUnlock(hist_block.get());
        hist = nullptr;
        hist_block.reset();
        unlock_work();
        copy.reset();
        DestroyWindow(g_dialog);
        g_dialog = nullptr;
        return nullptr;
    };

    BYTE* const bits = base + kHeaderBytes + 4 * static_cast<uint64_t>(clr_used);
    const size_t stride = static_cast<size_t>(in_stride);

    hist_block.reset(g_alloc(kHistogramBytes));
    if (hist_block) hist = static_cast<DWORD*>(GlobalLock(hist_block.get()));
    if (!hist) return fail();

    // Step 1: histogram of the picture at 5 bits per channel.
    ShowStep("to 15 bit");
    for (LONG y = 0; y < h; ++y) {
        ShowPercent(static_cast<unsigned>(RowPercent(y, h)));
        const BYTE* p = bits + static_cast<size_t>(y) * stride;
        for (LONG x = 0; x < w; ++x, p += 3) ++hist[HistogramCell(p[2], p[1], p[0])];
    }

    const uint64_t out_stride = (static_cast<uint64_t>(w) + 3) & ~uint64_t{3};
    const uint64_t out_image = out_stride * static_cast<uint64_t>(h);
    OwnedBlock out_block(out_image <= 0xFFFFFFFFu ? g_alloc(kHeaderBytes + kOutTableBytes + out_image) : nullptr);
    BlockLock out_lock(out_block.get());
    if (!out_lock) return fail();
    BYTE* const out = out_lock.get();
    auto* out_bih = reinterpret_cast<BITMAPINFOHEADER*>(out);
    out_bih->biSize = 40;
    out_bih->biWidth = w;
    out_bih->biHeight = h;
    out_bih->biPlanes = 1;
    out_bih->biBitCount = 8;
    out_bih->biCompression = 0;
    out_bih->biSizeImage = static_cast<DWORD>(out_image);
    out_bih->biXPelsPerMeter = kPelsPerMeter;
    out_bih->biYPelsPerMeter = kPelsPerMeter;
    out_bih->biClrUsed = 256;
    out_bih->biClrImportant = 0;
    auto* table = reinterpret_cast<RGBQUAD*>(out + kHeaderBytes);

    // Step 2: the colour table.
    ShowStep("Schritt 2 von 4: Farbtabelle bestimmen");
    if (flags & REDUCE_MEDIANCUT) {
        BeginMedianCut(n);
        MedianCut(hist, table, 0, 31, 0, 31, 0, 31, n, static_cast<DWORD>(w) * static_cast<DWORD>(h));
    } else {
        PopularityTable(hist, table, n);
    }

    // Step 3: each cell a pixel can fall in gets its nearest entry.
    ShowStep("Schritt 3 von 4: Farbzuordnung");
    const NearestEntry nearest(table, n);
    for (unsigned i = 0; i < kHistogramCells; ++i) {
        if (i % 163 == 0) ShowPercent(i / 327);
        if (dither || hist[i] != 0)
            hist[i] = nearest.find(static_cast<int>((i >> 10) & 31) * 8, static_cast<int>((i >> 5) & 31) * 8,
                                   static_cast<int>(i & 31) * 8);
    }

    // Step 4: one lookup per pixel, with the error diffused on the copy.
    ShowStep("Schritt 4 von 4: DIB anpassen");
    BYTE* const out_bits = out + kHeaderBytes + kOutTableBytes;
    for (LONG y = 0; y < h; ++y) {
        ShowPercent(static_cast<unsigned>(RowPercent(y, h)));
        BYTE* p = bits + static_cast<size_t>(y) * stride;
        BYTE* o = out_bits + static_cast<size_t>(y) * static_cast<size_t>(out_stride);
        if (!dither) {
            for (LONG x = 0; x < w; ++x, p += 3) o[x] = static_cast<BYTE>(hist[HistogramCell(p[2], p[1], p[0])]);
            continue;
        }
        // The shares go to the right, to the next row in memory (the row
        // above) and diagonally, so every pixel is looked up corrected.
        const bool has_next = y < h - 1;
        BYTE* up = has_next ? p + stride : p;
        for (LONG x = 0; x < w; ++x, p += 3, up += 3) {
            const DWORD k = hist[HistogramCell(p[2], p[1], p[0])];
            o[x] = static_cast<BYTE>(k);
            const RGBQUAD& e = table[k];
            const int err[3] = {p[0] - e.rgbBlue, p[1] - e.rgbGreen, p[2] - e.rgbRed};
            DiffuseError(p, up, x < w - 1, has_next, err);
        }
    }

    unlock_work();
    out_lock.release();
    GlobalUnlock(hist_block.get());
    hist_block.reset();
    copy.reset();
    SetArrowCursor();
    DestroyWindow(g_dialog);
    g_dialog = nullptr;
    return out_block.release();
}
