// A typical patch of a few hundred mixed nodes: 10 generated cells of 21
// nodes each, whose spreads carry 100, 1,000 or 10,000 slices and change every
// frame. Reported: the frame time and the nanoseconds per node and slice
// ("per_node_slice"). Every cell ends in an input of one sink that pulls them
// all every frame, as a renderer would.
//
// A cell, with S the slice count (<- a link, = a fixed input):
//   LFO (Period = 2 + cell / 10)
//   LinearSpread (Spread Count = S, Width = 4, Input <- LFO)
//   RandomSpread (Spread Count = S, Random Seed = cell)
//   Multiply (LinearSpread, LFO)          Add (Multiply, RandomSpread)
//   Expr (A <- Add, B = 3: "a * 2 + b / (abs(a) + 1)")
//   Damper (Go To Position <- Expr)       Map (Input <- Damper)
//   Subtract (Map, Expr)                  Sort (Subtract)    Reverse (Sort)
//   Mean (Reverse)                        Multiply (RandomSpread, S)
//   GetSlice (Input <- Reverse, Index <- that Multiply)
//   Max (GetSlice, Mean)                  FormatValue (Max, 3 decimals, thousands commas)
//   Add (String) (FormatValue, " units")  Length (Add (String))
//   AsValue (FormatValue)                 Min (AsValue, Length)
//   Add (Min, Damper) -> the sink
#include <benchmark/benchmark.h>

#include <exception>
#include <string>
#include <vector>

#include "ValueGraph.h"
#include "core/runtime/Clock.h"
#include "core/runtime/MainLoop.h"

namespace {

using namespace zarn;
using bench::TKValueGraph;

constexpr int KMixedCells = 10;

// Pulls every input every frame from the prepare-graph phase.
class TKMixedSinkNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "MixedSink"; }
    TKMixedSinkNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        for (int i = 0; i < KMixedCells; ++i)
            FInputs.push_back(TKValuePin::New(this, "Input " + std::to_string(i + 1), TKPinMethod(), cmpdInput,
                                              GValueReal, cmpsmOwn, i));
        SetPrepareGraphHandler(ZK_METHOD(this, TKMixedSinkNode, PrepareGraph));
    }
    void PrepareGraph(void*, const TKVariant&) {
        Slices = 0;
        for (TKValuePin* pin : FInputs) {
            pin->Update(true);
            Slices += pin->ReadCount();
        }
    }
    TKPin* Input(int Index) const { return FInputs[static_cast<std::size_t>(Index)]; }
    std::int64_t Slices = 0;

private:
    std::vector<TKValuePin*> FInputs;
};

// Builds the cells; a pin a cell names but its node lacks stops the benchmark.
class TKMixedPatch {
public:
    TKMixedPatch(TKValueGraph& Graph, std::int32_t Slices) : FGraph(Graph), FSlices(Slices) {}

    // Empty when the patch was built; otherwise what went wrong.
    std::string Build(TKMixedSinkNode* Sink) {
        for (int cell = 0; cell < KMixedCells && FError.empty(); ++cell) BuildCell(cell, Sink->Input(cell));
        return FError;
    }
    int NodeCount = 0;

private:
    TKNode* Node(const std::string& Name) {
        TKNode* node = nullptr;
        try {
            node = FGraph.Create(Name);
        } catch (const std::exception& E) {
            if (FError.empty()) FError = E.what();
        }
        ++NodeCount;
        return node;
    }
    TKPin* Pin(TKNode* Node, const std::string& Name) {
        TKPin* pin = Node ? Node->GetPinByName(Name) : nullptr;
        if (!pin && FError.empty()) FError = "no pin \"" + Name + "\"" + (Node ? " on " + Node->GetClassFullName() : "");
        return pin;
    }
    void Set(TKNode* Node, const std::string& Name, const std::string& Text) {
        if (TKPin* pin = Pin(Node, Name)) pin->SetValuesText(Text);
    }
    void Link(TKNode* From, const std::string& Output, TKNode* To, const std::string& Input) {
        TKPin* out = Pin(From, Output);
        TKPin* in = Pin(To, Input);
        if (out && in && !out->SetLink(in, nullptr, true) && FError.empty())
            FError = "could not link " + Output + " to " + Input;
    }
    void Binary(TKNode* Node, TKNode* A, const std::string& OutA, TKNode* B, const std::string& OutB) {
        Link(A, OutA, Node, "Input 1");
        Link(B, OutB, Node, "Input 2");
    }
    void BuildCell(int Cell, TKPin* SinkInput) {
        const std::string slices = std::to_string(FSlices);
        TKNode* lfo = Node("LFO (Animation)");
        Set(lfo, "Period", std::to_string(2 + Cell / 10.0));
        TKNode* linear = Node("LinearSpread (Spreads)");
        Set(linear, "Spread Count", slices);
        Set(linear, "Width", "4");
        Link(lfo, "Output", linear, "Input");
        TKNode* random = Node("RandomSpread (Spreads)");
        Set(random, "Spread Count", slices);
        Set(random, "Random Seed", std::to_string(Cell));
        TKNode* multiply = Node("Multiply (Value)");
        Binary(multiply, linear, "Output", lfo, "Output");
        TKNode* add = Node("Add (Value)");
        Binary(add, multiply, "Output", random, "Output");
        TKNode* expr = Node("Expr (Value)");
        Set(expr, "Term", "a * 2 + b / (abs(a) + 1)");
        Set(expr, "B", "3");
        Link(add, "Output", expr, "A");
        TKNode* damper = Node("Damper (Animation)");
        Link(expr, "Output", damper, "Go To Position");
        TKNode* map = Node("Map (Value)");
        Link(damper, "Position Out", map, "Input");
        TKNode* subtract = Node("Subtract (Value)");
        Binary(subtract, map, "Output", expr, "Output");
        TKNode* sort = Node("Sort (Spreads)");
        Link(subtract, "Output", sort, "Input");
        TKNode* reverse = Node("Reverse (Spreads)");
        Link(sort, "Output", reverse, "Input");
        TKNode* mean = Node("Mean (Spectral)");
        Link(reverse, "Output", mean, "Input");
        TKNode* index = Node("Multiply (Value)");
        Link(random, "Output", index, "Input 1");
        Set(index, "Input 2", slices);
        TKNode* get = Node("GetSlice (Spreads)");
        Link(reverse, "Output", get, "Input");
        Link(index, "Output", get, "Index");
        TKNode* max = Node("Max (Value)");
        Binary(max, get, "Output", mean, "Output");
        TKNode* format = Node("FormatValue (String)");
        Link(max, "Output", format, "Input");
        Set(format, "Characters after Comma", "3");
        Set(format, "Thousands Symbol", "Comma");
        TKNode* concat = Node("Add (String)");
        Link(format, "Output", concat, "Input 1");
        Set(concat, "Input 2", " units");
        TKNode* length = Node("Length (String)");
        Link(concat, "Output", length, "Input");
        TKNode* parse = Node("AsValue (String)");
        Link(format, "Output", parse, "Input");
        TKNode* min = Node("Min (Value)");
        Binary(min, parse, "Output", length, "Count");
        TKNode* last = Node("Add (Value)");
        Binary(last, min, "Output", damper, "Position Out");
        if (TKPin* out = Pin(last, "Output")) out->SetLink(SinkInput, nullptr, true);
    }

    TKValueGraph& FGraph;
    std::int32_t FSlices;
    std::string FError;
};

void BM_MixedPatch(benchmark::State& State) {
    const auto slices = static_cast<std::int32_t>(State.range(0));
    TKValueGraph graph;
    // Oscillators and filters move by a fixed step a frame, whatever the machine.
    GClock->SetFixedStep(1.0 / 60.0);
    GClock->SetTimeMode(ctmIncrement);
    auto* sink = graph.Add<TKMixedSinkNode>();
    TKMixedPatch patch(graph, slices);
    const std::string error = patch.Build(sink);
    if (!error.empty()) {
        State.SkipWithError(error.c_str());
        return;
    }
    GMainloop->Tick();
    for (auto _ : State) GMainloop->Tick();
    if (sink->Slices != static_cast<std::int64_t>(slices) * KMixedCells) State.SkipWithError("the patch lost slices");
    State.counters["nodes"] = patch.NodeCount;
    State.counters["per_node_slice"] =
        benchmark::Counter(static_cast<double>(patch.NodeCount) * slices,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_MixedPatch)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
