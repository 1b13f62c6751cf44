// RSh nodes against a scripted rsh server on 127.0.0.1:514 inside the
// binary's namespace. The server records each request's bytes and source
// port and answers by command: "hang" until released (or until the client
// goes away), "both" once two of them are connected, "deny" with a refusal,
// "quit" by closing before the status byte, anything else with its output.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../platform/net/HeldLookup.h"
#include "../../platform/net/NetTestSupport.h"
#include "../../support/ThreadAllocations.h"
#include "NetworkNodeFixture.h"
#include "nodes/network/Rsh.h"

namespace zarn::test {
namespace {

using nettest::WaitUntil;

class RshFakeServer {
public:
    struct TRequest {
        std::uint16_t Port = 0;
        std::string Bytes;
        bool ClientClosed = false;
    };

    RshFakeServer() {
        FListener = nettest::ListenOn("127.0.0.1", rsh::KPort);
        FListening = FListener.Valid();
        if (FListening) FAcceptor = std::thread([this] { Accept(); });
    }
    ~RshFakeServer() {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FStop = true;
        }
        FChanged.notify_all();
        FListener.Shutdown();
        if (FAcceptor.joinable()) FAcceptor.join();
        for (std::thread& t : FConnections) t.join();
    }
    bool Listening() const { return FListening; }
    void Release() {
        std::lock_guard<std::mutex> lock(FLock);
        FReleased = true;
        FChanged.notify_all();
    }
    std::vector<TRequest> Requests() {
        std::lock_guard<std::mutex> lock(FLock);
        return FRequests;
    }
    std::size_t Count() { return Requests().size(); }

private:
    void Accept() {
        for (;;) {
            sockaddr_in peer{};
            socklen_t size = sizeof peer;
            const int fd = ::accept4(FListener.Fd(), reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::lock_guard<std::mutex> lock(FLock);
            if (FStop) {
                ::close(fd);
                return;
            }
            FConnections.emplace_back([this, fd, port = ntohs(peer.sin_port)] { Serve(TKSocket(fd), port); });
        }
    }
    // The four zero-terminated fields of a request.
    static std::string ReadRequest(const TKSocket& Socket) {
        std::string bytes;
        int zeros = 0;
        char c = 0;
        while (zeros < 4 && ::recv(Socket.Fd(), &c, 1, 0) == 1) {
            bytes += c;
            if (c == '\0') ++zeros;
        }
        return bytes;
    }
    static std::string CommandOf(const std::string& Bytes) {
        std::size_t start = 0;
        for (int field = 0; field < 3; ++field) start = Bytes.find('\0', start) + 1;
        return Bytes.substr(start, Bytes.find('\0', start) - start);
    }
    void Serve(TKSocket Socket, std::uint16_t Port) {
        const std::string bytes = ReadRequest(Socket);
        std::size_t index = 0;
        {
            std::lock_guard<std::mutex> lock(FLock);
            index = FRequests.size();
            FRequests.push_back({Port, bytes, false});
            FChanged.notify_all();
        }
        const std::string command = CommandOf(bytes);
        std::string reply;
        if (command == "hang") {
            if (!AwaitOrClosed(Socket, index, [this] { return FReleased; })) return;
            reply = std::string(1, '\0') + "released";
        } else if (command == "both") {
            if (!AwaitOrClosed(Socket, index, [this] { return FRequests.size() >= 2; })) return;
            reply = std::string(1, '\0') + "together";
        } else if (command == "deny") {
            reply = "\1permission denied\n";
        } else if (command == "quit") {
            return;
        } else if (command.rfind("big:", 0) == 0) {
            reply = std::string(1, '\0') + std::string(std::stoul(command.substr(4)), 'o');
        } else {
            reply = std::string(1, '\0') + "out:" + command;
        }
        SendAll(Socket.Fd(), reply.data(), reply.size());
    }
    // Waits for Ready; false (and the request marked) when the client closed first.
    template <typename TReady>
    bool AwaitOrClosed(const TKSocket& Socket, std::size_t Index, TReady Ready) {
        std::unique_lock<std::mutex> lock(FLock);
        while (!Ready() && !FStop) {
            FChanged.wait_for(lock, std::chrono::milliseconds(2));
            pollfd fd{Socket.Fd(), POLLIN, 0};
            char c = 0;
            if (::poll(&fd, 1, 0) > 0 && ::recv(Socket.Fd(), &c, 1, MSG_DONTWAIT) <= 0) {
                FRequests[Index].ClientClosed = true;
                return false;
            }
        }
        return !FStop;
    }

    TKSocket FListener;
    bool FListening = false;
    std::thread FAcceptor;
    std::vector<std::thread> FConnections;  // under FLock while the acceptor runs
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<TRequest> FRequests;
    bool FReleased = false;
    bool FStop = false;
};

class RshTest : public NetworkNodeTest {
protected:
    void SetUp() override {
        NetworkNodeTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "port 514 and reserved local ports need root";
        FSavedConfig = RShConfig();
        rsh::ResetLocalPort();
        FServer = std::make_unique<RshFakeServer>();
        ASSERT_TRUE(FServer->Listening());
    }
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        // Workers end on their own once their nodes are gone.
        EXPECT_TRUE(WaitUntil([] { return LiveRequestWorkers() == 0; }));
        FServer.reset();
        RShConfig() = FSavedConfig;
        NetworkNodeTest::TearDown();
    }
    void Execute(TKNode* Node, const std::string& Slices) {
        Set(Node, "Do Execute", Slices);
        Frame();
        Set(Node, "Do Execute", "0");
    }
    // Frames until no slice reads "waiting" any more.
    bool Finished(TKNode* Node) {
        return WaitUntil(
            [&] {
                const std::vector<std::string> ready = Texts(Node, "Ready");
                return std::find(ready.begin(), ready.end(), "0") == ready.end();
            },
            [&] { Frame(); });
    }

    std::unique_ptr<RshFakeServer> FServer;
    TKRShConfig FSavedConfig;
};

TEST_F(RshTest, ARequestWaitsWithoutStallingThenShowsTheOutput) {
    TKNode* node = Create("RSh (Network)");
    Set(node, "Machine (IP or name)", "127.0.0.1");
    Set(node, "Command", "hang");
    Frame();
    EXPECT_EQ(Value(node, "Ready"), 1);
    Execute(node, "1");
    ASSERT_TRUE(WaitUntil([&] { return FServer->Count() == 1; }, [&] { Frame(); }));
    const RshFakeServer::TRequest request = FServer->Requests()[0];
    EXPECT_EQ(request.Bytes, std::string("0\0rsh_client\0rsh_client\0hang\0", 29));
    EXPECT_EQ(request.Port, 1022);
    EXPECT_EQ(Texts(node, "Return Value"), std::vector<std::string>{"waiting"});
    EXPECT_EQ(Value(node, "Ready"), 0);

    // Asked again while it runs: nothing new starts.
    Execute(node, "1");
    Frame();
    EXPECT_EQ(Texts(node, "Return Value"), std::vector<std::string>{"waiting"});
    FServer->Release();
    ASSERT_TRUE(Finished(node));
    EXPECT_EQ(Texts(node, "Return Value"), std::vector<std::string>{"released"});
    EXPECT_EQ(Value(node, "Ready"), 1);
    Frame();
    EXPECT_EQ(FServer->Count(), 1u);
}

TEST_F(RshTest, RequestsTakeLocalPortsDownwardsAndTheUsersFromTheSettings) {
    RShConfig().LocalUser = "alice";
    RShConfig().RemoteUser = "bob";
    TKNode* node = Create("RSh (Network)");
    Set(node, "Machine (IP or name)", "localhost");
    for (int i = 0; i < 10; ++i) {
        Set(node, "Command", "ls" + std::to_string(i));
        Execute(node, "1");
        ASSERT_TRUE(Finished(node));
        EXPECT_EQ(Texts(node, "Return Value"), std::vector<std::string>{"out:ls" + std::to_string(i)});
    }
    const std::vector<RshFakeServer::TRequest> requests = FServer->Requests();
    ASSERT_EQ(requests.size(), 10u);
    for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].Port, 1022 - i);
    EXPECT_EQ(requests[0].Bytes, std::string("0\0alice\0bob\0ls0\0", 16));
}

TEST_F(RshTest, EachSliceRunsOnItsOwnAndFailuresEndWithMinusOne) {
    struct Case {
        const char* Machine;
        const char* Command;
        const char* Ready;
        const char* Text;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", "both", "1", "together"},  // answered only while the next slice runs too
        {"127.0.0.1", "both", "1", "together"},
        {"127.0.0.1", "deny", "-1", ""},
        {"127.0.0.1", "quit", "1", "socket closed by server"},
        {"127.0.0.2", "ls", "-1", ""},  // nobody listens there
        {"a;touch /tmp/x", "ls", "-1", ""},  // neither a host name nor an address
        {"-host", "ls", "-1", ""},
        {"", "ls", "-1", ""},
    };
    TKNode* node = Create("RSh (Network)");
    std::vector<std::string> machines, commands;
    for (const Case& c : cases) {
        machines.emplace_back(c.Machine);
        commands.emplace_back(c.Command);
    }
    SetBytes(node, "Machine (IP or name)", machines);
    SetBytes(node, "Command", commands);
    Execute(node, "1");
    ASSERT_TRUE(Finished(node));
    const std::vector<std::string> ready = Texts(node, "Ready");
    const std::vector<std::string> text = Texts(node, "Return Value");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(ready[i], cases[i].Ready) << i << " " << cases[i].Machine << " " << cases[i].Command;
        EXPECT_EQ(text[i], cases[i].Text) << i << " " << cases[i].Machine << " " << cases[i].Command;
    }
    EXPECT_EQ(FServer->Count(), 4u);
}

TEST_F(RshTest, CancelEndsASilentRequestAndTheSliceGoesOn) {
    TKNode* node = Create("RSh (Network)");
    Set(node, "Machine (IP or name)", "127.0.0.1");
    Set(node, "Command", "hang");
    Execute(node, "1");
    ASSERT_TRUE(WaitUntil([&] { return FServer->Count() == 1; }, [&] { Frame(); }));
    Set(node, "Do Cancel", "1");
    Frame();
    Set(node, "Do Cancel", "0");
    ASSERT_TRUE(Finished(node));
    EXPECT_EQ(Value(node, "Ready"), -1);
    EXPECT_EQ(Texts(node, "Return Value"), std::vector<std::string>{"socket was violently closed"});
    EXPECT_TRUE(WaitUntil([&] { return FServer->Requests()[0].ClientClosed; }));

    Set(node, "Command", "ls");
    Execute(node, "1");
    ASSERT_TRUE(Finished(node));
    EXPECT_EQ(Texts(node, "Return Value"), std::vector<std::string>{"out:ls"});
}

// The cancel of a request the worker has not taken up yet (it wakes late at its
// idle priority) ends that request too. The worker is kept from waking here by
// holding the request's lock across the frames' part of the bang and of the
// cancel: it took up the request afterwards on the connection the cancel had
// made, and ran the command in full.
TEST_F(RshTest, ACancelBeforeTheWorkerTookUpTheRequestEndsIt) {
    TKNode* node = Create("RSh (Network)");
    Set(node, "Machine (IP or name)", "127.0.0.1");
    Set(node, "Command", "ls");
    Frame();
    auto* rsh = static_cast<TKThreadedNetworkNode*>(node);
    TKThreadedRequest* request = rsh->GetRequest(0);
    {
        std::lock_guard<std::mutex> lock(request->Lock);
        Set(node, "Do Execute", "1");
        request->TakeInputs(*rsh, 0);
        Set(node, "Do Execute", "0");
        Set(node, "Do Cancel", "1");
        request->TakeInputs(*rsh, 0);
        Set(node, "Do Cancel", "0");
    }
    ASSERT_TRUE(Finished(node));
    EXPECT_EQ(Value(node, "Ready"), -1);
    EXPECT_EQ(Texts(node, "Return Value"), std::vector<std::string>{"socket was violently closed"});
    EXPECT_EQ(FServer->Count(), 0u);

    // The slice goes on with the connection the cancel made.
    Execute(node, "1");
    ASSERT_TRUE(Finished(node));
    EXPECT_EQ(Texts(node, "Return Value"), std::vector<std::string>{"out:ls"});
}

// A command's output of up to 16 MiB was copied into the pin in the frame it
// arrived. The worker's text is handed over now: no frame allocates more than
// a small block for it, as for a short output.
TEST_F(RshTest, ALongOutputReachesThePinWithoutACopyInTheFrame) {
    if (!TKThreadAllocations::Available()) GTEST_SKIP() << "allocations are counted in the sanitizer build";
    for (const std::size_t size : {std::size_t{10}, std::size_t{12} << 20}) {
        SCOPED_TRACE(size);
        TKNode* node = Create("RSh (Network)");
        Set(node, "Machine (IP or name)", "127.0.0.1");
        Set(node, "Command", "big:" + std::to_string(size));
        Execute(node, "1");
        std::uint64_t largest = 0;
        ASSERT_TRUE(WaitUntil([&] { return Value(node, "Ready") != 0; },
                              [&] {
                                  TKThreadAllocations frame;
                                  Frame();
                                  largest = std::max(largest, frame.Largest());
                              }));
        EXPECT_EQ(Value(node, "Ready"), 1);
        const std::vector<std::string> text = Texts(node, "Return Value");
        ASSERT_EQ(text.size(), 1u);
        EXPECT_EQ(text[0].size(), size);
        EXPECT_EQ(text[0].find_first_not_of('o'), std::string::npos);
        EXPECT_LT(largest, 64u << 10);
        Remove(node);
    }
}

// A host that took the request and never answered left the slice at
// "waiting" for ever. Now the read time-out ends it (made short here) with
// the timed-out result, and the connection is closed.
TEST_F(RshTest, AHostThatNeverAnswersEndsTimedOut) {
    RShConfig().ReadTimeoutMs = 100;
    TKNode* node = Create("RSh (Network)");
    Set(node, "Machine (IP or name)", "127.0.0.1");
    Set(node, "Command", "hang");
    Execute(node, "1");
    ASSERT_TRUE(Finished(node));
    EXPECT_EQ(Value(node, "Ready"), -1);
    EXPECT_EQ(Texts(node, "Return Value"), std::vector<std::string>{"operation timed out (no return code?)"});
    EXPECT_TRUE(WaitUntil([&] { return FServer->Count() == 1 && FServer->Requests()[0].ClientClosed; }));
}

// Deleting a node freed the connections its workers were still using, while
// they used them. The workers now share them and end on their own.
TEST_F(RshTest, DeletingTheNodeMidCommandReturnsAtOnce) {
    // The workers would wait for ever: a deletion that waited for them would
    // hang the test (and fail it at the run's time-out).
    RShConfig().ReadTimeoutMs = std::numeric_limits<std::int32_t>::max();
    TKNode* node = Create("RSh (Network)");
    Set(node, "Machine (IP or name)", "127.0.0.1,127.0.0.1");
    Set(node, "Command", "hang,hang");
    Execute(node, "1");
    ASSERT_TRUE(WaitUntil([&] { return FServer->Count() == 2; }, [&] { Frame(); }));
    std::erase(FNodes, node);
    node->Free();
    EXPECT_TRUE(WaitUntil([] { return LiveRequestWorkers() == 0; }));
    // The server sees both connections end.
    EXPECT_TRUE(WaitUntil([&] {
        const std::vector<RshFakeServer::TRequest> requests = FServer->Requests();
        return std::all_of(requests.begin(), requests.end(), [](const auto& r) { return r.ClientClosed; });
    }));
}

// A worker outlived its node: deleting the node only told it to end, and a
// worker still busy with its request logged after the program had freed its
// log at exit (a heap-use-after-free the patch sweep found, one run in
// thousands). Every wait of a request now ends at the cancel, the name lookup
// too, and the worker is gone with its node: here while a name server does
// not answer.
TEST_F(RshTest, DeletingTheNodeWhileItsNamesAreLookedUpEndsItsWorkers) {
    TKHeldLookup held;
    TKNode* node = Create("RSh (Network)");
    Set(node, "Machine (IP or name)", "rsh-one.example,rsh-two.example");
    Set(node, "Command", "ls,ls");
    Execute(node, "1");
    ASSERT_TRUE(held.WaitAsked(2));
    EXPECT_EQ(LiveRequestWorkers(), 2);
    std::erase(FNodes, node);
    node->Free();
    EXPECT_EQ(LiveRequestWorkers(), 0);
    EXPECT_FALSE(held.Released());
}

TEST(RshMachineNames, OnlyHostNamesAndAddressesPass) {
    struct Case {
        const char* Machine;
        bool Valid;
    };
    const Case cases[] = {
        {"localhost", true},     {"build-07.example.org", true}, {"10.0.0.1", true}, {"host.", false},
        {"-rf", false},          {"a..b", false},                {"a b", false},     {"a;b", false},
        {"$(reboot)", false},    {"host-", false},               {"", false},        {"ä.example", false},
    };
    for (const Case& c : cases) EXPECT_EQ(rsh::IsMachineName(c.Machine), c.Valid) << c.Machine;
}

}  // namespace
}  // namespace zarn::test
