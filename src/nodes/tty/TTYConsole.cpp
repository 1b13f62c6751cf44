#include "nodes/tty/TTYConsole.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace zarn {

std::vector<std::string> SplitConsoleLines(std::string_view Text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] != '\r' && Text[i] != '\n') continue;
        lines.emplace_back(Text.substr(start, i - start));
        if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < Text.size()) lines.emplace_back(Text.substr(start));
    return lines;
}

namespace {

// One character of the program's code page (Windows-1252) in IBM437, '?' when the
// code page has no such character.
class TKOemConverter {
public:
    TKOemConverter() : FHandle(iconv_open("IBM437", "CP1252")) {}
    ~TKOemConverter() {
        if (FHandle != reinterpret_cast<iconv_t>(-1)) iconv_close(FHandle);
    }
    TKOemConverter(const TKOemConverter&) = delete;
    TKOemConverter& operator=(const TKOemConverter&) = delete;

    char Convert(char C) {
        if (static_cast<unsigned char>(C) < 0x80) return C;
        if (FHandle == reinterpret_cast<iconv_t>(-1)) return '?';
        char in[1] = {C};
        char out[4] = {};
        char* inPtr = in;
        char* outPtr = out;
        std::size_t inLeft = 1, outLeft = sizeof(out);
        iconv(FHandle, nullptr, nullptr, nullptr, nullptr);
        if (iconv(FHandle, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) ||
            outPtr != out + 1)
            return '?';
        return out[0];
    }

private:
    iconv_t FHandle;
};

}  // namespace

std::string ConsoleText(std::string_view Text) {
    static TKOemConverter converter;
    std::string out;
    out.reserve(Text.size() + 8);
    for (char c : Text) {
        switch (c) {
            case '\a': out += ' '; break;
            case '\n': break;
            case '\r': out += "\n\r"; break;
            default: out += converter.Convert(c);
        }
    }
    return out;
}

std::string OemToUtf8(std::string_view Cells) {
    std::string out;
    iconv_t handle = iconv_open("UTF-8", "IBM437");
    if (handle == reinterpret_cast<iconv_t>(-1)) return std::string(Cells);
    out.resize(Cells.size() * 4);
    char* in = const_cast<char*>(Cells.data());
    char* to = out.data();
    std::size_t inLeft = Cells.size(), outLeft = out.size();
    // IBM437 maps every byte, so the conversion runs through.
    iconv(handle, &in, &inLeft, &to, &outLeft);
    iconv_close(handle);
    out.resize(out.size() - outLeft);
    return out;
}

// ---------------------------------------------------------------------------- cell console

CellConsole::CellConsole(std::int32_t AWidth, std::int32_t AHeight)
    : FWidth(std::max(AWidth, 1)), FHeight(std::max(AHeight, 1)), FCells(std::size_t(FWidth) * FHeight, ' ') {}

std::string CellConsole::Row(std::int32_t Y) const {
    std::string row(FCells.begin() + std::ptrdiff_t(Y) * FWidth, FCells.begin() + std::ptrdiff_t(Y + 1) * FWidth);
    row.erase(row.find_last_not_of(' ') + 1);
    return row;
}

void CellConsole::NewRow() {
    if (FCursorY + 1 < FHeight) {
        ++FCursorY;
        return;
    }
    std::copy(FCells.begin() + FWidth, FCells.end(), FCells.begin());
    std::fill(FCells.end() - FWidth, FCells.end(), ' ');
}

void CellConsole::PutRaw(char C) {
    if (C == '\n') {
        NewRow();
        return;
    }
    if (C == '\r') {
        FCursorX = 0;
        return;
    }
    FCells[std::size_t(FCursorY) * FWidth + FCursorX] = C;
    if (++FCursorX >= FWidth) {
        FCursorX = 0;
        NewRow();
    }
}

void CellConsole::Write(std::string_view Text) {
    if (Text.empty()) return;
    for (char c : ConsoleText(Text)) PutRaw(c);
}

void CellConsole::WritePage(std::string_view Text) {
    const std::size_t cells = std::min<std::size_t>(KPageCells, FCells.size());
    std::fill(FCells.begin(), FCells.begin() + std::ptrdiff_t(cells), ' ');
    FCursorX = FCursorY = 0;
    Write(Text);
}

void CellConsole::Resize(std::int32_t AWidth, std::int32_t AHeight) {
    AWidth = std::max(AWidth, 1);
    AHeight = std::max(AHeight, 1);
    std::vector<char> cells(std::size_t(AWidth) * AHeight, ' ');
    for (std::int32_t y = 0; y < std::min(AHeight, FHeight); ++y)
        for (std::int32_t x = 0; x < std::min(AWidth, FWidth); ++x)
            cells[std::size_t(y) * AWidth + x] = Cell(x, y);
    FCells = std::move(cells);
    FWidth = AWidth;
    FHeight = AHeight;
    FCursorX = std::min(FCursorX, FWidth - 1);
    FCursorY = std::min(FCursorY, FHeight - 1);
    QueueRecord({RecordKind::BufferSize, FWidth, FHeight});
}

std::vector<CellConsole::Record> CellConsole::ReadRecords() {
    std::vector<Record> out;
    while (!FInput.empty() && out.size() < KPollBatch) {
        out.push_back(FInput.front());
        FInput.pop_front();
    }
    return out;
}

}  // namespace zarn
