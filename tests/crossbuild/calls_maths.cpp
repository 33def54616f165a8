// Cross-build calls: the library's own maths functions, called directly (they
// are no exports), on arguments of the effects' ranges, far out and special.
#include "crossbuild/calls_maths.h"

#include "core/maths.h"
#include "crossbuild/table.h"

#include <cstring>
#include <limits>

namespace crossbuild {

namespace {

// Feeds the maths functions random and special arguments and reduces each batch of results to a
// count and a hash of their bits. One generator with a fixed seed runs through all the random
// batches, so each batch depends on how many numbers the earlier ones drew. Adding, removing or
// reordering a random batch therefore changes the random lines after it.
constexpr double kInf = std::numeric_limits<double>::infinity();

double FromBits(uint64_t u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// Arguments from integers only, so that both builds make the same ones.
struct Args {
    Gen g;
    explicit Args(uint32_t seed) : g(seed) {}
    // With 32-bit draws, one gives the upper 32 bits and the other, cut to 21, the lower ones.
    // That makes 53 bits, which a double holds exactly, so the result stays below 1.
    double unit() { return static_cast<double>(g.next()) * 0x1p-32 + static_cast<double>(g.next() >> 11) * 0x1p-53; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
    double any() {
        // Draws again on NaN and the infinities, about one pattern in 2048; kSpecial covers those.
        for (;;) {
            const double x = FromBits((static_cast<uint64_t>(g.next()) << 32) | g.next());
            if (x == x && x != kInf && x != -kInf) return x;
        }
    }
};

// Holds both zeros, subnormals, the doubles nearest to pi/2 and pi, values near the limits of exp,
// and the neighbours of 1. Two-argument functions get each pairing, 625 in all.
const double kSpecial[] = {0.0, -0.0, 0x1p-1074, -0x1p-1074, 0x1p-1022, 0x1p-30, 0.5, -0.5, 1.0, -1.0,
                           2.0, -3.0, 10.0, 0x1.921fb54442d18p+0, 0x1.921fb54442d18p+1, 0x1p20,
                           709.78, -745.13, 1e22, 0x1.fffffffffffffp+1023, kInf, -kInf,
                           std::numeric_limits<double>::quiet_NaN(), 1 - 0x1p-53, 1 + 0x1p-52};

struct Digest {
    Fnv f;
    int n = 0;
    void add(double v) {
        if (v != v) v = std::numeric_limits<double>::quiet_NaN();  // one NaN pattern: the sign of NaN is free
        // Hashes the bits and not the value, so 0.0 and -0.0 count as different results.
        f.add(&v, sizeof v);
        ++n;
    }
    std::string text() const { return std::to_string(n) + ":" + f.hex(); }
};

using Unary = double (*)(double);
using Binary = double (*)(double, double);

// When any is true, lo and hi are ignored.
std::string One(Unary fn, Args& a, double lo, double hi, bool any) {
    Digest d;
    for (int i = 0; i < 2000; ++i) d.add(fn(any ? a.any() : a.uniform(lo, hi)));
    return d.text();
}

std::string Two(Binary fn, Args& a, double lo1, double hi1, double lo2, double hi2, bool integers) {
    Digest d;
    for (int i = 0; i < 2000; ++i) {
        double x = a.uniform(lo1, hi1), y = a.uniform(lo2, hi2);
        if (integers) {
            // The cast cuts towards zero: 4096.9 becomes 4096 and -0.7 becomes 0.
            x = static_cast<double>(static_cast<int>(x));
            y = static_cast<double>(static_cast<int>(y));
        }
        d.add(fn(x, y));
    }
    return d.text();
}

}  // namespace

std::vector<std::string> MathsDigests() {
    std::vector<std::string> lines;
    Args a(77);
    const struct {
        const char* name;
        Unary fn;
        double lo, hi;
    } unary[] = {{"sin", tk::sin, -20, 20}, {"cos", tk::cos, -20, 20}, {"atan", tk::atan, -20, 20},
                 {"acos", tk::acos, -1, 1}, {"exp", tk::exp, -50, 50}};
    for (const auto& u : unary) {
        const std::string name = std::string("maths.") + u.name;
        lines.push_back(name + " range " + One(u.fn, a, u.lo, u.hi, false));
        lines.push_back(name + " any " + One(u.fn, a, 0, 0, true));
        Digest d;
        for (double x : kSpecial) d.add(u.fn(x));
        lines.push_back(name + " special " + d.text());
    }
    // Reaches just past both ends, where exp underflows to zero and overflows to infinity.
    lines.push_back("maths.exp edges " + One(tk::exp, a, -745.2, 709.8, false));
    lines.push_back("maths.atan2 offsets " + Two(tk::atan2, a, -4096, 4097, -4096, 4097, true));
    lines.push_back("maths.atan2 doubles " + Two(tk::atan2, a, -1000, 1000, -1000, 1000, false));
    lines.push_back("maths.pow gamma " + Two(tk::pow, a, 0, 1, 0.1, 10, false));
    lines.push_back("maths.pow pinch " + Two(tk::pow, a, 0, 2, 0, 4, false));
    // Whole exponents keep pow defined for the negative bases in this range.
    lines.push_back("maths.pow integers " + Two(tk::pow, a, -20, 20, -200, 200, true));
    for (const auto& [name, fn] : {std::pair<const char*, Binary>{"atan2", tk::atan2}, {"pow", tk::pow}}) {
        Digest d;
        for (double x : kSpecial)
            for (double y : kSpecial) d.add(fn(x, y));
        lines.push_back(std::string("maths.") + name + " special " + d.text());
    }
    return lines;
}

void MathsCalls(Table& t, const std::vector<Input>& inputs) {
    (void)inputs;
    for (const std::string& line : MathsDigests()) t.line(line);
}

}  // namespace crossbuild
