#include "platform/net/Icmp.h"

#include <linux/errqueue.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace zarn {

namespace {

constexpr std::size_t KReceiveSize = 1500;

std::atomic<std::uint16_t> GIcmpSequence{0};

// Milliseconds left until Deadline, never below 0.
std::int32_t IcmpRemaining(std::chrono::steady_clock::time_point Deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now()).count();
    return left > 0 ? static_cast<std::int32_t>(left) : 0;
}

// A send that failed locally: no route is a net unreachable, a neighbour
// that never answered a host unreachable.
std::int32_t IcmpSendErrorStatus(int Error) {
    if (Error == ENETUNREACH) return icmpstatus::KNetUnreachable;
    if (Error == EHOSTUNREACH) return icmpstatus::KHostUnreachable;
    return icmpstatus::KGeneralFailure;
}

}  // namespace

std::uint16_t InternetChecksum(const void* Data, std::size_t Size) {
    const auto* bytes = static_cast<const std::uint8_t*>(Data);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < Size; i += 2) sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (Size % 2) sum += static_cast<std::uint32_t>(bytes[Size - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return htons(static_cast<std::uint16_t>(~sum & 0xFFFF));
}

std::int32_t IcmpErrorStatus(std::uint8_t Type, std::uint8_t Code) {
    if (Type == ICMP_DEST_UNREACH && Code <= 3) return icmpstatus::KNetUnreachable + Code;
    if (Type == ICMP_TIME_EXCEEDED) return icmpstatus::KTTLExpiredTransit;
    return icmpstatus::KGeneralFailure;
}

std::unique_ptr<TKIcmpSocket> OpenIcmpSocket() {
    TKSocket datagram(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (datagram.Valid()) {
        // Error reports about our requests arrive on the error queue.
        const int one = 1;
        ::setsockopt(datagram.Fd(), SOL_IP, IP_RECVERR, &one, sizeof one);
        return std::make_unique<TKIcmpSocket>(std::move(datagram), false);
    }
    TKSocket raw(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (raw.Valid()) return std::make_unique<TKIcmpSocket>(std::move(raw), true);
    return nullptr;
}

std::int32_t TKIcmpSocket::Echo(in_addr Target, const std::string& Data, std::int32_t TimeoutMs, int Wake) {
    const std::uint16_t sequence = ++GIcmpSequence;
    // A datagram socket gets its identifier from the kernel, which also
    // filters the answers; a raw socket sees every ICMP packet of the host.
    const auto id = static_cast<std::uint16_t>((::getpid() ^ reinterpret_cast<std::uintptr_t>(this) >> 4) & 0xFFFF);
    std::string packet(sizeof(icmphdr) + Data.size(), '\0');
    icmphdr header{};
    header.type = ICMP_ECHO;
    header.un.echo.id = htons(id);
    header.un.echo.sequence = htons(sequence);
    std::memcpy(packet.data(), &header, sizeof header);
    std::memcpy(packet.data() + sizeof header, Data.data(), Data.size());
    const std::uint16_t checksum = InternetChecksum(packet.data(), packet.size());
    std::memcpy(packet.data() + offsetof(icmphdr, checksum), &checksum, sizeof checksum);

    const sockaddr_in address = MakeSocketAddress(Target, 0);
    if (::sendto(FSocket.Fd(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                 sizeof address) < 0)
        return IcmpSendErrorStatus(errno);
    return FRaw ? WaitRaw(id, sequence, TimeoutMs, Wake) : WaitDatagram(sequence, TimeoutMs, Wake);
}

std::int32_t TKIcmpSocket::WaitDatagram(std::uint16_t Sequence, std::int32_t TimeoutMs, int Wake) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    std::uint8_t buffer[KReceiveSize];
    for (;;) {
        const TKWaitResult wait = WaitSocket(FSocket.Fd(), Wake, IcmpRemaining(deadline));
        if (wait == TKWaitResult::wrTimeout || wait == TKWaitResult::wrWoken) return icmpstatus::KTimedOut;
        if (wait == TKWaitResult::wrError) return icmpstatus::KGeneralFailure;
        // An error report first: it comes with the ICMP type and code.
        char control[512];
        msghdr message{};
        iovec part{buffer, sizeof buffer};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(FSocket.Fd(), &message, MSG_ERRQUEUE | MSG_DONTWAIT) >= 0) {
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) continue;
                sock_extended_err error{};
                std::memcpy(&error, CMSG_DATA(c), sizeof error);
                if (error.ee_origin == SO_EE_ORIGIN_ICMP) return IcmpErrorStatus(error.ee_type, error.ee_code);
                return IcmpSendErrorStatus(static_cast<int>(error.ee_errno));
            }
            continue;
        }
        const ssize_t size = ::recv(FSocket.Fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (size < static_cast<ssize_t>(sizeof(icmphdr))) {
            if (size < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return IcmpSendErrorStatus(errno);
            if (IcmpRemaining(deadline) == 0) return icmpstatus::KTimedOut;
            continue;
        }
        icmphdr reply{};
        std::memcpy(&reply, buffer, sizeof reply);
        if (reply.type == ICMP_ECHOREPLY && ntohs(reply.un.echo.sequence) == Sequence) return icmpstatus::KSuccess;
        if (IcmpRemaining(deadline) == 0) return icmpstatus::KTimedOut;
    }
}

std::int32_t TKIcmpSocket::WaitRaw(std::uint16_t Id, std::uint16_t Sequence, std::int32_t TimeoutMs, int Wake) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    std::uint8_t buffer[KReceiveSize];
    // The echo header of our request: in an answer at the start, in an error
    // report after the quoted IP header.
    auto ours = [&](const std::uint8_t* Echo, std::size_t Left) {
        if (Left < sizeof(icmphdr)) return false;
        icmphdr header{};
        std::memcpy(&header, Echo, sizeof header);
        return ntohs(header.un.echo.id) == Id && ntohs(header.un.echo.sequence) == Sequence;
    };
    for (;;) {
        const TKWaitResult wait = WaitSocket(FSocket.Fd(), Wake, IcmpRemaining(deadline));
        if (wait == TKWaitResult::wrTimeout || wait == TKWaitResult::wrWoken) return icmpstatus::KTimedOut;
        if (wait == TKWaitResult::wrError) return icmpstatus::KGeneralFailure;
        const ssize_t size = ::recv(FSocket.Fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (size <= 0) {
            if (size < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                return IcmpSendErrorStatus(errno);
            if (IcmpRemaining(deadline) == 0) return icmpstatus::KTimedOut;
            continue;
        }
        const auto length = static_cast<std::size_t>(size);
        const std::size_t ipLength = (buffer[0] & 0x0F) * 4u;
        if (length >= ipLength + sizeof(icmphdr)) {
            const std::uint8_t* icmp = buffer + ipLength;
            const std::uint8_t type = icmp[0];
            if (type == ICMP_ECHOREPLY && ours(icmp, length - ipLength)) return icmpstatus::KSuccess;
            if (type == ICMP_DEST_UNREACH || type == ICMP_TIME_EXCEEDED) {
                // The report quotes our IP header and the first 8 bytes after it.
                const std::size_t quoted = ipLength + sizeof(icmphdr);
                if (length > quoted) {
                    const std::size_t innerIp = (buffer[quoted] & 0x0F) * 4u;
                    if (length >= quoted + innerIp + sizeof(icmphdr) && buffer[quoted + 9] == IPPROTO_ICMP &&
                        ours(buffer + quoted + innerIp, length - quoted - innerIp))
                        return IcmpErrorStatus(type, icmp[1]);
                }
            }
        }
        if (IcmpRemaining(deadline) == 0) return icmpstatus::KTimedOut;
    }
}

}  // namespace zarn
