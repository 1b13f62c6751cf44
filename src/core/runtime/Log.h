// The program log: GLog, a TKDebugLogQueue, collects texts with a severity
// from every part of the system and hands each entry to the sinks subscribed
// to its OnEntry event (the file sink of the LogFile node, the text console,
// the syslog sink).
//
// Delivery. GLog starts queuing: everything logged during start-up waits, with
// no limit. The main loop calls GLog->Flush() once per frame, from its "dotimer"
// phase (OnTick); the first call delivers the queue in order and ends queuing
// for good. From then on an entry logged on the thread that created the log is
// delivered at once, inside the caller's call.
//
// Threads. Any thread may log. Entries logged on another thread wait in a
// locked hand-over list and are delivered by the next Flush, on the log's own
// thread, so sinks only ever run there.
//
// Re-entry. An entry logged while OnEntry is firing (a sink reporting its own
// failure, or the event reporting a sink that raised) is delivered right after
// the current entry, not dropped. Entries logged while such a re-entered entry
// is being delivered are dropped, so a sink that fails on every entry cannot
// loop.
//
// Repeats. A refusal met again every frame (a spread too large for the memory
// account, a copy the device has no room for) is logged inside a
// TKRepeatedLines scope: said once when it begins, then only counted while it
// comes again, and said once more, with how many times, when it has not come
// for KRepeatEndFrames frames; one that comes and goes is followed across its
// gaps, its count said at most every KRepeatSaySeconds (see TKRepeatedLines).
//
// The main loop's part: call GLog->Flush() every frame (or subscribe
// KMethod::Of<&TKLogQueue::HandleTick>(GLog) to the frame's OnTick event).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/runtime/Events.h"
#include "core/runtime/Lists.h"
#include "utils/Format.h"

namespace zarn {

enum TKLogSeverity : std::uint8_t {
    cmlNone = 0,
    cmlDebug = 1,
    cmlMessage = 2,
    cmlWarning = 3,
    cmlError = 4,
};

// Where entries take their time from: seconds since the program started.
// The default reads GClock->TimeSinceStart() (0 while there is no clock).
using TKLogTimeSource = double (*)();
void SetLogTimeSource(TKLogTimeSource Source);
double LogTimeNow();

// One log entry. OnEntry fires with a TKLogEntry* as sender.
class TKLogEntry {
public:
    TKLogEntry() = default;
    TKLogEntry(std::string AText, TKLogSeverity ASeverity, std::int32_t AIndent, double ATime)
        : Indent(AIndent), Severity(ASeverity), Text(std::move(AText)), Time(ATime) {}
    // Copies indent, text, time and severity.
    static TKLogEntry* CreateCopy(const TKLogEntry& Source);

    // "%s %s : %s%s" (time, marker, indent, text); for cmlNone indent and text only.
    std::string GetLine() const;
    // Two spaces per level for levels 0 to 40; "" for any other level.
    std::string GetIndentText() const;
    // "   " debug, " - " message, " * " warning, "ERR" error, "" otherwise.
    std::string GetSeverityMarker() const;
    // "hh:mm:ss", with "1 day " / "N days " before it from one day on.
    std::string GetTimeText() const;

    std::int32_t Indent = 0;
    TKLogSeverity Severity = cmlNone;
    std::string Text;
    double Time = 0;  // seconds since the program started
};

// A list that owns its entries: Delete frees the entry before removing it.
class TKLogEntryList : public TFastListOf<TKLogEntry> {
public:
    ~TKLogEntryList() override { Clear(); }
    void Delete(std::int32_t Index) override;
    TKLogEntry* GetItem(std::int32_t Index) const { return Get(Index); }
};

// A log queue. The base queues at most 10000 entries while queuing (then one
// error "Log queuing of more than 10000 entries - log queuing disabled" and
// nothing more until queuing ends or ClearQueue); TKDebugLogQueue queues all.
class TKLogSink;

class TKLogQueue {
public:
    explicit TKLogQueue(bool Queuing);
    virtual ~TKLogQueue();
    TKLogQueue(const TKLogQueue&) = delete;
    TKLogQueue& operator=(const TKLogQueue&) = delete;

    // Logs Text with Severity at the current Indent. Any thread.
    virtual void Add(std::string_view Text, TKLogSeverity Severity);
    // Ends queuing (first call) and delivers what waits, in order. Log thread.
    virtual void Flush();
    // The repeats of Source end now (it works again): each that came more than
    // once since it was last said is said with its count, and each is still
    // followed (see TKRepeatedLines).
    void EndRepeats(const void* Source);
    // Source is gone (a deleted node): its repeats are said with their counts
    // where some went unsaid, and forgotten.
    void ForgetRepeats(const void* Source);
    // The frame subscriber: Flush.
    void HandleTick(void* Sender, const TKVariant& Value);
    // When false: delivers the queued entries in order, then clears Overflow.
    void SetQueuing(bool Value);
    bool IsQueuing() const;
    // Frees all queued entries and clears Overflow.
    void ClearQueue();
    // Entries waiting for delivery (start-up queue and hand-over list).
    std::int32_t QueuedCount() const;
    bool IsOverflow() const;

    // The indent level given to new entries.
    std::atomic<std::int32_t> Indent{0};
    // Fired once per delivered entry, sender the TKLogEntry*, empty value.
    TKEvent OnEntry;

    static constexpr std::int32_t KMaxQueued = 10000;
    // A repeated line ends when it has not come again for this many frames
    // (Flush calls): a refusal met at nearly every frame stays one.
    static constexpr std::uint64_t KRepeatEndFrames = 30;
    // A line that ended is still followed: when it comes again it is counted,
    // not begun anew, and its count is said when it ends again, the first
    // time at once, then at most once in this many seconds of log time. A
    // refusal met every other frame "began" again each time: a line every
    // two frames, 0.76 MB of log a minute.
    static constexpr double KRepeatSaySeconds = 300;
    // A line that ended and has not come again for this long is forgotten:
    // when it comes again it begins afresh, said in full.
    static constexpr double KRepeatForgetSeconds = 300;
    // Lines followed as repeats at most (further ones are logged as they come,
    // once those that ended with nothing left to say were forgotten).
    static constexpr std::size_t KMostRepeats = 4096;

protected:
    TKLogEntry* NewEntry(std::string_view Text, TKLogSeverity Severity) const;
    // Queues (taking ownership) or delivers and frees Entry. Limited: the
    // base's queue limit applies.
    void Dispatch(TKLogEntry* Entry, bool Limited);
    // Fires OnEntry with Entry (owned by the caller), or defers it when
    // OnEntry is already firing.
    void Deliver(TKLogEntry* Entry);
    bool OnLogThread() const { return std::this_thread::get_id() == FThread; }

private:
    // A line said inside a TKRepeatedLines scope, while it is followed.
    struct TKRepeat {
        std::string Last;            // its latest text, without the name
        std::string Name;            // what it is about, as named when it began
        std::int64_t Count = 0;      // times it came, the first included
        std::int64_t SaidCount = 1;  // Count when a line last said it
        std::uint64_t Frame = 0;     // the frame it last came in
        double SaidAt = 0;           // log time of the last line saying it
        double EndedAt = 0;          // log time it last ended
        bool Ended = false;          // it has not come since it ended
        bool EndSaid = false;        // a line said it ended
    };
    using TKRepeatKey = std::pair<const void*, std::string>;
    enum class TKRepeatEnd { Due, Source, Gone };
    // Under FLock: true when Entry repeats a line that is followed (it is
    // then only counted); otherwise it begins one, and Entry names what it
    // is about.
    bool CountRepeat(TKLogEntry& Entry);
    // Under FLock: the entries saying the repeats that ended and are due a
    // line (Due: every repeat, by frames and log time; Source and Gone: the
    // repeats of Source, which works again or is gone).
    std::vector<TKLogEntry*> TakeEndedRepeats(const void* Source, TKRepeatEnd How);
    // EndRepeats and ForgetRepeats: the lines of Source's repeats said, How.
    void EndRepeatsOf(const void* Source, TKRepeatEnd How);
    // Under FLock: the line saying Repeat's count, and its state after it.
    TKLogEntry* SayCount(const TKRepeatKey& Key, TKRepeat& Repeat, double Now);

    mutable std::mutex FLock;
    bool FQueuing;
    TKLogEntryList FQueue;    // start-up queue, under FLock
    TKLogEntryList FPending;  // entries of other threads after start-up, under FLock
    bool FOverflow = false;   // under FLock
    std::map<TKRepeatKey, TKRepeat> FRepeats;  // under FLock
    std::uint64_t FFrame = 0;                  // under FLock: Flush calls
    std::thread::id FThread;
    // Re-entry while delivering (log thread only).
    std::int32_t FDeliveryDepth = 0;
    bool FDeliveringDeferred = false;
    std::deque<TKLogEntry*> FDeferred;
    // The sinks listening, told when the queue goes first (log thread only).
    friend class TKLogSink;
    std::vector<TKLogSink*> FSinks;
};

// The program log class. Queues with no limit, and adds the leveled calls.
class TKDebugLogQueue : public TKLogQueue {
public:
    // Logs "Everything you know is wrong", the memory status and a line of 40 "-".
    explicit TKDebugLogQueue(bool Queuing);

    void Add(std::string_view Text, TKLogSeverity Severity) override;

    void Debug(std::string_view Text) { Add(Text, cmlDebug); }
    void Message(std::string_view Text) { Add(Text, cmlMessage); }
    void Warning(std::string_view Text) { Add(Text, cmlWarning); }
    void Error(std::string_view Text) { Add(Text, cmlError); }
    template <typename... A>
    void DebugFmt(std::string_view Fmt, const A&... Args) {
        Add(Format(Fmt, Args...), cmlDebug);
    }
    template <typename... A>
    void MessageFmt(std::string_view Fmt, const A&... Args) {
        Add(Format(Fmt, Args...), cmlMessage);
    }
    template <typename... A>
    void WarningFmt(std::string_view Fmt, const A&... Args) {
        Add(Format(Fmt, Args...), cmlWarning);
    }
    template <typename... A>
    void ErrorFmt(std::string_view Fmt, const A&... Args) {
        Add(Format(Fmt, Args...), cmlError);
    }

    // Text padded on the right with PadChar to 40 characters, cmlNone.
    void LogPadded(std::string_view Text, char PadChar);
    // LogPadded(Text, '-').
    void LogSeparator(std::string_view Text);
    // When Condition, Add(Text, cmlNone); returns Condition.
    bool LogIf(bool Condition, std::string_view Text);
    // One cmlNone entry: an optional "Memory Status: <caption> " line, then the
    // lines "physical", "virtual" and (with swap) "paging".
    void LogMemoryStatus(std::string_view Caption);
};

// The memory status block LogMemoryStatus logs (without the caption line
// when Caption is empty). Each line ends with CR LF.
std::string MemoryStatusText(std::string_view Caption);

// A log sink: subscribes to a queue's OnEntry; Write does nothing here.
// A sink may outlive its queue (GLog is freed at unit finalization): it then
// simply receives nothing more.
class TKLogSink {
public:
    explicit TKLogSink(TKLogQueue* Queue);
    virtual ~TKLogSink();
    TKLogSink(const TKLogSink&) = delete;
    TKLogSink& operator=(const TKLogSink&) = delete;

    virtual void Write(const TKLogEntry& Entry);
    // The OnEntry subscriber: Write with the sender as the entry.
    void HandleEntry(void* Sender, const TKVariant& Value);

    TKLogSeverity GetThreshold() const { return FThreshold; }
    virtual void SetThreshold(TKLogSeverity Value) { FThreshold = Value; }
    // The queue it listens to; null once that queue was destroyed.
    TKLogQueue* GetQueue() const { return FQueue; }

protected:
    TKLogSeverity FThreshold = cmlNone;  // entries below it are not written
    TKLogQueue* FQueue;

private:
    friend class TKLogQueue;
};

// Appends each entry's line (GetLine + CR LF) to FileName, opening and
// closing the file for every line so it is complete even after a crash.
// Missing folders are created. After a failure ("can not create directory for
// log file %s - logging to file disabled", "can not write to log file %s",
// both as errors to GLog and to standard error) it writes nothing more until
// its threshold is set again. An empty FileName means off.
class TKFileLogSink : public TKLogSink {
public:
    using TKLogSink::TKLogSink;

    void Write(const TKLogEntry& Entry) override;
    void SetThreshold(TKLogSeverity Value) override;
    void SetFileName(std::string Value) { FFileName = std::move(Value); }
    const std::string& GetFileName() const { return FFileName; }
    bool IsDisabled() const { return FDisabled; }

private:
    void Fail(const char* Fmt);

    std::string FFileName;
    bool FDisabled = false;
};

// Inside this scope, what the thread logs is a refusal that may come again
// every frame (the node refused its slices, the device a copy): said when it
// begins, then counted, not logged, while it comes again in the frames that
// follow; when it has not come for KRepeatEndFrames frames (or its source
// says it works again, EndRepeats), the last of them is said once more with
// "(said N times; no more since)" (only when it came more than once). One
// that comes and goes stays one: it is counted when it comes back, and its
// count is said when it ends again at most every KRepeatSaySeconds; only after
// KRepeatForgetSeconds without it does it begin afresh. Lines are the same
// repeat when they come from the same Source and differ only in their figures
// (the memory left changes from frame to frame). The name, when given, is what
// the lines are about: a line that does not name it yet ends with ", in
// <Name>"; NameOf(Source) names it only when a line is said. Scopes nest: an
// inner one without a Source or a name keeps the outer one's.
class TKRepeatedLines {
public:
    using TKNameOf = std::string (*)(const void* Source);
    explicit TKRepeatedLines(const void* Source = nullptr, std::string Name = std::string());
    TKRepeatedLines(const void* Source, TKNameOf NameOf);
    ~TKRepeatedLines();
    TKRepeatedLines(const TKRepeatedLines&) = delete;
    TKRepeatedLines& operator=(const TKRepeatedLines&) = delete;

    // The scope the calling thread is in (null outside any).
    static const TKRepeatedLines* Current();
    const void* Source() const { return FSource; }
    std::string Name() const { return FNameOf ? FNameOf(FNameSource) : FName; }

private:
    const void* FSource;
    std::string FName;
    TKNameOf FNameOf = nullptr;
    const void* FNameSource = nullptr;
    const TKRepeatedLines* FOuter;
};

// The most bytes of a line the program says (to its log and to standard
// error): a line names what it is about, not all of it.
inline constexpr std::size_t KMostLogLineBytes = 8192;
// Text, cut after its first KMostLogLineBytes with " ... (N more bytes)".
// Every line the program says goes through it: the log's entries, and the
// lines said beside the log (standard error, a message box).
std::string CutLogLine(std::string_view Text);

// Text with every run of digits as one "#": the figures of a line left out.
std::string LineWithoutFigures(std::string_view Text);

// The program log. Created by EnsureLog ("creating GLog" in the start-up log),
// freed by DestroyLog at unit finalization (and between tests).
extern TKDebugLogQueue* GLog;
void EnsureLog();
void DestroyLog();
// The program log, created on first use.
inline TKDebugLogQueue& ProgramLog() {
    EnsureLog();
    return *GLog;
}

// When Condition is false, GLog->Warning(Text); returns !Condition.
bool WarnUnless(bool Condition, std::string_view Text);

}  // namespace zarn
