// GEL, Timing, CPULoad and Memory: the frame log a dump hands over, the main
// loop's timings, processor readings from a fixture counter file and the memory
// figures and lines, drawn into a renderer of the tests' own.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../../gdi/unit/GdiNodeFixture.h"
#include "core/runtime/FrameDebugLog.h"
#include "core/runtime/MainLoop.h"
#include "nodes/windows/Register.h"
#include "nodes/windows/StatisticsNodes.h"

namespace zarn::test {
namespace {

// The texts of the frame log's entries as its subscribers get them.
struct StatsLogReader {
    std::vector<std::string> Texts;
    void Entry(void* Sender, const TKVariant&) { Texts.push_back(static_cast<TKLogEntry*>(Sender)->Text); }
};

std::string StatsSeparator(const char* Text) {
    std::string s = Text;
    s.resize(40, '-');
    return s;
}

class StatisticsNodesTest : public GdiNodesTest {
protected:
    void SetUp() override {
        GdiNodesTest::SetUp();
        InitWindowsNodes();
    }
    void TearDown() override {
        FinalizeWindowsNodes();
        GdiNodesTest::TearDown();
    }
};

TEST_F(StatisticsNodesTest, GelHandsOverExactlyTheFrameItIsBangedIn) {
    StatsLogReader reader;
    TKFrameDebugLog& log = FrameDebugLog();
    log.OnEntry.Subscribe(ZK_METHOD(&reader, StatsLogReader, Entry));
    auto* gel = Add<TKGraphEvaluationLogNode>();
    EXPECT_TRUE(log.enabled());
    Frame();
    log.Add("frame 1", cmlDebug);
    gel->DoDumpPin->SetValueNotify(0, 1);
    Frame();  // frame 1 goes; frame 2 asks for its dump
    log.Add("frame 2", cmlDebug);
    EXPECT_TRUE(reader.Texts.empty()) << "entries wait for the end of their frame";
    gel->DoDumpPin->SetValueNotify(0, 0);
    Frame();
    log.Add("frame 3", cmlDebug);
    Frame();
    EXPECT_EQ(reader.Texts, (std::vector<std::string>{StatsSeparator("enter frame cb"), "frame 2",
                                                      StatsSeparator("leave frame cb")}));

    // Without a GEL node the log is back to delivering at once and keeps nothing.
    Remove(gel);
    reader.Texts.clear();
    log.Add("direct", cmlDebug);
    EXPECT_EQ(reader.Texts, std::vector<std::string>{"direct"});
    EXPECT_EQ(log.QueuedCount(), 0);
    log.OnEntry.Unsubscribe(ZK_METHOD(&reader, StatsLogReader, Entry));
    EXPECT_FALSE(log.enabled());
}

TEST_F(StatisticsNodesTest, TimingShowsTheLastCompletedFrame) {
    auto* timing = Add<TKTimingNode>();
    Frame();
    Frame();
    for (TKPin* pin : timing->PhasePins) pin->Update(true);
    timing->RunningTimePin->Update(true);
    const TKMainLoopTimings& t = GMainloop->LastTimings;
    const double expected[] = {t.WindowsTime,     t.TimerTime,       t.UpdateViewTime,
                               t.PrepareGraphTime, t.RenderTime,      t.PresentTime,
                               t.NetworkSyncTime, t.DebugOutputTime, t.ResetCacheTime};
    ASSERT_EQ(timing->PhasePins.size(), std::size(expected));
    for (std::size_t i = 0; i < timing->PhasePins.size(); ++i)
        EXPECT_EQ(timing->PhasePins[i]->GetValue(0), expected[i]) << timing->PhasePins[i]->GetName();
    EXPECT_DOUBLE_EQ(timing->RunningTimePin->GetValue(0), GClock->TimeSinceStart());
}

// Two processors' counters; each call writes the next reading.
class StatsStatFile {
public:
    StatsStatFile() : Path(::testing::TempDir() + "zarn-cpuload-stat") { Write({0, 0}, {0, 0}); }
    ~StatsStatFile() { std::remove(Path.c_str()); }
    // Per processor: busy ticks (user) and idle ticks.
    void Write(std::vector<int> Busy, std::vector<int> Idle) {
        std::ofstream out(Path, std::ios::trunc);
        out << "cpu  1 2 3 4 5 6 7 8 9 10\n";
        for (std::size_t i = 0; i < Busy.size(); ++i)
            out << "cpu" << i << " " << Busy[i] << " 0 0 " << Idle[i] << " 0 0 0 0 0 0\n";
        out << "intr 0\n";
    }
    std::string Path;
};

TEST_F(StatisticsNodesTest, CpuLoadTakesReadingsAcrossTheClosedRange) {
    StatsStatFile stat;
    auto* cpu = Add<TKCPUStatsNode>();
    cpu->SetStatPath(stat.Path);
    const auto check = [&](double Bang) {
        cpu->DoCheckPin->SetValueNotify(0, Bang);
        Frame();
        cpu->LoadPin->Update(true);
    };
    struct TKCpuCase {
        std::vector<int> Busy, Idle;
        double Bang;
        double Cpu0, Cpu1;
    };
    const TKCpuCase cases[] = {
        {{100, 0}, {0, 100}, 1, 1.0, 0.0},      // a fully busy and an idle processor are readings
        {{150, 50}, {50, 150}, 0, 1.0, 0.0},    // no check: the values stay
        {{150, 75}, {150, 225}, 1, 0.25, 0.375},  // since the last reading (not since the start: 0.5)
        {{150, 75}, {150, 225}, 1, 0.25, 0.375},  // no time passed: no reading
    };
    for (const TKCpuCase& c : cases) {
        stat.Write(c.Busy, c.Idle);
        check(c.Bang);
        ASSERT_EQ(cpu->LoadPin->SliceCount, 2);
        EXPECT_DOUBLE_EQ(cpu->LoadPin->GetValue(0), c.Cpu0);
        EXPECT_DOUBLE_EQ(cpu->LoadPin->GetValue(1), c.Cpu1);
    }
}

TEST_F(StatisticsNodesTest, MemoryReportsTheWholeMachine) {
    auto* mem = Add<TKMemNode>();
    mem->TotalPhysicalPin->Update(true);
    mem->AvailablePhysicalPin->Update(true);
    mem->TotalVirtualPin->Update(true);
    const double total = mem->TotalPhysicalPin->GetValue(0);
    EXPECT_GT(total, 4.0 * 1024 * 1024 * 1024) << "64-bit figures on a machine of more than 4 GB";
    EXPECT_GT(mem->AvailablePhysicalPin->GetValue(0), 0);
    EXPECT_LE(mem->AvailablePhysicalPin->GetValue(0), total);
    EXPECT_GT(mem->TotalVirtualPin->GetValue(0), total) << "the process's address space";
}

TEST_F(StatisticsNodesTest, MemoryLinesShowRunningTimeAndSkipAMissingPageFile) {
    TKSystemMemoryStatus s;
    s.LoadPercent = 25;
    s.TotalPhysical = 24ull << 30;
    s.AvailablePhysical = 18ull << 30;
    s.TotalVirtual = 1ull << 47;
    s.AvailableVirtual = s.TotalVirtual / 2;
    const auto lines = MemoryStatusLines("title", s, 59.6, 90061.5);
    ASSERT_EQ(lines.size(), 4u) << "no page file: four lines";
    EXPECT_EQ(lines[1], "  60 fps running time    1 days  1 hrs  1 min  1 sec");
    EXPECT_EQ(lines[2], "phys : used= 25, total=  25165824 kb, avail=  18874368 kb");
    EXPECT_EQ(lines[3], "virt : used= 50, total=137438953472 kb, avail=68719476736 kb");
    s.TotalPageFile = 2048;
    s.AvailablePageFile = 512;
    const auto paged = MemoryStatusLines("title", s, 0, std::nan(""));
    ASSERT_EQ(paged.size(), 5u);
    EXPECT_EQ(paged[1], "   0 fps running time    0 days  0 hrs  0 min  0 sec");
    EXPECT_EQ(paged[4], "page : used= 75, total=         2 kb, avail=         1 kb");
}

TEST_F(StatisticsNodesTest, MemoryDrawsAndLogsItsLines) {
    auto* r = Open();
    auto* mem = Add<TKMemNode>();
    FCounter.Advance(90061);
    mem->ShowDataPin->SetValueNotify(0, 1);
    mem->LogDataPin->SetValueNotify(0, 1);
    DrawOne(r, mem);
    const auto lit = Lit(r->Bitmap);
    ASSERT_FALSE(lit.empty());
    int bottom = 0;
    for (auto [x, y] : lit) bottom = std::max(bottom, y);
    EXPECT_GE(bottom, 45) << "the fourth line at y 45";
    EXPECT_LT(bottom, 90);
    bool logged = false;
    for (const auto& e : FLog->Entries)
        logged = logged || (e.first == cmlMessage && e.second.find("1 days  1 hrs  1 min  1 sec") != std::string::npos);
    EXPECT_TRUE(logged) << "the running time since the clock started";
}

}  // namespace
}  // namespace zarn::test
