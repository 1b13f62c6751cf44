// patch-run: runs patch files without the editor, for tests and benchmarks.
//
//     patch-run [--frames N] [--frame-time SECONDS] [--own-pace] [--save-to FOLDER] [--timings]
//               [--memory-limit MB] [--first-frame] [--peak-memory] [--node-limit N] [--node-report]
//               FILE...
//
// Each FILE is opened as "/o" opens it (a node of a new root patch), then N
// frames run (default 10) at once, one after the other, on a stepped clock: the
// frame time the nodes see advances by the given step (default 1/120 s) each
// frame, while the phase timings are real. Media reads and the background
// loads of textures and meshes end between two frames, and effects compile
// beside the frames as the program compiles them but each compile is waited
// for and taken in before the next frame (the first frame sees the effects of
// the files), so that what a run makes does not depend on the machine's
// speed: the way to check results.
//
// With --own-pace the frames run as the program runs them: the main loop's
// idle timer starts a frame whenever the frame period (--frame-time) has
// passed since the last one began, sleeping 1 ms between its looks; the
// clock is the program's (the monotonic clock, unfiltered), and nothing waits
// for background work (effect compiles included). A load or a recording then
// finishes when it does, and a frame that takes it in late or holds it shows in
// the frame count and in the timings: the way to check that frames keep coming,
// recordings and races.
//
// With --save-to every open patch that has
// a file is saved into FOLDER under its own file name; with --timings each
// frame's phase times go to the standard output, with the frame's time stamp
// (the time the nodes see, from the clock's start). --memory-limit replaces the
// most memory one spread may take (half the machine's, at most 4 GB), so that fixtures of
// huge counts are refused the same way on every machine. --node-limit replaces
// the most nodes the open patches may hold (250,000), so that a test of that
// bound stays short. With --node-report a line for each node of the patches
// goes to the standard output once the frames ran: "node ID CLASS "NAME":
// warned, outputs PIN=N; PIN=N..." (or "quiet"): its descriptive name, whether
// a warning or an error was logged against it, and its outputs' slice counts.
// With --first-frame the
// line "first frame: clock S s, peak memory K KB" goes to the standard output once
// the first frame has run: S is the system's monotonic clock then (a parent that
// reads the clock before it starts patch-run gets the time to the first frame),
// K the most memory the process has had. With --peak-memory the line "peak
// memory K KB" goes to the standard output once the frames ran. Warnings and errors of the
// log go to the standard error. The exit code is 0 on success, 1 when a file
// could not be loaded or saved, 2 for a wrong command line.
//
// A patch that quits (a banged DoQuit node) ends the run after the frame in
// which the quit closes every patch: the patches are saved (with --save-to)
// just before they close, the quit is reported and the remaining frames do
// not run. A FILE whose patch was closed while it ran (a DeleteNode told to
// delete it from the root patch) cannot be saved: that is reported ("... was
// closed while it ran") and the exit code is 1.
//
// The node classes: every class the program registers headless (its unit
// table, less the units that need the program's own start or a display), and
// those of the patch tests ("... (PatchTest)").
#include <time.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "PatchTestNodes.h"
#include "app/Units.h"
#include "core/runtime/Clock.h"
#include "core/runtime/IdleTimer.h"
#include "core/runtime/CoreSingletons.h"
#include "core/pins/StringPin.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainLoop.h"
#include "core/node/NodeFactory.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchClass.h"
#include "core/patch/PatchCommands.h"
#include "core/patch/PatchDocument.h"
#include "core/patch/PatchFactory.h"
#include "core/pins/SliceIndex.h"
#include "nodes/ex9/AsyncResources.h"
#include "nodes/ex9/Effects.h"
#include "platform/media/MediaProbe.h"
#include "utils/AnsiText.h"
#include "utils/Paths.h"

namespace {

using namespace zarn;

struct TKOptions {
    int Frames = 10;
    double FrameTime = 1.0 / 120.0;
    std::string SaveTo;
    bool Timings = false;
    bool FirstFrame = false;
    bool PeakMemory = false;
    bool OwnPace = false;
    bool NodeReport = false;
    std::uint64_t MemoryLimitMB = 0;
    std::int64_t NodeLimit = 0;
    std::vector<std::string> Files;
};

int Usage(const char* Problem) {
    std::fprintf(stderr, "patch-run: %s\n", Problem);
    std::fprintf(
        stderr,
        "usage: patch-run [--frames N] [--frame-time SECONDS] [--own-pace] [--save-to FOLDER] [--timings] "
        "[--memory-limit MB] [--first-frame] [--peak-memory] [--node-limit N] [--node-report] FILE...\n");
    return 2;
}

bool ParseOptions(int Argc, char** Argv, TKOptions& Options) {
    for (int i = 1; i < Argc; ++i) {
        const std::string_view arg = Argv[i];
        const bool hasValue = i + 1 < Argc;
        if (arg == "--frames" && hasValue) {
            const std::string_view text = Argv[++i];
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), Options.Frames);
            if (error != std::errc() || end != text.data() + text.size() || Options.Frames < 0) return false;
        } else if (arg == "--frame-time" && hasValue) {
            const std::string_view text = Argv[++i];
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), Options.FrameTime);
            if (error != std::errc() || end != text.data() + text.size() || !(Options.FrameTime >= 0))
                return false;
        } else if (arg == "--save-to" && hasValue) {
            Options.SaveTo = Argv[++i];
        } else if (arg == "--memory-limit" && hasValue) {
            const std::string_view text = Argv[++i];
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), Options.MemoryLimitMB);
            if (error != std::errc() || end != text.data() + text.size() || Options.MemoryLimitMB == 0) return false;
        } else if (arg == "--node-limit" && hasValue) {
            const std::string_view text = Argv[++i];
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), Options.NodeLimit);
            if (error != std::errc() || end != text.data() + text.size() || Options.NodeLimit <= 0) return false;
        } else if (arg == "--timings") {
            Options.Timings = true;
        } else if (arg == "--first-frame") {
            Options.FirstFrame = true;
        } else if (arg == "--peak-memory") {
            Options.PeakMemory = true;
        } else if (arg == "--own-pace") {
            Options.OwnPace = true;
        } else if (arg == "--node-report") {
            Options.NodeReport = true;
        } else if (arg.starts_with("--")) {
            return false;
        } else {
            Options.Files.emplace_back(arg);
        }
    }
    return !Options.Files.empty();
}

// Log warnings and errors on the standard error; the first one since a file
// began to open explains why it did not.
struct TKLogPrinter {
    void Entry(void* Sender, const TKVariant&) {
        const auto* entry = static_cast<const TKLogEntry*>(Sender);
        if (entry->Severity < cmlWarning) return;
        if (First.empty()) First = entry->Text;
        std::fprintf(stderr, "%s: %s\n", entry->Severity >= cmlError ? "error" : "warning",
                     AnsiToUtf8(entry->Text).c_str());
    }
    std::string First;
};

void PrintTimings(int Frame, const TKMainLoopTimings& T) {
    std::printf(
        "frame %d: total %.6f s, timer %.6f, prepare graph %.6f, update view %.6f, render %.6f, present "
        "%.6f, "
        "debug %.6f, reset cache %.6f, network %.6f, clock %.6f s\n",
        Frame, T.TotalTime, T.TimerTime, T.PrepareGraphTime, T.UpdateViewTime, T.RenderTime, T.PresentTime,
        T.DebugOutputTime, T.ResetCacheTime, T.NetworkSyncTime, GClock->Time - GClock->StartTime);
}

// The peak resident memory of the process in KB (VmHWM), 0 when unknown.
long long PeakMemoryKB() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status) return 0;
    char line[256];
    long long kb = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %lld kB", &kb) == 1) break;
    std::fclose(status);
    return kb;
}

void PrintFirstFrame() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("first frame: clock %lld.%09ld s, peak memory %lld KB\n", static_cast<long long>(now.tv_sec),
                now.tv_nsec, PeakMemoryKB());
    std::fflush(stdout);
}

// The program's message loop as the own pace has it: the installed idle
// handler is called again and again, and a call that finds no frame due
// sleeps 1 ms, as the program's does.
class TKOwnPaceDriver final : public IKIdleDriver {
public:
    void InstallIdleHandler(TKIdleTimer* Timer) override { FHandler = Timer; }
    void RemoveIdleHandler(TKIdleTimer* Timer) override {
        if (FHandler == Timer) FHandler = nullptr;
    }
    void IdleSleep() override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
    void RequestTerminate() override {}
    // One idle call; false once the loop stopped (no handler is installed).
    bool Step() {
        if (FHandler == nullptr) return false;
        FHandler->HandleIdle();
        return true;
    }

private:
    TKIdleTimer* FHandler = nullptr;
};

int SavePatches(const std::string& Folder) {
    std::error_code error;
    std::filesystem::create_directories(Folder, error);
    int result = 0;
    for (std::int32_t i = 0; i < GPatchFactory->PatchClassCount(); ++i) {
        TKPatchClass* patchClass = GPatchFactory->GetPatchClass(i);
        if (patchClass == GPatchFactory->SuperRootClass || !IsPatchFilePath(patchClass->FileName)) continue;
        patchClass->CurrentPatchAction();
        // The command line is UTF-8, names inside the program are not.
        const std::string target =
            AddTrailingBackslash(Utf8ToAnsi(Folder)) + ExtractFileName(patchClass->FileName);
        if (!patchClass->Document->SaveToFile(target)) {
            std::fprintf(stderr, "patch-run: cannot save %s\n", AnsiToUtf8(target).c_str());
            result = 1;
        }
    }
    return result;
}

// The patch layer's quit, with the patches saved before they close.
class TKSavingQuitTarget final : public IKQuitTarget {
public:
    TKSavingQuitTarget(IKQuitTarget* Inner, std::string Folder) : FInner(Inner), FFolder(std::move(Folder)) {}

    bool CloseAllPatches() override {
        if (!FFolder.empty()) {
            SaveResult = SavePatches(FFolder);
            Saved = true;
        }
        return FInner == nullptr || FInner->CloseAllPatches();
    }
    void FreePatchLayer() override {
        Quit = true;
        if (FInner != nullptr) FInner->FreePatchLayer();
    }

    bool Quit = false;
    bool Saved = false;
    int SaveResult = 0;

private:
    IKQuitTarget* FInner;
    std::string FFolder;
};

// A line for each node of the patch of Class (--node-report).
void PrintNodeReport(TKPatchClass* Class) {
    TKPatch* patch = Class ? Class->GetInstance(0) : nullptr;
    for (std::int32_t i = 0; patch && i < patch->ChildCount(); ++i) {
        const TKNode* node = patch->GetChild(i);
        std::string outputs;
        for (std::int32_t k = 0; k < node->Outputs.Count(); ++k)
            outputs += (k ? "; " : "") + node->Outputs.Get(k)->GetName() + "=" +
                       std::to_string(node->Outputs.Get(k)->SliceCount);
        const std::string name =
            node->DescriptiveNamePin && node->DescriptiveNamePin->SliceCount > 0 ? node->DescriptiveNamePin->GetString(0) : "";
        std::printf("node %d %s \"%s\": %s, outputs %s\n", node->NodeId, AnsiToUtf8(node->GetClassFullName()).c_str(),
                    AnsiToUtf8(name).c_str(), node->MaxLogSeverity >= cmlWarning ? "warned" : "quiet",
                    AnsiToUtf8(outputs).c_str());
    }
}

// Takes in every effect compile started so far (and those the taking in starts).
void WaitForEffectCompiles() {
    while (EffectCompilesPending()) TakeEndedCompiles(true);
}

int Run(const TKOptions& Options, TKLogPrinter& Printer) {
    if (Options.NodeLimit > 0 && GPatchFactory) GPatchFactory->NodeLimit = Options.NodeLimit;
    std::vector<std::pair<std::string, std::string>> opened;  // each FILE and its patch class's name
    for (const std::string& file : Options.Files) {
        // A FIFO, a folder or a device is named for what it is.
        try {
            if (!CheckPatchFileToLoad(Utf8ToAnsi(file))) {
                std::fprintf(stderr, "patch-run: cannot load %s: no such file\n", file.c_str());
                return 1;
            }
        } catch (const EKError& e) {
            std::fprintf(stderr, "patch-run: cannot load %s: %s\n", file.c_str(), AnsiToUtf8(e.what()).c_str());
            return 1;
        }
        Printer.First.clear();
        auto* patch = dynamic_cast<TKPatch*>(OpenFileInRootPatch(Utf8ToAnsi(file)));
        if (patch == nullptr || patch->PatchClass == nullptr) {
            std::fprintf(stderr, "patch-run: cannot load %s: %s\n", file.c_str(),
                         AnsiToUtf8(Printer.First).c_str());
            return 1;
        }
        opened.emplace_back(file, patch->PatchClass->Name);
    }
    // The effects of the files are there for the first frame.
    if (!Options.OwnPace) WaitForEffectCompiles();
    IKQuitTarget* const patchLayer = GMainloop->GetQuitTarget();
    TKSavingQuitTarget quit(patchLayer, Options.SaveTo);
    GMainloop->SetQuitTarget(&quit);
    // The first frame's time outside the loop starts now, not at the clock's start.
    GMainloop->TimeMark = GClock->CurrentTime();
    auto reportFrame = [&](int Frame) {
        if (Options.Timings) PrintTimings(Frame, GMainloop->LastTimings);
        if (Options.FirstFrame && Frame == 1) PrintFirstFrame();
        if (quit.Quit) std::fprintf(stderr, "patch-run: the patch quit in frame %d\n", Frame);
    };
    if (Options.OwnPace) {
        TKOwnPaceDriver driver;
        SetIdleDriver(&driver);
        GMainloop->SetPeriod(Options.FrameTime);
        GMainloop->SetEnabled(true);
        std::int64_t ticked = GClock->FrameCount;
        // A quit stops the loop (its handler goes) after its frame.
        for (int frame = 1; frame <= Options.Frames && !quit.Quit && driver.Step();) {
            if (GClock->FrameCount == ticked) continue;
            ticked = GClock->FrameCount;
            reportFrame(frame++);
        }
        GMainloop->SetEnabled(false);
        SetIdleDriver(nullptr);
    } else {
        for (int frame = 1; frame <= Options.Frames && !quit.Quit; ++frame) {
            GMainloop->Tick();
            // Media reads (a file's probe, a poster frame) and the texture and mesh
            // loader's background loads run beside the frames: each ends before the
            // next frame, which takes in what it made (or logs what it refused), so
            // a run does not depend on the machine's speed.
            media::WaitForMediaWork(60);
            if (GAsyncResourceManager) GAsyncResourceManager->Thread->WaitIdle(60);
            WaitForEffectCompiles();
            reportFrame(frame);
        }
    }
    GMainloop->SetQuitTarget(patchLayer);
    if (Options.PeakMemory) std::printf("peak memory %lld KB\n", PeakMemoryKB());
    if (quit.Quit) return quit.Saved ? quit.SaveResult : 0;
    if (Options.NodeReport)
        for (const auto& [file, name] : opened) PrintNodeReport(GPatchFactory->FindPatchClass(name));
    int result = 0;
    for (const auto& [file, name] : opened)
        if (GPatchFactory->FindPatchClass(name) == nullptr) {
            std::fprintf(stderr, "patch-run: %s was closed while it ran%s\n", file.c_str(),
                         Options.SaveTo.empty() ? "" : " and is not saved");
            result = 1;
        }
    // A quit that a patch refused saved what it had then; saved again now.
    if (!Options.SaveTo.empty() && SavePatches(Options.SaveTo) != 0) result = 1;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    TKOptions options;
    if (!ParseOptions(argc, argv, options)) return Usage("wrong arguments");
    if (options.MemoryLimitMB > 0) SetStorageLimit(options.MemoryLimitMB << 20);

    EnsureCoreSingletons();
    GClock->SetFixedStep(options.FrameTime);
    // At its own pace the program's clock: the monotonic one, unfiltered.
    GClock->SetTimeMode(options.OwnPace ? ctmRaw : ctmIncrement);
    SetEffectCompilesBesideTheFrame(true);
    TKLogPrinter printer;
    GLog->Flush();  // entries go out at once from here on
    GLog->OnEntry.Subscribe(KMethod::Of<&TKLogPrinter::Entry>(&printer));
    // The program's own units, less those that need its start or a display:
    // every headless node class the program registers, and the patch tests'.
    InitUnits(usHeadless);
    zarn::test::RegisterPatchTestNodes();

    const int result = Run(options, printer);
    ClosePatchLayer();

    GLog->OnEntry.Unsubscribe(KMethod::Of<&TKLogPrinter::Entry>(&printer));
    FinalizeUnits();
    DestroyCoreSingletons();
    return result;
}
