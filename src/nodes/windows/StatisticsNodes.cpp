#include "nodes/windows/StatisticsNodes.h"

#include <sys/resource.h>
#include <sys/sysinfo.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "core/node/Globals.h"
#include "core/node/NodeFactory.h"
#include "core/runtime/Clock.h"
#include "core/runtime/FrameDebugLog.h"
#include "core/runtime/MainLoop.h"
#include "core/types/PredefinedValueTypes.h"
#include "utils/AnsiText.h"
#include "utils/Fonts.h"
#include "utils/Format.h"

namespace zarn {

// ---------------------------------------------------------------------------
// GEL

void TKGraphEvaluationLogNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "dumps the Graph Evaluation Log of this frame to the console");
}

TKGraphEvaluationLogNode::TKGraphEvaluationLogNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                   std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    DoDumpPin = TKDiffValuePin::New(this, "DoDump", TKPinMethod(), cmpdInput, GValueBang, cmpsmNode);
    FrameDebugLog().AddKeeper();
    FKeeping = true;
    SetPrepareGraphHandler(ZK_METHOD(this, TKGraphEvaluationLogNode, Frame));
}

void TKGraphEvaluationLogNode::Destroy() {
    if (FKeeping) FrameDebugLog().RemoveKeeper();
    FKeeping = false;
    TKNode::Destroy();
}

void TKGraphEvaluationLogNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    if (DoDumpPin->SliceCount > 0 && DoDumpPin->GetBoolean(0)) FrameDebugLog().RequestDump();
}

// ---------------------------------------------------------------------------
// Timing

void TKTimingNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "prints information about the elapsed time to the gdi window or to the console");
}

TKTimingNode::TKTimingNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKTimingNode, EvaluateTimes);
    FramesPerSecondPin =
        TKValuePin::New(this, "frames per second", evaluate, cmpdOutput, GValueIntegerMin0, cmpsmSingle);
    for (const char* name : {"Windows Time", "Timer Time", "Update View Time", "Prepare Graph Time", "Render Time",
                             "Present Time", "Network Sync Time", "Debug Output Time", "Reset Cache Time"})
        PhasePins.push_back(TKValuePin::New(this, name, evaluate, cmpdOutput, GValueTime, cmpsmSingle));
    ClockFilterTimePin =
        TKValuePin::New(this, "Total Clock Filter Time", evaluate, cmpdOutput, GValueTime, cmpsmSingle);
    RunningTimePin = TKValuePin::New(this, "Total Runnning Time", evaluate, cmpdOutput, GValueTime, cmpsmSingle);
}

void TKTimingNode::EvaluateTimes(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateAllInputs();
    if (GClock) {
        FramesPerSecondPin->SetValue(0, std::nearbyint(GClock->FramesPerSecond));
        RunningTimePin->SetValue(0, GClock->TimeSinceStart());
        ClockFilterTimePin->SetValue(0, GClock->SmoothedTimeSinceStart());
    }
    if (GMainloop) {
        const TKMainLoopTimings& t = GMainloop->LastTimings;
        const double phases[] = {t.WindowsTime,     t.TimerTime,       t.UpdateViewTime,
                                 t.PrepareGraphTime, t.RenderTime,      t.PresentTime,
                                 t.NetworkSyncTime, t.DebugOutputTime, t.ResetCacheTime};
        for (std::size_t i = 0; i < PhasePins.size(); ++i) PhasePins[i]->SetValue(0, phases[i]);
    }
    OutputsRangeUpdated(From, To);
}

// ---------------------------------------------------------------------------
// CPULoad

TKCPUUsage::TKCPUUsage(std::string StatPath) : FPath(std::move(StatPath)) { Read(FLast); }

bool TKCPUUsage::Read(std::vector<TKTicks>& Out) const {
    std::ifstream file(FPath);
    if (!file) return false;
    std::vector<TKTicks> ticks;
    std::string line;
    while (std::getline(file, line)) {
        // "cpuN user nice system idle iowait irq softirq steal ..."; the total "cpu" line is left out.
        if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || line[3] < '0' || line[3] > '9') continue;
        std::istringstream fields(line);
        std::string name;
        fields >> name;
        TKTicks t;
        std::uint64_t value = 0;
        for (int column = 0; column < 8 && fields >> value; ++column) {
            t.Total += value;
            if (column != 3 && column != 4) t.Busy += value;  // idle and iowait are not busy
        }
        ticks.push_back(t);
    }
    Out = std::move(ticks);
    return true;
}

bool TKCPUUsage::Collect() {
    std::vector<TKTicks> now;
    if (!Read(now)) return false;
    FPrevious = std::move(FLast);
    FLast = std::move(now);
    return true;
}

double TKCPUUsage::Usage(std::int32_t I) const {
    if (I < 0 || I >= Count() || static_cast<std::size_t>(I) >= FPrevious.size()) return -1;
    const TKTicks& a = FPrevious[static_cast<std::size_t>(I)];
    const TKTicks& b = FLast[static_cast<std::size_t>(I)];
    if (b.Total <= a.Total || b.Busy < a.Busy) return -1;
    return std::min(1.0, static_cast<double>(b.Busy - a.Busy) / static_cast<double>(b.Total - a.Total));
}

void TKCPUStatsNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKGDIRenderNode>(Self, Info,
                                       "outputs the current cpu load in percent. Beware of Heisenberg style "
                                       "effects when setting doCheck to permanent 1");
}

TKCPUStatsNode::TKCPUStatsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKGDIRenderNode(Class, ParentPatch, NodeId) {
    DoCheckPin = TKValuePin::New(this, "Do Check", TKPinMethod(), cmpdInput, GValueBang, cmpsmSingle);
    LoadPin = TKValuePin::New(this, "CPU Load", ZK_PIN_METHOD(this, TKCPUStatsNode, EvaluateLoad), cmpdOutput,
                              GValueNormalized, cmpsmNode);
}

std::int32_t TKCPUStatsNode::CalcSliceCount() {
    TKGDIRenderNode::CalcSliceCount();
    return FUsage.Count();
}

void TKCPUStatsNode::EvaluateLoad(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateAllInputs();
    if (DoCheckPin->GetBoolean(0) && FUsage.Collect()) {
        const std::int32_t n = std::min(FUsage.Count(), LoadPin->SliceCount);
        for (std::int32_t i = 0; i < n; ++i) {
            // The closed range: an idle or a fully busy processor is a reading too.
            const double usage = FUsage.Usage(i);
            if (usage >= 0 && usage <= 1) LoadPin->SetValue(i, usage);
        }
    }
    LoadPin->RangeUpdated(From, To, true);
}

// ---------------------------------------------------------------------------
// Memory

namespace {

// Values of /proc/self/status or /proc/meminfo ("VmSize:", "MemAvailable:") in bytes.
bool ReadKiloBytes(const char* Path, const std::string& Key, std::uint64_t& Bytes) {
    std::ifstream file(Path);
    std::string line;
    while (std::getline(file, line)) {
        if (line.compare(0, Key.size(), Key) != 0) continue;
        std::istringstream fields(line.substr(Key.size()));
        std::uint64_t kb = 0;
        if (!(fields >> kb)) return false;
        Bytes = kb * 1024;
        return true;
    }
    return false;
}

std::int64_t KiloBytes(std::uint64_t Bytes) {
    return static_cast<std::int64_t>(std::floor(static_cast<double>(Bytes) / 1024.0 + 0.5));
}

std::int64_t UsedPercent(std::uint64_t Total, std::uint64_t Available) {
    if (Total == 0) return 0;
    return static_cast<std::int64_t>(
        std::floor(100.0 - 100.0 * static_cast<double>(Available) / static_cast<double>(Total) + 0.5));
}

// The user address range of a 64-bit process with four-level page tables.
constexpr std::uint64_t KUserAddressSpace = std::uint64_t(1) << 47;

}  // namespace

TKSystemMemoryStatus ReadSystemMemoryStatus() {
    TKSystemMemoryStatus s;
    struct sysinfo info = {};
    if (sysinfo(&info) == 0) {
        const std::uint64_t unit = info.mem_unit ? info.mem_unit : 1;
        s.TotalPhysical = std::uint64_t(info.totalram) * unit;
        if (!ReadKiloBytes("/proc/meminfo", "MemAvailable:", s.AvailablePhysical))
            s.AvailablePhysical = (std::uint64_t(info.freeram) + info.bufferram) * unit;
        s.TotalPageFile = std::uint64_t(info.totalswap) * unit;
        s.AvailablePageFile = std::uint64_t(info.freeswap) * unit;
    }
    s.LoadPercent = static_cast<std::uint32_t>(UsedPercent(s.TotalPhysical, s.AvailablePhysical));
    struct rlimit limit = {};
    s.TotalVirtual = getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                         ? std::min<std::uint64_t>(limit.rlim_cur, KUserAddressSpace)
                         : KUserAddressSpace;
    std::uint64_t mapped = 0;
    ReadKiloBytes("/proc/self/status", "VmSize:", mapped);
    s.AvailableVirtual = mapped < s.TotalVirtual ? s.TotalVirtual - mapped : 0;
    return s;
}

std::vector<std::string> MemoryStatusLines(const std::string& Title, const TKSystemMemoryStatus& Status,
                                           double FramesPerSecond, double SecondsRunning) {
    const double t = std::isfinite(SecondsRunning) && SecondsRunning > 0 ? SecondsRunning : 0;
    const auto whole = [](double x) { return static_cast<std::int64_t>(std::floor(x)); };
    std::vector<std::string> lines{Title};
    lines.push_back(Format("%4.0f fps running time %4d days %2d hrs %2d min %2d sec", FramesPerSecond,
                           whole(t / 86400), whole(t / 3600) % 24, whole(t / 60) % 60, whole(t) % 60));
    const auto line = [](const char* kind, std::int64_t used, std::uint64_t total, std::uint64_t available) {
        return Format("%4s : used=%3.0d, total=%10d kb, avail=%10d kb", kind, used, KiloBytes(total),
                      KiloBytes(available));
    };
    lines.push_back(line("phys", Status.LoadPercent, Status.TotalPhysical, Status.AvailablePhysical));
    lines.push_back(line("virt", UsedPercent(Status.TotalVirtual, Status.AvailableVirtual), Status.TotalVirtual,
                         Status.AvailableVirtual));
    if (Status.TotalPageFile != 0)
        lines.push_back(line("page", UsedPercent(Status.TotalPageFile, Status.AvailablePageFile),
                             Status.TotalPageFile, Status.AvailablePageFile));
    return lines;
}

void TKMemNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKGDIRenderNode>(Self, Info,
                                       "prints information about the memory usage to the gdi window or to the "
                                       "console");
}

TKMemNode::TKMemNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKGDIRenderNode(Class, ParentPatch, NodeId) {
    ShowDataPin = TKValuePin::New(this, "Show Data", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    LogDataPin = TKValuePin::New(this, "Log Data", TKPinMethod(), cmpdInput, GValueBang, cmpsmSingle);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKMemNode, EvaluateMemory);
    // The machine's figures, whatever a setting holds; the layer follows the
    // node's slices.
    const auto out = [&](const char* name) {
        TKValuePin* pin = TKValuePin::New(this, name, evaluate, cmpdOutput, GValueMemoryBytes, cmpsmSingle);
        KeepOutputCountOfEmptyNode(*pin);
        return pin;
    };
    AvailablePhysicalPin = out("Available Physical Memory");
    TotalPhysicalPin = out("Total Physical Memory");
    AvailableVirtualPin = out("Available Virtual Memory");
    TotalVirtualPin = out("Total Virtual Memory");
    AvailablePageFilePin = out("Available Page File Memory");
    TotalPageFilePin = out("Total Page File Memory");
}

void TKMemNode::ReadFigures() {
    const TKSystemMemoryStatus s = ReadSystemMemoryStatus();
    AvailablePhysicalPin->SetValue(0, static_cast<double>(s.AvailablePhysical));
    TotalPhysicalPin->SetValue(0, static_cast<double>(s.TotalPhysical));
    AvailableVirtualPin->SetValue(0, static_cast<double>(s.AvailableVirtual));
    TotalVirtualPin->SetValue(0, static_cast<double>(s.TotalVirtual));
    AvailablePageFilePin->SetValue(0, static_cast<double>(s.AvailablePageFile));
    TotalPageFilePin->SetValue(0, static_cast<double>(s.TotalPageFile));
}

void TKMemNode::EvaluateLayerOutput(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) {
    TKGDIRenderNode::EvaluateLayerOutput(Pin, From, To, Count);
    if (LayerEnabled) ReadFigures();
}

void TKMemNode::EvaluateMemory(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    CalcSliceCount();
    if (LayerEnabled) ReadFigures();
    OutputsRangeUpdated(From, To);
}

void TKMemNode::Draw(TKGDIDevice* Device) {
    if (!LayerEnabled) return;
    const bool show = ShowDataPin->GetBoolean(0);
    const bool log = LogDataPin->GetBoolean(0);
    if (!show && !log) return;
    gdi::Canvas* canvas = show ? DrawCanvas(Device) : nullptr;
    if (canvas) {
        canvas->SetBrushColor(0xFFFFFF);
        canvas->SetBrushStyle(gdi::BrushStyle::Solid);
        // 8 points at 96 dots per inch: an em of 11 pixels.
        canvas->SetFont(FindFontFace({"Courier New", 11}), 0x000000, false);
    }
    std::string version;
    if (GGlobals) GGlobals->GetVersion(version);
    const std::vector<std::string> lines =
        MemoryStatusLines("zarn " + version, ReadSystemMemoryStatus(), GClock ? GClock->FramesPerSecond : 0,
                          GClock ? GClock->TimeSinceStart() : 0);
    std::int32_t y = 0;
    for (const std::string& text : lines) {
        if (canvas) canvas->DrawText(AnsiCodePoints(text), {0, y, 0, y}, gdi::DT_NOCLIP | gdi::DT_SINGLELINE);
        if (log && GLog) GLog->Add(text, cmlMessage);
        y += 15;
    }
}

void InitStatisticsNodes() {
    GNodeFactory->Register<TKGraphEvaluationLogNode>();
    GNodeFactory->Register<TKTimingNode>();
    GNodeFactory->Register<TKCPUStatsNode>();
    GNodeFactory->Register<TKMemNode>();
}

}  // namespace zarn
