#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "../values/ValueNodeFixture.h"
#include "core/pins/StringPin.h"

namespace zarn::test {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::Pointwise;

std::vector<std::string> StringsOf(TKNode* Node, const std::string& PinName) {
    auto* pin = dynamic_cast<TKBasicStringPin*>(Node->GetPinByName(PinName));
    std::vector<std::string> values;
    if (!pin) return values;
    pin->Update(true);
    for (std::int32_t i = 0; i < pin->SliceCount; ++i) values.push_back(pin->GetString(i));
    return values;
}

TEST_F(ValueNodeTest, CountReportsTheInputsSliceCountInOneSlice) {
    for (const char* name :
         {"Count (Value)", "Count (String)", "Count (Node)", "Count (Color)", "Count (Enumerations)"}) {
        TKNode* node = Create(name);
        EXPECT_THAT(Read(node, "Count"), ElementsAre(1)) << name;
        EXPECT_THAT(Slices(node, "High"), ElementsAre(0)) << name;
    }
    TKNode* count = Create("Count (Value)");
    Set(count, "Input", "4,5,6");
    EXPECT_THAT(Read(count, "Count"), ElementsAre(3));
    // Linked to an empty spread: 0 and -1, still one slice each.
    TKNode* source = Create("Select (Value)");
    Set(source, "Select", "0");
    ASSERT_TRUE(Pin(source, "Output")->SetLink(Pin(count, "Input"), nullptr, true));
    EXPECT_THAT(Read(count, "Count"), ElementsAre(0));
    EXPECT_THAT(Slices(count, "High"), ElementsAre(-1));
    Set(source, "Select", "2");
    Set(source, "Input", "1,2");
    EXPECT_THAT(Read(count, "Count"), ElementsAre(4));

    TKNode* strings = Create("Count (String)");
    Set(strings, "Input", "a,b,c,d,e");
    EXPECT_THAT(Read(strings, "High"), ElementsAre(4));
}

TEST_F(ValueNodeTest, SelectRepeatsAndDropsSlices) {
    struct Row {
        const char* Input;
        const char* Select;
        std::vector<double> Output;
        std::vector<double> Former;
    };
    const Row rows[] = {
        {"10,20,30", "1,0,2", {10, 30, 30}, {0, 2, 2}},
        {"10,20", "3", {10, 10, 10, 20, 20, 20}, {0, 0, 0, 1, 1, 1}},
        {"10", "0,1,1.5", {10, 10, 10}, {1, 2, 2}},  // 1.5 rounds up; the input wraps
        {"10,20", "-3,1", {20}, {1}},
        {"10,20", "0", {}, {}},
    };
    TKNode* node = Create("Select (Value)");
    for (const Row& row : rows) {
        Set(node, "Input", row.Input);
        Set(node, "Select", row.Select);
        EXPECT_THAT(Read(node, "Output"), ElementsAreArray(row.Output)) << row.Input << " / " << row.Select;
        EXPECT_THAT(Slices(node, "Former Slice"), ElementsAreArray(row.Former))
            << row.Input << " / " << row.Select;
    }
    SetEmpty(node, "Input");
    EXPECT_TRUE(Read(node, "Output").empty());
    Set(node, "Input", "1");
    SetEmpty(node, "Select");
    EXPECT_TRUE(Read(node, "Output").empty());
}

TEST_F(ValueNodeTest, SelectCopiesStrings) {
    TKNode* node = Create("Select (String)");
    Set(node, "Input", "a,b,c");
    Set(node, "Select", "1,0,2");
    Frame();
    EXPECT_THAT(StringsOf(node, "Output"), ElementsAre("a", "c", "c"));
    EXPECT_THAT(Slices(node, "Former Slice"), ElementsAre(0, 2, 2));
}

// Counts past the 32-bit range stop at its end with a warning instead of wrapping negative.
TEST_F(ValueNodeTest, CrossCountsStopAtTheLargestCount) {
    TKNode* node = Create("Cross (3d)");
    const std::vector<double> many(2000, 1.0);
    SetValues(node, "X In", many);
    SetValues(node, "Y In", many);
    SetValues(node, "Z In", many);
    EXPECT_EQ(node->CalcSliceCount(), INT32_MAX);
    EXPECT_TRUE(LoggedAny(cmlWarning));
    TKNode* pairs = Create("Cross (2d)");
    const std::vector<double> lots(70000, 1.0);
    SetValues(pairs, "X In", lots);
    SetValues(pairs, "Y In", lots);
    EXPECT_EQ(pairs->CalcSliceCount(), INT32_MAX);
}

TEST_F(ValueNodeTest, CountIndicesIgnoresIndicesPastTheCount) {
    TKNode* node = Create("CountIndices (Spreads)");
    Set(node, "Indices", "0,2,2,5,-1");
    Set(node, "Spread Count", "4");
    EXPECT_THAT(Read(node, "Index Hit Count"), ElementsAre(2, 0, 2, 0));
    Set(node, "Spread Count", "0");
    EXPECT_TRUE(Read(node, "Index Hit Count").empty());
}

TEST_F(ValueNodeTest, CrossPairsInYMajorOrder) {
    struct Row {
        const char* Upper;
        const char* Lower;
        const char* Equal;
        std::vector<double> X;
        std::vector<double> Y;
    };
    const Row rows[] = {
        {"1", "1", "1", {1, 2, 3, 1, 2, 3}, {10, 10, 10, 20, 20, 20}},
        {"0", "1", "0", {2, 3, 3}, {10, 10, 20}},
        {"1", "0", "0", {1}, {20}},
        {"0", "0", "1", {1, 2}, {10, 20}},
        {"0", "0", "0", {}, {}},
    };
    TKNode* node = Create("Cross (2d)");
    Set(node, "X In", "1,2,3");
    Set(node, "Y In", "10,20");
    for (const Row& row : rows) {
        Set(node, "Include Upper", row.Upper);
        Set(node, "Include Lower", row.Lower);
        Set(node, "Include Equal", row.Equal);
        EXPECT_THAT(Read(node, "X Out"), ElementsAreArray(row.X)) << row.Upper << row.Lower << row.Equal;
        EXPECT_THAT(Slices(node, "Y Out"), ElementsAreArray(row.Y)) << row.Upper << row.Lower << row.Equal;
    }
    // More Y than X: the upper pairs past the square.
    Set(node, "X In", "1,2");
    Set(node, "Y In", "10,20,30");
    Set(node, "Include Upper", "1");
    EXPECT_THAT(Read(node, "X Out"), ElementsAre(1, 1, 2));
    EXPECT_THAT(Slices(node, "Y Out"), ElementsAre(20, 30, 30));
    EXPECT_FALSE(LoggedAny(cmlNone));
}

TEST_F(ValueNodeTest, Cross3dCyclesXFastest) {
    TKNode* node = Create("Cross (3d)");
    Set(node, "X In", "1,2");
    Set(node, "Y In", "10,20,30");
    Set(node, "Z In", "100,200,300,400");
    const std::vector<double> x = Read(node, "X Out");
    const std::vector<double> y = Slices(node, "Y Out");
    const std::vector<double> z = Slices(node, "Z Out");
    ASSERT_EQ(x.size(), 24u);
    EXPECT_THAT(std::vector<double>(x.begin(), x.begin() + 4), ElementsAre(1, 2, 1, 2));
    EXPECT_THAT(std::vector<double>(y.begin(), y.begin() + 7), ElementsAre(10, 10, 20, 20, 30, 30, 10));
    EXPECT_EQ(z[5], 100);
    EXPECT_EQ(z[6], 200);
    EXPECT_EQ(z[23], 400);
    SetEmpty(node, "Y In");
    EXPECT_TRUE(Read(node, "X Out").empty());
}

TEST_F(ValueNodeTest, MapInterpolatesBetweenBreakpoints) {
    struct Row {
        const char* In;
        const char* Out;
        double X;
        double Expected;
    };
    const Row rows[] = {
        {"0,1", "0,1", 0.3, 0.3},    {"0,1", "0,10", 0.5, 5},     {"0,1", "0,10", 2, 20},
        {"0,1,2", "0,10,0", 0.5, 5}, {"0,1,2", "0,10,0", 1.5, 5}, {"0,1,2", "0,10,0", -1, -10},
        {"0,1,2", "0,10,0", 3, -10}, {"1", "0,10", 0.7, 0.7},     {"0,1", "5", 0.7, 0.7},
        {"1,1", "2,4", 1, 3},  // an empty interval gives the middle of its outputs
    };
    TKNode* node = Create("Map (Value Interval)");
    for (const Row& row : rows) {
        Set(node, "Input Breakpoint", row.In);
        Set(node, "Output Breakpoint", row.Out);
        SetValues(node, "Input", {row.X});
        EXPECT_THAT(Read(node, "Output"), ElementsAre(DoubleNear(row.Expected, 1e-12)))
            << row.In << " -> " << row.Out << " at " << row.X;
    }
}

// The breakpoint pins start on the range default 0, 1 (two slices): they held
// one slice 0, so a new Differential gave nothing, a new Interval put 1.5 in
// interval 0 and a new Map passed its input through whatever the outputs said.
TEST_F(ValueNodeTest, BreakpointPinsStartOnTheRange) {
    TKNode* differential = Create("Differential (Spreads)");
    EXPECT_THAT(Read(differential, "Output"), ElementsAre(1));
    TKNode* interval = Create("Interval (Spreads)");
    Set(interval, "Input", "-1,0.5,1.5");
    EXPECT_THAT(Read(interval, "Index"), ElementsAre(-1, 0, 1));
    TKNode* map = Create("Map (Value Interval)");
    Set(map, "Input", "0.5,2");
    EXPECT_THAT(Read(map, "Output"), ElementsAre(0.5, 2));
    Set(map, "Output Breakpoint", "0,10");
    EXPECT_THAT(Read(map, "Output"), ElementsAre(5, 20));
}

TEST_F(ValueNodeTest, IntervalIntegralDifferential) {
    TKNode* interval = Create("Interval (Spreads)");
    Set(interval, "Intervals", "0,1,2");
    Set(interval, "Input", "-0.5,0,1.5,2,7");
    EXPECT_THAT(Read(interval, "Index"), ElementsAre(-1, 0, 1, 2, 2));
    SetEmpty(interval, "Intervals");
    EXPECT_TRUE(Read(interval, "Index").empty());

    TKNode* integral = Create("Integral (Spreads)");
    Set(integral, "Input", "1,2,3");
    EXPECT_THAT(Read(integral, "Output"), ElementsAre(0, 1, 3, 6));
    SetEmpty(integral, "Input");
    EXPECT_TRUE(Read(integral, "Output").empty());

    TKNode* differential = Create("Differential (Spreads)");
    Set(differential, "Input", "1,4,9");
    EXPECT_THAT(Read(differential, "Output"), ElementsAre(3, 5));
    Set(differential, "Input", "1");
    EXPECT_TRUE(Read(differential, "Output").empty());
}

// By the definition: the first i with Bounds[i] <= x < Bounds[i + 1], or -1.
std::int32_t FirstInterval(const std::vector<double>& Bounds, double X) {
    for (std::size_t i = 0; i + 1 < Bounds.size(); ++i)
        if (Bounds[i] <= X && X < Bounds[i + 1]) return static_cast<std::int32_t>(i);
    return -1;
}

// Ascending boundaries are searched by halves, others through the slices in
// the order of their values: each gives the index of the definition, with
// repeated, empty and falling intervals, NaN and infinities. A million slices
// in a million intervals that hold none of them took a million steps each.
TEST_F(ValueNodeTest, IntervalFindsTheFirstIntervalOfEachSlice) {
    const double nan = std::nan(""), inf = HUGE_VAL;
    const std::vector<double> inputs = {-inf, -3, -1, -0.5, 0, 0.25, 1, 1.5, 2, 2.5, 3, 4, 7, inf, nan};
    const std::vector<std::vector<double>> cases = {
        {0, 1, 2},        {5},           {0, 1, 1, 2},       {2, 1, 0},           {0, 3, 1, 2},
        {1, -1, 0.25, 4}, {0, nan, 2, 3}, {nan},             {-inf, 0, inf},      {3, 0, 2, 1, 4, -1, 2.5},
        {1, 1, 1},        {0, 2, 1, 3, 0.5, 2.5}, {inf, -inf}, {5, 0, 3, 1},
    };
    TKNode* node = Create("Interval (Spreads)");
    TKNode* map = Create("Map (Value Interval)");
    SetValues(node, "Input", inputs);
    SetValues(map, "Input", inputs);
    for (const std::vector<double>& bounds : cases) {
        SetValues(node, "Intervals", bounds);
        const auto n = static_cast<std::int32_t>(bounds.size());
        std::vector<double> expected;
        for (double x : inputs) expected.push_back(x >= bounds[n - 1] ? n - 1 : FirstInterval(bounds, x));
        EXPECT_THAT(Read(node, "Index"), ElementsAreArray(expected)) << ::testing::PrintToString(bounds);
        // Map takes the first interval that holds a value (the first one
        // where none does), the last one from its start on.
        if (n < 2) continue;
        std::vector<double> outputs;
        for (std::int32_t i = 0; i < n; ++i) outputs.push_back(10.0 * i);
        SetValues(map, "Input Breakpoint", bounds);
        SetValues(map, "Output Breakpoint", outputs);
        std::vector<double> mapped;
        for (double x : inputs) {
            const std::int32_t k = x >= bounds[n - 2] ? n - 2 : std::max(FirstInterval(bounds, x), 0);
            const double width = bounds[k + 1] - bounds[k];
            mapped.push_back(std::fabs(width) < 1e-20 ? 10.0 * k + 5
                                                      : 10.0 * k + 10 * (x - bounds[k]) / width);
        }
        EXPECT_THAT(Read(map, "Output"), Pointwise(::testing::NanSensitiveDoubleEq(), mapped))
            << ::testing::PrintToString(bounds);
    }
    constexpr int many = 1000000;
    std::vector<double> far(many), below(many);
    for (int i = 0; i < many; ++i) {
        far[i] = i % 2 ? 2.0 * i : 2.0 * (many - i);  // not ascending
        below[i] = -1.0 - i;
    }
    SetValues(node, "Intervals", far);
    SetValues(node, "Input", below);
    const std::vector<double> index = Read(node, "Index");
    ASSERT_EQ(index.size(), std::size_t{many});
    EXPECT_EQ(std::count(index.begin(), index.end(), -1.0), many);
    SetValues(map, "Input Breakpoint", far);
    SetValues(map, "Input", below);
    EXPECT_EQ(Read(map, "Output").size(), std::size_t{many});
}

TEST_F(ValueNodeTest, SwapDimTransposesBins) {
    TKNode* node = Create("SwapDim (Spreads)");
    Set(node, "Input", "0,1,2,3,4,5");
    Set(node, "Column Count", "3");
    Set(node, "Row Count", "2");
    EXPECT_THAT(Read(node, "Output"), ElementsAre(0, 3, 1, 4, 2, 5));
    // Bins of two move as units: a0 a1 b0 b1 c0 c1 d0 d1 as 2 x 2.
    Set(node, "Input", "1,2,3,4,5,6,7,8");
    Set(node, "Column Count", "2");
    Set(node, "Bin Size", "2");
    EXPECT_THAT(Read(node, "Output"), ElementsAre(1, 2, 5, 6, 3, 4, 7, 8));
    // A short input repeats from its start.
    Set(node, "Input", "1,2,3");
    EXPECT_THAT(Read(node, "Output"), ElementsAre(1, 2, 2, 3, 3, 1, 1, 2));
}

}  // namespace
}  // namespace zarn::test
