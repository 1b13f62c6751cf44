#include "platform/net/Udp.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "core/network/NetworkSystem.h"
#include "core/runtime/Log.h"
#include "platform/net/SocketLoop.h"

namespace zarn {

class TKUDPServer::TKReader final : public IKSocketHandler {
public:
    explicit TKReader(TKUDPServer& Server) : FServer(Server) {}
    std::uint32_t WantedEvents() override { return EPOLLIN; }
    void OnReady(std::uint32_t) override { FServer.ReadSome(); }

private:
    TKUDPServer& FServer;
};

TKUDPServer::TKUDPServer(std::int32_t Port, bool ReuseAddress, std::string Name)
    : FPort(Port < 0 ? NetConfig().ClusterPort : Port), FReuseAddress(ReuseAddress), FName(std::move(Name)) {
    SetActive(true);
}

TKUDPServer::~TKUDPServer() { SetActive(false); }

void TKUDPServer::SetActive(bool Value) {
    if (Value == GetActive()) {
        StatusText = "ok";
        return;
    }
    if (!Value) {
        TKSocketLoop::Shared().Remove(FLoopId);
        FLoopId = 0;
        FSocket.Close();
        StatusText = "ok";
        return;
    }
    sockaddr_in address{};
    TKSocket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    const bool ok =
        socket.Valid() &&
        (!FReuseAddress || ::setsockopt(socket.Fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0) &&
        MakeSocketAddress(NetConfig().BindAddress, static_cast<std::uint16_t>(FPort), address) &&
        ::bind(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!ok) {
        StatusText = "server is disabled";
        SayPortTaken(FName, FPort, errno, FTakenPortLogged);
        return;
    }
    FTakenPortLogged = -1;
    FSocket = std::move(socket);
    FLoopId = TKSocketLoop::Shared().Add(FSocket.Fd(), std::make_shared<TKReader>(*this));
    if (FLoopId == 0) {
        FSocket.Close();
        StatusText = "server is disabled";
        return;
    }
    StatusText = "ok";
}

void TKUDPServer::SetPort(std::int32_t Port, bool Activate) {
    FPort = Port;
    SetActive(false);
    if (Activate) SetActive(true);
}

std::int32_t TKUDPServer::GetListeningPort() const {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (!FSocket.Valid() || ::getsockname(FSocket.Fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ntohs(address.sin_port);
}

// A few datagrams a turn, however fast they come: the loop's other sockets
// take their turns in between.
void TKUDPServer::ReadSome() {
    thread_local std::vector<char> buffer(65536);
    std::int64_t bytes = 0;
    for (int i = 0; i < TKSocketLoop::KDatagramsPerTurn && bytes < TKSocketLoop::KBytesPerTurn; ++i) {
        sockaddr_in sender{};
        socklen_t size = sizeof sender;
        const ssize_t received =
            ::recvfrom(FSocket.Fd(), buffer.data(), buffer.size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender), &size);
        if (received < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                std::lock_guard<std::mutex> lock(FErrorLock);
                FReadError = std::string("ReadCB: ") + std::strerror(errno);
            }
            return;
        }
        bytes += received;
        void* block = AllocQueueBlock(static_cast<std::size_t>(received));
        std::memcpy(block, buffer.data(), static_cast<std::size_t>(received));
        const std::uint64_t from =
            static_cast<std::uint64_t>(sender.sin_addr.s_addr) | (static_cast<std::uint64_t>(ntohs(sender.sin_port)) << 32);
        if (Queue.Push(block, static_cast<std::int32_t>(received), from) != 0) FreeQueueBlock(block);
    }
}

std::int32_t TKUDPServer::PopReceived(void*& Buffer, std::int32_t& Length, bool ClearRest, std::uint64_t* From) {
    return PopQueueChunk(Queue, Buffer, Length, ClearRest, From);
}

void TKUDPServer::GetStatusText(std::string& Text) const {
    std::lock_guard<std::mutex> lock(FErrorLock);
    Text = FReadError.empty() ? StatusText : FReadError;
}

std::int32_t TKUDPServer::ReceiveText(std::string& Text, const std::string& Separator, bool LastOnly) {
    return DrainQueueText(Queue, LastOnly, Separator, Text);
}

std::string DatagramSenderText(std::uint64_t From) {
    in_addr address{};
    address.s_addr = static_cast<std::uint32_t>(From & 0xFFFFFFFFu);
    return IPv4Text(address);
}

std::shared_ptr<const TKSocket> TKUDPClient::OpenSocket() {
    auto socket = std::make_shared<TKSocket>(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    if (socket->Valid()) ::setsockopt(socket->Fd(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
    const std::string& local = NetConfig().ClientBindAddress;
    sockaddr_in address{};
    if (socket->Valid() && !local.empty() && MakeSocketAddress(local, 0, address))
        ::bind(socket->Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return socket;
}

TKUDPClient::TKUDPClient() : TKUDPClient(OpenSocket()) {}

TKUDPClient::TKUDPClient(std::shared_ptr<const TKSocket> Socket)
    : FSocket(Socket ? std::move(Socket) : std::make_shared<const TKSocket>()), FPort(NetConfig().ClusterPort) {
    SetHost(NetConfig().BroadcastAddress);
}

void TKUDPClient::SetHost(const std::string& Host) {
    auto lookup = std::make_shared<TKHostLookup>();
    lookup->Start(Host);
    SetHost(Host, std::move(lookup));
}

void TKUDPClient::SetHost(const std::string& Host, std::shared_ptr<TKHostLookup> Lookup) {
    FHost = Host;
    FTarget = std::move(Lookup);
}

bool TKUDPClient::SendBuffer(const void* Buffer, std::int32_t Size) {
    if (!FSocket->Valid() || Size < 0 || FPort < 1 || FPort > 65535) return false;
    if (!FTarget || FTarget->State() != TKHostLookup::TKState::lsResolved) return false;
    const sockaddr_in target = MakeSocketAddress(FTarget->Address(), static_cast<std::uint16_t>(FPort));
    // Never waits: a datagram the socket cannot take now is lost, as any datagram may be.
    return ::sendto(FSocket->Fd(), Buffer, static_cast<std::size_t>(Size), MSG_NOSIGNAL | MSG_DONTWAIT,
                    reinterpret_cast<const sockaddr*>(&target), sizeof target) == Size;
}

void TKUDPClient::Send(const std::string& Text) {
    if (SendBuffer(Text.data(), static_cast<std::int32_t>(Text.size()))) return;
    if (!ClusterLogs(cmnllConnection)) return;
    EnsureLog();
    GLog->Message("TKUDPClient.Send reports exception");
}

}  // namespace zarn
