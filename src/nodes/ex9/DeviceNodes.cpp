#include "nodes/ex9/DeviceNodes.h"

#include <algorithm>

#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/ex9/Ex9Base.h"

namespace zarn {

using namespace ex9;

TKEnumSubType* GEnumDeviceTypes = nullptr;
TKEnumSubType* GEnumVertexProcessingModes = nullptr;

namespace {

constexpr DWORD KVertexProcessingFlags[] = {
    D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE,  // "Pure Device"
    D3DCREATE_HARDWARE_VERTEXPROCESSING,                         // "Hardware"
    D3DCREATE_SOFTWARE_VERTEXPROCESSING,                         // "Software"
};

}  // namespace

// ---------------------------------------------------------------------------
// Both nodes

TKex9AbstractDeviceNode::TKex9AbstractDeviceNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                 std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    const TKPinMethod changed = ZK_PIN_METHOD(this, TKex9AbstractDeviceNode, SettingsChanged);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKex9AbstractDeviceNode, EvaluateOutputs);
    DeviceTypePin =
        TKEnumPin::New(this, "Device Type", changed, cmpdConfiguration, GEnumDeviceTypes, cmpsmNode);
    VertexProcessingPin = TKEnumPin::New(this, "Vertex Processing Mode", changed, cmpdConfiguration,
                                         GEnumVertexProcessingModes, cmpsmNode);
    PreserveDoublePrecisionPin = TKValuePin::New(this, "Preserve Double Precision", changed,
                                                 cmpdConfiguration, GValueBooleanTrue, cmpsmSingle);
    MultithreadedPin =
        TKValuePin::New(this, "Multithreaded", changed, cmpdConfiguration, GValueBooleanTrue, cmpsmSingle);
    StatusPin = TKStringPin::New(this, "Status", evaluate, cmpdOutput, StringTypeLib()->Multiline, cmpsmNode);
    CapsPin = TKStringPin::New(this, "Caps", evaluate, cmpdOutput, StringTypeLib()->Multiline, cmpsmNode);
}

void TKex9AbstractDeviceNode::AfterConstruction() {
    TKNode::AfterConstruction();
    ApplySettings();
}

std::int32_t TKex9AbstractDeviceNode::CalcSliceCount() { return DeviceCount(); }

void TKex9AbstractDeviceNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    // The device count may have changed since the node counted its slices.
    const std::int32_t last =
        std::min({To, DeviceCount() - 1, StatusPin->SliceCount - 1, CapsPin->SliceCount - 1});
    for (std::int32_t i = From; i <= last; ++i) {
        TKex9Device* device = DeviceAt(i);
        StatusPin->SetString(i, device->GetStatusText());
        CapsPin->SetString(i, device->CapsText);
    }
    OutputsRangeUpdated(From, To);
}

void TKex9AbstractDeviceNode::SettingsChanged(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    ApplySettings();
}

DWORD TKex9AbstractDeviceNode::BehaviorFlagsOfSlice(std::int32_t Slice) const {
    const std::int32_t mode =
        VertexProcessingPin->SliceCount > 0 ? VertexProcessingPin->GetValidOrd(Slice) : 0;
    DWORD flags = KVertexProcessingFlags[mode >= 0 && mode < 3 ? mode : 0];
    if (PreserveDoublePrecisionPin->SliceCount > 0 && PreserveDoublePrecisionPin->GetBoolean(0))
        flags |= D3DCREATE_FPU_PRESERVE;
    if (MultithreadedPin->SliceCount > 0 && MultithreadedPin->GetBoolean(0)) flags |= D3DCREATE_MULTITHREADED;
    return flags;
}

D3DDEVTYPE TKex9AbstractDeviceNode::DeviceTypeOfSlice(std::int32_t Slice) const {
    const std::int32_t type = DeviceTypePin->SliceCount > 0 ? DeviceTypePin->GetValidOrd(Slice) : 0;
    return static_cast<D3DDEVTYPE>(std::max(type, 0) + 1);
}

// ---------------------------------------------------------------------------
// Device (EX9 Manual)

void TKex9ManualDeviceNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Allows you to create additional Direct3D Devices manually", "Manual");
}

TKex9ManualDeviceNode::TKex9ManualDeviceNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                             std::int32_t NodeId)
    : TKex9AbstractDeviceNode(Class, ParentPatch, NodeId) {
    AdapterPin =
        TKValuePin::New(this, "Adapter", ZK_PIN_METHOD(this, TKex9AbstractDeviceNode, SettingsChanged),
                        cmpdConfiguration, GValueIntegerMin0, cmpsmNode, -100000);
}

void TKex9ManualDeviceNode::Destroy() {
    while (Gex9Base && Gex9Base->Direct3D && Gex9Base->ManualDeviceCount() > 0)
        Gex9Base->RemoveLastManualDevice();
    TKex9AbstractDeviceNode::Destroy();
}

void TKex9ManualDeviceNode::ApplySettings() {
    if (!Gex9Base || !Gex9Base->Direct3D) return;
    const std::int32_t n =
        std::max({AdapterPin->SliceCount, DeviceTypePin->SliceCount, VertexProcessingPin->SliceCount});
    while (Gex9Base->ManualDeviceCount() < n) Gex9Base->AddManualDevice();
    while (Gex9Base->ManualDeviceCount() > n) Gex9Base->RemoveLastManualDevice();
    for (std::int32_t j = 0; j < n && j < Gex9Base->ManualDeviceCount(); ++j) {
        TKex9Device* device = Gex9Base->GetManualDevice(j);
        const UINT adapter =
            AdapterPin->SliceCount > 0 ? static_cast<UINT>(AdapterPin->GetIntegerMin0(j)) : 0;
        device->SetCreationParameters(adapter, DeviceTypeOfSlice(j), BehaviorFlagsOfSlice(j));
        device->RecreateIfNeeded();
    }
}

std::int32_t TKex9ManualDeviceNode::DeviceCount() const {
    return Gex9Base ? Gex9Base->ManualDeviceCount() : 0;
}

TKex9Device* TKex9ManualDeviceNode::DeviceAt(std::int32_t Index) const {
    return Gex9Base->ManualDevices[static_cast<std::size_t>(Index)].get();
}

// ---------------------------------------------------------------------------
// Device (EX9 Auto)

void TKex9AutoDeviceNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Provides a view on all automatically created Direct3D Devices", "Auto");
}

TKex9AutoDeviceNode::TKex9AutoDeviceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9AbstractDeviceNode(Class, ParentPatch, NodeId) {}

void TKex9AutoDeviceNode::ApplySettings() {
    if (!Gex9Base) return;
    for (std::int32_t i = 0; i < Gex9Base->AutoDeviceCount(); ++i) {
        TKex9Device* device = Gex9Base->AutoDevices[static_cast<std::size_t>(i)].get();
        device->SetCreationParameters(device->Adapter, DeviceTypeOfSlice(i), BehaviorFlagsOfSlice(i));
        device->RecreateIfNeeded();
        if (i < CapsPin->SliceCount) CapsPin->SetString(i, device->CapsText);
    }
}

std::int32_t TKex9AutoDeviceNode::DeviceCount() const { return Gex9Base ? Gex9Base->AutoDeviceCount() : 0; }

TKex9Device* TKex9AutoDeviceNode::DeviceAt(std::int32_t Index) const {
    return Gex9Base->AutoDevices[static_cast<std::size_t>(Index)].get();
}

}  // namespace zarn
