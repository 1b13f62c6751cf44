// A quiet request-response peer of a patch, for bench/socket-loop-round-trip.sh.
// Everything goes to 127.0.0.1 only.
//
//   round-trip-peer ASK_PORT REPLY_PORT WARM_SECONDS COUNT
//
// Connects to the TCP listener on ASK_PORT (trying again while nobody listens
// yet) and listens for datagrams on REPLY_PORT. Each request is a short text
// ("q" and its number) written to the connection; the patch answers with a
// datagram holding that text. One request waits at a time, and the next goes
// 10 to 30 ms (uniformly, from a fixed seed) after the answer came, so that
// requests meet the frames at every point of their period, as a person's or
// a device's would.
//
// Says "ready" once the first answer came, goes on asking without counting
// for WARM_SECONDS (the floods beside it settle), says "measuring", then
// times COUNT round trips and prints "round trips N median M p95 P p99 Q longest L lost K"
// (microseconds; a request without an answer within 2 s is lost and counts
// only there). Ends itself when its parent goes (a parent-death signal).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double KAnswerWait = 2.0;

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

// The connection to ASK_PORT; -1 after 60 s without a listener.
int Connect(int Port) {
    const double end = Now() + 60;
    while (Now() < end) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in target = Loopback(Port);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return fd;
        }
        ::close(fd);
        ::usleep(20000);  // the program is not up yet
    }
    return -1;
}

// Asks once: the seconds to the answer, or a negative number when none came
// within Wait (answers to earlier, lost requests are passed over).
double Ask(int Connection, int Replies, long long Number, double Wait) {
    const std::string request = "q" + std::to_string(Number);
    const double start = Now();
    if (::send(Connection, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return -1;
    char buffer[2048];
    for (;;) {
        const double left = start + Wait - Now();
        if (left <= 0) return -1;
        pollfd entry{Replies, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left * 1000) + 1) <= 0) continue;
        const ssize_t got = ::recv(Replies, buffer, sizeof buffer, 0);
        if (got == static_cast<ssize_t>(request.size()) && std::memcmp(buffer, request.data(), request.size()) == 0)
            return Now() - start;
    }
}

long long Micro(double Seconds) { return static_cast<long long>(Seconds * 1e6); }

int Usage() {
    std::fprintf(stderr, "usage: round-trip-peer ASK_PORT REPLY_PORT WARM_SECONDS COUNT\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc != 5) return Usage();
    const int askPort = std::atoi(argv[1]), replyPort = std::atoi(argv[2]), count = std::atoi(argv[4]);
    const double warm = std::atof(argv[3]);
    if (askPort < 1 || askPort > 65535 || replyPort < 1 || replyPort > 65535 || count < 1 || warm < 0)
        return Usage();

    const int replies = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in local = Loopback(replyPort);
    if (::bind(replies, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        std::fprintf(stderr, "round-trip-peer: port %d is taken\n", replyPort);
        return 1;
    }
    const int connection = Connect(askPort);
    if (connection < 0) {
        std::fprintf(stderr, "round-trip-peer: nobody listens on %d\n", askPort);
        return 1;
    }
    long long number = 0;
    // The patch answers once it runs: its first frames may take a while.
    const double up = Now() + 60;
    while (Ask(connection, replies, number++, 0.2) < 0)
        if (Now() > up) {
            std::fprintf(stderr, "round-trip-peer: no answer on %d\n", replyPort);
            return 1;
        }
    std::printf("ready\n");
    std::fflush(stdout);

    std::mt19937 random(164);
    std::uniform_real_distribution<double> pause(0.010, 0.030);
    auto rest = [&] { ::usleep(static_cast<useconds_t>(pause(random) * 1e6)); };
    for (const double settled = Now() + warm; Now() < settled; rest()) Ask(connection, replies, number++, KAnswerWait);
    std::printf("measuring\n");
    std::fflush(stdout);

    std::vector<double> times;
    long long lost = 0;
    for (int i = 0; i < count; ++i, rest()) {
        const double taken = Ask(connection, replies, number++, KAnswerWait);
        if (taken < 0)
            ++lost;
        else
            times.push_back(taken);
    }
    if (times.empty()) {
        std::printf("round trips 0 lost %lld\n", lost);
        return 1;
    }
    std::sort(times.begin(), times.end());
    auto at = [&](double Share) {
        return times[std::min(times.size() - 1, static_cast<std::size_t>(Share * static_cast<double>(times.size())))];
    };
    std::printf("round trips %zu median %lld p95 %lld p99 %lld longest %lld lost %lld\n", times.size(), Micro(at(0.5)),
                Micro(at(0.95)), Micro(at(0.99)), Micro(times.back()), lost);
    return 0;
}
