#include "core/runtime/MainThreadPost.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "../LogCapture.h"
#include "utils/Errors.h"

namespace zarn {
namespace {

TEST(MainThreadPostTest, DrainRunsEveryPostInOrderOnTheDrainingThread) {
    TKLogCapture log;
    std::vector<std::string> calls;
    const auto drainer = std::this_thread::get_id();
    std::thread worker([&] {
        MainThreadPost([&] { calls.push_back("first"); });
        MainThreadPost([] { throw EKError("broken report"); });
        MainThreadPost([&] {
            EXPECT_EQ(std::this_thread::get_id(), drainer);
            calls.push_back("second");
            // Posted while draining: waits for the next drain, so that a
            // thread posting as fast as the drain runs cannot hold it.
            MainThreadPost([&] { calls.push_back("third"); });
        });
    });
    worker.join();
    EXPECT_EQ(PostedCount(), 3u);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(DrainPosted(), 3u);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(log.Has(cmlWarning, "posted call: unexpected error: broken report"));
    EXPECT_EQ(DrainPosted(), 1u);
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_EQ(DrainPosted(), 0u);
}

std::int32_t GWakes = 0;
void CountWake() { ++GWakes; }

TEST(MainThreadPostTest, WakerHearsOfEveryPost) {
    GWakes = 0;
    SetPostWaker(&CountWake);
    MainThreadPost([] {});
    MainThreadPost([] {});
    SetPostWaker(nullptr);
    MainThreadPost([] {});
    EXPECT_EQ(GWakes, 2);
    EXPECT_EQ(DrainPosted(), 3u);
}

}  // namespace
}  // namespace zarn
