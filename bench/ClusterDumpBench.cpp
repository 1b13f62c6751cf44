// A client's copy of a large boygrouped patch: the server dumps a chain of
// Count Add (Value) nodes (each feeds the next one's "Input 1", "Input 2"
// holds 1) over loopback TCP, and the client clears its graph and builds the
// nodes, values and links until the last packet is applied. Beside it, the
// same nodes created, set and linked directly through the node factory in
// the client patch: the work the dump cannot avoid. Goal: the dump within
// 1.5 times the factory at 10,000 nodes.
//
// Counters of the dump: "server_ms" is the server's part (polling until the
// request arrives, the dump encoded and flushed), "client_ms" the rest (the
// frames read, the old graph released, the new one built), "packets" the
// packets of one dump.
//
// Everything stays on loopback: the listener binds 127.0.0.1 on a port the
// system hands out, and broadcasts go to 127.255.255.255.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "cluster/ClusterSystem.h"
#include "cluster/Commanders.h"
#include "cluster/NodeManagers.h"
#include "cluster/TCPIPNetwork.h"
#include "core/network/NetworkSystem.h"
#include "core/node/Node.h"
#include "core/patch/Patch.h"
#include "core/patch/PatchClass.h"
#include "core/pins/Pin.h"
#include "core/runtime/MainThreadPost.h"
#include "platform/net/Socket.h"

namespace zarn {
namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point Start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - Start).count();
}

// The server's network, counting the payloads it sends to one machine.
class TKCountingServerNetwork : public TKTCPIPNetwork {
public:
    TKCountingServerNetwork() : TKTCPIPNetwork(true, "", "") {}
    void SendTo(std::int32_t Machine, const void* Payload, std::int32_t Size) override {
        ++Sent;
        TKTCPIPNetwork::SendTo(Machine, Payload, Size);
    }
    std::int64_t Sent = 0;
};

// What the factory baseline rebuilds: per node its class, its configuration
// values, and per input the position of the node feeding it (-1: its values).
struct TKDumpPlanNode {
    std::string Name;
    std::vector<std::string> Config;
    std::vector<std::int32_t> Sources;
    std::vector<std::string> Values;
};

// A server in one process with a client of its own: the server's network
// and commander are the cluster system's, the client's are made here and
// build into "////CLIENT".
class TKDumpBenchCluster {
public:
    explicit TKDumpBenchCluster(int Count) : Folder("zarn-dump-bench") {
        bench::EnsurePatchLayer();
        EnsureNetworkSystem();
        InitClusterUnit();
        GNetworkSystem->LogLevel = cmnllNone;
        Saved = NetConfig();
        NetConfig().BindAddress = "127.0.0.1";
        NetConfig().BroadcastAddress = "127.255.255.255";
        NetConfig().ClientBindAddress = "127.0.0.1";
        NetConfig().ClusterPort = bench::FreeLoopbackPort();
        ClusterSystem()->MakeNetwork = [this](bool) {
            auto network = std::make_unique<TKCountingServerNetwork>();
            const std::vector<std::string> machines = {"127.0.0.1"};
            network->SetMachineList(&machines);
            Server = network.get();
            return network;
        };
        GNetworkSystem->SetMode(4);
        // The nodes are announced as the patch opens, which registers them.
        GPatchFactory->OpenRootPatch(WriteChain(Count));
        ClusterSystem()->CreateClientPatch((Folder.Path / "c1").string() + "/");
        ClientNet = std::make_unique<TKTCPIPNetwork>(false, "127.0.0.1", "");
        Client = std::make_unique<TKClientCommander>(ClientNet.get());
        Client->ClientPatch = ClusterSystem()->ClientPatch;
        Client->ClientPatchClass = ClusterSystem()->ClientPatchClass;
        // The server's timestamps (broadcast every tenth flush) are no part of a dump.
        auto apply = ClientNet->OnReceive;
        ClientNet->OnReceive = [this, apply](std::int32_t Machine, const void* Payload, std::int32_t Size) {
            apply(Machine, Payload, Size);
            std::int32_t command = -1;
            if (Size >= 4) std::memcpy(&command, Payload, 4);
            if (command != cmgncTimestamp) ++Applied;
        };
        // Connecting asks for the first dump; it is applied before anything is timed.
        const std::int64_t sent = Server->Sent;
        while (!(ClientNet->LocalMachine->Connected && Server->MachineAt(0)->Connected) ||
               Server->Sent == sent || Applied < Server->Sent - sent) {
            DrainPosted();
            Server->Poll();
            Server->Flush();
            ClientNet->Poll();
            std::this_thread::yield();
        }
        MakePlan();
    }
    ~TKDumpBenchCluster() {
        Client.reset();
        ClientNet.reset();
        DrainPosted();
        GPatchFactory->CloseAllPatches();
        FinalizeClusterUnit();
        NetConfig() = Saved;
        GLog->Flush();
    }

    // One dump from request to the last packet applied; the server's and the
    // client's milliseconds are added to the two totals.
    void Dump(double& ServerMs, double& ClientMs) {
        const std::int64_t sentBefore = Server->Sent, appliedBefore = Applied;
        Client->RequestSceneGraph();
        ClientNet->Flush();
        // The server polls until the request arrives; the whole dump is sent
        // while it is handled, and one flush lets the client apply it.
        for (;;) {
            const Clock::time_point server = Clock::now();
            Server->Poll();
            const bool dumped = Server->Sent > sentBefore;
            if (dumped) Server->Flush();
            ServerMs += MillisecondsSince(server);
            if (dumped) break;
            std::this_thread::yield();
        }
        const Clock::time_point client = Clock::now();
        while (Applied - appliedBefore < Server->Sent - sentBefore) {
            ClientNet->Poll();
            Server->Poll();
        }
        ClientMs += MillisecondsSince(client);
        Packets = Server->Sent - sentBefore;
    }

    // The same graph in the client patch through the factory, after the
    // previous one is released. The first call releases the dumped copy.
    void BuildThroughFactory() {
        if (Client->Register.GetCount() > 0) Client->ClearGraph();
        TKNode* patch = ClusterSystem()->ClientPatch;
        TKPatchClass* patchClass = ClusterSystem()->ClientPatchClass;
        for (TKNode*& node : Built)
            if (node) GNodeFactory->ReleaseNode(node);
        Built.assign(Plan.size(), nullptr);
        for (std::size_t i = 0; i < Plan.size(); ++i) {
            TKNode* node = GNodeFactory->CreateNode(Plan[i].Name, patch,
                                                    KFactoryFirstId + static_cast<std::int32_t>(i), "");
            Built[i] = node;
            for (std::int32_t p = 0; p < node->ConfigPins.Count(); ++p)
                node->ConfigPins.Get(p)->SetValuesText(Plan[i].Config[static_cast<std::size_t>(p)]);
        }
        for (std::size_t i = 0; i < Plan.size(); ++i) {
            TKNode* node = Built[i];
            for (std::int32_t p = 0; p < node->Inputs.Count(); ++p) {
                TKPin* input = node->Inputs.Get(p);
                const std::int32_t source = Plan[i].Sources[static_cast<std::size_t>(p)];
                if (source >= 0)
                    Built[static_cast<std::size_t>(source)]->GetPinByName("Output")->SetLink(
                        input, patchClass, true);
                else
                    input->SetValuesText(Plan[i].Values[static_cast<std::size_t>(p)]);
            }
        }
    }
    // Frees what BuildThroughFactory made (the dump's client clears its own).
    void ReleaseFactoryNodes() {
        for (TKNode*& node : Built)
            if (node) GNodeFactory->ReleaseNode(node);
        Built.clear();
    }

    std::int64_t Packets = 0;
    std::int32_t ClientNodes() const { return Client->Register.GetCount(); }

private:
    // Ids apart from the ones the client commander gives.
    static constexpr std::int32_t KFactoryFirstId = 1000000;

    std::string WriteChain(int Count) {
        const std::string name = (Folder.Path / ("boygroup-" + std::to_string(Count) + ".znp")).string();
        std::ofstream(name, std::ios::binary) << bench::AddChainPatchText(Count, " managers=\"BoyGroup\"");
        return name;
    }
    // The server's announced nodes as the dump sends them.
    void MakePlan() {
        const TKObjectRegister& announced = ClusterCommander()->Register;
        for (std::int32_t i = 0; i < announced.GetCount(); ++i) {
            TKNode* node = announced.NodeAt(i);
            TKDumpPlanNode entry;
            entry.Name = node->GetClassFullName();
            for (std::int32_t p = 0; p < node->ConfigPins.Count(); ++p)
                entry.Config.push_back(node->ConfigPins.Get(p)->GetValuesText());
            for (std::int32_t p = 0; p < node->Inputs.Count(); ++p) {
                TKPin* input = node->Inputs.Get(p);
                TKPin* source = input->GetLinkCount() > 0 ? input->GetLink(0) : nullptr;
                entry.Sources.push_back(
                    source ? announced.IndexOfHandle(announced.HandleOf(source->GetOwner())) : -1);
                entry.Values.push_back(input->GetValuesText());
            }
            Plan.push_back(std::move(entry));
        }
    }

    bench::TKBenchFolder Folder;
    TKNetConfig Saved;
    TKCountingServerNetwork* Server = nullptr;
    std::unique_ptr<TKTCPIPNetwork> ClientNet;
    std::unique_ptr<TKClientCommander> Client;
    std::int64_t Applied = 0;
    std::vector<TKDumpPlanNode> Plan;
    std::vector<TKNode*> Built;
};

// 1,000, 3,000 and 10,000 nodes, in milliseconds of real time (the client's
// and the server's work overlap with waiting on the socket).
void DumpBenchSizes(benchmark::internal::Benchmark* Bench) {
    Bench->Arg(1000)->Arg(3000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

void BM_ClusterDumpToLoopbackClient(benchmark::State& State) {
    const int count = static_cast<int>(State.range(0));
    TKDumpBenchCluster cluster(count);
    double serverMs = 0, clientMs = 0;
    for (auto _ : State) cluster.Dump(serverMs, clientMs);
    if (cluster.ClientNodes() != count) State.SkipWithError("the client did not build every node");
    const double n = static_cast<double>(State.iterations());
    State.counters["server_ms"] = serverMs / n;
    State.counters["client_ms"] = clientMs / n;
    State.counters["packets"] = static_cast<double>(cluster.Packets);
    State.SetItemsProcessed(State.iterations() * count);
}
BENCHMARK(BM_ClusterDumpToLoopbackClient)->Apply(DumpBenchSizes);

void BM_ClusterGraphThroughFactory(benchmark::State& State) {
    const int count = static_cast<int>(State.range(0));
    TKDumpBenchCluster cluster(count);
    for (auto _ : State) cluster.BuildThroughFactory();
    cluster.ReleaseFactoryNodes();
    State.SetItemsProcessed(State.iterations() * count);
}
BENCHMARK(BM_ClusterGraphThroughFactory)->Apply(DumpBenchSizes);

}  // namespace
}  // namespace zarn
