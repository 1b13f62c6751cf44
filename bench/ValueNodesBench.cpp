// The value nodes as patches use them, built through the node factory:
// - a counter feeding a chain of 1,000 and of 10,000 Add (Value) nodes with one
//   slice, pulled by a sink every frame: nanoseconds per node per frame
//   ("per_node"); the peers measured on this hardware class take 5-7 ns
//   (Pd, messages) and 160-190 ns (litegraph.js); the target is 6 ns or less;
// - the same chain carrying a 100,000-slice spread from LinearSpread:
//   nanoseconds per slice per node ("per_slice"), next to plain C++ loops
//   doing the same additions (in extended precision, as Add computes, and in
//   double); the target is within 1.5x of the plain loop;
// - a frame letting go of 32 texts of 16 MiB (BM_LongTextsLetGo): the frame
//   thread's time, the texts freed beside it (0.12 ms on the development
//   machine, where freeing them in the frame took 59 ms).
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "ValueGraph.h"
#include "core/node/BasicNode.h"
#include "core/runtime/CoreSingletons.h"
#include "core/runtime/KeepAnswering.h"
#include "core/runtime/MainLoop.h"
#include "core/pins/StringPin.h"
#include "core/runtime/LargeMemory.h"
#include "utils/FreeBeside.h"

namespace {

using namespace zarn;
using bench::TKFrameCounterNode;
using bench::TKSinkNode;
using bench::TKValueGraph;

void BM_AddChain(benchmark::State& State) {
    const auto length = static_cast<int>(State.range(0));
    TKValueGraph graph;
    auto* counter = graph.Add<TKFrameCounterNode>();
    auto* sink = graph.Add<TKSinkNode>();
    graph.AddChain(counter->Output, length)->SetLink(sink->Input, nullptr, true);
    GMainloop->Tick();  // the first frame delivers the start-up log
    for (auto _ : State) GMainloop->Tick();
    if (sink->Last != counter->Value + length) State.SkipWithError("the chain computed a wrong value");
    State.counters["per_node"] =
        benchmark::Counter(static_cast<double>(length),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    State.SetLabel("peers per node: Pd 5-7 ns, litegraph.js 160-190 ns; target <= 6 ns");
}
BENCHMARK(BM_AddChain)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

constexpr std::int32_t KSpread = 100000;

void BM_AddChainSpread(benchmark::State& State) {
    const auto length = static_cast<int>(State.range(0));
    TKValueGraph graph;
    TKNode* spread = graph.Create("LinearSpread (Spreads)");
    spread->GetPinByName("Spread Count")->SetValuesText(std::to_string(KSpread));
    spread->GetPinByName("Width")->SetValuesText("1000");
    auto* sink = graph.Add<TKSinkNode>();
    graph.AddChain(spread->GetPinByName("Output"), length)->SetLink(sink->Input, nullptr, true);
    GMainloop->Tick();
    for (auto _ : State) GMainloop->Tick();
    if (sink->Count != KSpread) State.SkipWithError("the chain lost slices");
    State.counters["per_slice"] =
        benchmark::Counter(static_cast<double>(KSpread) * length,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AddChainSpread)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// The chain's work as plain loops over contiguous arrays, Length arrays deep:
// in extended precision rounded to double (what Add computes) and in double.
template <typename TSum>
void PlainChain(benchmark::State& State) {
    const auto length = static_cast<int>(State.range(0));
    std::vector<std::vector<double>> arrays(static_cast<std::size_t>(length) + 1,
                                            std::vector<double>(KSpread));
    for (std::int32_t i = 0; i < KSpread; ++i) arrays[0][static_cast<std::size_t>(i)] = i * 0.01 - 500;
    for (auto _ : State) {
        for (int k = 0; k < length; ++k) {
            const double* in = arrays[static_cast<std::size_t>(k)].data();
            double* out = arrays[static_cast<std::size_t>(k) + 1].data();
            for (std::int32_t i = 0; i < KSpread; ++i) out[i] = static_cast<double>(static_cast<TSum>(in[i]) + 1.0);
        }
        benchmark::DoNotOptimize(arrays.back().data());
        benchmark::ClobberMemory();
    }
    State.counters["per_slice"] =
        benchmark::Counter(static_cast<double>(KSpread) * length,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
void BM_AddChainSpreadPlainLoopExtended(benchmark::State& State) { PlainChain<long double>(State); }
void BM_AddChainSpreadPlainLoopDouble(benchmark::State& State) { PlainChain<double>(State); }
BENCHMARK(BM_AddChainSpreadPlainLoopExtended)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddChainSpreadPlainLoopDouble)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// Sort (Spreads) and Mean (Spectral) on 100,000 slices per frame, next to
// std::sort and a plain loop on the same data. Sort's input comes from
// RandomSpread reseeded by a frame counter, so it changes (and is sorted)
// every frame; the time includes the spread's generation, which the plain
// version pays too (the same generator, refilled each iteration).
void BM_SortNode(benchmark::State& State) {
    TKValueGraph graph;
    auto* counter = graph.Add<TKFrameCounterNode>();
    TKNode* random = graph.Create("RandomSpread (Spreads)");
    random->GetPinByName("Spread Count")->SetValuesText(std::to_string(KSpread));
    counter->Output->SetLink(random->GetPinByName("Random Seed"), nullptr, true);
    TKNode* sort = graph.Create("Sort (Spreads)");
    random->GetPinByName("Output")->SetLink(sort->GetPinByName("Input"), nullptr, true);
    auto* sink = graph.Add<TKSinkNode>();
    sort->GetPinByName("Output")->SetLink(sink->Input, nullptr, true);
    GMainloop->Tick();
    for (auto _ : State) GMainloop->Tick();
    if (sink->Count != KSpread) State.SkipWithError("Sort lost slices");
    State.counters["per_slice"] = benchmark::Counter(
        static_cast<double>(KSpread), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SortNode)->Unit(benchmark::kMillisecond);

void BM_SortPlainStdSort(benchmark::State& State) {
    std::vector<double> values(KSpread);
    std::uint32_t seed = 1;
    for (auto _ : State) {
        for (double& v : values) {
            seed = seed * 134775813u + 1u;
            v = seed / 4294967296.0 - 0.5;
        }
        std::sort(values.begin(), values.end());
        benchmark::DoNotOptimize(values.data());
    }
    State.counters["per_slice"] = benchmark::Counter(
        static_cast<double>(KSpread), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SortPlainStdSort)->Unit(benchmark::kMillisecond);

void BM_MeanNode(benchmark::State& State) {
    TKValueGraph graph;
    TKNode* spread = graph.Create("LinearSpread (Spreads)");
    spread->GetPinByName("Spread Count")->SetValuesText(std::to_string(KSpread));
    TKNode* mean = graph.Create("Mean (Spectral)");
    spread->GetPinByName("Output")->SetLink(mean->GetPinByName("Input"), nullptr, true);
    auto* sink = graph.Add<TKSinkNode>();
    mean->GetPinByName("Output")->SetLink(sink->Input, nullptr, true);
    GMainloop->Tick();
    // The spread's own cost is measured with it: LinearSpread alone is in BM_AddChainSpread/0.
    for (auto _ : State) GMainloop->Tick();
    if (sink->Count != 1) State.SkipWithError("Mean gave no slice");
    State.counters["per_slice"] = benchmark::Counter(
        static_cast<double>(KSpread), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MeanNode)->Unit(benchmark::kMicrosecond);

void BM_MeanPlainLoop(benchmark::State& State) {
    std::vector<double> values(KSpread);
    for (std::int32_t i = 0; i < KSpread; ++i) values[static_cast<std::size_t>(i)] = i * 1e-5 - 0.5;
    for (auto _ : State) {
        double sum = 0;
        for (double v : values) sum += v;
        benchmark::DoNotOptimize(sum / KSpread);
    }
    State.counters["per_slice"] = benchmark::Counter(
        static_cast<double>(KSpread), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MeanPlainLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

using namespace zarn;

// Pulls a string input every frame, as a text renderer does.
class TKStringSinkNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "StringSink"; }
    TKStringSinkNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        Input = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->DefaultText);
        SetPrepareGraphHandler(ZK_METHOD(this, TKStringSinkNode, PrepareGraph));
    }
    void PrepareGraph(void*, const TKVariant&) {
        Input->Update(true);
        Count = Input->SliceCount;
    }
    TKStringPin* Input;
    std::int32_t Count = 0;
};

// A spread of Slices values that all change every frame: the frame counter
// plus a LinearSpread.
TKPin* ChangingSpread(TKValueGraph& Graph, std::int32_t Slices) {
    auto* counter = Graph.Add<TKFrameCounterNode>();
    TKNode* spread = Graph.Create("LinearSpread (Spreads)");
    spread->GetPinByName("Spread Count")->SetValuesText(std::to_string(Slices));
    spread->GetPinByName("Width")->SetValuesText("20000");
    TKNode* add = Graph.Create("Add (Value)");
    counter->Output->SetLink(add->GetPinByName("Input 1"), nullptr, true);
    spread->GetPinByName("Output")->SetLink(add->GetPinByName("Input 2"), nullptr, true);
    return add->GetPinByName("Output");
}

constexpr std::int32_t KTextSlices = 1000;

// Frames until the benchmark ends, then the time per slice; Count: the slices
// the sink received.
void TickPerSlice(benchmark::State& State, const std::int32_t& Count, const char* Lost) {
    GMainloop->Tick();
    for (auto _ : State) GMainloop->Tick();
    if (Count != KTextSlices) State.SkipWithError(Lost);
    State.counters["per_slice"] =
        benchmark::Counter(KTextSlices, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    State.SetLabel("goal <= 15 ns per slice");
}

// FormatValue on 1,000 changing slices with single-slice parameters (thousands
// separators and three decimals): nanoseconds per slice, goal 15 ns or less.
// The figure is the whole frame's: the values' Add and LinearSpread upstream
// and the sink input's copy of every changed text are in it too (under
// callgrind, about a fifth of its instructions each).
void BM_FormatValueNode(benchmark::State& State) {
    TKValueGraph graph;
    TKPin* values = ChangingSpread(graph, KTextSlices);
    TKNode* format = graph.Create("FormatValue (String)");
    format->GetPinByName("Characters after Comma")->SetValuesText("3");
    format->GetPinByName("Thousands Symbol")->SetValuesText("Comma");
    values->SetLink(format->GetPinByName("Input"), nullptr, true);
    auto* sink = graph.Add<TKStringSinkNode>();
    format->GetPinByName("Output")->SetLink(sink->Input, nullptr, true);
    TickPerSlice(State, sink->Count, "FormatValue lost slices");
}
BENCHMARK(BM_FormatValueNode)->Unit(benchmark::kMicrosecond);

// Expr on 1,000 changing slices with a term of a few operators and a
// function: nanoseconds per slice, goal 15 ns or less.
void BM_ExprNode(benchmark::State& State) {
    TKValueGraph graph;
    TKPin* values = ChangingSpread(graph, KTextSlices);
    TKNode* expr = graph.Create("Expr (Value)");
    expr->GetPinByName("Term")->SetValuesText("a * 2 + b / (c + 1) - sqrt(abs(a))");
    expr->GetPinByName("B")->SetValuesText("3");
    values->SetLink(expr->GetPinByName("A"), nullptr, true);
    auto* sink = graph.Add<TKSinkNode>();
    expr->GetPinByName("Output")->SetLink(sink->Input, nullptr, true);
    TickPerSlice(State, sink->Count, "Expr lost slices");
}
BENCHMARK(BM_ExprNode)->Unit(benchmark::kMicrosecond);

// One frame of a node asked for a hundred million slices (the counts a patch
// can hold that still fit memory), without and with a keep-answering hook.
// The hook here only notes the time (the editor's handles the waiting window
// events): "longest_wait_ms" is the longest stretch of the frame in which
// window events would have waited, from the frame's start to its end.
struct TKWaitRecorder : IKAnswerHook {
    static double Now() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    void Start(void*, const TKVariant&) { Last = Now(); }
    void AnswerEvents() override {
        const double now = Now();
        Longest = std::max(Longest, now - Last);
        Last = now;
        ++Answers;
    }
    double Last = 0;
    double Longest = 0;
    int Answers = 0;
};

void BM_HugeCountFrame(benchmark::State& State) {
    struct Case {
        const char* Node;
        const char* Output;
        std::vector<std::pair<const char*, const char*>> Inputs;
    };
    const Case cases[] = {
        {"LinearSpread (Spreads)", "Output", {{"Spread Count", "1e8"}}},
        {"Select (Value)", "Output", {{"Select", "1e8"}}},
        {"Bounds (Spectral)", "Center", {{"Bin Size", "-1e8"}}},
        {"Queue (Spreads)", "Frames", {{"Frame Count", "1e8"}, {"do Insert", "1"}}},
        {"Scroll (Spreads)", "Output", {{"Spread Count", "1e8"}}},
        {"Cross (2d)", "X Out", {}},
    };
    const Case& c = cases[State.range(0)];
    const bool withHook = State.range(1) != 0;
    State.SetLabel(std::string(c.Node) + (withHook ? ", answering" : ", no hook"));
    TKValueGraph graph;
    TKNode* node = graph.Create(c.Node);
    for (const auto& [pin, text] : c.Inputs) node->GetPinByName(pin)->SetValuesText(text);
    if (std::string(c.Node) == "Cross (2d)") {
        // 10,000 x 10,000 pairs.
        TKNode* xs = graph.Create("LinearSpread (Spreads)");
        xs->GetPinByName("Spread Count")->SetValuesText("10000");
        xs->GetPinByName("Output")->SetLink(node->GetPinByName("X In"), nullptr, true);
        xs->GetPinByName("Output")->SetLink(node->GetPinByName("Y In"), nullptr, true);
    }
    auto* sink = graph.Add<TKSinkNode>();
    node->GetPinByName(c.Output)->SetLink(sink->Input, nullptr, true);
    TKWaitRecorder recorder;
    GMainloop->OnTick.Subscribe(ZK_METHOD(&recorder, TKWaitRecorder, Start));
    if (withHook) SetAnswerHook(&recorder);
    for (auto _ : State) {
        GMainloop->Tick();
        recorder.AnswerEvents();  // the frame's end: events are handled again
    }
    SetAnswerHook(nullptr);
    GMainloop->OnTick.Unsubscribe(ZK_METHOD(&recorder, TKWaitRecorder, Start));
    if (sink->Count < 100000000) State.SkipWithError("the node was refused or lost slices");
    State.counters["slices"] = sink->Count;
    State.counters["longest_wait_ms"] = recorder.Longest * 1000;
    State.counters["answers"] = recorder.Answers - static_cast<int>(State.iterations());
}
BENCHMARK(BM_HugeCountFrame)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One frame that sets 32 slices of distinct texts of 16 MiB to one short
// slice (a peer's value for an IO box), against the same frame writing its
// short text with nothing let go of: the frame thread's time. The long texts
// go to the freer beside the frame ("freed_beside" a frame); freeing them in
// the frame cost it the return of every page they touched.
void BM_LongTextsLetGo(benchmark::State& State) {
    // As the program sets the allocator up (SetUpAllocatorForThreads, in the
    // network layer this binary does not link): from 64 KB on a block is a
    // mapping of its own.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(KAlwaysGranted));
    const bool letGo = State.range(0) != 0;
    constexpr int KTexts = 32;
    constexpr std::size_t KLength = std::size_t{16} << 20;
    TKFreeBeside& freer = TKFreeBeside::Program();
    freer.Settle();
    const std::uint64_t given = freer.Given();
    for (auto _ : State) {
        State.PauseTiming();
        std::vector<TKSharedString> slices;
        for (int i = 0; i < KTexts; ++i)
            slices.push_back(TKSharedString::Adopt(std::string(KLength, static_cast<char>('a' + i % 26))));
        TKSharedString own("s");
        State.ResumeTiming();
        if (letGo) {
            slices.resize(1);
            slices[0].Assign("short");
        } else {
            own.Assign("short");
        }
        State.PauseTiming();
        slices.clear();
        freer.Settle();
        State.ResumeTiming();
    }
    State.counters["freed_beside"] = benchmark::Counter(
        static_cast<double>(freer.Given() - given) - (letGo ? 0.0 : KTexts * static_cast<double>(State.iterations())),
        benchmark::Counter::kAvgIterations);
    State.SetLabel(letGo ? "32 x 16 MiB set to one short slice" : "a short text written, nothing let go of");
}
BENCHMARK(BM_LongTextsLetGo)->Arg(0)->Arg(1)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
