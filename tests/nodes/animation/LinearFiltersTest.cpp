// LinearFilter (Animation) and LinearFilter (Animation Advanced), stepped with
// fixed frame times.
#include <gtest/gtest.h>

#include "../values/ValueNodeFixture.h"

namespace zarn::test {
namespace {

class LinearFilterTest : public ValueNodeTest {
protected:
    // One frame Seconds after the last one, then every output pulled.
    void Step(TKNode* Node, double Seconds = 0.1) {
        FCounter.Advance(Seconds);
        GMainloop->Tick();
        for (std::int32_t i = 0; i < Node->Outputs.Count(); ++i) Node->Outputs.Get(i)->Update(true);
    }
    static double Out(TKNode* Node, const std::string& Pin, std::int32_t Slice = 0) {
        return ValuePin(Node, Pin)->GetValue(Slice);
    }
};

TEST_F(LinearFilterTest, AStepRampsFromThePreviousFrameAndEndsExactlyOnTheTarget) {
    TKNode* f = Create("LinearFilter (Animation)");
    Step(f);
    EXPECT_EQ(Out(f, "Position Out"), 0);
    Set(f, "Go To Position", "1");
    Step(f);
    // Counted from the previous frame: one frame along already.
    EXPECT_NEAR(Out(f, "Position Out"), 0.1, 1e-9);
    EXPECT_NEAR(Out(f, "Velocity Out"), 1, 1e-9);
    for (int k = 2; k < 10; ++k) Step(f);
    EXPECT_NEAR(Out(f, "Position Out"), 0.9, 1e-9);
    Step(f);
    EXPECT_EQ(Out(f, "Position Out"), 1);
    EXPECT_EQ(Out(f, "Velocity Out"), 0);
    EXPECT_EQ(Out(f, "Acceleration Out"), 0);
}

TEST_F(LinearFilterTest, ANewSliceStartsAtItsTargetAndFilterTimeZeroJumps) {
    TKNode* f = Create("LinearFilter (Animation)");
    Set(f, "Go To Position", "5,7");
    Step(f);
    EXPECT_EQ(Out(f, "Position Out", 0), 5);
    EXPECT_EQ(Out(f, "Position Out", 1), 7);
    Set(f, "FilterTime", "0");
    Set(f, "Go To Position", "2,-1");
    Step(f);
    EXPECT_EQ(Out(f, "Position Out", 0), 2);
    EXPECT_EQ(Out(f, "Position Out", 1), -1);
}

TEST_F(LinearFilterTest, NearestCyclicPositionRampsForwardAndIgnoresWholeNumberMoves) {
    TKNode* f = Create("LinearFilter (Animation)");
    Set(f, "Cyclic", "GoToNearestCyclicPos");
    Set(f, "Go To Position", "0.75");
    Step(f);
    Set(f, "Go To Position", "0.25");
    for (int k = 0; k < 5; ++k) Step(f);
    // Halfway from 0.75 to 1.25, not back down to 0.25.
    EXPECT_NEAR(Out(f, "Position Out"), 1, 1e-9);
    EXPECT_NEAR(Out(f, "Velocity Out"), 0.5, 1e-9);
    // 1.25 is the same cyclic target: the ramp goes on unchanged.
    Set(f, "Go To Position", "1.25");
    for (int k = 0; k < 5; ++k) Step(f);
    EXPECT_EQ(Out(f, "Position Out"), 1.25);
}

TEST_F(LinearFilterTest, AdvancedVelocityBasedReachesTheTargetAtItsSpeed) {
    struct Case {
        const char* Velocity;
        const char* Stop;
        double At05;        // position after 0.5 s
        double Remaining05; // "Remaining Time" then
    };
    const Case cases[] = {
        {"2", "1", 1, 0},
        {"-2", "1", 1, 0},      // turned towards the target
        // Away from the target for ever: already 0.2 below 0 when the target
        // changes (the zero-length first movement goes on along its line).
        {"-2", "0", -1.2, -1.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Velocity) + " stop " + c.Stop);
        TKNode* f = Create("LinearFilter (Animation Advanced)");
        Set(f, "Mode", "VelocityBased");
        Set(f, "Velocity", c.Velocity);
        Set(f, "Stop At GoToPosition", c.Stop);
        Step(f);
        Set(f, "Go To Position", "1");
        for (int k = 0; k < 5; ++k) Step(f);
        EXPECT_NEAR(Out(f, "Position Out"), c.At05, 1e-9);
        EXPECT_NEAR(Out(f, "Remaining Time"), c.Remaining05, 1e-9);
        Remove(f);
    }
}

TEST_F(LinearFilterTest, AdvancedPauseHoldsTheRampAndItsRemainingTime) {
    TKNode* f = Create("LinearFilter (Animation Advanced)");
    Step(f);
    Set(f, "Go To Position", "1");
    for (int k = 0; k < 3; ++k) Step(f);
    Set(f, "Pause", "1");
    Step(f);  // the frame that switches it on still advances
    const double held = Out(f, "Position Out");
    const double remaining = Out(f, "Remaining Time");
    EXPECT_NEAR(held, 0.4, 1e-9);
    EXPECT_NEAR(remaining, 0.6, 1e-9);
    for (int k = 0; k < 5; ++k) {
        Step(f);
        EXPECT_EQ(Out(f, "Position Out"), held);
        EXPECT_EQ(Out(f, "Remaining Time"), remaining);
    }
    Set(f, "Pause", "0");
    Step(f);  // shifted once more
    EXPECT_EQ(Out(f, "Position Out"), held);
    Step(f);
    EXPECT_NEAR(Out(f, "Position Out"), 0.5, 1e-9);
    EXPECT_NEAR(Out(f, "Remaining Time"), 0.5, 1e-9);
}

TEST_F(LinearFilterTest, AdvancedRespectElapsedShortensTheNextRamp) {
    TKNode* f = Create("LinearFilter (Animation Advanced)");
    Step(f);
    Set(f, "Go To Position", "1");
    for (int k = 0; k < 4; ++k) Step(f);  // 0.4 s into the ramp
    Set(f, "Respect Elapsed FilterTime", "1");
    Set(f, "Go To Position", "2");
    Step(f);
    EXPECT_NEAR(Out(f, "Remaining Time"), 0.5, 1e-9);  // 0.6 s from the previous frame
    for (int k = 0; k < 5; ++k) Step(f);
    EXPECT_EQ(Out(f, "Position Out"), 2);
}

TEST_F(LinearFilterTest, AdvancedGoOffFollowsTheInputsAndOnlyIfForcedWaitsForABang) {
    TKNode* f = Create("LinearFilter (Animation Advanced)");
    Set(f, "Go", "0");
    Set(f, "Position In", "3");
    Set(f, "Velocity In", "0.5");
    Set(f, "Go To Position", "4");
    Step(f);
    Step(f);
    EXPECT_EQ(Out(f, "Position Out"), 3);
    EXPECT_EQ(Out(f, "Velocity Out"), 0.5);
    Set(f, "Go", "1");
    Step(f);
    EXPECT_NEAR(Out(f, "Position Out"), 3.1, 1e-9);  // from "Position In" towards 4

    TKNode* g = Create("LinearFilter (Animation Advanced)");
    Set(g, "Automatic Update", "Only_If_Forced");
    Step(g);
    Set(g, "Go To Position", "1");
    Step(g);
    Step(g);
    EXPECT_EQ(Out(g, "Position Out"), 0);
    Set(g, "Force Update", "1");
    Step(g);
    Set(g, "Force Update", "0");
    Step(g);
    EXPECT_NEAR(Out(g, "Position Out"), 0.2, 1e-9);
}

}  // namespace
}  // namespace zarn::test
