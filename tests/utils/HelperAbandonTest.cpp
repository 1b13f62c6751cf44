// Abandoning a helper call from another thread (utils/HelperAbandon.h) on
// zarn-test-helper: a call whose worker sleeps for ever ends as soon as its
// work is abandoned, and work abandoned before it reached a worker never
// starts one.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>
#include <thread>

#include "utils/HelperAbandon.h"
#include "utils/HelperProcess.h"

namespace zarn {
namespace {

TEST(HelperAbandon, AnAbandonedCallEndsAtOnceAndLaterWorkStartsNoWorker) {
    TKHelperService service("zarn-test-helper", "the test helper");
    TKHelperLimits limits;
    // The hang guard: a call the abandon did not end fails only after this.
    limits.CallSeconds = 300;
    std::string why;
    std::unique_ptr<TKHelperSession> session = service.Open(limits, why);
    ASSERT_TRUE(session) << why;
    TKHelperAbandon abandon;
    ASSERT_TRUE(abandon.Attach(*session));
    bool answered = true;
    std::string reason;
    std::thread caller([&] {
        TKHelperWriter w;
        w.Str("sleep");
        TKHelperMessage request, reply;
        request.Text = std::move(w.Text);
        answered = session->Call(request, reply, reason);
    });
    abandon.Abandon();
    caller.join();
    abandon.Detach();
    EXPECT_FALSE(answered);
    EXPECT_THAT(reason, ::testing::Not(::testing::HasSubstr("took longer")));
    EXPECT_TRUE(abandon.Abandoned());
    // Abandoned before it reaches its worker: the work gives up.
    std::unique_ptr<TKHelperSession> later = service.Open(limits, why);
    ASSERT_TRUE(later) << why;
    EXPECT_FALSE(abandon.Attach(*later));
    abandon.Abandon();  // again, with nothing attached: nothing happens
    // A token nobody abandons lets its work through.
    TKHelperAbandon kept;
    EXPECT_TRUE(kept.Attach(*later));
    kept.Detach();
    EXPECT_FALSE(kept.Abandoned());
}

}  // namespace
}  // namespace zarn
