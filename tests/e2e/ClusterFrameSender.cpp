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
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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
    std::printf("clear graphs %ld, flushes %ld, most clear graphs between two flushes %ld\n", clears, flushes, most);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--flood-dumps") == 0)
        return FloodDumps(argv[2], argv[3], argv[4], std::atol(argv[5]));
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: cluster-frame-sender HOST PORT NODENAME\n"
                     "       cluster-frame-sender --flood-dumps LOCAL HOST PORT COUNT\n");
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
        if (sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
            close(fd);
            return 1;
        }
    close(fd);
    return 0;
}
