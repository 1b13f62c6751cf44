// A cluster client applying one large value: a SetValue packet of one-
// character slices ("a,a,a,...", Size MiB) for a string pin, taken over by
// the client commander and applied frame by frame within the network's
// budget until done; the same for a value pin ("1,1,1,...") and for a string
// pin of distinct short texts, each a slice's own ("0,1,2,..."). Beside it,
// the same text set at once with SetValuesText (the work the value cannot
// avoid), and the control: frames that each apply a full budget of ordinary
// small SetValue packets. Goal: 64 MiB applied within about 3 s at the frame
// rate of the control, no frame of it longer than a control frame.
//
// Counters: "frames" the frames the value took, "longest_ms" the longest of
// them, "mean_ms" their mean, "faults" the page faults taken in them, "slices"
// the slices set; "control_ms", "control_longest_ms" and "ratio" compare them
// with the control frames run between them. Frames are counted, not timed
// against a clock of the program: the budget is work, and this measures what
// that work costs. They start 10 ms apart, as at the program's 100 frames a
// second, so that what the client's side worker does between them (faulting
// in the pin's storage ahead of the frames) has the time it has in the
// program, and a frame starts with the caches an idle stretch leaves.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "cluster/ClusterSystem.h"
#include "cluster/Commander.h"
#include "cluster/Commanders.h"
#include "cluster/Network.h"
#include "cluster/TCPIPNetwork.h"
#include "core/network/NetworkSystem.h"
#include "core/node/Node.h"
#include "core/node/NodeFactory.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchFactory.h"
#include "core/pins/EnumPin.h"
#include "core/pins/Pin.h"
#include "nodes/strings/Register.h"

namespace zarn {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto KFramePeriod = std::chrono::milliseconds(10);

// A client's network that only hands packets to its commander.
class TKBenchNetwork : public TKNetwork {
public:
    TKBenchNetwork() : TKNetwork(false, "", "") {
        LocalMachine = std::make_unique<TKNetworkMachine>();
        ServerMachine = LocalMachine.get();
        ContinuesPayloads = true;
    }
};

// A client commander building into "////CLIENT", with one node whose input
// pin takes the values: "Input" of Length (String), "Input 1" of Add (Value),
// or with Enumeration "Quote Mode" of Quote (String).
struct TKApplyFixture {
    explicit TKApplyFixture(bool Strings = true, bool Enumeration = false) : Folder("zarn-apply-bench") {
        bench::EnsurePatchLayer();
        EnsureNetworkSystem();
        InitClusterUnit();
        GNetworkSystem->LogLevel = cmnllNone;
        if (!GNodeFactory->CanCreate("Length (String)")) InitStringNodes();
        std::filesystem::create_directories(Folder.Path / "c1");
        ClusterSystem()->CreateClientPatch((Folder.Path / "c1").string() + "/");
        Client = std::make_unique<TKClientCommander>(&Network);
        Client->ClientPatch = ClusterSystem()->ClientPatch;
        Client->ClientPatchClass = ClusterSystem()->ClientPatchClass;
        const auto create = EncodeCreateNode(
            Enumeration ? "Quote (String)" : Strings ? "Length (String)" : "Add (Value)", 1);
        Client->ReceivePacket(1, create.data(), static_cast<std::int32_t>(create.size()));
        Node = Client->Register.NodeOf(1);
        Pin = Node ? Node->GetPinByName(Enumeration ? "Quote Mode" : Strings ? "Input" : "Input 1") : nullptr;
        if (!Pin) std::abort();
    }
    ~TKApplyFixture() {
        Client.reset();
        GPatchFactory->CloseAllPatches();
        FinalizeClusterUnit();
        GLog->Flush();
    }
    bench::TKBenchFolder Folder;
    TKBenchNetwork Network;
    std::unique_ptr<TKClientCommander> Client;
    TKNode* Node = nullptr;
    TKPin* Pin = nullptr;
};

// The page faults the calling thread took so far.
long ThreadFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

std::string OneCharacterSlices(std::size_t Bytes, char Character = 'a') {
    std::string text;
    text.reserve(Bytes);
    const char item[2] = {Character, ','};
    while (text.size() + 2 <= Bytes) text.append(item, 2);
    text += Character;
    return text;
}

// Distinct short texts, Bytes in all: "0,1,2,...".
std::string NumberSlices(std::size_t Bytes) {
    std::string text;
    text.reserve(Bytes + 16);
    for (std::size_t i = 0; text.size() < Bytes; ++i) {
        if (i > 0) text += ',';
        text += std::to_string(i);
    }
    return text;
}

// Item, again and again: about Bytes of them.
std::string RepeatedSlices(std::size_t Bytes, const std::string& Item) {
    std::string text;
    text.reserve(Bytes + Item.size() + 1);
    while (text.size() < Bytes) {
        if (!text.empty()) text += ',';
        text += Item;
    }
    return text;
}

// Range 0: MiB; range 1: 1 for a string pin ("a,a,..."), 0 for a value pin
// ("1,1,..."), 2 for a string pin of distinct texts, each a slice's own
// ("0,1,2,..."), 3 for an enumeration pin (one entry's name again and
// again), 4 for one of two names by turns. Each of the value's frames is followed by a control frame
// (a full budget of small values for another node's string pin), so that
// both are timed under the same conditions: "control_ms" and
// "control_longest_ms" are those frames' mean and longest, "ratio" the
// value's mean frame over the control's.
void BM_ClusterLargeValueStaged(benchmark::State& State) {
    const bool enumeration = State.range(1) == 3;
    const bool alternating = State.range(1) == 4;
    TKApplyFixture f(State.range(1) != 0, enumeration || alternating);
    const auto bytes = static_cast<std::size_t>(State.range(0)) << 20;
    std::string text;
    if (enumeration)
        text = RepeatedSlices(bytes, static_cast<TKEnumPin*>(f.Pin)->GetEnumSubType()->GetEntryName(1));
    else if (State.range(1) == 4)
        text = RepeatedSlices(bytes, static_cast<TKEnumPin*>(f.Pin)->GetEnumSubType()->GetEntryName(1) + "," +
                                         static_cast<TKEnumPin*>(f.Pin)->GetEnumSubType()->GetEntryName(2));
    else if (State.range(1) == 2)
        text = NumberSlices(bytes);
    else
        text = OneCharacterSlices(bytes, State.range(1) != 0 ? 'a' : '1');
    const auto packet = EncodeSetValue(1, f.Node->IndexOfPin(f.Pin), text);
    const auto create = EncodeCreateNode("Length (String)", 2);
    f.Client->ReceivePacket(1, create.data(), static_cast<std::int32_t>(create.size()));
    TKNode* other = f.Client->Register.NodeOf(2);
    const auto small =
        EncodeSetValue(2, other->IndexOfPin(other->GetPinByName("Input")), std::string(100, 'v'));
    const std::size_t perFrame =
        TKTCPIPNetwork::KApplyBudget / (small.size() + TKTCPIPNetwork::KClientFrameWork) + 1;
    double longest = 0, applying = 0, controlLongest = 0, control = 0;
    std::int64_t frames = 0;
    long faults = 0;
    for (auto _ : State) {
        f.Client->ReceivePacket(1, packet.data(), static_cast<std::int32_t>(packet.size()));
        for (;;) {
            std::size_t work = 0;
            const long faultsBefore = ThreadFaults();
            auto start = Clock::now();
            const bool busy = f.Client->ContinueReceived(work, TKTCPIPNetwork::KApplyBudget);
            if (work > 0) {
                const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                faults += ThreadFaults() - faultsBefore;
                longest = std::max(longest, took);
                applying += took;
                ++frames;
                // The next frame comes at the program's pace.
                std::this_thread::sleep_until(start + KFramePeriod);
                start = Clock::now();
                for (std::size_t i = 0; i < perFrame; ++i)
                    f.Client->ReceivePacket(1, small.data(), static_cast<std::int32_t>(small.size()));
                const double controlTook =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                controlLongest = std::max(controlLongest, controlTook);
                control += controlTook;
                std::this_thread::sleep_until(start + KFramePeriod);
            }
            if (!busy) break;
            if (work == 0) std::this_thread::yield();  // the worker checks and counts first
        }
    }
    const double mean = frames > 0 ? applying / static_cast<double>(frames) : 0.0;
    const double controlMean = frames > 0 ? control / static_cast<double>(frames) : 0.0;
    State.counters["frames"] = static_cast<double>(frames) / static_cast<double>(State.iterations());
    State.counters["longest_ms"] = longest;
    State.counters["mean_ms"] = mean;
    State.counters["control_ms"] = controlMean;
    State.counters["control_longest_ms"] = controlLongest;
    State.counters["ratio"] = controlMean > 0 ? mean / controlMean : 0.0;
    State.counters["slices"] = f.Pin->SliceCount;
    State.counters["faults"] = static_cast<double>(faults) / static_cast<double>(State.iterations());
    State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ClusterLargeValueStaged)
    ->Args({4, 1})
    ->Args({16, 1})
    ->Args({64, 1})
    ->Args({16, 0})
    ->Args({16, 2})
    ->Args({16, 3})
    ->Args({16, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The same text set at once: the work the value cannot avoid.
void BM_ClusterLargeValueAtOnce(benchmark::State& State) {
    TKApplyFixture f;
    const std::string text = OneCharacterSlices(static_cast<std::size_t>(State.range(0)) << 20);
    for (auto _ : State) f.Pin->SetValuesText(text);
    State.counters["slices"] = f.Pin->SliceCount;
    State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ClusterLargeValueAtOnce)
    ->Arg(4)
    ->Arg(16)
    ->Arg(64)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The control: frames each applying a full budget of small SetValue packets
// (a 100-byte text each, as a server sends one per changed pin); its time is
// a frame's mean, "longest_ms" its longest frame.
void BM_ClusterBudgetOfSmallValues(benchmark::State& State) {
    TKApplyFixture f;
    const auto packet = EncodeSetValue(1, f.Node->IndexOfPin(f.Pin), std::string(100, 'v'));
    const std::size_t perFrame =
        TKTCPIPNetwork::KApplyBudget / (packet.size() + TKTCPIPNetwork::KClientFrameWork) + 1;
    // Its frames come at the program's pace too: a frame after an idle
    // stretch starts with colder caches than one right after another.
    double longest = 0;
    for (auto _ : State) {
        const auto start = Clock::now();
        for (std::size_t i = 0; i < perFrame; ++i)
            f.Client->ReceivePacket(1, packet.data(), static_cast<std::int32_t>(packet.size()));
        const std::chrono::duration<double> took = Clock::now() - start;
        State.SetIterationTime(took.count());
        longest = std::max(longest, took.count() * 1000);
        std::this_thread::sleep_until(start + KFramePeriod);
    }
    State.counters["packets"] = static_cast<double>(perFrame);
    State.counters["longest_ms"] = longest;
}
BENCHMARK(BM_ClusterBudgetOfSmallValues)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

}  // namespace
}  // namespace zarn
