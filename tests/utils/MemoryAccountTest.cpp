// The program's memory account and the guard every thread beside the frame
// runs its work through.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

// "need 4096 MB, more than the 4096 MB left": both figures were rounded to
// the nearest megabyte. The need is rounded up and the room down (tenths
// below 10 MB), so a refusal never reads as if the room were enough.
TEST_F(MemoryAccountTest, ARefusalNeverShowsANeedThatTheRoomLeftWouldHold) {
    constexpr std::uint64_t MB = 1 << 20;
    struct TKCase {
        std::uint64_t Need, Room;
        const char* Text;
    } cases[] = {
        {4096 * MB + 1000, 4096 * MB - 1000, "4097 MB, more than the 4095 MB left of the program's memory account of"},
        {10 * MB + 1, 10 * MB - 1, "11 MB, more than the 9.9 MB left"},
        {MB / 4, MB / 5, "0.3 MB, more than the 0.1 MB left"},
        {3 * MB, 1, "3 MB, more than the 0 MB left"},
    };
    for (const TKCase& c : cases) {
        Room(c.Room);
        const std::string text = MemoryAccountRefusal(c.Need);
        EXPECT_EQ(text.rfind(c.Text, 0), 0u) << text;
    }
}

// Story: a refusal at the account's end said how much was left, not who held
// it. What a node takes inside its holder scope (grants and large blocks)
// counts as the node's, and a refusal names the three largest holders; what
// they give back leaves their count.
TEST_F(MemoryAccountTest, ARefusalNamesTheLargestHolders) {
    constexpr std::uint64_t MB = 1 << 20;
    Room(100 * MB);
    struct TKHolder {
        const char* Name;
    } queue{"Queue (EX9.Texture)"}, spread{"LinearSpread (Spreads)"}, bounds{"Bounds (Spectral)"},
        small{"Damper (Animation)"};
    const auto nameOf = [](const void* Who) { return std::string(static_cast<const TKHolder*>(Who)->Name); };
    TKMemoryGrant grants[3];
    std::vector<char> block(64);
    {
        const TKMemoryHolderScope scope(&queue, nameOf);
        ASSERT_TRUE(grants[0].Resize(30 * MB));
        {
            const TKMemoryHolderScope inner(&spread, nameOf);
            ASSERT_TRUE(grants[1].Resize(10 * MB));
        }
        ASSERT_TRUE(grants[0].Grow(2 * MB));  // still the queue's
    }
    {
        const TKMemoryHolderScope scope(&bounds, nameOf);
        NoteHeldBlock(block.data(), 20 * MB);
    }
    {
        const TKMemoryHolderScope scope(&small, nameOf);
        ASSERT_TRUE(grants[2].Resize(MB));
    }
    // Taken outside any scope: counted by the account, named by nobody.
    TKMemoryGrant unnamed;
    ASSERT_TRUE(unnamed.Resize(5 * MB));
    const std::string text = MemoryAccountRefusal(80 * MB);
    EXPECT_NE(text.find("; held most by Queue (EX9.Texture) (32 MB), Bounds (Spectral) (20 MB), "
                        "LinearSpread (Spreads) (10 MB)"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Damper"), std::string::npos) << text;
    ForgetHeldBlock(block.data());
    grants[0].Reset();
    EXPECT_NE(MemoryAccountRefusal(80 * MB).find("; held most by LinearSpread (Spreads) (10 MB), Damper (Animation) (1 MB)"),
              std::string::npos);
    for (TKMemoryGrant& grant : grants) grant.Reset();
    EXPECT_EQ(HoldersText(), "");
    for (const TKHolder* holder : {&queue, &spread, &bounds, &small}) ForgetMemoryHolder(holder);
}

// Story: a Queue (String) fed a new text of 60,000 bytes every frame under an
// address-space limit of 1 GB ended in "std::bad_alloc, in Add (String)": the
// account's size came from the room the process had when it was first asked
// (before its libraries, threads and arenas were mapped), and a text under a
// megabyte never looked at the limit again. Here the process maps what the
// account takes (the reader says the limit less that, as the kernel would),
// and its limit moves as threads would map and unmap beside it: takes of
// 60,000 bytes stop before they pass what may still be mapped, and take
// again once room comes back.
std::atomic<std::uint64_t> GMappableLimit{0};
std::atomic<std::uint64_t> GMappableBase{0};
std::uint64_t MappableNow() {
    const std::uint64_t mapped = TKMemoryAccount::Program().Held() - GMappableBase.load();
    const std::uint64_t limit = GMappableLimit.load();
    return std::max<std::uint64_t>(mapped < limit ? limit - mapped : 0, 1);
}

TEST(MemoryAccountLookTest, SmallTakesNeverPassWhatTheProcessMayStillMap) {
    constexpr std::uint64_t MB = 1 << 20, text = 60000;
    TKMemoryAccount& account = TKMemoryAccount::Program();
    account.SetBudget(0);
    const std::uint64_t base = account.Held();
    // A limit well under the storage rule's figure, however large the machine.
    const std::uint64_t limit = std::min<std::uint64_t>(1024 * MB, (account.Budget() - base) / 2);
    ASSERT_GT(limit, 300 * MB);
    GMappableBase = base;
    GMappableLimit = limit;
    SetAvailableMemoryReader(&MappableNow);
    const auto fill = [&]() {
        std::uint64_t taken = 0;
        while (taken < 8 * limit && account.Take(text)) taken += text;
        return taken;
    };
    const std::uint64_t taken = fill();
    // Some is kept for what the account does not hold (at most 256 MB).
    EXPECT_LE(taken, limit);
    EXPECT_GT(taken + 256 * MB + text, limit);
    EXPECT_NE(MemoryAccountRefusal(text).find("more than the 0 MB left of the program's memory account"),
              std::string::npos)
        << MemoryAccountRefusal(text);
    // Threads beside the account end and their 100 MB are unmapped: once
    // looked at again (a refusal looks again after a few milliseconds), the
    // room is taken.
    GMappableLimit = limit + 100 * MB;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::uint64_t more = fill();
    EXPECT_GT(more, 90 * MB);
    EXPECT_LE(more, 100 * MB + text);
    account.Give(taken + more);
    SetAvailableMemoryReader(nullptr);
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
