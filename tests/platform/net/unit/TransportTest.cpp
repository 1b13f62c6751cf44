// The TCP and UDP classes over loopback, inside the test's own namespace.
#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../../core/LogCapture.h"
#include "../HeldLookup.h"
#include "../NetTestSupport.h"
#include "platform/net/Addresses.h"
#include "platform/net/SocketLoop.h"
#include "platform/net/TcpClient.h"
#include "platform/net/TcpServer.h"
#include "platform/net/Udp.h"
#include "utils/Format.h"
#include "utils/Errors.h"

namespace zarn {
namespace {

using nettest::WaitUntil;

constexpr std::uint16_t KPort = 4444;

std::string PopText(TKThreadQueue& Queue) {
    void* block = nullptr;
    std::int32_t length = -1;
    EXPECT_EQ(Queue.Pop(block, length), 0);
    std::string text(static_cast<const char*>(block), static_cast<std::size_t>(length));
    FreeQueueBlock(block);
    return text;
}

TEST(TransportTest, ListenerTrimsALineEndOnlyWhenAsked) {
    struct {
        bool Trim;
        std::string Sent;
        std::string Queued;
    } cases[] = {
        {true, "hello\r\n", "hello"}, {true, "\r\n", ""},  {true, "x", "x"},
        {true, "a\r\nb", "a\r\nb"},   {false, "hello\r\n", "hello\r\n"}, {false, "\r\n", "\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sent);
        TKTCPServer server;
        server.TrimLineEnd = c.Trim;
        server.SetPort(KPort, true);
        ASSERT_TRUE(server.GetActive()) << server.StatusText;
        EXPECT_EQ(server.StatusText, "ok");
        const TKSocket peer = nettest::ConnectFrom("", "127.0.0.1", KPort);
        ASSERT_TRUE(peer.Valid());
        ASSERT_TRUE(SendAll(peer.Fd(), c.Sent.data(), c.Sent.size()));
        ASSERT_TRUE(WaitUntil([&] {
            auto connection = server.GetConnection(0);
            return connection && connection->Queue.GetCount() == 1;
        }));
        EXPECT_EQ(PopText(server.GetConnection(0)->Queue), c.Queued);
    }
}

TEST(TransportTest, SetPortWithTheCurrentPortDoesNotActivate) {
    TKTCPServer server;
    server.SetPort(KPort, false);
    EXPECT_FALSE(server.GetActive());
    server.SetPort(KPort, true);
    EXPECT_FALSE(server.GetActive());
    server.SetPort(KPort + 1, true);
    EXPECT_TRUE(server.GetActive());
    EXPECT_EQ(server.GetListeningPort(), KPort + 1);
}

TEST(TransportTest, ListenerOnATakenPortIsDisabled) {
    TKTCPServer first, second;
    first.SetPort(KPort, true);
    ASSERT_TRUE(first.GetActive());
    // SO_REUSEADDR does not let two listeners share a port.
    second.SetPort(KPort, true);
    EXPECT_FALSE(second.GetActive());
    EXPECT_EQ(second.StatusText, "server is disabled");
}

TEST(TransportTest, ClientAddressIsValidForPortsOneTo65535WithAHost) {
    struct {
        const char* Host;
        std::int32_t Port;
        bool Valid;
    } cases[] = {{"h", 0, false},    {"h", 1, true},      {"h", 65385, true}, {"h", 65386, true},
                 {"h", 65535, true}, {"h", 65536, false}, {"h", -1, false},   {"", 80, false}};
    for (const auto& c : cases) {
        TKTCPClient client;
        client.SetHostAndPort(c.Host, c.Port);
        EXPECT_EQ(client.HasValidAddress(), c.Valid) << c.Host << ":" << c.Port;
    }
}

TEST(TransportTest, AddressTexts) {
    EXPECT_EQ(TextToAddress("10.0.0.2"), 10u * 16777216u + 2u);
    EXPECT_EQ(TextToAddress("192.168.1.20"), 0xC0A80114u);
    EXPECT_EQ(TextToAddress("localhost"), 0u);
    EXPECT_EQ(TextToAddress("1.2.3"), 0u);
    EXPECT_THROW(TextToAddress("a.b.c.d"), EKError);
    std::string text;
    AddressToText(htonl(TextToAddress("10.0.0.2")), text);
    EXPECT_EQ(text, "10.0.0.2");
    // Inside the namespace only loopback exists: the host entry's address or 0.
    GetLocalAddressText(text);
    EXPECT_FALSE(text.empty());
}

TEST(TransportTest, DatagramsKeepTheirSenderAndReadAsText) {
    TKUDPServer server(KPort);
    ASSERT_TRUE(server.GetActive()) << server.StatusText;
    const TKSocket sender = nettest::DatagramFrom("127.0.0.3");
    for (const char* text : {"a", "b"}) nettest::SendDatagram(sender, "127.0.0.1", KPort, text);
    ASSERT_TRUE(WaitUntil([&] { return server.Queue.GetCount() == 2; }));
    void* block = nullptr;
    std::int32_t length = 0;
    std::uint64_t from = 0;
    EXPECT_EQ(server.PopReceived(block, length, false, &from), 2);
    EXPECT_EQ(std::string(static_cast<const char*>(block), static_cast<std::size_t>(length)), "a");
    EXPECT_EQ(DatagramSenderText(from), "127.0.0.3");
    FreeQueueBlock(block);

    struct {
        bool LastOnly;
        const char* Expected;
    } cases[] = {{true, "b,"}, {false, "a,b,"}};
    for (const auto& c : cases) {
        server.Queue.Clear();
        for (const char* text : {"a", "b"}) nettest::SendDatagram(sender, "127.0.0.1", KPort, text);
        ASSERT_TRUE(WaitUntil([&] { return server.Queue.GetCount() == 2; }));
        std::string text;
        EXPECT_EQ(server.ReceiveText(text, ",", c.LastOnly), 2);
        EXPECT_EQ(text, c.Expected);
    }
}

TEST(TransportTest, BroadcastReachesEveryListenerSharingThePort) {
    TKUDPServer first(KPort, true), second(KPort, true);
    ASSERT_TRUE(first.GetActive() && second.GetActive());
    TKUDPClient sender;
    sender.SetHost("127.255.255.255");
    sender.SetPort(KPort);
    ASSERT_TRUE(sender.SendBuffer("frame", 5));
    ASSERT_TRUE(WaitUntil([&] { return first.Queue.GetCount() == 1 && second.Queue.GetCount() == 1; }));
    EXPECT_EQ(PopText(first.Queue), "frame");
    EXPECT_EQ(PopText(second.Queue), "frame");
}

// A connection's queue used to drop the chunk it could not take, which cut a
// byte stream in the middle. Now a full queue stops the reading until the GUI
// thread pops, and every byte arrives in order.
TEST(TransportTest, FullConnectionQueueHoldsTheStreamBackInsteadOfDroppingIt) {
    TKTCPServer server;
    server.TrimLineEnd = false;
    server.ReadSize = 16;  // at most 16 bytes a chunk: 6,000 chunks for 96,000 bytes
    server.SetPort(KPort, true);
    ASSERT_TRUE(server.GetActive());
    const TKSocket peer = nettest::ConnectFrom("", "127.0.0.1", KPort);
    ASSERT_TRUE(peer.Valid());
    std::string sent;
    for (std::int32_t i = 0; i < 6000; ++i) {
        char record[17];
        std::snprintf(record, sizeof record, "%015d;", i);
        sent.append(record, 16);
    }
    std::thread writer([&] { SendAll(peer.Fd(), sent.data(), sent.size()); });
    ASSERT_TRUE(WaitUntil([&] {
        auto connection = server.GetConnection(0);
        return connection && connection->Queue.GetCount() == TKTCPServer::KQueueCapacity;
    }));
    std::string received;
    const auto connection = server.GetConnection(0);
    ASSERT_TRUE(WaitUntil(
        [&] { return received.size() >= sent.size(); },
        [&] {
            EXPECT_LE(connection->Queue.GetCount(), TKTCPServer::KQueueCapacity);
            void* block = nullptr;
            std::int32_t length = 0;
            while (connection->Queue.Pop(block, length) == 0) {
                received.append(static_cast<const char*>(block), static_cast<std::size_t>(length));
                FreeQueueBlock(block);
            }
        }));
    writer.join();
    EXPECT_TRUE(received == sent);
}

// A peer that sent as fast as it could filled a connection's queue up to its
// 5,000 chunks of up to 64 KB each, whatever the GUI thread took. Now the
// reading stops when a read more could pass ReceiveQueueLimit bytes, and the
// stream still arrives whole once the GUI thread takes it.
TEST(TransportTest, AFloodingPeerWaitsInFlowControlNotInMemory) {
    constexpr std::int64_t KLimit = 256 * 1024;
    constexpr std::int32_t KReadSize = 16 * 1024;
    TKTCPServer server;
    server.TrimLineEnd = false;
    server.ReadSize = KReadSize;
    server.ReceiveQueueLimit = KLimit;
    server.SetPort(KPort, true);
    const TKSocket peer = nettest::ConnectFrom("", "127.0.0.1", KPort);
    ASSERT_TRUE(peer.Valid());
    std::string sent(32 << 20, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 % 251);
    std::thread writer([&] { SendAll(peer.Fd(), sent.data(), sent.size()); });
    ASSERT_TRUE(WaitUntil([&] {
        auto connection = server.GetConnection(0);
        return connection && connection->Queue.GetBytes() + KReadSize > KLimit;
    }));
    const auto connection = server.GetConnection(0);
    std::string received;
    std::int64_t most = 0;
    ASSERT_TRUE(WaitUntil(
        [&] { return received.size() >= sent.size(); },
        [&] {
            most = std::max(most, connection->Queue.GetBytes());
            void* block = nullptr;
            std::int32_t length = 0;
            // A few chunks a step: the reader keeps hitting the limit.
            for (int i = 0; i < 4 && connection->Queue.Pop(block, length) == 0; ++i) {
                received.append(static_cast<const char*>(block), static_cast<std::size_t>(length));
                FreeQueueBlock(block);
            }
        }));
    writer.join();
    EXPECT_LE(most, KLimit);
    EXPECT_TRUE(received == sent);
}

// Each connection's queue was bounded, but not all of them together: a
// thousand peers that flood could make a server hold 16 GB. The queues of a
// server's connections now share one bound; past it no connection is read
// until the GUI thread takes some, and every stream still arrives whole.
TEST(TransportTest, FloodingPeersTogetherWaitInFlowControlPastTheServersBound) {
    constexpr std::int64_t KEach = 128 * 1024;
    constexpr std::int64_t KTotal = 256 * 1024;
    constexpr std::int32_t KReadSize = 16 * 1024;
    constexpr int KPeers = 8;
    TKTCPServer server;
    server.TrimLineEnd = false;
    server.ReadSize = KReadSize;
    server.ReceiveQueueLimit = KEach;
    server.TotalReceiveLimit = KTotal;
    server.SetPort(KPort, true);
    std::vector<TKSocket> peers;
    for (int i = 0; i < KPeers; ++i) peers.push_back(nettest::ConnectFrom("", "127.0.0.1", KPort));
    ASSERT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == KPeers; }));
    std::string sent(4 << 20, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 % 251);
    std::vector<std::thread> writers;
    for (const TKSocket& peer : peers)
        writers.emplace_back([&, fd = peer.Fd()] { SendAll(fd, sent.data(), sent.size()); });
    auto queued = [&] {
        std::int64_t bytes = 0;
        for (int i = 0; i < KPeers; ++i)
            if (const auto connection = server.GetConnection(i)) bytes += connection->Queue.GetBytes();
        return bytes;
    };
    ASSERT_TRUE(WaitUntil([&] { return queued() + KReadSize > KTotal; }));
    std::vector<std::string> received(KPeers);
    std::int64_t most = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            return std::all_of(received.begin(), received.end(),
                               [&](const std::string& Text) { return Text.size() >= sent.size(); });
        },
        [&] {
            most = std::max(most, queued());
            for (int i = 0; i < KPeers; ++i) {
                const auto connection = server.GetConnection(i);
                void* block = nullptr;
                std::int32_t length = 0;
                for (int k = 0; k < 2 && connection && connection->Queue.Pop(block, length) == 0; ++k) {
                    received[static_cast<std::size_t>(i)].append(static_cast<const char*>(block),
                                                                 static_cast<std::size_t>(length));
                    FreeQueueBlock(block);
                }
            }
        }));
    for (std::thread& writer : writers) writer.join();
    EXPECT_LE(most, KTotal);
    for (const std::string& text : received) EXPECT_TRUE(text == sent);
}

// A peer that does not read was disconnected once 4 MiB waited for it, but
// any number of such peers each held their 4 MiB. With a bound for all of
// them, the write that would pass it disconnects its peer, and what waits
// for all peers together never passes it.
TEST(TransportTest, WhatWaitsForPeersThatDoNotReadIsBoundedForAllTogether) {
    constexpr std::size_t KTotal = 1u << 20;
    constexpr int KPeers = 3;
    TKTCPServer server;
    server.TotalSendLimit = KTotal;
    server.SetPort(KPort, true);
    std::vector<TKSocket> peers;
    for (int i = 0; i < KPeers; ++i) peers.push_back(nettest::ConnectFrom("", "127.0.0.1", KPort));
    ASSERT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == KPeers; }));
    std::vector<std::shared_ptr<TKTCPConnection>> connections;
    for (int i = 0; i < KPeers; ++i) connections.push_back(server.GetConnection(i));
    const std::string chunk(64 * 1024, 'x');
    std::size_t most = 0;
    bool dropped = false;
    // The kernel's buffers take their share first; 64 MB would pass any of them.
    for (int round = 0; round < 1024 && !dropped; ++round) {
        server.SendBufferToAll(chunk.data(), static_cast<std::int32_t>(chunk.size()));
        std::size_t waiting = 0;
        for (const auto& connection : connections) {
            waiting += connection->Output.PendingBytes();
            dropped = dropped || connection->ClosedHere();
        }
        most = std::max(most, waiting);
    }
    EXPECT_TRUE(dropped);
    EXPECT_LE(most, KTotal);
}

// With the bound for all peers together, the write that passed it
// disconnected its own peer: one that had fallen a little behind lost its
// connection for one that had read nothing for long. Now the peer furthest
// behind goes, with the warning, and the write goes through.
TEST(TransportTest, ThePeerFurthestBehindGoesForTheBoundOfAllTogether) {
    constexpr std::size_t KTotal = 1u << 20;
    TKTCPServer server;
    server.TotalSendLimit = KTotal;
    server.SetPort(KPort, true);
    const TKSocket near = nettest::ConnectFrom("", "127.0.0.1", KPort);
    ASSERT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == 1; }));
    const TKSocket far = nettest::ConnectFrom("", "127.0.0.1", KPort);
    ASSERT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == 2; }));
    const auto nearConnection = server.GetConnection(0), farConnection = server.GetConnection(1);
    const std::string chunk(64 * 1024, 'x');
    // The far peer first: the kernel's buffers, then 700 KB waiting.
    for (int i = 0; i < 4096 && farConnection->Output.PendingBytes() < 700 * 1024; ++i)
        server.SendTo(farConnection, chunk.data(), static_cast<std::int32_t>(chunk.size()));
    ASSERT_GE(farConnection->Output.PendingBytes(), 700u * 1024);
    // The near one until it has a little waiting too, past the bound.
    for (int i = 0; i < 4096 && nearConnection->Output.PendingBytes() < 400 * 1024 && !nearConnection->ClosedHere();
         ++i) {
        server.SendTo(nearConnection, chunk.data(), static_cast<std::int32_t>(chunk.size()));
        EXPECT_LE(nearConnection->Output.PendingBytes() + farConnection->Output.PendingBytes(), KTotal);
    }
    EXPECT_FALSE(nearConnection->ClosedHere());
    EXPECT_GE(nearConnection->Output.PendingBytes(), 400u * 1024);
    EXPECT_TRUE(farConnection->ClosedHere());
    EXPECT_TRUE(WaitUntil([&] { return nettest::PeerClosed(far); }));
}

// A connection's unsent bytes were freed where it ended: megabytes for a peer
// that stopped reading, in the frame that dropped it (a cluster server's
// total drop, its cuts). They go to ReleaseUnsent now, whichever way the
// connection ends, for a thread beside the frame to free.
TEST(TransportTest, WhatAnEndedConnectionHeldForItsPeerGoesToReleaseUnsent) {
    enum class TKEnd { eDisconnected, eDroppedForTheTotal, eLost };
    const struct {
        const char* Name;
        TKEnd End;
    } cases[] = {
        {"disconnected by the server", TKEnd::eDisconnected},
        {"dropped for the bound of all together", TKEnd::eDroppedForTheTotal},
        {"lost: the peer reset it", TKEnd::eLost},
    };
    const std::string chunk(64 * 1024, 'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::atomic<std::size_t> released{0};
        TKTCPServer server;
        server.TotalSendLimit = 1u << 20;
        server.ReleaseUnsent = [&](std::deque<std::string>&& Unsent) {
            for (const std::string& message : Unsent) released += message.size();
        };
        server.SetPort(KPort, true);
        TKSocket far = nettest::ConnectFrom("", "127.0.0.1", KPort);
        ASSERT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == 1; }));
        const auto farConnection = server.GetConnection(0);
        // The kernel's buffers, then 700 KB waiting.
        for (int i = 0; i < 4096 && farConnection->Output.PendingBytes() < 700 * 1024; ++i)
            server.SendTo(farConnection, chunk.data(), static_cast<std::int32_t>(chunk.size()));
        const std::size_t pending = farConnection->Output.PendingBytes();
        ASSERT_GE(pending, 700u * 1024);
        EXPECT_EQ(released, 0u);
        // Open until the case ends: its unsent bytes are not the far one's.
        TKSocket near;
        switch (c.End) {
        case TKEnd::eDisconnected:
            server.Disconnect(farConnection);
            break;
        case TKEnd::eDroppedForTheTotal: {
            near = nettest::ConnectFrom("", "127.0.0.1", KPort);
            ASSERT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == 2; }));
            const auto nearConnection = server.GetConnection(1);
            for (int i = 0; i < 4096 && !farConnection->ClosedHere(); ++i)
                server.SendTo(nearConnection, chunk.data(), static_cast<std::int32_t>(chunk.size()));
            ASSERT_TRUE(farConnection->ClosedHere());
            break;
        }
        case TKEnd::eLost: {
            const linger reset{1, 0};
            ASSERT_EQ(::setsockopt(far.Fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
            far = TKSocket();
            break;
        }
        }
        ASSERT_TRUE(WaitUntil([&] { return released > 0; }));
        // The message partly written is handed back whole.
        EXPECT_GE(released, pending);
        EXPECT_LE(released, pending + chunk.size());
        EXPECT_EQ(farConnection->Output.PendingBytes(), 0u);
    }
}

// Past the bound for all peers together a server dropped every client.
// The write the total refused was tried again from its start once the peer
// furthest behind had gone, so what the socket had taken of it reached its
// peer twice (a corrupt stream); and with nobody else holding anything, the
// writer itself went "with 0 bytes waiting". Now the write goes on where the
// socket stopped, a peer with nothing waiting is never dropped for the
// total, the warning names what the dropped peer held, and a dropped peer's
// bytes leave the total at once.
TEST(TransportTest, ForTheBoundOfAllTogetherOnlyAPeerBehindGoesAndItsBytesComeBack) {
    constexpr std::size_t KTotal = 1u << 20;
    // A peer that reads only when the test says so, its window small: the
    // server's socket takes a part of a large write, the rest waits.
    const auto connectSlow = [] {
        TKSocket peer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const int small = 4096;
        ::setsockopt(peer.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        const sockaddr_in target = nettest::Address("127.0.0.1", KPort);
        EXPECT_EQ(::connect(peer.Fd(), reinterpret_cast<const sockaddr*>(&target), sizeof target), 0);
        return peer;
    };
    // Everything the peer gets until the server has nothing waiting for it.
    const auto readAll = [](const TKSocket& Peer, const std::shared_ptr<TKTCPConnection>& Connection) {
        std::string text;
        char buffer[65536];
        EXPECT_TRUE(WaitUntil([&] {
            ssize_t n;
            while ((n = ::recv(Peer.Fd(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0)
                text.append(buffer, static_cast<std::size_t>(n));
            return n == 0 || (Connection->Output.PendingBytes() == 0 && n < 0);
        }));
        return text;
    };
    const std::string filler(64 * 1024, 'x');
    const struct {
        const char* Name;
        bool Behind;        // another peer has all but 64 KB of the total waiting
        std::size_t Bytes;  // the write, more than the rest of the total takes
    } cases[] = {
        {"a peer further behind goes", true, KTotal / 2},
        {"nobody else has anything waiting", false, 2 * KTotal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string chunk(c.Bytes, '\0');
        for (std::size_t i = 0; i < chunk.size(); ++i)
            chunk[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
        TKLogCapture log;
        TKTCPServer server;
        server.SendQueueLimit = 4 * KTotal;
        server.TotalSendLimit = KTotal;
        server.SetPort(KPort, true);
        TKSocket far;
        std::shared_ptr<TKTCPConnection> farConnection;
        std::size_t farWaiting = 0;
        if (c.Behind) {
            far = connectSlow();
            ASSERT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == 1; }));
            farConnection = server.GetConnection(0);
            for (int i = 0; i < 4096 && farConnection->Output.PendingBytes() < KTotal - 64 * 1024; ++i)
                server.SendTo(farConnection, filler.data(), static_cast<std::int32_t>(filler.size()));
            farWaiting = farConnection->Output.PendingBytes();
            ASSERT_GE(farWaiting, KTotal - 64 * 1024);
        }
        const TKSocket near = connectSlow();
        ASSERT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == (c.Behind ? 2 : 1); }));
        const auto nearConnection = server.GetConnection(c.Behind ? 1 : 0);
        // The server's socket takes little of a write (loopback's take megabytes).
        const int little = 4096;
        ::setsockopt(nearConnection->Socket.Fd(), SOL_SOCKET, SO_SNDBUF, &little, sizeof little);
        ASSERT_EQ(nearConnection->Output.PendingBytes(), 0u);
        server.SendTo(nearConnection, chunk.data(), static_cast<std::int32_t>(chunk.size()));
        EXPECT_FALSE(nearConnection->ClosedHere());
        if (c.Behind) {
            EXPECT_TRUE(farConnection->ClosedHere());
            EXPECT_EQ(farConnection->Output.PendingBytes(), 0u);
            // Said as what it is: the total was reached, and who went for it.
            EXPECT_TRUE(log.Has(cmlWarning,
                                Format("TCP server on port %d: what waits for its peers together reached its bound "
                                       "of 1048576 bytes; disconnected the peer furthest behind: 127.0.0.1 (%d "
                                       "bytes waiting)",
                                       KPort, static_cast<std::int64_t>(farWaiting))));
        }
        const std::string got = readAll(near, nearConnection);
        EXPECT_EQ(got.size(), chunk.size());
        EXPECT_TRUE(got == chunk);
        for (const auto& entry : log.Entries)
            EXPECT_EQ(entry.second.find("disconnected with 0 bytes"), std::string::npos) << entry.second;
    }
}

TEST(TransportTest, ClientReportsConnectAndLossOnTheGuiThread) {
    TKTCPServer server;
    server.SetPort(KPort, true);
    TKTCPClient client;
    std::vector<std::string> reports;
    const auto guiThread = std::this_thread::get_id();
    client.OnConnected = [&] {
        EXPECT_EQ(std::this_thread::get_id(), guiThread);
        reports.push_back("connected");
    };
    client.OnDisconnected = [&] { reports.push_back("disconnected"); };
    client.SetHostAndPort("127.0.0.1", KPort);
    client.SetWantConnected(true);
    ASSERT_TRUE(WaitUntil([&] { return client.IsConnected() && server.GetConnectionCount() == 1; }));
    EXPECT_EQ(client.GetPeerAddress(), "127.0.0.1");

    client.SendText("up");
    ASSERT_TRUE(WaitUntil([&] { return server.GetConnection(0)->Queue.GetCount() == 1; }));
    std::string text;
    EXPECT_EQ(server.ReceiveText(0, false, "|", text), 1);
    EXPECT_EQ(text, "up|");
    server.SendTextToAll("down");
    ASSERT_TRUE(WaitUntil([&] { return client.Queue.GetCount() == 1; }));
    void* block = nullptr;
    std::int32_t length = 0;
    EXPECT_EQ(client.PopReceived(block, length, true), 1);
    EXPECT_EQ(std::string(static_cast<const char*>(block), static_cast<std::size_t>(length)), "down");
    FreeQueueBlock(block);

    // Given up by the client: the loss is reported and nothing reconnects.
    client.SetWantConnected(false);
    ASSERT_TRUE(WaitUntil([&] { return !client.IsConnected() && server.GetConnectionCount() == 0; }));
    EXPECT_EQ(reports, (std::vector<std::string>{"connected", "disconnected"}));
    EXPECT_EQ(server.GetConnection(0), nullptr);
}

// A client sent to another address while its connect to the first one waits for
// a name server connects to the new address: the attempt to the old one,
// answered afterwards, was taken as the connection (the wish to connect was on
// all along), and the client stayed with the address it had left.
TEST(TransportTest, AConnectOvertakenByANewAddressGivesWayToIt) {
    TKTCPServer left, wanted;
    left.SetPort(KPort, true);
    wanted.SetPort(KPort + 1, true);
    TKTCPClient client;
    {
        test::TKHeldLookup held;  // answers 127.0.0.1 once let go
        client.SetHostAndPort("left.example", KPort);
        client.SetWantConnected(true);
        ASSERT_TRUE(held.WaitAsked(1));
        client.SetHostAndPort("127.0.0.1", KPort + 1);
    }
    ASSERT_TRUE(WaitUntil([&] { return client.IsConnected(); }));
    client.SendText("here");
    const auto got = [](TKTCPServer& Server) {
        for (std::int32_t i = 0; i < Server.GetConnectionCount(); ++i)
            if (Server.GetConnection(i)->Queue.GetCount() > 0) return true;
        return false;
    };
    ASSERT_TRUE(WaitUntil([&] { return got(left) || got(wanted); }));
    EXPECT_TRUE(got(wanted));
    EXPECT_FALSE(got(left));
}

TEST(TransportTest, FailedAttemptIsReportedAsALoss) {
    TKTCPClient client;
    std::int32_t losses = 0;
    client.OnDisconnected = [&] { ++losses; };
    client.SetHostAndPort("127.0.0.1", KPort);  // nobody listens
    client.SetWantConnected(true);
    ASSERT_TRUE(WaitUntil([&] { return losses == 1; }));
    EXPECT_FALSE(client.IsConnected());
}

// Each client had a connect thread of its own, made on its owner's thread
// (the frame) with the first wish and joined there at the client's end: four
// hundred clients at a patch's start held the frame in the memory-map lock
// their stacks took and in joins of threads a busy machine starved. The
// socket loop now looks up, connects and serves every client: clients never
// switched on hold no descriptor, and two hundred that connect, are dropped
// and connect again make no thread; gone, they let go of everything without
// their owner waiting for it.
TEST(TransportTest, ClientsConnectOnTheSocketLoopWithoutAThreadOfTheirOwn) {
    const auto count = [](const char* Folder) {
        std::int32_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Folder)) ++n;
        return n;
    };
    const auto threads = [&] { return count("/proc/self/task"); };
    TKTCPServer server;  // the loop runs from here on
    server.SetPort(KPort, true);
    FreeQueueBlock(AllocQueueBlock(1));  // and the thread that frees queue blocks
    constexpr std::size_t KClients = 200;
    const std::int32_t before = threads(), descriptors = count("/proc/self/fd");
    {
        std::vector<std::unique_ptr<TKTCPClient>> clients;
        for (std::size_t i = 0; i < KClients; ++i) {
            clients.push_back(std::make_unique<TKTCPClient>());
            clients.back()->SetHostAndPort("127.0.0.1", KPort);
            clients.back()->SetWantConnected(false);
        }
        EXPECT_EQ(threads(), before);
        // (The loop may still be closing what clients gone before held.)
        EXPECT_LE(count("/proc/self/fd"), descriptors);
        for (auto& client : clients) client->SetWantConnected(true);
        EXPECT_EQ(threads(), before);
        const auto all = [&](std::uint64_t Connection) {
            return std::all_of(clients.begin(), clients.end(), [&](const auto& Client) {
                return Client->IsConnected() && Client->ReportedConnection() == Connection;
            });
        };
        ASSERT_TRUE(WaitUntil([&] { return all(1) && server.GetConnectionCount() == KClients; }));
        EXPECT_EQ(threads(), before);
        // Dropped and wished for again: each connects anew, at once.
        for (auto& client : clients) {
            client->DropConnection();
            client->SetWantConnected(true);
        }
        ASSERT_TRUE(WaitUntil([&] { return all(2) && server.GetConnectionCount() == KClients; }));
        EXPECT_EQ(threads(), before);
    }
    EXPECT_EQ(threads(), before);
    ASSERT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return count("/proc/self/fd") <= descriptors; }));
}

TEST(TransportTest, ListenerReportsPeersOnTheirThreadsAndRemovesLostOnes) {
    TKTCPServer server;
    std::atomic<int> connects{0}, disconnects{0};
    server.OnClientConnect = [&](const std::string& host) {
        EXPECT_EQ(host, "127.0.0.2");
        ++connects;
    };
    server.OnClientDisconnect = [&](const std::string&) { ++disconnects; };
    server.SetPort(KPort, true);
    TKSocket first = nettest::ConnectFrom("127.0.0.2", "127.0.0.1", KPort);
    TKSocket second = nettest::ConnectFrom("127.0.0.2", "127.0.0.1", KPort);
    ASSERT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == 2 && connects == 2; }));
    std::string peer;
    server.GetPeerIP(1, peer);
    EXPECT_EQ(peer, "127.0.0.2");
    server.GetPeerIP(2, peer);
    EXPECT_EQ(peer, "");

    // Closed by the peer: reported. Closed by the server: not.
    first.Close();
    ASSERT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == 1 && disconnects == 1; }));
    server.DisconnectHost("127.0.0.2");
    EXPECT_TRUE(WaitUntil([&] { return nettest::PeerClosed(second); }));
    ASSERT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == 0; }));
    EXPECT_EQ(disconnects, 1);
}

// Each connection had a thread of its own that looked at its socket every
// 2 ms: a thousand idle clients cost a thousand threads and several cores.
// Then each listener had one: a hundred flooded listeners outweighed the
// frame's thread a hundred to one. Now one loop serves every listener and
// connection of the program; an idle connection costs no thread and reads
// as soon as its peer writes.
TEST(TransportTest, ListenersAndConnectionsShareTheProgramsOneSocketLoop) {
    const auto threads = [] {
        std::int32_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
        return n;
    };
    TKTCPServer first;
    first.SetPort(KPort, true);
    TKSocket opener = nettest::ConnectFrom("", "127.0.0.1", KPort);
    ASSERT_TRUE(WaitUntil([&] { return first.GetConnectionCount() == 1; }));
    const std::int32_t before = threads();
    TKTCPServer second;
    second.SetPort(KPort + 1, true);
    std::vector<std::unique_ptr<TKUDPServer>> listeners;
    for (int i = 0; i < 20; ++i) listeners.push_back(std::make_unique<TKUDPServer>(KPort + 10 + i));
    std::vector<TKSocket> peers;
    for (int i = 0; i < 200; ++i) {
        peers.push_back(nettest::ConnectFrom("", "127.0.0.1", KPort + i % 2));
        ASSERT_TRUE(peers.back().Valid());
    }
    ASSERT_TRUE(WaitUntil([&] { return first.GetConnectionCount() == 101 && second.GetConnectionCount() == 100; }));
    EXPECT_EQ(threads(), before);
    ASSERT_TRUE(SendAll(peers[137].Fd(), "late", 4));
    ASSERT_TRUE(WaitUntil([&] { return second.GetConnection(68)->Queue.GetCount() == 1; }));
    std::string text;
    EXPECT_EQ(second.ReceiveText(68, false, "", text), 1);
    EXPECT_EQ(text, "late");
}

// Run once under ThreadSanitizer: connections come and go while the listener
// is stopped and started.
TEST(TransportTest, ConnectionsComeAndGoWhileTheListenerRestarts) {
    TKTCPServer server;
    server.TrimLineEnd = false;
    std::atomic<int> connects{0};
    server.OnClientConnect = [&](const std::string&) { ++connects; };
    server.OnClientDisconnect = [&](const std::string&) {};
    server.SetPort(KPort, true);
    for (int cycle = 0; cycle < 200; ++cycle) {
        if (cycle % 20 == 10) {
            server.SetActive(false);
            server.SetActive(true);
            ASSERT_TRUE(server.GetActive());
        }
        TKSocket peer = nettest::ConnectFrom("", "127.0.0.1", KPort);
        ASSERT_TRUE(peer.Valid()) << cycle;
        ASSERT_TRUE(WaitUntil([&] { return connects == cycle + 1; }));
        SendAll(peer.Fd(), "x", 1);
        if (cycle % 2 == 0) server.DisconnectAll();
        std::string text;
        server.GetStatusText(text);
        server.SendTextToAll("y");
        void* block = nullptr;
        std::int32_t length = 0;
        std::string host;
        server.PopReceived(0, host, block, length);
        FreeQueueBlock(block);
    }
    server.SetActive(false);
    EXPECT_EQ(server.GetConnectionCount(), 0);
}

// The one socket loop serves every listener and connection of the program: a
// handler whose work threw (a std::bad_alloc when the program's memory
// account had no room) ended the loop's thread, and with it the program
// ("terminate called after throwing an instance of 'std::bad_alloc'"). Now
// that socket is logged and served no more, and the others go on.
TEST(SocketLoopTest, AHandlerThatThrowsFailsAloneAndTheLoopGoesOn) {
    struct TKHandler : IKSocketHandler {
        explicit TKHandler(int Fd, bool Throws) : Fd(Fd), Throws(Throws) {}
        std::uint32_t WantedEvents() override { return EPOLLIN; }
        void OnReady(std::uint32_t) override {
            if (Throws) throw std::bad_alloc();
            char buffer[64];
            while (::recv(Fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++Reads;
        }
        int Fd;
        bool Throws;
        std::atomic<int> Reads{0};
    };
    int bad[2], good[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, bad), 0);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, good), 0);
    TKSocketLoop& loop = TKSocketLoop::Shared();
    auto failing = std::make_shared<TKHandler>(bad[0], true);
    auto reading = std::make_shared<TKHandler>(good[0], false);
    const std::uint64_t badId = loop.Add(bad[0], failing);
    const std::uint64_t goodId = loop.Add(good[0], reading);
    ASSERT_NE(badId, 0u);
    ASSERT_NE(goodId, 0u);
    ASSERT_EQ(::send(bad[1], "x", 1, 0), 1);
    // Each byte to the reading socket is read after the failing one was served.
    for (int round = 0; round < 3; ++round) {
        const int before = reading->Reads.load();
        ASSERT_EQ(::send(bad[1], "x", 1, 0), 1);
        ASSERT_EQ(::send(good[1], "y", 1, 0), 1);
        ASSERT_TRUE(WaitUntil([&] { return reading->Reads.load() > before; })) << "round " << round;
    }
    loop.Remove(badId);
    loop.Remove(goodId);
    for (const int fd : {bad[0], bad[1], good[0], good[1]}) ::close(fd);
}

// Sockets and timers reach the loop without a lock the loop holds (the frame
// adds them, and a loop stopped by a busy machine held the frame): whatever
// the order the loop takes them in, a timer asked right after its socket's
// Add fires, a socket removed before the loop took it is never served, and
// the wishes of sockets added from many threads at once each reach theirs.
TEST(SocketLoopTest, SocketsAndTimersHandedOverWithoutALockAreServedInOrder) {
    struct TKHandler : IKSocketHandler {
        std::uint32_t WantedEvents() override { return 0; }
        void OnReady(std::uint32_t Events) override {
            if (Events == 0) ++Timers;
            ++Calls;
        }
        std::atomic<int> Timers{0}, Calls{0};
    };
    TKSocketLoop& loop = TKSocketLoop::Shared();
    constexpr int KThreads = 4, KEach = 50;
    std::vector<int> fds(KThreads * KEach * 2);
    for (std::size_t i = 0; i < fds.size(); i += 2)
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, &fds[i]), 0);
    std::vector<std::shared_ptr<TKHandler>> timed(KThreads * KEach), gone(KThreads * KEach);
    std::vector<std::uint64_t> ids(KThreads * KEach);
    std::vector<std::thread> threads;
    for (int t = 0; t < KThreads; ++t)
        threads.emplace_back([&, t] {
            for (int k = t * KEach; k < (t + 1) * KEach; ++k) {
                timed[k] = std::make_shared<TKHandler>();
                ids[k] = loop.Add(fds[2 * k], timed[k]);
                loop.After(ids[k], 0);
                // Added and removed at once: never served.
                gone[k] = std::make_shared<TKHandler>();
                loop.Remove(loop.Add(fds[2 * k + 1], gone[k]));
            }
        });
    for (std::thread& thread : threads) thread.join();
    for (int k = 0; k < KThreads * KEach; ++k) {
        ASSERT_TRUE(WaitUntil([&] { return timed[k]->Timers.load() == 1; })) << "socket " << k;
        EXPECT_EQ(gone[k]->Calls.load(), 0) << "socket " << k;
    }
    for (const std::uint64_t id : ids) loop.Remove(id);
    for (const int fd : fds) ::close(fd);
}

}  // namespace
}  // namespace zarn
