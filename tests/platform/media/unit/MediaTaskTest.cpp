// The task that runs media work beside the frame: nothing before the answer, the
// answer once, a superseded or abandoned answer never.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/media/MediaProbe.h"
#include "../../../support/Patience.h"

namespace zarn::media {
namespace {

// Work the test lets go of: each call waits until Open.
class MediaTaskGate {
public:
    std::string Pass(const std::string& Answer) {
        std::unique_lock<std::mutex> lock(FLock);
        ++FArrived;
        FWake.notify_all();
        FWake.wait(lock, [this] { return FOpen; });
        return Answer;
    }
    // Waits until Count works wait at the gate (a generous limit only guards a hang).
    bool WaitArrived(int Count) {
        std::unique_lock<std::mutex> lock(FLock);
        return FWake.wait_for(lock, std::chrono::seconds(60), [&] { return FArrived >= Count; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(FLock);
        FOpen = true;
        FWake.notify_all();
    }

private:
    std::mutex FLock;
    std::condition_variable FWake;
    bool FOpen = false;
    int FArrived = 0;
};

TEST(MediaTaskTest, TheAnswerComesOnceAfterTheWorkAndOnlyTheNewestCounts) {
    auto gate = std::make_shared<MediaTaskGate>();
    TKMediaTask<std::string> task;
    EXPECT_FALSE(task.Pending());
    task.Start([gate] { return gate->Pass("old"); });
    task.Start([gate] { return gate->Pass("new"); });
    EXPECT_TRUE(task.Pending());
    EXPECT_FALSE(task.Take());  // the work is held
    gate->Open();
    ASSERT_TRUE(WaitForMediaWork(double(zarn::test::KTestPatience.count())));  // a generous limit only guards a hang
    const std::optional<std::string> answer = task.Take();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "new");
    EXPECT_FALSE(task.Pending());
    EXPECT_FALSE(task.Take());
}

TEST(MediaTaskTest, AnAbandonedOrThrowingWorkEndsOnItsOwn) {
    auto gate = std::make_shared<MediaTaskGate>();
    {
        TKMediaTask<std::string> task;
        task.Start([gate] { return gate->Pass("gone"); });
    }  // the task goes while its work is held
    TKMediaTask<std::string> throwing;
    throwing.Start([]() -> std::string { throw std::runtime_error("bad file"); });
    gate->Open();
    ASSERT_TRUE(WaitForMediaWork(double(zarn::test::KTestPatience.count())));
    const std::optional<std::string> answer = throwing.Take();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "");  // an empty answer
}

// Work a superseded read left in the queue (every worker busy with a damaged file,
// say) is dropped unrun: nobody wants its answer any more.
TEST(MediaTaskTest, WorkThatWaitsForAWorkerAndIsAbandonedNeverRuns) {
    auto gate = std::make_shared<MediaTaskGate>();
    std::vector<std::unique_ptr<TKMediaTask<std::string>>> busy;
    for (int i = 0; i < kMediaWorkerLimit; ++i) {
        busy.push_back(std::make_unique<TKMediaTask<std::string>>());
        busy.back()->Start([gate] { return gate->Pass("busy"); });
    }
    ASSERT_TRUE(gate->WaitArrived(kMediaWorkerLimit));
    auto ran = std::make_shared<std::atomic<bool>>(false);
    {
        TKMediaTask<std::string> waiting;
        waiting.Start([ran] {
            ran->store(true);
            return std::string("late");
        });
    }
    gate->Open();
    ASSERT_TRUE(WaitForMediaWork(double(zarn::test::KTestPatience.count())));
    EXPECT_FALSE(ran->load());
    for (auto& task : busy) EXPECT_EQ(task->Take().value_or(""), "busy");
}

// Probes that wait on their files until the test opens them, or until their work is
// called off. A good file's probe answers at once.
class HeldProbes {
public:
    HeldProbes() {
        SetMediaProbe([this](const std::string& Uri) { return Probe(Uri); });
    }
    ~HeldProbes() {
        {
            std::lock_guard<std::mutex> lock(FLock);
            FOpen = true;
            FChanged.notify_all();
        }
        WaitForMediaWork(double(zarn::test::KTestPatience.count()));
        SetMediaProbe({});
    }
    HeldProbes(const HeldProbes&) = delete;
    HeldProbes& operator=(const HeldProbes&) = delete;
    // Waits until Done holds (a generous limit only guards a hang).
    template <typename F>
    bool WaitUntil(F Done) {
        std::unique_lock<std::mutex> lock(FLock);
        return FChanged.wait_for(lock, std::chrono::seconds(20), [&] { return Done(*this); });
    }
    int Held = 0, Stopped = 0, Good = 0;  // under FLock (WaitUntil's Done runs under it)
    bool FOpen = false;

private:
    TKMediaFacts Probe(const std::string& Uri) {
        TKMediaFacts facts;
        facts.Result = VFW_E_NOT_FOUND;
        if (Uri == "file:///good.avi") {
            std::lock_guard<std::mutex> lock(FLock);
            ++Good;
            FChanged.notify_all();
            facts.Result = S_OK;
            return facts;
        }
        bool stopped = false;
        // Hung before the test's lock is taken: its stop takes that lock.
        const TKMediaStopHook hook([this, &stopped] {
            std::lock_guard<std::mutex> lock(FLock);
            stopped = true;
            FChanged.notify_all();
        });
        std::unique_lock<std::mutex> lock(FLock);
        ++Held;
        FChanged.notify_all();
        if (!hook.CalledOff()) FChanged.wait(lock, [&] { return FOpen || stopped; });
        if (stopped) ++Stopped;
        FChanged.notify_all();
        return facts;
    }
    std::mutex FLock;
    std::condition_variable FChanged;
};

// A damaged file can hold its probe to the probe's limit (30 s). A user who typed a
// few such names in a row left every worker on a probe nobody wanted, and the next
// good file's probe waited behind them. Abandoned, a waiting probe is called off and
// frees its worker at once: the good probe answers while the test still holds the
// abandoned ones' files shut.
TEST(MediaTaskTest, AnAbandonedProbeStillWaitingIsCalledOffAndFreesItsWorker) {
    HeldProbes probes;
    std::vector<std::unique_ptr<TKMediaTask<TKMediaFacts>>> damaged;
    for (int i = 0; i < kMediaWorkerLimit; ++i) {
        damaged.push_back(std::make_unique<TKMediaTask<TKMediaFacts>>());
        const std::string uri = "file:///damaged" + std::to_string(i) + ".mp4";
        damaged.back()->Start([uri] { return ProbeMediaUri(uri); });
    }
    ASSERT_TRUE(probes.WaitUntil([](const HeldProbes& P) { return P.Held == kMediaWorkerLimit; }));
    // A name changed again, a node deleted, a task superseded: each calls its probe off.
    damaged[0]->Abandon();
    damaged[1].reset();
    damaged[2]->Start([] { return TKMediaFacts(); });
    damaged[3]->Abandon();
    TKMediaTask<TKMediaFacts> good;
    good.Start([] { return ProbeMediaUri("file:///good.avi"); });
    ASSERT_TRUE(probes.WaitUntil([](const HeldProbes& P) { return P.Good == 1; }));
    ASSERT_TRUE(WaitForMediaWork(double(zarn::test::KTestPatience.count())));
    EXPECT_FALSE(probes.FOpen);  // nothing but the calling off let the held probes go
    EXPECT_EQ(probes.Stopped, kMediaWorkerLimit);
    const std::optional<TKMediaFacts> facts = good.Take();
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->Result, S_OK);
}

// A stop hung on work that was called off before the hook came never runs: the wait
// is skipped instead. Outside media work a hook never fires.
TEST(MediaTaskTest, AStopHookKnowsWorkCalledOffBeforeItAndIsInertOutsideMediaWork) {
    const TKMediaStopHook outside([] { ADD_FAILURE() << "a stop outside media work ran"; });
    EXPECT_FALSE(outside.CalledOff());
    EXPECT_FALSE(MediaWorkCalledOff());
    auto gate = std::make_shared<MediaTaskGate>();
    auto seen = std::make_shared<std::atomic<int>>(0);
    {
        TKMediaTask<std::string> task;
        task.Start([gate, seen] {
            gate->Pass("");  // the task goes meanwhile
            const TKMediaStopHook late([] { ADD_FAILURE() << "a stop hung after the calling off ran"; });
            seen->store(late.CalledOff() && MediaWorkCalledOff() ? 1 : -1);
            return std::string();
        });
        ASSERT_TRUE(gate->WaitArrived(1));
    }
    gate->Open();
    ASSERT_TRUE(WaitForMediaWork(double(zarn::test::KTestPatience.count())));
    EXPECT_EQ(seen->load(), 1);
}

}  // namespace
}  // namespace zarn::media
