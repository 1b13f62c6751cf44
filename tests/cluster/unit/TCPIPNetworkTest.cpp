// A server and its clients in one process, inside the test's own network
// namespace: the clients bind 127.0.0.2 and 127.0.0.3 to act as separate
// machines, the server broadcasts to 127.255.255.255. Poll and Flush are
// called by hand, as the main loop's "NetworkSync" phase would.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../core/LogCapture.h"
#include "../../platform/net/NetTestSupport.h"
#include "../../support/ThreadAllocations.h"
#include "cluster/Commanders.h"
#include "cluster/TCPIPNetwork.h"
#include "core/network/NetworkSystem.h"
#include "core/runtime/MainLoop.h"

namespace zarn {
namespace {

using nettest::WaitUntil;

// Collects what a network hands to its commander.
struct TKReceived {
    std::vector<std::string> Payloads;
    std::vector<std::int32_t> Machines;
    void Attach(TKTCPIPNetwork& Network) {
        Network.OnReceive = [this](std::int32_t Machine, const void* Payload, std::int32_t Size) {
            Machines.push_back(Machine);
            Payloads.emplace_back(static_cast<const char*>(Payload), static_cast<std::size_t>(Size));
        };
    }
};

// A commander stand-in that names what each payload sets: "P:x:..." a value
// of pin x, "L:x:..." one built beside the frame (ready once Built is set),
// "E:x:..." a value of pin x declared an event, anything else a change of the
// graph. It keeps what it is handed, and for
// each payload it is asked to build how many it had been handed by then.
struct TKBuildsLarge {
    std::vector<std::string>& Received;
    bool Built = false;
    std::vector<std::size_t> AskedAfter = {};
    struct TKGate : TKNetwork::TKPrepared {
        explicit TKGate(const bool& AOpen) : Open(AOpen) {}
        const bool& Open;
        bool Ready() const override { return Open; }
    };
    void Attach(TKTCPIPNetwork& Network) {
        Network.OnReceive = [this](std::int32_t, const void* Payload, std::int32_t Size) {
            Received.emplace_back(static_cast<const char*>(Payload), static_cast<std::size_t>(Size));
        };
        Network.OnTarget = [](const void* Payload, std::int32_t Size) {
            const std::string text(static_cast<const char*>(Payload), static_cast<std::size_t>(Size));
            if (text.size() < 4 || (text[0] != 'P' && text[0] != 'L' && text[0] != 'E') || text[1] != ':')
                return TKNetwork::TKPayloadTarget{};
            return TKNetwork::TKPayloadTarget{true, static_cast<std::uint64_t>(text[2]), text[0] == 'L',
                                              text[0] == 'E'};
        };
        Network.OnPrepare = [this](const void*, std::int32_t, std::shared_ptr<const void> Holder) {
            EXPECT_TRUE(Holder);
            AskedAfter.push_back(Received.size());
            return std::make_shared<TKGate>(Built);
        };
    }
    static void Detach(TKTCPIPNetwork& Network) {
        Network.OnReceive = nullptr;
        Network.OnTarget = nullptr;
        Network.OnPrepare = nullptr;
    }
};

// The frames of a server's frames, each payload in a data frame of its own
// and each server frame ended by a flush, numbered from Sequence on.
std::string ServerFrames(const std::vector<std::vector<std::string>>& Frames, std::int32_t& Sequence) {
    std::string bytes;
    for (const auto& frame : Frames) {
        for (const std::string& payload : frame)
            bytes += BuildFrame(1, Sequence++, KFrameData, payload.data(), static_cast<std::int32_t>(payload.size()));
        bytes += BuildFrame(1, Sequence++, KFrameFlush, nullptr, 0);
    }
    return bytes;
}

std::int32_t CountEntries(const TKLogCapture& Log, const std::string& Text) {
    std::int32_t count = 0;
    for (const auto& entry : Log.Entries) count += entry.second == Text ? 1 : 0;
    return count;
}

class ClusterTransportTest : public testing::Test {
protected:
    void SetUp() override {
        EnsureNetworkSystem();
        EnsureMainLoop();
        NetConfig().BroadcastAddress = "127.255.255.255";
    }
    void TearDown() override {
        Clients.clear();
        Server.reset();
        DrainPosted();
        GNetworkSystem->LogLevel = cmnllConnection;
        GNetworkSystem->BroadcastMode = cmnllUDP;
        GNetworkSystem->GraphRequestMode = cmnllOnEveryConnect;
        NetConfig() = TKNetConfig();
    }

    TKTCPIPNetwork& MakeServer(const std::vector<std::string>& Machines) {
        Server = std::make_unique<TKTCPIPNetwork>(true, "", "");
        Server->SetMachineList(&Machines);
        ServerReceived.Attach(*Server);
        return *Server;
    }
    // A client whose connections come from Local.
    TKTCPIPNetwork& MakeClient(const std::string& Local) {
        NetConfig().ClientBindAddress = Local;
        Clients.push_back(std::make_unique<TKTCPIPNetwork>(false, "127.0.0.1", ""));
        NetConfig().ClientBindAddress.clear();
        ClientReceived.emplace_back();
        ClientReceived.back().Attach(*Clients.back());
        return *Clients.back();
    }
    void PollAll() {
        if (Server) Server->Poll();
        for (const auto& client : Clients) client->Poll();
    }
    // Until the client and its machine on the server both show Connected.
    void Connect(TKTCPIPNetwork& Client, std::int32_t MachineIndex) {
        ASSERT_TRUE(WaitUntil(
            [&] { return Client.LocalMachine->Connected && Server->MachineAt(MachineIndex)->Connected; },
            [&] { PollAll(); }));
    }
    // Connects Client and lets it learn its id from a frame sent to it alone.
    void ConnectWithId(TKTCPIPNetwork& Client, std::int32_t MachineIndex) {
        Connect(Client, MachineIndex);
        const std::size_t index = ClientIndex(Client);
        const std::size_t before = ClientReceived[index].Payloads.size();
        Server->Poll();
        Server->SendTo(MachineIndex + 1, "id", 2);
        Server->Flush();
        ASSERT_TRUE(WaitUntil([&] { return ClientReceived[index].Payloads.size() == before + 1; },
                              [&] { Client.Poll(); }));
        ASSERT_EQ(Client.LocalMachine->MachineID, MachineIndex + 1);
    }
    std::size_t ClientIndex(const TKTCPIPNetwork& Client) const {
        for (std::size_t i = 0; i < Clients.size(); ++i)
            if (Clients[i].get() == &Client) return i;
        return 0;
    }
    // A bare listener on the cluster port playing the server (the frames it
    // sends are the test's own), and a client from 127.0.0.2 connected to it;
    // Prepare sets the client up before it connects.
    TKTCPIPNetwork& ConnectToFake(TKTCPServer& Fake,
                                  const std::function<void(TKTCPIPNetwork&)>& Prepare = {}) {
        Fake.TrimLineEnd = false;
        // As the cluster server does: a large frame the test sends at once
        // is queued whole, however little the loaded client took so far (at
        // the default 4 MiB the fake dropped the client under load).
        Fake.SendQueueLimit = TKTCPIPNetwork::KSendQueueLimit;
        Fake.SetPort(3333, true);
        TKTCPIPNetwork& client = MakeClient("127.0.0.2");
        if (Prepare) Prepare(client);
        EXPECT_TRUE(
            WaitUntil([&] { return client.LocalMachine->Connected && Fake.GetConnectionCount() == 1; },
                      [&] { client.Poll(); }));
        return client;
    }
    // The fake's first frame, sent to machine 1 and flushed: the client takes
    // its id from it (and receives "id"); datagrams count from then on.
    void GiveId(TKTCPServer& Fake, TKTCPIPNetwork& Client) {
        const std::string hello =
            BuildFrame(1, 0, KFrameData, "id", 2) + BuildFrame(1, 1, KFrameFlush, nullptr, 0);
        Fake.SendBufferToAll(hello.data(), static_cast<std::int32_t>(hello.size()));
        ASSERT_TRUE(WaitUntil(
            [&] {
                return Client.LocalMachine->MachineID == 1 && Client.DeferredCount() == 0 &&
                       Client.ReadyCount() == 0 && Client.LastReceivedSequence == 1;
            },
            [&] { Client.Poll(); }));
    }
    // A client of Fake that knows its id, its payloads handed to Commander.
    TKTCPIPNetwork& ConnectBuilding(TKTCPServer& Fake, TKBuildsLarge& Commander) {
        TKTCPIPNetwork& client = ConnectToFake(Fake);
        GiveId(Fake, client);
        Commander.Attach(client);
        return client;
    }
    // Sends Frames from Fake and waits until Client's receive queue holds them all.
    void SendQueued(TKTCPServer& Fake, TKTCPIPNetwork& Client, const std::string& Frames) {
        const auto queued = Client.TCPClient->Queue.GetBytes();
        Fake.SendBufferToAll(Frames.data(), static_cast<std::int32_t>(Frames.size()));
        ASSERT_TRUE(WaitUntil([&] {
            return Client.TCPClient->Queue.GetBytes() == queued + static_cast<std::int64_t>(Frames.size());
        }));
    }
    // Sends Count server frames from Fake, the n-th of them (counting on
    // from Sent) holding the payloads Values(n), and waits until Client's
    // receive queue holds them.
    void SendNumbered(TKTCPServer& Fake, TKTCPIPNetwork& Client, std::size_t Count, std::size_t& Sent,
                      std::int32_t& Sequence, const std::function<std::vector<std::string>(std::size_t)>& Values) {
        std::vector<std::vector<std::string>> server;
        for (std::size_t i = 0; i < Count; ++i) server.push_back(Values(Sent++));
        SendQueued(Fake, Client, ServerFrames(server, Sequence));
    }
    // Polls Client until Count payloads wait for a flush.
    void WaitDeferred(TKTCPIPNetwork& Client, std::size_t Count) {
        ASSERT_TRUE(WaitUntil([&] { return Client.DeferredCount() == Count; }, [&] { Client.Poll(); }));
    }

    TKLogCapture Log;
    std::unique_ptr<TKTCPIPNetwork> Server;
    std::vector<std::unique_ptr<TKTCPIPNetwork>> Clients;
    TKReceived ServerReceived;
    std::vector<TKReceived> ClientReceived;
};

TEST_F(ClusterTransportTest, AdmitsOnlyListedHosts) {
    TKTCPIPNetwork& server = MakeServer({"127.0.0.2"});
    TKTCPIPNetwork& client = MakeClient("127.0.0.2");
    Connect(client, 0);
    ASSERT_TRUE(WaitUntil([&] {
        return Log.Has(cmlMessage, "Network knows that server is connected to 127.0.0.2 aka machine 1");
    }));
    EXPECT_TRUE(Log.Has(cmlMessage, "Network knows that client is connected"));

    // Every attempt from an unlisted host is closed and logged once.
    const std::string rejected = "Network rejects connection request from host 127.0.0.3";
    for (std::int32_t attempt = 1; attempt <= 2; ++attempt) {
        const TKSocket peer = nettest::ConnectFrom("127.0.0.3", "127.0.0.1", 3333);
        ASSERT_TRUE(peer.Valid());
        ASSERT_TRUE(
            WaitUntil([&] { return CountEntries(Log, rejected) == attempt; }, [&] { server.Poll(); }));
        EXPECT_TRUE(WaitUntil([&] { return nettest::PeerClosed(peer); }, [&] { server.Poll(); }));
    }
    EXPECT_TRUE(server.MachineAt(0)->Connected);

    // An empty list admits nobody.
    server.SetMachineList(nullptr);
    const TKSocket peer = nettest::ConnectFrom("127.0.0.2", "127.0.0.1", 3333);
    ASSERT_TRUE(peer.Valid());
    EXPECT_TRUE(WaitUntil([&] { return nettest::PeerClosed(peer); }, [&] { server.Poll(); }));
    ASSERT_TRUE(WaitUntil([&] { return !client.LocalMachine->Connected; }, [&] { server.Poll(); }));
}

TEST_F(ClusterTransportTest, AnAddressListedTwiceIsTheLaterMachine) {
    TKTCPIPNetwork& server = MakeServer({"127.0.0.2", "127.0.0.3", "127.0.0.2"});
    EXPECT_EQ(server.FindMachineID("127.0.0.2"), 3);
    EXPECT_EQ(server.FindMachineID("127.0.0.3"), 2);
    EXPECT_EQ(server.FindMachineID("127.0.0.4"), 0);
    TKTCPIPNetwork& client = MakeClient("127.0.0.2");
    Connect(client, 2);
    EXPECT_FALSE(server.MachineAt(0)->Connected);
    EXPECT_FALSE(server.MachineAt(1)->Connected);
}

TEST_F(ClusterTransportTest, ReplacingTheListDisconnectsDroppedClients) {
    TKTCPIPNetwork& server = MakeServer({"127.0.0.2", "127.0.0.3"});
    TKTCPIPNetwork& first = MakeClient("127.0.0.2");
    TKTCPIPNetwork& second = MakeClient("127.0.0.3");
    Connect(first, 0);
    Connect(second, 1);
    const std::vector<std::string> list = {"127.0.0.3"};
    server.SetMachineList(&list);
    server.Poll();
    // The dropped client waits 5 s before it tries again; nothing polls it.
    ASSERT_TRUE(WaitUntil([&] { return !first.LocalMachine->Connected; }));
    EXPECT_TRUE(Log.Has(cmlMessage, "Network knows that client is NOT connected"));
    ASSERT_TRUE(
        WaitUntil([&] { return server.TCPListener->GetConnectionCount() == 1; }, [&] { server.Poll(); }));
    second.Poll();
    EXPECT_TRUE(second.LocalMachine->Connected);
    EXPECT_TRUE(server.MachineAt(0)->Connected);
}

TEST_F(ClusterTransportTest, ClientAppliesAFrameWhenItsFlushArrivesInArrivalOrder) {
    TKTCPIPNetwork& server = MakeServer({"127.0.0.2"});
    TKTCPIPNetwork& client = MakeClient("127.0.0.2");
    ConnectWithId(client, 0);
    std::vector<std::string>& received = ClientReceived[0].Payloads;
    struct {
        const char* Name;
        std::vector<std::pair<std::string, bool>> Sends;  // payload, over TCP to the machine
    } frames[] = {
        {"TCP then UDP, flush over TCP", {{"T1", true}, {"U1", false}}},
        {"UDP then TCP, flush over TCP", {{"U2", false}, {"T2", true}}},
        {"UDP only, flush over UDP", {{"U3", false}}},
    };
    for (const auto& frame : frames) {
        SCOPED_TRACE(frame.Name);
        received.clear();
        server.Poll();
        std::vector<std::string> expected;
        for (const auto& [payload, tcp] : frame.Sends) {
            if (tcp)
                server.SendTo(1, payload.data(), static_cast<std::int32_t>(payload.size()));
            else
                server.SendToAll(payload.data(), static_cast<std::int32_t>(payload.size()), false);
            expected.push_back(payload);
            WaitDeferred(client, expected.size());
        }
        EXPECT_TRUE(received.empty());
        server.Flush();
        ASSERT_TRUE(WaitUntil([&] { return received.size() == expected.size(); }, [&] { client.Poll(); }));
        EXPECT_EQ(received, expected);
        EXPECT_EQ(ClientReceived[0].Machines.back(), 1);
    }
}

// A frame's flush goes by TCP once anything for all clients went by TCP in
// that frame, also before the server's poll (the patch's synchronized pins
// are sent in the frame's evaluation) and a frame too large for a datagram:
// as a datagram it overtook what it ends, or never came where no datagram
// arrives, and the client held the server's frames until a reliable one came.
TEST_F(ClusterTransportTest, AFlushFollowsOnTheStreamWhatWentByIt) {
    TKTCPIPNetwork& server = MakeServer({"127.0.0.2"});
    TKTCPIPNetwork& client = MakeClient("127.0.0.2");
    ConnectWithId(client, 0);
    std::vector<std::string>& received = ClientReceived[0].Payloads;
    const std::string large(2000, 'x');
    const struct {
        const char* Name;
        std::string Payload;
        bool Reliable;
        bool BeforePoll;
        bool FlushByTcp;
    } cases[] = {
        {"a reliable payload sent before the poll", "R1", true, true, true},
        {"a payload too large for a datagram", large, false, false, true},
        {"a payload too large for a datagram sent before the poll", large, false, true, true},
        {"a datagram alone", "U1", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        received.clear();
        const std::int64_t bytes = client.TCPClient->Queue.GetBytes();
        const std::int32_t datagrams = client.UDPListener->Queue.GetCount();
        if (!c.BeforePoll) server.Poll();
        server.SendToAll(c.Payload.data(), static_cast<std::int32_t>(c.Payload.size()), c.Reliable);
        if (c.BeforePoll) server.Poll();
        server.Flush();
        const bool tcp = c.Reliable || c.Payload.size() + KFrameOverhead > KFrameMaxDatagram;
        const std::int64_t byTcp = (tcp ? static_cast<std::int64_t>(c.Payload.size()) + KFrameOverhead : 0) +
                                   (c.FlushByTcp ? KFrameOverhead : 0);
        const std::int32_t byUdp = (tcp ? 0 : 1) + (c.FlushByTcp ? 0 : 1);
        EXPECT_TRUE(WaitUntil([&] {
            return client.TCPClient->Queue.GetBytes() == bytes + byTcp &&
                   client.UDPListener->Queue.GetCount() == datagrams + byUdp;
        })) << "by TCP " << client.TCPClient->Queue.GetBytes() - bytes << " bytes, by UDP "
            << client.UDPListener->Queue.GetCount() - datagrams << " frames";
        ASSERT_TRUE(WaitUntil([&] { return received.size() == 1; }, [&] { client.Poll(); }));
        EXPECT_EQ(received[0], c.Payload);
    }
}

TEST_F(ClusterTransportTest, ClientDiscardsDatagramsUntilItKnowsItsId) {
    TKTCPIPNetwork& server = MakeServer({"127.0.0.2"});
    TKTCPIPNetwork& client = MakeClient("127.0.0.2");
    Connect(client, 0);
    ASSERT_EQ(client.LocalMachine->MachineID, 0);
    server.Poll();
    server.SendToAll("early", 5, false);
    server.Flush();
    ASSERT_TRUE(WaitUntil([&] { return client.UDPListener->Queue.GetCount() == 2; }));
    client.Poll();
    EXPECT_EQ(client.UDPListener->Queue.GetCount(), 0);
    EXPECT_EQ(client.DeferredCount(), 0u);
    EXPECT_EQ(client.FramesReceived, 0);
    ConnectWithId(client, 0);
    EXPECT_EQ(ClientReceived[0].Payloads, std::vector<std::string>{"id"});
}

TEST_F(ClusterTransportTest, QuietModeSendsOnlyWhatMustGoByTcp) {
    TKTCPIPNetwork& server = MakeServer({"127.0.0.2"});
    TKTCPIPNetwork& client = MakeClient("127.0.0.2");
    ConnectWithId(client, 0);
    GNetworkSystem->BroadcastMode = cmnllQuiet;
    std::vector<std::string>& received = ClientReceived[0].Payloads;
    received.clear();
    const std::string big(1500, 'b');

    // Small and unreliable: counted, not sent. Above 1400 bytes or reliable:
    // TCP, and so is the flush of this frame.
    server.Poll();
    const std::int32_t sentBefore = server.FramesSent;
    server.SendToAll("small", 5, false);
    server.SendToAll(big.data(), static_cast<std::int32_t>(big.size()), false);
    server.SendToAll("reliable", 8, true);
    server.Flush();
    EXPECT_EQ(server.FramesSent, sentBefore + 4);
    ASSERT_TRUE(WaitUntil([&] { return received.size() == 2; }, [&] { client.Poll(); }));
    EXPECT_EQ(received, (std::vector<std::string>{big, "reliable"}));

    // No reliable traffic: neither the payload nor the flush goes out.
    const std::int32_t framesBefore = client.FramesReceived;
    server.Poll();
    server.SendToAll("small2", 6, false);
    server.Flush();
    server.Poll();
    server.SendToAll("last", 4, true);
    server.Flush();
    ASSERT_TRUE(WaitUntil([&] { return received.size() == 3; }, [&] { client.Poll(); }));
    EXPECT_EQ(received.back(), "last");
    EXPECT_EQ(client.FramesReceived, framesBefore + 2);
}

TEST_F(ClusterTransportTest, EveryTenthFlushSendsAPing) {
    TKTCPIPNetwork& server = MakeServer({"127.0.0.2"});
    TKTCPIPNetwork& client = MakeClient("127.0.0.2");
    ConnectWithId(client, 0);  // the first flush
    GNetworkSystem->LogLevel = cmnllFull;
    std::int32_t timestamps = 0;
    server.OnSendTimestamp = [&] { ++timestamps; };
    const std::string ping = "Network received ping message from machine 1";
    for (std::int32_t flush = 2; flush <= 20; ++flush) {
        server.Poll();
        server.Flush();
    }
    EXPECT_EQ(timestamps, 2);
    ASSERT_TRUE(
        WaitUntil([&] { return CountEntries(Log, "Network received flush message from machine 1") == 19; },
                  [&] { client.Poll(); }));
    // Pings go the reliable way and flushes the other: the last ping may come
    // after the last flush.
    ASSERT_TRUE(WaitUntil([&] { return CountEntries(Log, ping) >= 2; }, [&] { client.Poll(); }));
    EXPECT_EQ(CountEntries(Log, ping), 2);

    for (std::int32_t flush = 1; flush <= 10; ++flush) client.Flush();
    ASSERT_TRUE(WaitUntil([&] { return CountEntries(Log, ping) == 3; }, [&] { server.Poll(); }));
}

// Any host that reached a client's UDP port could inject graph commands and
// hand the client a machine id. Datagrams now count only when they come from
// the server the client is connected to.
TEST_F(ClusterTransportTest, DatagramsFromAnotherHostChangeNothing) {
    MakeServer({"127.0.0.2"});
    TKTCPIPNetwork& client = MakeClient("127.0.0.2");
    ConnectWithId(client, 0);
    std::vector<std::string>& received = ClientReceived[0].Payloads;
    received.clear();
    const std::string forged = BuildFrame(9999, 0, KFrameData, "forged", 6) +
                               BuildFrame(5, 1, KFrameData, "id 5", 4) +
                               BuildFrame(9999, 2, KFrameFlush, nullptr, 0);
    const TKSocket stranger = nettest::DatagramFrom("127.0.0.3");
    for (std::size_t at = 0; at < forged.size(); at += 28) {
        const std::size_t size = at + 28 <= forged.size() ? 28 : 24;
        nettest::SendDatagram(stranger, "127.0.0.1", 3333, forged.substr(at, size));
    }
    ASSERT_TRUE(WaitUntil([&] { return client.UDPListener->Queue.GetCount() == 3; }));
    client.Poll();
    EXPECT_EQ(client.DeferredCount(), 0u);
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(client.LocalMachine->MachineID, 1);

    // The same datagrams from the server's address are heard.
    const TKSocket serverHost = nettest::DatagramFrom("127.0.0.1");
    nettest::SendDatagram(serverHost, "127.0.0.1", 3333, BuildFrame(9999, 3, KFrameData, "heard", 5));
    nettest::SendDatagram(serverHost, "127.0.0.1", 3333, BuildFrame(9999, 4, KFrameFlush, nullptr, 0));
    ASSERT_TRUE(WaitUntil([&] { return received.size() == 1; }, [&] { client.Poll(); }));
    EXPECT_EQ(received.front(), "heard");
}

// The server kept the unparsed bytes of each connection in a slot chosen by
// the connection's position in the listener's list; when an earlier connection
// left, a later client's half frame was joined to another client's bytes.
TEST_F(ClusterTransportTest, HalfFramesStayWithTheirConnection) {
    TKTCPIPNetwork& server = MakeServer({"127.0.0.2", "127.0.0.3"});
    TKSocket first = nettest::ConnectFrom("127.0.0.2", "127.0.0.1", 3333);
    ASSERT_TRUE(WaitUntil([&] { return server.TCPListener->GetActive(); }, [&] { server.Poll(); }));
    first = nettest::ConnectFrom("127.0.0.2", "127.0.0.1", 3333);
    const TKSocket second = nettest::ConnectFrom("127.0.0.3", "127.0.0.1", 3333);
    ASSERT_TRUE(first.Valid() && second.Valid());
    ASSERT_TRUE(WaitUntil([&] { return server.MachineAt(0)->Connected && server.MachineAt(1)->Connected; },
                          [&] { server.Poll(); }));
    const std::string frameA = BuildFrame(0, 0, KFrameData, "from the first", 14);
    const std::string frameB = BuildFrame(0, 0, KFrameData, "from the second", 15);
    ASSERT_TRUE(SendAll(first.Fd(), frameA.data(), 10));
    ASSERT_TRUE(SendAll(second.Fd(), frameB.data(), 12));
    auto tails = [&] {
        std::vector<std::size_t> sizes;
        for (std::int32_t i = 0; i < server.TCPListener->GetConnectionCount(); ++i)
            sizes.push_back(server.TCPListener->GetConnection(i)->Tail.size());
        return sizes;
    };
    ASSERT_TRUE(WaitUntil(
        [&] {
            return tails() == std::vector<std::size_t>{10, 12};
        },
        [&] { server.Poll(); }));
    first.Close();
    ASSERT_TRUE(
        WaitUntil([&] { return server.TCPListener->GetConnectionCount() == 1; }, [&] { server.Poll(); }));
    ASSERT_TRUE(SendAll(second.Fd(), frameB.data() + 12, frameB.size() - 12));
    ASSERT_TRUE(WaitUntil([&] { return ServerReceived.Payloads.size() == 1; }, [&] { server.Poll(); }));
    EXPECT_EQ(ServerReceived.Payloads.front(), "from the second");
    EXPECT_EQ(ServerReceived.Machines.front(), 2);
}

// A server frame cut by a lost connection after its first payload: the
// client connected again and applied the payload whose flush never came
// before it asked for the graph, and its patch met a state the server never
// had. Such payloads go with their connection now, however the next one's
// frames begin: with a whole server frame by TCP, with a datagram's flush
// before the stream says anything, or with the old stream cut in a large
// frame read beside the frame.
TEST_F(ClusterTransportTest, APayloadWithoutItsFlushGoesWithItsConnection) {
    const std::string large(256 * 1024, 'L');
    const struct {
        const char* Name;
        bool Datagram;  // a datagram frame and its flush come first
        bool Beside;    // the cut comes within a large frame
    } cases[] = {
        {"the next stream's frame", false, false},
        {"a datagram's flush first", true, false},
        {"cut within a frame read beside the frame", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKTCPServer fake;
        TKTCPIPNetwork& client =
            ConnectToFake(fake, [](TKTCPIPNetwork& Client) { Client.ReconnectDelayMs = 0; });
        GiveId(fake, client);
        std::vector<std::string>& received = ClientReceived.back().Payloads;
        received.clear();
        std::string half = BuildFrame(1, 2, KFrameData, "a2", 2);
        if (c.Beside)
            half += BuildFrame(1, 3, KFrameData, large.data(), static_cast<std::int32_t>(large.size()))
                        .substr(0, 100 * 1024);
        fake.SendBufferToAll(half.data(), static_cast<std::int32_t>(half.size()));
        WaitDeferred(client, 1);
        if (c.Beside) EXPECT_TRUE(client.ReadingBeside());
        fake.DisconnectAll();
        ASSERT_TRUE(WaitUntil([&] { return !client.LocalMachine->Connected; }, [&] { client.Poll(); }));
        ASSERT_TRUE(
            WaitUntil([&] { return client.LocalMachine->Connected && fake.GetConnectionCount() == 1; },
                      [&] { client.Poll(); }));
        if (c.Datagram) {
            const TKSocket serverHost = nettest::DatagramFrom("127.0.0.1");
            nettest::SendDatagram(serverHost, "127.0.0.1", 3333, BuildFrame(9999, 20, KFrameData, "u1", 2));
            nettest::SendDatagram(serverHost, "127.0.0.1", 3333,
                                  BuildFrame(9999, 21, KFrameFlush, nullptr, 0));
            ASSERT_TRUE(WaitUntil([&] { return client.UDPListener->Queue.GetCount() == 2; }));
            client.Poll();
        }
        const std::string whole =
            BuildFrame(1, 30, KFrameData, "b1", 2) + BuildFrame(1, 31, KFrameFlush, nullptr, 0);
        fake.SendBufferToAll(whole.data(), static_cast<std::int32_t>(whole.size()));
        ASSERT_TRUE(
            WaitUntil([&] { return std::find(received.begin(), received.end(), "b1") != received.end(); },
                      [&] { client.Poll(); }));
        EXPECT_EQ(received, std::vector<std::string>{"b1"});
        EXPECT_EQ(client.DeferredCount(), 0u);
        Clients.clear();
        ClientReceived.clear();
        DrainPosted();
    }
}

// After a frame with a wrong magic number the rest of a stream used to stay
// as its tail, which blocked that stream for good. Now the connection closes:
// a client connects again and asks for a fresh graph. A header that declares
// 2 GB made the receiver keep everything that followed in the hope of
// completing it; it closes the connection at once as well.
TEST_F(ClusterTransportTest, CorruptStreamClosesThatConnection) {
    std::string huge = BuildFrame(0, 0, KFrameData, nullptr, 0);
    huge[16] = huge[17] = huge[18] = '\xFF';
    huge[19] = '\x7F';
    huge.resize(20);
    huge += std::string(256 * 1024, 'h');
    const struct {
        const char* Name;
        std::string Stream;
        const char* Warning;  // %d: the sender's machine
    } streams[] = {
        {"a wrong magic number", std::string(24, 'x') + BuildFrame(0, 0, KFrameData, "lost", 4),
         "Network detected corrupt data from machine %d (big problem)"},
        {"a frame that declares 2 GB", huge,
         "Network detected a frame of 2147483647 bytes from machine %d, above the limit of 67108864 "
         "(connection "
         "closed)"},
    };
    for (const auto& stream : streams) {
        SCOPED_TRACE(stream.Name);
        const std::string& garbage = stream.Stream;
        const std::string warning = stream.Warning;
        {
            SCOPED_TRACE("on the server");
            TKTCPIPNetwork& server = MakeServer({"127.0.0.2"});
            ASSERT_TRUE(WaitUntil([&] { return server.TCPListener->GetActive(); }, [&] { server.Poll(); }));
            const TKSocket peer = nettest::ConnectFrom("127.0.0.2", "127.0.0.1", 3333);
            ASSERT_TRUE(WaitUntil([&] { return server.MachineAt(0)->Connected; }, [&] { server.Poll(); }));
            ASSERT_TRUE(SendAll(peer.Fd(), garbage.data(), garbage.size()));
            ASSERT_TRUE(
                WaitUntil([&] { return Log.Has(cmlWarning, Format(warning, 1)); }, [&] { server.Poll(); }));
            EXPECT_TRUE(WaitUntil([&] { return nettest::PeerClosed(peer); }));
            EXPECT_TRUE(ServerReceived.Payloads.empty());
            Server.reset();
            DrainPosted();
        }
        {
            SCOPED_TRACE("on a client");
            TKTCPServer fakeServer;
            TKTCPIPNetwork& client = ConnectToFake(fakeServer);
            fakeServer.SendBufferToAll(garbage.data(), static_cast<std::int32_t>(garbage.size()));
            ASSERT_TRUE(WaitUntil([&] { return !client.LocalMachine->Connected; }, [&] { client.Poll(); }));
            EXPECT_TRUE(Log.Has(cmlWarning, Format(warning, 0)));
            EXPECT_TRUE(client.ClientTail.empty());
            EXPECT_TRUE(ClientReceived.back().Payloads.empty());
            Clients.clear();
            ClientReceived.clear();
            DrainPosted();
        }
        Log.Entries.clear();
    }
}

// The graph request mode decides whether a new connection asks for the
// server's whole graph again.
TEST_F(ClusterTransportTest, ConnectReportFollowsTheGraphRequestMode) {
    struct TKCounter {
        std::int32_t Count = 0;
        std::string Text;
        void Handle(void*, const TKVariant& Value) {
            ++Count;
            Text = Value.AsString();
        }
    };
    struct {
        TKGraphRequestMode Mode;
        bool PatchHasNodes;
        std::int32_t Reports;
    } cases[] = {
        {cmnllOnEveryConnect, true, 2},
        {cmnllOnFirstConnectOnly, true, 1},
        {cmnllOnFirstConnectOnly, false, 2},
    };
    for (const auto& c : cases) {
        GNetworkSystem->GraphRequestMode = c.Mode;
        TKTCPIPNetwork client(false, "127.0.0.1", "");
        client.ClientPatchHasNodes = [&] { return c.PatchHasNodes; };
        TKCounter counter;
        client.OnConnected.Subscribe(KMethod::Of<&TKCounter::Handle>(&counter));
        client.HandleServerConnected();
        client.HandleServerDisconnected();
        client.HandleServerConnected();
        EXPECT_EQ(counter.Count, c.Reports);
        EXPECT_EQ(counter.Text, "boygroup server");
        EXPECT_TRUE(client.EverConnected);
        client.OnConnected.Unsubscribe(KMethod::Of<&TKCounter::Handle>(&counter));
    }
}

// One listed client that stopped reading used to stop the server a few
// seconds later (a send waited for it) and with it every other client. Now
// the server runs on, the client that reads gets every frame, and the stuck
// one is dropped with a warning once it leaves too much unread; in UDP mode
// the same through the reliable frames that go by TCP.
TEST_F(ClusterTransportTest, AClientThatStopsReadingStopsNeitherTheServerNorTheOthers) {
    const struct {
        const char* Name;
        TKNetworkBroadcastMode Mode;
        bool Reliable;
    } cases[] = {
        {"broadcast mode TCP", cmnllTCP, false},
        {"broadcast mode UDP, reliable frames", cmnllUDP, true},
    };
    const std::string payload(64 * 1024, 'p');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Log.Entries.clear();
        GNetworkSystem->BroadcastMode = c.Mode;
        TKTCPIPNetwork& server = MakeServer({"127.0.0.2", "127.0.0.3"});
        server.TCPListener->SendQueueLimit = 1 << 20;  // set before the listener starts
        ASSERT_TRUE(WaitUntil([&] { return server.TCPListener->GetActive(); }, [&] { server.Poll(); }));
        // The stuck client: a listed address whose socket is never read.
        TKSocket stuck(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int small = 4096;
        ASSERT_EQ(::setsockopt(stuck.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
        const sockaddr_in local = nettest::Address("127.0.0.2", 0);
        ASSERT_EQ(::bind(stuck.Fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
        const sockaddr_in target = nettest::Address("127.0.0.1", 3333);
        ASSERT_EQ(::connect(stuck.Fd(), reinterpret_cast<const sockaddr*>(&target), sizeof target), 0);
        TKTCPIPNetwork& client = MakeClient("127.0.0.3");
        ConnectWithId(client, 1);
        ASSERT_TRUE(WaitUntil([&] { return server.MachineAt(0)->Connected; }, [&] { server.Poll(); }));
        std::vector<std::string>& received = ClientReceived.back().Payloads;
        received.clear();

        // Frame by frame: the server sends, the reading client takes the
        // frame; until the stuck one is dropped, and ten frames beyond.
        const std::string dropped = "TCP server: 127.0.0.2 does not read what is sent to it, disconnected";
        auto droppedLogged = [&] {
            for (const auto& entry : Log.Entries)
                if (entry.first == cmlWarning && entry.second.starts_with(dropped)) return true;
            return false;
        };
        std::size_t frames = 0;
        std::size_t after = 0;
        while (after < 10 && frames < 5000) {
            server.Poll();
            server.SendToAll(payload.data(), static_cast<std::int32_t>(payload.size()), c.Reliable);
            server.Flush();
            ++frames;
            ASSERT_TRUE(WaitUntil([&] { return received.size() == frames; }, [&] { client.Poll(); }))
                << "frame " << frames;
            if (droppedLogged()) ++after;
        }
        EXPECT_TRUE(droppedLogged()) << frames << " frames";
        EXPECT_TRUE(received.back() == payload);
        ASSERT_TRUE(WaitUntil([&] { return !server.MachineAt(0)->Connected; }, [&] { server.Poll(); }));
        EXPECT_TRUE(server.MachineAt(1)->Connected);
        Clients.clear();
        ClientReceived.clear();
        Server.reset();
        DrainPosted();
    }
}

// Story: each client's send queue was bounded, but not all of them
// together: forty clients that read nothing held a gigabyte and more on the
// server. The server's listener has a total now; past it the client furthest
// behind is dropped with a warning and may connect again, while a client
// that reads gets every frame (limits scaled down here, as the server's are
// set before its listener starts).
TEST_F(ClusterTransportTest, WhatWaitsForAllClientsTogetherIsBounded) {
    GNetworkSystem->BroadcastMode = cmnllTCP;
    TKTCPIPNetwork& server =
        MakeServer({"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6"});
    EXPECT_GT(server.TCPListener->TotalSendLimit, 0u);
    EXPECT_LE(server.TCPListener->TotalSendLimit, 4 * TKTCPIPNetwork::KSendQueueLimit);
    constexpr std::size_t KEach = 1u << 20, KTotal = 2u << 20;
    server.TCPListener->SendQueueLimit = KEach;
    server.TCPListener->TotalSendLimit = KTotal;
    ASSERT_TRUE(WaitUntil([&] { return server.TCPListener->GetActive(); }, [&] { server.Poll(); }));
    // Four clients whose sockets are never read.
    const auto connectStuck = [](const std::string& Local) {
        TKSocket stuck(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int small = 4096;
        ::setsockopt(stuck.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const sockaddr_in local = nettest::Address(Local, 0);
        EXPECT_EQ(::bind(stuck.Fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
        const sockaddr_in target = nettest::Address("127.0.0.1", 3333);
        EXPECT_EQ(::connect(stuck.Fd(), reinterpret_cast<const sockaddr*>(&target), sizeof target), 0);
        return stuck;
    };
    std::vector<TKSocket> stuck;
    for (int i = 0; i < 4; ++i) stuck.push_back(connectStuck("127.0.0." + std::to_string(2 + i)));
    TKTCPIPNetwork& client = MakeClient("127.0.0.6");
    ConnectWithId(client, 4);
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (std::int32_t i = 0; i < 4; ++i)
                if (!server.MachineAt(i)->Connected) return false;
            return true;
        },
        [&] { server.Poll(); }));
    std::vector<std::string>& received = ClientReceived.back().Payloads;
    received.clear();
    const std::string payload(64 * 1024, 'p');
    const auto waiting = [&] {
        std::size_t bytes = 0;
        for (std::int32_t i = 0; i < server.TCPListener->GetConnectionCount(); ++i)
            if (const auto connection = server.TCPListener->GetConnection(i))
                bytes += connection->Output.PendingBytes();
        return bytes;
    };
    const auto connected = [&] {
        std::int32_t count = 0;
        for (std::int32_t i = 0; i < 4; ++i) count += server.MachineAt(i)->Connected ? 1 : 0;
        return count;
    };
    std::size_t most = 0;
    std::size_t frames = 0;
    while (connected() > 0 && frames < 2000) {
        server.Poll();
        server.SendToAll(payload.data(), static_cast<std::int32_t>(payload.size()), true);
        server.Flush();
        ++frames;
        most = std::max(most, waiting());
        ASSERT_TRUE(WaitUntil([&] { return received.size() == frames; }, [&] { client.Poll(); }))
            << "frame " << frames;
    }
    EXPECT_EQ(connected(), 0) << frames << " frames";
    EXPECT_LE(most, KTotal);
    EXPECT_TRUE(server.MachineAt(4)->Connected);
    // Each stuck client is said to be disconnected, for its own bound or for
    // the total, once.
    for (int i = 0; i < 4; ++i) {
        const std::string host = "127.0.0." + std::to_string(2 + i);
        std::int32_t said = 0;
        for (const auto& entry : Log.Entries) {
            const std::string& line = entry.second;
            said += entry.first == cmlWarning && line.find("disconnected") != std::string::npos &&
                    (line.find(host + " (") != std::string::npos || line.find(host + " does not") != std::string::npos);
        }
        EXPECT_EQ(said, 1) << host;
    }
    // A dropped client connects again and is taken again.
    stuck[0] = connectStuck("127.0.0.2");
    EXPECT_TRUE(WaitUntil([&] { return server.MachineAt(0)->Connected; }, [&] { server.Poll(); }));
}

// A client keeps a server's payloads until that server's flush. One that
// sent payloads and never a flush made the client keep every byte; past the
// limit the client now drops the connection and what waited. Story: what the
// dropped connection had sent beyond that was still parsed, from the middle
// of a frame, for seconds: a "corrupt data" warning per chunk about
// well-formed frames. The dropped connection's bytes are discarded at once.
TEST_F(ClusterTransportTest, PayloadsWithoutAFlushAreBounded) {
    TKTCPServer fakeServer;
    TKTCPIPNetwork& client =
        ConnectToFake(fakeServer, [](TKTCPIPNetwork& Client) { Client.DeferredLimit = 1 << 20; });
    const std::string payload(64 * 1024 - 7, 'd');  // frames do not line up with the reads
    std::string frames;
    for (std::int32_t i = 0; i < 64; ++i)
        frames += BuildFrame(1, i, KFrameData, payload.data(), static_cast<std::int32_t>(payload.size()));
    fakeServer.SendBufferToAll(frames.data(), static_cast<std::int32_t>(frames.size()));
    // All of it is in the client's queue before its first poll.
    TKThreadQueue& queue = client.TCPClient->Queue;
    ASSERT_TRUE(WaitUntil([&] { return queue.GetBytes() == static_cast<std::int64_t>(frames.size()); }));
    // (Frames of this size are read beside the frame, and reach it a poll or more later.)
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Log.Has(
                cmlWarning,
                "Network drops the connection to the server: more than 1048576 bytes wait for a flush");
        },
        [&] { client.Poll(); }));
    EXPECT_EQ(queue.GetCount(), 0);
    ASSERT_TRUE(WaitUntil([&] { return !client.LocalMachine->Connected; }, [&] { client.Poll(); }));
    for (int i = 0; i < 20; ++i) client.Poll();
    EXPECT_EQ(client.DeferredCount(), 0u);
    EXPECT_TRUE(ClientReceived.back().Payloads.empty());
    for (const auto& entry : Log.Entries)
        EXPECT_EQ(entry.second.find("corrupt"), std::string::npos) << entry.second;
}

// A flush applied every payload that waited for it in one frame: a server
// that sent 12 MB of payloads and then a flush held the client's frame for
// all of them. A server frame is still applied whole in one frame (what the
// server set in one frame reaches the patch in one frame), but a frame takes
// further server frames only within its budget; payloads after a flush wait
// for their own. Each payload sets a pin of its own here, so that only the
// budget parts them.
TEST_F(ClusterTransportTest, AFrameTakesFurtherServerFramesWithinABudget) {
    const std::size_t budget = TKTCPIPNetwork::KApplyBudget;
    const struct {
        const char* Name;
        std::int32_t Size;
        std::int32_t PerFrame;  // payloads a server frame
        std::int32_t Frames;    // server frames
    } cases[] = {
        {"within the budget", 1000, 10, 5},
        {"one server frame of three budgets", 256 * 1024 - 5, static_cast<std::int32_t>(3 * budget / (256 * 1024)),
         1},
        {"server frames of half a budget", 256 * 1024 - 5, static_cast<std::int32_t>(budget / (512 * 1024)), 5},
        {"server frames of a payload larger than the budget", static_cast<std::int32_t>(budget + budget / 4),
         1, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKTCPServer fakeServer;
        fakeServer.SendQueueLimit = std::size_t{64} << 20;  // all of it goes out at once
        TKTCPIPNetwork& client = ConnectToFake(fakeServer);
        client.OnTarget = [](const void* Payload, std::int32_t) {
            return TKNetwork::TKPayloadTarget{true, static_cast<std::uint64_t>(ReadInt32LE(Payload)), false};
        };
        std::string frames =
            BuildFrame(1, 0, KFrameData, "id\0\0", 4) + BuildFrame(1, 1, KFrameFlush, nullptr, 0);
        std::int32_t sequence = 2;
        const std::int32_t count = c.PerFrame * c.Frames;
        for (std::int32_t i = 0; i < count; ++i) {
            std::string payload(static_cast<std::size_t>(c.Size), static_cast<char>('a' + i % 26));
            const std::int32_t pin = 1000 + i;
            for (int b = 0; b < 4; ++b) payload[static_cast<std::size_t>(b)] = static_cast<char>((pin >> (8 * b)) & 0xFF);
            frames += BuildFrame(1, sequence++, KFrameData, payload.data(), c.Size);
            if ((i + 1) % c.PerFrame == 0) frames += BuildFrame(1, sequence++, KFrameFlush, nullptr, 0);
        }
        frames += BuildFrame(1, sequence++, KFrameData, "after", 5);  // its flush never comes
        fakeServer.SendBufferToAll(frames.data(), static_cast<std::int32_t>(frames.size()));
        TKThreadQueue& queue = client.TCPClient->Queue;
        ASSERT_TRUE(WaitUntil([&] { return queue.GetBytes() == static_cast<std::int64_t>(frames.size()); }));
        std::vector<std::string>& received = ClientReceived.back().Payloads;
        const std::size_t total = static_cast<std::size_t>(count) + 1;
        // Polls that apply payloads; a poll applies none only while the side
        // worker still reads frames too large for the frame to copy.
        std::int32_t polls = 0;
        for (std::int32_t poll = 1; received.size() < total && poll < 100000; ++poll) {
            const std::size_t before = received.size();
            client.Poll();
            if (received.size() == before) {
                ASSERT_TRUE(client.ReadingBeside()) << "poll " << poll;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            ++polls;
            // Whole server frames, and beyond the first only within the budget.
            ASSERT_EQ((received.size() - 1) % static_cast<std::size_t>(c.PerFrame), 0u) << "poll " << poll;
            std::size_t bytes = 0;
            for (std::size_t i = before; i + static_cast<std::size_t>(c.PerFrame) < received.size(); ++i)
                bytes += received[i].size();
            EXPECT_LT(bytes, budget) << "poll " << poll;
        }
        ASSERT_EQ(received.size(), total);
        for (std::int32_t i = 0; i < count; ++i) {
            const std::string& payload = received[static_cast<std::size_t>(i) + 1];
            ASSERT_EQ(payload.size(), static_cast<std::size_t>(c.Size)) << i;
            EXPECT_EQ(ReadInt32LE(payload.data()), 1000 + i);
        }
        const std::size_t frameBytes = static_cast<std::size_t>(c.Size) * static_cast<std::size_t>(c.PerFrame);
        const std::size_t perPoll = std::max<std::size_t>((budget + frameBytes - 1) / frameBytes, 1);
        EXPECT_GE(polls, (c.Frames + static_cast<std::int32_t>(perPoll) - 1) / static_cast<std::int32_t>(perPoll));
        if (frameBytes * static_cast<std::size_t>(c.Frames) < budget) EXPECT_EQ(polls, 1);
        for (int i = 0; i < 5; ++i) client.Poll();
        EXPECT_EQ(received.size(), total);
        EXPECT_EQ(client.DeferredCount(), 1u);
        client.OnTarget = nullptr;
        Clients.clear();
        ClientReceived.clear();
        DrainPosted();
    }
}

// A client applies its server's frames in the order the server sent them,
// each whole in one of its own frames, and the next ones in the same frame
// only while none sets a pin one of them set or changes the graph: the patch
// sees every state the server held for a frame. A value built beside the
// frame holds its server frame and everything after it until it is built;
// one that follows a change of the graph in its own server frame is set from
// its text with the rest of that frame (the frame came in two parts, its
// small values shown beside the old large ones). Story: values of other pins went ahead of a
// large value being set over frames, and a later value of a pin replaced one
// waiting behind it: a bang of one server frame sent after a large value
// (doWrite 1, then 0) never reached the patch, and the patch acted on states
// the server never had.
TEST_F(ClusterTransportTest, ServerFramesReachThePatchWholeInOrderEachForAFrame) {
    const struct {
        const char* Name;
        std::vector<std::vector<std::string>> Frames;  // the server's, all there before the first poll
        std::int32_t BuiltAfter;                       // the polls before the values are built
        std::vector<std::vector<std::string>> Polls;   // what each poll hands out
        std::vector<std::size_t> AskedAfter;           // what was handed out when each build began
    } cases[] = {
        {"frames that set other pins share a frame",
         {{"P:a:1"}, {"P:b:1", "P:c:1"}, {"P:d:1"}},
         0,
         {{"P:a:1", "P:b:1", "P:c:1", "P:d:1"}},
         {}},
        {"a value held for a frame is seen for a frame",
         {{"P:a:1", "P:b:1"}, {"P:a:0"}, {"P:c:1"}, {"P:a:1"}},
         0,
         {{"P:a:1", "P:b:1"}, {"P:a:0", "P:c:1"}, {"P:a:1"}},
         {}},
        {"a change of the graph is a frame of its own",
         {{"P:a:1"}, {"node"}, {"P:b:1"}},
         0,
         {{"P:a:1"}, {"node"}, {"P:b:1"}},
         {}},
        {"a built value holds its frame and the ones after it",
         {{"P:a:1", "L:b:1", "P:c:1"}, {"P:a:0"}},
         2,
         {{}, {}, {"P:a:1", "L:b:1", "P:c:1"}, {"P:a:0"}},
         {0}},
        {"a bang after a built value is not lost",
         {{"L:x:1"}, {"P:c:1", "P:w:1"}, {"P:w:0"}},
         1,
         {{}, {"L:x:1", "P:c:1", "P:w:1"}, {"P:w:0"}},
         {0}},
        {"a later value of its pin replaces nothing",
         {{"L:w:0"}, {"P:w:1"}, {"P:w:0"}},
         1,
         {{}, {"L:w:0"}, {"P:w:1"}, {"P:w:0"}},
         {0}},
        {"a value after a change of the graph in its frame is set with it, from its text",
         {{"P:a:1", "node", "L:b:1", "P:c:1"}},
         1,
         {{"P:a:1", "node", "L:b:1", "P:c:1"}},
         {}},
        {"a value before a change of the graph in its frame holds the whole frame",
         {{"L:b:1", "node", "L:b:2", "P:c:1"}},
         1,
         {{}, {"L:b:1", "node", "L:b:2", "P:c:1"}},
         {0}},
        {"the values of the frames that came are built while the first waits",
         {{"L:a:1"}, {"L:a:2"}, {"P:c:1", "L:a:3"}},
         1,
         {{}, {"L:a:1"}, {"L:a:2"}, {"P:c:1", "L:a:3"}},
         {0, 0, 0}},
        {"a value after a change of the graph in a later frame is built for the new graph",
         {{"L:a:1"}, {"node"}, {"L:b:1"}},
         1,
         {{}, {"L:a:1"}, {"node"}, {"L:b:1"}},
         {0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKTCPServer fakeServer;
        std::vector<std::string> received;
        TKBuildsLarge commander{received};
        TKTCPIPNetwork& client = ConnectBuilding(fakeServer, commander);
        ASSERT_FALSE(HasFatalFailure());
        commander.Built = c.BuiltAfter == 0;
        std::int32_t sequence = 2;
        ASSERT_NO_FATAL_FAILURE(SendQueued(fakeServer, client, ServerFrames(c.Frames, sequence)));
        std::vector<std::string> expected;
        for (std::size_t poll = 0; poll < c.Polls.size(); ++poll) {
            if (static_cast<std::int32_t>(poll) == c.BuiltAfter) commander.Built = true;
            client.Poll();
            expected.insert(expected.end(), c.Polls[poll].begin(), c.Polls[poll].end());
            EXPECT_EQ(received, expected) << "poll " << poll + 1;
            // Read on meanwhile.
            EXPECT_EQ(client.LastReceivedSequence, sequence - 1) << "poll " << poll + 1;
        }
        for (int poll = 0; poll < 3; ++poll) client.Poll();
        EXPECT_EQ(received, expected);
        EXPECT_EQ(commander.AskedAfter, c.AskedAfter);
        TKBuildsLarge::Detach(client);
        Clients.clear();
        ClientReceived.clear();
        DrainPosted();
    }
}

// A client whose frames are slower than its server's cannot show every state
// and keep up. Once the server frames waiting have not fallen for half a
// second of its clock, it applies those it read together where they set the
// same pin with large values (the latest is shown), until at most one waits;
// a small value (a pulse, a tick) is never set again in the frame that set
// it, however far behind the client is: the patch sees each, one a frame, and
// the client falls behind (its server drops it at the bound of what it
// leaves unread). No payload is lost, and they come in order. Story: three
// clients catching up after they connected jumped over 2-3 ticks each, and
// one whose frames took 2 s saw one pulse in fourteen.
TEST_F(ClusterTransportTest, AClientBehindItsServerCatchesUpOnLargeValuesOnly) {
    for (const char kind : {'L', 'P'}) {
        SCOPED_TRACE(std::string(1, kind));
        TKTCPServer fakeServer;
        std::vector<std::string> received;
        TKBuildsLarge commander{received};
        commander.Built = true;
        TKTCPIPNetwork& client = ConnectBuilding(fakeServer, commander);
        ASSERT_FALSE(HasFatalFailure());
        double now = 100;
        client.ServerLag.Now = [&] { return now; };
        std::int32_t sequence = 2;
        std::size_t sent = 0;
        auto send = [&](std::size_t Count) {
            SendNumbered(fakeServer, client, Count, sent, sequence, [&](std::size_t N) {
                return std::vector<std::string>{std::string(1, kind) + ":a:" + std::to_string(N)};
            });
        };
        ASSERT_NO_FATAL_FAILURE(send(20));
        // The first poll reads them all and applies the first.
        client.Poll();
        ASSERT_EQ(client.LastReceivedSequence, sequence - 1);
        EXPECT_EQ(received.size(), 1u);
        // A frame a poll, a server frame coming with each: one applied a
        // frame, as many waiting as before, until half a second went by so.
        for (int poll = 1; poll <= 4; ++poll) {
            now += 0.125;
            ASSERT_NO_FATAL_FAILURE(send(1));
            client.Poll();
            EXPECT_EQ(received.size(), 1u + static_cast<std::size_t>(poll)) << "poll " << poll;
        }
        now += 0.125;
        ASSERT_NO_FATAL_FAILURE(send(1));
        client.Poll();
        if (kind == 'L') {
            EXPECT_EQ(received.size(), sent);
            // Caught up: a frame each again.
            now += 0.125;
            ASSERT_NO_FATAL_FAILURE(send(2));
            client.Poll();
            EXPECT_EQ(received.size(), sent - 1);
        } else {
            // Behind, still one a frame.
            for (int poll = 6; poll <= 12; ++poll) {
                EXPECT_EQ(received.size(), static_cast<std::size_t>(poll)) << "poll " << poll;
                now += 0.125;
                client.Poll();
            }
        }
        ASSERT_TRUE(WaitUntil([&] { return received.size() == sent; }, [&] { client.Poll(); }));
        for (std::size_t i = 0; i < sent; ++i) EXPECT_EQ(received[i], std::string(1, kind) + ":a:" + std::to_string(i));
        TKBuildsLarge::Detach(client);
        Clients.clear();
        ClientReceived.clear();
        DrainPosted();
    }
}

// A client behind its server stays behind until at most one server frame
// waits, also through a frame whose next server frame waited for its build:
// a wait only starts the watch again before the client is behind. Story: on
// a loaded machine a client's builds beside the frame often came a frame
// late; each such wait ended "behind", the client went back to one server
// frame a frame for another half second, and its server's frames piled up
// unread (270-320 server frames behind at the end of a run).
TEST_F(ClusterTransportTest, AClientBehindStaysBehindThroughAWaitForABuild) {
    TKTCPServer fakeServer;
    std::vector<std::string> received;
    TKBuildsLarge commander{received};
    commander.Built = true;
    TKTCPIPNetwork& client = ConnectBuilding(fakeServer, commander);
    ASSERT_FALSE(HasFatalFailure());
    double now = 100;
    client.ServerLag.Now = [&] { return now; };
    std::int32_t sequence = 2;
    std::size_t sent = 0;
    auto send = [&](std::size_t Count) {
        SendNumbered(fakeServer, client, Count, sent, sequence,
                     [](std::size_t N) { return std::vector<std::string>{"L:a:" + std::to_string(N)}; });
    };
    ASSERT_NO_FATAL_FAILURE(send(20));
    client.Poll();
    ASSERT_EQ(received.size(), 1u);
    for (int poll = 1; poll <= 4; ++poll) {
        now += 0.125;
        ASSERT_NO_FATAL_FAILURE(send(1));
        client.Poll();
        ASSERT_EQ(received.size(), 1u + static_cast<std::size_t>(poll)) << "poll " << poll;
    }
    // Behind from this frame on; its next server frame is not built yet.
    commander.Built = false;
    now += 0.125;
    ASSERT_NO_FATAL_FAILURE(send(1));
    client.Poll();
    EXPECT_EQ(received.size(), 5u);
    // Built: the client holds its server's latest in this frame (what was
    // read while it was behind merged), what it showed in order.
    commander.Built = true;
    now += 0.125;
    client.Poll();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back(), "L:a:" + std::to_string(sent - 1));
    for (std::size_t i = 1; i < received.size(); ++i)
        EXPECT_LT(std::stoul(received[i - 1].substr(4)), std::stoul(received[i].substr(4))) << i;
    TKBuildsLarge::Detach(client);
}

// What a client behind its server shows in each of its frames is a state its
// server held for a frame, and each small value the server set is shown in
// one at least: large values of a pin are merged while more waits than a
// frame applies, and a server frame whose large value went so is shown
// together with the one that took its place, never alone. Story: a pulse sent
// with a large value of another pin, the next server frame setting that
// large value alone, was shown for 9-21 frames beside the large value of the
// frame before it (the pulse's own had been merged away): a state the server
// never held.
TEST_F(ClusterTransportTest, AClientBehindShowsOnlyStatesItsServerHeld) {
    const struct {
        const char* Name;
        std::int32_t PulseEvery;  // a small value of pin s with the large one of w every so many frames
        bool PulseAfter;          // sent after the large value of its frame
    } cases[] = {{"a pulse now and then", 6, false},
                 {"a pulse now and then, after the large value", 6, true},
                 {"a pulse every frame", 1, false}};
    constexpr std::int32_t KFrames = 30;
    constexpr std::size_t KLarge = std::size_t{1} << 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKTCPServer fakeServer;
        std::vector<std::string> received;
        TKBuildsLarge commander{received};
        TKTCPIPNetwork& client = ConnectBuilding(fakeServer, commander);
        ASSERT_FALSE(HasFatalFailure());
        client.ServerLag.Now = [] { return 100.0; };
        auto large = [&](std::int32_t Index) {
            std::string text = "L:w:" + std::to_string(Index) + ":";
            text.resize(KLarge, 'v');
            return text;
        };
        // A value being built holds the frames after it while they come.
        std::vector<std::vector<std::string>> frames = {{"L:z:0"}};
        for (std::int32_t i = 1; i <= KFrames; ++i) {
            if (i % c.PulseEvery == 0 && c.PulseAfter)
                frames.push_back({large(i), "P:s:" + std::to_string(i)});
            else if (i % c.PulseEvery == 0)
                frames.push_back({"P:s:" + std::to_string(i), large(i)});
            else
                frames.push_back({large(i)});
        }
        // The state of each pin after each server frame; pin and value of a payload.
        using TKState = std::map<char, std::string>;
        auto take = [](TKState& State, const std::string& Payload) {
            const std::size_t end = Payload.find(':', 4);
            State[Payload[2]] = Payload.substr(4, end == std::string::npos ? std::string::npos : end - 4);
        };
        std::vector<TKState> held;
        TKState state;
        for (const auto& frame : frames) {
            for (const std::string& payload : frame) take(state, payload);
            held.push_back(state);
        }
        std::int32_t sequence = 2;
        const std::string bytes = ServerFrames(frames, sequence);
        fakeServer.SendBufferToAll(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        client.Poll();
        commander.Built = true;
        std::vector<std::size_t> shown;  // the server frame whose state each poll ended with
        TKState seen;
        std::size_t taken = 0;
        ASSERT_TRUE(WaitUntil(
            [&] { return !shown.empty() && shown.back() + 1 == held.size(); },
            [&] {
                client.Poll();
                if (received.size() == taken) return;
                for (; taken < received.size(); ++taken) take(seen, received[taken]);
                std::size_t at = shown.empty() ? 0 : shown.back();
                while (at < held.size() && held[at] != seen) ++at;
                ASSERT_LT(at, held.size()) << "a state the server never held, after " << received.back().substr(0, 8);
                shown.push_back(at);
            }));
        // Each pulse is shown before the server frame that set the next.
        for (std::int32_t i = c.PulseEvery; i <= KFrames; i += c.PulseEvery) {
            const auto frame = static_cast<std::size_t>(i);
            const std::size_t next = frame + static_cast<std::size_t>(c.PulseEvery);
            EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                                    [&](std::size_t At) { return At >= frame && At < next; }))
                << "pulse " << i << " never shown";
        }
        TKBuildsLarge::Detach(client);
        Clients.clear();
        ClientReceived.clear();
        DrainPosted();
    }
}

// Story: a client behind its server applied the server frames it had read
// together, and what its patch saw of each pin was the last value: a pulse of
// 1 and the 0 after it showed as 0. The values of an output declared an
// event are applied one a frame, caught up or not; a state's are not held.
TEST_F(ClusterTransportTest, AClientCatchingUpShowsEveryValueOfAnEvent) {
    TKTCPServer fakeServer;
    std::vector<std::string> received;
    TKBuildsLarge commander{received};
    TKTCPIPNetwork& client = ConnectBuilding(fakeServer, commander);
    ASSERT_FALSE(HasFatalFailure());
    double now = 100;
    client.ServerLag.Now = [&] { return now; };
    std::int32_t sequence = 2;
    std::size_t sent = 0;
    auto send = [&](std::size_t Count) {
        SendNumbered(fakeServer, client, Count, sent, sequence, [](std::size_t N) {
            return std::vector<std::string>{"P:s:" + std::to_string(N), "E:e:" + std::to_string(N % 2)};
        });
    };
    ASSERT_NO_FATAL_FAILURE(send(20));
    client.Poll();
    ASSERT_EQ(client.LastReceivedSequence, sequence - 1);
    // Behind after half a second of frames that each applied one: still one
    // a frame, since each would set the event the one before set.
    for (int poll = 1; poll <= 8; ++poll) {
        now += 0.125;
        ASSERT_NO_FATAL_FAILURE(send(1));
        client.Poll();
        EXPECT_EQ(received.size(), 2u * (1u + static_cast<std::size_t>(poll))) << "poll " << poll;
    }
    ASSERT_TRUE(WaitUntil([&] { return received.size() == 2 * sent; }, [&] { client.Poll(); }));
    for (std::size_t i = 0; i < sent; ++i) {
        EXPECT_EQ(received[2 * i], "P:s:" + std::to_string(i));
        EXPECT_EQ(received[2 * i + 1], "E:e:" + std::to_string(i % 2));
    }
    TKBuildsLarge::Detach(client);
}

// A client that has more waiting than a frame applies merges what it reads:
// a later value of a pin takes the place of the earlier large ones waiting
// (those built beside the frame), so it reads on past its read-ahead's
// bound, holding the latest value of each pin and not every frame, and shows
// the latest once it goes on. A small value keeps its place: every pulse of
// one frame among the large values is shown, in order, with the text it
// went with, and after the large value sent before it. A change of the
// graph keeps its place: no value after it replaces one before it. Story: a client stopped 85 ms of every 100 ms
// stopped reading at 8 MiB of frames it would never show, and its server
// dropped it; merging every value lost the pulses of a Writer's doWrite.
TEST_F(ClusterTransportTest, AClientBehindReadsOnMergingLargeValues) {
    // The large values' size, and the size of the value being built: a
    // small one, or one that keeps the backlog at what a frame applies (every
    // flush then meets a client behind, the pulses' too).
    struct TKCase {
        std::size_t Size;
        std::size_t Head;
    };
    for (const TKCase c : {TKCase{std::size_t{48} << 10, 8}, TKCase{std::size_t{256} << 10, 8},
                           TKCase{std::size_t{48} << 10, TKTCPIPNetwork::KApplyBudget}}) {
        const std::size_t size = c.Size;
        SCOPED_TRACE(testing::Message() << size << " beside " << c.Head);
        TKTCPServer fakeServer;
        std::vector<std::string> received;
        TKBuildsLarge commander{received};
        TKTCPIPNetwork& client = ConnectBuilding(fakeServer, commander);
        ASSERT_FALSE(HasFatalFailure());
        client.ServerLag.Now = [] { return 100.0; };
        auto value = [&](std::int32_t Index) {
            std::string text = "L:a:" + std::to_string(Index) + ":";
            text.resize(size, 'v');
            return text;
        };
        // What was handed out, the values without their filling.
        auto shown = [&] {
            std::vector<std::string> names;
            for (const std::string& payload : received) names.push_back(payload.substr(0, payload.find(":v")));
            return names;
        };
        // A value being built holds everything after it: 8 MiB of large
        // values of one pin with a pulse of pin p (and its text on pin c)
        // every sixteenth, a change of the graph, 8 MiB more, and a value of
        // another pin.
        const std::int32_t half = static_cast<std::int32_t>((std::size_t{8} << 20) / size) + 1;
        std::string head = "L:z:1:";
        head.resize(std::max(head.size(), c.Head), 'v');
        std::vector<std::vector<std::string>> frames = {{head}};
        std::vector<std::string> pulses;
        auto values = [&](std::int32_t From, std::int32_t To) {
            for (std::int32_t i = From; i < To; ++i) {
                frames.push_back({value(i)});
                if (i % 16 != 3) continue;
                const std::string text = "P:c:" + std::to_string(i);
                frames.push_back({text, "P:p:1"});
                frames.push_back({"P:p:0"});
                pulses.insert(pulses.end(), {text, "P:p:1", "P:p:0"});
            }
        };
        values(0, half);
        frames.push_back({"node"});
        values(half, 2 * half);
        frames.push_back({"P:b:1"});
        std::int32_t sequence = 2;
        const std::string bytes = ServerFrames(frames, sequence);
        fakeServer.SendBufferToAll(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        std::size_t held = 0;
        ASSERT_TRUE(WaitUntil([&] { return client.LastReceivedSequence == sequence - 1; },
                              [&] {
                                  client.Poll();
                                  held = std::max(held, client.HeldBytes());
                              }))
            << "read up to " << client.LastReceivedSequence << " of " << sequence - 1;
        EXPECT_TRUE(received.empty());
        // Beside what a frame applies, the large value each pulse came after
        // is kept.
        const std::size_t keptForPulses = pulses.size() / 3;
        EXPECT_LE(held, TKTCPIPNetwork::KReadAheadLimit + c.Head + (keptForPulses + 2) * size);
        EXPECT_LE(client.BacklogBytes(), TKTCPIPNetwork::KApplyBudget + c.Head + (keptForPulses + 2) * size);
        commander.Built = true;
        // What waits goes on in order: the value being built, then of the
        // values before the change of the graph at most what a frame applies
        // was kept beside the latest, and so after it; the last ones shown
        // are the server's latest.
        ASSERT_TRUE(WaitUntil([&] { return client.BacklogBytes() == 0 && client.ReadyCount() == 0; },
                              [&] { client.Poll(); }));
        const std::vector<std::string> names = shown();
        const auto node = std::find(names.begin(), names.end(), "node");
        ASSERT_NE(node, names.end());
        ASSERT_GE(names.size(), 5u);
        EXPECT_EQ(names.front(), "L:z:1");
        EXPECT_EQ(names.back(), "P:b:1");
        std::vector<std::string> small;
        std::vector<std::int32_t> before, after;
        for (auto name = names.begin() + 1; name != names.end() - 1; ++name) {
            if (name == node) continue;
            if (name->compare(0, 2, "P:") == 0) {
                small.push_back(*name);
                // The text of a pulse meets the large value sent before it.
                if (name->compare(0, 4, "P:c:") == 0) {
                    const std::vector<std::int32_t>& shownBefore = name < node ? before : after;
                    ASSERT_FALSE(shownBefore.empty()) << *name;
                    EXPECT_EQ(shownBefore.back(), std::stoi(name->substr(4))) << *name;
                }
                continue;
            }
            (name < node ? before : after).push_back(std::stoi(name->substr(4)));
        }
        EXPECT_EQ(small, pulses);
        ASSERT_FALSE(before.empty());
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(before.back(), half - 1);
        EXPECT_EQ(after.back(), 2 * half - 1);
        const std::size_t kept = TKTCPIPNetwork::KApplyBudget / size + 2 + keptForPulses;
        EXPECT_LE(before.size(), kept);
        EXPECT_LE(after.size(), kept);
        EXPECT_TRUE(std::is_sorted(before.begin(), before.end()));
        EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
        EXPECT_LT(before.back(), after.front());
        TKBuildsLarge::Detach(client);
        Clients.clear();
        ClientReceived.clear();
        DrainPosted();
    }
}

// A payload of many megabytes grows the client's tail and its store of
// flushed payloads; that storage goes with the side worker once the payload
// is handed out, not with a frame.
TEST_F(ClusterTransportTest, AClientLeavesALargePayloadsBuffersToTheWorker) {
    using test::TKThreadAllocations;
    if (!TKThreadAllocations::Available()) GTEST_SKIP() << "no allocation hooks in this build";
    TKTCPServer fakeServer;
    TKTCPIPNetwork& client = ConnectToFake(fakeServer);
    std::vector<std::int32_t> sizes;
    // A receiver may hold the payload's bytes instead of copying them.
    std::shared_ptr<const void> held;
    const char* heldBytes = nullptr;
    client.OnReceive = [&](std::int32_t, const void* Payload, std::int32_t Size) {
        sizes.push_back(Size);
        if (sizes.size() == 1) {
            held = client.HoldReceived();
            heldBytes = static_cast<const char*>(Payload);
        }
    };
    std::string big(std::size_t{8} << 20, 'b');
    big[12345] = 'x';
    const std::string frames =
        BuildFrame(1, 0, KFrameData, big.data(), static_cast<std::int32_t>(big.size())) +
        BuildFrame(1, 1, KFrameFlush, nullptr, 0) + BuildFrame(1, 2, KFrameData, "p", 1) +
        BuildFrame(1, 3, KFrameFlush, nullptr, 0);
    fakeServer.SendBufferToAll(frames.data(), static_cast<std::int32_t>(frames.size()));
    std::int32_t polls = 0;
    while (sizes.size() < 2 && polls < 100000) {
        TKThreadAllocations frame;
        client.Poll();
        ++polls;
        EXPECT_LT(frame.LargestFreed(), big.size() / 2) << "poll " << polls;
        if (sizes.size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int poll = 0; poll < 3; ++poll) {
        TKThreadAllocations frame;
        client.Poll();
        EXPECT_LT(frame.LargestFreed(), big.size() / 2);
    }
    EXPECT_EQ(sizes, (std::vector<std::int32_t>{static_cast<std::int32_t>(big.size()), 1}));
    // What came after it went elsewhere.
    ASSERT_TRUE(held);
    EXPECT_TRUE(std::string_view(heldBytes, big.size()) == big);
}

// A frame of more than 1400 bytes for all clients goes by TCP; a server may
// still send the flush after it as a datagram (this program's server sends
// it by TCP behind it). While the side worker still reads such a frame, the
// datagrams that came after it wait: a flush parsed first would leave the
// frame for the next flush.
TEST_F(ClusterTransportTest, DatagramsWaitForTheFramesReadBesideTheFrame) {
    TKTCPServer fake;
    TKTCPIPNetwork& client = ConnectToFake(fake);
    std::vector<std::string>& received = ClientReceived.back().Payloads;
    ASSERT_NO_FATAL_FAILURE(GiveId(fake, client));
    const TKSocket serverHost = nettest::DatagramFrom("127.0.0.1");
    std::int32_t sequence = 2;
    for (const std::size_t size : {std::size_t{200} << 10, std::size_t{4} << 20}) {
        SCOPED_TRACE(size);
        received.clear();
        const std::string big(size, 'b');
        const std::string frame =
            BuildFrame(9999, sequence++, KFrameData, big.data(), static_cast<std::int32_t>(size));
        const std::int64_t queued = client.TCPClient->Queue.GetBytes();
        fake.SendBufferToAll(frame.data(), static_cast<std::int32_t>(frame.size()));
        nettest::SendDatagram(serverHost, "127.0.0.1", 3333, BuildFrame(9999, sequence++, KFrameFlush, nullptr, 0));
        // Both are there before the client's first look.
        ASSERT_TRUE(WaitUntil([&] {
            return client.TCPClient->Queue.GetBytes() >= queued + static_cast<std::int64_t>(frame.size()) &&
                   client.UDPListener->Queue.GetCount() == 1;
        }));
        ASSERT_TRUE(WaitUntil([&] { return received.size() == 1; }, [&] { client.Poll(); }));
        EXPECT_TRUE(received.front() == big);
        EXPECT_EQ(client.DeferredCount(), 0u);
    }
}

// While the side worker read a large frame, the client held every datagram:
// a server streaming large values by TCP without a pause kept its ticks,
// flushes and pings (datagrams) from the patch for seconds. A datagram now
// waits only for the frames of the stream the server built before it; those
// it built before the large frame are heard while it still comes.
TEST_F(ClusterTransportTest, DatagramsWaitOnlyForTheStreamFramesBuiltBeforeThem) {
    TKTCPServer fake;
    TKTCPIPNetwork& client = ConnectToFake(fake);
    std::vector<std::string>& received = ClientReceived.back().Payloads;
    ASSERT_NO_FATAL_FAILURE(GiveId(fake, client));
    const std::string big(std::size_t{1} << 20, 'B');
    const std::string large = BuildFrame(1, 5, KFrameData, big.data(), static_cast<std::int32_t>(big.size()));
    // The large frame all but its last bytes: the worker reads it.
    fake.SendBufferToAll(large.data(), static_cast<std::int32_t>(large.size() - 10));
    ASSERT_TRUE(WaitUntil([&] { return client.ReadingBeside(); }, [&] { client.Poll(); }));
    const TKSocket serverHost = nettest::DatagramFrom("127.0.0.1");
    // Built before the large frame: heard at once.
    nettest::SendDatagram(serverHost, "127.0.0.1", 3333, BuildFrame(9999, 3, KFrameData, "tick 3", 6));
    nettest::SendDatagram(serverHost, "127.0.0.1", 3333, BuildFrame(9999, 4, KFrameFlush, nullptr, 0));
    ASSERT_TRUE(WaitUntil([&] { return received.size() == 2; }, [&] { client.Poll(); }));
    EXPECT_EQ(received.back(), "tick 3");
    EXPECT_TRUE(client.ReadingBeside());
    // Built after it: they wait for it, and come behind it.
    nettest::SendDatagram(serverHost, "127.0.0.1", 3333, BuildFrame(9999, 6, KFrameData, "tick 6", 6));
    nettest::SendDatagram(serverHost, "127.0.0.1", 3333, BuildFrame(9999, 7, KFrameFlush, nullptr, 0));
    ASSERT_TRUE(WaitUntil([&] { return client.UDPListener->Queue.GetCount() == 2; }));
    for (int i = 0; i < 20; ++i) client.Poll();
    EXPECT_EQ(received.size(), 2u);
    // The first waits taken out, the one after it in the listener's queue.
    EXPECT_EQ(client.UDPListener->Queue.GetCount(), 1);
    fake.SendBufferToAll(large.data() + large.size() - 10, 10);
    ASSERT_TRUE(WaitUntil([&] { return received.size() == 4; }, [&] { client.Poll(); }));
    EXPECT_TRUE(received[2] == big);
    EXPECT_EQ(received[3], "tick 6");
}

// Datagrams that come while a value is built beside the frame are read and
// wait their turn. Story: the parse of each datagram after one whose flush
// handed out a payload the commander took over stopped at once (the budget
// of a poll ended with it), and the datagram was dropped unread: a server's
// next values and flushes were lost.
TEST_F(ClusterTransportTest, DatagramsAreHeardWhileAValueIsBuilt) {
    TKTCPServer fake;
    std::vector<std::string> received;
    TKBuildsLarge commander{received};
    TKTCPIPNetwork& client = ConnectBuilding(fake, commander);
    ASSERT_FALSE(HasFatalFailure());
    const TKSocket serverHost = nettest::DatagramFrom("127.0.0.1");
    nettest::SendDatagram(serverHost, "127.0.0.1", 3333, BuildFrame(9999, 2, KFrameData, "L:b:1", 5));
    nettest::SendDatagram(serverHost, "127.0.0.1", 3333, BuildFrame(9999, 3, KFrameFlush, nullptr, 0));
    nettest::SendDatagram(serverHost, "127.0.0.1", 3333, BuildFrame(9999, 4, KFrameData, "P:t:1", 5));
    nettest::SendDatagram(serverHost, "127.0.0.1", 3333, BuildFrame(9999, 5, KFrameFlush, nullptr, 0));
    ASSERT_TRUE(WaitUntil([&] { return client.UDPListener->Queue.GetCount() == 4; }));
    client.Poll();
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(client.LastReceivedSequence, 5);
    commander.Built = true;
    client.Poll();
    EXPECT_EQ(received, (std::vector<std::string>{"L:b:1", "P:t:1"}));
    TKBuildsLarge::Detach(client);
}

// A payload of many megabytes came into the client's tail 16 MB a frame,
// into storage first touched there (a page fault a page: 0.1-0.3 s a frame on
// a virtual machine), and was then copied whole into the store of payloads:
// 0.4-1.4 s per 10 frames while it came. The side worker reads such a frame
// now into storage made once for it, and the frame takes the payload over
// with its block. Judged by what each poll allocates and frees on the frame's
// thread, and by the process's peak heap against the payload's size.
TEST_F(ClusterTransportTest, ALargePayloadCostsTheClientsFrameBoundedWork) {
    using test::TKPeakMemory;
    using test::TKThreadAllocations;
    if (!TKThreadAllocations::Available() || !TKPeakMemory::Available())
        GTEST_SKIP() << "no allocation hooks in this build";
    for (const std::size_t size : {std::size_t{1} << 20, (std::size_t{40} << 20) + 3}) {
        SCOPED_TRACE(size);
        const TKSocket listener = nettest::ListenOn("127.0.0.1", 3333);
        ASSERT_TRUE(listener.Valid());
        TKTCPIPNetwork& client = MakeClient("127.0.0.2");
        ASSERT_TRUE(WaitUntil([&] { return WaitSocket(listener.Fd(), -1, 0) == TKWaitResult::wrReady; },
                              [&] { client.Poll(); }));
        const TKSocket peer(::accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(peer.Valid());
        ASSERT_TRUE(WaitUntil([&] { return client.LocalMachine->Connected; }, [&] { client.Poll(); }));
        std::string big(size, 'b');
        big[size / 2] = 'x';
        const std::string frames =
            BuildFrame(1, 0, KFrameData, "id", 2) + BuildFrame(1, 1, KFrameFlush, nullptr, 0) +
            BuildFrame(1, 2, KFrameData, big.data(), static_cast<std::int32_t>(size)) +
            BuildFrame(1, 3, KFrameData, "after", 5) + BuildFrame(1, 4, KFrameFlush, nullptr, 0);
        std::vector<std::size_t> sizes;
        bool same = false;
        client.OnReceive = [&](std::int32_t, const void* Payload, std::int32_t Size) {
            sizes.push_back(static_cast<std::size_t>(Size));
            if (sizes.size() == 2) same = std::string_view(static_cast<const char*>(Payload), size) == big;
        };
        const TKPeakMemory peak;
        std::thread sender([&] { SendAll(peer.Fd(), frames.data(), frames.size()); });
        struct TKJoin {
            std::thread& Thread;
            const TKSocket& Socket;
            ~TKJoin() {
                ::shutdown(Socket.Fd(), SHUT_RDWR);
                Thread.join();
            }
        } join{sender, peer};
        std::int32_t polls = 0;
        while (sizes.size() < 3 && polls < 100000) {
            TKThreadAllocations frame;
            client.Poll();
            ++polls;
            EXPECT_LT(frame.Largest(), std::size_t{256} << 10) << "poll " << polls;
            EXPECT_LT(frame.Bytes(), std::size_t{1} << 20) << "poll " << polls;
            EXPECT_LT(frame.LargestFreed(), std::size_t{256} << 10) << "poll " << polls;
            if (sizes.size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(sizes, (std::vector<std::size_t>{2, size, 5}));
        EXPECT_TRUE(same);
        // The payload once, the half of it its storage last grew from (room
        // is made as the bytes come, never for what a header declares), and
        // what the receive queue holds at most.
        const auto queue = static_cast<std::size_t>(client.TCPClient->Queue.GetByteLimit());
        EXPECT_LT(static_cast<std::size_t>(peak.Bytes()), size + size / 2 + queue + (std::size_t{2} << 20));
        Clients.clear();
        ClientReceived.clear();
        DrainPosted();
    }
}

// Forty clients that each sent all but the last byte of one 64 MiB frame
// took 1.2 GB of the server and more, each tail made the whole frame's room
// and filled, with no bound across connections. All connections' frames
// still arriving share one room now: the connection whose frame would take
// it past its limit is dropped with a warning, the others go on and their
// frames arrive whole.
TEST_F(ClusterTransportTest, UnfinishedFramesOfAllConnectionsShareOneBoundedRoom) {
    TKFrameRoom room(std::size_t{9} << 20);
    const std::vector<std::string> hosts = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    TKTCPIPNetwork& server = MakeServer(hosts);
    server.FrameRoom = &room;
    server.Poll();
    const std::string payload(std::size_t{4} << 20, 'q');
    const std::string frame =
        BuildFrame(0, 0, KFrameData, payload.data(), static_cast<std::int32_t>(payload.size()));
    std::vector<TKSocket> peers;
    for (const std::string& host : hosts) {
        peers.push_back(nettest::ConnectFrom(host, "127.0.0.1", 3333));
        ASSERT_TRUE(peers.back().Valid());
    }
    ASSERT_TRUE(WaitUntil(
        [&] {
            return server.MachineAt(0)->Connected && server.MachineAt(1)->Connected &&
                   server.MachineAt(2)->Connected;
        },
        [&] { server.Poll(); }));
    std::vector<std::thread> senders;
    struct TKJoin {
        std::vector<std::thread>& Threads;
        std::vector<TKSocket>& Sockets;
        ~TKJoin() {
            for (const TKSocket& socket : Sockets) ::shutdown(socket.Fd(), SHUT_RDWR);
            for (std::thread& thread : Threads) thread.join();
        }
    } join{senders, peers};
    for (const TKSocket& peer : peers)
        senders.emplace_back([&frame, fd = peer.Fd()] { SendAll(fd, frame.data(), frame.size() - 1); });
    // The warnings that dropped a connection for want of room.
    auto droppedHosts = [&] {
        std::vector<std::string> found;
        const std::string start = "Network drops the connection to ";
        const std::string reason =
            ": the frames still arriving from all connections would hold more than 9 MB";
        for (const auto& entry : Log.Entries)
            if (entry.second.rfind(start, 0) == 0 && entry.second.find(reason) != std::string::npos)
                found.push_back(entry.second.substr(start.size(), entry.second.find(':') - start.size()));
        return found;
    };
    // Until one was dropped and the others hold all they sent.
    std::vector<bool> refused(peers.size(), false);
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::size_t done = 0;
            for (std::size_t i = 0; i < peers.size(); ++i) {
                const auto machine = static_cast<std::int32_t>(i);
                refused[i] = !server.MachineAt(machine)->Connected;
                done += refused[i] ? 1 : 0;
            }
            return done >= 1 && room.Held() >= 2 * frame.size() - 2;
        },
        [&] {
            server.Poll();
            EXPECT_LE(room.Held(), room.Limit);
        }));
    const std::vector<std::string> droppedNow = droppedHosts();
    ASSERT_EQ(droppedNow.size(), 1u);
    const auto refusedAt =
        static_cast<std::size_t>(std::find(refused.begin(), refused.end(), true) - refused.begin());
    ASSERT_LT(refusedAt, hosts.size());
    EXPECT_EQ(droppedNow.front(), hosts[refusedAt]);
    // The others complete their frames.
    for (std::size_t i = 0; i < peers.size(); ++i)
        if (!refused[i]) ASSERT_TRUE(SendAll(peers[i].Fd(), frame.data() + frame.size() - 1, 1));
    ASSERT_TRUE(WaitUntil([&] { return ServerReceived.Payloads.size() == 2; },
                          [&] {
                              server.Poll();
                              EXPECT_LE(room.Held(), room.Limit);
                          }));
    for (const std::string& received : ServerReceived.Payloads) EXPECT_TRUE(received == payload);
    EXPECT_LT(room.Held(), std::size_t{1} << 20);
}

// Story: the server counted a client's bytes against the frame's budget only
// once they made a whole frame. Pieces of frames still arriving went into the
// tails uncounted, as much as every client's queue held, in one frame: forty
// clients that each sent most of a 64 MiB frame had a frame copy and grow
// 40 MB of tails, and on a busy machine the server made no frame for seconds.
// Bounded to the poll's budget, each poll still copied 4 MB of them into
// tails it grew: fresh pages, 30 to 250 ms of the frame thread a poll on a
// paravirtualised host. A frame larger than KReadBesideAbove is read beside
// the frame now: the side worker takes such a stream from the queue, the poll
// copies none of its pieces, and the frames still come whole, in order.
TEST_F(ClusterTransportTest, PiecesOfLargeFramesStillArrivingAreReadBesideThePoll) {
    TKFrameRoom room(std::size_t{128} << 20);
    std::vector<std::string> hosts;
    for (int i = 2; i < 10; ++i) hosts.push_back("127.0.0." + std::to_string(i));
    TKTCPIPNetwork& server = MakeServer(hosts);
    server.FrameRoom = &room;
    ASSERT_TRUE(WaitUntil([&] { return server.TCPListener->GetActive(); }, [&] { server.Poll(); }));
    std::vector<TKSocket> peers;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        peers.push_back(nettest::ConnectFrom(hosts[i], "127.0.0.1", 3333));
        ASSERT_TRUE(peers.back().Valid());
    }
    ASSERT_TRUE(WaitUntil([&] { return server.TCPListener->GetConnectionCount() == 8; }, [&] { server.Poll(); }));
    // All but the last byte of a frame of 8 MiB from each: more than a queue holds.
    const std::string payload(std::size_t{8} << 20, 'u');
    const std::string frame =
        BuildFrame(0, 0, KFrameData, payload.data(), static_cast<std::int32_t>(payload.size()));
    std::vector<std::thread> senders;
    struct TKJoin {
        std::vector<std::thread>& Threads;
        std::vector<TKSocket>& Sockets;
        ~TKJoin() {
            for (const TKSocket& socket : Sockets) ::shutdown(socket.Fd(), SHUT_RDWR);
            for (std::thread& thread : Threads) thread.join();
        }
    } join{senders, peers};
    std::atomic<std::size_t> sent{0};
    for (const TKSocket& peer : peers)
        senders.emplace_back([&frame, &sent, fd = peer.Fd()] {
            if (SendAll(fd, frame.data(), frame.size() - 1)) ++sent;
        });
    auto tails = [&] {
        std::size_t bytes = 0;
        for (const auto& connection : server.TCPListener->GetConnections()) bytes += connection->Tail.size();
        return bytes;
    };
    // Every frame but its last byte came, held by the worker: no poll left a
    // piece in a tail (at most a header not yet whole).
    const std::size_t whole = hosts.size() * (frame.size() - 1);
    ASSERT_TRUE(WaitUntil([&] { return sent == hosts.size() && room.Held() >= whole; },
                          [&] {
                              server.Poll();
                              EXPECT_LE(tails(), hosts.size() * static_cast<std::size_t>(KFrameOverhead));
                          }))
        << room.Held() << " bytes held of " << whole;
    for (const TKSocket& peer : peers) ASSERT_TRUE(SendAll(peer.Fd(), frame.data() + frame.size() - 1, 1));
    ASSERT_TRUE(WaitUntil([&] { return ServerReceived.Payloads.size() == hosts.size(); }, [&] { server.Poll(); }));
    for (const std::string& received : ServerReceived.Payloads) EXPECT_TRUE(received == payload);
    // The streams came back to the frame, and the room is free again.
    ASSERT_TRUE(WaitUntil([&] { return room.Held() == 0; }, [&] { server.Poll(); })) << room.Held();
}

// The server applied what a client sent as it parsed it, up to the whole
// receive queue (16 MB) of each client in one frame. It takes about the
// apply budget of each client a frame now; the rest waits in the socket and
// comes in order in the frames after.
TEST_F(ClusterTransportTest, TheServerAppliesAClientsPayloadsWithinABudgetPerFrame) {
    TKTCPIPNetwork& server = MakeServer({"127.0.0.2"});
    TKTCPIPNetwork& client = MakeClient("127.0.0.2");
    Connect(client, 0);
    const std::size_t budget = TKTCPIPNetwork::KApplyBudget;
    const std::int32_t size = 256 * 1024 - 3;
    const std::int32_t count = static_cast<std::int32_t>(3 * budget / static_cast<std::size_t>(size));
    client.TCPClient->SendQueueLimit = std::size_t{64} << 20;
    for (std::int32_t i = 0; i < count; ++i) {
        std::string payload(static_cast<std::size_t>(size), 'p');
        payload.replace(0, 4, std::to_string(1000 + i));
        client.SendTo(1, payload.data(), size);
    }
    TKThreadQueue& queue = server.TCPListener->GetConnection(0)->Queue;
    // The server reads ahead only so much of a client (the rest waits in the socket).
    ASSERT_TRUE(WaitUntil([&] { return !queue.HasRoom(); }));
    std::vector<std::string>& received = ServerReceived.Payloads;
    std::int32_t polls = 0;
    while (received.size() < static_cast<std::size_t>(count) && polls < 1000) {
        const std::size_t before = received.size();
        server.Poll();
        ++polls;
        std::size_t bytes = 0;
        for (std::size_t i = before; i < received.size(); ++i) bytes += received[i].size();
        EXPECT_LE(bytes, budget + 2 * static_cast<std::size_t>(size)) << "poll " << polls;
        if (received.size() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(received.size(), static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i)
        EXPECT_EQ(received[static_cast<std::size_t>(i)].substr(0, 4), std::to_string(1000 + i));
    EXPECT_GE(polls, 3);
}

// With the same key on both sides a connection proves it before anything
// else counts; then frames go as before (those for all clients by TCP).
TEST_F(ClusterTransportTest, ASharedKeyIsProvedBeforeAnyFrameCounts) {
    TKTCPIPNetwork& server = MakeServer({"127.0.0.2"});
    server.Key = "shared secret";
    TKTCPIPNetwork& client = MakeClient("127.0.0.2");
    client.Key = "shared secret";
    Connect(client, 0);
    ASSERT_TRUE(WaitUntil([&] { return client.ServerProven(); }, [&] { PollAll(); }));
    EXPECT_TRUE(Log.Has(cmlMessage, "Network knows that the server proved the shared key"));
    ASSERT_TRUE(WaitUntil(
        [&] { return Log.Has(cmlMessage, "Network knows that host 127.0.0.2 proved the shared key"); },
        [&] { PollAll(); }));
    ConnectWithId(client, 0);
    std::vector<std::string>& received = ClientReceived[0].Payloads;
    received.clear();
    server.Poll();
    server.SendToAll("to all", 6, false);
    server.Flush();
    ASSERT_TRUE(WaitUntil([&] { return received.size() == 1; }, [&] { client.Poll(); }));
    EXPECT_EQ(received.front(), "to all");
    client.SendTo(1, "up", 2);
    ASSERT_TRUE(WaitUntil([&] { return ServerReceived.Payloads.size() == 1; }, [&] { server.Poll(); }));
    EXPECT_EQ(ServerReceived.Payloads.front(), "up");
}

// A peer without the key, or with another one, is refused by the side that
// has one: its frames never reach the commander and its connection closes.
TEST_F(ClusterTransportTest, APeerThatCannotProveTheKeyIsRefused) {
    const std::string refusedServer = "Network refuses server 127.0.0.1: it did not prove the shared key";
    const std::string refusedHost = "Network refuses host 127.0.0.2: it did not prove the shared key";
    const struct {
        const char* Name;
        const char* ServerKey;
        const char* ClientKey;
        std::string Refusal;
    } cases[] = {
        {"different keys", "one key", "another key", refusedServer},
        {"only the server has one", "one key", "", refusedHost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Log.Entries.clear();
        TKTCPIPNetwork& server = MakeServer({"127.0.0.2"});
        server.Key = c.ServerKey;
        TKTCPIPNetwork& client = MakeClient("127.0.0.2");
        client.Key = c.ClientKey;
        ASSERT_TRUE(WaitUntil([&] { return client.LocalMachine->Connected; }, [&] { PollAll(); }));
        // A client without a key says something of its own: its ping.
        for (std::int32_t flush = 0; flush < TKTCPIPNetwork::KPingEvery; ++flush) client.Flush();
        ASSERT_TRUE(WaitUntil([&] { return Log.Has(cmlWarning, c.Refusal); }, [&] { PollAll(); }));
        EXPECT_FALSE(server.MachineAt(0)->Connected);
        EXPECT_FALSE(client.ServerProven());
        server.Poll();
        server.SendTo(1, "secret graph", 12);
        server.SendToAll("secret value", 12, true);
        server.Flush();
        PollAll();
        EXPECT_TRUE(ServerReceived.Payloads.empty());
        EXPECT_TRUE(ClientReceived.back().Payloads.empty());
        Clients.clear();
        ClientReceived.clear();
        Server.reset();
        DrainPosted();
    }
}

// A machine that answers as the server without the key: whatever it sends,
// the client takes nothing, says why and closes the connection.
TEST_F(ClusterTransportTest, AClientWithAKeyTakesNothingFromAServerWithout) {
    TKTCPServer rogue;
    TKTCPIPNetwork& client =
        ConnectToFake(rogue, [](TKTCPIPNetwork& Client) { Client.Key = "shared secret"; });
    const std::string frames =
        BuildFrame(1, 0, KFrameData, "create", 6) + BuildFrame(9999, 1, KFrameFlush, nullptr, 0);
    rogue.SendBufferToAll(frames.data(), static_cast<std::int32_t>(frames.size()));
    ASSERT_TRUE(WaitUntil([&] { return !client.LocalMachine->Connected; }, [&] { client.Poll(); }));
    EXPECT_TRUE(Log.Has(cmlWarning, "Network refuses server 127.0.0.1: it did not prove the shared key"));
    EXPECT_TRUE(ClientReceived.back().Payloads.empty());
    EXPECT_EQ(client.DeferredCount(), 0u);
    EXPECT_EQ(client.LocalMachine->MachineID, 0);
}

}  // namespace
}  // namespace zarn

namespace zarn {
namespace {

// Story: each 28-byte request for the graph was answered with a whole dump
// sent in the frame, and a client's budget of bytes let about 150,000 of them
// through a frame: a few clients that repeated the request (or a ping) held
// the server without a frame for as long as they went on. Now the frame
// parses a bounded number of frames of all clients together, the requests of
// one client in a frame give one dump, and a client that asks while its last
// dump is on its way gets the next only after it. Judged by counts per poll.
TEST_F(ClusterTransportTest, RepeatedRequestsCostTheServerBoundedWorkPerFrame) {
    const std::int32_t kRequests = 20000;
    const std::size_t kFramesPerPoll =
        TKTCPIPNetwork::KServerPollBudget / TKTCPIPNetwork::KServerFrameWork + 1;
    const std::vector<std::string> hosts = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
    const auto requestDump = EncodeFourInts(cmgncRequestDump, 0, 0, 0, 0);
    const struct {
        const char* Name;
        std::int32_t Kind;
        std::size_t Peers;
    } cases[] = {
        {"one client asking for the graph", KFrameData, 1},
        {"three clients asking for the graph", KFrameData, 3},
        {"three clients pinging", KFramePing, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TKTCPIPNetwork& server = MakeServer(hosts);
        // An empty graph: each dump is one clear graph packet.
        auto commander = std::make_unique<TKServerCommander>(&server);
        ASSERT_TRUE(WaitUntil([&] { return server.TCPListener->GetActive(); }, [&] { server.Poll(); }));
        std::vector<TKSocket> peers;
        for (std::size_t i = 0; i < c.Peers; ++i) {
            peers.push_back(nettest::ConnectFrom(hosts[i], "127.0.0.1", 3333));
            ASSERT_TRUE(peers.back().Valid());
            ASSERT_TRUE(WaitUntil([&] { return server.MachineAt(static_cast<std::int32_t>(i))->Connected; },
                                  [&] { server.Poll(); }));
        }
        std::string flood;
        for (std::int32_t i = 0; i < kRequests; ++i)
            AppendFrame(flood, 1, i, c.Kind, c.Kind == KFrameData ? requestDump.data() : nullptr,
                        c.Kind == KFrameData ? 4 : 0);
        for (TKSocket& peer : peers)
            for (std::size_t sent = 0; sent < flood.size();) {
                const ssize_t n = ::send(peer.Fd(), flood.data() + sent, flood.size() - sent, MSG_NOSIGNAL);
                ASSERT_GT(n, 0);
                sent += static_cast<std::size_t>(n);
            }

        // Frame by frame, as the network phase runs them: poll, the
        // commander's dumps, flush.
        const std::int64_t expected =
            static_cast<std::int64_t>(kRequests) * static_cast<std::int64_t>(c.Peers);
        const std::int32_t receivedBefore = server.FramesReceived;
        std::size_t polls = 0;
        std::size_t mostFrames = 0;
        std::size_t mostDumps = 0;
        std::size_t dumps = 0;
        ASSERT_TRUE(WaitUntil([&] { return server.FramesReceived - receivedBefore == expected; },
                              [&] {
                                  const std::int32_t received = server.FramesReceived;
                                  server.Poll();
                                  const std::int32_t sent = server.FramesSent;
                                  commander->SendWantedDumps();
                                  const auto started = static_cast<std::size_t>(server.FramesSent - sent);
                                  server.Flush();
                                  ++polls;
                                  dumps += started;
                                  mostDumps = std::max(mostDumps, started);
                                  mostFrames = std::max(
                                      mostFrames, static_cast<std::size_t>(server.FramesReceived - received));
                              }));
        EXPECT_LE(mostFrames, kFramesPerPoll);
        EXPECT_LE(mostDumps, c.Peers);
        if (c.Kind == KFrameData) {
            EXPECT_GE(dumps, c.Peers);
        } else {
            EXPECT_EQ(dumps, 0u);
        }
        // What each client got reads as a stream of whole frames addressed
        // to it: clear graph packets, flushes, pings and timestamps.
        for (std::size_t i = 0; i < c.Peers && c.Kind == KFrameData; ++i) {
            SCOPED_TRACE(hosts[i]);
            struct TKSink : IKFrameSink {
                void FrameMachineID(std::int32_t ID) override { IDs.push_back(ID); }
                void FrameTaken(std::int32_t, std::int32_t) override {}
                void FrameData(std::int32_t, const std::uint8_t* Payload, std::int32_t Size) override {
                    Commands.push_back(Size >= 4 ? Payload[0] : -1);
                }
                void FrameFlush(std::int32_t) override {}
                std::vector<std::int32_t> IDs, Commands;
            } sink;
            std::string stream;
            TKFrameParse parse;
            ASSERT_TRUE(WaitUntil([&] {
                char buffer[65536];
                const ssize_t n = ::recv(peers[i].Fd(), buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) stream.append(buffer, static_cast<std::size_t>(n));
                parse = ParseFrameChunk(sink, 0, stream, nullptr, 0);
                return parse.Corrupt ||
                       std::count(sink.Commands.begin(), sink.Commands.end(), cmgncClearGraph) > 0;
            }));
            EXPECT_FALSE(parse.Corrupt);
            for (const std::int32_t id : sink.IDs) EXPECT_EQ(id, static_cast<std::int32_t>(i + 1));
            for (const std::int32_t command : sink.Commands)
                EXPECT_TRUE(command == cmgncClearGraph || command == cmgncTimestamp) << command;
        }
        peers.clear();
        commander.reset();
        Server.reset();
        DrainPosted();
    }
}

}  // namespace
}  // namespace zarn
