#include "nodes/devices/EloTouchNode.h"

#include "core/types/PredefinedValueTypes.h"

namespace zarn {

namespace {

constexpr std::uint8_t KLeadIn = 0x55;  // "U"
constexpr std::uint8_t KUntouch = 0x84;
constexpr std::uint8_t KEloStream = 0x82;  // finger down
constexpr std::int32_t KPacketSize = 10;

}  // namespace

void TKEloTouchNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Encapsulates a Touchscreen by ELO connected to the serial port", "ELOTouch");
}

TKEloTouchNode::TKEloTouchNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSerialDeviceNode(Class, ParentPatch, NodeId) {
    TKEloTouchNode::CreateDevicePins();
}

void TKEloTouchNode::CreateDevicePins() {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKEloTouchNode, Evaluate);
    XPin = TKValuePin::New(this, "X", evaluate, cmpdOutput, GValueNormalized, cmpsmSingle);
    YPin = TKValuePin::New(this, "Y", evaluate, cmpdOutput, GValueNormalized, cmpsmSingle);
    ZPin = TKValuePin::New(this, "Z", evaluate, cmpdOutput, GValueNormalized, cmpsmSingle);
    DownPin = TKValuePin::New(this, "Down", evaluate, cmpdOutput, GValueBoolean, cmpsmSingle);
}

void TKEloTouchNode::ConfigurePort() {
    Driver->SetBaudRate(br9600);
    Driver->SetDataBits(db8Bits);
    Driver->SetStopBits(sb1Bits);
    Driver->SetParity(ptNone);
    Driver->SetHwHandshaking(hhRTSCTS);
    Driver->SetSwHandshaking(shNone);
}

void TKEloTouchNode::ReceiveByte(std::uint8_t B) {
    if (B == KLeadIn) {
        Count = 0;
        Sum = 0;
    }
    if (Count < KPacketSize - 1) {
        Packet[Count] = B;
        Sum = static_cast<std::uint8_t>(Sum + B);
    }
    // Past the tenth byte the count stays put: nothing is decoded until the
    // next lead-in, however long the stream runs.
    if (Count > KPacketSize) return;
    ++Count;
    if (Count != KPacketSize) return;
    Valid = B == static_cast<std::uint8_t>(Sum + 0xAA);
    Sum = 0;
    if (!Valid) return;
    if (Packet[2] == KUntouch) Down = false;
    if (Packet[2] == KEloStream) Down = true;
    X = Packet[3] + 256 * Packet[4];
    Y = Packet[5] + 256 * Packet[6];
    Z = Packet[7];
}

void TKEloTouchNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    DownPin->SetValue(0, Down ? 1 : 0);
    XPin->SetValue(0, X / 4096.0);
    YPin->SetValue(0, Y / 4096.0);
    ZPin->SetValue(0, Z / 255.0);
    OutputsRangeUpdated(From, To);
}

}  // namespace zarn
