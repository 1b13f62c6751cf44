// Ping, IP and MAC nodes inside the binary's own network namespace. A veth
// pair whose far end stays down gives an address that never answers (its
// neighbour entry is fixed, so no address resolution ever fails) and a
// neighbour table entry for the MAC node; an address without a route and one
// on an unreachable route give the local failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "../../platform/net/NetTestSupport.h"
#include "NetworkNodeFixture.h"
#include "nodes/network/IpMac.h"
#include "nodes/network/Ping.h"
#include "platform/net/Addresses.h"

namespace zarn::test {
namespace {

bool PingRun(const std::string& Command) { return std::system(Command.c_str()) == 0; }

bool PingWrite(const char* Path, const std::string& Text) {
    FILE* file = std::fopen(Path, "w");
    if (!file) return false;
    const bool ok = std::fputs(Text.c_str(), file) >= 0;
    return std::fclose(file) == 0 && ok;
}

std::unique_ptr<TKIcmpSocket> PingNoSocket() { return nullptr; }

class PingTest : public NetworkNodeTest {
protected:
    void SetUp() override {
        NetworkNodeTest::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "ICMP sockets and interfaces need root in the namespace";
        if (!PingRun("ip link show lo > /dev/null 2>&1")) GTEST_SKIP() << "no ip command";
        // veth0 (198.51.100.1) up, its peer down: 198.51.100.2 never answers.
        PingRun("ip link del veth0 > /dev/null 2>&1");
        ASSERT_TRUE(PingRun(
            "ip link add veth0 address 02:00:00:00:00:07 type veth peer name veth1 address 02:00:00:00:00:07 && "
            "ip addr add 198.51.100.1/24 dev veth0 && ip link set veth0 up && "
            "ip neigh replace 198.51.100.2 lladdr 02:00:00:00:00:08 nud permanent dev veth0 && "
            "ip route replace unreachable 203.0.113.0/24"));
    }
    void TearDown() override {
        SetPingIcmpOpener(nullptr);
        NetworkNodeTest::TearDown();
    }
    // Steps frames until every slice has a result. (A count of pings would not
    // do: a ping of the previous list may finish after the list changed.)
    bool PingAwait(TKPingNode* Node) {
        return nettest::WaitUntil(
            [&] {
                const std::vector<std::string> status = Texts(Node, "Status");
                return std::find(status.begin(), status.end(), TKPingThread::KWaiting) == status.end();
            },
            [&] { Frame(); });
    }
};

TEST_F(PingTest, EveryAddressGetsItsStatusWithEitherKindOfSocket) {
    struct Case {
        const char* Address;
        const char* Status;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", "success"},
        {"localhost", "invalid IP"},  // names are not looked up
        {"255.255.255.255", "invalid IP"},
        {"", "invalid IP"},
        {"127.1", "invalid IP"},
        {"198.51.100.2", "Request timed out"},
        {"10.0.0.1", "destination net unreachable"},
        {"203.0.113.1", "destination host unreachable"},
        {"127.0.0.1", "success"},  // a second slice of one address agrees
    };
    std::vector<std::string> addresses;
    for (const Case& c : cases) addresses.emplace_back(c.Address);
    // Datagram sockets where the group may open them, raw ones otherwise.
    for (const char* groups : {"0 2147483647", "1 0"}) {
        SCOPED_TRACE(groups);
        ASSERT_TRUE(PingWrite("/proc/sys/net/ipv4/ping_group_range", groups));
        auto* node = dynamic_cast<TKPingNode*>(Create("Ping (Network)"));
        ASSERT_NE(node, nullptr);
        SetBytes(node, "IP", addresses);
        Set(node, "Interval", "0.1");
        Set(node, "Timeout", "0.1");
        ASSERT_TRUE(PingAwait(node));
        const std::vector<std::string> status = Texts(node, "Status");
        ASSERT_EQ(status.size(), cases.size());
        for (std::size_t i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(status[i], cases[i].Status) << cases[i].Address;
            EXPECT_EQ(Value(node, "Reachable", static_cast<std::int32_t>(i)), status[i] == "success" ? 1 : 0);
        }
    }
}

TEST_F(PingTest, WithoutIcmpSocketsEveryValidAddressReportsAnIcmpError) {
    SetPingIcmpOpener(&PingNoSocket);
    auto* node = dynamic_cast<TKPingNode*>(Create("Ping (Network)"));
    SetBytes(node, "IP", {"127.0.0.1", "localhost"});
    Set(node, "Interval", "0.1");
    ASSERT_TRUE(PingAwait(node));
    EXPECT_EQ(Texts(node, "Status"), (std::vector<std::string>{"ICMP Error", "invalid IP"}));
    EXPECT_EQ(Value(node, "Reachable"), 0);
}

TEST_F(PingTest, TimesAreClampedAndANewListStartsOverWithoutWaitingOnDelete) {
    auto* node = dynamic_cast<TKPingNode*>(Create("Ping (Network)"));
    struct Case {
        const char* Seconds;
        std::int32_t Ms;
    };
    for (const Case c : {Case{"0.05", 100}, Case{"100", 60000}, Case{"0.2004", 200}, Case{"0.2005", 201}}) {
        Set(node, "Interval", c.Seconds);
        Set(node, "Timeout", c.Seconds);
        Frame();
        EXPECT_EQ(node->Thread->GetIntervalMs(), c.Ms) << c.Seconds;
        EXPECT_EQ(node->Thread->GetTimeoutMs(), c.Ms) << c.Seconds;
    }
    Set(node, "IP", "127.0.0.1");
    ASSERT_TRUE(PingAwait(node));
    EXPECT_EQ(Texts(node, "Status"), std::vector<std::string>{"success"});
    // Longer than any interval a pin gives: after the ping under way, if any,
    // the thread rests for good, so a wait below that it did not cut short
    // would hang the test (and fail it at the run's time-out).
    node->Thread->SetIntervalMs(std::numeric_limits<std::int32_t>::max());
    // The new list shows at once, unpinged. (A ping of the old list that ends
    // now is not stored: its address is not listed any more.)
    SetBytes(node, "IP", {"127.0.0.2", "127.0.0.3"});
    Frame();
    EXPECT_EQ(Texts(node, "Status"), (std::vector<std::string>{"Waiting for result", "Waiting for result"}));
    // A shorter interval ends that rest at once.
    Set(node, "Interval", "0.1");
    ASSERT_TRUE(PingAwait(node));
    EXPECT_EQ(Texts(node, "Status"), (std::vector<std::string>{"success", "success"}));
    // Deleting the node ends a rest too.
    node->Thread->SetIntervalMs(std::numeric_limits<std::int32_t>::max());
    FNodes.clear();
    node->Free();
}

// An address listed again is one entry of the thread's list, pinged once a
// round, and each slice of it shows that entry's result. The list was every
// slice, and each slice's result was looked up along all of it: a spread of
// many addresses took quadratic time in every frame, and sixteen million
// slices of one address held 5 GB.
TEST_F(PingTest, ARepeatedAddressIsOneEntryAndEverySliceOfItShowsItsResult) {
    auto* node = dynamic_cast<TKPingNode*>(Create("Ping (Network)"));
    SetBytes(node, "IP", {"127.0.0.1", "localhost", "127.0.0.1", "127.0.0.1", "localhost", "127.0.0.2"});
    Set(node, "Interval", "0.1");
    Frame();
    EXPECT_EQ(node->Thread->HostCount(), 3u);
    ASSERT_TRUE(PingAwait(node));
    EXPECT_EQ(Texts(node, "Status"), (std::vector<std::string>{"success", "invalid IP", "success", "success",
                                                               "invalid IP", "success"}));
}

TEST_F(PingTest, MacOfThisMachineAndOfNeighboursByAddress) {
    TKNode* node = Create("MAC (Network)");
    SetBytes(node, "Name (or IP, blank for local)",
             {"", "  198.51.100.2 ", "\\\\198.51.100.2", "198.51.100.9", "somehost", "\\\\somehost"});
    Frame();
    EXPECT_EQ(Texts(node, "Output"),
              (std::vector<std::string>{"02:00:00:00:00:07", "02:00:00:00:00:08", "02:00:00:00:00:08", "", "", ""}));

    // The neighbour moves to another card: only "Update" asks again.
    ASSERT_TRUE(PingRun("ip neigh replace 198.51.100.2 lladdr 02:00:00:00:00:09 nud permanent dev veth0"));
    Frame();
    EXPECT_EQ(Texts(node, "Output")[1], "02:00:00:00:00:08");
    Set(node, "Update", "0,1");
    Frame();
    EXPECT_EQ(Texts(node, "Output")[1], "02:00:00:00:00:09");
}

// Many names read the neighbour table once: a MAC node asked for sixteen
// million slices read it for each and held the frame for minutes.
TEST(MacLookup, ManyNamesReadTheNeighbourTableOnceAndAnswerAsOneByOne) {
    const std::string table = ::testing::TempDir() + "/zarn-arp-" + std::to_string(::getpid());
    {
        FILE* file = std::fopen(table.c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(
            "IP address       HW type     Flags       HW address            Mask     Device\n"
            "198.51.100.2     0x1         0x2         02:00:00:00:00:08     *        veth0\n"
            "198.51.100.3     0x1         0x0         00:00:00:00:00:00     *        veth0\n"
            "198.51.100.4     0x1         0x6         0a:bc:00:00:00:01     *        veth0\n"
            "198.51.100.4     0x1         0x2         02:00:00:00:00:99     *        veth1\n",
            file);
        std::fclose(file);
    }
    TKMacLookup lookup(table);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"198.51.100.2", "02:00:00:00:00:08"},
        {"  \\\\198.51.100.2 ", "02:00:00:00:00:08"},
        {"198.51.100.3", ""},
        {"198.51.100.4", "0A:BC:00:00:00:01"},
        {"198.51.100.9", ""},
        {"somehost", ""}};
    for (int round = 0; round < 1000; ++round) {
        for (const auto& [name, mac] : cases) ASSERT_EQ(lookup.ForName(name), mac) << name;
    }
    EXPECT_EQ(lookup.TableReads(), 1);
    for (const auto& [name, mac] : cases) {
        if (name.find_first_not_of("0123456789.") == std::string::npos) {
            EXPECT_EQ(MacFromNeighbourTable(name, table), mac);
        }
    }
    std::remove(table.c_str());
}

TEST_F(PingTest, IpNodeKeepsTheAddressItReadAtCreation) {
    std::string before;
    GetLocalAddressText(before);
    TKNode* node = Create("IP (Network)");
    EXPECT_EQ(Texts(node, "IP"), std::vector<std::string>{before});
    ASSERT_TRUE(PingRun("ip addr flush dev veth0 && ip addr add 198.51.100.77/24 dev veth0 && ip link set lo down"));
    Frame();
    EXPECT_EQ(Texts(node, "IP"), std::vector<std::string>{before});
    PingRun("ip link set lo up");
}

}  // namespace
}  // namespace zarn::test
