// Memory per node of an open patch, as the operating system sees it: a chain
// of Add (Value) nodes (each feeding the next one's "Input 1", "Input 2" = 1)
// opened from a file through the patch factory, one frame run. Each case runs
// in a fresh child process, so no case reuses memory another one touched.
// Reported per node: the resident memory the open patch adds ("rss/node") and
// the peak while it opens ("peak/node"), both in bytes, goal 5 KB or less; and
// what of it the general heap and the object pool hold once the frame ran
// ("heap/node", "pool/node"); and the processor time of opening and the frame
// ("open/node", seconds per node).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "BenchSupport.h"
#include "core/patch/Patch.h"
#include "core/runtime/MainLoop.h"
#include "core/runtime/ObjectPool.h"

namespace zarn {
namespace {

// A line "<Key> <n> kB" of /proc/self/status, in bytes; 0 when missing.
double NodeMemoryStatusBytes(const char* Key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(Key);
    while (std::getline(status, line))
        if (line.compare(0, length, Key) == 0) return std::stod(line.substr(length)) * 1024.0;
    return 0;
}

double NodeMemoryCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::string NodeMemoryChainFile(const std::filesystem::path& Folder, int Count) {
    const std::string name = (Folder / ("memory-chain-" + std::to_string(Count) + ".znp")).string();
    std::ofstream(name, std::ios::binary) << bench::AddChainPatchText(Count);
    return name;
}

struct TKNodeMemoryFigures {
    double Resident = 0;  // bytes the open patch adds after its first frame
    double Peak = 0;      // bytes above the start at the highest point
    double Heap = 0;      // general heap in use after the frame, above the start
    double Pool = 0;      // object pool blocks in use after the frame, above the start
    double Open = 0;      // processor seconds of opening and the frame
    bool Opened = false;
};

// Opens File in a child process; the figures come back through a pipe.
TKNodeMemoryFigures NodeMemoryMeasure(const std::string& File, int Count) {
    TKNodeMemoryFigures figures;
    int ends[2];
    if (::pipe(ends) != 0) return figures;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        bench::EnsurePatchLayer();
        // Peak resident size counts from here on.
        std::ofstream("/proc/self/clear_refs") << "5";
        const double start = NodeMemoryStatusBytes("VmRSS:");
        const auto heapStart = static_cast<double>(mallinfo2().uordblks);
        const auto poolStart = static_cast<double>(PoolBytesInUse());
        TKNodeMemoryFigures measured;
        const double cpuStart = NodeMemoryCpuSeconds();
        measured.Opened = GPatchFactory->OpenRootPatch(File) && GPatchFactory->RootPatch &&
                          GPatchFactory->RootPatch->ChildCount() == Count;
        GMainloop->Tick();
        measured.Open = NodeMemoryCpuSeconds() - cpuStart;
        measured.Resident = NodeMemoryStatusBytes("VmRSS:") - start;
        measured.Peak = NodeMemoryStatusBytes("VmHWM:") - start;
        measured.Heap = static_cast<double>(mallinfo2().uordblks) - heapStart;
        measured.Pool = static_cast<double>(PoolBytesInUse()) - poolStart;
        [[maybe_unused]] const ssize_t written = ::write(ends[1], &measured, sizeof measured);
        ::_exit(0);  // the patch's memory goes with the process
    }
    ::close(ends[1]);
    if (child > 0) {
        if (::read(ends[0], &figures, sizeof figures) != static_cast<ssize_t>(sizeof figures)) figures = {};
        ::waitpid(child, nullptr, 0);
    }
    ::close(ends[0]);
    return figures;
}

void BM_NodeMemoryChain(benchmark::State& State) {
    const int count = static_cast<int>(State.range(0));
    bench::TKBenchFolder folder("zarn-memory-bench");
    const std::string file = NodeMemoryChainFile(folder.Path, count);
    TKNodeMemoryFigures figures;
    for (auto _ : State) figures = NodeMemoryMeasure(file, count);
    if (!figures.Opened) {
        State.SkipWithError("the patch did not open");
        return;
    }
    State.counters["rss/node"] = figures.Resident / count;
    State.counters["peak/node"] = figures.Peak / count;
    State.counters["heap/node"] = figures.Heap / count;
    State.counters["pool/node"] = figures.Pool / count;
    State.counters["open/node"] = figures.Open / count;
}
BENCHMARK(BM_NodeMemoryChain)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace zarn
