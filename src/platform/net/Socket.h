// The socket layer under the TCP and UDP classes: an owning socket handle, a
// wake-up event that ends the waits of socket threads, the bounded send queue
// of a connection, IPv4 address helpers and the network settings
// (NetConfig). Socket threads wait on their sockets with poll, never on a
// timer; the GUI thread writes without ever waiting for a peer.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zarn {

// Owns one file descriptor; closes it when destroyed.
class TKSocket {
public:
    TKSocket() = default;
    explicit TKSocket(int Fd) : FFd(Fd) {}
    ~TKSocket() { Close(); }
    TKSocket(TKSocket&& Other) noexcept : FFd(Other.Release()) {}
    TKSocket& operator=(TKSocket&& Other) noexcept;
    TKSocket(const TKSocket&) = delete;
    TKSocket& operator=(const TKSocket&) = delete;

    int Fd() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    void Close();
    // Ends both directions: a thread blocked on the socket returns.
    void Shutdown() const;
    int Release();

private:
    int FFd = -1;
};

// An eventfd that stays readable once signalled until Reset: every thread
// that waits on it sees the signal.
class TKWakeEvent {
public:
    TKWakeEvent();
    int Fd() const { return FSocket.Fd(); }
    void Signal() const;
    void Reset() const;

private:
    TKSocket FSocket;
};

enum class TKWaitResult { wrReady, wrTimeout, wrWoken, wrError };
// Waits up to TimeoutMs (-1: for good) for Fd to become readable (or
// writable with Write), or for Wake (-1: none) to be signalled.
TKWaitResult WaitSocket(int Fd, int Wake, int TimeoutMs, bool Write = false);
// Sleeps up to Milliseconds; false when Wake was signalled first.
bool SleepUnlessWoken(int Wake, int Milliseconds);

// Writes every byte (MSG_NOSIGNAL); false when the connection failed.
bool SendAll(int Fd, const void* Data, std::size_t Size);
// Writes every byte within TimeoutMs in all, waiting for room with poll; false
// when the connection failed, the time ran out (a peer that reads a byte now
// and then cannot stretch it) or Wake (-1: none) was signalled.
bool SendAllWithin(int Fd, const void* Data, std::size_t Size, int Wake, int TimeoutMs);

// What several send queues hold together, bounded as one (the queues of a
// server's connections).
struct TKSendPool {
    explicit TKSendPool(std::size_t ALimit) : Limit(ALimit) {}
    std::atomic<std::size_t> Bytes{0};
    const std::size_t Limit;
};

// What the GUI thread (or a worker) wants written to one connection and the
// socket has not taken yet, message by message. Send writes at once what the
// socket takes without waiting and keeps the rest, in order; the socket loop
// writes the rest (Flush) when the socket is writable again.
//
// A message is never cut: whether it fits is decided before a byte of it is
// written. The bound (Limit) counts what waits behind the message being
// sent, so one message larger than the bound goes whole to a peer that reads
// it; a message that would take what waits behind past the bound (or the
// pool past its limit) is refused whole (srOverflow), and its owner decides
// whether the peer goes (TakesNothingFor tells whether it reads at all).
//
// Send never waits for the socket loop: when the loop is writing, the message
// is handed over without a lock and the loop writes it after what waits.
//
// What waits is held in the program's memory account (utils/MemoryAccount.h)
// as the receive queues are: a message is taken from the account whole before
// a byte of it is written, and what the socket took goes back at once; a
// message the account has no room for is refused whole (srNoRoom), never
// raised as an exception out of the sender's frame.
class TKSendQueue {
public:
    enum class TKSendResult { srSent, srQueued, srOverflow, srFailed, srNoRoom };
    static constexpr std::size_t KDefaultLimit = 4u << 20;
    // Milliseconds on a monotonic clock.
    using TKClock = std::function<std::int64_t()>;

    TKSendQueue() = default;
    ~TKSendQueue();
    TKSendQueue(const TKSendQueue&) = delete;
    TKSendQueue& operator=(const TKSendQueue&) = delete;
    // Puts the queue into Pool (set before other threads use it): a message
    // that would take the pool past its limit is refused as well (srOverflow).
    void SetPool(std::shared_ptr<TKSendPool> Pool);

    // Any thread; srFailed when the connection failed (nothing kept),
    // srNoRoom when the memory account has no room for the message.
    // PastPool: the pool's limit does not refuse it (a caller that found
    // nobody else with anything waiting).
    TKSendResult Send(int Fd, const void* Data, std::size_t Size, bool PastPool = false);
    // The socket loop, when Fd is writable: false when the connection failed.
    bool Flush(int Fd);
    bool Pending() const { return PendingBytes() > 0; }
    // The bytes not written yet, the message being sent included.
    std::size_t PendingBytes() const { return FPending.load(); }
    // Of them, the bytes behind the message being sent: what the bound counts.
    std::size_t WaitingBytes() const { return FBehind.load(); }
    std::size_t GetLimit() const { return FLimit.load(); }
    // Bytes have waited for at least Milliseconds and the peer took none of
    // them meanwhile.
    bool TakesNothingFor(std::int64_t Milliseconds) const;
    // Drops what waits (it leaves the bounds at once) and hands it back, so
    // that the caller may have it freed elsewhere (tens of megabytes for a
    // peer that stopped reading).
    std::deque<std::string> Clear();
    void SetLimit(std::size_t Value) { FLimit.store(Value); }
    // The clock TakesNothingFor reads (set before the queue is used; empty:
    // the steady clock).
    void SetClock(TKClock Clock) { FClock = std::move(Clock); }

private:
    struct TKStaged {
        TKStaged* Next = nullptr;
        std::string Bytes;
    };
    // Under FLock: appends a message after what waits.
    void AppendLocked(std::string&& Message);
    // Under FLock: the messages handed over without the lock, in order.
    void TakeStagedLocked();
    bool Fits(std::size_t Size, bool PastPool) const;
    TKSendResult SendTaken(int Fd, const void* Data, std::size_t Size, bool PastPool);
    std::int64_t NowMs() const;

    mutable std::mutex FLock;
    std::deque<std::string> FMessages;  // under FLock: the first is being sent
    std::size_t FFirstSent = 0;         // under FLock: of the first, the bytes written
    std::atomic<TKStaged*> FStaged{nullptr};  // newest first
    std::atomic<std::size_t> FPending{0};
    std::atomic<std::size_t> FBehind{0};
    std::atomic<std::size_t> FLimit{KDefaultLimit};
    // When the peer last took bytes, or bytes began to wait (NowMs).
    std::atomic<std::int64_t> FLastTaken{0};
    std::shared_ptr<TKSendPool> FPool;
    TKClock FClock;
};

// The refusals for want of room in the memory account of every connection of
// one owner (a node's slices, a server's peers): said once for all of them,
// until none of them refuses any more.
struct TKNoRoomShare {
    std::atomic<std::int32_t> Refusing{0};  // connections in a burst now
    std::atomic<std::int64_t> Refused{0};   // messages refused in all
};

// How a TCP connection's owner meets a message its send queue refused.
struct TKSendOverflow {
    // True: the peer is dropped at once (the cluster's frames must all arrive
    // or the connection start over). False: the message is refused whole and
    // the peer stays, unless it took nothing for StallMs.
    bool DropPeer = true;
    std::int64_t StallMs = 10000;
    // A refusal was logged and no message went since: said once a burst.
    bool Refusing = false;
    // The same for the refusals for want of room in the memory account.
    bool NoRoom = false;
    // The messages refused, both ways (counted as the receive queues count
    // what they refuse).
    std::int64_t Refused = 0;
    // Shared with the owner's other connections (null: said for this one).
    std::shared_ptr<TKNoRoomShare> Share = nullptr;
};
// What the owner does with a refused message of Size bytes for Queue: true
// when the peer is to be dropped. Logs (What: "TCP client: 127.0.0.1:5002")
// the refusal once a burst, or the drop, with the bytes that wait for the
// peer and the message's size against the bound; Dropped says how the peer
// goes ("disconnected").
bool MeetSendOverflow(TKSendOverflow& Overflow, const TKSendQueue& Queue, std::size_t Size, const std::string& What,
                      const char* Dropped);

// What the owner does with a message of Size bytes for What (the node and
// its peer) that the memory account had no room for: said once a burst (of
// all the connections of the Share).
void MeetSendNoRoom(TKSendOverflow& Overflow, std::size_t Size, const std::string& What);
// A message went (or the connection goes): its burst of refusals, if any,
// is over.
inline void SendWent(TKSendOverflow& Overflow) {
    Overflow.Refusing = false;
    if (Overflow.NoRoom && Overflow.Share) --Overflow.Share->Refusing;
    Overflow.NoRoom = false;
}

// Whether a failed accept ran out of descriptors or memory: the listener then
// stays readable and the next accept fails at once as well, so a listener
// backs off (KAcceptBackOffMs, or until a connection has gone) instead of
// spinning.
bool AcceptStarved(int Errno);
constexpr int KAcceptBackOffMs = 1000;

// A listener Name whose bind failed with Errno says "Name cannot listen on
// port Port: another program holds it" when the port is taken, once for a
// port however often it tries again: Said holds the port last said (-1 when
// none); a listener that binds sets it back to -1.
void SayPortTaken(const std::string& Name, std::int32_t Port, int Errno, std::int32_t& Said);

// Dotted IPv4 text to an address in network order; false when it is not one.
bool ParseIPv4(const std::string& Text, in_addr& Address);
// A dotted address or a host name (first IPv4 address); false when unknown.
bool ResolveIPv4(const std::string& Host, in_addr& Address);
std::string IPv4Text(in_addr Address);
sockaddr_in MakeSocketAddress(in_addr Address, std::uint16_t Port);
// A socket address for Host (empty: any) and Port: a numeric address or
// "localhost", never a name to look up (callers bind to their own addresses,
// and a name server could hold the frame that opens a listener); false
// for anything else.
bool MakeSocketAddress(const std::string& Host, std::uint16_t Port, sockaddr_in& Result);

// Where the sockets bind and send. Read from the group [Network] of
// ~/.config/zarn/zarn.conf on first use (keys BindAddress, BroadcastAddress,
// ClusterPort, ClientBindAddress); tests change the values in place.
struct TKNetConfig {
    std::string BindAddress = "0.0.0.0";              // every listener
    std::string BroadcastAddress = "255.255.255.255";  // the cluster's UDP sender
    std::uint16_t ClusterPort = 3333;
    std::string ClientBindAddress;  // outgoing TCP and UDP sockets; empty: any
};
TKNetConfig& NetConfig();
// Reads the settings file at Path into Config (missing file or keys: kept).
void ReadNetConfig(const std::string& Path, TKNetConfig& Config);

}  // namespace zarn
