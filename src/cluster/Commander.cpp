#include "cluster/Commander.h"

#include <cstring>
#include <exception>

#include "cluster/Frames.h"
#include "cluster/Network.h"
#include "cluster/TCPIPNetwork.h"
#include "core/network/NetworkSystem.h"
#include "core/node/Node.h"
#include "core/node/NodeFactory.h"
#include "core/pins/Pin.h"
#include "core/pins/StringPin.h"
#include "core/runtime/Clock.h"
#include "core/runtime/Log.h"
#include "core/runtime/MainLoop.h"
#include "utils/Format.h"
#include "utils/Paths.h"
#include "utils/StringUtils.h"

namespace zarn {

namespace {

void PutInt(std::vector<std::uint8_t>& Packet, std::size_t Offset, std::int32_t Value) {
    const auto v = static_cast<std::uint32_t>(Value);
    for (std::size_t i = 0; i < 4; ++i) Packet[Offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::vector<std::uint8_t> EncodeText(TKNetworkCommand Command, std::int32_t Handle, std::int32_t Second,
                                     const std::string& Text, std::size_t Tail) {
    std::vector<std::uint8_t> packet(12 + Text.size() + 1 + Tail, 0);
    PutInt(packet, 0, Command);
    PutInt(packet, 4, Handle);
    PutInt(packet, 8, Second);
    std::memcpy(packet.data() + 12, Text.data(), Text.size());
    return packet;
}

void LogAt(TKNetworkLogLevel Level, TKLogSeverity Severity, const std::string& Text) {
    if (!ClusterLogs(Level)) return;
    EnsureLog();
    GLog->Add(Text, Severity);
}

const char* const KCommandNames[] = {
    "cmgncCreateNode",     "cmgncDestroyNode",      "cmgncConnect",     "cmgncDisconnect", "cmgncSetValue",
    "cmgncSubscribeValue", "cmgncUnsubscribeValue", "cmgncRequestDump", "cmgncClearGraph", "cmgncTimestamp"};
// The packet size of each command; the two with a text give their least.
constexpr std::int32_t KPacketSizes[] = {13, 8, 20, 20, 17, 12, 12, 4, 4, 16};

std::string NodeName(const TKNode* Node) { return Node->GetNodeInfo().Name; }

}  // namespace

std::vector<std::uint8_t> EncodeCreateNode(const std::string& Name, std::int32_t Handle) {
    return EncodeText(cmgncCreateNode, Handle, 0, Name, 0);
}

std::vector<std::uint8_t> EncodeSetValue(std::int32_t Handle, std::int32_t Pin, const std::string& Text) {
    return EncodeText(cmgncSetValue, Handle, Pin, Text, 4);
}

std::vector<std::uint8_t> EncodeFourInts(TKNetworkCommand Command, std::int32_t A, std::int32_t B, std::int32_t C,
                                         std::int32_t D) {
    std::vector<std::uint8_t> packet(static_cast<std::size_t>(KPacketSizes[Command]), 0);
    PutInt(packet, 0, Command);
    const std::int32_t values[] = {A, B, C, D};
    for (std::size_t i = 0; i < 4 && 4 + 4 * i < packet.size(); ++i) PutInt(packet, 4 + 4 * i, values[i]);
    return packet;
}

std::vector<std::uint8_t> EncodeTimestamp(double Time) {
    std::vector<std::uint8_t> packet(16, 0);
    PutInt(packet, 0, cmgncTimestamp);
    std::uint64_t bits = 0;
    std::memcpy(&bits, &Time, sizeof bits);
    for (std::size_t i = 0; i < 8; ++i) packet[8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return packet;
}

// --- TKBasicNetworkCommander --------------------------------------------------------------------

void TKBasicNetworkCommander::SendPacket(const void*, std::int32_t, std::int32_t, bool) {}

void TKBasicNetworkCommander::SendCreateNode(const std::string& Name, std::int32_t Handle, std::int32_t Machine) {
    if (Handle == -1) return ProgramLog().Warning("nil handle passed to create node");
    const auto packet = EncodeCreateNode(Name, Handle);
    SendPacket(packet.data(), static_cast<std::int32_t>(packet.size()), Machine, true);
}

void TKBasicNetworkCommander::SendDestroyNode(std::int32_t Handle, std::int32_t Machine) {
    if (Handle == -1) return ProgramLog().Warning("nil handle passed to destroy node");
    const auto packet = EncodeFourInts(cmgncDestroyNode, Handle, 0, 0, 0);
    SendPacket(packet.data(), static_cast<std::int32_t>(packet.size()), Machine, true);
}

void TKBasicNetworkCommander::SendConnect(std::int32_t OutputNode, std::int32_t InputNode, std::int32_t OutputPin,
                                          std::int32_t InputPin, std::int32_t Machine) {
    if (OutputNode == -1 || InputNode == -1 || OutputPin == -1 || InputPin == -1)
        return ProgramLog().Warning("nil handle passed to connect");
    const auto packet = EncodeFourInts(cmgncConnect, OutputNode, InputNode, OutputPin, InputPin);
    SendPacket(packet.data(), static_cast<std::int32_t>(packet.size()), Machine, true);
}

void TKBasicNetworkCommander::SendDisconnect(std::int32_t OutputNode, std::int32_t InputNode,
                                             std::int32_t OutputPin, std::int32_t InputPin, std::int32_t Machine) {
    if (OutputNode == -1 || InputNode == -1 || OutputPin == -1 || InputPin == -1)
        return ProgramLog().Warning("nil handle passed to DisconnectPins");
    const auto packet = EncodeFourInts(cmgncDisconnect, OutputNode, InputNode, OutputPin, InputPin);
    SendPacket(packet.data(), static_cast<std::int32_t>(packet.size()), Machine, true);
}

void TKBasicNetworkCommander::SendSetPinValue(std::int32_t Node, std::int32_t Pin, const std::string& Text,
                                              bool Reliable, std::int32_t Machine) {
    if (Node == -1 || Pin == -1) return ProgramLog().Warning("nil handle passed to SetPinValue");
    const auto packet = EncodeSetValue(Node, Pin, Text);
    SendPacket(packet.data(), static_cast<std::int32_t>(packet.size()), Machine, Reliable);
}

void TKBasicNetworkCommander::SendSubscribeValue(std::int32_t Node, std::int32_t Pin, std::int32_t Machine) {
    const auto packet = EncodeFourInts(cmgncSubscribeValue, Node, Pin, 0, 0);
    SendPacket(packet.data(), static_cast<std::int32_t>(packet.size()), Machine, true);
}

void TKBasicNetworkCommander::SendUnsubscribeValue(std::int32_t Node, std::int32_t Pin, std::int32_t Machine) {
    const auto packet = EncodeFourInts(cmgncUnsubscribeValue, Node, Pin, 0, 0);
    SendPacket(packet.data(), static_cast<std::int32_t>(packet.size()), Machine, true);
}

void TKBasicNetworkCommander::SendRequestDump(std::int32_t Machine) {
    const auto packet = EncodeFourInts(cmgncRequestDump, 0, 0, 0, 0);
    SendPacket(packet.data(), static_cast<std::int32_t>(packet.size()), Machine, true);
}

void TKBasicNetworkCommander::SendClearGraph(std::int32_t Machine) {
    const auto packet = EncodeFourInts(cmgncClearGraph, 0, 0, 0, 0);
    SendPacket(packet.data(), static_cast<std::int32_t>(packet.size()), Machine, true);
}

void TKBasicNetworkCommander::SendTimestamp(std::int32_t Machine, double Time) {
    const auto packet = EncodeTimestamp(Time);
    SendPacket(packet.data(), static_cast<std::int32_t>(packet.size()), Machine, true);
}

void TKBasicNetworkCommander::ReceiveCreateNode(const std::string&, std::int32_t) {}
void TKBasicNetworkCommander::ReceiveDestroyNode(std::int32_t) {}
void TKBasicNetworkCommander::ReceiveConnect(std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}
void TKBasicNetworkCommander::ReceiveDisconnect(std::int32_t, std::int32_t, std::int32_t, std::int32_t) {}
void TKBasicNetworkCommander::ReceiveSetPinValue(std::int32_t, std::int32_t, const std::string&) {}
void TKBasicNetworkCommander::ReceiveSubscribeValue(std::int32_t, std::int32_t) {}
void TKBasicNetworkCommander::ReceiveUnsubscribeValue(std::int32_t, std::int32_t) {}
void TKBasicNetworkCommander::ReceiveRequestDump(std::int32_t) {}
void TKBasicNetworkCommander::ReceiveClearGraph(std::int32_t) {}
void TKBasicNetworkCommander::ReceiveTimestamp(double) {}

void TKBasicNetworkCommander::ReceivePacket(std::int32_t Machine, const void* Packet, std::int32_t Size) {
    if (Size <= 0 || !Packet) return ProgramLog().Warning("received empty packet");
    const auto* p = static_cast<const std::uint8_t*>(Packet);
    if (Size < 4) return ProgramLog().Warning("received packet with unknown command");
    const std::int32_t command = ReadInt32LE(p);
    if (command < cmgncCreateNode || command > cmgncTimestamp)
        return ProgramLog().Warning("received packet with unknown command");
    const std::string name = KCommandNames[command];
    const std::int32_t least = KPacketSizes[command];
    const bool hasText = command == cmgncCreateNode || command == cmgncSetValue;
    if (hasText ? Size < least : Size != least)
        return ProgramLog().Warning("received " + name + " packet of wrong size");
    if (DropsPacket(command)) return;
    if (command == cmgncSetValue && ApplyPreparedSetValue(p, Size)) return;
    std::string text;
    if (hasText) {
        const auto* start = p + 12;
        const auto* zero = static_cast<const std::uint8_t*>(std::memchr(start, 0, static_cast<std::size_t>(Size - 12)));
        const std::size_t length = zero ? static_cast<std::size_t>(zero - start) : static_cast<std::size_t>(Size - 12);
        if (static_cast<std::int32_t>(length) != Size - least)
            return ProgramLog().Warning("received " + name +
                                        " packet with inconsistent string length (embedded null chars?)");
        text.assign(reinterpret_cast<const char*>(start), length);
    }
    switch (command) {
        case cmgncCreateNode:
            return ReceiveCreateNode(text, ReadInt32LE(p + 4));
        case cmgncDestroyNode:
            return ReceiveDestroyNode(ReadInt32LE(p + 4));
        case cmgncConnect:
            return ReceiveConnect(ReadInt32LE(p + 4), ReadInt32LE(p + 8), ReadInt32LE(p + 12),
                                  ReadInt32LE(p + 16));
        case cmgncDisconnect:
            return ReceiveDisconnect(ReadInt32LE(p + 4), ReadInt32LE(p + 8), ReadInt32LE(p + 12),
                                     ReadInt32LE(p + 16));
        case cmgncSetValue:
            return ReceiveSetPinValue(ReadInt32LE(p + 4), ReadInt32LE(p + 8), text);
        case cmgncSubscribeValue:
            return ReceiveSubscribeValue(ReadInt32LE(p + 4), ReadInt32LE(p + 8));
        case cmgncUnsubscribeValue:
            return ReceiveUnsubscribeValue(ReadInt32LE(p + 4), ReadInt32LE(p + 8));
        case cmgncRequestDump: return ReceiveRequestDump(Machine);
        case cmgncClearGraph: return ReceiveClearGraph(Machine);
        case cmgncTimestamp: {
            std::uint64_t bits = 0;
            for (std::size_t i = 0; i < 8; ++i) bits |= static_cast<std::uint64_t>(p[8 + i]) << (8 * i);
            double time = 0;
            std::memcpy(&time, &bits, sizeof time);
            return ReceiveTimestamp(time);
        }
        default: return;
    }
}

// --- TKNetworkCommander -------------------------------------------------------------------------

TKNetworkCommander::TKNetworkCommander(TKNetwork* ANetwork) {
    SetNetwork(ANetwork);
    if (Network) {
        Network->OnConnected.Subscribe(KMethod::Of<&TKNetworkCommander::HandleConnected>(this));
        Network->OnDisconnected.Subscribe(KMethod::Of<&TKNetworkCommander::HandleDisconnected>(this));
    }
    EnsureMainLoop();
    GMainloop->OnNetworkSync.SubscribeAt(-1000, KMethod::Of<&TKNetworkCommander::HandleNetworkSync>(this));
}

TKNetworkCommander::~TKNetworkCommander() {
    if (GMainloop)
        GMainloop->OnNetworkSync.Unsubscribe(KMethod::Of<&TKNetworkCommander::HandleNetworkSync>(this));
    if (Network) {
        Network->OnConnected.Unsubscribe(KMethod::Of<&TKNetworkCommander::HandleConnected>(this));
        Network->OnDisconnected.Unsubscribe(KMethod::Of<&TKNetworkCommander::HandleDisconnected>(this));
        Network->OnReceive = nullptr;
        Network->OnPrepare = nullptr;
        Network->OnTarget = nullptr;
        if (auto* tcp = dynamic_cast<TKTCPIPNetwork*>(Network)) tcp->OnSendTimestamp = nullptr;
    }
}

void TKNetworkCommander::SetNetwork(TKNetwork* ANetwork) {
    if (Network) {
        Network->OnReceive = nullptr;
        Network->OnPrepare = nullptr;
        Network->OnTarget = nullptr;
    }
    Network = ANetwork;
    if (!Network) return;
    Network->OnReceive = [this](std::int32_t Machine, const void* Packet, std::int32_t Size) {
        ReceivePacket(Machine, Packet, Size);
    };
    Network->OnPrepare = [this](const void* Packet, std::int32_t Size, std::shared_ptr<const void> Holder) {
        return PreparePacket(static_cast<const std::uint8_t*>(Packet), Size, std::move(Holder));
    };
    Network->OnTarget = [this](const void* Packet, std::int32_t Size) {
        return PayloadTarget(static_cast<const std::uint8_t*>(Packet), Size);
    };
    if (auto* tcp = dynamic_cast<TKTCPIPNetwork*>(Network))
        tcp->OnSendTimestamp = [this] { SendTimestamp(KAllMachinesTarget, GClock ? GClock->GetTime() : 0.0); };
    IsServer = Network->IsServer;
}

void TKNetworkCommander::SendPacket(const void* Packet, std::int32_t Size, std::int32_t Machine, bool Reliable) {
    if (FCapture) {
        const auto* bytes = static_cast<const std::uint8_t*>(Packet);
        FCapture->emplace_back(bytes, bytes + Size);
        return;
    }
    if (!Network) return;
    if (IsServer) {
        if (Machine == KAllMachinesTarget)
            Network->SendToAll(Packet, Size, Reliable);
        else
            Network->SendTo(Machine, Packet, Size);
        return;
    }
    Network->SendTo(Network->ServerMachine ? Network->ServerMachine->MachineID : 0, Packet, Size);
}

void TKNetworkCommander::SendTimestamp(std::int32_t Machine, double Time) {
    if (Time == KNoTimestamp) return ProgramLog().Warning("no time passed to timestamp");
    TKBasicNetworkCommander::SendTimestamp(Machine, Time);
}

bool TKNetworkCommander::ServerOnly(const char* Warning) const {
    if (IsServer) return true;
    ProgramLog().Warning(Warning);
    return false;
}

TKPin* TKNetworkCommander::PinAt(TKNode* Node, std::int32_t Position) {
    if (!Node || Position < 0 || Position >= Node->Pins.Count()) return nullptr;
    return Node->Pins.Get(Position);
}

void TKNetworkCommander::SendCreateNodeFor(TKNode* Node, std::int32_t Handle, std::int32_t Machine) {
    if (!ServerOnly("create node can not be called on a client")) return;
    if (!Node) return ProgramLog().Warning("create node called with nil node");
    std::string name;
    void* file = nullptr;
    if (Node->Supports(&IKFileNode::IID, file) && file) {
        auto* fileNode = static_cast<IKFileNode*>(file);
        std::string registered;
        fileNode->GetName(registered);
        // Only a registered name or a bare file name leaves this machine: the
        // client resolves it in its own folders.
        if (GNodeFactory) GNodeFactory->GetFileName(registered, name);
        if (name.empty()) {
            fileNode->GetFileName(name);
            name = ExtractFileName(name);
        }
    } else {
        name = Node->GetClassFullName();
    }
    if (ClusterLogs(cmnllGraph)) LogAt(cmnllGraph, cmlDebug, "send create node " + name);
    if (Handle == -1) {
        Handle = Register.NewHandle();
        Register.Register(Node, Handle);
    }
    SendCreateNode(name, Handle, Machine);
}

void TKNetworkCommander::SendDestroyNodeFor(TKNode* Node, std::int32_t Machine) {
    if (!ServerOnly("destroy node can not be called on a client")) return;
    if (!Node) return ProgramLog().Warning("destroy node called with nil node");
    const std::int32_t handle = Register.HandleOf(Node);
    if (handle == -1)
        return ProgramLog().Warning("destroy node called for a node that was never announced: " +
                                    NodeName(Node));
    LogAt(cmnllGraph, cmlDebug, "send destroy node " + NodeName(Node));
    SendDestroyNode(handle, Machine);
    Register.Unregister(handle);
}

void TKNetworkCommander::SendConnectPins(TKPin* Output, TKPin* Input, std::int32_t Machine) {
    if (!ServerOnly("connect pins can not be called on a client")) return;
    if (!Output || !Input) return ProgramLog().Warning("nil handle passed to connect");
    if (ClusterLogs(cmnllGraph))
        LogAt(cmnllGraph, cmlDebug,
              "send connect " + Input->GetDescription() + " -> " + Output->GetDescription());
    TKBasicNode* out = Output->GetOwner();
    TKBasicNode* in = Input->GetOwner();
    SendConnect(Register.HandleOf(out), Register.HandleOf(in), out ? out->IndexOfPin(Output) : -1,
                in ? in->IndexOfPin(Input) : -1, Machine);
}

void TKNetworkCommander::SendDisconnectPins(TKPin* Output, TKPin* Input, std::int32_t Machine) {
    if (!ServerOnly("disconnect pins can not be called on a client")) return;
    if (!Output || !Input) return ProgramLog().Warning("nil handle passed to DisconnectPins");
    LogAt(cmnllGraph, cmlDebug, "send disconnect " + Output->GetDescription() + " - " + Input->GetDescription());
    TKBasicNode* out = Output->GetOwner();
    TKBasicNode* in = Input->GetOwner();
    SendDisconnect(Register.HandleOf(out), Register.HandleOf(in), out ? out->IndexOfPin(Output) : -1,
                   in ? in->IndexOfPin(Input) : -1, Machine);
}

namespace {

// The SetValue packet's bytes beside its text: handle, pin, the text's zero
// byte and four reserved bytes.
constexpr std::uint64_t KSetValueOverhead = 17;

// The refusal of a text of Bytes (at least, when Least) for Pin.
void RefuseTooLarge(TKPin* Pin, std::uint64_t Bytes, bool Least) {
    LogRefusal(Pin, Format("%s: %s value of %d bytes is more than one cluster frame carries (%d bytes): not sent "
                           "to the clients",
                           Pin->GetName(), Least ? "a" : "its", static_cast<std::int64_t>(Bytes),
                           static_cast<std::int64_t>(KFrameMaxPayload - KSetValueOverhead)));
}

}  // namespace

bool TKNetworkCommander::PinValuesFit(TKPin* Pin) {
    if (!Pin) return true;
    Pin->Update(false);
    const std::int32_t count = Pin->GetDistinctSliceCount();
    if (count <= 0) return true;
    // The shortest text: every slice's characters (a string's own, at least
    // one of any other kind) and a comma between two.
    std::uint64_t least = static_cast<std::uint64_t>(count) - 1;
    if (auto* strings = dynamic_cast<TKBasicStringPin*>(Pin)) {
        for (std::int32_t i = 0; i < count && i < strings->SliceCount; ++i)
            least += strings->Strings[static_cast<std::size_t>(i)].Str().size();
    } else {
        least += static_cast<std::uint64_t>(count);
    }
    if (least + KSetValueOverhead <= static_cast<std::uint64_t>(KFrameMaxPayload)) return true;
    RefuseTooLarge(Pin, least, true);
    return false;
}

bool TKNetworkCommander::PinValuesText(TKPin* Pin, std::string& Text) {
    if (!PinValuesFit(Pin)) return false;
    Text = Pin->GetValuesText();
    return true;
}

void TKNetworkCommander::SendPinValues(TKPin* Pin, const std::string& Text, bool Reliable, std::int32_t Machine) {
    if (!Pin) return ProgramLog().Warning("set pin value called with nil node");
    if (Text.size() + KSetValueOverhead > static_cast<std::uint64_t>(KFrameMaxPayload))
        return RefuseTooLarge(Pin, Text.size(), false);
    const std::string logged = LoggedValues(Pin, Text);
    // The line is built only when it is written: a dump sends every value.
    if (ClusterLogs(cmnllFull))
        LogAt(cmnllFull, cmlDebug, "send set pin value " + Pin->GetDescription() + " = " + logged);
    // A secret never goes by broadcast, which every host on the segment hears.
    if (logged != Text) Reliable = true;
    TKBasicNode* node = Pin->GetOwner();
    SendSetPinValue(Register.HandleOf(node), node ? node->IndexOfPin(Pin) : -1, Text, Reliable, Machine);
}

void TKNetworkCommander::SendClearGraph(std::int32_t Machine) {
    LogAt(cmnllGraph, cmlDebug, "sent clear graph");
    TKBasicNetworkCommander::SendClearGraph(Machine);
}

void TKNetworkCommander::ReceiveCreateNode(const std::string& Name, std::int32_t Handle) {
    if (Register.HasHandle(Handle))
        return ProgramLog().Warning("create node called with already taken handle");
    try {
        TKNode* node = nullptr;
        CreateReceivedNode(Name, node);
        if (node) Register.Register(node, Handle);
    } catch (const std::exception&) {
        EnsureLog();
        GLog->ErrorFmt("Error creating received node %s", LogExcerpt(Name));
    }
}

void TKNetworkCommander::ReceiveDestroyNode(std::int32_t Handle) {
    if (!Register.HasHandle(Handle)) return ProgramLog().Warning("destroy node called with unknown handle");
    TKNode* node = Register.NodeOf(Handle);
    // Unregistered first: releasing the node may ask whether it is remote.
    Register.Unregister(Handle);
    if (node) DestroyReceivedNode(node);
}

void TKNetworkCommander::ReceiveConnect(std::int32_t OutputNode, std::int32_t InputNode, std::int32_t OutputPin,
                                        std::int32_t InputPin) {
    EnsureLog();
    TKNode* out = Register.NodeOf(OutputNode);
    if (!out) return GLog->WarningFmt("invalid node1 id %d received", OutputNode);
    TKNode* in = Register.NodeOf(InputNode);
    if (!in) return GLog->WarningFmt("invalid node2 id %d received", InputNode);
    TKPin* output = PinAt(out, OutputPin);
    if (!output) return GLog->WarningFmt("invalid pin1 id %d on node %s received", OutputPin, out->GetDescription());
    TKPin* input = PinAt(in, InputPin);
    if (!input) return GLog->WarningFmt("invalid pin2 id %d on node %s received", InputPin, in->GetDescription());
    ConnectReceivedPins(output, input);
}

void TKNetworkCommander::ReceiveDisconnect(std::int32_t OutputNode, std::int32_t InputNode, std::int32_t OutputPin,
                                           std::int32_t InputPin) {
    EnsureLog();
    TKNode* out = Register.NodeOf(OutputNode);
    if (!out) return GLog->WarningFmt("invalid node1 id %d received", OutputNode);
    TKNode* in = Register.NodeOf(InputNode);
    if (!in) return GLog->WarningFmt("invalid node2 id %d received", InputNode);
    TKPin* output = PinAt(out, OutputPin);
    if (!output) return GLog->WarningFmt("invalid pin1 id %d received", OutputPin);
    TKPin* input = PinAt(in, InputPin);
    if (!input) return GLog->WarningFmt("invalid pin2 id %d received", InputPin);
    DisconnectReceivedPins(output, input);
}

void TKNetworkCommander::ReceiveSetPinValue(std::int32_t Node, std::int32_t Pin, const std::string& Text) {
    try {
        if (!Register.HasHandle(Node)) {
            if (ClusterLogs(cmnllGraph)) {
                EnsureLog();
                GLog->DebugFmt("invalid node id %d received", Node);
            }
            return;
        }
        TKNode* node = Register.NodeOf(Node);
        if (!node) return;
        TKPin* pin = PinAt(node, Pin);
        if (!pin) {
            EnsureLog();
            return GLog->WarningFmt("invalid pin index %d received for node %s", Pin,
                                    NodeName(node) + node->GetDescription());
        }
        SetReceivedPinValues(node, pin, Text);
    } catch (const std::exception&) {
        EnsureLog();
        TKPin* pin = PinAt(Register.FindObject(Node) ? Register.NodeOf(Node) : nullptr, Pin);
        GLog->DebugFmt("corrupt data in ReceiveSetPinValue node=%d, pin=%d, value=%s", Node, Pin,
                       LogExcerpt(LoggedValues(pin, Text)));
    }
}

void TKNetworkCommander::ReceiveSubscribeValue(std::int32_t Node, std::int32_t Pin) {
    EnsureLog();
    TKNode* node = Register.HasHandle(Node) ? Register.NodeOf(Node) : nullptr;
    if (!node) return GLog->WarningFmt("invalid node id %d received", Node);
    TKPin* pin = PinAt(node, Pin);
    if (!pin) return GLog->WarningFmt("invalid pin id %d received", Pin);
    SubscribeReceivedPin(pin);
}

void TKNetworkCommander::ReceiveUnsubscribeValue(std::int32_t Node, std::int32_t Pin) {
    EnsureLog();
    TKNode* node = Register.HasHandle(Node) ? Register.NodeOf(Node) : nullptr;
    if (!node) return GLog->WarningFmt("invalid node id %d received", Node);
    TKPin* pin = PinAt(node, Pin);
    if (!pin) return GLog->WarningFmt("invalid pin id %d received", Pin);
    UnsubscribeReceivedPin(pin);
}

void TKNetworkCommander::ReceiveTimestamp(double Time) {
    if (IsServer) return;
    if (GClock) GClock->SetTime(Time);
}

void TKNetworkCommander::HandleConnected(void*, const TKVariant& Value) {
    if (Connected) return;
    Connected = true;
    LogAt(cmnllConnection, cmlMessage, "connected to " + Value.AsString());
}

void TKNetworkCommander::HandleDisconnected(void*, const TKVariant& Value) {
    if (!Connected) return;
    Connected = false;
    LogAt(cmnllConnection, cmlMessage, "disconnected from " + Value.AsString());
}

void TKNetworkCommander::HandleNetworkSync(void*, const TKVariant&) {
    BeforeFlush();
    if (Network) Network->Flush();
}

}  // namespace zarn
