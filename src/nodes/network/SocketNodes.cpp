#include "nodes/network/SocketNodes.h"
#include "nodes/network/SliceText.h"

#include <algorithm>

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

    // Each slice's address and data from the same connection.
    FConnections = Server->GetConnections();
    const auto count = static_cast<std::int32_t>(FConnections.size());
    OutputPin->SetManualSliceCount(count);
    RemoteHostPin->SetManualSliceCount(count);
    for (std::int32_t i = 0; i < count; ++i) {
        TKTCPConnection& connection = *FConnections[static_cast<std::size_t>(i)];
        RemoteHostPin->SetString(i, connection.PeerIP);
        FText.clear();
        if (enable) Server->ReceiveText(connection, false, "", FText);
        OutputPin->SetString(i, FText);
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

void TKTCPClientNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    const std::int32_t count = GetSliceCount();
    for (std::int32_t i = 0; i < count; ++i) {
        TKTCPClientState* state = ClientState(i);
        TKTCPClient& client = state->Client;
        const bool enable = BooleanAt(EnablePin, i);
        if (state->Fresh) {
            client.DropPeerThatDoesNotKeepUp = false;
            client.Name = GetClassFullName();
            client.ShareNoRoom(FNoRoom);
        }
        if (state->Fresh || RemoteHostPin->IsSliceChanged(i) || ChangedAt(RemotePortPin, i))
            client.SetHostAndPort(TextAt(RemoteHostPin, i), PortAt(RemotePortPin, i));
        if (state->Fresh || ChangedAt(EnablePin, i)) client.SetWantConnected(enable);
        state->Fresh = false;
        if (enable && BooleanAt(DoSendPin, i) && !TextAt(InputPin, i).empty()) client.SendText(InputPin->GetString(i));
        client.ReceiveText(FText, "", false);
        OutputPin->SetString(i, FText);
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
    std::int32_t taken = 0;
    FText.clear();
    if (enable) {
        const bool newestOnly = QueueModePin->SliceCount == 0 || QueueModePin->GetOrd(0) != cmsqmConcatenate;
        taken = Server->ReceiveText(FText, TextAt(DelimiterPin, 0), newestOnly);
    } else {
        Server->Queue.Clear();
    }
    ReportDrops(*this, FDrops, Server->Queue, "datagrams");
    OutputPin->SetManualSliceCount(1);
    OutputPin->SetString(0, FText);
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
