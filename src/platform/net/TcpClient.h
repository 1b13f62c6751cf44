// TKTCPClient: one outgoing TCP connection that keeps reconnecting, made and
// served on the program's one socket loop (TKSocketLoop): the loop waits out
// the reconnect delay and timer, has the server's name looked up on the
// shared lookup threads (TKHostLookup) and waits for the answer, connects
// without blocking and waits for the connect, reads into the queue a block a
// turn and writes what waits to be sent. The thread that owns the client (the
// GUI thread, whose frames run the nodes) never makes or joins a thread for
// it, never waits for a lookup or a connect, and takes no lock the loop
// holds: its wishes are handed over without a lock and the loop is woken
// through the client's wake event. (Each client had a connect thread of its
// own, made in the frame with the first wish and joined in the frame at the
// client's end: fifty flooded nodes of eight clients each held their first
// frames for seconds beside a loaded machine, in the memory-map lock the
// threads' stacks took and in joins of threads the machine starved.)
//
// Its "connected" and "disconnected" reports reach the GUI thread through
// MainThreadPost; a failed attempt is reported as a lost connection. The
// queue never drops: while it is full (by count or bytes) the loop stops
// reading.
//
// Sends never wait for the server: what the socket does not take at once
// waits in a TKSendQueue that the loop writes when the server reads again.
// A message that would take what waits behind the one being sent past
// SendQueueLimit is met as DropPeerThatDoesNotKeepUp says; no message is
// ever cut.
//
// Everything but what the loop does runs on the GUI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/net/Socket.h"
#include "platform/net/ThreadQueue.h"

namespace zarn {

class TKTCPClient {
    // What the client shares with the loop; it outlives the client until
    // the loop has let go of it (the owner never waits for that).
    struct TKCore;
    // Posted reports check it: the client may be gone when they run.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    std::shared_ptr<TKCore> F;

public:
    static constexpr std::int32_t KQueueCapacity = 5000;
    static constexpr std::int32_t KReconnectTimerMs = 5000;
    static constexpr std::int32_t KConnectTimeoutMs = 10000;
    // The queue's byte limit: near it the loop stops reading until the GUI
    // thread has taken some.
    static constexpr std::int64_t KReceiveQueueLimit = 16 << 20;

    // No host, port 0, not wanted; the local address from NetConfig(). The
    // client joins the loop (a wake event, no thread) with the first
    // SetWantConnected(true).
    TKTCPClient();
    // Never waits: the loop closes the connection and lets go of what it
    // shares with the client at its next turn.
    ~TKTCPClient();
    TKTCPClient(const TKTCPClient&) = delete;
    TKTCPClient& operator=(const TKTCPClient&) = delete;

    // True: wanted, and a connect request (an attempt already running is left
    // alone). False: not wanted, and the connection is closed.
    void SetWantConnected(bool Value);
    bool GetWantConnected() const { return FWantConnected; }
    // Closes the current connection and stays wanted: the loop reports the
    // loss and connects again after the reconnect delay. What the connection
    // received and was not taken yet is discarded at once, and it is not
    // read further: a connection dropped for what it sent is not heard (a
    // chunk the loop had read just before may still follow; its tag tells).
    void DropConnection();
    // When host (case-sensitive) or port differ: stores both; a wanted
    // connection is closed and made again to the new address.
    void SetHostAndPort(const std::string& Host, std::int32_t Port);
    const std::string& GetHost() const { return FHost; }
    std::int32_t GetPort() const { return FPort; }
    // Port 1 to 65535 and a host.
    bool HasValidAddress() const;
    bool IsConnected() const { return FConnected; }
    bool GetConnected() const { return FConnected; }
    // The number of the connection the last "connected" report announced
    // (the From tag of its chunks; 0 before the first), GUI thread.
    std::uint64_t ReportedConnection() const { return FReportedConnection; }
    // The dotted peer address of the connection the last "connected" report
    // announced, empty after a loss (GUI thread).
    const std::string& GetPeerAddress() const { return FPeerAddress; }

    // Only while connected; a failing write is ignored. Never waits.
    void SendText(const std::string& Text);
    void SendBuffer(const void* Buffer, std::int32_t Size);
    // The count before the pop; an empty queue gives Length 0 and leaves
    // Buffer untouched. With ClearRest the rest of the queue is emptied.
    std::int32_t PopReceived(void*& Buffer, std::int32_t& Length, bool ClearRest);
    std::int32_t ReceiveText(std::string& Text, const std::string& Separator, bool LastOnly);
    // The delay before each new attempt after the first (0 until set).
    void SetReconnectDelay(std::int32_t Milliseconds);
    // "[data:%d ]" with the bytes of the last read.
    void GetStatusText(std::string& Text) const;

    // Each chunk carries the number of its connection as its From tag
    // (counting from 1), so that a reader of a stream can tell where one
    // connection's bytes end and the next one's begin.
    TKThreadQueue& Queue;
    // The address outgoing connections bind to (empty: any); read at each
    // wish to connect.
    std::string LocalAddress;
    // The most bytes one read takes; read at each wish to connect.
    static constexpr std::int32_t KReadBytes = 65536;
    std::int32_t ReadSize = KReadBytes;
    // The most bytes held back for a server that does not read; read at
    // each wish to connect, applied at the next connect.
    std::size_t SendQueueLimit = TKSendQueue::KDefaultLimit;
    // A message that would take what waits behind the one being sent past
    // SendQueueLimit: true drops the connection (it is made again), false
    // refuses the message with a warning and drops the connection only once
    // the server took nothing for SendStallMs. A message is never cut.
    bool DropPeerThatDoesNotKeepUp = true;
    std::int64_t SendStallMs = 10000;
    // Names the client in its log lines (the node that owns it).
    std::string Name = "TCP client";
    // Refusals for want of room in the memory account are said once for
    // every client of Share (a node's slices); set before the first send.
    void ShareNoRoom(std::shared_ptr<TKNoRoomShare> Share) { FOverflow.Share = std::move(Share); }
    // Run on the GUI thread.
    std::function<void()> OnConnected;
    std::function<void()> OnDisconnected;

private:
    struct TKTarget;
    class TKWakeHandler;
    class TKLookupHandler;
    class TKConnectionHandler;
    // Hands the wish (and the address) over to the loop when it changed.
    void Publish();
    // Shuts the current connection down at once, if there is one.
    void ShutdownConnection();
    // A report of the loop's, on the GUI thread.
    void Reported(bool Connected, std::uint64_t Number, const std::string& Peer);

    std::string FHost;
    std::int32_t FPort = 0;
    bool FWantConnected = false;
    bool FConnected = false;                // GUI thread
    std::uint64_t FReportedConnection = 0;  // GUI thread
    std::string FPeerAddress;               // GUI thread
    std::unique_ptr<TKTarget> FPublished;   // the last wish handed over
    TKSendOverflow FOverflow;               // GUI thread
};

}  // namespace zarn
