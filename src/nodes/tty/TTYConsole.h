// What the text console shares between the TTY nodes (headless) and its window:
// the console interface the layers write to, the rules that split written text into
// lines, and CellConsole, the character-cell console that stands in for a text-mode
// screen while the renderer is full screen.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// What TTY layers write to: the renderer's console window (or a double in tests).
class IKTTYConsole {
public:
    // Continues the current line.
    virtual void Write(const std::string& Text) = 0;
    // Adds Text as a new line.
    virtual void AddLine(const std::string& Text) = 0;
    // Clears the console and writes Text.
    virtual void WritePage(const std::string& Text) = 0;

protected:
    ~IKTTYConsole() = default;
};

// Text split into lines: a line ends at CR LF, at a lone CR or at a lone LF; a break at
// the very end starts no further, empty line. An empty text gives no line.
std::vector<std::string> SplitConsoleLines(std::string_view Text);

// Text as the cell console shows it: each character in the console's code page
// (IBM437; characters it lacks become '?'), then BEL becomes one blank, LF is dropped
// and CR becomes LF followed by CR. Text is in the program's 8-bit code page.
std::string ConsoleText(std::string_view Text);
// Cell bytes (IBM437) as UTF-8, for painting.
std::string OemToUtf8(std::string_view Cells);

// A width x height grid of character cells (IBM437 bytes) with a cursor and a queue of
// input records. Writing interprets LF (next row, same column) and CR (column 0);
// writing past the last row scrolls the grid up by one row.
class CellConsole {
public:
    // What the console reports to its reader.
    enum class RecordKind { Key, BufferSize };
    struct Record {
        RecordKind Kind = RecordKind::Key;
        std::int32_t Width = 0;
        std::int32_t Height = 0;
    };
    // The most records Poll reads at once.
    static constexpr std::size_t KPollBatch = 128;
    // The cells WritePage blanks, from (0, 0).
    static constexpr std::int32_t KPageCells = 6600;

    CellConsole(std::int32_t AWidth = 80, std::int32_t AHeight = 100);

    std::int32_t Width() const { return FWidth; }
    std::int32_t Height() const { return FHeight; }
    char Cell(std::int32_t X, std::int32_t Y) const { return FCells[std::size_t(Y) * FWidth + X]; }
    // Row Y without its trailing blanks.
    std::string Row(std::int32_t Y) const;
    std::int32_t CursorX() const { return FCursorX; }
    std::int32_t CursorY() const { return FCursorY; }
    bool CursorVisible = true;

    // Nothing for an empty text; otherwise the text through ConsoleText at the cursor.
    void Write(std::string_view Text);
    // KPageCells cells from (0, 0) blanked, the cursor to (0, 0), then Write: an empty
    // text clears the page (a patch that starts each frame with an empty page relies
    // on it, full screen as in the window).
    void WritePage(std::string_view Text);
    // A new size: the cells are kept where they fit, and a buffer-size record is queued.
    void Resize(std::int32_t AWidth, std::int32_t AHeight);
    void QueueRecord(const Record& R) { FInput.push_back(R); }
    std::size_t PendingRecords() const { return FInput.size(); }
    // At most KPollBatch queued records, oldest first, taken off the queue.
    std::vector<Record> ReadRecords();

private:
    void PutRaw(char C);
    void NewRow();

    std::int32_t FWidth;
    std::int32_t FHeight;
    std::vector<char> FCells;
    std::int32_t FCursorX = 0;
    std::int32_t FCursorY = 0;
    std::deque<Record> FInput;
};

}  // namespace zarn
