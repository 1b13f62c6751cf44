#include "platform/net/SocketLoop.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/net/Socket.h"
#include "platform/net/ThreadPriority.h"
#include "utils/ThreadGuard.h"

namespace zarn {

namespace {
using TKClock = std::chrono::steady_clock;
// The wake event's id in epoll; sockets count from 1.
constexpr std::uint64_t KWakeId = 0;
constexpr int KEventsPerWait = 256;
thread_local bool tOnLoopThread = false;
}  // namespace

struct TKSocketLoop::TKState {
    struct TKEntry {
        int Fd = -1;
        std::shared_ptr<IKSocketHandler> Handler;
        std::uint32_t Events = 0;  // registered with epoll
        bool Dirty = false;        // in Dirty: ask for its wanted events again
        bool Failed = false;       // its work threw: served no more
    };
    struct TKTimer {
        TKClock::time_point When;
        std::uint64_t Id = 0;
        bool operator>(const TKTimer& Other) const { return When > Other.When; }
    };

    TKSocket Epoll{::epoll_create1(EPOLL_CLOEXEC)};
    TKWakeEvent Wake;
    std::mutex Lock;
    std::condition_variable Idle;  // Current went back to 0
    std::unordered_map<std::uint64_t, TKEntry> Entries;  // under Lock
    std::vector<std::uint64_t> Dirty;                    // under Lock
    std::vector<TKTimer> Timers;                         // under Lock: a min-heap by When
    std::uint64_t Next = 0;                              // under Lock
    std::uint64_t Current = 0;  // under Lock: the id whose handler runs now
    std::uint64_t Served = 0;   // under Lock: the calls that have returned
    std::atomic<std::uint64_t> Turns{0};
    std::once_flag Started;

    void Run();
    // Calls the handler of Id (OnReady with Events when Ready), then
    // registers the events it wants now, while Remove waits for it.
    void Serve(std::uint64_t Id, std::uint32_t Events, bool Ready);
    int WaitMs();
};

TKSocketLoop::TKSocketLoop() : F(new TKState) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = KWakeId;
    ::epoll_ctl(F->Epoll.Fd(), EPOLL_CTL_ADD, F->Wake.Fd(), &event);
}

TKSocketLoop& TKSocketLoop::Shared() {
    // Never destroyed: its thread may serve sockets of objects that static
    // destructors free at exit.
    static TKSocketLoop* loop = new TKSocketLoop;
    return *loop;
}

std::uint64_t TKSocketLoop::Add(int Fd, std::shared_ptr<IKSocketHandler> Handler) {
    if (Fd < 0 || !Handler || !F->Epoll.Valid()) return 0;
    std::call_once(F->Started, [this] {
        std::thread([state = F] { RunGuarded("socket loop", [&] { state->Run(); }); }).detach();
    });
    std::uint64_t id = 0;
    {
        std::lock_guard<std::mutex> lock(F->Lock);
        id = ++F->Next;
        epoll_event event{};
        event.data.u64 = id;
        if (::epoll_ctl(F->Epoll.Fd(), EPOLL_CTL_ADD, Fd, &event) != 0) return 0;
        F->Entries[id] = {Fd, std::move(Handler), 0, true};
        F->Dirty.push_back(id);
    }
    if (!OnLoopThread()) F->Wake.Signal();
    return id;
}

void TKSocketLoop::Update(std::uint64_t Id) {
    {
        std::lock_guard<std::mutex> lock(F->Lock);
        const auto entry = F->Entries.find(Id);
        if (entry == F->Entries.end() || entry->second.Dirty) return;
        entry->second.Dirty = true;
        F->Dirty.push_back(Id);
    }
    if (!OnLoopThread()) F->Wake.Signal();
}

void TKSocketLoop::After(std::uint64_t Id, int Milliseconds) {
    {
        std::lock_guard<std::mutex> lock(F->Lock);
        F->Timers.push_back({TKClock::now() + std::chrono::milliseconds(std::max(Milliseconds, 0)), Id});
        std::push_heap(F->Timers.begin(), F->Timers.end(), std::greater<>());
    }
    if (!OnLoopThread()) F->Wake.Signal();
}

void TKSocketLoop::Remove(std::uint64_t Id) {
    if (Id == 0) return;  // never added
    std::unique_lock<std::mutex> lock(F->Lock);
    // The handler goes outside the lock: its owner's last reference may be
    // in it.
    std::shared_ptr<IKSocketHandler> handler;
    const auto entry = F->Entries.find(Id);
    if (entry != F->Entries.end()) {
        ::epoll_ctl(F->Epoll.Fd(), EPOLL_CTL_DEL, entry->second.Fd, nullptr);
        handler = std::move(entry->second.Handler);
        F->Entries.erase(entry);
    }
    // Also when it removed itself and still runs.
    if (!OnLoopThread()) F->Idle.wait(lock, [&] { return F->Current != Id; });
    lock.unlock();
}

void TKSocketLoop::Settle() {
    if (OnLoopThread()) return;
    std::unique_lock<std::mutex> lock(F->Lock);
    if (F->Current == 0) return;
    const std::uint64_t served = F->Served;
    F->Idle.wait(lock, [&] { return F->Served != served; });
}

bool TKSocketLoop::OnLoopThread() const { return tOnLoopThread; }

std::uint64_t TKSocketLoop::Turns() const { return F->Turns.load(); }

void TKSocketLoop::TKState::Serve(std::uint64_t Id, std::uint32_t Events, bool Ready) {
    std::shared_ptr<IKSocketHandler> handler;
    {
        std::lock_guard<std::mutex> lock(Lock);
        const auto entry = Entries.find(Id);
        if (entry == Entries.end() || entry->second.Failed) return;
        handler = entry->second.Handler;
        entry->second.Dirty = false;
        Current = Id;
    }
    // A handler whose work throws (a std::bad_alloc when the memory account
    // or the machine has no room) is logged and served no more: its socket
    // fails, the loop and every other socket go on.
    bool failed = false;
    const auto fail = [&](const char*) { failed = true; };
    if (Ready) RunGuarded("socket", [&] { handler->OnReady(Events); }, fail);
    // Removed meanwhile (by the handler itself): not asked again. Otherwise
    // its socket stays open until Current is cleared, so the change below
    // never reaches a descriptor the number was given to again.
    bool present = false;
    {
        std::lock_guard<std::mutex> lock(Lock);
        present = Entries.count(Id) > 0;
    }
    std::uint32_t wanted = 0;
    if (present && !failed) RunGuarded("socket", [&] { wanted = handler->WantedEvents(); }, fail);
    if (failed) {
        std::lock_guard<std::mutex> lock(Lock);
        if (const auto entry = Entries.find(Id); entry != Entries.end()) {
            ::epoll_ctl(Epoll.Fd(), EPOLL_CTL_DEL, entry->second.Fd, nullptr);
            // Removed from the loop, kept until its owner's Remove takes it.
            entry->second.Events = 0;
            entry->second.Failed = true;
        }
    }
    {
        std::lock_guard<std::mutex> lock(Lock);
        const auto entry = Entries.find(Id);
        if (entry != Entries.end() && entry->second.Events != wanted) {
            epoll_event event{};
            event.events = wanted;
            event.data.u64 = Id;
            ::epoll_ctl(Epoll.Fd(), EPOLL_CTL_MOD, entry->second.Fd, &event);
            entry->second.Events = wanted;
        }
        Current = 0;
        ++Served;
    }
    Idle.notify_all();
    // The last reference may go here, outside the lock.
    handler.reset();
}

int TKSocketLoop::TKState::WaitMs() {
    std::lock_guard<std::mutex> lock(Lock);
    if (!Dirty.empty()) return 0;
    if (Timers.empty()) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(Timers.front().When - TKClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

void TKSocketLoop::TKState::Run() {
    tOnLoopThread = true;
    RunBesideTheFrame();
    epoll_event events[KEventsPerWait];
    std::vector<std::uint64_t> ids;
    for (;;) {
        const int ready = ::epoll_wait(Epoll.Fd(), events, KEventsPerWait, WaitMs());
        if (ready < 0 && errno != EINTR) return;
        Turns.fetch_add(1, std::memory_order_relaxed);
        for (int i = 0; i < ready; ++i) {
            if (events[i].data.u64 == KWakeId)
                Wake.Reset();
            else
                Serve(events[i].data.u64, events[i].events, true);
        }
        // Timers that ran out, then the handlers whose wishes changed.
        ids.clear();
        {
            std::lock_guard<std::mutex> lock(Lock);
            const auto now = TKClock::now();
            while (!Timers.empty() && Timers.front().When <= now) {
                std::pop_heap(Timers.begin(), Timers.end(), std::greater<>());
                ids.push_back(Timers.back().Id);
                Timers.pop_back();
            }
        }
        for (const std::uint64_t id : ids) Serve(id, 0, true);
        {
            std::lock_guard<std::mutex> lock(Lock);
            ids.swap(Dirty);
            Dirty.clear();
        }
        for (const std::uint64_t id : ids) Serve(id, 0, false);
    }
}

}  // namespace zarn
