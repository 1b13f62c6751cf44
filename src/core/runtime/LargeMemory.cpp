#include "core/runtime/LargeMemory.h"

#include <sys/mman.h>

#include <cstdint>

namespace zarn {

static_assert(alignof(std::max_align_t) <= KHugePageBytes);

void* AllocateLarge(std::size_t Bytes) {
    if (Bytes < KHugePageBytes) return ::operator new(Bytes);
    void* block = ::operator new(Bytes, std::align_val_t{KHugePageBytes});
    // Advice only: where the kernel gives no huge pages, the block is what
    // it would have been anyway. The last partial page is left out, as it
    // may be shared with whatever follows the block.
    madvise(block, Bytes & ~std::size_t{4095}, MADV_HUGEPAGE);
    return block;
}

void FreeLarge(void* Block, std::size_t Bytes) noexcept {
    if (!Block) return;
    if (Bytes < KHugePageBytes)
        ::operator delete(Block, Bytes);
    else
        ::operator delete(Block, Bytes, std::align_val_t{KHugePageBytes});
}

}  // namespace zarn
