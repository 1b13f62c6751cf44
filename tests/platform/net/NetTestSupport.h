// Helpers of the network tests: waiting for what other threads do, raw
// loopback sockets that play a peer.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "core/runtime/MainThreadPost.h"
#include "platform/net/ThreadPriority.h"
#include "platform/net/Socket.h"
#include "../../support/Patience.h"

namespace zarn::nettest {

// The threads of this process that run below the frame (a nice value of at
// least KBesideTheFrameNice): the threads that work beside the frame.
inline int IdleThreadCount() {
    int count = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The fields after the name (which may hold blanks): state is the
        // third field, the nice value the 19th.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 19 && fields >> field; ++i)
            if (i == 19 && std::stoi(field) >= KBesideTheFrameNice) ++count;
    }
    return count;
}

// Runs the posted reports and Step until Done holds. The limit only ends a
// test that hangs; nothing here depends on how fast the machine is.
inline bool WaitUntil(const std::function<bool()>& Done, const std::function<void()>& Step = {}) {
    const auto limit = std::chrono::steady_clock::now() + test::KTestPatience;
    for (;;) {
        DrainPosted();
        if (Step) Step();
        if (Done()) return true;
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

inline sockaddr_in Address(const std::string& Host, std::uint16_t Port) {
    sockaddr_in result{};
    EXPECT_TRUE(MakeSocketAddress(Host, Port, result)) << Host;
    return result;
}

// A TCP connection from Local (empty: any) to Host:Port; invalid when
// refused, the reason (an errno) then in *Error when asked for.
inline TKSocket ConnectFrom(const std::string& Local, const std::string& Host, std::uint16_t Port,
                            int* Error = nullptr) {
    const auto failed = [&] {
        if (Error) *Error = errno;
        return TKSocket();
    };
    TKSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.Valid()) return failed();
    if (!Local.empty()) {
        const sockaddr_in local = Address(Local, 0);
        if (::bind(socket.Fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return failed();
    }
    const sockaddr_in target = Address(Host, Port);
    if (::connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) return failed();
    return socket;
}

// A TCP listener on Host:Port (port 0: a free one) that a test restarted at
// once may bind again; invalid when the address cannot be bound.
inline TKSocket ListenOn(const std::string& Host, std::uint16_t Port, int Backlog = 16) {
    TKSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(socket.Fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const sockaddr_in address = Address(Host, Port);
    if (::bind(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.Fd(), Backlog) != 0)
        return TKSocket();
    return socket;
}

// A datagram socket bound to Local (port chosen by the system).
inline TKSocket DatagramFrom(const std::string& Local) {
    TKSocket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const sockaddr_in local = Address(Local, 0);
    EXPECT_EQ(::bind(socket.Fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    return socket;
}

inline void SendDatagram(const TKSocket& Socket, const std::string& Host, std::uint16_t Port, const std::string& Bytes) {
    const sockaddr_in target = Address(Host, Port);
    EXPECT_EQ(::sendto(Socket.Fd(), Bytes.data(), Bytes.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                       sizeof target),
              static_cast<ssize_t>(Bytes.size()));
}

// Whether the peer has closed Socket: reading answers end of stream or
// reset (bytes still waiting are skipped). Does not wait.
inline bool PeerClosed(const TKSocket& Socket) {
    char buffer[256];
    for (;;) {
        if (WaitSocket(Socket.Fd(), -1, 0) != TKWaitResult::wrReady) return false;
        if (::recv(Socket.Fd(), buffer, sizeof buffer, 0) <= 0) return true;
    }
}

}  // namespace zarn::nettest
