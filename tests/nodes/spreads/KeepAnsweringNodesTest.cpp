// The nodes a patch can ask for a hundred million slices (spread generators,
// Select, Scroll, the spectral nodes, Queue, Cross) keep the editor's windows
// answering while they fill them: the hook runs during their frame, and what
// they compute is the same as without it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../values/ValueNodeFixture.h"
#include "core/runtime/KeepAnswering.h"

namespace zarn::test {
namespace {

// Moves on by 60 ms at every read, so that every read lets events through.
double KeepAnsweringNodesClock() {
    static double time = 0;
    return time += 0.06;
}

struct TKKeepAnsweringNodesHook : IKAnswerHook {
    int Calls = 0;
    void AnswerEvents() override { ++Calls; }
};

class KeepAnsweringNodesTest : public ValueNodeTest {
protected:
    void TearDown() override {
        SetAnswerHook(nullptr);
        SetAnswerClock(nullptr);
        ValueNodeTest::TearDown();
    }
};

TEST_F(KeepAnsweringNodesTest, LongNodeFramesAnswerAndComputeTheSame) {
    struct Case {
        const char* Node;
        const char* Output;
        std::vector<std::pair<const char*, std::string>> Inputs;
    };
    std::string xs;
    for (int i = 0; i < 724; ++i) xs += (i ? "," : "") + std::to_string(i);
    const Case cases[] = {
        {"LinearSpread (Spreads)", "Output", {{"Spread Count", "524288"}, {"Phase", "0.25"}}},
        {"LinearSpread (Spreads)", "Output", {{"Spread Count", "300000,224288"}, {"Alignment", "Block"}}},
        {"CircularSpread (Spreads)", "Output Y", {{"Spread Count", "524288"}}},
        {"GaussianSpread (Spreads)", "Output", {{"Spread Count", "524288"}}},
        {"RandomSpread (Spreads)", "Output", {{"Spread Count", "524288"}}},
        {"Select (Value)", "Former Slice", {{"Input", "1,2,3"}, {"Select", "200000,0,324288"}}},
        {"Select (Value)", "Output", {{"Input", "1,2,3"}, {"Select", "200000,0,324288"}}},
        {"Scroll (Spreads)",
         "Output",
         {{"Input", "1,2,3"}, {"Spread Count", "524288"}, {"Input Index", "-5"}}},
        {"Bounds (Spectral)", "Center", {{"Input", "1,2,3"}, {"Bin Size", "-524288"}}},
        {"Queue (Spreads)", "Frames", {{"Frame Count", "524288"}, {"do Insert", "1"}}},
        {"Cross (2d)", "X Out", {{"X In", xs}, {"Y In", xs}}},
    };
    TKKeepAnsweringNodesHook hook;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Node + std::string(" ") + c.Output);
        std::vector<double> results[2];
        for (int withHook = 0; withHook < 2; ++withHook) {
            TKNode* node = Create(c.Node);
            for (const auto& [pin, text] : c.Inputs) Set(node, pin, text);
            if (withHook) {
                SetAnswerClock(&KeepAnsweringNodesClock);
                SetAnswerHook(&hook);
            }
            results[withHook] = ReadInFrame(node, c.Output);
            // A second frame resizes no pin: only the node's own loops answer.
            hook.Calls = 0;
            ReadInFrame(node, c.Output);
            SetAnswerHook(nullptr);
            SetAnswerClock(nullptr);
            if (withHook) {
                EXPECT_GE(hook.Calls, 2);
            }
            Remove(node);
        }
        EXPECT_GE(results[0].size(), 500000u);
        EXPECT_TRUE(results[0] == results[1]);
    }
}

}  // namespace
}  // namespace zarn::test
