#include "core/runtime/ObjectPool.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ZARN_POOL_BYPASS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZARN_POOL_BYPASS 1
#endif
#endif

namespace zarn {

void* TKObjectPool::Allocate(std::size_t Size) {
    const std::size_t cls = ClassOf(Size == 0 ? 1 : Size);
    std::lock_guard<std::mutex> lock(FMutex);
    FInUse += (cls + 1) * KLine;
    if (TKFreeBlock* block = FFree[cls]) {
        FFree[cls] = block->Next;
        return block;
    }
    const std::size_t bytes = (cls + 1) * KLine;
    if (static_cast<std::size_t>(FEnd - FNext) < bytes) NewRegion();
    void* block = FNext;
    FNext += bytes;
    return block;
}

void TKObjectPool::Free(void* Block, std::size_t Size) noexcept {
    if (!Block) return;
    const std::size_t cls = ClassOf(Size == 0 ? 1 : Size);
    std::lock_guard<std::mutex> lock(FMutex);
    FInUse -= (cls + 1) * KLine;
    auto* block = static_cast<TKFreeBlock*>(Block);
    block->Next = FFree[cls];
    FFree[cls] = block;
}

// A region aligned to its size, so that the kernel can back it with one huge
// page (where it offers them on request). What is left of the previous region
// is not used.
void TKObjectPool::NewRegion() {
    void* raw = mmap(nullptr, 2 * KRegionSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + KRegionSize - 1) & ~(KRegionSize - 1);
    const std::uintptr_t end = aligned + KRegionSize;
    if (aligned > start) munmap(raw, aligned - start);
    if (start + 2 * KRegionSize > end) munmap(reinterpret_cast<void*>(end), start + 2 * KRegionSize - end);
    madvise(reinterpret_cast<void*>(aligned), KRegionSize, MADV_HUGEPAGE);
    FNext = reinterpret_cast<char*>(aligned);
    FEnd = FNext + KRegionSize;
    ++FRegions;
}

#ifndef ZARN_POOL_BYPASS
namespace {
TKObjectPool& ProcessPool() {
    static TKObjectPool* pool = new TKObjectPool();
    return *pool;
}
}  // namespace
#endif

void* PoolAllocate(std::size_t Size) {
#ifndef ZARN_POOL_BYPASS
    if (Size <= TKObjectPool::KLargestBlock) return ProcessPool().Allocate(Size);
#endif
    return ::operator new(Size);
}

void PoolFree(void* Block, std::size_t Size) noexcept {
    if (!Block) return;
#ifndef ZARN_POOL_BYPASS
    if (Size <= TKObjectPool::KLargestBlock) {
        ProcessPool().Free(Block, Size);
        return;
    }
#endif
    ::operator delete(Block, Size);
}

std::size_t PoolBytesInUse() {
#ifndef ZARN_POOL_BYPASS
    return ProcessPool().BytesInUse();
#else
    return 0;
#endif
}

}  // namespace zarn
