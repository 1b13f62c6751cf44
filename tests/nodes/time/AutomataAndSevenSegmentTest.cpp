// Automata programs over frames, and seven-segment geometry.
#include <gtest/gtest.h>

#include "../values/ValueNodeFixture.h"
#include "nodes/animation/Automata.h"

namespace zarn::test {
namespace {

TEST(AutomataTest, CompileReportsBadLinesAndKeepsTheRest) {
    TKAutomata a;
    a.Compile("idle go running start\nrunning stop\nrunning stop idle halt\n// comment\n-- more\n");
    EXPECT_EQ(a.Status, "syntax error in line 2 (must be four words)\n\r");
    EXPECT_EQ(a.Rules.size(), 2u);
    EXPECT_EQ(a.StateTokens.Tokens(), (std::vector<std::string>{"idle", "running"}));
    a.Compile("");
    EXPECT_EQ(a.Status, "emty program");
    a.Compile("// hello world");
    EXPECT_EQ(a.Status, "ok");
    EXPECT_TRUE(a.Rules.empty());
    // Case-blind tokens keep their first spelling.
    a.Compile("a Go b x\nb go a y");
    EXPECT_EQ(a.EventTokens.Tokens(), (std::vector<std::string>{"Go"}));
    // The first due rule wins.
    a.Compile("a e b first\na e c second");
    a.SetEventFlag(0, true);
    a.Step(1);
    EXPECT_EQ(a.GetActionName(a.CurrentAction), "first");
}

using AutomataNodeTest = ValueNodeTest;

TEST_F(AutomataNodeTest, RunsTheIdleRunningProgram) {
    TKNode* node = Create("Automata (Animation)");
    SetTexts(node, "Quadrupels (from, event, to, action)",
             {"idle go running start\nrunning stop idle halt\nrunning 2.5 idle timeout"});
    ASSERT_NE(node->GetPinByName("go"), nullptr);
    ASSERT_NE(node->GetPinByName("stop"), nullptr);
    ASSERT_NE(node->GetPinByName("timeout"), nullptr);
    Frame();
    EXPECT_EQ(Texts(node, "Current state"), (std::vector<std::string>{"idle"}));
    EXPECT_EQ(Texts(node, "Error messages"), (std::vector<std::string>{"ok"}));
    Set(node, "go", "1");
    Frame();
    EXPECT_EQ(Texts(node, "Current state"), (std::vector<std::string>{"running"}));
    EXPECT_EQ(Slices(node, "start"), (std::vector<double>{1}));
    Set(node, "go", "0");
    Frame();
    EXPECT_EQ(Slices(node, "start"), (std::vector<double>{0}));
    EXPECT_EQ(Texts(node, "Current state"), (std::vector<std::string>{"running"}));
    // 2.5 s later without stop: back to idle, and timeout fires once.
    int fired = 0;
    for (int f = 0; f < 260; ++f) {
        Frame();
        fired += Slices(node, "timeout")[0] == 1;
    }
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(Texts(node, "Current state"), (std::vector<std::string>{"idle"}));
    // A three-word line: its error, and the rest still runs.
    SetTexts(node, "Quadrupels (from, event, to, action)", {"idle go running start\nidle go\n"});
    Frame();
    EXPECT_EQ(Texts(node, "Error messages"), (std::vector<std::string>{"syntax error in line 2 (must be four words)\n\r"}));
    EXPECT_EQ(node->GetPinByName("stop"), nullptr);
}

using SevenSegmentTest = ValueNodeTest;

TEST_F(SevenSegmentTest, PositionsDotsAndBrightness) {
    TKNode* node = Create("SevenSegment (Spreads)");
    EXPECT_EQ(Read(node, "Brightness"), std::vector<double>(8, 1));  // "8."
    SetTexts(node, "Input", {"12.5"});
    const std::vector<double> b = Read(node, "Brightness");
    ASSERT_EQ(b.size(), 24u);
    // Positions from the right: 5, 2 with its dot, 1.
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[8], 1);
    EXPECT_EQ(b[16], 0);
    const std::vector<double> x = Slices(node, "X");
    EXPECT_DOUBLE_EQ(x[0], 0);
    EXPECT_DOUBLE_EQ(x[8], -7.0 / 9);
    SetTexts(node, "Input", {"8.."});
    EXPECT_EQ(Read(node, "Brightness").size(), 16u);
    SetTexts(node, "Input", {"1x2"});
    EXPECT_EQ(Read(node, "Brightness").size(), 16u);
    SetTexts(node, "Input", {"xyz"});
    EXPECT_TRUE(Read(node, "Brightness").empty());
    SetTexts(node, "Input", {".1"});
    EXPECT_EQ(Read(node, "Brightness"), (std::vector<double>{0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace zarn::test
