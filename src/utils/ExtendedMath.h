// Arithmetic in extended precision (long double: the x87 80-bit format on
// x86-64), for the value nodes that compute in extended precision and store
// doubles. The double versions of the same ideas are in MathUtils.h.
//
// A node computes one result in long double and rounds it to double once,
// when it stores it:
//
//     out[i] = static_cast<double>(static_cast<long double>(a[i]) / b[i]);
//
// so results can differ from the same formula in double in the last bit
// (double rounding), exactly as they did when the FPU computed them.
#pragma once

#include <cmath>
#include <initializer_list>

namespace zarn {

// The value the value nodes answer for an infinite result ("1.7e308").
inline constexpr double InfiniteResult = 1.7e308;

// The extended unit takes a slow path for a NaN operand (on some processors
// for infinities too): a node whose result is NaN whatever the rest of its
// operands are tests them first and gives that NaN without the arithmetic.

// True when none of Values is NaN or infinite.
inline bool AllFinite(std::initializer_list<double> Values) {
    for (const double v : Values)
        if (!std::isfinite(v)) return false;
    return true;
}

// True when one of Values is NaN; NaN is then the first of them.
inline bool FindNaN(std::initializer_list<double> Values, double& NaN) {
    for (const double v : Values)
        if (std::isnan(v)) {
            NaN = v;
            return true;
        }
    return false;
}

// X - floor(X), in [0, 1): the subtraction rounds toward minus infinity, so
// a tiny negative X gives the largest long double below 1, never 1.
long double FloorFractionExt(long double x);
// D * FloorFractionExt(X / D): the floored remainder, with the sign of D
// (-1 mod 3 = 2, 1 mod -3 = -2); D = 0 gives NaN.
long double FloatModExt(long double x, long double d);

// Base ^ Exponent by the rules of the Power node, tested in this order:
//   Exponent = 0: 1 (also 0 ^ 0); Base = 1: 1;
//   Base = 0: 0 for Exponent > 0, else InfiniteResult;
//   Base > 0: exp(Exponent * ln Base);
//   Base < 0 and Exponent an integer: |Base| ^ Exponent, negated for odd Exponent;
//   Base < 0 and Exponent not an integer: |Base| ^ Exponent (the power of the
//   absolute value, not the real part of the complex result).
// A NaN operand gives NaN (except the first two rules).
long double PowerExt(long double base, long double exponent);

// The logarithm of X to the base Base by the rules of the Log node, tested in
// this order:
//   X <= 0 or NaN: -InfiniteResult;
//   Base < 0: with N := X rounded half up: ln N / ln |Base|, negated for odd N;
//   Base = 0: InfiniteResult; Base = 1: 0;
//   otherwise ln X / ln Base.
long double LogBaseExt(double x, double base);

}  // namespace zarn
