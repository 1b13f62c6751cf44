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
// Without the sanitizer's runtime nothing is counted: Available() is false and
// a test skips what it would judge by it. (The test files compile without the
// address checks; the runtime is there when the libraries under test have
// them, so its hook is looked up as a weak symbol.)
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*Malloc)(const volatile void*, std::size_t),
                                                         void (*Free)(const volatile void*))
    __attribute__((weak));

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

    static bool Available() { return __sanitizer_install_malloc_and_free_hooks != nullptr; }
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
        if (!Available()) return;
        [[maybe_unused]] static const int installed =
            __sanitizer_install_malloc_and_free_hooks(&Count, [](const volatile void*) {});
    }
    TKCount FOuter;
};

}  // namespace zarn::test
