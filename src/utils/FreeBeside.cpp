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
        FStop.store(true);
        Resume();
        FWakes.fetch_add(1);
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

void TKFreeBeside::Unreserve(std::uint64_t Bytes) noexcept {
    FWaiting.fetch_sub(Bytes, std::memory_order_relaxed);
}

void TKFreeBeside::Push(TKGiven* Given) noexcept {
    // Counted first: a Settle that follows waits for it.
    FGiven.fetch_add(1, std::memory_order_acq_rel);
    TKGiven* head = FHead.load(std::memory_order_relaxed);
    do {
        Given->Next = head;
    } while (!FHead.compare_exchange_weak(head, Given, std::memory_order_seq_cst, std::memory_order_relaxed));
    // The first on an empty list wakes the thread (a locked instruction
    // each; a wake only when the thread waits).
    if (!head) {
        FWakes.fetch_add(1);
        FWakes.notify_one();
    }
}

void TKFreeBeside::FreeList(TKGiven* Given) noexcept {
    std::uint64_t bytes = 0, freed = 0;
    while (Given) {
        TKGiven* next = Given->Next;
        bytes += Given->Bytes;
        Given->Release(Given);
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
        // Read before anything is looked at: a give, a pause or a stop after
        // the look counts it up, and the wait below returns at once. (All in
        // one order: seq_cst.)
        const std::uint32_t wakes = FWakes.load();
        if (const std::uint32_t pauses = FPauses.load(); pauses & 1) {
            // Held in this pause (a pause that follows a resume at once is
            // another round: the wait returns for it too).
            FHeldIn.store(pauses);
            FHeldIn.notify_all();
            FPauses.wait(pauses);
            continue;
        }
        if (TKGiven* given = FHead.exchange(nullptr)) {
            FreeList(given);
            continue;
        }
        if (FStop.load()) return;
        FWakes.wait(wakes);
    }
}

void TKFreeBeside::Settle() noexcept {
    const std::uint64_t given = Given();
    for (std::uint64_t freed = Freed(); freed < given; freed = Freed())
        FFreed.wait(freed, std::memory_order_acquire);
}

void TKFreeBeside::Pause() noexcept {
    std::uint32_t pauses = FPauses.load();
    if (!Started() || (pauses & 1)) return;
    FPauses.store(++pauses);
    // Out of its wait for the list, if it is in it.
    FWakes.fetch_add(1);
    FWakes.notify_one();
    for (std::uint32_t held = FHeldIn.load(); held != pauses; held = FHeldIn.load()) FHeldIn.wait(held);
}

void TKFreeBeside::Resume() noexcept {
    if (const std::uint32_t pauses = FPauses.load(); pauses & 1) {
        FPauses.store(pauses + 1);
        FPauses.notify_all();
    }
}

}  // namespace zarn
