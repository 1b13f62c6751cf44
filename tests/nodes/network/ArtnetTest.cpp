// Art-Net sender and receiver nodes inside the binary's own network namespace.
// Broadcasts go to the loopback network's broadcast address (the socket
// layer's setting), which every listener on port 6454 of the namespace
// receives, a capturing socket of the test among them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "../../platform/net/NetTestSupport.h"
#include "NetworkNodeFixture.h"
#include "nodes/network/Artnet.h"
#include "platform/net/Addresses.h"

namespace zarn::test {
namespace {

using nettest::WaitUntil;
using namespace std::string_literals;

// A listener on 6454 beside the decoder's, as a lighting console would have.
TKSocket ArtnetCapture() {
    TKSocket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(socket.Fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    ::setsockopt(socket.Fd(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    const sockaddr_in any = nettest::Address("0.0.0.0", artnet::KPort);
    EXPECT_EQ(::bind(socket.Fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    return socket;
}

// Every datagram waiting on Socket whose OpCode is OpCode.
std::vector<std::string> ArtnetPackets(const TKSocket& Socket, std::uint16_t OpCode) {
    std::vector<std::string> packets;
    char buffer[2048];
    while (WaitSocket(Socket.Fd(), -1, 0) == TKWaitResult::wrReady) {
        const ssize_t n = ::recv(Socket.Fd(), buffer, sizeof buffer, 0);
        if (n < 10) continue;
        if ((static_cast<unsigned char>(buffer[8]) | (static_cast<unsigned char>(buffer[9]) << 8)) == OpCode)
            packets.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return packets;
}

std::string ArtnetField(const std::string& Packet, std::size_t Offset, std::size_t Size) {
    const std::string field = Packet.substr(Offset, Size);
    return field.substr(0, field.find('\0'));
}

class ArtnetTest : public NetworkNodeTest {
protected:
    void SetUp() override {
        NetworkNodeTest::SetUp();
        NetConfig().BroadcastAddress = "127.255.255.255";
    }
    void TearDown() override {
        NetworkNodeTest::TearDown();
        NetConfig() = TKNetConfig();
    }
    // Frames until Done holds (the listener thread works meanwhile).
    bool FramesUntil(const std::function<bool()>& Done) {
        return WaitUntil(Done, [this] { Frame(); });
    }
    static void Broadcast(const std::string& Bytes) {
        TKSocket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        const int one = 1;
        ::setsockopt(socket.Fd(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
        nettest::SendDatagram(socket, "127.255.255.255", artnet::KPort, Bytes);
    }
};

TEST_F(ArtnetTest, IdsWrapIntoSixteen) {
    const std::pair<std::int32_t, std::int32_t> cases[] = {{0, 0}, {15, 15}, {16, 0}, {17, 1}, {-1, 15}, {-16, 0},
                                                           {INT32_MIN, 0}};
    for (const auto& [id, wrapped] : cases) EXPECT_EQ(artnet::Wrap16(id), wrapped) << id;
    auto* node = dynamic_cast<TKArtnetNodeBase*>(Create("DMX (Network Artnet Sender)"));
    Set(node, "SubnetID", "17");
    Set(node, "UniverseID", "-1");
    EXPECT_EQ(node->SubUni(), 0x1F);
}

TEST_F(ArtnetTest, ASenderReachesAReceiverOfTheSameIds) {
    TKSocket capture = ArtnetCapture();
    TKNode* sender = Create("DMX (Network Artnet Sender)");
    TKNode* receiver = Create("DMX (Network Artnet Receiver)");
    TKNode* other = Create("DMX (Network Artnet Receiver)");
    for (TKNode* node : {sender, receiver}) {
        Set(node, "SubnetID", "1");
        Set(node, "UniverseID", "2");
    }
    Set(other, "UniverseID", "3");
    Set(sender, "Input", "0.5,1.2,-0.1,NAN");
    Set(sender, "Do Send", "1");
    ASSERT_TRUE(FramesUntil([&] { return Value(receiver, "Input", 0) != 0; }));
    Set(sender, "Do Send", "0");
    EXPECT_DOUBLE_EQ(Value(receiver, "Input", 0), 128 / 255.0);
    EXPECT_DOUBLE_EQ(Value(receiver, "Input", 1), 1);
    EXPECT_DOUBLE_EQ(Value(receiver, "Input", 2), 0);
    EXPECT_DOUBLE_EQ(Value(receiver, "Input", 3), 0);
    EXPECT_EQ(Texts(receiver, "Input").size(), 512u);
    // Just arrived; a universe nobody sent stays zero while its time-out grows.
    EXPECT_LT(Value(receiver, "TimeOut"), 0.1);
    EXPECT_EQ(Value(other, "Input", 0), 0);
    const double before = Value(other, "TimeOut");
    Frame();
    Frame();
    EXPECT_NEAR(Value(other, "TimeOut") - before, 0.02, 1e-9);

    const std::vector<std::string> dmx = ArtnetPackets(capture, artnet::KOpDmx);
    ASSERT_FALSE(dmx.empty());
    const std::string& p = dmx.front();
    ASSERT_EQ(p.size(), 530u);
    EXPECT_EQ(p.substr(0, 18), "Art-Net\0\0\x50\0\x0e\0\0\x12\0\2\0"s);
    EXPECT_EQ(static_cast<unsigned char>(p[18]), 128);
    EXPECT_EQ(static_cast<unsigned char>(p[19]), 255);
    EXPECT_EQ(static_cast<unsigned char>(p[20]), 0);
    EXPECT_EQ(static_cast<unsigned char>(p[22]), 128) << "a short spread repeats over the universe";
}

TEST_F(ArtnetTest, EveryNodeAnswersAPollOnce) {
    TKSocket capture = ArtnetCapture();
    TKNode* sender = Create("DMX (Network Artnet Sender)");
    TKNode* receiver = Create("DMX (Network Artnet Receiver)");
    Set(sender, "SubnetID", "3");
    Set(sender, "UniverseID", "4");
    // New nodes announce themselves in their first frame.
    std::vector<std::string> replies;
    ASSERT_TRUE(FramesUntil([&] {
        for (std::string& r : ArtnetPackets(capture, artnet::KOpPollReply)) replies.push_back(std::move(r));
        return replies.size() >= 2;
    }));
    Frame();
    EXPECT_EQ(replies.size() + ArtnetPackets(capture, artnet::KOpPollReply).size(), 2u);

    // A console's poll (14 bytes, as consoles send it): one reply from each node.
    Broadcast("Art-Net\0\0\x20\0\x0e\0\0"s);
    replies.clear();
    ASSERT_TRUE(FramesUntil([&] {
        for (std::string& r : ArtnetPackets(capture, artnet::KOpPollReply)) replies.push_back(std::move(r));
        return replies.size() >= 2;
    }));
    Frame();
    EXPECT_TRUE(ArtnetPackets(capture, artnet::KOpPollReply).empty());
    ASSERT_EQ(replies.size(), 2u);
    std::string local;
    GetLocalAddressText(local);
    for (const std::string& r : replies) {
        ASSERT_EQ(r.size(), 240u);
        const bool fromSender = static_cast<unsigned char>(r[174]) == 0x40;
        SCOPED_TRACE(fromSender ? "sender" : "receiver");
        EXPECT_EQ(r.substr(8, 2), "\0\x21"s);
        EXPECT_EQ(r.substr(14, 4), "\x36\x19\1\2"s);
        EXPECT_EQ(ArtnetField(r, 26, 18), (std::string(fromSender ? "<- ZARN@" : "-> ZARN@") + local).substr(0, 17));
        EXPECT_EQ(ArtnetField(r, 108, 64), "#0001 [0000] everything you know is wrong");
        EXPECT_EQ(static_cast<unsigned char>(r[173]), 1);
        EXPECT_EQ(static_cast<unsigned char>(r[178]), 0x80);
        EXPECT_EQ(static_cast<unsigned char>(r[195]), 0x55);
        EXPECT_EQ(static_cast<unsigned char>(r[196]), 0xB0);
        EXPECT_EQ(static_cast<unsigned char>(r[19]), fromSender ? 3 : 0);
        EXPECT_EQ(static_cast<unsigned char>(r[12]), fromSender ? 0x34 : 0);
        EXPECT_EQ(static_cast<unsigned char>(r[fromSender ? 186 : 190]), fromSender ? 0x34 : 0);
        EXPECT_EQ(static_cast<unsigned char>(r[fromSender ? 190 : 186]), 0);
        EXPECT_EQ(static_cast<unsigned char>(r[174]), fromSender ? 0x40 : 0x80);
    }
    EXPECT_NE(replies[0][13], replies[1][13]) << "each node has its own index";

    // A new name: one reply from every node, the renamed one with its name.
    receiver->SetDescriptiveName("Stage left");
    replies.clear();
    ASSERT_TRUE(FramesUntil([&] {
        for (std::string& r : ArtnetPackets(capture, artnet::KOpPollReply)) replies.push_back(std::move(r));
        return replies.size() >= 2;
    }));
    Frame();
    EXPECT_TRUE(ArtnetPackets(capture, artnet::KOpPollReply).empty());
    int named = 0;
    for (const std::string& r : replies) named += ArtnetField(r, 44, 64) == "Stage left";
    EXPECT_EQ(named, 1);
}

TEST_F(ArtnetTest, ShortAndLongDatagramsAreCutToWhatTheyHold) {
    TKArtnetUniverses universes(0);
    auto dmx = [](std::uint8_t SubUni, std::size_t Values, char Fill) {
        std::string d = "Art-Net\0\0\x50\0\x0e\0\0"s + static_cast<char>(SubUni) + "\0\2\0"s;
        return d + std::string(Values, Fill);
    };
    std::vector<double> row(512);
    double time = 0;
    universes.Receive(dmx(7, 600, '\x33'));  // more than a universe holds
    universes.ReadRow(7, row.data(), time);
    EXPECT_EQ(row, std::vector<double>(512, 0x33 / 255.0));
    universes.Receive(dmx(7, 2, '\xff'));  // fewer: only those change
    universes.ReadRow(7, row.data(), time);
    EXPECT_EQ(row[0], 1);
    EXPECT_EQ(row[1], 1);
    EXPECT_EQ(row[2], 0x33 / 255.0);
    // Ignored: a header cut short, a foreign identifier, another opcode.
    for (const std::string& ignored : {dmx(7, 0, 0).substr(0, 10), dmx(7, 0, 0).substr(0, 17),
                                       "Art-Nut\0\0\x50\0\x0e\0\0\7\0\2\0\1"s, "Art-Net\0\0\x21\0\x0e\0\0\7\0\2\0\1"s}) {
        universes.Receive(ignored);
        universes.ReadRow(7, row.data(), time);
        EXPECT_EQ(row[2], 0x33 / 255.0);
        EXPECT_EQ(row[0], 1);
    }
    // Only the rows that received since the last stamp take its time.
    universes.Stamp(5);
    universes.ReadRow(7, row.data(), time);
    EXPECT_EQ(time, 5);
    universes.ReadRow(8, row.data(), time);
    EXPECT_EQ(time, 0);
    EXPECT_EQ(row, std::vector<double>(512, 0));
    EXPECT_FALSE(universes.PollPending.load());
    universes.Receive("Art-Net\0\0\x20"s);
    EXPECT_TRUE(universes.PollPending.load());
}

}  // namespace
}  // namespace zarn::test
