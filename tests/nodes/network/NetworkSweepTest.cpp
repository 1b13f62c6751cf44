// Every network node class (the MySQL nodes among them) through the same paces as the other families'
// sweep: created by the factory, run for a few frames with its default pins
// (the TCP server listens and the Art-Net nodes announce from their first
// frame, inside this binary's namespace), with empty, single, mismatched,
// NaN and extreme inputs, written into an edit action and read back into a
// fresh node, and freed. A failure names the node.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "NetworkNodeFixture.h"
#include "core/patch/Actions.h"
#include "core/patch/XmlTree.h"

namespace zarn::test {
namespace {

class NetworkSweepTest : public NetworkNodeTest {
protected:
    void RunFrames(TKNode* Node, int Frames) {
        for (int f = 0; f < Frames; ++f) {
            Frame();
            for (std::int32_t i = 0; i < Node->Outputs.Count(); ++i) {
                TKPin* pin = Node->Outputs.Get(i);
                pin->Update(true);
                for (std::int32_t s = 0; s < pin->SliceCount; ++s) (void)pin->GetSliceText(s);
            }
        }
    }
    static std::vector<TKPin*> SweepInputs(TKNode* Node) {
        std::vector<TKPin*> pins;
        for (std::int32_t i = 0; i < Node->Inputs.Count(); ++i) pins.push_back(Node->Inputs.Get(i));
        return pins;
    }
    static std::vector<std::string> SweepPinTexts(TKNode* Node) {
        std::vector<std::string> texts;
        for (std::int32_t i = 0; i < Node->Pins.Count(); ++i) {
            TKPin* pin = Node->Pins.Get(i);
            // Change-detecting pins store only changes; a manual input's count is the node's.
            if (pin->IsOutput() || dynamic_cast<TKDiffValuePin*>(pin) || pin->SliceMode == cmpsmManual) continue;
            texts.push_back(pin->GetName() + "=" + pin->GetValuesText());
        }
        return texts;
    }
};

TEST_F(NetworkSweepTest, EveryNetworkNodeSurvivesEdgeInputsAndAnActionRoundTrip) {
    int swept = 0;
    for (std::int32_t e = 0; e < GNodeFactory->Count(); ++e) {
        const std::string name = GNodeFactory->GetEntry(e)->FullName;
        if (name.find("(Network") == std::string::npos && name.find("(MySQL") == std::string::npos) continue;
        ++swept;
        SCOPED_TRACE(name);
        TKNode* node = Create(name);
        ASSERT_NE(node, nullptr);
        RunFrames(node, 2);
        for (TKPin* pin : SweepInputs(node)) pin->ForceSliceCount(0);
        RunFrames(node, 2);
        for (const char* one : {"0", "1", "-1"}) {
            for (TKPin* pin : SweepInputs(node)) pin->SetValuesText(one);
            RunFrames(node, 2);
        }
        const char* lengths[] = {"0.5,2,-3", "1,0,4,0.25", "3", "1,0,4,0.25,7"};
        std::size_t k = 0;
        for (TKPin* pin : SweepInputs(node)) pin->SetValuesText(lengths[k++ % 4]);
        RunFrames(node, 2);
        for (const char* extreme : {"NAN,-INF,INF", "-1e300,1e300,-7,-0.5,2147483648"}) {
            for (TKPin* pin : SweepInputs(node)) pin->SetValuesText(extreme);
            RunFrames(node, 2);
        }
        for (const char* id : {"SubnetID", "UniverseID"})
            if (TKPin* pin = node->GetPinByName(id)) pin->SetValuesText("-2147483648");
        RunFrames(node, 1);

        // Into a creating NODE action and back into a fresh node, from texts a
        // fresh node reads the same way (single-slice pins take one item).
        k = 0;
        for (TKPin* pin : SweepInputs(node)) {
            const char* text = lengths[k++ % 4];
            pin->ForceSliceCount(0);
            pin->SetValuesText(pin->SliceMode == cmpsmSingle ? SplitCommaText(text).front() : text);
        }
        RunFrames(node, 1);
        auto doc = std::make_unique<TKXmlDocument>();
        auto* action = new TKNodeAction(doc.get(), 99);
        doc->AppendChild(action);
        action->SetCreateMe(true);
        node->fillNodeAction(action, true);
        TKNode* copy = Create(name);
        copy->PerformAction(action);
        EXPECT_EQ(SweepPinTexts(copy), SweepPinTexts(node));
        RunFrames(copy, 1);
        Remove(copy);
        Remove(node);
    }
    EXPECT_EQ(swept, 25);
}

}  // namespace
}  // namespace zarn::test
