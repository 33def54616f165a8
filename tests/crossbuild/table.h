// What the families of the cross-build call table share: digests, progress
// callbacks, the observer of boxes, dialog, progress and cursor, the
// generated inputs, areas, device bitmaps and palettes, and the table.
#pragma once

#include "crossbuild/crossbuild.h"

#include "support/dib_builder.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace crossbuild {

using namespace testing_support;


// ---- digests -------------------------------------------------------------

struct Fnv {
    uint64_t h = 0xcbf29ce484222325ull;
    void add(const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) {
            h ^= b[i];
            h *= 0x100000001b3ull;
        }
    }
    void add(const std::string& s) { add(s.data(), s.size() + 1); }
    std::string hex() const {
        char buf[17];
        std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
        return buf;
    }
};

// Size and digest of a whole block; "null" for none, "unlockable" when it
// has no bytes to lock.
inline std::string BlockDigest(HGLOBAL h) {
    if (!h) return "null";
    const size_t size = GlobalSize(h);
    void* p = GlobalLock(h);
    if (!p) return "unlockable:" + std::to_string(size);
    Fnv f;
    f.add(p, size);
    GlobalUnlock(h);
    return std::to_string(size) + ":" + f.hex();
}

// The digest of a result, which the call then frees.
inline std::string Result(HGLOBAL h) {
    std::string d = BlockDigest(h);
    if (h) GlobalFree(h);
    return "ret=" + d;
}

inline std::string Quoted(const std::vector<std::string>& items) {
    std::string s = "[";
    for (size_t i = 0; i < items.size(); ++i) s += (i ? ",\"" : "\"") + items[i] + "\"";
    return s + "]";
}

template <class T>
inline std::string Numbers(const std::vector<T>& v) {
    // Long sequences as count and digest, short ones in full.
    if (v.size() > 24) {
        Fnv f;
        for (T x : v) f.add(&x, sizeof x);
        return std::to_string(v.size()) + ":" + f.hex();
    }
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
    return s + "]";
}

// ---- progress callbacks --------------------------------------------------

inline std::vector<int> g_progress;
inline short __cdecl RecordProgress(int percent) {
    g_progress.push_back(percent);
    return 1;
}
inline short __cdecl CancelSecond(int percent) {
    g_progress.push_back(percent);
    return g_progress.size() >= 2 ? 0 : 1;
}
inline short __cdecl CancelBy65536(int percent) {
    g_progress.push_back(percent);
    return static_cast<short>(0x10000);  // 0 as a 16-bit answer
}

struct Callback {
    const char* label;
    ProgressProc proc;
};
inline const Callback kCallbacks[] = {{"nocb", nullptr}, {"cb", RecordProgress}, {"cancel2", CancelSecond}};

// ---- what a call shows besides its result --------------------------------

inline HCURSOR Cursor(const char* id) { return LoadCursorA(nullptr, id); }
inline HCURSOR Sentinel() { return Cursor(MAKEINTRESOURCEA(32515)); }

class Observe {
public:
    Observe() {
        g_progress.clear();
        SetCursor(Sentinel());
    }
    std::string finish() {
        std::string s;
        if (!boxes_.boxes.empty()) {
            s += " boxes=" + Quoted(boxes_.texts());
            for (auto& b : boxes_.boxes)
                if (b.caption != "TESKOR16-32.DLL") s += " caption=\"" + b.caption + "\"";
        }
        if (!dialog_.updates.empty()) {
            Fnv f;
            bool open = false;
            for (auto& u : dialog_.updates) {
                f.add(std::to_string(u.control) + "=" + u.text);
                open = open || IsWindow(u.dialog);
            }
            s += " dialog=" + std::to_string(dialog_.updates.size()) + ":" + f.hex();
            s += " steps=" + Quoted(Distinct(dialog_.texts_of(103)));
            if (open) s += " dialog-left-open";
        }
        if (!g_progress.empty()) s += " progress=" + Numbers(g_progress);
        // A message box sets the cursor itself while the mouse is over it,
        // so the cursor tells something only of calls without one.
        if (!boxes_.boxes.empty()) return s;
        const HCURSOR c = GetCursor();
        s += " cursor=";
        s += c == Sentinel() ? "kept" : c == Cursor(IDC_ARROW) ? "arrow" : c == Cursor(IDC_WAIT) ? "wait" : "other";
        return s;
    }

private:
    static std::vector<std::string> Distinct(const std::vector<std::string>& v) {
        std::vector<std::string> out;
        for (auto& t : v)
            if (out.empty() || out.back() != t) out.push_back(t);
        return out;
    }
    BoxRecorder boxes_;
    DialogRecorder dialog_;
};

// ---- generated inputs ----------------------------------------------------

struct Gen {
    uint32_t s;
    explicit Gen(uint32_t seed) : s(seed * 2654435761u + 0x9E3779B9u) {}
    uint32_t next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    BYTE byte() { return static_cast<BYTE>(next() >> 24); }
};

enum class Fill {
    Noise,     // every byte after the header, padding and spare bytes included
    Gradient,  // 24-bit ramps over the picture; table random
    Ramp,      // every byte value 0 .. 255 along a row in each channel; table likewise
    Few,       // a handful of colours (24-bit) or of indices below the count
};

inline HGLOBAL Picture(const DibSpec& shape, Fill fill, uint32_t seed, int few = 3) {
    HGLOBAL h = MakeDib(shape);
    const size_t size = GlobalSize(h);
    Gen g(seed);
    Edit(h, [&](BYTE* base) {
        const size_t table = shape.table >= 0 ? static_cast<size_t>(shape.table)
                             : shape.clr_used ? shape.clr_used
                                             : ((1u << (shape.bits & 31)) & 0x1FF);
        const size_t rows_at = 40 + 4 * table;
        for (size_t i = 40; i < (fill == Fill::Noise ? size : std::min(rows_at, size)); ++i)
            base[i] = fill == Fill::Ramp ? static_cast<BYTE>(((i - 40) / 4) * (((i - 40) % 4) * 2 + 1)) : g.byte();
        if (fill == Fill::Noise || shape.height <= 0 || shape.width <= 0) return;
        const DWORD stride = PaddedStride(shape.width, shape.bits);
        if (shape.bits == 24) {
            std::vector<BYTE> colours(3 * few);
            for (auto& c : colours) c = g.byte();
            for (LONG y = 0; y < shape.height; ++y)
                for (LONG x = 0; x < shape.width; ++x) {
                    BYTE* p = base + rows_at + static_cast<size_t>(y) * stride + 3 * x;
                    if (fill == Fill::Ramp) {
                        p[0] = static_cast<BYTE>(x);
                        p[1] = static_cast<BYTE>(255 - x);
                        p[2] = static_cast<BYTE>(x * 7 + y);
                    } else if (fill == Fill::Gradient) {
                        p[0] = static_cast<BYTE>(x * 255 / (shape.width > 1 ? shape.width - 1 : 1));
                        p[1] = static_cast<BYTE>(y * 255 / (shape.height > 1 ? shape.height - 1 : 1));
                        p[2] = static_cast<BYTE>((x + y) * 7);
                    } else {
                        std::memcpy(p, &colours[3 * (g.next() % few)], 3);
                    }
                }
        } else {
            // Indices below the colour count, packed as the depth wants.
            const unsigned count = static_cast<unsigned>(table ? table : 1);
            for (LONG y = 0; y < shape.height; ++y) {
                BYTE* row = base + rows_at + static_cast<size_t>(y) * stride;
                for (LONG x = 0; x < shape.width; ++x) {
                    const unsigned v = (fill == Fill::Gradient ? static_cast<unsigned>(x + y)
                                        : fill == Fill::Ramp   ? static_cast<unsigned>(x + y * shape.width)
                                                               : g.next()) %
                                       count;
                    const unsigned bit = static_cast<unsigned>(x) * shape.bits;
                    const unsigned shift = 8 - shape.bits - bit % 8;
                    row[bit / 8] = static_cast<BYTE>((row[bit / 8] & ~(((1u << shape.bits) - 1) << shift)) | (v << shift));
                }
            }
        }
    });
    return h;
}

struct Input {
    std::string label;
    std::function<HGLOBAL()> make;
    bool valid24 = false;  // a well-formed 24-bit picture the effects may work on
};

inline DibSpec Shape(LONG w, LONG h, WORD bits) {
    DibSpec s;
    s.width = w;
    s.height = h;
    s.bits = bits;
    return s;
}

template <class Edit>
inline DibSpec With(DibSpec s, Edit e) {
    e(s);
    return s;
}

// A DIB whose header is edited after it was built for other sizes.
inline HGLOBAL Patched(const DibSpec& shape, uint32_t seed, const std::function<void(BITMAPINFOHEADER&)>& patch) {
    HGLOBAL h = Picture(shape, Fill::Noise, seed);
    Edit(h, [&](BYTE* p) { patch(*reinterpret_cast<BITMAPINFOHEADER*>(p)); });
    return h;
}

inline std::vector<Input> Inputs() {
    std::vector<Input> in;
    auto pic = [&](std::string label, DibSpec s, Fill f, uint32_t seed, bool valid24 = false, int few = 3) {
        in.push_back({std::move(label), [=] { return Picture(s, f, seed, few); }, valid24});
    };
    // Well-formed 24-bit pictures.
    pic("24-1x1-noise", Shape(1, 1, 24), Fill::Noise, 1, true);
    pic("24-5x2-noise", Shape(5, 2, 24), Fill::Noise, 2, true);
    pic("24-5x2-sizeimage0", With(Shape(5, 2, 24), [](DibSpec& s) { s.size_image = 0; }), Fill::Noise, 3, true);
    pic("24-7x3-noise", Shape(7, 3, 24), Fill::Noise, 4, true);
    pic("24-16x9-gradient", Shape(16, 9, 24), Fill::Gradient, 5, true);
    pic("24-33x17-few3", Shape(33, 17, 24), Fill::Few, 6, true);
    pic("24-20x12-few40", Shape(20, 12, 24), Fill::Few, 7, true, 40);
    pic("24-64x48-noise", Shape(64, 48, 24), Fill::Noise, 8, true);
    pic("24-40x30-gradient", Shape(40, 30, 24), Fill::Gradient, 9, true);
    pic("24-3x2-extra9", With(Shape(3, 2, 24), [](DibSpec& s) { s.extra = 9; }), Fill::Noise, 10, true);
    pic("24-256x2-ramp", Shape(256, 2, 24), Fill::Ramp, 12, true);
    pic("24-6x4-clrused7", With(Shape(6, 4, 24), [](DibSpec& s) { s.clr_used = 7; }), Fill::Gradient, 11, true);
    // Palette pictures.
    pic("8-4x3-noise", Shape(4, 3, 8), Fill::Noise, 20);
    pic("8-9x5-clrused20", With(Shape(9, 5, 8), [](DibSpec& s) { s.clr_used = 20; }), Fill::Few, 21);
    pic("8-13x7-gradient", Shape(13, 7, 8), Fill::Gradient, 22);
    pic("8-1x1-noise", Shape(1, 1, 8), Fill::Noise, 23);
    pic("8-16x16-ramp", Shape(16, 16, 8), Fill::Ramp, 24);
    pic("4-3x2-noise", Shape(3, 2, 4), Fill::Noise, 30);
    pic("4-9x4-clrused5", With(Shape(9, 4, 4), [](DibSpec& s) { s.clr_used = 5; }), Fill::Few, 31);
    pic("4-16x3-gradient", Shape(16, 3, 4), Fill::Gradient, 32);
    pic("1-9x2-noise", Shape(9, 2, 1), Fill::Noise, 40);
    pic("1-32x3-noise", Shape(32, 3, 1), Fill::Noise, 41);
    pic("1-17x5-extra3", With(Shape(17, 5, 1), [](DibSpec& s) { s.extra = 3; }), Fill::Noise, 42);
    pic("16-4x2-noise", With(Shape(4, 2, 16), [](DibSpec& s) { s.table = 0; }), Fill::Noise, 50);
    // Handles and headers that must be refused.
    in.push_back({"null", [] { return HGLOBAL{}; }});
    in.push_back({"block12", [] { return GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 12); }});
    in.push_back({"block0", [] { return GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 0); }});
    pic("8-table-short", With(Shape(1, 1, 8), [](DibSpec& s) { s.table = 2; }), Fill::Noise, 60);
    in.push_back({"24-rows-short", [] {
                      return Patched(Shape(4, 2, 24), 61, [](BITMAPINFOHEADER& b) {
                          b.biHeight = 100;
                          b.biSizeImage = 1200;
                      });
                  }});
    in.push_back({"24-width-negative", [] { return Patched(Shape(3, 2, 24), 62, [](BITMAPINFOHEADER& b) { b.biWidth = -3; }); }});
    in.push_back({"24-height-negative", [] { return Patched(Shape(3, 2, 24), 63, [](BITMAPINFOHEADER& b) { b.biHeight = -2; }); }});
    in.push_back({"24-width-0", [] { return Patched(Shape(3, 2, 24), 64, [](BITMAPINFOHEADER& b) { b.biWidth = 0; }); }});
    in.push_back({"24-height-0", [] { return Patched(Shape(3, 2, 24), 65, [](BITMAPINFOHEADER& b) { b.biHeight = 0; }); }});
    in.push_back({"24-width-huge", [] { return Patched(Shape(3, 2, 24), 66, [](BITMAPINFOHEADER& b) { b.biWidth = 0x40000001; }); }});
    in.push_back({"24-clrused-huge", [] { return Patched(Shape(3, 2, 24), 67, [](BITMAPINFOHEADER& b) { b.biClrUsed = 0x40000000; }); }});
    in.push_back({"24-sizeimage-negative", [] { return Patched(Shape(5, 2, 24), 68, [](BITMAPINFOHEADER& b) { b.biSizeImage = 0xFFFFFFF0u; }); }});
    pic("24-bisize12", With(Shape(3, 2, 24), [](DibSpec& s) { s.header_size = 12; }), Fill::Noise, 69);
    pic("8-rle", With(Shape(4, 2, 8), [](DibSpec& s) { s.compression = 1; }), Fill::Noise, 70);
    pic("4-rle", With(Shape(4, 2, 4), [](DibSpec& s) { s.compression = 2; }), Fill::Noise, 71);
    pic("24-compressed", With(Shape(4, 2, 24), [](DibSpec& s) { s.compression = 1; }), Fill::Noise, 72);
    pic("1-bisize12", With(Shape(9, 2, 1), [](DibSpec& s) { s.header_size = 12; }), Fill::Noise, 73);
    return in;
}

// ---- the table -----------------------------------------------------------

class Table {
public:
    Table(Resolver resolve, std::FILE* out) : resolve_(resolve), out_(out) {}
    int lines() const { return lines_; }

    // One call: `body(fn)` makes it and describes the result.
    template <class F, class Body>
    void call(const char* name, const std::string& label, Body&& body) {
        std::string line = std::string(name) + " " + label;
        F fn = reinterpret_cast<F>(resolve_(name));
        if (!fn) {
            line += " absent";
        } else {
            Observe obs;
            line += ' ';
            line += body(fn);
            line += obs.finish();
        }
        std::fprintf(out_, "%s\n", line.c_str());
        std::fflush(out_);
        ++lines_;
    }

    // A line of its own, for what is no export (the library's maths).
    void line(const std::string& text) {
        std::fprintf(out_, "%s\n", text.c_str());
        std::fflush(out_);
        ++lines_;
    }

private:
    Resolver resolve_;
    std::FILE* out_;
    int lines_ = 0;
};

#define CALL(name, label, ...) t.call<decltype(&::name)>(#name, label, __VA_ARGS__)

// Runs `use(handle)` on a fresh input, then describes the input as it is
// left and frees it.
template <class Use>
inline std::string OnInput(const Input& in, Use&& use) {
    HGLOBAL h = in.make();
    std::string s = use(h);
    if (h) {
        s += " in=" + BlockDigest(h);
        GlobalFree(h);
    }
    return s;
}

inline std::string Int(long long v) { return "ret=" + std::to_string(v); }
// Areas for a picture of w x h, top-down with right and bottom exclusive.
inline std::vector<std::pair<std::string, RECT>> Areas(LONG w, LONG h) {
    std::vector<std::pair<std::string, RECT>> a = {{"whole", RECT{0, 0, w, h}}};
    if (w >= 3 && h >= 3) {
        a.push_back({"inner", RECT{1, 1, w - 1, h - 1}});
        a.push_back({"column", RECT{w / 2, 0, w / 2 + 1, h}});
        a.push_back({"corner", RECT{0, h / 2, w / 2, h}});
    }
    a.push_back({"empty", RECT{0, 0, 0, 0}});
    return a;
}

// ---- device bitmaps, drawing, transitions ----------------------------------

// Type, size, row length and depth of a device bitmap, and its bits.
inline std::string BitmapDigest(HBITMAP b) {
    if (!b) return "null";
    BITMAP bm{};
    if (GetObjectA(b, sizeof bm, &bm) == 0) return "invalid";
    std::vector<BYTE> bytes(static_cast<size_t>(bm.bmWidthBytes) * (bm.bmHeight > 0 ? bm.bmHeight : 0));
    const LONG got = bytes.empty() ? 0 : GetBitmapBits(b, static_cast<LONG>(bytes.size()), bytes.data());
    Fnv f;
    f.add(bytes.data(), got > 0 ? static_cast<size_t>(got) : 0);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%d,%dx%d,%d,%dx%d:%d:", static_cast<int>(bm.bmType), static_cast<int>(bm.bmWidth),
                  static_cast<int>(bm.bmHeight), static_cast<int>(bm.bmWidthBytes), bm.bmPlanes, bm.bmBitsPixel,
                  static_cast<int>(got));
    return buf + f.hex();
}

inline std::string PaletteDigest(HPALETTE pal) {
    if (!pal) return "null";
    WORD count = 0;
    if (GetObjectA(pal, sizeof count, &count) == 0) return "invalid";
    std::vector<PALETTEENTRY> entries(count);
    const UINT got = count ? GetPaletteEntries(pal, 0, count, entries.data()) : 0;
    Fnv f;
    f.add(entries.data(), got * sizeof(PALETTEENTRY));
    return std::to_string(count) + ":" + std::to_string(got) + ":" + f.hex();
}

// A 32-bit bitmap compatible with the screen, filled from a generated DIB.
inline HBITMAP ScreenBitmap(LONG w, LONG h, Fill fill, uint32_t seed) {
    HDC screen = GetDC(nullptr);
    HBITMAP b = CreateCompatibleBitmap(screen, w, h);
    HGLOBAL dib = Picture(Shape(w, h, 24), fill, seed);
    auto* p = static_cast<BYTE*>(GlobalLock(dib));
    SetDIBits(screen, b, 0, static_cast<UINT>(h), p + 40, reinterpret_cast<BITMAPINFO*>(p), DIB_RGB_COLORS);
    GlobalUnlock(dib);
    GlobalFree(dib);
    ReleaseDC(nullptr, screen);
    return b;
}

// A device bitmap of the given depth made from raw rows (padded to 2 bytes).
// The bits past the width stay 0: the system keeps no such bits (Wine
// clears them, the stand-in keeps them), and they are no pixel.
inline HBITMAP RawBitmap(LONG w, LONG h, UINT bits, uint32_t seed) {
    const size_t row = ((static_cast<size_t>(w) * bits + 15) / 16) * 2;
    std::vector<BYTE> data(row * static_cast<size_t>(h));
    Gen g(seed);
    const size_t used = static_cast<size_t>(w) * bits;
    for (size_t y = 0; y < static_cast<size_t>(h); ++y)
        for (size_t bit = 0; bit < used; bit += 8) {
            const size_t left = used - bit;
            const BYTE mask = left >= 8 ? 0xFF : static_cast<BYTE>(0xFF << (8 - left));
            data[y * row + bit / 8] = g.byte() & mask;
        }
    return CreateBitmap(w, h, 1, bits, data.data());
}

inline HPALETTE MakePalette(int count, uint32_t seed) {
    std::vector<BYTE> block(4 + 4 * static_cast<size_t>(count));
    auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = static_cast<WORD>(count);
    Gen g(seed);
    for (int i = 0; i < count; ++i) {
        PALETTEENTRY& e = lp->palPalEntry[i];
        e.peRed = g.byte();
        e.peGreen = g.byte();
        e.peBlue = g.byte();
        e.peFlags = 0;
    }
    return CreatePalette(lp);
}

inline bool Compressed(const Input& in) {
    return in.label.find("rle") != std::string::npos || in.label.find("compressed") != std::string::npos;
}

struct DeviceInput {
    std::string label;
    std::function<HBITMAP()> make;
};

inline std::vector<DeviceInput> DeviceInputs() {
    return {
        {"ddb32-7x5-noise", [] { return ScreenBitmap(7, 5, Fill::Noise, 100); }},
        {"ddb32-12x9-gradient", [] { return ScreenBitmap(12, 9, Fill::Gradient, 101); }},
        {"ddb1-9x3", [] { return RawBitmap(9, 3, 1, 102); }},
        // No 4- or 8-bit device bitmaps: the stand-in gives them the colours
        // of the palette selected where they are read or drawn, while the
        // system on a true-colour screen reads them through fixed tables.
        // The Windows harness checks the bitmap forms on them on its own.
        {"ddb-null", [] { return HBITMAP{}; }},
    };
}

struct PaletteInput {
    const char* label;
    int count;  // 0: no palette
};
inline const PaletteInput kPalettes[] = {{"pal-null", 0}, {"pal16", 16}, {"pal256", 256}};

// A memory context drawing into a 32-bit bitmap with a known picture.
class Target {
public:
    Target(LONG w, LONG h, Fill fill) {
        HDC screen = GetDC(nullptr);
        dc_ = CreateCompatibleDC(screen);
        ReleaseDC(nullptr, screen);
        bitmap_ = ScreenBitmap(w, h, fill, 200);
        old_ = SelectObject(dc_, bitmap_);
    }
    ~Target() {
        if (old_) SelectObject(dc_, old_);
        DeleteDC(dc_);
        DeleteObject(bitmap_);
    }
    HDC dc() const { return dc_; }
    // The picture as it now is.
    std::string digest() {
        SelectObject(dc_, old_);
        std::string d = BitmapDigest(bitmap_);
        SelectObject(dc_, bitmap_);
        return " target=" + d;
    }

private:
    HDC dc_;
    HBITMAP bitmap_;
    HGDIOBJ old_;
};

// Runs a bitmap form on a fresh bitmap; describes its answer, whether the
// caller's handle was replaced, and the new bitmap.
template <class Form>
inline std::string OnBitmap(const DeviceInput& in, const PaletteInput& pal, Form&& form) {
    HBITMAP original = in.make();
    HPALETTE hpal = pal.count ? MakePalette(pal.count, 300 + pal.count) : nullptr;
    HBITMAP h = original;
    HPALETTE p = hpal;
    const int ret = form(&h, &p);
    std::string s = "ret=" + std::to_string(ret);
    if (h == original)
        s += " bitmap=kept";
    else
        s += " bitmap=" + BitmapDigest(h);
    if (p != hpal) s += " palette=" + PaletteDigest(p);
    s += " source=" + BitmapDigest(original);
    if (h != original && h) DeleteObject(h);
    if (p != hpal && p) DeleteObject(p);
    if (original) DeleteObject(original);
    if (hpal) DeleteObject(hpal);
    return s;
}


// The families, one source each.
void CoreCalls(Table& t, const std::vector<Input>& inputs);
void ConversionCalls(Table& t, const std::vector<Input>& inputs);
void ToneCalls(Table& t, const std::vector<Input>& inputs);
void FilterCalls(Table& t, const std::vector<Input>& inputs);
void DeviceCalls(Table& t, const std::vector<Input>& inputs);
void GeometryCalls(Table& t, const std::vector<Input>& inputs);
void DisplacementCalls(Table& t, const std::vector<Input>& inputs);
void ColourCalls(Table& t, const std::vector<Input>& inputs);
void MosaicCalls(Table& t, const std::vector<Input>& inputs);
void DistortCalls(Table& t, const std::vector<Input>& inputs);
void ArtisticCalls(Table& t, const std::vector<Input>& inputs);
void MathsCalls(Table& t, const std::vector<Input>& inputs);

}  // namespace crossbuild
