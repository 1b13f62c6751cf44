// RegExpr on Windows-1252 text and the Tokenizer over frames.
#include <gtest/gtest.h>

#include <chrono>
#include <tuple>

#include "../values/ValueNodeFixture.h"
#include "nodes/strings/RegExprNodes.h"

namespace zarn::test {
namespace {

using Strings = std::vector<std::string>;

// The frame's time budget reads this clock: it stands still unless a test
// moves it, so how long a match takes on a busy machine decides nothing.
std::chrono::steady_clock::time_point GTestNow{};
std::chrono::milliseconds GTestTick{0};
std::chrono::steady_clock::time_point TestClock() { return GTestNow += GTestTick; }

class RegExprNodesTest : public ValueNodeTest {
protected:
    void SetUp() override {
        ValueNodeTest::SetUp();
        GTestTick = std::chrono::milliseconds(0);
        SetRegExprClock(&TestClock);
    }
    void TearDown() override {
        SetRegExprClock(nullptr);
        ValueNodeTest::TearDown();
    }
};

TEST_F(RegExprNodesTest, MatchesPerSubExpression) {
    TKNode* node = Create("RegExpr (String)");
    SetTexts(node, "Regular Expression", {"(\\d+)"});
    SetTexts(node, "Input", {"a1b22"});
    Frame();
    EXPECT_EQ(Texts(node, "Match 1"), (Strings{"1", "22"}));
    EXPECT_EQ(Texts(node, "Errors"), (Strings{"ok"}));
    // Groups that take no part: a match whose count differs is skipped.
    SetTexts(node, "Regular Expression", {"(a)|(b)"});
    SetTexts(node, "Input", {"b", "a"});
    Frame();
    EXPECT_EQ(Texts(node, "Match 1"), (Strings{""}));
    EXPECT_EQ(Texts(node, "Match 2"), (Strings{"b"}));
    // Escaped and non-capturing parentheses make no Match pins.
    SetTexts(node, "Regular Expression", {"\\((?:x)(y)"});
    SetTexts(node, "Input", {"(xy"});
    Frame();
    EXPECT_EQ(Texts(node, "Match 1"), (Strings{"y"}));
    EXPECT_EQ(node->GetPinByName("Match 2"), nullptr);
    // No group: no pins and no slices.
    SetTexts(node, "Regular Expression", {"abc"});
    Frame();
    EXPECT_EQ(node->GetPinByName("Match 1"), nullptr);
}

TEST_F(RegExprNodesTest, ErrorsCaseAndTheCodePage) {
    TKNode* node = Create("RegExpr (String)");
    SetTexts(node, "Regular Expression", {"(a"});
    Frame();
    const std::string error = Texts(node, "Errors")[0];
    EXPECT_NE(error.find("(pos "), std::string::npos) << error;
    SetTexts(node, "Regular Expression", {"(\\w+)"});
    SetTexts(node, "Input", {"\xE9t\xE9!"});
    Frame();
    EXPECT_EQ(Texts(node, "Errors"), (Strings{"ok"}));
    EXPECT_EQ(Texts(node, "Match 1"), (Strings{"\xE9t\xE9"}));
    // e-acute and E-acute are the same letter when case is ignored.
    SetTexts(node, "Regular Expression", {"(\xC9)"});
    Set(node, "Case Sensitive Match", "0");
    Frame();
    EXPECT_EQ(Texts(node, "Match 1"), (Strings{"\xE9", "\xE9"}));
    Set(node, "Case Sensitive Match", "1");
    Frame();
    EXPECT_TRUE(Texts(node, "Match 1").empty());
}

TEST_F(RegExprNodesTest, CatastrophicBacktrackingEndsAtTheLimit) {
    TKNode* node = Create("RegExpr (String)");
    SetTexts(node, "Regular Expression", {"(a+)+$"});
    SetTexts(node, "Input", {std::string(30, 'a') + "!"});
    Frame();
    EXPECT_TRUE(Texts(node, "Match 1").empty());
    EXPECT_NE(Texts(node, "Errors")[0].find("limit"), std::string::npos) << Texts(node, "Errors")[0];
}

// 300 slices of "(a+)+$" on 30 a's and a "!" took minutes per frame, every
// frame again although nothing changed. A frame's matches now stop after a
// few limit hits, and a frame with the same text, expression and case does
// not match again.
TEST_F(RegExprNodesTest, AFramesMatchingIsBoundedAndRunsOnlyOnChange) {
    auto* node = static_cast<TKRegExpNode*>(Create("RegExpr (String)"));
    SetTexts(node, "Regular Expression", {"(a+)+$"});
    SetTexts(node, "Input", Strings(300, std::string(30, 'a') + "!"));
    EXPECT_TRUE(Texts(node, "Match 1").empty());
    const std::string errors = Texts(node, "Errors")[0];
    EXPECT_EQ(errors.rfind("stopped: ", 0), 0u) << errors;
    EXPECT_NE(errors.find("to 299 were not matched in this frame"), std::string::npos) << errors;
    const std::int64_t runs = node->RegExpr.Runs();
    EXPECT_LE(runs, 3);
    for (int frame = 0; frame < 2; ++frame) {
        Frame();
        EXPECT_EQ(Texts(node, "Errors")[0], errors);
        EXPECT_TRUE(Texts(node, "Match 1").empty());
    }
    EXPECT_EQ(node->RegExpr.Runs(), runs);

    // A change matches again, from a clean error text: of the texts alone,
    // of their count, of the case.
    Frame();
    SetTexts(node, "Input", Strings(300, "b"));
    EXPECT_EQ(Texts(node, "Errors"), (Strings{"ok"}));
    EXPECT_EQ(node->RegExpr.Runs(), runs + 300);
    Frame();
    SetTexts(node, "Input", {"aa", "ab"});
    EXPECT_EQ(Texts(node, "Match 1"), (Strings{"aa"}));
    const std::int64_t before = node->RegExpr.Runs();
    Frame();
    Set(node, "Case Sensitive Match", "0");
    EXPECT_EQ(Texts(node, "Match 1"), (Strings{"aa"}));
    EXPECT_GT(node->RegExpr.Runs(), before);
}

// Matches that together take longer than the frame's budget stop the rest of
// the frame's slices. The clock here moves 100 ms with every reading: the
// frame starts at 100, the first slice's two runs (its match and the search
// for a next one) read 200 and 300, and the second slice's first run reads
// 400, past the budget of 250 ms, whatever the machine does meanwhile.
TEST_F(RegExprNodesTest, AFramesTimeBudgetStopsTheRestOfTheSlices) {
    auto* node = static_cast<TKRegExpNode*>(Create("RegExpr (String)"));
    SetTexts(node, "Regular Expression", {"(b)"});
    GTestTick = std::chrono::milliseconds(100);
    SetTexts(node, "Input", Strings(10, "b"));
    EXPECT_EQ(Texts(node, "Match 1"), (Strings{"b", "b"}));
    EXPECT_EQ(node->RegExpr.Runs(), 3);
    const std::string errors = Texts(node, "Errors")[0];
    EXPECT_NE(errors.find("the matches took longer than 250 ms"), std::string::npos) << errors;
    EXPECT_NE(errors.find("slices 2 to 9 were not matched in this frame"), std::string::npos) << errors;
    // A clock that stands still: every slice is matched.
    GTestTick = std::chrono::milliseconds(0);
    Frame();
    SetTexts(node, "Input", Strings(10, "bc"));
    EXPECT_EQ(Texts(node, "Match 1"), Strings(10, "b"));
    EXPECT_EQ(Texts(node, "Errors"), (Strings{"ok"}));
}

TEST_F(RegExprNodesTest, TokenizerCutsAcrossFrames) {
    TKNode* node = Create("Tokenizer (String)");
    SetTexts(node, "Separator", {";"});
    SetTexts(node, "Input", {"a;b"});
    Frame();
    EXPECT_EQ(Texts(node, "Output"), (Strings{"a;"}));
    EXPECT_EQ(Slices(node, "Queue Length"), (std::vector<double>{1}));
    SetTexts(node, "Input", {";"});
    Frame();
    EXPECT_EQ(Texts(node, "Output"), (Strings{"b;"}));
    // Spread mode without a complete token: no slices; Enqueue gives one empty one.
    Set(node, "Queue Mode", "Spread");
    SetTexts(node, "Input", {"xy"});
    Frame();
    EXPECT_TRUE(Texts(node, "Output").empty());
    Set(node, "Queue Mode", "Enqueue");
    SetTexts(node, "Input", {""});
    Frame();
    EXPECT_EQ(Texts(node, "Output"), (Strings{""}));
    // Prefix: a token runs up to the next delimiter.
    Set(node, "Mode", "Prefix");
    Set(node, "Queue Mode", "Spread");
    SetTexts(node, "Input", {";1;2;3"});
    Frame();
    EXPECT_EQ(Texts(node, "Output"), (Strings{"xy", ";1", ";2"}));
}

// A full queue of delimiters is a token for each byte: they are cut in one
// pass over the queue. (Erased token by token from the front, the queue of a
// megabyte was moved a million times, half a terabyte in one frame.)
TEST_F(RegExprNodesTest, TokenizerCutsAQueueOfDelimitersInOnePass) {
    TKNode* node = Create("Tokenizer (String)");
    SetTexts(node, "Separator", {";"});
    Set(node, "Queue Mode", "Spread");
    SetTexts(node, "Input", {"a;" + std::string(KTokenizerQueueLimit - 3, ';') + "b"});
    Frame();
    const Strings tokens = Texts(node, "Output");
    ASSERT_EQ(tokens.size(), KTokenizerQueueLimit - 2);
    EXPECT_EQ(tokens.front(), "a;");
    EXPECT_EQ(tokens.back(), ";");
    EXPECT_EQ(Slices(node, "Queue Length"), (std::vector<double>{1}));
    for (const auto& [mode, first, length] :
         {std::tuple{"Prefix", "b", 1.0}, std::tuple{"PrefixFixedLength", ";;", 1.0}}) {
        SCOPED_TRACE(mode);
        Set(node, "Mode", mode);
        Set(node, "Token Length", "2");
        SetTexts(node, "Input", {std::string(1000, ';')});
        Frame();
        const Strings cut = Texts(node, "Output");
        ASSERT_FALSE(cut.empty());
        EXPECT_EQ(cut.front(), first);
        EXPECT_EQ(Slices(node, "Queue Length"), (std::vector<double>{length}));
    }
}

TEST_F(RegExprNodesTest, TokenizerQueueIsCapped) {
    TKNode* node = Create("Tokenizer (String)");
    SetTexts(node, "Separator", {";"});
    SetTexts(node, "Input", {std::string(KTokenizerQueueLimit / 2 + 1, 'x')});
    for (int f = 0; f < 3; ++f) Read(node, "Queue Length");
    EXPECT_EQ(Slices(node, "Queue Length"), (std::vector<double>{static_cast<double>(KTokenizerQueueLimit)}));
    EXPECT_TRUE(LoggedAny(cmlWarning));
}

}  // namespace
}  // namespace zarn::test
