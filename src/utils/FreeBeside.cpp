#include "utils/FreeBeside.h"

#include <pthread.h>

#include "utils/ThreadGuard.h"

namespace zarn {

namespace {
std::atomic<void (*)()> GThreadSetUp{nullptr};
thread_local constinit bool tFreeingThread = false;
}  // namespace

TKFreeBeside& TKFreeBeside::Program() noexcept {
    // Leaked: texts are let go of during the process's exit too.
    static auto* freer = new TKFreeBeside;
    return *freer;
}

TKFreeBeside::~TKFreeBeside() {
    if (FRunning.load(std::memory_order_acquire)) {
        FStop.store(true, std::memory_order_release);
        FPaused.store(false, std::memory_order_release);
        FPaused.notify_all();
        FWakes.fetch_add(1, std::memory_order_acq_rel);
        FWakes.notify_all();
        if (FThread.joinable()) FThread.join();
    }
    FreeList(FHead.exchange(nullptr, std::memory_order_acquire));
}

bool TKFreeBeside::OnFreeingThread() noexcept { return tFreeingThread; }

void TKFreeBeside::SetThreadSetUp(void (*SetUp)()) noexcept { GThreadSetUp.store(SetUp); }

bool TKFreeBeside::Started() noexcept {
    std::call_once(FStart, [this] {
        try {
            FThread = std::thread([this] { RunGuarded("memory release", [this] { Run(); }); });
            FRunning.store(true, std::memory_order_release);
        } catch (...) {
            // No thread: everything is freed in place.
        }
    });
    return FRunning.load(std::memory_order_acquire);
}

bool TKFreeBeside::Reserve(std::uint64_t Bytes) noexcept {
    if (tFreeingThread || !Started()) return false;
    if (FWaiting.fetch_add(Bytes, std::memory_order_relaxed) + Bytes > FMostWaiting) {
        FWaiting.fetch_sub(Bytes, std::memory_order_relaxed);
        FDeclined.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    return true;
}

void TKFreeBeside::Unreserve(std::uint64_t Bytes) noexcept { FWaiting.fetch_sub(Bytes, std::memory_order_relaxed); }

void TKFreeBeside::Push(TKGiven* Given) noexcept {
    // Counted first: a Settle that follows waits for it.
    FGiven.fetch_add(1, std::memory_order_acq_rel);
    TKGiven* head = FHead.load(std::memory_order_relaxed);
    do {
        Given->Next = head;
    } while (!FHead.compare_exchange_weak(head, Given, std::memory_order_release, std::memory_order_relaxed));
    if (!head) {
        FWakes.fetch_add(1, std::memory_order_acq_rel);
        FWakes.notify_one();
    }
}

void TKFreeBeside::FreeList(TKGiven* Given) noexcept {
    std::uint64_t bytes = 0, freed = 0;
    while (Given) {
        TKGiven* next = Given->Next;
        bytes += Given->Bytes;
        delete Given;
        Given = next;
        ++freed;
    }
    if (freed == 0) return;
    FWaiting.fetch_sub(bytes, std::memory_order_relaxed);
    FFreed.fetch_add(freed, std::memory_order_acq_rel);
    FFreed.notify_all();
}

void TKFreeBeside::Run() noexcept {
    tFreeingThread = true;
    pthread_setname_np(pthread_self(), "zarn-free");
    void (*setUp)() = nullptr;
    for (;;) {
        if (void (*now)() = GThreadSetUp.load(); now != setUp) {
            setUp = now;
            if (setUp) setUp();
        }
        if (FPaused.load(std::memory_order_acquire)) {
            FHolding.store(true, std::memory_order_release);
            FHolding.notify_all();
            FPaused.wait(true, std::memory_order_acquire);
            continue;
        }
        // Read before the list is looked at: a give after the look counts
        // it up, and the wait below returns at once.
        const std::uint32_t wakes = FWakes.load(std::memory_order_acquire);
        TKGiven* given = FHead.exchange(nullptr, std::memory_order_acquire);
        if (given) {
            FreeList(given);
            continue;
        }
        if (FStop.load(std::memory_order_acquire)) return;
        FWakes.wait(wakes, std::memory_order_acquire);
    }
}

void TKFreeBeside::Settle() noexcept {
    const std::uint64_t given = Given();
    for (std::uint64_t freed = Freed(); freed < given; freed = Freed()) FFreed.wait(freed, std::memory_order_acquire);
}

void TKFreeBeside::Pause() noexcept {
    if (!Started() || FPaused.load(std::memory_order_acquire)) return;
    FHolding.store(false, std::memory_order_release);
    FPaused.store(true, std::memory_order_release);
    // Out of its wait for the list, if it is in it.
    FWakes.fetch_add(1, std::memory_order_acq_rel);
    FWakes.notify_one();
    while (!FHolding.load(std::memory_order_acquire)) FHolding.wait(false, std::memory_order_acquire);
}

void TKFreeBeside::Resume() noexcept {
    FPaused.store(false, std::memory_order_release);
    FPaused.notify_all();
}

}  // namespace zarn
