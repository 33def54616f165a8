// Reading a fuzzer's bytes: a fixed-size prefix of choices and parameters,
// then the payload.  Missing bytes read as 0.
#pragma once

#include "platform/platform.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace fuzz {

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    int32_t int32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(byte()) << (8 * i);
        return static_cast<int32_t>(v);
    }
    // The bytes not read yet.
    const uint8_t* rest() const { return data_ + (pos_ < size_ ? pos_ : size_); }
    size_t rest_size() const { return pos_ < size_ ? size_ - pos_ : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A movable block holding exactly the given bytes.
inline HGLOBAL Block(const uint8_t* bytes, size_t n) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, n);
    if (!h) return nullptr;
    if (n) {
        void* p = GlobalLock(h);
        std::memcpy(p, bytes, n);
        GlobalUnlock(h);
    }
    return h;
}

// A finding the sanitizers cannot see: something the call left behind.
inline void Require(bool ok) {
    if (!ok) std::abort();
}

// Frees what a call returned: a memory block, else a graphics object (the
// stand-in's handles of both kinds are distinct pointers).
inline void Free(void* h) {
    if (h && GlobalFree(static_cast<HGLOBAL>(h))) DeleteObject(static_cast<HGDIOBJ>(h));
}

inline short __cdecl Progress(int) { return 1; }

// A progress callback that cancels at its k-th call.
inline int g_calls_left = 0;
inline short __cdecl StopAfter(int) { return g_calls_left-- > 0 ? 1 : 0; }

// None, one that always goes on, or one that cancels after b / 4 calls.
inline ProgressProc ProgressFor(uint8_t b) {
    switch (b % 4) {
        case 0: return nullptr;
        case 1: return Progress;
        default: g_calls_left = b / 4; return StopAfter;
    }
}

// A size-like parameter bounded to keep one run fast: v modulo n with its
// sign, so that zero and negative values come through.
inline int Signed(int v, int n) { return v % n; }

// A real parameter: mostly v / scale, now and then a value no caller
// should pass (NaN, infinities, huge, the smallest normal, -0).
inline double Real(int v, double scale) {
    if ((static_cast<uint32_t>(v) >> 28) != 0xF) return v / scale;
    const double odd[] = {NAN, INFINITY, -INFINITY, 1e300, -1e300, -0.0, DBL_MIN, 4.0e9};
    return odd[v & 7];
}

// A small DIB of 8 or 24 bits with a grey table and patterned rows.
inline HGLOBAL SmallDib(int bits, LONG w, LONG h) {
    const size_t table = bits == 8 ? 256 * 4 : 0;
    const size_t stride = ((static_cast<size_t>(w) * bits + 31) / 32) * 4;
    const size_t size = 40 + table + stride * static_cast<size_t>(h);
    HGLOBAL d = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (!d) return nullptr;
    auto* p = static_cast<uint8_t*>(GlobalLock(d));
    auto* bi = reinterpret_cast<BITMAPINFOHEADER*>(p);
    bi->biSize = 40;
    bi->biWidth = w;
    bi->biHeight = h;
    bi->biPlanes = 1;
    bi->biBitCount = static_cast<WORD>(bits);
    for (size_t i = 0; i < table; ++i) p[40 + i] = static_cast<uint8_t>(i % 4 == 3 ? 0 : i / 4);
    for (size_t i = 40 + table; i < size; ++i) p[i] = static_cast<uint8_t>(i * 53 + 7);
    GlobalUnlock(d);
    return d;
}

}  // namespace fuzz
