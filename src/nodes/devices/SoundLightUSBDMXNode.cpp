#include "nodes/devices/SoundLightUSBDMXNode.h"

#include <algorithm>
#include <cmath>

#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"

namespace zarn {

std::uint8_t DmxChannelValue(double Value) {
    const double x = Value * 255;
    const double clamped = std::isnan(x) ? 0 : std::clamp(x, 0.0, 255.0);
    const double f = std::floor(clamped);
    return static_cast<std::uint8_t>(clamped - f >= 0.5 ? f + 1 : f);
}

void TKSoundLightUSBDMXDeviceNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Sends data to a DMX output", "SoundLight USBDMX");
}

TKSoundLightUSBDMXDeviceNode::TKSoundLightUSBDMXDeviceNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                           std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKSoundLightUSBDMXDeviceNode, Evaluate);
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueNormalized, cmpsmManual);
    InputPin->SetManualSliceCount(KDmxChannelCount);
    DoSendPin = TKDiffValuePin::New(this, "Do Send", TKPinMethod(), cmpdInput, GValueBang, cmpsmNode);
    InterfaceIdPin = TKValuePin::New(this, "InterfaceID", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmSingle);
    StatusPin = TKStringPin::New(this, "Status", evaluate, cmpdOutput, StringTypeLib()->Multiline, cmpsmSingle);
    ConnectedPin = TKValuePin::New(this, "Connected", evaluate, cmpdOutput, GValueBoolean, cmpsmSingle);
    Interface = std::make_unique<TKUSBDMXInterface>();
    SetPrepareGraphHandler(ZK_METHOD(this, TKSoundLightUSBDMXDeviceNode, Frame));
    KeepOutputCountsOfEmptyNode(*this);
}

void TKSoundLightUSBDMXDeviceNode::Destroy() {
    Interface.reset();
    TKNode::Destroy();
}

void TKSoundLightUSBDMXDeviceNode::SendFrame() {
    DoSendPin->Update(true);
    if (DoSendPin->SliceCount == 0 || !DoSendPin->GetBoolean(0)) return;
    InputPin->Update(true);
    InterfaceIdPin->Update(true);
    if (InterfaceIdPin->SliceCount > 0) Interface->SetInterfaceIndex(InterfaceIdPin->GetInteger(0));
    // The pin has 512 slices of its own: a shorter spread repeats over them.
    if (InputPin->ReadCount() > 0)
        for (std::int32_t i = 0; i < KDmxChannelCount; ++i)
            Interface->Channels[i] = DmxChannelValue(InputPin->GetValue(i));
    else
        Interface->Channels.fill(0);
    Interface->SendChannels();
}

void TKSoundLightUSBDMXDeviceNode::Evaluate(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    StatusPin->SetString(0, Interface->InterfaceText() + ": " + Interface->StatusText());
    ConnectedPin->SetBoolean(0, Interface->Opened);
    StatusPin->SetEvaluated(true);
    ConnectedPin->SetEvaluated(true);
}

}  // namespace zarn
