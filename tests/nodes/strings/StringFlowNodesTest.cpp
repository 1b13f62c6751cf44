// String switches, hold, queues, scroll and the word counter over frames.
#include <gtest/gtest.h>

#include <algorithm>

#include "../values/ValueNodeFixture.h"

namespace zarn::test {
namespace {

using StringFlowNodesTest = ValueNodeTest;
using Strings = std::vector<std::string>;

TEST_F(StringFlowNodesTest, SwitchesSelectInputsAndOutputs) {
    TKNode* in = Create("Switch (String Input)");
    Set(in, "Input Count", "3");
    SetTexts(in, "Input 1", {"a"});
    SetTexts(in, "Input 2", {"b"});
    SetTexts(in, "Input 3", {"c1", "c2"});
    Set(in, "Switch", "-1");
    Frame();
    EXPECT_EQ(Texts(in, "Output"), (Strings{"c1", "c2"}));
    Set(in, "Switch", "0,1");
    Frame();
    EXPECT_EQ(Texts(in, "Output"), (Strings{"a", "b"}));

    TKNode* out = Create("Switch (String Output)");
    SetTexts(out, "Input", {"x", "y"});
    Set(out, "Switch", "0");
    Frame();
    EXPECT_EQ(Texts(out, "Output 1"), (Strings{"x", "y"}));
    // One Switch slice: the other output keeps what it had.
    Set(out, "Switch", "1");
    SetTexts(out, "Input", {"z"});
    Frame();
    EXPECT_EQ(Texts(out, "Output 2"), (Strings{"z"}));
    EXPECT_EQ(Texts(out, "Output 1"), (Strings{"x", "y"}));
}

TEST_F(StringFlowNodesTest, SampleAndHoldKeepsTheSample) {
    TKNode* node = Create("S+H (String)");
    SetTexts(node, "Input", {"first"});
    Set(node, "Set", "0");
    Frame();
    EXPECT_EQ(Texts(node, "Output"), (Strings{"first"}));  // the first evaluation samples
    SetTexts(node, "Input", {"second", "third"});
    Frame();
    EXPECT_EQ(Texts(node, "Output"), (Strings{"first"}));
    Set(node, "Set", "1");
    Frame();
    EXPECT_EQ(Texts(node, "Output"), (Strings{"second", "third"}));
}

TEST_F(StringFlowNodesTest, QueueAndRingBuffer) {
    TKNode* queue = Create("Queue (String)");
    TKNode* ring = Create("RingBuffer (String)");
    Set(queue, "Frame Count", "3");
    Set(ring, "Frame Count", "4");
    Set(queue, "do Insert", "1");
    Set(ring, "do Insert", "1");
    for (const char* text : {"a", "b", "c"}) {
        SetTexts(queue, "Input", {text});
        SetTexts(ring, "Input", {text});
        Frame();
    }
    EXPECT_EQ(Texts(queue, "Output"), (Strings{"c", "b", "a"}));
    EXPECT_EQ(Texts(ring, "Output")[0], "a");
    EXPECT_EQ(Texts(ring, "Output")[2], "c");
    EXPECT_EQ(Slices(ring, "Counter"), (std::vector<double>{0.75}));
    // No insert: nothing moves.
    Set(queue, "do Insert", "0");
    SetTexts(queue, "Input", {"d"});
    Frame();
    EXPECT_EQ(Texts(queue, "Output"), (Strings{"c", "b", "a"}));
    // An empty input gives no slices.
    SetEmpty(ring, "Input");
    Frame();
    EXPECT_TRUE(Texts(ring, "Output").empty());
}

// A Queue (String) moves only the slices it was fed (those after them hold
// one text, which moving leaves as it is): whatever its Frame Count does
// meanwhile (grown, its new slices repeating its first; shrunk; the same
// text fed twice), its output is what moving every slice gives.
TEST_F(StringFlowNodesTest, AQueueMovesWhatItWasFedAsIfItMovedEverySlice) {
    TKNode* queue = Create("Queue (String)");
    Set(queue, "do Insert", "1");
    struct TKStep {
        int FrameCount;
        const char* Text;
        bool Insert;
    };
    const TKStep steps[] = {{5, "a", true},  {5, "b", true},  {5, "b", true}, {8, "c", true}, {8, "d", false},
                            {8, "e", true},  {3, "f", true},  {6, "g", true}, {6, "h", true}, {6, "i", true},
                            {6, "j", true},  {6, "k", true},  {6, "l", true}, {2, "m", true}, {7, "n", true}};
    Strings model;
    for (const TKStep& step : steps) {
        SCOPED_TRACE(step.Text);
        Set(queue, "Frame Count", std::to_string(step.FrameCount));
        Set(queue, "do Insert", step.Insert ? "1" : "0");
        SetTexts(queue, "Input", {step.Text});
        Frame();
        // The model: the output resized (its new slices repeat its first),
        // then every slice moved up.
        Strings resized(static_cast<std::size_t>(step.FrameCount));
        for (std::size_t i = 0; i < resized.size(); ++i)
            resized[i] = i < model.size() ? model[i] : model.empty() ? std::string() : model[0];
        model = resized;
        if (step.Insert) {
            std::rotate(model.rbegin(), model.rbegin() + 1, model.rend());
            model[0] = step.Text;
        }
        EXPECT_EQ(Texts(queue, "Output"), model);
    }
}

TEST_F(StringFlowNodesTest, ScrollShowsAWindowWithDefaults) {
    TKNode* node = Create("Scroll (String)");
    SetTexts(node, "Input", {"i0", "i1", "i2", "i3"});
    SetTexts(node, "Default", {"-"});
    Set(node, "Input Index", "2");
    Set(node, "Spread Count", "3");
    Frame();
    EXPECT_EQ(Texts(node, "Output"), (Strings{"i2", "i3", "-"}));

    TKNode* values = Create("Scroll (Spreads)");
    Set(values, "Input", "10,11,12");
    Set(values, "Default", "-1");
    Set(values, "Output Index", "1");
    Set(values, "Spread Count", "3");
    EXPECT_EQ(Read(values, "Output"), (std::vector<double>{-1, 10, 11}));
}

TEST_F(StringFlowNodesTest, WordCountKeepsAHistogram) {
    TKNode* node = Create("WordCount (String)");
    SetTexts(node, "Input String", {"a b A"});
    Set(node, "Add Words", "1");
    Frame();
    Set(node, "Add Words", "0");
    Frame();
    EXPECT_EQ(Texts(node, "Words"), (Strings{"a", "b"}));
    EXPECT_EQ(Slices(node, "Count per Word"), (std::vector<double>{2, 1}));
    // Reset clears the list.
    Set(node, "Reset", "1");
    Frame();
    Frame();
    EXPECT_TRUE(Texts(node, "Words").empty());
}

}  // namespace
}  // namespace zarn::test
