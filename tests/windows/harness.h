// A small test harness for the Windows module under Wine: registered test
// functions, checks that print what differed, and the module's exports
// taken by their plain names.
#pragma once

#include <windows.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>

namespace harness {

using TestFn = void (*)();
struct Registrar {
    Registrar(const char* family, const char* name, TestFn fn);
};

// Records a failed check (file, line, what) and keeps going.
void Fail(const char* file, int line, const std::string& what);

// The module under test, loaded once with LoadLibraryA.
HMODULE Module();

// An export by its plain name; a missing one fails the running test.
FARPROC Raw(const char* name);
template <class F>
F Export(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(Raw(name)));
}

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

}  // namespace harness

#define TK_CAT2(a, b) a##b
#define TK_CAT(a, b) TK_CAT2(a, b)
#define TEST_CASE(family, name)                                                   \
    static void family##_##name();                                                \
    static harness::Registrar TK_CAT(reg_, __LINE__)(#family, #name, family##_##name); \
    static void family##_##name()

#define CHECK(cond)                                               \
    do {                                                          \
        if (!(cond)) harness::Fail(__FILE__, __LINE__, #cond);    \
    } while (0)

#define CHECK_EQ(a, b)                                                                                   \
    do {                                                                                                 \
        const auto& tk_a = (a);                                                                          \
        const auto& tk_b = (b);                                                                          \
        if (!(tk_a == tk_b))                                                                             \
            harness::Fail(__FILE__, __LINE__,                                                            \
                          std::string(#a " == " #b ": ") + harness::Show(tk_a) + " vs " + harness::Show(tk_b)); \
    } while (0)

// Stops the running test when the condition fails.
#define REQUIRE(cond)                                             \
    do {                                                          \
        if (!(cond)) {                                            \
            harness::Fail(__FILE__, __LINE__, #cond);             \
            return;                                               \
        }                                                         \
    } while (0)

// The export `name` of the module, typed by its declaration in teskor32.h.
#define EXPORT(name) harness::Export<decltype(&::name)>(#name)
