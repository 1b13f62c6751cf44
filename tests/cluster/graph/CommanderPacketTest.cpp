// Packets as they are encoded, and what a commander makes of malformed or
// unresolvable ones: each is logged and dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "ClusterGraphSupport.h"
#include "utils/Format.h"

namespace zarn::test {
namespace {

class CommanderPackets : public ClusterGraphTest {
protected:
    void SetUp() override {
        ClusterGraphTest::SetUp();
        StartMode(3);
        ClusterSystem()->CreateClientPatch(PathOf("c1") + "\\");
    }
    void Receive(const std::vector<std::uint8_t>& Packet) {
        Commander()->ReceivePacket(1, Packet.data(), static_cast<std::int32_t>(Packet.size()));
    }
    TKClientCommander* Client() const { return dynamic_cast<TKClientCommander*>(Commander()); }
};

TEST_F(CommanderPackets, SizesAndLayouts) {
    const auto create = EncodeCreateNode("0123456789", 5);
    EXPECT_EQ(create.size(), 23u);
    EXPECT_EQ(create[22], 0);
    const auto value = EncodeSetValue(5, 2, "abcde");
    ASSERT_EQ(value.size(), 22u);
    EXPECT_EQ(value[17], 0);
    for (std::size_t i = 18; i < 22; ++i) EXPECT_EQ(value[i], 0) << i;
    const struct {
        TKNetworkCommand Command;
        std::size_t Size;
    } fixed[] = {{cmgncDestroyNode, 8},     {cmgncConnect, 20},          {cmgncDisconnect, 20},
                 {cmgncSubscribeValue, 12}, {cmgncUnsubscribeValue, 12}, {cmgncRequestDump, 4},
                 {cmgncClearGraph, 4}};
    for (const auto& row : fixed) EXPECT_EQ(EncodeFourInts(row.Command, 1, 2, 3, 4).size(), row.Size) << row.Command;
    EXPECT_EQ(EncodeTimestamp(1.5).size(), 16u);
}

TEST_F(CommanderPackets, MalformedPacketsAreLoggedAndDropped) {
    auto tooLong = EncodeCreateNode("0123456789", 5);
    tooLong.push_back(0);
    auto embedded = EncodeSetValue(5, 2, "ab?de");
    embedded[14] = 0;
    auto shortStamp = EncodeTimestamp(2.0);
    shortStamp.resize(12);
    auto shortConnect = EncodeFourInts(cmgncConnect, 1, 2, 3, 4);
    shortConnect.pop_back();
    const struct {
        std::vector<std::uint8_t> Packet;
        const char* Warning;
    } rows[] = {
        {tooLong, "received cmgncCreateNode packet with inconsistent string length (embedded null chars?)"},
        {embedded, "received cmgncSetValue packet with inconsistent string length (embedded null chars?)"},
        {shortStamp, "received cmgncTimestamp packet of wrong size"},
        {shortConnect, "received cmgncConnect packet of wrong size"},
        {{0, 0, 0, 0, 1, 0, 0, 0}, "received cmgncCreateNode packet of wrong size"},
        {{42, 0, 0, 0}, "received packet with unknown command"},
        {{0xFF, 0xFF, 0xFF, 0xFF}, "received packet with unknown command"},
        {{7, 0}, "received packet with unknown command"},
    };
    for (const auto& row : rows) {
        FLog->Entries.clear();
        Receive(row.Packet);
        EXPECT_TRUE(LoggedWarning(row.Warning)) << row.Warning;
        EXPECT_EQ(Client()->Register.GetCount(), 0) << row.Warning;
    }
    FLog->Entries.clear();
    Commander()->ReceivePacket(1, nullptr, 0);
    EXPECT_TRUE(LoggedWarning("received empty packet"));
}

// What the client tells its network a packet changes, so that the network
// applies a server frame that sets a pin an earlier one set in the same frame
// of its own, and starts building a large value only once the graph it meets
// is there: values of the input and output pins of nodes it built and
// timestamps are values (built beside the frame from KBuiltValueBytes on); a
// value of a configuration pin (which may change its node's pins), of a pin
// or node it does not know, and every other packet change the graph.
TEST_F(CommanderPackets, OnlyValuesOfKnownInputAndOutputPinsArePlainValues) {
    Receive(EncodeCreateNode("Setting (PatchTest)", 4));
    TKNode* node = Client()->Register.NodeOf(4);
    ASSERT_NE(node, nullptr);
    const std::int32_t setting = node->IndexOfPin(node->GetPinByName("Setting"));
    const std::int32_t input = node->IndexOfPin(node->GetPinByName("Input"));
    const std::int32_t output = node->IndexOfPin(node->GetPinByName("Output"));
    const std::string large(static_cast<std::size_t>(TKClientCommander::KBuiltValueBytes), '1');
    auto cut = EncodeSetValue(4, input, "1");
    cut.resize(16);
    const struct {
        const char* Name;
        std::vector<std::uint8_t> Packet;
        bool Value;
        bool Build;
    } rows[] = {
        {"an input", EncodeSetValue(4, input, "1"), true, false},
        {"an output", EncodeSetValue(4, output, "1,2"), true, false},
        {"a large value", EncodeSetValue(4, input, large), true, true},
        {"a large value of a node not built yet", EncodeSetValue(5, input, large), false, true},
        {"a timestamp", EncodeTimestamp(1.5), true, false},
        {"a configuration pin", EncodeSetValue(4, setting, "1"), false, false},
        {"a pin beyond the node's", EncodeSetValue(4, 99, "1"), false, false},
        {"a node it did not build", EncodeSetValue(5, input, "1"), false, false},
        {"a value cut short", cut, false, false},
        {"a new node", EncodeCreateNode("Sink (PatchTest)", 6), false, false},
        {"a link", EncodeFourInts(cmgncConnect, 4, output, 4, input), false, false},
        {"a clear graph", EncodeFourInts(cmgncClearGraph, 0, 0, 0, 0), false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        const TKNetwork::TKPayloadTarget target =
            Client()->PayloadTarget(row.Packet.data(), static_cast<std::int32_t>(row.Packet.size()));
        EXPECT_EQ(target.Value, row.Value);
        EXPECT_EQ(target.Build, row.Build);
    }
    auto pinOf = [&](const std::vector<std::uint8_t>& Packet) {
        return Client()->PayloadTarget(Packet.data(), static_cast<std::int32_t>(Packet.size())).Pin;
    };
    EXPECT_EQ(pinOf(EncodeSetValue(4, input, "1")), pinOf(EncodeSetValue(4, input, large)));
    EXPECT_NE(pinOf(EncodeSetValue(4, input, "1")), pinOf(EncodeSetValue(4, output, "1")));
    EXPECT_NE(pinOf(EncodeSetValue(4, input, "1")), pinOf(EncodeTimestamp(1.5)));
}

TEST_F(CommanderPackets, ConnectsNamingPinsOutsideTheNodeAreRefused) {
    Receive(EncodeCreateNode("Counter (PatchTest)", 10));
    Receive(EncodeCreateNode("Sink (PatchTest)", 11));
    TKNode* counter = Client()->Register.NodeOf(10);
    TKNode* sink = Client()->Register.NodeOf(11);
    ASSERT_NE(counter, nullptr);
    ASSERT_NE(sink, nullptr);
    const std::int32_t outside = counter->Pins.Count() + 2;
    const std::int32_t input = sink->IndexOfPin(sink->GetPinByName("Input"));
    Receive(EncodeFourInts(cmgncConnect, 10, 11, outside, input));
    EXPECT_TRUE(LoggedWarning(Format("invalid pin1 id %d on node %s received", outside, counter->GetDescription())));
    Receive(EncodeFourInts(cmgncDisconnect, 10, 11, outside, input));
    EXPECT_TRUE(LoggedWarning(Format("invalid pin1 id %d received", outside)));
    Receive(EncodeFourInts(cmgncConnect, 10, 99, 0, input));
    EXPECT_TRUE(LoggedWarning("invalid node2 id 99 received"));
    Receive(EncodeFourInts(cmgncConnect, 98, 11, 0, input));
    EXPECT_TRUE(LoggedWarning("invalid node1 id 98 received"));
    Receive(EncodeFourInts(cmgncConnect, 10, 11, counter->IndexOfPin(counter->GetPinByName("Output")), -1));
    EXPECT_TRUE(LoggedWarning(Format("invalid pin2 id %d on node %s received", -1, sink->GetDescription())));
    EXPECT_EQ(sink->GetPinByName("Input")->GetLinkCount(), 0);
    Receive(EncodeSetValue(11, 77, "1"));
    EXPECT_TRUE(LoggedWarning(
        Format("invalid pin index %d received for node %s", 77, sink->GetNodeInfo().Name + sink->GetDescription())));
}

TEST_F(CommanderPackets, ACreateForATakenHandleIsIgnored) {
    Receive(EncodeCreateNode("Counter (PatchTest)", 10));
    Receive(EncodeCreateNode("Sink (PatchTest)", 10));
    EXPECT_TRUE(LoggedWarning("create node called with already taken handle"));
    EXPECT_EQ(Client()->Register.GetCount(), 1);
    EXPECT_EQ(Client()->Register.NodeOf(10)->GetNodeInfo().Name, "Counter");
    Receive(EncodeFourInts(cmgncDestroyNode, 12, 0, 0, 0));
    EXPECT_TRUE(LoggedWarning("destroy node called with unknown handle"));
}

TEST_F(CommanderPackets, RefusedSendsSendNothing) {
    GNetworkSystem->SetMode(0);
    StartMode(4);
    TKNetworkCommander* server = Commander();
    server->SendCreateNode("Counter (PatchTest)", -1, -1);
    server->SendDestroyNode(-1, -1);
    server->SendConnect(1, -1, 0, 0, -1);
    server->SendDisconnect(1, 2, -1, 0, -1);
    server->SendSetPinValue(-1, 0, "1", true, -1);
    server->SendTimestamp(-1, KNoTimestamp);
    EXPECT_TRUE(Net->Sent.empty());
    for (const char* warning :
         {"nil handle passed to create node", "nil handle passed to connect", "nil handle passed to DisconnectPins",
          "nil handle passed to SetPinValue", "no time passed to timestamp"})
        EXPECT_TRUE(LoggedWarning(warning)) << warning;
    // A node that was never announced has nothing to destroy.
    TKNode* local = Add("Counter (PatchTest)");
    server->SendDestroyNodeFor(local, -1);
    EXPECT_TRUE(Net->Sent.empty());
    // A client does not announce.
    GNetworkSystem->SetMode(0);
    StartMode(3);
    Commander()->SendCreateNodeFor(local, -1, -1);
    EXPECT_TRUE(LoggedWarning("create node can not be called on a client"));
    EXPECT_TRUE(Net->Sent.empty());
}

// Nothing said that a client showed its server's frames seconds late; then
// "behind" said of a client that held its server's latest frame at every
// moment, whose server's frames lasted seconds; and "caught up" said by a
// client that had lost its connection while behind, at the new connection's
// first frame. Behind is a backlog in the client: how long the server frame
// it applies waited since its flush arrived. Past a second it says once how
// far, back within a quarter of one once that it caught up, with the most it
// was behind; a connection that ends while behind says so, and the next one
// measures afresh. The client's clock is the test's; each step is one server
// frame: when its flush arrived, and when the client applied it (a loss of
// the connection when applied is negative: the frame is lost with it).
TEST_F(CommanderPackets, AClientSaysOnceThatItFellBehindItsServerAndOnceThatItCaughtUp) {
    struct TKStep {
        double Arrived;
        double Applied;
    };
    // Frames every Every seconds from From to To, each applied after Wait(t).
    auto frames = [](double From, double To, double Every, std::function<double(double)> Wait) {
        std::vector<TKStep> steps;
        for (double t = From; t < To; t += Every) steps.push_back({t, t + Wait(t)});
        return steps;
    };
    auto join = [](std::vector<std::vector<TKStep>> Parts) {
        std::vector<TKStep> all;
        for (auto& part : Parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const double lost = -1;
    const struct {
        const char* Name;
        std::vector<TKStep> Steps;
        std::vector<std::pair<TKLogSeverity, std::string>> Said;
    } cases[] = {
        {"keeping pace, a hiccup under a second",
         frames(0, 10, 1.0 / 60, [](double T) { return T >= 3 && T < 3.85 ? 3.9 - T : 0.01; }),
         {}},
        {"a stall of three seconds",
         frames(0, 12, 1.0 / 60, [](double T) { return T >= 5 && T < 8 ? 8 - T : 0.01; }),
         {{cmlWarning, "boygroup client is 3.0 s behind its server"},
          {cmlMessage, "boygroup client caught up with its server (it was up to 3.0 s behind)"}}},
        // A server whose frames last five seconds: each applied as it came.
        {"a server of slow frames", frames(0, 600, 5, [](double) { return 0.02; }), {}},
        {"behind, then the connection ends, then a new one keeps pace",
         join({frames(0, 4, 1.0 / 60, [](double T) { return T * 0.75; }), {{4, lost}},
               frames(10, 20, 1.0 / 60, [](double) { return 0.01; })}),
         {{cmlWarning, "boygroup client is 1.0 s behind its server"},
          {cmlWarning, "boygroup client lost its connection while 3.0 s behind"}}},
        {"the connection ends with a frame waiting three seconds",
         join({frames(0, 4, 1.0 / 60, [](double) { return 0.01; }), {{1, lost}},
               frames(10, 12, 1.0 / 60, [](double) { return 0.01; })}),
         {{cmlWarning, "boygroup client lost its connection while 3.0 s behind"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKServerLag lag;
        double now = 0;
        lag.Now = [&] { return now; };
        const std::size_t before = FLog->Entries.size();
        for (const TKStep& step : c.Steps) {
            if (step.Applied == lost) {
                // Lost at the last frame's time, the frame Arrived still held.
                lag.Lost(step.Arrived);
                continue;
            }
            now = step.Applied;
            lag.Applied(step.Arrived);
        }
        std::vector<std::pair<TKLogSeverity, std::string>> said;
        for (std::size_t i = before; i < FLog->Entries.size(); ++i)
            if (FLog->Entries[i].second.starts_with("boygroup client")) said.push_back(FLog->Entries[i]);
        EXPECT_EQ(said, c.Said);
    }
}

}  // namespace
}  // namespace zarn::test
