// Helpers shared by the tests: building packed DIBs, reading blocks back,
// capturing message boxes and dialog updates.
#pragma once

#include "platform/platform.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// Colour-table entries of a DIB whose biClrUsed is 0, listed by depth: 2,
// 16 and 256 for 1, 4 and 8 bits, none for deeper pictures.
DWORD DefaultTableEntries(WORD bits);

struct DibSpec {
    LONG width = 1;
    LONG height = 1;
    WORD bits = 24;
    DWORD clr_used = 0;         // written into biClrUsed
    long long table = -1;       // colour-table entries in the block; -1: biClrUsed, else DefaultTableEntries
    long long size_image = -1;  // biSizeImage; -1: padded stride x height
    DWORD compression = 0;
    DWORD header_size = 40;
    size_t extra = 0;           // spare bytes after the rows
};

// A zero-filled packed DIB; the caller frees it (or uses DibGuard).
HGLOBAL MakeDib(const DibSpec& layout);

// A 24-bit DIB whose pixel (x, y) (bottom-up) has bytes fill(x, y) -> {b, g, r}.
HGLOBAL MakeDib24(LONG w, LONG h, const std::function<void(LONG x, LONG y, BYTE* bgr)>& fill);

// Whole block as bytes.
std::vector<BYTE> Bytes(HGLOBAL h);
BITMAPINFOHEADER Header(HGLOBAL h);
// Offset of the first pixel row: after biClrUsed entries, else DefaultTableEntries.
size_t BitsOffset(HGLOBAL h);
// Pointer into a block for direct edits (locks and unlocks around f).
void Edit(HGLOBAL h, const std::function<void(BYTE* base)>& f);

inline DWORD PaddedStride(LONG w, int bits) { return ((static_cast<DWORD>(w) * bits + 31) >> 5) << 2; }

// Frees a block at scope end.
struct DibGuard {
    HGLOBAL h;
    explicit DibGuard(HGLOBAL hh) : h(hh) {}
    ~DibGuard() {
        if (h) GlobalFree(h);
    }
    DibGuard(const DibGuard&) = delete;
    DibGuard& operator=(const DibGuard&) = delete;
    operator HGLOBAL() const { return h; }
};

// Deletes a graphics object at scope end.
template <class H>
struct GdiGuard {
    H h;
    explicit GdiGuard(H hh) : h(hh) {}
    ~GdiGuard() {
        if (h) DeleteObject(h);
    }
    GdiGuard(const GdiGuard&) = delete;
    GdiGuard& operator=(const GdiGuard&) = delete;
    operator H() const { return h; }
};

// Records every message box while alive.
struct BoxRecorder {
    struct Box {
        std::string text, caption;
        UINT style;
    };
    BoxRecorder();
    ~BoxRecorder();
    std::vector<Box> boxes;
    std::vector<std::string> texts() const;
};

// Records every dialog control update while alive.
struct DialogRecorder {
    struct Update {
        HWND dialog;
        int control;
        std::string text;
    };
    DialogRecorder();
    ~DialogRecorder();
    std::vector<Update> updates;
    std::vector<std::string> texts_of(int control) const;
};

}  // namespace testing_support
