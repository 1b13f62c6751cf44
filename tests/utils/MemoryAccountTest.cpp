// The program's memory account and the guard every thread beside the frame
// runs its work through.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../support/MemoryBudget.h"
#include "utils/Errors.h"
#include "utils/MemoryAccount.h"
#include "utils/ThreadGuard.h"

namespace zarn {
namespace {

// A budget of Room bytes above what the process holds now, put back after.
class MemoryAccountTest : public ::testing::Test {
protected:
    void Room(std::uint64_t Bytes) {
        FBudget.emplace(Bytes);
        FBase = FBudget->Base();
    }
    std::optional<test::TKMemoryBudget> FBudget;
    std::uint64_t FBase = 0;
};

TEST_F(MemoryAccountTest, TakesWhileThereIsRoomAndGrantsGiveBackWhatTheyHold) {
    TKMemoryAccount& account = TKMemoryAccount::Program();
    Room(1000);
    EXPECT_TRUE(account.Take(600));
    EXPECT_FALSE(account.Take(401));  // nothing taken
    EXPECT_EQ(account.Held(), FBase + 600);
    EXPECT_TRUE(account.Take(400));
    EXPECT_EQ(account.Room(), 0u);
    account.Give(1000);
    {
        TKMemoryGrant grant;
        EXPECT_TRUE(grant.Resize(700));
        EXPECT_FALSE(grant.Grow(301));
        EXPECT_EQ(grant.Bytes(), 700u);
        EXPECT_TRUE(grant.Resize(200));  // shrinking always works
        EXPECT_EQ(account.Held(), FBase + 200);
        TKMemoryGrant moved(std::move(grant));
        EXPECT_EQ(grant.Bytes(), 0u);
        EXPECT_EQ(moved.Bytes(), 200u);
        // Forced past the budget: the room reads as none, not as a wrapped number.
        moved.ForceResize(1500);
        EXPECT_EQ(account.Room(), 0u);
        EXPECT_FALSE(account.Take(1));
    }
    EXPECT_EQ(account.Held(), FBase);
    EXPECT_NE(MemoryAccountRefusal(std::uint64_t{3} << 20).find("3 MB, more than the 0 MB left of the program's"),
              std::string::npos)
        << MemoryAccountRefusal(std::uint64_t{3} << 20);
}

// Eight threads take and give as spreads and queues do, all at once: the
// account never passes its budget, and is back where it began at the end.
TEST_F(MemoryAccountTest, ThreadsTakingTogetherNeverPassTheBudget) {
    TKMemoryAccount& account = TKMemoryAccount::Program();
    Room(64 * 1000);
    std::atomic<bool> passed{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            std::vector<TKMemoryGrant> held;
            for (int i = 0; i < 20000; ++i) {
                TKMemoryGrant grant;
                if (grant.Resize(1000)) held.push_back(std::move(grant));
                if (account.Held() > FBase + 64 * 1000) passed = true;
                if (held.size() > 10) held.erase(held.begin());
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(passed);
    EXPECT_EQ(account.Held(), FBase);
}

TEST(ThreadGuardTest, AFailureOfAThreadsWorkIsLoggedAndHandedToItsOwner) {
    struct TKCase {
        const char* Name;
        void (*Throw)();
        const char* Text;
    } cases[] = {
        {"no memory", [] { throw std::bad_alloc(); }, "out of memory"},
        {"an error", [] { throw EKError("no room for the body"); }, "no room for the body"},
        {"anything", [] { throw 42; }, "unknown failure"},
    };
    static std::vector<std::string> logged;
    SetThreadFailureLog([](const char* Where, const char* What) { logged.push_back(std::string(Where) + ": " + What); });
    for (const TKCase& c : cases) {
        SCOPED_TRACE(c.Name);
        logged.clear();
        std::string failed;
        // On a thread of its own: without the guard the exception would end the test program.
        std::thread([&] { RunGuarded("test work", c.Throw, [&](const char* What) { failed = What; }); }).join();
        EXPECT_EQ(failed, c.Text);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0], std::string("test work: ") + c.Text);
    }
    // A handler that fails in turn is dropped, not raised.
    std::thread([] { RunGuarded("test work", [] { throw 1; }, [](const char*) { throw std::bad_alloc(); }); }).join();
    // Work that succeeds calls neither.
    logged.clear();
    bool ran = false;
    RunGuarded("test work", [&] { ran = true; }, [](const char*) { ADD_FAILURE(); });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(logged.empty());
    SetThreadFailureLog(nullptr);
}

}  // namespace
}  // namespace zarn
