// The main of the network test binaries. Before anything else runs (and
// before any thread exists) the process enters a network namespace of its
// own in which only the loopback interface exists and is up: whatever a test
// sends, listens on or broadcasts stays inside it, and every test case (ctest
// runs each in its own process) has the whole port range to itself. Where no
// namespace can be made, every test is skipped with the reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

bool WriteFile(const char* Path, const std::string& Text) {
    const int fd = ::open(Path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
    ::close(fd);
    return ok;
}

std::string ErrnoText(const char* What) { return std::string(What) + ": " + std::strerror(errno); }

// Empty on success, otherwise why there is no namespace.
std::string EnterLoopbackNamespace() {
    if (::unshare(CLONE_NEWNET) != 0) {
        // Without the right to make one, a user namespace of our own gives it,
        // with this user and group mapped onto themselves.
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return ErrnoText("unshare");
        WriteFile("/proc/self/setgroups", "deny");
        if (!WriteFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
            !WriteFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n"))
            return ErrnoText("user namespace map");
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return ErrnoText("socket");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    const std::string reason = up ? std::string() : ErrnoText("bringing lo up");
    ::close(fd);
    // Clients' own ports come from above every fixed port a test listens on:
    // a client that retries a server's port while the server starts (32768
    // to 60999 by default) could be given that very port, connect to itself
    // and leave the server "Address already in use".
    WriteFile("/proc/sys/net/ipv4/ip_local_port_range", "49152 65535\n");
    return reason;
}

class TKNoNamespace : public testing::Environment {
public:
    explicit TKNoNamespace(std::string AReason) : FReason(std::move(AReason)) {}
    void SetUp() override { GTEST_SKIP() << "no network namespace of our own (" << FReason << ")"; }

private:
    std::string FReason;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string reason = EnterLoopbackNamespace();
    testing::InitGoogleTest(&argc, argv);
    if (!reason.empty()) testing::AddGlobalTestEnvironment(new TKNoNamespace(reason));
    return RUN_ALL_TESTS();
}
