#include "platform/net/SocketLoop.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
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

// The ids whose handlers' wishes changed, handed from any thread to the
// loop's without a lock: a bounded ring in which each cell tells by its
// sequence number whether it is free to write or ready to read. A caller
// never waits: when the ring is full (or its next cell is still being read)
// it asks the loop to look at every socket instead.
class TKWishRing {
public:
    TKWishRing() {
        for (std::size_t i = 0; i < KCells; ++i) FCells[i].Sequence.store(i, std::memory_order_relaxed);
    }
    // Any thread: false when the id found no cell.
    bool Push(std::uint64_t Id) {
        std::size_t position = FPush.load(std::memory_order_relaxed);
        for (;;) {
            TKCell& cell = FCells[position & (KCells - 1)];
            const std::size_t sequence = cell.Sequence.load(std::memory_order_acquire);
            const auto lead = static_cast<std::ptrdiff_t>(sequence) - static_cast<std::ptrdiff_t>(position);
            if (lead < 0) return false;
            if (lead > 0) {
                position = FPush.load(std::memory_order_relaxed);
                continue;
            }
            if (FPush.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                cell.Id = Id;
                cell.Sequence.store(position + 1, std::memory_order_release);
                return true;
            }
        }
    }
    // The loop's thread only.
    bool Pop(std::uint64_t& Id) {
        TKCell& cell = FCells[FPop & (KCells - 1)];
        if (cell.Sequence.load(std::memory_order_acquire) != FPop + 1) return false;
        Id = cell.Id;
        cell.Sequence.store(FPop + KCells, std::memory_order_release);
        ++FPop;
        return true;
    }

private:
    static constexpr std::size_t KCells = 4096;
    struct TKCell {
        std::atomic<std::size_t> Sequence{0};
        std::uint64_t Id = 0;
    };
    TKCell FCells[KCells];
    std::atomic<std::size_t> FPush{0};
    std::size_t FPop = 0;
};

struct TKSocketLoop::TKState {
    struct TKEntry {
        int Fd = -1;
        std::shared_ptr<IKSocketHandler> Handler;
        std::uint32_t Events = 0;  // registered with epoll (0: not in epoll at all)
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
    // Ids whose wishes changed (Update), taken by the loop each turn.
    TKWishRing Wishes;
    // The ring was full: every socket is asked again.
    std::atomic<bool> AskEveryone{false};
    // The loop's own thread named an id (it signals no wake to itself).
    bool WishedHere = false;
    std::vector<TKTimer> Timers;                         // under Lock: a min-heap by When
    std::atomic<std::uint64_t> Next{0};
    // Sockets added and timers asked for by other threads, handed over
    // without a lock: each is pushed onto its list (newest first), and the
    // thread that takes them (the loop at its turn, or Remove, Watched) takes
    // the whole list at once under Lock. The frame adds sockets and asks for
    // back-offs: a lock the loop's thread holds while it serves, below the
    // frame and stopped by a busy machine, held the frame as long (fifty
    // flooded TCP clients' frames slept 1.8 s in ten beside a loaded machine).
    struct TKAdded {
        TKAdded* Next = nullptr;
        std::uint64_t Id = 0;
        TKEntry Entry;
    };
    struct TKAsked {
        TKAsked* Next = nullptr;
        TKTimer Timer;
    };
    std::atomic<TKAdded*> Added{nullptr};
    std::atomic<TKAsked*> Asked{nullptr};
    std::uint64_t Current = 0;  // under Lock: the id whose handler runs now
    std::uint64_t Served = 0;   // under Lock: the calls that have returned
    std::atomic<std::uint64_t> Turns{0};
    std::once_flag Started;

    void Run();
    // Calls the handler of Id (OnReady with Events when Ready), then
    // registers the events it wants now, while Remove waits for it.
    void Serve(std::uint64_t Id, std::uint32_t Events, bool Ready);
    // Under Lock: registers Wanted for the entry. A socket that wants nothing
    // leaves epoll altogether: epoll reports hang-ups and errors whatever one
    // asks for, and a connection that hung up while its queue was full (the
    // peer's last bytes still wait in the kernel) would be reported on every
    // turn until the queue had room.
    void Watch(std::uint64_t Id, TKEntry& Entry, std::uint32_t Wanted);
    // The ids whose wishes changed since the last turn, into Ids.
    void TakeWishes(std::vector<std::uint64_t>& Ids);
    // Under Lock: the sockets added and the timers asked for so far join
    // Entries and Timers, in the order they came.
    void TakeHandedOver();
    int WaitMs();
};

namespace {
// Pushes Item onto the list Head without a lock.
template <typename T>
void PushOnto(std::atomic<T*>& Head, T* Item) {
    T* head = Head.load(std::memory_order_relaxed);
    do {
        Item->Next = head;
    } while (!Head.compare_exchange_weak(head, Item, std::memory_order_release, std::memory_order_relaxed));
}
// The whole list, oldest first.
template <typename T>
T* TakeList(std::atomic<T*>& Head) {
    T* item = Head.exchange(nullptr, std::memory_order_acquire);
    T* oldest = nullptr;
    while (item) item = std::exchange(item->Next, std::exchange(oldest, item));
    return oldest;
}
}  // namespace

void TKSocketLoop::TKState::TakeHandedOver() {
    // The timers first: a socket is handed over before any timer for it, so
    // the sockets taken after them include every one they name.
    TKAsked* asked = TakeList(Asked);
    for (TKAdded* added = TakeList(Added); added;) {
        std::unique_ptr<TKAdded> item(std::exchange(added, added->Next));
        Entries[item->Id] = std::move(item->Entry);
    }
    while (asked) {
        std::unique_ptr<TKAsked> item(std::exchange(asked, asked->Next));
        Timers.push_back(item->Timer);
        std::push_heap(Timers.begin(), Timers.end(), std::greater<>());
    }
}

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
    const std::uint64_t id = F->Next.fetch_add(1, std::memory_order_relaxed) + 1;
    // Checked now, registered with what it wants at the loop's first look.
    epoll_event event{};
    event.data.u64 = id;
    if (::epoll_ctl(F->Epoll.Fd(), EPOLL_CTL_ADD, Fd, &event) != 0) return 0;
    ::epoll_ctl(F->Epoll.Fd(), EPOLL_CTL_DEL, Fd, nullptr);
    auto added = std::make_unique<TKState::TKAdded>();
    added->Id = id;
    added->Entry = {Fd, std::move(Handler), 0, false};
    // Handed over before its wish: the loop takes the sockets added after the
    // wishes it took, so it never meets a wish for a socket it has not taken.
    PushOnto(F->Added, added.release());
    Update(id);
    return id;
}

// No lock: the frame calls it (a queue it emptied has room again, bytes wait
// to be sent), and a lock that the loop's thread, which runs below the frame,
// holds would have the frame wait whenever a busy machine stops that thread
// in it.
void TKSocketLoop::Update(std::uint64_t Id) {
    if (Id == 0) return;
    if (!F->Wishes.Push(Id)) F->AskEveryone.store(true, std::memory_order_release);
    if (OnLoopThread())
        F->WishedHere = true;
    else
        F->Wake.Signal();
}

void TKSocketLoop::UpdateAll() {
    F->AskEveryone.store(true, std::memory_order_release);
    if (OnLoopThread())
        F->WishedHere = true;
    else
        F->Wake.Signal();
}

void TKSocketLoop::After(std::uint64_t Id, int Milliseconds) {
    auto asked = std::make_unique<TKState::TKAsked>();
    asked->Timer = {TKClock::now() + std::chrono::milliseconds(std::max(Milliseconds, 0)), Id};
    PushOnto(F->Asked, asked.release());
    if (OnLoopThread())
        F->WishedHere = true;
    else
        F->Wake.Signal();
}

void TKSocketLoop::Remove(std::uint64_t Id) {
    if (Id == 0) return;  // never added
    std::unique_lock<std::mutex> lock(F->Lock);
    F->TakeHandedOver();
    // The handler goes outside the lock: its owner's last reference may be
    // in it.
    std::shared_ptr<IKSocketHandler> handler;
    const auto entry = F->Entries.find(Id);
    if (entry != F->Entries.end()) {
        if (entry->second.Events != 0) ::epoll_ctl(F->Epoll.Fd(), EPOLL_CTL_DEL, entry->second.Fd, nullptr);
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

std::uint64_t TKSocketLoop::Watched() const {
    std::lock_guard<std::mutex> lock(F->Lock);
    F->TakeHandedOver();
    std::uint64_t count = 0;
    for (const auto& [id, entry] : F->Entries) count += entry.Events != 0 ? 1 : 0;
    return count;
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
    {
        std::lock_guard<std::mutex> lock(Lock);
        const auto entry = Entries.find(Id);
        // Failed: out of epoll, kept until its owner's Remove takes it.
        if (entry != Entries.end() && failed) {
            entry->second.Failed = true;
            wanted = 0;
        }
        if (entry != Entries.end() && entry->second.Events != wanted) Watch(entry->first, entry->second, wanted);
        Current = 0;
        ++Served;
    }
    Idle.notify_all();
    // The last reference may go here, outside the lock.
    handler.reset();
}

void TKSocketLoop::TKState::Watch(std::uint64_t Id, TKEntry& Entry, std::uint32_t Wanted) {
    epoll_event event{};
    event.events = Wanted;
    event.data.u64 = Id;
    const int operation = Wanted == 0 ? EPOLL_CTL_DEL : Entry.Events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    ::epoll_ctl(Epoll.Fd(), operation, Entry.Fd, Wanted == 0 ? nullptr : &event);
    Entry.Events = Wanted;
}

void TKSocketLoop::TKState::TakeWishes(std::vector<std::uint64_t>& Ids) {
    Ids.clear();
    WishedHere = false;
    std::uint64_t id = 0;
    while (Wishes.Pop(id)) Ids.push_back(id);
    const bool everyone = AskEveryone.exchange(false, std::memory_order_acquire);
    {
        // After the wishes: every socket they name has been handed over.
        std::lock_guard<std::mutex> lock(Lock);
        TakeHandedOver();
        if (everyone)
            for (const auto& [entry, _] : Entries) Ids.push_back(entry);
    }
    // One look a socket however often it was named.
    std::sort(Ids.begin(), Ids.end());
    Ids.erase(std::unique(Ids.begin(), Ids.end()), Ids.end());
}

int TKSocketLoop::TKState::WaitMs() {
    if (WishedHere) return 0;
    std::lock_guard<std::mutex> lock(Lock);
    TakeHandedOver();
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
            TakeHandedOver();
            const auto now = TKClock::now();
            while (!Timers.empty() && Timers.front().When <= now) {
                std::pop_heap(Timers.begin(), Timers.end(), std::greater<>());
                ids.push_back(Timers.back().Id);
                Timers.pop_back();
            }
        }
        for (const std::uint64_t id : ids) Serve(id, 0, true);
        TakeWishes(ids);
        for (const std::uint64_t id : ids) Serve(id, 0, false);
    }
}

}  // namespace zarn
