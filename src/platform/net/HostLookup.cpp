#include "platform/net/HostLookup.h"

#include <arpa/inet.h>
#include <strings.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/net/Socket.h"
#include "utils/ThreadGuard.h"

namespace zarn {

namespace {

std::atomic<TKHostLookup::TKResolver> GResolver{nullptr};

bool ResolveName(const std::string& Host, in_addr& Address) {
    if (const TKHostLookup::TKResolver resolver = GResolver.load()) return resolver(Host, Address);
    return ResolveIPv4(Host, Address);
}

}  // namespace

// The threads that look names up, shared by every lookup: a spread of
// thousands of names (a UDP or RSh slice each) started a thread for each at
// once. At most KMaxThreads run; the others wait in Queue, and a lookup
// dropped before its turn costs nothing. Never freed: a thread may still be
// in a lookup while the program's statics go.
struct TKHostLookup::TKPool {
    static constexpr int KMaxThreads = 16;
    std::mutex Lock;
    std::condition_variable Work;
    std::deque<std::shared_ptr<TKShared>> Queue;
    int Threads = 0;
    int Idle = 0;

    static TKPool& Get() {
        static TKPool* const pool = new TKPool();
        return *pool;
    }
    // Under Lock; false when no thread could be made. A thread is made while
    // more lookups wait than threads wait for work (each idle thread takes
    // one, woken or not yet).
    bool Add(std::shared_ptr<TKShared> Shared) {
        Queue.push_back(std::move(Shared));
        Work.notify_one();
        if (Queue.size() <= static_cast<std::size_t>(Idle) || Threads >= KMaxThreads) return true;
        try {
            std::thread([this] { RunGuarded("name lookup", [this] { Serve(); }); }).detach();
            ++Threads;
        } catch (const std::system_error&) {
            // The threads there take it in turn; with none, nobody would.
            if (Threads > 0) return true;
            Queue.pop_back();
            return false;
        }
        return true;
    }
    void Serve() {
        std::unique_lock<std::mutex> lock(Lock);
        for (;;) {
            ++Idle;
            Work.wait(lock, [this] { return !Queue.empty(); });
            --Idle;
            std::shared_ptr<TKShared> shared = std::move(Queue.front());
            Queue.pop_front();
            lock.unlock();
            Run(shared);
            shared.reset();
            lock.lock();
        }
    }
};

bool ResolveNumericIPv4(const std::string& Host, in_addr& Address) {
    if (Host.empty()) return false;
    if (::strcasecmp(Host.c_str(), "localhost") == 0) {
        Address.s_addr = htonl(INADDR_LOOPBACK);
        return true;
    }
    // Every numeric form ("127.1", "0x7f.0.0.1" too), never a lookup; the
    // function would read "1.2.3.4 x" as 1.2.3.4, which is no address.
    if (Host.find_first_of(" \t\n\r\v\f") != std::string::npos) return false;
    return ::inet_aton(Host.c_str(), &Address) != 0;
}

// Shared by the lookup and its thread, which may outlive it.
struct TKHostLookup::TKShared {
    mutable std::mutex Lock;
    std::string Wanted;             // the host of the last Start
    std::uint64_t Generation = 0;   // Starts so far
    std::uint64_t Answered = 0;     // the Start whose answer is below
    bool Running = false;           // a lookup thread exists
    bool Found = false;
    in_addr Address{};
    mutable std::unique_ptr<TKWakeEvent> Ready;  // made when asked for

    // Under Lock.
    void Answer(std::uint64_t Of, bool AFound, in_addr AAddress) {
        Answered = Of;
        Found = AFound;
        Address = AAddress;
        if (Ready) Ready->Signal();
    }
};

TKHostLookup::TKHostLookup() : F(std::make_shared<TKShared>()) {}

TKHostLookup::~TKHostLookup() = default;

void TKHostLookup::SetResolver(TKResolver Resolver) { GResolver.store(Resolver); }

void TKHostLookup::Start(const std::string& Host) {
    std::lock_guard<std::mutex> lock(F->Lock);
    // The same name again while it is looked up: that lookup answers it.
    if (F->Running && F->Answered != F->Generation && F->Wanted == Host) return;
    const std::uint64_t generation = ++F->Generation;
    if (F->Ready) F->Ready->Reset();
    in_addr address{};
    if (Host.empty() || ResolveNumericIPv4(Host, address)) {
        F->Answer(generation, !Host.empty(), address);
        return;
    }
    F->Wanted = Host;
    if (F->Running) return;  // it looks this one up next
    TKPool& pool = TKPool::Get();
    std::lock_guard<std::mutex> queued(pool.Lock);
    if (pool.Add(F))
        F->Running = true;
    else
        F->Answer(generation, false, in_addr{});
}

void TKHostLookup::Run(const std::shared_ptr<TKShared>& Shared) {
    std::unique_lock<std::mutex> lock(Shared->Lock);
    // Dropped while it waited for a thread: nobody reads the answer.
    if (Shared.use_count() == 1) Shared->Answered = Shared->Generation;
    while (Shared->Answered != Shared->Generation) {
        const std::string host = Shared->Wanted;
        const std::uint64_t generation = Shared->Generation;
        lock.unlock();
        in_addr address{};
        bool found = false;
        // A lookup that fails on the way (no memory for the answer) finds nothing.
        RunGuarded("name lookup", [&] { found = ResolveName(host, address); });
        lock.lock();
        if (generation == Shared->Generation) Shared->Answer(generation, found, address);
    }
    Shared->Running = false;
}

TKHostLookup::TKState TKHostLookup::State() const {
    std::lock_guard<std::mutex> lock(F->Lock);
    if (F->Generation == 0) return TKState::lsNone;
    if (F->Answered != F->Generation) return TKState::lsPending;
    return F->Found ? TKState::lsResolved : TKState::lsFailed;
}

in_addr TKHostLookup::Address() const {
    std::lock_guard<std::mutex> lock(F->Lock);
    return F->Address;
}

int TKHostLookup::ReadyFd() const {
    std::lock_guard<std::mutex> lock(F->Lock);
    if (!F->Ready) {
        F->Ready = std::make_unique<TKWakeEvent>();
        if (F->Generation != 0 && F->Answered == F->Generation) F->Ready->Signal();
    }
    return F->Ready->Fd();
}

}  // namespace zarn
