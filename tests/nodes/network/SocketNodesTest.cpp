// TCP and UDP nodes against raw loopback sockets that play the peers, inside
// the binary's own network namespace. Frames are stepped; waits only end when
// another thread has done its part, never after a set time.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../platform/net/HeldLookup.h"
#include "../../platform/net/NetTestSupport.h"
#include "NetworkNodeFixture.h"
#include "core/pins/SliceIndex.h"
#include "nodes/network/SocketNodes.h"
#include "platform/net/SocketLoop.h"
#include "utils/MemoryAccount.h"

namespace zarn::test {
namespace {

using nettest::WaitUntil;

// A listening TCP socket on the loopback address; Port 0 takes a free one.
TKSocket SocketNodesListen(std::uint16_t Port, std::uint16_t& Bound) {
    TKSocket socket = nettest::ListenOn("127.0.0.1", Port, 4);
    EXPECT_TRUE(socket.Valid());
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(socket.Fd(), reinterpret_cast<sockaddr*>(&address), &size);
    Bound = ntohs(address.sin_port);
    return socket;
}

std::uint16_t SocketNodesPortOf(const TKSocket& Socket) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    ::getsockname(Socket.Fd(), reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.sin_port);
}

// Reads until Expected bytes arrived (or the peer closed); Got, when given,
// follows the count as it grows.
std::string SocketNodesRead(const TKSocket& Socket, std::size_t Expected, std::atomic<std::size_t>* Got = nullptr) {
    std::string text;
    char buffer[256];
    while (text.size() < Expected) {
        const ssize_t n = ::recv(Socket.Fd(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (Got) Got->store(text.size());
    }
    return text;
}

std::string SocketNodesDatagram(const TKSocket& Socket) {
    char buffer[2048];
    const ssize_t n = ::recv(Socket.Fd(), buffer, sizeof buffer, 0);
    return n < 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(n));
}

// A connection to Host:Port from Local whose receive buffer is as small as the
// system allows: a peer that never reads fills it at once.
TKSocket SocketNodesStuckPeer(const std::string& Local, const std::string& Host, std::uint16_t Port) {
    TKSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int small = 1;
    ::setsockopt(socket.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const sockaddr_in local = nettest::Address(Local, 0);
    EXPECT_EQ(::bind(socket.Fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    const sockaddr_in target = nettest::Address(Host, Port);
    EXPECT_EQ(::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&target), sizeof target), 0);
    return socket;
}

// The text a sending node writes in frame Frame: 20 KB that tell the frame.
std::string SocketNodesFrameText(int Frame) {
    std::string text = std::to_string(Frame) + ":";
    text.resize(20000, static_cast<char>('a' + Frame % 26));
    return text;
}

// A peer that reads everything on its own thread until Expected bytes came
// or the connection ended.
class SocketNodesReader {
public:
    SocketNodesReader(TKSocket ASocket, std::size_t Expected)
        : FSocket(std::move(ASocket)), FThread([this, Expected] {
              Received = SocketNodesRead(FSocket, Expected, &Got);
              Done = true;
          }) {}
    ~SocketNodesReader() {
        FSocket.Shutdown();
        if (FThread.joinable()) FThread.join();
    }
    SocketNodesReader(const SocketNodesReader&) = delete;
    SocketNodesReader& operator=(const SocketNodesReader&) = delete;
    std::string Wait() {
        FThread.join();
        return Received;
    }
    std::string Received;
    std::atomic<std::size_t> Got{0};
    std::atomic<bool> Done{false};

private:
    TKSocket FSocket;
    std::thread FThread;
};

class SocketNodesTest : public NetworkNodeTest {
protected:
    // A TCP client node aimed at Hosts and Ports (comma texts: a slice each).
    TKTCPClientNode* TcpClientTo(const std::string& Hosts, const std::string& Ports) {
        auto* client = dynamic_cast<TKTCPClientNode*>(Create("TCP (Network Client)"));
        if (client) {
            Set(client, "Remote Host", Hosts);
            Set(client, "Remote Port", Ports);
        }
        return client;
    }
    // Steps Frames frames with "Do Send" on and each frame's text in every one
    // of Slices "Input" slices; then the reader must have got every frame's
    // text in order. Answers the frames that ran.
    // The reader is a peer that reads: a frame waits until it holds all but a
    // megabyte of what went before, well within what the node lets wait for a
    // peer. Unpaced, the frames outran a reader starved of the processor on a
    // loaded machine, and the node rightly dropped it as one that does not read.
    int SendFramesTo(TKNode* Node, int Frames, std::size_t Slices, SocketNodesReader& Reader) {
        constexpr std::size_t KAhead = 1u << 20;
        std::string expected;
        for (int i = 0; i < Frames; ++i) expected += SocketNodesFrameText(i);
        Set(Node, "Do Send", "1");
        int frames = 0;
        std::size_t sent = 0;
        bool paced = true;
        for (int i = 0; i < Frames; ++i) {
            if (paced && sent > KAhead)
                paced = WaitUntil([&] { return Reader.Done || Reader.Got + KAhead >= sent; });
            sent += SocketNodesFrameText(i).size();
            SetBytes(Node, "Input", std::vector<std::string>(Slices, SocketNodesFrameText(i)));
            Frame();
            ++frames;
        }
        const std::string received = Reader.Wait();
        EXPECT_EQ(received.size(), expected.size());
        EXPECT_TRUE(received == expected);
        return frames;
    }
};

TEST_F(SocketNodesTest, TcpServerTalksToEveryClient) {
    auto* server = dynamic_cast<TKTCPServerNode*>(Create("TCP (Network Server)"));
    ASSERT_NE(server, nullptr);
    Frame();
    // Default pins: listening on 4444 from the first frame.
    ASSERT_EQ(server->Server->GetListeningPort(), 4444);
    TKSocket first = nettest::ConnectFrom("127.0.0.1", "127.0.0.1", 4444);
    TKSocket second = nettest::ConnectFrom("127.0.0.2", "127.0.0.1", 4444);
    ASSERT_TRUE(first.Valid() && second.Valid());
    ASSERT_TRUE(WaitUntil([&] { return server->Server->GetConnectionCount() == 2; }));
    Frame();
    EXPECT_EQ(Texts(server, "Remote Host"), (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
    EXPECT_EQ(Texts(server, "Output"), (std::vector<std::string>{"", ""}));

    // A line end is trimmed; two chunks of one frame arrive together.
    ASSERT_TRUE(SendAll(first.Fd(), "hello\r\n", 7));
    ASSERT_TRUE(WaitUntil([&] { return server->Server->GetConnection(0)->Queue.GetCount() == 1; }));
    ASSERT_TRUE(SendAll(second.Fd(), "ab", 2));
    ASSERT_TRUE(WaitUntil([&] { return server->Server->GetConnection(1)->Queue.GetCount() == 1; }));
    ASSERT_TRUE(SendAll(second.Fd(), "cd", 2));
    ASSERT_TRUE(WaitUntil([&] { return server->Server->GetConnection(1)->Queue.GetCount() == 2; }));
    Frame();
    EXPECT_EQ(Texts(server, "Output"), (std::vector<std::string>{"hello", "abcd"}));
    Frame();
    EXPECT_EQ(Texts(server, "Output"), (std::vector<std::string>{"", ""}));

    // Every non-empty slice to every client, in slice order, as it is.
    Set(server, "Input", "x,,y");
    Set(server, "Do Send", "1");
    Frame();
    Set(server, "Do Send", "0");
    EXPECT_EQ(SocketNodesRead(first, 2), "xy");
    EXPECT_EQ(SocketNodesRead(second, 2), "xy");

    // Disabled: nobody connected, nothing listening; enabled again on the same port.
    Set(server, "Enable", "0");
    Frame();
    EXPECT_TRUE(Texts(server, "Output").empty());
    EXPECT_FALSE(nettest::ConnectFrom("", "127.0.0.1", 4444).Valid());
    Set(server, "Enable", "1");
    Frame();
    EXPECT_TRUE(nettest::ConnectFrom("", "127.0.0.1", 4444).Valid());

    // A new port moves the listener.
    Set(server, "Local Port", "4445");
    Frame();
    EXPECT_EQ(server->Server->GetListeningPort(), 4445);
    EXPECT_TRUE(Logged(cmlMessage, "tcpserver port changed to 4445"));
    EXPECT_EQ(Texts(server, "Debug Info")[0].substr(0, 2), "ok");
}

TEST_F(SocketNodesTest, TcpClientReceivesSendsAndReconnects) {
    std::uint16_t port = 0;
    TKSocket listener = SocketNodesListen(0, port);
    auto* client = TcpClientTo("127.0.0.1", std::to_string(port));
    ASSERT_NE(client, nullptr);
    auto connected = [&] { return Value(client, "Connected") == 1; };
    ASSERT_TRUE(WaitUntil(connected, [&] { Frame(); }));
    TKSocket peer(::accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(peer.Valid());

    auto* state = static_cast<TKTCPClientState*>(client->GetState(0));
    ASSERT_TRUE(SendAll(peer.Fd(), "one ", 4));
    ASSERT_TRUE(WaitUntil([&] { return state->Client.Queue.GetCount() == 1; }));
    ASSERT_TRUE(SendAll(peer.Fd(), "two\r\n", 5));
    ASSERT_TRUE(WaitUntil([&] { return state->Client.Queue.GetCount() == 2; }));
    Frame();
    // A client passes the bytes on as they came (only the server trims line ends).
    EXPECT_EQ(Texts(client, "Output"), std::vector<std::string>{"one two\r\n"});

    Set(client, "Input", "ping");
    Set(client, "Do Send", "1");
    Frame();
    Set(client, "Do Send", "0");
    EXPECT_EQ(SocketNodesRead(peer, 4), "ping");

    // The server goes away and comes back on the same port.
    peer.Close();
    listener.Close();
    ASSERT_TRUE(WaitUntil([&] { return !connected(); }, [&] { Frame(); }));
    std::uint16_t again = 0;
    listener = SocketNodesListen(port, again);
    ASSERT_TRUE(WaitUntil(connected, [&] { Frame(); }));
    EXPECT_FALSE(Texts(client, "DebugInfo")[0].empty());

    // Disabled: the connection is closed.
    peer = TKSocket(::accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
    Set(client, "Enable", "0");
    Frame();
    ASSERT_TRUE(WaitUntil([&] { return nettest::PeerClosed(peer); }));
}

// A TCP server that sent 20 KB a frame to a client that never read stopped
// the frame loop after about a hundred frames (the write waited for the peer),
// and the other client got nothing more. Now every frame runs, the frames'
// messages the stuck client has no room for are refused whole with a
// warning (it is let go only once it took nothing for a while), and the
// client that reads gets every byte in order.
TEST_F(SocketNodesTest, TcpServerKeepsFramingAndServingPastAClientThatNeverReads) {
    constexpr int KFrames = 600;  // 12 MB: more than the stuck client's buffers and queue
    auto* server = dynamic_cast<TKTCPServerNode*>(Create("TCP (Network Server)"));
    ASSERT_NE(server, nullptr);
    Frame();
    TKSocket stuck = SocketNodesStuckPeer("127.0.0.2", "127.0.0.1", 4444);
    TKSocket good = nettest::ConnectFrom("127.0.0.1", "127.0.0.1", 4444);
    ASSERT_TRUE(WaitUntil([&] { return server->Server->GetConnectionCount() == 2; }));
    SocketNodesReader reader(std::move(good), KFrames * SocketNodesFrameText(0).size());
    EXPECT_EQ(SendFramesTo(server, KFrames, 1, reader), KFrames);
    EXPECT_TRUE(LoggedPrefix(cmlWarning, "TCP server: 127.0.0.2 does not keep up: a message of 20000 bytes is not sent"));
    EXPECT_EQ(server->Server->GetConnectionCount(), 2);
}

// The same for the client node: a server that never read stopped the frame
// loop. Slice 0 talks to that server, slice 1 to one that reads; every frame
// runs, what slice 0's server has no room for is refused with a warning,
// slice 1's server gets every byte.
TEST_F(SocketNodesTest, TcpClientKeepsFramingPastAServerThatNeverReads) {
    constexpr int KFrames = 600;
    std::uint16_t stuckPort = 0, goodPort = 0;
    TKSocket stuckListener = SocketNodesListen(0, stuckPort);
    TKSocket goodListener = SocketNodesListen(0, goodPort);
    const int small = 1;
    ::setsockopt(stuckListener.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    auto* client = TcpClientTo("127.0.0.1,127.0.0.1", std::to_string(stuckPort) + "," + std::to_string(goodPort));
    ASSERT_NE(client, nullptr);
    Set(client, "Enable", "1,1");
    ASSERT_TRUE(WaitUntil([&] { return Value(client, "Connected", 0) == 1 && Value(client, "Connected", 1) == 1; },
                          [&] { Frame(); }));
    TKSocket stuck(::accept4(stuckListener.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
    SocketNodesReader reader(TKSocket(::accept4(goodListener.Fd(), nullptr, nullptr, SOCK_CLOEXEC)),
                             KFrames * SocketNodesFrameText(0).size());
    EXPECT_EQ(SendFramesTo(client, KFrames, 2, reader), KFrames);
    EXPECT_TRUE(LoggedPrefix(cmlWarning, Format("TCP client: 127.0.0.1:%d does not keep up", stuckPort)));

}

// Story: a TCP client node of 20 slices sending a 64 MiB text to a server
// that never read held 1.35 GB outside the memory account, and under an
// address-space limit raised std::bad_alloc out of its frame every frame.
// What waits for a server is held in the account: a message the account has
// no room for is refused whole, said once for the node's burst with its
// name, and the frames go on (the slice whose text went finds its own
// bound full after that, and says so as before).
TEST_F(SocketNodesTest, TcpClientRefusesAMessageTheMemoryAccountHasNoRoomFor) {
    std::uint16_t port = 0;
    TKSocket listener = SocketNodesListen(0, port);
    const int small = 1;
    ::setsockopt(listener.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string ports = Format("%d,%d,%d", port, port, port);
    auto* client = TcpClientTo("127.0.0.1", ports);
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Value(client, "Connected", 0) == 1 && Value(client, "Connected", 1) == 1 &&
                   Value(client, "Connected", 2) == 1;
        },
        [&] { Frame(); }));
    std::vector<TKSocket> servers;
    for (int i = 0; i < 3; ++i) servers.emplace_back(::accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
    TKMemoryAccount& account = TKMemoryAccount::Program();
    struct TKRestore {
        ~TKRestore() { TKMemoryAccount::Program().SetBudget(0); }
    } restore;
    // Room for one slice's text, not for two: the other two slices are
    // refused, said once for the node.
    const std::string text(24u << 20, 't');
    SetBytes(client, "Input", {text, text, text});
    account.SetBudget(account.Held() + text.size() + (text.size() >> 1));
    Set(client, "Do Send", "1");
    for (int frame = 0; frame < 5; ++frame) Frame();
    const std::string refusal =
        Format("TCP (Network Client) to 127.0.0.1:%d: a message of %d bytes is not sent: the program's memory "
               "account has no room for it",
               port, static_cast<std::int64_t>(text.size()));
    EXPECT_EQ(std::count_if(FLog->Entries.begin(), FLog->Entries.end(),
                            [&](const auto& Entry) { return Entry.second.starts_with(refusal); }),
              1)
        << [&] {
               std::string lines;
               for (const auto& entry : FLog->Entries) lines += entry.second + "\n";
               return lines;
           }();
    EXPECT_FALSE(LoggedAny(cmlError));
    EXPECT_LE(account.Held(), account.Budget());
    Set(client, "Do Send", "0");
    Set(client, "Enable", "0");
    Frame();
}

// Story: a peer that sent a short command and closed at once was not heard:
// of 200 such peers, 0 to 5 reached the Output, and of 8 MiB a peer wrote
// before it closed, only the first megabytes. The socket loop removed the
// connection and emptied its queue as soon as it read the close, before any
// frame had taken what waited. Now a connection stays listed until a frame
// has taken every byte its peer sent before the close, in order, and goes
// after that.
TEST_F(SocketNodesTest, TcpServerHandsOnEverythingAPeerSentBeforeItClosed) {
    auto* server = dynamic_cast<TKTCPServerNode*>(Create("TCP (Network Server)"));
    ASSERT_NE(server, nullptr);
    Frame();
    ASSERT_EQ(server->Server->GetListeningPort(), 4444);
    struct Case {
        const char* Name;
        int Peers;           // one after another, each sending Bytes and closing
        std::size_t Bytes;
    };
    const Case cases[] = {{"200 short commands", 200, 0}, {"8 MiB, then a close", 1, 8u << 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::string expected;
        std::vector<std::string> messages;
        for (int peer = 0; peer < c.Peers; ++peer) {
            std::string message;
            if (c.Bytes == 0) {
                message = "command " + std::to_string(peer) + ";";
            } else {
                for (std::size_t record = 0; message.size() < c.Bytes; ++record) message += Format("%08d,", record);
            }
            messages.push_back(message);
            expected += message;
        }
        std::atomic<bool> sent{false};
        std::thread peers([&] {
            for (const std::string& message : messages) {
                TKSocket socket = nettest::ConnectFrom("127.0.0.1", "127.0.0.1", 4444);
                SendAll(socket.Fd(), message.data(), message.size());
            }
            sent = true;
        });
        // Every frame's slices, one connection after the other.
        std::string received;
        const auto collect = [&] {
            Frame();
            for (const std::string& text : Texts(server, "Output")) received += text;
        };
        // Done once every byte came, or once the peers are gone, their
        // connections with them, and a frame after that brought nothing.
        WaitUntil(
            [&] {
                return received.size() >= expected.size() ||
                       (sent && server->Server->GetConnectionCount() == 0 && Texts(server, "Output").empty());
            },
            collect);
        peers.join();
        EXPECT_EQ(received.size(), expected.size());
        if (c.Bytes == 0) {
            // Short peers may be accepted in any order: every command once.
            std::vector<std::string> got;
            for (std::size_t at = 0, end; (end = received.find(';', at)) != std::string::npos; at = end + 1)
                got.push_back(received.substr(at, end + 1 - at));
            std::sort(got.begin(), got.end());
            std::sort(messages.begin(), messages.end());
            EXPECT_EQ(got, messages);
        } else {
            EXPECT_TRUE(received == expected) << "the bytes differ from " << std::mismatch(received.begin(), received.end(), expected.begin(), expected.end()).first - received.begin();
        }
        ASSERT_TRUE(WaitUntil([&] { return server->Server->GetConnectionCount() == 0; }, [&] { Frame(); }));
    }
}

// Request tools that close their writing side once the request is out and
// then wait for the answer: the patch answers through a frame delay (its
// Output, one frame late, is its Input), so "Input" is empty whenever no
// request came the frame before. Each peer gets its answer, then the end.
// A peer that closed fully goes once the answer to it fails.
TEST_F(SocketNodesTest, TcpServerAnswersAPeerThatClosedOnlyItsWritingSide) {
    auto* server = dynamic_cast<TKTCPServerNode*>(Create("TCP (Network Server)"));
    ASSERT_NE(server, nullptr);
    Set(server, "Local Port", "4450");
    Set(server, "Do Send", "1");
    std::vector<std::string> answers;
    const auto answerFrame = [&] {
        SetBytes(server, "Input", answers);
        Frame();
        answers.clear();
        for (const std::string& text : Texts(server, "Output"))
            if (!text.empty()) answers.push_back("a:" + text);
    };
    answerFrame();
    ASSERT_EQ(server->Server->GetListeningPort(), 4450);
    for (int peer = 0; peer < 20; ++peer) {
        SCOPED_TRACE(peer);
        const std::string request = Format("q%06d;", peer);
        TKSocket socket = nettest::ConnectFrom("127.0.0.1", "127.0.0.1", 4450);
        ASSERT_TRUE(socket.Valid());
        ASSERT_TRUE(SendAll(socket.Fd(), request.data(), request.size()));
        ASSERT_EQ(::shutdown(socket.Fd(), SHUT_WR), 0);
        std::string got;
        bool closed = false;
        ASSERT_TRUE(WaitUntil(
            [&] {
                char buffer[64];
                for (ssize_t n; !closed && (n = ::recv(socket.Fd(), buffer, sizeof buffer, MSG_DONTWAIT)) >= 0;) {
                    if (n == 0) closed = true;
                    got.append(buffer, static_cast<std::size_t>(n));
                }
                return closed;
            },
            answerFrame));
        EXPECT_EQ(got, "a:" + request);
        ASSERT_TRUE(WaitUntil([&] { return server->Server->GetConnectionCount() == 0; }, answerFrame));
    }
    {
        TKSocket socket = nettest::ConnectFrom("127.0.0.1", "127.0.0.1", 4450);
        ASSERT_TRUE(SendAll(socket.Fd(), "gone;", 5));
        ASSERT_TRUE(WaitUntil([&] { return !answers.empty(); }, answerFrame));
    }
    ASSERT_TRUE(WaitUntil([&] { return server->Server->GetConnectionCount() == 0; }, answerFrame));
}

// Peers from 127.0.0.2 to .9 come and go beside one that stays; each writes
// its own address in every message. A slice's "Output" sits beside its own
// peer's "Remote Host" in every frame, while the loop removes connections
// as the frames take their last bytes.
//
// A peer is at most KAhead visits ahead of what the frames have shown of it:
// peers that ran thousands of connections ahead of a loop that a loaded
// machine held back filled the kernel's queue of connections waiting to be
// taken, and the kernel then drops a connection's handshake, or one the peer
// already wrote to and closed, where no program can see it. A connect that
// fails for a reason of the machine's (no port free, the handshake timed out)
// is tried again: its message never left the peer.
TEST_F(SocketNodesTest, TcpServerShowsEachPeersDataBesideItsOwnAddress) {
    auto* server = dynamic_cast<TKTCPServerNode*>(Create("TCP (Network Server)"));
    ASSERT_NE(server, nullptr);
    Set(server, "Local Port", "4451");
    Frame();
    ASSERT_EQ(server->Server->GetListeningPort(), 4451);
    constexpr int KPeers = 8;
    constexpr int KVisits = 1250;  // by each coming and going peer
    constexpr int KAhead = 8;      // 64 connections in all, far below any backlog
    std::atomic<int> going{KPeers};
    std::atomic<bool> stop{false};
    // What the peers met that kept a visit's message from the server.
    std::mutex failuresLock;
    std::vector<std::string> failures;
    // Each peer's messages the frames have shown (the frames write, the peers read).
    std::vector<std::atomic<int>> shown(KPeers);
    std::vector<std::thread> peers;
    // Joined on every way out, before what they use goes: a failed
    // assertion's return left them running ("terminate called" after the
    // failure).
    struct TKJoinPeers {
        std::vector<std::thread>& Threads;
        std::atomic<bool>& Stop;
        ~TKJoinPeers() {
            Stop = true;
            for (std::thread& thread : Threads)
                if (thread.joinable()) thread.join();
        }
    } joinPeers{peers, stop};
    for (int k = 0; k < KPeers; ++k)
        peers.emplace_back([&, k] {
            const std::string host = "127.0.0." + std::to_string(k + 2);
            for (int visit = 0; visit < KVisits && !stop; ++visit) {
                while (visit - shown[static_cast<std::size_t>(k)] >= KAhead && !stop)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                int error = 0;
                TKSocket socket;
                do {
                    socket = nettest::ConnectFrom(host, "127.0.0.1", 4451, &error);
                } while (!socket.Valid() && !stop &&
                         (error == EADDRINUSE || error == EADDRNOTAVAIL || error == ETIMEDOUT || error == EINTR ||
                          error == EAGAIN));
                const std::string message = Format("%s:%06d;", host, visit);
                if (!socket.Valid() || !SendAll(socket.Fd(), message.data(), message.size())) {
                    if (socket.Valid()) error = errno;
                    std::lock_guard<std::mutex> lock(failuresLock);
                    failures.push_back(Format("%s visit %d: %s %s", host, visit,
                                              socket.Valid() ? "send" : "connect", std::strerror(error)));
                }
            }
            --going;
        });
    TKSocket staying = nettest::ConnectFrom("127.0.0.1", "127.0.0.1", 4451);
    ASSERT_TRUE(staying.Valid());
    int misplaced = 0, seen = 0, sent = 0;
    // Each peer's visits seen, by the number in the message.
    std::vector<std::vector<int>> visits(KPeers, std::vector<int>(KVisits, 0));
    const bool done = WaitUntil(
        [&] { return going == 0 && server->Server->GetConnectionCount() <= 1 && seen >= KPeers * KVisits; },
        [&] {
            const std::string message = Format("127.0.0.1:%06d;", sent++);
            SendAll(staying.Fd(), message.data(), message.size());
            Frame();
            const std::vector<std::string> hosts = Texts(server, "Remote Host");
            const std::vector<std::string> outputs = Texts(server, "Output");
            ASSERT_EQ(hosts.size(), outputs.size());
            for (std::size_t i = 0; i < outputs.size(); ++i)
                for (std::size_t at = 0, end; (end = outputs[i].find(';', at)) != std::string::npos; at = end + 1) {
                    const std::size_t colon = outputs[i].find(':', at);
                    const std::string host = outputs[i].substr(at, colon - at);
                    misplaced += host != hosts[i] ? 1 : 0;
                    if (host == "127.0.0.1") continue;
                    ++seen;
                    const int peer = host.size() == 9 ? host[8] - '2' : -1;
                    const int visit = colon < end ? std::atoi(outputs[i].c_str() + colon + 1) : -1;
                    if (peer >= 0 && peer < KPeers && visit >= 0 && visit < KVisits) {
                        ++visits[static_cast<std::size_t>(peer)][static_cast<std::size_t>(visit)];
                        ++shown[static_cast<std::size_t>(peer)];
                    }
                }
        });
    // What was seen tells a lost connect from a message the server lost and
    // from a connection it kept.
    std::string report;
    if (!done || seen != KPeers * KVisits) {
        std::lock_guard<std::mutex> lock(failuresLock);
        report = Format("\n%d of %d messages seen, %d misplaced, %d peers still going, %d connections held, %d "
                        "sockets watched, %d failed visits",
                        seen, KPeers * KVisits, misplaced, going.load(), server->Server->GetConnectionCount(),
                        static_cast<std::int64_t>(TKSocketLoop::Shared().Watched()),
                        static_cast<std::int64_t>(failures.size()));
        for (std::size_t i = 0; i < failures.size() && i < 10; ++i) report += "\n  " + failures[i];
        int missing = 0;
        for (int peer = 0; peer < KPeers; ++peer)
            for (int visit = 0; visit < KVisits; ++visit)
                if (visits[peer][visit] != 1 && ++missing <= 10)
                    report += Format("\n  127.0.0.%d visit %d seen %d times", peer + 2, visit, visits[peer][visit]);
        report += Format("\n%d bytes held in the memory account, %d available",
                         static_cast<std::int64_t>(TKMemoryAccount::Program().Held()),
                         static_cast<std::int64_t>(AvailableMemory()));
        for (std::size_t i = FLog->Entries.size() > 10 ? FLog->Entries.size() - 10 : 0; i < FLog->Entries.size(); ++i)
            report += "\n  logged: " + FLog->Entries[i].second;
        int listed = 0;
        for (const auto& connection : server->Server->GetConnections())
            if (++listed <= 10)
                report += Format("\n  held: %s, ended %d, read ended %d, %d chunks queued", connection->PeerIP,
                             connection->Ended() ? 1 : 0, connection->ReadEnded() ? 1 : 0,
                             connection->Queue.GetCount());
    }
    ASSERT_TRUE(done) << report;
    EXPECT_EQ(seen, KPeers * KVisits) << report;
    EXPECT_EQ(misplaced, 0);
}

// The client side of the same: a server that answers and closes at once, the
// client reconnecting after each close (on its 5 s timer) before a frame took
// the answer. The loop ended the connection and emptied its queue when it
// read the close, and the client emptied it again before it reconnected: the
// answers never reached Output.
TEST_F(SocketNodesTest, TcpClientHandsOnEverythingAServerSentBeforeItClosed) {
    std::uint16_t port = 0;
    TKSocket listener = SocketNodesListen(0, port);
    auto* client = TcpClientTo("127.0.0.1", std::to_string(port));
    ASSERT_NE(client, nullptr);
    std::string expected, received;
    const auto collect = [&] {
        Frame();
        for (const std::string& text : Texts(client, "Output")) received += text;
    };
    // A short answer, one of 100 KB, one of 8 MiB: each sent and closed at
    // once. Frames run only until the first connection and after the last
    // answer: the client reconnects on its own meanwhile.
    bool first = true;
    for (const std::size_t size : {std::size_t{0}, std::size_t{100} << 10, std::size_t{8} << 20}) {
        TKSocket peer;
        ASSERT_TRUE(WaitUntil(
            [&] {
                pollfd ready{listener.Fd(), POLLIN, 0};
                if (::poll(&ready, 1, 0) != 1) return false;
                peer = TKSocket(::accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
                return peer.Valid();
            },
            first ? std::function<void()>(collect) : std::function<void()>()))
            << "no connection for the answer of " << size << " bytes";
        first = false;
        std::string answer;
        for (std::size_t record = 0; answer.size() <= size; ++record) answer += Format("%d/%08d,", size, record);
        expected += answer;
        ASSERT_TRUE(SendAll(peer.Fd(), answer.data(), answer.size()));
    }
    WaitUntil([&] { return received.size() >= expected.size(); }, collect);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "first difference at "
                                      << std::mismatch(received.begin(), received.end(), expected.begin(),
                                                       expected.end()).first - received.begin();
}

// Story: a TCP client node that sent a 16 MiB text every frame to a peer
// reading as fast as it could wrote the first 3.9 MB of the first text, then
// dropped the peer ("0 bytes waiting") and did the same after each reconnect:
// not one whole text ever arrived. The send bound now counts what waits
// behind the message being sent: the first text goes whole, the frames'
// texts that find no room are refused whole with a warning naming their size
// and the bytes waiting, and the peer is kept.
TEST_F(SocketNodesTest, TcpClientSendsAMessageLargerThanTheBoundWhole) {
    constexpr std::size_t KText = 16u << 20;
    std::uint16_t port = 0;
    TKSocket listener = SocketNodesListen(0, port);
    auto* client = TcpClientTo("127.0.0.1", std::to_string(port));
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Value(client, "Connected") == 1; }, [&] { Frame(); }));
    // The reader takes everything until the test ends.
    SocketNodesReader reader(TKSocket(::accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC)), 3 * KText);
    std::string text(KText, 'm');
    text.front() = '<';
    text.back() = '>';
    SetBytes(client, "Input", {text});
    Set(client, "Do Send", "1");
    // Frames until two texts came whole.
    ASSERT_TRUE(WaitUntil([&] { return reader.Got >= 2 * KText; }, [&] { Frame(); }));
    Set(client, "Do Send", "0");
    Frame();
    EXPECT_EQ(Value(client, "Connected"), 1);
    EXPECT_FALSE(LoggedPrefix(cmlWarning, Format("TCP client: 127.0.0.1:%d does not read", port)));
    EXPECT_TRUE(LoggedPrefix(cmlWarning, Format("TCP client: 127.0.0.1:%d does not keep up: a message of 16777216 "
                                                "bytes is not sent",
                                                port)));
    // Whatever came is whole texts, one after the other.
    const std::string received = reader.Wait();
    ASSERT_EQ(received.size() % KText, 0u);
    for (std::size_t at = 0; at < received.size(); at += KText)
        ASSERT_TRUE(received.compare(at, KText, text) == 0) << "text at " << at;
}

// A listener whose port another program holds said so only in its hidden
// Debug Info; a node that holds its bound of connections refuses more with
// one line naming it and the bound.
TEST_F(SocketNodesTest, TcpServerSaysWhenItsPortIsTakenAndWhenItRefusesConnections) {
    TKSocket holder = nettest::ListenOn("0.0.0.0", 0);
    const std::uint16_t taken = SocketNodesPortOf(holder);
    auto* busy = dynamic_cast<TKTCPServerNode*>(Create("TCP (Network Server)"));
    Set(busy, "Local Port", std::to_string(taken));
    for (int frame = 0; frame < 3; ++frame) Frame();
    const std::string takenLine =
        Format("TCP (Network Server) cannot listen on port %d: another program holds it", taken);
    EXPECT_EQ(std::count_if(FLog->Entries.begin(), FLog->Entries.end(),
                            [&](const auto& Entry) { return Entry.second == takenLine; }),
              1);

    auto* server = dynamic_cast<TKTCPServerNode*>(Create("TCP (Network Server)"));
    server->Server->MaxConnections = 3;
    Frame();
    std::vector<TKSocket> peers;
    for (int i = 0; i < 5; ++i) peers.push_back(nettest::ConnectFrom("127.0.0.1", "127.0.0.1", 4444));
    // The two beyond the bound are let go.
    ASSERT_TRUE(WaitUntil([&] { return nettest::PeerClosed(peers[3]) && nettest::PeerClosed(peers[4]); }));
    Frame();
    EXPECT_EQ(server->Server->GetConnectionCount(), 3);
    const std::string refusal = "TCP (Network Server) on port 4444 refuses connections beyond 3 at once";
    const std::string again = "TCP (Network Server) on port 4444 takes connections again";
    const auto said = [&](const std::string& Line) {
        return std::count_if(FLog->Entries.begin(), FLog->Entries.end(),
                             [&](const auto& Entry) { return Entry.second.starts_with(Line); });
    };
    EXPECT_EQ(said(refusal), 1);
    // At the bound one peer leaves and two come, turn after turn: one taken,
    // one refused, nothing said again.
    for (int turn = 0; turn < 3; ++turn) {
        peers.erase(peers.begin());
        ASSERT_TRUE(WaitUntil([&] { return server->Server->GetConnectionCount() == 2; }, [&] { Frame(); }));
        peers.push_back(nettest::ConnectFrom("127.0.0.1", "127.0.0.1", 4444));
        peers.push_back(nettest::ConnectFrom("127.0.0.1", "127.0.0.1", 4444));
        ASSERT_TRUE(WaitUntil([&] { return nettest::PeerClosed(peers.back()); }));
        ASSERT_TRUE(WaitUntil([&] { return server->Server->GetConnectionCount() == 3; }, [&] { Frame(); }));
        peers.pop_back();
    }
    EXPECT_EQ(said(refusal), 1);
    EXPECT_EQ(said(again), 0);
    // Room to spare again: said once, when a peer is taken.
    peers.clear();
    ASSERT_TRUE(WaitUntil([&] { return server->Server->GetConnectionCount() == 0; }, [&] { Frame(); }));
    EXPECT_EQ(said(again), 0);
    peers.push_back(nettest::ConnectFrom("127.0.0.1", "127.0.0.1", 4444));
    ASSERT_TRUE(WaitUntil([&] { return server->Server->GetConnectionCount() == 1; }, [&] { Frame(); }));
    EXPECT_EQ(said(again), 1);
    EXPECT_EQ(said(refusal), 1);
}

// The descriptor limit under which this process can open exactly Free more
// (the lowest free numbers go first).
rlim_t SocketNodesLimitLeaving(int Free) {
    std::vector<int> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        open.push_back(std::stoi(entry.path().filename().string()));
    // The listing's own descriptor is closed again.
    std::erase_if(open, [](int Fd) { return ::fcntl(Fd, F_GETFD) == -1; });
    int limit = 0;
    for (int free = 0; free < Free || std::find(open.begin(), open.end(), limit) != open.end(); ++limit)
        if (std::find(open.begin(), open.end(), limit) == open.end()) ++free;
    return static_cast<rlim_t>(limit);
}

// Story: under a descriptor limit of 256 with 400 peers the node said
// nothing while the peers sat unserved in the backlog. It says once that it
// cannot accept and once that it accepts again; a peer that goes while the
// others still wait for descriptors says neither again.
TEST_F(SocketNodesTest, TcpServerSaysOnceWhenItRunsOutOfDescriptorsAndWhenItAcceptsAgain) {
    auto* server = dynamic_cast<TKTCPServerNode*>(Create("TCP (Network Server)"));
    ASSERT_NE(server, nullptr);
    Frame();
    ASSERT_EQ(server->Server->GetListeningPort(), 4444);
    constexpr int KPeers = 6;
    std::vector<TKSocket> peers;
    for (int i = 0; i < KPeers; ++i) peers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    struct TKRestore {
        rlimit Limit;
        ~TKRestore() { ::setrlimit(RLIMIT_NOFILE, &Limit); }
    } restore{before};
    // Room for two connections; the peers' own sockets are open already.
    rlimit low = before;
    low.rlim_cur = SocketNodesLimitLeaving(2);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const sockaddr_in target = nettest::Address("127.0.0.1", 4444);
    for (int i = 0; i < KPeers; ++i) {
        ASSERT_EQ(::connect(peers[i].Fd(), reinterpret_cast<const sockaddr*>(&target), sizeof target), 0);
        const std::string hello = std::to_string(i) + ";";
        ASSERT_TRUE(SendAll(peers[i].Fd(), hello.data(), hello.size()));
    }
    // Every frame's slices; the peers heard from, in the order they were.
    std::string received;
    const auto collect = [&] {
        Frame();
        for (const std::string& text : Texts(server, "Output")) received += text;
    };
    const auto heard = [&] {
        std::vector<int> ids;
        for (std::size_t at = 0, end; (end = received.find(';', at)) != std::string::npos; at = end + 1)
            if (received.compare(at, 6, "later ") != 0) ids.push_back(std::stoi(received.substr(at, end - at)));
        return ids;
    };
    const auto said = [&](const std::string& Line) {
        return std::count_if(FLog->Entries.begin(), FLog->Entries.end(),
                             [&](const auto& Entry) { return Entry.second == Line; });
    };
    const std::string starved = Format(
        "TCP (Network Server) on port 4444 cannot accept connections: out of descriptors (at most %d open at once); "
        "it tries again when one is free",
        static_cast<std::int64_t>(low.rlim_cur));
    const std::string again = "TCP (Network Server) on port 4444 accepts connections again";
    ASSERT_TRUE(WaitUntil([&] { return heard().size() == 2 && said(starved) >= 1; }, collect));
    // One goes (its own socket stays open here, so the server's is the one
    // descriptor freed): the next peer takes it, the others still wait.
    std::vector<int> gone{heard()[0]};
    peers[gone.back()].Shutdown();
    ASSERT_TRUE(WaitUntil([&] { return heard().size() == 3; }, collect));
    for (int frame = 0; frame < 5; ++frame) collect();
    EXPECT_EQ(heard().size(), 3u);
    EXPECT_EQ(said(starved), 1);
    EXPECT_EQ(said(again), 0);
    // Descriptors again: every peer is served and what they send later arrives.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
    gone.push_back(heard()[1]);
    peers[gone.back()].Shutdown();
    ASSERT_TRUE(WaitUntil([&] { return heard().size() == KPeers && said(again) >= 1; }, collect));
    std::vector<std::string> later;
    for (int i = 0; i < KPeers; ++i) {
        if (std::find(gone.begin(), gone.end(), i) != gone.end()) continue;
        later.push_back("later " + std::to_string(i) + ";");
        ASSERT_TRUE(SendAll(peers[i].Fd(), later.back().data(), later.back().size()));
    }
    ASSERT_TRUE(WaitUntil(
        [&] {
            return std::all_of(later.begin(), later.end(),
                               [&](const std::string& Text) { return received.find(Text) != std::string::npos; });
        },
        collect));
    EXPECT_EQ(said(starved), 1);
    EXPECT_EQ(said(again), 1);
}

TEST_F(SocketNodesTest, UdpServerDiscardsOrConcatenatesAFramesDatagrams) {
    auto* server = dynamic_cast<TKUDPServerNode*>(Create("UDP (Network Server)"));
    ASSERT_NE(server, nullptr);
    Set(server, "Local Port", "5000");
    Set(server, "Delimiter", ";");
    Frame();
    ASSERT_TRUE(server->Server && server->Server->GetListeningPort() == 5000);
    TKSocket sender = nettest::DatagramFrom("127.0.0.1");
    for (const char* mode : {"Discard", "Concatenate"}) {
        SCOPED_TRACE(mode);
        Set(server, "Queue Mode", mode);
        for (const char* d : {"1", "2", "3"}) nettest::SendDatagram(sender, "127.0.0.1", 5000, d);
        ASSERT_TRUE(WaitUntil([&] { return server->Server->Queue.GetCount() == 3; }));
        Frame();
        EXPECT_EQ(Texts(server, "Output"), std::vector<std::string>{std::string(mode) == "Discard" ? "3;" : "1;2;3;"});
        EXPECT_EQ(Value(server, "Queue Count"), 3);
    }
    Frame();
    EXPECT_EQ(Texts(server, "Output"), std::vector<std::string>{""});
    EXPECT_EQ(Value(server, "Queue Count"), 0);

    // Off: nothing out, the port free; on again: the same port.
    nettest::SendDatagram(sender, "127.0.0.1", 5000, "4");
    ASSERT_TRUE(WaitUntil([&] { return server->Server->Queue.GetCount() == 1; }));
    Set(server, "Enable", "0");
    Frame();
    EXPECT_EQ(Texts(server, "Output"), std::vector<std::string>{""});
    EXPECT_EQ(Value(server, "Queue Count"), 0);
    EXPECT_FALSE(server->Server->GetActive());
    Set(server, "Enable", "1");
    Frame();
    EXPECT_EQ(server->Server->GetListeningPort(), 5000);
    EXPECT_EQ(Texts(server, "Debug Info"), std::vector<std::string>{"ok"});
}

// Story: under a peer that sent 64 KB datagrams as fast as it could, the
// Concatenate drain popped for as long as the listener pushed, so the first
// frame never ended and its text grew by gigabytes. Now every frame takes at
// most what was queued when it began and at most the drain budget, the queue
// holds at most its byte limit, and the drops are logged once per burst; a
// peer that behaves is heard once the flood is over.
TEST_F(SocketNodesTest, UdpServerKeepsFramingUnderADatagramFlood) {
    constexpr std::size_t KDatagram = 65000;
    // Ends a flood that one frame never gets past (the fault above): the
    // datagrams sent while a frame runs.
    constexpr int KFloodGuard = 50000;
    auto* server = dynamic_cast<TKUDPServerNode*>(Create("UDP (Network Server)"));
    ASSERT_NE(server, nullptr);
    Set(server, "Local Port", "5001");
    Set(server, "Queue Mode", "Concatenate");
    Set(server, "Delimiter", ";");
    Frame();
    ASSERT_EQ(server->Server->GetListeningPort(), 5001);
    TKThreadQueue& queue = server->Server->Queue;
    const auto isFull = [&] { return queue.GetBytes() + std::int64_t{KDatagram} > queue.GetByteLimit(); };

    std::atomic<bool> stop{false};
    std::atomic<bool> inFrame{false};
    std::atomic<int> sentInFrame{0};
    std::thread flood([&] {
        TKSocket socket = nettest::DatagramFrom("127.0.0.2");
        const std::string datagram(KDatagram, 'f');
        const sockaddr_in target = nettest::Address("127.0.0.1", 5001);
        // Until the queue is full, each datagram waits for the listener to
        // queue it (the kernel would drop what outruns the listener); then
        // as fast as the socket takes them, for as long as the test runs.
        bool full = false;
        while (!stop && sentInFrame < KFloodGuard) {
            const std::int32_t before = queue.GetCount();
            ::sendto(socket.Fd(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                     sizeof target);
            if (inFrame) ++sentInFrame;
            full = full || isFull();
            for (int spin = 0; !full && spin < 100000 && queue.GetCount() == before; ++spin) std::this_thread::yield();
        }
    });
    const auto floodFrame = [&] {
        sentInFrame = 0;
        inFrame = true;
        Frame();
        inFrame = false;
    };
    // The queue full first, so that the frames below meet a flood that
    // outruns them.
    const bool filled = WaitUntil(isFull);
    constexpr int KFrames = 20;
    int frames = 0;
    std::size_t largest = 0;
    for (; filled && frames < KFrames; ++frames) {
        floodFrame();
        const std::size_t size = Texts(server, "Output").at(0).size();
        largest = std::max(largest, size);
        // The drain budget and the one datagram that crosses it.
        ASSERT_LE(size, static_cast<std::size_t>(KDrainBudget) + KDatagram + 1) << "frame " << frames;
        ASSERT_LE(queue.GetBytes(), queue.GetByteLimit());
    }
    // A datagram meets the full queue and is told. On a busy machine the
    // frames could drain the queue faster than a starved flood filled it, and
    // a starved listener left the datagrams to the kernel, which drops what
    // its buffer cannot hold without a word. So a frame runs only once the
    // queue is full and the listener has refused a datagram.
    const auto refill = [&] {
        if (!WaitUntil(isFull)) return;
        WaitUntil([&] { return queue.GetDropped().Entries > 0; });
        floodFrame();
    };
    EXPECT_TRUE(
        WaitUntil([&] { return LoggedPrefix(cmlWarning, "receive queue full (at most 2000 datagrams"); }, refill));
    stop = true;
    flood.join();
    ASSERT_TRUE(filled);
    EXPECT_EQ(frames, KFrames);
    EXPECT_GT(largest, static_cast<std::size_t>(KDrainBudget) / 2);

    // Once the flood is over the queue empties and the burst's drops are told.
    ASSERT_TRUE(WaitUntil([&] { return queue.GetCount() == 0; }, [&] { Frame(); }));
    Frame();
    EXPECT_TRUE(std::any_of(FLog->Entries.begin(), FLog->Entries.end(), [](const auto& Entry) {
        return Entry.first == cmlWarning && Entry.second.find("dropped while the receive queue was full") !=
                                                std::string::npos;
    }));
    // The queue once empty does not mean the flood is all read: on a busy
    // machine the listener may still find flood datagrams that the kernel
    // took before the flood ended. They all lie ahead of the polite one, so
    // frames run until it is heard, and it is the last text of its frame.
    TKSocket polite = nettest::DatagramFrom("127.0.0.3");
    nettest::SendDatagram(polite, "127.0.0.1", 5001, "hello");
    const auto heard = [&] {
        const std::string text = Texts(server, "Output").at(0);
        return text.size() >= 6 && text.compare(text.size() - 6, 6, "hello;") == 0;
    };
    ASSERT_TRUE(WaitUntil(heard, [&] { Frame(); }));
    Frame();
    EXPECT_EQ(Texts(server, "Output"), std::vector<std::string>{""});
    EXPECT_EQ(queue.GetCount(), 0);
}

TEST_F(SocketNodesTest, UdpServerOnATakenPortSaysSo) {
    TKSocket holder = nettest::DatagramFrom("0.0.0.0");
    const std::uint16_t taken = SocketNodesPortOf(holder);
    TKNode* server = Create("UDP (Network Server)");
    Set(server, "Local Port", std::to_string(taken));
    for (int frame = 0; frame < 5; ++frame) Frame();
    EXPECT_EQ(Texts(server, "Debug Info"), std::vector<std::string>{"server is disabled"});
    EXPECT_EQ(Texts(server, "Output"), std::vector<std::string>{""});
    // Said once, naming the port, however many frames it stays taken; again
    // only for another port that is taken as well.
    const auto said = [&](std::uint16_t Port) {
        const std::string line =
            Format("UDP (Network Server) cannot listen on port %d: another program holds it", Port);
        return std::count_if(FLog->Entries.begin(), FLog->Entries.end(),
                             [&](const auto& Entry) { return Entry.second == line; });
    };
    EXPECT_EQ(said(taken), 1);
    TKSocket other = nettest::DatagramFrom("0.0.0.0");
    const std::uint16_t alsoTaken = SocketNodesPortOf(other);
    Set(server, "Local Port", std::to_string(alsoTaken));
    for (int frame = 0; frame < 5; ++frame) Frame();
    EXPECT_EQ(said(alsoTaken), 1);
    EXPECT_EQ(said(taken), 1);
}

TEST_F(SocketNodesTest, UdpClientSendsOneDatagramPerSlice) {
    std::vector<TKSocket> receivers;
    std::vector<std::string> ports;
    for (int i = 0; i < 3; ++i) {
        receivers.push_back(nettest::DatagramFrom("127.0.0.1"));
        ports.push_back(std::to_string(SocketNodesPortOf(receivers.back())));
    }
    TKNode* client = Create("UDP (Network Client)");
    Set(client, "Input", "a,b,c");
    Set(client, "Remote Host", "127.0.0.1");
    Set(client, "Remote Port", JoinCommaText(ports));
    Set(client, "Do Send", "1");
    Frame();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(SocketNodesDatagram(receivers[static_cast<std::size_t>(i)]), std::string(1, 'a' + i));

    // A new node with its default pins sends where they say (localhost, 4444),
    // never to the socket layer's broadcast default.
    TKSocket cluster(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in any = nettest::Address("0.0.0.0", NetConfig().ClusterPort);
    ASSERT_EQ(::bind(cluster.Fd(), reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    TKSocket local(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in at4444 = nettest::Address("127.0.0.1", 4444);
    ASSERT_EQ(::bind(local.Fd(), reinterpret_cast<const sockaddr*>(&at4444), sizeof at4444), 0);
    TKNode* fresh = Create("UDP (Network Client)");
    Set(fresh, "Input", "default");
    Set(fresh, "Do Send", "1");
    Frame();
    EXPECT_EQ(SocketNodesDatagram(local), "default");
    EXPECT_NE(WaitSocket(cluster.Fd(), -1, 0), TKWaitResult::wrReady);
}

// Every slice opened a socket of its own: 21,000 slices passed the process's
// descriptor limit, and every other node that opened a file or a socket then
// failed. The senders of all slices share one socket, since a datagram names
// its destination.
TEST_F(SocketNodesTest, UdpClientSendsEverySliceThroughOneSocket) {
    const auto openDescriptors = [] {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
        return count;
    };
    TKSocket receiver = nettest::DatagramFrom("127.0.0.1");
    TKNode* client = Create("UDP (Network Client)");
    Set(client, "Remote Host", "127.0.0.1");
    Set(client, "Remote Port", std::to_string(SocketNodesPortOf(receiver)));
    const std::size_t before = openDescriptors();
    SetBytes(client, "Input", std::vector<std::string>(30000, "x"));
    Frame();
    EXPECT_EQ(client->SliceCount, 30000);
    EXPECT_LE(openDescriptors(), before + 1);
    SetBytes(client, "Input", {"one", "two"});
    Set(client, "Do Send", "1");
    Frame();
    EXPECT_EQ(SocketNodesDatagram(receiver), "one");
    EXPECT_EQ(SocketNodesDatagram(receiver), "two");
}

// A slice of these nodes runs a thread of its own (a connection, a request):
// a spread of millions of ports (a ScopeSpread asked for inf slices, into
// Remote Port) started a connection thread per slice until the process held
// more than 4 GB, with no warning. A slice counts as the storage its thread
// and its queues may take, so that such a count is refused with a warning
// before any thread starts; back in range, the node runs again.
TEST_F(SocketNodesTest, ACountOfSlicesWithThreadsBeyondTheLimitStartsNoThread) {
    const auto threads = [] {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
        return count;
    };
    const auto loggedPart = [this](const std::string& Part) {
        for (const auto& [severity, text] : FLog->Entries)
            if (severity == cmlWarning && text.find(Part) != std::string::npos) return true;
        return false;
    };
    SetStorageLimit(std::uint64_t{256} << 20);
    struct RestoreLimit {
        ~RestoreLimit() { SetStorageLimit(0); }
    } restore;
    struct Case {
        const char* Node;
        const char* Input;
        const char* Output;
    };
    const Case cases[] = {
        {"TCP (Network Client)", "Remote Port", "Connected"},
        {"RSh (Network)", "Machine (IP or name)", "Ready"},
        {"HTTP (Network Get)", "URL", "Status"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Node);
        TKNode* node = Create(c.Node);
        if (std::string(c.Node) == "TCP (Network Client)") {
            Set(node, "Remote Host", "127.0.0.1");
            Set(node, "Enable", "1");
        }
        FLog->Entries.clear();
        const std::size_t before = threads();
        std::string many = "1";
        for (int i = 1; i < 200; ++i) many += ",1";
        Set(node, c.Input, many);
        Frame();
        Pin(node, c.Output)->Update(true);
        EXPECT_EQ(node->SliceCount, 0);
        EXPECT_LT(threads(), before + 10);
        EXPECT_TRUE(loggedPart("200 slices need"));
        EXPECT_TRUE(loggedPart("more memory than this machine can give one spread"));
        Set(node, c.Input, "1,2,3");
        Frame();
        Pin(node, c.Output)->Update(true);
        EXPECT_EQ(node->SliceCount, 3);
    }
}

// Each slice of a UDP client keeps a sender of its own beside its state,
// with the host it sends to: the count is held to the storage rule with
// them. Sixteen million slices made as many senders, 2.4 GB, in one frame;
// here 100,000 slices pass 16 MB with their senders, not without.
TEST_F(SocketNodesTest, UdpClientHoldsItsSendersToTheStorageRule) {
    SetStorageLimit(std::uint64_t{16} << 20);
    struct RestoreLimit {
        ~RestoreLimit() { SetStorageLimit(0); }
    } restore;
    TKNode* client = Create("UDP (Network Client)");
    FLog->Entries.clear();
    Pin(client, "Remote Port")->ForceSliceCount(100000);
    Frame();
    EXPECT_EQ(client->SliceCount, 0);
    bool refused = false;
    for (const auto& [severity, text] : FLog->Entries)
        refused = refused || (severity == cmlWarning && text.find("100000 slices need") != std::string::npos);
    EXPECT_TRUE(refused);
    Pin(client, "Remote Port")->ForceSliceCount(3);
    Frame();
    EXPECT_EQ(client->SliceCount, 3);
}

// Every slice looked its Remote Host up on its own: a thousand slices to one
// name asked the name server a thousand times, each on a thread of its own.
// Slices that send to one host share its lookup.
TEST_F(SocketNodesTest, UdpClientSlicesToOneHostShareItsLookup) {
    TKSocket receiver = nettest::DatagramFrom("127.0.0.1");
    TKNode* client = Create("UDP (Network Client)");
    Set(client, "Remote Port", std::to_string(SocketNodesPortOf(receiver)));
    TKHeldLookup service("127.0.0.1");
    Set(client, "Remote Host", "peer-one.test,peer-two.test");
    SetBytes(client, "Input", std::vector<std::string>(1000, "sent"));
    Frame();
    ASSERT_TRUE(service.WaitAsked(2));
    service.Release();
    Set(client, "Do Send", "1");
    ASSERT_TRUE(WaitUntil([&] { return WaitSocket(receiver.Fd(), -1, 0) == TKWaitResult::wrReady; },
                          [&] { Frame(); }));
    EXPECT_EQ(SocketNodesDatagram(receiver), "sent");
    const std::vector<std::string> asked = service.Asked();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "peer-one.test"), 1);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "peer-two.test"), 1);
}

// A host name whose name server does not answer once held the frame loop in
// the pin change for as long as the lookup took. The frames go on while it
// is looked up (nothing is sent meanwhile), and the datagrams go out from the
// frame after the name was found; a name that cannot be found sends nothing.
TEST_F(SocketNodesTest, UdpClientLooksUpItsRemoteHostWithoutHoldingTheFrames) {
    TKSocket receiver = nettest::DatagramFrom("127.0.0.1");
    TKNode* client = Create("UDP (Network Client)");
    Set(client, "Remote Port", std::to_string(SocketNodesPortOf(receiver)));
    Set(client, "Do Send", "1");
    {
        TKHeldLookup service("127.0.0.1");
        Set(client, "Remote Host", "receiver.test");
        for (int frame = 0; frame < 100; ++frame) {
            Set(client, "Input", "frame " + std::to_string(frame));
            Frame();
        }
        ASSERT_TRUE(service.WaitAsked(1));
        for (const std::string& asked : service.Asked()) EXPECT_EQ(asked, "receiver.test");
        EXPECT_NE(WaitSocket(receiver.Fd(), -1, 0), TKWaitResult::wrReady);
        service.Release();
        Set(client, "Input", "found");
        ASSERT_TRUE(WaitUntil([&] { return WaitSocket(receiver.Fd(), -1, 0) == TKWaitResult::wrReady; },
                              [&] { Frame(); }));
        EXPECT_EQ(SocketNodesDatagram(receiver), "found");
    }
    // The real name service of the namespace, which knows no such name.
    Set(client, "Remote Host", "no-such-host.invalid");
    Set(client, "Input", "lost");
    for (int frame = 0; frame < 100; ++frame) Frame();
    Set(client, "Remote Host", "127.0.0.1");
    Set(client, "Input", "back");
    Frame();
    // Whatever "found" sent after the first is drained; "lost" never came.
    std::string last;
    while (WaitSocket(receiver.Fd(), -1, 0) == TKWaitResult::wrReady) {
        last = SocketNodesDatagram(receiver);
        EXPECT_NE(last, "lost");
    }
    EXPECT_EQ(last, "back");
}

// ---------------------------------------------------------------------------
// Refused and failed frames: what a frame takes from a receive queue reaches
// the output once, and last frame's messages never stand again.

// The program's memory account squeezed until the queue's bytes are taken:
// with them given back, the room left is half of what they were, so a text
// of them all finds no room of its own. Restored when it goes.
class SocketNodesSqueeze {
public:
    explicit SocketNodesSqueeze(std::int64_t QueuedBytes) {
        TKMemoryAccount& account = TKMemoryAccount::Program();
        account.SetBudget(account.Held() - static_cast<std::uint64_t>(QueuedBytes / 2));
    }
    ~SocketNodesSqueeze() { TKMemoryAccount::Program().SetBudget(0); }
    SocketNodesSqueeze(const SocketNodesSqueeze&) = delete;
    SocketNodesSqueeze& operator=(const SocketNodesSqueeze&) = delete;
};

std::size_t SocketNodesFailedFrames(const TKLogCapture& Log) {
    return static_cast<std::size_t>(std::count_if(Log.Entries.begin(), Log.Entries.end(), [](const auto& Entry) {
        return Entry.second.find("error occured in") != std::string::npos;
    }));
}

// Story: 100 request-response sources under a tight account: the UDP server
// node's frame was refused the text of its datagrams ("error occured in
// TKUDPServerNode.Frame", naming a class), the datagrams it had taken were
// lost with the refusal, and "Output" kept last frame's datagrams, which the
// patch answered again (217 requests answered twice). The TCP server node
// the same (186 of 16,526 messages reached the file, 167 of them twice). Now
// the text of what a frame took is made before the queue is touched and
// reaches "Output" whatever the account's room: every message once, last
// frame's never again.
TEST_F(SocketNodesTest, ServersHandOnEveryMessageOfAFrameOnceUnderATightAccount) {
    const std::string block(60000, 'd');
    {
        SCOPED_TRACE("UDP (Network Server)");
        auto* server = dynamic_cast<TKUDPServerNode*>(Create("UDP (Network Server)"));
        ASSERT_NE(server, nullptr);
        Set(server, "Local Port", "5002");
        Set(server, "Delimiter", ";");
        Set(server, "Queue Mode", "Concatenate");
        Frame();
        TKSocket sender = nettest::DatagramFrom("127.0.0.1");
        nettest::SendDatagram(sender, "127.0.0.1", 5002, "first");
        ASSERT_TRUE(WaitUntil([&] { return server->Server->Queue.GetCount() == 1; }));
        Frame();
        ASSERT_EQ(Texts(server, "Output"), std::vector<std::string>{"first;"});
        std::string expected;
        // One at a time: the kernel's buffer holds fewer while the loop is busy.
        for (int i = 0; i < 6; ++i) {
            const std::string datagram = std::to_string(i) + block;
            nettest::SendDatagram(sender, "127.0.0.1", 5002, datagram);
            expected += datagram + ";";
            ASSERT_TRUE(WaitUntil([&] { return server->Server->Queue.GetCount() == i + 1; }));
        }
        const std::size_t failed = SocketNodesFailedFrames(*FLog);
        std::string received;
        {
            SocketNodesSqueeze squeeze(server->Server->Queue.GetBytes());
            Frame();
            received = Texts(server, "Output")[0];
            EXPECT_NE(received, "first;") << "last frame's datagrams stood again";
            EXPECT_EQ(Value(server, "Queue Count"), received.empty() ? 0 : 6);
        }
        Frame();
        received += Texts(server, "Output")[0];
        EXPECT_EQ(received.size(), expected.size());
        EXPECT_TRUE(received == expected) << "the frame's datagrams were lost or doubled";
        EXPECT_EQ(SocketNodesFailedFrames(*FLog), failed);
        Frame();
        EXPECT_EQ(Texts(server, "Output"), std::vector<std::string>{""});
    }
    {
        SCOPED_TRACE("TCP (Network Server)");
        auto* server = dynamic_cast<TKTCPServerNode*>(Create("TCP (Network Server)"));
        ASSERT_NE(server, nullptr);
        Set(server, "Local Port", "5003");
        Frame();
        TKSocket peer = nettest::ConnectFrom("127.0.0.1", "127.0.0.1", 5003);
        ASSERT_TRUE(peer.Valid());
        ASSERT_TRUE(WaitUntil([&] { return server->Server->GetConnectionCount() == 1; }));
        ASSERT_TRUE(SendAll(peer.Fd(), "first", 5));
        ASSERT_TRUE(WaitUntil([&] { return server->Server->GetConnection(0)->Queue.GetCount() == 1; }));
        Frame();
        ASSERT_EQ(Texts(server, "Output"), std::vector<std::string>{"first"});
        std::string expected;
        for (int i = 0; i < 6; ++i) expected += std::to_string(i) + block;
        ASSERT_TRUE(SendAll(peer.Fd(), expected.data(), expected.size()));
        const auto queue = [&]() -> TKThreadQueue& { return server->Server->GetConnection(0)->Queue; };
        ASSERT_TRUE(WaitUntil([&] { return queue().GetBytes() == static_cast<std::int64_t>(expected.size()); }));
        const std::size_t failed = SocketNodesFailedFrames(*FLog);
        std::string received;
        {
            SocketNodesSqueeze squeeze(queue().GetBytes());
            Frame();
            received = Texts(server, "Output")[0];
            EXPECT_NE(received, "first") << "last frame's message stood again";
        }
        Frame();
        received += Texts(server, "Output")[0];
        EXPECT_EQ(received.size(), expected.size());
        EXPECT_TRUE(received == expected) << "the frame's message was lost or doubled";
        EXPECT_EQ(SocketNodesFailedFrames(*FLog), failed);
    }
}

// Story: a TCP client node of 10 slices whose count was refused (40 slices
// "need 1123 MB") did one of two wrong things: with nothing reading its
// DebugInfo its count fell to 0, and its connections closed and opened again
// at every refusal, losing what they had received; with DebugInfo read it
// kept them and sent slices 0-9 of every refused frame's new texts. Now a
// refused count keeps the connections, sends nothing of the refused frames,
// takes nothing (what arrives waits for the first frame that runs), and its
// "Output" holds nothing of them.
TEST_F(SocketNodesTest, TcpClientRefusedKeepsItsConnectionsAndSendsNothing) {
    std::uint16_t port = 0;
    TKSocket listener = SocketNodesListen(0, port);
    const std::string ports = Format("%d,%d,%d", port, port, port);
    auto* client = TcpClientTo("127.0.0.1", ports);
    ASSERT_NE(client, nullptr);
    Set(client, "Input", "a,b,c");
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Value(client, "Connected", 0) == 1 && Value(client, "Connected", 1) == 1 &&
                   Value(client, "Connected", 2) == 1;
        },
        [&] { Frame(); }));
    std::vector<TKSocket> peers;
    for (int i = 0; i < 3; ++i) peers.emplace_back(::accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
    // Which peer is which slice's: each says its slice's letter once.
    Set(client, "Do Send", "1");
    Frame();
    Set(client, "Do Send", "0");
    Frame();
    std::vector<int> peerOf(3, -1);
    for (int p = 0; p < 3; ++p) {
        const std::string letter = SocketNodesRead(peers[static_cast<std::size_t>(p)], 1);
        ASSERT_EQ(letter.size(), 1u);
        peerOf[static_cast<std::size_t>(letter[0] - 'a')] = p;
    }
    TKSocket& second = peers[static_cast<std::size_t>(peerOf[1])];
    ASSERT_TRUE(SendAll(second.Fd(), "while refused", 13));
    auto* state = static_cast<TKTCPClientState*>(client->GetState(1));
    ASSERT_TRUE(WaitUntil([&] { return state->Client.Queue.GetCount() == 1; }));

    SetStorageLimit(std::uint64_t{256} << 20);
    struct RestoreLimit {
        ~RestoreLimit() { SetStorageLimit(0); }
    } restore;
    std::string many = "x";
    for (int i = 1; i < 200; ++i) many += ",x";
    Set(client, "Input", many);
    Set(client, "Do Send", "1");
    for (int frame = 0; frame < 5; ++frame) {
        Frame();
        EXPECT_EQ(client->SliceCount, 3) << "frame " << frame;
        EXPECT_EQ(Texts(client, "Output"), std::vector<std::string>(3, "")) << "frame " << frame;
    }
    EXPECT_TRUE(std::any_of(FLog->Entries.begin(), FLog->Entries.end(),
                            [](const auto& Entry) { return Entry.second.find("200 slices need") != std::string::npos; }));
    SetStorageLimit(0);
    // (The count the test pulled after the last refused frame stands for the
    // next: a frame in between.)
    Set(client, "Do Send", "0");
    Set(client, "Input", "end0,end1,end2");
    std::vector<std::string> received(3);
    const auto collect = [&] {
        Frame();
        const std::vector<std::string> texts = Texts(client, "Output");
        ASSERT_EQ(texts.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) received[i] += texts[i];
    };
    collect();
    Set(client, "Do Send", "1");
    collect();
    Set(client, "Do Send", "0");
    // The same connections: nothing of the refused frames came before the
    // first frame's texts after them, and what came in meanwhile is handed on.
    for (int slice = 0; slice < 3; ++slice)
        EXPECT_EQ(SocketNodesRead(peers[static_cast<std::size_t>(peerOf[static_cast<std::size_t>(slice)])], 4),
                  "end" + std::to_string(slice));
    EXPECT_EQ(received, (std::vector<std::string>{"", "while refused", ""}));
}

// Story: an answer loop, the client's Input fed back through a frame delay
// that held no slices every fifth frame, reconnected 328-354 times in 18 s
// and dropped 7-23 received tokens unseen, with no line in the log. An
// "Input" (or "Do Send") without slices is nothing to send: the connections
// follow "Remote Host", "Remote Port" and "Enable". A connection that does
// go with the count (fewer ports) says what it had received and no frame had
// taken, once for the node while it comes again.
TEST_F(SocketNodesTest, TcpClientKeepsItsConnectionsThroughAnEmptyInputAndSaysWhatACountDropped) {
    std::uint16_t port = 0;
    TKSocket listener = SocketNodesListen(0, port);
    auto* client = TcpClientTo("127.0.0.1", std::to_string(port));
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Value(client, "Connected") == 1; }, [&] { Frame(); }));
    TKSocket peer(::accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(peer.Valid());
    auto* state = static_cast<TKTCPClientState*>(client->GetState(0));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // (A frame with no pull after it: the count the test pulled stands
        // for the next frame otherwise.)
        Frame();
        const std::string token = "token " + std::to_string(round);
        ASSERT_TRUE(SendAll(peer.Fd(), token.data(), token.size()));
        ASSERT_TRUE(WaitUntil([&] { return state->Client.Queue.GetCount() == 1; }));
        SetBytes(client, "Input", {});
        Frame();
        EXPECT_EQ(client->SliceCount, 1);
        EXPECT_EQ(Texts(client, "Output"), std::vector<std::string>{token});
        Set(client, "Input", "echo");
        Set(client, "Do Send", "1");
        Frame();
        Set(client, "Do Send", "0");
        EXPECT_EQ(SocketNodesRead(peer, 4), "echo");
    }
    EXPECT_EQ(static_cast<TKTCPClientState*>(client->GetState(0)), state);

    // Two ports, then one: the second connection goes with what it had.
    const std::string said = "a slice count of 1 closed 1 connections before a frame took what they had received";
    const auto countSaid = [&] {
        return std::count_if(FLog->Entries.begin(), FLog->Entries.end(),
                             [&](const auto& Entry) {
                                 // (Its count, said when it has not come for a while, is no new line.)
                                 return Entry.second.starts_with(said) &&
                                        Entry.second.find("no more since") == std::string::npos;
                             });
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Set(client, "Remote Port", Format("%d,%d", port, port));
        ASSERT_TRUE(WaitUntil([&] { return Value(client, "Connected", 1) == 1; }, [&] { Frame(); }));
        Frame();
        TKSocket second(::accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(SendAll(second.Fd(), "unseen", 6));
        auto* gone = static_cast<TKTCPClientState*>(client->GetState(1));
        ASSERT_TRUE(WaitUntil([&] { return gone->Client.Queue.GetCount() == 1; }));
        Set(client, "Remote Port", std::to_string(port));
        Frame();
        EXPECT_EQ(client->SliceCount, 1);
        EXPECT_EQ(countSaid(), 1) << "said once, then counted";
    }
}

}  // namespace
}  // namespace zarn::test
