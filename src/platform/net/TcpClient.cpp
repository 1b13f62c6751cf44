#include "platform/net/TcpClient.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/runtime/Log.h"
#include "core/runtime/MainThreadPost.h"
#include "platform/net/HostLookup.h"
#include "platform/net/SocketLoop.h"
#include "utils/Format.h"
#include "utils/ThreadGuard.h"

namespace zarn {

TKTCPClient::TKTCPClient() : LocalAddress(NetConfig().ClientBindAddress) {}

// The connection thread and its wake events start with the first wish to
// connect, so a client that is never switched on (a disabled slice of a node
// with thousands) costs no thread and no descriptor. When the system gives no thread, the client reports itself not
// connected and tries again at the next wish.
void TKTCPClient::StartThread() {
    if (FThread.joinable()) return;
    try {
        FThread = std::thread(
            [this] { RunGuarded("TCP client", [this] { Run(); }, [this](const char*) { Report(false); }); });
    } catch (const std::system_error&) {
        Report(false);
    }
}

TKTCPClient::~TKTCPClient() {
    SendWent(FOverflow);  // leaves the node's burst of refusals
    *FAlive = false;
    if (FWake) FWake->Stop.Signal();
    {
        std::lock_guard<std::mutex> lock(FLock);
        FSocket.Shutdown();
    }
    if (FThread.joinable()) FThread.join();
}

void TKTCPClient::SetWantConnected(bool Value) {
    FWantConnected = Value;
    if (Value) {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FTargetHost = FHost;
            FTargetPort = FPort;
            FTargetLocal = LocalAddress;
        }
        if (!FWake) {
            FWake = std::make_unique<TKClientWake>();
            Queue.OnRoom = [id = FWake->LoopId] { TKSocketLoop::Shared().Update(id->load()); };
        }
        FWake->Request.Signal();
        StartThread();
        return;
    }
    if (FWake) FWake->Request.Reset();
    std::lock_guard<std::mutex> lock(FLock);
    FSocket.Shutdown();
}

void TKTCPClient::DropConnection() {
    std::lock_guard<std::mutex> lock(FLock);
    FSocket.Shutdown();
    // The loop reads no more of this connection from now on (a chunk it read
    // before it saw this may still follow the clear).
    FDropped = FConnectionNumber;
    Queue.Clear();
}

void TKTCPClient::SetHostAndPort(const std::string& Host, std::int32_t Port) {
    if (Host == FHost && Port == FPort) return;
    FHost = Host;
    FPort = Port;
    if (FWantConnected) {
        SetWantConnected(false);
        SetWantConnected(true);
    }
}

bool TKTCPClient::HasValidAddress() const { return FPort >= 1 && FPort <= 65535 && !FHost.empty(); }

std::string TKTCPClient::GetPeerAddress() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FPeerAddress;
}

void TKTCPClient::SendText(const std::string& Text) { SendBuffer(Text.data(), static_cast<std::int32_t>(Text.size())); }

void TKTCPClient::SendBuffer(const void* Buffer, std::int32_t Size) {
    if (!FConnected || Size <= 0) return;
    std::lock_guard<std::mutex> lock(FLock);
    if (!FSocket.Valid()) return;
    FOverflow.DropPeer = DropPeerThatDoesNotKeepUp;
    FOverflow.StallMs = SendStallMs;
    switch (FOutput.Send(FSocket.Fd(), Buffer, static_cast<std::size_t>(Size))) {
    case TKSendQueue::TKSendResult::srQueued:
        SendWent(FOverflow);
        TKSocketLoop::Shared().Update(FWake->LoopId->load());  // the loop writes the rest
        break;
    case TKSendQueue::TKSendResult::srNoRoom:
        MeetSendNoRoom(FOverflow, static_cast<std::size_t>(Size), Format("%s to %s:%d", Name, FHost, FPort));
        // A server whose messages must all arrive is connected to again.
        if (DropPeerThatDoesNotKeepUp) {
            FOutput.Clear();
            FSocket.Shutdown();
        }
        break;
    case TKSendQueue::TKSendResult::srOverflow:
        if (!MeetSendOverflow(FOverflow, FOutput, static_cast<std::size_t>(Size), Format("TCP client: %s:%d", FHost, FPort),
                              "connection dropped"))
            break;
        // Later writes fail quietly on the shut socket until the thread has
        // made a new connection.
        FOutput.Clear();
        FSocket.Shutdown();
        break;
    case TKSendQueue::TKSendResult::srSent:
        SendWent(FOverflow);
        break;
    case TKSendQueue::TKSendResult::srFailed:
        break;
    }
}

std::int32_t TKTCPClient::PopReceived(void*& Buffer, std::int32_t& Length, bool ClearRest) {
    return PopQueueChunk(Queue, Buffer, Length, ClearRest);
}

std::int32_t TKTCPClient::ReceiveText(std::string& Text, const std::string& Separator, bool LastOnly) {
    return DrainQueueText(Queue, LastOnly, Separator, Text);
}

void TKTCPClient::GetStatusText(std::string& Text) const { Text = Format("[data:%d ]", LastReadCount.load()); }

void TKTCPClient::Report(bool Connected) {
    // (A loss may be reported under the lock; a connect never is.)
    std::uint64_t number = 0;
    if (Connected) {
        std::lock_guard<std::mutex> lock(FLock);
        number = FConnectionNumber;
    }
    MainThreadPost([this, alive = FAlive, Connected, number] {
        if (!*alive) return;
        FConnected = Connected;
        if (Connected) FReportedConnection = number;
        if (Connected && OnConnected) OnConnected();
        if (!Connected && OnDisconnected) OnDisconnected();
    });
}

// Waits for a request, or every 5 s retries on its own while the connection
// is wanted (the reconnect timer). The first attempt starts at once; each one
// after a lost connection or a failed attempt waits the reconnect delay.
void TKTCPClient::Run() {
    bool wasConnected = true;
    for (;;) {
        const TKWaitResult wait = WaitSocket(FWake->Request.Fd(), FWake->Stop.Fd(), KReconnectTimerMs);
        if (wait == TKWaitResult::wrWoken) return;
        FWake->Request.Reset();
        std::string host, local;
        std::int32_t port = 0;
        {
            std::lock_guard<std::mutex> lock(FLock);
            host = FTargetHost;
            port = FTargetPort;
            local = FTargetLocal;
        }
        if (!FWantConnected || host.empty() || port < 1 || port > 65535) continue;
        if (!wasConnected && !SleepUnlessWoken(FWake->Stop.Fd(), FReconnectDelay)) return;
        if (!FWantConnected) continue;
        // What the last connection sent before it ended stays queued for the
        // frames; its chunks carry that connection's number.
        TKSocket socket;
        if (!Connect(host, port, local, socket)) {
            wasConnected = false;
            Report(false);
            continue;
        }
        const int fd = socket.Fd();
        {
            std::lock_guard<std::mutex> lock(FLock);
            // Given up while the attempt ran.
            if (!FWantConnected) {
                wasConnected = false;
                Report(false);
                continue;
            }
            // Sent elsewhere while the attempt ran (a name server may hold it
            // for long): the connection to the address left is not the one
            // wished for. The wish for the new address has woken this thread
            // already, so it goes there at once.
            if (host != FTargetHost || port != FTargetPort || local != FTargetLocal) continue;
            sockaddr_in peer{};
            socklen_t size = sizeof peer;
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size);
            FPeerAddress = IPv4Text(peer.sin_addr);
            FSocket = std::move(socket);
            ++FConnectionNumber;
            FOutput.Clear();
            FOutput.SetLimit(SendQueueLimit);
        }
        Report(true);
        ServeUntilClosed(fd);
        {
            std::lock_guard<std::mutex> lock(FLock);
            FSocket.Close();
            FPeerAddress.clear();
            FOutput.Clear();
        }
        wasConnected = false;
        Report(false);
    }
}

bool TKTCPClient::Connect(const std::string& Host, std::int32_t Port, const std::string& Local, TKSocket& Socket) {
    // The lookup runs on a thread of its own: a client deleted while a name
    // server keeps it waiting stops at once instead of holding the GUI thread
    // in the join until the lookup gives up.
    TKHostLookup lookup;
    lookup.Start(Host);
    if (lookup.State() == TKHostLookup::TKState::lsPending &&
        WaitSocket(lookup.ReadyFd(), FWake->Stop.Fd(), -1) != TKWaitResult::wrReady)
        return false;
    if (lookup.State() != TKHostLookup::TKState::lsResolved) return false;
    const sockaddr_in target = MakeSocketAddress(lookup.Address(), static_cast<std::uint16_t>(Port));
    Socket = TKSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!Socket.Valid()) return false;
    if (!Local.empty()) {
        sockaddr_in local{};
        if (!MakeSocketAddress(Local, 0, local) ||
            ::bind(Socket.Fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
            return false;
    }
    if (::connect(Socket.Fd(), reinterpret_cast<const sockaddr*>(&target), sizeof target) != 0) {
        if (errno != EINPROGRESS) return false;
        if (WaitSocket(Socket.Fd(), FWake->Stop.Fd(), KConnectTimeoutMs, true) != TKWaitResult::wrReady) return false;
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(Socket.Fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return false;
    }
    return true;  // stays non-blocking: the thread waits in poll
}

// Reads a block a turn while the queue has room, and writes while bytes wait.
// A hang-up waits (unwatched) while the queue is full: the server's last
// bytes are read before its end is.
class TKTCPClient::TKConnectionHandler final : public IKSocketHandler {
public:
    TKConnectionHandler(TKTCPClient& Client, int Fd, std::uint64_t Number)
        : FClient(Client), FFd(Fd), FNumber(Number) {}
    std::uint32_t WantedEvents() override {
        if (FEnded) return 0;
        return (FClient.Queue.HasRoom() ? EPOLLIN : 0u) | (FClient.FOutput.Pending() ? EPOLLOUT : 0u);
    }
    void OnReady(std::uint32_t Events) override {
        if (FEnded) return;
        if ((Events & EPOLLOUT) && !FClient.FOutput.Flush(FFd)) return End();
        if (!(Events & (EPOLLIN | EPOLLHUP | EPOLLERR)) || !FClient.Queue.HasRoom()) return;
        if (FClient.FDropped.load() == FNumber) return End();
        thread_local std::vector<char> buffer;
        buffer.resize(static_cast<std::size_t>(FClient.ReadSize > 0 ? FClient.ReadSize : 1));
        const ssize_t received = ::recv(FFd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (received < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (received <= 0) {
            FClient.LastReadCount = 0;
            return End();
        }
        FClient.LastReadCount = static_cast<std::int32_t>(received);
        void* block = AllocQueueBlock(static_cast<std::size_t>(received));
        std::memcpy(block, buffer.data(), static_cast<std::size_t>(received));
        FClient.Queue.Push(block, static_cast<std::int32_t>(received), FNumber);
    }

private:
    // Out of the loop at once (a socket that hung up stays ready), and the
    // connection thread told.
    void End() {
        FEnded = true;
        TKSocketLoop::Shared().Remove(FClient.FWake->LoopId->load());
        FClient.FWake->Ended.Signal();
    }
    TKTCPClient& FClient;
    const int FFd;
    const std::uint64_t FNumber;  // the connection's, the chunks' tag
    bool FEnded = false;
};

void TKTCPClient::ServeUntilClosed(int Fd) {
    // Read only with room for a whole read: no chunk of the stream is refused.
    Queue.SetByteLimit(KReceiveQueueLimit, static_cast<std::int64_t>(ReadSize > 0 ? ReadSize : 1));
    FWake->Ended.Reset();
    TKSocketLoop& loop = TKSocketLoop::Shared();
    std::uint64_t number = 0;
    {
        std::lock_guard<std::mutex> lock(FLock);
        number = FConnectionNumber;
    }
    const std::uint64_t id = loop.Add(Fd, std::make_shared<TKConnectionHandler>(*this, Fd, number));
    if (id == 0) return;
    FWake->LoopId->store(id);
    // Bytes queued before the id was known wait for the loop's first look.
    loop.Update(id);
    WaitSocket(FWake->Ended.Fd(), FWake->Stop.Fd(), -1);
    // When it returns the loop no longer touches this client.
    loop.Remove(id);
    FWake->LoopId->store(0);
}

}  // namespace zarn
