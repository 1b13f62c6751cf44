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
    ASSERT_TRUE(WaitForMediaWork(60));  // a generous limit only guards a hang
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
    ASSERT_TRUE(WaitForMediaWork(60));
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
    ASSERT_TRUE(WaitForMediaWork(60));
    EXPECT_FALSE(ran->load());
    for (auto& task : busy) EXPECT_EQ(task->Take().value_or(""), "busy");
}

}  // namespace
}  // namespace zarn::media
