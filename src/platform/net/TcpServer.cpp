#include "platform/net/TcpServer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "core/runtime/Log.h"
#include "utils/DateTime.h"
#include "utils/Format.h"

namespace zarn {

double LocalDateTimeNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    if (local.tm_sec > 59) local.tm_sec = 59;  // a leap second
    return EncodeDateTime({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday},
                          {local.tm_hour, local.tm_min, local.tm_sec, static_cast<std::int32_t>(millis)});
}

TKTCPServer::TKTCPServer() = default;

TKTCPServer::~TKTCPServer() {
    DisconnectAll();
    Stop();
}

void TKTCPServer::SetActive(bool Value) {
    if (Value == GetActive()) {
        StatusText = "ok";
        return;
    }
    if (Value) {
        Start();
    } else {
        DisconnectAll();
        Stop();
        StatusText = "ok";
    }
}

void TKTCPServer::Start() {
    sockaddr_in address{};
    TKSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    const bool ok = socket.Valid() && ::setsockopt(socket.Fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
                    MakeSocketAddress(NetConfig().BindAddress, static_cast<std::uint16_t>(FPort), address) &&
                    ::bind(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                    ::listen(socket.Fd(), SOMAXCONN) == 0;
    if (!ok) {
        StatusText = "server is disabled";
        return;
    }
    FStop.Reset();
    FWake->Reset();
    FListener = std::move(socket);
    FReceivePool = std::make_shared<TKQueuePool>(TotalReceiveLimit);
    FSendPool = TotalSendLimit > 0 ? std::make_shared<TKSendPool>(TotalSendLimit) : nullptr;
    FThread = std::thread([this] { SocketLoop(); });
    StatusText = "ok";
}

// The thread sees the stop signal, shuts down and removes the connections
// still open, and ends.
void TKTCPServer::Stop() {
    FStop.Signal();
    if (FThread.joinable()) FThread.join();
    FListener.Close();
    FStop.Reset();
}

std::int32_t TKTCPServer::GetListeningPort() const {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (!FListener.Valid() || ::getsockname(FListener.Fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return 0;
    return ntohs(address.sin_port);
}

void TKTCPServer::SetPort(std::int32_t Port, bool Activate) {
    if (Port == FPort) return;
    FPort = Port;
    DisconnectAll();
    SetActive(false);
    if (Activate) SetActive(true);
}

// One poll over the stop and wake events, the listener and every connection:
// a connection is read while its queue has room and watched for writing
// while bytes wait for its peer. Nothing here waits on a timer.
void TKTCPServer::SocketLoop() {
    std::vector<char> buffer(static_cast<std::size_t>(ReadSize > 0 ? ReadSize : 1));
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<TKTCPConnection>> polled;
    bool acceptPaused = false;
    for (;;) {
        polled = Snapshot();
        // Starved of descriptors: the listener is left alone until a
        // connection has gone (see AcceptStarved).
        const short listen = acceptPaused ? 0 : POLLIN;
        fds.assign({{FStop.Fd(), POLLIN, 0}, {FWake->Fd(), POLLIN, 0}, {FListener.Fd(), listen, 0}});
        for (const auto& connection : polled) {
            short events = 0;
            if (connection->Queue.HasRoom()) events |= POLLIN;
            if (connection->Output.Pending()) events |= POLLOUT;
            fds.push_back({connection->Socket.Fd(), events, 0});
        }
        // With no connection to go the pause ends after a back-off instead.
        const int ready = ::poll(fds.data(), fds.size(), acceptPaused ? KAcceptBackOffMs : -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || (fds[0].revents & POLLIN)) break;
        if (ready == 0) acceptPaused = false;
        if (fds[1].revents & POLLIN) FWake->Reset();
        if ((fds[2].revents & POLLIN) && !Accept()) acceptPaused = true;
        for (std::size_t i = 0; i < polled.size(); ++i) {
            const short revents = fds[i + 3].revents;
            if (revents == 0) continue;
            TKTCPConnection& connection = *polled[i];
            bool open = true;
            if (revents & POLLOUT) open = connection.Output.Flush(connection.Socket.Fd());
            // The room was looked at before the poll; the connections read
            // since may have taken what the server's bound left.
            if (open && (revents & POLLIN) && connection.Queue.HasRoom()) open = Receive(connection, buffer);
            // Hung up or failed while its queue was full (not read above).
            if (open && (revents & (POLLHUP | POLLERR)) && !(revents & POLLIN)) open = false;
            if (!open) {
                Remove(polled[i]);
                acceptPaused = false;
            }
        }
    }
    for (const auto& connection : Snapshot()) {
        connection->Socket.Shutdown();
        Remove(connection);
    }
}

bool TKTCPServer::Accept() {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    TKSocket socket(
        ::accept4(FListener.Fd(), reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!socket.Valid()) return !AcceptStarved(errno);
    auto connection = std::make_shared<TKTCPConnection>(QueueCapacity);
    connection->PeerIP = IPv4Text(peer.sin_addr).substr(0, 15);
    connection->HostName = connection->PeerIP.substr(0, 20);
    connection->ConnectTime = LocalDateTimeNow();
    connection->LastTime = connection->ConnectTime;
    connection->Socket = std::move(socket);
    connection->Output.SetLimit(SendQueueLimit);
    connection->Queue.SetByteLimit(ReceiveQueueLimit, ReadSize);
    connection->Queue.SetPool(FReceivePool);
    if (FSendPool) connection->Output.SetPool(FSendPool);
    connection->Queue.OnRoom = [wake = FWake] { wake->Signal(); };
    {
        std::lock_guard<std::mutex> lock(FLock);
        FConnections.push_back(connection);
    }
    if (OnClientConnect) OnClientConnect(connection->PeerIP);
    return true;
}

bool TKTCPServer::Receive(TKTCPConnection& Connection, std::vector<char>& Buffer) {
    const ssize_t received = ::recv(Connection.Socket.Fd(), Buffer.data(), Buffer.size(), MSG_DONTWAIT);
    if (received < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
    if (received == 0) return false;  // closed by the peer
    Connection.LastReadCount = static_cast<std::int32_t>(received);
    std::int32_t length = static_cast<std::int32_t>(received);
    void* block = AllocQueueBlock(static_cast<std::size_t>(length));
    std::memcpy(block, Buffer.data(), static_cast<std::size_t>(length));
    if (TrimLineEnd && length >= 2 && Buffer[length - 2] == '\r' && Buffer[length - 1] == '\n') length -= 2;
    Connection.Queue.Push(block, length);  // cannot be full: only read while it has room
    return true;
}

void TKTCPServer::Remove(const std::shared_ptr<TKTCPConnection>& Connection) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        std::erase(FConnections, Connection);
    }
    Connection->Queue.Clear();
    Connection->Output.Clear();
    if (!Connection->FClosedHere && OnClientDisconnect) OnClientDisconnect(Connection->PeerIP);
}

std::vector<std::shared_ptr<TKTCPConnection>> TKTCPServer::Snapshot() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FConnections;
}

void TKTCPServer::DisconnectAll() {
    for (const auto& connection : Snapshot()) Disconnect(connection);
}

void TKTCPServer::DisconnectHost(const std::string& Host) {
    for (const auto& connection : Snapshot())
        if (connection->PeerIP == Host) Disconnect(connection);
}

void TKTCPServer::Disconnect(const std::shared_ptr<TKTCPConnection>& Connection) {
    if (!Connection) return;
    Connection->FClosedHere = true;
    Connection->Socket.Shutdown();
}

void TKTCPServer::SendTo(const std::shared_ptr<TKTCPConnection>& Connection, const void* Buffer, std::int32_t Size) {
    if (Size <= 0 || Connection->FClosedHere) return;
    switch (Connection->Output.Send(Connection->Socket.Fd(), Buffer, static_cast<std::size_t>(Size))) {
    case TKSendQueue::TKSendResult::srSent:
        break;
    case TKSendQueue::TKSendResult::srQueued:
        FWake->Signal();  // the socket thread writes the rest
        break;
    case TKSendQueue::TKSendResult::srOverflow:
        if (FSendPool && Connection->Output.PendingBytes() + static_cast<std::size_t>(Size) <= SendQueueLimit)
            ProgramLog().WarningFmt(
                "TCP server: %s does not read what is sent to it, disconnected with %d bytes waiting: the peers "
                "together would hold more than %d bytes",
                Connection->PeerIP, static_cast<std::int64_t>(Connection->Output.PendingBytes()),
                static_cast<std::int64_t>(FSendPool->Limit));
        else
            ProgramLog().WarningFmt(
                "TCP server: %s does not read what is sent to it, disconnected with %d bytes waiting",
                Connection->PeerIP, static_cast<std::int64_t>(Connection->Output.PendingBytes()));
        Disconnect(Connection);
        break;
    case TKSendQueue::TKSendResult::srFailed:
        Connection->Socket.Shutdown();
        break;
    }
}

void TKTCPServer::SendTextToAll(const std::string& Text) {
    SendBufferToAll(Text.data(), static_cast<std::int32_t>(Text.size()));
}

void TKTCPServer::SendBufferToAll(const void* Buffer, std::int32_t Size) { SendBufferToHost(nullptr, Buffer, Size); }

void TKTCPServer::SendBufferToHost(const std::string& Host, const void* Buffer, std::int32_t Size) {
    SendBufferToHost(&Host, Buffer, Size);
}

// Writes outside the lock; the list of receivers is kept from call to call.
void TKTCPServer::SendBufferToHost(const std::string* Host, const void* Buffer, std::int32_t Size) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        for (const auto& connection : FConnections)
            if (!Host || connection->PeerIP == *Host) FSendList.push_back(connection);
    }
    for (const auto& connection : FSendList) SendTo(connection, Buffer, Size);
    FSendList.clear();
}

std::int32_t TKTCPServer::GetConnectionCount() const {
    std::lock_guard<std::mutex> lock(FLock);
    return static_cast<std::int32_t>(FConnections.size());
}

std::shared_ptr<TKTCPConnection> TKTCPServer::GetConnection(std::int32_t Index) const {
    std::lock_guard<std::mutex> lock(FLock);
    if (Index < 0 || Index >= static_cast<std::int32_t>(FConnections.size())) return nullptr;
    return FConnections[static_cast<std::size_t>(Index)];
}

void TKTCPServer::GetPeerIP(std::int32_t Index, std::string& Text) const {
    const auto connection = GetConnection(Index);
    Text = connection ? connection->PeerIP : std::string();
}

std::int32_t TKTCPServer::PopReceived(std::int32_t Index, std::string& Host, void*& Buffer, std::int32_t& Length) {
    Buffer = nullptr;
    Length = 0;
    const auto connection = GetConnection(Index);
    if (!connection) return 0;
    Host = connection->PeerIP;
    const std::int32_t count = connection->Queue.GetCount();
    if (connection->Queue.Pop(Buffer, Length) != 0) {
        Buffer = nullptr;
        Length = 0;
    }
    return count;
}

std::int32_t TKTCPServer::ReceiveText(std::int32_t Index, bool LastOnly, const std::string& Separator,
                                      std::string& Text) {
    Text.clear();
    const auto connection = GetConnection(Index);
    return connection ? DrainQueueText(connection->Queue, LastOnly, Separator, Text) : 0;
}

void TKTCPServer::GetStatusText(std::string& Text) const {
    Text = StatusText;
    for (const auto& connection : Snapshot())
        Text += Format("[%d:%s:%d]", connection->SpareCounter, connection->PeerIP, connection->LastReadCount.load());
}

}  // namespace zarn
