#include "cluster/Commanders.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <string_view>

#include "cluster/Frames.h"
#include "cluster/KeptStorage.h"
#include "cluster/Network.h"
#include "cluster/TCPIPNetwork.h"
#include "cluster/ValueBuilder.h"
#include "core/network/NetworkSystem.h"
#include "core/node/Node.h"
#include "core/node/NodeFactory.h"
#include "core/patch/PatchClass.h"
#include "core/pins/ColorPin.h"
#include "core/pins/EnumPin.h"
#include "core/pins/SliceIndex.h"
#include "core/pins/Pin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/runtime/Log.h"
#include "core/types/EnumSubType.h"
#include "core/types/StringSubType.h"
#include "utils/CommaText.h"
#include "utils/Paths.h"
#include "utils/StringUtils.h"
#include "utils/WritePath.h"

namespace zarn {

namespace {

void ClusterLine(TKNetworkLogLevel Level, TKLogSeverity Severity, const std::string& Text) {
    if (!ClusterLogs(Level)) return;
    EnsureLog();
    GLog->Add(Text, Severity);
}

std::string PinOf(const TKPin* Pin) {
    const TKBasicNode* node = Pin->GetOwner();
    return (node ? node->GetNodeInfo().Name : std::string()) + "." + Pin->GetName();
}

}  // namespace

// --- TKClientCommander --------------------------------------------------------------------------

// The storage of values' slices the pins gave back as built values took
// their place, kept for the next builds of about their size (what it keeps
// stays counted in the memory account, as the allocator counted it).
struct TKClientCommander::TKSpareValues : TKKeptStorage<TKValueArray> {
    static constexpr std::size_t KKeepBytes = std::size_t{16} << 20;
    TKSpareValues() : TKKeptStorage(KKeepBytes) {}
};

// What the side worker builds for a SetValue packet: the packet's node and
// pin, and the pin as it was when the build began (a plain value never
// changes a node's pins, so the pin is still there when the packet comes to
// be applied, unless its node went), or none for a packet whose node or pin
// the client does not know.
struct TKClientCommander::TKBuildJob : TKNetwork::TKPrepared {
    std::int32_t Node = 0;
    std::int32_t Pin = 0;
    TKPin* Target = nullptr;
    TKBuildPlan Plan;
    std::size_t BytesPerSlice = 0;
    // The packet's text, in the network's store while Owner holds it.
    std::string_view Text;
    std::shared_ptr<const void> Owner;
    std::string Copy;
    // Set by the worker, read after Done.
    bool Consistent = false;
    bool Abandoned = false;  // the commander went before it was built
    // Why the value was refused before its build ("" when it was built).
    std::string Refusal;
    // The room the value takes in the program's memory account, held from
    // its check until it is set: the one check that decides.
    TKMemoryGrant Room;
    TKBuiltSlices Built;
    // Where a value's storage may come from.
    std::shared_ptr<TKSpareValues> Spares;
    double Milliseconds = 0;
    std::atomic<bool> Done{false};
    bool Ready() const override { return Done.load(std::memory_order_acquire); }
    // On the worker: the text checked, held against the storage rule and
    // read into Built.
    void Build(std::int32_t Size);
    // A value never applied (a later one of its pin took its place while
    // the client was behind, or it was dropped) gives its storage back as
    // an applied one does: freed, it was a mapping made and unmade for every
    // value merged away, most of what the side worker of a client behind
    // its server did.
    ~TKBuildJob() override {
        if (Spares && Built.Kind == TKBuiltSlices::bkValues) Spares->Give(Built.Values);
    }
};

void TKClientCommander::TKBuildJob::Build(std::int32_t Size) {
    // As ReceivePacket checks a text: up to the first zero byte, which
    // must be the one before the four reserved bytes.
    const std::size_t zero = Text.find('\0');
    const std::size_t length = zero == std::string_view::npos ? Text.size() : zero;
    Consistent = static_cast<std::int64_t>(length) == static_cast<std::int64_t>(Size) - 17;
    if (!Consistent || !Target) return;
    Text = Text.substr(0, length);
    // Held against the storage rule before any of it is made, with what the
    // pin will count for it; the room is taken then, so that nothing else
    // takes it while the value is built and waits to be set.
    const std::size_t items = CountCommaItems(Text);
    const auto slices = static_cast<std::int64_t>(std::min<std::size_t>(items, 0x7FFFFFFF));
    const std::uint64_t bytes = static_cast<std::uint64_t>(slices) * BytesPerSlice;
    if (!StorageWithinLimits(bytes) || !Room.Resize(bytes)) {
        Refusal = StorageTooLargeText(slices, BytesPerSlice);
        return;
    }
    if (Spares && Plan.Kind == TKBuiltSlices::bkValues && Built.Values.capacity() == 0)
        Spares->Take(items, Built.Values);
    try {
        BuildSlices(Text, Plan, Built, items, &Room);
    } catch (const std::exception& e) {
        // A block the account refused after all (another holder took the
        // room given back for it), or the heap had none.
        Built = TKBuiltSlices();
        Room.Reset();
        Refusal = dynamic_cast<const EKStorageTooLarge*>(&e) ? std::string(e.what())
                                                              : StorageTooLargeText(slices, BytesPerSlice);
    }
}

TKClientCommander::TKClientCommander(TKNetwork* ANetwork)
    : TKNetworkCommander(ANetwork), FSpareValues(std::make_shared<TKSpareValues>()) {
    if (Network) Network->OnConnected.Subscribe(KMethod::Of<&TKClientCommander::HandleRequest>(this));
}

TKClientCommander::~TKClientCommander() {
    if (Network) Network->OnConnected.Unsubscribe(KMethod::Of<&TKClientCommander::HandleRequest>(this));
    // A build not done goes with the worker: its packet, still held by the
    // network, is then set as any value is (by whatever commander takes it).
    FWorker.Stop();
    for (const auto& weak : FJobs)
        if (const auto job = weak.lock(); job && !job->Ready()) {
            job->Abandoned = true;
            job->Done.store(true, std::memory_order_release);
        }
}

void TKClientCommander::HandleRequest(void*, const TKVariant&) { RequestSceneGraph(); }

void TKClientCommander::RequestSceneGraph() {
    const std::int32_t id = Network && Network->LocalMachine ? Network->LocalMachine->MachineID : 0;
    EnsureLog();
    GLog->MessageFmt("requesting scene graph for machine %d", id);
    // Only a graph held from before is at stake: with none, a frame before
    // the graph sets nothing the patch shows.
    FAwaitingGraph = Register.GetCount() > 0;
    SendRequestDump(id);
}

bool TKClientCommander::DropsPacket(std::int32_t Command) {
    if (!FAwaitingGraph) return false;
    if (Command != cmgncClearGraph) return true;
    FAwaitingGraph = false;
    return false;
}

void TKClientCommander::ClearGraph() {
    if (ClusterLogs(cmnllGraph)) {
        EnsureLog();
        GLog->MessageFmt("clearing graph with %d nodes", Register.GetCount());
    }
    // The register is emptied first: a node asked while it goes is no longer
    // the server's.
    std::vector<TKNode*> nodes;
    for (std::int32_t i = 0; i < Register.GetCount(); ++i)
        if (TKNode* node = Register.NodeAt(i)) nodes.push_back(node);
    Register.Clear();
    for (TKNode* node : nodes)
        if (GNodeFactory) GNodeFactory->ReleaseNode(node);
    ClusterLine(cmnllGraph, cmlMessage, "graph cleared");
}

void TKClientCommander::ReceiveRequestDump(std::int32_t) {
    ProgramLog().Warning("received erroneous request dump");
}

void TKClientCommander::ReceiveClearGraph(std::int32_t) { ClearGraph(); }

std::string TKClientCommander::ClientFolder() const {
    return ClientPatchClass ? ExtractFilePath(ClientPatchClass->FileName) : std::string();
}

std::string TKClientCommander::ResolveReceivedName(const std::string& Name) const {
    const bool fileNode = Name.find(".fx") != std::string::npos || Name.find(".dll") != std::string::npos;
    std::string name = Name;
    if (fileNode) {
        TKNodeFactory::ExpandFileNodeMacros(name);
        if (name == ToNativePath(Name) && !IsAbsolutePath(name))
            name = ResolveRelativePath(ClientFolder(), Name);
    }
    if (!fileNode && !IsAbsolutePath(name)) return name;
    // A file: only from the program's own folders or the client folder.
    const std::string file = name.substr(0, name.find('|'));
    const std::string program = AddTrailingBackslash(ExtractFilePath(ExecutablePath()));
    for (const std::string& folder : {program + "effects", program + "freeframe", program + "modules"})
        if (IsPathInsideFolder(file, folder)) return name;
    if (const std::string client = ClientFolder(); !client.empty() && IsPathInsideFolder(file, client))
        return name;
    return {};
}

void TKClientCommander::CreateReceivedNode(const std::string& Name, TKNode*& Node) {
    Node = nullptr;
    const std::string name = ResolveReceivedName(Name);
    if (ClusterLogs(cmnllGraph))
        ClusterLine(cmnllGraph, cmlDebug, "received create node " + LogExcerpt(name.empty() ? Name : name));
    EnsureLog();
    if (name.empty() || !GNodeFactory || !GNodeFactory->CanCreate(name))
        return GLog->ErrorFmt("unknown node %s", LogExcerpt(name.empty() ? Name : name));
    // Whatever the server names, a node that acts on this machine beyond the
    // patch is built only when this machine's own settings allow its group.
    if (const TKNodeClass* nodeClass = GNodeFactory->FindNodeClass(name)) {
        const std::string refusal = ClusterClientRefusal(nodeClass->GetNodeInfo().Access);
        if (!refusal.empty()) return GLog->WarningFmt("refused to create node %s: %s", name, refusal);
    }
    std::int32_t id = GNodeFactory->GetSingletonId(name);
    if (id == -1) id = NextNodeID++;
    Node = GNodeFactory->CreateNode(name, ClientPatch, id, "");
    if (!Node) GLog->ErrorFmt("node %s is not of type TKNode - parent not assigned !", name);
}

void TKClientCommander::DestroyReceivedNode(TKNode* Node) {
    ClusterLine(cmnllGraph, cmlDebug, "received destroy node " + Node->GetClassFullName());
    if (GNodeFactory) GNodeFactory->ReleaseNode(Node);
}

void TKClientCommander::ConnectReceivedPins(TKPin* Output, TKPin* Input) {
    if (ClusterLogs(cmnllGraph))
        ClusterLine(cmnllGraph, cmlDebug,
                    "received connect " + Output->GetDescription() + " -> " + Input->GetDescription());
    Output->SetLink(Input, ClientPatchClass, true);
}

void TKClientCommander::DisconnectReceivedPins(TKPin* Output, TKPin* Input) {
    ClusterLine(cmnllGraph, cmlDebug,
                "received disconnect " + Output->GetDescription() + " - " + Input->GetDescription());
    Output->Unlink(Input);
}

void TKClientCommander::SetReceivedPinValues(TKNode* Node, TKPin* Pin, const std::string& Text) {
    if (ClusterLogs(cmnllFull))
        ClusterLine(cmnllFull, cmlDebug,
                    "received set pin value " + Node->GetNodeInfo().Name + "." + Pin->GetName() + " = " +
                        LogExcerpt(LoggedValues(Pin, Text)));
    if (SetInPlaceOfLarge(Pin, Text)) return;
    Pin->SetValuesText(Text);
}

std::shared_ptr<TKNetwork::TKPrepared> TKClientCommander::PreparePacket(const std::uint8_t* Packet,
                                                                        std::int32_t Size,
                                                                        std::shared_ptr<const void> Holder) {
    if (!Packet || Size < KBuiltValueBytes || ReadInt32LE(Packet) != cmgncSetValue) return nullptr;
    auto job = std::make_shared<TKBuildJob>();
    job->Node = ReadInt32LE(Packet + 4);
    job->Pin = ReadInt32LE(Packet + 8);
    // As ReceiveSetPinValue resolves the packet's node and pin. A packet for
    // a node or pin the client does not know is only checked; a pin of a
    // class the builder does not know is left to ReceiveSetPinValue.
    TKNode* node = Register.HasHandle(job->Node) ? Register.NodeOf(job->Node) : nullptr;
    TKPin* pin = PinAt(node, job->Pin);
    if (pin && !PlanBuild(pin, job->Plan)) return nullptr;
    job->Target = pin;
    job->BytesPerSlice = pin ? pin->BytesPerSlice() : 0;
    job->Spares = FSpareValues;
    const std::string_view text(reinterpret_cast<const char*>(Packet) + 12, static_cast<std::size_t>(Size - 12));
    // Kept where the network keeps it when it can: a copy of tens of
    // megabytes held the frame.
    job->Owner = std::move(Holder);
    if (!job->Owner) job->Copy.assign(text);
    job->Text = job->Owner ? text : std::string_view(job->Copy);
    std::erase_if(FJobs, [](const std::weak_ptr<TKBuildJob>& Job) { return Job.expired(); });
    FJobs.push_back(job);
    // Held by the network alone: one it let go before its turn (a later
    // value of the pin took its place) is never built.
    FWorker.Post([weak = std::weak_ptr<TKBuildJob>(job), Size] {
        const auto job = weak.lock();
        if (!job) return;
        const auto start = std::chrono::steady_clock::now();
        job->Build(Size);
        job->Milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        job->Done.store(true, std::memory_order_release);
    });
    return job;
}

bool TKClientCommander::ApplyPreparedSetValue(const std::uint8_t*, std::int32_t) {
    auto job = Network ? std::dynamic_pointer_cast<TKBuildJob>(Network->PreparedReceived()) : nullptr;
    if (!job || !job->Ready() || job->Abandoned) return false;
    EnsureLog();
    if (!job->Consistent) {
        GLog->Warning("received cmgncSetValue packet with inconsistent string length (embedded null chars?)");
        return true;
    }
    TKNode* node = Register.HasHandle(job->Node) ? Register.NodeOf(job->Node) : nullptr;
    TKPin* pin = PinAt(node, job->Pin);
    TKBuiltSlices& built = job->Built;
    TKBuiltSlices::TKKind kind = built.Kind;
    if (!pin) {
        // Refused as ReceiveSetPinValue refuses it, without a copy of the text.
        if (!Register.HasHandle(job->Node)) {
            if (ClusterLogs(cmnllGraph)) GLog->DebugFmt("invalid node id %d received", job->Node);
        } else if (node) {
            GLog->WarningFmt("invalid pin index %d received for node %s", job->Pin,
                             node->GetNodeInfo().Name + node->GetDescription());
        }
        return true;
    }
    // A pin the build did not know, or another one now (its node went and a
    // new one took the handle): set as any value is.
    if (pin != job->Target || !BuildKindOf(pin, kind) || kind != job->Plan.Kind) return false;
    const std::string name = node->GetNodeInfo().Name + "." + pin->GetName();
    if (ClusterLogs(cmnllFull))
        ClusterLine(cmnllFull, cmlDebug,
                    "received set pin value " + name + " = " +
                        (IsSecretSubType(pin->GetSubType()) ? std::string(KSecretMask) : LogExcerpt(job->Text)));
    if (!job->Refusal.empty()) {
        GLog->Warning(RefusedPinName(job->Node, node, pin) + ": " + job->Refusal);
        return true;
    }
    if (kind == TKBuiltSlices::bkOrdinals && !ResolveOrdinals(static_cast<TKEnumPin*>(pin), built)) return false;
    const std::size_t count = built.Count();
    try {
        AdoptBuilt(pin, built);
    } catch (const EKStorageTooLarge& e) {
        GLog->Warning(RefusedPinName(job->Node, node, pin) + ": " + e.what());
    } catch (const std::exception&) {
        GLog->DebugFmt("corrupt data in ReceiveSetPinValue node=%d, pin=%d, value=%s", job->Node, job->Pin,
                       LogExcerpt(job->Text));
    }
    // The value is the pin's now, counted as the pin counts it; what the pin
    // held goes with the side worker, not with the frame (a value's storage
    // kept for the next build).
    job->Room.Reset();
    if (built.Kind == TKBuiltSlices::bkValues) FSpareValues->Give(built.Values);
    FWorker.Free(std::move(built));
    // Routine, once per value: a debug line at the full log level (a server
    // changing a large spread every frame brought two lines a frame).
    if (ClusterLogs(cmnllFull))
        GLog->DebugFmt("received a value of %d slices for %s, built beside the frame in %d ms",
                         static_cast<std::int64_t>(count), name,
                         static_cast<std::int64_t>(job->Milliseconds + 0.5));
    return true;
}

void TKClientCommander::AdoptBuilt(TKPin* Pin, TKBuiltSlices& Built) {
    switch (Built.Kind) {
        case TKBuiltSlices::bkStrings:
            static_cast<TKStringPin*>(Pin)->AdoptStrings(Built.Strings, Built.Flags);
            break;
        case TKBuiltSlices::bkValues:
            static_cast<TKBasicValuePin*>(Pin)->AdoptValues(Built.Values, Built.Flags);
            break;
        case TKBuiltSlices::bkColors:
            static_cast<TKColorPin*>(Pin)->AdoptColors(Built.Colors, Built.Flags);
            break;
        case TKBuiltSlices::bkOrdinals:
            static_cast<TKEnumPin*>(Pin)->AdoptOrdinals(Built.Ordinals, Built.Flags);
            break;
        case TKBuiltSlices::bkCount:
            // Its slices hold no value: as SetValuesText sets them.
            Pin->ForceSliceCount(static_cast<std::int32_t>(Built.Count()));
            Pin->MarkAllSlicesChanged();
            break;
    }
}

namespace {

// Whether Pin holds KBuiltValueBytes or more: in its slices, or in the texts
// of a string pin's few slices (a padded text of 16 MiB is one slice).
bool HoldsLargeValue(const TKPin* Pin, std::size_t Large) {
    if (Pin->SliceCount <= 0) return false;
    const std::size_t slices = static_cast<std::size_t>(Pin->SliceCount) * Pin->BytesPerSlice();
    if (slices >= Large) return true;
    const auto* strings = dynamic_cast<const TKBasicStringPin*>(Pin);
    if (!strings) return false;
    // Few slices here (fewer than Large over a slice's bytes): each looked at.
    std::size_t texts = slices;
    for (std::int32_t i = 0; i < Pin->SliceCount && texts < Large; ++i) texts += strings->GetString(i).capacity();
    return texts >= Large;
}

}  // namespace

bool TKClientCommander::SetInPlaceOfLarge(TKPin* Pin, const std::string& Text) {
    if (!HoldsLargeValue(Pin, static_cast<std::size_t>(KBuiltValueBytes))) return false;
    TKBuildPlan plan;
    if (!PlanBuild(Pin, plan)) return false;
    TKBuiltSlices built;
    try {
        BuildSlices(Text, plan, built);
        if (built.Kind == TKBuiltSlices::bkOrdinals && !ResolveOrdinals(static_cast<TKEnumPin*>(Pin), built))
            return false;
        AdoptBuilt(Pin, built);
    } catch (const std::exception&) {
        // Set from the text as any value is (which says what is wrong).
        return false;
    }
    if (built.Kind == TKBuiltSlices::bkValues) FSpareValues->Give(built.Values);
    FWorker.Free(std::move(built));
    return true;
}

std::string TKClientCommander::RefusedPinName(std::int32_t Handle, const TKNode* Node, const TKPin* Pin) const {
    // The node's full name, as its creation was logged; with the server's
    // id for it when another node of the client bears that name too (a
    // value pin of Add (Value) and a string pin of Add (String) were both
    // "Add.Input 1", and of several Add (Value) nodes nothing told which).
    const std::string full = Node->GetClassFullName();
    bool shared = false;
    for (std::int32_t i = 0; i < Register.GetCount() && !shared; ++i) {
        const TKNode* other = Register.NodeAt(i);
        shared = other && other != Node && other->GetClassFullName() == full;
    }
    return full + (shared ? " (node id " + std::to_string(Handle) + ")" : std::string()) + "." + Pin->GetName();
}

bool TKClientCommander::ResolveOrdinals(TKEnumPin* Pin, TKBuiltSlices& Built) {
    TKEnumSubType* e = Pin->GetEnumSubType();
    const auto& names = Built.Names;
    if (Built.Resolved) {
        // Entries the enumeration still answers for each name: the slices
        // took them beside the frame. (It changed meanwhile: set from the
        // text.)
        for (std::size_t k = 0; k < names.size(); ++k)
            if (!e || e->IndexOf(names[k]) != Built.Entries[k]) return false;
        return true;
    }
    // A name the enumeration lacks: looked up here, each distinct one once,
    // in the order the text gives them (an open enumeration adds them so),
    // and the slices mapped to what they answer.
    std::vector<std::int32_t> entries(names.size(), 0);
    if (e)
        for (std::size_t k = 0; k < names.size(); ++k) entries[k] = e->IndexOfName(names[k]);
    for (auto& ordinal : Built.Ordinals) ordinal = entries[static_cast<std::size_t>(ordinal)];
    return true;
}

namespace {

// A node handle and pin index as one key; the clock's own.
std::uint64_t PinKey(std::int32_t Node, std::int32_t Pin) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(Node)) << 32) |
           static_cast<std::uint32_t>(Pin);
}
constexpr std::uint64_t KClockKey = ~std::uint64_t{0};

}  // namespace

TKNetwork::TKPayloadTarget TKClientCommander::PayloadTarget(const std::uint8_t* Packet, std::int32_t Size) {
    if (!Packet || Size < 4) return {};
    const std::int32_t command = ReadInt32LE(Packet);
    if (command == cmgncTimestamp && Size == 16) return {true, KClockKey, false};
    // The least size of a SetValue packet: its ints, the text's zero and four reserved bytes.
    if (command != cmgncSetValue || Size < 17) return {};
    const bool build = Size >= KBuiltValueBytes;
    const std::int32_t handle = ReadInt32LE(Packet + 4);
    const std::int32_t index = ReadInt32LE(Packet + 8);
    const TKPin* pin = PinAt(Register.HasHandle(handle) ? Register.NodeOf(handle) : nullptr, index);
    if (!pin || pin->IsConfig()) return {false, 0, build};
    return {true, PinKey(handle, index), build, pin->IsEvent()};
}

void TKClientCommander::SubscribeReceivedPin(TKPin* Pin) {
    ProgramLog().Warning("unimplemented: received subscribe pin value stream for " + Pin->GetDescription());
}

void TKClientCommander::UnsubscribeReceivedPin(TKPin* Pin) {
    ProgramLog().Warning("unimplemented: received unsubscribe pin value stream for " + Pin->GetDescription());
}

// --- TKServerCommander --------------------------------------------------------------------------

void TKServerCommander::ReceiveRequestDump(std::int32_t Machine) {
    if (std::find(DumpsWanted.begin(), DumpsWanted.end(), Machine) == DumpsWanted.end())
        DumpsWanted.push_back(Machine);
}

void TKServerCommander::SendWantedDumps() {
    if (DumpsWanted.empty()) return;
    auto* tcp = dynamic_cast<TKTCPIPNetwork*>(Network);
    std::shared_ptr<TKTCPIPNetwork::TKPackets> snapshot;
    std::vector<std::int32_t> later;
    for (const std::int32_t machine : DumpsWanted) {
        if (!tcp) {
            SendDump(machine);
            continue;
        }
        if (tcp->DumpBusy(machine)) {
            later.push_back(machine);
            continue;
        }
        if (!snapshot) {
            // The packets do not depend on the machine they go to.
            snapshot = std::make_shared<TKTCPIPNetwork::TKPackets>();
            FCapture = snapshot.get();
            try {
                SendDump(machine);
            } catch (...) {
                FCapture = nullptr;
                throw;
            }
            FCapture = nullptr;
        } else if (ClusterLogs(cmnllConnection)) {
            EnsureLog();
            GLog->DebugFmt(
                "ServerCommander knows that client received request dump, sending %d nodes to machine %d",
                Register.GetCount(), machine);
            GLog->DebugFmt("ServerCommander knows that client received request dump was done for machine %d",
                           machine);
        }
        tcp->SendDump(machine, snapshot);
    }
    DumpsWanted.swap(later);
}

void TKServerCommander::SendDump(std::int32_t Machine) {
    if (ClusterLogs(cmnllConnection)) {
        EnsureLog();
        GLog->DebugFmt(
            "ServerCommander knows that client received request dump, sending %d nodes to machine %d",
            Register.GetCount(), Machine);
    }
    SendClearGraph(Machine);
    for (std::int32_t i = 0; i < Register.GetCount(); ++i)
        SendCreateNodeFor(Register.NodeAt(i), Register.HandleAt(i), Machine);
    for (std::int32_t i = 0; i < Register.GetCount(); ++i) {
        TKNode* node = Register.NodeAt(i);
        if (!node) continue;
        for (std::int32_t p = 0; p < node->ConfigPins.Count(); ++p) {
            TKPin* pin = node->ConfigPins.Get(p);
            if (std::string text; PinValuesText(pin, text)) SendPinValues(pin, text, true, Machine);
        }
    }
    for (std::int32_t i = 0; i < Register.GetCount(); ++i) {
        TKNode* node = Register.NodeAt(i);
        if (!node) continue;
        for (std::int32_t p = 0; p < node->Inputs.Count(); ++p) {
            TKPin* input = node->Inputs.Get(p);
            TKPin* source = input->GetLinkCount() > 0 ? input->GetLink(0) : nullptr;
            if (source && Register.Contains(source->GetOwner()) && input->LinkPatchClass)
                SendConnectPins(source, input, Machine);
            else if (std::string text; PinValuesText(input, text))
                SendPinValues(input, text, true, Machine);
        }
    }
    if (ClusterLogs(cmnllConnection)) {
        EnsureLog();
        GLog->DebugFmt("ServerCommander knows that client received request dump was done for machine %d",
                       Machine);
    }
}

void TKServerCommander::ReceiveClearGraph(std::int32_t) {
    ProgramLog().Warning("received erroneous clear graph on the server");
}

void TKServerCommander::ReceiveDestroyNode(std::int32_t Handle) {
    if (!Register.HasHandle(Handle)) return ProgramLog().Warning("destroy node called with unknown handle");
    if (TKNode* node = Register.NodeOf(Handle)) DestroyReceivedNode(node);
}

void TKServerCommander::CreateReceivedNode(const std::string& Name, TKNode*& Node) {
    Node = nullptr;
    ProgramLog().Warning("received erroneous create node " + LogExcerpt(Name));
}

void TKServerCommander::DestroyReceivedNode(TKNode* Node) {
    ProgramLog().Warning("received erroneous destroy node " + Node->GetNodeInfo().Name);
}

void TKServerCommander::ConnectReceivedPins(TKPin* Output, TKPin* Input) {
    ProgramLog().Warning("received erroneous connect " + PinOf(Output) + " - " + PinOf(Input));
}

void TKServerCommander::DisconnectReceivedPins(TKPin* Output, TKPin* Input) {
    ProgramLog().Warning("received erroneous disconnect " + PinOf(Output) + " - " + PinOf(Input));
}

void TKServerCommander::SetReceivedPinValues(TKNode*, TKPin* Pin, const std::string& Text) {
    ProgramLog().Warning("received erroneous set pin value " + PinOf(Pin) + " = " +
                         LogExcerpt(LoggedValues(Pin, Text)));
}

void TKServerCommander::SubscribeReceivedPin(TKPin* Pin) {
    ProgramLog().Warning("received erroneous subscribe pin value stream for " + Pin->GetDescription());
}

void TKServerCommander::UnsubscribeReceivedPin(TKPin* Pin) {
    ProgramLog().Warning("received erroneous unsubscribe pin value stream for " + Pin->GetDescription());
}

}  // namespace zarn
