// Dir (File) rescanning a folder of 10,000 files on every frame (a doRescan
// bang held on), next to a plain std::filesystem::directory_iterator listing
// of the same folder sorted by name; the target is within 1.5x of the plain
// listing.
//
// The frame in which file nodes start their work, at growing sizes: a Reader
// whose slices name as many distinct files of 60 KB, next to one whose slices
// all name one such file; Dir nodes each on a folder of 4,000 entries, next
// to as many on folders of 10. All file nodes share one budget for the file
// work of a frame, so the first frame of each should stay near its control's
// however many files or folders there are.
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
#include "platform/media/MediaProbe.h"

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

// Count files of 60 KB in a folder of their own, written once.
const std::filesystem::path& SmallFiles(int Count) {
    static bench::TKBenchFolder folder("zarn-bench-reads");
    const std::filesystem::path& path = folder.Path;
    const std::string content(60 << 10, 'x');
    for (int i = 0; i < Count; ++i) {
        const std::filesystem::path file = path / ("f" + std::to_string(i) + ".txt");
        if (!std::filesystem::exists(file)) std::ofstream(file, std::ios::binary) << content;
    }
    return path;
}

void BM_ReaderFirstFrame(benchmark::State& State, bool Distinct) {
    bench::EnsurePatchLayer();
    if (!GNodeFactory->CanCreate("Reader (File)")) InitFileNodes();
    const int count = static_cast<int>(State.range(0));
    const std::filesystem::path folder = SmallFiles(Distinct ? count : 1);
    std::string names;
    for (int i = 0; i < count; ++i)
        names += (i > 0 ? "," : "") + (folder / ("f" + std::to_string(Distinct ? i : 0) + ".txt")).string();
    for (auto _ : State) {
        State.PauseTiming();
        TKNode* node = GNodeFactory->CreateNode("Reader (File)", nullptr, 1, "");
        auto* reader = static_cast<TKFileReaderNode*>(node);
        reader->FilenamePin->SetValuesText(names);
        reader->ReadPin->SetValuesText("1");
        State.ResumeTiming();
        GMainloop->Tick();
        State.PauseTiming();
        media::WaitForMediaWork(60);
        GNodeFactory->ReleaseNode(node);
        State.ResumeTiming();
    }
    State.counters["time/slice"] =
        benchmark::Counter(static_cast<double>(count),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_ReaderFirstFrame, distinct, true)
    ->Arg(100)
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReaderFirstFrame, one, false)
    ->Arg(100)
    ->Arg(500)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond);

// Count folders of Entries files each, written once.
std::vector<std::string> Folders(int Count, int Entries) {
    static bench::TKBenchFolder root("zarn-bench-folders");
    std::vector<std::string> folders;
    for (int f = 0; f < Count; ++f) {
        const std::filesystem::path folder = root.Path / (std::to_string(Entries) + "-" + std::to_string(f));
        if (!std::filesystem::exists(folder)) {
            std::filesystem::create_directories(folder);
            for (int i = 0; i < Entries; ++i) std::ofstream(folder / ("e" + std::to_string(i)));
        }
        folders.push_back(folder.string());
    }
    return folders;
}

void BM_DirNodesFirstFrame(benchmark::State& State, int Entries) {
    bench::EnsurePatchLayer();
    if (!GNodeFactory->CanCreate("Dir (File)")) InitFileNodes();
    const int count = static_cast<int>(State.range(0));
    const std::vector<std::string> folders = Folders(count, Entries);
    for (auto _ : State) {
        State.PauseTiming();
        std::vector<TKDirectoryNode*> dirs;
        for (int i = 0; i < count; ++i) {
            auto* dir =
                static_cast<TKDirectoryNode*>(GNodeFactory->CreateNode("Dir (File)", nullptr, i + 1, ""));
            dir->DirectoryPin->SetValuesText(folders[static_cast<std::size_t>(i)]);
            dirs.push_back(dir);
        }
        State.ResumeTiming();
        GMainloop->Tick();
        for (TKDirectoryNode* dir : dirs) dir->FilenamesPin->Update(true);
        State.PauseTiming();
        media::WaitForMediaWork(60);
        for (TKDirectoryNode* dir : dirs) {
            TKNode* node = dir;
            GNodeFactory->ReleaseNode(node);
        }
        State.ResumeTiming();
    }
    State.counters["time/node"] =
        benchmark::Counter(static_cast<double>(count),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_DirNodesFirstFrame, entries4000, 4000)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DirNodesFirstFrame, entries10, 10)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
