#include "platform/net/ThreadPriority.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <dlfcn.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <chrono>
#include <thread>
#include <vector>

#include "../../../support/Patience.h"
#include "../../../support/TestChildren.h"

namespace zarn {
namespace {

// The processor time a thread has had, in seconds.
double ThreadSeconds(pthread_t Thread) {
    clockid_t clock{};
    timespec used{};
    if (::pthread_getcpuclockid(Thread, &clock) != 0 || ::clock_gettime(clock, &used) != 0) return 0;
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

// The first core this process may run on.
int FirstCore() {
    cpu_set_t set;
    CPU_ZERO(&set);
    ::sched_getaffinity(0, sizeof set, &set);
    for (int i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set)) return i;
    return 0;
}

void RunOn(int Core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(Core, &set);
    ::sched_setaffinity(0, sizeof set, &set);
}

// Story: the threads beside the frame (HTTP transfers, MySQL answers, folder
// listings) ran at nice 10. Beside other programs that kept every core busy
// they got next to nothing: a 100 MB column was not read within 300 s, a
// listing not within 390 s, a body met its 300 ms limit first. Here, on one
// core beside four busy processes of nice 0 (another program's), a thread
// beside the frame and a plain thread (the frame's, or another program's)
// spin side by side: the first must get a fair part of what the second gets
// (at nice 10 it got a tenth), and still less than it (the frame comes
// first). The run ends when the plain thread has had its time: counted in
// processor time, not in wall time.
TEST(ThreadPriorityTest, AThreadBesideTheFrameKeepsAShareBesideOtherProgramsBusyProcesses) {
    const int core = FirstCore();
    const pid_t parent = ::getpid();
    std::vector<pid_t> hogs;
    for (int i = 0; i < 4; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (!test::BindChildToTest(parent)) ::_exit(0);
            RunOn(core);
            for (;;) {
            }
        }
        hogs.push_back(pid);
    }
    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    const auto spin = [&](bool Beside) {
        RunOn(core);
        if (Beside) RunBesideTheFrame();
        ++ready;
        while (!stop.load(std::memory_order_relaxed)) {
        }
    };
    std::thread beside(spin, true), plain(spin, false);
    while (ready < 2) std::this_thread::yield();
    const double besideStart = ThreadSeconds(beside.native_handle());
    const double plainStart = ThreadSeconds(plain.native_handle());
    const auto limit = std::chrono::steady_clock::now() + test::KTestPatience;
    while (ThreadSeconds(plain.native_handle()) - plainStart < 0.3 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const double besideUsed = ThreadSeconds(beside.native_handle()) - besideStart;
    const double plainUsed = ThreadSeconds(plain.native_handle()) - plainStart;
    stop = true;
    beside.join();
    plain.join();
    for (pid_t& hog : hogs) test::EndTestChild(hog);
    ASSERT_GE(plainUsed, 0.3) << "the plain thread did not run";
    // The weights say 0.41 at nice 4 (0.11 at nice 10, 1 at nice 0).
    EXPECT_GE(besideUsed, plainUsed / 4) << besideUsed << " s beside the frame, " << plainUsed << " s plain";
    EXPECT_LE(besideUsed, plainUsed * 3 / 4) << besideUsed << " s beside the frame, " << plainUsed << " s plain";
}

}  // namespace
}  // namespace zarn

namespace zarn {
namespace {

// Whether a sanitizer's allocator stands in for the C library's.
bool SanitizedHeap() {
    return ::dlsym(RTLD_DEFAULT, "__asan_init") || ::dlsym(RTLD_DEFAULT, "__msan_init") ||
           ::dlsym(RTLD_DEFAULT, "__tsan_init");
}

// Story: four Queue (EX9.Texture) that filled the device turned their
// textures over for minutes: each texture's levels (blocks of 64 KB to 1 MB
// for a 512 x 512 picture, the driver's copy beside them) were made and
// freed between blocks that stayed, and the main arena kept the holes: 1.2
// GB freed beside 1.1 GB in use after five minutes, resident memory
// climbing while the memory account stayed flat. Blocks from KOwnMappingFrom
// on are mappings of their own: freed, they leave no hole. In a child, as
// the setting is the whole process's; the sanitizers' allocator replaces the
// C library's, so a sanitizer build has nothing to show.
TEST(ThreadPriorityTest, FreedTextureLevelsLeaveNoHolesInTheHeap) {
    if (SanitizedHeap()) GTEST_SKIP() << "the sanitizers' allocator replaces the C library's";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SetUpAllocatorForThreads();
        // 32 textures of 128 to 512 texels a side, one of them replaced in
        // each round by a picture of another size, its levels made anew; a
        // small block that stays between rounds (a node's, a log line's).
        std::mt19937 random(172);
        std::vector<std::vector<void*>> textures(32);
        std::vector<void*> kept;
        for (int round = 0; round < 2000; ++round) {
            std::vector<void*>& levels = textures[random() % textures.size()];
            for (void* block : levels) std::free(block);
            levels.clear();
            for (std::size_t side = 128 + random() % 385;; side /= 2) {
                const std::size_t bytes = side * side * 4;
                void* block = std::malloc(bytes);
                if (!block) ::_exit(2);
                std::memset(block, round, bytes);
                levels.push_back(block);
                if (side == 1) break;
            }
            kept.push_back(std::malloc(64 + random() % 512));
        }
        // What the allocator keeps freed: with levels from 64 KB on in the
        // arena (a megabyte on was the rule), 15 MB here, beside 18 in use.
        const bool bounded = mallinfo2().fordblks < (std::size_t{4} << 20);
        ::_exit(bounded ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the heap kept the freed levels' holes";
}

}  // namespace
}  // namespace zarn
