// TKFreeBeside: frees what the frame lets go of on a thread beside it.
//
// A block from 64 KB on is a mapping of its own (the program sets the
// allocator up so), and its free is the return of every page it touched: a
// text of 16 MiB is thousands of them, and 32 such texts let go in one frame
// (an IO box's spread of long texts set to one short slice) cost the frame
// tens of milliseconds on a busy machine. What is given here is moved onto a
// list without a lock and freed by one thread that runs below the frame; the
// giver pays a small allocation (none for a block of the C library's) and a
// few atomic operations, so only what is dear to free is worth giving (the
// caller decides, by size).
//
// Bounded: while more than MostWaiting bytes wait, Free declines and the
// caller frees in place, so a frame that lets go of more than the thread
// frees (gigabytes a frame, or a thread the machine gives no time) runs at
// the freeing's pace instead of growing without end. Where no thread can be
// made, and on the freeing thread itself, Free declines as well.
//
// Safe at the process's exit: Program() is never destroyed and its thread is
// never joined, so what static destructors let go of is taken as ever (and
// freed, or left to the process's end).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

namespace zarn {

class TKFreeBeside {
    // What waits, on a list of its own links; Release frees it.
    struct TKGiven {
        TKGiven* Next = nullptr;
        std::uint64_t Bytes = 0;
        void (*Release)(TKGiven* Given) noexcept = nullptr;
    };

public:
    // What may wait at most: twice what 32 texts of 16 MiB let go of in
    // one frame hold.
    static constexpr std::uint64_t KMostWaiting = std::uint64_t{1} << 30;

    explicit TKFreeBeside(std::uint64_t MostWaiting = KMostWaiting) noexcept : FMostWaiting(MostWaiting) {}
    // Frees what still waits and ends the thread (an instance of a test; the
    // program's is never destroyed).
    ~TKFreeBeside();
    TKFreeBeside(const TKFreeBeside&) = delete;
    TKFreeBeside& operator=(const TKFreeBeside&) = delete;

    // The program's one: never destroyed (things are let go of during the
    // process's exit too).
    static TKFreeBeside& Program() noexcept;

    // Takes Values (moved from; a moved-from value must free nothing), whose
    // freeing gives back about Bytes, to be destroyed on the thread: true.
    // False, the values left as they were, when it declines (see above): the
    // caller frees them in place.
    template <typename... T>
    bool Free(std::uint64_t Bytes, T&... Values) noexcept {
        static_assert((std::is_nothrow_move_constructible_v<T> && ...));
        if (!Reserve(Bytes)) return false;
        auto* held = new (std::nothrow) TKHeld<T...>(Values...);
        if (!held) {
            Unreserve(Bytes);
            return false;
        }
        held->Bytes = Bytes;
        Push(held);
        return true;
    }

    // Takes Block, from the C library's allocator (std::malloc) and of at
    // least KLeastBlock bytes, to be freed (std::free) on the thread: true.
    // Its first bytes become the link, so nothing is allocated to give it
    // (for blocks made and given back by the hundred a second). False, the
    // block left to the caller, when it declines.
    static constexpr std::size_t KLeastBlock = sizeof(TKGiven);
    bool FreeBlock(void* Block, std::uint64_t Bytes) noexcept {
        static_assert(std::is_trivially_destructible_v<TKGiven>);
        if (!Block || !Reserve(Bytes)) return false;
        auto* given = new (Block) TKGiven;
        given->Bytes = Bytes;
        given->Release = [](TKGiven* Given) noexcept { std::free(Given); };
        Push(given);
        return true;
    }

    // Returns once everything given before the call is freed (tests, and a
    // program that wants its memory back at a known point). Not while paused.
    void Settle() noexcept;
    // Holds the thread (tests): nothing given is freed until Resume. Returns
    // once the thread holds.
    void Pause() noexcept;
    void Resume() noexcept;
    // What was given and freed by the thread, declined for the bound, and
    // waits now (bytes).
    std::uint64_t Given() const noexcept { return FGiven.load(std::memory_order_acquire); }
    std::uint64_t Freed() const noexcept { return FFreed.load(std::memory_order_acquire); }
    std::uint64_t Declined() const noexcept { return FDeclined.load(std::memory_order_relaxed); }
    std::uint64_t WaitingBytes() const noexcept { return FWaiting.load(std::memory_order_relaxed); }
    // Whether the calling thread is a freeing thread.
    static bool OnFreeingThread() noexcept;

    // What a freeing thread calls first (and again whenever it was set
    // anew): the program puts the thread below the frame's priority with it
    // (the priority lives with the network layer, above this library).
    static void SetThreadSetUp(void (*SetUp)()) noexcept;

private:
    template <typename... T>
    struct TKHeld final : TKGiven {
        explicit TKHeld(T&... From) noexcept : Values(std::move(From)...) {
            Release = [](TKGiven* Given) noexcept { delete static_cast<TKHeld*>(Given); };
        }
        std::tuple<T...> Values;
    };

    // Room for Bytes more on the list, the thread started: false to decline.
    bool Reserve(std::uint64_t Bytes) noexcept;
    void Unreserve(std::uint64_t Bytes) noexcept;
    void Push(TKGiven* Given) noexcept;
    bool Started() noexcept;
    void Run() noexcept;
    void FreeList(TKGiven* Given) noexcept;

    const std::uint64_t FMostWaiting;
    std::atomic<TKGiven*> FHead{nullptr};
    // Counted up when a give finds the list empty (and by Pause and the
    // destructor): the thread waits on it.
    std::atomic<std::uint32_t> FWakes{0};
    std::atomic<std::uint64_t> FWaiting{0};
    std::atomic<std::uint64_t> FGiven{0};
    std::atomic<std::uint64_t> FFreed{0};
    std::atomic<std::uint64_t> FDeclined{0};
    // Counted up by Pause and by Resume: odd while paused. The thread notes
    // the round it holds in.
    std::atomic<std::uint32_t> FPauses{0};
    std::atomic<std::uint32_t> FHeldIn{0};
    std::atomic<bool> FStop{false};
    std::atomic<bool> FRunning{false};
    std::once_flag FStart;
    std::thread FThread;
};

}  // namespace zarn
