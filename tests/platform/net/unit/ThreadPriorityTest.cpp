#include "platform/net/ThreadPriority.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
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
