// The memory of nodes, pins and their event entries.
//
// A frame walks the nodes of a patch and their pins several times (counting
// slices, pulling, resetting). With the general heap, objects made one after
// the other end up wherever a free block was; each walk then touches a new
// page per node, and at some thousand nodes the page-table and cache misses
// cost more than the work. The pool hands out blocks in the order they are
// asked for, from 2 MB regions that the kernel may back with huge pages, and
// starts every block at a cache line: a node and the pins its constructor
// makes lie next to each other, and a chain of nodes built in order lies in
// order.
//
// Blocks come in size classes of whole cache lines up to KLargestBlock bytes;
// a freed block goes to its class's free list and is handed out again for the
// next object of that class. Regions are never given back. Larger blocks, and
// every block in builds with AddressSanitizer (so that it keeps checking every
// object), come from the general heap.
#pragma once

#include <cstddef>
#include <mutex>

namespace zarn {

class TKObjectPool {
public:
    static constexpr std::size_t KLine = 64;
    static constexpr std::size_t KLargestBlock = 4096;
    static constexpr std::size_t KRegionSize = std::size_t(2) << 20;

    TKObjectPool() = default;
    TKObjectPool(const TKObjectPool&) = delete;
    TKObjectPool& operator=(const TKObjectPool&) = delete;

    // A block of at least Size bytes (1 <= Size <= KLargestBlock), aligned to
    // a cache line. Throws std::bad_alloc when no region can be mapped.
    void* Allocate(std::size_t Size);
    // Block: from Allocate with the same Size.
    void Free(void* Block, std::size_t Size) noexcept;
    // The number of regions mapped so far.
    std::size_t RegionCount() const { return FRegions; }
    // Bytes of the blocks handed out and not freed (whole size classes).
    std::size_t BytesInUse() const { return FInUse; }

private:
    struct TKFreeBlock {
        TKFreeBlock* Next;
    };
    static std::size_t ClassOf(std::size_t Size) { return (Size + KLine - 1) / KLine - 1; }
    void NewRegion();

    std::mutex FMutex;
    TKFreeBlock* FFree[KLargestBlock / KLine] = {};
    char* FNext = nullptr;
    char* FEnd = nullptr;
    std::size_t FRegions = 0;
    std::size_t FInUse = 0;
};

// Through the process-wide pool (never destroyed: objects freed while the
// program ends still find it), or the general heap (see above). Any thread.
void* PoolAllocate(std::size_t Size);
// Size: what PoolAllocate was asked for (a sized delete passes it).
void PoolFree(void* Block, std::size_t Size) noexcept;
// Bytes the process-wide pool has handed out and not taken back (0 where
// every block comes from the general heap).
std::size_t PoolBytesInUse();

// Class members routing a class's (and its subclasses') new and delete
// through the pool. The class's destructor must be virtual, so that a delete
// through a base pointer passes the object's own size.
#define ZK_POOLED_CLASS                                                                \
    static void* operator new(std::size_t Size) { return ::zarn::PoolAllocate(Size); } \
    static void operator delete(void* Block, std::size_t Size) noexcept { ::zarn::PoolFree(Block, Size); }

}  // namespace zarn
