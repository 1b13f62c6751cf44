// The frame debug log: a log queue that nodes write to while they evaluate
// (Radix adds each number it converts) and that the log nodes of the device
// subsystem read through its OnEntry event. Entries are delivered at once;
// while nobody subscribes, nothing is kept, and callers that would format a
// text ask enabled() first and format nothing.
//
//     TKFrameDebugLog& log = FrameDebugLog();
//     if (log.enabled()) log.Add(Format("value=%d", n), cmlNone);
#pragma once

#include "core/runtime/Log.h"

namespace zarn {

class TKFrameDebugLog : public TKLogQueue {
public:
    TKFrameDebugLog() : TKLogQueue(false) {}
    // Whether some reader listens to the entries.
    bool enabled() const { return OnEntry.GetCount() > 0; }
};

// The frame debug log, created on first use.
TKFrameDebugLog& FrameDebugLog();

}  // namespace zarn
