#include "nodes/devices/RS232Node.h"

#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"

namespace zarn {

// ---------------------------------------------------------------------------
// TKRS232PinGroup

TKRS232PinGroup::TKRS232PinGroup(TKBasicNode* Owner) {
    auto pin = [Owner](const char* Name, TKEnumSubType* Enum) {
        return TKEnumPin::New(Owner, Name, TKPinMethod(), cmpdInput, Enum, cmpsmSingle);
    };
    BaudRatePin = pin("Baud Rate", GEnumBaudRate);
    DataBitsPin = pin("Data Bits", GEnumDataBits);
    StopBitsPin = pin("Stop Bits", GEnumStopBits);
    ParityPin = pin("Parity", GEnumParity);
    SoftwareHandshakingPin = pin("Software Handshaking", GEnumSoftwareHandshaking);
    HardwareHandshakingPin = pin("Hardware Handshaking", GEnumHardwareHandshaking);
}

void TKRS232PinGroup::UpdatePins() {
    for (TKEnumPin* pin :
         {BaudRatePin, DataBitsPin, StopBitsPin, ParityPin, SoftwareHandshakingPin, HardwareHandshakingPin})
        pin->Update(true);
}

void TKRS232PinGroup::ApplyChanged(TKComPortDriver* Driver) {
    UpdatePins();
    // An empty spread leaves its setting as it is; an ordinal beyond the
    // entries reads as the enumeration's default.
    auto changed = [](TKEnumPin* Pin) { return Pin->SliceCount > 0 && Pin->IsSliceChanged(0); };
    auto ord = [](TKEnumPin* Pin) { return Pin->GetValidOrd(0); };
    if (changed(BaudRatePin)) Driver->SetBaudRate(static_cast<TComPortBaudRate>(ord(BaudRatePin)));
    if (changed(DataBitsPin)) Driver->SetDataBits(static_cast<TComPortDataBits>(ord(DataBitsPin)));
    if (changed(StopBitsPin)) Driver->SetStopBits(static_cast<TComPortStopBits>(ord(StopBitsPin)));
    if (changed(ParityPin)) Driver->SetParity(static_cast<TComPortParity>(ord(ParityPin)));
    if (changed(SoftwareHandshakingPin))
        Driver->SetSwHandshaking(static_cast<TComPortSwHandshaking>(ord(SoftwareHandshakingPin)));
    if (changed(HardwareHandshakingPin))
        Driver->SetHwHandshaking(static_cast<TComPortHwHandshaking>(ord(HardwareHandshakingPin)));
}

// ---------------------------------------------------------------------------
// RS232

void TKRS232Node::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Sends strings to a serial port");
    Info.Bugs = "ports are not spreadable";
}

TKRS232Node::TKRS232Node(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSerialDeviceNode(Class, ParentPatch, NodeId) {
    TKRS232Node::CreateDevicePins();
}

void TKRS232Node::CreateDevicePins() {
    TKStringSubType* stream = StringTypeLib()->Stream;
    InputPin = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, stream, cmpsmSingle);
    DoSendPin = TKValuePin::New(this, "Do Send", TKPinMethod(), cmpdInput, GValueBang, cmpsmSingle);
    Settings = new TKRS232PinGroup(this);
    OutputPin = TKStringPin::New(this, "Output", TKPinMethod(), cmpdOutput, stream, cmpsmSingle);
    OnDataPin = TKValuePin::New(this, "On Data", TKPinMethod(), cmpdOutput, GValueBang, cmpsmSingle);
}

void TKRS232Node::Destroy() {
    TKSerialDeviceNode::Destroy();
    delete Settings;
    Settings = nullptr;
}

void TKRS232Node::ConfigurePort() { Settings->ApplyChanged(Driver); }

void TKRS232Node::ReceiveByte(std::uint8_t B) { Received.push_back(static_cast<char>(B)); }

void TKRS232Node::PollPort() {
    TKSerialDeviceNode::PollPort();
    const bool arrived = !Received.empty();
    OnDataPin->SetValue(0, arrived ? 1 : 0);
    if (arrived) OutputPin->SetString(0, Received);
    OutputPin->SetEvaluated(arrived);
    OnDataPin->SetEvaluated(true);
    Received.clear();
}

void TKRS232Node::ProcessFrame() {
    Settings->ApplyChanged(Driver);
    DoSendPin->Update(true);
    InputPin->Update(true);
    if (DoSendPin->SliceCount > 0 && DoSendPin->GetValue(0) >= 0.5 && InputPin->SliceCount > 0)
        Driver->WriteString(InputPin->GetString(0));
}

}  // namespace zarn
