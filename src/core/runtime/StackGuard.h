// Room on the stack for recursion as deep as a patch is long.
//
// Evaluation pulls upstream by plain recursion: an input asks its source, the
// source's node asks its own inputs, and so on. A chain of 10,000 nodes is
// therefore 10,000 nested pulls, more than a thread's stack holds. The pull
// checks the stack before every step upstream (one comparison); when less than
// a reserve remains, the next step runs on a fresh segment of a much larger
// stack and comes back when it is done. The calls, their order and their
// results are exactly those of the plain recursion; only the memory under
// them changes. Segments are kept for reuse, so steady frames allocate nothing.
//
// Exceptions thrown on a segment are carried back and rethrown on the stack
// the step was started from.
#pragma once

#include <cstdint>
#include <utility>

namespace zarn {

namespace detail {
// The frame address below which the current thread must move to a fresh
// segment. Starts at the top of the address space, so the first check of a
// thread takes the slow path, which measures the thread's stack.
extern thread_local constinit std::uintptr_t GStackLowWater;
bool StackIsLowSlow();
}  // namespace detail

// The current stack position. (Read from the stack pointer: asking for the
// frame address would make every function that checks keep a frame pointer.)
inline std::uintptr_t StackPosition() {
#if defined(__x86_64__)
    std::uintptr_t sp;
    asm("mov %%rsp, %0" : "=r"(sp));
    return sp;
#else
    return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
#endif
}

// True when the current stack has less than the reserve left.
inline bool StackIsLow() { return StackPosition() < detail::GStackLowWater && detail::StackIsLowSlow(); }

// Runs Fn(Arg) on a fresh stack segment of this thread.
void RunOnFreshStack(void (*Fn)(void*), void* Arg);

// Calls Step() here, or on a fresh segment when the stack runs low.
template <typename F>
inline void WithStackRoom(F&& Step) {
    if (__builtin_expect(StackIsLow(), 0)) {
        RunOnFreshStack([](void* P) { (*static_cast<std::remove_reference_t<F>*>(P))(); },
                        static_cast<void*>(&Step));
    } else {
        Step();
    }
}

// Stack segments this thread holds for reuse (tests).
int StackSegmentCount();

}  // namespace zarn
