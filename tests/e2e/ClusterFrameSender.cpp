// Scripted cluster peers for the end-to-end test.
//
//   cluster-frame-sender HOST PORT NODENAME
// Sends one cluster data frame holding a create node packet, then a flush
// frame, as UDP datagrams to HOST:PORT: what a stranger on the segment could
// try against a cluster client.
//
//   cluster-frame-sender --flood-dumps LOCAL HOST PORT COUNT
// Connects from LOCAL to the server at HOST:PORT as a listed client, sends
// COUNT graph requests at once and reads what comes back until 20 flushes or
// pings in a row bring no clear graph after the last request went out. Prints
// "clear graphs C, flushes F, most clear graphs between two flushes M": a
// server that answers each client at most once a frame has M at most 1.
//
//   cluster-frame-sender --unfinished NET HOST PORT COUNT BYTES SECONDS
// For SECONDS: a watcher connects from NET.2 and counts the server's pings
// (one every tenth frame); COUNT peers connect from NET.3 on and each sends
// all but the last byte of one frame of BYTES payload bytes, or with BYTES 0
// a ping every 100 ms (the control). Prints "pings P, closed C of N": the
// frames the server made meanwhile (in tens) and the peers it dropped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cluster/Commander.h"
#include "cluster/Frames.h"

namespace {

bool Address(const char* Host, const char* Port, sockaddr_in& To) {
    To = sockaddr_in{};
    To.sin_family = AF_INET;
    To.sin_port = htons(static_cast<std::uint16_t>(std::atoi(Port)));
    return inet_pton(AF_INET, Host, &To.sin_addr) == 1;
}

std::int32_t IntAt(const std::string& Bytes, std::size_t Offset) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(static_cast<unsigned char>(Bytes[Offset + i])) << (8 * i);
    return static_cast<std::int32_t>(v);
}

int FloodDumps(const char* Local, const char* Host, const char* Port, long Count) {
    sockaddr_in from{};
    sockaddr_in to{};
    if (!Address(Local, "0", from) || !Address(Host, Port, to) || Count <= 0) return 2;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
        return 1;
    const auto request = zarn::EncodeFourInts(zarn::cmgncRequestDump, 0, 0, 0, 0);
    std::string flood;
    for (long i = 0; i < Count; ++i)
        zarn::AppendFrame(flood, 1, static_cast<std::int32_t>(i), zarn::KFrameData, request.data(), 4);
    // Written while reading: the server's answers must not fill up unread.
    std::size_t sent = 0;
    std::string stream;
    long clears = 0;
    long flushes = 0;
    long between = 0;
    long most = 0;
    long quiet = 0;
    char buffer[65536];
    while (sent < flood.size() || quiet < 20) {
        if (sent < flood.size()) {
            const ssize_t n = send(fd, flood.data() + sent, flood.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) sent += static_cast<std::size_t>(n);
        }
        const ssize_t n = recv(fd, buffer, sizeof buffer, sent < flood.size() ? MSG_DONTWAIT : 0);
        if (n == 0) break;
        if (n < 0) continue;
        stream.append(buffer, static_cast<std::size_t>(n));
        std::size_t at = 0;
        while (stream.size() - at >= 24) {
            if (IntAt(stream, at) != zarn::KFrameMagic) {
                std::printf("corrupt stream\n");
                return 1;
            }
            const std::size_t length = static_cast<std::size_t>(IntAt(stream, at + 16));
            if (stream.size() - at < length + 24) break;
            const std::int32_t kind = IntAt(stream, at + 12);
            if (kind == zarn::KFrameData && length >= 4 && IntAt(stream, at + 20) == zarn::cmgncClearGraph) {
                ++clears;
                most = std::max(most, ++between);
                quiet = 0;
            } else if (kind == zarn::KFrameFlush) {
                ++flushes;
                between = 0;
                if (sent == flood.size()) ++quiet;
            } else if (kind == zarn::KFramePing && sent == flood.size()) {
                // In UDP mode a quiet frame's flush goes by broadcast; every
                // tenth frame's ping comes by TCP.
                ++quiet;
            }
            at += length + 24;
        }
        stream.erase(0, at);
    }
    close(fd);
    std::printf("clear graphs %ld, flushes %ld, most clear graphs between two flushes %ld\n", clears, flushes,
                most);
    return 0;
}

int ConnectFrom(const std::string& Local, const char* Host, const char* Port) {
    sockaddr_in from{};
    sockaddr_in to{};
    if (!Address(Local.c_str(), "0", from) || !Address(Host, Port, to)) return -1;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

double Now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int Unfinished(const char* Net, const char* Host, const char* Port, long Count, long Bytes, double Seconds) {
    if (Count <= 0 || Count > 200 || Bytes < 0 || Bytes > zarn::KFrameMaxPayload) return 2;
    const int watcher = ConnectFrom(std::string(Net) + ".2", Host, Port);
    if (watcher < 0) return 1;
    struct TKPeer {
        int Fd = -1;
        std::size_t Sent = 0;
        bool Closed = false;
    };
    std::vector<TKPeer> peers(static_cast<std::size_t>(Count));
    for (long i = 0; i < Count; ++i) {
        peers[static_cast<std::size_t>(i)].Fd =
            ConnectFrom(std::string(Net) + "." + std::to_string(3 + i), Host, Port);
        if (peers[static_cast<std::size_t>(i)].Fd < 0) return 1;
    }
    // The frame's header and all of its payload but the last byte.
    std::string header = zarn::BuildFrame(0, 0, zarn::KFrameData, nullptr, 0).substr(0, 24);
    for (int b = 0; b < 4; ++b) header[16 + b] = static_cast<char>((Bytes >> (8 * b)) & 0xFF);
    const std::size_t whole = Bytes > 0 ? 24 + static_cast<std::size_t>(Bytes) - 1 : 0;
    const std::string zeros(1 << 16, 'z');
    const std::string ping = zarn::BuildFrame(0, 0, zarn::KFramePing, nullptr, 0);
    std::string stream;
    long pings = 0;
    char buffer[65536];
    const double start = Now();
    double nextPing = start;
    while (Now() - start < Seconds) {
        std::vector<pollfd> fds;
        fds.push_back(pollfd{watcher, POLLIN, 0});
        for (const TKPeer& peer : peers)
            fds.push_back(pollfd{peer.Closed ? -1 : peer.Fd,
                                 static_cast<short>(POLLIN | (peer.Sent < whole ? POLLOUT : 0)), 0});
        poll(fds.data(), fds.size(), 20);
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = recv(watcher, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0) break;
            if (n > 0) stream.append(buffer, static_cast<std::size_t>(n));
            std::size_t at = 0;
            while (stream.size() - at >= 24) {
                const std::size_t length = static_cast<std::size_t>(IntAt(stream, at + 16));
                if (stream.size() - at < length + 24) break;
                if (IntAt(stream, at + 12) == zarn::KFramePing) ++pings;
                at += length + 24;
            }
            stream.erase(0, at);
        }
        const bool pingNow = Bytes == 0 && Now() >= nextPing;
        if (pingNow) nextPing += 0.1;
        for (std::size_t i = 0; i < peers.size(); ++i) {
            TKPeer& peer = peers[i];
            if (peer.Closed) continue;
            const short events = fds[i + 1].revents;
            if (events & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t n = recv(peer.Fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    peer.Closed = true;
                    continue;
                }
            }
            if (pingNow) send(peer.Fd, ping.data(), ping.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if ((events & POLLOUT) && peer.Sent < whole) {
                const char* data = peer.Sent < 24 ? header.data() + peer.Sent : zeros.data();
                const std::size_t left =
                    peer.Sent < 24 ? 24 - peer.Sent : std::min(zeros.size(), whole - peer.Sent);
                const ssize_t n = send(peer.Fd, data, left, MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n > 0) peer.Sent += static_cast<std::size_t>(n);
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) peer.Closed = true;
            }
        }
    }
    long closed = 0;
    for (const TKPeer& peer : peers) {
        closed += peer.Closed ? 1 : 0;
        close(peer.Fd);
    }
    close(watcher);
    std::printf("pings %ld, closed %ld of %ld\n", pings, closed, Count);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--flood-dumps") == 0)
        return FloodDumps(argv[2], argv[3], argv[4], std::atol(argv[5]));
    if (argc == 8 && std::strcmp(argv[1], "--unfinished") == 0)
        return Unfinished(argv[2], argv[3], argv[4], std::atol(argv[5]), std::atol(argv[6]),
                          std::atof(argv[7]));
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: cluster-frame-sender HOST PORT NODENAME\n"
                     "       cluster-frame-sender --flood-dumps LOCAL HOST PORT COUNT\n"
                     "       cluster-frame-sender --unfinished NET HOST PORT COUNT BYTES SECONDS\n");
        return 2;
    }
    sockaddr_in to{};
    if (!Address(argv[1], argv[2], to)) return 2;
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return 1;
    const auto packet = zarn::EncodeCreateNode(argv[3], 4242);
    const std::string frames[] = {
        zarn::BuildFrame(1, 0, zarn::KFrameData, packet.data(), static_cast<std::int32_t>(packet.size())),
        zarn::BuildFrame(1, 1, zarn::KFrameFlush, nullptr, 0)};
    for (const std::string& frame : frames)
        if (sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) <
            0) {
            close(fd);
            return 1;
        }
    close(fd);
    return 0;
}
