// The list operations: CAR, CDR, Cons, Reverse, Sort, Shift, SetSlice,
// InsertSlice and KeySort.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include "../values/ValueNodeFixture.h"
#include "nodes/spreads/ListOperations.h"

namespace zarn::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

TEST_F(ValueNodeTest, CarAndCdrSplitOffTheFirstAndLastSlice) {
    TKNode* car = Create("CAR (Spreads)");
    TKNode* cdr = Create("CDR (Spreads)");
    for (TKNode* n : {car, cdr}) Set(n, "Input", "1,2,3");
    Frame();
    EXPECT_THAT(Slices(car, "First Slice"), ElementsAre(1));
    EXPECT_THAT(Slices(car, "Remainder"), ElementsAre(2, 3));
    EXPECT_THAT(Slices(cdr, "Last Slice"), ElementsAre(3));
    EXPECT_THAT(Slices(cdr, "Remainder"), ElementsAre(1, 2));
    for (TKNode* n : {car, cdr}) Set(n, "Input", "7");
    Frame();
    EXPECT_THAT(Slices(car, "First Slice"), ElementsAre(7));
    EXPECT_THAT(Slices(car, "Remainder"), IsEmpty());
    EXPECT_THAT(Slices(cdr, "Last Slice"), ElementsAre(7));
    for (TKNode* n : {car, cdr}) SetEmpty(n, "Input");
    Frame();
    EXPECT_THAT(Slices(car, "First Slice"), IsEmpty());
    EXPECT_THAT(Slices(car, "Remainder"), IsEmpty());
    EXPECT_THAT(Slices(cdr, "Last Slice"), IsEmpty());
}

TEST_F(ValueNodeTest, ConsConcatenatesAndReverseReverses) {
    TKNode* cons = Create("Cons (Spreads)");
    Set(cons, "Input Count", "3");
    Set(cons, "Input 1", "1,2");
    Set(cons, "Input 2", "3");
    SetEmpty(cons, "Input 3");
    EXPECT_THAT(Read(cons, "Output"), ElementsAre(1, 2, 3));
    TKNode* rev = Create("Reverse (Spreads)");
    Set(rev, "Input", "1,2,3,4");
    EXPECT_THAT(Read(rev, "Output"), ElementsAre(4, 3, 2, 1));
}

TEST_F(ValueNodeTest, SortReportsFormerIndicesAndKeepsThemWhileNothingChanges) {
    TKNode* sort = Create("Sort (Spreads)");
    Set(sort, "Input", "3,1,2");
    Frame();
    EXPECT_THAT(Slices(sort, "Output"), ElementsAre(1, 2, 3));
    EXPECT_THAT(Slices(sort, "Former Index"), ElementsAre(1, 2, 0));
    Frame();
    TKPin* out = Pin(sort, "Output");
    out->Update(true);
    EXPECT_EQ(out->Evaluated, cmesEvaluated);  // no new sort in an unchanged frame
    EXPECT_THAT(Slices(sort, "Output"), ElementsAre(1, 2, 3));
    EXPECT_THAT(Slices(sort, "Former Index"), ElementsAre(1, 2, 0));
}

TEST(QuickSortWithIndexTest, EqualKeysComeOutInTheOrderOfTheQuicksort) {
    // Middle pivot 2: the pass swaps 5 with 1 and the 2s at 1 and 3 with each
    // other, so the equal keys come out reversed (no stable order).
    std::vector<double> values = {5, 2, 2, 2, 1};
    std::vector<double> index = {0, 1, 2, 3, 4};
    QuickSortWithIndex(values.data(), index.data(), 0, 4);
    EXPECT_THAT(values, ElementsAre(1, 2, 2, 2, 5));
    EXPECT_THAT(index, ElementsAre(4, 3, 2, 1, 0));
    // An adversarial input of 100,000 equal and descending runs stays within the stack.
    std::vector<double> big(100000);
    std::vector<double> bigIndex(big.size());
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = i % 2 ? 1.0 : static_cast<double>(big.size() - i);
        bigIndex[i] = static_cast<double>(i);
    }
    QuickSortWithIndex(big.data(), bigIndex.data(), 0, static_cast<std::int32_t>(big.size()) - 1);
    EXPECT_TRUE(std::is_sorted(big.begin(), big.end()));
}

TEST_F(ValueNodeTest, ShiftRotatesByThePhase) {
    struct Case {
        const char* Phase;
        std::vector<double> Expected;
    };
    const Case cases[] = {
        {"0", {1, 2, 3, 4}},
        {"0.25", {4, 1, 2, 3}},
        {"-0.25", {2, 3, 4, 1}},
        {"1.5", {3, 4, 1, 2}},
    };
    TKNode* shift = Create("Shift (Spreads)");
    Set(shift, "Spread", "1,2,3,4");
    for (const Case& c : cases) {
        Set(shift, "Phase", c.Phase);
        EXPECT_THAT(Read(shift, "Output"), ElementsAreArray(c.Expected)) << c.Phase;
    }
}

TEST_F(ValueNodeTest, SetSliceLetsTheLaterIndexWin) {
    TKNode* set = Create("SetSlice (Spreads)");
    Set(set, "Spread", "10,11,12,13");
    Set(set, "Input", "9,8");
    Set(set, "Slice Index", "1,5");
    EXPECT_THAT(Read(set, "Output"), ElementsAre(10, 8, 12, 13));
}

TEST_F(ValueNodeTest, InsertSlicePlacesBlocksInEntryOrder) {
    struct Case {
        const char* Input;
        const char* Index;
        const char* Size;
        std::vector<double> Expected;
    };
    // A, B, C are 1, 2, 3; the inserted x, y, z are 7, 8, 9.
    const Case cases[] = {
        {"7,8", "1", "2", {1, 7, 8, 2, 3}},
        {"7,8", "1", "0", {1, 2, 3}},
        {"7", "3", "1", {1, 2, 3, 7}},
        // Two entries at one position: both blocks, in entry order (the old
        // node placed only the later one and left the last slices stale).
        {"7,8,9", "1,1", "2,1", {1, 7, 8, 9, 2, 3}},
        {"7,8", "0,2", "1,1", {7, 1, 8, 2, 3}},
    };
    TKNode* ins = Create("InsertSlice (Spreads)");
    Set(ins, "Spread", "1,2,3");
    for (const Case& c : cases) {
        Set(ins, "Input", c.Input);
        Set(ins, "Slice Index", c.Index);
        Set(ins, "Bin Size", c.Size);
        EXPECT_THAT(Read(ins, "Output"), ElementsAreArray(c.Expected)) << c.Index << " / " << c.Size;
    }
}

TEST_F(ValueNodeTest, KeySortFindsPackagesByKey) {
    TKNode* ks = Create("KeySort (Spreads)");
    Set(ks, "Input", "1,10,11,2,20,21");
    Set(ks, "Package Size", "3");
    Set(ks, "Key", "2,1");
    Set(ks, "Get Position", "1,2");
    EXPECT_THAT(Read(ks, "Output"), ElementsAre(20, 21, 10, 11));
    // A key matched by two packages takes the later one, each package examined once.
    Set(ks, "Input", "1,10,11,1,20,21");
    Set(ks, "Key", "1");
    EXPECT_THAT(Read(ks, "Output"), ElementsAre(20, 21));
    // Negative keys match within epsilon; a key no package matches keeps its slices.
    Set(ks, "Input", "-2,5,6,3,7,8");
    Set(ks, "Key", "-2.05,2");
    Set(ks, "Epsilon", "0.1");
    EXPECT_THAT(Read(ks, "Output"), ElementsAre(5, 6, 20, 21));
    // A package size of 0 is logged, not divided by.
    Set(ks, "Package Size", "0");
    EXPECT_THAT(Read(ks, "Output"), ElementsAre(5, 6, 20, 21));
    EXPECT_TRUE(LoggedAny(cmlWarning));
}

}  // namespace
}  // namespace zarn::test
