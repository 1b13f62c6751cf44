// The frame log while a GEL node keeps it but nobody asked for a dump: 10,000
// entries written and dropped at the frame's flush, next to making the same
// entries in a plain vector and clearing it. Without a keeper or a reader a
// caller pays only the enabled() test.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/runtime/CoreSingletons.h"
#include "core/runtime/FrameDebugLog.h"
#include "core/runtime/Log.h"

namespace {

constexpr int KFrameLogEntries = 10000;

void BM_FrameLogKeptAndDropped(benchmark::State& State) {
    using namespace zarn;
    EnsureCoreSingletons();
    TKFrameDebugLog& log = FrameDebugLog();
    log.AddKeeper();
    for (auto _ : State) {
        for (int i = 0; i < KFrameLogEntries; ++i)
            if (log.enabled()) log.Add("evaluated", cmlDebug);
        log.Flush();
    }
    log.RemoveKeeper();
    State.SetItemsProcessed(State.iterations() * KFrameLogEntries);
    DestroyCoreSingletons();
}
BENCHMARK(BM_FrameLogKeptAndDropped);

void BM_FrameLogPlainVector(benchmark::State& State) {
    using namespace zarn;
    EnsureCoreSingletons();
    std::vector<std::unique_ptr<TKLogEntry>> entries;
    for (auto _ : State) {
        for (int i = 0; i < KFrameLogEntries; ++i)
            entries.push_back(std::make_unique<TKLogEntry>("evaluated", cmlDebug, 0, LogTimeNow()));
        entries.clear();
    }
    State.SetItemsProcessed(State.iterations() * KFrameLogEntries);
    DestroyCoreSingletons();
}
BENCHMARK(BM_FrameLogPlainVector);

void BM_FrameLogUnused(benchmark::State& State) {
    using namespace zarn;
    TKFrameDebugLog& log = FrameDebugLog();
    for (auto _ : State) {
        for (int i = 0; i < KFrameLogEntries; ++i)
            if (log.enabled()) log.Add("evaluated", cmlDebug);
        benchmark::ClobberMemory();
    }
    State.SetItemsProcessed(State.iterations() * KFrameLogEntries);
}
BENCHMARK(BM_FrameLogUnused);

}  // namespace
