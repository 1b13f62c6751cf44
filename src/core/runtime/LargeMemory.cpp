#include "core/runtime/LargeMemory.h"

#include <sys/mman.h>

#include <cstdint>

#include "utils/MemoryAccount.h"

namespace zarn {

static_assert(alignof(std::max_align_t) <= KHugePageBytes);

namespace {
// The TKShrinkScope objects alive on this thread.
thread_local int GShrinking = 0;

// Takes Bytes from the program's account for a block about to be made.
void TakeRoom(std::size_t Bytes) {
    TKMemoryAccount& account = TKMemoryAccount::Program();
    if (Bytes < KAlwaysGranted || GShrinking > 0)
        account.Force(Bytes);
    else if (!account.Take(Bytes))
        throw EKStorageTooLarge("storage of " + MemoryAccountRefusal(Bytes));
}

// The room of a block not made after all, or freed.
struct TKRoomBack {
    std::size_t Bytes;
    ~TKRoomBack() {
        if (Bytes) TKMemoryAccount::Program().Give(Bytes);
    }
};
}  // namespace

TKShrinkScope::TKShrinkScope() noexcept { ++GShrinking; }
TKShrinkScope::~TKShrinkScope() { --GShrinking; }

void* AllocateLarge(std::size_t Bytes) {
    TakeRoom(Bytes);
    TKRoomBack back{Bytes};
    if (Bytes < KHugePageBytes) {
        void* block = ::operator new(Bytes);
        back.Bytes = 0;
        if (Bytes >= KAlwaysGranted) NoteHeldBlock(block, Bytes);
        return block;
    }
    void* block = ::operator new(Bytes, std::align_val_t{KHugePageBytes});
    back.Bytes = 0;
    NoteHeldBlock(block, Bytes);
    // Advice only: where the kernel gives no huge pages, the block is what
    // it would have been anyway. The last partial page is left out, as it
    // may be shared with whatever follows the block.
    madvise(block, Bytes & ~std::size_t{4095}, MADV_HUGEPAGE);
    return block;
}

void FreeLarge(void* Block, std::size_t Bytes) noexcept {
    if (!Block) return;
    TKMemoryAccount::Program().Give(Bytes);
    if (Bytes >= KAlwaysGranted) ForgetHeldBlock(Block);
    if (Bytes < KHugePageBytes)
        ::operator delete(Block, Bytes);
    else
        ::operator delete(Block, Bytes, std::align_val_t{KHugePageBytes});
}

}  // namespace zarn
