// The library's elementary functions: the special cases of the C standard,
// signed zeros, over- and underflow with subnormal results, argument
// reduction at its seams and far out, and identities with IEEE's correctly
// rounded operations.  The accuracy over millions of arguments is measured
// against MPFR by tests/maths.
#include "core/maths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();
constexpr double kPi = 0x1.921fb54442d18p+1;
constexpr double kPio2 = 0x1.921fb54442d18p+0;
constexpr double kPio4 = 0x1.921fb54442d18p-1;
constexpr double k3Pio4 = 0x1.2d97c7f3321d2p+1;

uint64_t Bits(double x) {
    uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// Bit for bit, so that -0 differs from +0; any NaN equals any NaN.
::testing::AssertionResult Same(double got, double want) {
    if ((got != got && want != want) || Bits(got) == Bits(want)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << std::hexfloat << got << ", want " << want;
}

struct Case2 {
    double a, b, want;
};

TEST(Maths, PowSpecialCases) {
    const Case2 cases[] = {
        // y = 0 and x = 1 give 1 even with NaN.
        {kNaN, 0.0, 1.0}, {kNaN, -0.0, 1.0}, {1.0, kNaN, 1.0}, {1.0, kInf, 1.0}, {0.0, 0.0, 1.0}, {-kInf, -0.0, 1.0},
        {kNaN, 2.0, kNaN}, {2.0, kNaN, kNaN},
        // Zeros: odd integers keep the sign.
        {-0.0, -3.0, -kInf}, {0.0, -3.0, kInf}, {-0.0, -2.0, kInf}, {-0.0, -0.5, kInf}, {-0.0, -kInf, kInf},
        {-0.0, 3.0, -0.0}, {0.0, 3.0, 0.0}, {-0.0, 2.0, 0.0}, {-0.0, 0.5, 0.0}, {-0.0, kInf, 0.0},
        // Infinite exponents.
        {-1.0, kInf, 1.0}, {-1.0, -kInf, 1.0}, {0.5, -kInf, kInf}, {-0.5, -kInf, kInf}, {2.0, -kInf, 0.0},
        {-2.0, -kInf, 0.0}, {0.5, kInf, 0.0}, {-0.5, kInf, 0.0}, {2.0, kInf, kInf}, {-2.0, kInf, kInf},
        // Infinite bases.
        {-kInf, -3.0, -0.0}, {-kInf, -2.0, 0.0}, {-kInf, -0.5, 0.0}, {-kInf, 3.0, -kInf}, {-kInf, 2.0, kInf},
        {-kInf, 0.5, kInf}, {kInf, -1.0, 0.0}, {kInf, 0.5, kInf},
        // Negative bases: integers only, the sign by parity.
        {-2.0, 0.5, kNaN}, {-8.0, 1.0 / 3, kNaN}, {-2.0, 3.0, -8.0}, {-2.0, -3.0, -0.125}, {-2.0, 2.0, 4.0},
        {-1.0, 0x1p53, 1.0}, {-1.0, 0x1p52 + 1, -1.0}, {-1.0, 0x1p60, 1.0}, {-1.5, 0x1p60, kInf}, {-0.5, 0x1p60, 0.0},
        {-2.0, 1023.0, -0x1p1023}, {-2.0, -1073.0, -0x1p-1073}, {-2.0, 1025.0, -kInf}, {-2.0, -1077.0, -0.0},
        // Exact results, overflow, the subnormal range and its last midpoint.
        {2.0, 10.0, 1024.0}, {10.0, 22.0, 1e22}, {0.25, -0.5, 2.0}, {2.0, 1023.0, 0x1p1023}, {2.0, 1024.0, kInf},
        {kMax, 2.0, kInf}, {2.0, -1022.0, 0x1p-1022}, {2.0, -1023.0, 0x1p-1023}, {2.0, -1074.0, kTiny},
        {2.0, -1075.0, 0.0}, {kTiny, 0.5, 0x1p-537}, {kTiny, 1.0, kTiny}, {kTiny, -1.0, kInf}, {1.5, 0x1p70, kInf},
        {1.5, -0x1p70, 0.0}, {1 - 0x1p-53, 0x1p70, 0.0}, {1 + 0x1p-52, 1e300, kInf},
        // Ties that only the last bits of exp decide.
        {1 - 0x1p-53, -1.0, 1 + 0x1p-52}, {1 - 0x1p-53, 0.5, 1 - 0x1p-53},
    };
    for (const Case2& c : cases) EXPECT_TRUE(Same(tk::pow(c.a, c.b), c.want)) << "pow(" << c.a << ", " << c.b << ")";
}

TEST(Maths, PowAgreesWithTheCorrectlyRoundedOperations) {
    // x^0.5, x^2, x^-1 and x^1 equal sqrt, the square, the reciprocal and x,
    // which IEEE arithmetic rounds correctly.
    double x = 0x1.3p-600;
    for (int i = 0; i < 2000; ++i, x *= 1.7181) {
        ASSERT_TRUE(Same(tk::pow(x, 0.5), std::sqrt(x))) << std::hexfloat << x;
        ASSERT_TRUE(Same(tk::pow(x, 1.0), x));
        if (x > 0x1p-500 && x < 0x1p500) {
            ASSERT_TRUE(Same(tk::pow(x, 2.0), x * x)) << std::hexfloat << x;
            ASSERT_TRUE(Same(tk::pow(x, -1.0), 1.0 / x)) << std::hexfloat << x;
        }
        if (x > 0x1p600) x *= 0x1p-600 * 0x1p-600;
    }
}

TEST(Maths, Atan2SpecialCases) {
    const Case2 cases[] = {
        {0.0, 0.0, 0.0}, {-0.0, 0.0, -0.0}, {0.0, -0.0, kPi}, {-0.0, -0.0, -kPi}, {0.0, -1.0, kPi}, {-0.0, -1.0, -kPi},
        {0.0, 1.0, 0.0}, {-0.0, 1.0, -0.0}, {1.0, 0.0, kPio2}, {1.0, -0.0, kPio2}, {-1.0, 0.0, -kPio2},
        {-1.0, -0.0, -kPio2}, {1.0, -kInf, kPi}, {-1.0, -kInf, -kPi}, {1.0, kInf, 0.0}, {-1.0, kInf, -0.0},
        {kInf, 5.0, kPio2}, {-kInf, -5.0, -kPio2}, {kInf, -kInf, k3Pio4}, {-kInf, -kInf, -k3Pio4}, {kInf, kInf, kPio4},
        {-kInf, kInf, -kPio4}, {kNaN, 1.0, kNaN}, {1.0, kNaN, kNaN}, {kNaN, kInf, kNaN},
        // Equal sides, extreme ratios (a subnormal result), extreme sizes.
        {3.0, 3.0, kPio4}, {-3.0, -3.0, -k3Pio4}, {kMax, kMax, kPio4}, {kTiny, kTiny, kPio4},
        {0x1p-1000, 0x1p60, 0x1p-1060}, {-0x1p-1000, 0x1p60, -0x1p-1060}, {0x1p-1000, -0x1p60, kPi},
        {kMax, kTiny, kPio2}, {kTiny, -kMax, kPi},
    };
    for (const Case2& c : cases) EXPECT_TRUE(Same(tk::atan2(c.a, c.b), c.want)) << "atan2(" << c.a << ", " << c.b << ")";
}

TEST(Maths, Atan2OnOffsetsIsOddAndMatchesAtanOnExactQuotients) {
    for (int y = -40; y <= 40; ++y)
        for (int x = -40; x <= 40; ++x) {
            if (x == 0 && y == 0) continue;
            const double r = tk::atan2(y, x);
            if (y != 0) {
                ASSERT_TRUE(Same(tk::atan2(-y, x), -r)) << y << "," << x;
            }
            // Quotients of a power of two are exact.
            if (x > 0 && (x & (x - 1)) == 0) {
                ASSERT_TRUE(Same(r, tk::atan(static_cast<double>(y) / x))) << y << "," << x;
            }
        }
}

struct Case1 {
    double (*f)(double);
    const char* name;
    double x, want;
};

TEST(Maths, UnarySpecialCasesAndKnownValues) {
    const Case1 cases[] = {
        {tk::sin, "sin", 0.0, 0.0}, {tk::sin, "sin", -0.0, -0.0}, {tk::sin, "sin", kTiny, kTiny},
        {tk::sin, "sin", -0x1p-30, -0x1p-30}, {tk::sin, "sin", kInf, kNaN}, {tk::sin, "sin", -kInf, kNaN},
        {tk::sin, "sin", kNaN, kNaN}, {tk::sin, "sin", kPi, 0x1.1a62633145c07p-53},
        {tk::cos, "cos", 0.0, 1.0}, {tk::cos, "cos", -0.0, 1.0}, {tk::cos, "cos", kTiny, 1.0},
        {tk::cos, "cos", kInf, kNaN}, {tk::cos, "cos", kNaN, kNaN}, {tk::cos, "cos", kPi, -1.0},
        {tk::atan, "atan", 0.0, 0.0}, {tk::atan, "atan", -0.0, -0.0}, {tk::atan, "atan", kTiny, kTiny},
        {tk::atan, "atan", 1.0, kPio4}, {tk::atan, "atan", -1.0, -kPio4}, {tk::atan, "atan", kInf, kPio2},
        {tk::atan, "atan", -kInf, -kPio2}, {tk::atan, "atan", kMax, kPio2}, {tk::atan, "atan", kNaN, kNaN},
        {tk::acos, "acos", 1.0, 0.0}, {tk::acos, "acos", -1.0, kPi}, {tk::acos, "acos", 0.0, kPio2},
        {tk::acos, "acos", -0.0, kPio2}, {tk::acos, "acos", 0.5, 0x1.0c152382d7366p+0},
        // Either side of the change to the half-angle form at 1/2, and the ends.
        {tk::acos, "acos", 0.5 + 0x1p-53, 0x1.0c152382d7365p+0}, {tk::acos, "acos", 0.5 - 0x1p-54, 0x1.0c152382d7366p+0},
        {tk::acos, "acos", -0.5, 0x1.0c152382d7366p+1}, {tk::acos, "acos", 0.75, 0x1.720a392c1d955p-1},
        {tk::acos, "acos", 1 - 0x1p-53, 0x1p-26}, {tk::acos, "acos", -1 + 0x1p-53, 0x1.921fb52442d18p+1},
        {tk::acos, "acos", 0x1p-30, 0x1.921fb54042d18p+0},
        {tk::acos, "acos", 0x1p-1074, kPio2}, {tk::acos, "acos", -0x1p-58, kPio2},
        {tk::acos, "acos", -0x1p-53, 0x1.921fb54442d19p+0}, {tk::acos, "acos", 1 + 0x1p-52, kNaN}, {tk::acos, "acos", -kInf, kNaN}, {tk::acos, "acos", kNaN, kNaN},
        {tk::exp, "exp", 0.0, 1.0}, {tk::exp, "exp", -0.0, 1.0}, {tk::exp, "exp", 1.0, 0x1.5bf0a8b145769p+1},
        {tk::exp, "exp", -1.0, 0x1.78b56362cef38p-2}, {tk::exp, "exp", 10.0, 0x1.5829dcf95056p+14},
        {tk::exp, "exp", 700.0, 0x1.d945df4f8ec8ep+1009}, {tk::exp, "exp", -700.0, 0x1.14f2b0fb9307fp-1010},
        {tk::exp, "exp", 709.78, 0x1.fe9ce5c4c52b4p+1023}, {tk::exp, "exp", 709.79, kInf},
        {tk::exp, "exp", -740.0, 0x0.0000000000055p-1022}, {tk::exp, "exp", -745.13, kTiny},
        {tk::exp, "exp", -745.14, 0.0}, {tk::exp, "exp", kInf, kInf}, {tk::exp, "exp", -kInf, 0.0},
        {tk::exp, "exp", kNaN, kNaN}, {tk::exp, "exp", 0x1p-60, 1.0}, {tk::exp, "exp", -0x1p-60, 1.0},
    };
    for (const Case1& c : cases) EXPECT_TRUE(Same(c.f(c.x), c.want)) << c.name << "(" << std::hexfloat << c.x << ")";
}

TEST(Maths, SinCosReductionAtItsSeamAndFarOut) {
    // Either side of the change from the four-part subtraction to the bits
    // of 2/pi, a multiple of pi/2 closer than 2^-60, and the top of the range.
    const struct {
        double x, s, c;
    } cases[] = {
        {0x1p+20, 0x1.526ccb2fc8656p-2, 0x1.e33ada92fe2aep-1},
        {0x1.fffffffffffffp+19, 0x1.526ccb2de52a8p-2, 0x1.e33ada9352c61p-1},
        {1e22, -0x1.b453ab76bf397p-1, 0x1.0be2cef01c8f4p-1},
        {0x1.7e43c8800759cp+996, -0x1.a2c16b010e385p-1, -0x1.2699022adc4c1p-1},
        {kMax, 0x1.452fc98b34e97p-8, -0x1.fffe62ecfab75p-1},
        {0x1.6ac5b262ca1ffp+849, 1.0, -0x1.14ae72e6ba22fp-61},
        {0x1.2d97c7f3321d2p+3, 0x1.a79394c9e8a0ap-52, -1.0},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(Same(tk::sin(c.x), c.s)) << std::hexfloat << c.x;
        EXPECT_TRUE(Same(tk::cos(c.x), c.c)) << std::hexfloat << c.x;
        EXPECT_TRUE(Same(tk::sin(-c.x), -c.s)) << std::hexfloat << c.x;
        EXPECT_TRUE(Same(tk::cos(-c.x), c.c)) << std::hexfloat << c.x;
    }
}

}  // namespace
