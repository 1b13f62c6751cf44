// The one refusal path: whatever ends a node's frame before its work is whole
// (its count refused, its evaluation or its frame work failed) leaves its
// states as they were at the end of its last whole frame and its events at
// nothing, is said once by the node while it repeats, and the node's next
// whole frame goes on from there.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "../NodeFixture.h"
#include "core/pins/SliceIndex.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/runtime/MainLoop.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "utils/MemoryAccount.h"

namespace zarn::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A node of two states and two events, each written slice by slice with the
// frame's number: "State" and "Text", "Pulse" (1 in each slice) and
// "Received". Its evaluation can be made to fail at a slice (all outputs of
// the slices before it written), and its frame work to fail.
class TKFrameWriterNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FrameWriter"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    TKFrameWriterNode(const TKNodeClass& Class, TKNode* Patch, std::int32_t Id) : TKNode(Class, Patch, Id) {
        const auto evaluate = ZK_PIN_METHOD(this, TKFrameWriterNode, Evaluate);
        Input = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal);
        State = TKValuePin::New(this, "State", evaluate, cmpdOutput, GValueReal);
        Pulse = EventPin(TKValuePin::New(this, "Pulse", evaluate, cmpdOutput, GValueReal));
        Text = TKStringPin::New(this, "Text", evaluate, cmpdOutput, StringTypeLib()->DefaultText);
        Received = EventPin(TKStringPin::New(this, "Received", evaluate, cmpdOutput, StringTypeLib()->DefaultText));
        SetPrepareGraphHandler(ZK_METHOD(this, TKFrameWriterNode, Frame));
    }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
        UpdateInputs(From, To);
        ++Number;
        for (std::int32_t i = From; i <= To; ++i) {
            if (i == FailAt) {
                if (Heap) throw std::bad_alloc();
                throw EKStorageTooLarge("a text of 1000000 bytes needs 1 MB, more than the 0 MB left");
            }
            State->SetValue(i, Number);
            Pulse->SetValue(i, 1);
            // Longer than a short text: each a buffer of its own.
            Text->SetString(i, "the text of frame " + std::to_string(Number) + ", slice " + std::to_string(i));
            Received->SetString(i, "message " + std::to_string(Number));
        }
        OutputsRangeUpdated(From, To);
    }
    // Fails after it wrote a slice of each output, as a server node that took
    // a datagram of its queue and found no room for the next.
    void Frame(void*, const TKVariant&) {
        if (!FailFrame) return;
        State->SetValue(0, 99);
        Text->SetString(0, "half of a frame's work");
        Received->SetString(0, "a datagram");
        throw EKStorageTooLarge("a text of 390006 bytes needs 0.4 MB, more than the 0.3 MB left");
    }
    TKValuePin* Input;
    TKValuePin* State;
    TKValuePin* Pulse;
    TKStringPin* Text;
    TKStringPin* Received;
    int Number = 0;
    std::int32_t FailAt = -1;
    bool Heap = true;
    bool FailFrame = false;
};

class RefusalPathTest : public NodeTest {
protected:
    TKFrameWriterNode* Writer(std::int32_t Count) {
        auto* node = Add<TKFrameWriterNode>();
        node->Input->SetRequestedSliceCount(Count);
        return node;
    }
    // A frame that pulls every output of Node inside it.
    void FrameOf(TKFrameWriterNode* Node) {
        FPulled = Node;
        GMainloop->OnUpdateView.Subscribe(KMethod::Of<&RefusalPathTest::Pull>(this));
        Frame();
        GMainloop->OnUpdateView.Unsubscribe(KMethod::Of<&RefusalPathTest::Pull>(this));
    }
    void Pull(void*, const TKVariant&) { FPulled->UpdateAllOutputs(); }
    static std::vector<double> Values(TKValuePin* Pin) {
        std::vector<double> values;
        for (std::int32_t i = 0; i < Pin->SliceCount; ++i) values.push_back(Pin->GetValue(i));
        return values;
    }
    static std::vector<std::string> Texts(TKStringPin* Pin) {
        std::vector<std::string> texts;
        for (std::int32_t i = 0; i < Pin->SliceCount; ++i) texts.push_back(Pin->GetString(i));
        return texts;
    }
    int Lines(const std::string& Part) const {
        int n = 0;
        for (const auto& [severity, text] : FLog->Entries)
            if (text.find(Part) != std::string::npos) ++n;
        return n;
    }
    TKFrameWriterNode* FPulled = nullptr;
};

// Story: an evaluation that ran out of memory in the middle of its loop left
// the slices it had made beside those of the frame before (Add (String) under
// a failing heap wrote 117 of 319 contents mixed), and its pulses stood: a
// refused node's events are nothing, its states its last whole frame's.
TEST_F(RefusalPathTest, AFailureInTheMiddleOfAnEvaluationLeavesTheLastWholeFrame) {
    for (const bool heap : {true, false}) {
        SCOPED_TRACE(heap ? "out of memory" : "a text refused");
        TKFrameWriterNode* node = Writer(4);
        node->Heap = heap;
        FrameOf(node);
        ASSERT_THAT(Values(node->State), ElementsAre(1, 1, 1, 1));
        const std::vector<std::string> whole = Texts(node->Text);
        FLog->Entries.clear();
        for (int frame = 0; frame < 3; ++frame) {
            SCOPED_TRACE(frame);
            node->FailAt = 2;
            FrameOf(node);
            EXPECT_THAT(Values(node->State), ElementsAre(1, 1, 1, 1));
            EXPECT_EQ(Texts(node->Text), whole);
            EXPECT_THAT(Values(node->Pulse), ElementsAre(0, 0, 0, 0));
            EXPECT_THAT(Texts(node->Received), ElementsAre("", "", "", ""));
        }
        // Said once by its node while it repeats.
        EXPECT_EQ(Lines(heap ? "out of memory, in " + node->GetDescription() : "0 MB left, in " + node->GetDescription()),
                  1);
        node->FailAt = -1;
        FrameOf(node);
        EXPECT_THAT(Values(node->State), ElementsAre(5, 5, 5, 5));
        EXPECT_THAT(Values(node->Pulse), ElementsAre(1, 1, 1, 1));
        EXPECT_THAT(Texts(node->Received), ElementsAre("message 5", "message 5", "message 5", "message 5"));
        Remove(node);
    }
}

// Story: "[TKMainLoop.Tick: error occured in TKUDPServerNode.Frame]: a text of
// 390006 bytes needs 0.4 MB ..." named a class, was said every frame, and the
// node's outputs went on as if its frame had been whole: the datagrams of the
// frame before were answered again. What the frame work wrote before it
// failed goes back too.
TEST_F(RefusalPathTest, AFailedFrameWorkIsSaidByItsNodeOnceAndItsEventsAreNothing) {
    TKFrameWriterNode* node = Writer(2);
    FrameOf(node);
    FLog->Entries.clear();
    node->FailFrame = true;
    const std::vector<std::string> whole = Texts(node->Text);
    for (int frame = 0; frame < 3; ++frame) {
        FrameOf(node);
        EXPECT_TRUE(node->RefusedThisFrame());
        EXPECT_THAT(Values(node->State), ElementsAre(1, 1));
        EXPECT_EQ(Texts(node->Text), whole);
        EXPECT_THAT(Values(node->Pulse), ElementsAre(0, 0));
        EXPECT_THAT(Texts(node->Received), ElementsAre("", ""));
    }
    EXPECT_EQ(Lines("error occured in TKFrameWriterNode.Frame]: a text of 390006 bytes needs 0.4 MB, more than "
                    "the 0.3 MB left, in " +
                    node->GetDescription()),
              1);
    EXPECT_EQ(node->Number, 1) << "a refused frame does no more of the node's work";
    node->FailFrame = false;
    FrameOf(node);
    EXPECT_FALSE(node->RefusedThisFrame());
    EXPECT_THAT(Values(node->Pulse), ElementsAre(1, 1));
    EXPECT_THAT(Values(node->State), ElementsAre(2, 2));
}

// Story: a Change (Animation) refused its count kept OnChange = 1 from the
// frame before, and an appending Writer (File) behind it wrote a line in
// every refused frame: 148 lines for 14 changes.
TEST_F(RefusalPathTest, ANodeRefusedItsCountKeepsItsStatesAndHasNoEvents) {
    TKFrameWriterNode* node = Writer(3);
    FrameOf(node);
    FrameOf(node);
    ASSERT_THAT(Values(node->Pulse), ElementsAre(1, 1, 1));
    SetStorageLimit(std::uint64_t{1} << 20);
    node->Input->SetRequestedSliceCount(70000);
    FLog->Entries.clear();
    for (int frame = 0; frame < 3; ++frame) {
        FrameOf(node);
        EXPECT_TRUE(node->KeepsLastOutputs());
        EXPECT_THAT(Values(node->State), ElementsAre(2, 2, 2));
        EXPECT_THAT(Values(node->Pulse), ElementsAre(0, 0, 0));
        EXPECT_THAT(Texts(node->Received), ElementsAre("", "", ""));
        EXPECT_THAT(Texts(node->Text), ElementsAre("the text of frame 2, slice 0", "the text of frame 2, slice 1",
                                                   "the text of frame 2, slice 2"));
    }
    EXPECT_EQ(Lines("70000 slices need"), 1);
    SetStorageLimit(0);
    node->Input->SetRequestedSliceCount(2);
    FrameOf(node);
    EXPECT_THAT(Values(node->Pulse), ElementsAre(1, 1));
    EXPECT_THAT(Values(node->State), ElementsAre(3, 3));
}

// A node refused before it ever ended a frame whole has no result to keep:
// its outputs hold nothing, never the defaults a writer would take for data.
TEST_F(RefusalPathTest, ANodeRefusedBeforeItsFirstWholeFrameHoldsNothing) {
    TKFrameWriterNode* node = Writer(2);
    node->FailAt = 1;
    FrameOf(node);
    EXPECT_FALSE(node->HadWholeFrame());
    EXPECT_THAT(Texts(node->Text), ElementsAre("", ""));
    EXPECT_THAT(Values(node->State), ElementsAre(0, 0));
}

}  // namespace
}  // namespace zarn::test
