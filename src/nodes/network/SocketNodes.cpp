#include "nodes/network/SocketNodes.h"
#include "nodes/network/SliceText.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "core/node/Globals.h"
#include "core/types/EnumSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "utils/Format.h"

namespace zarn {

TKEnumSubType* GEnumUDPNodeQueueMode = nullptr;

namespace {

// A pin listed on its node but not shown there.
constexpr std::uint8_t KHiddenOnNode = 2;

// The debug outputs are not shown in versions marked beta.
void HideInBeta(TKPin* Pin) {
    if (GGlobals && GGlobals->Version.Beta) Pin->SetEntryVisibility(0, KHiddenOnNode);
}

bool BooleanAt(const TKBasicValuePin* Pin, std::int32_t Slice) {
    return Pin->ReadCount() > 0 && Pin->GetBoolean(Slice);
}

std::int32_t PortAt(const TKBasicValuePin* Pin, std::int32_t Slice) {
    return Pin->ReadCount() > 0 ? std::clamp(Pin->GetInteger(Slice), 0, 65535) : 0;
}

bool ChangedAt(const TKDiffValuePin* Pin, std::int32_t Slice) {
    return Pin->SliceCount > 0 && Pin->IsSliceChanged(Slice);
}


// The most bytes one entry of a receive queue holds: a datagram, or what
// one read of a stream takes.
constexpr std::int64_t KMostEntryBytes = 65536;

// The room a drain of Queue takes now needs in a text: NewestOnly keeps one
// entry of all; Separator follows each entry kept. (The bytes are read after
// the count, so they cover every entry counted; an entry pushed in between
// may still need more.)
std::size_t RoomToTake(const TKThreadQueue& Queue, bool NewestOnly, std::size_t Separator) {
    const std::int64_t count = Queue.GetCount();
    if (count == 0) return 0;
    const std::int64_t bytes = Queue.GetBytes();
    const auto separator = static_cast<std::int64_t>(Separator);
    return static_cast<std::size_t>(NewestOnly ? std::min(bytes, KMostEntryBytes) + separator
                                               : std::min(bytes + count * separator,
                                                          KDrainBudget + KMostEntryBytes + separator));
}

// Writes what a take left in Text into Pin's slice: in place where the
// slice's own buffer takes it (a flood's frames allocate nothing), else in a
// new buffer. Where the program's memory account has no room for that, the
// slice takes Text itself, counted whatever the room: the queue held those
// very bytes there until the take. (Refused here, a frame lost the messages
// it had taken, and last frame's stood in their place.)
void WriteTaken(TKStringPin* Pin, std::int32_t Slice, std::string& Text) {
    try {
        Pin->SetString(Slice, Text);
    } catch (const EKStorageTooLarge&) {
        Pin->SetString(Slice, TKSharedString::Adopt(std::exchange(Text, std::string())));
    }
}

// Logs against Node, once when a burst of drops begins and once when it ends.
void ReportDrops(TKNode& Node, TKDropBurst& Burst, TKThreadQueue& Queue, const char* What) {
    const TKDropBurst::TKChange change = Burst.Update(Queue);
    if (change == TKDropBurst::TKChange::dcNone) return;
    const std::string text = DropBurstText(change, Burst, Queue, What);
    const TKFormatArg args[] = {text};
    Node.Log("%s", args, cmlWarning);
}

}  // namespace

// ---------------------------------------------------------------------------
// TCP (Network Server)

void TKTCPServerNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "is waiting for TCP connections");
    Info.Warnings = "listens on a TCP port from its first frame";
}

TKTCPServerNode::TKTCPServerNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId), Server(std::make_unique<TKTCPServer>()) {
    // What waits for peers that do not read is bounded for all of them
    // together, not only for each: a thousand peers would hold 4 GB.
    Server->TotalSendLimit = TKTCPServer::KTotalSendLimit;
    // A peer that reads slower than the patch writes misses messages (whole
    // ones); it goes only once it reads nothing at all.
    Server->DropPeerThatDoesNotKeepUp = false;
    Server->MaxConnections = KMaxConnections;
    // A request tool that closes its writing side still gets the answer.
    Server->AnswerFrames = KAnswerFrames;
    Server->Name = GetClassFullName();
    TKStringTypeLib* types = StringTypeLib();
    InputPin = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, types->SingleLine, cmpsmNode);
    EnablePin = TKDiffValuePin::New(this, "Enable", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
    DoSendPin = TKValuePin::New(this, "Do Send", TKPinMethod(), cmpdInput, GValueBang, cmpsmSingle);
    LocalPortPin = TKDiffValuePin::New(this, "Local Port", TKPinMethod(), cmpdInput, GValueIPPort4444, cmpsmSingle);
    OutputPin = EventPin(TKStringPin::New(this, "Output", TKPinMethod(), cmpdOutput, types->Multiline, cmpsmManual));
    RemoteHostPin =
        EventPin(TKStringPin::New(this, "Remote Host", TKPinMethod(), cmpdOutput, types->IPAddress, cmpsmManual));
    DebugInfoPin = TKStringPin::New(this, "Debug Info", ZK_PIN_METHOD(this, TKTCPServerNode, EvaluateDebugInfo),
                                    cmpdOutput, types->Multiline, cmpsmManual);
    HideInBeta(DebugInfoPin);
    OutputPin->SetManualSliceCount(0);
    RemoteHostPin->SetManualSliceCount(0);
    // A slice per connection, whatever "Input" holds.
    KeepOutputCountsOfEmptyNode(*this);
    SetPrepareGraphHandler(ZK_METHOD(this, TKTCPServerNode, Frame));
}

void TKTCPServerNode::Destroy() {
    Server.reset();
    TKNode::Destroy();
}

void TKTCPServerNode::Frame(void*, const TKVariant&) {
    // A frame that fails leaves the frame's data out of "Output" (what it
    // did not take waits for the next frame) and goes on to the frame's
    // guard, which says it. (The core's refusal path, where it empties a
    // node's event outputs itself, makes the catch here redundant.)
    try {
        FrameWork();
    } catch (...) {
        FConnections.clear();
        EmptyReceived();
        throw;
    }
}

void TKTCPServerNode::EmptyReceived() {
    for (std::int32_t i = 0; i < OutputPin->SliceCount; ++i) OutputPin->SetString(i, TKSharedString());
    OutputPin->MarkAllSlicesChanged();
    OutputPin->CallRangeUpdated(0, OutputPin->SliceCount - 1, true);
}

void TKTCPServerNode::FrameWork() {
    UpdateAllInputs();
    const bool enable = BooleanAt(EnablePin, 0);
    const std::int32_t port = PortAt(LocalPortPin, 0);
    if (!FStarted) {
        FStarted = true;
        Server->SetPort(port, enable);
        Server->SetActive(enable);
    } else {
        if (ChangedAt(EnablePin, 0)) Server->SetActive(enable);
        if (ChangedAt(LocalPortPin, 0)) {
            Server->SetPort(port, enable);
            LogMessage(Format("tcpserver port changed to %d", port));
        }
    }
    if (enable && BooleanAt(DoSendPin, 0))
        for (std::int32_t i = 0; i < InputPin->SliceCount; ++i)
            if (!InputPin->GetString(i).empty()) Server->SendTextToAll(InputPin->GetString(i));

    // Each slice's address and data from the same connection. The counts,
    // the addresses (short texts) and the room for the largest text come
    // before the first take.
    FConnections = Server->GetConnections();
    const auto count = static_cast<std::int32_t>(FConnections.size());
    OutputPin->SetManualSliceCount(count);
    RemoteHostPin->SetManualSliceCount(count);
    std::size_t room = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(i);
        RemoteHostPin->SetString(i, FConnections[at]->PeerIP);
        if (enable) room = std::max(room, RoomToTake(FConnections[at]->Queue, false, 0));
    }
    FText.reserve(room);
    for (std::int32_t i = 0; i < count; ++i) {
        FText.clear();
        if (enable) Server->ReceiveText(*FConnections[static_cast<std::size_t>(i)], false, "", FText);
        WriteTaken(OutputPin, i, FText);
    }
    FConnections.clear();
    OutputPin->MarkAllSlicesChanged();
    RemoteHostPin->MarkAllSlicesChanged();
    OutputPin->CallRangeUpdated(0, count - 1, true);
    RemoteHostPin->CallRangeUpdated(0, count - 1, true);
}

void TKTCPServerNode::EvaluateDebugInfo(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    Server->GetStatusText(FText);
    DebugInfoPin->SetString(0, FText);
    DebugInfoPin->CallRangeUpdated(0, DebugInfoPin->SliceCount - 1, true);
}

// ---------------------------------------------------------------------------
// TCP (Network Client)

void TKTCPClientNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "is connecting to a TCP server service");
    Info.Warnings = "connects to other machines";
}

TKTCPClientNode::TKTCPClientNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    TKStringTypeLib* types = StringTypeLib();
    InputPin = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, types->SingleLine);
    EnablePin = TKDiffValuePin::New(this, "Enable", TKPinMethod(), cmpdInput, GValueBooleanTrue);
    DoSendPin = TKValuePin::New(this, "Do Send", TKPinMethod(), cmpdInput, GValueBang);
    RemoteHostPin = TKStringPin::New(this, "Remote Host", TKPinMethod(), cmpdInput, types->HostName);
    RemotePortPin = TKDiffValuePin::New(this, "Remote Port", TKPinMethod(), cmpdInput, GValueIPPort4444);
    OutputPin = EventPin(TKStringPin::New(this, "Output", TKPinMethod(), cmpdOutput, types->Multiline));
    ConnectedPin = TKValuePin::New(this, "Connected", TKPinMethod(), cmpdOutput, GValueBoolean);
    DebugInfoPin = TKStringPin::New(this, "DebugInfo", ZK_PIN_METHOD(this, TKTCPClientNode, EvaluateDebugInfo),
                                    cmpdOutput, types->Multiline);
    HideInBeta(DebugInfoPin);
    SetPrepareGraphHandler(ZK_METHOD(this, TKTCPClientNode, Frame));
}

TKTCPClientState::~TKTCPClientState() {
    if (!Unseen) return;
    const std::int64_t chunks = Client.Queue.GetCount();
    if (chunks == 0) return;
    ++Unseen->Connections;
    Unseen->Chunks += chunks;
    Unseen->Bytes += Client.Queue.GetBytes();
}

std::int32_t TKTCPClientNode::CalcSliceCount() {
    // The spread rule, but for "Input" and "Do Send" without slices: nothing
    // to send, where they took every connection away (an answer loop whose
    // frame delay held no slices every few frames reconnected each time and
    // dropped what had arrived).
    std::int32_t count = 1;
    for (std::int32_t i = 0; i < Inputs.Count() && count != 0; ++i) {
        TKPin* pin = Inputs.Get(i);
        if ((pin == InputPin || pin == DoSendPin) && pin->RequestedSliceCount == 0) continue;
        pin->CallContributeSliceCount(count);
    }
    return count;
}

void TKTCPClientNode::Frame(void*, const TKVariant&) {
    // As the server's: a frame that fails hands on nothing of it.
    try {
        FrameWork();
    } catch (...) {
        EmptyReceived();
        throw;
    }
}

void TKTCPClientNode::EmptyReceived() {
    for (std::int32_t i = 0; i < OutputPin->SliceCount; ++i) OutputPin->SetString(i, TKSharedString());
    OutputPin->MarkAllSlicesChanged();
    OutputPin->CallRangeUpdated(0, OutputPin->SliceCount - 1, true);
}

void TKTCPClientNode::SayUnseen() {
    if (FUnseen->Connections == 0) return;
    const TKUnseenReceived unseen = std::exchange(*FUnseen, TKUnseenReceived());
    const TKRepeatedLines repeated(this, &NodeHolderName);
    LogWarningFmt("a slice count of %d closed %d connections before a frame took what they had received: "
                  "%d bytes in %d chunks, not output",
                  SliceCount, unseen.Connections, unseen.Bytes, unseen.Chunks);
}

void TKTCPClientNode::FrameWork() {
    UpdateAllInputs();
    const std::int32_t count = GetSliceCount();
    SayUnseen();
    // A count refused: the clients of the last whole frame stay connected,
    // nothing of the refused frame is sent and nothing is taken (what they
    // receive waits for a frame that runs). (Where the core's refusal path
    // runs no frame work of a refused node, this is never met.)
    if (KeepsLastOutputs()) {
        EmptyReceived();
        return;
    }
    // The frame's work makes the outputs: a count refused later keeps them,
    // and the clients with them.
    NoteEvaluated();
    for (std::int32_t i = 0; i < count; ++i) {
        TKTCPClientState* state = ClientState(i);
        TKTCPClient& client = state->Client;
        const bool enable = BooleanAt(EnablePin, i);
        if (state->Fresh) {
            client.DropPeerThatDoesNotKeepUp = false;
            client.Name = GetClassFullName();
            client.ShareNoRoom(FNoRoom);
            state->Unseen = FUnseen;
        }
        if (state->Fresh || RemoteHostPin->IsSliceChanged(i) || ChangedAt(RemotePortPin, i))
            client.SetHostAndPort(TextAt(RemoteHostPin, i), PortAt(RemotePortPin, i));
        if (state->Fresh || ChangedAt(EnablePin, i)) client.SetWantConnected(enable);
        state->Fresh = false;
        if (enable && BooleanAt(DoSendPin, i) && !TextAt(InputPin, i).empty()) client.SendText(InputPin->GetString(i));
    }
    // The room for the largest text first, then the takes.
    std::size_t room = 0;
    for (std::int32_t i = 0; i < count; ++i) room = std::max(room, RoomToTake(ClientState(i)->Client.Queue, false, 0));
    FText.reserve(room);
    for (std::int32_t i = 0; i < count; ++i) {
        TKTCPClient& client = ClientState(i)->Client;
        client.ReceiveText(FText, "", false);
        WriteTaken(OutputPin, i, FText);
        ConnectedPin->SetBoolean(i, client.IsConnected());
    }
    OutputPin->MarkAllSlicesChanged();
    OutputPin->CallRangeUpdated(0, OutputPin->SliceCount - 1, true);
    ConnectedPin->CallRangeUpdated(0, ConnectedPin->SliceCount - 1, true);
}

void TKTCPClientNode::EvaluateDebugInfo(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    GetSliceCount();
    for (std::int32_t i = From; i <= To && i < GetSliceCount(); ++i) {
        ClientState(i)->Client.GetStatusText(FText);
        DebugInfoPin->SetString(i, FText);
    }
    DebugInfoPin->CallRangeUpdated(From, To, true);
}

// ---------------------------------------------------------------------------
// UDP (Network Server)

void TKUDPServerNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "is waiting for UDP packets");
    Info.Warnings = "listens on a UDP port from its first frame";
}

TKUDPServerNode::TKUDPServerNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    TKStringTypeLib* types = StringTypeLib();
    EnablePin = TKDiffValuePin::New(this, "Enable", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
    LocalPortPin = TKDiffValuePin::New(this, "Local Port", TKPinMethod(), cmpdInput, GValueIPPort4444, cmpsmSingle);
    DelimiterPin = TKStringPin::New(this, "Delimiter", TKPinMethod(), cmpdInput, types->SingleLine, cmpsmSingle);
    QueueModePin =
        TKEnumPin::New(this, "Queue Mode", TKPinMethod(), cmpdInput, GEnumUDPNodeQueueMode, cmpsmSingle);
    OutputPin = EventPin(TKStringPin::New(this, "Output", TKPinMethod(), cmpdOutput, types->Multiline, cmpsmManual));
    QueueCountPin = TKValuePin::New(this, "Queue Count", TKPinMethod(), cmpdOutput, GValueIntegerMin0, cmpsmSingle);
    DebugInfoPin = TKStringPin::New(this, "Debug Info", ZK_PIN_METHOD(this, TKUDPServerNode, EvaluateDebugInfo),
                                    cmpdOutput, types->Multiline, cmpsmManual);
    HideInBeta(DebugInfoPin);
    // The datagrams of the frame, whatever "Delimiter" holds.
    KeepOutputCountsOfEmptyNode(*this);
    SetPrepareGraphHandler(ZK_METHOD(this, TKUDPServerNode, Frame));
}

void TKUDPServerNode::Destroy() {
    Server.reset();
    TKNode::Destroy();
}

void TKUDPServerNode::Frame(void*, const TKVariant&) {
    // As the TCP server's: a frame that fails hands on nothing of it, and
    // the datagrams it did not take wait for the next.
    try {
        FrameWork();
    } catch (...) {
        EmptyReceived();
        throw;
    }
}

void TKUDPServerNode::EmptyReceived() {
    if (OutputPin->SliceCount > 0) OutputPin->SetString(0, TKSharedString());
    QueueCountPin->SetValue(0, 0);
    OutputPin->MarkAllSlicesChanged();
    OutputPin->CallRangeUpdated(0, OutputPin->SliceCount - 1, true);
    QueueCountPin->CallRangeUpdated(0, QueueCountPin->SliceCount - 1, true);
}

void TKUDPServerNode::FrameWork() {
    UpdateAllInputs();
    const bool enable = BooleanAt(EnablePin, 0);
    const std::int32_t port = PortAt(LocalPortPin, 0);
    if (!Server) {
        // Bound on the pin's port straight away: no other port is ever taken
        // on the way. Without SO_REUSEADDR, so a port another program holds
        // shows as "server is disabled" and is logged once.
        Server = std::make_unique<TKUDPServer>(port, false, GetClassFullName());
        if (!enable) Server->SetActive(false);
    } else {
        if (ChangedAt(EnablePin, 0)) Server->SetActive(enable);
        if (ChangedAt(LocalPortPin, 0)) Server->SetPort(port, enable);
    }
    // Everything that may fail before the take: the drops said, the count,
    // the room for the text.
    ReportDrops(*this, FDrops, Server->Queue, "datagrams");
    OutputPin->SetManualSliceCount(1);
    std::int32_t taken = 0;
    FText.clear();
    if (enable) {
        const bool newestOnly = QueueModePin->SliceCount == 0 || QueueModePin->GetOrd(0) != cmsqmConcatenate;
        const std::string& delimiter = TextAt(DelimiterPin, 0);
        FText.reserve(RoomToTake(Server->Queue, newestOnly, delimiter.size()));
        taken = Server->ReceiveText(FText, delimiter, newestOnly);
    } else {
        Server->Queue.Clear();
    }
    WriteTaken(OutputPin, 0, FText);
    QueueCountPin->SetValue(0, taken);
    OutputPin->MarkAllSlicesChanged();
    OutputPin->CallRangeUpdated(0, 0, true);
    QueueCountPin->CallRangeUpdated(0, QueueCountPin->SliceCount - 1, true);
}

void TKUDPServerNode::EvaluateDebugInfo(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    FText.clear();
    if (Server) Server->GetStatusText(FText);
    DebugInfoPin->SetString(0, FText);
    DebugInfoPin->CallRangeUpdated(0, DebugInfoPin->SliceCount - 1, true);
}

// ---------------------------------------------------------------------------
// UDP (Network Client)

void TKUDPClientNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "is sending UDP packets");
    Info.Warnings = "sends to other machines";
}

TKUDPClientNode::TKUDPClientNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    TKStringTypeLib* types = StringTypeLib();
    InputPin = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, types->SingleLine);
    DoSendPin = TKValuePin::New(this, "Do Send", TKPinMethod(), cmpdInput, GValueBang);
    RemoteHostPin = TKStringPin::New(this, "Remote Host", TKPinMethod(), cmpdInput, types->HostName);
    RemotePortPin = TKDiffValuePin::New(this, "Remote Port", TKPinMethod(), cmpdInput, GValueIPPort4444);
    DebugInfoPin = TKStringPin::New(this, "DebugInfo", TKPinMethod(), cmpdOutput, types->Multiline, cmpsmManual);
    HideInBeta(DebugInfoPin);
    SetPrepareGraphHandler(ZK_METHOD(this, TKUDPClientNode, Frame));
    KeepOutputCountsOfEmptyNode(*this);
}

std::shared_ptr<TKHostLookup> TKUDPClientNode::LookupFor(const std::string& Host) {
    if (FLookups.size() > 2 * static_cast<std::size_t>(std::max(SliceCount, 0)) + 16)
        std::erase_if(FLookups, [](const auto& Entry) { return Entry.second.expired(); });
    std::weak_ptr<TKHostLookup>& entry = FLookups[Host];
    std::shared_ptr<TKHostLookup> lookup = entry.lock();
    if (!lookup) {
        lookup = std::make_shared<TKHostLookup>();
        lookup->Start(Host);
        entry = lookup;
    }
    return lookup;
}

void TKUDPClientNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    const std::int32_t count = GetSliceCount();
    for (std::int32_t i = 0; i < count; ++i) {
        auto* state = static_cast<TKUDPClientState*>(GetState(i));
        const bool fresh = !state->Client;
        if (fresh) {
            if (!FSocket) FSocket = TKUDPClient::OpenSocket();
            state->Client = std::make_unique<TKUDPClient>(FSocket);
        }
        TKUDPClient& client = *state->Client;
        // A new sender takes the pins' destination at once: it never sends to
        // the socket layer's broadcast default the pins do not name.
        if (fresh || RemoteHostPin->IsSliceChanged(i)) {
            const std::string& host = TextAt(RemoteHostPin, i);
            client.SetHost(host, LookupFor(host));
        }
        if (fresh || ChangedAt(RemotePortPin, i)) client.SetPort(PortAt(RemotePortPin, i));
        if (BooleanAt(DoSendPin, i) && !TextAt(InputPin, i).empty()) client.Send(InputPin->GetString(i));
    }
}

}  // namespace zarn
