// The allocation functions of this test binary: the C library's heap, except
// on a thread that starves (StarveThisThread), where every allocation raises
// std::bad_alloc as it does where the process has no address space left. Its
// own binary: the other test binaries keep the sanitizer's checks of new and
// delete. The aligned forms stay the sanitizer's (their deletes pair with
// them).
#include "StarvedAllocations.h"

#include <cstdlib>
#include <new>

namespace zarn::test {
namespace {
thread_local bool tStarved = false;
}  // namespace

void StarveThisThread(bool Starved) noexcept { tStarved = Starved; }
}  // namespace zarn::test

namespace {
void* Allocate(std::size_t Bytes) {
    if (zarn::test::tStarved) throw std::bad_alloc();
    if (void* block = std::malloc(Bytes ? Bytes : 1)) return block;
    throw std::bad_alloc();
}
void* AllocateOrNull(std::size_t Bytes) noexcept {
    if (zarn::test::tStarved) return nullptr;
    return std::malloc(Bytes ? Bytes : 1);
}
}  // namespace

void* operator new(std::size_t Bytes) { return Allocate(Bytes); }
void* operator new[](std::size_t Bytes) { return Allocate(Bytes); }
void* operator new(std::size_t Bytes, const std::nothrow_t&) noexcept { return AllocateOrNull(Bytes); }
void* operator new[](std::size_t Bytes, const std::nothrow_t&) noexcept { return AllocateOrNull(Bytes); }
void operator delete(void* Block) noexcept { std::free(Block); }
void operator delete[](void* Block) noexcept { std::free(Block); }
void operator delete(void* Block, std::size_t) noexcept { std::free(Block); }
void operator delete[](void* Block, std::size_t) noexcept { std::free(Block); }
void operator delete(void* Block, const std::nothrow_t&) noexcept { std::free(Block); }
void operator delete[](void* Block, const std::nothrow_t&) noexcept { std::free(Block); }
