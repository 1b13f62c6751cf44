// The task that runs media work beside the frame: nothing before the answer, the
// answer once, a superseded or abandoned answer never.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/media/MediaProbe.h"

namespace zarn::media {
namespace {

// Work the test lets go of: each call waits until Open.
class MediaTaskGate {
public:
    std::string Pass(const std::string& Answer) {
        std::unique_lock<std::mutex> lock(FLock);
        FWake.wait(lock, [this] { return FOpen; });
        return Answer;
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

}  // namespace
}  // namespace zarn::media
