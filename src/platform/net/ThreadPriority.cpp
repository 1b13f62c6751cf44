#include "platform/net/ThreadPriority.h"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace zarn {

void SetUpAllocatorForThreads() {
    // Address space only: an arena's memory is taken as its thread uses it.
    ::mallopt(M_ARENA_MAX, 65536);
    ::mallopt(M_MMAP_THRESHOLD, KOwnMappingFrom);
}

namespace {
id_t CurrentThreadId() { return static_cast<id_t>(::syscall(SYS_gettid)); }
}  // namespace

void RunBesideTheFrame() {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, CurrentThreadId());
    if (errno == 0 && nice < KBesideTheFrameNice)
        (void)::setpriority(PRIO_PROCESS, CurrentThreadId(), KBesideTheFrameNice);
}

bool RunsBesideTheFrame() {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, CurrentThreadId());
    return errno == 0 && nice >= KBesideTheFrameNice;
}

}  // namespace zarn
