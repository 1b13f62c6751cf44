// Large patches through the real open path: the patch factory opens a file
// into the root patch, one frame runs, everything closes; and single edits on
// an open patch of 10,000 nodes. Goals: 10,000 linked nodes open, run a frame
// and close in under 0.3 s, 100,000 in under 5 s, with the time per node flat
// from 1,000 to 100,000; each single edit well under a millisecond.
//
// Two shapes: a chain (each Add (Value) feeds the next one's "Input 1") and a
// fan (the first node feeds "Input 1" of all others). "bytes/node" is the
// memory the open patch holds per node: general heap and object pool
// ("heap/node" and "pool/node" apart).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "BenchSupport.h"
#include "core/node/NodeFactory.h"
#include "core/patch/Actions.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchClass.h"
#include "core/patch/PatchDocument.h"
#include "core/patch/PatchFactory.h"
#include "core/patch/Undo.h"
#include "core/patch/XmlTree.h"
#include "core/runtime/MainLoop.h"
#include "core/runtime/ObjectPool.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

enum TKShape { shChain, shFan };

// The patch factory with the value nodes, once for the whole run.
struct TKPatchLayer {
    TKPatchLayer() {
        bench::EnsurePatchLayer();
        if (const char* sharing = std::getenv("ZARN_BENCH_FIRST_ENTRY_SHARING"))
            TKPatchDocument::FirstEntrySharing = std::string(sharing) != "0";
    }
    // A patch file of Count Add (Value) nodes in Shape; written once.
    std::string File(TKShape Shape, int Count) {
        const std::string name =
            (Folder.Path / ((Shape == shChain ? "chain-" : "fan-") + std::to_string(Count) + ".znp")).string();
        if (fs::exists(name)) return name;
        std::string text = bench::PatchFileStart();
        for (int i = 0; i < Count; ++i)
            text += "<NODE id=\"" + std::to_string(i) +
                    "\" nodename=\"Add (Value)\"><BOUNDS type=\"Node\" left=\"" +
                    std::to_string(300 * (i % 100)) + "\" top=\"" + std::to_string(600 * (i / 100)) +
                    "\" width=\"100\" height=\"100\"/><PIN pinname=\"Input 2\" slicecount=\"1\" "
                    "values=\"1\"/></NODE>\r\n";
        for (int i = 1; i < Count; ++i)
            text += "<LINK srcnodeid=\"" + std::to_string(Shape == shChain ? i - 1 : 0) +
                    "\" srcpinname=\"Output\" dstnodeid=\"" + std::to_string(i) +
                    "\" dstpinname=\"Input 1\"/>\r\n";
        text += "</PATCH>\r\n";
        std::ofstream(name, std::ios::binary) << text;
        return name;
    }
    bench::TKBenchFolder Folder{"zarn-open-bench"};
};

TKPatchLayer& Layer() {
    static TKPatchLayer layer;
    return layer;
}

std::size_t HeapInUse() { return mallinfo2().uordblks; }

void BM_PatchOpenFrameClose(benchmark::State& State, TKShape Shape) {
    const int count = static_cast<int>(State.range(0));
    const std::string file = Layer().File(Shape, count);
    double heap = 0, pool = 0;
    for (auto _ : State) {
        const std::size_t heapBefore = HeapInUse(), poolBefore = PoolBytesInUse();
        if (!GPatchFactory->OpenRootPatch(file) || !GPatchFactory->RootPatch ||
            GPatchFactory->RootPatch->ChildCount() != count) {
            State.SkipWithError("the patch did not open");
            break;
        }
        GMainloop->Tick();
        heap = static_cast<double>(HeapInUse()) - static_cast<double>(heapBefore);
        pool = static_cast<double>(PoolBytesInUse()) - static_cast<double>(poolBefore);
        GPatchFactory->CloseAllPatches();
    }
    State.counters["bytes/node"] = (heap + pool) / count;
    State.counters["heap/node"] = heap / count;
    State.counters["pool/node"] = pool / count;
    State.counters["time/node"] =
        benchmark::Counter(static_cast<double>(count),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_PatchOpenFrameClose, chain, shChain)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_PatchOpenFrameClose, fan, shFan)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A diamond of subpatches next to a flat patch of as many nodes: files d0 ..
// dN, each holding the next twice, the last two Add (Value) nodes, so depth N
// opens 2^(N+2) - 2 nodes; "flat" opens one file of 2^(N+2) - 2 nodes. Opening
// a subpatch once took time in proportion to all instances of its parent's
// file (depth 14 took 80 s and more where the flat patch took 1.4 s): the
// time per node of the diamond should stay near the flat patch's at every depth.
std::string DiamondFile(int Depth) {
    const fs::path folder = Layer().Folder.Path / ("diamond-" + std::to_string(Depth));
    const std::string first = (folder / "d0.znp").string();
    if (fs::exists(first)) return first;
    fs::create_directories(folder);
    for (int level = 0; level <= Depth; ++level) {
        const std::string inner = level == Depth ? std::string("Add (Value)") : "d" + std::to_string(level + 1) + ".znp";
        std::string text = bench::PatchFileStart();
        for (int id = 0; id < 2; ++id)
            text += "<NODE id=\"" + std::to_string(id) + "\" nodename=\"" + inner +
                    "\"><BOUNDS type=\"Node\" left=\"300\" top=\"" + std::to_string(300 + 600 * id) +
                    "\" width=\"100\" height=\"100\"/></NODE>\r\n";
        text += "</PATCH>\r\n";
        std::ofstream(folder / ("d" + std::to_string(level) + ".znp"), std::ios::binary) << text;
    }
    return first;
}

// Count unlinked Add (Value) nodes in one file.
std::string FlatFile(int Count) {
    const std::string name = (Layer().Folder.Path / ("flat-" + std::to_string(Count) + ".znp")).string();
    if (fs::exists(name)) return name;
    std::string text = bench::PatchFileStart();
    for (int i = 0; i < Count; ++i)
        text += "<NODE id=\"" + std::to_string(i) + "\" nodename=\"Add (Value)\"><BOUNDS type=\"Node\" left=\"" +
                std::to_string(300 * (i % 100)) + "\" top=\"" + std::to_string(600 * (i / 100)) +
                "\" width=\"100\" height=\"100\"/></NODE>\r\n";
    text += "</PATCH>\r\n";
    std::ofstream(name, std::ios::binary) << text;
    return name;
}

void BM_PatchOpenDiamond(benchmark::State& State, bool Flat) {
    const int depth = static_cast<int>(State.range(0));
    const int count = (1 << (depth + 2)) - 2;
    const std::string file = Flat ? FlatFile(count) : DiamondFile(depth);
    for (auto _ : State) {
        if (!GPatchFactory->OpenRootPatch(file) || !GPatchFactory->RootPatch ||
            (Flat && GPatchFactory->RootPatch->ChildCount() != count)) {
            State.SkipWithError("the patch did not open");
            break;
        }
        GMainloop->Tick();
        GPatchFactory->CloseAllPatches();
    }
    State.counters["nodes"] = count;
    State.counters["time/node"] =
        benchmark::Counter(static_cast<double>(count),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_PatchOpenDiamond, diamond, false)
    ->DenseRange(8, 14, 2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_PatchOpenDiamond, flat, true)
    ->DenseRange(8, 14, 2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Large patch files handed to the program: one pin of Count slices (a 66 MB
// file holds six million), and Count references to one subpatch of 20 nodes.
// Each opens, runs a frame and closes, next to the baseline of the same work
// without the patch: the XML parse of the same text for the slices, a flat
// file of as many nodes for the references. "time/slice" and "time/node"
// should stay flat as the count grows and within a small factor of the
// baseline's.
std::string SlicesFile(int Count) {
    const std::string name = (Layer().Folder.Path / ("slices-" + std::to_string(Count) + ".znp")).string();
    if (fs::exists(name)) return name;
    std::string text = bench::PatchFileStart();
    text +=
        "<NODE id=\"0\" nodename=\"Add (Value)\"><BOUNDS type=\"Node\" left=\"300\" top=\"300\" "
        "width=\"100\" height=\"100\"/><PIN pinname=\"Input 2\" slicecount=\"" +
        std::to_string(Count) + "\" values=\"";
    for (int i = 0; i < Count; ++i) {
        if (i > 0) text += ',';
        text += std::to_string(1000000000 + i);
    }
    text += "\"/></NODE>\r\n</PATCH>\r\n";
    std::ofstream(name, std::ios::binary) << text;
    return name;
}

void BM_PatchOpenSlices(benchmark::State& State, bool ParseOnly) {
    const int count = static_cast<int>(State.range(0));
    const std::string file = SlicesFile(count);
    for (auto _ : State) {
        if (ParseOnly) {
            TKXmlDocument parsed;
            ParseXml(LoadPatchFileText(file), parsed);
            benchmark::DoNotOptimize(parsed.DocumentElement());
            continue;
        }
        if (!GPatchFactory->OpenRootPatch(file) || !GPatchFactory->RootPatch ||
            GPatchFactory->RootPatch->ChildCount() != 1) {
            State.SkipWithError("the patch did not open");
            break;
        }
        GMainloop->Tick();
        GPatchFactory->CloseAllPatches();
    }
    State.counters["bytes"] = static_cast<double>(fs::file_size(file));
    State.counters["time/slice"] =
        benchmark::Counter(static_cast<double>(count),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_PatchOpenSlices, open, false)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(6000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_PatchOpenSlices, parse, true)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(6000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Count references to the subpatch "sub20.znp" of 20 Add (Value) nodes.
std::string ReferencesFile(int Count) {
    const fs::path folder = Layer().Folder.Path / ("references-" + std::to_string(Count));
    const std::string name = (folder / "main.znp").string();
    if (fs::exists(name)) return name;
    fs::create_directories(folder);
    std::string sub = bench::PatchFileStart();
    for (int i = 0; i < 20; ++i)
        sub += "<NODE id=\"" + std::to_string(i) +
               "\" nodename=\"Add (Value)\"><BOUNDS type=\"Node\" left=\"" + std::to_string(300 * i) +
               "\" top=\"300\" width=\"100\" height=\"100\"/></NODE>\r\n";
    sub += "</PATCH>\r\n";
    std::ofstream(folder / "sub20.znp", std::ios::binary) << sub;
    std::string text = bench::PatchFileStart();
    for (int i = 0; i < Count; ++i)
        text += "<NODE id=\"" + std::to_string(i) +
                "\" nodename=\"sub20.znp\"><BOUNDS type=\"Node\" left=\"" + std::to_string(300 * (i % 100)) +
                "\" top=\"" + std::to_string(600 * (i / 100)) +
                "\" width=\"100\" height=\"100\"/></NODE>\r\n";
    text += "</PATCH>\r\n";
    std::ofstream(name, std::ios::binary) << text;
    return name;
}

void BM_PatchOpenReferences(benchmark::State& State, bool Flat) {
    const int count = static_cast<int>(State.range(0));
    const int nodes = 20 * count;
    const std::string file = Flat ? FlatFile(nodes) : ReferencesFile(count);
    for (auto _ : State) {
        if (!GPatchFactory->OpenRootPatch(file) || !GPatchFactory->RootPatch ||
            GPatchFactory->RootPatch->ChildCount() != (Flat ? nodes : count)) {
            State.SkipWithError("the patch did not open");
            break;
        }
        GMainloop->Tick();
        GPatchFactory->CloseAllPatches();
    }
    State.counters["nodes"] = nodes;
    State.counters["time/node"] =
        benchmark::Counter(static_cast<double>(nodes),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_PatchOpenReferences, references, false)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK_CAPTURE(BM_PatchOpenReferences, flat, true)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Single edits on an open chain of 10,000 nodes.
class TKOpenChain {
public:
    TKOpenChain() {
        const std::string file = Layer().File(shChain, KCount);  // the patch layer first
        GPatchFactory->OpenRootPatch(file);
        Root = GPatchFactory->RootPatch;
        GMainloop->Tick();
    }
    ~TKOpenChain() { GPatchFactory->CloseAllPatches(); }
    TKPatchAction* NewAction() { return Root->NewPatchAction(); }
    void Perform(TKPatchAction* Action) { GPatchFactory->PerformAction(Action); }
    static constexpr int KCount = 10000;
    TKPatch* Root = nullptr;
};

void BM_EditPinValue(benchmark::State& State) {
    TKOpenChain patch;
    int k = 0;
    for (auto _ : State) {
        TKPatchAction* action = patch.NewAction();
        TKPinAction* pin =
            action->AddNode(patch.Root->GetChild(k++ % TKOpenChain::KCount)->NodeId)->AddPin("Input 2");
        pin->SetSliceCount(1);
        pin->AddValue(std::to_string(k));
        patch.Perform(action);
    }
}
BENCHMARK(BM_EditPinValue)->Unit(benchmark::kMicrosecond);

void BM_EditNewNode(benchmark::State& State) {
    TKOpenChain patch;
    for (auto _ : State) {
        TKPatchAction* action = patch.NewAction();
        TKNodeAction* node = action->AddNode();
        node->SetNodeName("Add (Value)");
        node->AddBounds(btNode)->SetRect(MakeBounds(0, 0, 100, 100));
        patch.Perform(action);
    }
}
BENCHMARK(BM_EditNewNode)->Unit(benchmark::kMicrosecond);

void BM_EditNewLink(benchmark::State& State) {
    TKOpenChain patch;
    const std::int32_t source = patch.Root->GetChild(0)->NodeId;
    int k = 1;
    for (auto _ : State) {
        TKPatchAction* action = patch.NewAction();
        TKLinkAction* link = action->AddLink();
        link->SetSrcNodeId(source);
        link->SetSrcPinName("Output");
        link->SetDstNodeId(patch.Root->GetChild(k++ % (TKOpenChain::KCount - 1) + 1)->NodeId);
        link->SetDstPinName("Input 2");
        patch.Perform(action);
    }
}
BENCHMARK(BM_EditNewLink)->Unit(benchmark::kMicrosecond);

void BM_EditDeleteNode(benchmark::State& State) {
    TKOpenChain patch;
    for (auto _ : State) {
        if (patch.Root->ChildCount() < 2) {
            State.SkipWithError("no node left");
            break;
        }
        TKPatchAction* action = patch.NewAction();
        action->AddNode(patch.Root->GetChild(patch.Root->ChildCount() / 2)->NodeId)->SetDeleteMe();
        patch.Perform(action);
    }
}
BENCHMARK(BM_EditDeleteNode)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_EditUndo(benchmark::State& State) {
    TKOpenChain patch;
    GUndo->UndoSpeed = 0;  // one step per undo
    int k = 0;
    for (auto _ : State) {
        State.PauseTiming();
        TKPatchAction* action = patch.NewAction();
        TKPinAction* pin =
            action->AddNode(patch.Root->GetChild(k++ % TKOpenChain::KCount)->NodeId)->AddPin("Input 2");
        pin->SetSliceCount(1);
        pin->AddValue("7");
        patch.Perform(action);
        State.ResumeTiming();
        UndoPatchClass(patch.Root->PatchClass, 0);
    }
    GUndo->UndoSpeed = 10;
}
BENCHMARK(BM_EditUndo)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zarn
