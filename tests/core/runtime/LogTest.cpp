#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/Clock.h"
#include "core/runtime/Log.h"
#include "core/startup/StartupLog.h"

namespace zarn {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

// Collects what a queue delivers.
class TKLogCollectingSink : public TKLogSink {
public:
    using TKLogSink::TKLogSink;
    void Write(const TKLogEntry& Entry) override {
        Texts.push_back(Entry.Text);
        Lines.push_back(Entry.GetLine());
        Severities.push_back(Entry.Severity);
        Threads.push_back(std::this_thread::get_id());
    }
    std::vector<std::string> Texts;
    std::vector<std::string> Lines;
    std::vector<TKLogSeverity> Severities;
    std::vector<std::thread::id> Threads;
};

double GFakeTime = 0;
double FakeTime() { return GFakeTime; }

std::string ReadFile(const std::filesystem::path& Path) {
    std::ifstream file(Path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fresh log: cases of other files that ran before in the same
        // process may have left theirs.
        DestroyLog();
        DestroyGClock();
        GFakeTime = 0;
        SetLogTimeSource(&FakeTime);
        Folder = std::filesystem::path(::testing::TempDir()) /
                 ("zarn-log-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(Folder);
        std::filesystem::create_directories(Folder);
    }
    void TearDown() override {
        // The log brought the clock with it; leave no singleton behind for
        // the next case when all run in one process.
        DestroyLog();
        DestroyGClock();
        SetLogTimeSource(nullptr);
        std::filesystem::remove_all(Folder);
    }
    std::filesystem::path Folder;
};

TEST_F(LogTest, TheLogOpensWithGreetingMemoryStatusAndSeparator) {
    EnsureLog();
    TKLogCollectingSink sink(GLog);
    GLog->Flush();
    ASSERT_EQ(sink.Texts.size(), 3u);
    EXPECT_EQ(sink.Lines[0], "Everything you know is wrong");
    EXPECT_EQ(sink.Lines[2], std::string(40, '-'));
    EXPECT_THAT(sink.Severities, ElementsAre(cmlNone, cmlNone, cmlNone));

    // Memory status: "physical", "virtual" and, with swap, "paging", each line
    // ending in CR LF, no caption line for an empty caption.
    const std::string& memory = sink.Lines[1];
    const std::string line = " *[a-z]+ : in use= *[0-9]+,  total = *[0-9]+ kb,  avail = *[0-9]+ kb\r\n";
    EXPECT_THAT(memory, MatchesRegex("(" + line + "){2,3}"));
    EXPECT_THAT(memory, StartsWith("  physical : in use="));
    EXPECT_THAT(memory, HasSubstr("\r\n   virtual : in use="));
}

TEST_F(LogTest, MemoryStatusWithACaption) {
    const std::string text = MemoryStatusText("after loading");
    EXPECT_THAT(text, StartsWith("Memory Status: after loading \r\n  physical : in use="));
}

TEST_F(LogTest, LinesCarryTimeMarkerAndIndent) {
    struct Case {
        double Time;
        TKLogSeverity Severity;
        std::int32_t Indent;
        const char* Line;
    };
    const Case cases[] = {
        {65, cmlWarning, 0, "00:01:05  *  : text"},
        {3723, cmlWarning, 0, "01:02:03  *  : text"},
        {3723, cmlError, 1, "01:02:03 ERR :   text"},
        {0.5, cmlMessage, 0, "00:00:00  -  : text"},
        {59, cmlDebug, 0, "00:00:59     : text"},
        {2 * 86400 + 5, cmlMessage, 0, "2 days 00:00:05  -  : text"},
        {86400, cmlMessage, 0, "1 day 00:00:00  -  : text"},
        {65, cmlNone, 3, "      text"},
        {65, cmlNone, 41, "text"},
        {65, cmlNone, -1, "text"},
    };
    for (const Case& c : cases) {
        TKLogEntry entry("text", c.Severity, c.Indent, c.Time);
        EXPECT_EQ(entry.GetLine(), c.Line) << "time " << c.Time << ", indent " << c.Indent;
    }
    TKLogEntry deepest("text", cmlNone, 40, 0);
    EXPECT_EQ(deepest.GetLine(), std::string(80, ' ') + "text");

    // The queue's indent and the time source reach new entries.
    EnsureLog();
    TKLogCollectingSink sink(GLog);
    GLog->Flush();
    sink.Lines.clear();
    GLog->Indent = 3;
    GFakeTime = 65;
    GLog->Warning("indented");
    GLog->Indent = 41;
    GLog->Message("flat");
    EXPECT_THAT(sink.Lines, ElementsAre("00:01:05  *  :       indented", "00:01:05  -  : flat"));
}

TEST_F(LogTest, EntriesWaitForTheFirstFlushThenGoStraightThrough) {
    EnsureLog();
    TKLogCollectingSink sink(GLog);
    GLog->Message("one");
    GLog->WarningFmt("%s %d", "two", 2);
    GLog->ErrorFmt("three%s", "");
    EXPECT_TRUE(sink.Texts.empty());
    EXPECT_EQ(GLog->QueuedCount(), 6);

    GLog->Flush();
    EXPECT_FALSE(GLog->IsQueuing());
    EXPECT_EQ(GLog->QueuedCount(), 0);
    ASSERT_EQ(sink.Texts.size(), 6u);
    EXPECT_THAT(std::vector<std::string>(sink.Texts.begin() + 3, sink.Texts.end()),
                ElementsAre("one", "two 2", "three"));

    GLog->Debug("four");
    EXPECT_EQ(sink.Texts.back(), "four");
    EXPECT_EQ(sink.Severities.back(), cmlDebug);

    EXPECT_TRUE(GLog->LogIf(true, "five"));
    EXPECT_FALSE(GLog->LogIf(false, "never"));
    GLog->LogPadded("abc", '=');
    GLog->LogSeparator(std::string(45, 'x'));
    EXPECT_TRUE(WarnUnless(false, "six"));
    EXPECT_FALSE(WarnUnless(true, "never"));
    EXPECT_THAT(std::vector<std::string>(sink.Texts.end() - 4, sink.Texts.end()),
                ElementsAre("five", "abc" + std::string(37, '='), std::string(45, 'x'), "six"));
    EXPECT_EQ(sink.Severities.back(), cmlWarning);
}

TEST_F(LogTest, FileSinkAppendsLinesAtOrAboveItsThreshold) {
    EnsureLog();
    GLog->Flush();
    TKFileLogSink sink(GLog);
    const auto file = Folder / "sub" / "dir" / "zarn.log";  // folders are created
    sink.SetFileName(file.string());
    sink.SetThreshold(cmlWarning);
    GFakeTime = 3723;
    GLog->Debug("debug");
    GLog->Message("message");
    GLog->Warning("warning");
    GLog->Error("error");
    GLog->Add("plain", cmlNone);
    EXPECT_EQ(ReadFile(file), "01:02:03  *  : warning\r\n01:02:03 ERR : error\r\n");

    // Threshold none writes everything; the file is appended to, never replaced.
    sink.SetThreshold(cmlNone);
    GLog->Add("plain", cmlNone);
    EXPECT_EQ(ReadFile(file), "01:02:03  *  : warning\r\n01:02:03 ERR : error\r\nplain\r\n");

    // An empty file name switches the sink off.
    sink.SetFileName("");
    GLog->Error("nowhere");
    EXPECT_EQ(ReadFile(file), "01:02:03  *  : warning\r\n01:02:03 ERR : error\r\nplain\r\n");
}

TEST_F(LogTest, FileSinkInAFolderThatCannotBeCreatedReportsOnceAndStops) {
    // A folder below a regular file can never be created, whoever runs the test.
    std::ofstream(Folder / "plain-file") << "x";
    const std::string fileName = (Folder / "plain-file" / "logs" / "zarn.log").string();

    EnsureLog();
    GLog->Flush();
    TKLogCollectingSink collected(GLog);
    TKFileLogSink sink(GLog);
    sink.SetFileName(fileName);

    ::testing::internal::CaptureStderr();
    GLog->Warning("first");
    GLog->Warning("second");
    const std::string stderrText = ::testing::internal::GetCapturedStderr();

    const std::string error =
        "can not create directory for log file " + fileName + " - logging to file disabled";
    // Delivered right after the entry that caused it, not lost inside the delivery.
    EXPECT_THAT(collected.Texts, ElementsAre("first", error, "second"));
    EXPECT_EQ(collected.Severities[1], cmlError);
    EXPECT_EQ(stderrText, error + "\n");
    EXPECT_TRUE(sink.IsDisabled());

    // Setting the threshold again lets it try (and fail) once more.
    sink.SetThreshold(cmlNone);
    ::testing::internal::CaptureStderr();
    GLog->Warning("third");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), error + "\n");
    EXPECT_EQ(collected.Texts.back(), error);
}

TEST_F(LogTest, FileSinkThatCannotWriteReportsOnce) {
    EnsureLog();
    GLog->Flush();
    TKLogCollectingSink collected(GLog);
    TKFileLogSink sink(GLog);
    sink.SetFileName(Folder.string() + "/");  // a folder, not a file
    ::testing::internal::CaptureStderr();
    GLog->Warning("first");
    GLog->Warning("second");
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    const std::string error = "can not write to log file " + Folder.string() + "/";
    EXPECT_THAT(collected.Texts, ElementsAre("first", error, "second"));
    EXPECT_EQ(stderrText, error + "\n");
}

// A FIFO as the log file blocked the main thread in open() until some
// reader came (82 minutes once). Anything but a regular file is now refused
// at once, and the other sinks say why.
TEST_F(LogTest, FileSinkRefusesWhatIsNoRegularFileWithoutBlocking) {
    const std::string fifo = (Folder / "log-fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& name : {fifo, std::string("/dev/null")}) {
        EnsureLog();
        GLog->Flush();
        TKLogCollectingSink collected(GLog);
        TKFileLogSink sink(GLog);
        sink.SetFileName(name);
        ::testing::internal::CaptureStderr();
        GLog->Warning("first");
        ::testing::internal::GetCapturedStderr();
        EXPECT_THAT(collected.Texts,
                    ElementsAre("first", "can not write to log file " + name +
                                             ": it is no regular file - logging to file disabled"));
        EXPECT_TRUE(sink.IsDisabled());
    }
}

// A sink that raises on every entry: the event reports it once, and the
// report of the report is dropped instead of looping.
class TKThrowingSink : public TKLogSink {
public:
    using TKLogSink::TKLogSink;
    void Write(const TKLogEntry&) override {
        ++Calls;
        throw EKError("sink broke");
    }
    int Calls = 0;
};

TEST_F(LogTest, ASinkThatFailsOnEveryEntryCannotLoop) {
    EnsureLog();
    GLog->Flush();
    TKLogCollectingSink collected(GLog);
    TKThrowingSink throwing(GLog);
    GLog->Message("hello");
    EXPECT_THAT(collected.Texts,
                ElementsAre("hello", "[event.call: error occured in TKThrowingSink]: sink broke"));
    EXPECT_EQ(throwing.Calls, 2);
    GLog->Message("again");
    EXPECT_EQ(collected.Texts.size(), 4u);
}

// A refusal met every frame once wrote a line a frame (26 MB of log an hour).
// Inside a repeat scope it is said when it begins, counted while it comes
// again in the frames after (its figures may change), and said once more
// with its count when it stops; each source and each wording is a repeat of
// its own, and lines outside any scope are never held back.
TEST_F(LogTest, ARepeatedRefusalIsSaidWhenItBeginsAndCountedWhenItStops) {
    EnsureLog();
    TKLogCollectingSink sink(GLog);
    GLog->Flush();
    sink.Texts.clear();
    const int queueNode = 0, otherNode = 0;
    const auto refuse = [](const void* Source, const char* Name, int Left) {
        const TKRepeatedLines repeated(Source, Name);
        GLog->WarningFmt("1000 slices need 8 MB, more than the %d MB left", Left);
    };
    for (int frame = 0; frame < 100; ++frame) {
        refuse(&queueNode, "Queue (Spreads)", 100 - frame);
        if (frame >= 50) refuse(&otherNode, "Queue (Spreads)", 7);
        if (frame == 60) {
            // Another wording of the same node is a line of its own; nested
            // scopes keep the outer one's source and name.
            const TKRepeatedLines outer(&queueNode, "Queue (Spreads)");
            const TKRepeatedLines inner;
            GLog->Warning("a 4 x 4 texture: the device's video memory is full");
        }
        GLog->Warning("not a refusal");
        GLog->Flush();
    }
    const auto count = [&](const std::string& Text) { return std::count(sink.Texts.begin(), sink.Texts.end(), Text); };
    EXPECT_EQ(count("1000 slices need 8 MB, more than the 100 MB left, in Queue (Spreads)"), 1);
    EXPECT_EQ(count("1000 slices need 8 MB, more than the 7 MB left, in Queue (Spreads)"), 1);
    EXPECT_EQ(count("a 4 x 4 texture: the device's video memory is full, in Queue (Spreads)"), 1);
    EXPECT_EQ(count("not a refusal"), 100);
    EXPECT_EQ(sink.Texts.size(), 103u);
    // Said in the last frame: nothing ends before KRepeatEndFrames frames went by without it.
    for (std::uint64_t frame = 1; frame < TKLogQueue::KRepeatEndFrames; ++frame) GLog->Flush();
    EXPECT_EQ(sink.Texts.size(), 103u);
    GLog->Flush();
    EXPECT_THAT(std::vector<std::string>(sink.Texts.begin() + 103, sink.Texts.end()),
                ::testing::UnorderedElementsAre(
                    "1000 slices need 8 MB, more than the 1 MB left, in Queue (Spreads) (said 100 times; no more since)",
                    "1000 slices need 8 MB, more than the 7 MB left, in Queue (Spreads) (said 50 times; no more since)"));
    EXPECT_EQ(sink.Severities.back(), cmlWarning);
    // Come back soon after, it is followed still: counted, not begun again.
    refuse(&queueNode, "Queue (Spreads)", 3);
    EXPECT_EQ(sink.Texts.size(), 105u);
    // Once it has stayed away for KRepeatForgetSeconds, it begins afresh.
    for (std::uint64_t frame = 0; frame <= TKLogQueue::KRepeatEndFrames; ++frame) GLog->Flush();
    GFakeTime += TKLogQueue::KRepeatForgetSeconds;
    GLog->Flush();
    sink.Texts.clear();
    refuse(&queueNode, "Queue (Spreads)", 2);
    EXPECT_THAT(sink.Texts, ElementsAre("1000 slices need 8 MB, more than the 2 MB left, in Queue (Spreads)"));
}

// A line that begins with the name of what it is about ("Writer (File):
// Cannot create file ...", as the file nodes say their failures) names it
// already: the repeat adds no ", in Writer (File)" to it. Another node of
// that kind (named with its id) is still named.
TEST_F(LogTest, ARepeatNamesItsSourceUnlessTheLineBeginsWithTheName) {
    EnsureLog();
    TKLogCollectingSink sink(GLog);
    GLog->Flush();
    sink.Texts.clear();
    const int writer = 0, other = 0;
    for (int frame = 0; frame < 3; ++frame) {
        {
            const TKRepeatedLines repeated(&writer, "Writer (File)");
            GLog->Error("Writer (File): Cannot create file \"/no/such/w.txt\". No such file or directory");
        }
        {
            const TKRepeatedLines repeated(&other, "Writer (File) (id 7)");
            GLog->Error("Writer (File): Cannot create file \"/no/such/w.txt\". No such file or directory");
        }
        GLog->Flush();
    }
    EXPECT_THAT(sink.Texts,
                ElementsAre("Writer (File): Cannot create file \"/no/such/w.txt\". No such file or directory",
                            "Writer (File): Cannot create file \"/no/such/w.txt\". No such file or directory, in "
                            "Writer (File) (id 7)"));
}

// Every line the program says is cut at 8 KB, its own beside the log's too
// (a file of a 20,000-byte name that was not opened made a line of 20,067
// characters on standard error).
TEST_F(LogTest, LinesAreCutAtEightKilobytes) {
    const std::string name(20000, 'n');
    const std::string cut = CutLogLine(name + " was not opened: the file does not exist.");
    EXPECT_EQ(cut, std::string(KMostLogLineBytes, 'n') + " ... (" +
                       std::to_string(20000 + 41 - KMostLogLineBytes) + " more bytes)");
    EXPECT_EQ(CutLogLine("short"), "short");
    EXPECT_EQ(CutLogLine(std::string(KMostLogLineBytes, 'x')), std::string(KMostLogLineBytes, 'x'));
    EnsureLog();
    TKLogCollectingSink sink(GLog);
    GLog->Flush();
    sink.Texts.clear();
    GLog->Error(name);
    ASSERT_EQ(sink.Texts.size(), 1u);
    EXPECT_EQ(sink.Texts[0], CutLogLine(name));
}

// A refusal met every other frame (a count refused, then allowed, then
// refused again) "began" again each time: a line every two frames, 0.76 MB
// of log a minute without end; one met 29 frames of every 60 ended and began
// each second. Followed across its gaps, each says one line when it first
// begins and its count at most every KRepeatSaySeconds of log time, whatever
// the pattern, as long as the patch goes on; a node gone says what it still
// owed at once.
TEST_F(LogTest, ARefusalThatComesAndGoesKeepsTheLogBounded) {
    EnsureLog();
    TKLogCollectingSink sink(GLog);
    GLog->Flush();
    sink.Texts.clear();
    struct Pattern {
        const char* Name;
        int Period, On;  // refused in the first On frames of every Period
        bool EndsItself;  // the source says it works again in the frames between
    };
    const Pattern patterns[] = {
        {"every other frame", 2, 1, true},
        {"29 frames of 60", 60, 29, false},
        {"half of every second, said to end", 60, 29, true},
        {"one frame of 40", 40, 1, false},
    };
    // An hour at 60 frames a second.
    constexpr int KFrames = 60 * 3600;
    constexpr double KFrameSeconds = 1.0 / 60;
    std::vector<int> sources(std::size(patterns));
    for (int frame = 0; frame < KFrames; ++frame) {
        GFakeTime = frame * KFrameSeconds;
        for (std::size_t p = 0; p < std::size(patterns); ++p) {
            const Pattern& pattern = patterns[p];
            if (frame % pattern.Period < pattern.On) {
                const TKRepeatedLines repeated(&sources[p], pattern.Name);
                GLog->WarningFmt("%d slices need 8 MB, more than the %d MB left", 1000 + frame % 7, frame % 5);
            } else if (pattern.EndsItself) {
                GLog->EndRepeats(&sources[p]);
            }
        }
        GLog->Flush();
    }
    const double minutes = KFrames * KFrameSeconds / 60;
    const double sayMinutes = TKLogQueue::KRepeatSaySeconds / 60;
    for (const Pattern& pattern : patterns) {
        SCOPED_TRACE(pattern.Name);
        std::vector<std::string> lines;
        for (const std::string& text : sink.Texts)
            if (text.find(std::string(", in ") + pattern.Name) != std::string::npos) lines.push_back(text);
        ASSERT_FALSE(lines.empty());
        // Its first line when it first began, every line naming its source.
        EXPECT_THAT(lines.front(), ::testing::StartsWith("1000 slices need 8 MB, more than the 0 MB left, in "));
        EXPECT_LE(lines.size(), 2 + minutes / sayMinutes) << ::testing::PrintToString(lines);
        EXPECT_THAT(lines.back(), ::testing::EndsWith("times; no more since)"));
    }
    // A source gone says its count at once, and is forgotten.
    const std::size_t before = sink.Texts.size();
    {
        const TKRepeatedLines repeated(&sources[0], patterns[0].Name);
        GLog->Warning("1000 slices need 8 MB, more than the 0 MB left");
    }
    GLog->ForgetRepeats(&sources[0]);
    ASSERT_EQ(sink.Texts.size(), before + 1);
    EXPECT_THAT(sink.Texts.back(), ::testing::StartsWith("1000 slices need 8 MB, more than the 0 MB left, in every other frame (said "));
    EXPECT_THAT(sink.Texts.back(), ::testing::EndsWith(" times; no more since)"));
}

TEST_F(LogTest, OtherThreadsHandTheirEntriesToTheNextFlush) {
    EnsureLog();
    TKLogCollectingSink sink(GLog);
    std::thread early([] { GLog->Message("before the first frame"); });
    early.join();
    GLog->Flush();
    EXPECT_EQ(sink.Texts.back(), "before the first frame");

    std::thread worker([] {
        for (int i = 0; i < 100; ++i) GLog->MessageFmt("worker %d", i);
    });
    worker.join();
    EXPECT_EQ(sink.Texts.back(), "before the first frame");
    EXPECT_EQ(GLog->QueuedCount(), 100);
    GLog->Flush();
    ASSERT_EQ(sink.Texts.back(), "worker 99");
    EXPECT_EQ(sink.Texts[sink.Texts.size() - 100], "worker 0");
    for (const auto& id : sink.Threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(LogTest, APlainQueueStopsQueuingAfterTenThousandEntries) {
    EnsureGClock();
    TKLogQueue queue(true);
    TKLogCollectingSink sink(&queue);
    for (int i = 0; i <= TKLogQueue::KMaxQueued + 5; ++i) queue.Add("entry", cmlMessage);
    EXPECT_TRUE(queue.IsOverflow());
    EXPECT_EQ(queue.QueuedCount(), TKLogQueue::KMaxQueued + 2);
    queue.Flush();
    EXPECT_FALSE(queue.IsOverflow());
    ASSERT_EQ(sink.Texts.size(), static_cast<std::size_t>(TKLogQueue::KMaxQueued + 2));
    EXPECT_EQ(sink.Texts.back(), "Log queuing of more than 10000 entries - log queuing disabled");
    EXPECT_EQ(sink.Severities.back(), cmlError);

    // ClearQueue frees what waits and forgets the overflow.
    queue.SetQueuing(true);
    queue.Add("dropped", cmlMessage);
    queue.ClearQueue();
    EXPECT_EQ(queue.QueuedCount(), 0);
    queue.Flush();
    EXPECT_EQ(sink.Texts.size(), static_cast<std::size_t>(TKLogQueue::KMaxQueued + 2));
}

TEST_F(LogTest, ASinkMayOutliveItsQueue) {
    EnsureLog();
    TKLogCollectingSink sink(GLog);
    EXPECT_EQ(sink.GetQueue(), GLog);
    DestroyLog();
    EXPECT_EQ(sink.GetQueue(), nullptr);
}

TEST_F(LogTest, CreatingTheLogIsNotedInTheStartupLog) {
    CreateStartupLog(false);
    EnsureLog();
    const auto& lines = GStartupLog->GetLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.back(),
                MatchesRegex("\\[[0-9][0-9]:[0-9][0-9]:[0-9][0-9]\\.[0-9][0-9][0-9]\\] creating GLog"));
    DestroyStartupLog();
}

}  // namespace
}  // namespace zarn
