// The cost of pull evaluation, measured through the main loop's frames:
// - a chain of Add-one nodes with one slice fed by a counter and pulled by a
//   sink every frame: the cost per node per frame ("per_node"), which is the
//   whole per-hop overhead of preparing, pulling, evaluating and resetting;
// - one node adding two 100,000-slice spreads, next to a plain loop doing the
//   same additions: the cost per slice ("per_slice").
// The nodes are small ones of this file, on the program's value pins
// (TKValuePin: connected inputs read their source's array in place); the Add
// node loops through the value nodes' column helper (nodes/math/SliceLoops.h).
//
// On a shared or loaded machine the wall times of the chain vary by tens of
// percent from run to run; the instructions per node and frame do not:
//     valgrind --tool=callgrind --toggle-collect='*TKMainLoop::Tick*'
//         zarn_core_bench --benchmark_filter='Chain.*/1000$'   (one command line)
// (the collected total over the ticks callgrind reports, divided by the chain's
// length; --cache-sim=yes adds the cache misses, the other half of the cost at
// 10,000 nodes, whose working set is larger than the second-level cache).
#include <benchmark/benchmark.h>

#include <vector>

#include "core/node/BasicNode.h"
#include "core/runtime/CoreSingletons.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainLoop.h"
#include "core/pins/ValuePin.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/SubType.h"
#include "nodes/math/SliceLoops.h"

namespace {

using namespace zarn;

// Output = the number of frames in which it was evaluated.
class TKCounterNode : public TKBasicNode {
public:
    explicit TKCounterNode(const TKNodeClass& Class) : TKBasicNode(Class) {
        Output = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKCounterNode, Evaluate), cmpdOutput,
                                 GValueReal);
    }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
        Value += 1;
        for (std::int32_t i = From; i <= To; ++i) Output->SetValue(i, Value);
        OutputsRangeUpdated(From, To);
    }
    TKValuePin* Output;
    double Value = 0;
};

// Output = Input + 1 per slice.
class TKAddOneNode : public TKBasicNode {
public:
    explicit TKAddOneNode(const TKNodeClass& Class) : TKBasicNode(Class) {
        Input = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal);
        Output = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKAddOneNode, Evaluate), cmpdOutput,
                                 GValueReal);
    }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
        UpdateInputs(From, To);
        const double* in = Input->ReadData();
        const std::int32_t inCount = Input->ReadCount();
        double* out = Output->WriteData();
        if (inCount == To + 1) {
            for (std::int32_t i = From; i <= To; ++i) out[i] = in[i] + 1.0;
        } else {
            for (std::int32_t i = From; i <= To; ++i) out[i] = in[i % inCount] + 1.0;
        }
        OutputsRangeUpdated(From, To);
    }
    TKValuePin* Input;
    TKValuePin* Output;
};

// Output = A + B per slice, in double, through the column loop the value
// nodes share.
class TKAddNode : public TKBasicNode {
public:
    explicit TKAddNode(const TKNodeClass& Class) : TKBasicNode(Class) {
        A = TKValuePin::New(this, "Input 1", TKPinMethod(), cmpdInput, GValueReal, cmpsmNode, 1);
        B = TKValuePin::New(this, "Input 2", TKPinMethod(), cmpdInput, GValueReal, cmpsmNode, 2);
        Output =
            TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKAddNode, Evaluate), cmpdOutput, GValueReal);
    }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
        UpdateInputs(From, To);
        BinaryColumns(Output->WriteData(), A->ReadData(), A->ReadCount(), B->ReadData(), B->ReadCount(), From, To,
                      [](double X, double Y) { return X + Y; });
        OutputsRangeUpdated(From, To);
    }
    TKValuePin* A;
    TKValuePin* B;
    TKValuePin* Output;
};

// Pulls its input every frame from the prepare-graph phase, as renderers do,
// and keeps the first slice it saw.
class TKCountSinkNode : public TKBasicNode {
public:
    explicit TKCountSinkNode(const TKNodeClass& Class) : TKBasicNode(Class) {
        Input = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal);
        SetPrepareGraphHandler(ZK_METHOD(this, TKCountSinkNode, PrepareGraph));
    }
    void PrepareGraph(void*, const TKVariant&) {
        Input->Update(true);
        Last = Input->SliceCount > 0 ? Input->GetValue(0) : 0;
    }
    TKValuePin* Input;
    double Last = 0;
};

bool Link(TKPin* Output, TKPin* Input) { return Output->SetLink(Input, nullptr, true); }

// Owns the nodes of one benchmark and frees them before the singletons go.
class TKBenchGraph {
public:
    TKBenchGraph() {
        EnsureCoreSingletons();
        InitNodeTypes();
        InitValueTypes();
    }
    ~TKBenchGraph() {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FinalizeValueTypes();
        FinalizeNodeTypes();
        DestroyCoreSingletons();
    }
    template <typename T>
    T* Add() {
        T* node = TKBasicNode::New<T>();
        FNodes.push_back(node);
        return node;
    }

private:
    std::vector<TKBasicNode*> FNodes;
};

void BM_ChainOfAddOne(benchmark::State& State) {
    const auto length = static_cast<int>(State.range(0));
    TKBenchGraph graph;
    auto* counter = graph.Add<TKCounterNode>();
    TKPin* upstream = counter->Output;
    for (int i = 0; i < length; ++i) {
        auto* node = graph.Add<TKAddOneNode>();
        Link(upstream, node->Input);
        upstream = node->Output;
    }
    auto* sink = graph.Add<TKCountSinkNode>();
    Link(upstream, sink->Input);
    GMainloop->Tick();  // the first frame delivers the start-up log
    for (auto _ : State) GMainloop->Tick();
    if (sink->Last != counter->Value + length) State.SkipWithError("the chain computed a wrong value");
    State.counters["per_node"] =
        benchmark::Counter(static_cast<double>(length),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ChainOfAddOne)->Arg(100)->Arg(1000)->Arg(10000);

// A spread that is computed once: its evaluation only marks the output.
class TKConstantNode : public TKBasicNode {
public:
    explicit TKConstantNode(const TKNodeClass& Class) : TKBasicNode(Class) {
        Output = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKConstantNode, Evaluate), cmpdOutput,
                                 GValueReal);
    }
    std::int32_t CalcSliceCount() override { return Count; }
    void Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) { OutputsRangeUpdated(From, To); }
    void Fill(double Base) {
        Output->ForceSliceCount(Count);
        for (std::int32_t i = 0; i < Count; ++i) Output->SetValue(i, Base + i * 0.5);
    }
    TKValuePin* Output;
    std::int32_t Count = 1;
};

constexpr std::int32_t KEvalSpread = 100000;

void BM_AddSpreads(benchmark::State& State) {
    TKBenchGraph graph;
    auto* a = graph.Add<TKConstantNode>();
    auto* b = graph.Add<TKConstantNode>();
    a->Count = b->Count = KEvalSpread;
    a->Fill(1);
    b->Fill(2);
    auto* add = graph.Add<TKAddNode>();
    auto* sink = graph.Add<TKCountSinkNode>();
    Link(a->Output, add->A);
    Link(b->Output, add->B);
    Link(add->Output, sink->Input);
    GMainloop->Tick();
    for (auto _ : State) GMainloop->Tick();
    if (add->Output->SliceCount != KEvalSpread ||
        add->Output->GetValue(KEvalSpread - 1) != 3 + (KEvalSpread - 1))
        State.SkipWithError("the node computed a wrong spread");
    State.counters["per_slice"] = benchmark::Counter(
        KEvalSpread, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AddSpreads);

// The same additions in a plain loop over contiguous arrays.
void BM_AddSpreadsPlainLoop(benchmark::State& State) {
    std::vector<double> a(KEvalSpread), b(KEvalSpread), out(KEvalSpread);
    for (std::int32_t i = 0; i < KEvalSpread; ++i) {
        a[static_cast<std::size_t>(i)] = 1 + i * 0.5;
        b[static_cast<std::size_t>(i)] = 2 + i * 0.5;
    }
    for (auto _ : State) {
        const double* pa = a.data();
        const double* pb = b.data();
        double* po = out.data();
        for (std::int32_t i = 0; i < KEvalSpread; ++i) po[i] = pa[i] + pb[i];
        benchmark::DoNotOptimize(po);
        benchmark::ClobberMemory();
    }
    State.counters["per_slice"] = benchmark::Counter(
        KEvalSpread, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AddSpreadsPlainLoop);

}  // namespace
