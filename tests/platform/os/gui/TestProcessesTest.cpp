// What a test starts dies with the test. A window-close test once ended with
// its X server and window manager still running; both held ctest's output
// pipe, and the CI run waited on it until they were killed by hand 20 minutes
// later. Both guards are checked the way ctest meets them: a pipe that must
// reach its end once the test is gone.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "Processes.h"
#include "../../../support/Patience.h"

namespace zarn::test {
namespace {

// The end comes in milliseconds when the guards hold, and never when they do
// not; the bound only keeps a failing run from hanging.
constexpr int KEndBoundMs = KTestPatienceMs;

// Reads Fd until its end (true) or the bound (false); Text gets what came.
bool ReadToEnd(int Fd, std::string& Text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(KEndBoundMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{Fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[512];
        const ssize_t n = ::read(Fd, chunk, sizeof(chunk));
        if (n <= 0) return true;
        Text.append(chunk, static_cast<std::size_t>(n));
    }
}

std::string ReadLineFrom(int Fd) {
    std::string line;
    char c = 0;
    pollfd p{Fd, POLLIN, 0};
    while (::poll(&p, 1, KEndBoundMs) > 0 && ::read(Fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// True once the process behind the pidfd has ended (a zombie counts).
bool Ended(int PidFd) {
    pollfd p{PidFd, POLLIN, 0};
    return ::poll(&p, 1, KEndBoundMs) == 1;
}

TEST(TestProcesses, AKilledTestLeavesNoXServerAndNoHolderOfItsOutput) {
    int output[2];
    ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        // The test: its output is the pipe, as under ctest.
        ::dup2(output[1], 1);
        ::dup2(output[1], 2);
        TKXvfb server;
        const std::string line = std::to_string(server.Pid()) + "\n";
        if (::write(1, line.data(), line.size()) < 0) ::_exit(2);
        for (;;) ::pause();
    }
    ::close(output[1]);
    const pid_t server = static_cast<pid_t>(std::stol("0" + ReadLineFrom(output[0])));
    ASSERT_GT(server, 0) << "the test could not start Xvfb";
    const int serverFd = static_cast<int>(::syscall(SYS_pidfd_open, server, 0));
    ASSERT_GE(serverFd, 0);
    ::kill(test, SIGKILL);
    ::waitpid(test, nullptr, 0);
    std::string rest;
    EXPECT_TRUE(ReadToEnd(output[0], rest)) << "something still holds the killed test's output";
    EXPECT_TRUE(Ended(serverFd)) << "Xvfb outlived its test";
    ::close(serverFd);
    ::close(output[0]);
}

// The reaper every test runs under: what the test left behind, ended or
// killed, is gone with it.
TEST(TestProcesses, TheReaperEndsWhatATestLeavesBehind) {
    struct TKCase {
        const char* Name;
        const char* Script;
        bool KillReaper;
        int Code;
    };
    const TKCase cases[] = {
        {"a test that ends with a child in the background", "sleep 600 & echo up", false, 0},
        {"a test that fails with a child in the background", "sleep 600 & echo up; exit 3", false, 3},
        {"a test killed by a timeout", "sleep 600 & echo up; sleep 600", true, -1},
        {"a grandchild in a process group of its own", "setsid sleep 600 & echo up; sleep 600", true, -1},
    };
    for (const TKCase& c : cases) {
        SCOPED_TRACE(c.Name);
        int output[2];
        ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
        pid_t reaper = StartTestChild({ZARN_TEST_REAPER, "sh", "-c", c.Script}, TKChildOutput{output[1], output[1]});
        ::close(output[1]);
        ASSERT_GT(reaper, 0);
        EXPECT_EQ(ReadLineFrom(output[0]), "up");
        int status = 0;
        if (c.KillReaper) ::kill(reaper, SIGKILL);
        ASSERT_EQ(::waitpid(reaper, &status, 0), reaper);
        if (!c.KillReaper) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.Code) << status;
        }
        std::string rest;
        EXPECT_TRUE(ReadToEnd(output[0], rest)) << "the left-behind child still holds the output";
        ::close(output[0]);
    }
}

// Tests name their scratch folders after their pid. In a namespace of its
// own every test was pid 2, so two tests running side by side shared a folder
// and deleted each other's files: tests running at once have distinct pids.
TEST(TestProcesses, TestsRunningSideBySideHaveDistinctPids) {
    std::vector<std::string> pids;
    std::vector<pid_t> reapers;
    std::vector<int> outputs;
    for (int i = 0; i < 3; ++i) {
        int output[2];
        ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
        reapers.push_back(StartTestChild({ZARN_TEST_REAPER, "sh", "-c", "echo $$; exec sleep 600"},
                                         TKChildOutput{output[1], -1}));
        ::close(output[1]);
        outputs.push_back(output[0]);
        pids.push_back(ReadLineFrom(output[0]));
    }
    for (pid_t& reaper : reapers) EndTestChild(reaper);
    for (const int fd : outputs) ::close(fd);
    EXPECT_NE(pids[0], pids[1]);
    EXPECT_NE(pids[0], pids[2]);
    EXPECT_NE(pids[1], pids[2]);
}

}  // namespace
}  // namespace zarn::test
