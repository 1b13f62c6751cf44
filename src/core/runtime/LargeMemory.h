// Storage of long arrays: a spread's slices, a node's per-slice states.
//
// Sixteen million slices are hundreds of megabytes, and the first touch of
// every 4 KB page of them costs a fault in the kernel: on a virtual machine
// the faults of one gigabyte took longer than any work a node does on it. A
// block from KHugePageBytes on is placed on a 2 MB boundary and the kernel is
// asked to back it with huge pages (where it offers them only on request),
// so that it faults once for each 2 MB. Smaller blocks come from the general
// heap as before.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace zarn {

inline constexpr std::size_t KHugePageBytes = std::size_t{2} << 20;

// Bytes of storage aligned for any object; throws std::bad_alloc.
void* AllocateLarge(std::size_t Bytes);
// Block: from AllocateLarge with the same Bytes.
void FreeLarge(void* Block, std::size_t Bytes) noexcept;

// An allocator for containers that may hold millions of elements.
template <typename T>
struct TKLargeAllocator {
    using value_type = T;
    TKLargeAllocator() noexcept = default;
    template <typename U>
    TKLargeAllocator(const TKLargeAllocator<U>&) noexcept {}
    T* allocate(std::size_t N) {
        if (N > std::allocator_traits<std::allocator<T>>::max_size(std::allocator<T>())) throw std::bad_array_new_length();
        return static_cast<T*>(AllocateLarge(N * sizeof(T)));
    }
    void deallocate(T* Block, std::size_t N) noexcept { FreeLarge(Block, N * sizeof(T)); }
    template <typename U>
    bool operator==(const TKLargeAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace zarn
