// Counts a patch can hold (a count pin typed 1e9, a bin size of -1e9) asked
// pins for more storage than the machine has: the sanitizer build aborted, a
// release build threw std::bad_alloc somewhere in the frame or was killed
// when the pages were touched. A count whose storage does not fit one spread
// is refused at once: the node logs it and has no slices, the frame goes on,
// and the same node computes again once the count is back in range.
#include <gtest/gtest.h>

#include <string>

#include "../values/ValueNodeFixture.h"
#include "core/pins/SliceIndex.h"

namespace zarn::test {
namespace {

class HugeCountsTest : public ValueNodeTest {
protected:
    void SetUp() override {
        ValueNodeTest::SetUp();
        // The same refusal on every machine: one spread may take 64 MB here.
        SetStorageLimit(64 << 20);
    }
    void TearDown() override {
        SetStorageLimit(0);
        ValueNodeTest::TearDown();
    }
    bool LoggedPart(TKLogSeverity Severity, const std::string& Part) const {
        for (const auto& [severity, text] : FLog->Entries)
            if (severity == Severity && text.find(Part) != std::string::npos) return true;
        return false;
    }
};

TEST_F(HugeCountsTest, ACountBeyondTheMemoryOfOneSpreadIsRefusedAndLogged) {
    struct Case {
        const char* Node;
        const char* CountPin;
        const char* Output;
    };
    const Case cases[] = {
        {"LinearSpread (Spreads)", "Spread Count", "Output"},
        {"GetSpread (Color)", "Count", "Output"},
        {"Varnelle (Color)", "Spread Count", "Output"},
        {"Select (Value)", "Select", "Output"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Node);
        TKNode* node = Create(c.Node);
        ASSERT_NE(Pin(node, c.CountPin), nullptr);
        FLog->Entries.clear();
        Set(node, c.CountPin, "1e9");
        Frame();
        TKPin* output = Pin(node, c.Output);
        output->Update(true);
        EXPECT_EQ(output->SliceCount, 0);
        EXPECT_TRUE(LoggedPart(cmlWarning, "more memory than this machine can give one spread"));
        // Back in range, the node computes again.
        Set(node, c.CountPin, "3");
        Frame();
        output->Update(true);
        EXPECT_EQ(output->SliceCount, 3);
        Remove(node);
    }
}

TEST_F(HugeCountsTest, TheLimitComesFromTheMachineUnlessATestSetsIt) {
    EXPECT_EQ(StorageLimit(), std::uint64_t{64} << 20);
    EXPECT_TRUE(StorageFits(8 << 20, 8));
    EXPECT_FALSE(StorageFits((8 << 20) + 1, 8));
    // Products past 64 bits do not wrap into a small size.
    EXPECT_FALSE(StorageFits(std::int64_t{1} << 62, 16));
    SetStorageLimit(0);
    EXPECT_GT(StorageLimit(), std::uint64_t{64} << 20);
    EXPECT_TRUE(StorageFits(0, 1 << 30));
}

}  // namespace
}  // namespace zarn::test
