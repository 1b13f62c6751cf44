// Art-Net across a real network: a veth pair joins this binary's namespace
// (198.51.100.1, with the default route through the pair) to a second one
// (198.51.100.2), where a forked copy of the test runs a second instance. A
// broadcast to 255.255.255.255 then loops back to this instance's own
// listener and crosses the pair to the other: both receivers get the
// sender's universe. Nothing leaves the two namespaces.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "../../platform/net/NetTestSupport.h"
#include "../../support/TestChildren.h"
#include "NetworkNodeFixture.h"
#include "nodes/network/Artnet.h"

namespace zarn::test {
namespace {

bool VethRun(const std::string& Command) { return std::system(Command.c_str()) == 0; }

// One byte through a pipe; false when the other side is gone.
bool VethSignal(int Fd) { return ::write(Fd, "x", 1) == 1; }
bool VethAwait(int Fd) {
    char c = 0;
    return ::read(Fd, &c, 1) == 1;
}

class ArtnetVethTest : public NetworkNodeTest {
protected:
    // The second instance: a namespace of its own behind the pair, a receiver
    // of subnet 1, universe 2; exits 0 once 0.5 arrived there.
    [[noreturn]] void SecondInstance(int Ready, int Moved) {
        if (::unshare(CLONE_NEWNET) != 0 || !VethSignal(Ready) || !VethAwait(Moved)) ::_exit(2);
        if (!VethRun("ip link set lo up && ip addr add 198.51.100.2/24 dev veth1 && ip link set veth1 up && "
                     "ip route add default via 198.51.100.1"))
            ::_exit(3);
        TKNode* receiver = Create("DMX (Network Artnet Receiver)");
        Set(receiver, "SubnetID", "1");
        Set(receiver, "UniverseID", "2");
        const bool arrived =
            nettest::WaitUntil([&] { return Value(receiver, "Input", 0) == 128 / 255.0; }, [&] { Frame(); });
        ::_exit(arrived && Value(receiver, "Input", 1) == 1 ? 0 : 4);
    }
};

TEST_F(ArtnetVethTest, ABroadcastReachesThisInstanceAndOneBehindThePair) {
    if (!VethRun("ip link show lo > /dev/null 2>&1")) GTEST_SKIP() << "no ip command";
    int ready[2], moved[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(moved), 0);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // It waits on the pipe for its move: it must not outlive a test that died meanwhile.
        if (!BindChildToTest(parent)) ::_exit(127);
        SecondInstance(ready[1], moved[0]);
    }
    ASSERT_TRUE(VethAwait(ready[0]));
    ASSERT_TRUE(VethRun("ip link add veth0 type veth peer name veth1 && ip link set veth1 netns " +
                        std::to_string(child) +
                        " && ip addr add 198.51.100.1/24 dev veth0 && ip link set veth0 up && "
                        "ip route add default via 198.51.100.2"));
    ASSERT_TRUE(VethSignal(moved[1]));

    TKNode* sender = Create("DMX (Network Artnet Sender)");
    TKNode* receiver = Create("DMX (Network Artnet Receiver)");
    for (TKNode* node : {sender, receiver}) {
        Set(node, "SubnetID", "1");
        Set(node, "UniverseID", "2");
    }
    Set(sender, "Input", "0.5,1.2");
    Set(sender, "Do Send", "1");
    int status = -1;
    bool reaped = false;
    const bool done = nettest::WaitUntil(
        [&] {
            if (!reaped) reaped = ::waitpid(child, &status, WNOHANG) == child;
            return reaped && Value(receiver, "Input", 0) != 0;
        },
        [&] { Frame(); });
    if (!done) ::kill(child, SIGKILL);
    ASSERT_TRUE(done);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_DOUBLE_EQ(Value(receiver, "Input", 0), 128 / 255.0);
    EXPECT_DOUBLE_EQ(Value(receiver, "Input", 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ::close(moved[0]);
    ::close(moved[1]);
}

}  // namespace
}  // namespace zarn::test
