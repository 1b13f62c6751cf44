// Host-name lookups off the calling thread, with a name service the test
// holds (TKHeldLookup) and with the real one inside the binary's namespace,
// where only the loopback interface exists and no name server answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../HeldLookup.h"
#include "../NetTestSupport.h"
#include "platform/net/HostLookup.h"
#include "platform/net/TcpClient.h"
#include "platform/net/Udp.h"

namespace zarn::test {
namespace {

using TKState = TKHostLookup::TKState;

std::string HostLookupText(in_addr Address) { return IPv4Text(Address); }

// Dotted addresses and "localhost" need no name service: they hold at once,
// and the service is never asked; an address with more after it is a name.
TEST(HostLookupTest, NumericHostsAndLocalhostAnswerAtOnce) {
    TKHeldLookup service;
    struct {
        std::string Host;
        TKState State;
        std::string Address;
    } cases[] = {
        {"127.0.0.1", TKState::lsResolved, "127.0.0.1"}, {"10.1.2.3", TKState::lsResolved, "10.1.2.3"},
        {"localhost", TKState::lsResolved, "127.0.0.1"}, {"LOCALHOST", TKState::lsResolved, "127.0.0.1"},
        {"127.1", TKState::lsResolved, "127.0.0.1"},     {"", TKState::lsFailed, ""},
        {"1.2.3.4 x", TKState::lsPending, ""},
    };
    // Kept until the end: a lookup dropped before a thread takes it is never asked.
    std::vector<std::unique_ptr<TKHostLookup>> kept;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Host);
        TKHostLookup& lookup = *kept.emplace_back(std::make_unique<TKHostLookup>());
        EXPECT_EQ(lookup.State(), TKState::lsNone);
        lookup.Start(c.Host);
        ASSERT_EQ(lookup.State(), c.State);
        if (c.State == TKState::lsResolved) {
            EXPECT_EQ(HostLookupText(lookup.Address()), c.Address);
        }
        // Only what is no address at all goes to the name service.
        if (c.State != TKState::lsPending) {
            EXPECT_EQ(WaitSocket(lookup.ReadyFd(), -1, 0), TKWaitResult::wrReady);
        }
    }
    ASSERT_TRUE(service.WaitAsked(1));
    EXPECT_EQ(service.Asked(), std::vector<std::string>{"1.2.3.4 x"});
}

// A name server that does not answer keeps the lookup waiting, never the
// caller; the answer for the last host given is the one that counts, and a
// lookup freed while it waits leaves at once.
TEST(HostLookupTest, NamesAreLookedUpOffTheCallingThread) {
    TKHeldLookup service("192.0.2.7");
    TKHostLookup lookup;
    lookup.Start("first.test");
    EXPECT_EQ(lookup.State(), TKState::lsPending);
    ASSERT_TRUE(service.WaitAsked(1));
    EXPECT_NE(WaitSocket(lookup.ReadyFd(), -1, 0), TKWaitResult::wrReady);
    // Given while "first.test" waits: only the last of them is looked up next.
    lookup.Start("second.test");
    lookup.Start("third.test");
    EXPECT_EQ(lookup.State(), TKState::lsPending);
    // A numeric host holds at once although a lookup still runs.
    lookup.Start("10.0.0.9");
    EXPECT_EQ(lookup.State(), TKState::lsResolved);
    EXPECT_EQ(HostLookupText(lookup.Address()), "10.0.0.9");
    lookup.Start("fourth.test");

    auto freed = std::make_unique<TKHostLookup>();
    freed->Start("freed.test");
    freed.reset();  // returns although its lookup waits

    service.Release();
    ASSERT_EQ(WaitSocket(lookup.ReadyFd(), -1, 60000), TKWaitResult::wrReady);
    EXPECT_EQ(lookup.State(), TKState::lsResolved);
    EXPECT_EQ(HostLookupText(lookup.Address()), "192.0.2.7");
    const std::vector<std::string> asked = service.Asked();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "second.test"), 0);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "third.test"), 0);
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "fourth.test"), 1);
}

// A spread of names (a UDP or RSh slice each) started a lookup thread for each
// at once: thousands of threads while a name server did not answer. The
// lookups share a few threads and the rest wait their turn; every one is
// answered in the end, and one dropped before its turn is never asked.
TEST(HostLookupTest, ManyLookupsShareAFewThreads) {
    const auto threads = [] {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
        return count;
    };
    TKHeldLookup service("192.0.2.8");
    const std::size_t before = threads();
    std::vector<std::unique_ptr<TKHostLookup>> lookups;
    for (int i = 0; i < 200; ++i) {
        lookups.push_back(std::make_unique<TKHostLookup>());
        lookups.back()->Start("host" + std::to_string(i) + ".test");
    }
    ASSERT_TRUE(service.WaitAsked(16));
    EXPECT_LE(threads(), before + 16);
    lookups.back().reset();  // dropped while it waits for a thread
    service.Release();
    for (int i = 0; i + 1 < 200; ++i) {
        ASSERT_EQ(WaitSocket(lookups[std::size_t(i)]->ReadyFd(), -1, 60000), TKWaitResult::wrReady) << i;
        EXPECT_EQ(HostLookupText(lookups[std::size_t(i)]->Address()), "192.0.2.8");
    }
    const std::vector<std::string> asked = service.Asked();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "host199.test"), 0);
}

// The real name service in a namespace with only the loopback interface: a
// name that cannot be found fails (however long the service takes), and the
// caller was never held.
TEST(HostLookupTest, UnknownNameFailsWithoutHoldingTheCaller) {
    TKHostLookup lookup;
    lookup.Start("no-such-host.invalid");
    ASSERT_EQ(WaitSocket(lookup.ReadyFd(), -1, 60000), TKWaitResult::wrReady);
    EXPECT_EQ(lookup.State(), TKState::lsFailed);
}

// The datagram client: while the name of its host is looked up, sends fail at
// once (a datagram may always be lost); once found, they go there.
TEST(HostLookupTest, UdpClientSendsOnceItsHostIsFound) {
    TKSocket receiver = nettest::DatagramFrom("127.0.0.1");
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    ::getsockname(receiver.Fd(), reinterpret_cast<sockaddr*>(&bound), &size);
    TKHeldLookup service("127.0.0.1");
    TKUDPClient client;
    client.SetPort(ntohs(bound.sin_port));
    client.SetHost("receiver.test");
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(client.SendBuffer("early", 5));
    service.Release();
    ASSERT_TRUE(nettest::WaitUntil([&] { return client.SendBuffer("found", 5); }));
    char buffer[16];
    const ssize_t n = ::recv(receiver.Fd(), buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "found");
    // Back to a dotted address: at once.
    client.SetHost("127.0.0.1");
    EXPECT_TRUE(client.SendBuffer("x", 1));
}

// A TCP client deleted while the name of its server is looked up once held
// the GUI thread in the join until the name server gave up. The deletion now
// returns while the lookup still waits.
TEST(HostLookupTest, DeletingATcpClientDoesNotWaitForItsLookup) {
    TKHeldLookup service;
    auto client = std::make_unique<TKTCPClient>();
    client->SetHostAndPort("server.test", 4444);
    client->SetWantConnected(true);
    ASSERT_TRUE(service.WaitAsked(1));
    client.reset();
    EXPECT_FALSE(service.Released());
    DrainPosted();
}

}  // namespace
}  // namespace zarn::test
