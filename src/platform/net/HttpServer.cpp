#include "platform/net/HttpServer.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "core/runtime/Log.h"
#include "platform/net/ThreadPriority.h"
#include "utils/Format.h"
#include "utils/ThreadGuard.h"

namespace zarn {

TKHttpServerFactory* GHttpServerFactory = nullptr;

namespace {

// A connection that sends nothing for this long is closed.
constexpr int KIdleTimeoutMs = 30000;

std::string StatusHead(int Code, const std::string& ContentType, std::size_t Length) {
    std::string head = "HTTP/1.1 " + std::to_string(Code) + " " + HttpReasonPhrase(Code) + "\r\n";
    head += "Content-Type: " + ContentType + "\r\n";
    head += "Content-Length: " + std::to_string(Length) + "\r\n";
    head += "Connection: close\r\n\r\n";
    return head;
}

}  // namespace

TKHTTPServer::TKHTTPServer(std::int32_t Port) : FPort(Port) {}

std::int64_t TKHTTPServer::Now() const {
    if (Clock) return Clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TKHTTPServer::~TKHTTPServer() { Deactivate(); }

bool TKHTTPServer::Activate() {
    if (Active()) return true;
    sockaddr_in address{};
    TKSocket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    const bool ok = socket.Valid() && ::setsockopt(socket.Fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
                    MakeSocketAddress(NetConfig().BindAddress, static_cast<std::uint16_t>(FPort), address) &&
                    ::bind(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                    ::listen(socket.Fd(), SOMAXCONN) == 0;
    if (!ok) return false;
    FStopping = false;
    FStop.Reset();
    FListener = std::move(socket);
    FAcceptThread = std::thread([this] { RunGuarded("HTTP server", [this] { AcceptLoop(); }); });
    return true;
}

void TKHTTPServer::Deactivate() {
    FStopping = true;
    FStop.Signal();
    if (FAcceptThread.joinable()) FAcceptThread.join();
    // Held requests are answered from the table as it stands; connections
    // still reading see the stop signal.
    ReleaseAllThreads();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(FConnectionLock);
        workers.swap(FWorkers);
        FWork.notify_all();
    }
    for (std::thread& worker : workers) worker.join();
    {
        std::lock_guard<std::mutex> lock(FConnectionLock);
        FQueue.clear();
        FReading.clear();
        FBusy = 0;
        FIdle = 0;
    }
    FListener.Close();
}

void TKHTTPServer::Publish(const std::string& Url, const std::string& Content, const std::string& ContentType) {
    for (TKUrlContentInstance& entry : Contents)
        if (entry.Url == Url) {
            entry.Content = Content;
            entry.ContentType = ContentType;
            ++entry.RefCount;
            return;
        }
    Contents.push_back({Url, Content, ContentType, 1});
}

void TKHTTPServer::Unpublish(const std::string& Url) {
    for (auto it = Contents.begin(); it != Contents.end(); ++it)
        if (it->Url == Url) {
            if (--it->RefCount < 1) Contents.erase(it);
            return;
        }
}

void TKHTTPServer::ReleaseThread(std::size_t Index) {
    if (Index >= PendingThreads.size()) return;
    PendingThreads[Index]->Done = true;
    PendingThreads[Index]->Released.notify_all();
    PendingThreads.erase(PendingThreads.begin() + static_cast<std::ptrdiff_t>(Index));
}

void TKHTTPServer::ReleaseAllThreads() {
    std::lock_guard<std::mutex> lock(ThreadLock);
    for (std::size_t i = PendingThreads.size(); i-- > 0;) ReleaseThread(i);
}

std::vector<std::shared_ptr<TRequestThreadInstance>> TKHTTPServer::NotifiedThreads() {
    std::lock_guard<std::mutex> lock(ThreadLock);
    std::vector<std::shared_ptr<TRequestThreadInstance>> result;
    for (const auto& pending : PendingThreads)
        if (pending->Notified) result.push_back(pending);
    return result;
}

void TKHTTPServer::ReleaseThreads(const std::vector<std::shared_ptr<TRequestThreadInstance>>& Threads) {
    std::lock_guard<std::mutex> lock(ThreadLock);
    for (std::size_t i = PendingThreads.size(); i-- > 0;)
        if (std::find(Threads.begin(), Threads.end(), PendingThreads[i]) != Threads.end()) ReleaseThread(i);
}

std::int32_t TKHTTPServer::Subscribe(TKRequestHandler Handler, double Priority) {
    std::lock_guard<std::mutex> lock(FSubscriberLock);
    const std::int32_t id = FNextSubscriberId++;
    // Higher priority first; equal priorities in subscription order.
    const auto at = std::find_if(FSubscribers.begin(), FSubscribers.end(),
                                 [Priority](const TKSubscriber& s) { return s.Priority < Priority; });
    FSubscribers.insert(at, {id, Priority, std::move(Handler)});
    return id;
}

void TKHTTPServer::Unsubscribe(std::int32_t Id) {
    std::lock_guard<std::mutex> lock(FSubscriberLock);
    std::erase_if(FSubscribers, [Id](const TKSubscriber& s) { return s.Id == Id; });
}

std::string TKHTTPServer::ErrorResponse(int Code) {
    const std::string body =
        std::string("<html><head><title>Error</title></head><body><h1>") + HttpReasonPhrase(Code) + "</h1></body></html>";
    return StatusHead(Code, "text/html", body.size()) + body;
}

void TKHTTPServer::CountRefusal(TKHttpParse Result) {
    switch (Result) {
    case TKHttpParse::hpUriTooLong: ++FRefused[hlRequestLine]; break;
    case TKHttpParse::hpTooLarge: ++FRefused[hlHead]; break;
    case TKHttpParse::hpBodyTooLarge: ++FRefused[hlBody]; break;
    case TKHttpParse::hpTooManyEntries:
    case TKHttpParse::hpTooManyFields: ++FRefused[hlEntries]; break;
    default: break;
    }
}

std::string TKHTTPServer::LimitText(TKHttpLimit Limit) const {
    constexpr auto KiB = [](std::size_t Bytes) { return static_cast<std::int64_t>(Bytes >> 10); };
    switch (Limit) {
    case hlConnections: return Format("503 for a connection beyond the %d at once", KMaxConnections);
    case hlRequestLine: return Format("414 for a request line above %d KiB", KiB(KHttpMaxHeadBytes));
    case hlHead: return Format("413 for a head above %d KiB", KiB(KHttpMaxHeadBytes));
    case hlBody: return Format("413 for a body above %d KiB", KiB(KHttpMaxBodyBytes));
    case hlEntries:
        return Format("413 (431 in the head) for more than %d header lines and parameters or form parts in a "
                      "request",
                      static_cast<std::int64_t>(KHttpMaxEntries));
    case hlDeadline:
        return Format("408 for a request not whole within %d ms of the connect",
                      static_cast<std::int64_t>(RequestTimeoutMs.load()));
    case hlLimitCount: break;
    }
    return {};
}

std::string TKHTTPServer::HandleRequest(TKHttpRequest& Request) {
    // Counted, not parsed, past the cap: no subscriber sees such a request.
    if (const TKHttpParse filled = FillHttpParams(Request); filled != TKHttpParse::hpComplete) {
        CountRefusal(filled);
        return ErrorResponse(HttpStatusOf(filled));
    }
    auto pending = std::make_shared<TRequestThreadInstance>();
    {
        std::lock_guard<std::mutex> lock(ThreadLock);
        PendingThreads.push_back(pending);
    }
    {
        std::lock_guard<std::mutex> lock(FSubscriberLock);
        for (const TKSubscriber& subscriber : FSubscribers) subscriber.Handler(Request);
    }
    {
        std::unique_lock<std::mutex> lock(ThreadLock);
        pending->Notified = true;
        // A release that came before this point has set Done already.
        if (PublisherCount > 0 && !FStopping)
            pending->Released.wait_for(lock, std::chrono::milliseconds(HoldTimeoutMs.load()),
                                       [&] { return pending->Done || FStopping.load(); });
        // Answered without (or after) waiting: never left behind in the list.
        std::erase(PendingThreads, pending);
    }

    const std::string path = Request.Document.empty() ? std::string() : Request.Document.substr(1);
    int code = 0;
    TKUrlContentInstance found;
    {
        std::lock_guard<std::mutex> lock(ContentLock);
        if (Contents.empty())
            code = 503;
        else {
            const auto it = std::find_if(Contents.begin(), Contents.end(),
                                         [&](const TKUrlContentInstance& e) { return e.Url == path; });
            if (it == Contents.end())
                code = 404;
            else
                found = *it;
        }
    }
    if (code) return ErrorResponse(code);
    std::string response = StatusHead(200, found.ContentType, found.Content.size());
    if (Request.Command != "HEAD") response += found.Content;
    return response;
}

void TKHTTPServer::AcceptLoop() {
    for (;;) {
        const TKWaitResult wait = WaitSocket(FListener.Fd(), FStop.Fd(), -1);
        if (wait == TKWaitResult::wrWoken || wait == TKWaitResult::wrError) return;
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        TKSocket socket(::accept4(FListener.Fd(), reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC));
        if (!socket.Valid()) {
            if (AcceptStarved(errno) && !SleepUnlessWoken(FStop.Fd(), KAcceptBackOffMs))
                return;
            continue;
        }
        std::lock_guard<std::mutex> lock(FConnectionLock);
        if (FBusy >= KMaxConnections && !EvictSlowest()) {
            ++FRefused[hlConnections];
            // A fresh socket takes these few bytes at once; never wait here.
            static const std::string busy = ErrorResponse(503);
            [[maybe_unused]] const ssize_t sent =
                ::send(socket.Fd(), busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            continue;
        }
        ++FBusy;
        FQueue.push_back({std::move(socket), IPv4Text(peer.sin_addr), Now()});
        // Enough idle threads for every queued connection: one of them takes it.
        if (FIdle >= static_cast<std::int32_t>(FQueue.size()))
            FWork.notify_one();
        else
            FWorkers.emplace_back([this] {
                RunBesideTheFrame();
                RunGuarded("HTTP server", [this] { WorkerLoop(); });
            });
    }
}

bool TKHTTPServer::EvictSlowest() {
    const auto slowest = std::min_element(FReading.begin(), FReading.end(),
                                          [](const TKReading& a, const TKReading& b) { return a.Accepted < b.Accepted; });
    // Accepted and not yet taken by a thread, and older still: dropped unread.
    if (!FQueue.empty() && (slowest == FReading.end() || FQueue.front().Accepted < slowest->Accepted)) {
        FQueue.pop_front();
        --FBusy;
        return true;
    }
    if (slowest == FReading.end()) return false;
    // Its thread sees the end of the stream and gives the slot back.
    ::shutdown(slowest->Fd, SHUT_RDWR);
    FReading.erase(slowest);
    return true;
}

void TKHTTPServer::WorkerLoop() {
    std::unique_lock<std::mutex> lock(FConnectionLock);
    for (;;) {
        ++FIdle;
        FWork.wait(lock, [this] { return !FQueue.empty() || FStopping; });
        --FIdle;
        if (FStopping) return;
        TKConnection connection = std::move(FQueue.front());
        FQueue.pop_front();
        FReading.push_back({connection.Socket.Fd(), connection.Accepted});
        lock.unlock();
        // A request that fails on the way (no memory for its body) ends its
        // connection, not the server nor the program.
        RunGuarded("HTTP server connection", [&] { ServeConnection(connection); });
        lock.lock();
        // Out of the list before the socket closes: its number may be reused.
        std::erase_if(FReading, [&](const TKReading& r) { return r.Fd == connection.Socket.Fd(); });
        connection.Socket.Close();
        --FBusy;
    }
}

void TKHTTPServer::ServeConnection(TKConnection& Connection) {
    TKHttpRequest request;
    request.PeerIP = Connection.PeerIP;
    std::string response;
    bool late = false;
    const bool whole = ReadRequest(Connection, request, response, late);
    if (whole) {
        {
            std::lock_guard<std::mutex> lock(FConnectionLock);
            std::erase_if(FReading, [&](const TKReading& r) { return r.Fd == Connection.Socket.Fd(); });
        }
        response = HandleRequest(request);
    }
    if (response.empty()) return;
    const bool sent =
        SendAllWithin(Connection.Socket.Fd(), response.data(), response.size(), FStop.Fd(), KSendTimeoutMs);
    // A request refused for what it is (not for taking too long) may still
    // be arriving.
    if (sent && !whole && !late) DiscardUnread(Connection.Socket.Fd());
}

// A socket closed with bytes unread answers the peer with a reset, which
// takes the refusal just sent with it: a client still sending a request of
// 10 MB saw its connection reset instead of the 414. So the rest of the
// request is read and dropped until the peer closes, within bounds.
void TKHTTPServer::DiscardUnread(int Fd) {
    ::shutdown(Fd, SHUT_WR);
    const std::int64_t deadline = Now() + KDiscardMs;
    std::size_t dropped = 0;
    char chunk[16384];
    while (dropped < KDiscardBytes) {
        const std::int64_t left = deadline - Now();
        if (left <= 0) return;
        const int wait = static_cast<int>(std::min<std::int64_t>(left, KDiscardIdleMs));
        if (WaitSocket(Fd, FStop.Fd(), wait) != TKWaitResult::wrReady) return;
        const ssize_t got = ::recv(Fd, chunk, sizeof chunk, 0);
        if (got <= 0) return;
        dropped += static_cast<std::size_t>(got);
    }
}

bool TKHTTPServer::ReadRequest(TKConnection& Connection, TKHttpRequest& Request, std::string& Refusal, bool& Late) {
    const int fd = Connection.Socket.Fd();
    const std::int64_t deadline = Connection.Accepted + RequestTimeoutMs.load();
    std::string buffer;
    std::size_t headSize = 0, contentLength = 0;
    // The head is parsed again only when the bytes since the last look may
    // have ended it, or passed its cap: not once for every read.
    std::size_t looked = 0;
    bool continued = false;
    char chunk[16384];
    for (;;) {
        if (headSize == 0 && (buffer.size() > KHttpMaxHeadBytes ||
                              buffer.find("\r\n\r\n", looked < 3 ? 0 : looked - 3) != std::string::npos)) {
            looked = buffer.size();
            const TKHttpParse parsed = ParseHttpRequestHead(buffer, Request, headSize, contentLength);
            if (parsed != TKHttpParse::hpComplete && parsed != TKHttpParse::hpIncomplete) {
                CountRefusal(parsed);
                Refusal = ErrorResponse(HttpStatusOf(parsed));
                return false;
            }
            // The body's room grows as its bytes come, never from the length
            // the head declares: heads alone must not hold a megabyte for
            // each connection.
            if (parsed == TKHttpParse::hpIncomplete) headSize = 0;
        }
        looked = std::max(looked, buffer.size());
        if (headSize > 0) {
            if (!continued && contentLength > 0 && buffer.size() < headSize + contentLength &&
                HttpHeaderValue(Request, "Expect") == "100-continue") {
                static const std::string KContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                if (!SendAllWithin(fd, KContinue.data(), KContinue.size(), FStop.Fd(), KSendTimeoutMs)) return false;
                continued = true;
            }
            if (buffer.size() >= headSize + contentLength) {
                buffer.erase(0, headSize);
                buffer.resize(contentLength);
                Request.FormParams = std::move(buffer);
                return true;
            }
        }
        // The deadline holds however the bytes trickle in.
        const std::int64_t left = deadline - Now();
        if (left <= 0) {
            Late = true;
            ++FRefused[hlDeadline];
            Refusal = ErrorResponse(408);
            return false;
        }
        const int wait = static_cast<int>(std::min<std::int64_t>(KIdleTimeoutMs, left));
        const TKWaitResult waited = WaitSocket(fd, FStop.Fd(), wait);
        if (waited == TKWaitResult::wrTimeout && wait < KIdleTimeoutMs) continue;  // the deadline, above
        if (waited != TKWaitResult::wrReady) return false;
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(got));
    }
}

// ---------------------------------------------------------------------------

TKHttpServerFactory::~TKHttpServerFactory() {
    for (auto& [port, instance] : FServers) instance.Server->Deactivate();
}

TKHTTPServer* TKHttpServerFactory::AcquireServer(std::int32_t Port) {
    auto it = FServers.find(Port);
    if (it == FServers.end()) {
        TKServerInstance instance;
        instance.Server = std::make_unique<TKHTTPServer>(Port);
        if (!instance.Server->Activate() && GLog)
            GLog->Add("Could not bind Socket on Port: " + std::to_string(Port), cmlMessage);
        it = FServers.emplace(Port, std::move(instance)).first;
    }
    ++it->second.RefCount;
    return it->second.Server.get();
}

void TKHttpServerFactory::ReleaseServer(TKHTTPServer* Server) {
    for (auto it = FServers.begin(); it != FServers.end(); ++it)
        if (it->second.Server.get() == Server) {
            if (--it->second.RefCount <= 0) {
                it->second.Server->Deactivate();
                FServers.erase(it);
            }
            return;
        }
}

void TKHttpServerFactory::AddPublisher(TKHTTPServer* Server) {
    if (Server) ++Server->PublisherCount;
}

void TKHttpServerFactory::RemovePublisher(TKHTTPServer* Server) {
    if (!Server || Server->PublisherCount <= 0) return;
    // With its last web-server node gone, nothing would release the waiting requests.
    if (--Server->PublisherCount == 0) Server->ReleaseAllThreads();
}

TKHttpServerFactory* EnsureHttpServerFactory() {
    if (!GHttpServerFactory) GHttpServerFactory = new TKHttpServerFactory();
    return GHttpServerFactory;
}

void FreeHttpServerFactory() {
    delete GHttpServerFactory;
    GHttpServerFactory = nullptr;
}

}  // namespace zarn
