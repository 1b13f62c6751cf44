#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../values/ValueNodeFixture.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/math/SwitchNodes.h"

namespace zarn::test {
namespace {

using ::testing::ElementsAre;

// A source of N slices that counts its evaluations.
class TKProbeNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Probe"; }
    TKProbeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKProbeNode, Evaluate), cmpdOutput,
                                    GValueReal, cmpsmManual);
    }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
        ++Evaluations;
        for (std::int32_t i = From; i <= To; ++i) OutputPin->SetValue(i, Base + i);
        OutputPin->CallRangeUpdated(From, To, true);
    }
    TKValuePin* OutputPin;
    double Base = 0;
    int Evaluations = 0;
};

class SwitchNodesTest : public ValueNodeTest {
protected:
    TKProbeNode* Probe(double Base, std::int32_t Count) {
        auto* p = Add<TKProbeNode>(nullptr, ++FNextId);
        p->Base = Base;
        p->OutputPin->SetManualSliceCount(Count);
        return p;
    }
};

TEST_F(SwitchNodesTest, ASingleSwitchSliceEvaluatesOnlyTheSelectedInput) {
    TKNode* sw = Create("Switch (Value Input)");
    TKProbeNode* a = Probe(10, 3);
    TKProbeNode* b = Probe(20, 5);
    ASSERT_TRUE(a->OutputPin->SetLink(Pin(sw, "Input 1"), nullptr, true));
    ASSERT_TRUE(b->OutputPin->SetLink(Pin(sw, "Input 2"), nullptr, true));
    Set(sw, "Switch", "0");
    EXPECT_THAT(Read(sw, "Output"), ElementsAre(10, 11, 12));
    EXPECT_EQ(b->Evaluations, 0);
    EXPECT_EQ(a->Evaluations, 1);
    // 5 mod 2 selects Input 2, -1 the last input.
    for (const char* s : {"5", "-1"}) {
        Set(sw, "Switch", s);
        EXPECT_THAT(Read(sw, "Output"), ElementsAre(20, 21, 22, 23, 24)) << s;
    }
    // Two Switch slices: slice by slice, the count is the largest.
    Set(sw, "Switch", "0,1");
    EXPECT_THAT(Read(sw, "Output"), ElementsAre(10, 21, 12, 23, 11));
}

TEST_F(SwitchNodesTest, OutputSwitchKeepsTheOtherOutputsAndEmptiesAllWithoutSwitch) {
    TKNode* sw = Create("Switch (Value Output)");
    Set(sw, "Input", "1,2");
    Set(sw, "Switch", "0");
    EXPECT_THAT(Read(sw, "Output 1"), ElementsAre(1, 2));
    Set(sw, "Switch", "1");
    Set(sw, "Input", "5,6,7");
    Frame();
    EXPECT_THAT(Slices(sw, "Output 2"), ElementsAre(5, 6, 7));
    EXPECT_THAT(Slices(sw, "Output 1"), ElementsAre(1, 2));
    Set(sw, "Switch", "0,1");
    Set(sw, "Input", "8,9");
    Frame();
    EXPECT_THAT(Slices(sw, "Output 1"), ElementsAre(8, 2));
    EXPECT_THAT(Slices(sw, "Output 2"), ElementsAre(5, 9));
    SetEmpty(sw, "Switch");
    Frame();
    EXPECT_TRUE(Slices(sw, "Output 1").empty());
    EXPECT_TRUE(Slices(sw, "Output 2").empty());
}

TEST_F(SwitchNodesTest, InputMorphBlendsNeighboursAndWrapsAfterTheLast) {
    TKNode* morph = Create("InputMorph (Value)");
    Set(morph, "Input Count", "3");
    Set(morph, "Input 1", "0");
    Set(morph, "Input 2", "10");
    Set(morph, "Input 3", "20");
    const std::pair<const char*, double> rows[] = {
        {"0", 0}, {"1.25", 12.5}, {"2.5", 10}, {"-0.5", 10}, {"0.5", 5}};
    for (auto [s, expected] : rows) {
        Set(morph, "Switch", s);
        EXPECT_DOUBLE_EQ(Read1(morph, "Output"), expected) << s;
    }
    TKNode* colors = Create("InputMorph (Color)");
    Set(colors, "Input 2", "|1,1,1,1|");
    Set(colors, "Switch", "0.5");
    Frame();
    auto* out = static_cast<TKBasicColorPin*>(Pin(colors, "Output"));
    out->Update(true);
    EXPECT_DOUBLE_EQ(out->GetColor(0).R, 0.5);
}

}  // namespace
}  // namespace zarn::test
