// TKThreadAllocations: what the calling thread allocates while one is alive,
// counted by the address sanitizer's allocation hooks (the test build's).
// A frame that copies or converts what a peer sent or a file held allocates
// in proportion to it; one that takes a finished result over allocates a
// few small blocks, however large the result.
//
//     TKThreadAllocations frame;
//     Frame();
//     EXPECT_LT(frame.Largest(), 1u << 20);
//
// Without the sanitizer nothing is counted: Available() is false and a test
// skips what it would judge by it.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*Malloc)(const volatile void*, std::size_t),
                                                         void (*Free)(const volatile void*));
#endif

namespace zarn::test {

class TKThreadAllocations {
public:
    TKThreadAllocations() {
        Install();
        FOuter = TheCount();
        TheCount() = TKCount{true, 0, 0, 0};
    }
    ~TKThreadAllocations() { TheCount() = FOuter; }
    TKThreadAllocations(const TKThreadAllocations&) = delete;
    TKThreadAllocations& operator=(const TKThreadAllocations&) = delete;

    static bool Available() {
#if defined(__SANITIZE_ADDRESS__)
        return true;
#else
        return false;
#endif
    }
    // All bytes, the largest block and the blocks allocated so far.
    std::uint64_t Bytes() const { return TheCount().Bytes; }
    std::uint64_t Largest() const { return TheCount().Largest; }
    std::uint64_t Blocks() const { return TheCount().Blocks; }

private:
    struct TKCount {
        bool On = false;
        std::uint64_t Bytes = 0, Largest = 0, Blocks = 0;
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
    static void Install() {
#if defined(__SANITIZE_ADDRESS__)
        [[maybe_unused]] static const int installed =
            __sanitizer_install_malloc_and_free_hooks(&Count, [](const volatile void*) {});
#endif
    }
    TKCount FOuter;
};

}  // namespace zarn::test
