// Scripted peers of the program's network nodes: the floods of the end-to-end
// flood tests, and the quiet peer whose round trip a benchmark times beside
// them. Everything goes to 127.0.0.1 only.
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
//   net-flood count PORT SECONDS [PID_FILE]
// Counts the datagrams that come to 127.0.0.1:PORT (a patch's UDP client
// sends one a frame) for SECONDS from the first (and says "counting" at the
// first), and prints "frames F
// longest G": F datagrams, G the longest time between two of them in
// microseconds (the time to the first datagram after the window, when the
// window closes in a gap, counts as well).
//
//   net-flood frames PORT FRAMES [PID_FILE]
// The same, for FRAMES datagrams after the first however long they take (a
// loaded machine slows every frame: runs compared by what they did in a
// stretch of time compared 2 frames with 231), and "seconds S" (the wall
// time they took, in milliseconds, for the record). Only a program that sends
// nothing for 60 s ends the count early (a hang: fewer frames are printed). With PID_FILE (the program's
// process id, written once it started) it judges the program's frame thread
// by its own time as well, read at every tenth datagram: "cpu C, cpumost M,
// still S, stillmost L, cycle W", per ten frames in microseconds, its
// processor time in the mean and at most, the time it neither ran nor
// waited for a processor in the mean and at most (the most after the first
// thirty frames), and the wall time in the mean. A datagram read late (this tool waited for a processor) makes the
// stretch it ends look that much longer asleep: the lateness, from the
// datagram's arrival stamp, is taken off.
//
//   net-flood frames PORT FRAMES PID_FILE FIRST COUNT BYTES
// The same, pacing the patch's listeners instead of flooding them: for every
// datagram the patch sends (each frame) one datagram of BYTES bytes to each
// of the ports FIRST to FIRST+COUNT-1. Each listener then has what one frame
// takes and hands on, and no more: a control that does a flooded frame's
// work, however slow a loaded machine makes the frames.
//
//   net-flood ask ASK_PORT REPLY_PORT WARM_SECONDS COUNT
// A quiet request-response peer of a patch: connects to the TCP listener on
// ASK_PORT (trying again while nobody listens yet) and listens for datagrams
// on REPLY_PORT. Each request is a short text ("q" and its number) written to
// the connection; the patch answers with a datagram holding that text. One
// request waits at a time, and the next goes 10 to 30 ms (uniformly, from a
// fixed seed) after the answer came, so that requests meet the frames at
// every point of their period. Says "ready" once the first answer came, goes
// on asking without counting for WARM_SECONDS (whatever runs beside it
// settles), says "measuring", then times COUNT round trips and prints "round
// trips N median M p95 P p99 Q longest L lost K" (microseconds; a request
// without an answer within 2 s is lost and counts only there).
//
//   net-flood halfclose PORT COUNT
// COUNT request tools, one after another, each connecting to the TCP
// listener on PORT (trying again while nobody listens yet), writing a short
// request ("q" and its number, then ";"), closing its writing side and
// reading until the connection ends; prints "answered A of COUNT" (an answer
// holds the request). A client waits at most 20 s for its end (a guard
// against a hang, not a measure).
//
//   net-flood visitors PORT REPLY_PORT VISITS
// Visitors of the TCP listener on PORT: eight peers from 127.0.0.2 to
// 127.0.0.9, each coming VISITS times (connect, write "ADDRESS:NUMBER;",
// close), beside one from 127.0.0.1 that stays and writes the same way
// every round. The patch answers each of its "Output" slices as a datagram
// "REMOTE HOST=OUTPUT" to REPLY_PORT; prints "messages M misplaced P lost
// L": the visitors' messages that came back, those beside another peer's
// address (any peer's), and those that never came (waited for 30 s after
// the last visit, a guard against a hang).
//
// It ends itself when its parent goes (a parent-death signal); the floods
// print "sent N bytes" at the end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "FrameWatch.h"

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

// A connection to 127.0.0.1:Port, trying again while nobody listens yet; -1
// once the clock passed End.
int ConnectTcp(int Port, double End) {
    for (;;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in target = Loopback(Port);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) return fd;
        ::close(fd);
        if (Now() > End) return -1;
        ::usleep(20000);  // the listener is not up yet
    }
}

long long FloodTcp(int First, int Count, int Peers, double Seconds) {
    const double end = Now() + Seconds;
    std::vector<pollfd> fds;
    for (int port = First; port < First + Count; ++port)
        for (int peer = 0; peer < Peers; ++peer) {
            const int fd = ConnectTcp(port, end);
            if (fd < 0) return 0;
            fds.push_back({fd, POLLOUT, 0});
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

double RealNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// One datagram; Late: how long ago (seconds) it arrived. False when none.
bool ReceiveStamped(int Fd, double& Late) {
    char buffer[2048];
    iovec part{buffer, sizeof buffer};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::recvmsg(Fd, &message, 0) < 0) return false;
    Late = 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header))
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPNS) {
            timespec stamp{};
            std::memcpy(&stamp, CMSG_DATA(header), sizeof stamp);
            Late = std::max(0.0, RealNow() - (static_cast<double>(stamp.tv_sec) + static_cast<double>(stamp.tv_nsec) * 1e-9));
        }
    return true;
}

// Where a pacing counter sends: a datagram of Bytes to each port from First
// on, for every frame (Count 0: none).
struct TKPace {
    int First = 0;
    int Count = 0;
    int Bytes = 0;
};

// Counts frames for Seconds from the first, or (Frames > 0) for Frames
// frames after it, however long they take.
int Count(int Port, double Seconds, long long Frames, const char* PidPath, TKPace Pace = {}) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int paced = Pace.Count > 0 ? ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0) : -1;
    const std::string payload(static_cast<std::size_t>(std::max(Pace.Bytes, 1)), 'p');
    const auto pace = [&] {
        for (int i = 0; i < Pace.Count; ++i) {
            const sockaddr_in target = Loopback(Pace.First + i);
            ::sendto(paced, payload.data(), payload.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                     sizeof target);
        }
    };
    const sockaddr_in local = Loopback(Port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return 1;
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one);
    double late = 0;
    if (!ReceiveStamped(fd, late)) return 1;
    pace();
    const double first = Now();
    std::printf("counting\n");
    std::fflush(stdout);
    // The first thirty frames, in which every node connects and takes its
    // first full queue, are left out of the most: fifty clients' first frames
    // took 0.3-0.4 s of the frame thread beside busy cores, every later ten
    // a tenth of that.
    constexpr long KWarmTens = 3;
    zarn::e2e::TKFrameStretches watch(PidPath ? PidPath : "", KWarmTens);
    watch.Take(first * 1000, 1, true, late * 1000);
    double last = first, longest = 0;
    long long frames = 1;
    for (;;) {
        pollfd entry{fd, POLLIN, 0};
        // Past the window only the gap running then is waited out; counting
        // frames, a gap of 60 s is a hang.
        const double left = Frames > 0 ? 0.0 : std::max(first + Seconds - Now(), 0.0);
        const int wait = static_cast<int>((left + 60) * 1000);
        if (::poll(&entry, 1, wait) <= 0) break;
        if (!ReceiveStamped(fd, late)) continue;
        const double now = Now();
        pace();
        longest = std::max(longest, now - last);
        last = now;
        // The frame that closes the window ends the last stretch.
        const bool closes = Frames > 0 ? frames == Frames : now > first + Seconds;
        if (frames % 10 == 0 || closes) watch.Take(now * 1000, 1, frames % 10 == 0, late * 1000);
        if (closes) break;
        ++frames;
    }
    std::printf("frames %lld longest %lld seconds %lld %s\n", frames, static_cast<long long>(longest * 1e6),
                static_cast<long long>((last - first) * 1e3), watch.Line().c_str());
    return 0;
}

// One request: the seconds to its answer, or a negative number when none came
// within Wait (answers to earlier, lost requests are passed over).
double AskOnce(int Connection, int Replies, long long Number, double Wait) {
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

int Ask(int AskPort, int ReplyPort, double Warm, int Rounds) {
    const int replies = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in local = Loopback(ReplyPort);
    if (::bind(replies, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return 1;
    const int connection = ConnectTcp(AskPort, Now() + 60);
    if (connection < 0) return 1;
    const int one = 1;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    long long number = 0;
    // The patch answers once it runs: its first frames may take a while.
    for (const double up = Now() + 60; AskOnce(connection, replies, number++, 0.2) < 0;)
        if (Now() > up) return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    std::mt19937 random(20261217);
    std::uniform_real_distribution<double> pause(0.010, 0.030);
    auto rest = [&] { ::usleep(static_cast<useconds_t>(pause(random) * 1e6)); };
    constexpr double KAnswerWait = 2.0;
    for (const double settled = Now() + Warm; Now() < settled; rest())
        AskOnce(connection, replies, number++, KAnswerWait);
    std::printf("measuring\n");
    std::fflush(stdout);
    std::vector<double> times;
    long long lost = 0;
    for (int i = 0; i < Rounds; ++i, rest()) {
        const double taken = AskOnce(connection, replies, number++, KAnswerWait);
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
    auto micro = [&](double Share) {
        const std::size_t at = std::min(times.size() - 1, static_cast<std::size_t>(Share * static_cast<double>(times.size())));
        return static_cast<long long>(times[at] * 1e6);
    };
    std::printf("round trips %zu median %lld p95 %lld p99 %lld longest %lld lost %lld\n", times.size(), micro(0.5),
                micro(0.95), micro(0.99), micro(1), lost);
    return 0;
}

// A connection from 127.0.0.HOST to 127.0.0.1:Port, trying again while
// nobody listens yet; -1 once the clock passed End.
int ConnectFromHost(int Host, int Port, double End) {
    for (;;) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local = Loopback(0);
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK + static_cast<std::uint32_t>(Host - 1));
        const sockaddr_in target = Loopback(Port);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
            ::connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0)
            return fd;
        ::close(fd);
        if (Now() > End) return -1;
        ::usleep(20000);
    }
}

int HalfClose(int Port, int Count) {
    int answered = 0;
    for (int i = 0; i < Count; ++i) {
        const int fd = ConnectTcp(Port, Now() + 60);
        if (fd < 0) return 1;
        char request[32];
        std::snprintf(request, sizeof request, "q%06d;", i);
        const std::size_t size = std::strlen(request);
        std::string got;
        if (::send(fd, request, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size) && ::shutdown(fd, SHUT_WR) == 0) {
            char buffer[4096];
            for (const double end = Now() + 20; Now() < end;) {
                pollfd entry{fd, POLLIN, 0};
                if (::poll(&entry, 1, 100) <= 0) continue;
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                got.append(buffer, static_cast<std::size_t>(n));
            }
        }
        ::close(fd);
        answered += got.find(request) != std::string::npos ? 1 : 0;
    }
    std::printf("answered %d of %d\n", answered, Count);
    return 0;
}

int Visitors(int Port, int ReplyPort, int Visits) {
    const int replies = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const sockaddr_in local = Loopback(ReplyPort);
    if (::bind(replies, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return 1;
    // A datagram a slice a frame: room for the frames between two looks.
    const int room = 16 << 20;
    if (::setsockopt(replies, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0)
        ::setsockopt(replies, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    const int staying = ConnectFromHost(1, Port, Now() + 60);
    if (staying < 0) return 1;
    long long messages = 0, misplaced = 0;
    std::vector<char> buffer(70000);
    // One datagram per slice: "HOST=" and the slice's messages.
    const auto take = [&] {
        for (ssize_t n; (n = ::recv(replies, buffer.data(), buffer.size(), 0)) > 0;) {
            const std::string datagram(buffer.data(), static_cast<std::size_t>(n));
            const std::size_t equals = datagram.find('=');
            if (equals == std::string::npos) continue;
            const std::string host = datagram.substr(0, equals);
            for (std::size_t at = equals + 1, end; (end = datagram.find(';', at)) != std::string::npos; at = end + 1) {
                const std::string sender = datagram.substr(at, datagram.find(':', at) - at);
                if (sender == "127.0.0.1") continue;
                ++messages;
                misplaced += sender != host ? 1 : 0;
            }
        }
    };
    char message[48];
    for (int visit = 0; visit < Visits; ++visit) {
        for (int host = 2; host <= 9; ++host) {
            const int fd = ConnectFromHost(host, Port, Now() + 60);
            if (fd < 0) return 1;
            std::snprintf(message, sizeof message, "127.0.0.%d:%06d;", host, visit);
            ::send(fd, message, std::strlen(message), MSG_NOSIGNAL);
            ::close(fd);
        }
        std::snprintf(message, sizeof message, "127.0.0.1:%06d;", visit);
        ::send(staying, message, std::strlen(message), MSG_NOSIGNAL);
        take();
        ::usleep(2000);
    }
    const long long expected = 8LL * Visits;
    for (const double end = Now() + 30; messages < expected && Now() < end; ::usleep(10000)) take();
    std::printf("messages %lld misplaced %lld lost %lld\n", messages, misplaced, expected - messages);
    return 0;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: net-flood udp FIRST COUNT BYTES SECONDS | tcp FIRST COUNT PEERS SECONDS | serve FIRST "
                 "COUNT SECONDS | count PORT SECONDS [PID_FILE] | frames PORT FRAMES [PID_FILE [FIRST COUNT BYTES]] | ask ASK_PORT REPLY_PORT WARM_SECONDS COUNT | "
                 "halfclose PORT COUNT | visitors PORT REPLY_PORT VISITS\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "count")
        return Count(std::atoi(argv[2]), std::atof(argv[3]), 0, argc == 5 ? argv[4] : nullptr);
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "frames") {
        const long long frames = std::atoll(argv[3]);
        if (frames < 1) return Usage();
        return Count(std::atoi(argv[2]), 0, frames, argc == 5 ? argv[4] : nullptr);
    }
    if (argc == 8 && std::string(argv[1]) == "frames") {
        const long long frames = std::atoll(argv[3]);
        const TKPace pace{std::atoi(argv[5]), std::atoi(argv[6]), std::atoi(argv[7])};
        if (frames < 1 || pace.First < 1 || pace.Count < 1 || pace.First + pace.Count > 65536 || pace.Bytes < 1 ||
            pace.Bytes > 65000)
            return Usage();
        return Count(std::atoi(argv[2]), 0, frames, argv[4], pace);
    }
    if (argc == 6 && std::string(argv[1]) == "ask") {
        const int askPort = std::atoi(argv[2]), replyPort = std::atoi(argv[3]), rounds = std::atoi(argv[5]);
        const double warm = std::atof(argv[4]);
        if (askPort < 1 || askPort > 65535 || replyPort < 1 || replyPort > 65535 || rounds < 1 || warm < 0)
            return Usage();
        return Ask(askPort, replyPort, warm, rounds);
    }
    if (argc == 4 && std::string(argv[1]) == "halfclose") {
        const int port = std::atoi(argv[2]), count = std::atoi(argv[3]);
        if (port < 1 || port > 65535 || count < 1) return Usage();
        return HalfClose(port, count);
    }
    if (argc == 5 && std::string(argv[1]) == "visitors") {
        const int port = std::atoi(argv[2]), reply = std::atoi(argv[3]), visits = std::atoi(argv[4]);
        if (port < 1 || port > 65535 || reply < 1 || reply > 65535 || visits < 1) return Usage();
        return Visitors(port, reply, visits);
    }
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
