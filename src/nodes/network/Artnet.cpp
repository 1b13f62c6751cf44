#include "nodes/network/Artnet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/runtime/Clock.h"
#include "core/runtime/Log.h"
#include "core/types/PredefinedValueTypes.h"
#include "platform/net/Addresses.h"

namespace zarn {

TKArtnetDecoder* GArtnetDecoder = nullptr;

namespace artnet {

namespace {

constexpr char KId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};

void PutHeader(std::string& Packet, std::uint16_t OpCode) {
    std::memcpy(Packet.data(), KId, sizeof KId);
    Packet[8] = static_cast<char>(OpCode & 0xFF);
    Packet[9] = static_cast<char>(OpCode >> 8);
}

// Text into a fixed field: at most Size - 1 bytes, then zeros.
void PutText(std::string& Packet, std::size_t Offset, std::size_t Size, std::string_view Text) {
    const std::size_t n = std::min(Text.size(), Size - 1);
    std::memcpy(Packet.data() + Offset, Text.data(), n);
}

}  // namespace

std::int32_t Wrap16(std::int32_t Id) { return ((Id % 16) + 16) % 16; }

std::string BuildDmx(std::uint8_t SubUni, const std::uint8_t (&Values)[KChannels]) {
    std::string packet(KDmxSize, '\0');
    PutHeader(packet, KOpDmx);
    packet[11] = 14;  // protocol version 0, 14
    packet[14] = static_cast<char>(SubUni);
    packet[16] = 2;  // 512, most significant byte first
    packet[17] = 0;
    std::memcpy(packet.data() + 18, Values, KChannels);
    return packet;
}

std::string BuildPollReply(const TKNodeAnnouncement& Node) {
    std::string packet(KPollReplySize, '\0');
    PutHeader(packet, KOpPollReply);
    const auto address = static_cast<char>(Node.Subnet * 16 + Node.Universe);
    packet[10] = 2;
    packet[11] = 0;
    packet[12] = address;
    packet[13] = static_cast<char>(Node.NodeIndex);
    packet[14] = 0x36;  // port 6454, least significant byte first
    packet[15] = 0x19;
    packet[16] = 1;
    packet[17] = 2;
    packet[19] = static_cast<char>(Node.Subnet);
    packet[21] = static_cast<char>(0xFF);
    PutText(packet, 26, 18, std::string(Node.Sender ? "<- ZARN@" : "-> ZARN@") + Node.LocalAddress);
    // The long name fills its 64 bytes; it is zero-terminated when shorter.
    std::memcpy(packet.data() + 44, Node.LongName.data(), std::min<std::size_t>(Node.LongName.size(), 64));
    PutText(packet, 108, 64, "#0001 [0000] everything you know is wrong");
    packet[173] = 1;
    packet[174] = static_cast<char>(Node.Sender ? 0x40 : 0x80);
    packet[178] = static_cast<char>(0x80);
    packet[Node.Sender ? 186 : 190] = address;
    packet[195] = 0x55;
    packet[196] = static_cast<char>(0xB0);
    return packet;
}

}  // namespace artnet

// ---------------------------------------------------------------------------
// The shared decoder

TKArtnetUniverses::TKArtnetUniverses(double Now) { FReceiveTimes.fill(Now); }

void TKArtnetUniverses::Receive(std::string_view Datagram) {
    if (Datagram.size() < 10 || std::memcmp(Datagram.data(), "Art-Net", 8) != 0) return;
    const auto opCode = static_cast<std::uint16_t>(static_cast<unsigned char>(Datagram[8]) |
                                                   (static_cast<unsigned char>(Datagram[9]) << 8));
    if (opCode == artnet::KOpPoll) {
        PollPending.store(true);
        return;
    }
    if (opCode != artnet::KOpDmx || Datagram.size() < 18) return;
    const auto row = static_cast<unsigned char>(Datagram[14]);
    const std::size_t count = std::min<std::size_t>(Datagram.size() - 18, artnet::KChannels);
    std::lock_guard<std::mutex> lock(FLock);
    std::memcpy(FRows[row].data(), Datagram.data() + 18, count);
    FReceived[row] = true;
}

void TKArtnetUniverses::Stamp(double Now) {
    std::lock_guard<std::mutex> lock(FLock);
    for (std::size_t row = 0; row < FReceived.size(); ++row)
        if (FReceived[row]) {
            FReceived[row] = false;
            FReceiveTimes[row] = Now;
        }
}

void TKArtnetUniverses::ReadRow(std::int32_t Row, double* Out, double& ReceiveTime) {
    std::lock_guard<std::mutex> lock(FLock);
    const auto& row = FRows[static_cast<std::size_t>(Row)];
    for (std::int32_t i = 0; i < artnet::KChannels; ++i) Out[i] = row[static_cast<std::size_t>(i)] / 255.0;
    ReceiveTime = FReceiveTimes[static_cast<std::size_t>(Row)];
}

TKArtnetDecoder::TKArtnetDecoder()
    : Universes(GClock ? GClock->Time : 0), FListener(std::make_unique<TKUDPServer>(artnet::KPort, true)) {
    FSender.SetPort(artnet::KPort);
}

TKArtnetDecoder::~TKArtnetDecoder() = default;

void TKArtnetDecoder::Step() {
    const std::int64_t frame = GClock ? GClock->FrameCount : 0;
    if (frame == FSteppedFrame) return;
    FSteppedFrame = frame;
    DrainQueue(FListener->Queue, KDrainBudget, [this](const void* Block, std::int32_t Length, std::uint64_t) {
        Universes.Receive(std::string_view(static_cast<const char*>(Block), static_cast<std::size_t>(Length)));
        return true;
    });
    Universes.Stamp(GClock ? GClock->Time : 0);
    const TKDropBurst::TKChange change = FDrops.Update(FListener->Queue);
    if (change != TKDropBurst::TKChange::dcNone)
        ProgramLog().Warning("Art-Net listener: " + DropBurstText(change, FDrops, FListener->Queue, "datagrams"));
}

void TKArtnetDecoder::FirePoll() {
    if (Universes.PollPending.exchange(false)) OnPoll.Call(this);
}

void TKArtnetDecoder::Send(const std::string& Packet) {
    FSender.SendBuffer(Packet.data(), static_cast<std::int32_t>(Packet.size()));
}

TKArtnetDecoder* EnsureArtnetDecoder() {
    if (!GArtnetDecoder) GArtnetDecoder = new TKArtnetDecoder();
    return GArtnetDecoder;
}

void FreeArtnetDecoder() {
    delete GArtnetDecoder;
    GArtnetDecoder = nullptr;
}

// ---------------------------------------------------------------------------
// The nodes

TKArtnetNodeBase::TKArtnetNodeBase(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, bool Sender)
    : TKNode(Class, ParentPatch, NodeId), FSender(Sender) {
    TKArtnetDecoder* decoder = EnsureArtnetDecoder();
    NodeIndex = decoder->NextNodeIndex();
    decoder->OnPoll.Subscribe(ZK_METHOD(this, TKArtnetNodeBase, Reply));
    OnDescriptiveNameChanged.Subscribe(ZK_METHOD(this, TKArtnetNodeBase, NameChanged));
    // A new node announces itself in its first frame.
    decoder->RequestPoll();
}

void TKArtnetNodeBase::CreateIdPins() {
    const TKPinMethod changed = ZK_PIN_METHOD(this, TKArtnetNodeBase, IdsChanged);
    SubnetPin = TKValuePin::New(this, "SubnetID", changed, cmpdConfiguration, GValueIntegerMin0, cmpsmSingle);
    UniversePin = TKValuePin::New(this, "UniverseID", changed, cmpdConfiguration, GValueIntegerMin0, cmpsmSingle);
}

void TKArtnetNodeBase::Destroy() {
    if (GArtnetDecoder) GArtnetDecoder->OnPoll.Unsubscribe(ZK_METHOD(this, TKArtnetNodeBase, Reply));
    OnDescriptiveNameChanged.Unsubscribe(ZK_METHOD(this, TKArtnetNodeBase, NameChanged));
    TKNode::Destroy();
}

std::uint8_t TKArtnetNodeBase::SubUni() const {
    const std::int32_t subnet = SubnetPin->ReadCount() > 0 ? artnet::Wrap16(SubnetPin->GetInteger(0)) : 0;
    const std::int32_t universe = UniversePin->ReadCount() > 0 ? artnet::Wrap16(UniversePin->GetInteger(0)) : 0;
    return static_cast<std::uint8_t>(subnet * 16 + universe);
}

void TKArtnetNodeBase::Announce() {
    if (!GArtnetDecoder) return;
    GArtnetDecoder->Step();
    GArtnetDecoder->FirePoll();
}

void TKArtnetNodeBase::Reply(void*, const TKVariant&) {
    artnet::TKNodeAnnouncement node;
    node.LongName = DescriptiveName;
    GetLocalAddressText(node.LocalAddress);
    node.Sender = FSender;
    const std::uint8_t subUni = SubUni();
    node.Subnet = subUni / 16;
    node.Universe = subUni % 16;
    node.NodeIndex = NodeIndex;
    GArtnetDecoder->Send(artnet::BuildPollReply(node));
}

void TKArtnetNodeBase::IdsChanged(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    if (GArtnetDecoder) GArtnetDecoder->RequestPoll();
}

void TKArtnetNodeBase::NameChanged(void*, const TKVariant&) {
    if (GArtnetDecoder) GArtnetDecoder->RequestPoll();
}

void TKDMXArtnetSenderNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Sends a DMX universe to a remote device");
    Info.Warnings = "broadcasts Art-Net packets on UDP port 6454 from its first frame";
}

TKDMXArtnetSenderNode::TKDMXArtnetSenderNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKArtnetNodeBase(Class, ParentPatch, NodeId, true) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueNormalized, cmpsmManual);
    InputPin->SetManualSliceCount(artnet::KChannels);
    DoSendPin = TKDiffValuePin::New(this, "Do Send", TKPinMethod(), cmpdInput, GValueBang);
    CreateIdPins();
    SetPrepareGraphHandler(ZK_METHOD(this, TKDMXArtnetSenderNode, Frame));
}

void TKDMXArtnetSenderNode::Frame(void*, const TKVariant&) {
    Announce();
    DoSendPin->Update(true);
    if (DoSendPin->SliceCount == 0 || !DoSendPin->GetBoolean(0) || !GArtnetDecoder) return;
    InputPin->Update(true);
    std::uint8_t values[artnet::KChannels] = {};
    if (InputPin->ReadCount() > 0)
        for (std::int32_t i = 0; i < artnet::KChannels; ++i) {
            const double x = InputPin->GetValue(i) * 255;
            // Clamped to a byte, then rounded half up; NaN counts as 0.
            const double clamped = std::isnan(x) ? 0 : std::clamp(x, 0.0, 255.0);
            const double f = std::floor(clamped);
            values[i] = static_cast<std::uint8_t>(clamped - f >= 0.5 ? f + 1 : f);
        }
    GArtnetDecoder->Send(artnet::BuildDmx(SubUni(), values));
}

void TKDMXArtnetReceiverNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Receives a DMX universe from a remote device");
    Info.Warnings = "listens on UDP port 6454 and broadcasts Art-Net poll replies from its first frame";
}

TKDMXArtnetReceiverNode::TKDMXArtnetReceiverNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKArtnetNodeBase(Class, ParentPatch, NodeId, false) {
    CreateIdPins();
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKDMXArtnetReceiverNode, Evaluate);
    InputPin = TKValuePin::New(this, "Input", evaluate, cmpdOutput, GValueNormalized, cmpsmManual);
    InputPin->SetManualSliceCount(artnet::KChannels);
    TimeOutPin = TKValuePin::New(this, "TimeOut", evaluate, cmpdOutput, GValueTime, cmpsmSingle);
    SetPrepareGraphHandler(ZK_METHOD(this, TKDMXArtnetReceiverNode, Frame));
}

void TKDMXArtnetReceiverNode::Frame(void*, const TKVariant&) { Announce(); }

void TKDMXArtnetReceiverNode::Evaluate(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    double received = 0;
    if (GArtnetDecoder && InputPin->SliceCount == artnet::KChannels) {
        GArtnetDecoder->Step();
        GArtnetDecoder->Universes.ReadRow(SubUni(), InputPin->WriteData(), received);
        TimeOutPin->SetValue(0, (GClock ? GClock->Time : 0) - received);
    }
    InputPin->CallRangeUpdated(0, InputPin->SliceCount - 1, true);
    TimeOutPin->CallRangeUpdated(0, TimeOutPin->SliceCount - 1, true);
}

}  // namespace zarn
