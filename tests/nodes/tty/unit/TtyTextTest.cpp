// How written text becomes console lines, and the cell console that stands in for a
// text-mode screen: its code page, control characters, page clearing and records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nodes/tty/TTYConsole.h"

namespace zarn::test {
namespace {

TEST(TtyText, WrittenTextIsSplitAtEveryKindOfLineBreak) {
    const struct {
        const char* Text;
        std::vector<std::string> Lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"x\r\ny\r\nz", {"x", "y", "z"}},
        {"a\rb\nc", {"a", "b", "c"}},
        {"a\r\n", {"a"}},        // a trailing break starts no empty line
        {"a\n\nb", {"a", "", "b"}},
        {"\r\n", {""}},
        {"a\n\r", {"a", ""}},    // LF then a lone CR: two breaks
    };
    for (const auto& c : cases) EXPECT_EQ(SplitConsoleLines(c.Text), c.Lines) << c.Text;
}

TEST(TtyText, ConsoleTextUsesTheConsoleCodePageAndItsControlRules) {
    const struct {
        std::string Text, Console;
    } cases[] = {
        {"ab", "ab"},
        {"a\ab", "a b"},           // BEL shows as a blank
        {"a\nb", "ab"},            // LF is dropped
        {"a\rb", "a\n\rb"},        // CR starts a new row at column 0
        {"a\r\nb", "a\n\rb"},
        {"\xE9", "\x82"},          // e acute in both code pages
        {"\xC4", "\x8E"},          // A diaeresis
        {"\x80", "?"},             // the euro sign has no console character
    };
    for (const auto& c : cases) EXPECT_EQ(ConsoleText(c.Text), c.Console) << c.Text;
}

TEST(TtyCellConsole, WritingFillsRowsWrapsAndScrolls) {
    CellConsole cells(4, 2);
    cells.Write("ab\rcd\a");
    EXPECT_EQ(cells.Row(0), "ab");
    EXPECT_EQ(cells.Row(1), "cd");  // the BEL's blank is trailing
    EXPECT_EQ(cells.CursorX(), 3);
    cells.Write("xyz");             // wraps past the last row: scrolls up one row
    EXPECT_EQ(cells.Row(0), "cd x");
    EXPECT_EQ(cells.Row(1), "yz");
    cells.Write("");
    EXPECT_EQ(cells.CursorX(), 2);
}

TEST(TtyCellConsole, WritePageBlanksTheFirst6600CellsAndStartsAtTheTop) {
    CellConsole cells;  // 80 x 100
    ASSERT_GT(cells.Width() * cells.Height(), CellConsole::KPageCells);
    cells.Write(std::string(std::size_t(cells.Width() * cells.Height() - 1), 'x'));
    cells.WritePage("z");
    int blanks = 0, kept = 0;
    for (std::int32_t y = 0; y < cells.Height(); ++y)
        for (std::int32_t x = 0; x < cells.Width(); ++x) {
            const std::int32_t index = y * cells.Width() + x;
            if (index == 0) continue;
            if (index < CellConsole::KPageCells) blanks += cells.Cell(x, y) == ' ';
            else if (index < cells.Width() * cells.Height() - 1) kept += cells.Cell(x, y) == 'x';
        }
    EXPECT_EQ(cells.Cell(0, 0), 'z');
    EXPECT_EQ(blanks, CellConsole::KPageCells - 1);
    EXPECT_EQ(kept, cells.Width() * cells.Height() - 1 - CellConsole::KPageCells);
    EXPECT_EQ(cells.CursorX(), 1);
    EXPECT_EQ(cells.CursorY(), 0);
}

TEST(TtyCellConsole, ResizingQueuesABufferSizeRecordReadInBatches) {
    CellConsole cells(10, 5);
    cells.Write("hello");
    for (int i = 0; i < 200; ++i) cells.QueueRecord({});
    cells.Resize(3, 2);
    EXPECT_EQ(cells.Row(0), "hel");
    EXPECT_EQ(cells.ReadRecords().size(), CellConsole::KPollBatch);
    const std::vector<CellConsole::Record> rest = cells.ReadRecords();
    ASSERT_EQ(rest.size(), 73u);
    EXPECT_EQ(rest.back().Kind, CellConsole::RecordKind::BufferSize);
    EXPECT_EQ(rest.back().Width, 3);
    EXPECT_EQ(cells.PendingRecords(), 0u);
}

}  // namespace
}  // namespace zarn::test
