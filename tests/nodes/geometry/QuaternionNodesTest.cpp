#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../values/ValueNodeFixture.h"
#include "nodes/geometry/QuaternionNodes.h"

namespace zarn::test {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;
using ::testing::Pointwise;

std::vector<double> Near(std::initializer_list<double> V) { return V; }

TEST_F(ValueNodeTest, SlerpOfAQuaternionAndItsNegativeOnTheShorterArcIsTheQuaternion) {
    TKNode* slerp = Create("Slerp (Quaternion)");
    Set(slerp, "Quaternion 1 XYZW", "0,0.6,0,0.8");
    Set(slerp, "Quaternion 2 XYZW", "0,-0.6,0,-0.8");
    for (const char* t : {"0", "0.3", "1"}) {
        Set(slerp, "Input", t);
        EXPECT_THAT(Read(slerp, "Quaternion XYZW"), Pointwise(DoubleNear(1e-6), Near({0, 0.6, 0, 0.8}))) << t;
    }
    // Opposite ends (the longer arc of a rotation to itself): a normalized blend, never a division by 0.
    Set(slerp, "Quaternion 2 XYZW", "0,0.6,0,0.8");
    Set(slerp, "Slerp Mode", "LongerArc");
    for (const char* t : {"0.25", "0.5", "0.75"}) {
        Set(slerp, "Input", t);
        const std::vector<double> q = Read(slerp, "Quaternion XYZW");
        ASSERT_EQ(q.size(), 4u);
        double length = 0;
        for (double c : q) length += c * c;
        EXPECT_NEAR(length, 1, 1e-5) << t;
    }
}

TEST_F(ValueNodeTest, AxisAngleRoundTripsAndJoinNormalizes) {
    TKNode* set = Create("AxisAngle (Quaternion Set Vector)");
    Set(set, "Axis XYZ", "0,1,0");
    Set(set, "Angle", "0.5");
    const std::vector<double> q = Read(set, "Quaternion XYZW");
    EXPECT_THAT(q, Pointwise(DoubleNear(1e-6), Near({0, 1, 0, 0})));
    TKNode* get = Create("AxisAngle (Quaternion Get)");
    Set(get, "Quaternion XYZW", "0,1,0,0");
    EXPECT_NEAR(Read1(get, "Angle"), 0.5, 1e-6);
    EXPECT_NEAR(Slices(get, "Axis Y")[0], 1, 1e-6);

    TKNode* join = Create("Join (Quaternion)");
    Set(join, "Quaternion In W", "2");
    EXPECT_THAT(Read(join, "Quaternion Out XYZW"), ElementsAre(0, 0, 0, 1));
    TKNode* split = Create("Split (Quaternion)");
    Set(split, "Quaternion In XYZW", "0,0,0,2");
    EXPECT_EQ(Read1(split, "Quaternion Out W"), 2);
}

TEST_F(ValueNodeTest, RotateUsesTheNormalizedQuaternionAndMultiplyAppliesTheFirstRotationFirst) {
    TKNode* rotate = Create("Rotate (Quaternion Point Vector)");
    // A quarter turn about Z, scaled by 3: (1,0,0) goes to (0,1,0) in Direct3D's row-vector convention.
    const double s = 3 * std::sqrt(0.5);
    Set(rotate, "Quaternion XYZW", "0,0," + std::to_string(s) + "," + std::to_string(s));
    Set(rotate, "XYZ In ", "1,0,0");
    EXPECT_THAT(Read(rotate, "XYZ Out "), Pointwise(DoubleNear(1e-6), Near({0, 1, 0})));

    TKNode* euler = Create("Euler (Quaternion Set)");
    Set(euler, "Roll", "0.25");
    EXPECT_THAT(Read(euler, "Quaternion XYZW"),
                Pointwise(DoubleNear(1e-6), Near({0, 0, std::sqrt(0.5), std::sqrt(0.5)})));

    // Half a turn about X, then a half turn about Y: Hamilton's Y * X = Z.
    TKNode* mul = Create("Multiply (Quaternion)");
    Set(mul, "Quaternion 1 XYZW", "1,0,0,0");
    Set(mul, "Quaternion 2 XYZW", "0,1,0,0");
    EXPECT_THAT(Read(mul, "Quaternion XYZW"), Pointwise(DoubleNear(1e-6), Near({0, 0, -1, 0})));
}

}  // namespace
}  // namespace zarn::test
