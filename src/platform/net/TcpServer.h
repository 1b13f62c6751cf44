// TKTCPServer: a TCP listener whose listener and connections the program's
// one socket loop (TKSocketLoop) serves, with every other socket of the
// program: an idle connection costs nothing, a busy one a read of ReadSize
// bytes a turn. The loop accepts and hands every chunk it reads to the GUI
// thread through the connection's own TKThreadQueue; the GUI thread pops the
// queues, sends, and disconnects.
//
// A connection whose queue is full (QueueCapacity chunks or ReceiveQueueLimit
// bytes) stops reading until the GUI thread has made room, so no chunk of a
// byte stream is ever dropped and a peer that floods cannot fill the memory;
// the sender then waits in the kernel's flow control. The queues of all
// connections together hold at most TotalReceiveLimit bytes: past that no
// connection is read until the GUI thread has taken some, however many
// peers connect.
//
// Sends never wait for a peer: what a connection's socket does not take at
// once waits in its TKSendQueue and the loop writes it when the peer reads
// again. A message that would let more than SendQueueLimit bytes pile up
// behind the one being sent is met as DropPeerThatDoesNotKeepUp says; the
// other peers get every byte, and no message is ever cut.
// With a TotalSendLimit, a write that would take what waits for all peers
// together past it disconnects the peer furthest behind (the one with the
// most bytes waiting) the same way, one at a time until the write fits: a
// peer that reads is never dropped for one that does not, and a peer with
// nothing waiting never for the total (when nobody has anything waiting, the
// write passes the bound). A disconnected peer's bytes leave the bound at
// once.
//
// Stopping takes the listener and the connections out of the loop (when it
// returns, the loop no longer touches them); connections still open are
// shut down and removed.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/Socket.h"
#include "platform/net/ThreadQueue.h"

namespace zarn {

// One accepted connection.
class TKTCPConnection {
public:
    explicit TKTCPConnection(std::int32_t QueueCapacity) : Queue(QueueCapacity) {}
    ~TKTCPConnection() { SendWent(FOverflow); }  // leaves the server's burst of refusals
    TKTCPConnection(const TKTCPConnection&) = delete;
    TKTCPConnection& operator=(const TKTCPConnection&) = delete;

    std::string HostName;  // copy of the peer IP, at most 20 characters
    std::string PeerIP;    // dotted peer address, at most 15 characters
    std::int32_t SpareCounter = 0;
    std::atomic<std::int32_t> LastReadCount{0};  // bytes of the last read
    double ConnectTime = 0;  // local date and time of the connect
    double LastTime = 0;
    TKSocket Socket;
    TKThreadQueue Queue;
    TKSendQueue Output;  // written bytes the peer has not taken yet
    // Bytes a reader on the GUI thread left unparsed from this connection's
    // stream (GUI thread only).
    std::string Tail;
    // Closed by the server; the loop is about to remove it.
    bool ClosedHere() const { return FClosedHere; }
    // The peer closed it (or it failed): nothing more is read; it stays
    // listed until its queue has been taken.
    bool Ended() const { return FEnded; }
    // The peer closed its writing side (it may still wait for an answer);
    // nothing more is read.
    bool ReadEnded() const { return FReadEnded; }

private:
    friend class TKTCPServer;
    std::atomic<bool> FClosedHere{false};  // disconnected by the server itself
    std::atomic<bool> FEnded{false};       // the loop read its end
    std::atomic<bool> FReadEnded{false};   // the loop read the peer's end of writing
    std::atomic<bool> FWriteFailed{false};  // a write of the frame failed
    // Read ended: the takes of its (empty) queue since its last chunk went.
    std::atomic<std::int32_t> FLooksAfterEnd{0};
    TKSendOverflow FOverflow;              // the senders'

    std::uint64_t FLoopId = 0;             // its socket in the loop
};

class TKTCPServer {
public:
    static constexpr std::int32_t KQueueCapacity = 5000;
    static constexpr std::int64_t KReceiveQueueLimit = 16 << 20;
    static constexpr std::int64_t KTotalReceiveLimit = 64 << 20;
    static constexpr std::size_t KTotalSendLimit = 64u << 20;

    // Inactive, port 0.
    TKTCPServer();
    ~TKTCPServer();
    TKTCPServer(const TKTCPServer&) = delete;
    TKTCPServer& operator=(const TKTCPServer&) = delete;

    // Listens on NetConfig().BindAddress and Port (SO_REUSEADDR) or stops.
    // StatusText: "ok" after a successful switch, "server is disabled" when
    // it failed; nothing is raised.
    void SetActive(bool Value);
    bool GetActive() const { return FListener.Valid(); }
    // Only when Port differs from the stored one: stores it, disconnects
    // everyone, stops, and listens again when Activate is set.
    void SetPort(std::int32_t Port, bool Activate);
    std::int32_t GetPort() const { return FPort; }
    // The port actually listened on (differs from GetPort for port 0), 0 when inactive.
    std::int32_t GetListeningPort() const;

    void DisconnectAll();
    void SendTextToAll(const std::string& Text);
    // Writes to every connection in turn without waiting; a connection whose
    // write fails, or whose peer has let SendQueueLimit bytes pile up, is
    // closed, the others still get the data.
    void SendBufferToAll(const void* Buffer, std::int32_t Size);
    void SendBufferToHost(const std::string& Host, const void* Buffer, std::int32_t Size);
    // Disconnects every connection whose peer IP equals Host.
    void DisconnectHost(const std::string& Host);
    // Disconnects this one connection.
    void Disconnect(const std::shared_ptr<TKTCPConnection>& Connection);
    // Writes to one connection as SendBufferToAll does; safe on any thread
    // (a worker that sends beside the frame), as is Disconnect.
    void SendTo(const std::shared_ptr<TKTCPConnection>& Connection, const void* Buffer, std::int32_t Size);

    std::int32_t GetConnectionCount() const;
    // The connections now, in order: one look at the list, so that a frame
    // takes each connection's address and its data together (by index, two
    // looks could meet two connections when the loop removed one between).
    std::vector<std::shared_ptr<TKTCPConnection>> GetConnections() const;
    // Null when Index is out of range.
    std::shared_ptr<TKTCPConnection> GetConnection(std::int32_t Index) const;
    // Empty text when Index is out of range.
    void GetPeerIP(std::int32_t Index, std::string& Text) const;
    // The count queued on connection Index before the pop; Host the peer IP;
    // an empty queue gives Buffer null and Length 0. The caller frees Buffer
    // with FreeQueueBlock.
    std::int32_t PopReceived(std::int32_t Index, std::string& Host, void*& Buffer, std::int32_t& Length);
    // Drains the queue of connection Index into Text: every chunk followed by
    // Separator, or with LastOnly only the last one. Answers the count before.
    std::int32_t ReceiveText(std::int32_t Index, bool LastOnly, const std::string& Separator, std::string& Text);
    // The same for one connection of GetConnections.
    std::int32_t ReceiveText(TKTCPConnection& Connection, bool LastOnly, const std::string& Separator,
                             std::string& Text);
    // StatusText followed by "[%d:%s:%d]" per connection.
    void GetStatusText(std::string& Text) const;

    std::string StatusText;
    // A chunk ending in CR LF is queued without them (text users); the
    // cluster switches it off, its frame stream must arrive unaltered.
    bool TrimLineEnd = true;
    // The most bytes one read takes, and the queue size of new connections.
    std::int32_t ReadSize = 65536;
    std::int32_t QueueCapacity = KQueueCapacity;
    // The most bytes a connection may hold back for a peer that does not
    // read, and the bytes its queue takes before reading stops; set before
    // the listener starts.
    std::size_t SendQueueLimit = TKSendQueue::KDefaultLimit;
    std::int64_t ReceiveQueueLimit = KReceiveQueueLimit;
    // A message that would take what waits for one peer behind the message
    // being sent past SendQueueLimit: true disconnects the peer, false
    // refuses the message with a warning and disconnects the peer only once
    // it took nothing for SendStallMs. A message is never cut.
    bool DropPeerThatDoesNotKeepUp = true;
    std::int64_t SendStallMs = 10000;
    // What the queues of all connections hold together at most, both ways
    // (0: no bound for the sends); set before the listener starts.
    std::int64_t TotalReceiveLimit = KTotalReceiveLimit;
    std::size_t TotalSendLimit = 0;
    // A peer that closes only its writing side (shutdown, as many request
    // tools do) may still wait for the answer: its connection stays for the
    // takes (ReceiveText, PopReceived: a frame each) after its last chunk
    // was taken, AnswerFrames of them, and goes once what was sent to it
    // is written, or at once when a write fails or the server closes it.
    // 0: it goes once its last chunk was taken, as a peer that closed fully
    // (from this side the two look alike until a write fails).
    std::int32_t AnswerFrames = 0;
    // Names the server in its log lines (the node that owns it).
    std::string Name = "TCP server";
    // The most connections held at once (0: no bound but the descriptors);
    // one past it is closed at once, said once until one is taken again.
    std::int32_t MaxConnections = 0;
    // Called with the peer IP on the loop's thread (on the stopping thread
    // for the connections a stop ends): after a connection was accepted, and
    // after it was lost unless the server closed it itself.
    std::function<void(const std::string&)> OnClientConnect;
    std::function<void(const std::string&)> OnClientDisconnect;
    // What a connection that ends (dropped, disconnected, lost) still held
    // for its peer, up to SendQueueLimit: handed here when set, on the
    // thread where it ended (the frame's, the loop's, a sender's), for a
    // thread that frees it beside the frame; freed there otherwise.
    std::function<void(std::deque<std::string>&&)> ReleaseUnsent;

private:
    class TKListenerHandler;
    class TKConnectionHandler;
    struct TKRoomWatch;
    void Start();
    void Stop();
    // Connection's unsent bytes leave the bounds, for ReleaseUnsent.
    void DropUnsent(TKTCPConnection& Connection);
    // On the loop's thread: takes up to a turn's connections.
    void AcceptSome();
    enum class TKAccept : std::uint8_t { acTaken, acNone, acStarved };
    // acTaken: one connection was taken off the backlog (and kept, or let go
    // past MaxConnections); acNone: none waits (or the accept failed);
    // acStarved: none could be taken for want of descriptors or memory.
    TKAccept Accept();
    // Reads what the peer sent; false when the peer closed (or the
    // connection failed).
    bool Receive(TKTCPConnection& Connection, std::vector<char>& Buffer);
    // The frame took from the queue of Connection (GUI thread).
    void Looked(TKTCPConnection& Connection);
    // Whether a connection whose peer closed its writing side goes now.
    bool AnswerDone(const TKTCPConnection& Connection) const;
    // The connection ended: nothing more is read or written; what it
    // queued waits for the frames.
    void End(const std::shared_ptr<TKTCPConnection>& Connection);
    // Out of the loop and the list.
    void Remove(const std::shared_ptr<TKTCPConnection>& Connection);
    // Host null: every connection.
    void SendBufferToHost(const std::string* Host, const void* Buffer, std::int32_t Size);
    // The open connection with the most bytes waiting (Writer only when it
    // has more than every other); null when none has any.
    std::shared_ptr<TKTCPConnection> FurthestBehind(const std::shared_ptr<TKTCPConnection>& Writer) const;
    // SendTo without the line for the peers dropped for the total.
    void SendOne(const std::shared_ptr<TKTCPConnection>& Connection, const void* Buffer, std::int32_t Size);
    // A peer goes for the total; said once a message by SayDroppedForTheTotal.
    void NoteDroppedForTheTotal(const TKTCPConnection& Connection);
    void SayDroppedForTheTotal();

    std::int32_t FPort = 0;
    TKSocket FListener;
    std::uint64_t FListenerId = 0;  // the listener in the loop
    bool FAcceptPaused = false;     // loop thread: starved of descriptors, backing off
    bool FStarved = false;          // loop thread: said so, not accepted since
    bool FRefusing = false;         // loop thread: said it refuses, not accepted since
    std::int32_t FTakenPortLogged = -1;  // the port last found taken, said once
    // The loop ids of the connections, so that room in a queue (or in the
    // server's bound) has the loop look at all of them again. Shared with the
    // queues, which may outlive the server in a caller's hands.
    std::shared_ptr<TKRoomWatch> FRoom;
    mutable std::mutex FLock;
    std::vector<std::shared_ptr<TKTCPConnection>> FConnections;  // under FLock
    std::vector<std::shared_ptr<TKTCPConnection>> FSendList;  // GUI thread
    // The bounds of all connections together, made when the listener starts.
    std::shared_ptr<TKQueuePool> FReceivePool;
    std::shared_ptr<TKSendPool> FSendPool;
    // Refusals for want of room in the memory account, said once for all peers.
    std::shared_ptr<TKNoRoomShare> FNoRoom = std::make_shared<TKNoRoomShare>();
    // The peers dropped for the total since it was last said: the first few
    // named, all counted (any thread that sends).
    static constexpr std::size_t KDroppedNamed = 5;
    std::mutex FDroppedLock;
    std::vector<std::string> FDropped;  // under FDroppedLock
    std::int64_t FDroppedCount = 0;      // under FDroppedLock
};

// The local date and time as days since 1899-12-30.
double LocalDateTimeNow();

}  // namespace zarn
