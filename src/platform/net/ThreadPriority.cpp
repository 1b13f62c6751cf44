#include "platform/net/ThreadPriority.h"

#include <malloc.h>
#include <pthread.h>
#include <sched.h>

namespace zarn {

void SetUpAllocatorForThreads() {
    // Address space only: an arena's memory is taken as its thread uses it.
    ::mallopt(M_ARENA_MAX, 65536);
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

void RunBesideTheFrame() {
    const sched_param idle{};
    ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &idle);
}

void PutBesideTheFrame(std::thread& Thread) {
    const sched_param idle{};
    ::pthread_setschedparam(Thread.native_handle(), SCHED_IDLE, &idle);
}

void LiftForJoin(std::thread& Thread) {
    if (!Thread.joinable()) return;
    const sched_param normal{};
    ::pthread_setschedparam(Thread.native_handle(), SCHED_OTHER, &normal);
}

bool RunsBesideTheFrame() { return ::sched_getscheduler(0) == SCHED_IDLE; }

}  // namespace zarn
