#include "nodes/devices/MidiOutputNodes.h"

#include <algorithm>

#include "core/pins/PinChanges.h"
#include "core/types/PredefinedValueTypes.h"

namespace zarn {

namespace {

constexpr std::uint8_t KController = 0xB0;
constexpr std::uint8_t KChannelVolume = 7;

std::uint8_t LowByte(const TKValuePin* Pin, std::int32_t Slice) {
    return static_cast<std::uint8_t>(Pin->GetIntegerMin0(Slice) & 0xFF);
}

}  // namespace

// ---------------------------------------------------------------------------
// Output base

TKMidiOutputDeviceNode::TKMidiOutputDeviceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    SetPrepareGraphHandler(ZK_METHOD(this, TKMidiOutputDeviceNode, Frame));
}

void TKMidiOutputDeviceNode::CreateDevicePins() {
    EnabledPin = TKDiffValuePin::New(this, "Enabled", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle,
                                     TKMidiSubscription::KListedLast);
    PortPin = TKEnumPin::New(this, "Midi Output Port", TKPinMethod(), cmpdInput, GEnumMidiOutputPorts, cmpsmSingle,
                             TKMidiSubscription::KListedLast);
}

void TKMidiOutputDeviceNode::Release() {
    if (Enabled && GMidiOutputPorts) GMidiOutputPorts->RemoveUser(DeviceIndex);
    Enabled = false;
}

void TKMidiOutputDeviceNode::Destroy() {
    const bool was = Enabled;
    Release();
    if (was && GMidiOutputPorts) {
        try {
            GMidiOutputPorts->UpdateOpenPorts();
        } catch (const EKError& e) {
            LogWarning(e.what());
        }
    }
    TKNode::Destroy();
}

void TKMidiOutputDeviceNode::PrepareGraph() {
    UpdateAllInputs();
    if (!FirstSliceChanged(EnabledPin) && !FirstSliceChanged(PortPin)) return;
    Release();
    DeviceIndex = PortPin->SliceCount > 0 ? PortPin->GetValidOrd(0) : -1;
    Enabled = EnabledPin->SliceCount > 0 && EnabledPin->GetBoolean(0);
    if (!Enabled || !GMidiOutputPorts) return;
    if (DeviceIndex < 0 || DeviceIndex >= GMidiOutputPorts->Count)
        LogWarningFmt("there is no Midi Output Port %d to send to (%d found at start-up)", DeviceIndex,
                      GMidiOutputPorts->Count);
    GMidiOutputPorts->AddUser(DeviceIndex);
    GMidiOutputPorts->UpdateOpenPorts();
}

// ---------------------------------------------------------------------------
// MidiShortOutput

void TKMidiShortOutputNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Sends a short midi message");
    Info.Bugs = "not spreadable yet";
}

TKMidiShortOutputNode::TKMidiShortOutputNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKMidiOutputDeviceNode(Class, ParentPatch, NodeId) {
    DoSendPin = TKDiffValuePin::New(this, "Do Send", TKPinMethod(), cmpdInput, GValueBang);
    MessagePin = TKValuePin::New(this, "Message", TKPinMethod(), cmpdInput, GValueInteger0To255);
    Data1Pin = TKValuePin::New(this, "Data1", TKPinMethod(), cmpdInput, GValueInteger0To255);
    Data2Pin = TKValuePin::New(this, "Data2", TKPinMethod(), cmpdInput, GValueInteger0To255);
    CreateDevicePins();
}

void TKMidiShortOutputNode::PrepareGraph() {
    TKMidiOutputDeviceNode::PrepareGraph();
    const std::int32_t count = GetSliceCount();
    for (std::int32_t i = 0; i < count; ++i)
        if (DoSendPin->GetBoolean(i)) SendSlice(i);
}

void TKMidiShortOutputNode::SendSlice(std::int32_t Slice) {
    if (!GMidiOutputPorts) return;
    GMidiOutputPorts->SendShort(DeviceIndex, LowByte(MessagePin, Slice), LowByte(Data1Pin, Slice),
                                LowByte(Data2Pin, Slice));
}

// ---------------------------------------------------------------------------
// Fader boxes

TKMidiFaderBoxNode::TKMidiFaderBoxNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKMidiInputDeviceNode(Class, ParentPatch, NodeId) {
    for (std::int32_t i = 0; i < KFaderCount; ++i)
        FaderPins[static_cast<std::size_t>(i)] =
            TKValuePin::New(this, "Fader" + std::to_string(i), ZK_PIN_METHOD(this, TKMidiFaderBoxNode, EvaluateFaders),
                            cmpdOutput, GValueReal, cmpsmSingle);
    Subscription.CreatePins(this, ZK_METHOD(this, TKMidiFaderBoxNode, Received));
    KeepOutputCountsOfEmptyNode(*this);
}

// The faders were written when the messages arrived.
void TKMidiFaderBoxNode::EvaluateFaders(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    OutputsRangeUpdated(From, To);
}

void TK8PortFaderMaster::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Set controller to factory preset F1", "Peavey FaderMaster");
}

TK8PortFaderMaster::TK8PortFaderMaster(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKMidiFaderBoxNode(Class, ParentPatch, NodeId) {
    SetDescription("8PortFaderMaster");
}

void TK8PortFaderMaster::HandleMidiEvent(const TKMidiEvent& Event) {
    if ((Event.MidiMessage & 0xF0) != KController || Event.Data1 != KChannelVolume) return;
    SetFader((Event.MidiMessage & 0x0F) % KFaderCount, std::clamp((Event.Data2 & 127) / 120.0, 0.0, 1.0));
}

void TKCMMotorMixNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "controller node for the CM MotorMix", "CM MotorMix");
}

TKCMMotorMixNode::TKCMMotorMixNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKMidiFaderBoxNode(Class, ParentPatch, NodeId) {
    SetDescription("CMMotorMix");
}

void TKCMMotorMixNode::HandleMidiEvent(const TKMidiEvent& Event) {
    if ((Event.MidiMessage & 0xF0) != KController) return;
    const std::int32_t number = Event.Data1 & 127;
    const std::int32_t value = Event.Data2 & 127;
    if (number < KFaderCount) {
        High[static_cast<std::size_t>(number)] = value * 128;
    } else if (number >= 32 && number < 32 + KFaderCount) {
        const std::int32_t fader = number - 32;
        SetFader(fader, (High[static_cast<std::size_t>(fader)] + value) / 16383.0);
    }
}

}  // namespace zarn
