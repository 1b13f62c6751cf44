#include "core/runtime/StackGuard.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define ZARN_FIBER_ANNOTATIONS 1
#endif

namespace zarn {

namespace {

// What must stay free below a check: one step upstream, which includes the
// evaluate routine of a node, must fit in it. Sanitized builds use far more
// stack per call.
#if defined(ZARN_FIBER_ANNOTATIONS)
constexpr std::size_t KReserve = std::size_t(4) << 20;
#else
constexpr std::size_t KReserve = std::size_t(1) << 20;
#endif
// Each segment: mostly untouched address space (pages are committed only when
// used), with an inaccessible guard page at its low end.
constexpr std::size_t KSegmentSize = std::size_t(64) << 20;
// A thread stack is never assumed larger than this (an unlimited main-thread
// limit reports a huge size the stack may not be able to grow to).
constexpr std::size_t KMaxThreadStack = std::size_t(8) << 20;

struct TKStackSegment {
    char* Base = nullptr;  // lowest address, the guard page
    std::size_t Size = 0;
};

// The segments of one thread, kept for reuse and unmapped when the thread ends.
struct TKSegmentPool {
    std::vector<TKStackSegment> Free;
    int Count = 0;
    ~TKSegmentPool() {
        for (const TKStackSegment& s : Free) munmap(s.Base, s.Size);
    }
};

thread_local TKSegmentPool GPool;

std::size_t PageSize() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

TKStackSegment AcquireSegment() {
    if (!GPool.Free.empty()) {
        TKStackSegment s = GPool.Free.back();
        GPool.Free.pop_back();
        return s;
    }
    void* p = mmap(nullptr, KSegmentSize, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    mprotect(p, PageSize(), PROT_NONE);
    ++GPool.Count;
    return TKStackSegment{static_cast<char*>(p), KSegmentSize};
}

struct TKSegmentCall {
    void (*Fn)(void*);
    void* Arg;
    std::exception_ptr Error;
    const void* OldBottom = nullptr;
    std::size_t OldSize = 0;
};

}  // namespace

}  // namespace zarn

// Switches the stack pointer to StackTop, calls Fn(Arg) there and switches
// back. The frame pointer keeps the old stack; the unwind information says so,
// so debuggers and profilers can walk from the segment back to the caller.
extern "C" void zarn_run_on_stack(void* Arg, void (*Fn)(void*), void* StackTop);

#if defined(__x86_64__)
asm(R"(
    .text
    .p2align 4
    .globl zarn_run_on_stack
    .hidden zarn_run_on_stack
    .type zarn_run_on_stack, @function
zarn_run_on_stack:
    .cfi_startproc
    endbr64
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    movq %rdx, %rsp
    callq *%rsi
    movq %rbp, %rsp
    .cfi_def_cfa %rsp, 16
    popq %rbp
    .cfi_def_cfa_offset 8
    ret
    .cfi_endproc
    .size zarn_run_on_stack, .-zarn_run_on_stack
)");
#else
#error "zarn_run_on_stack: the stack switch is written for x86-64 only"
#endif

namespace zarn {

namespace detail {

thread_local constinit std::uintptr_t GStackLowWater = UINTPTR_MAX;

bool StackIsLowSlow() {
    const std::uintptr_t here = StackPosition();
    if (GStackLowWater == UINTPTR_MAX) {
        // First check on this thread: measure its stack.
        pthread_attr_t attr;
        void* addr = nullptr;
        std::size_t size = 0;
        std::uintptr_t low = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr) {
                const auto bottom = reinterpret_cast<std::uintptr_t>(addr);
                const std::uintptr_t top = bottom + size;
                const std::size_t usable = std::min(size, KMaxThreadStack);
                low = top - usable + std::min(KReserve, usable / 2);
            }
            pthread_attr_destroy(&attr);
        }
        GStackLowWater = low;
    }
    return here < GStackLowWater;
}

}  // namespace detail

namespace {

void SegmentEntry(void* P) {
    auto* call = static_cast<TKSegmentCall*>(P);
#if defined(ZARN_FIBER_ANNOTATIONS)
    __sanitizer_finish_switch_fiber(nullptr, &call->OldBottom, &call->OldSize);
#endif
    try {
        call->Fn(call->Arg);
    } catch (...) {
        call->Error = std::current_exception();
    }
#if defined(ZARN_FIBER_ANNOTATIONS)
    // This use of the segment ends here: its fake frames go with it.
    __sanitizer_start_switch_fiber(nullptr, call->OldBottom, call->OldSize);
#endif
}

}  // namespace

void RunOnFreshStack(void (*Fn)(void*), void* Arg) {
    const TKStackSegment segment = AcquireSegment();
    const std::uintptr_t savedLowWater = detail::GStackLowWater;
    detail::GStackLowWater = reinterpret_cast<std::uintptr_t>(segment.Base) + PageSize() + KReserve;
    TKSegmentCall call{Fn, Arg, nullptr};
    char* top = segment.Base + segment.Size;  // page aligned, so 16-byte aligned
#if defined(ZARN_FIBER_ANNOTATIONS)
    void* fakeStack = nullptr;
    __sanitizer_start_switch_fiber(&fakeStack, segment.Base + PageSize(), segment.Size - PageSize());
#endif
    zarn_run_on_stack(&call, &SegmentEntry, top);
#if defined(ZARN_FIBER_ANNOTATIONS)
    __sanitizer_finish_switch_fiber(fakeStack, nullptr, nullptr);
#endif
    detail::GStackLowWater = savedLowWater;
    GPool.Free.push_back(segment);
    if (call.Error) std::rethrow_exception(call.Error);
}

int StackSegmentCount() { return GPool.Count; }

}  // namespace zarn
