#include "nodes/devices/SerialDeviceNode.h"

#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"

namespace zarn {

TKEnumSubType* GEnumBaudRate = nullptr;
TKEnumSubType* GEnumDataBits = nullptr;
TKEnumSubType* GEnumStopBits = nullptr;
TKEnumSubType* GEnumParity = nullptr;
TKEnumSubType* GEnumHardwareHandshaking = nullptr;
TKEnumSubType* GEnumSoftwareHandshaking = nullptr;

void InitSerialPortEnums() {
    if (GEnumBaudRate) return;
    GEnumBaudRate = TKEnumSubType::CreateFromTypeInfo<TComPortBaudRate>("BaudRate", br115200);
    GEnumDataBits = TKEnumSubType::CreateFromTypeInfo<TComPortDataBits>("DataBits", db8Bits);
    GEnumStopBits = TKEnumSubType::CreateFromTypeInfo<TComPortStopBits>("StopBits", sb1Bits);
    GEnumParity = TKEnumSubType::CreateFromTypeInfo<TComPortParity>("Parity", ptNone);
    GEnumHardwareHandshaking =
        TKEnumSubType::CreateFromTypeInfo<TComPortHwHandshaking>("HardwareHandshaking", hhNone);
    GEnumSoftwareHandshaking =
        TKEnumSubType::CreateFromTypeInfo<TComPortSwHandshaking>("SoftwareHandshaking", shNone);
}

void FinalizeSerialPortEnums() {
    FreeRegisteredEnum(GEnumSoftwareHandshaking);
    FreeRegisteredEnum(GEnumHardwareHandshaking);
    FreeRegisteredEnum(GEnumParity);
    FreeRegisteredEnum(GEnumStopBits);
    FreeRegisteredEnum(GEnumDataBits);
    FreeRegisteredEnum(GEnumBaudRate);
}

// ---------------------------------------------------------------------------
// TKSerialPortNode

TKSerialPortNode::TKSerialPortNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    EnabledPin = TKDiffValuePin::New(this, "Enabled", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle,
                                     KBasePinOrder);
    ComPortPin =
        TKEnumPin::New(this, "ComPort", TKPinMethod(), cmpdInput, GEnumComPorts, cmpsmSingle, KBasePinOrder);
    IsConnectedPin = TKValuePin::New(this, "IsConnected", TKPinMethod(), cmpdOutput, GValueBoolean, cmpsmSingle,
                                     KBasePinOrder);
    SetPrepareGraphHandler(ZK_METHOD(this, TKSerialPortNode, PrepareGraph));
}

void TKSerialPortNode::AfterConstruction() {
    TKNode::AfterConstruction();
    KeepOutputCountsOfEmptyNode(*this);
}

void TKSerialPortNode::Destroy() {
    if (IsPortOpen()) SetEnabled(false);
    TKNode::Destroy();
}

void TKSerialPortNode::SetEnabled(bool Value) {
    if (Value) {
        OpenPort(ComPortPin->GetValidOrd(0));
        if (IsPortOpen()) AfterOpen();
    } else {
        if (IsPortOpen()) BeforeClose();
        if (IsPortOpen()) ClosePort();
    }
}

void TKSerialPortNode::PrepareGraph(void*, const TKVariant&) {
    EnabledPin->Update(true);
    ComPortPin->Update(true);
    // An empty spread on either input freezes the node for the frame.
    if (EnabledPin->SliceCount == 0 || ComPortPin->SliceCount == 0) return;
    if (EnabledPin->IsSliceChanged(0) || ComPortPin->IsSliceChanged(0))
        SetEnabled(EnabledPin->GetValue(0) >= 0.5);
    const bool open = IsPortOpen();
    const double connected = open ? 1 : 0;
    const bool changed = IsConnectedPin->GetValue(0) != connected;
    IsConnectedPin->SetValue(0, connected);
    IsConnectedPin->SetEvaluated(changed);
    if (open) {
        PollPort();
        ProcessFrame();
    }
}

// ---------------------------------------------------------------------------
// TKSerialDeviceNode

TKSerialDeviceNode::TKSerialDeviceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSerialPortNode(Class, ParentPatch, NodeId), Driver(new TKComPortDriver()) {
    // The frame thread writes and polls the port: a device that stops
    // reading must not hold it.
    Driver->UseSendQueue(GetNodeInfo().Name);
}

void TKSerialDeviceNode::Destroy() {
    TKSerialPortNode::Destroy();
    delete Driver;
    Driver = nullptr;
}

void TKSerialDeviceNode::OpenPort(std::int32_t Port) {
    Driver->Close();
    Driver->SetPort(static_cast<TComPortNumber>(Port < pnCOM1 || Port > pnCOM32 ? pnCOM1 : Port));
    Driver->SetOnReceive(
        [](void* Receiver, TKComPortDriver* Sender, const std::uint8_t* Buffer, std::int32_t Count) {
            static_cast<TKSerialDeviceNode*>(Receiver)->PortReceive(Sender, Buffer, Count);
        },
        this);
    ConfigurePort();
    Driver->Open();
}

void TKSerialDeviceNode::ClosePort() { Driver->Close(); }

void TKSerialDeviceNode::PollPort() { Driver->Poll(); }

bool TKSerialDeviceNode::IsPortOpen() { return Driver && Driver->IsOpen(); }

void TKSerialDeviceNode::PortReceive(TKComPortDriver*, const std::uint8_t* Buffer, std::int32_t Count) {
    for (std::int32_t i = 0; i < Count; ++i) ReceiveByte(Buffer[i]);
}

}  // namespace zarn
