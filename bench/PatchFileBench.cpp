// Loading and saving a patch file of 10,000 nodes (target: under 100 ms each).
//
// The generated patch is a chain: every node has a box, two inputs with values
// and an output, and is linked to the next one, with a bend point on every
// tenth link. Load parses and imports the file; LoadAndMerge also merges it
// into a description as opening a patch does; Save writes the description.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "BenchSupport.h"
#include "core/patch/Actions.h"
#include "core/runtime/Log.h"
#include "core/patch/PatchDocument.h"

namespace zarn {
namespace {

namespace fs = std::filesystem;

constexpr int KNodes = 10000;

std::string GenerateFile() {
    TKPatchDocument doc;
    TKPatchAction* patch = doc.GetPatchAction();
    patch->SetNodeName("bench.znp");
    for (int i = 0; i < KNodes; ++i) {
        TKNodeAction* n = patch->AddNode(i);
        n->SetNodeName("Add (Value)");
        n->AddBounds(btNode)->SetRect(MakeBounds(300 * (i % 100), 600 * (i / 100), 100, 100));
        for (const char* name : {"Input 1", "Input 2"}) {
            TKPinAction* pin = n->AddPin(name);
            pin->SetSliceCount(3);
            pin->Values = {"0.25", "1", std::to_string(i)};
        }
        n->AddPin("Output")->SetVisibility(3);
    }
    for (int i = 0; i + 1 < KNodes; ++i) {
        TKLinkAction* l = patch->AddLink();
        l->SetSrcNodeId(i);
        l->SetSrcPinName("Output");
        l->SetDstNodeId(i + 1);
        l->SetDstPinName("Input 1");
        if (i % 10 == 0) l->AddLinkPoint(300 * (i % 100), 600 * (i / 100) + 300);
    }
    return doc.SaveToString();
}

struct BenchFiles {
    bench::TKBenchFolder Folder{"zarn-bench"};
    std::string Source = (Folder.Path / "source.znp").string();
    std::string Target = (Folder.Path / "target.znp").string();
    BenchFiles() {
        EnsureLog();
        GLog->Flush();
        std::ofstream(Source, std::ios::binary) << GenerateFile();
    }
};

BenchFiles& Files() {
    static BenchFiles files;
    return files;
}

void BM_PatchFileLoad(benchmark::State& State) {
    const std::string& file = Files().Source;
    for (auto _ : State) {
        TKPatchDocument doc;
        bool modified = false;
        TKPatchAction* action = doc.LoadFromFile(file, modified);
        benchmark::DoNotOptimize(action);
        delete action;
    }
    State.counters["bytes"] = static_cast<double>(fs::file_size(file));
}
BENCHMARK(BM_PatchFileLoad)->Unit(benchmark::kMillisecond);

void BM_PatchFileLoadAndMerge(benchmark::State& State) {
    const std::string& file = Files().Source;
    for (auto _ : State) {
        TKPatchDocument doc;
        bool modified = false;
        TKPatchAction* action = doc.LoadFromFile(file, modified);
        GPatchLoading = 1;
        doc.Merge(action);
        GPatchLoading = 0;
        delete action;
        benchmark::DoNotOptimize(doc.GetPatchAction());
    }
}
BENCHMARK(BM_PatchFileLoadAndMerge)->Unit(benchmark::kMillisecond);

void BM_PatchFileSave(benchmark::State& State) {
    TKPatchDocument doc;
    bool modified = false;
    TKPatchAction* action = doc.LoadFromFile(Files().Source, modified);
    GPatchLoading = 1;
    doc.Merge(action);
    GPatchLoading = 0;
    delete action;
    for (auto _ : State) {
        if (!doc.SaveToFile(Files().Target)) State.SkipWithError("save failed");
    }
}
BENCHMARK(BM_PatchFileSave)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarn
