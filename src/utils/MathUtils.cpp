#include "utils/MathUtils.h"

#include <cfenv>
#include <cmath>
#include <limits>
#include <numbers>

#include "utils/Errors.h"
#include "utils/Format.h"

namespace zarn {

namespace {

constexpr std::int32_t InvalidInteger = std::numeric_limits<std::int32_t>::min();

// An integral double (or long double) to Integer; NaN and out-of-range give the
// x87's invalid-conversion answer.
template <typename F>
std::int32_t ToInt(F integral) {
    if (!(integral >= F(-2147483648.0) && integral <= F(2147483647.0))) return InvalidInteger;
    return static_cast<std::int32_t>(integral);
}

}  // namespace

// --- Rounding and fractions ------------------------------------------------------
//
// The original switched the FPU to round-down (floor) or round-toward-zero
// (trunc) around these operations. Here the rounding is exact arithmetic with
// the default rounding mode: floor and trunc are exact, X - trunc(X) is always
// representable, and X - floor(X) is rounded down explicitly, so nothing
// touches the floating-point environment.

double FloorFraction(double x) {
    const double f = std::floor(x);
    const double b = -f;
    const double s = x + b;
    if (!std::isfinite(s)) return s;
    // Error of the rounded sum (Knuth's two-sum); a negative error means s was
    // rounded up, and the round-down result is the next double below.
    const double bb = s - x;
    const double err = (x - (s - bb)) + (b - bb);
    return err < 0 ? std::nextafter(s, -std::numeric_limits<double>::infinity()) : s;
}

std::int32_t FloorToInt(double x) { return ToInt(std::floor(x)); }

double TruncFraction(double x) { return x - std::trunc(x); }

std::int32_t TruncToInt(double x) { return ToInt(std::trunc(x)); }

std::int32_t RoundHalfUp(double x) {
    // In extended precision, as the FPU added the half: in double, the largest
    // double below 0.5 plus 0.5 would round to 1.
    return ToInt(std::floor(static_cast<long double>(x) + 0.5L));
}

double RoundHalfUpFloat(double x) { return static_cast<double>(std::floor(static_cast<long double>(x) + 0.5L)); }

std::int32_t CeilToInt(double x) {
    const std::int32_t f = FloorToInt(x);
    // Kept as it always was: the test is on the truncated fraction, so a
    // negative non-integer gives floor(X) (-1.5 gives -2), not the ceiling.
    if (TruncFraction(x) > 0) return f == std::numeric_limits<std::int32_t>::max() ? InvalidInteger : f + 1;
    return f;
}

std::int32_t NearestPowerOfTwo(double x) {
    if (x <= 0) return 0;
    return RoundHalfUp(std::ldexp(1.0, RoundHalfUp(std::log2(x))));
}

std::int32_t NextPowerOfTwo(double x) {
    if (x <= 0) return 0;
    return RoundHalfUp(std::ldexp(1.0, CeilToInt(std::log2(x))));
}

bool IsPowerOfTwo(std::int32_t n) {
    return n >= 1 && n == RoundHalfUp(std::ldexp(1.0, RoundHalfUp(std::log2(static_cast<double>(n)))));
}

// --- Clamping, mapping, interpolation --------------------------------------------

double ClampOutside(double value, double lo, double hi) {
    if (value > lo && value < hi) return value < (lo + hi) / 2 ? lo : hi;
    return value;
}

double SnapToNearerBound(double value, double lo, double hi) { return (lo + hi) / 2 > value ? lo : hi; }

double Wrap(double value, double lo, double hi) {
    return lo + (hi - lo) * FloorFraction((value - lo) / (hi - lo));
}

double FloatMod(double x, double d) { return d * FloorFraction(x / d); }

std::int32_t PositiveModSlow(std::int32_t x, std::int32_t d) {
    if (d == 0) throw EKError("Division by zero");
    // 64-bit, so neither X mod D + D nor INT_MIN mod -1 can overflow.
    const std::int64_t m = static_cast<std::int64_t>(d);
    return static_cast<std::int32_t>(((x % m) + m) % m);
}

double MapRange(double value, double destLo, double destHi, double srcLo, double srcHi) {
    if (std::fabs(srcHi - srcLo) < 1e-20) return (destLo + destHi) * 0.5;
    return destLo + (destHi - destLo) * (value - srcLo) / (srcHi - srcLo);
}

double MapRangeClamped(double value, double destLo, double destHi, double srcLo, double srcHi) {
    const double lo = destLo < destHi ? destLo : destHi;
    const double hi = destLo < destHi ? destHi : destLo;
    return Clamp(MapRange(value, destLo, destHi, srcLo, srcHi), lo, hi);
}

double InverseLerp(double value, double lo, double hi) {
    if (std::fabs(hi - lo) < 1e-20) return 0.5;
    return (value - lo) / (hi - lo);
}

double CosineInterpolate(double t, double a, double b) {
    const double f = (1 - std::cos(std::numbers::pi * t)) / 2;
    return (1 - f) * a + f * b;
}

double CubicInterpolate(double t, double y0, double y1, double y2, double y3) {
    const double p = (y3 - y2) - (y0 - y1);
    const double q = (y0 - y1) - p;
    const double r = y2 - y0;
    const double s = y1;
    return ((p * t + q) * t + r) * t + s;
}

double HermiteInterpolate(double t, double y0, double y1, double y2, double y3, double tension0, double bias0,
                          double tension1, double bias1) {
    const double t2 = t * t;
    const double t3 = t2 * t;
    const double m0 =
        (y1 - y0) * (1 + bias0) * (1 - tension0) / 2 + (y2 - y1) * (1 - bias0) * (1 - tension0) / 2;
    const double m1 =
        (y2 - y1) * (1 + bias1) * (1 - tension1) / 2 + (y3 - y2) * (1 - bias1) * (1 - tension1) / 2;
    return (2 * t3 - 3 * t2 + 1) * y1 + (t3 - 2 * t2 + t) * m0 + (t3 - t2) * m1 + (3 * t2 - 2 * t3) * y2;
}

void NearestCyclic(double& x, double reference) {
    const double f = FloorFraction(x - reference);
    x = reference + f;
    if (f > 0.5) x -= 1;
}

void UnwrapCyclicArray(std::span<double> values) {
    for (std::size_t i = 1; i < values.size(); ++i) NearestCyclic(values[i], values[i - 1]);
}

// --- Wave shapes, signs, conversions ----------------------------------------------

double WaveShape(TKWaveShapeType shape, double x) {
    switch (shape) {
        case cmwLinear:
            return x;
        case cmwInverse:
            return 1 - x;
        case cmwTriangle:
            return TriangleWave(x);
        case cmwSine:
            return SineWave(x);
        case cmwRectangle:
            return RectangleWave(x);
    }
    return 0;
}

double TriangleWave(double x) {
    const double f = FloorFraction(x);
    return f < 0.5 ? 2 * f : 2 * (1 - f);
}

double SineWave(double x) { return MapRange(std::cos(2 * std::numbers::pi * x), 0, 1, -1, 1); }

double RectangleWave(double x) { return FloorFraction(x) < 0.5 ? 0 : 1; }

double SignedPower(double x, double e) {
    MaskFPUExceptions();
    return Sign(x) * std::pow(std::fabs(x), e);
}

double SafeReciprocal(double x, double minMagnitude) {
    const double magnitude = std::fabs(x);
    return (x >= 0 ? 1.0 : -1.0) / (magnitude > minMagnitude ? magnitude : minMagnitude);
}

// --- Floating-point control ---------------------------------------------------------

void MaskFPUExceptions() {
    // glibc's default environment: x87 and SSE round to nearest, every
    // exception masked, no flag raised.
    std::fesetenv(FE_DFL_ENV);
}

std::string SafeFloatToStr(double x) {
    MaskFPUExceptions();
    return FloatToStr(x);
}

void SolveQuadratic(double a, double b, double c, double& x1, double& x2, std::int32_t& count) {
    if (a == 0) {
        if (b == 0) {
            // Every x solves 0 = 0; no x solves C = 0 with C <> 0 (this used to
            // answer one root at infinity).
            count = c == 0 ? 2147483647 : 0;
            return;
        }
        x1 = -c / b;
        count = 1;
        return;
    }
    // The discriminant in extended precision, as the FPU computed it.
    const long double la = a;
    const long double lb = b;
    const long double d = lb * lb - 4 * la * static_cast<long double>(c);
    if (d == 0) {
        x1 = static_cast<double>(-lb / (2 * la));
        count = 1;
    } else if (d > 0) {
        const long double root = std::sqrt(d);
        x1 = static_cast<double>((-lb + root) / (2 * la));
        x2 = static_cast<double>((-lb - root) / (2 * la));
        count = 2;
    } else {
        count = 0;  // also for a NaN discriminant
    }
}

}  // namespace zarn
