// The numeric layer value nodes compute with: the process-wide generator,
// the x87-style comparisons and the extended-precision helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "utils/ExtendedMath.h"
#include "utils/MathUtils.h"
#include "utils/NumericCompare.h"
#include "utils/Random.h"

namespace zarn {
namespace {

constexpr double KNaNValue = std::numeric_limits<double>::quiet_NaN();

TEST(RandomGeneratorTest, DrawsFollowTheLinearCongruentialFormula) {
    TKRandomGenerator g;
    g.SetSeed(1);
    // 1 * 134775813 + 1
    EXPECT_EQ(g.NextSeed(), 134775814u);
    EXPECT_EQ(g.Draw(), static_cast<double>(134775814u * 134775813u + 1u) / 4294967296.0);
    // The product wraps in 32 bits and draws stay in [0, 1).
    g.SetSeed(0xFFFFFFFFu);
    EXPECT_EQ(g.NextSeed(), static_cast<std::uint32_t>(0xFFFFFFFFull * 134775813ull + 1ull));
    for (int i = 0; i < 1000; ++i) {
        const double r = g.Draw();
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, 1.0);
    }
    // The same seed, the same sequence.
    TKRandomGenerator a, b;
    a.SetSeed(42);
    b.SetSeed(42);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(a.Draw(), b.Draw());
}

// A NaN operand gives what the x87 flags gave: below and equal.
TEST(NumericCompareTest, UnorderedOperandsReadAsBelowAndEqual) {
    for (auto [a, b] : {std::pair{KNaNValue, 1.0}, {1.0, KNaNValue}, {KNaNValue, KNaNValue}}) {
        EXPECT_TRUE(Lt(a, b));
        EXPECT_TRUE(Le(a, b));
        EXPECT_TRUE(Eq(a, b));
        EXPECT_FALSE(Gt(a, b));
        EXPECT_FALSE(Ge(a, b));
        EXPECT_FALSE(Ne(a, b));
    }
    // Ordered operands: the usual answers.
    EXPECT_TRUE(Lt(1.0, 2.0));
    EXPECT_FALSE(Lt(2.0, 2.0));
    EXPECT_TRUE(Le(2.0, 2.0));
    EXPECT_TRUE(Ge(2.0, 2.0));
    EXPECT_FALSE(Gt(2.0, 2.0));
    EXPECT_TRUE(Eq(-0.0, 0.0));
    EXPECT_TRUE(Ne(1.0, 2.0));
    EXPECT_TRUE(Lt(-std::numeric_limits<double>::infinity(), 0.0));
}

TEST(ExtendedMathTest, FloorFractionStaysBelowOne) {
    EXPECT_EQ(FloorFractionExt(2.75L), 0.75L);
    EXPECT_EQ(FloorFractionExt(-0.25L), 0.75L);
    EXPECT_EQ(FloorFractionExt(-3.0L), 0.0L);
    // Rounded to nearest, 1 - 1e-30 would be 1.
    const long double tiny = FloorFractionExt(-1e-30L);
    EXPECT_LT(tiny, 1.0L);
    EXPECT_GT(tiny, 0.999L);
    EXPECT_TRUE(std::isnan(FloorFractionExt(std::numeric_limits<long double>::quiet_NaN())));
}

TEST(ExtendedMathTest, FloatModTakesTheSignOfTheDivisor) {
    struct Row {
        double X, D, Expected;
    };
    for (const Row& row : {Row{7, 3, 1}, Row{-1, 3, 2}, Row{1, -3, -2}, Row{5.5, 2, 1.5}, Row{-7.5, -2, -1.5},
                           Row{6, 3, 0}}) {
        EXPECT_EQ(static_cast<double>(FloatModExt(row.X, row.D)), row.Expected) << row.X << " mod " << row.D;
    }
    EXPECT_TRUE(std::isnan(FloatModExt(3, 0)));
}

TEST(ExtendedMathTest, PowerRules) {
    struct Row {
        double Base, Exponent, Expected;
    };
    const Row rows[] = {
        {0, 0, 1},     {KNaNValue, 0, 1}, {1, KNaNValue, 1}, {0, 3, 0},           {0, -1, InfiniteResult},
        {0, -0.5, InfiniteResult},       {2, 3, 8},        {2, -1, 0.5},        {-2, 3, -8},
        {-2, 2, 4},    {-2, -1, -0.5},   {-8, 1.0 / 3, 2}, {-4, 0.5, 2},        {9, 0.5, 3},
    };
    for (const Row& row : rows)
        EXPECT_EQ(static_cast<double>(PowerExt(row.Base, row.Exponent)), row.Expected)
            << row.Base << " ^ " << row.Exponent;
    EXPECT_TRUE(std::isnan(PowerExt(KNaNValue, 2)));
    EXPECT_TRUE(std::isnan(PowerExt(2, KNaNValue)));
}

TEST(ExtendedMathTest, LogarithmRules) {
    struct Row {
        double X, Base, Expected;
    };
    const Row rows[] = {
        {8, 2, 3},
        {1000, 10, 3},
        {5, 1, 0},
        {5, 0, InfiniteResult},
        {0, 2, -InfiniteResult},
        {-1, 2, -InfiniteResult},
        {KNaNValue, 2, -InfiniteResult},
        {4, -2, 2},
        {3, -3, -1},
        // A negative base works on X rounded half up: 3.5 reads as 4.
        {3.5, -2, 2},
    };
    for (const Row& row : rows)
        EXPECT_EQ(static_cast<double>(LogBaseExt(row.X, row.Base)), row.Expected) << "log " << row.X << " base " << row.Base;
}

// Half-up rounding is exact at the edges where adding 0.5 in double would not be.
TEST(ExtendedMathTest, RoundHalfUpIsExactNearHalves) {
    EXPECT_EQ(RoundHalfUp(0.49999999999999994), 0);  // the double below 0.5
    EXPECT_EQ(RoundHalfUp(0.5), 1);
    EXPECT_EQ(RoundHalfUp(-0.5), 0);
    EXPECT_EQ(RoundHalfUp(-0.50000000000000011), -1);
    EXPECT_EQ(RoundHalfUp(2.5), 3);
    EXPECT_EQ(RoundHalfUp(4503599627370495.5), std::numeric_limits<std::int32_t>::min());  // beyond 32 bits
    EXPECT_EQ(RoundHalfUp(2147483646.5), 2147483647);
    EXPECT_EQ(RoundHalfUp(KNaNValue), std::numeric_limits<std::int32_t>::min());
}

}  // namespace
}  // namespace zarn
