// Sends one cluster data frame holding a create node packet, then a flush
// frame, as UDP datagrams to HOST:PORT: what a stranger on the segment could
// try against a cluster client.
//
//   cluster-frame-sender HOST PORT NODENAME
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "cluster/Commander.h"
#include "cluster/Frames.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: cluster-frame-sender HOST PORT NODENAME\n");
        return 2;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
    if (inet_pton(AF_INET, argv[1], &to.sin_addr) != 1) return 2;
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
