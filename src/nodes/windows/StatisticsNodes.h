// Statistics nodes: how the program runs. GEL hands one frame's evaluation log
// to the console, Timing the main loop's phase times, CPULoad the load of each
// processor and Memory the system's memory figures, as values and as text
// lines drawn into a GDI renderer (and logged).
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/ValuePin.h"
#include "nodes/gdi/GDILayers.h"

namespace zarn {

// GEL: while one exists the frame log keeps each frame; "DoDump" hands the
// frame it is banged in to the log's subscribers.
class TKGraphEvaluationLogNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "GEL"; }
    static std::string GetCategory(const TKNodeClass&) { return "Debug"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKGraphEvaluationLogNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void Frame(void* Sender, const TKVariant& Value);

    TKDiffValuePin* DoDumpPin;

private:
    bool FKeeping = false;
};

// Timing: the frame rate, the running times and the phases of the last
// completed frame.
class TKTimingNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Timing"; }
    static std::string GetCategory(const TKNodeClass&) { return "Debug"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKTimingNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateTimes(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* FramesPerSecondPin;
    // "Windows Time" .. "Reset Cache Time", in the order of the main loop's phases.
    std::vector<TKValuePin*> PhasePins;
    TKValuePin* ClockFilterTimePin;
    TKValuePin* RunningTimePin;
};

// The processors' busy fraction from the kernel's counters (/proc/stat): each
// Collect measures the time since the previous one (the first since the
// object was made).
class TKCPUUsage {
public:
    explicit TKCPUUsage(std::string StatPath = "/proc/stat");
    // The processors the last reading found ("cpuN" lines).
    std::int32_t Count() const { return static_cast<std::int32_t>(FLast.size()); }
    // Reads the counters; false when the file cannot be read.
    bool Collect();
    // Busy share of processor I between the last two readings, 0 .. 1; -1 when
    // no time passed or the processor is new.
    double Usage(std::int32_t I) const;

private:
    struct TKTicks {
        std::uint64_t Busy = 0;
        std::uint64_t Total = 0;
    };
    bool Read(std::vector<TKTicks>& Out) const;

    std::string FPath;
    std::vector<TKTicks> FPrevious;
    std::vector<TKTicks> FLast;
};

// CPULoad: one slice per processor; "Do Check" takes a reading.
class TKCPUStatsNode : public TKGDIRenderNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "CPULoad"; }
    static std::string GetCategory(const TKNodeClass&) { return "Debug"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKCPUStatsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    void EvaluateLoad(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);
    void Draw(TKGDIDevice*) override {}
    // Tests read a fixture instead of the kernel's counters.
    void SetStatPath(const std::string& Path) { FUsage = TKCPUUsage(Path); }

    TKValuePin* DoCheckPin;
    TKValuePin* LoadPin;

private:
    TKCPUUsage FUsage;
};

// The system's memory figures in bytes. Physical is RAM (available: what the
// kernel estimates new work can get), the page file is swap, and virtual is
// this process's address space (its limit, or the user address range) less
// what it has mapped.
struct TKSystemMemoryStatus {
    std::uint32_t LoadPercent = 0;
    std::uint64_t TotalPhysical = 0;
    std::uint64_t AvailablePhysical = 0;
    std::uint64_t TotalPageFile = 0;
    std::uint64_t AvailablePageFile = 0;
    std::uint64_t TotalVirtual = 0;
    std::uint64_t AvailableVirtual = 0;
};
TKSystemMemoryStatus ReadSystemMemoryStatus();

// The lines Memory draws: the title, the frame rate with the running time,
// then "phys", "virt" and, with a page file, "page".
std::vector<std::string> MemoryStatusLines(const std::string& Title, const TKSystemMemoryStatus& Status,
                                           double FramesPerSecond, double SecondsRunning);

class TKMemNode : public TKGDIRenderNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Memory"; }
    static std::string GetCategory(const TKNodeClass&) { return "Debug"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMemNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateLayerOutput(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) override;
    void EvaluateMemory(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);
    void Draw(TKGDIDevice* Device) override;

    TKValuePin* ShowDataPin;
    TKValuePin* LogDataPin;
    TKValuePin* AvailablePhysicalPin;
    TKValuePin* TotalPhysicalPin;
    TKValuePin* AvailableVirtualPin;
    TKValuePin* TotalVirtualPin;
    TKValuePin* AvailablePageFilePin;
    TKValuePin* TotalPageFilePin;

private:
    void ReadFigures();
};

void InitStatisticsNodes();

}  // namespace zarn
