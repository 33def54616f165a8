// The calling convention as other compilers' programs use it: exports are
// called with a stack aligned to 4 bytes only (what 32-bit Windows
// guarantees), so SSE code in the module must not rely on more.  Each call
// here is made by hand with the stack skewed and must give the bytes of an
// ordinary call; a __stdcall export also removes its own arguments.
#include "harness.h"
#include "support/dib_builder.h"

#include <type_traits>
#include <vector>

using namespace testing_support;

namespace {

// Calls the __stdcall function fn with n 32-bit arguments (args[0] first)
// with the stack pointer skew bytes below a 16-byte boundary before the
// arguments are pushed; returns EAX and whether the callee removed exactly
// its arguments.
uintptr_t CallSkewed(void* fn, const uintptr_t* args, unsigned n, unsigned skew, bool* popped) {
    uintptr_t result, actual, expected;
    const uintptr_t* list = args;
    unsigned count = n;
    asm volatile(
        "mov %%esp, %%esi\n\t"
        "and $-16, %%esp\n\t"
        "sub %%ecx, %%esp\n\t"
        "1:\n\t"
        "test %%edx, %%edx\n\t"
        "jz 2f\n\t"
        "dec %%edx\n\t"
        "push (%%edi,%%edx,4)\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "lea (%%esp,%%ebx,4), %%edi\n\t"  // where the stack must be afterwards
        "call *%%eax\n\t"
        "mov %%esp, %%ecx\n\t"
        "mov %%edi, %%edx\n\t"
        "mov %%esi, %%esp\n\t"
        : "=a"(result), "=c"(actual), "=d"(expected), "+D"(list)
        : "a"(fn), "d"(count), "c"(skew), "b"(n)
        : "esi", "memory", "cc");
    *popped = actual == expected;
    return result;
}

template <class T>
uintptr_t Word(T v) {
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<uintptr_t>(v);
    else
        return static_cast<uintptr_t>(v);
}
template <class... A>
std::vector<uintptr_t> Args(A... a) {
    return {Word(a)...};
}

TEST_CASE(Abi, ExportsRunOnFourByteAlignedStacks) {
    DibGuard src(MakeDib24(37, 23, [](LONG x, LONG y, BYTE* p) {
        p[0] = static_cast<BYTE>(x * 7 + y);
        p[1] = static_cast<BYTE>(y * 11);
        p[2] = static_cast<BYTE>(x * y);
    }));
    RECT area{0, 0, 37, 23};
    struct Case {
        const char* name;
        std::vector<uintptr_t> args;
    } cases[] = {
        {"Better", Args(src.h, 3, &area, 0)},
        {"Bled", Args(src.h, 35, &area, 0)},
        {"Blur", Args(src.h, 5, &area, 0)},
        {"Engrave", Args(src.h, 4, &area, 0)},
        {"GrayDIB", Args(src.h)},
        {"DIB24To4", Args(src.h)},
        {"DIB24To8", Args(src.h, 0)},
        {"CopyDIB", Args(src.h)},
    };
    for (const Case& c : cases) {
        void* fn = reinterpret_cast<void*>(harness::Raw(c.name));
        REQUIRE(fn);
        std::vector<BYTE> reference;
        for (unsigned skew : {0u, 4u, 8u, 12u}) {
            bool popped = false;
            auto out = reinterpret_cast<HGLOBAL>(CallSkewed(fn, c.args.data(), static_cast<unsigned>(c.args.size()), skew, &popped));
            DibGuard result(out);
            if (!popped) harness::Fail(__FILE__, __LINE__, std::string(c.name) + " left its arguments on the stack");
            if (!result.h) {
                harness::Fail(__FILE__, __LINE__, std::string(c.name) + " failed with skew " + std::to_string(skew));
                continue;
            }
            if (skew == 0)
                reference = Bytes(result);
            else if (Bytes(result) != reference)
                harness::Fail(__FILE__, __LINE__, std::string(c.name) + " differs with skew " + std::to_string(skew));
        }
    }
}

}  // namespace
