// The embedded HTTP/1.1 server of the web-server and receiver nodes, and the
// process-wide registry that shares one server per TCP port among them.
//
// A server answers every request from its URL table (path without the leading
// "/", exact and case-sensitive; an empty table gives 503, a miss 404). One
// thread per connection, one request per connection ("Connection: close").
// Before the lookup, the request is handed to the subscribers of the server
// (higher priority first, one request at a time), and while the server has
// publishers the request is held until the GUI thread releases it, so that a
// patch can compute the answer in the frame that sees the request. A held
// request is answered from the current table after HoldTimeoutMs.
//
// Caps: at most KMaxConnections connections at once, head and body at most
// 1 MiB each (413 above; 414 for a request line above 1 MiB), at most
// KHttpMaxEntries header lines and parameters (or form parts) in a request
// (413; 431 for header lines alone). Each refusal for a limit is counted by
// its limit, for the nodes to log. A request must have arrived whole within
// RequestTimeoutMs of the connect (408 otherwise), however often bytes
// trickle in, and its answer must be taken within KSendTimeoutMs. When every
// slot is taken, a new connection takes the slot of the connection that has
// been reading its request the longest; only when every slot holds a complete
// request does it get 503. So clients that send slowly cannot lock the others
// out. Connection threads are kept for the next connection once they have
// served one, up to that many. They run at idle priority: what a flood of
// requests costs them to read, parse and refuse waits while a frame runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/HttpRequest.h"
#include "platform/net/Socket.h"

namespace zarn {

// One published resource.
struct TKUrlContentInstance {
    std::string Url;  // the request path without its leading "/"
    std::string Content;
    std::string ContentType;  // sent as it stands
    std::int32_t RefCount = 1;
};

// A request waiting for release.
struct TRequestThreadInstance {
    std::condition_variable Released;
    bool Done = false;      // under the server's ThreadLock
    bool Notified = false;  // every subscriber has seen it (under ThreadLock)
};

// The limits a request can be refused for, as the server counts them.
enum TKHttpLimit : std::int32_t {
    hlConnections,  // 503: every connection slot holds a whole request
    hlRequestLine,  // 414
    hlHead,         // 413
    hlBody,         // 413
    hlEntries,      // 413, or 431 for header lines
    hlDeadline,     // 408
    hlLimitCount
};

class TKHTTPServer {
public:
    static constexpr std::int32_t KMaxConnections = 64;
    static constexpr std::int32_t KSendTimeoutMs = 10000;
    using TKRequestHandler = std::function<void(const TKHttpRequest&)>;
    // Milliseconds on a monotonic clock.
    using TKClock = std::function<std::int64_t()>;

    explicit TKHTTPServer(std::int32_t Port);
    ~TKHTTPServer();
    TKHTTPServer(const TKHTTPServer&) = delete;
    TKHTTPServer& operator=(const TKHTTPServer&) = delete;

    // Binds NetConfig().BindAddress and the port and starts listening; false
    // when that fails (the server stays inactive).
    bool Activate();
    // Stops listening, releases every held request, ends every connection and
    // joins all threads.
    void Deactivate();
    bool Active() const { return FListener.Valid(); }
    std::int32_t GetPort() const { return FPort; }

    // --- the URL table (callers hold ContentLock) ---------------------------
    std::mutex ContentLock;
    // Replaces the content of Url and adds a reference, or appends it.
    void Publish(const std::string& Url, const std::string& Content, const std::string& ContentType);
    // One reference less; the entry goes when none is left. No entry: nothing.
    void Unpublish(const std::string& Url);
    std::vector<TKUrlContentInstance> Contents;

    // --- held requests (callers hold ThreadLock) -----------------------------
    std::mutex ThreadLock;
    std::vector<std::shared_ptr<TRequestThreadInstance>> PendingThreads;
    // Lets the request at Index go on and takes it out of PendingThreads.
    void ReleaseThread(std::size_t Index);
    // Takes ThreadLock and releases every pending request, the last first.
    void ReleaseAllThreads();
    // Takes ThreadLock: the pending requests whose subscribers have all run.
    std::vector<std::shared_ptr<TRequestThreadInstance>> NotifiedThreads();
    // Takes ThreadLock and releases those of Threads still pending.
    void ReleaseThreads(const std::vector<std::shared_ptr<TRequestThreadInstance>>& Threads);

    // --- request subscribers --------------------------------------------------
    // Handlers run on connection threads, under the subscriber lock: once
    // Unsubscribe has returned, the handler is never called again.
    std::int32_t Subscribe(TKRequestHandler Handler, double Priority);
    void Unsubscribe(std::int32_t Id);

    // Web-server nodes attached to this server; requests are held while above 0.
    std::atomic<std::int32_t> PublisherCount{0};
    // How long a request waits for release.
    std::atomic<std::int32_t> HoldTimeoutMs{5000};
    // How long a connection may take to send its whole request (head and
    // body), counted from the connect on Clock.
    std::atomic<std::int32_t> RequestTimeoutMs{20000};
    // The clock of that deadline (tests put their own); set before Activate.
    TKClock Clock;

    // Serves one parsed request (body included) and answers the bytes to send.
    std::string HandleRequest(TKHttpRequest& Request);
    // Requests refused for Limit since the server was made.
    std::uint64_t Refused(TKHttpLimit Limit) const { return FRefused[Limit].load(); }
    // What a refusal for Limit means, for a log line: "414 for a request line
    // above 1 MiB".
    std::string LimitText(TKHttpLimit Limit) const;
    // The response bytes of an error page for Code.
    static std::string ErrorResponse(int Code);

private:
    struct TKSubscriber {
        std::int32_t Id;
        double Priority;
        TKRequestHandler Handler;
    };
    struct TKConnection {
        TKSocket Socket;
        std::string PeerIP;
        std::int64_t Accepted = 0;  // Clock at the connect
    };
    // A connection still reading its request, which a new connection may
    // take the slot of (under FConnectionLock).
    struct TKReading {
        int Fd;
        std::int64_t Accepted;
    };
    void AcceptLoop();
    // A connection thread: serves queued connections one after the other
    // and waits for the next while idle, until the server stops.
    void WorkerLoop();
    void ServeConnection(TKConnection& Connection);
    // Reads the request; false when the connection ended, failed or was
    // refused before it was whole (Refusal: the error answer, if any; Late:
    // refused for its deadline).
    bool ReadRequest(TKConnection& Connection, TKHttpRequest& Request, std::string& Refusal, bool& Late);
    // After a refusal sent before the request was read whole: reads and
    // drops what the peer still sends, until it closes, KDiscardBytes were
    // dropped, nothing came for KDiscardIdleMs or KDiscardMs passed on Clock.
    void DiscardUnread(int Fd);
    static constexpr std::size_t KDiscardBytes = 256u << 20;
    static constexpr int KDiscardIdleMs = 2000;
    static constexpr int KDiscardMs = 10000;
    // Closes the connection that has been reading the longest to make room
    // (caller holds FConnectionLock); false when every slot holds a request.
    bool EvictSlowest();
    std::int64_t Now() const;
    // Counts a refusal for the limit behind Result (none for a malformed request).
    void CountRefusal(TKHttpParse Result);

    const std::int32_t FPort;
    std::atomic<std::uint64_t> FRefused[hlLimitCount] = {};
    TKSocket FListener;
    TKWakeEvent FStop;
    std::atomic<bool> FStopping{false};
    std::thread FAcceptThread;
    std::mutex FConnectionLock;  // guards the five fields below
    std::condition_variable FWork;
    std::deque<TKConnection> FQueue;  // accepted, not yet taken by a thread
    std::int32_t FBusy = 0;           // connections queued or being served
    std::int32_t FIdle = 0;           // threads waiting for a connection
    std::vector<TKReading> FReading;  // being served, request not yet whole
    std::vector<std::thread> FWorkers;
    std::mutex FSubscriberLock;
    std::vector<TKSubscriber> FSubscribers;  // sorted, under FSubscriberLock
    std::int32_t FNextSubscriberId = 1;
};

// The registry of servers by port. GUI thread only.
class TKHttpServerFactory {
public:
    ~TKHttpServerFactory();
    // The server of Port, one more reference; a new one is activated, and
    // when that fails "Could not bind Socket on Port: <port>" goes to the log
    // and the inactive server is still returned (later acquisitions get it
    // without a new try).
    TKHTTPServer* AcquireServer(std::int32_t Port);
    // One reference less; at zero the server is stopped and removed.
    void ReleaseServer(TKHTTPServer* Server);
    void AddPublisher(TKHTTPServer* Server);
    void RemovePublisher(TKHTTPServer* Server);
    std::int32_t ServerCount() const { return static_cast<std::int32_t>(FServers.size()); }

private:
    struct TKServerInstance {
        std::unique_ptr<TKHTTPServer> Server;
        std::int32_t RefCount = 0;
    };
    std::map<std::int32_t, TKServerInstance> FServers;
};

extern TKHttpServerFactory* GHttpServerFactory;
TKHttpServerFactory* EnsureHttpServerFactory();
void FreeHttpServerFactory();

}  // namespace zarn
