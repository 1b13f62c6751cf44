#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "utils/Errors.h"
#include "utils/MathUtils.h"
#include "utils/ScreenInfo.h"

namespace zarn {
namespace {

constexpr std::int32_t MinInt = std::numeric_limits<std::int32_t>::min();
constexpr double Inf = std::numeric_limits<double>::infinity();

TEST(MathUtils, IEEESpecials) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(NaN), 0x7FFFFFFFFFFFFFFFull);
    EXPECT_TRUE(IsNaN(NaN));
    EXPECT_TRUE(IsNaN(-std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(IsNaN(Inf));
    EXPECT_TRUE(IsInfinity(PositiveInfinity));
    EXPECT_TRUE(IsInfinity(-Inf));
    EXPECT_FALSE(IsInfinity(NaN));
    EXPECT_FALSE(IsInfinity(std::numeric_limits<double>::max()));
    EXPECT_EQ(SignedInfinity(0.0), Inf);
    EXPECT_EQ(SignedInfinity(-0.5), -Inf);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(SignedInfinity(-1)), 0xFFF0000000000000ull);
}

TEST(MathUtils, IntegerConversions) {
    const struct {
        const char* Name;
        std::int32_t (*Fn)(double);
        double X;
        std::int32_t Expected;
    } cases[] = {
        {"FloorToInt", FloorToInt, -0.5, -1},
        {"FloorToInt", FloorToInt, 2.999, 2},
        {"FloorToInt", FloorToInt, 1e20, MinInt},  // out of range: the invalid-conversion answer
        {"FloorToInt", FloorToInt, NaN, MinInt},
        {"FloorToInt", FloorToInt, -2147483648.5, MinInt},
        {"FloorToInt", FloorToInt, 2147483647.5, 2147483647},
        {"TruncToInt", TruncToInt, -2.7, -2},
        {"TruncToInt", TruncToInt, Inf, MinInt},
        {"RoundHalfUp", RoundHalfUp, 2.5, 3},
        {"RoundHalfUp", RoundHalfUp, -2.5, -2},
        {"RoundHalfUp", RoundHalfUp, -0.5, 0},
        {"RoundHalfUp", RoundHalfUp, 0.49999, 0},
        {"RoundHalfUp", RoundHalfUp, 0.49999999999999994, 0},  // the largest double below 0.5
        {"RoundHalfUp", RoundHalfUp, 1e20, MinInt},
        {"Floor", Floor, -1.25, -2},
        {"CeilToInt", CeilToInt, 2.1, 3},
        {"CeilToInt", CeilToInt, 2.0, 2},
        {"CeilToInt", CeilToInt, -2.1, -3},  // floor for negative non-integers, as it always was
        {"CeilToInt", CeilToInt, -1.5, -2},
        {"CeilToInt", CeilToInt, -2.0, -2},
        {"CeilToInt", CeilToInt, 2147483647.5, MinInt},
        {"NearestPowerOfTwo", NearestPowerOfTwo, 300, 256},
        {"NearestPowerOfTwo", NearestPowerOfTwo, 400, 512},
        {"NearestPowerOfTwo", NearestPowerOfTwo, 0, 0},
        {"NearestPowerOfTwo", NearestPowerOfTwo, -8, 0},
        {"NearestPowerOfTwo", NearestPowerOfTwo, 0.3, 0},
        {"NextPowerOfTwo", NextPowerOfTwo, 300, 512},
        {"NextPowerOfTwo", NextPowerOfTwo, 256, 256},
        {"NextPowerOfTwo", NextPowerOfTwo, 1, 1},
        {"NextPowerOfTwo", NextPowerOfTwo, 0.3, 0},  // CeilToInt(-1.74) is -2, and 0.25 rounds to 0
        {"NextPowerOfTwo", NextPowerOfTwo, -1, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.Fn(c.X), c.Expected) << c.Name << "(" << c.X << ")";
    EXPECT_FALSE(IsPowerOfTwo(0));
    EXPECT_FALSE(IsPowerOfTwo(-4));
    EXPECT_FALSE(IsPowerOfTwo(300));
    EXPECT_TRUE(IsPowerOfTwo(1));
    EXPECT_TRUE(IsPowerOfTwo(1 << 30));
}

TEST(MathUtils, FractionsAndWrapping) {
    const struct {
        const char* Name;
        double Actual;
        double Expected;
    } cases[] = {
        {"FloorFraction(-0.25)", FloorFraction(-0.25), 0.75},
        {"FloorFraction(3.5)", FloorFraction(3.5), 0.5},
        {"TruncFraction(-0.25)", TruncFraction(-0.25), -0.25},
        {"TruncFraction(7.75)", TruncFraction(7.75), 0.75},
        {"Wrap(-0.25, 0, 1)", Wrap(-0.25, 0, 1), 0.75},
        {"Wrap(370, 0, 360)", Wrap(370, 0, 360), 10},
        {"Wrap(-1, 2, 4)", Wrap(-1, 2, 4), 3},
        {"FloatMod(-1, 3)", FloatMod(-1, 3), 2},
        {"FloatMod(1, -3)", FloatMod(1, -3), -2},
        {"Clamp(5, 0, 1)", Clamp(5, 0, 1), 1},
        {"Clamp(-5, 0, 1)", Clamp(-5, 0, 1), 0},
        {"Clamp(5, 2, 1)", Clamp(5, 2, 1), 1},  // Lo > Hi: the upper bound wins above it
        {"Clamp(0, 2, 1)", Clamp(0, 2, 1), 2},
        {"ClampOutside(0.4, 0, 1)", ClampOutside(0.4, 0, 1), 0},
        {"ClampOutside(0.5, 0, 1)", ClampOutside(0.5, 0, 1), 1},
        {"ClampOutside(1.5, 0, 1)", ClampOutside(1.5, 0, 1), 1.5},
        {"SnapToNearerBound(0.25, 0, 1)", SnapToNearerBound(0.25, 0, 1), 0},
        {"SnapToNearerBound(0.5, 0, 1)", SnapToNearerBound(0.5, 0, 1), 1},
    };
    for (const auto& c : cases) EXPECT_NEAR(c.Actual, c.Expected, 1e-12) << c.Name;
    EXPECT_EQ(ClampInt(9, 0, 5), 5);
    EXPECT_EQ(ClampInt(-9, 0, 5), 0);
    EXPECT_EQ(PositiveMod(-1, 3), 2);
    EXPECT_EQ(PositiveMod(7, 3), 1);
    EXPECT_EQ(PositiveMod(-2147483647 - 1, -1), 0);
    EXPECT_EQ(PositiveMod(2147483646, 2147483647), 2147483646);
    EXPECT_THROW(PositiveMod(1, 0), EKError);
    // Rounded down, so a fraction never reaches 1 (rounding to nearest would give 1).
    EXPECT_LT(FloorFraction(-1e-20), 1.0);
    EXPECT_GT(FloorFraction(-1e-20), 0.999);
    EXPECT_LT(Wrap(-1e-20, 0, 1), 1.0);
    for (double x = -10; x < 10; x += 0.0137) {
        const double f = FloorFraction(x);
        EXPECT_TRUE(f >= 0 && f < 1) << x;
    }
    EXPECT_TRUE(std::isnan(FloorFraction(Inf)));
}

TEST(MathUtils, MappingAndInterpolation) {
    const struct {
        const char* Name;
        double Actual;
        double Expected;
    } cases[] = {
        {"MapRange mid", MapRange(5, 0, 1, 0, 10), 0.5},
        {"MapRange reversed", MapRange(2.5, 10, 0, 0, 10), 7.5},
        {"MapRange empty source", MapRange(3, 2, 4, 1, 1), 3},
        {"MapRangeClamped above", MapRangeClamped(20, 0, 1, 0, 10), 1},
        {"MapRangeClamped reversed", MapRangeClamped(-5, 1, 0, 0, 10), 1},
        {"InverseLerp", InverseLerp(3, 2, 6), 0.25},
        {"InverseLerp empty", InverseLerp(3, 2, 2), 0.5},
        {"Lerp", Lerp(0.25, 2, 6), 3},
        {"LinearInterpolate", LinearInterpolate(1.5, 0, 2), 3},
        {"LerpWeighted", LerpWeighted(0.25, 2, 6), 3},
        {"CosineInterpolate", CosineInterpolate(0.5, 2, 6), 4},
        {"CosineInterpolate 0", CosineInterpolate(0, 2, 6), 2},
        {"CubicInterpolate 0", CubicInterpolate(0, 0, 1, 2, 3), 1},
        {"CubicInterpolate 1", CubicInterpolate(1, 0, 1, 2, 3), 2},
        {"CubicInterpolate line", CubicInterpolate(0.5, 0, 1, 2, 3), 1.5},
        {"HermiteInterpolate 0", HermiteInterpolate(0, 0, 1, 2, 3, 0, 0, 0, 0), 1},
        {"HermiteInterpolate 1", HermiteInterpolate(1, 0, 1, 2, 3, 0, 0, 0, 0), 2},
        {"HermiteInterpolate line", HermiteInterpolate(0.5, 0, 1, 2, 3, 0, 0, 0, 0), 1.5},
        {"HermiteInterpolate tension", HermiteInterpolate(0.5, 0, 0, 1, 1, 1, 0, 1, 0), 0.5},
        {"HermiteInterpolate bias", HermiteInterpolate(0.25, 0, 0, 1, 1, 0, 1, 0, 1), 0.109375},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(c.Actual, c.Expected) << c.Name;

    std::vector<double> values = {0.9, 0.1, 0.2};
    UnwrapCyclicArray(values);
    EXPECT_DOUBLE_EQ(values[0], 0.9);
    EXPECT_DOUBLE_EQ(values[1], 1.1);
    EXPECT_DOUBLE_EQ(values[2], 1.2);
    double x = 3.25;
    NearestCyclic(x, 0.0);
    EXPECT_DOUBLE_EQ(x, 0.25);
    x = 0.5;
    NearestCyclic(x, 0.0);  // (Reference - 0.5, Reference + 0.5]
    EXPECT_DOUBLE_EQ(x, 0.5);
    float a = 2, b = 1;
    OrderPair(a, b);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
}

TEST(MathUtils, WavesAndSigns) {
    const struct {
        const char* Name;
        double Actual;
        double Expected;
    } cases[] = {
        {"Linear", WaveShape(cmwLinear, 0.3), 0.3},
        {"Inverse", WaveShape(cmwInverse, 0.25), 0.75},
        {"Triangle rising", WaveShape(cmwTriangle, 0.25), 0.5},
        {"Triangle falling", WaveShape(cmwTriangle, 0.75), 0.5},
        {"Triangle negative", TriangleWave(-0.25), 0.5},
        {"Sine at 0", WaveShape(cmwSine, 0), 1},
        {"Sine at 0.5", SineWave(0.5), 0},
        {"Sine at 1.25", SineWave(1.25), 0.5},
        {"Rectangle low", WaveShape(cmwRectangle, 0.49), 0},
        {"Rectangle high", RectangleWave(0.5), 1},
        {"Unknown shape", WaveShape(static_cast<TKWaveShapeType>(99), 0.3), 0},
        {"FoldHalf", FoldHalf(0.75), 0.25},
        {"SignedPower", SignedPower(-4, 0.5), -2},
        {"SignedPower zero", SignedPower(0, 2), 0},
        {"SafeReciprocal", SafeReciprocal(4, 1e-20), 0.25},
        {"SafeReciprocal zero", SafeReciprocal(0), 1e20},
        {"SafeReciprocal negative tiny", SafeReciprocal(-1e-30, 1e-20), -1e20},
        {"BoolToFloat", BoolToFloat(true), 1},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.Actual, c.Expected, 1e-12 * std::max(1.0, std::fabs(c.Expected))) << c.Name;
    EXPECT_EQ(Sign(-0.1), -1);
    EXPECT_EQ(Sign(0.0), 0);
    EXPECT_EQ(Sign(NaN), 0);
    EXPECT_EQ(Sign(3), 1);
    EXPECT_TRUE(FloatToBool(0.5));
    EXPECT_FALSE(FloatToBool(0.49));
    EXPECT_EQ(SafeFloatToStr(0.1 + 0.2), "0.3");
}

// The sines of extended angles at double cost stay within two ulps of the
// extended functions, across the turns a spread draws and beyond, and keep
// the specials.
TEST(MathUtils, SinCosOfExtendedAnglesAgreeWithTheExtendedFunctions) {
    constexpr long double KTwoPi = 6.283185307179586477L;
    const auto ulps = [](double A, long double Exact) {
        const auto e = static_cast<double>(Exact);
        return std::fabs(A - e) / std::max(std::nextafter(std::fabs(e), Inf) - std::fabs(e), 1e-300);
    };
    for (int i = 0; i <= 4096; ++i)
        for (const long double turns : {i / 4096.0L, 1000.0L + i / 4095.0L, -3.0L * i / 4093.0L}) {
            const long double a = KTwoPi * turns;
            double s, c;
            SinCosExt(a, s, c);
            // Near a zero of either the extended result is tiny and its double
            // exact to far below an ulp of 1: compared absolutely there.
            EXPECT_TRUE(ulps(s, std::sin(a)) <= 2 || std::fabs(s - static_cast<double>(std::sin(a))) < 1e-16) << i;
            EXPECT_TRUE(ulps(c, std::cos(a)) <= 2 || std::fabs(c - static_cast<double>(std::cos(a))) < 1e-16) << i;
        }
    double s, c;
    SinCosExt(std::numeric_limits<long double>::quiet_NaN(), s, c);
    EXPECT_TRUE(std::isnan(s) && std::isnan(c));
    SinCosExt(std::numeric_limits<long double>::infinity(), s, c);
    EXPECT_TRUE(std::isnan(s) && std::isnan(c));
    SinCosExt(0, s, c);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(c, 1);
}

TEST(MathUtils, SolveQuadratic) {
    const struct {
        double A, B, C;
        std::int32_t Count;
        double X1, X2;
    } cases[] = {
        // Roots not named by the count keep what they held (-99).
        {1, -3, 2, 2, 2, 1},    {1, -2, 1, 1, 1, -99},           {1, 0, 1, 0, -99, -99},
        {0, 2, -4, 1, 2, -99},  {0, 0, 0, 2147483647, -99, -99},  // every x
        {0, 0, 5, 0, -99, -99},                                   // no x (not one root at infinity)
        {2, 0, -8, 2, 2, -2},   {NaN, 1, 1, 0, -99, -99},
    };
    for (const auto& c : cases) {
        double x1 = -99, x2 = -99;
        std::int32_t count = -99;
        SolveQuadratic(c.A, c.B, c.C, x1, x2, count);
        EXPECT_EQ(count, c.Count) << c.A << " " << c.B << " " << c.C;
        EXPECT_DOUBLE_EQ(x1, c.X1) << c.A << " " << c.B << " " << c.C;
        EXPECT_DOUBLE_EQ(x2, c.X2) << c.A << " " << c.B << " " << c.C;
    }
}

// Node code divides by zero and takes roots of negatives; that must give
// infinities and NaN, never a trap, and MaskFPUExceptions must restore that
// even after something switched a trap on.
TEST(MathUtils, MaskFPUExceptionsKeepsDivisionByZeroHarmless) {
    volatile double zero = 0;
    volatile double one = 1;
    feenableexcept(FE_DIVBYZERO | FE_INVALID);
    MaskFPUExceptions();
    EXPECT_EQ(fegetexcept(), 0);
    EXPECT_EQ(one / zero, Inf);
    EXPECT_TRUE(std::isnan(zero / zero));
    EXPECT_NE(std::fetestexcept(FE_DIVBYZERO), 0);
    MaskFPUExceptions();
    EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);  // flags cleared
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

class TKFixedScreen : public IKScreenInfo {
public:
    explicit TKFixedScreen(double ppi) : FPpi(ppi) {}
    double PixelsPerInch() const override { return FPpi; }

private:
    double FPpi;
};

TEST(MathUtils, TwipsPerPixel) {
    EXPECT_EQ(TwipsPerPixel, 15.0);  // usable before any screen is known
    EXPECT_EQ(TwipsPerPixelInt, 15);
    const struct {
        double Ppi;
        double Twips;
        std::int32_t TwipsInt;
    } cases[] = {
        {96, 15, 15},     {120, 12, 12}, {144, 10, 10},
        {128, 11.25, 11}, {192, 7.5, 8}, {320, 4.5, 4},  // ties to even
        {0, 15, 15},      {-1, 15, 15},
    };
    for (const auto& c : cases) {
        const TKFixedScreen screen(c.Ppi);
        InitTwipsPerPixel(&screen);
        EXPECT_DOUBLE_EQ(TwipsPerPixel, c.Twips) << c.Ppi;
        EXPECT_EQ(TwipsPerPixelInt, c.TwipsInt) << c.Ppi;
    }
    InitTwipsPerPixel(nullptr);
    EXPECT_EQ(TwipsPerPixel, 15.0);
    EXPECT_EQ(TwipsPerPixelInt, 15);
}

}  // namespace
}  // namespace zarn
