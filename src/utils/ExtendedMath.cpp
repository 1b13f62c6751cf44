#include "utils/ExtendedMath.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "utils/MathUtils.h"
#include "utils/NumericCompare.h"

namespace zarn {

// The original switched the FPU to round-down around the subtraction. Here the
// floor is exact and the rounding of the subtraction is corrected: Knuth's
// two-sum gives the exact error of the rounded difference, and a negative
// error means it was rounded up.
long double FloorFractionExt(long double x) {
    const long double f = std::floor(x);
    const long double b = -f;
    const long double s = x + b;
    if (!std::isfinite(s)) return s;
    const long double bb = s - x;
    const long double err = (x - (s - bb)) + (b - bb);
    return err < 0 ? std::nextafter(s, -std::numeric_limits<long double>::infinity()) : s;
}

long double FloatModExt(long double x, long double d) { return d * FloorFractionExt(x / d); }

long double PowerExt(long double base, long double exponent) {
    if (exponent == 0) return 1;
    if (base == 1) return 1;
    if (base == 0) return exponent > 0 ? 0 : InfiniteResult;
    if (base > 0) return std::exp(exponent * std::log(base));
    const long double r = std::exp(exponent * std::log(std::fabs(base)));
    if (base < 0 && exponent - std::trunc(exponent) == 0) {
        // Odd when the floored remainder by 2 is 1 (it is exactly 0 or 1 for an integer).
        const long double m = FloatModExt(exponent, 2);
        if (std::fabs(m) == 1) return -r;
    }
    return r;
}

long double LogBaseExt(double x, double base) {
    if (Le(x, 0.0)) return -InfiniteResult;
    if (base < 0) {
        const std::int32_t n = RoundHalfUp(x);
        const long double r = std::log(static_cast<long double>(n)) / std::log(std::fabs(static_cast<long double>(base)));
        return (n % 2 != 0) ? -r : r;
    }
    if (base == 0) return InfiniteResult;
    if (base == 1) return 0;
    return std::log(static_cast<long double>(x)) / std::log(static_cast<long double>(base));
}

}  // namespace zarn
