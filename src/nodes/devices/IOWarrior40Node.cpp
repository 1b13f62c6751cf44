#include "nodes/devices/IOWarrior40Node.h"

#include <algorithm>

#include "core/node/Globals.h"
#include "core/runtime/Log.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"

namespace zarn {

namespace {

TKHidDeviceController* HidDevices() { return GGlobals ? GGlobals->HidDeviceController : nullptr; }

KMethod DeviceChangeMethod(TKIOWarrior40Node* Node) {
    return KMethod::Of<&TKIOWarrior40Node::DeviceChange>(Node, "TKIOWarrior40Node.DeviceChange");
}

// An IO-Warrior 40's I/O interface, with the serial number asked for (empty: any).
bool MatchIOWarrior40(void* Data, TKHidDevice& Device) {
    const auto& serial = *static_cast<const std::string*>(Data);
    const TKHidDeviceInfo& info = Device.GetInfo();
    return info.VendorID == TKIOWarrior40Node::KVendorId && info.ProductID == TKIOWarrior40Node::KProductId &&
           info.InputReportLength == TKIOWarrior40Node::KReportLength &&
           (serial.empty() || info.SerialNumber == serial);
}

void BoardLog(TKLogSeverity Severity, const std::string& Text) {
    EnsureLog();
    GLog->Add(Text, Severity);
}

}  // namespace

void TKIOWarrior40Node::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "connects io warrior 40 to zarn", "IOWarrior40");
    Info.Credits = "written for an installation driven by an IO-Warrior board";
}

TKIOWarrior40Node::TKIOWarrior40Node(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    TKStringTypeLib* strings = StringTypeLib();
    InPin = TKValuePin::New(this, "In", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmNode);
    OutPin = TKValuePin::New(this, "Out", ZK_PIN_METHOD(this, TKIOWarrior40Node, Evaluate), cmpdOutput,
                             GValueIntegerMin0, cmpsmManual);
    OutPin->SetManualSliceCount(KLines);
    ReassignPin = TKValuePin::New(this, "Do Reassign", TKPinMethod(), cmpdInput, GValueBang, cmpsmSingle);
    ReassignPin->SetEntryVisibility(0, 2);
    SerialInPin = TKStringPin::New(this, "Serial Number", TKPinMethod(), cmpdInput, strings->Multiline, cmpsmSingle);
    SerialInPin->SetEntryVisibility(0, 2);
    SerialOutPin = TKStringPin::New(this, "Serial Number", TKPinMethod(), cmpdOutput, strings->Multiline, cmpsmSingle);
    ConnectedPin = TKValuePin::New(this, "connected", TKPinMethod(), cmpdOutput, GValueBoolean, cmpsmSingle);
    BytesWrittenPin = TKValuePin::New(this, "bytes written", TKPinMethod(), cmpdOutput, GValueIntegerMin0, cmpsmSingle);
    BytesReadPin = TKValuePin::New(this, "bytes read", TKPinMethod(), cmpdOutput, GValueIntegerMin0, cmpsmSingle);
    SetPrepareGraphHandler(ZK_METHOD(this, TKIOWarrior40Node, PrepareGraph));

    if (TKHidDeviceController* hid = HidDevices()) {
        hid->OnDeviceChange.Subscribe(DeviceChangeMethod(this));
        FSubscribed = true;
    }
    Assign();
    ShowConnected();
    KeepOutputCountsOfEmptyNode(*this);
}

void TKIOWarrior40Node::Destroy() {
    if (TKHidDeviceController* hid = HidDevices(); hid && FSubscribed) hid->OnDeviceChange.Unsubscribe(DeviceChangeMethod(this));
    FSubscribed = false;
    Release();
    TKNode::Destroy();
}

void TKIOWarrior40Node::Release() {
    if (!HidDevice) return;
    TKHidDevice* device = HidDevice;
    HidDevice = nullptr;
    device->FlushQueues();
    if (TKHidDeviceController* hid = HidDevices()) hid->Controller->CheckIn(device);
}

void TKIOWarrior40Node::ShowConnected() {
    ConnectedPin->SetValue(0, Plugged ? 1 : 0);
    ConnectedPin->SetEvaluated(true);
}

void TKIOWarrior40Node::Assign() {
    Release();
    TKHidDeviceController* hid = HidDevices();
    std::string serial = SerialInPin->SliceCount > 0 ? SerialInPin->GetString(0) : std::string();
    TKHidDevice* device = hid ? hid->Controller->CheckOutByCallback(&MatchIOWarrior40, &serial) : nullptr;
    if (!device) {
        if (!serial.empty())
            BoardLog(cmlError, "IOWarrior with a SerialNumber( " + serial + " )  - could not be found");
        else
            BoardLog(cmlError, "IOWarrior could not be assigned");
        Plugged = false;
        return;
    }
    HidDevice = device;
    device->SetHandler(this);
    Plugged = device->IsPluggedIn();
    SerialText = device->GetInfo().SerialNumber;
    SerialOutPin->SetString(0, SerialText);
    SerialOutPin->SetEvaluated(true);
    BoardLog(cmlMessage, "IOWarrior ( " + SerialText + " )  - assigned");
}

void TKIOWarrior40Node::DeviceChange(void*, const TKVariant&) {
    if (HidDevice) {
        Plugged = HidDevice->IsPluggedIn();
        if (!Plugged) Release();
    }
    if (!HidDevice) Assign();
    ShowConnected();
}

void TKIOWarrior40Node::PrepareGraph(void*, const TKVariant&) { UpdateAllOutputs(); }

void TKIOWarrior40Node::Evaluate(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    UpdateAllInputs();
    if (ReassignPin->SliceCount > 0 && ReassignPin->GetValue(0) == 1) Assign();
    if (!HidDevice) return;
    HidDevice->FlushQueues();
    WriteReport.fill(0);
    if (InPin->SliceCount > 0)
        for (std::int32_t line = 0; line < KLines; ++line)
            if (InPin->GetBoolean(line))
                WriteReport[static_cast<std::size_t>(1 + line / 8)] |= static_cast<std::uint8_t>(1u << (line % 8));
    const std::int32_t written = HidDevice->WriteReport(WriteReport.data(), KReportLength);
    BytesWrittenPin->SetValue(0, std::max(written, 0));
    MarkOutputsChanged();
}

void TKIOWarrior40Node::HidData(TKHidDevice&, const std::uint8_t* Data, std::int32_t Length) {
    if (!HidDevice) return;
    const std::int32_t count = std::clamp(Length, 0, KReportLength);
    if (count > 0) {
        std::copy(Data, Data + count, ReadReport.begin());
        for (std::int32_t line = 0; line < KLines; ++line)
            OutPin->SetValue(line, (ReadReport[static_cast<std::size_t>(1 + line / 8)] >> (line % 8)) & 1);
    } else {
        BoardLog(cmlError, "IOWarrior ( " + SerialText + " )  - could not read data");
    }
    BytesReadPin->SetValue(0, count);
}

void TKIOWarrior40Node::HidReadError(TKHidDevice&, std::int32_t Code) {
    BoardLog(cmlError, "IOWarrior ( " + SerialText + " )  - Error occured reading Data; errorcode: " +
                           std::to_string(Code));
}

void TKIOWarrior40Node::HidUnplug(TKHidDevice&) {
    BoardLog(cmlMessage, "IOWarrior ( " + SerialText + " )  - was unplugged");
    Plugged = false;
    ShowConnected();
}

}  // namespace zarn
