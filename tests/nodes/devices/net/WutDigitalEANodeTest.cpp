// The network I/O box node against a fake box on 127.0.0.1, inside the
// binary's own network namespace. Frames are stepped; waits end when the
// connection's thread has done its part, and the box's silence is stepped
// on the clock.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "../../../platform/net/NetTestSupport.h"
#include "../DeviceNodeFixture.h"
#include "nodes/devices/WutDigitalEANode.h"

namespace zarn::test {
namespace {

using nettest::WaitUntil;

// A listening socket on 127.0.0.1 at a port the system picks (WutBoxPort
// tells which): nothing depends on a port another program may hold.
TKSocket WutBoxListen() {
    TKSocket socket = nettest::ListenOn("127.0.0.1", 0, 4);
    EXPECT_TRUE(socket.Valid());
    return socket;
}

// A socket bound to a free port of 127.0.0.1 that does not listen yet: a
// connection to it is refused until WutBoxStartListening.
TKSocket WutBoxBoundOnly() {
    TKSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in address = nettest::Address("127.0.0.1", 0);
    EXPECT_EQ(::bind(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    return socket;
}

void WutBoxStartListening(const TKSocket& Socket) { EXPECT_EQ(::listen(Socket.Fd(), 4), 0); }

std::uint16_t WutBoxPort(const TKSocket& Socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    EXPECT_EQ(::getsockname(Socket.Fd(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    return ntohs(address.sin_port);
}

TKSocket WutBoxAccept(const TKSocket& Listener) {
    return TKSocket(::accept4(Listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
}

// Exactly Count bytes from the node (fewer only when it closed).
std::vector<std::uint8_t> WutBoxRead(const TKSocket& Socket, std::size_t Count) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[64];
    while (bytes.size() < Count) {
        const ssize_t n = ::recv(Socket.Fd(), buffer, std::min(sizeof buffer, Count - bytes.size()), 0);
        if (n <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

void WutBoxSend(const TKSocket& Socket, const std::vector<std::uint8_t>& Bytes) {
    ASSERT_EQ(::send(Socket.Fd(), Bytes.data(), Bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(Bytes.size()));
}

// The box's inputs frame with these input bits.
std::vector<std::uint8_t> WutInputsFrame(std::uint16_t Bits, std::uint16_t Command = 8) {
    return {0,  0, 0, 0, static_cast<std::uint8_t>(Command),     0,
            12, 0, 0, 0, static_cast<std::uint8_t>(Bits & 0xFF), static_cast<std::uint8_t>(Bits >> 8)};
}

const std::vector<std::uint8_t> KWutSendMode = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                0x0C, 0x00, 0xFF, 0x0F, 0x32, 0x00};

std::vector<std::uint8_t> WutSetOutputs(std::uint16_t Word) {
    return {0x00,
            0x00,
            0x00,
            0x00,
            0x08,
            0x00,
            0x0C,
            0x00,
            0x01,
            0x00,
            static_cast<std::uint8_t>(Word & 0xFF),
            static_cast<std::uint8_t>(Word >> 8)};
}

std::vector<std::uint8_t> WutConcat(std::vector<std::uint8_t> A, const std::vector<std::uint8_t>& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

class WutDigitalEANodeTest : public DeviceNodeTest {
protected:
    TKWutDigitalEANode* AddBox(std::int32_t Port) {
        auto* node = Add<TKWutDigitalEANode>();
        node->AddressPin->SetStringNotify(0, "127.0.0.1");
        node->PortPin->SetValueNotify(0, Port);
        return node;
    }
    static void SetInputs(TKWutDigitalEANode* Node, const std::vector<std::int32_t>& High) {
        for (std::int32_t i = 0; i < 12; ++i) Node->InputPin->SetValueNotify(i, 0);
        for (std::int32_t i : High) Node->InputPin->SetValueNotify(i, 1);
    }
    static double Output(TKWutDigitalEANode* Node, std::int32_t Slice) {
        Node->OutputPin->Update(true);
        return Node->OutputPin->GetValue(Slice);
    }
    static double Connected(TKWutDigitalEANode* Node) {
        Node->ConnectedPin->Update(true);
        return Node->ConnectedPin->GetValue(0);
    }
    bool FramesUntilConnected(TKWutDigitalEANode* Node) {
        return WaitUntil([&] { return Node->Box->Connection == 2; }, [&] { Frame(); });
    }
};

TEST_F(WutDigitalEANodeTest, TalksToTheBoxInItsFramesAndShowsItsInputs) {
    const TKSocket listener = WutBoxListen();
    auto* node = AddBox(WutBoxPort(listener));
    ASSERT_EQ(node->OutputPin->SliceCount, 12);
    SetInputs(node, {0, 2, 11});
    node->EnabledPin->SetValueNotify(0, 1);
    Frame();
    const TKSocket box = WutBoxAccept(listener);
    ASSERT_TRUE(box.Valid());
    ASSERT_TRUE(FramesUntilConnected(node));
    EXPECT_TRUE(Logged(cmlMessage, "TKWutDigitalEA Connecting"));
    EXPECT_TRUE(Logged(cmlMessage, "TKWutDigitalEA Send mode set"));
    EXPECT_FALSE(Logged(cmlMessage, "TKWutDigitalEA reconnecting"));  // the pins' address was dialled first
    EXPECT_EQ(WutBoxRead(box, 24), WutConcat(KWutSendMode, WutSetOutputs(0x0805)));
    EXPECT_EQ(Connected(node), 1);

    WutBoxSend(box, WutInputsFrame(0x0003));
    ASSERT_TRUE(WaitUntil([&] { return Output(node, 1) == 1; }, [&] { Frame(); }));
    for (std::int32_t i = 0; i < 12; ++i) EXPECT_EQ(Output(node, i), i < 2 ? 1 : 0) << i;

    // A changed input goes out at once; an unchanged one sends nothing.
    SetInputs(node, {0, 11});
    Frame();
    Frame();
    EXPECT_EQ(WutBoxRead(box, 12), WutSetOutputs(0x0801));

    // A frame in two pieces still counts; an unknown frame is logged in hex.
    const std::vector<std::uint8_t> frame = WutInputsFrame(0x0804);
    WutBoxSend(box, {frame.begin(), frame.begin() + 5});
    Frame();
    WutBoxSend(box, {frame.begin() + 5, frame.end()});
    ASSERT_TRUE(WaitUntil([&] { return Output(node, 11) == 1; }, [&] { Frame(); }));
    EXPECT_EQ(Output(node, 0), 0);
    WutBoxSend(box, WutInputsFrame(0xABCD, 9));
    ASSERT_TRUE(WaitUntil([&] { return CountLogged("unrecognized") > 0; }, [&] { Frame(); }));
    EXPECT_TRUE(Logged(cmlMessage, "TKWutDigitalEA unrecognized data received: 0 0 9 C 0 ABCD "));
    EXPECT_EQ(Output(node, 11), 1);

    // Disabled: closed, and "Connected" 0.
    node->EnabledPin->SetValueNotify(0, 0);
    Frame();
    EXPECT_EQ(Connected(node), 0);
    EXPECT_TRUE(WaitUntil([&] { return nettest::PeerClosed(box); }));
}

TEST_F(WutDigitalEANodeTest, APortChangeAndTheBoxsSilenceReconnect) {
    const TKSocket first = WutBoxListen();
    const TKSocket second = WutBoxListen();
    auto* node = AddBox(WutBoxPort(first));
    node->EnabledPin->SetValueNotify(0, 1);
    Frame();
    const TKSocket box1 = WutBoxAccept(first);
    ASSERT_TRUE(FramesUntilConnected(node));
    EXPECT_EQ(WutBoxRead(box1, 24).size(), 24u);

    node->PortPin->SetValueNotify(0, WutBoxPort(second));
    Frame();
    EXPECT_TRUE(Logged(cmlMessage, "TKWutDigitalEA reconnecting"));
    const TKSocket box2 = WutBoxAccept(second);
    ASSERT_TRUE(FramesUntilConnected(node));
    EXPECT_EQ(WutBoxRead(box2, 24), WutConcat(KWutSendMode, WutSetOutputs(0)));
    EXPECT_TRUE(WaitUntil([&] { return nettest::PeerClosed(box1); }));

    // 10 s of frames without a word from the box: still connected. Counted
    // from when the box was last heard of: every frame that waited for a
    // connection took its own step of the clock, and a busy machine takes
    // more of them.
    FCounter.Advance(node->Box->LastReceive + 9.9 - GClock->GetTime() - 0.01);
    Frame();
    EXPECT_EQ(node->Box->Connection, 2);
    EXPECT_FALSE(Logged(cmlMessage, "TKWutDigitalEA interface timeout - disconnecting"));
    // Past 10 s: disconnected and dialled again within the same frame.
    FCounter.Advance(0.2);
    Frame();
    EXPECT_TRUE(Logged(cmlMessage, "TKWutDigitalEA interface timeout - disconnecting"));
    EXPECT_TRUE(Logged(cmlMessage, "TKWutDigitalEA Disconnect"));
    EXPECT_TRUE(Logged(cmlMessage, "TKWutDigitalEA interface timeout - reconnecting"));
    EXPECT_EQ(node->Box->Connection, 1);
    const TKSocket box3 = WutBoxAccept(second);
    ASSERT_TRUE(FramesUntilConnected(node));
    EXPECT_EQ(WutBoxRead(box3, 24), WutConcat(KWutSendMode, WutSetOutputs(0)));
    EXPECT_TRUE(WaitUntil([&] { return nettest::PeerClosed(box2); }));
}

TEST_F(WutDigitalEANodeTest, ARefusedConnectionIsLoggedAndDialledAgainAfterTheSilence) {
    const TKSocket listener = WutBoxBoundOnly();  // nobody listens yet
    const std::uint16_t port = WutBoxPort(listener);
    auto* node = AddBox(port);
    node->EnabledPin->SetValueNotify(0, 1);
    Frame();
    ASSERT_TRUE(WaitUntil([&] { return CountLogged("Socket") > 0; }, [&] { Frame(); }));
    EXPECT_TRUE(
        Logged(cmlMessage, "TKWutDigitalEA Socket Connect Error 0  127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(node->Box->Connection, 0);
    EXPECT_EQ(Connected(node), 0);

    WutBoxStartListening(listener);
    FCounter.Advance(10.1);
    Frame();
    EXPECT_TRUE(Logged(cmlMessage, "TKWutDigitalEA interface timeout - reconnecting"));
    EXPECT_FALSE(Logged(cmlMessage, "TKWutDigitalEA interface timeout - disconnecting"));
    const TKSocket box = WutBoxAccept(listener);
    ASSERT_TRUE(FramesUntilConnected(node));
    EXPECT_EQ(Connected(node), 1);
}

TEST_F(WutDigitalEANodeTest, TheTcpPortIsClampedAndRoundedHalfUp) {
    struct WutPortCase {
        double Value;
        std::int32_t Port;
    };
    const WutPortCase cases[] = {
        {70000, 65535},
        {-5, 0},
        {49153.5, 49154},
        {49153.4, 49153},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    auto* node = Add<TKWutDigitalEANode>();
    EXPECT_EQ(node->PortPin->GetValue(0), 49153);
    EXPECT_EQ(node->AddressPin->GetString(0), "192.168.1.1");
    for (const WutPortCase& c : cases) {
        node->PortPin->SetValueNotify(0, c.Value);
        Frame();
        EXPECT_EQ(node->Box->Port, c.Port) << c.Value;
    }
    // Disabled throughout: nothing was dialled.
    EXPECT_EQ(node->Box->Connection, 0);
    EXPECT_FALSE(Logged(cmlMessage, "TKWutDigitalEA Connecting"));
}

}  // namespace
}  // namespace zarn::test
