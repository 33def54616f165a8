/*
 * Builds packed DIBs in movable global memory and reads or edits them under short locks, so a
 * block comes back with the lock count it had. A DibSpec can make the header disagree with the
 * block, which lets tests pose malformed pictures. The recorders at the end catch message boxes
 * and dialog updates through plain function handlers that reach the live recorder by a global
 * pointer.
 */
#include "support/dib_builder.h"

#include <cstring>
#include <stdexcept>

namespace testing_support {

DWORD DefaultTableEntries(WORD bits) {
    switch (bits) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
    }
}

HGLOBAL MakeDib(const DibSpec& s) {
    const DWORD stride = PaddedStride(s.width, s.bits);
    // Widened before multiplying so that a large picture does not wrap at 32 bits. A height of
    // zero or less gets no rows, though the header still stores it.
    const long long rows = static_cast<long long>(stride) * (s.height > 0 ? s.height : 0);
    long long entries = s.table;
    if (entries < 0) {
        entries = s.clr_used ? s.clr_used : DefaultTableEntries(s.bits);
    }
    // Always 40 bytes of header, whatever header_size claims. A 6 x 4 DIB at 8 bits takes 40 + 4 *
    // 256 + 8 * 4 = 1096 bytes.
    const size_t size = 40 + 4 * static_cast<size_t>(entries) + static_cast<size_t>(rows) + s.extra;
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (!h) throw std::runtime_error("GlobalAlloc failed");
    auto* bih = static_cast<BITMAPINFOHEADER*>(GlobalLock(h));
    bih->biSize = s.header_size;
    bih->biWidth = s.width;
    bih->biHeight = s.height;
    bih->biPlanes = 1;
    bih->biBitCount = s.bits;
    bih->biCompression = s.compression;
    bih->biSizeImage = s.size_image >= 0 ? static_cast<DWORD>(s.size_image) : static_cast<DWORD>(rows);
    bih->biXPelsPerMeter = 2953;
    bih->biYPelsPerMeter = 2953;
    bih->biClrUsed = s.clr_used;
    GlobalUnlock(h);
    return h;
}

HGLOBAL MakeDib24(LONG w, LONG h, const std::function<void(LONG, LONG, BYTE*)>& fill) {
    DibSpec s;
    s.width = w;
    s.height = h;
    HGLOBAL dib = MakeDib(s);
    const DWORD stride = PaddedStride(w, 24);
    // Rows start at 40 because a default spec has no colour table at 24 bits. Padding is never
    // passed to fill and stays zero: a row 5 pixels wide has 15 bytes and 1 of padding.
    Edit(dib, [&](BYTE* base) {
        for (LONG y = 0; y < h; ++y)
            for (LONG x = 0; x < w; ++x) fill(x, y, base + 40 + static_cast<size_t>(y) * stride + 3 * x);
    });
    return dib;
}

std::vector<BYTE> Bytes(HGLOBAL h) {
    std::vector<BYTE> out(GlobalSize(h));
    if (!out.empty()) {
        auto* p = static_cast<BYTE*>(GlobalLock(h));
        std::memcpy(out.data(), p, out.size());
        GlobalUnlock(h);
    }
    return out;
}

BITMAPINFOHEADER Header(HGLOBAL h) {
    BITMAPINFOHEADER bih;
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    std::memcpy(&bih, p, sizeof bih);
    GlobalUnlock(h);
    return bih;
}

// Goes by the header, not by the spec: 8 bits with biClrUsed 20 gives 40 + 80 = 120. A block built
// with a different explicit table count has its rows elsewhere.
size_t BitsOffset(HGLOBAL h) {
    BITMAPINFOHEADER bih = Header(h);
    const DWORD n = bih.biClrUsed ? bih.biClrUsed : DefaultTableEntries(bih.biBitCount);
    return 40 + 4 * static_cast<size_t>(n);
}

// The pointer is good only while f runs.
void Edit(HGLOBAL h, const std::function<void(BYTE*)>& f) {
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    f(p);
    GlobalUnlock(h);
}

#ifndef _WIN32
// The recorders of the stand-in; the Windows harness (tests/windows) records
// the real boxes and dialogs itself.
namespace {
BoxRecorder* g_boxes = nullptr;
DialogRecorder* g_dialog = nullptr;
int OnBox(const char* text, const char* caption, UINT style) {
    if (g_boxes) g_boxes->boxes.push_back({text, caption, style});
    // Answers as if OK had been pressed, so the code under test carries on.
    return IDOK;
}
void OnDialog(HWND d, int control, const char* text) {
    if (g_dialog) g_dialog->updates.push_back({d, control, text});
}
}  // namespace

// One recorder at a time: a second one takes over the boxes, and when either ends, recording
// stops.
BoxRecorder::BoxRecorder() {
    g_boxes = this;
    SetMessageBoxHandler(OnBox);
}
BoxRecorder::~BoxRecorder() {
    // The handler goes first, then the pointer, so no box reaches a recorder that is gone.
    SetMessageBoxHandler(nullptr);
    g_boxes = nullptr;
}
std::vector<std::string> BoxRecorder::texts() const {
    std::vector<std::string> t;
    for (auto& b : boxes) t.push_back(b.text);
    return t;
}

DialogRecorder::DialogRecorder() {
    g_dialog = this;
    SetDialogUpdateHandler(OnDialog);
}
DialogRecorder::~DialogRecorder() {
    SetDialogUpdateHandler(nullptr);
    g_dialog = nullptr;
}
// Matches the control number in any dialog and keeps the order in which the updates came.
std::vector<std::string> DialogRecorder::texts_of(int control) const {
    std::vector<std::string> t;
    for (auto& u : updates)
        if (u.control == control) t.push_back(u.text);
    return t;
}
#endif

}  // namespace testing_support
