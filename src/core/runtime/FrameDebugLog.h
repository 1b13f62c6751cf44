// The frame debug log: a log queue that nodes write to while they evaluate
// (Radix adds each number it converts). Callers that would format a text ask
// enabled() first and format nothing when nobody wants it.
//
// Two ways to read it:
// - Subscribers of OnEntry alone get every entry at once, inside the call.
// - While a keeper holds it (the GEL node), the log keeps one frame: entries
//   wait in the queue, and the main loop's Flush at the start of every frame
//   either drops the frame or, after RequestDump, hands it to the subscribers
//   framed by "enter frame cb" and "leave frame cb" separators.
//
//     TKFrameDebugLog& log = FrameDebugLog();
//     if (log.enabled()) log.Add(Format("value=%d", n), cmlNone);
//
// Keepers, RequestDump and Flush: GUI thread only.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/runtime/Log.h"

namespace zarn {

class TKFrameDebugLog : public TKLogQueue {
public:
    TKFrameDebugLog() : TKLogQueue(false) {}
    // Whether some reader wants the entries.
    bool enabled() const { return FKeepers > 0 || OnEntry.GetCount() > 0; }

    // Keeping is reference-counted: the first keeper starts queuing the frame,
    // the last one drops what waits and goes back to immediate delivery.
    void AddKeeper();
    void RemoveKeeper();
    bool IsKeeping() const { return FKeepers > 0; }

    // The frame being logged goes to the subscribers at the next Flush.
    void RequestDump() { FDumpRequested = true; }
    bool IsDumpRequested() const { return FDumpRequested; }

    // No queue limit: a frame may log many entries.
    void Add(std::string_view Text, TKLogSeverity Severity) override;
    // Keeping: closes the frame ("leave frame cb"), delivers it when a dump was
    // requested or drops it, and opens the next ("enter frame cb", indent 0).
    // Otherwise the base's flush (entries of other threads).
    void Flush() override;

    static constexpr const char* KEnterSeparator = "enter frame cb";
    static constexpr const char* KLeaveSeparator = "leave frame cb";

private:
    void AddSeparator(const char* Text);

    std::int32_t FKeepers = 0;
    std::atomic<bool> FDumpRequested{false};
};

// The frame debug log, created on first use.
TKFrameDebugLog& FrameDebugLog();

// The main loop's call at the start of every frame: flushes the frame log
// while it is kept, and costs one test otherwise.
void FlushFrameDebugLog();

}  // namespace zarn
