// Storage of long arrays: a spread's slices, a node's per-slice states.
//
// Sixteen million slices are hundreds of megabytes, and the first touch of
// every 4 KB page of them costs a fault in the kernel: on a virtual machine
// the faults of one gigabyte took longer than any work a node does on it. A
// block from KHugePageBytes on is placed on a 2 MB boundary and the kernel is
// asked to back it with huge pages (where it offers them only on request),
// so that it faults once for each 2 MB. Smaller blocks come from the general
// heap as before.
//
// Every block takes its room from the program's memory account
// (utils/MemoryAccount.h) and gives it back when freed, so that spreads and
// node states are counted with every other holder by construction.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace zarn {

inline constexpr std::size_t KHugePageBytes = std::size_t{2} << 20;
inline constexpr std::size_t KAlwaysGranted = std::size_t{64} << 10;

// Bytes of storage aligned for any object. Raises EKStorageTooLarge when a
// block from KAlwaysGranted on finds no room in the program's memory account
// (smaller ones are counted, never refused: they keep the patch's small
// spreads working while a large one is refused); std::bad_alloc when the heap
// has none.
void* AllocateLarge(std::size_t Bytes);
// Block: from AllocateLarge with the same Bytes.
void FreeLarge(void* Block, std::size_t Bytes) noexcept;

// Whether storage of Capacity elements of ElementBytes bytes each, of which
// Count are in use, holds far more than it needs: a block from
// KAlwaysGranted on whose use fell under a quarter of it.
inline bool HoldsFarMore(std::size_t Count, std::size_t Capacity, std::size_t ElementBytes) {
    return Capacity * ElementBytes >= KAlwaysGranted && Count < Capacity / 4;
}

// While one lives, the blocks this thread makes are counted in the program's
// memory account but never refused: the smaller block a holder moves its
// slices into when it gives back the rest of a larger one, which it frees
// right after (at the account's end the smaller block was refused, and the
// larger one stayed held).
class TKShrinkScope {
public:
    TKShrinkScope() noexcept;
    ~TKShrinkScope();
    TKShrinkScope(const TKShrinkScope&) = delete;
    TKShrinkScope& operator=(const TKShrinkScope&) = delete;
};

// A vector that holds far more than its elements need (HoldsFarMore) gives
// the rest back: its elements move into a block of their size, and the
// account and resident memory fall by the difference. Called where a
// holder's count falls (a spread of ten million slices set to five kept its
// 80 MB until the program ended); growth never shrinks (room made for a
// count that is then reached in steps stays). A block the heap cannot give
// leaves the vector as it was.
template <typename TVector>
void GiveBackSpare(TVector& Vector) {
    if (!HoldsFarMore(Vector.size(), Vector.capacity(), sizeof(typename TVector::value_type))) return;
    const TKShrinkScope shrinking;
    Vector.shrink_to_fit();
}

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
