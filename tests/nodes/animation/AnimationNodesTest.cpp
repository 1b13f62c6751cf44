// LFOs, oscillators and dampers, the motion planner, envelopes, differential
// values, delays and the sequencer, stepped with fixed frame times.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "../../support/MemoryBudget.h"
#include "../values/ValueNodeFixture.h"
#include "core/pins/EnumPin.h"
#include "core/pins/SliceIndex.h"
#include "core/runtime/Clock.h"
#include "core/pins/StringPin.h"

namespace zarn::test {
namespace {

using ::testing::DoubleNear;
using ::testing::ElementsAre;

class AnimationNodeTest : public ValueNodeTest {
protected:
    // Every frame moves the clock by exactly Seconds (the steps used are whole
    // nanoseconds and binary fractions, so times and durations are exact).
    void UseFrameTime(double Seconds) { FStep = Seconds; }
    void Tick() {
        FCounter.Advance(FStep);
        GMainloop->Tick();
    }
    double FStep = 0.01;
    // Whether the node does its work in the frame itself (a prepare-graph handler).
    static bool RunsEveryFrame(TKNode* Node) {
        return Node->PrepareGraphEntry && Node->PrepareGraphEntry->GetNormalMethod().Assigned();
    }
    // One frame; then the outputs of the nodes that are only evaluated when
    // pulled are pulled (those that run every frame have done their work, and
    // pulling them again would run it twice).
    void Step(std::initializer_list<TKNode*> Nodes) {
        Tick();
        for (TKNode* n : Nodes)
            if (!RunsEveryFrame(n))
                for (std::int32_t i = 0; i < n->Outputs.Count(); ++i) n->Outputs.Get(i)->Update(true);
    }
    // Slice 0 of Pin as the nodes see it during each frame.
    void Record(TKPin* Pin) {
        FRecorded = Pin;
        GMainloop->OnPrepareGraph.Subscribe(KMethod::Of<&AnimationNodeTest::RecordFrame>(this));
    }
    void TearDown() override {
        if (FRecorded) GMainloop->OnPrepareGraph.Unsubscribe(KMethod::Of<&AnimationNodeTest::RecordFrame>(this));
        ValueNodeTest::TearDown();
    }
    void RecordFrame(void*, const TKVariant&) {
        auto* pin = static_cast<TKBasicValuePin*>(FRecorded);
        Recorded.push_back(pin->SliceCount > 0 ? pin->GetValue(0) : NaN);
    }
    TKPin* FRecorded = nullptr;
    std::vector<double> Recorded;
    void Steps(int Count, std::initializer_list<TKNode*> Nodes) {
        for (int k = 0; k < Count; ++k) Step(Nodes);
    }
    static double Out(TKNode* Node, const std::string& Pin, std::int32_t Slice = 0) {
        return ValuePin(Node, Pin)->GetValue(Slice);
    }
};

// --- LFO ----------------------------------------------------------------------------------------

// The time between a patch's load and its first frame ran at one cycle a
// second, whatever the period: an LFO of 16 s whose first frame came 0.6 s
// after the load stood at 0.6 (a Record driven by "under half" was off for its
// first 6 s), and one of 0.5 s at 0.6 of a cycle rather than 1.2.
// Story: a Change (Animation) refused its count ("50000000 slices need 382
// MB ... in Change (Animation)") kept OnChange = 1 from the frame before, so
// an appending Writer (File) behind it wrote a line in every refused frame
// (148 lines for 14 changes) and a Counter counted every frame. A change is
// an event: a refused Change has none to report, and it reports changes
// again once its count fits.
TEST_F(AnimationNodeTest, ARefusedChangeReportsNoChange) {
    TKNode* change = Create("Change (Animation)");
    SetValues(change, "Input", {1, 2, 3});
    EXPECT_THAT(ReadInFrame(change, "OnChange"), ElementsAre(1, 1, 1));
    SetValues(change, "Input", {4, 5, 6});
    EXPECT_THAT(ReadInFrame(change, "OnChange"), ElementsAre(1, 1, 1));
    {
        // The input's 100,000 slices fit; the node's as many again do not.
        const TKMemoryBudget room(std::uint64_t{1300} << 10);
        SetValues(change, "Input", std::vector<double>(100000, 7));
        FLog->Entries.clear();
        for (int frame = 0; frame < 4; ++frame) EXPECT_THAT(ReadInFrame(change, "OnChange"), ElementsAre(0, 0, 0));
        EXPECT_TRUE(FLog->HasPrefix(cmlWarning, "100000 slices need "));
        SetValues(change, "Input", {4, 5, 8});
    }
    EXPECT_THAT(ReadInFrame(change, "OnChange"), ElementsAre(1, 1, 1));
    EXPECT_THAT(ReadInFrame(change, "OnChange"), ElementsAre(0, 0, 0));
}

TEST_F(AnimationNodeTest, LFOStartsAtItsOwnRate) {
    UseFrameTime(0.6);
    const struct {
        const char* Period;
        double Output;
    } cases[] = {{"16", 0.6 / 16}, {"0.5", 0.2}, {"1", 0.6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Period);
        TKNode* lfo = Create("LFO (Animation)");
        Set(lfo, "Period", c.Period);
        Step({lfo});
        EXPECT_NEAR(Out(lfo, "Output"), c.Output, 1e-9);
    }
}

TEST_F(AnimationNodeTest, LFORampsWrapsAndCountsCycles) {
    UseFrameTime(0.125);
    TKNode* lfo = Create("LFO (Animation)");
    Set(lfo, "Period", "2");
    Step({lfo});
    const double start = Out(lfo, "Output");
    Step({lfo});
    EXPECT_DOUBLE_EQ(Out(lfo, "Output") - start, 0.0625);  // 1/16 of the period per frame
    Steps(15, {lfo});
    EXPECT_NEAR(Out(lfo, "Output"), start, 1e-12);  // one period on: wrapped
    EXPECT_EQ(Out(lfo, "Cycles"), 1);
    // Pause holds position and count; Reverse runs down and counts back.
    Set(lfo, "Pause", "1");
    const double held = Out(lfo, "Output");
    Steps(3, {lfo});
    EXPECT_EQ(Out(lfo, "Output"), held);
    Set(lfo, "Pause", "0");
    Set(lfo, "Reverse", "1");
    Steps(17, {lfo});
    EXPECT_EQ(Out(lfo, "Cycles"), 0);
    Set(lfo, "Reset", "1");
    Set(lfo, "Phase", "0.25");
    Step({lfo});
    EXPECT_EQ(Out(lfo, "Output"), 0.25);
    EXPECT_EQ(Out(lfo, "Cycles"), 0);

    TKNode* diff = Create("LFO (Differential)");
    Set(diff, "Mode", "VelocityBased");
    Set(diff, "Velocity", "-0.5");
    Steps(2, {diff});
    EXPECT_EQ(Out(diff, "Velocity Out"), -0.5);
    EXPECT_EQ(Out(diff, "Period Out"), -2);
    Set(diff, "Reset", "1");
    Set(diff, "Phase", "0.25");
    Step({diff});
    EXPECT_EQ(Out(diff, "Position Out"), 0);  // the differential node restarts at 0
}

// --- oscillator, damper -------------------------------------------------------------------------------

TEST_F(AnimationNodeTest, DamperApproachesItsTargetCriticallyDamped) {
    UseFrameTime(0.125);
    TKNode* damper = Create("Damper (Animation)");
    TKNode* osc = Create("Oscillator (Animation)");
    Set(osc, "Cyclics / second", "0");
    Step({damper, osc});
    Set(damper, "Go To Position", "1");
    Set(osc, "Go To Position", "1");
    double previous = 0;
    for (int k = 0; k < 8; ++k) {
        Step({damper, osc});
        EXPECT_GT(Out(damper, "Position Out"), previous);  // no overshoot, always rising
        EXPECT_LE(Out(damper, "Position Out"), 1);
        previous = Out(damper, "Position Out");
        // Without frequency the oscillator is the damper.
        EXPECT_NEAR(Out(osc, "Position Out"), previous, 1e-12);
    }
    EXPECT_NEAR(Out(damper, "Position Out"), 1 - 13 * std::exp(-12.0), 1e-12);
}

// Damper takes single-slice parameters once per frame; its outputs must be
// those it computes slice by slice, which a second damper shows with the same
// parameters given as two equal slices: new targets, a new filter time, Cyclic
// on and off, a zero filter time.
TEST_F(AnimationNodeTest, DamperGivesTheSameBitsWithSingleAndSpreadParameters) {
    UseFrameTime(0.125);
    TKNode* single = Create("Damper (Animation)");
    TKNode* spread = Create("Damper (Animation)");
    struct Change {
        int Frame;
        const char* Pin;
        const char* Value;
    };
    const Change changes[] = {{0, "FilterTime", "0.5"},       {0, "Go To Position", "0,0,0,0"},
                              {3, "Go To Position", "1,-2.5,3.75,0.2"}, {6, "FilterTime", "2"},
                              {8, "Cyclic", "1"},             {9, "Go To Position", "4.6,-7.3,0.5,1e6"},
                              {12, "Cyclic", "0"},            {13, "FilterTime", "0"},
                              {15, "Go To Position", "0,0.5,0,-1"}};
    for (int frame = 0; frame < 18; ++frame) {
        for (const Change& c : changes) {
            if (c.Frame != frame) continue;
            Set(single, c.Pin, c.Value);
            const bool parameter = std::string(c.Pin) != "Go To Position";
            Set(spread, c.Pin, parameter ? std::string(c.Value) + "," + c.Value : std::string(c.Value));
        }
        Step({single, spread});
        for (const char* pin : {"Position Out", "Velocity Out", "Acceleration Out"}) {
            const std::vector<double> a = Slices(single, pin), b = Slices(spread, pin);
            ASSERT_EQ(a.size(), b.size()) << pin;
            for (std::size_t i = 0; i < a.size(); ++i)
                EXPECT_EQ(std::bit_cast<std::uint64_t>(a[i]), std::bit_cast<std::uint64_t>(b[i]))
                    << "frame " << frame << ", " << pin << " slice " << i << ": " << a[i] << " against " << b[i];
        }
    }
}

// Long after its last movement a spring's decay factor is far below the
// smallest double: the outputs are the target exactly and no motion, in every
// kind of spring (critically damped, overdamped and swinging).
TEST_F(AnimationNodeTest, SpringsLongAtRestSitExactlyOnTheirTarget) {
    UseFrameTime(0.125);
    TKNode* damper = Create("Damper (Animation)");
    TKNode* osc = Create("Oscillator (Animation)");
    TKNode* adv = Create("Oscillator (Animation Advanced)");
    for (TKNode* n : {damper, osc, adv}) Set(n, "FilterTime", "0.01");
    Set(osc, "Cyclics / second", "3");
    Set(adv, "Type", "Damping");
    Set(adv, "Go", "1");
    Step({damper, osc, adv});
    for (TKNode* n : {damper, osc, adv}) Set(n, "Go To Position", "-2.75");
    Steps(12, {damper, osc, adv});
    for (TKNode* n : {damper, osc, adv}) {
        SCOPED_TRACE(n->GetClassFullName());
        EXPECT_EQ(Out(n, "Position Out"), -2.75);
        EXPECT_EQ(Out(n, "Velocity Out"), 0);
        EXPECT_EQ(Out(n, "Acceleration Out"), 0);
    }
}

TEST_F(AnimationNodeTest, OscillatorSwingsAndTheAdvancedOneShowsEquivalentSettings) {
    UseFrameTime(0.125);
    TKNode* osc = Create("Oscillator (Animation)");
    Set(osc, "Cyclics / second", "1");
    Step({osc});
    Set(osc, "Go To Position", "1");
    double highest = 0;
    for (int k = 0; k < 8; ++k) {
        Step({osc});
        highest = std::max(highest, Out(osc, "Position Out"));
    }
    EXPECT_GT(highest, 1);  // overshoots
    EXPECT_NEAR(Out(osc, "Position Out"), 1, 1e-4);

    TKNode* adv = Create("Oscillator (Animation Advanced)");
    Set(adv, "Mode", "EnergyBased");
    Set(adv, "Energy", "1");
    Set(adv, "Damping", "4");
    Step({adv});
    EXPECT_EQ(static_cast<TKEnumPin*>(Pin(adv, "Type"))->GetSliceAsText(0), "Damping");
    EXPECT_NEAR(Out(adv, "FilterTime"), 12 / (2 - std::sqrt(3.0)), 1e-9);
}

// --- Newton, Ostrik ---------------------------------------------------------------------------------

TEST_F(AnimationNodeTest, NewtonAcceleratesAndComesToRestOnTheTarget) {
    UseFrameTime(0.125);
    TKNode* newton = Create("Newton (Animation)");
    Step({newton});
    Set(newton, "Go To Position", "1");
    Steps(8, {newton});
    EXPECT_DOUBLE_EQ(Out(newton, "Velocity Out"), 1);
    EXPECT_DOUBLE_EQ(Out(newton, "Position Out"), 0.5);
    Steps(8, {newton});
    EXPECT_EQ(Out(newton, "Position Out"), 1);
    EXPECT_EQ(Out(newton, "Velocity Out"), 0);
    Step({newton});
    EXPECT_EQ(Out(newton, "Position Out"), 1);
}

TEST_F(AnimationNodeTest, OstrikKeepsItsMaximumVelocityAndCyclicTargets) {
    UseFrameTime(0.125);
    TKNode* ostrik = Create("Ostrik (Animation)");
    Set(ostrik, "Max Velocity", "0.5");
    Step({ostrik});
    Set(ostrik, "Go To Position", "1");
    Steps(4, {ostrik});
    EXPECT_DOUBLE_EQ(Out(ostrik, "Velocity Out"), 0.5);
    Steps(12, {ostrik});
    EXPECT_DOUBLE_EQ(Out(ostrik, "Velocity Out"), 0.5);  // still coasting at 2 s
    Steps(4, {ostrik});
    EXPECT_EQ(Out(ostrik, "Position Out"), 1);  // arrived at 2.5 s
    EXPECT_EQ(Out(ostrik, "Velocity Out"), 0);

    TKNode* cyclic = Create("Ostrik (Animation)");
    Set(cyclic, "Cyclic", "1");
    Set(cyclic, "Go To Position", "0.875");
    Step({cyclic});
    Set(cyclic, "Go To Position", "0.125");
    Step({cyclic});
    EXPECT_GT(Out(cyclic, "Position Out"), 0.875);  // forward, towards 1.125
    Steps(16, {cyclic});
    EXPECT_EQ(Out(cyclic, "Position Out"), 0.125);

    // Velocity mode: 2 in 0.5 s with acceleration 4 and room up to 5.
    TKNode* velocity = Create("Ostrik (Animation)");
    Set(velocity, "Select Input", "Velocity");
    Set(velocity, "Acceleration", "4");
    Set(velocity, "Max Velocity", "5");
    Step({velocity});
    Set(velocity, "Go To Velocity", "2");
    Steps(4, {velocity});
    EXPECT_DOUBLE_EQ(Out(velocity, "Velocity Out"), 2);
    Steps(2, {velocity});
    EXPECT_DOUBLE_EQ(Out(velocity, "Velocity Out"), 2);
    EXPECT_FALSE(LoggedAny(cmlWarning));
}

// A slice the planner cannot serve (no acceleration to change velocity with)
// logged a warning of its own every frame: sixteen million such slices logged
// sixteen million lines a frame. A frame's slices now say it once and count
// the rest.
TEST_F(AnimationNodeTest, OstrikSaysOnceAFrameWhatItsSlicesCannotDo) {
    TKNode* ostrik = Create("Ostrik (Animation)");
    Set(ostrik, "Select Input", "Velocity");
    Set(ostrik, "Acceleration", "0");
    Set(ostrik, "Go To Velocity", "2");
    Pin(ostrik, "Go To Velocity")->ForceSliceCount(1000);
    Step({ostrik});  // new slices jump to their targets
    for (int frame = 0; frame < 2; ++frame) {
        FLog->Entries.clear();
        Step({ostrik});
        std::vector<std::string> warnings;
        for (const auto& [severity, text] : FLog->Entries)
            if (severity == cmlWarning) warnings.push_back(text);
        ASSERT_EQ(warnings.size(), 2u);
        EXPECT_NE(warnings[0].find("without acceleration"), std::string::npos)
            << warnings[0];
        EXPECT_NE(warnings[1].find("... and 999 more like it"), std::string::npos) << warnings[1];
    }
}

// --- envelopes and frame differences ---------------------------------------------------------------

TEST_F(AnimationNodeTest, ADSRFollowsItsGate) {
    UseFrameTime(0.125);
    TKNode* adsr = Create("ADSR (Animation)");
    Set(adsr, "Attack Time", "1");
    Set(adsr, "Decay Time", "1");
    Set(adsr, "Sustain Level", "0.5");
    Set(adsr, "Release Time", "2");
    Steps(20, {adsr});  // a new slice first releases from the sustain level
    EXPECT_EQ(Out(adsr, "Output"), 0);
    Set(adsr, "Input", "1");
    Step({adsr});
    EXPECT_EQ(Out(adsr, "Output"), 0);  // the trigger frame shows the release value
    Steps(4, {adsr});
    EXPECT_DOUBLE_EQ(Out(adsr, "Output"), 0.5);
    Steps(4, {adsr});
    EXPECT_DOUBLE_EQ(Out(adsr, "Output"), 1);
    Steps(8, {adsr});
    EXPECT_DOUBLE_EQ(Out(adsr, "Output"), 0.5);
    Set(adsr, "Input", "0");
    Steps(9, {adsr});  // released one frame after the decay
    EXPECT_DOUBLE_EQ(Out(adsr, "Output"), 0.25);
}

TEST_F(AnimationNodeTest, BlinkerCounterDecayAndDifferences) {
    UseFrameTime(0.03125);
    TKNode* blink = Create("Blinker (Animation)");
    Set(blink, "BlinkStyle", "OkeyDokey");
    Set(blink, "Input", "0");
    Step({blink});
    Set(blink, "Input", "1");
    std::vector<double> lit;
    for (int k = 0; k < 8; ++k) {
        Step({blink});
        lit.push_back(Out(blink, "Output"));
    }
    // e = 0, 1/32, ... 7/32: dark in (0.05, 0.1) and (0.15, 0.2).
    EXPECT_THAT(lit, ElementsAre(1, 1, 0, 0, 1, 0, 0, 1));

    UseFrameTime(0.25);
    TKNode* counter = Create("FrameCounter (Animation)");
    Set(counter, "Reset", "1");
    Set(counter, "Enable", "1");
    Step({counter});
    EXPECT_EQ(Out(counter, "Frame Count"), 1);
    Set(counter, "Reset", "0");
    Steps(2, {counter});
    EXPECT_EQ(Out(counter, "Frame Count"), 3);

    TKNode* decay = Create("Decay (Animation)");
    Set(decay, "Attack", "2");
    Set(decay, "Input", "1");
    Step({decay});
    EXPECT_EQ(Out(decay, "Output"), 0.125);
    Steps(7, {decay});
    EXPECT_EQ(Out(decay, "Output"), 1);

    TKNode* difference = Create("FrameDifference (Animation)");
    TKNode* velocity = Create("FrameVelocity (Animation)");
    Set(difference, "Input", "3");
    Set(velocity, "Position", "3");
    Step({difference, velocity});
    EXPECT_EQ(Out(difference, "Output"), 3);
    EXPECT_EQ(Out(velocity, "Velocity"), 12);
    Step({difference, velocity});
    EXPECT_EQ(Out(difference, "Output"), 0);
}

// Frames on a fixed step, as patch-run and the "Increment" time mode run them:
// the nodes that work over the frame duration advance by the step, whatever
// the real time did meanwhile.
TEST_F(AnimationNodeTest, FixedStepFramesDriveTheNodesThatIntegrateOverTheFrame) {
    GClock->SetFixedStep(0.125);
    GClock->SetTimeMode(ctmIncrement);
    UseFrameTime(0.5);  // the real counter runs four times faster
    TKNode* integrate = Create("Integrate (Differential)");
    Set(integrate, "Position In", "2");
    TKNode* decay = Create("Decay (Animation)");
    Set(decay, "Attack", "2");
    Set(decay, "Input", "1");
    TKNode* velocity = Create("FrameVelocity (Animation)");
    Set(velocity, "Position", "3");
    Step({decay, velocity});
    EXPECT_EQ(Out(velocity, "Velocity"), 24);  // 3 in one step of 1/8 s
    Steps(3, {decay, velocity});
    EXPECT_DOUBLE_EQ(Out(integrate, "Position Out"), 1);  // 2 per second for 4 steps
    EXPECT_EQ(Out(decay, "Output"), 0.25);                // attack 2 s, 4 steps
    EXPECT_EQ(Out(velocity, "Velocity"), 0);
    Set(decay, "Input", "0");
    Set(decay, "Decay", "0.5");
    Step({decay});
    EXPECT_EQ(Out(decay, "Output"), 0);  // falls by 1/4 a step
}

// --- differential nodes ------------------------------------------------------------------------------

TEST_F(AnimationNodeTest, DifferentialOperandsInterleaveAndFollowTheRules) {
    TKNode* add = Create("Add (Differential)");
    Set(add, "Count", "3");
    std::vector<std::string> inputs;
    for (std::int32_t i = 0; i < add->Inputs.Count(); ++i)
        if (add->Inputs.Get(i)->GetEntryVisibility(0) != 0) inputs.push_back(add->Inputs.Get(i)->GetName());
    EXPECT_THAT(inputs, ElementsAre("Position In 1", "Velocity In 1", "Position In 2", "Velocity In 2",
                                    "Position In 3", "Velocity In 3"));
    Set(add, "Count", "1");
    EXPECT_NE(add->GetPinByName("Position In 2"), nullptr);  // never fewer than two

    TKNode* mul = Create("Multiply (Differential)");
    Set(mul, "Position In 1", "2");
    Set(mul, "Velocity In 1", "1");
    Set(mul, "Position In 2", "3");
    Set(mul, "Velocity In 2", "0");
    Frame();
    EXPECT_THAT(Slices(mul, "Position Out"), ElementsAre(6));
    EXPECT_THAT(Slices(mul, "Velocity Out"), ElementsAre(3));
    // Three operands, one position 0: each velocity goes with the product of
    // the other positions (no quotient of the whole product).
    Set(mul, "Count", "3");
    Set(mul, "Position In 2", "0,3");
    Set(mul, "Velocity In 2", "3");
    Set(mul, "Position In 3", "5");
    Set(mul, "Velocity In 3", "7");
    Frame();
    EXPECT_THAT(Slices(mul, "Position Out"), ElementsAre(0, 30));
    EXPECT_THAT(Slices(mul, "Velocity Out"), ElementsAre(1 * 0 * 5 + 3 * 2 * 5 + 7 * 2 * 0, 1 * 3 * 5 + 3 * 2 * 5 + 7 * 2 * 3));

    TKNode* div = Create("Divide (Differential)");
    Set(div, "Position In 2", "0");
    Frame();
    EXPECT_THAT(Slices(div, "Position Out"), ElementsAre(1e20));

    TKNode* merge = Create("Merge (Differential)");
    Set(merge, "Position In 1", "5");
    Set(merge, "Weight 1", "0");
    Set(merge, "Weight 2", "0");
    Frame();
    EXPECT_THAT(Slices(merge, "Position Out"), ElementsAre(0));

    UseFrameTime(0.125);
    TKNode* integrate = Create("Integrate (Differential)");
    Set(integrate, "Position In", "2");
    Steps(8, {});
    EXPECT_DOUBLE_EQ(Out(integrate, "Position Out"), 2);
    EXPECT_EQ(Out(integrate, "Velocity Out"), 2);
    Set(integrate, "Reset", "1");
    Step({integrate});
    EXPECT_EQ(Out(integrate, "Position Out"), 0);
}

// --- delays and the sequencer ------------------------------------------------------------------------

TEST_F(AnimationNodeTest, AFrameDelayLoopGrowsByOnePerFrame) {
    TKNode* delay = Create("FrameDelay (Animation)");
    TKNode* add = Create("Add (Value)");
    Set(add, "Input 2", "1");
    ASSERT_TRUE(Pin(delay, "Output 1")->SetLink(Pin(add, "Input 1"), nullptr, true));
    ASSERT_TRUE(Pin(add, "Output")->SetLink(Pin(delay, "Input 1"), nullptr, true));
    Record(Pin(delay, "Output 1"));
    for (int k = 0; k < 4; ++k) Frame();
    EXPECT_THAT(Recorded, ElementsAre(0, 1, 2, 3));
    EXPECT_FALSE(LoggedAny(cmlWarning));
    EXPECT_FALSE(LoggedAny(cmlError));
}

TEST_F(AnimationNodeTest, FrameDelayKeepsSliceCountsAndStrings) {
    TKNode* delay = Create("FrameDelay (Animation)");
    Set(delay, "Input 1", "1,2,3");
    Frame();
    Frame();
    EXPECT_THAT(Slices(delay, "Output 1"), ElementsAre(1, 2, 3));
    SetEmpty(delay, "Input 1");
    Frame();
    Frame();
    EXPECT_TRUE(Slices(delay, "Output 1").empty());

    TKNode* text = Create("FrameDelay (String)");
    Set(text, "Count", "2");
    Set(text, "Input 2", "a,b");
    Frame();  // handed over at the end of the frame
    auto* out = static_cast<TKStringPin*>(Pin(text, "Output 2"));
    ASSERT_EQ(out->SliceCount, 2);
    EXPECT_EQ(out->GetString(1), "b");
}

// A FrameDelay holds three spreads of an input's count: the input, the copy
// it takes and the output it hands the copy to (for texts, the output keeps
// those of the frame before). An input that fits the storage rule alone but
// not beside the other two leaves its output without slices, with the
// warning, until the rule holds all three.
TEST_F(AnimationNodeTest, AFrameDelayHoldsItsInputCopyAndOutputToTheStorageRule) {
    struct Case {
        const char* Node;
        const char* Value;   // every slice's
        std::int32_t Count;  // the input alone takes some 18 MB (values) or 24 MB (texts)
    };
    const Case cases[] = {{"FrameDelay (Animation)", "0.5", 2000000},
                          {"FrameDelay (String)", "text", 200000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Node);
        SetStorageLimit(std::uint64_t{32} << 20);
        TKNode* delay = Create(c.Node);
        Set(delay, "Input 1", c.Value);
        Pin(delay, "Input 1")->ForceSliceCount(c.Count);
        FLog->Entries.clear();
        Frame();
        Frame();
        EXPECT_EQ(Pin(delay, "Output 1")->SliceCount, 0);
        EXPECT_TRUE(FLog->HasPrefix(cmlWarning, std::to_string(c.Count) + " slices need "));
        SetStorageLimit(std::uint64_t{128} << 20);
        FLog->Entries.clear();
        Frame();
        EXPECT_EQ(Pin(delay, "Output 1")->SliceCount, c.Count);
        EXPECT_EQ(Pin(delay, "Output 1")->GetSliceAsText(c.Count - 1),
                  Pin(delay, "Input 1")->GetSliceAsText(0));
        EXPECT_FALSE(LoggedAny(cmlWarning));
        Remove(delay);
    }
    SetStorageLimit(0);
}

TEST_F(AnimationNodeTest, DelayReadsTheInputOfEarlierFrames) {
    UseFrameTime(0.015625);  // 64 frames per second, exact in binary
    TKNode* delay = Create("Delay (Animation)");
    Set(delay, "Time", "0.5");
    std::vector<double> outputs;
    for (int k = 0; k < 80; ++k) {
        SetValues(delay, "Input", {k / 100.0});
        Step({delay});
        outputs.push_back(Out(delay, "Output"));
    }
    EXPECT_NEAR(outputs[79], 0.47, 1e-12);  // 32 frames earlier
    EXPECT_EQ(outputs[10], 0);     // before the first insert: the reset value
    Set(delay, "Time", "0.5078125");  // half a frame further back
    SetValues(delay, "Input", {0.80});
    Step({delay});
    EXPECT_NEAR(Out(delay, "Output"), 0.475, 1e-12);
    Set(delay, "Mode", "Point");
    SetValues(delay, "Input", {0.81});
    Step({delay});
    EXPECT_EQ(Out(delay, "Output"), 0.48);
}

TEST_F(AnimationNodeTest, SequencerDropsShortRecordingsAndLoopsLongOnes) {
    UseFrameTime(0.0625);
    TKNode* seq = Create("Sequencer (Animation)");
    Set(seq, "Record", "1");
    Steps(1, {seq});
    Set(seq, "Record", "0");
    Steps(1, {seq});
    EXPECT_EQ(Out(seq, "Running"), 0);  // 0.0625 s: dropped
    Set(seq, "Record", "1");
    for (int k = 0; k < 33; ++k) {
        SetValues(seq, "Input", {k / 32.0});
        Step({seq});
    }
    Set(seq, "Record", "0");
    Step({seq});
    EXPECT_EQ(Out(seq, "Running"), 1);
    std::vector<double> played;
    for (int k = 0; k < 40; ++k) {
        Step({seq});
        played.push_back(Out(seq, "Output"));
    }
    EXPECT_EQ(played[0], 0);             // first recorded value
    EXPECT_EQ(played[16], 0.5);          // 1 s into the loop
    EXPECT_EQ(played[31], 31 / 32.0);    // 2 s: the last sample but one passed
    EXPECT_EQ(played[32], 0);            // looped after 2.001 s
}

}  // namespace
}  // namespace zarn::test
