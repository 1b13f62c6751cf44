#include <gtest/gtest.h>

#include <vector>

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

// The register answers lookups from indexes beside its entries. Duplicate
// handles and objects (nothing prevents them) must still answer as a plain
// scan of the entries in registration order does, however they come and go:
// a long mixed run over few keys is checked against such a scan.
TEST_F(ObjectRegisterTest, LookupsAnswerTheFirstEntryThroughDuplicatesAndRemovals) {
    TKObject objects[5];
    std::vector<TKObjectRegisterEntry> scan;
    auto scanHandleOf = [&](const void* Object) {
        for (const auto& e : scan)
            if (e.Object == Object) return e.Handle;
        return TKObjectRegister::KNoHandle;
    };
    auto scanFind = [&](std::int32_t Handle) -> TKObject* {
        for (const auto& e : scan)
            if (e.Handle == Handle) return e.Object;
        return nullptr;
    };
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t Below) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % Below;
    };
    for (int step = 0; step < 3000; ++step) {
        const auto handle = static_cast<std::int32_t>(1 + next(7));
        if (next(3) != 0) {
            TKObject* object = &objects[next(5)];
            Register.Register(object, handle);
            scan.push_back({handle, object});
        } else {
            Register.Unregister(handle);
            for (auto it = scan.begin(); it != scan.end(); ++it)
                if (it->Handle == handle) {
                    scan.erase(it);
                    break;
                }
        }
        if (step % 500 == 499) {
            Register.Clear();
            scan.clear();
        }
        ASSERT_EQ(Register.GetCount(), static_cast<std::int32_t>(scan.size())) << step;
        for (std::int32_t h = 0; h <= 8; ++h) {
            ASSERT_EQ(Register.FindObject(h), scanFind(h)) << "step " << step << " handle " << h;
            ASSERT_EQ(Register.HasHandle(h), scanFind(h) != nullptr) << "step " << step << " handle " << h;
        }
        for (const TKObject& object : objects) {
            ASSERT_EQ(Register.HandleOf(&object), scanHandleOf(&object)) << "step " << step;
            ASSERT_EQ(Register.Contains(&object), scanHandleOf(&object) != -1) << "step " << step;
        }
    }
}

}  // namespace
}  // namespace zarn
