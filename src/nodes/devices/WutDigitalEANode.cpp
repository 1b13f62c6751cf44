#include "nodes/devices/WutDigitalEANode.h"

#include <algorithm>
#include <cmath>

#include "core/runtime/Clock.h"
#include "core/runtime/Log.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "core/types/ValueSubType.h"
#include "platform/net/TcpClient.h"
#include "utils/Format.h"

namespace zarn {

TKValueSubType* GValueWutPort = nullptr;

void InitWutDigitalEATypes() {
    if (GValueWutPort) return;
    GValueWutPort = TKValueSubType::CreateCopy(GValueIPPort, "");
    GValueWutPort->SetDefault(TKWutDigitalEA::KDefaultPort);
}

void FinalizeWutDigitalEATypes() {
    delete GValueWutPort;
    GValueWutPort = nullptr;
}

namespace {

constexpr std::uint16_t KSendModeCommand = 0x0010;
constexpr std::uint16_t KOutputsCommand = 0x0008;  // also the box's inputs frame
constexpr std::int32_t KLines = 12;

void WutLog(const std::string& Text) {
    EnsureLog();
    GLog->Message(Text);
}

double Now() { return GClock ? GClock->GetTime() : 0; }

}  // namespace

// ---------------------------------------------------------------------------
// TKWutDigitalEA

TKWutDigitalEA::TKWutDigitalEA() : LastReceive(Now()) {}

TKWutDigitalEA::~TKWutDigitalEA() {
    Connection = 0;
    SetEnabled(false);
    FRetired.reset();
}

void TKWutDigitalEA::Open() {
    FSocket = std::make_unique<TKTCPClient>();
    FSocket->OnConnected = [this] { Connected(); };
    FSocket->OnDisconnected = [this] { Lost(); };
    FSocket->SetHostAndPort(Address, Port);
    FPending.clear();
    Connection = 1;
    WutLog("TKWutDigitalEA Connecting");
    FSocket->SetWantConnected(true);
}

// Synchronous: the connection's thread has ended and none of its reports
// still waiting will reach this box.
void TKWutDigitalEA::Close() {
    FSocket.reset();
    FPending.clear();
}

void TKWutDigitalEA::SetEnabled(bool Value) {
    if (Value == Enabled) return;
    Enabled = Value;
    if (Value) {
        Open();
    } else {
        Close();
        Connection = 0;
    }
}

void TKWutDigitalEA::SetAddress(const std::string& Text) {
    if (Text == Address) return;
    const bool active = FSocket != nullptr;
    if (active) {
        WutLog("TKWutDigitalEA reconnecting");
        Close();
    }
    Address = Text;
    if (active) Open();
}

void TKWutDigitalEA::SetPort(std::int32_t Value) {
    if (Value == Port) return;
    const bool active = FSocket != nullptr;
    if (active) {
        WutLog("TKWutDigitalEA reconnecting");
        Close();
    }
    Port = Value;
    if (active) Open();
}

void TKWutDigitalEA::SetOutputs(std::uint16_t Value) {
    if (Value == Outputs) return;
    Outputs = Value;
    SendFrame(KOutputsCommand, 1, Outputs & 0x0FFF);
}

void TKWutDigitalEA::SendFrame(std::uint16_t Word2, std::uint16_t Word4, std::uint16_t Word5) {
    if (Connection != 2 || !FSocket) return;
    const std::uint16_t words[6] = {0, 0, Word2, KFrameSize, Word4, Word5};
    std::uint8_t bytes[KFrameSize];
    for (int i = 0; i < 6; ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(words[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    }
    FSocket->SendBuffer(bytes, KFrameSize);
}

void TKWutDigitalEA::Connected() {
    Connection = 2;
    WutLog("Connect");
    SendFrame(KSendModeCommand, InputMask, Interval);
    SendFrame(KOutputsCommand, 1, Outputs & 0x0FFF);
    WutLog("TKWutDigitalEA Send mode set");
}

// A failed attempt or a lost connection: logged, and the connection closed
// (no retries of its own: the watchdog dials again after the box's silence).
void TKWutDigitalEA::Lost() {
    const char* kind = Connection == 2 ? "Disconnect" : "Connect";
    WutLog(Format("TKWutDigitalEA Socket %s Error %d  %s:%d", kind, 0, Address, Port));
    // Called from the connection's own report: freed at the next frame.
    if (FSocket) FSocket->SetWantConnected(false);
    FRetired = std::move(FSocket);
    FPending.clear();
    Connection = 0;
}

void TKWutDigitalEA::Disconnect() {
    Connection = 0;
    WutLog("TKWutDigitalEA Disconnect");
    Close();
}

void TKWutDigitalEA::HandleFrame(const std::uint8_t* Bytes) {
    for (int i = 0; i < 6; ++i)
        ReceiveWords[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(Bytes[2 * i] | (Bytes[2 * i + 1] << 8));
    if (ReceiveWords[2] == KOutputsCommand) {
        Inputs = ReceiveWords[5];
        return;
    }
    std::string text = "TKWutDigitalEA unrecognized data received: ";
    for (std::uint16_t w : ReceiveWords) text += Format("%x ", static_cast<std::int32_t>(w));
    WutLog(text);
}

void TKWutDigitalEA::ReceiveData() {
    FRetired.reset();
    if (!FSocket) return;
    bool received = false;
    DrainQueue(FSocket->Queue, KDrainBudget, [&](const void* Block, std::int32_t Length, std::uint64_t) {
        FPending.append(static_cast<const char*>(Block), static_cast<std::size_t>(std::max(Length, 0)));
        received = true;
        return true;
    });
    if (!received) return;
    LastReceive = Now();
    // A stream carries frames in pieces of any size: whole frames only.
    std::size_t pos = 0;
    for (; FPending.size() - pos >= KFrameSize; pos += KFrameSize)
        HandleFrame(reinterpret_cast<const std::uint8_t*>(FPending.data() + pos));
    FPending.erase(0, pos);
}

void TKWutDigitalEA::Watchdog() {
    const double now = Now();
    if (!(now - LastReceive > 2.0 * Interval / 10)) return;
    LastReceive = now;
    if (Connection != 0) {
        WutLog("TKWutDigitalEA interface timeout - disconnecting");
        Disconnect();
    }
    if (Enabled && Connection == 0) {
        WutLog("TKWutDigitalEA interface timeout - reconnecting");
        Close();
        Open();
    }
}

// ---------------------------------------------------------------------------
// The node

void TKWutDigitalEANode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Encapsulates a 12port Wiesemann+Theis Digital-EA connected to the network",
                      "Wiesemann+Theis Digital-EA");
}

TKWutDigitalEANode::TKWutDigitalEANode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId), Box(std::make_unique<TKWutDigitalEA>()) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKWutDigitalEANode, Evaluate);
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmManual);
    InputPin->SetManualSliceCount(KLines);
    EnabledPin = TKDiffValuePin::New(this, "Enabled", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    AddressPin = TKStringPin::New(this, "IP Address", TKPinMethod(), cmpdInput, StringTypeLib()->IPAddress, cmpsmSingle);
    PortPin = TKDiffValuePin::New(this, "TCP Port", TKPinMethod(), cmpdInput, GValueWutPort, cmpsmSingle);
    OutputPin = TKValuePin::New(this, "Output", evaluate, cmpdOutput, GValueBoolean, cmpsmManual);
    OutputPin->SetManualSliceCount(KLines);
    ConnectedPin = TKValuePin::New(this, "Connected", evaluate, cmpdOutput, GValueBoolean, cmpsmSingle);
    SetPrepareGraphHandler(ZK_METHOD(this, TKWutDigitalEANode, PrepareGraph));
    KeepOutputCountsOfEmptyNode(*this);
}

void TKWutDigitalEANode::Destroy() {
    Box.reset();
    TKNode::Destroy();
}

void TKWutDigitalEANode::PrepareGraph(void*, const TKVariant&) {
    EnabledPin->Update(true);
    AddressPin->Update(true);
    PortPin->Update(true);
    InputPin->Update(true);
    // The address first, so that enabling dials the box the pins name and
    // never the factory address before it.
    if (AddressPin->SliceCount > 0) Box->SetAddress(AddressPin->GetString(0));
    if (PortPin->SliceCount > 0) {
        const double port = std::clamp(PortPin->GetValue(0), 0.0, 65535.0);
        const double f = std::floor(port);
        // NaN reads as port 0, which dials nothing.
        Box->SetPort(std::isnan(port) ? 0 : static_cast<std::int32_t>(port - f >= 0.5 ? f + 1 : f));
    }
    Box->SetEnabled(EnabledPin->SliceCount > 0 && EnabledPin->GetBoolean(0));
    Box->ReceiveData();
    Box->Watchdog();
    std::uint16_t outputs = 0;
    if (InputPin->SliceCount > 0)
        for (std::int32_t i = 0; i < KLines; ++i)
            if (InputPin->GetBoolean(i)) outputs = static_cast<std::uint16_t>(outputs | (1u << i));
    Box->SetOutputs(outputs);
}

void TKWutDigitalEANode::Evaluate(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    for (std::int32_t i = 0; i < KLines; ++i) OutputPin->SetValue(i, (Box->Inputs >> i) & 1);
    OutputPin->SetEvaluated(true);
    ConnectedPin->SetValue(0, Box->IsConnected() ? 1 : 0);
    ConnectedPin->SetEvaluated(true);
}

}  // namespace zarn
