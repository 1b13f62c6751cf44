#include "platform/net/TcpClient.h"

#include <sys/epoll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "core/runtime/MainThreadPost.h"
#include "platform/net/HostLookup.h"
#include "platform/net/SocketLoop.h"
#include "utils/Format.h"

namespace zarn {

namespace {
using TKClock = std::chrono::steady_clock;
}  // namespace

// A wish of the owner's: the loop follows the last one handed over.
struct TKTCPClient::TKTarget {
    bool Want = false;
    std::string Host;
    std::int32_t Port = 0;
    std::string Local;
    std::int32_t ReadSize = KReadBytes;
    std::size_t SendLimit = TKSendQueue::KDefaultLimit;

    bool SameAddress(const TKTarget& Other) const {
        return Host == Other.Host && Port == Other.Port && Local == Other.Local;
    }
    bool operator==(const TKTarget& Other) const {
        return Want == Other.Want && SameAddress(Other) && ReadSize == Other.ReadSize &&
               SendLimit == Other.SendLimit;
    }
    bool Valid() const { return Want && !Host.empty() && Port >= 1 && Port <= 65535; }
};

// The client's part on the loop. The fields under "shared" are read and
// written by both sides, atomically or as their types say; the rest is the
// loop thread's alone (every handler of the client runs there, one at a time).
struct TKTCPClient::TKCore {
    TKCore(TKTCPClient* AOwner, std::shared_ptr<bool> AAlive) : Owner(AOwner), Alive(std::move(AAlive)) {}
    ~TKCore() {
        // The queue goes last: nothing is to be woken for it any more.
        Queue.OnRoom = nullptr;
        delete NewTarget.load();
    }

    // --- shared
    TKThreadQueue Queue{KQueueCapacity};
    TKSendQueue Output;  // bytes for the current connection, not taken yet
    std::atomic<std::int32_t> LastReadCount{0};
    // The owner's newest wish, taken whole by the loop.
    std::atomic<TKTarget*> NewTarget{nullptr};
    // A wish to connect since the loop last looked: an attempt now, unless
    // one runs or the client is connected.
    std::atomic<bool> Requested{false};
    std::atomic<bool> Stopping{false};
    std::atomic<std::int32_t> ReconnectDelay{0};
    // The last connection made, and the last the owner dropped.
    std::atomic<std::uint64_t> ConnectionNumber{0};
    std::atomic<std::uint64_t> Dropped{0};
    // The connection's entry in the loop (0: none), for the queue's room
    // and for bytes queued to be sent.
    std::atomic<std::uint64_t> SocketId{0};
    // The connected socket while the owner may write to it (-1: none), and
    // the owner's writes running: the loop closes the socket only once no
    // write holds it (the owner never waits for the loop; the loop waits
    // for a write to return).
    std::atomic<int> SendFd{-1};
    std::atomic<int> Senders{0};
    // Made by the owner with the first wish, before the loop knows the core.
    std::unique_ptr<TKWakeEvent> Wake;
    std::atomic<std::uint64_t> WakeId{0};
    TKTCPClient* const Owner;           // touched on the GUI thread only, while Alive
    const std::shared_ptr<bool> Alive;  // GUI thread

    // --- the loop's
    enum class TKPhase : std::uint8_t { Idle, Delay, Lookup, Connecting, Connected };
    TKPhase Phase = TKPhase::Idle;
    TKTarget Target;
    // The last attempt failed or the last connection ended: the next one
    // waits the reconnect delay.
    bool Failed = false;
    TKClock::time_point RetryAt{}, DelayUntil{}, ConnectBy{};
    std::unique_ptr<TKHostLookup> Lookup;
    std::uint64_t LookupId = 0;
    TKSocket Socket;
    std::vector<char> ReadBuffer;

    // Everything the loop does for the client: at a wake, a timer, a
    // lookup's answer.
    void Step(std::shared_ptr<TKCore> Self);
    void StepUnguarded(const std::shared_ptr<TKCore>& Self);
    void BeginLookup(const std::shared_ptr<TKCore>& Self);
    void BeginConnect(const std::shared_ptr<TKCore>& Self, in_addr Address);
    // The connect ended (the socket is writable or failed).
    void ConnectEnded();
    void Connected();
    // Ends an attempt (a lookup or a connect); Report: as a loss, and the
    // next attempt waits the delay.
    void EndAttempt(bool Report);
    void EndConnection();
    // Back to waiting: for a wish, or for the reconnect timer.
    void WaitForRetry();
    // Closes the connected socket once no write of the owner holds it.
    void Retire();
    void Stop();
    void After(int Milliseconds) const { TKSocketLoop::Shared().After(WakeId.load(), Milliseconds); }
    void Report(bool IsConnected, std::uint64_t Number, std::string Peer) const;
};

// The wake event: a wish of the owner's, or a timer.
class TKTCPClient::TKWakeHandler final : public IKSocketHandler {
public:
    explicit TKWakeHandler(std::shared_ptr<TKCore> Core) : FCore(std::move(Core)) {}
    std::uint32_t WantedEvents() override { return EPOLLIN; }
    void OnReady(std::uint32_t Events) override {
        if (Events != 0) FCore->Wake->Reset();
        FCore->Step(FCore);
    }

private:
    const std::shared_ptr<TKCore> FCore;
};

// The lookup's answer came.
class TKTCPClient::TKLookupHandler final : public IKSocketHandler {
public:
    explicit TKLookupHandler(std::shared_ptr<TKCore> Core) : FCore(std::move(Core)) {}
    std::uint32_t WantedEvents() override { return EPOLLIN; }
    void OnReady(std::uint32_t) override { FCore->Step(FCore); }

private:
    const std::shared_ptr<TKCore> FCore;
};

// The socket: first its connect, then the connection. Reads a block a turn
// while the queue has room, and writes while bytes wait. A hang-up waits
// (unwatched) while the queue is full: the server's last bytes are read
// before its end is.
class TKTCPClient::TKConnectionHandler final : public IKSocketHandler {
public:
    explicit TKConnectionHandler(std::shared_ptr<TKCore> Core) : FCore(std::move(Core)) {}
    std::uint32_t WantedEvents() override {
        TKCore& core = *FCore;
        if (core.Phase == TKCore::TKPhase::Connecting) return EPOLLOUT;
        if (core.Phase != TKCore::TKPhase::Connected) return 0;
        return (core.Queue.HasRoom() ? EPOLLIN : 0u) | (core.Output.Pending() ? EPOLLOUT : 0u);
    }
    void OnReady(std::uint32_t Events) override {
        TKCore& core = *FCore;
        if (Events == 0) return;
        if (core.Phase == TKCore::TKPhase::Connecting) return core.ConnectEnded();
        if (core.Phase != TKCore::TKPhase::Connected) return;
        const int fd = core.Socket.Fd();
        if ((Events & EPOLLOUT) && !core.Output.Flush(fd)) return core.EndConnection();
        if (!(Events & (EPOLLIN | EPOLLHUP | EPOLLERR))) return;
        const std::uint64_t number = core.ConnectionNumber.load();
        // Reads on while the socket has bytes and the queue room, up to a
        // turn's bytes (the loop's other sockets take their turns between):
        // a read a turn paid the loop's whole turn for every block, and a
        // loop given little processor time left a fast server's bytes in
        // the kernel until the server dropped the client for not reading.
        std::int64_t bytes = 0;
        while (bytes < TKSocketLoop::KBytesPerTurn && core.Queue.HasRoom()) {
            if (core.Dropped.load() == number) return core.EndConnection();
            const ssize_t received = ::recv(fd, core.ReadBuffer.data(), core.ReadBuffer.size(), MSG_DONTWAIT);
            if (received < 0 && errno == EINTR) continue;
            if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (received <= 0) {
                core.LastReadCount = 0;
                return core.EndConnection();
            }
            core.LastReadCount = static_cast<std::int32_t>(received);
            void* block = nullptr;
            try {
                block = AllocQueueBlock(static_cast<std::size_t>(received));
            } catch (const std::bad_alloc&) {
                // No room for the bytes read: the stream has a hole, so the
                // connection ends (and is made again) rather than go on.
                return core.EndConnection();
            }
            std::memcpy(block, core.ReadBuffer.data(), static_cast<std::size_t>(received));
            core.Queue.Push(block, static_cast<std::int32_t>(received), number);
            bytes += received;
            // Less than asked for: the socket had no more just now.
            if (static_cast<std::size_t>(received) < core.ReadBuffer.size()) return;
        }
    }

private:
    const std::shared_ptr<TKCore> FCore;
};

void TKTCPClient::TKCore::Report(bool IsConnected, std::uint64_t Number, std::string Peer) const {
    MainThreadPost([owner = Owner, alive = Alive, IsConnected, Number, peer = std::move(Peer)] {
        if (*alive) owner->Reported(IsConnected, Number, peer);
    });
}

void TKTCPClient::TKCore::Step(std::shared_ptr<TKCore> Self) {
    try {
        StepUnguarded(Self);
    } catch (const std::exception&) {
        // No memory for a lookup or a socket: that attempt failed.
        if (Phase == TKPhase::Connected)
            EndConnection();
        else if (Phase != TKPhase::Idle)
            EndAttempt(true);
    }
}

// Waits for a wish, or every KReconnectTimerMs tries again on its own while
// the connection is wanted (the reconnect timer). The first attempt starts at
// once; each one after a lost connection or a failed attempt waits the
// reconnect delay.
void TKTCPClient::TKCore::StepUnguarded(const std::shared_ptr<TKCore>& Self) {
    if (Stopping.load()) return Stop();
    bool requested = Requested.exchange(false);
    if (std::unique_ptr<TKTarget> wish{NewTarget.exchange(nullptr)}) {
        const bool moved = !wish->SameAddress(Target);
        Target = std::move(*wish);
        if (!Target.Want || moved) {
            if (Phase == TKPhase::Connected) {
                EndConnection();
            } else if (Phase == TKPhase::Lookup || Phase == TKPhase::Connecting) {
                // Given up: reported as a loss. Sent elsewhere (a name server
                // may hold an attempt for long): the attempt to the address
                // left gives way at once to one to the new address.
                EndAttempt(!Target.Want);
                requested = requested || Target.Want;
            } else if (Phase == TKPhase::Delay && !Target.Want) {
                Phase = TKPhase::Idle;
            }
        }
    }
    if (Phase == TKPhase::Connected && Dropped.load() == ConnectionNumber.load()) EndConnection();
    const TKClock::time_point now = TKClock::now();
    if (Phase == TKPhase::Idle) {
        if (!Target.Valid() || (!requested && now < RetryAt)) return;
        const int delay = ReconnectDelay.load();
        if (Failed && delay > 0) {
            Phase = TKPhase::Delay;
            DelayUntil = now + std::chrono::milliseconds(delay);
            return After(delay);
        }
        return BeginLookup(Self);
    }
    if (Phase == TKPhase::Delay) {
        if (now < DelayUntil) return;
        if (!Target.Valid()) {
            Phase = TKPhase::Idle;
            return;
        }
        return BeginLookup(Self);
    }
    if (Phase == TKPhase::Lookup) {
        switch (Lookup->State()) {
        case TKHostLookup::TKState::lsResolved:
            return BeginConnect(Self, Lookup->Address());
        case TKHostLookup::TKState::lsPending:
            return;
        default:
            return EndAttempt(true);
        }
    }
    if (Phase == TKPhase::Connecting && now >= ConnectBy) EndAttempt(true);
}

void TKTCPClient::TKCore::BeginLookup(const std::shared_ptr<TKCore>& Self) {
    Phase = TKPhase::Lookup;
    Lookup = std::make_unique<TKHostLookup>();
    Lookup->Start(Target.Host);
    if (Lookup->State() != TKHostLookup::TKState::lsPending) return StepUnguarded(Self);
    // A name: its answer wakes the loop (a dotted address answers at once).
    LookupId = TKSocketLoop::Shared().Add(Lookup->ReadyFd(), std::make_shared<TKLookupHandler>(Self));
    if (LookupId == 0) EndAttempt(true);
}

void TKTCPClient::TKCore::BeginConnect(const std::shared_ptr<TKCore>& Self, in_addr Address) {
    if (LookupId != 0) TKSocketLoop::Shared().Remove(std::exchange(LookupId, 0));
    Lookup.reset();
    Phase = TKPhase::Connecting;
    const sockaddr_in target = MakeSocketAddress(Address, static_cast<std::uint16_t>(Target.Port));
    Socket = TKSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!Socket.Valid()) return EndAttempt(true);
    if (!Target.Local.empty()) {
        sockaddr_in local{};
        if (!MakeSocketAddress(Target.Local, 0, local) ||
            ::bind(Socket.Fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
            return EndAttempt(true);
    }
    const bool at_once = ::connect(Socket.Fd(), reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0;
    if (!at_once && errno != EINPROGRESS) return EndAttempt(true);
    const std::uint64_t id = TKSocketLoop::Shared().Add(Socket.Fd(), std::make_shared<TKConnectionHandler>(Self));
    if (id == 0) return EndAttempt(true);
    SocketId.store(id);
    if (at_once) return Connected();
    ConnectBy = TKClock::now() + std::chrono::milliseconds(KConnectTimeoutMs);
    After(KConnectTimeoutMs);
}

void TKTCPClient::TKCore::ConnectEnded() {
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(Socket.Fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) return EndAttempt(true);
    Connected();
}

void TKTCPClient::TKCore::Connected() {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    ::getpeername(Socket.Fd(), reinterpret_cast<sockaddr*>(&peer), &size);
    const std::uint64_t number = ConnectionNumber.load() + 1;
    ConnectionNumber.store(number);
    // What the last connection sent before it ended stays queued for the
    // frames; its chunks carry that connection's number.
    Output.Clear();
    Output.SetLimit(Target.SendLimit);
    ReadBuffer.resize(static_cast<std::size_t>(Target.ReadSize > 0 ? Target.ReadSize : 1));
    Phase = TKPhase::Connected;
    Failed = false;
    SendFd.store(Socket.Fd());
    Report(true, number, IPv4Text(peer.sin_addr));
    // Bytes the owner queued at once wait for the loop's first look.
    TKSocketLoop::Shared().Update(SocketId.load());
}

void TKTCPClient::TKCore::EndAttempt(bool AsLoss) {
    if (LookupId != 0) TKSocketLoop::Shared().Remove(std::exchange(LookupId, 0));
    Lookup.reset();
    if (const std::uint64_t id = SocketId.exchange(0)) TKSocketLoop::Shared().Remove(id);
    Socket.Close();
    if (AsLoss) {
        Failed = true;
        Report(false, 0, std::string());
    }
    WaitForRetry();
}

void TKTCPClient::TKCore::EndConnection() {
    if (const std::uint64_t id = SocketId.exchange(0)) TKSocketLoop::Shared().Remove(id);
    Retire();
    Output.Clear();
    Failed = true;
    Report(false, 0, std::string());
    WaitForRetry();
}

void TKTCPClient::TKCore::WaitForRetry() {
    Phase = TKPhase::Idle;
    RetryAt = TKClock::now() + std::chrono::milliseconds(KReconnectTimerMs);
    After(KReconnectTimerMs);
}

void TKTCPClient::TKCore::Retire() {
    SendFd.store(-1);
    // A write that took the descriptor before it was withdrawn returns soon
    // (it never waits for the peer).
    while (Senders.load() != 0) std::this_thread::yield();
    Socket.Close();
}

void TKTCPClient::TKCore::Stop() {
    if (LookupId != 0) TKSocketLoop::Shared().Remove(std::exchange(LookupId, 0));
    Lookup.reset();
    if (const std::uint64_t id = SocketId.exchange(0)) TKSocketLoop::Shared().Remove(id);
    Retire();
    Output.Clear();
    Phase = TKPhase::Idle;
    // The last call of this handler: the loop lets go of the core.
    TKSocketLoop::Shared().Remove(WakeId.load());
}

// ---------------------------------------------------------------------------
// The owner's side (the GUI thread)

namespace {
// Holds the connected socket's descriptor for one write or shutdown: the
// loop does not close it meanwhile.
class TKHeldSocket {
public:
    TKHeldSocket(std::atomic<int>& Senders, const std::atomic<int>& Fd) : FSenders(Senders) {
        FSenders.fetch_add(1);
        FFd = Fd.load();
    }
    ~TKHeldSocket() { FSenders.fetch_sub(1); }
    TKHeldSocket(const TKHeldSocket&) = delete;
    TKHeldSocket& operator=(const TKHeldSocket&) = delete;
    int Fd() const { return FFd; }

private:
    std::atomic<int>& FSenders;
    int FFd = -1;
};
}  // namespace

TKTCPClient::TKTCPClient()
    : F(std::make_shared<TKCore>(this, FAlive)), Queue(F->Queue), LocalAddress(NetConfig().ClientBindAddress) {}

TKTCPClient::~TKTCPClient() {
    SendWent(FOverflow);  // leaves the node's burst of refusals
    *FAlive = false;
    F->Stopping.store(true);
    if (F->WakeId.load() != 0) F->Wake->Signal();
}

void TKTCPClient::SetReconnectDelay(std::int32_t Milliseconds) { F->ReconnectDelay.store(Milliseconds); }

void TKTCPClient::Publish() {
    TKTarget target;
    target.Want = FWantConnected;
    target.Host = FHost;
    target.Port = FPort;
    target.Local = LocalAddress;
    target.ReadSize = ReadSize > 0 ? ReadSize : 1;
    target.SendLimit = SendQueueLimit;
    if (FPublished && *FPublished == target) return;
    // Read only with room for a whole read: no chunk of the stream is refused.
    Queue.SetByteLimit(KReceiveQueueLimit, target.ReadSize);
    FPublished = std::make_unique<TKTarget>(target);
    delete F->NewTarget.exchange(new TKTarget(std::move(target)));
}

void TKTCPClient::ShutdownConnection() {
    const TKHeldSocket socket(F->Senders, F->SendFd);
    if (socket.Fd() >= 0) ::shutdown(socket.Fd(), SHUT_RDWR);
}

void TKTCPClient::SetWantConnected(bool Value) {
    FWantConnected = Value;
    if (!Value) {
        if (F->WakeId.load() == 0) return;  // never wanted: nothing runs
        Publish();
        ShutdownConnection();
        F->Wake->Signal();
        return;
    }
    if (F->WakeId.load() == 0) {
        // The client joins the loop. Without a descriptor for its wake event,
        // it reports itself not connected and tries again at the next wish.
        try {
            F->Wake = std::make_unique<TKWakeEvent>();
        } catch (const std::exception&) {
            F->Wake.reset();
        }
        const std::uint64_t id =
            F->Wake && F->Wake->Fd() >= 0
                ? TKSocketLoop::Shared().Add(F->Wake->Fd(), std::make_shared<TKWakeHandler>(F))
                : 0;
        if (id == 0) {
            F->Wake.reset();
            F->Report(false, 0, std::string());
            return;
        }
        F->Queue.OnRoom = [core = F.get()] { TKSocketLoop::Shared().Update(core->SocketId.load()); };
        F->WakeId.store(id);
    }
    Publish();
    F->Requested.store(true);
    F->Wake->Signal();
}

void TKTCPClient::DropConnection() {
    // The loop reads no more of this connection from now on (a chunk it read
    // before it saw this may still follow the clear).
    F->Dropped.store(F->ConnectionNumber.load());
    ShutdownConnection();
    Queue.Clear();
    if (F->WakeId.load() != 0) F->Wake->Signal();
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

void TKTCPClient::SendText(const std::string& Text) { SendBuffer(Text.data(), static_cast<std::int32_t>(Text.size())); }

void TKTCPClient::SendBuffer(const void* Buffer, std::int32_t Size) {
    if (!FConnected || Size <= 0) return;
    const TKHeldSocket socket(F->Senders, F->SendFd);
    if (socket.Fd() < 0) return;
    FOverflow.DropPeer = DropPeerThatDoesNotKeepUp;
    FOverflow.StallMs = SendStallMs;
    TKSendQueue& output = F->Output;
    switch (output.Send(socket.Fd(), Buffer, static_cast<std::size_t>(Size))) {
    case TKSendQueue::TKSendResult::srQueued:
        SendWent(FOverflow);
        TKSocketLoop::Shared().Update(F->SocketId.load());  // the loop writes the rest
        break;
    case TKSendQueue::TKSendResult::srNoRoom:
        MeetSendNoRoom(FOverflow, static_cast<std::size_t>(Size), Format("%s to %s:%d", Name, FHost, FPort));
        // A server whose messages must all arrive is connected to again.
        if (DropPeerThatDoesNotKeepUp) {
            output.Clear();
            ::shutdown(socket.Fd(), SHUT_RDWR);
        }
        break;
    case TKSendQueue::TKSendResult::srOverflow:
        if (!MeetSendOverflow(FOverflow, output, static_cast<std::size_t>(Size), Format("TCP client: %s:%d", FHost, FPort),
                              "connection dropped"))
            break;
        // Later writes fail quietly on the shut socket until the loop has
        // made a new connection.
        output.Clear();
        ::shutdown(socket.Fd(), SHUT_RDWR);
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

void TKTCPClient::GetStatusText(std::string& Text) const { Text = Format("[data:%d ]", F->LastReadCount.load()); }

void TKTCPClient::Reported(bool Connected, std::uint64_t Number, const std::string& Peer) {
    FConnected = Connected;
    if (Connected) {
        FReportedConnection = Number;
        FPeerAddress = Peer;
    } else {
        FPeerAddress.clear();
    }
    if (Connected && OnConnected) OnConnected();
    if (!Connected && OnDisconnected) OnDisconnected();
}

}  // namespace zarn
