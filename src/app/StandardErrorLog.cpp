#include "app/StandardErrorLog.h"

#include <poll.h>
#include <unistd.h>

#include <string>

#include "utils/AnsiText.h"

namespace zarn {

namespace {

constexpr std::size_t KMostLineBytes = 4000;

}  // namespace

TKStandardErrorLog::TKStandardErrorLog(TKLogQueue* Queue) : TKLogSink(Queue) { SetThreshold(cmlWarning); }

void TKStandardErrorLog::Write(const TKLogEntry& Entry) {
    if (Entry.Severity < FThreshold) return;
    // One line an entry: the log's own line breaks (CR LF) become spaces.
    std::string text;
    for (char c : AnsiToUtf8(Entry.Text)) {
        if (c == '\r') continue;
        if (c == '\n') c = ' ';
        text += c;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::string line = std::string("zarn: ") + (Entry.Severity >= cmlError ? "error: " : "warning: ");
    if (FDropped > 0) line += "(" + std::to_string(FDropped) + " log lines before this one were dropped) ";
    line += text;
    if (line.size() > KMostLineBytes) line.resize(KMostLineBytes);
    line += '\n';
    // A pipe nobody reads is full: the line goes, the frame does not wait.
    pollfd room{STDERR_FILENO, POLLOUT, 0};
    if (::poll(&room, 1, 0) != 1 || !(room.revents & POLLOUT) ||
        ::write(STDERR_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        ++FDropped;
        return;
    }
    FDropped = 0;
}

}  // namespace zarn
