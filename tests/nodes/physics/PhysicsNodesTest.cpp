#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../values/ValueNodeFixture.h"
#include "nodes/physics/PhysicsNodes.h"

namespace zarn::test {
namespace {

class PhysicsTest : public ValueNodeTest {
protected:
    // A sphere of radius 0.5 at height Y on a body; its position output.
    TKNode* Ball(double Y) {
        TKNode* sphere = Create("Sphere (ODE)");
        TKNode* body = Create("Body (ODE)");
        EXPECT_TRUE(Pin(sphere, "Geom")->SetLink(Pin(body, "Geom"), nullptr, true));
        SetValues(body, "Position In XYZ", {0, Y, 0});
        return body;
    }
    double Height(TKNode* Body) {
        const std::vector<double> p = Peek(Body, "Position Out XYZ");
        return p.size() >= 2 ? p[1] : NAN;
    }
};

TEST_F(PhysicsTest, WithoutAWorldNothingMoves) {
    TKNode* body = Ball(5);
    for (int f = 0; f < 20; ++f) ReadInFrame(body, "Position Out XYZ");
    EXPECT_EQ(GODEWorld->StepCount, 0);
}

TEST_F(PhysicsTest, TheWorldStepsTwiceAFrameAndASphereComesToRestOnAPlane) {
    TKNode* world = Create("World (ODE)");
    Create("Plane (ODE)");
    TKNode* body = Ball(2);
    (void)world;
    // Frames of 0.02 s with a time step of 0.01 s.
    for (int f = 0; f < 2; ++f) {
        FCounter.Advance(0.01);
        ReadInFrame(body, "Position Out XYZ");
    }
    const std::int64_t before = GODEWorld->StepCount;
    for (int f = 0; f < 10; ++f) {
        FCounter.Advance(0.01);
        ReadInFrame(body, "Position Out XYZ");
    }
    EXPECT_EQ(GODEWorld->StepCount - before, 20);
    EXPECT_LT(Height(body), 2);
    for (int f = 0; f < 300; ++f) {
        FCounter.Advance(0.01);
        ReadInFrame(body, "Position Out XYZ");
    }
    EXPECT_NEAR(Height(body), 0.5, 0.05);
}

TEST_F(PhysicsTest, ABodyWithoutGravityStaysWhereItIs) {
    Create("World (ODE)");
    TKNode* body = Ball(3);
    Set(body, "Influenced By World Gravity", "0");
    for (int f = 0; f < 50; ++f) ReadInFrame(body, "Position Out XYZ");
    EXPECT_GT(GODEWorld->StepCount, 0);
    EXPECT_NEAR(Height(body), 3, 1e-9);
}

TEST_F(PhysicsTest, BodiesBeyondTheLinkedGeomsGetNone) {
    Create("World (ODE)");
    TKNode* sphere = Create("Sphere (ODE)");
    TKNode* body = Create("Body (ODE)");
    ASSERT_TRUE(Pin(sphere, "Geom")->SetLink(Pin(body, "Geom"), nullptr, true));
    // Three bodies, one sphere: the first body has it, the others none.
    SetValues(body, "Position In XYZ", {0, 2, 0, 3, 2, 0, 6, 2, 0});
    for (int f = 0; f < 20; ++f) ReadInFrame(body, "Position Out XYZ");
    const std::vector<double> p = Peek(body, "Position Out XYZ");
    ASSERT_EQ(p.size(), 9u);
    for (const double v : p) EXPECT_TRUE(std::isfinite(v));
    EXPECT_NEAR(p[3], 3, 1e-9);
    EXPECT_NEAR(p[6], 6, 1e-9);
}

}  // namespace
}  // namespace zarn::test
