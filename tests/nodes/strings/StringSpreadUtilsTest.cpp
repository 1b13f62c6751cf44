// The string spread utilities, Sort (String) and Sift (String).
#include <gtest/gtest.h>

#include "../values/ValueNodeFixture.h"
#include "nodes/strings/StringSort.h"
#include "nodes/strings/StringSpreadUtils.h"
#include "utils/AnsiText.h"
#include "utils/QuickSort.h"

namespace zarn::test {
namespace {

using StringSpreadUtilsTest = ValueNodeTest;
using Strings = std::vector<std::string>;
using Values = std::vector<double>;

TEST_F(StringSpreadUtilsTest, SplitCutsPiecesAndKeepsTheirSlices) {
    TKNode* node = Create("Split (String)");
    SetTexts(node, "Input", {"abcde", "", "xy"});
    Set(node, "Count", "2");
    EXPECT_EQ(TextsInFrame(node, "Output"), (Strings{"ab", "cd", "e", "", "xy"}));
    EXPECT_EQ(Peek(node, "Former Index"), (Values{0, 0, 0, 1, 2}));
    // Count 1: an empty slice gives no piece.
    Set(node, "Count", "1");
    EXPECT_EQ(TextsInFrame(node, "Output"), (Strings{"a", "b", "c", "d", "e", "x", "y"}));
    // A count below 1 in a later slice gives no pieces for that slice (no division by zero).
    SetValues(node, "Count", {3, 0, -5});
    EXPECT_EQ(TextsInFrame(node, "Output"), (Strings{"abc", "de"}));
    SetValues(node, "Count", {0, 2});
    EXPECT_TRUE(TextsInFrame(node, "Output").empty());
    // UTF-8: characters, not bytes.
    SetTexts(node, "Input", {"\xC3\xA4\xC3\xB6\xC3\xBC"});
    Set(node, "Count", "2");
    Set(node, "Character Encoding", "UTF8");
    EXPECT_EQ(TextsInFrame(node, "Output"), (Strings{"\xC3\xA4\xC3\xB6", "\xC3\xBC"}));
}

// The pieces are cut when an input changes, not every frame: a text of a
// megabyte was cut anew in each frame although nothing had changed. (A piece
// marked by the test stays until the input changes.)
TEST_F(StringSpreadUtilsTest, SplitCutsAgainOnlyWhenAnInputChanged) {
    TKNode* node = Create("Split (String)");
    auto* split = dynamic_cast<TKStringSpreadNode*>(node);
    ASSERT_NE(split, nullptr);
    SetTexts(node, "Input", {"abcd"});
    Set(node, "Count", "2");
    EXPECT_EQ(TextsInFrame(node, "Output"), (Strings{"ab", "cd"}));
    split->Pieces[0] = "marked";
    TextsInFrame(node, "Output");
    EXPECT_EQ(TextsInFrame(node, "Output"), (Strings{"marked", "cd"}));
    Set(node, "Count", "3");
    EXPECT_EQ(TextsInFrame(node, "Output"), (Strings{"abc", "d"}));
    split->Pieces[0] = "marked";
    SetTexts(node, "Input", {"abcd", "e"});
    EXPECT_EQ(TextsInFrame(node, "Output"), (Strings{"abc", "d", "e"}));
}

TEST_F(StringSpreadUtilsTest, SetSliceShiftReverseConsAndCar) {
    TKNode* set = Create("SetSlice (String)");
    SetTexts(set, "Spread", {"a", "b", "c", "d"});
    SetTexts(set, "Input", {"X", "Y"});
    Set(set, "Slice Index", "1,-1,5");
    Frame();
    EXPECT_EQ(Texts(set, "Output"), (Strings{"a", "X", "c", "Y"}));

    TKNode* shift = Create("Shift (String)");
    SetTexts(shift, "Spread", {"a", "b", "c", "d"});
    Set(shift, "Phase", "0.25");
    Frame();
    EXPECT_EQ(Texts(shift, "Output"), (Strings{"d", "a", "b", "c"}));

    TKNode* reverse = Create("Reverse (String)");
    SetTexts(reverse, "Input", {"a", "b", "c"});
    Frame();
    EXPECT_EQ(Texts(reverse, "Output"), (Strings{"c", "b", "a"}));

    TKNode* cons = Create("Cons (String)");
    SetTexts(cons, "Input 1", {"a", "b"});
    SetTexts(cons, "Input 2", {"c", "d", "e"});
    Frame();
    EXPECT_EQ(Texts(cons, "Output"), (Strings{"a", "b", "c", "d", "e"}));

    TKNode* car = Create("CAR (String)");
    SetTexts(car, "Input", {"a", "b", "c"});
    Frame();
    EXPECT_EQ(Texts(car, "First Slice"), (Strings{"a"}));
    EXPECT_EQ(Texts(car, "Remainder"), (Strings{"b", "c"}));
    SetEmpty(car, "Input");
    Frame();
    EXPECT_TRUE(Texts(car, "First Slice").empty());
    EXPECT_TRUE(Texts(car, "Remainder").empty());
    EXPECT_EQ(car->GetSliceCount(), 1);
}

TEST_F(StringSpreadUtilsTest, SortByKeyReverseAndAlphabetically) {
    TKNode* node = Create("Sort (String)");
    // Two equal keys: the quicksort exchanges them.
    SetTexts(node, "Input", {"first", "second"});
    Set(node, "Sort Key", "1,1");
    Frame();
    EXPECT_EQ(Texts(node, "Output"), (Strings{"second", "first"}));
    EXPECT_EQ(Slices(node, "Former Index"), (Values{1, 0}));

    SetTexts(node, "Input", {"b", "c", "a"});
    Set(node, "Sort Key", "2,3,1");
    Frame();
    EXPECT_EQ(Texts(node, "Output"), (Strings{"a", "b", "c"}));
    Set(node, "Reverse Sorting", "1");
    Frame();
    EXPECT_EQ(Texts(node, "Output"), (Strings{"c", "b", "a"}));
    EXPECT_EQ(Slices(node, "Former Index"), (Values{1, 0, 2}));

    // Alphabetic: case is ignored; accented letters sort with their base letter.
    Set(node, "Reverse Sorting", "0");
    Set(node, "Alphabetic Sorting", "1");
    SetTexts(node, "Input", {"b", "\xC9t\xE9", "A", "f"});
    Frame();
    EXPECT_EQ(Texts(node, "Output"), (Strings{"A", "b", "\xC9t\xE9", "f"}));
}

// Alphabetic sorting compares keys made once for each text: the order, equal
// texts exchanged as before, is the one of comparing with the collator at
// every step, for texts equal but for case, accents, empty ones and texts
// whose keys pass the first guess of their length; for neighbours sharing one
// text (one key for the run) and for more sort keys than texts (the texts
// repeat) as well.
TEST_F(StringSpreadUtilsTest, AlphabeticSortingByKeysKeepsTheCollatorsOrder) {
    const Strings texts = {"b", "", "\xC9t\xE9", "A", "a", "f", std::string(70, 'z') + "a", "ete",
                           std::string(70, 'z'), "B", "\xE9t\xE9", "10", "9", "", "\xDF", "ss", "a b", "ab",
                           "ab", "ab", "B", "", ""};
    const std::int32_t n = static_cast<std::int32_t>(texts.size());
    TKNode* node = Create("Sort (String)");
    Set(node, "Alphabetic Sorting", "1");
    TKLocaleCollator collator;
    for (const std::int32_t count : {n, 3 * n + 2}) {
        SCOPED_TRACE(count);
        SetTexts(node, "Input", texts);
        auto* input = static_cast<TKStringPin*>(Pin(node, "Input"));
        for (std::int32_t i = n - 5; i < n; ++i)
            if (texts[static_cast<std::size_t>(i)] == texts[static_cast<std::size_t>(i) - 1])
                input->SetString(i, input->GetSharedString(i - 1));
        SetValues(node, "Sort Key", std::vector<double>(static_cast<std::size_t>(count), 0));
        Frame();
        std::vector<TKSort> items;
        for (std::int32_t i = 0; i < count; ++i) items.push_back({i, 0});
        QuickSortItems(items.data(), 0, count - 1, [&](const TKSort& A, const TKSort& B) {
            return collator.Compare(AnsiToWide(texts[static_cast<std::size_t>(A.FormerIndex % n)]),
                                    AnsiToWide(texts[static_cast<std::size_t>(B.FormerIndex % n)]));
        });
        Values former;
        for (const TKSort& item : items) former.push_back(item.FormerIndex);
        EXPECT_EQ(Slices(node, "Former Index"), former);
    }
}

TEST_F(StringSpreadUtilsTest, SiftFindsMatchesAndKeywords) {
    TKNode* node = Create("Sift (String)");
    SetTexts(node, "Input", {"Hello World", "hello"});
    SetTexts(node, "Filter", {"hello"});
    // Matches ignoring case: slice 0 differs, slice 1 matches.
    Frame();
    EXPECT_EQ(Slices(node, "Hits"), (Values{0, 1}));
    EXPECT_EQ(Slices(node, "Input Index"), (Values{1}));

    // ContainsAny over all filters, with positions; "?" matches any character.
    Set(node, "Comparison", "ContainsAny");
    SetTexts(node, "Filter", {"o", "w?r"});
    Frame();
    EXPECT_EQ(Slices(node, "Hits"), (Values{3, 1}));
    EXPECT_EQ(Slices(node, "Input Index"), (Values{0, 0, 0, 1}));
    EXPECT_EQ(Slices(node, "Filter Index"), (Values{0, 0, 1, 0}));
    EXPECT_EQ(Slices(node, "Found At Position"), (Values{5, 8, 7, 5}));

    // ContainsAll with one filter missing in slice 1: no hits there.
    Set(node, "Comparison", "ContainsAll");
    Frame();
    EXPECT_EQ(Slices(node, "Hits"), (Values{3, 0}));
    EXPECT_EQ(Slices(node, "Input Index"), (Values{0, 0, 0}));

    SetEmpty(node, "Filter");
    Frame();
    EXPECT_TRUE(Slices(node, "Input Index").empty());
}

}  // namespace
}  // namespace zarn::test
