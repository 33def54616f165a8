// Reading a fuzzer's bytes: a fixed-size prefix of choices and parameters,
// then the payload.  Missing bytes read as 0.
#pragma once

#include "platform/platform.h"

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

}  // namespace fuzz
