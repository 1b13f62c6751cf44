#include <gtest/gtest.h>

#include "../../core/LogCapture.h"
#include "cluster/ObjectRegister.h"
#include "core/network/NetworkSystem.h"
#include "core/runtime/Object.h"
#include "utils/Errors.h"

namespace zarn {
namespace {

class ObjectRegisterTest : public testing::Test {
protected:
    void SetUp() override {
        EnsureNetworkSystem();
        GNetworkSystem->LogLevel = cmnllGraph;
    }
    void TearDown() override { DestroyNetworkSystem(); }
    std::int32_t Count(TKLogSeverity Severity, const std::string& Text) const {
        std::int32_t count = 0;
        for (const auto& e : Log.Entries) count += e.first == Severity && e.second == Text ? 1 : 0;
        return count;
    }
    TKLogCapture Log;
    TKObjectRegister Register;
};

TEST_F(ObjectRegisterTest, HandlesStartAtOneAndAgainAfterClear) {
    TKObject a, b;
    EXPECT_EQ(Register.NewHandle(), 1);
    EXPECT_EQ(Register.NewHandle(), 2);
    Register.Register(&a, 2);
    Register.Clear();
    EXPECT_EQ(Register.GetCount(), 0);
    EXPECT_EQ(Register.NewHandle(), 1);
    // Lookups of what is not there.
    EXPECT_EQ(Register.HandleOf(&b), -1);
    EXPECT_EQ(Register.FindObject(7), nullptr);
    EXPECT_FALSE(Register.Contains(&b));
    Register.Register(&a, 5);
    Register.Unregister(6);
    EXPECT_EQ(Register.GetCount(), 1);
    Register.Unregister(5);
    EXPECT_EQ(Register.GetCount(), 0);
}

// After the wrap a handle still in use was handed out again, so packets
// reached the wrong node; taken handles are skipped now.
TEST_F(ObjectRegisterTest, WrapsAfterAMillionSkippingHandlesInUse) {
    TKObject kept;
    Register.Register(&kept, 1);
    Register.HandleCounter = 999999;
    EXPECT_EQ(Register.NewHandle(), 1000000);
    EXPECT_EQ(Count(cmlError, "HandleCount exceeded"), 1);
    EXPECT_EQ(Register.NewHandle(), 2);
    EXPECT_EQ(Register.NewHandle(), 3);
    EXPECT_EQ(Count(cmlError, "HandleCount exceeded"), 1);
    Log.Entries.clear();
    Register.HandleCounter = 10015;
    EXPECT_EQ(Register.NewHandle(), 10016);
    EXPECT_EQ(Count(cmlWarning, "HandleCount low"), 1);
}

TEST_F(ObjectRegisterTest, NodeOfANonNodeIsNullWithOneErrorAtGraphLevel) {
    TKObject plain;
    Register.Register(&plain, 4);
    EXPECT_EQ(Register.NodeOf(4), nullptr);
    EXPECT_EQ(Register.NodeAt(0), nullptr);
    std::int32_t errors = 0;
    for (const auto& e : Log.Entries) errors += e.first == cmlError ? 1 : 0;
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(Log.HasPrefix(cmlError, "lookup retrieved non-node for id=4 o="));
    GNetworkSystem->LogLevel = cmnllConnection;
    EXPECT_EQ(Register.NodeOf(4), nullptr);
    EXPECT_EQ(Register.NodeOf(9), nullptr);
    errors = 0;
    for (const auto& e : Log.Entries) errors += e.first == cmlError ? 1 : 0;
    EXPECT_EQ(errors, 1);
}

TEST_F(ObjectRegisterTest, PositionsOutsideTheEntriesFailTheAssertion) {
    TKObject a;
    Register.Register(&a, 3);
    EXPECT_EQ(Register.HandleAt(0), 3);
    EXPECT_EQ(Register.ObjectAt(0), &a);
    for (const std::int32_t index : {-1, 1})
        EXPECT_THROW(Register.GetEntry(index), EKAssertionFailed) << index;
}

}  // namespace
}  // namespace zarn
