// The spectral bins (Bin Size, Indices) and the statistics nodes.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "../values/ValueNodeFixture.h"
#include "core/pins/StringPin.h"

namespace zarn::test {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

std::vector<std::string> IndicesOf(TKNode* Node) {
    auto* pin = static_cast<TKStringPin*>(Node->GetPinByName("Indices"));
    pin->Update(true);
    std::vector<std::string> texts;
    for (std::int32_t i = 0; i < pin->SliceCount; ++i) texts.push_back(pin->GetString(i));
    return texts;
}

TEST_F(ValueNodeTest, BinSizesCutTheInputIntoBins) {
    struct Case {
        const char* BinSize;
        std::vector<std::string> Indices;
        std::vector<double> Means;  // of 1 .. 10 (a wrapped bin reads 9, 10, 1, 2)
    };
    const Case cases[] = {
        {"-1", {"0, 1, 2, 3, 4, 5, 6, 7, 8, 9"}, {5.5}},
        {"4", {"0, 1, 2, 3", "4, 5, 6, 7", "8, 9, 0, 1"}, {2.5, 6.5, 5.5}},
        {"-3", {"0, 1, 2, 3", "4, 5, 6, 7", "8, 9, 0, 1"}, {2.5, 6.5, 5.5}},
        {"2,3", {"0, 1", "2, 3, 4", "5, 6", "7, 8, 9"}, {1.5, 4, 6.5, 9}},
        {"2,0,3", {"0, 1", "", "2, 3, 4", "5, 6", "", "7, 8, 9"}, {1.5, 0, 4, 6.5, 0, 9}},
        {"0", {}, {}},
    };
    TKNode* indices = Create("Indices (Spectral)");
    TKNode* mean = Create("Mean (Spectral)");
    Set(indices, "Spread Count", "10");
    Set(mean, "Input", "1,2,3,4,5,6,7,8,9,10");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.BinSize);
        Set(indices, "Bin Size", c.BinSize);
        Set(mean, "Bin Size", c.BinSize);
        Frame();
        EXPECT_THAT(IndicesOf(indices), ElementsAreArray(c.Indices));
        EXPECT_THAT(Slices(mean, "Output"), ElementsAreArray(c.Means));
    }
    SetEmpty(mean, "Bin Size");
    EXPECT_THAT(Read(mean, "Output"), IsEmpty());
}

TEST_F(ValueNodeTest, AnEmptyInputGivesEmptyBinsOrNoneAtAll) {
    TKNode* mean = Create("Mean (Spectral)");
    TKNode* product = Create("Multiply (Value Spectral)");
    for (TKNode* n : {mean, product}) {
        SetEmpty(n, "Input");
        Set(n, "Bin Size", "-2");
    }
    Frame();
    EXPECT_THAT(Slices(mean, "Output"), ElementsAre(0, 0));
    EXPECT_THAT(Slices(product, "Output"), ElementsAre(1, 1));
    for (TKNode* n : {mean, product}) Set(n, "Bin Size", "2,3");
    Frame();
    EXPECT_THAT(Slices(mean, "Output"), IsEmpty());
    EXPECT_THAT(Slices(product, "Output"), IsEmpty());
}

TEST_F(ValueNodeTest, StatisticsOfOneBin) {
    struct Case {
        const char* Node;
        const char* Input;
        const char* Output;
        double Expected;
    };
    const Case cases[] = {
        {"Mean (Spectral)", "1,2,6", "Output", 3},
        {"MeanSquare (Spectral)", "1,2,3", "Output", 14.0 / 3},
        {"RootMeanSquare (Spectral)", "3,4", "Output", std::sqrt(12.5)},
        {"GeometricMean (Spectral)", "-2,8", "Output", 4},
        {"GeometricMean (Spectral)", "0,5", "Output", 0},
        {"HarmonicMean (Spectral)", "1,4,4", "Output", 2},
        {"Add (Value Spectral)", "1,2,3.5", "Output", 6.5},
        {"Multiply (Value Spectral)", "2,-3,4", "Output", -24},
        {"AND (Boolean Spectral)", "1,0.5,0.7", "Output", 1},
        {"AND (Boolean Spectral)", "1,0.4", "Output", 0},
        {"OR (Boolean Spectral)", "0,0.49", "Output", 0},
        {"OR (Boolean Spectral)", "0,0.5", "Output", 1},
        {"Bounds (Spectral)", "3,-1,7", "Minimum", -1},
        {"Bounds (Spectral)", "3,-1,7", "Maximum", 7},
        {"Bounds (Spectral)", "3,-1,7", "Center", 3},
        {"Bounds (Spectral)", "3,-1,7", "Width", 8},
        {"Variance (Spectral)", "1,2,3,4", "Unbiased Estimate Of Variance", 5.0 / 3},
        {"Variance (Spectral)", "1,2,3,4", "Maximum Likelihood Estimate Of Variance", 1.25},
        {"Variance (Spectral)", "1,2,3,4", "Variance Of Sample Mean", 5.0 / 12},
        {"Variance (Spectral)", "5", "Unbiased Estimate Of Variance", 0},
    };
    for (const Case& c : cases) {
        TKNode* node = Create(c.Node);
        Set(node, "Input", c.Input);
        EXPECT_THAT(Read(node, c.Output), ElementsAre(DoubleNear(c.Expected, 1e-12)))
            << c.Node << " " << c.Input << " " << c.Output;
    }
}

// A bin far larger than its input wraps round it again and again: each node
// reduces the input's distinct slices, each as often as it occurs (a bin of
// 2^31 - 1 slices over three once spun for minutes a frame). Bin Size 7 over
// 1, 2, 4 reads 1 2 4 1 2 4 1.
TEST_F(ValueNodeTest, ABinThatWrapsManyTimesCostsItsInput) {
    constexpr double big = 2147483647;  // 715827882 rounds of 1, 2, 4 and a 1
    struct Case {
        const char* Node;
        const char* BinSize;
        const char* Output;
        double Expected;
    };
    const Case cases[] = {
        {"Add (Value Spectral)", "7", "Output", 15},
        {"Add (Value Spectral)", "2147483647", "Output", 715827882.0 * 7 + 1},
        {"Mean (Spectral)", "2147483647", "Output", (715827882.0 * 7 + 1) / big},
        {"MeanSquare (Spectral)", "7", "Output", 43.0 / 7},
        {"Multiply (Value Spectral)", "7", "Output", 64},
        {"GeometricMean (Spectral)", "7", "Output", std::pow(64.0, 1.0 / 7)},
        {"HarmonicMean (Spectral)", "7", "Output", 7 / 4.5},
        {"Bounds (Spectral)", "2147483647", "Maximum", 4},
        {"AND (Boolean Spectral)", "2147483647", "Output", 1},
        {"Variance (Spectral)", "7", "Maximum Likelihood Estimate Of Variance", 43.0 / 7 - (15.0 / 7) * (15.0 / 7)},
    };
    for (const Case& c : cases) {
        TKNode* node = Create(c.Node);
        Set(node, "Input", "1,2,4");
        Set(node, "Bin Size", c.BinSize);
        const double expected = c.Expected;
        EXPECT_THAT(Read(node, c.Output), ElementsAre(DoubleNear(expected, std::fabs(expected) * 1e-12)))
            << c.Node << " " << c.BinSize << " " << c.Output;
    }
    // Texts of a wrapping bin repeat the round's text; past the longest text
    // a slice holds, the bin is left empty.
    TKNode* indices = Create("Indices (Spectral)");
    Set(indices, "Spread Count", "3");
    Set(indices, "Bin Size", "7");
    Frame();
    EXPECT_THAT(IndicesOf(indices), ElementsAre("0, 1, 2, 0, 1, 2, 0"));
    Set(indices, "Bin Size", "2147483647");
    Frame();
    EXPECT_THAT(IndicesOf(indices), ElementsAre(""));
}

TEST_F(ValueNodeTest, BoundsOfAnEmptyBinAreTheRealRange) {
    TKNode* bounds = Create("Bounds (Spectral)");
    Set(bounds, "Input", "1");
    Set(bounds, "Bin Size", "1,0");
    Frame();
    EXPECT_THAT(Slices(bounds, "Minimum"), ElementsAre(1, 3e300));
    EXPECT_THAT(Slices(bounds, "Maximum"), ElementsAre(1, -3e300));
    EXPECT_THAT(Slices(bounds, "Width"), ElementsAre(0, -6e300));
}

}  // namespace
}  // namespace zarn::test
