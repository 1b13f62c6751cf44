// S and R nodes on a headless core: channel names, same-frame values, switching.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../NodeFixture.h"
#include "../TestGraph.h"
#include "ThingNodes.h"
#include "core/generic/Register.h"
#include "core/generic/SendReceiveNodes.h"
#include "core/types/ColorSubType.h"

namespace zarn::test {
namespace {

using ::testing::ElementsAre;

class SendReceiveTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        InitNodeTypes();
        InitColorTypes();
        InitSendReceiveNodes();
    }
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        FinalizeSendReceiveNodes();
        FinalizeColorTypes();
        FinalizeNodeTypes();
        NodeTest::TearDown();
    }
    template <typename T>
    T* Make(const std::string& FullName) {
        auto* node = dynamic_cast<T*>(GNodeFactory->CreateNode(FullName, nullptr, ++FNextId, ""));
        EXPECT_NE(node, nullptr) << FullName;
        FNodes.push_back(node);
        return node;
    }
    TKValueSendNode* Sender(const std::string& Channel, const std::string& Values) {
        auto* node = Make<TKValueSendNode>("S (Value)");
        node->SendStringPin->SetValuesText("|" + Channel + "|");
        node->InputPin->SetValuesText(Values);
        return node;
    }
    TKValueReceiveNode* Receiver(const std::string& Channel) {
        auto* node = Make<TKValueReceiveNode>("R (Value)");
        node->ReceiveStringPin->SetValuesText("|" + Channel + "|");
        return node;
    }
    // The receiver's output in this frame.
    static std::vector<double> Received(TKReceiveNode* Node) {
        auto* pin = static_cast<TKBasicValuePin*>(Node->OutputPin);
        pin->Update(true);
        std::vector<double> values;
        for (std::int32_t i = 0; i < pin->SliceCount; ++i) values.push_back(pin->GetValue(i));
        return values;
    }
    std::vector<std::string> Channels() const { return TKValueSendNode::Channels->Entries.Strings(); }
    std::int32_t FNextId = 0;
};

TEST_F(SendReceiveTest, TheFirstSenderKeepsTheNameAndALaterOneIsNumbered) {
    EXPECT_EQ(GAllEnums->FindEnum("ValueSendChannels"), TKValueSendNode::Channels);
    EXPECT_NE(GAllEnums->FindEnum("NodeSendChannels"), nullptr);
    auto* first = Sender("a", "1");
    Frame();
    auto* second = Sender("a", "2");
    Frame();
    EXPECT_THAT(Channels(), ElementsAre("a", "a#2"));
    EXPECT_EQ(first->SendStringPin->GetString(0), "a");
    EXPECT_EQ(second->SendStringPin->GetString(0), "a#2");
    // Settled: later frames change nothing, so the receivers' pins are left alone.
    struct TKCounter {
        int Changes = 0;
        void Changed(void*, const TKVariant&) { ++Changes; }
    } counter;
    TKValueSendNode::Channels->OnChange.Subscribe(KMethod::Of<&TKCounter::Changed>(&counter));
    Frame();
    Frame();
    TKValueSendNode::Channels->OnChange.Unsubscribe(KMethod::Of<&TKCounter::Changed>(&counter));
    EXPECT_EQ(counter.Changes, 0);
    EXPECT_THAT(Channels(), ElementsAre("a", "a#2"));
    // The router pins are listed nowhere.
    EXPECT_EQ(first->RouterPin->GetEntryVisibility(first->RouterPin->IndexOfNode(first)), 0);
}

TEST_F(SendReceiveTest, AReceiverReadsItsSenderInTheSameFrame) {
    auto* sender = Sender("a", "5,6");
    auto* receiver = Receiver("a");
    Frame();
    EXPECT_THAT(Received(receiver), ElementsAre(5, 6));
    // A new value reaches the receiver in the frame it is set.
    sender->InputPin->SetValuesText("7");
    Frame();
    EXPECT_THAT(Received(receiver), ElementsAre(7));
    EXPECT_EQ(receiver->GetImplicitSource(), sender);

    // Linked to a source: the receiver follows the source directly.
    auto* source = Make<TKValueSendNode>("S (Value)");
    source->SendStringPin->SetValuesText("|other|");
    source->InputPin->SetValuesText("9,8,7");
    ASSERT_TRUE(Link(source->RouterPin, sender->InputPin));
    Frame();
    EXPECT_THAT(Received(receiver), ElementsAre(9, 8, 7));
}

TEST_F(SendReceiveTest, RenamingOrDeletingTheSenderTakesTheChannelDown) {
    auto* sender = Sender("a", "1");
    auto* receiver = Receiver("a");
    Frame();
    EXPECT_THAT(Received(receiver), ElementsAre(1));
    sender->SendStringPin->SetValuesText("|b|");
    Frame();
    receiver->GetSliceCount();
    EXPECT_TRUE(Logged(cmlWarning,
                       "couldn't switch receiver to channel a because no sender could be found. connection down."));
    EXPECT_TRUE(receiver->SenderPins.empty());
    EXPECT_THAT(Channels(), ElementsAre("b"));

    // Switched to the new name, then the sender deleted.
    receiver->ReceiveStringPin->SetValuesText("|b|");
    Frame();
    EXPECT_THAT(Received(receiver), ElementsAre(1));
    Remove(sender);
    EXPECT_TRUE(receiver->SenderPins.empty()) << "the broken link is forgotten at once";
    Frame();
    EXPECT_EQ(receiver->GetSliceCount(), 1);
    EXPECT_TRUE(Logged(cmlWarning,
                       "couldn't switch receiver to channel b because no sender could be found. connection down."));
    EXPECT_TRUE(Channels().empty());
    EXPECT_EQ(receiver->GetImplicitSource(), nullptr);
}

// A receiver may name its channel before the sender exists (load order).
TEST_F(SendReceiveTest, AReceiverFindsASenderMadeAfterIt) {
    auto* receiver = Receiver("late");
    Frame();
    EXPECT_TRUE(receiver->SenderPins.empty());
    Sender("late", "4,5");
    Frame();
    EXPECT_THAT(Received(receiver), ElementsAre(4, 5));
    EXPECT_THAT(Channels(), ElementsAre("late"));
}

TEST_F(SendReceiveTest, AnEmptyChannelChoiceUnlinksAndHasNoSlices) {
    Sender("a", "1");
    auto* receiver = Receiver("a");
    Frame();
    EXPECT_EQ(receiver->GetSliceCount(), 1);
    receiver->ReceiveStringPin->ForceSliceCount(0);
    Frame();
    EXPECT_EQ(receiver->GetSliceCount(), 0);
    EXPECT_TRUE(receiver->SenderPins.empty());
}

TEST_F(SendReceiveTest, StringsTravelToo) {
    auto* sender = Make<TKStringSendNode>("S (String)");
    sender->SendStringPin->SetValuesText("|t|");
    sender->InputPin->SetValuesText("|x|");
    auto* receiver = Make<TKStringReceiveNode>("R (String)");
    receiver->ReceiveStringPin->SetValuesText("|t|");
    Frame();
    auto* out = static_cast<TKStringPin*>(receiver->OutputPin);
    out->Update(true);
    ASSERT_EQ(out->SliceCount, 1);
    EXPECT_EQ(out->GetString(0), "x");
}

// Node references pass through: the receiver narrows to what the sender's
// source offers, and its consumers read the source's slices.
TEST_F(SendReceiveTest, NodeReferencesPassThroughAndNarrowTheReceiver) {
    GNodeFactory->Register<TKThingSourceNode>();
    GNodeFactory->Register<TKThingSinkNode>();
    GetInterfaceRegister()->Register(&IID_GenericTestThing, "Thing");
    auto* source = Make<TKThingSourceNode>("ThingSource (Test)");
    auto* sender = Make<TKNodeSendNode>("S (Node)");
    auto* receiver = Make<TKNodeReceiveNode>("R (Node)");
    auto* sink = Make<TKThingSinkNode>("ThingSink (Test)");
    sender->SendStringPin->SetValuesText("|things|");
    receiver->ReceiveStringPin->SetValuesText("|things|");
    ASSERT_TRUE(Link(source->Output, sender->InputPin));
    ASSERT_TRUE(Link(receiver->OutputPin, sink->Input));
    Frame();
    EXPECT_THAT(sink->Read(), ElementsAre(0, 1, 2));
    auto* narrowed = dynamic_cast<TKNodeSubType*>(receiver->OutputPin->SubType);
    ASSERT_NE(narrowed, nullptr);
    EXPECT_TRUE(narrowed->HasSupport(&IID_GenericTestThing)) << receiver->OutputPin->GetSubTypeName();
}

}  // namespace
}  // namespace zarn::test
