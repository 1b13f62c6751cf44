// TKThreadAllocations: what the calling thread allocates while one is alive,
// counted by the address sanitizer's allocation hooks (the test build's).
// TKPeakMemory: the most heap the whole process held at once (all threads)
// while one is alive, above what it held when it began: what a load costs at
// its worst, transient peaks included, without the noise of resident pages.
// A frame that copies or converts what a peer sent or a file held allocates
// in proportion to it; one that takes a finished result over allocates a
// few small blocks, however large the result.
//
//     TKThreadAllocations frame;
//     Frame();
//     EXPECT_LT(frame.Largest(), 1u << 20);
//
// Without the sanitizer's runtime nothing is counted: Available() is false and
// a test skips what it would judge by it. (The test files compile without the
// address checks; the runtime is there when the libraries under test have
// them, so its hook is looked up as a weak symbol.)
#pragma once

#include <cstddef>
#include <algorithm>
#include <atomic>
#include <cstdint>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*Malloc)(const volatile void*, std::size_t),
                                                         void (*Free)(const volatile void*))
    __attribute__((weak));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* Pointer) __attribute__((weak));

namespace zarn::test {

class TKThreadAllocations {
public:
    TKThreadAllocations() {
        Install();
        FOuter = TheCount();
        TheCount() = TKCount{true, 0, 0, 0, 0};
    }
    ~TKThreadAllocations() { TheCount() = FOuter; }
    TKThreadAllocations(const TKThreadAllocations&) = delete;
    TKThreadAllocations& operator=(const TKThreadAllocations&) = delete;

    static bool Available() { return __sanitizer_install_malloc_and_free_hooks != nullptr; }
    // All bytes, the largest block and the blocks allocated so far.
    std::uint64_t Bytes() const { return TheCount().Bytes; }
    std::uint64_t Largest() const { return TheCount().Largest; }
    std::uint64_t Blocks() const { return TheCount().Blocks; }
    // The largest block freed so far (freeing 100 MB holds a thread up as
    // copying it does).
    std::uint64_t LargestFreed() const { return TheCount().LargestFreed; }

private:
    struct TKCount {
        bool On = false;
        std::uint64_t Bytes = 0, Largest = 0, Blocks = 0, LargestFreed = 0;
    };
    static TKCount& TheCount() {
        static thread_local TKCount count;
        return count;
    }
    static void Count(const volatile void*, std::size_t Size) {
        TKCount& count = TheCount();
        if (!count.On) return;
        count.Bytes += Size;
        count.Blocks += 1;
        if (Size > count.Largest) count.Largest = Size;
    }
    static void CountFreed(const volatile void* Pointer) {
        TKCount& count = TheCount();
        if (!count.On || !Pointer || !__sanitizer_get_allocated_size) return;
        const std::uint64_t size = __sanitizer_get_allocated_size(Pointer);
        count.LargestFreed = std::max(count.LargestFreed, size);
    }
    static void Install() {
        if (!Available()) return;
        [[maybe_unused]] static const int installed =
            __sanitizer_install_malloc_and_free_hooks(&Count, &CountFreed);
    }
    TKCount FOuter;
};

class TKPeakMemory {
public:
    TKPeakMemory() {
        Install();
        Live() = 0;
        Peak() = 0;
        On() = true;
    }
    ~TKPeakMemory() { On() = false; }
    TKPeakMemory(const TKPeakMemory&) = delete;
    TKPeakMemory& operator=(const TKPeakMemory&) = delete;

    static bool Available() {
        return __sanitizer_install_malloc_and_free_hooks != nullptr && __sanitizer_get_allocated_size != nullptr;
    }
    // Bytes, above the start: the most held at once so far, and now (blocks
    // allocated before the start and freed since count below it).
    std::int64_t Bytes() const { return Peak().load(); }
    std::int64_t Now() const { return Live().load(); }

private:
    static std::atomic<bool>& On() {
        static std::atomic<bool> on{false};
        return on;
    }
    static std::atomic<std::int64_t>& Live() {
        static std::atomic<std::int64_t> live{0};
        return live;
    }
    static std::atomic<std::int64_t>& Peak() {
        static std::atomic<std::int64_t> peak{0};
        return peak;
    }
    static void Allocated(const volatile void*, std::size_t Size) {
        if (!On().load(std::memory_order_relaxed)) return;
        const std::int64_t now = Live().fetch_add(static_cast<std::int64_t>(Size)) + static_cast<std::int64_t>(Size);
        std::int64_t peak = Peak().load();
        while (now > peak && !Peak().compare_exchange_weak(peak, now)) {
        }
    }
    static void Freed(const volatile void* Pointer) {
        if (!On().load(std::memory_order_relaxed) || !Pointer) return;
        Live().fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(Pointer)));
    }
    static void Install() {
        if (!Available()) return;
        [[maybe_unused]] static const int installed = __sanitizer_install_malloc_and_free_hooks(&Allocated, &Freed);
    }
};

}  // namespace zarn::test
