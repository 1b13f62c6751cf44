#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "../values/ValueNodeFixture.h"
#include "nodes/spreads/SpreadGenerators.h"
#include "utils/ExtendedMath.h"

namespace zarn::test {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::Pointwise;

// The generator's formula, computed here on its own: seed := seed * 134775813 + 1
// (32 bits), each draw the seed times 2^-32.
struct TKReferenceLCG {
    explicit TKReferenceLCG(std::uint32_t Seed) : Seed(Seed) {}
    double Draw() {
        Seed = static_cast<std::uint32_t>(static_cast<std::uint64_t>(Seed) * 134775813u + 1u);
        return Seed / 4294967296.0;
    }
    std::uint32_t Seed;
};

TEST_F(ValueNodeTest, SpreadGeneratorsRegisterAfterTheMathNodes) {
    const char* names[] = {"LinearSpread (Spreads)", "CircularSpread (Spreads)", "RandomSpread (Spreads)",
                           "GaussianSpread (Spreads)", "PeakSpread (Spreads)", "BarSpread (Spreads)", "I (Spreads)"};
    ASSERT_GE(GNodeFactory->Count(), 25);
    for (std::int32_t i = 0; i < 7; ++i) EXPECT_EQ(GNodeFactory->GetNodeClass(18 + i)->GetClassFullName(), names[i]);
    ASSERT_NE(GEnumSpreadAlignment, nullptr);
    EXPECT_EQ(AllEnums()->FindEnum("SpreadAlignment"), GEnumSpreadAlignment);
    EXPECT_EQ(GEnumSpreadAlignment->GetEntryName(3), "Block");
    EXPECT_EQ(GEnumSpreadAlignment->DefaultName, "Centered");
}

TEST_F(ValueNodeTest, SpreadCountIsListedAfterTheOtherInputs) {
    TKNode* node = Create("LinearSpread (Spreads)");
    std::vector<std::string> inputs;
    for (std::int32_t i = 0; i < node->Inputs.Count(); ++i) inputs.push_back(node->Inputs.Get(i)->GetName());
    EXPECT_THAT(inputs, ElementsAre("Input", "Width", "Alignment", "Phase", "Spread Count"));
}

TEST_F(ValueNodeTest, LinearSpreadAlignments) {
    struct Row {
        const char* Alignment;
        const char* Phase;
        const char* Count;
        std::vector<double> Expected;
    };
    const Row rows[] = {
        {"Centered", "0", "1", {0}},
        {"Centered", "0", "4", {-0.375, -0.125, 0.125, 0.375}},
        {"LeftJustified", "0", "4", {-0.5, -0.25, 0, 0.25}},
        {"RightJustified", "0", "4", {-0.25, 0, 0.25, 0.5}},
        {"Block", "0", "4", {-0.5, -1.0 / 6, 1.0 / 6, 0.5}},
        {"Block", "0.3", "1", {0}},
        {"LeftJustified", "0.25", "4", {-0.25, 0, 0.25, -0.5}},
        {"Block", "0.25", "3", {-0.5, 0, 0.5}},
    };
    TKNode* node = Create("LinearSpread (Spreads)");
    for (const Row& row : rows) {
        Set(node, "Alignment", row.Alignment);
        Set(node, "Phase", row.Phase);
        Set(node, "Spread Count", row.Count);
        EXPECT_THAT(Read(node, "Output"), Pointwise(DoubleNear(1e-15), row.Expected))
            << row.Alignment << " phase " << row.Phase << " count " << row.Count;
    }
}

// LinearSpread takes the fraction of positive positions without the library's
// floor; every alignment must still give, to the bit, what the formula with
// the full fraction routine gives: phases that are zero, tiny, negative,
// beyond one and huge, and counts that do and do not divide evenly.
TEST_F(ValueNodeTest, LinearSpreadMatchesTheFullFractionToTheBit) {
    TKNode* node = Create("LinearSpread (Spreads)");
    Set(node, "Input", "0.3");
    Set(node, "Width", "7.25");
    const long double c = 0.3, w = 7.25;
    const long double lo = c - w * 0.5L, hi = c + w * 0.5L, range = hi - lo;
    for (const char* alignment : {"LeftJustified", "RightJustified", "Centered"}) {
        for (const double phase : {0.0, -0.0, 1e-30, -1e-30, 0.3, -0.7, 5.5, 1e20, -1e20}) {
            for (const int count : {1, 3, 7, 1000}) {
                Set(node, "Alignment", alignment);
                SetValues(node, "Phase", {phase});
                Set(node, "Spread Count", std::to_string(count));
                const std::vector<double> out = Read(node, "Output");
                ASSERT_EQ(out.size(), static_cast<std::size_t>(count));
                const long double p = phase;
                const long double n = count;
                for (int i = 0; i < count; ++i) {
                    long double f;
                    if (std::string(alignment) == "LeftJustified")
                        f = FloorFractionExt(i / n + p);
                    else if (std::string(alignment) == "RightJustified")
                        f = 1 - FloorFractionExt(1 - ((i + 1) / n + p));
                    else
                        f = FloorFractionExt(i / n + (p + 0.5L / n));
                    const double expected = static_cast<double>(lo + f * range);
                    ASSERT_EQ(std::bit_cast<std::uint64_t>(out[static_cast<std::size_t>(i)]),
                              std::bit_cast<std::uint64_t>(expected))
                        << alignment << " phase " << phase << " count " << count << " slice " << i << ": "
                        << out[static_cast<std::size_t>(i)] << " against " << expected;
                }
            }
        }
    }
}

// A NaN or an infinity on Input, Width or Phase: every slice is, to the bit,
// what the node's extended arithmetic gives (LinearSpread writes a bin whose
// every slice is the same NaN without that arithmetic, which the extended unit
// carries out slowly on such operands). Block does not read the phase, and
// its single slice is the input itself; a huge finite width stays finite.
TEST_F(ValueNodeTest, LinearSpreadGivesTheArithmeticsOutputForNaNAndInfinities) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    TKNode* node = Create("LinearSpread (Spreads)");
    for (const char* alignment : {"LeftJustified", "RightJustified", "Centered", "Block"}) {
        for (const char* pin : {"Input", "Width", "Phase"}) {
            for (const double value : {nan, -nan, inf, -inf, 1e308}) {
                for (const int count : {1, 2, 5}) {
                    SCOPED_TRACE(std::string(alignment) + " " + pin + " " + std::to_string(value) +
                                 " count " + std::to_string(count));
                    double c = 0.3, w = 7.25, p = 0.1;
                    (std::string(pin) == "Input" ? c : std::string(pin) == "Width" ? w : p) = value;
                    Set(node, "Alignment", alignment);
                    SetValues(node, "Input", {c});
                    SetValues(node, "Width", {w});
                    SetValues(node, "Phase", {p});
                    Set(node, "Spread Count", std::to_string(count));
                    const std::vector<double> out = Read(node, "Output");
                    ASSERT_EQ(out.size(), static_cast<std::size_t>(count));
                    const long double lc = c, lw = w, lp = p, n = count;
                    const long double lo = lc - lw * 0.5L, hi = lc + lw * 0.5L, range = hi - lo;
                    for (int i = 0; i < count; ++i) {
                        long double e;
                        if (std::string(alignment) == "LeftJustified")
                            e = lo + FloorFractionExt(i / n + lp) * range;
                        else if (std::string(alignment) == "RightJustified")
                            e = lo + (1 - FloorFractionExt(1 - ((i + 1) / n + lp))) * range;
                        else if (std::string(alignment) == "Centered")
                            e = lo + FloorFractionExt(i / n + (lp + 0.5L / n)) * range;
                        else
                            e = count == 1 ? lc : lo + (i / (n - 1)) * range;
                        const double expected = static_cast<double>(e);
                        EXPECT_EQ(std::bit_cast<std::uint64_t>(out[static_cast<std::size_t>(i)]),
                                  std::bit_cast<std::uint64_t>(expected))
                            << "slice " << i << ": " << out[static_cast<std::size_t>(i)] << " against "
                            << expected;
                        // What that arithmetic gives, in words.
                        const bool block = std::string(alignment) == "Block";
                        if (value == 1e308 || (block && std::string(pin) == "Phase"))
                            EXPECT_TRUE(std::isfinite(out[static_cast<std::size_t>(i)]));
                        else if (block && count == 1)
                            EXPECT_EQ(std::bit_cast<std::uint64_t>(out[0]), std::bit_cast<std::uint64_t>(c));
                        else
                            EXPECT_TRUE(std::isnan(out[static_cast<std::size_t>(i)]));
                    }
                }
            }
        }
    }
}

TEST_F(ValueNodeTest, EachParameterSliceMakesABinOfItsOwnLength) {
    TKNode* node = Create("LinearSpread (Spreads)");
    Set(node, "Input", "0,10");
    Set(node, "Spread Count", "2,3");
    EXPECT_THAT(Read(node, "Output"), Pointwise(DoubleNear(1e-12), std::vector<double>{-0.25, 0.25, 9 + 2.0 / 3, 10, 10 + 1.0 / 3}));
    // A count of 0 or less empties its bin only.
    Set(node, "Spread Count", "0,-2,1");
    Set(node, "Input", "0,10,20");
    EXPECT_THAT(Read(node, "Output"), ElementsAre(20));
    // Every bin empty, or an empty input: no slices at all.
    Set(node, "Spread Count", "0");
    EXPECT_TRUE(Read(node, "Output").empty());
    Set(node, "Spread Count", "1");
    SetEmpty(node, "Width");
    EXPECT_TRUE(Read(node, "Output").empty());
}

// "Spread Count" fed by another node: its values are current while the
// node's slice count is computed.
TEST_F(ValueNodeTest, LinkedSpreadCountSizesTheOutputInTheSameFrame) {
    TKNode* counts = Create("I (Spreads)");
    TKNode* node = Create("LinearSpread (Spreads)");
    Set(counts, "[ From ..", "2");
    Set(counts, ".. To [", "4");  // 2, 3: two bins
    ASSERT_TRUE(Pin(counts, "Output")->SetLink(Pin(node, "Spread Count"), nullptr, true));
    Set(node, "Alignment", "LeftJustified");
    EXPECT_THAT(Read(node, "Output"),
                Pointwise(DoubleNear(1e-15), std::vector<double>{-0.5, 0, -0.5, -0.5 + 1.0 / 3, -0.5 + 2.0 / 3}));
    Set(counts, ".. To [", "5");  // 2, 3, 4
    EXPECT_EQ(Read(node, "Output").size(), 9u);
}

TEST_F(ValueNodeTest, CircularSpreadPointsOnAnEllipseWithBothOutputsFromOnePull) {
    auto* node = static_cast<TKCircularSpreadNode*>(Create("CircularSpread (Spreads)"));
    Set(node, "Input X", "1");
    Set(node, "Width", "2");
    Set(node, "Height", "4");
    Set(node, "Spread Count", "4");
    EXPECT_THAT(Read(node, "Output X"), Pointwise(DoubleNear(1e-15), std::vector<double>{2, 1, 0, 1}));
    EXPECT_TRUE(node->OutputYPin->IsEvaluated());
    EXPECT_THAT(Slices(node, "Output Y"), Pointwise(DoubleNear(1e-15), std::vector<double>{0, 2, 0, -2}));
    // Factor 0.5 draws half of the ellipse; Phase turns the start.
    Set(node, "Factor", "0.5");
    Set(node, "Phase", "0.25");
    EXPECT_THAT(Read(node, "Output X"), Pointwise(DoubleNear(1e-15), std::vector<double>{1, 1 - std::sqrt(0.5), 0, 1 - std::sqrt(0.5)}));
}

TEST_F(ValueNodeTest, RandomSpreadFollowsTheGeneratorAndRepeatsEveryFrame) {
    TKNode* node = Create("RandomSpread (Spreads)");
    Set(node, "Input", "10");
    Set(node, "Width", "4");
    Set(node, "Random Seed", "7");
    Set(node, "Spread Count", "5");
    TKReferenceLCG lcg(7 + 1);
    std::vector<double> expected;
    for (int i = 0; i < 5; ++i) expected.push_back(static_cast<double>((lcg.Draw() - 0.5L) * 4 + 10));
    const std::vector<double> frame1 = Read(node, "Output");
    EXPECT_EQ(frame1, expected);
    EXPECT_EQ(Read(node, "Output"), frame1);

    // Bins with equal seeds repeat the sequence; another seed changes all of it.
    Set(node, "Random Seed", "7,7,8");
    Set(node, "Spread Count", "5");
    const std::vector<double> bins = Read(node, "Output");
    ASSERT_EQ(bins.size(), 15u);
    EXPECT_EQ(std::vector<double>(bins.begin(), bins.begin() + 5), frame1);
    EXPECT_EQ(std::vector<double>(bins.begin() + 5, bins.begin() + 10), frame1);
    for (int i = 0; i < 5; ++i) EXPECT_NE(bins[10 + i], frame1[i]) << i;
}

TEST_F(ValueNodeTest, GaussianSpreadUsesThePolarMethodOnTheGenerator) {
    TKNode* node = Create("GaussianSpread (Spreads)");
    Set(node, "Input", "1");
    Set(node, "Standard Deviation", "2");
    Set(node, "Spread Count", "50");
    TKReferenceLCG lcg(0 + 1);
    std::vector<double> expected;
    for (int i = 0; i < 50; ++i) {
        long double u, s;
        do {
            u = 2 * static_cast<long double>(lcg.Draw()) - 1;
            const long double v = 2 * static_cast<long double>(lcg.Draw()) - 1;
            s = u * u + v * v;
        } while (!(s < 1));
        expected.push_back(static_cast<double>(std::sqrt(-2 * std::log(s) / s) * u * 2 + 1));
    }
    const std::vector<double> values = Read(node, "Output");
    EXPECT_EQ(values, expected);
    EXPECT_EQ(Read(node, "Output"), values);
}

TEST_F(ValueNodeTest, PeakAndBarSpreadWrapTheirPosition) {
    struct Row {
        const char* Input;
        const char* Count;
        std::vector<double> Peak;
        std::vector<double> Bar;
    };
    const Row rows[] = {
        {"5", "4", {0, 1, 0, 0}, {1, 1, 0, 0}},
        {"-1", "4", {0, 0, 0, 1}, {1, 1, 1, 1}},
        {"4", "4", {1, 0, 0, 0}, {1, 0, 0, 0}},
        {"1.5", "3", {0, 0, 1}, {1, 1, 1}},
        {"0,2", "2,3", {1, 0, 0, 0, 1}, {1, 0, 1, 1, 1}},
        {"3", "0", {}, {}},
    };
    TKNode* peak = Create("PeakSpread (Spreads)");
    TKNode* bar = Create("BarSpread (Spreads)");
    for (const Row& row : rows) {
        for (TKNode* node : {peak, bar}) {
            Set(node, "Input", row.Input);
            Set(node, "Spread Count", row.Count);
        }
        EXPECT_EQ(Read(peak, "Output"), row.Peak) << row.Input << " / " << row.Count;
        EXPECT_EQ(Read(bar, "Output"), row.Bar) << row.Input << " / " << row.Count;
    }
}

TEST_F(ValueNodeTest, IntegerSpreadCountsOverHalfOpenRanges) {
    struct Row {
        const char* From;
        const char* To;
        const char* Phase;
        std::vector<double> Expected;
    };
    const Row rows[] = {
        {"0", "5", "0", {0, 1, 2, 3, 4}},
        {"5", "0", "0", {5, 4, 3, 2, 1}},
        {"0", "5", "0.2", {4, 0, 1, 2, 3}},
        {"0", "5", "-0.2", {1, 2, 3, 4, 0}},
        {"3", "3", "0", {}},
        {"7", "8", "0.5", {7}},
        {"0,10", "3", "0", {0, 1, 2, 10, 9, 8, 7, 6, 5, 4}},
        {"0", "2,-2", "0", {0, 1, 0, -1}},
    };
    TKNode* node = Create("I (Spreads)");
    for (const Row& row : rows) {
        Set(node, "[ From ..", row.From);
        Set(node, ".. To [", row.To);
        Set(node, "Phase", row.Phase);
        EXPECT_EQ(Read(node, "Output"), row.Expected) << row.From << " .. " << row.To << " phase " << row.Phase;
    }
    // An empty input empties the output; the inputs do not drive the count.
    SetEmpty(node, "Phase");
    EXPECT_TRUE(Read(node, "Output").empty());
}

}  // namespace
}  // namespace zarn::test
