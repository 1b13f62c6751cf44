// The thread that frees long texts beside the frame runs below it in a
// program that registered the network unit (which sets the program's threads
// up): a freer at the frame's priority took the frame's share of a busy core
// to return pages.
#include <gtest/gtest.h>

#include <atomic>
#include <utility>

#include "NetworkNodeFixture.h"
#include "platform/net/ThreadPriority.h"
#include "utils/FreeBeside.h"

namespace zarn::test {
namespace {

class FreerPriorityTest : public NetworkNodeTest {};

// Notes, where it is destroyed, whether that thread runs below the frame.
struct TKPriorityWitness {
    explicit TKPriorityWitness(std::atomic<int>* Seen) : Seen(Seen) {}
    TKPriorityWitness(TKPriorityWitness&& Other) noexcept : Seen(std::exchange(Other.Seen, nullptr)) {}
    TKPriorityWitness& operator=(TKPriorityWitness&&) = delete;
    ~TKPriorityWitness() {
        if (Seen) Seen->store(RunsBesideTheFrame() ? 1 : 2);
    }
    std::atomic<int>* Seen;
};

TEST_F(FreerPriorityTest, TheFreerOfLongTextsRunsBelowTheFrame) {
    std::atomic<int> seen{0};
    TKPriorityWitness witness(&seen);
    ASSERT_TRUE(TKFreeBeside::Program().Free(1, witness));
    TKFreeBeside::Program().Settle();
    EXPECT_EQ(seen.load(), 1) << "freed on a thread at the frame's priority";
}

}  // namespace
}  // namespace zarn::test
