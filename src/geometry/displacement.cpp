// Products and quotients in the x87 unit's extended precision.  Programs
// may leave the unit at 53-bit precision; these switch it to 64 bits (and
// rounding to nearest) for the operation and restore it after, so that
// every caller and both builds get the same last bit.
#include "geometry/displacement.h"

namespace displacement {
namespace {

#if defined(__i386__) || defined(__x86_64__)
class ExtendedPrecision {
public:
    ExtendedPrecision() {
        __asm__ __volatile__("fnstcw %0" : "=m"(saved_) : : "memory");
        const unsigned short cw = static_cast<unsigned short>((saved_ & ~0x0F00u) | 0x0300u);
        __asm__ __volatile__("fldcw %0" : : "m"(cw) : "memory");
    }
    ~ExtendedPrecision() { __asm__ __volatile__("fldcw %0" : : "m"(saved_) : "memory"); }
    ExtendedPrecision(const ExtendedPrecision&) = delete;
    ExtendedPrecision& operator=(const ExtendedPrecision&) = delete;

private:
    unsigned short saved_ = 0;
};
#else
struct ExtendedPrecision {};
#endif

}  // namespace

// The operands pass through volatile memory so that the arithmetic cannot
// move out of the guard's reach.
double ExtendedProduct(double a, double b, double c) {
    ExtendedPrecision guard;
    volatile long double x = a, y = b, z = c;
    volatile long double p = x * y;
    p = p * z;
    const long double r = p;
    return static_cast<double>(r);
}

long double ExtendedQuotient(double a, double b) {
    ExtendedPrecision guard;
    volatile long double x = a, y = b;
    volatile long double q = x / y;
    const long double r = q;
    return r;
}

}  // namespace displacement
