// Every node class the value node units register, through the same paces:
// created by the factory, run for a few frames with its defaults and with
// edge inputs (empty spreads, single slices, mismatched spread lengths, NaN, extremes, more
// and fewer dynamic inputs), written into an edit action and read back into a
// fresh node, and freed. Under the sanitizers this catches whole classes of
// faults (reads past a spread, division by a zero count, leaks) in every
// family at once; a failure names the node.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ValueNodeFixture.h"
#include "core/patch/Actions.h"
#include "core/patch/XmlTree.h"

namespace zarn::test {
namespace {

class FactorySweepTest : public ValueNodeTest {
protected:
    // Pulls every output and reads every slice of it.
    void PullOutputs(TKNode* Node) {
        for (std::int32_t i = 0; i < Node->Outputs.Count(); ++i) {
            TKPin* pin = Node->Outputs.Get(i);
            pin->Update(true);
            ASSERT_GE(pin->SliceCount, 0) << pin->GetName();
            for (std::int32_t s = 0; s < pin->SliceCount; ++s) (void)pin->GetSliceText(s);
        }
    }
    void RunFrames(TKNode* Node, int Frames) {
        for (int f = 0; f < Frames; ++f) {
            Frame();
            PullOutputs(Node);
        }
    }
    // Every visible input (the hidden templates of pin groups are left alone).
    static std::vector<TKPin*> VisibleInputs(TKNode* Node) {
        std::vector<TKPin*> pins;
        for (std::int32_t i = 0; i < Node->Inputs.Count(); ++i)
            if (Node->Inputs.Get(i)->GetEntryVisibility(0) != 0) pins.push_back(Node->Inputs.Get(i));
        return pins;
    }
    // Nodes whose outputs hold what earlier frames gave them (queues, or
    // outputs recomputed only on a change), so a fresh copy differs.
    static bool KeepsHistory(const std::string& Name) {
        static const char* const names[] = {
            "Queue (Spreads)", "RingBuffer (Spreads)", "Quennel (Spreads)", "Varnelle (Spreads)",
            "Varnelle (String)", "Varnelle (Color)",
            // and those that read the wall clock or keep what a failed slice left
            "Switch (String Output)", "S+H (String)", "Queue (String)", "RingBuffer (String)",
            "WordCount (String)", "Tokenizer (String)", "CurrentTime (Astronomy)",
            "Gregorian (Astronomy Split)", "Gregorian (Astronomy Join)", "Automata (Animation)",
            "TypoSpread (Spreads)", "RegExpr (String)",
            // outputs that keep their values: those not switched to, or all of
            // them in a frame where no input reported a change (the sweep pulls
            // between frames, where the last frame's changes are forgotten)
            "Switch (Value Output)", "WaveShaper (Value)", "Gamma (Value)",
            // bodies moved by the world's steps since they were made
            "Body (ODE)",
            // and those of chance
            "Random (Value)"};
        for (const char* n : names)
            if (Name == n) return true;
        return false;
    }
    // Whether the outputs follow from the inputs alone: no per-slice states,
    // no per-frame work (filters, delays and counters depend on the frames
    // they have run, so a fresh copy differs from the original), and not an
    // animation or string node: those report or follow the changes of a frame,
    // and the sweep pulls between frames, where the last frame's changes are
    // already forgotten.
    static bool OutputsFollowInputs(TKNode* Node) {
        const std::string category = Node->GetClass().GetCategory();
        return *Node->GetClass().GetStateClass().Type == typeid(TKNodeState) && !EvaluatedEveryFrame(Node) &&
               category != "Animation" && category != "String";
    }
    // The values of every pin as text, in pin order. A change-detecting value
    // pin stores a value only when it differs from the one before by its
    // sub-type's rule, so its text depends on what it held: it is left out.
    static std::vector<std::string> PinTexts(TKNode* Node) {
        std::vector<std::string> texts;
        for (std::int32_t i = 0; i < Node->Pins.Count(); ++i) {
            TKPin* pin = Node->Pins.Get(i);
            if (pin->IsOutput() || dynamic_cast<TKDiffValuePin*>(pin)) continue;
            texts.push_back(pin->GetName() + "=" + pin->GetValuesText());
        }
        return texts;
    }
    // Comma text for a pin, every item (single-slice pins too: linked to a
    // spread they hold all of its slices, and their nodes read the first).
    static void SetText(TKPin* Pin, const std::string& Text) { Pin->SetValuesText(Text); }
    // Nodes evaluated in every frame keep states, so their outputs depend on
    // earlier frames. Every node has a prepare-graph entry (once the sweep
    // took that for such a node and compared no copy at all); only one with a
    // handler in it works in every frame.
    static bool EvaluatedEveryFrame(TKNode* Node) {
        return Node->PrepareGraphEntry && Node->PrepareGraphEntry->GetNormalMethod().Assigned();
    }
};

TEST_F(FactorySweepTest, EveryRegisteredNodeSurvivesEdgeInputsAndAnActionRoundTrip) {
    ASSERT_GT(GNodeFactory->Count(), 0);
    for (std::int32_t e = 0; e < GNodeFactory->Count(); ++e) {
        const std::string name = GNodeFactory->GetEntry(e)->FullName;
        SCOPED_TRACE(name);
        TKNode* node = Create(name);
        ASSERT_NE(node, nullptr);
        RunFrames(node, 2);

        // Every input empty, then each one alone.
        for (TKPin* pin : VisibleInputs(node)) pin->ForceSliceCount(0);
        RunFrames(node, 2);
        for (TKPin* empty : VisibleInputs(node)) {
            for (TKPin* pin : VisibleInputs(node)) SetText(pin, pin == empty ? "" : "1,2");
            if (empty->SliceCount != 0) empty->ForceSliceCount(0);
            RunFrames(node, 1);
        }
        // One slice each: zero (counts, divisors and sizes of 0), one, minus one.
        for (const char* one : {"0", "1", "-1"}) {
            for (TKPin* pin : VisibleInputs(node)) SetText(pin, one);
            RunFrames(node, 2);
        }
        // Mismatched lengths: 3, 4, 1, 5, 3, 4, ... slices.
        const char* lengths[] = {"0.5,2,-3", "1,0,4,0.25", "3", "1,0,4,0.25,7"};
        std::int32_t k = 0;
        for (TKPin* pin : VisibleInputs(node)) SetText(pin, lengths[k++ % 4]);
        RunFrames(node, 2);
        // NaN and extremes (counts stay small: huge ones would only allocate).
        for (TKPin* pin : VisibleInputs(node)) SetText(pin, "NAN,-INF,INF");
        RunFrames(node, 2);
        for (TKPin* pin : VisibleInputs(node)) SetText(pin, "-1e300,1e300,-7,-0.5");
        RunFrames(node, 2);

        // More and fewer dynamic inputs.
        if (TKPin* count = node->GetPinByName("Input Count")) {
            count->SetValuesText("5");
            for (TKPin* pin : VisibleInputs(node)) SetText(pin, "1,0.5,0");
            RunFrames(node, 2);
            count->SetValuesText("NAN");
            RunFrames(node, 1);
            count->SetValuesText("3");
            RunFrames(node, 1);
        }

        // Into a creating NODE action and back into a fresh node of the class
        // (single-slice inputs are stored with their one slice). The inputs
        // start again from no slices, so that pins with change rules (a
        // Boolean keeps 0.25 as its old false value) hold what a fresh node
        // reading the same texts holds. An unlinked node input has no text
        // form and one slice, which no action changes.
        k = 0;
        for (TKPin* pin : VisibleInputs(node)) {
            const char* text = lengths[k++ % 4];
            if (pin->IsNodePin()) {
                pin->ForceSliceCount(1);
                continue;
            }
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
        EXPECT_EQ(PinTexts(copy), PinTexts(node));
        RunFrames(copy, 1);
        if (OutputsFollowInputs(node) && !KeepsHistory(name)) {
            for (std::int32_t i = 0; i < node->Outputs.Count(); ++i)
                EXPECT_EQ(copy->Outputs.Get(i)->GetValuesText(), node->Outputs.Get(i)->GetValuesText())
                    << node->Outputs.Get(i)->GetName();
        }

        Remove(copy);
        Remove(node);
    }
}

}  // namespace
}  // namespace zarn::test
