// The helper-process mechanism (utils/HelperProcess.h) on zarn-test-helper
// (tests/support/TestHelper.cpp): answers come back with their data, every
// way a worker can fail is a failed call with its reason, the server lives on
// through its workers' ends, and a dropped session's worker goes.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "utils/HelperProcess.h"

namespace zarn {
namespace {

TKHelperMessage Request(const std::string& What, const std::string& Arg = {}) {
    TKHelperWriter w;
    w.Str(What);
    if (!Arg.empty()) w.Str(Arg);
    TKHelperMessage m;
    m.Text = std::move(w.Text);
    return m;
}

// Whether the process Pid is gone (or a zombie nobody has reaped yet), within a hang guard.
bool Gone(pid_t Pid) {
    for (int i = 0; i < 2000; ++i) {
        if (::kill(Pid, 0) != 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(HelperProcess, AnswersCarryTextFilesAndBlobsAndOneServerServesEverySession) {
    TKHelperService service("zarn-test-helper", "the test helper");
    std::string why;
    auto first = service.Open(TKHelperLimits(), why);
    ASSERT_TRUE(first) << why;
    TKHelperMessage request = Request("echo", "hello"), reply;
    ASSERT_TRUE(first->Call(request, reply, why)) << why;
    TKHelperReader r(reply.Text);
    EXPECT_EQ(r.Str(), "hello");
    EXPECT_EQ(r.U32(), 1u) << "the worker inherits what the server warmed";
    EXPECT_EQ(r.U32(), 1u);
    const pid_t firstWorker = pid_t(r.U32());
    EXPECT_TRUE(r.AtEnd());
    request = Request("echo", "again");
    ASSERT_TRUE(first->Call(request, reply, why)) << why;
    TKHelperReader again(reply.Text);
    again.Str();
    again.U32();
    EXPECT_EQ(again.U32(), 2u) << "a session's calls go to one worker, which keeps its state";

    // A file passed with a request, and a blob passed back.
    request = Request("size");
    request.Fd.Reset(::memfd_create("test", MFD_CLOEXEC));
    ASSERT_EQ(::ftruncate(request.Fd.Get(), 12345), 0);
    ASSERT_TRUE(first->Call(request, reply, why)) << why;
    EXPECT_EQ(TKHelperReader(reply.Text).U64(), 12345u);
    TKHelperWriter blob;
    blob.Str("blob").U64(3u << 20);
    request = TKHelperMessage();
    request.Text = blob.Text;
    ASSERT_TRUE(first->Call(request, reply, why)) << why;
    std::vector<unsigned char> data(3u << 20);
    ASSERT_TRUE(ReadHelperBlob(reply.Fd, data.data(), data.size(), why)) << why;
    EXPECT_EQ(data[1000], (unsigned char)(7000));
    EXPECT_FALSE(ReadHelperBlob(reply.Fd, data.data(), data.size() + 1, why)) << "more than the blob holds";

    // The limits hold in the worker: processor time as asked, address space
    // its own size and the memory asked for.
    request = Request("limits");
    ASSERT_TRUE(first->Call(request, reply, why)) << why;
    TKHelperReader limits(reply.Text);
    const std::uint64_t space = limits.U64();
    EXPECT_GT(space, TKHelperLimits().MemoryBytes);
    EXPECT_LT(space, TKHelperLimits().MemoryBytes + (std::uint64_t(512) << 20));
    EXPECT_EQ(limits.U64(), TKHelperLimits().CpuSeconds);

    const pid_t server = service.ServerPid();
    auto second = service.Open(TKHelperLimits(), why);
    ASSERT_TRUE(second) << why;
    request = Request("echo", "x");
    ASSERT_TRUE(second->Call(request, reply, why)) << why;
    TKHelperReader other(reply.Text);
    other.Str();
    other.U32();
    EXPECT_EQ(other.U32(), 1u) << "a new session starts in a new worker";
    EXPECT_NE(pid_t(other.U32()), firstWorker);
    EXPECT_EQ(service.ServerPid(), server);
}

// A helper whose libraries take most of a second to load was started by the
// first file's Open, in the frame that loaded a picture, which it held that
// much longer. Prestart starts the server without waiting for it; the first
// Open then takes a worker of that server.
TEST(HelperProcess, APrestartedServerServesTheFirstSession) {
    TKHelperService service("zarn-test-helper", "the test helper");
    EXPECT_EQ(service.ServerPid(), -1) << "nothing runs before it is asked for";
    service.Prestart();
    const pid_t server = service.ServerPid();
    ASSERT_GT(server, 0);
    service.Prestart();
    EXPECT_EQ(service.ServerPid(), server) << "a second prestart starts no second server";
    std::string why;
    auto session = service.Open(TKHelperLimits(), why);
    ASSERT_TRUE(session) << why;
    TKHelperMessage request = Request("echo", "first"), reply;
    ASSERT_TRUE(session->Call(request, reply, why)) << why;
    EXPECT_EQ(TKHelperReader(reply.Text).Str(), "first");
    EXPECT_EQ(service.ServerPid(), server);
}

// Each way a worker fails, with the limits that make it fail soon.
TEST(HelperProcess, AWorkerThatFailsIsAFailedCallWithItsReasonAndTheServerLivesOn) {
    TKHelperService service("zarn-test-helper", "the test helper");
    // Only the spinning worker meets its processor time, only the sleeping one
    // its wall time (a loaded machine may take seconds for what the others do).
    struct Case {
        const char* What;
        std::uint32_t CpuSeconds, CallSeconds;
        const char* Reason;
    };
    const Case cases[] = {
        {"crash", 600, 600, "the test helper crashed (signal 11)"},
        {"memory", 600, 600, "the test helper ran out of its memory limit (64 MB)"},
        {"spin", 1, 600, "the test helper took more than its 1 s of processor time"},
        {"sleep", 600, 1, "the test helper took longer than 1 s"},
        {"oversize", 600, 600, "the test helper ended (exit code 5)"},
    };
    TKHelperLimits limits;
    limits.MemoryBytes = 64u << 20;
    std::string why;
    const pid_t server = [&] {
        auto warm = service.Open(limits, why);
        return service.ServerPid();
    }();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        limits.CpuSeconds = c.CpuSeconds;
        limits.CallSeconds = c.CallSeconds;
        auto session = service.Open(limits, why);
        ASSERT_TRUE(session) << why;
        const pid_t worker = session->Pid();
        TKHelperMessage request = Request(c.What), reply;
        EXPECT_FALSE(session->Call(request, reply, why));
        EXPECT_EQ(why, c.Reason);
        // The session stays failed, with the same reason, and its worker is gone.
        request = Request("echo", "x");
        std::string later;
        EXPECT_FALSE(session->Call(request, reply, later));
        EXPECT_EQ(later, why);
        EXPECT_TRUE(Gone(worker));
        EXPECT_EQ(service.ServerPid(), server);
    }
    auto after = service.Open(limits, why);
    ASSERT_TRUE(after) << why;
    TKHelperMessage request = Request("echo", "still"), reply;
    ASSERT_TRUE(after->Call(request, reply, why)) << why;
    EXPECT_EQ(TKHelperReader(reply.Text).Str(), "still");
}

TEST(HelperProcess, ADroppedSessionsWorkerGoesAtOnceAndADeadServerIsStartedAgain) {
    TKHelperService service("zarn-test-helper", "the test helper");
    std::string why;
    auto session = service.Open(TKHelperLimits(), why);
    ASSERT_TRUE(session) << why;
    const pid_t worker = session->Pid();
    // A call in flight on another thread is what a loader abandons: the
    // session is dropped by its owner only after it returns, but the worker's
    // end never waits for the answer.
    session.reset();
    EXPECT_TRUE(Gone(worker));

    const pid_t server = service.ServerPid();
    ASSERT_GT(server, 0);
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    auto next = service.Open(TKHelperLimits(), why);
    ASSERT_TRUE(next) << why;
    EXPECT_NE(service.ServerPid(), server);
    TKHelperMessage request = Request("echo", "back"), reply;
    ASSERT_TRUE(next->Call(request, reply, why)) << why;
    EXPECT_EQ(TKHelperReader(reply.Text).Str(), "back");
}

// A server started by a thread that then ended died with it (the
// parent-death signal follows the thread), and so did the workers of every
// other thread: the server now outlives the thread whose Open started it.
TEST(HelperProcess, TheServerOutlivesTheThreadThatStartedIt) {
    TKHelperService service("zarn-test-helper", "the test helper");
    std::string why;
    std::unique_ptr<TKHelperSession> session;
    std::thread([&] { session = service.Open(TKHelperLimits(), why); }).join();
    ASSERT_TRUE(session) << why;
    const pid_t server = service.ServerPid();
    TKHelperMessage request = Request("echo", "later"), reply;
    ASSERT_TRUE(session->Call(request, reply, why)) << why;
    EXPECT_EQ(TKHelperReader(reply.Text).Str(), "later");
    EXPECT_EQ(::kill(server, 0), 0);
    auto next = service.Open(TKHelperLimits(), why);
    ASSERT_TRUE(next) << why;
    EXPECT_EQ(service.ServerPid(), server);
}

// The pids of Server's children (its workers and its spare).
std::vector<pid_t> Children(pid_t Server) {
    std::vector<pid_t> pids;
    std::FILE* f = std::fopen(("/proc/" + std::to_string(Server) + "/task/" + std::to_string(Server) + "/children").c_str(), "r");
    if (!f) return pids;
    long pid = 0;
    while (std::fscanf(f, "%ld", &pid) == 1) pids.push_back(pid_t(pid));
    std::fclose(f);
    return pids;
}

// The server forks each session's worker ahead (a spare that waits for its
// session): a session still gets the limits of its own Open, a worker of its
// own, and a spare that died before its session is no session's fault.
TEST(HelperProcess, EachSessionsWorkerIsForkedAheadYetHasItsOwnLimits) {
    TKHelperService service("zarn-test-helper", "the test helper");
    std::string why;
    TKHelperLimits small;
    small.MemoryBytes = 64u << 20;
    small.CpuSeconds = 3;
    std::vector<pid_t> workers;
    for (const TKHelperLimits& limits : {small, TKHelperLimits(), small}) {
        auto session = service.Open(limits, why);
        ASSERT_TRUE(session) << why;
        TKHelperMessage request = Request("limits"), reply;
        ASSERT_TRUE(session->Call(request, reply, why)) << why;
        TKHelperReader r(reply.Text);
        const std::uint64_t space = r.U64();
        EXPECT_GT(space, limits.MemoryBytes);
        EXPECT_LT(space, limits.MemoryBytes + (std::uint64_t(512) << 20));
        EXPECT_EQ(r.U64(), limits.CpuSeconds);
        workers.push_back(session->Pid());
    }
    EXPECT_NE(workers[0], workers[1]);
    EXPECT_NE(workers[1], workers[2]);
    EXPECT_NE(workers[0], workers[2]);

    // Every child of the server while no session is open is a spare: killed,
    // the next Open still gets a worker that answers. A closed session's
    // worker may still be listed as it ends, and be gone before the kill.
    const pid_t server = service.ServerPid();
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 400 && Children(server).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (pid_t spare : Children(server)) {
            const int killed = ::kill(spare, SIGKILL);
            ASSERT_TRUE(killed == 0 || errno == ESRCH) << std::strerror(errno);
            EXPECT_TRUE(Gone(spare));
        }
        auto session = service.Open(small, why);
        ASSERT_TRUE(session) << why;
        TKHelperMessage request = Request("echo", "after the spare"), reply;
        ASSERT_TRUE(session->Call(request, reply, why)) << why;
        EXPECT_EQ(TKHelperReader(reply.Text).Str(), "after the spare");
    }
    EXPECT_EQ(service.ServerPid(), server);
}

// An answer's blob is mapped without a copy only when the helper can no
// longer shrink it (a mapping cut short under the program ends it with
// SIGBUS), and only as far as it reaches.
TEST(HelperProcess, AnAnswersBlobIsMappedOnlyWhenSealedAndLongEnough) {
    TKHelperService service("zarn-test-helper", "the test helper");
    std::string why;
    auto session = service.Open(TKHelperLimits(), why);
    ASSERT_TRUE(session) << why;
    TKHelperWriter blob;
    blob.Str("blob").U64(1u << 20);
    TKHelperMessage request, reply;
    request.Text = blob.Text;
    ASSERT_TRUE(session->Call(request, reply, why)) << why;
    TKHelperBlobView view;
    ASSERT_TRUE(view.Map(reply.Fd, 1u << 20, why)) << why;
    EXPECT_EQ(static_cast<const unsigned char*>(view.Data())[1000], (unsigned char)(7000));
    EXPECT_EQ(::ftruncate(reply.Fd.Get(), 10), -1) << "a mapped blob cannot shrink";
    EXPECT_FALSE(view.Map(reply.Fd, (1u << 20) + 1, why)) << "more than the blob holds";
    EXPECT_EQ(view.Data(), nullptr);

    TKHelperFd loose(::memfd_create("loose", MFD_CLOEXEC));
    ASSERT_EQ(::ftruncate(loose.Get(), 4096), 0);
    EXPECT_FALSE(view.Map(loose, 4096, why));
    EXPECT_EQ(why, "the answer's data is not sealed");
    EXPECT_FALSE(view.Map(TKHelperFd(), 0, why));
}

// A text longer than a message (a Tidy input of a megabyte) travels in a
// memfd of its own, both ways; a short one in the message itself.
TEST(HelperProcess, TextsOfAnyLengthTravelBothWays) {
    TKHelperService service("zarn-test-helper", "the test helper");
    std::string why;
    auto session = service.Open(TKHelperLimits(), why);
    ASSERT_TRUE(session) << why;
    for (std::size_t size : {std::size_t(0), std::size_t(100), KHelperMaxText - 200, KHelperMaxText,
                             std::size_t(3) << 20}) {
        SCOPED_TRACE(size);
        std::string text(size, 'a');
        for (std::size_t i = 0; i < size; ++i) text[i] = char('a' + i % 23);
        TKHelperWriter w;
        w.Str("text");
        TKHelperMessage request, reply;
        ASSERT_TRUE(PutHelperText(w, request.Fd, text));
        EXPECT_EQ(request.Fd.Valid(), size > KHelperMaxText - 200);
        request.Text = std::move(w.Text);
        ASSERT_TRUE(session->Call(request, reply, why)) << why;
        TKHelperReader r(reply.Text);
        std::string back;
        ASSERT_TRUE(TakeHelperText(r, reply.Fd, text.size(), back));
        EXPECT_TRUE(r.AtEnd());
        EXPECT_EQ(back, std::string(text.rbegin(), text.rend()));
        if (size > 0) {
            TKHelperReader again(reply.Text);
            EXPECT_FALSE(TakeHelperText(again, reply.Fd, text.size() - 1, back)) << "longer than the limit";
        }
    }
    // A text said to be in a descriptor that is not there, or shorter than it says.
    TKHelperWriter claim;
    claim.U32(1).U64(100);
    std::string out;
    TKHelperReader none(claim.Text);
    EXPECT_FALSE(TakeHelperText(none, TKHelperFd(), 1000, out));
    TKHelperFd shorter(::memfd_create("short", MFD_CLOEXEC));
    ASSERT_EQ(::ftruncate(shorter.Get(), 99), 0);
    TKHelperReader cut(claim.Text);
    EXPECT_FALSE(TakeHelperText(cut, shorter, 1000, out));
}

// The echo's count of calls and the worker's pid.
std::pair<std::uint32_t, pid_t> Echo(TKHelperSession& Session) {
    TKHelperMessage request = Request("echo", "x"), reply;
    std::string why;
    EXPECT_TRUE(Session.Call(request, reply, why)) << why;
    TKHelperReader r(reply.Text);
    r.Str();
    r.U32();
    const std::uint32_t calls = r.U32();
    return {calls, pid_t(r.U32())};
}

// A worker released after a file that ended well serves the next file of the
// same limits, with nothing of the last file kept and every bound started
// again: the processor time beyond what it used, the address space beyond
// what it holds. One that kept too much, a session that failed and a helper
// without a Reset are never reused.
TEST(HelperProcess, AReleasedWorkerServesTheNextFileWithLimitsOfItsOwn) {
    TKHelperService service("zarn-test-helper", "the test helper");
    std::string why;
    TKHelperLimits limits;
    limits.MemoryBytes = 256u << 20;
    limits.CpuSeconds = 3;
    auto first = service.Open(limits, why);
    ASSERT_TRUE(first) << why;
    EXPECT_FALSE(first->Reused());
    const pid_t worker = first->Pid();
    EXPECT_EQ(Echo(*first).first, 1u);
    TKHelperMessage request = Request("burn"), reply;
    ASSERT_TRUE(first->Call(request, reply, why)) << why;
    service.Release(std::move(first));

    auto second = service.Open(limits, why);
    ASSERT_TRUE(second) << why;
    EXPECT_TRUE(second->Reused());
    EXPECT_EQ(second->Pid(), worker);
    EXPECT_EQ(Echo(*second).first, 1u) << "the worker forgot the last file";
    request = Request("limits");
    ASSERT_TRUE(second->Call(request, reply, why)) << why;
    TKHelperReader r(reply.Text);
    const std::uint64_t space = r.U64();
    EXPECT_GT(space, limits.MemoryBytes);
    EXPECT_LT(space, limits.MemoryBytes + (std::uint64_t(512) << 20));
    EXPECT_GE(r.U64(), 2u + limits.CpuSeconds) << "the last file's processor time is not this one's";

    // Other limits take another worker; the idle one stays for its own.
    TKHelperLimits other = limits;
    other.CpuSeconds = 4;
    service.Release(std::move(second));
    auto third = service.Open(other, why);
    ASSERT_TRUE(third) << why;
    EXPECT_NE(third->Pid(), worker);
    third.reset();

    // A file that leaves more behind than a worker may keep ends its reuse.
    auto leaking = service.Open(limits, why);
    ASSERT_TRUE(leaking) << why;
    EXPECT_EQ(leaking->Pid(), worker);
    TKHelperWriter keep;
    keep.Str("keep").U64(KHelperReuseSlack + (8u << 20));
    request = TKHelperMessage();
    request.Text = keep.Text;
    ASSERT_TRUE(leaking->Call(request, reply, why)) << why;
    service.Release(std::move(leaking));
    auto fresh = service.Open(limits, why);
    ASSERT_TRUE(fresh) << why;
    EXPECT_NE(fresh->Pid(), worker);
    EXPECT_FALSE(fresh->Reused());
    EXPECT_TRUE(Gone(worker));

    // A failed session is not kept.
    const pid_t crashed = fresh->Pid();
    request = Request("crash");
    EXPECT_FALSE(fresh->Call(request, reply, why));
    service.Release(std::move(fresh));
    auto after = service.Open(limits, why);
    ASSERT_TRUE(after) << why;
    EXPECT_NE(after->Pid(), crashed);
    EXPECT_FALSE(after->Reused());
    EXPECT_EQ(Echo(*after).first, 1u);
}

// A program started under a processor-time limit of its own (a test runner's,
// a shell's ulimit) passes it on to the helper, which cannot raise it: the
// worker takes the lower limit and serves, where asking for its own ended it
// before its first answer. The part under the limit runs in a fresh process
// of this binary (ZARN_TEST_LOW_CPU_LIMIT set): the limit stays its own, and
// it starts the helper's server itself.
TEST(HelperProcess, AWorkerServesUnderAHardLimitLowerThanItsOwn) {
    if (std::getenv("ZARN_TEST_LOW_CPU_LIMIT")) {
        TKHelperService service("zarn-test-helper", "the test helper");
        std::string why;
        auto session = service.Open(TKHelperLimits(), why);
        ASSERT_TRUE(session) << why;
        TKHelperMessage request = Request("limits"), reply;
        ASSERT_TRUE(session->Call(request, reply, why)) << why;
        TKHelperReader r(reply.Text);
        r.U64();
        EXPECT_EQ(r.U64(), TKHelperLimits().CpuSeconds) << "the worker's own limit, below the one it inherited";
        return;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Below what a reusable worker's life asks (its files' seconds times
        // the files it may serve).
        const rlimit cpu{60, 60};
        if (::setrlimit(RLIMIT_CPU, &cpu) != 0) ::_exit(126);
        ::setenv("ZARN_TEST_LOW_CPU_LIMIT", "1", 1);
        const char* args[] = {"zarn_utils_tests", "--gtest_filter=HelperProcess.AWorkerServesUnderAHardLimitLowerThanItsOwn",
                              nullptr};
        ::execv("/proc/self/exe", const_cast<char* const*>(args));
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the run under the lower limit failed (its output above)";
}

TEST(HelperProcess, AHelperWithoutAResetNeverReusesAWorker) {
    ::setenv("ZARN_TEST_HELPER_NO_RESET", "1", 1);
    TKHelperService service("zarn-test-helper", "the test helper");
    std::string why;
    auto first = service.Open(TKHelperLimits(), why);
    ::unsetenv("ZARN_TEST_HELPER_NO_RESET");
    ASSERT_TRUE(first) << why;
    const pid_t worker = first->Pid();
    EXPECT_EQ(Echo(*first).first, 1u);
    service.Release(std::move(first));
    auto second = service.Open(TKHelperLimits(), why);
    ASSERT_TRUE(second) << why;
    EXPECT_NE(second->Pid(), worker);
    EXPECT_FALSE(second->Reused());
    EXPECT_EQ(Echo(*second).first, 1u);
    EXPECT_TRUE(Gone(worker));
}

TEST(HelperProcess, AMissingExecutableIsAReasonNotAFault) {
    TKHelperService service("zarn-no-such-helper", "the missing helper");
    std::string why;
    EXPECT_FALSE(service.Open(TKHelperLimits(), why));
    EXPECT_NE(why.find("the missing helper is not available"), std::string::npos) << why;
}

TEST(HelperProcess, FieldsReadPastTheirEndFailAndStayFailed) {
    TKHelperWriter w;
    w.U32(7).Str("abc").U64(1ull << 40);
    TKHelperReader r(w.Text);
    EXPECT_EQ(r.U32(), 7u);
    EXPECT_EQ(r.Str(), "abc");
    EXPECT_EQ(r.U64(), 1ull << 40);
    EXPECT_TRUE(r.AtEnd());
    std::string lying;
    lying.append("\xff\xff\xff\x7f", 4).append("ab");  // a string longer than what is left
    TKHelperReader bad(lying);
    EXPECT_EQ(bad.Str(), "");
    EXPECT_FALSE(bad.Ok());
    EXPECT_EQ(bad.U32(), 0u);
    EXPECT_FALSE(bad.Ok());
}

}  // namespace
}  // namespace zarn
