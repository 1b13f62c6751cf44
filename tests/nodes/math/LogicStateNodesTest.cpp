#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../values/ValueNodeFixture.h"
#include "nodes/math/LogicStateNodes.h"

namespace zarn::test {
namespace {

using ::testing::ElementsAre;

TEST(CounterStep, Table) {
    struct Row {
        const char* Case;
        double Value;
        bool Up, Down;
        double Min, Max, Inc;
        std::int32_t Mode;
        double Expected;
        bool Underflow, Overflow;
    };
    const Row rows[] = {
        {"up at 15 wraps", 15, true, false, 0, 15, 1, cmcmWrap, 0, false, true},
        {"down at 0 wraps", 0, false, true, 0, 15, 1, cmcmWrap, 15, true, false},
        {"clamp up", 15, true, false, 0, 15, 1, cmcmClamp, 15, false, true},
        {"clamp down", 0, false, true, 0, 15, 1, cmcmClamp, 0, true, false},
        {"unlimited up", 15, true, false, 0, 15, 1, cmcmUnlimited, 16, false, true},
        {"unlimited down", 0, false, true, 0, 15, 1, cmcmUnlimited, -1, true, false},
        {"min = max", 3, true, false, 3, 3, 1, cmcmWrap, 0, true, true},
        {"inc 2 within half a step", 14, true, false, 0, 15, 2, cmcmWrap, 16, false, false},
        {"inc 2 wraps", 16, true, false, 0, 15, 2, cmcmWrap, 2, false, true},
        {"inc 2 down wraps", 0, false, true, 0, 15, 2, cmcmWrap, 15, true, false},
        {"up and down", 7, true, true, 0, 15, 1, cmcmWrap, 7, false, false},
    };
    for (const Row& r : rows) {
        const TKCounterStep s = CountStep(r.Value, r.Up, r.Down, false, r.Min, r.Max, r.Inc, 0, r.Mode);
        EXPECT_EQ(s.Value, r.Expected) << r.Case;
        EXPECT_EQ(s.Underflow, r.Underflow) << r.Case;
        EXPECT_EQ(s.Overflow, r.Overflow) << r.Case;
    }
}

TEST_F(ValueNodeTest, CounterStartsAtDefaultAndCountsEveryFrameUpIsHigh) {
    TKNode* counter = Create("Counter (Animation)");
    Set(counter, "Default", "14");
    EXPECT_EQ(Read1InFrame(counter, "Output"), 14);  // the first frame takes Default
    Set(counter, "Up", "1");
    EXPECT_EQ(Read1InFrame(counter, "Output"), 15);
    EXPECT_EQ(Read1InFrame(counter, "Output"), 0);
    EXPECT_EQ(Peek(counter, "Overflow"), std::vector<double>{1});
    Set(counter, "Up", "0");
    // Nothing reads the node: it is evaluated in every frame anyway.
    Frame();
    Frame();
    EXPECT_EQ(Read1InFrame(counter, "Output"), 0);
    Set(counter, "Reset", "1");
    EXPECT_EQ(Read1InFrame(counter, "Output"), 14);
}

TEST_F(ValueNodeTest, FlipFlopToggleAndHysteresisResolveTheirConflictsAsSpecified) {
    TKNode* ff = Create("FlipFlop (Animation)");
    Set(ff, "Set", "1");
    Set(ff, "Reset", "1");
    EXPECT_EQ(Read1InFrame(ff, "Output"), 1);
    Set(ff, "Set", "0");
    EXPECT_EQ(Read1InFrame(ff, "Output"), 0);

    TKNode* toggle = Create("Toggle (Animation)");
    Set(toggle, "Input", "1");
    EXPECT_EQ(Read1InFrame(toggle, "Output"), 1);
    EXPECT_EQ(Read1InFrame(toggle, "Output"), 0);  // a held input toggles every frame
    Set(toggle, "Reset", "1");
    EXPECT_EQ(Read1InFrame(toggle, "Output"), 0);
    EXPECT_EQ(Peek(toggle, "Inverse Output"), std::vector<double>{1});

    TKNode* hyst = Create("Hysteresis (Animation)");
    Set(hyst, "Low Level", "0.3");
    Set(hyst, "High Level", "0.7");
    const std::pair<double, double> steps[] = {{0.5, 0}, {0.8, 1}, {0.5, 1}, {0.2, 0}, {0.5, 0}};
    for (auto [input, expected] : steps) {
        SetValues(hyst, "Input", {input});
        EXPECT_EQ(Read1InFrame(hyst, "Output"), expected) << input;
    }
    Set(hyst, "Initialize", "1");
    Set(hyst, "Initialize with Value", "1");
    SetValues(hyst, "Input", {0.2});
    EXPECT_EQ(Read1InFrame(hyst, "Output"), 0);
}

TEST_F(ValueNodeTest, MonoFlopHoldsForItsTimeAndRetriggersOnlyWhenAllowed) {
    for (const char* retrigger : {"1", "0"}) {
        TKNode* mono = Create("MonoFlop (Animation)");
        Set(mono, "Time", "0.05");
        Set(mono, "Retriggerable", retrigger);
        Set(mono, "Set", "1");
        EXPECT_EQ(Read1InFrame(mono, "Output"), 1);
        Set(mono, "Set", "0");
        for (int f = 0; f < 2; ++f) EXPECT_EQ(Read1InFrame(mono, "Output"), 1);
        Set(mono, "Set", "1");  // set again 0.03 s later
        EXPECT_EQ(Read1InFrame(mono, "Output"), 1);
        Set(mono, "Set", "0");
        std::int32_t frames = 0;
        while (Read1InFrame(mono, "Output") == 1 && frames < 20) ++frames;
        // Retriggered: 0.05 s from the second set; otherwise from the first.
        EXPECT_EQ(frames, std::string(retrigger) == "1" ? 5 : 2) << retrigger;
        Remove(mono);
    }
}

TEST_F(ValueNodeTest, StopwatchAccumulatesRunningTime) {
    TKNode* watch = Create("Stopwatch (Animation)");
    Set(watch, "Run", "1");
    ReadInFrame(watch, "Output");
    for (int f = 0; f < 200; ++f) Frame();
    Set(watch, "Run", "0");
    for (int f = 0; f < 100; ++f) Frame();
    Set(watch, "Run", "1");
    for (int f = 0; f < 100; ++f) Frame();
    EXPECT_NEAR(Read1InFrame(watch, "Output"), 3.01, 1e-9);
    Set(watch, "Run", "0");
    Set(watch, "Reset", "1");
    EXPECT_EQ(Read1InFrame(watch, "Output"), 0);
}

TEST_F(ValueNodeTest, TogEdgeMultiToggleAndMultiFlipFlop) {
    TKNode* edge = Create("TogEdge (Animation)");
    // A new slice counts as changed: Down Edge once for an input at 0.
    EXPECT_EQ(Read1InFrame(edge, "Down Edge"), 1);
    EXPECT_EQ(Read1InFrame(edge, "Down Edge"), 0);
    Set(edge, "Input", "1");
    EXPECT_EQ(Read1InFrame(edge, "Up Edge"), 1);
    EXPECT_EQ(Read1InFrame(edge, "Up Edge"), 0);

    TKNode* multi = Create("MultiToggle (Animation)");
    Set(multi, "Output Count", "3");
    Set(multi, "Inverse", "1");
    Set(multi, "Input", "1");
    std::vector<int> selected;
    for (int f = 0; f < 4; ++f) {
        Frame();
        for (int k = 1; k <= 3; ++k)
            if (Peek(multi, "Output " + std::to_string(k))[0] == 1) selected.push_back(k);
    }
    EXPECT_THAT(selected, ElementsAre(3, 2, 1, 3));

    TKNode* mff = Create("MultiFlipFlop (Animation)");
    ASSERT_NE(mff->GetPinByName("Set 0"), nullptr);
    Set(mff, "Set 0", "1");
    Set(mff, "Set 1", "1");
    EXPECT_EQ(Read1InFrame(mff, "Output"), 0);
    Set(mff, "Set 0", "0");
    EXPECT_EQ(Read1InFrame(mff, "Output"), 1);
    Set(mff, "Set 1", "0");
    EXPECT_EQ(Read1InFrame(mff, "Output"), 1);
}

TEST_F(ValueNodeTest, SampleAndHoldFreezesItsWholeSpreadWhileASingleSetIsLow) {
    TKNode* sh = Create("S+H (Animation)");
    Set(sh, "Input", "1,2,3");
    Set(sh, "Set", "0");
    EXPECT_THAT(ReadInFrame(sh, "Output"), ElementsAre(1, 2, 3));  // the first frame samples
    Set(sh, "Input", "7,8,9,10");
    EXPECT_THAT(ReadInFrame(sh, "Output"), ElementsAre(1, 2, 3));
    Set(sh, "Set", "1");
    EXPECT_THAT(ReadInFrame(sh, "Output"), ElementsAre(7, 8, 9, 10));
    // One Set slice per sample.
    Set(sh, "Set", "1,0");
    Set(sh, "Input", "5,6,7,8");
    EXPECT_THAT(ReadInFrame(sh, "Output"), ElementsAre(5, 8, 7, 10));
}

}  // namespace
}  // namespace zarn::test
