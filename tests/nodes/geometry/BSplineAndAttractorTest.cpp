#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../values/ValueNodeFixture.h"

namespace zarn::test {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::Pointwise;

TEST_F(ValueNodeTest, BSplineTopologiesAndDerivatives) {
    TKNode* spline = Create("B-Spline (Value)");
    Set(spline, "Control", "0,1,2,3");
    Set(spline, "Input Room", "|Normal 0..1|");
    Set(spline, "Input", "0,1,2,0.5");
    EXPECT_THAT(Read(spline, "Output"), Pointwise(DoubleNear(1e-12), {0.0, 3.0, 3.0, 1.5}));
    // A cubic through equally spaced controls is a straight line: slope 3, no curvature.
    EXPECT_THAT(Slices(spline, "Out'"), Pointwise(DoubleNear(1e-9), {3.0, 3.0, 3.0, 3.0}));
    EXPECT_THAT(Slices(spline, "Out''"), Pointwise(DoubleNear(1e-9), {0.0, 0.0, 0.0, 0.0}));

    Set(spline, "Degree", "1");
    Set(spline, "Control", "0,2,1,5");
    Set(spline, "Input", "0.5,0.25");
    // Clamped knots 0, 0, 0.4, 0.6, 1, 1: piecewise linear between the controls.
    EXPECT_THAT(Read(spline, "Output"), Pointwise(DoubleNear(1e-12), {1.5, 1.25}));
    EXPECT_THAT(Slices(spline, "Out''"), ElementsAre(0, 0));

    Set(spline, "Degree", "3");
    Set(spline, "Topology", "Closed");
    Set(spline, "Input", "0.1,1.1,-0.9");
    const std::vector<double> closed = Read(spline, "Output");
    EXPECT_NEAR(closed[0], closed[1], 1e-9);
    EXPECT_NEAR(closed[0], closed[2], 1e-9);

    Set(spline, "Topology", "Clamped");
    Set(spline, "Control", "0,1,2,3,10,11,12,13");
    Set(spline, "Controls per Curve", "4");
    Set(spline, "Input", "0,1");
    EXPECT_THAT(Read(spline, "Output"), Pointwise(DoubleNear(1e-12), {0.0, 3.0, 10.0, 13.0}));
    EXPECT_THAT(Slices(spline, "Curve Count"), ElementsAre(2));
    Set(spline, "Controls per Curve", "9");
    EXPECT_TRUE(Read(spline, "Output").empty());
}

TEST_F(ValueNodeTest, AttractorsPullByTheirPowerLaw) {
    TKNode* attractor = Create("Attractor (Value)");
    Set(attractor, "Input", "0.5");
    Set(attractor, "Attractor Power", "2");
    EXPECT_DOUBLE_EQ(Read1(attractor, "Output"), 0.25);
    for (const char* input : {"1", "1.5", "0"}) {  // at the radius, beyond, on the attractor
        Set(attractor, "Input", input);
        EXPECT_EQ(Read1(attractor, "Output"), std::stod(input)) << input;
    }
    Set(attractor, "Vector Size", "2");
    Set(attractor, "Attractor", "0,0");
    Set(attractor, "Input", "1,2,3,4,5");
    EXPECT_EQ(Read(attractor, "Output").size(), 4u);

    TKNode* self = Create("Attractor (Value Self)");
    Set(self, "Input", "0.3");
    EXPECT_EQ(Read1(self, "Output"), 0.3);

    TKNode* a2 = Create("Attractor (2d)");
    Set(a2, "X", "0.05");
    Set(a2, "Attractor Power", "2");
    EXPECT_DOUBLE_EQ(Read1(a2, "Output X"), 0.05 + (0.5 - 1) * 0.05);

    TKNode* heading = Create("Heading (Animation)");
    Set(heading, "X", "0");
    Set(heading, "Y", "1");
    EXPECT_NEAR(Read1InFrame(heading, "Angle"), 0.25, 1e-12);
    EXPECT_EQ(Read1InFrame(heading, "Length"), 0);
    EXPECT_NEAR(Peek(heading, "Angle")[0], 0.25, 1e-12);
}

}  // namespace
}  // namespace zarn::test
