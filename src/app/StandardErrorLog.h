// The program's log on its standard error, headless and beside the windows:
// each warning and error goes there as a line "zarn: warning: TEXT" ("zarn:
// error: TEXT"), as the messages a headless program cannot show in a box do. Nobody reading
// the other end never holds the frame: a line that finds no room is dropped
// (and counted in the next line that goes out), and a line is cut at 4,000 bytes.
#pragma once

#include <cstdint>

#include "core/runtime/Log.h"

namespace zarn {

class TKStandardErrorLog : public TKLogSink {
public:
    explicit TKStandardErrorLog(TKLogQueue* Queue);
    void Write(const TKLogEntry& Entry) override;

private:
    std::uint64_t FDropped = 0;
};

}  // namespace zarn
