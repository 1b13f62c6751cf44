#include "platform/net/TcpServer.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <utility>

#include "core/runtime/Log.h"
#include "platform/net/SocketLoop.h"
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

struct TKTCPServer::TKRoomWatch {
    std::mutex Lock;
    std::vector<std::uint64_t> Ids;  // under Lock
    // Room again in a queue or in the server's bound: every connection may
    // read again (the one whose pop made room need not be the one waiting).
    // The frame calls it: while the loop holds the list (it accepts or
    // removes a connection) every socket is looked at instead of waiting.
    void RoomAgain() {
        std::unique_lock<std::mutex> lock(Lock, std::try_to_lock);
        if (!lock.owns_lock()) return TKSocketLoop::Shared().UpdateAll();
        for (const std::uint64_t id : Ids) TKSocketLoop::Shared().Update(id);
    }
};

class TKTCPServer::TKListenerHandler final : public IKSocketHandler {
public:
    explicit TKListenerHandler(TKTCPServer& Server) : FServer(Server) {}
    // Starved of descriptors: the listener is left alone until a connection
    // has gone or the back-off ran out (see AcceptStarved).
    std::uint32_t WantedEvents() override { return FServer.FAcceptPaused ? 0 : EPOLLIN; }
    void OnReady(std::uint32_t Events) override {
        if (Events == 0)
            FServer.FAcceptPaused = false;
        else
            FServer.AcceptSome();
    }

private:
    TKTCPServer& FServer;
};

// A connection is read while its queue has room and watched for writing while
// bytes wait for its peer; a turn reads one block and writes what the socket
// takes. Once the peer has closed (or reset) it, the connection stays listed
// until the frames have taken what it queued, and goes at the loop's first
// look after that. A peer that closed only its writing side may still wait
// for an answer: with AnswerFrames its connection stays, unread, until the
// frames had the time to answer and the answer was written (AnswerDone).
class TKTCPServer::TKConnectionHandler final : public IKSocketHandler {
public:
    TKConnectionHandler(TKTCPServer& Server, std::shared_ptr<TKTCPConnection> Connection)
        : FServer(Server), FConnection(std::move(Connection)) {}
    std::uint32_t WantedEvents() override {
        TKTCPConnection& connection = *FConnection;
        if (!connection.FEnded && connection.FReadEnded && FServer.AnswerDone(connection)) FServer.End(FConnection);
        if (connection.FEnded) {
            if (connection.Queue.GetCount() == 0) FServer.Remove(FConnection);
            return 0;
        }
        const bool read = !connection.FReadEnded && connection.Queue.HasRoom();
        return (read ? EPOLLIN : 0u) | (connection.Output.Pending() ? EPOLLOUT : 0u);
    }
    void OnReady(std::uint32_t Events) override {
        thread_local std::vector<char> buffer;
        buffer.resize(static_cast<std::size_t>(FServer.ReadSize > 0 ? FServer.ReadSize : 1));
        TKTCPConnection& connection = *FConnection;
        if (connection.FEnded) return;
        bool open = true;
        if (Events & EPOLLOUT) open = connection.Output.Flush(connection.Socket.Fd());
        if (connection.FReadEnded) {
            // Only written to now: a reset or a failed write ends it.
            if (!open || (Events & (EPOLLHUP | EPOLLERR))) FServer.End(FConnection);
            return;
        }
        // Another connection's read may have taken what the server's bound
        // left: a hang-up then waits (unwatched) until the queue has room,
        // and the peer's last bytes are read before the end is.
        if (open && (Events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && connection.Queue.HasRoom())
            open = FServer.Receive(connection, buffer);
        // The peer's end of writing, not a failure: it may wait for the answer.
        if (!open && connection.FReadEnded && FServer.AnswerFrames > 0 && !connection.FClosedHere) return;
        if (!open) FServer.End(FConnection);
    }

private:
    TKTCPServer& FServer;
    const std::shared_ptr<TKTCPConnection> FConnection;
};

TKTCPServer::TKTCPServer() : FRoom(std::make_shared<TKRoomWatch>()) {}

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
    TKSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int one = 1;
    const bool ok = socket.Valid() && ::setsockopt(socket.Fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
                    MakeSocketAddress(NetConfig().BindAddress, static_cast<std::uint16_t>(FPort), address) &&
                    ::bind(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                    ::listen(socket.Fd(), SOMAXCONN) == 0;
    if (!ok) {
        StatusText = "server is disabled";
        SayPortTaken(Name, FPort, errno, FTakenPortLogged);
        return;
    }
    FTakenPortLogged = -1;
    FListener = std::move(socket);
    FAcceptPaused = false;
    FStarved = false;
    FRefusing = false;
    FReceivePool = std::make_shared<TKQueuePool>(TotalReceiveLimit);
    FSendPool = TotalSendLimit > 0 ? std::make_shared<TKSendPool>(TotalSendLimit) : nullptr;
    FListenerId = TKSocketLoop::Shared().Add(FListener.Fd(), std::make_shared<TKListenerHandler>(*this));
    if (FListenerId == 0) {
        FListener.Close();
        StatusText = "server is disabled";
        return;
    }
    StatusText = "ok";
}

// The listener and the connections still open leave the loop; the
// connections are shut down and removed.
void TKTCPServer::Stop() {
    TKSocketLoop::Shared().Remove(FListenerId);
    FListenerId = 0;
    for (const auto& connection : GetConnections()) {
        TKSocketLoop::Shared().Remove(connection->FLoopId);
        connection->Socket.Shutdown();
        Remove(connection);
    }
    // A connection that ended on its own may be removing itself right now.
    TKSocketLoop::Shared().Settle();
    FListener.Close();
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

void TKTCPServer::AcceptSome() {
    constexpr int KAcceptsPerTurn = 16;
    for (int i = 0; i < KAcceptsPerTurn; ++i) {
        const TKAccept result = Accept();
        if (result == TKAccept::acStarved) {
            if (!FStarved) {
                FStarved = true;
                rlimit limit{};
                ::getrlimit(RLIMIT_NOFILE, &limit);
                ProgramLog().WarningFmt("%s on port %d cannot accept connections: out of descriptors (at most %d "
                                        "open at once); it tries again when one is free",
                                        Name, GetListeningPort(), static_cast<std::int64_t>(limit.rlim_cur));
            }
            FAcceptPaused = true;
            TKSocketLoop::Shared().After(FListenerId, KAcceptBackOffMs);
            return;
        }
        if (result == TKAccept::acNone) break;
    }
    // A turn that ran out of descriptors nowhere: it accepts again. Taking
    // the one peer a closed connection made room for while others still wait
    // is not that (said then, both lines would come for every peer that goes).
    if (FStarved) {
        FStarved = false;
        ProgramLog().MessageFmt("%s on port %d accepts connections again", Name, GetListeningPort());
    }
}

TKTCPServer::TKAccept TKTCPServer::Accept() {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    TKSocket socket(
        ::accept4(FListener.Fd(), reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!socket.Valid()) return AcceptStarved(errno) ? TKAccept::acStarved : TKAccept::acNone;
    // Past the bound the peer is taken off the backlog and let go at once
    // (left there, it would keep the listener ready on every turn).
    const std::int32_t held = GetConnectionCount();
    if (MaxConnections > 0 && held >= MaxConnections) {
        if (!FRefusing)
            ProgramLog().WarningFmt("%s on port %d refuses connections beyond %d at once", Name,
                                    GetListeningPort(), MaxConnections);
        FRefusing = true;
        return TKAccept::acTaken;
    }
    // Refusing ends once a peer is taken with room to spare: taking the one
    // a leaving peer made room for while more wait is not that (said then,
    // both lines came for every turn of peers at the bound).
    if (FRefusing && held + 1 < MaxConnections) {
        FRefusing = false;
        ProgramLog().MessageFmt("%s on port %d takes connections again (%d held of at most %d)", Name,
                                GetListeningPort(), held + 1, MaxConnections);
    }
    // (Any other failure, none waiting included, ends this turn's accepts.)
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
    connection->FOverflow.Share = FNoRoom;
    connection->Queue.OnRoom = [room = FRoom] { room->RoomAgain(); };
    // An ended connection goes once the frames have taken its last chunk.
    connection->Queue.OnEmptied = [ended = connection.get()] {
        if (ended->FEnded) TKSocketLoop::Shared().Update(ended->FLoopId);
    };
    // On the loop's thread: the loop serves it from the next turn on.
    connection->FLoopId = TKSocketLoop::Shared().Add(
        connection->Socket.Fd(), std::make_shared<TKConnectionHandler>(*this, connection));
    if (connection->FLoopId == 0) return TKAccept::acStarved;
    {
        std::lock_guard<std::mutex> lock(FRoom->Lock);
        FRoom->Ids.push_back(connection->FLoopId);
    }
    {
        std::lock_guard<std::mutex> lock(FLock);
        FConnections.push_back(connection);
    }
    if (OnClientConnect) OnClientConnect(connection->PeerIP);
    return TKAccept::acTaken;
}

// Reads on while the socket has bytes and the queue room, up to a turn's
// bytes (the loop's other sockets take their turns between): a read a turn
// paid the loop's whole turn for every block, which a loop given little
// processor time could not afford for a peer that sends a lot.
bool TKTCPServer::Receive(TKTCPConnection& Connection, std::vector<char>& Buffer) {
    std::int64_t bytes = 0;
    do {
        const ssize_t received = ::recv(Connection.Socket.Fd(), Buffer.data(), Buffer.size(), MSG_DONTWAIT);
        if (received < 0 && errno == EINTR) continue;
        if (received < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        if (received == 0) {
            // Closed by the peer, or only its writing side.
            Connection.FReadEnded = true;
            return false;
        }
        Connection.LastReadCount = static_cast<std::int32_t>(received);
        std::int32_t length = static_cast<std::int32_t>(received);
        void* block = AllocQueueBlock(static_cast<std::size_t>(length));
        std::memcpy(block, Buffer.data(), static_cast<std::size_t>(length));
        if (TrimLineEnd && length >= 2 && Buffer[length - 2] == '\r' && Buffer[length - 1] == '\n') length -= 2;
        Connection.Queue.Push(block, length);  // cannot be full: only read while it has room
        bytes += received;
        // Less than asked for: the socket had no more just now.
        if (static_cast<std::size_t>(received) < Buffer.size()) return true;
    } while (bytes < TKSocketLoop::KBytesPerTurn && Connection.Queue.HasRoom());
    return true;
}

void TKTCPServer::Looked(TKTCPConnection& Connection) {
    if (!Connection.FReadEnded || Connection.FEnded || Connection.Queue.GetCount() > 0) return;
    if (++Connection.FLooksAfterEnd >= AnswerFrames) TKSocketLoop::Shared().Update(Connection.FLoopId);
}

// The frames had their time after the last chunk was taken, and what they
// sent was written; or nothing more can reach the peer.
bool TKTCPServer::AnswerDone(const TKTCPConnection& Connection) const {
    if (Connection.FClosedHere || Connection.FWriteFailed) return true;
    return Connection.Queue.GetCount() == 0 && Connection.FLooksAfterEnd >= AnswerFrames &&
           !Connection.Output.Pending();
}

void TKTCPServer::End(const std::shared_ptr<TKTCPConnection>& Connection) {
    if (Connection->FEnded.exchange(true)) return;
    DropUnsent(*Connection);
    if (!Connection->FClosedHere && OnClientDisconnect) OnClientDisconnect(Connection->PeerIP);
    // The listener may take one more now.
    if (FAcceptPaused && TKSocketLoop::Shared().OnLoopThread()) {
        FAcceptPaused = false;
        TKSocketLoop::Shared().Update(FListenerId);
    }
}

void TKTCPServer::DropUnsent(TKTCPConnection& Connection) {
    std::deque<std::string> unsent = Connection.Output.Clear();
    if (!unsent.empty() && ReleaseUnsent) ReleaseUnsent(std::move(unsent));
}

void TKTCPServer::Remove(const std::shared_ptr<TKTCPConnection>& Connection) {
    TKSocketLoop::Shared().Remove(Connection->FLoopId);
    {
        std::lock_guard<std::mutex> lock(FRoom->Lock);
        std::erase(FRoom->Ids, Connection->FLoopId);
    }
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (std::erase(FConnections, Connection) == 0) return;
    }
    End(Connection);
    // Empty already when the loop removes it; a stop empties it here.
    if (!TKSocketLoop::Shared().OnLoopThread()) Connection->Queue.Clear();
    if (FAcceptPaused && TKSocketLoop::Shared().OnLoopThread()) {
        FAcceptPaused = false;
        TKSocketLoop::Shared().Update(FListenerId);
    }
}

std::vector<std::shared_ptr<TKTCPConnection>> TKTCPServer::GetConnections() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FConnections;
}

void TKTCPServer::DisconnectAll() {
    for (const auto& connection : GetConnections()) Disconnect(connection);
}

void TKTCPServer::DisconnectHost(const std::string& Host) {
    for (const auto& connection : GetConnections())
        if (connection->PeerIP == Host) Disconnect(connection);
}

void TKTCPServer::Disconnect(const std::shared_ptr<TKTCPConnection>& Connection) {
    if (!Connection) return;
    Connection->FClosedHere = true;
    Connection->Socket.Shutdown();
    // Nothing more reaches its peer: what waited for it leaves the bound now,
    // not once the loop has removed it.
    DropUnsent(*Connection);
    // One no longer read waits for no hang-up: the loop ends it on its look.
    TKSocketLoop::Shared().Update(Connection->FLoopId);
}

void TKTCPServer::SendTo(const std::shared_ptr<TKTCPConnection>& Connection, const void* Buffer, std::int32_t Size) {
    SendOne(Connection, Buffer, Size);
    SayDroppedForTheTotal();
}

void TKTCPServer::SendOne(const std::shared_ptr<TKTCPConnection>& Connection, const void* Buffer, std::int32_t Size) {
    if (Size <= 0 || Connection->FClosedHere) return;
    const auto size = static_cast<std::size_t>(Size);
    bool pastPool = false;
    for (;;) {
        switch (Connection->Output.Send(Connection->Socket.Fd(), Buffer, size, pastPool)) {
        case TKSendQueue::TKSendResult::srSent:
            SendWent(Connection->FOverflow);
            return;
        case TKSendQueue::TKSendResult::srQueued:
            SendWent(Connection->FOverflow);
            TKSocketLoop::Shared().Update(Connection->FLoopId);  // the loop writes the rest
            return;
        case TKSendQueue::TKSendResult::srNoRoom:
            MeetSendNoRoom(Connection->FOverflow, size, Name + " to " + Connection->PeerIP);
            // A peer whose messages must all arrive (the cluster's) starts over.
            if (DropPeerThatDoesNotKeepUp) Disconnect(Connection);
            return;
        case TKSendQueue::TKSendResult::srOverflow: {
            // Refused for this connection's own bound (or with no total):
            // the node's way with a peer that does not keep up.
            const bool ownBound = Connection->Output.PendingBytes() > 0 &&
                                  Connection->Output.WaitingBytes() + size > Connection->Output.GetLimit();
            if (!FSendPool || ownBound) {
                Connection->FOverflow.DropPeer = DropPeerThatDoesNotKeepUp;
                Connection->FOverflow.StallMs = SendStallMs;
                if (!MeetSendOverflow(Connection->FOverflow, Connection->Output, size,
                                      "TCP server: " + Connection->PeerIP, "disconnected"))
                    return;
                Disconnect(Connection);
                return;
            }
            // Refused for the total: the peer furthest behind goes, this one
            // when it is, and the message is tried again (a refused message
            // was not written at all). When nobody else has anything waiting
            // it is taken past the bound: a peer that reads is never dropped
            // for it.
            const std::shared_ptr<TKTCPConnection> furthest = FurthestBehind(Connection);
            if (!furthest) {
                pastPool = true;
                continue;
            }
            NoteDroppedForTheTotal(*furthest);
            Disconnect(furthest);
            if (furthest == Connection) return;
            continue;
        }
        case TKSendQueue::TKSendResult::srFailed:
            Connection->FWriteFailed = true;
            Connection->Socket.Shutdown();
            TKSocketLoop::Shared().Update(Connection->FLoopId);
            return;
        }
    }
}

std::shared_ptr<TKTCPConnection> TKTCPServer::FurthestBehind(const std::shared_ptr<TKTCPConnection>& Writer) const {
    std::shared_ptr<TKTCPConnection> furthest;
    std::size_t most = 0;
    for (const auto& other : GetConnections()) {
        if (other == Writer || other->FClosedHere) continue;
        const std::size_t pending = other->Output.PendingBytes();
        if (pending > most) {
            most = pending;
            furthest = other;
        }
    }
    // The writer only when it is further behind than every other.
    if (Writer->Output.PendingBytes() > most) return Writer;
    return furthest;
}

void TKTCPServer::NoteDroppedForTheTotal(const TKTCPConnection& Connection) {
    std::lock_guard<std::mutex> lock(FDroppedLock);
    ++FDroppedCount;
    if (FDropped.size() < KDroppedNamed)
        FDropped.push_back(Format("%s (%d bytes waiting)", Connection.PeerIP,
                                  static_cast<std::int64_t>(Connection.Output.PendingBytes())));
}

// One line for the peers one message (to one peer or to all) dropped for
// the total: the total was reached, not each of them failing to read (the
// furthest behind go first, and may have been reading).
void TKTCPServer::SayDroppedForTheTotal() {
    std::vector<std::string> named;
    std::int64_t count = 0;
    {
        std::lock_guard<std::mutex> lock(FDroppedLock);
        if (FDroppedCount == 0) return;
        named.swap(FDropped);
        count = std::exchange(FDroppedCount, 0);
    }
    std::string list;
    for (const std::string& peer : named) list += (list.empty() ? "" : ", ") + peer;
    if (count > static_cast<std::int64_t>(named.size()))
        list += Format(" and %d more", count - static_cast<std::int64_t>(named.size()));
    ProgramLog().WarningFmt("%s on port %d: what waits for its peers together reached its bound of %d bytes; "
                            "disconnected %s furthest behind: %s",
                            Name, GetListeningPort(), static_cast<std::int64_t>(FSendPool->Limit),
                            count == 1 ? std::string("the peer") : Format("the %d peers", count), list);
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
    for (const auto& connection : FSendList) SendOne(connection, Buffer, Size);
    FSendList.clear();
    SayDroppedForTheTotal();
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
    Looked(*connection);
    return count;
}

std::int32_t TKTCPServer::ReceiveText(std::int32_t Index, bool LastOnly, const std::string& Separator,
                                      std::string& Text) {
    Text.clear();
    const auto connection = GetConnection(Index);
    return connection ? ReceiveText(*connection, LastOnly, Separator, Text) : 0;
}

std::int32_t TKTCPServer::ReceiveText(TKTCPConnection& Connection, bool LastOnly, const std::string& Separator,
                                      std::string& Text) {
    Text.clear();
    const std::int32_t count = DrainQueueText(Connection.Queue, LastOnly, Separator, Text);
    Looked(Connection);
    return count;
}

void TKTCPServer::GetStatusText(std::string& Text) const {
    Text = StatusText;
    for (const auto& connection : GetConnections())
        Text += Format("[%d:%s:%d]", connection->SpareCounter, connection->PeerIP, connection->LastReadCount.load());
}

}  // namespace zarn
