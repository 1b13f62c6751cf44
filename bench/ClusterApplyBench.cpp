// A cluster client applying one large value: a SetValue packet of Size MiB
// for a pin of each kind, by its texts:
//   0  a value pin, "1,1,1,..."
//   1  a string pin, one-character slices all alike, "a,a,a,..."
//   2  a string pin, distinct short texts each a slice's own, "0,1,2,..."
//   3  a string pin, one-character slices by turns, "a,b,a,b,..."
//   4  a colour pin, two colours by turns, "|1,0,0,1|,|0,1,0,1|,..."
//   5  an enumeration, two of its names by turns, "Red,Green,..."
//   6  a configuration pin (Add (Value)'s "Input Count"), "1,1,1,..."
//
// BM_ClusterValueBuild: what the client's side worker does with it, on this
// thread (one core): the text read into storage of the pin's kind. Beside it
// BM_ClusterCommaTextParse, a plain parse of the same text (every item read,
// nothing kept): the work no build can avoid. Goal: 64 MiB of any texts
// built within about 3 s, one-character slices within about 1 s.
//
// BM_ClusterLargeValueBuiltAndSet: the whole way through the client
// commander: the build beside the frame ("build_ms", waited for here), then
// the one frame that sets the pin ("set_ms"), against the control frame run
// after it ("control_ms": a full budget of ordinary small SetValue packets),
// "ratio" the set frame over the control's. BM_ClusterLargeValueAtOnce: the
// same text set with SetValuesText in the frame, as it was before. Frames
// start 10 ms apart, as at the program's 100 frames a second.
//
// BM_ClusterLargeValueFreed: the frame that sets a string pin holding Size
// MiB of one-character slices to one slice ("free_ms", through the client
// commander: what the pin held goes with the side worker), against the same
// set from the text in the frame ("at_once_ms", as it was before).
//
// BM_ClusterPace: a server network sending one SetValue packet of KB kilobytes
// (a value pin's "1,1,1,...", its first slice the frame's number) to Clients
// client networks, each with a client commander, all in this process over
// loopback (127.0.0.2 on): the server makes a frame every 20 ms, the clients
// poll every 5 ms. "server_fps" the server's frames a second, "applied_fps"
// the server frames a client applied a second (the mean of the clients),
// "slowest_fps" the fewest any applied, "ratio" applied_fps over server_fps.
// A client that applied one server frame of large values in two of its own,
// or only when a datagram flush came, stays far below 1. With Pulse 1 each
// server frame also sets a small value (its number, on "Input 2"), as a
// tick: a client then shows each server frame's large value, none merged
// (its frames must keep up with the server's); "applied_fps" counts the
// large values applied. FPS (the fourth argument) is the server's frame
// rate: 50, and 45, the rate of a server at its own pace beside a loaded
// machine. "behind_frames" is how many server frames the last value each
// client applied was behind the server's last when the run ended (the mean;
// "behind_most" the most): a client that applies fewer than its server makes
// but holds the latest is not behind, one that reads late is.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "cluster/ClusterSystem.h"
#include "cluster/Commander.h"
#include "cluster/Commanders.h"
#include "cluster/Network.h"
#include "cluster/TCPIPNetwork.h"
#include "cluster/ValueBuilder.h"
#include "core/network/NetworkSystem.h"
#include "core/runtime/MainThreadPost.h"
#include "core/node/Node.h"
#include "core/node/NodeFactory.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchFactory.h"
#include "core/pins/ColorPin.h"
#include "core/pins/EnumPin.h"
#include "core/pins/Pin.h"
#include "core/pins/SliceIndex.h"
#include "core/types/ColorSubType.h"
#include "core/types/EnumSubType.h"
#include "nodes/strings/Register.h"
#include "utils/CommaText.h"
#include "utils/MemoryAccount.h"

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
    }
    // What the transport answers while it hands out a packet built beside the frame.
    std::shared_ptr<TKPrepared> Prepared;
    std::shared_ptr<TKPrepared> PreparedReceived() override { return Prepared; }
};

// A client commander building into "////CLIENT", with the nodes whose pins
// take the values: "Input" of Length (String) (handle 1), beside it a colour
// pin "Colour" and an enumeration "Choice" (Red, Green, Blue) of its own, and
// "Input 1" and "Input Count" of Add (Value) (handle 2).
struct TKApplyFixture {
    explicit TKApplyFixture(std::int64_t Kind = 1) : Folder("zarn-apply-bench") {
        bench::EnsurePatchLayer();
        EnsureNetworkSystem();
        InitClusterUnit();
        GNetworkSystem->LogLevel = cmnllNone;
        // Room for 64 MiB of one-character strings (33.5 million slices at
        // what a string pin counts for each) beside what the runs before
        // still hold: the builds are measured, not the storage rule.
        TKMemoryAccount::Program().SetBudget(std::uint64_t{8} << 30);
        SetStorageLimit(std::uint64_t{8} << 30);
        if (!GNodeFactory->CanCreate("Length (String)")) InitStringNodes();
        std::filesystem::create_directories(Folder.Path / "c1");
        ClusterSystem()->CreateClientPatch((Folder.Path / "c1").string() + "/");
        Client = std::make_unique<TKClientCommander>(&Network);
        Client->ClientPatch = ClusterSystem()->ClientPatch;
        Client->ClientPatchClass = ClusterSystem()->ClientPatchClass;
        for (const auto& [name, handle] : {std::pair{"Length (String)", 1}, std::pair{"Add (Value)", 2}}) {
            const auto create = EncodeCreateNode(name, handle);
            Client->ReceivePacket(1, create.data(), static_cast<std::int32_t>(create.size()));
        }
        TKNode* strings = Client->Register.NodeOf(1);
        TKNode* values = Client->Register.NodeOf(2);
        if (!strings || !values) std::abort();
        Choices = std::make_unique<TKEnumSubType>("ClusterApplyBench Choices");
        Choices->AddStrings({"Red", "Green", "Blue"});
        TKColorPin::New(strings, "Colour", TKPinMethod(), cmpdInput, GColorWhite);
        TKEnumPin::New(strings, "Choice", TKPinMethod(), cmpdInput, Choices.get());
        const char* pins[] = {"Input 1", "Input", "Input", "Input", "Colour", "Choice", "Input Count"};
        Node = Kind == 0 || Kind == 6 ? values : strings;
        Pin = Node->GetPinByName(pins[Kind]);
        if (!Pin) std::abort();
    }
    ~TKApplyFixture() {
        Client.reset();
        GPatchFactory->CloseAllPatches();
        Choices.reset();
        TKMemoryAccount::Program().SetBudget(0);
        SetStorageLimit(0);
        FinalizeClusterUnit();
        GLog->Flush();
    }
    bench::TKBenchFolder Folder;
    std::unique_ptr<TKEnumSubType> Choices;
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

// Two items by turns, Bytes in all.
std::string TwoByTurns(std::size_t Bytes, const std::string& A, const std::string& B) {
    std::string text;
    text.reserve(Bytes + A.size() + B.size() + 2);
    for (std::size_t i = 0; text.size() < Bytes; ++i) {
        if (i > 0) text += ',';
        text += i % 2 == 0 ? A : B;
    }
    return text;
}

// The text of a kind (see the top), MiB of it.
std::string TextOfKind(std::int64_t MiB, std::int64_t Kind) {
    const auto bytes = static_cast<std::size_t>(MiB) << 20;
    switch (Kind) {
        case 2: return NumberSlices(bytes);
        case 3: return TwoByTurns(bytes, "a", "b");
        case 4: return TwoByTurns(bytes, "|1,0,0,1|", "|0,1,0,1|");
        case 5: return TwoByTurns(bytes, "Red", "Green");
        default: return OneCharacterSlices(bytes, Kind == 0 || Kind == 6 ? '1' : 'a');
    }
}

// Range 1: the kind of text (see the top), so that each build has its parse.
void BM_ClusterCommaTextParse(benchmark::State& State) {
    const std::string text = TextOfKind(State.range(0), State.range(1));
    std::size_t items = 0;
    for (auto _ : State) {
        TKCommaTextReader reader(text);
        std::string scratch;
        std::string_view item;
        items = 0;
        while (reader.NextView(item, scratch)) {
            benchmark::DoNotOptimize(item.data());
            ++items;
        }
    }
    State.counters["slices"] = static_cast<double>(items);
    State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ClusterCommaTextParse)
    ->Args({64, 1})
    ->Args({64, 2})
    ->Args({64, 4})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_ClusterValueBuild(benchmark::State& State) {
    const std::string text = TextOfKind(State.range(0), State.range(1));
    TKBuildPlan plan;
    switch (State.range(1)) {
        case 0: case 6: plan.Kind = TKBuiltSlices::bkValues; break;
        case 4: plan.Kind = TKBuiltSlices::bkColors; break;
        case 5:
            plan.Kind = TKBuiltSlices::bkOrdinals;
            plan.Entries = {"Red", "Green", "Blue"};
            break;
        default: plan.Kind = TKBuiltSlices::bkStrings;
    }
    std::size_t slices = 0;
    long faults = 0;
    for (auto _ : State) {
        const long before = ThreadFaults();
        {
            TKBuiltSlices built;
            BuildSlices(text, plan, built);
            slices = built.Count();
            faults += ThreadFaults() - before;
            State.PauseTiming();
        }
        State.ResumeTiming();
    }
    State.counters["slices"] = static_cast<double>(slices);
    State.counters["faults"] = static_cast<double>(faults) / static_cast<double>(State.iterations());
    State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ClusterValueBuild)
    ->Args({64, 0})
    ->Args({64, 1})
    ->Args({64, 2})
    ->Args({64, 3})
    ->Args({64, 4})
    ->Args({64, 5})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_ClusterLargeValueBuiltAndSet(benchmark::State& State) {
    TKApplyFixture f(State.range(1));
    const std::string text = TextOfKind(State.range(0), State.range(1));
    const std::int32_t handle = f.Client->Register.HandleOf(f.Node);
    const auto packet = EncodeSetValue(handle, f.Node->IndexOfPin(f.Pin), text);
    const auto create = EncodeCreateNode("Length (String)", 3);
    f.Client->ReceivePacket(1, create.data(), static_cast<std::int32_t>(create.size()));
    TKNode* other = f.Client->Register.NodeOf(3);
    const auto small =
        EncodeSetValue(3, other->IndexOfPin(other->GetPinByName("Input")), std::string(100, 'v'));
    const std::size_t perFrame =
        TKTCPIPNetwork::KApplyBudget / (small.size() + TKTCPIPNetwork::KClientFrameWork) + 1;
    double build = 0, setting = 0, longest = 0, control = 0;
    for (auto _ : State) {
        auto start = Clock::now();
        f.Network.Prepared =
            f.Network.OnPrepare(packet.data(), static_cast<std::int32_t>(packet.size()), nullptr);
        if (!f.Network.Prepared) std::abort();
        while (!f.Network.Prepared->Ready()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        build += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::this_thread::sleep_for(KFramePeriod);
        start = Clock::now();
        f.Client->ReceivePacket(1, packet.data(), static_cast<std::int32_t>(packet.size()));
        const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        f.Network.Prepared.reset();
        State.counters["slices"] = f.Pin->SliceCount;
        setting += took;
        longest = std::max(longest, took);
        std::this_thread::sleep_until(start + KFramePeriod);
        start = Clock::now();
        for (std::size_t i = 0; i < perFrame; ++i)
            f.Client->ReceivePacket(1, small.data(), static_cast<std::int32_t>(small.size()));
        control += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // The next value starts from a pin of one slice, its storage freed beside.
        f.Pin->SetValuesText("1");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const auto n = static_cast<double>(State.iterations());
    State.counters["build_ms"] = build / n;
    State.counters["set_ms"] = setting / n;
    State.counters["set_longest_ms"] = longest;
    State.counters["control_ms"] = control / n;
    State.counters["ratio"] = control > 0 ? setting / control : 0.0;
    State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ClusterLargeValueBuiltAndSet)
    ->Args({16, 1})
    ->Args({64, 0})
    ->Args({64, 1})
    ->Args({64, 2})
    ->Args({64, 3})
    ->Args({64, 4})
    ->Args({64, 5})
    ->Args({64, 6})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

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

void BM_ClusterLargeValueFreed(benchmark::State& State) {
    TKApplyFixture f(1);
    const std::string text = OneCharacterSlices(static_cast<std::size_t>(State.range(0)) << 20);
    const std::int32_t handle = f.Client->Register.HandleOf(f.Node);
    const std::int32_t pin = f.Node->IndexOfPin(f.Pin);
    const auto packet = EncodeSetValue(handle, pin, text);
    const auto one = EncodeSetValue(handle, pin, "b");
    auto fill = [&] {
        f.Network.Prepared =
            f.Network.OnPrepare(packet.data(), static_cast<std::int32_t>(packet.size()), nullptr);
        if (!f.Network.Prepared) std::abort();
        while (!f.Network.Prepared->Ready()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        f.Client->ReceivePacket(1, packet.data(), static_cast<std::int32_t>(packet.size()));
        f.Network.Prepared.reset();
        // What the pin held before goes first.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };
    double freed = 0, atOnce = 0;
    for (auto _ : State) {
        fill();
        State.counters["slices"] = f.Pin->SliceCount;
        auto start = Clock::now();
        f.Client->ReceivePacket(1, one.data(), static_cast<std::int32_t>(one.size()));
        freed += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        fill();
        start = Clock::now();
        f.Pin->SetValuesText("b");
        atOnce += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    const auto n = static_cast<double>(State.iterations());
    State.counters["free_ms"] = freed / n;
    State.counters["at_once_ms"] = atOnce / n;
}
BENCHMARK(BM_ClusterLargeValueFreed)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_ClusterPace(benchmark::State& State) {
    const auto clients = static_cast<std::size_t>(State.range(0));
    const auto bytes = static_cast<std::size_t>(State.range(1)) << 10;
    const bool pulse = State.range(2) != 0;
    const auto period = std::chrono::microseconds(1000000 / std::max<std::int64_t>(State.range(3), 1));
    TKApplyFixture f(0);
    const TKNetConfig saved = NetConfig();
    NetConfig().BindAddress = "127.0.0.1";
    NetConfig().BroadcastAddress = "127.255.255.255";
    NetConfig().ClusterPort = bench::FreeLoopbackPort();
    double serverFps = 0, appliedFps = 0, slowestFps = 0, behind = 0, behindMost = 0;
    {
        TKTCPIPNetwork server(true, "", "");
        std::vector<std::string> machines;
        for (std::size_t i = 0; i < clients; ++i) machines.push_back("127.0.0." + std::to_string(i + 2));
        server.SetMachineList(&machines);
        std::vector<std::unique_ptr<TKTCPIPNetwork>> networks;
        std::vector<std::unique_ptr<TKClientCommander>> commanders;
        std::vector<std::int64_t> applied(clients, 0);
        // The server frame of the last value each applied (its first slice).
        std::vector<std::int64_t> last(clients, 0);
        // The pin of the server frames' values: their packets are counted.
        std::int32_t counted = -1;
        for (std::size_t i = 0; i < clients; ++i) {
            NetConfig().ClientBindAddress = machines[i];
            networks.push_back(std::make_unique<TKTCPIPNetwork>(false, "127.0.0.1", ""));
            commanders.push_back(std::make_unique<TKClientCommander>(networks.back().get()));
            commanders.back()->ClientPatch = f.Client->ClientPatch;
            commanders.back()->ClientPatchClass = f.Client->ClientPatchClass;
            const auto create = EncodeCreateNode("Add (Value)", 1);
            commanders.back()->ReceivePacket(1, create.data(), static_cast<std::int32_t>(create.size()));
            // Every value of the counted pin handed out is one server frame's.
            auto inner = networks.back()->OnReceive;
            networks.back()->OnReceive = [&applied, &last, &counted, i, inner](std::int32_t Machine,
                                                                               const void* Payload, std::int32_t Size) {
                const char* bytes = static_cast<const char*>(Payload);
                if (Size >= 12 && ReadInt32LE(bytes + 8) == counted) {
                    ++applied[i];
                    last[i] = std::strtoll(std::string(bytes + 12, std::min<std::size_t>(20, Size - 12)).c_str(),
                                           nullptr, 10);
                }
                inner(Machine, Payload, Size);
            };
        }
        NetConfig().ClientBindAddress.clear();
        auto pollAll = [&] {
            DrainPosted();
            server.Poll();
            for (const auto& network : networks) network->Poll();
        };
        for (;;) {
            pollAll();
            bool all = true;
            for (std::size_t i = 0; i < clients; ++i)
                all = all && networks[i]->LocalMachine->Connected && server.MachineAt(static_cast<std::int32_t>(i))->Connected;
            if (all) break;
            std::this_thread::yield();
        }
        TKNode* add = commanders[0]->Register.NodeOf(1);
        const std::int32_t pin = add->IndexOfPin(add->GetPinByName("Input 1"));
        const std::int32_t tick = add->IndexOfPin(add->GetPinByName("Input 2"));
        counted = pin;
        const std::string tail = "," + OneCharacterSlices(bytes, '1');
        std::int64_t frame = 0;
        // The ids first: each client takes its machine's id from a frame to it alone.
        server.Poll();
        for (std::size_t i = 0; i < clients; ++i) {
            const auto hello = EncodeSetValue(1, pin, "0");
            server.SendTo(static_cast<std::int32_t>(i + 1), hello.data(), static_cast<std::int32_t>(hello.size()));
        }
        server.Flush();
        for (auto _ : State) {
            std::fill(applied.begin(), applied.end(), 0);
            const auto start = Clock::now();
            const auto end = start + std::chrono::seconds(3);
            auto nextServer = start;
            std::int64_t made = 0;
            while (Clock::now() < end) {
                const auto now = Clock::now();
                if (now >= nextServer) {
                    nextServer += period;
                    server.Poll();
                    const auto packet = EncodeSetValue(1, pin, std::to_string(++frame) + tail);
                    server.SendToAll(packet.data(), static_cast<std::int32_t>(packet.size()), false);
                    if (pulse) {
                        const auto small = EncodeSetValue(1, tick, std::to_string(frame));
                        server.SendToAll(small.data(), static_cast<std::int32_t>(small.size()), false);
                    }
                    server.Flush();
                    ++made;
                }
                DrainPosted();
                for (const auto& network : networks) network->Poll();
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            serverFps += static_cast<double>(made) / seconds;
            double sum = 0, least = 1e18;
            for (const std::int64_t count : applied) {
                sum += static_cast<double>(count) / seconds;
                least = std::min(least, static_cast<double>(count) / seconds);
            }
            appliedFps += sum / static_cast<double>(clients);
            slowestFps += least;
            double most = 0, all = 0;
            for (const std::int64_t at : last) {
                most = std::max(most, static_cast<double>(frame - at));
                all += static_cast<double>(frame - at);
            }
            behind += all / static_cast<double>(clients);
            behindMost = std::max(behindMost, most);
        }
        commanders.clear();
        networks.clear();
    }
    DrainPosted();
    NetConfig() = saved;
    const auto n = static_cast<double>(State.iterations());
    State.counters["server_fps"] = serverFps / n;
    State.counters["applied_fps"] = appliedFps / n;
    State.counters["slowest_fps"] = slowestFps / n;
    State.counters["ratio"] = serverFps > 0 ? appliedFps / serverFps : 0.0;
    State.counters["behind_frames"] = behind / n;
    State.counters["behind_most"] = behindMost;
}
BENCHMARK(BM_ClusterPace)
    ->ArgsProduct({{1, 3, 8}, {50, 200, 1000}, {0, 1}, {50}})
    ->ArgsProduct({{3}, {200, 350}, {0, 1}, {45}})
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
