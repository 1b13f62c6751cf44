// Dir (File) rescanning a folder of 10,000 files on every frame (a doRescan
// bang held on), next to a plain std::filesystem::directory_iterator listing
// of the same folder sorted by name; the target is within 1.5x of the plain
// listing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "core/node/NodeFactory.h"
#include "core/runtime/MainLoop.h"
#include "nodes/files/FileNodes.h"
#include "nodes/files/Register.h"

namespace {

using namespace zarn;

constexpr int KFiles = 10000;

// The folder, filled once for the run.
const std::filesystem::path& FilledFolder() {
    static bench::TKBenchFolder folder("zarn-bench-dir");
    static const bool filled = [] {
        for (int i = 0; i < KFiles; ++i) std::ofstream(folder.Path / ("file" + std::to_string(i) + ".txt"));
        return true;
    }();
    (void)filled;
    return folder.Path;
}

void BM_DirRescan(benchmark::State& State) {
    bench::EnsurePatchLayer();
    if (!GNodeFactory->CanCreate("Dir (File)")) InitFileNodes();
    const std::string folder = FilledFolder().string();
    TKNode* node = GNodeFactory->CreateNode("Dir (File)", nullptr, 1, "");
    auto* dir = static_cast<TKDirectoryNode*>(node);
    dir->DirectoryPin->SetValuesText(folder);
    dir->MaskPin->SetValuesText("*.txt");
    dir->RescanPin->SetValuesText("1");
    for (auto _ : State) {
        dir->FilenamesPin->Update(true);
        benchmark::DoNotOptimize(dir->FilenamesPin->GetString(KFiles - 1));
        GMainloop->Tick();
    }
    State.counters["files"] = static_cast<double>(dir->SliceCount);
    GNodeFactory->ReleaseNode(node);
}
BENCHMARK(BM_DirRescan)->Unit(benchmark::kMillisecond);

void BM_PlainDirectoryListing(benchmark::State& State) {
    const std::filesystem::path folder = FilledFolder();
    for (auto _ : State) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.is_regular_file()) names.push_back(entry.path().string());
        std::sort(names.begin(), names.end());
        benchmark::DoNotOptimize(names.data());
    }
}
BENCHMARK(BM_PlainDirectoryListing)->Unit(benchmark::kMillisecond);

}  // namespace
