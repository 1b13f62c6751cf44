// Numeric functions that nodes and the core share: IEEE specials, floor/trunc/
// round conversions with fixed rounding, clamping, wrapping, interpolation
// curves, wave shapes, powers of two, a quadratic solver, and the process's
// floating-point control.
//
// Float-to-integer conversions never fault: a NaN or a result outside the
// 32-bit range gives -2147483648 (what the x87 stores for an invalid
// conversion with exceptions masked), with no undefined behaviour.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>

namespace zarn {

// --- IEEE specials --------------------------------------------------------------

// The quiet NaN with every mantissa bit set.
inline constexpr double NaN = std::bit_cast<double>(0x7FFFFFFFFFFFFFFFull);
inline constexpr double PositiveInfinity = std::bit_cast<double>(0x7FF0000000000000ull);
inline constexpr double NegativeInfinity = std::bit_cast<double>(0xFFF0000000000000ull);

// Exponent bits all ones and mantissa not zero.
inline bool IsNaN(double x) {
    const auto bits = std::bit_cast<std::uint64_t>(x);
    return (bits & 0x7FF0000000000000ull) == 0x7FF0000000000000ull && (bits & 0x000FFFFFFFFFFFFFull) != 0;
}
// Exponent bits all ones and mantissa zero, either sign.
inline bool IsInfinity(double x) {
    return (std::bit_cast<std::uint64_t>(x) & 0x7FFFFFFFFFFFFFFFull) == 0x7FF0000000000000ull;
}
// +infinity for X >= 0, else -infinity (also for NaN).
inline double SignedInfinity(double x) { return x >= 0 ? PositiveInfinity : NegativeInfinity; }

// --- Rounding and fractions ------------------------------------------------------

// X - floor(X), in [0, 1): the subtraction is rounded toward minus infinity,
// so a tiny negative X gives the largest double below 1, never 1.
double FloorFraction(double x);
std::int32_t FloorToInt(double x);
// X - trunc(X), with the sign of X.
double TruncFraction(double x);
std::int32_t TruncToInt(double x);
// floor(X + 0.5): halves round up (2.5 gives 3, -2.5 gives -2). The program's
// usual float-to-integer rounding.
std::int32_t RoundHalfUp(double x);
// floor(X + 0.5) as a double (the sum in extended precision), for values
// beyond the 32-bit range: positions, phases, copies of a cyclic target.
double RoundHalfUpFloat(double x);
inline std::int32_t Floor(double x) { return FloorToInt(x); }
// The ceiling for X >= 0; for a negative non-integer X the answer is floor(X).
std::int32_t CeilToInt(double x);
// 0 for X <= 0, else RoundHalfUp(2 ^ RoundHalfUp(log2 X)).
std::int32_t NearestPowerOfTwo(double x);
// 0 for X <= 0, else RoundHalfUp(2 ^ CeilToInt(log2 X)).
std::int32_t NextPowerOfTwo(double x);
bool IsPowerOfTwo(std::int32_t n);

// --- Sines of extended angles ---------------------------------------------------

// The sine and cosine of an extended-precision angle at the cost of double
// ones: the angle is split into its double and the rest, and the rest turns
// the double results by its first-order term (the second is below 1e-31 for
// angles within a few turns). Within an ulp or two of the extended
// functions rounded to double, which take ten times as long.
inline void SinCosExt(long double A, double& S, double& C) {
    const auto hi = static_cast<double>(A);
    const auto lo = static_cast<double>(A - static_cast<long double>(hi));
    double s, c;
    ::sincos(hi, &s, &c);
    S = s + c * lo;
    C = c - s * lo;
}

// --- Clamping, mapping, interpolation --------------------------------------------

// The upper bound is tested first: with Lo > Hi, values above Hi give Hi and
// all others give Lo.
inline double Clamp(double value, double lo, double hi) {
    return value > hi ? hi : (value < lo ? lo : value);
}
inline std::int32_t ClampInt(std::int32_t value, std::int32_t lo, std::int32_t hi) {
    return value > hi ? hi : (value < lo ? lo : value);
}
// A value strictly inside (Lo, Hi) moves to the nearer bound.
double ClampOutside(double value, double lo, double hi);
// Lo when (Lo + Hi) / 2 > Value, else Hi.
double SnapToNearerBound(double value, double lo, double hi);
// Value wrapped into [Lo, Hi).
double Wrap(double value, double lo, double hi);
// The floored remainder, with the sign of D.
double FloatMod(double x, double d);
// The remainder in [0, D) also for negative X. D = 0 raises EKError "Division by zero".
// Inline for a positive D (one 32-bit division: callers wrap a slice index
// with it for every slice of a spread).
std::int32_t PositiveModSlow(std::int32_t x, std::int32_t d);
inline std::int32_t PositiveMod(std::int32_t x, std::int32_t d) {
    if (d <= 0) return PositiveModSlow(x, d);
    const std::int32_t r = x % d;
    return r < 0 ? r + d : r;
}
// Linear map of [SrcLo, SrcHi] onto [DestLo, DestHi]; the middle of the
// destination when the source range is narrower than 1e-20.
double MapRange(double value, double destLo, double destHi, double srcLo, double srcHi);
double MapRangeClamped(double value, double destLo, double destHi, double srcLo, double srcHi);
// (Value - Lo) / (Hi - Lo); 0.5 when the range is narrower than 1e-20.
double InverseLerp(double value, double lo, double hi);
inline double Lerp(double t, double a, double b) { return a + t * (b - a); }
inline double LinearInterpolate(double t, double a, double b) { return a + t * (b - a); }
inline double LerpWeighted(double t, double a, double b) { return (1 - t) * a + t * b; }
double CosineInterpolate(double t, double a, double b);
double CubicInterpolate(double t, double y0, double y1, double y2, double y3);
double HermiteInterpolate(double t, double y0, double y1, double y2, double y3, double tension0, double bias0,
                          double tension1, double bias1);
// X := the value congruent to X modulo 1 in (Reference - 0.5, Reference + 0.5].
void NearestCyclic(double& x, double reference);
// A cyclic sequence with period 1 loses its jumps above 0.5.
void UnwrapCyclicArray(std::span<double> values);
inline void OrderPair(float& a, float& b) {
    if (a > b) {
        const float t = a;
        a = b;
        b = t;
    }
}

// --- Wave shapes, signs, conversions ----------------------------------------------

// Of a fixed width: a shape number read from outside that names no shape is a
// value of the type (WaveShape gives 0), not one beyond its range.
enum TKWaveShapeType : std::int32_t { cmwLinear, cmwInverse, cmwTriangle, cmwSine, cmwRectangle };

double WaveShape(TKWaveShapeType shape, double x);
double TriangleWave(double x);
// 1 at X = 0, 0 at X = 0.5.
double SineWave(double x);
double RectangleWave(double x);
inline double FoldHalf(double x) { return x < 0.5 ? x : 1 - x; }
inline std::int32_t Sign(double x) { return x < 0 ? -1 : (x > 0 ? 1 : 0); }
// Sign(X) x |X| ^ E.
double SignedPower(double x, double e);
// (+1 for X >= 0, else -1) / max(|X|, MinMagnitude): a safe division by weights,
// velocities or durations that may be 0.
double SafeReciprocal(double x, double minMagnitude = 1e-20);
inline double BoolToFloat(bool b) { return b ? 1.0 : 0.0; }
inline bool FloatToBool(double x) { return x >= 0.5; }

// --- Floating-point control ---------------------------------------------------------

// Restores the default floating-point environment: round to nearest, all
// exceptions masked (divisions by zero give infinities, invalid operations
// NaN), all exception flags cleared. Called at start-up and again by the main
// window; safe to call at any time.
void MaskFPUExceptions();
// MaskFPUExceptions, then the general number text (15 significant digits, ".").
std::string SafeFloatToStr(double x);

// Roots of A x^2 + B x + C.
//   A = 0: Count 2147483647 (every x) when B = C = 0; Count 0 when only B = 0;
//          otherwise X1 = -C / B, Count 1.
//   A <> 0: D = B^2 - 4AC; D = 0: X1 = -B / 2A, Count 1; D > 0: X1 = (-B + sqrt D) / 2A,
//          X2 = (-B - sqrt D) / 2A, Count 2; D < 0: Count 0.
// Roots not named by the count are not written (callers keep their previous values).
void SolveQuadratic(double a, double b, double c, double& x1, double& x2, std::int32_t& count);

}  // namespace zarn
