// Scripted peers that flood the program's network listeners, for the
// end-to-end flood tests. Everything goes to 127.0.0.1 only.
//
//   net-flood udp FIRST COUNT BYTES SECONDS
// Sends datagrams of BYTES bytes to the ports FIRST to FIRST+COUNT-1 in turn,
// as fast as the socket takes them, for SECONDS.
//
//   net-flood tcp FIRST COUNT PEERS SECONDS
// Opens PEERS connections to each of the ports FIRST to FIRST+COUNT-1 (trying
// again while nobody listens yet) and writes to every one of them as fast as
// it takes the bytes, never reading, for SECONDS.
//
//   net-flood serve FIRST COUNT SECONDS
// Listens on the ports FIRST to FIRST+COUNT-1 (and says "listening") and
// writes to every connection it takes as fast as it takes the bytes, never
// reading, for SECONDS.
//
//   net-flood count PORT SECONDS
// Counts the datagrams that come to 127.0.0.1:PORT (a patch's UDP client
// sends one a frame) for SECONDS from the first (and says "counting" at the
// first), and prints "frames F
// longest G": F datagrams, G the longest time between two of them in
// microseconds (the time to the first datagram after the window, when the
// window closes in a gap, counts as well).
//
// It ends itself when its parent goes (a parent-death signal); the floods
// print "sent N bytes" at the end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

double Now() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

sockaddr_in Loopback(int Port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(Port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

long long FloodUdp(int First, int Count, int Bytes, double Seconds) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const std::string payload(static_cast<std::size_t>(Bytes), 'u');
    long long sent = 0;
    const double end = Now() + Seconds;
    for (long long i = 0; Now() < end; ++i) {
        for (int k = 0; k < 64; ++k) {
            const sockaddr_in target = Loopback(First + static_cast<int>((i * 64 + k) % Count));
            if (::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                         sizeof target) > 0)
                sent += Bytes;
        }
    }
    return sent;
}

long long FloodTcp(int First, int Count, int Peers, double Seconds) {
    const double end = Now() + Seconds;
    std::vector<pollfd> fds;
    for (int port = First; port < First + Count; ++port)
        for (int peer = 0; peer < Peers; ++peer)
            for (;;) {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                const sockaddr_in target = Loopback(port);
                if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
                    fds.push_back({fd, POLLOUT, 0});
                    break;
                }
                ::close(fd);
                if (Now() > end) return 0;
                ::usleep(20000);  // the listener is not up yet
            }
    const std::string payload(64 * 1024, 't');
    long long sent = 0;
    while (Now() < end) {
        if (::poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR) break;
        for (pollfd& entry : fds) {
            if (!(entry.revents & POLLOUT)) continue;
            const ssize_t written = ::send(entry.fd, payload.data(), payload.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (written > 0) sent += written;
            if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) entry.fd = -1;
        }
    }
    return sent;
}

long long Serve(int First, int Count, double Seconds) {
    const double end = Now() + Seconds;
    std::vector<pollfd> fds;
    const int one = 1;
    for (int port = First; port < First + Count; ++port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const sockaddr_in local = Loopback(port);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 || ::listen(fd, 64) != 0)
            return 0;
        fds.push_back({fd, POLLIN, 0});
    }
    std::printf("listening\n");
    std::fflush(stdout);
    const std::size_t listeners = fds.size();
    const std::string payload(64 * 1024, 's');
    long long sent = 0;
    while (Now() < end) {
        if (::poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR) break;
        for (std::size_t i = 0; i < listeners; ++i)
            if (fds[i].revents & POLLIN)
                for (int fd; (fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0;)
                    fds.push_back({fd, POLLOUT, 0});
        for (std::size_t i = listeners; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLOUT)) continue;
            const ssize_t written = ::send(fds[i].fd, payload.data(), payload.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (written > 0) sent += written;
            if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) fds[i].fd = -1;
        }
    }
    return sent;
}

int Count(int Port, double Seconds) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in local = Loopback(Port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return 1;
    char buffer[2048];
    if (::recv(fd, buffer, sizeof buffer, 0) < 0) return 1;
    const double first = Now();
    std::printf("counting\n");
    std::fflush(stdout);
    double last = first, longest = 0;
    long long frames = 1;
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        // Past the window only the gap running then is waited out.
        const int wait = static_cast<int>((std::max(first + Seconds - Now(), 0.0) + 60) * 1000);
        if (::poll(&entry, 1, wait) <= 0) break;
        if (::recv(fd, buffer, sizeof buffer, 0) < 0) continue;
        const double now = Now();
        longest = std::max(longest, now - last);
        last = now;
        if (now > first + Seconds) break;
        ++frames;
    }
    std::printf("frames %lld longest %lld\n", frames, static_cast<long long>(longest * 1e6));
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: net-flood udp FIRST COUNT BYTES SECONDS | tcp FIRST COUNT PEERS SECONDS | serve FIRST "
                 "COUNT SECONDS | count PORT SECONDS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc == 4 && std::string(argv[1]) == "count") return Count(std::atoi(argv[2]), std::atof(argv[3]));
    if (argc == 5 && std::string(argv[1]) == "serve") {
        const int first = std::atoi(argv[2]), count = std::atoi(argv[3]);
        if (first < 1 || count < 1 || first + count > 65536) return Usage();
        std::printf("sent %lld bytes\n", Serve(first, count, std::atof(argv[4])));
        return 0;
    }
    if (argc != 6) return Usage();
    const std::string mode = argv[1];
    const int first = std::atoi(argv[2]), count = std::atoi(argv[3]), each = std::atoi(argv[4]);
    const double seconds = std::atof(argv[5]);
    if (first < 1 || count < 1 || first + count > 65536 || each < 1 || seconds <= 0) return Usage();
    long long sent = 0;
    if (mode == "udp")
        sent = FloodUdp(first, count, std::min(each, 65000), seconds);
    else if (mode == "tcp")
        sent = FloodTcp(first, count, each, seconds);
    else
        return Usage();
    std::printf("sent %lld bytes\n", sent);
    return 0;
}
