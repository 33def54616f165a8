// Accuracy of the library's elementary functions against MPFR: for each
// function and argument set, the largest error in ulps, the share of
// correctly rounded results and the share that differ from the C library's.
//   maths_accuracy [--count N] [--only NAME] [--seed S] [--verbose]
// N arguments per random set (default 20000); --verbose lists every result
// that is not correctly rounded.  Exits 1 when a result is more
// than 1 ulp off or fewer than 99.99 % of a set are correctly rounded.
#include "core/maths.h"
#include "libc_maths.h"

#include <gmp.h>
#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

// Measures each entry of a function table against a 160-bit reference and turns the tallies into
// an exit status. For each function, main has Sets build the named argument lists and feeds every
// pair to one Checker, which adds to a fresh Stats per list. Pass or fail is decided list by list,
// and the totals are only printed. One-argument functions travel through the same pair-based path
// with a second value of 0.0 that they ignore.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kMin = std::numeric_limits<double>::min();
constexpr double kTrue = std::numeric_limits<double>::denorm_min();

uint64_t Bits(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}
double FromBits(uint64_t u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}
// Bitwise, so +0 and -0 differ, while any two NaNs match whatever their payload.
bool Same(double a, double b) { return (a != a && b != b) || Bits(a) == Bits(b); }

using Mpfr1 = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
using Mpfr2 = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);

// The arity says which pointers may be called: 1 uses the members ending in 1, 2 those ending in
// 2, and the others are null.
struct Function {
    const char* name;
    int arity;
    double (*ours1)(double);
    double (*ours2)(double, double);
    double (*libc1)(double);
    double (*libc2)(double, double);
    Mpfr1 ref1;
    Mpfr2 ref2;
};


// Sets selects arguments by these names, so a new row needs a branch there, or it gets only the
// special values. A two-argument function must also be named in its test for two.
const Function kFunctions[] = {
    {"sin", 1, tk::sin, nullptr, libc_maths::Sin, nullptr, mpfr_sin, nullptr},
    {"cos", 1, tk::cos, nullptr, libc_maths::Cos, nullptr, mpfr_cos, nullptr},
    {"atan", 1, tk::atan, nullptr, libc_maths::Atan, nullptr, mpfr_atan, nullptr},
    {"atan2", 2, nullptr, tk::atan2, nullptr, libc_maths::Atan2, nullptr, mpfr_atan2},
    {"acos", 1, tk::acos, nullptr, libc_maths::Acos, nullptr, mpfr_acos, nullptr},
    {"exp", 1, tk::exp, nullptr, libc_maths::Exp, nullptr, mpfr_exp, nullptr},
    {"pow", 2, nullptr, tk::pow, nullptr, libc_maths::Pow, nullptr, mpfr_pow},
};

// The worst arguments stay 0, 0 while the largest error is 0.
struct Stats {
    uint64_t count = 0, correct = 0, libc_differs = 0;
    double max_ulp = 0;
    double worst_a = 0, worst_b = 0;
};

class Checker {
public:
    Checker() {
        // The list is variadic and ends at a null pointer, which needs the cast to be passed with
        // pointer type. 160 bits leave 107 beyond a double's 53, so rounding v_ once more to
        // double rarely differs from rounding the exact value.
        mpfr_inits2(160, x_, y_, v_, d_, static_cast<mpfr_ptr>(nullptr));
    }
    ~Checker() { mpfr_clears(x_, y_, v_, d_, static_cast<mpfr_ptr>(nullptr)); }

    bool verbose = false;

    void check(const Function& f, double a, double b, Stats& s) {
        const double ours = f.arity == 1 ? f.ours1(a) : f.ours2(a, b);
        const double libc = f.arity == 1 ? f.libc1(a) : f.libc2(a, b);
        // A double fits in 160 bits, so the reference sees exactly the argument the tested
        // functions got.
        mpfr_set_d(x_, a, MPFR_RNDN);
        mpfr_set_d(y_, b, MPFR_RNDN);
        if (f.arity == 1)
            f.ref1(v_, x_, MPFR_RNDN);
        else
            f.ref2(v_, x_, y_, MPFR_RNDN);
        // This conversion also yields infinity past the double range and rounds to the fewer bits
        // of a subnormal.
        const double rounded = mpfr_get_d(v_, MPFR_RNDN);
        ++s.count;
        if (!Same(libc, ours)) ++s.libc_differs;
        double err = 0;
        if (Same(ours, rounded)) {
            ++s.correct;
            // A correctly rounded result still has an error of up to half an ulp, so a perfect set
            // reports a maximum near 0.5, not 0. Zero, infinite and NaN references have no
            // exponent for Ulps to use and keep an error of 0.
            if (mpfr_number_p(v_) && !mpfr_zero_p(v_) && std::isfinite(ours)) err = Ulps(ours);
        } else if (ours != ours || rounded != rounded || !std::isfinite(ours)) {
            // Matching NaNs and infinities were accepted above, so here just one side is NaN or
            // our infinity is unwarranted. An infinite error fails the set.
            err = kInf;
        } else if (mpfr_zero_p(v_)) {
            err = ours == 0.0 ? 0.0 : kInf;  // a wrong sign of zero counts as wrong, not as an ulp
        } else {
            err = Ulps(ours);
        }
        if (verbose && !Same(ours, rounded))
            std::printf("  %s(%a, %a) = %a, correctly rounded %a\n", f.name, a, b, ours, rounded);
        // The strict comparison keeps the first of equally bad arguments.
        if (err > s.max_ulp) {
            s.max_ulp = err;
            s.worst_a = a;
            s.worst_b = b;
        }
    }

private:
    // |ours - v| in units of the last place of v (at least 2^-1074).
    double Ulps(double ours) {
        // Reads the v_ that check has just computed. MPFR's significands lie in [1/2, 1), so 1.0
        // has exponent 1 and its last place is 2^(1-53) = 2^-52. For v near 2^-1060 the formula
        // would give about 2^-1112, and the floor raises it to the subnormal spacing 2^-1074.
        const long e = std::max<long>(mpfr_get_exp(v_) - 53, -1074);
        mpfr_set_d(d_, ours, MPFR_RNDN);
        mpfr_sub(d_, d_, v_, MPFR_RNDN);
        mpfr_abs(d_, d_, MPFR_RNDN);
        mpfr_div_2si(d_, d_, e, MPFR_RNDN);
        return mpfr_get_d(d_, MPFR_RNDN);
    }
    mpfr_t x_, y_, v_, d_;
};

// ---- argument sets ---------------------------------------------------------

struct Rng {
    std::mt19937_64 g;
    explicit Rng(uint64_t seed) : g(seed) {}
    // Keeps the top 53 bits, which a double holds exactly, giving multiples of 2^-53 from 0 to 1 -
    // 2^-53.
    double unit() { return static_cast<double>(g() >> 11) * 0x1p-53; }
    double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
    // A finite double of any magnitude and sign.
    double any() {
        // Uniform over bit patterns, so every exponent is equally likely. About one draw in 2048
        // is an infinity or NaN and is repeated.
        for (;;) {
            const double x = FromBits(g());
            if (std::isfinite(x)) return x;
        }
    }
    // |x| of random exponent in [2^lo, 2^hi), random sign when asked.
    double magnitude(int lo, int hi, bool sign) {
        // Needs hi > lo, as the difference is the modulus.
        const int e = lo + static_cast<int>(g() % static_cast<uint64_t>(hi - lo));
        const double m = 1.0 + unit();
        // Below 2^-1022 ldexp rounds m to the bits a subnormal has left; with e = -1074 the result
        // is one or two times 2^-1074, never 0.
        const double x = std::ldexp(m, e);
        // Without sign no extra number is drawn, so the flag also shifts the sequence that
        // follows.
        return sign && (g() & 1) ? -x : x;
    }
};

using Pairs = std::vector<std::pair<double, double>>;

// Used singly for one argument and as all 36 x 36 pairs for two. The values around 709.78 and
// -745.13 straddle where exp overflows and vanishes, and exp(-708.4) is just subnormal.
const std::vector<double> kSpecial = {0.0, -0.0, kTrue, -kTrue, 0x1p-1050, kMin, -kMin, 0x1p-30, 1e-10, 0.5, -0.5,
                                      1.0, -1.0, 2.0, -2.0, 3.0, -3.0, 0.1, 10.0, 1.5707963267948966, 3.141592653589793,
                                      -3.141592653589793, 709.78, 709.7827128933840, -745.13, -745.1332191019411,
                                      -708.4, 1e22, 1e300, kMax, -kMax, kInf, -kInf, kNaN, 1 - 0x1p-53, 1 + 0x1p-52};

// The name is printed, and main compares it with "special" to apply the stricter limit.
struct Set {
    std::string name;
    Pairs args;
};

std::vector<Set> Sets(const std::string& fn, uint64_t n, uint64_t seed) {
    // Mixing in the name gives each function its own sequence, so --only repeats the arguments of
    // a full run with the same seed.
    Rng r(seed ^ std::hash<std::string>{}(fn));
    std::vector<Set> sets;
    auto random1 = [&](const char* name, auto gen) {
        Set s{name, {}};
        s.args.reserve(n);
        for (uint64_t i = 0; i < n; ++i) s.args.push_back({gen(), 0.0});
        sets.push_back(std::move(s));
    };
    auto random2 = [&](const char* name, auto gen) {
        Set s{name, {}};
        s.args.reserve(n);
        for (uint64_t i = 0; i < n; ++i) s.args.push_back(gen());
        sets.push_back(std::move(s));
    };
    Set special{"special", {}};
    if (fn == "sin" || fn == "cos") {
        random1("|x|<=20", [&] { return r.uniform(-20, 20); });
        random1("near k*pi/2", [&] {
            // The cast to signed comes before the subtraction, which would wrap in unsigned
            // arithmetic. k runs from -1000000 to 1000000.
            const double k = static_cast<double>(static_cast<int64_t>(r.g() % 2000001) - 1000000);
            const double x = k * 1.5707963267948966;
            // One step off the rounded multiple, where sin or cos is close to 0 and argument
            // reduction cancels most leading bits.
            return std::nextafter(x, (r.g() & 1) ? kInf : -kInf);
        });
        random1("whole range", [&] { return r.any(); });
    } else if (fn == "atan") {
        random1("|x|<=20", [&] { return r.uniform(-20, 20); });
        random1("whole range", [&] { return r.any(); });
    } else if (fn == "acos") {
        random1("[-1,1]", [&] { return r.uniform(-1, 1); });
        random1("near +-1", [&] {
            // Distances from 2^-53 up to about 1/2, so x comes as near as 1 - 2^-53 but never
            // reaches 1.
            const double x = 1.0 - r.magnitude(-53, -1, false);
            return (r.g() & 1) ? -x : x;
        });
        random1("whole range", [&] { return r.magnitude(-1074, 0, true); });
    } else if (fn == "exp") {
        random1("[-50,50]", [&] { return r.uniform(-50, 50); });
        // Reaches slightly past both ends, so results of 0 and infinity occur too.
        random1("[-745,710]", [&] { return r.uniform(-745.2, 709.8); });
        random1("whole range", [&] { return r.magnitude(-1074, 11, true); });
    } else if (fn == "atan2") {
        random2("offsets +-4096", [&] {
            auto off = [&] { return static_cast<double>(static_cast<int64_t>(r.g() % 8193) - 4096); };
            // Braces fix the order of the two draws; as function arguments they could be evaluated
            // in either order.
            return std::pair{off(), off()};
        });
        random2("random doubles", [&] { return std::pair{r.uniform(-1000, 1000), r.uniform(-1000, 1000)}; });
        random2("whole range", [&] { return std::pair{r.any(), r.any()}; });
    } else if (fn == "pow") {
        random2("gamma [0,1]^[0.1,10]", [&] { return std::pair{r.unit(), r.uniform(0.1, 10)}; });
        random2("[0,2]^[0,4]", [&] { return std::pair{2 * r.unit(), 4 * r.unit()}; });
        random2("near 1 ^ large", [&] {
            // The exponent magnifies any error in the logarithm of the base: (1 + 2^-30)^(2^30) is
            // about e, though the logarithm is only about 2^-30.
            return std::pair{1.0 + r.magnitude(-50, -10, true), r.magnitude(0, 40, true)};
        });
        random2("negative ^ integer", [&] {
            // Whole exponents from -200 to 200, as a negative base with a fractional one gives
            // NaN. Their parity decides the sign.
            return std::pair{-r.uniform(0, 20), static_cast<double>(static_cast<int64_t>(r.g() % 401) - 200)};
        });
        random2("whole range", [&] { return std::pair{r.magnitude(-1074, 1024, false), r.magnitude(-20, 11, true)}; });
        // The arguments of the gamma tables.
        Set gamma{"gamma tables", {}};
        // Always 25600 pairs, whatever n is, with exponents from 10 down to 0.1.
        for (int g = 1; g <= 100; ++g)
            for (int x = 0; x < 256; ++x) gamma.args.push_back({x / 255.0, 10.0 / g});
        sets.push_back(std::move(gamma));
    }
    // Must agree with the arity in kFunctions.
    const bool two = fn == "atan2" || fn == "pow";
    for (double a : kSpecial) {
        if (!two) {
            special.args.push_back({a, 0.0});
            continue;
        }
        for (double b : kSpecial) special.args.push_back({a, b});
    }
    // Adds a further fraction and large even integers, where a negative base must give a positive
    // result.
    if (fn == "pow")
        for (double b : {0.5, -0.5, 2.5, 1e10, -1e10, 0x1p53, 0x1p53 + 2, -0x1p53})
            for (double a : kSpecial) special.args.push_back({a, b});
    sets.push_back(std::move(special));
    return sets;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t count = 20000, seed = 1;
    std::string only;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // An option missing its value falls through to the usage message and exit status 2,
        // distinct from 1 for a failed measurement.
        if (a == "--count" && i + 1 < argc)
            count = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--only" && i + 1 < argc)
            only = argv[++i];
        else if (a == "--seed" && i + 1 < argc)
            seed = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--verbose")
            verbose = true;
        else {
            std::fprintf(stderr, "usage: %s [--count N] [--only NAME] [--seed S] [--verbose]\n", argv[0]);
            return 2;
        }
    }
    Checker checker;
    checker.verbose = verbose;
    bool ok = true;
    std::printf("%-6s %-22s %10s %10s %12s %10s  %s\n", "func", "arguments", "count", "max ulp", "correct %",
                "!=libc %", "worst argument");
    for (const Function& f : kFunctions) {
        if (!only.empty() && only != f.name) continue;
        Stats total;
        for (const Set& set : Sets(f.name, count, seed)) {
            Stats s;
            for (const auto& [a, b] : set.args) checker.check(f, a, b, s);
            const double correct = 100.0 * static_cast<double>(s.correct) / static_cast<double>(s.count);
            const double differs = 100.0 * static_cast<double>(s.libc_differs) / static_cast<double>(s.count);
            std::printf("%-6s %-22s %10llu %10.6f %12.6f %10.4f  %a %a\n", f.name, set.name.c_str(),
                        static_cast<unsigned long long>(s.count), s.max_ulp, correct, differs, s.worst_a, s.worst_b);
            // Correct rounding is asked of 99.99 %; the special values, few
            // and chosen, must all be right.
            const uint64_t allowed = set.name == "special" ? 0 : s.count / 10000;
            // The division truncates: 20000 arguments allow 2 misrounded results, fewer than 10000
            // allow none. A wrongly signed zero has error 0 and is caught only by the count.
            if (s.max_ulp > 1.0 || s.count - s.correct > allowed) ok = false;
            total.count += s.count;
            total.correct += s.correct;
            total.libc_differs += s.libc_differs;
            total.max_ulp = std::max(total.max_ulp, s.max_ulp);
        }
        std::printf("%-6s %-22s %10llu %10.6f %12.6f %10.4f\n", f.name, "all", static_cast<unsigned long long>(total.count),
                    total.max_ulp, 100.0 * static_cast<double>(total.correct) / static_cast<double>(total.count),
                    100.0 * static_cast<double>(total.libc_differs) / static_cast<double>(total.count));
        // Shows each function's rows as soon as it is done, even when the output is piped.
        std::fflush(stdout);
    }
    std::printf(ok ? "maths accuracy: all within bounds\n" : "maths accuracy: OUT OF BOUNDS\n");
    return ok ? 0 : 1;
}
