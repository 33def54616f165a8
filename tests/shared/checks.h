// Cases shared by the native tests and the Windows test program: the same
// source is compiled into both, reaching the library's exports directly
// (native) or through the loaded module (Windows), and reporting failed
// checks to whichever runner runs it.
#pragma once

#ifdef _WIN32
#include "harness.h"
#define SHARED_EXPORT(name) harness::Export<decltype(&::name)>(#name)
#else
#include "platform/platform.h"
#define SHARED_EXPORT(name) (&::name)
#endif

#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace shared_cases {

// Receives one failed check: source position and what differed.
using FailFn = void (*)(const char* file, int line, const std::string& what);

struct Case {
    const char* family;
    const char* name;
    void (*run)(FailFn fail);
};
// Every registered case, in registration order.
std::vector<Case>& All();
struct Registrar {
    Registrar(const char* family, const char* name, void (*run)(FailFn));
};

template <class T>
std::string Show(const T& v) {
    std::ostringstream s;
    if constexpr (std::is_pointer_v<T>)
        s << reinterpret_cast<const void*>(v);
    else if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, signed char> || std::is_same_v<T, char>)
        s << static_cast<int>(v);
    else
        s << v;
    return s.str();
}

// What the checks of a loop are about, put before every failure text.
std::string& Context();
struct Scope {
    std::string saved;
    explicit Scope(const std::string& what) : saved(Context()) { Context() = saved + what + ": "; }
    ~Scope() { Context() = saved; }
};

}  // namespace shared_cases

#define SHARED_CAT2(a, b) a##b
#define SHARED_CAT(a, b) SHARED_CAT2(a, b)
#define SHARED_CASE(family, name)                                                                  \
    static void family##_##name(shared_cases::FailFn fail);                                        \
    static shared_cases::Registrar SHARED_CAT(shared_reg_, __LINE__)(#family, #name, family##_##name); \
    static void family##_##name([[maybe_unused]] shared_cases::FailFn fail)

#define SHARED_CHECK(cond)                                                               \
    do {                                                                                 \
        if (!(cond)) fail(__FILE__, __LINE__, shared_cases::Context() + #cond);          \
    } while (0)

#define SHARED_CHECK_EQ(a, b)                                                                           \
    do {                                                                                                \
        const auto& sc_a = (a);                                                                         \
        const auto& sc_b = (b);                                                                         \
        if (!(sc_a == sc_b))                                                                            \
            fail(__FILE__, __LINE__,                                                                    \
                 shared_cases::Context() + #a " == " #b ": " + shared_cases::Show(sc_a) + " vs " +      \
                     shared_cases::Show(sc_b));                                                         \
    } while (0)

// Stops the running case when the condition fails.
#define SHARED_REQUIRE(cond)                                                      \
    do {                                                                          \
        if (!(cond)) {                                                            \
            fail(__FILE__, __LINE__, shared_cases::Context() + #cond);            \
            return;                                                               \
        }                                                                         \
    } while (0)
