// TKTCPClient: one outgoing TCP connection that keeps reconnecting. A connect
// thread of its own waits for connect requests, sleeps the reconnect delay
// when it was not connected, connects, then hands the socket to the
// program's one socket loop (TKSocketLoop), which reads into the queue a
// block a turn and writes what waits to be sent, and waits until the
// connection ends, and starts over: the thread itself never reads or writes
// a byte, so a thousand flooded clients cost the frame no more processor
// than one. Its "connected" and
// "disconnected" reports reach the GUI thread through MainThreadPost; a failed
// attempt is reported as a lost connection. The queue never drops: while it
// is full (by count or bytes) the thread stops reading.
//
// Sends never wait for the server: what the socket does not take at once
// waits in a TKSendQueue that the loop writes when the server reads again.
// A message that would take what waits behind the one being sent past
// SendQueueLimit is met as DropPeerThatDoesNotKeepUp says; no message is
// ever cut.
//
// Everything but the thread runs on the GUI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/net/Socket.h"
#include "platform/net/ThreadQueue.h"

namespace zarn {

class TKTCPClient {
public:
    static constexpr std::int32_t KQueueCapacity = 5000;
    static constexpr std::int32_t KReconnectTimerMs = 5000;
    static constexpr std::int32_t KConnectTimeoutMs = 10000;
    // The queue's byte limit: near it the thread stops reading until the
    // GUI thread has taken some.
    static constexpr std::int64_t KReceiveQueueLimit = 16 << 20;

    // No host, port 0, not wanted; the local address from NetConfig(). The
    // connection thread starts with the first SetWantConnected(true).
    TKTCPClient();
    ~TKTCPClient();
    TKTCPClient(const TKTCPClient&) = delete;
    TKTCPClient& operator=(const TKTCPClient&) = delete;

    // True: wanted, and a connect request (an attempt already running is left
    // alone). False: not wanted, and the connection is closed.
    void SetWantConnected(bool Value);
    bool GetWantConnected() const { return FWantConnected; }
    // Closes the current connection and stays wanted: the thread reports the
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
    // The dotted peer address of the current connection, empty when none.
    std::string GetPeerAddress() const;

    // Only while connected; a failing write is ignored. Never waits.
    void SendText(const std::string& Text);
    void SendBuffer(const void* Buffer, std::int32_t Size);
    // The count before the pop; an empty queue gives Length 0 and leaves
    // Buffer untouched. With ClearRest the rest of the queue is emptied.
    std::int32_t PopReceived(void*& Buffer, std::int32_t& Length, bool ClearRest);
    std::int32_t ReceiveText(std::string& Text, const std::string& Separator, bool LastOnly);
    // The delay before each new attempt after the first (0 until set).
    void SetReconnectDelay(std::int32_t Milliseconds) { FReconnectDelay = Milliseconds; }
    // "[data:%d ]" with LastReadCount.
    void GetStatusText(std::string& Text) const;

    // Each chunk carries the number of its connection as its From tag
    // (counting from 1), so that a reader of a stream can tell where one
    // connection's bytes end and the next one's begin.
    TKThreadQueue Queue{KQueueCapacity};
    std::atomic<std::int32_t> LastReadCount{0};
    // The address outgoing connections bind to (empty: any); read at each attempt.
    std::string LocalAddress;
    // The most bytes one read takes.
    static constexpr std::int32_t KReadBytes = 65536;
    std::int32_t ReadSize = KReadBytes;
    // The most bytes held back for a server that does not read; read at
    // each connect.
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
    class TKConnectionHandler;
    void StartThread();
    void Run();
    bool Connect(const std::string& Host, std::int32_t Port, const std::string& Local, TKSocket& Socket);
    // Serves Fd in the loop until the connection ends or the client stops.
    void ServeUntilClosed(int Fd);
    void Report(bool Connected);

    std::string FHost;
    std::int32_t FPort = 0;
    bool FConnected = false;  // GUI thread
    std::uint64_t FReportedConnection = 0;  // GUI thread
    std::atomic<bool> FWantConnected{false};
    std::atomic<std::int32_t> FReconnectDelay{0};
    mutable std::mutex FLock;  // guards the address copy and FSocket
    std::string FTargetHost, FTargetLocal;
    std::int32_t FTargetPort = 0;
    TKSocket FSocket;
    std::uint64_t FConnectionNumber = 0;  // under FLock
    // The number of the connection dropped last (DropConnection): its bytes go unread.
    std::atomic<std::uint64_t> FDropped{0};
    std::string FPeerAddress;
    TKSendQueue FOutput;  // bytes for the current connection, not taken yet
    TKSendOverflow FOverflow;  // GUI thread
    // Made with the first wish to connect; the thread only runs once they exist.
    struct TKClientWake {
        TKWakeEvent Stop;
        TKWakeEvent Request;
        TKWakeEvent Ended;  // the loop ended the connection
        // The connection's id in the loop (0: none), for the room report of
        // the queue, which may come from any thread.
        std::shared_ptr<std::atomic<std::uint64_t>> LoopId = std::make_shared<std::atomic<std::uint64_t>>(0);
    };
    std::unique_ptr<TKClientWake> FWake;
    // Posted reports check it: the client may be gone when they run.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    std::thread FThread;
};

}  // namespace zarn
