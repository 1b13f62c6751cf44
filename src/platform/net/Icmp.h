// ICMP echo (ping) on Linux sockets. An unprivileged ICMP datagram socket is
// tried first (the kernel allows it to the groups in
// net.ipv4.ping_group_range); otherwise a raw ICMP socket (root or
// CAP_NET_RAW). The result is a status number in the table the Ping node
// shows: 0 for an answer, 11002..11005 for destination unreachable codes 0 to
// 3, 11010 when nothing came back in time, 11013 for time exceeded, 11050 for
// anything else that failed.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/net/Socket.h"

namespace zarn {

namespace icmpstatus {
constexpr std::int32_t KSuccess = 0;
constexpr std::int32_t KNetUnreachable = 11002;
constexpr std::int32_t KHostUnreachable = 11003;
constexpr std::int32_t KTimedOut = 11010;
constexpr std::int32_t KTTLExpiredTransit = 11013;
constexpr std::int32_t KGeneralFailure = 11050;
}  // namespace icmpstatus

// An open ICMP socket of either kind.
class TKIcmpSocket {
public:
    TKIcmpSocket(TKSocket ASocket, bool ARaw) : FSocket(std::move(ASocket)), FRaw(ARaw) {}
    bool IsRaw() const { return FRaw; }
    // Sends one echo request with Data and waits up to TimeoutMs for its
    // answer or an error report about it. Wake (-1: none) ends the wait early
    // as a time-out.
    std::int32_t Echo(in_addr Target, const std::string& Data, std::int32_t TimeoutMs, int Wake);

private:
    std::int32_t WaitRaw(std::uint16_t Id, std::uint16_t Sequence, std::int32_t TimeoutMs, int Wake);
    std::int32_t WaitDatagram(std::uint16_t Sequence, std::int32_t TimeoutMs, int Wake);

    TKSocket FSocket;
    bool FRaw;
};

// Opens an ICMP socket (datagram, else raw); null when neither may be opened.
std::unique_ptr<TKIcmpSocket> OpenIcmpSocket();

// The status of an ICMP error report: destination unreachable (type 3) codes 0
// to 3, time exceeded (type 11); anything else is a general failure.
std::int32_t IcmpErrorStatus(std::uint8_t Type, std::uint8_t Code);

// The Internet checksum of Size bytes.
std::uint16_t InternetChecksum(const void* Data, std::size_t Size);

}  // namespace zarn
