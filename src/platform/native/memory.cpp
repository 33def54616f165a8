// Global memory blocks of the stand-in: a handle owns one resizable,
// zero-filled byte block, reached between GlobalLock and GlobalUnlock.
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/uio.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace {

struct Block {
    size_t size;
    unsigned locks;
    unsigned flags;
    unsigned char* data;
    size_t capacity;  // bytes allocated at data (at least size, never 0)
};

// A 32-bit process cannot hold a block of 2 GiB; refusing such sizes keeps
// the two builds alike.
constexpr size_t kMaxBlock = 0x7FFFFFFFu;

std::mutex g_lock;
std::unordered_set<Block*>& Live() {
    static std::unordered_set<Block*> s;
    return s;
}
std::unordered_map<const void*, Block*>& ByData() {
    static std::unordered_map<const void*, Block*> m;
    return m;
}

// Allocation failures on demand, for the library's tests: the first n
// allocations succeed and the rest fail; n < 0 fails none.
std::atomic<long> g_allocations_left{-1};
bool FailThisAllocation() {
    long left = g_allocations_left.load();
    while (left >= 0) {
        if (left == 0) return true;
        if (g_allocations_left.compare_exchange_weak(left, left - 1)) return false;
    }
    return false;
}

// Large blocks freed recently, kept for the next large allocations: fresh
// memory of that size costs the kernel a zeroed page per 4 KB on first
// touch, which dominated copies and effects on big pictures.  A spare is
// taken for a request of at least half its capacity.
constexpr size_t kSpareMin = size_t{1} << 20;
constexpr size_t kSpareBytes = size_t{512} << 20;
struct Spare {
    unsigned char* data = nullptr;
    size_t capacity = 0;
};
Spare g_spares[4];

unsigned char* TakeSpare(size_t bytes, size_t* capacity) {
    if (bytes < kSpareMin) return nullptr;
    Spare* best = nullptr;
    for (Spare& s : g_spares)
        if (s.data && s.capacity >= bytes && s.capacity / 2 <= bytes && (!best || s.capacity < best->capacity)) best = &s;
    if (!best) return nullptr;
    unsigned char* data = best->data;
    *capacity = best->capacity;
    *best = Spare{};
    return data;
}

void Release(unsigned char* data, size_t capacity) {
    if (capacity >= kSpareMin && capacity <= kSpareBytes) {
        size_t kept = capacity;
        for (const Spare& s : g_spares) kept += s.capacity;
        // Room by dropping the largest spares first.
        while (kept > kSpareBytes || std::all_of(std::begin(g_spares), std::end(g_spares), [](const Spare& s) { return s.data; })) {
            Spare* largest = std::max_element(std::begin(g_spares), std::end(g_spares),
                                              [](const Spare& a, const Spare& b) { return a.capacity < b.capacity; });
            kept -= largest->capacity;
            std::free(largest->data);
            *largest = Spare{};
        }
        for (Spare& s : g_spares)
            if (!s.data) {
                s = Spare{data, capacity};
                return;
            }
    }
    std::free(data);
}

Block* Find(HGLOBAL h) {
    auto* b = static_cast<Block*>(h);
    return Live().count(b) ? b : nullptr;
}

}  // namespace

extern "C" {

HGLOBAL GlobalAlloc(UINT flags, size_t bytes) {
    if (bytes > kMaxBlock || FailThisAllocation()) return nullptr;
    size_t capacity = bytes ? bytes : 1;
    unsigned char* data;
    {
        std::lock_guard<std::mutex> g(g_lock);
        data = TakeSpare(bytes, &capacity);
    }
    if (data) {
        if (flags & GMEM_ZEROINIT) std::memset(data, 0, bytes);
    } else {
        // Without GMEM_ZEROINIT the caller overwrites the block: no fill.
        data = static_cast<unsigned char*>((flags & GMEM_ZEROINIT) ? std::calloc(capacity, 1) : std::malloc(capacity));
    }
    if (!data) return nullptr;
    auto* b = new (std::nothrow) Block{bytes, 0, flags, data, capacity};
    if (!b) {
        std::free(data);
        return nullptr;
    }
    // Registered in both tables or in neither.
    std::lock_guard<std::mutex> g(g_lock);
    try {
        Live().insert(b);
        try {
            ByData()[data] = b;
        } catch (...) {
            Live().erase(b);
            throw;
        }
    } catch (...) {
        std::free(data);
        delete b;
        return nullptr;
    }
    return b;
}

HGLOBAL GlobalReAlloc(HGLOBAL h, size_t bytes, UINT flags) {
    if (bytes > kMaxBlock || FailThisAllocation()) return nullptr;
    std::lock_guard<std::mutex> g(g_lock);
    Block* b = Find(h);
    if (!b) return nullptr;
    // The block's entry in the address table is moved to the new address,
    // never allocated anew; the reserve keeps reinsertion from rehashing.
    try {
        ByData().reserve(ByData().size() + 1);
    } catch (...) {
        return nullptr;
    }
    auto node = ByData().extract(b->data);
    auto* data = static_cast<unsigned char*>(std::realloc(b->data, bytes ? bytes : 1));
    if (!data) {
        ByData().insert(std::move(node));
        return nullptr;
    }
    // New bytes are always zero: every block of the library is zero-filled.
    if (bytes > b->size) std::memset(data + b->size, 0, bytes - b->size);
    b->data = data;
    b->size = bytes;
    b->capacity = bytes ? bytes : 1;
    b->flags = (b->flags & ~GMEM_ZEROINIT) | (flags & GMEM_MOVEABLE) | (b->flags & GMEM_MOVEABLE);
    node.key() = data;
    ByData().insert(std::move(node));
    return b;
}

void* GlobalLock(HGLOBAL h) {
    std::lock_guard<std::mutex> g(g_lock);
    Block* b = Find(h);
    if (!b) return nullptr;
    // As on Windows, a movable block of zero bytes is discarded: no pointer.
    if (b->size == 0 && (b->flags & GMEM_MOVEABLE)) return nullptr;
    ++b->locks;
    return b->data;
}

BOOL GlobalUnlock(HGLOBAL h) {
    std::lock_guard<std::mutex> g(g_lock);
    Block* b = Find(h);
    if (!b || b->locks == 0) return FALSE;
    --b->locks;
    return b->locks != 0;
}

size_t GlobalSize(HGLOBAL h) {
    std::lock_guard<std::mutex> g(g_lock);
    Block* b = Find(h);
    return b ? b->size : 0;
}

HGLOBAL GlobalFree(HGLOBAL h) {
    std::lock_guard<std::mutex> g(g_lock);
    Block* b = Find(h);
    if (!b) return h;
    ByData().erase(b->data);
    Live().erase(b);
    Release(b->data, b->capacity);
    delete b;
    return nullptr;
}

HGLOBAL GlobalHandle(const void* p) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = ByData().find(p);
    return it == ByData().end() ? nullptr : it->second;
}

}  // extern "C"

void PlatformFailAllocationsAfter(long n) { g_allocations_left.store(n < 0 ? -1 : n); }

size_t PlatformLiveBlocks() {
    std::lock_guard<std::mutex> g(g_lock);
    return Live().size();
}

bool PlatformBlockSize(const void* p, size_t* size) {
    std::lock_guard<std::mutex> g(g_lock);
    auto it = ByData().find(p);
    if (it == ByData().end()) return false;
    *size = it->second->size;
    return true;
}

bool PlatformReadable(const void* p, size_t n) {
    if (!p) return false;
    if (n == 0) return true;
    // Reading our own memory through the kernel reports a fault as EFAULT
    // instead of raising a signal.
    unsigned char buf[256];
    const auto* src = static_cast<const unsigned char*>(p);
    while (n) {
        size_t part = n < sizeof buf ? n : sizeof buf;
        struct iovec local = {buf, part};
        struct iovec remote = {const_cast<unsigned char*>(src), part};
        ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
        if (got != static_cast<ssize_t>(part)) return false;
        src += part;
        n -= part;
    }
    return true;
}
