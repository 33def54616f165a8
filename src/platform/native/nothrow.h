// The stand-in's functions stand for Win32 calls, which never throw: memory
// running out inside one gives that function's failure value instead.
#pragma once

namespace standin {

template <class R, class F>
R NoThrow(R failure, F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        return failure;
    }
}

}  // namespace standin
