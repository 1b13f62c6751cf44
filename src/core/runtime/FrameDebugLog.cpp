#include "core/runtime/FrameDebugLog.h"

#include "utils/StringUtils.h"

namespace zarn {

namespace {

// The width the separators are padded to with "-".
constexpr int KSeparatorWidth = 40;

}  // namespace

void TKFrameDebugLog::AddKeeper() {
    if (FKeepers++ > 0) return;
    SetQueuing(true);
    AddSeparator(KEnterSeparator);
}

void TKFrameDebugLog::RemoveKeeper() {
    if (FKeepers <= 0 || --FKeepers > 0) return;
    ClearQueue();
    FDumpRequested = false;
    Indent = 0;
    SetQueuing(false);
}

void TKFrameDebugLog::Add(std::string_view Text, TKLogSeverity Severity) {
    Dispatch(NewEntry(Text, Severity), false);
}

void TKFrameDebugLog::AddSeparator(const char* Text) { Add(PadRight(Text, KSeparatorWidth, '-'), cmlNone); }

void TKFrameDebugLog::Flush() {
    if (FKeepers <= 0) {
        TKLogQueue::Flush();
        return;
    }
    const std::int32_t indent = Indent;
    Indent = 0;
    AddSeparator(KLeaveSeparator);
    Indent = indent;
    if (!FDumpRequested.exchange(false)) ClearQueue();
    SetQueuing(false);
    SetQueuing(true);
    Indent = 0;
    AddSeparator(KEnterSeparator);
}

TKFrameDebugLog& FrameDebugLog() {
    static TKFrameDebugLog log;
    return log;
}

void FlushFrameDebugLog() {
    TKFrameDebugLog& log = FrameDebugLog();
    if (log.IsKeeping()) log.Flush();
}

}  // namespace zarn
