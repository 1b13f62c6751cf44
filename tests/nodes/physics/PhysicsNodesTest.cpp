#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../values/ValueNodeFixture.h"
#include "core/pins/SliceIndex.h"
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
    std::int64_t LoggedWith(const std::string& Part) const {
        std::int64_t n = 0;
        for (const auto& [severity, text] : FLog->Entries)
            n += severity == cmlWarning && text.find(Part) != std::string::npos;
        return n;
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

// With Auto Set off a body's four states are written only on their bangs: a
// new body starts at the origin, at rest and unrotated. A body whose Position
// In was (40, 5, 0) with Auto Set 0 fell from there, and took its velocities
// and orientation too, in its first frame.
TEST_F(PhysicsTest, WithoutAutoSetANewBodyStartsAtTheOriginUntilABang) {
    Create("World (ODE)");
    TKNode* body = Ball(5);
    SetValues(body, "Position In XYZ", {40, 5, 0});
    SetValues(body, "Velocity In XYZ", {1, 2, 3});
    SetValues(body, "Angular Velocity In XYZ", {0, 0, 4});
    SetValues(body, "Quaternion In XYZW", {0, 1, 0, 0});
    Set(body, "Auto Set", "0");
    Set(body, "Influenced By World Gravity", "0");
    for (int f = 0; f < 5; ++f) ReadInFrame(body, "Position Out XYZ");
    EXPECT_THAT(Peek(body, "Position Out XYZ"), testing::ElementsAre(0, 0, 0));
    EXPECT_THAT(Peek(body, "Velocity Out XYZ"), testing::ElementsAre(0, 0, 0));
    EXPECT_THAT(Peek(body, "Angular Velocity Out XYZ"), testing::ElementsAre(0, 0, 0));
    EXPECT_THAT(Peek(body, "Quaternion Out XYZW"), testing::ElementsAre(0, 0, 0, 1));
    // The bang sets the position once; the velocity stays unset.
    Set(body, "Set Position", "1");
    ReadInFrame(body, "Position Out XYZ");
    Set(body, "Set Position", "0");
    ReadInFrame(body, "Position Out XYZ");
    EXPECT_THAT(Peek(body, "Position Out XYZ"), testing::ElementsAre(40, 5, 0));
    EXPECT_THAT(Peek(body, "Velocity Out XYZ"), testing::ElementsAre(0, 0, 0));
}

// With Auto Set on (the default) a new body starts on its inputs, also when
// they were set while no world ran.
TEST_F(PhysicsTest, WithAutoSetANewBodyStartsOnItsInputs) {
    TKNode* body = Ball(5);
    Set(body, "Influenced By World Gravity", "0");
    for (int f = 0; f < 3; ++f) ReadInFrame(body, "Position Out XYZ");
    Create("World (ODE)");
    for (int f = 0; f < 3; ++f) ReadInFrame(body, "Position Out XYZ");
    EXPECT_THAT(Peek(body, "Position Out XYZ"), testing::ElementsAre(0, 5, 0));
}

// Geoms without a body never collide with each other: thousands of boxes at
// one spot made a pair of every two of them in each step, and millions of
// them held a frame for minutes. A body's geom still meets each of them.
TEST_F(PhysicsTest, GeomsWithoutABodyAreNoPairOfEachOther) {
    Create("World (ODE)");
    TKNode* boxes = Create("Box (ODE)");
    SetValues(boxes, "Position In XYZ", std::vector<double>(3 * 2000, 0));
    TKNode* body = Ball(0);
    const std::int64_t steps = GODEWorld->StepCount, pairs = GODEWorld->PairCount;
    for (int f = 0; f < 3; ++f) {
        FCounter.Advance(0.01);
        ReadInFrame(body, "Position Out XYZ");
    }
    const std::int64_t took = GODEWorld->StepCount - steps;
    ASSERT_GT(took, 0);
    EXPECT_EQ(dynamic_cast<TKODEGeomNode*>(boxes)->GeomCount(), 2000);
    // The sphere against each box, where every two boxes made 1,999,000.
    EXPECT_GE(GODEWorld->PairCount - pairs, took * 2000);
    EXPECT_LE(GODEWorld->PairCount - pairs, took * 2001);
}

// Every slice of a geom or body whose inputs are out of the engine's range
// warned on its own: sixteen million of them wrote as many lines a frame.
// A reading says the first and counts the others.
TEST_F(PhysicsTest, AReadingWarnsOnceForAllItsSlices) {
    Create("World (ODE)");
    TKNode* box = Create("Box (ODE)");
    TKNode* body = Create("Body (ODE)");
    SetValues(box, "Quaternion In XYZW", {NAN, 1e308, 0, 1});
    SetValues(box, "Size XYZ", std::vector<double>(3 * 5, 1e7));
    SetValues(body, "Velocity In XYZ", std::vector<double>(3 * 7, -INFINITY));
    FLog->Entries.clear();
    Frame();
    // The first of each kind said, the others of that kind counted: the box's
    // 5 quaternions and 15 sides, the body's 7 velocities.
    EXPECT_EQ(LoggedWith("Quaternion In: values that are not numbers"), 1);
    EXPECT_EQ(LoggedWith("Quaternion In: ... and 4 more like it"), 1);
    EXPECT_EQ(LoggedWith("is beyond the physics engine's range"), 1);
    EXPECT_EQ(LoggedWith("... and 14 more like it"), 1);
    EXPECT_EQ(LoggedWith("Velocity In: values that are not numbers"), 1);
    EXPECT_EQ(LoggedWith("Velocity In: ... and 6 more like it"), 1);
}

// A geom or body of the engine takes more than its pins: a count the pins
// alone could hold built engine objects of several times their size (sixteen
// million boxes took 3.7 GB). The count is held against the storage limit
// with them and refused before one is made.
TEST_F(PhysicsTest, ACountIsHeldToTheStorageLimitWithTheEngineObjects) {
    SetStorageLimit(16 << 20);
    Create("World (ODE)");
    struct Case {
        const char* Node;
        const char* CountPin;
    };
    for (const Case& c : {Case{"Box (ODE)", "Position In XYZ"}, Case{"Sphere (ODE)", "Position In XYZ"},
                          Case{"Body (ODE)", "Position In XYZ"}}) {
        SCOPED_TRACE(c.Node);
        TKNode* node = Create(c.Node);
        auto* own = dynamic_cast<TKODENode*>(node);
        ASSERT_NE(own, nullptr);
        // Slices the pins alone may have; apart, so that no two collide.
        const std::int32_t count = 100000;
        ASSERT_TRUE(StorageFits(count, own->SliceBytes() - own->OwnBytesPerSlice()));
        std::vector<double> at(3 * static_cast<std::size_t>(count));
        for (std::size_t i = 0; i < at.size(); i += 3) at[i] = static_cast<double>(i) * 10;
        SetValues(node, c.CountPin, at);
        FLog->Entries.clear();
        Frame();
        EXPECT_EQ(own->GetSliceCount(), 0);
        EXPECT_GE(LoggedWith("slices need"), 1);
        if (auto* geoms = dynamic_cast<TKODEGeomNode*>(node)) {
            EXPECT_EQ(geoms->GeomCount(), 0);
        }
        if (auto* bodies = dynamic_cast<TKODEBodyNode*>(node)) {
            EXPECT_TRUE(bodies->Bodies.empty());
        }
        // Back in range, the node has its slices.
        SetValues(node, c.CountPin, {0, 1, 0, 5, 1, 0});
        Frame();
        EXPECT_EQ(own->GetSliceCount(), 2);
        Remove(node);
    }
    SetStorageLimit(0);
}

}  // namespace
}  // namespace zarn::test
