// The HTTP request launcher held at each point where a request could be left
// waiting for ever: a thread that cannot be made while the last running
// request ends, while one of several ends, after the launcher went to sleep;
// a request cancelled while its thread is being made; a launcher that cannot
// be made; a request thread that finds no memory even to say so.
//
// Story: under an address-space limit 1 of 100 HTTP (Network Get) requests
// never ended while the program ran on. The launcher's threads are made here
// by the test (SetHttpThreadMaker), which can refuse them or run something
// in the middle of a make, and running requests are held at their end
// (SetHttpJobEndHook). The requests are of a scheme the client refuses
// ("ftp:"), so that one that had a thread ends at once with "Unsupported
// protocol: ftp", and one that had none says "no thread for the request".
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "../../../support/Patience.h"
#include "StarvedAllocations.h"
#include "platform/net/HttpClient.h"

namespace zarn::test {
namespace {

constexpr const char* KRan = "Unsupported protocol: ftp";
constexpr const char* KNoThread = "no thread for the request: Resource temporarily unavailable";

// What the test does to the launcher, under Lock.
struct TKHeld {
    std::mutex Lock;
    std::condition_variable Changed;
    int RefuseMakes = 0;                // the next makes to refuse
    std::function<void()> DuringMake;   // run once inside the next make
    std::function<void()> AtWait;       // run once when the launcher next sleeps
    bool StarveNext = false;            // the next thread made finds no memory
    int Waits = 0;                      // the launcher's sleeps until an end
    bool HoldEnds = true;               // request threads stop at their end
    int Passes = 0;                     // held ends let through
    int AtEnd = 0;                      // threads that reached their end
};
TKHeld* GHeld = nullptr;

void Maker(std::function<void()> Run) {
    std::function<void()> during;
    bool refuse = false, starve = false;
    {
        std::lock_guard<std::mutex> lock(GHeld->Lock);
        during = std::exchange(GHeld->DuringMake, nullptr);
        refuse = GHeld->RefuseMakes > 0;
        if (refuse) --GHeld->RefuseMakes;
        starve = !refuse && std::exchange(GHeld->StarveNext, false);
    }
    if (during) during();
    if (refuse) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread([Run = std::move(Run), starve] {
        StarveThisThread(starve);
        Run();
        StarveThisThread(false);
    }).detach();
}

void AtWait() {
    std::function<void()> at;
    {
        std::lock_guard<std::mutex> lock(GHeld->Lock);
        ++GHeld->Waits;
        at = std::exchange(GHeld->AtWait, nullptr);
    }
    GHeld->Changed.notify_all();
    if (at) at();
}

void AtEnd() {
    std::unique_lock<std::mutex> lock(GHeld->Lock);
    ++GHeld->AtEnd;
    GHeld->Changed.notify_all();
    GHeld->Changed.wait(lock, [] { return !GHeld->HoldEnds || GHeld->Passes > 0; });
    if (GHeld->HoldEnds) --GHeld->Passes;
}

// Waits for what is bound to happen; false after the tests' patience (a hang).
template <typename TDone>
bool Await(TDone&& Done) {
    const auto until = std::chrono::steady_clock::now() + KTestPatience;
    while (!Done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::unique_ptr<TKHttpClientJob> Request() {
    TKHttpClientRequest request;
    request.Url = "ftp://launcher.invalid/a-request-of-its-own";
    return std::make_unique<TKHttpClientJob>(std::move(request));
}

std::string StatusOf(TKHttpClientJob& Job) {
    TKHttpClientResult result;
    return Job.TakeResult(result) ? result.Status : "(no result)";
}

class HttpLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The launcher itself is made by the first request of the process,
        // with the library's own threads.
        auto first = Request();
        ASSERT_TRUE(Await([&] { return first->Finished(); }));
        first.reset();
        ASSERT_TRUE(Await([] { return RetiredHttpJobCount() == 0; }));
        GHeld = new TKHeld;
        SetHttpThreadMaker(&Maker);
        SetHttpLaunchWaitHook(&AtWait);
        SetHttpJobEndHook(&AtEnd);
    }
    void TearDown() override {
        {
            std::lock_guard<std::mutex> lock(GHeld->Lock);
            GHeld->HoldEnds = false;
        }
        GHeld->Changed.notify_all();
        Jobs.clear();
        JoinRetiredHttpJobs();
        SetHttpThreadMaker(nullptr);
        SetHttpLaunchWaitHook(nullptr);
        SetHttpJobEndHook(nullptr);
        delete std::exchange(GHeld, nullptr);
    }
    // Count requests running, each held at its end.
    void Running(int Count) {
        for (int i = 0; i < Count; ++i) Jobs.push_back(Request());
        ASSERT_TRUE(Await([&] {
            std::lock_guard<std::mutex> lock(GHeld->Lock);
            return GHeld->AtEnd == Count;
        }));
    }
    // Lets one held request end, and waits until it has: Running requests
    // are left (the one being made counts).
    static void EndOne(int Running) {
        {
            std::lock_guard<std::mutex> lock(GHeld->Lock);
            ++GHeld->Passes;
        }
        GHeld->Changed.notify_all();
        ASSERT_TRUE(Await([&] { return RunningHttpJobCount() == Running; }));
    }
    // Waits until Job has ended or the launcher sleeps waiting for an end.
    static bool EndedOrWaiting(TKHttpClientJob& Job) {
        return Await([&] {
            std::lock_guard<std::mutex> lock(GHeld->Lock);
            return Job.Finished() || GHeld->Waits > 0;
        });
    }
    static int Waits() {
        std::lock_guard<std::mutex> lock(GHeld->Lock);
        return GHeld->Waits;
    }
    std::vector<std::unique_ptr<TKHttpClientJob>> Jobs;
};

// A thread that cannot be made is made once a running request has ended,
// however that end meets the launcher: during the make (the room it freed is
// there to take), or after the launcher went to sleep. Only where none runs
// does the request fail, with the reason.
TEST_F(HttpLaunchTest, ARequestWithoutAThreadRunsOnceAnotherEndsAndFailsOnlyWhenNoneRuns) {
    struct TKCase {
        const char* Name;
        int Running;       // requests held at their end before
        bool EndDuring;    // one of them ends while the thread is being made
        bool EndAtWait;    // one of them ends once the launcher sleeps
        const char* Status;
        int Waits;         // the launcher's sleeps until an end
    };
    const TKCase cases[] = {
        {"the last running request ends during the make", 1, true, false, KRan, 0},
        {"one of two running requests ends during the make", 2, true, false, KRan, 0},
        {"a running request ends after the launcher went to sleep", 1, false, true, KRan, 1},
        {"none runs", 0, false, false, KNoThread, 0},
    };
    for (const TKCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TearDown();
        SetUp();
        Running(c.Running);
        {
            std::lock_guard<std::mutex> lock(GHeld->Lock);
            GHeld->RefuseMakes = 1;
            // Inside the make the request being made counts as running.
            if (c.EndDuring) GHeld->DuringMake = [&] { EndOne(c.Running); };
            if (c.EndAtWait) GHeld->AtWait = [&] { EndOne(c.Running - 1); };
        }
        Jobs.push_back(Request());
        TKHttpClientJob& job = *Jobs.back();
        ASSERT_TRUE(EndedOrWaiting(job));
        if (c.EndAtWait) ASSERT_TRUE(Await([&] { return job.Finished(); }));
        EXPECT_TRUE(job.Finished()) << "the request waits for an end that came before";
        EXPECT_EQ(Waits(), c.Waits);
        if (job.Finished()) EXPECT_EQ(StatusOf(job), c.Status);
    }
}

// A request cancelled (its node deleted) while its thread could not be made
// ends at once, without waiting for another request to end.
TEST_F(HttpLaunchTest, ARequestCancelledWhileItsThreadIsMadeEndsWithoutWaiting) {
    Running(1);
    std::mutex lock;
    std::condition_variable made;
    TKHttpClientJob* cancelled = nullptr;
    {
        std::lock_guard<std::mutex> held(GHeld->Lock);
        GHeld->RefuseMakes = 1;
        GHeld->DuringMake = [&] {
            std::unique_lock<std::mutex> wait(lock);
            made.wait(wait, [&] { return cancelled != nullptr; });
            cancelled->Cancel();
        };
    }
    Jobs.push_back(Request());
    {
        std::lock_guard<std::mutex> held(lock);
        cancelled = Jobs.back().get();
    }
    made.notify_all();
    ASSERT_TRUE(EndedOrWaiting(*cancelled));
    EXPECT_TRUE(cancelled->Done());
    EXPECT_EQ(Waits(), 0);
    EXPECT_EQ(RunningHttpJobCount(), 1);
}

// A request thread that finds no memory at all, not even for the text of its
// failure, still ends its request, saying so: the failure's own text once
// raised std::bad_alloc in turn, and the request never ended.
TEST_F(HttpLaunchTest, ARequestWhoseThreadFindsNoMemoryStillEnds) {
    {
        std::lock_guard<std::mutex> lock(GHeld->Lock);
        GHeld->StarveNext = true;
    }
    Jobs.push_back(Request());
    TKHttpClientJob& job = *Jobs.back();
    // Past its report: whatever it reported is there.
    ASSERT_TRUE(Await([&] {
        std::lock_guard<std::mutex> lock(GHeld->Lock);
        return GHeld->AtEnd == 1;
    }));
    ASSERT_TRUE(job.Finished()) << "the request's thread ended and its request did not";
    TKHttpClientResult result;
    ASSERT_TRUE(job.TakeResult(result));
    EXPECT_TRUE(result.NoMemory);
    EXPECT_EQ(result.Status, "request failed: out of memory");
}

// A launcher that cannot be made (the first request of a process whose
// threads are all taken) leaves no request behind: the request fails with the
// reason, the caller gets no exception, and the next request makes the
// launcher. In a fresh process (the thread-safe death-test style), so that no
// launcher was made before.
// The first request with no thread to be had, then the next with threads:
// 0 when the first failed with the reason and the second ran.
int FirstRequestsOfAProcess() {
    SetHttpThreadMaker([](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    std::string first = "(raised)";
    std::string second = "(raised)";
    try {
        auto job = Request();
        first = job->Finished() ? StatusOf(*job) : "(waiting)";
    } catch (...) {
    }
    SetHttpThreadMaker(nullptr);
    auto job = Request();
    if (Await([&] { return job->Finished(); })) second = StatusOf(*job);
    std::fprintf(stderr, "first '%s', second '%s'\n", first.c_str(), second.c_str());
    return first == KNoThread && second == KRan ? 0 : 1;
}

TEST(HttpLaunchFirstTest, ALauncherThatCannotBeMadeFailsItsRequestAndTheNextTriesAgain) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(FirstRequestsOfAProcess()), ::testing::ExitedWithCode(0),
                "first 'no thread for the request: Resource temporarily unavailable', "
                "second 'Unsupported protocol: ftp'");
}

}  // namespace
}  // namespace zarn::test
