#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "../values/ValueNodeFixture.h"
#include "nodes/math/RangeNodes.h"

namespace zarn::test {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::Pointwise;

TEST_F(ValueNodeTest, MapRangeFoldsTheRatioByItsMode) {
    struct Row {
        const char* Mode;
        double Input;
        double Expected;
    };
    const Row rows[] = {
        {"Float", 1.25, 1.25}, {"Wrap", 1.25, 0.25},    {"Mirror", 1.25, 0.75}, {"Clamp", 1.25, 1},
        {"Wrap", -0.25, 0.75}, {"Mirror", -0.25, 0.25}, {"Clamp", -3, 0},       {"Float", 0.3, 0.3},
    };
    TKNode* range = Create("MapRange (Value)");
    TKNode* map = Create("Map (Value)");
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.Mode) + " " + std::to_string(r.Input));
        for (TKNode* node : {range, map}) {
            Set(node, "Mapping", r.Mode);
            SetValues(node, "Input", {r.Input});
            EXPECT_NEAR(Read1(node, "Output"), r.Expected, 1e-12) << node->GetClassFullName();
        }
    }
}

// A NaN in any input is the output, sign and all, in every mode (MapRange
// passes it on without its extended arithmetic, which is slow on NaN).
TEST_F(ValueNodeTest, MapRangeGivesTheNaNOfAnyInput) {
    const double negativeNaN = -std::numeric_limits<double>::quiet_NaN();
    TKNode* range = Create("MapRange (Value)");
    for (const char* mode : {"Float", "Wrap", "Mirror", "Clamp"}) {
        Set(range, "Mapping", mode);
        for (const char* pin : {"Input", "Source Center", "Source Width", "Destination Center", "Destination Width"}) {
            SCOPED_TRACE(std::string(mode) + " " + pin);
            for (const char* other : {"Input", "Source Center", "Source Width", "Destination Center", "Destination Width"})
                SetValues(range, other, {std::string(other).find("Width") != std::string::npos ? 1.0 : 0.5});
            SetValues(range, pin, {negativeNaN, 0.25});
            const std::vector<double> out = Read(range, "Output");
            ASSERT_EQ(out.size(), 2u);
            EXPECT_TRUE(std::isnan(out[0]));
            EXPECT_TRUE(std::signbit(out[0]));
            EXPECT_FALSE(std::isnan(out[1]));
        }
    }
}

TEST_F(ValueNodeTest, MapRangeKeepsATinySourceWidthAndMapReturnsTheDestinationMinimum) {
    TKNode* range = Create("MapRange (Value)");
    // Half width 1e-12 / 2 is raised to 1e-10: the input 0.5 + 1e-10 is the upper end.
    Set(range, "Source Width", "1e-12");
    SetValues(range, "Input", {0.5 + 1e-10});
    EXPECT_NEAR(Read1(range, "Output"), 1, 1e-5);
    // Destination 10..20 around 15.
    Set(range, "Destination Center", "15");
    Set(range, "Destination Width", "10");
    SetValues(range, "Input", {0.5});
    EXPECT_NEAR(Read1(range, "Output"), 15, 1e-5);

    TKNode* map = Create("Map (Value)");
    Set(map, "Source Minimum", "2");
    Set(map, "Source Maximum", "2");
    Set(map, "Destination Minimum", "-4");
    Set(map, "Destination Maximum", "9");
    for (const char* mode : {"Float", "Wrap", "Mirror", "Clamp"}) {
        Set(map, "Mapping", mode);
        EXPECT_EQ(Read1(map, "Output"), -4) << mode;
    }
}

// Map takes the ranges and the mode once per frame when they have one slice
// each; the results must be those of the slice-by-slice loop, which a second
// node computes from the same ranges given as two equal slices.
TEST_F(ValueNodeTest, MapGivesTheSameBitsWithSingleAndSpreadRanges) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> inputs = {0.3, -0.25, 1.25, 7.5, -1e-30, 1e300, -inf, inf,
                                        std::numeric_limits<double>::quiet_NaN(), 0, -0.0, 2.0 / 3};
    struct Ranges {
        const char *SMin, *SMax, *DMin, *DMax;
    };
    const Ranges ranges[] = {{"0", "1", "0", "1"}, {"-2", "3.5", "10", "-4"}, {"2", "2", "-4", "9"}, {"0.1", "0.7", "1e20", "-3"}};
    TKNode* single = Create("Map (Value)");
    TKNode* spread = Create("Map (Value)");
    SetValues(single, "Input", inputs);
    SetValues(spread, "Input", inputs);
    for (const Ranges& r : ranges) {
        for (const char* mode : {"Float", "Wrap", "Mirror", "Clamp"}) {
            SCOPED_TRACE(std::string(mode) + " " + r.SMin + ".." + r.SMax + " -> " + r.DMin + ".." + r.DMax);
            const std::pair<const char*, const char*> pins[] = {{"Source Minimum", r.SMin}, {"Source Maximum", r.SMax},
                                                               {"Destination Minimum", r.DMin}, {"Destination Maximum", r.DMax}};
            for (const auto& [pin, value] : pins) {
                Set(single, pin, value);
                Set(spread, pin, std::string(value) + "," + value);
            }
            Set(single, "Mapping", mode);
            Set(spread, "Mapping", mode);
            const std::vector<double> a = Read(single, "Output"), b = Read(spread, "Output");
            ASSERT_EQ(a.size(), inputs.size());
            ASSERT_EQ(b.size(), inputs.size());
            for (std::size_t i = 0; i < inputs.size(); ++i)
                EXPECT_EQ(std::bit_cast<std::uint64_t>(a[i]), std::bit_cast<std::uint64_t>(b[i]))
                    << "input " << inputs[i] << ": " << a[i] << " against " << b[i];
        }
    }
}

TEST_F(ValueNodeTest, PotSpreadsItsMixesAndDividesDeltaByTheirNumber) {
    TKNode* pot = Create("Pot (Value)");
    EXPECT_EQ(Read1(pot, "Mix 1"), 0);
    EXPECT_EQ(Slices(pot, "Mix 2"), std::vector<double>{0.5});
    EXPECT_EQ(Slices(pot, "Mix 3"), std::vector<double>{1});
    EXPECT_NEAR(Slices(pot, "Delta")[0], 1.0 / 3, 1e-15);
    Set(pot, "Mix Count", "5");
    EXPECT_EQ(Read1(pot, "Mix 4"), 0.75);
    EXPECT_EQ(Slices(pot, "Mix 5"), std::vector<double>{1});
    EXPECT_EQ(Slices(pot, "Delta"), std::vector<double>{0.2});
}

TEST_F(ValueNodeTest, ClampThreeDTable) {
    struct Row {
        std::int32_t Mode, Topology;
        TKVec3f P, Lo, Hi, Expected;
    };
    const Row rows[] = {
        // Bounds are ordered per component.
        {cmClampEach, tmInside, {2, -1, 0.5f}, {1, 1, 1}, {0, 0, 0}, {1, 0, 0.5f}},
        // 0.5 is not below the middle: to the upper face.
        {cmClampEach, tmBorder, {0.2f, 0.6f, 0.5f}, {0, 0, 0}, {1, 1, 1}, {0, 1, 1}},
        {cmClampEach, tmOutside, {0.2f, 2, 0.7f}, {0, 0, 0}, {1, 1, 1}, {0, 2, 1}},
        {cmProjectCenter, tmInside, {2, 0.5f, 0.5f}, {0, 0, 0}, {1, 1, 1}, {1, 0.5f, 0.5f}},
        {cmProjectCenter, tmInside, {0.7f, 0.5f, 0.5f}, {0, 0, 0}, {1, 1, 1}, {0.7f, 0.5f, 0.5f}},
        {cmProjectCenter, tmBorder, {0.5f, 0.5f, 0.5f}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}},
        {cmProjectCenter, tmBorder, {0.5f, 0.75f, 0.5f}, {0, 0, 0}, {1, 1, 1}, {0.5f, 1, 0.5f}},
        {cmProjectCenter, tmOutside, {3, 0.5f, 0.5f}, {0, 0, 0}, {1, 1, 1}, {3, 0.5f, 0.5f}},
        // A projection before Min gives Min whatever the topology.
        {cmProjectDiagonal, tmInside, {-1, -1, -1}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}},
        {cmProjectDiagonal, tmOutside, {-1, -2, 0}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}},
        {cmProjectDiagonal, tmInside, {3, 3, 3}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}},
        {cmProjectDiagonal, tmInside, {0.5f, 0.5f, 2}, {0, 0, 0}, {2, 2, 2}, {0.5f, 0.5f, 2}},
        // A box of no size: t is not a number.
        {cmProjectDiagonal, tmBorder, {1, 2, 3}, {1, 1, 1}, {1, 1, 1}, {1, 1, 1}},
    };
    for (const Row& r : rows) {
        const TKVec3f got = ClampToBox(r.Mode, r.Topology, r.P, r.Lo, r.Hi);
        EXPECT_THAT(got, Pointwise(::testing::FloatNear(1e-6f), r.Expected)) << r.Mode << "/" << r.Topology;
    }
}

TEST_F(ValueNodeTest, ClampThreeDReadsItsModesFromSliceZeroOnly) {
    TKNode* clamp = Create("Clamp (3d)");
    Set(clamp, "Input XYZ", "2,0.5,0.5,0.5,0.75,0.5");
    Set(clamp, "Clamp / Project", "|Project towards center of the box and cut with skin of box|");
    Set(clamp, "Topology", "|Keep on Border / Surface|");
    EXPECT_THAT(Read(clamp, "Output XYZ"), Pointwise(DoubleNear(1e-6), {1.0, 0.5, 0.5, 0.5, 1.0, 0.5}));
}

}  // namespace
}  // namespace zarn::test
