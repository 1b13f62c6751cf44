#include "cluster/Commanders.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "cluster/Frames.h"
#include "cluster/Network.h"
#include "cluster/TCPIPNetwork.h"
#include "core/network/NetworkSystem.h"
#include "core/node/Node.h"
#include "core/node/NodeFactory.h"
#include "core/patch/PatchClass.h"
#include "core/pins/EnumPin.h"
#include "core/pins/Pin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/runtime/Log.h"
#include "core/types/StringSubType.h"
#include "utils/Paths.h"
#include "utils/StringUtils.h"
#include "utils/WritePath.h"

namespace zarn {

namespace {

// Whether Now holds Text (the short texts of a long list compared inline).
bool SameText(const std::string& Now, std::string_view Text) {
    const std::size_t n = Text.size();
    if (Now.size() != n) return false;
    if (n == 0) return true;
    if (Now[0] != Text[0]) return false;
    return n == 1 || std::memcmp(Now.data() + 1, Text.data() + 1, n - 1) == 0;
}

// Has the kernel fault in the pages of [Begin, End) now, writable, in
// pieces of one huge page: a call holds the address space's lock only for
// the faults of its piece, so a frame that maps or unmaps memory meanwhile
// waits that long at most (faulting in hundreds of megabytes at once held
// frames for most of a second). The call only makes pages present and never
// writes what they hold: a range freed since fails, a range mapped again
// since gets its pages early.
void PopulatePieces(std::uintptr_t Begin, std::uintptr_t End) {
    constexpr std::uintptr_t KPage = 4096;
    constexpr std::uintptr_t KPiece = std::uintptr_t{2} << 20;
    Begin &= ~(KPage - 1);
    End = (End + KPage - 1) & ~(KPage - 1);
    while (Begin < End) {
        const std::uintptr_t stop = std::min(End, (Begin & ~(KPiece - 1)) + KPiece);
        if (madvise(reinterpret_cast<void*>(Begin), stop - Begin, MADV_POPULATE_WRITE) != 0) return;
        Begin = stop;
    }
}

// Where a pin keeps the slices a value grows it into (room made for Count),
// as addresses: its slices of SliceBytes each and its change flags (0: none
// known). None for a pin whose storage is not known here or not made yet.
struct TKSliceStorage {
    std::uintptr_t Slices = 0;
    std::size_t SliceBytes = 0;
    std::uintptr_t Flags = 0;
};
TKSliceStorage StorageOf(TKPin& Pin, std::size_t Count) {
    const auto address = [](const void* Data) { return reinterpret_cast<std::uintptr_t>(Data); };
    if (auto* strings = dynamic_cast<TKStringPin*>(&Pin)) {
        if (strings->Strings.capacity() < Count) return {};
        return {
            address(strings->Strings.data()), sizeof(TKSharedString),
            strings->SliceChangedFlags.capacity() < Count ? 0 : address(strings->SliceChangedFlags.data())};
    }
    // (A value pin of one slice keeps it inside the pin.)
    if (auto* values = dynamic_cast<TKBasicValuePin*>(&Pin); values && values->SliceCount > 1) {
        auto* flagged = dynamic_cast<TKDiffValuePin*>(values);
        return {address(values->WriteData()), sizeof(double),
                flagged && flagged->SliceChangedFlags.capacity() >= Count
                    ? address(flagged->SliceChangedFlags.data())
                    : 0};
    }
    return {};
}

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

TKClientCommander::TKClientCommander(TKNetwork* ANetwork) : TKNetworkCommander(ANetwork) {
    if (Network) Network->OnConnected.Subscribe(KMethod::Of<&TKClientCommander::HandleRequest>(this));
}

TKClientCommander::~TKClientCommander() {
    if (Network) Network->OnConnected.Unsubscribe(KMethod::Of<&TKClientCommander::HandleRequest>(this));
}

void TKClientCommander::HandleRequest(void*, const TKVariant&) { RequestSceneGraph(); }

void TKClientCommander::RequestSceneGraph() {
    const std::int32_t id = Network && Network->LocalMachine ? Network->LocalMachine->MachineID : 0;
    EnsureLog();
    GLog->MessageFmt("requesting scene graph for machine %d", id);
    SendRequestDump(id);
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
    Pin->SetValuesText(Text);
}

bool TKClientCommander::TakeOverSetValue(const std::uint8_t* Packet, std::int32_t Size) {
    // One at a time: a second large value (handed out of turn) is set at once.
    if (Size < KStagedValueBytes || !Network || !Network->ContinuesPayloads || FStaged) return false;
    auto job = std::make_shared<TKStagedValues>();
    job->Node = ReadInt32LE(Packet + 4);
    job->Pin = ReadInt32LE(Packet + 8);
    const std::string_view text(reinterpret_cast<const char*>(Packet) + 12,
                                static_cast<std::size_t>(Size - 12));
    // Kept where the network keeps it when it can: a copy of tens of
    // megabytes held the frame.
    job->Owner = Network->HoldReceived();
    if (!job->Owner) job->Copy.assign(text);
    job->Text = job->Owner ? text : std::string_view(job->Copy);
    FStaged = job;
    FWorker.Post([job, Size] {
        // As ReceivePacket checks a text: up to the first zero byte, which
        // must be the one before the four reserved bytes.
        const std::size_t zero = job->Text.find('\0');
        const std::size_t length = zero == std::string_view::npos ? job->Text.size() : zero;
        job->Consistent = static_cast<std::int64_t>(length) == static_cast<std::int64_t>(Size) - 17;
        if (job->Consistent) {
            job->Text = job->Text.substr(0, length);
            job->Count = CountCommaItems(job->Text);
        }
        job->Ready.store(true, std::memory_order_release);
    });
    return true;
}

bool TKClientCommander::StartStaged(TKStagedValues& Job) {
    EnsureLog();
    if (!Job.Consistent) {
        GLog->Warning("received cmgncSetValue packet with inconsistent string length (embedded null chars?)");
        return false;
    }
    // As ReceiveSetPinValue resolves the packet's node and pin.
    TKNode* node = Register.HasHandle(Job.Node) ? Register.NodeOf(Job.Node) : nullptr;
    if (!node) {
        if (ClusterLogs(cmnllGraph) && !Register.HasHandle(Job.Node))
            GLog->DebugFmt("invalid node id %d received", Job.Node);
        return false;
    }
    TKPin* pin = PinAt(node, Job.Pin);
    if (!pin) {
        GLog->WarningFmt("invalid pin index %d received for node %s", Job.Pin,
                         node->GetNodeInfo().Name + node->GetDescription());
        return false;
    }
    if (ClusterLogs(cmnllFull))
        ClusterLine(
            cmnllFull, cmlDebug,
            "received set pin value " + node->GetNodeInfo().Name + "." + pin->GetName() + " = " +
                (IsSecretSubType(pin->GetSubType()) ? std::string(KSecretMask) : LogExcerpt(Job.Text)));
    Job.Target = pin;
    Job.Final = static_cast<std::int32_t>(
        std::min<std::size_t>(Job.Count, static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
    // A pin that grows makes its room now (an allocation, nothing touched)
    // and takes its slices as they are set: growing it whole at once touched
    // all its storage in one frame.
    Job.Growing = Job.Final > pin->SliceCount && pin->ReserveSlices(Job.Final);
    if (!Job.Growing) pin->ForceSliceCount(Job.Final);
    pin->MarkAllSlicesChanged();
    Job.Reader.emplace(Job.Text);
    return true;
}

bool TKClientCommander::ContinueReceived(std::size_t& Work, std::size_t Budget) {
    if (!FStaged) return false;
    TKStagedValues& job = *FStaged;
    if (!job.Ready.load(std::memory_order_acquire) || Work >= Budget) return true;
    try {
        if (!job.Started) {
            job.Started = true;
            Work += TKTCPIPNetwork::KClientFrameWork;
            if (!StartStaged(job)) return DropStaged();
            // A pin that grows by more than this frame could set takes its
            // first slices next frame, its storage for them faulted in beside
            // the frame meanwhile (a value pin's is made by its second slice).
            const std::size_t most = (Budget - std::min(Work, Budget)) / KStagedSliceWork + 1;
            const auto whole = static_cast<std::size_t>(job.Final);
            if (job.Growing && job.Count > most && !StorageOf(*job.Target, whole).Slices &&
                dynamic_cast<TKBasicValuePin*>(job.Target) && job.Target->RequestedSliceCount < 2)
                job.Target->ForceSliceCount(2);
            if (job.Growing && job.Count > most && StorageOf(*job.Target, whole).Slices) {
                PrefaultStaged(job, *job.Target,
                               static_cast<std::size_t>(std::max(job.Target->RequestedSliceCount, 0)),
                               2 * (Budget / KStagedSliceWork + 1));
                ++job.Frames;
                return true;
            }
        }
        // The pin is looked up again each frame: its node may have gone.
        TKNode* node = Register.HasHandle(job.Node) ? Register.NodeOf(job.Node) : nullptr;
        TKPin* pin = PinAt(node, job.Pin);
        if (pin != job.Target) return DropStaged();
        // Each slice read where it lies in the text; a string pin takes it so
        // (as its text setter does), the others as a text of their own.
        auto* strings = dynamic_cast<TKStringPin*>(pin);
        auto* enums = dynamic_cast<TKEnumPin*>(pin);
        auto* numbers = dynamic_cast<TKBasicValuePin*>(pin);
        bool named = false;  // an enumeration's slice was set by name in this frame, to NamedOrd
        std::int32_t namedOrd = 0;
        const std::size_t least = strings   ? KStagedSliceWork
                                  : numbers ? KStagedValueSliceWork
                                            : KStagedTextSliceWork;
        // Counted in locals (the loop's state stays in registers) and kept
        // in the job once the frame's slices are set.
        std::size_t work = Work, next = job.Next, set = job.Set, setWork = job.SetWork;
        // A pin that grows makes room for the slices this frame can set, no
        // more: as many as the slices of the frames before cost on average,
        // and when those are set with budget left, for every slice the rest
        // could set (each counts at least Least).
        auto grow = [&](std::size_t PerSlice) {
            const std::size_t ahead = (Budget - work) / PerSlice + 1;
            const auto target = static_cast<std::int32_t>(
                std::min<std::size_t>(static_cast<std::size_t>(job.Final), next + ahead));
            if (pin->RequestedSliceCount < target) pin->ForceSliceCount(target);
            return static_cast<std::size_t>(std::max(pin->RequestedSliceCount, 0));
        };
        std::size_t room = static_cast<std::size_t>(std::max(pin->RequestedSliceCount, 0));
        if (job.Growing && work < Budget)
            room = grow(set > 0 ? std::max(least, setWork / set) : least + KStagedNewTextWork);
        const std::size_t first = next;
        std::string_view item;
        while (work < Budget && next < job.Count && job.Reader->NextView(item, job.Item)) {
            if (job.Growing && next >= room) room = grow(least);
            std::size_t cost = item.size() + least;
            if (next < room) {
                const auto slice = static_cast<std::int32_t>(next);
                if (strings) {
                    // A slice that holds the text already (a grown pin's new
                    // slices repeat its first ones) is left as the setter
                    // leaves it, one that takes the buffer of the slice
                    // before as cheaply; one that takes a text of its own
                    // costs more.
                    const std::size_t at = SliceAt(slice, strings->SliceCount);
                    if (at != KNoSlice && !SameText(strings->Strings[at].Str(), item)) {
                        strings->SetStringNotify(slice, item);
                        if (at == 0 || !strings->Strings[at].SharesBufferWith(strings->Strings[at - 1]))
                            cost += KStagedNewTextWork;
                    }
                } else if (numbers) {
                    numbers->SetSliceFromView(slice, item);
                } else if (enums && named && SameText(job.Slice, item)) {
                    // The name of the slice before: its entry, without the
                    // name's lookup (this frame's: the entries may change
                    // between frames).
                    enums->SetOrdNotify(slice, namedOrd);
                } else {
                    // (Copied over the last item's bytes: the same length
                    // again, the usual case, costs no call.)
                    job.Slice.resize(item.size());
                    std::copy(item.begin(), item.end(), job.Slice.begin());
                    pin->SetSliceText(slice, job.Slice);
                    if (enums) {
                        named = true;
                        namedOrd = enums->GetOrd(slice);
                        cost += KStagedLookupWork;
                    }
                }
                ++set;
                setWork += cost;
            }
            ++next;
            work += cost;
        }
        job.Next = next;
        job.Set = set;
        job.SetWork = setWork;
        Work = work;
        // The storage the next two frames grow into is faulted in beside
        // the frame.
        if (job.Growing && job.Next < job.Count) PrefaultStaged(job, *pin, room, 2 * (job.Next - first));
        ++job.Frames;
        // (The last frame's room reaches the final count.)
        if (Work < Budget || job.Next >= job.Count) {
            // What came after it for its pin, and every change of the graph,
            // waited that long: said once it is done.
            if (job.Frames > 1 && ClusterLogs(cmnllConnection)) {
                EnsureLog();
                GLog->MessageFmt(
                    "received a value of %d slices for %s, applied over %d frames; later "
                    "values of that pin and changes of the graph waited for it",
                    static_cast<std::int64_t>(job.Count), node->GetNodeInfo().Name + "." + pin->GetName(),
                    static_cast<std::int64_t>(job.Frames));
            }
            return DropStaged();
        }
        return true;
    } catch (const std::exception&) {
        EnsureLog();
        GLog->DebugFmt("corrupt data in ReceiveSetPinValue node=%d, pin=%d, value=%s", job.Node, job.Pin,
                       LogExcerpt(job.Text));
        return DropStaged();
    }
}

void TKClientCommander::PrefaultStaged(TKStagedValues& Job, TKPin& Pin, std::size_t From,
                                       std::size_t Slices) {
    const TKSliceStorage storage = StorageOf(Pin, static_cast<std::size_t>(Job.Final));
    if (!storage.Slices) return;
    const std::size_t end = std::min(static_cast<std::size_t>(Job.Final), From + Slices);
    From = std::max(From, Job.Prefaulted);
    if (end <= From) return;
    Job.Prefaulted = end;
    FWorker.Post([storage, From, end] {
        PopulatePieces(storage.Slices + From * storage.SliceBytes, storage.Slices + end * storage.SliceBytes);
        if (storage.Flags) PopulatePieces(storage.Flags + From, storage.Flags + end);
    });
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
    const std::int32_t handle = ReadInt32LE(Packet + 4);
    const std::int32_t index = ReadInt32LE(Packet + 8);
    const TKPin* pin = PinAt(Register.HasHandle(handle) ? Register.NodeOf(handle) : nullptr, index);
    if (!pin || pin->IsConfig()) return {};
    return {true, PinKey(handle, index), Size >= KStagedValueBytes && Network && Network->ContinuesPayloads};
}

TKNetwork::TKPayloadTarget TKClientCommander::ContinuedTarget() {
    if (!FStaged) return {};
    const TKPin* pin =
        PinAt(Register.HasHandle(FStaged->Node) ? Register.NodeOf(FStaged->Node) : nullptr, FStaged->Pin);
    if (!pin || pin->IsConfig()) return {};
    return {true, PinKey(FStaged->Node, FStaged->Pin), true};
}

bool TKClientCommander::DropStaged() {
    FWorker.Free(std::move(FStaged));
    FStaged.reset();
    return false;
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
            SendPinValues(pin, pin->GetValuesText(), true, Machine);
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
            else
                SendPinValues(input, input->GetValuesText(), true, Machine);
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
