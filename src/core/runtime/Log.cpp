#include "core/runtime/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "core/runtime/Clock.h"
#include "core/startup/StartupLog.h"
#include "utils/FileUtils.h"
#include "utils/MathUtils.h"
#include "utils/StringUtils.h"
#include "utils/ThreadGuard.h"

namespace zarn {

TKDebugLogQueue* GLog = nullptr;

namespace {

double ClockTimeSinceStart() { return GClock ? GClock->TimeSinceStart() : 0.0; }

std::atomic<TKLogTimeSource> GLogTimeSource{&ClockTimeSinceStart};

constexpr std::int32_t KMaxIndentLevel = 40;
constexpr int KPaddedWidth = 40;

// RoundHalfUp with 64 bits: memory sizes in kb pass 32 bits on large machines.
std::int64_t RoundHalfUpTo64(double X) { return static_cast<std::int64_t>(std::floor(X + 0.5)); }

// Takes every entry out of List, keeping the order, without freeing them.
void TakeAll(TKLogEntryList& List, std::vector<std::unique_ptr<TKLogEntry>>& Into) {
    for (std::int32_t i = 0; i < List.Count(); ++i) {
        Into.emplace_back(List.Get(i));
        List.Put(i, nullptr);
    }
    List.Clear();
}

}  // namespace

void SetLogTimeSource(TKLogTimeSource Source) {
    GLogTimeSource.store(Source ? Source : &ClockTimeSinceStart);
}

double LogTimeNow() { return GLogTimeSource.load()(); }

// ---------------------------------------------------------------- TKLogEntry

TKLogEntry* TKLogEntry::CreateCopy(const TKLogEntry& Source) {
    return new TKLogEntry(Source.Text, Source.Severity, Source.Indent, Source.Time);
}

std::string TKLogEntry::GetLine() const {
    if (Severity == cmlNone) return GetIndentText() + Text;
    return GetTimeText() + " " + GetSeverityMarker() + " : " + GetIndentText() + Text;
}

std::string TKLogEntry::GetIndentText() const {
    if (Indent < 0 || Indent > KMaxIndentLevel) return std::string();
    return std::string(static_cast<std::size_t>(Indent) * 2, ' ');
}

std::string TKLogEntry::GetSeverityMarker() const {
    switch (Severity) {
        case cmlDebug:
            return "   ";
        case cmlMessage:
            return " - ";
        case cmlWarning:
            return " * ";
        case cmlError:
            return "ERR";
        default:
            return std::string();
    }
}

std::string TKLogEntry::GetTimeText() const { return FormatDuration(Time); }

void TKLogEntryList::Delete(std::int32_t Index) {
    delete Get(Index);
    TFastListOf<TKLogEntry>::Delete(Index);
}

// ---------------------------------------------------------------- TKLogQueue

TKLogQueue::TKLogQueue(bool Queuing) : FQueuing(Queuing), FThread(std::this_thread::get_id()) {}

TKLogQueue::~TKLogQueue() {
    for (TKLogSink* sink : FSinks) sink->FQueue = nullptr;
    for (TKLogEntry* entry : FDeferred) delete entry;
    FDeferred.clear();
}

std::string CutLogLine(std::string_view Text) {
    // A line names what it is about, not all of it: a node that put a whole
    // input into its message (a folder name of a megabyte) wrote a line of a
    // megabyte to every sink, once a frame.
    if (Text.size() <= KMostLogLineBytes) return std::string(Text);
    std::string cut(Text.substr(0, KMostLogLineBytes));
    cut += " ... (" + std::to_string(Text.size() - KMostLogLineBytes) + " more bytes)";
    return cut;
}

TKLogEntry* TKLogQueue::NewEntry(std::string_view Text, TKLogSeverity Severity) const {
    return new TKLogEntry(CutLogLine(Text), Severity, Indent.load(), LogTimeNow());
}

void TKLogQueue::Add(std::string_view Text, TKLogSeverity Severity) {
    Dispatch(NewEntry(Text, Severity), true);
}

void TKLogQueue::Dispatch(TKLogEntry* Entry, bool Limited) {
    std::unique_ptr<TKLogEntry> entry(Entry);
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (CountRepeat(*entry)) return;
        if (FQueuing) {
            if (Limited) {
                if (FQueue.Count() > KMaxQueued && !FOverflow) {
                    entry = std::make_unique<TKLogEntry>(
                        Format("Log queuing of more than %d entries - log queuing disabled", KMaxQueued),
                        cmlError, 0, entry->Time);
                    FQueue.Add(entry.release());
                    FOverflow = true;
                    return;
                }
                if (FOverflow) return;
            }
            FQueue.Add(entry.release());
            return;
        }
        if (!OnLogThread()) {
            FPending.Add(entry.release());
            return;
        }
    }
    Deliver(entry.release());
}

void TKLogQueue::Deliver(TKLogEntry* Entry) {
    std::unique_ptr<TKLogEntry> entry(Entry);
    if (FDeliveryDepth > 0) {
        // OnEntry is firing and would ignore a nested call: deliver this one
        // right after the current entry. What a re-entered entry provokes in
        // turn is dropped, so a sink failing on every entry cannot loop.
        if (!FDeliveringDeferred) FDeferred.push_back(entry.release());
        return;
    }
    struct TKDepth {
        std::int32_t& Depth;
        explicit TKDepth(std::int32_t& D) : Depth(D) { ++Depth; }
        ~TKDepth() { --Depth; }
        TKDepth(const TKDepth&) = delete;
        TKDepth& operator=(const TKDepth&) = delete;
    } depth(FDeliveryDepth);
    OnEntry.Call(entry.get());
    entry.reset();
    while (!FDeferred.empty()) {
        std::unique_ptr<TKLogEntry> deferred(FDeferred.front());
        FDeferred.pop_front();
        FDeliveringDeferred = true;
        OnEntry.Call(deferred.get());
        FDeliveringDeferred = false;
    }
}

namespace {
// Text ending with ", in Name" unless it names Name already (", in Name", or
// "Name: " at its start, as the file nodes begin their lines).
std::string NamedLine(std::string Text, const std::string& Name) {
    if (Name.empty() || Text.find("in " + Name) != std::string::npos ||
        (Text.starts_with(Name) && std::string_view(Text).substr(Name.size()).starts_with(": ")))
        return Text;
    Text.append(", in ").append(Name);
    return Text;
}
}  // namespace

bool TKLogQueue::CountRepeat(TKLogEntry& Entry) {
    const TKRepeatedLines* scope = TKRepeatedLines::Current();
    if (!scope) return false;
    TKRepeatKey key(scope->Source(), std::to_string(static_cast<int>(Entry.Severity)) + LineWithoutFigures(Entry.Text));
    const auto found = FRepeats.find(key);
    if (found != FRepeats.end()) {
        TKRepeat& repeat = found->second;
        repeat.Last = Entry.Text;
        ++repeat.Count;
        repeat.Frame = FFrame;
        repeat.Ended = false;
        return true;
    }
    // Named only when said: a node's name may take a look through its patch.
    std::string name = scope->Name();
    if (FRepeats.size() >= KMostRepeats)
        std::erase_if(FRepeats, [](const auto& Item) { return Item.second.Ended && Item.second.Count == Item.second.SaidCount; });
    if (FRepeats.size() < KMostRepeats) {
        TKRepeat repeat;
        repeat.Last = Entry.Text;
        repeat.Name = name;
        repeat.Count = 1;
        repeat.Frame = FFrame;
        repeat.SaidAt = Entry.Time;
        FRepeats.emplace(std::move(key), std::move(repeat));
    }
    Entry.Text = NamedLine(std::move(Entry.Text), name);
    return false;
}

TKLogEntry* TKLogQueue::SayCount(const TKRepeatKey& Key, TKRepeat& Repeat, double Now) {
    const auto severity = static_cast<TKLogSeverity>(Key.second.front() - '0');
    auto* entry = new TKLogEntry(
        Format("%s (said %d times; no more since)", NamedLine(Repeat.Last, Repeat.Name), Repeat.Count), severity, 0,
        Now);
    Repeat.SaidCount = Repeat.Count;
    Repeat.SaidAt = Now;
    Repeat.EndSaid = true;
    return entry;
}

std::vector<TKLogEntry*> TKLogQueue::TakeEndedRepeats(const void* Source, TKRepeatEnd How) {
    std::vector<TKLogEntry*> said;
    const double now = LogTimeNow();
    for (auto at = FRepeats.begin(); at != FRepeats.end();) {
        TKRepeat& repeat = at->second;
        if (How != TKRepeatEnd::Due && at->first.first != Source) {
            ++at;
            continue;
        }
        if (!repeat.Ended && (How != TKRepeatEnd::Due || FFrame - repeat.Frame > KRepeatEndFrames)) {
            repeat.Ended = true;
            repeat.EndedAt = now;
        }
        // What went unsaid is said when it ends: the first time at once, then
        // at most every KRepeatSaySeconds while it comes and goes; all of it
        // when its source is gone.
        if (repeat.Ended && repeat.Count > repeat.SaidCount &&
            (How == TKRepeatEnd::Gone || !repeat.EndSaid || now - repeat.SaidAt >= KRepeatSaySeconds))
            said.push_back(SayCount(at->first, repeat, now));
        if (How == TKRepeatEnd::Gone ||
            (repeat.Ended && repeat.Count == repeat.SaidCount && now - repeat.EndedAt >= KRepeatForgetSeconds))
            at = FRepeats.erase(at);
        else
            ++at;
    }
    return said;
}

void TKLogQueue::EndRepeatsOf(const void* Source, TKRepeatEnd How) {
    if (!Source) return;
    std::vector<TKLogEntry*> ended;
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FRepeats.empty()) return;
        ended = TakeEndedRepeats(Source, How);
    }
    for (TKLogEntry* entry : ended) Dispatch(entry, false);
}

void TKLogQueue::EndRepeats(const void* Source) { EndRepeatsOf(Source, TKRepeatEnd::Source); }

void TKLogQueue::ForgetRepeats(const void* Source) { EndRepeatsOf(Source, TKRepeatEnd::Gone); }

void TKLogQueue::Flush() {
    std::vector<TKLogEntry*> ended;
    {
        std::lock_guard<std::mutex> lock(FLock);
        ++FFrame;
        if (!FRepeats.empty()) ended = TakeEndedRepeats(nullptr, TKRepeatEnd::Due);
    }
    for (TKLogEntry* entry : ended) Dispatch(entry, false);
    SetQueuing(false);
}

void TKLogQueue::HandleTick(void*, const TKVariant&) { Flush(); }

void TKLogQueue::SetQueuing(bool Value) {
    std::vector<std::unique_ptr<TKLogEntry>> batch;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FQueuing = Value;
        if (Value) return;
        if (!OnLogThread()) {
            // Sinks run on the log's own thread only: hand the queue over to
            // the next Flush there.
            TakeAll(FQueue, batch);
            for (auto& entry : batch) FPending.Add(entry.release());
            FOverflow = false;
            return;
        }
        TakeAll(FQueue, batch);
        TakeAll(FPending, batch);
        FOverflow = false;
    }
    for (auto& entry : batch) Deliver(entry.release());
}

bool TKLogQueue::IsQueuing() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FQueuing;
}

void TKLogQueue::ClearQueue() {
    std::lock_guard<std::mutex> lock(FLock);
    FQueue.Clear();
    FOverflow = false;
}

std::int32_t TKLogQueue::QueuedCount() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FQueue.Count() + FPending.Count();
}

bool TKLogQueue::IsOverflow() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FOverflow;
}

// ---------------------------------------------------------------- repeats

namespace {
thread_local const TKRepeatedLines* tRepeatScope = nullptr;
}  // namespace

TKRepeatedLines::TKRepeatedLines(const void* Source, std::string Name)
    : FSource(Source), FName(std::move(Name)), FOuter(tRepeatScope) {
    if (FOuter && !FSource) FSource = FOuter->FSource;
    if (FOuter && FName.empty()) {
        FName = FOuter->FName;
        FNameOf = FOuter->FNameOf;
        FNameSource = FOuter->FNameSource;
    }
    tRepeatScope = this;
}

TKRepeatedLines::TKRepeatedLines(const void* Source, TKNameOf NameOf)
    : FSource(Source), FNameOf(NameOf), FNameSource(Source), FOuter(tRepeatScope) {
    if (FOuter && !FSource) FSource = FOuter->FSource;
    tRepeatScope = this;
}

TKRepeatedLines::~TKRepeatedLines() { tRepeatScope = FOuter; }

const TKRepeatedLines* TKRepeatedLines::Current() { return tRepeatScope; }

std::string LineWithoutFigures(std::string_view Text) {
    std::string line;
    line.reserve(Text.size());
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const bool digit = Text[i] >= '0' && Text[i] <= '9';
        if (!digit)
            line += Text[i];
        else if (i == 0 || Text[i - 1] < '0' || Text[i - 1] > '9')
            line += '#';
    }
    return line;
}

// ---------------------------------------------------------------- TKDebugLogQueue

TKDebugLogQueue::TKDebugLogQueue(bool Queuing) : TKLogQueue(Queuing) {
    TKDebugLogQueue::Add("Everything you know is wrong", cmlNone);
    LogMemoryStatus("");
    LogSeparator("");
}

void TKDebugLogQueue::Add(std::string_view Text, TKLogSeverity Severity) {
    Dispatch(NewEntry(Text, Severity), false);
}

void TKDebugLogQueue::LogPadded(std::string_view Text, char PadChar) {
    Add(PadRight(Text, KPaddedWidth, PadChar), cmlNone);
}

void TKDebugLogQueue::LogSeparator(std::string_view Text) { LogPadded(Text, '-'); }

bool TKDebugLogQueue::LogIf(bool Condition, std::string_view Text) {
    if (Condition) Add(Text, cmlNone);
    return Condition;
}

void TKDebugLogQueue::LogMemoryStatus(std::string_view Caption) { Add(MemoryStatusText(Caption), cmlNone); }

namespace {

// Values of /proc/meminfo in bytes, by name ("MemAvailable"); false when absent.
bool ReadMemInfo(const char* Name, std::uint64_t& Bytes) {
    std::ifstream file("/proc/meminfo");
    std::string key;
    std::uint64_t value = 0;
    std::string unit;
    const std::string wanted = std::string(Name) + ":";
    while (file >> key >> value) {
        std::getline(file, unit);
        if (key == wanted) {
            Bytes = value * 1024;  // the file counts in kB
            return true;
        }
    }
    return false;
}

std::string MemoryLine(const char* Kind, std::uint64_t Total, std::uint64_t Avail, std::int64_t InUse) {
    return Format("%10s : in use=%3.0d,  total =%10d kb,  avail =%10d kb", Kind, InUse,
                  RoundHalfUpTo64(static_cast<double>(Total) / 1024.0),
                  RoundHalfUpTo64(static_cast<double>(Avail) / 1024.0)) +
           "\r\n";
}

std::int64_t UsedPercent(std::uint64_t Total, std::uint64_t Avail) {
    if (Total == 0) return 0;
    return RoundHalfUp(100.0 - 100.0 * static_cast<double>(Avail) / static_cast<double>(Total));
}

}  // namespace

std::string MemoryStatusText(std::string_view Caption) {
    std::string text;
    if (!Caption.empty()) text += Format("Memory Status: %s ", Caption) + "\r\n";

    struct sysinfo info = {};
    sysinfo(&info);
    const std::uint64_t unit = info.mem_unit ? info.mem_unit : 1;

    // Physical memory: what the kernel estimates is available for new work.
    const std::uint64_t physTotal = info.totalram * unit;
    std::uint64_t physAvail = 0;
    if (!ReadMemInfo("MemAvailable", physAvail)) physAvail = (info.freeram + info.bufferram) * unit;
    text += MemoryLine("physical", physTotal, physAvail, UsedPercent(physTotal, physAvail));

    // Virtual memory: the system's commit budget, as far as the kernel keeps one.
    std::uint64_t commitLimit = 0;
    std::uint64_t committed = 0;
    std::uint64_t virtTotal = 0;
    std::uint64_t virtAvail = 0;
    if (ReadMemInfo("CommitLimit", commitLimit) && ReadMemInfo("Committed_AS", committed)) {
        virtTotal = commitLimit;
        virtAvail = committed < commitLimit ? commitLimit - committed : 0;
    } else {
        virtTotal = (info.totalram + info.totalswap) * unit;
        virtAvail = (info.freeram + info.freeswap) * unit;
    }
    text += MemoryLine("virtual", virtTotal, virtAvail, UsedPercent(virtTotal, virtAvail));

    // Paging: the swap space, only when there is any.
    if (info.totalswap > 0) {
        const std::uint64_t swapTotal = info.totalswap * unit;
        const std::uint64_t swapAvail = info.freeswap * unit;
        text += MemoryLine("paging", swapTotal, swapAvail, UsedPercent(swapTotal, swapAvail));
    }
    return text;
}

// ---------------------------------------------------------------- sinks

TKLogSink::TKLogSink(TKLogQueue* Queue) : FQueue(Queue) {
    FQueue->OnEntry.Subscribe(KMethod::Of<&TKLogSink::HandleEntry>(this));
    FQueue->FSinks.push_back(this);
}

TKLogSink::~TKLogSink() {
    if (!FQueue) return;
    FQueue->OnEntry.Unsubscribe(KMethod::Of<&TKLogSink::HandleEntry>(this));
    std::erase(FQueue->FSinks, this);
}

void TKLogSink::Write(const TKLogEntry&) {}

void TKLogSink::HandleEntry(void* Sender, const TKVariant&) {
    if (Sender) Write(*static_cast<TKLogEntry*>(Sender));
}

void TKFileLogSink::SetThreshold(TKLogSeverity Value) {
    TKLogSink::SetThreshold(Value);
    FDisabled = false;
}

void TKFileLogSink::Fail(const char* Fmt) {
    FDisabled = true;
    const std::string message = CutLogLine(Format(Fmt, FFileName));
    // Standard error too: the log may have no other sink that shows it.
    std::fprintf(stderr, "%s\n", message.c_str());
    EnsureLog();
    GLog->Error(message);
}

void TKFileLogSink::Write(const TKLogEntry& Entry) {
    if (FFileName.empty() || FDisabled || Entry.Severity < FThreshold) return;
    const std::string line = Entry.GetLine() + "\r\n";

    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path folder = fs::path(FFileName).parent_path();
    if (!folder.empty() && !fs::is_directory(folder, ec)) {
        ec.clear();
        fs::create_directories(folder, ec);
        if (ec || !fs::is_directory(folder, ec)) {
            Fail("can not create directory for log file %s - logging to file disabled");
            return;
        }
    }

    // Only a regular file: opening a FIFO without a reader blocks (the frame
    // loop stood still for as long), a device may do anything. The check
    // before the open keeps devices closed; the one after it, with the open
    // never blocking, catches a file swapped in between.
    // (A folder fails the open as before.)
    struct stat info {};
    if (::stat(FFileName.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
        Fail("can not write to log file %s: it is no regular file - logging to file disabled");
        return;
    }
    const int fd = ::open(FFileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        Fail("can not write to log file %s");
        return;
    }
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        Fail("can not write to log file %s: it is no regular file - logging to file disabled");
        return;
    }
    // A line the disk has no room for is taken back whole: no torn line stays at the end.
    bool failed = AppendWhole(fd, line).Error != 0;
    if (::close(fd) != 0) failed = true;
    if (failed) Fail("can not write to log file %s");
}

// ---------------------------------------------------------------- globals

void EnsureLog() {
    if (GLog) return;
    // Entries take their time from the clock; the main loop delivers the
    // queue (it calls GLog->Flush() every frame), so it need not exist yet.
    EnsureGClock();
    StartupLogAdd("creating GLog");
    GLog = new TKDebugLogQueue(true);
    // A thread's work that fails says so here (the queue is thread-safe).
    SetThreadFailureLog([](const char* Where, const char* What) {
        if (TKDebugLogQueue* log = GLog) log->WarningFmt("[%s]: %s", Where, What);
    });
}

void DestroyLog() {
    delete GLog;
    GLog = nullptr;
}

bool WarnUnless(bool Condition, std::string_view Text) {
    if (!Condition) {
        EnsureLog();
        GLog->Warning(Text);
    }
    return !Condition;
}

}  // namespace zarn
