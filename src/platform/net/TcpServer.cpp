#include "platform/net/TcpServer.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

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
    FListener = std::move(socket);
    FAcceptThread = std::thread([this] { AcceptLoop(); });
    StatusText = "ok";
}

// Every thread sees the stop signal; connections still open are shut down so
// that their threads leave their reads, then all are joined.
void TKTCPServer::Stop() {
    FStop.Signal();
    if (FAcceptThread.joinable()) FAcceptThread.join();
    std::list<Worker> workers;
    {
        std::lock_guard<std::mutex> lock(FLock);
        for (const auto& connection : FConnections) connection->Socket.Shutdown();
        workers.swap(FWorkers);
    }
    for (Worker& worker : workers) worker.Thread.join();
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

void TKTCPServer::ReapFinished() {
    std::list<Worker> finished;
    {
        std::lock_guard<std::mutex> lock(FLock);
        for (auto it = FWorkers.begin(); it != FWorkers.end();) {
            auto next = std::next(it);
            if (it->Connection->FFinished) finished.splice(finished.end(), FWorkers, it);
            it = next;
        }
    }
    for (Worker& worker : finished) worker.Thread.join();
}

void TKTCPServer::AcceptLoop() {
    for (;;) {
        ReapFinished();
        const TKWaitResult wait = WaitSocket(FListener.Fd(), FStop.Fd(), 50);
        if (wait == TKWaitResult::wrWoken || wait == TKWaitResult::wrError) return;
        if (wait == TKWaitResult::wrTimeout) continue;
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        TKSocket socket(::accept4(FListener.Fd(), reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC));
        if (!socket.Valid()) continue;
        auto connection = std::make_shared<TKTCPConnection>(QueueCapacity);
        connection->PeerIP = IPv4Text(peer.sin_addr).substr(0, 15);
        connection->HostName = connection->PeerIP.substr(0, 20);
        connection->ConnectTime = LocalDateTimeNow();
        connection->LastTime = connection->ConnectTime;
        connection->Socket = std::move(socket);
        std::lock_guard<std::mutex> lock(FLock);
        FConnections.push_back(connection);
        FWorkers.push_back(Worker{connection, std::thread([this, connection] { ConnectionLoop(connection); })});
    }
}

void TKTCPServer::ConnectionLoop(const std::shared_ptr<TKTCPConnection>& Connection) {
    if (OnClientConnect) OnClientConnect(Connection->PeerIP);
    std::vector<char> buffer(static_cast<std::size_t>(ReadSize > 0 ? ReadSize : 1));
    const int fd = Connection->Socket.Fd();
    for (;;) {
        // A full queue: no read until the GUI thread has made room.
        if (Connection->Queue.GetCount() >= Connection->Queue.GetCapacity()) {
            if (!SleepUnlessWoken(FStop.Fd(), 2)) break;
            continue;
        }
        const TKWaitResult wait = WaitSocket(fd, FStop.Fd(), 2);
        if (wait == TKWaitResult::wrWoken || wait == TKWaitResult::wrError) break;
        if (wait == TKWaitResult::wrTimeout) {
            Connection->LastReadCount = 0;
            continue;
        }
        const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (received < 0 && errno == EINTR) continue;
        if (received <= 0) break;  // closed by the peer, or failed
        Connection->LastReadCount = static_cast<std::int32_t>(received);
        std::int32_t length = static_cast<std::int32_t>(received);
        void* block = AllocQueueBlock(static_cast<std::size_t>(length));
        std::memcpy(block, buffer.data(), static_cast<std::size_t>(length));
        if (TrimLineEnd && length >= 2 && buffer[length - 2] == '\r' && buffer[length - 1] == '\n') length -= 2;
        Connection->Queue.Push(block, length);  // cannot be full: this thread is the only pusher
    }
    {
        std::lock_guard<std::mutex> lock(FLock);
        std::erase(FConnections, Connection);
    }
    Connection->Queue.Clear();
    if (!Connection->FClosedHere && OnClientDisconnect) OnClientDisconnect(Connection->PeerIP);
    Connection->FFinished = true;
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

void TKTCPServer::SendTo(TKTCPConnection& Connection, const void* Buffer, std::int32_t Size) {
    if (Size <= 0 || Connection.FClosedHere) return;
    if (!SendAll(Connection.Socket.Fd(), Buffer, static_cast<std::size_t>(Size))) Connection.Socket.Shutdown();
}

void TKTCPServer::SendTextToAll(const std::string& Text) {
    SendBufferToAll(Text.data(), static_cast<std::int32_t>(Text.size()));
}

void TKTCPServer::SendBufferToAll(const void* Buffer, std::int32_t Size) { SendBufferToHost(nullptr, Buffer, Size); }

void TKTCPServer::SendBufferToHost(const std::string& Host, const void* Buffer, std::int32_t Size) {
    SendBufferToHost(&Host, Buffer, Size);
}

// Writes outside the lock (a write may wait for the peer); the list of
// receivers is kept from call to call.
void TKTCPServer::SendBufferToHost(const std::string* Host, const void* Buffer, std::int32_t Size) {
    {
        std::lock_guard<std::mutex> lock(FLock);
        for (const auto& connection : FConnections)
            if (!Host || connection->PeerIP == *Host) FSendList.push_back(connection);
    }
    for (const auto& connection : FSendList) SendTo(*connection, Buffer, Size);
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
