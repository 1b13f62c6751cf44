// The server's side on a recording network: what boygroup nodes announce
// when they are made, linked, set and deleted, and which links they refuse.
#include <gtest/gtest.h>

#include "ClusterGraphSupport.h"
#include "core/pins/StringPin.h"
#include "core/types/StringSubType.h"

namespace zarn::test {
namespace {

class ServerMirroring : public ClusterGraphTest {
protected:
    void SetUp() override {
        ClusterGraphTest::SetUp();
        StartMode(4);
    }
    void SyncFrame() { Frame(); }
    std::vector<TKRecordingNetwork::TKSent> ValuePackets() const {
        std::vector<TKRecordingNetwork::TKSent> values;
        for (const auto& sent : Net->Sent)
            if (sent.Command() == cmgncSetValue) values.push_back(sent);
        return values;
    }
};

TEST_F(ServerMirroring, BoygroupNodesAnnounceCreateThenConnectThenValues) {
    TKNode* counter = Add("Counter (PatchTest)", "BoyGroup");
    TKNode* sink = Add("Sink (PatchTest)", "BoyGroup");
    Link(counter, sink);
    SetPin(counter, "Descriptive Name", "first");
    EXPECT_EQ(Net->Commands(),
              (std::vector<std::int32_t>{cmgncCreateNode, cmgncCreateNode, cmgncConnect, cmgncSetValue}));
    const auto& create = Net->Sent[0];
    EXPECT_EQ(create.Text(), "Counter (PatchTest)");
    EXPECT_EQ(create.IntAt(4), 1);
    EXPECT_EQ(create.Machine, TKNetwork::KAllMachines);
    EXPECT_TRUE(create.Reliable);
    const auto& connect = Net->Sent[2];
    EXPECT_EQ(connect.IntAt(4), 1);
    EXPECT_EQ(connect.IntAt(8), 2);
    EXPECT_EQ(connect.IntAt(12), counter->IndexOfPin(counter->GetPinByName("Output")));
    EXPECT_EQ(connect.IntAt(16), sink->IndexOfPin(sink->GetPinByName("Input")));
    EXPECT_EQ(Net->Sent[3].Text(), "first");
    // A local node is not announced.
    Add("Counter (PatchTest)");
    EXPECT_EQ(Net->Sent.size(), 4u);
}

TEST_F(ServerMirroring, ALocalValueFeedingABoygroupInputIsSentWhenItsTextChanges) {
    TKNode* local = Add("IOBox (PatchTest)");
    TKNode* sink = Add("Sink (PatchTest)", "BoyGroup");
    Net->Sent.clear();
    Link(local, sink);
    // The link is local to the server: no connect goes out.
    EXPECT_TRUE(Net->Sent.empty());
    ASSERT_EQ(GGlobalBoyGroup->Count(), 1);
    SetPin(local, "Input", "0.25");
    SyncFrame();
    SyncFrame();
    ASSERT_EQ(ValuePackets().size(), 1u);
    EXPECT_EQ(ValuePackets()[0].Text(), "0.25");
    EXPECT_FALSE(ValuePackets()[0].Reliable);
    SetPin(local, "Input", "0.5");
    SyncFrame();
    SetPin(local, "Input", "0.75");
    SyncFrame();
    ASSERT_EQ(ValuePackets().size(), 3u);
    EXPECT_EQ(ValuePackets()[2].Text(), "0.75");
    // Unlinked: off the list, nothing more goes.
    Link(local, sink, false);
    EXPECT_EQ(GGlobalBoyGroup->Count(), 0);
    EXPECT_TRUE(Logged(cmlMessage, "removed " + sink->GetPinByName("Input")->GetDescription() +
                                       " from synchronized pin list"));
    GGlobalBoyGroup->RemovePin(sink->GetPinByName("Input"));
    EXPECT_TRUE(Logged(cmlError, "trying to remove non-existant " + sink->GetPinByName("Input")->GetDescription() +
                                     " from synchronized pin list"));
}

TEST_F(ServerMirroring, LinksFromLocalNodePinsAndFromActorsAreRefused) {
    TKNode* actor = Add("Counter (PatchTest)", "Actor");
    TKNode* sink = Add("Sink (PatchTest)", "BoyGroup");
    TKNode* localSink = Add("Sink (PatchTest)");
    Link(actor, sink);
    EXPECT_EQ(sink->GetPinByName("Input")->GetLinkCount(), 0);
    // Between nodes without a boygroup manager nothing is refused.
    Link(actor, localSink);
    EXPECT_EQ(localSink->GetPinByName("Input")->GetLinkCount(), 1);
    // Node pins: a local patch user cannot feed a boygroup one.
    TKNode* localPatchSource = Add("PatchUser (PatchTest)");
    TKNode* mirroredUser = Add("PatchUser (PatchTest)", "BoyGroup");
    TKPin* into = mirroredUser->GetPinByName("Patch");
    TKPin* nodeOutput = nullptr;
    for (std::int32_t i = 0; i < Root->Outputs.Count() && !nodeOutput; ++i)
        if (Root->Outputs.Get(i)->IsNodePin()) nodeOutput = Root->Outputs.Get(i);
    if (nodeOutput) {
        EXPECT_FALSE(nodeOutput->SetLink(into, Root->PatchClass, true));
        EXPECT_EQ(into->GetLinkCount(), 0);
    }
    (void)localPatchSource;
    // Without any cluster mode the refusals hold all the same.
    GNetworkSystem->SetMode(0);
    Link(actor, sink);
    EXPECT_EQ(sink->GetPinByName("Input")->GetLinkCount(), 0);
}

TEST_F(ServerMirroring, DeletingABoygroupNodeSendsOneDestroyAndDropsItsSynchronizedInputs) {
    TKNode* local = Add("IOBox (PatchTest)");
    TKNode* sink = Add("Sink (PatchTest)", "BoyGroup");
    Link(local, sink);
    ASSERT_EQ(GGlobalBoyGroup->Count(), 1);
    const std::int32_t handle = Commander()->Register.HandleOf(sink);
    Net->Sent.clear();
    Delete(sink);
    ASSERT_EQ(Net->Commands(), std::vector<std::int32_t>{cmgncDestroyNode});
    EXPECT_EQ(Net->Sent[0].IntAt(4), handle);
    EXPECT_EQ(GGlobalBoyGroup->Count(), 0);
    EXPECT_FALSE(Commander()->Register.HasHandle(handle));
    SyncFrame();
    EXPECT_TRUE(ValuePackets().empty());
}

TEST_F(ServerMirroring, ANodeFreedWhileItsInputIsSynchronizedIsDroppedWithAWarning) {
    TKNode* local = Add("IOBox (PatchTest)");
    TKNode* sink = Add("Sink (PatchTest)", "BoyGroup");
    Link(local, sink);
    const std::string input = sink->GetPinByName("Input")->GetDescription();
    Net->Sent.clear();
    // Freed as a whole, not through an edit that unlinks it first.
    GNodeFactory->ReleaseNode(sink);
    EXPECT_EQ(Net->Commands(), std::vector<std::int32_t>{cmgncDestroyNode});
    EXPECT_EQ(GGlobalBoyGroup->Count(), 0);
    EXPECT_TRUE(LoggedWarning("WARNING: " + input + " on deletion of node still in synchronized pin list"));
    SyncFrame();
    EXPECT_TRUE(ValuePackets().empty());
}

TEST_F(ServerMirroring, ASecretValueGoesReliablyAndIsLoggedMasked) {
    GNetworkSystem->LogLevel = cmnllFull;
    TKNode* sink = Add("Sink (PatchTest)", "BoyGroup");
    TKPin* login =
        TKStringPin::New(sink, "Password", TKPinMethod(), cmpdInput, StringTypeLib()->Secret, cmpsmSingle);
    Net->Sent.clear();
    SetPin(sink, "Password", "hunter2");
    ASSERT_EQ(ValuePackets().size(), 1u);
    EXPECT_EQ(ValuePackets()[0].Text(), "hunter2");
    Commander()->SendPinValues(login, "hunter2", false, -1);
    ASSERT_EQ(ValuePackets().size(), 2u);
    EXPECT_TRUE(ValuePackets()[1].Reliable);
    EXPECT_TRUE(Logged(cmlDebug, "send set pin value " + login->GetDescription() + " = ***"));
    for (const auto& entry : FLog->Entries) EXPECT_EQ(entry.second.find("hunter2"), std::string::npos) << entry.second;
    login->Free();
}

TEST_F(ServerMirroring, SyncRunsFirstThenPollThenTheFlush) {
    // GGlobalBoyGroup is made before any network: its pins go out before the
    // poll, the commander's flush after everything else.
    struct TKOrder {
        std::vector<std::string> Seen;
        void Poll(void*, const TKVariant&) { Seen.push_back("poll"); }
    } order;
    GMainloop->OnNetworkSync.SubscribeAt(0, KMethod::Of<&TKOrder::Poll>(&order));
    TKNode* local = Add("IOBox (PatchTest)");
    TKNode* sink = Add("Sink (PatchTest)", "BoyGroup");
    Link(local, sink);
    Net->Sent.clear();
    const std::int32_t flushes = Net->Flushes;
    SyncFrame();
    ASSERT_EQ(ValuePackets().size(), 1u);
    EXPECT_EQ(order.Seen.size(), 1u);
    EXPECT_EQ(Net->Flushes, flushes + 1);
    GMainloop->OnNetworkSync.Unsubscribe(KMethod::Of<&TKOrder::Poll>(&order));
}

TEST_F(ServerMirroring, TheServerOnlyLogsWhatAClientSends) {
    TKNode* sink = Add("Sink (PatchTest)", "BoyGroup");
    const std::int32_t handle = Commander()->Register.HandleOf(sink);
    const auto clear = EncodeFourInts(cmgncClearGraph, 0, 0, 0, 0);
    Commander()->ReceivePacket(1, clear.data(), 4);
    EXPECT_TRUE(LoggedWarning("received erroneous clear graph on the server"));
    const auto destroy = EncodeFourInts(cmgncDestroyNode, handle, 0, 0, 0);
    Commander()->ReceivePacket(1, destroy.data(), 8);
    EXPECT_TRUE(LoggedWarning("received erroneous destroy node Sink"));
    EXPECT_TRUE(Commander()->Register.HasHandle(handle));
    const auto create = EncodeCreateNode("Counter (PatchTest)", 50);
    Commander()->ReceivePacket(1, create.data(), static_cast<std::int32_t>(create.size()));
    EXPECT_TRUE(LoggedWarning("received erroneous create node Counter (PatchTest)"));
    EXPECT_EQ(Commander()->Register.GetCount(), 1);
    EXPECT_EQ(Root->ChildCount(), 1);
}

}  // namespace
}  // namespace zarn::test
