// The cost of one empty frame of the main loop: the clock step, the frame-start
// hook check, eight phase events with no subscribers (and the log delivery in
// "dotimer"), ten counter reads for the timings, and the quit check.
#include <benchmark/benchmark.h>

#include "core/runtime/Clock.h"
#include "core/runtime/CoreSingletons.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainLoop.h"

namespace {

void BM_MainLoopEmptyFrame(benchmark::State& State) {
    using namespace zarn;
    EnsureCoreSingletons();
    GMainloop->Tick();  // the first frame delivers the start-up log
    for (auto _ : State) GMainloop->Tick();
    State.SetItemsProcessed(State.iterations());
    DestroyCoreSingletons();
}
BENCHMARK(BM_MainLoopEmptyFrame);

}  // namespace
