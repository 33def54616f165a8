// No exception leaves an export: a C or Windows caller cannot take one.
// Memory running out inside a call ends it with the export's failure value;
// the scope guards of the call free what it made on the way out.
#pragma once

template <class R, class F>
R Guarded(R failure, F&& f) noexcept {
    try {
        return f();
    } catch (...) {
        return failure;
    }
}
