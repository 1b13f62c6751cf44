#include "nodes/ex9/DeviceLists.h"

#include <algorithm>

#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/DeviceResources.h"
#include "nodes/ex9/Ex9Base.h"
#include "nodes/ex9/Ex9Layers.h"
#include "utils/Errors.h"

namespace zarn {

// ---------------------------------------------------------------------------
// The device list

bool TKex9DeviceList::AddDevice(TKex9Device* Device) {
    const std::int32_t index = IndexOf(Device);
    if (index >= 0) {
        ++FEntries[static_cast<std::size_t>(index)].RefCount;
        return false;
    }
    FEntries.push_back({Device, 1});
    return true;
}

std::int32_t TKex9DeviceList::IndexOf(const TKex9Device* Device) const {
    for (std::size_t i = 0; i < FEntries.size(); ++i)
        if (FEntries[i].Device == Device) return static_cast<std::int32_t>(i);
    return -1;
}

bool TKex9DeviceList::RemoveDevice(std::int32_t Index) {
    ZK_ASSERT(Index >= 0 && Index < Count(), "TKex9DeviceList.RemoveDevice: device not found");
    TKEntry& entry = FEntries[static_cast<std::size_t>(Index)];
    ZK_ASSERT(entry.RefCount >= 1, "TKex9DeviceList.RemoveDevice: refcount of device somehow corrupted");
    if (entry.RefCount == 1) {
        FEntries.erase(FEntries.begin() + Index);
        return true;
    }
    --entry.RefCount;
    return false;
}

std::int32_t TKex9DeviceList::Remove(TKex9Device* Device) {
    const std::int32_t index = IndexOf(Device);
    return RemoveDevice(index) ? index : -1;
}

void TKex9DeviceList::AddDeviceNotify(TKex9Device* Device, TKAdded OnAdded, void* Target) {
    if (AddDevice(Device) && OnAdded) OnAdded(Target, Device);
}

void TKex9DeviceList::RemoveDeviceNotify(TKex9Device* Device, TKRemoved OnRemoved, void* Target) {
    const std::int32_t index = Remove(Device);
    if (index >= 0 && OnRemoved) OnRemoved(Target, Device, index);
}

void TKex9DeviceList::RemoveDeviceRefresh(TKex9Device* Device, TKAdded OnAdded, void* Target1, TKRemoved OnRemoved,
                                          void* Target2) {
    const std::int32_t index = IndexOf(Device);
    ZK_ASSERT(index >= 0, "TKex9DeviceList.RemoveDevice: device not found");
    const std::int32_t count = FEntries[static_cast<std::size_t>(index)].RefCount;
    ZK_ASSERT(count >= 1, "TKex9DeviceList.RemoveDevice: refcount of device somehow corrupted");
    if (count == 1) {
        RemoveDeviceNotify(Device, OnRemoved, Target2);
        return;
    }
    if (OnRemoved) OnRemoved(Target2, Device, index);
    --FEntries[static_cast<std::size_t>(index)].RefCount;
    if (OnAdded) OnAdded(Target1, Device);
}

void TKex9DeviceList::AttachAllToLayer(IKex9Layer* Layer) const {
    for (const TKEntry& e : FEntries) Layer->AttachDevice(e.Device);
}
void TKex9DeviceList::DetachAllFromLayer(IKex9Layer* Layer) const {
    for (const TKEntry& e : FEntries) Layer->DetachDevice(e.Device);
}
void TKex9DeviceList::AddAllToResource(IKex9Resource* Resource) const {
    for (const TKEntry& e : FEntries) Resource->AddDevice(e.Device);
}
void TKex9DeviceList::RemoveAllFromResource(IKex9Resource* Resource) const {
    for (const TKEntry& e : FEntries) Resource->RemoveDevice(e.Device);
}
void TKex9DeviceList::AddAllTo(TKex9BasicResource* Resource) const {
    for (const TKEntry& e : FEntries) Resource->AddDevice(e.Device);
}
void TKex9DeviceList::RemoveAllFrom(TKex9BasicResource* Resource) const {
    for (const TKEntry& e : FEntries) Resource->RemoveDevice(e.Device);
}

// ---------------------------------------------------------------------------
// Operator nodes

TKex9ResourceOperatorNodeBase::TKex9ResourceOperatorNodeBase(const TKNodeClass& Class, TKNode* ParentPatch,
                                                             std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {}

void TKex9ResourceOperatorNodeBase::Destroy() {
    SetUpstream(nullptr);
    TKNode::Destroy();
}

bool TKex9ResourceOperatorNodeBase::Supports(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKex9Resource) {
        Obj = static_cast<IKex9Resource*>(this);
        return true;
    }
    return TKNode::Supports(Id, Obj);
}

void TKex9ResourceOperatorNodeBase::AddDevice(TKex9Device* Device) {
    Devices.AddDeviceNotify(
        Device, [](void* Target, TKex9Device* D) { static_cast<TKex9ResourceOperatorNodeBase*>(Target)->DeviceAdded(D); },
        this);
}

void TKex9ResourceOperatorNodeBase::RemoveDevice(TKex9Device* Device) {
    Devices.RemoveDeviceNotify(
        Device,
        [](void* Target, TKex9Device* D, std::int32_t Index) {
            static_cast<TKex9ResourceOperatorNodeBase*>(Target)->DeviceRemoved(D, Index);
        },
        this);
}

void TKex9ResourceOperatorNodeBase::DeviceAdded(TKex9Device* Device) {
    if (Upstream) Upstream->AddDevice(Device);
}

void TKex9ResourceOperatorNodeBase::DeviceRemoved(TKex9Device* Device, std::int32_t) {
    if (Upstream) Upstream->RemoveDevice(Device);
}

void TKex9ResourceOperatorNodeBase::SetUpstream(IKex9Resource* Resource) {
    if (Resource == Upstream) return;
    if (Upstream) Devices.RemoveAllFromResource(Upstream);
    Upstream = Resource;
    if (Upstream) Devices.AddAllToResource(Upstream);
}

// ---------------------------------------------------------------------------
// Sink nodes

TKex9ResourceSinkNodeBase::TKex9ResourceSinkNodeBase(const TKNodeClass& Class, TKNode* ParentPatch,
                                                     std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    DevicePin = TKValuePin::New(this, "Device", ZK_PIN_METHOD(this, TKex9ResourceSinkNodeBase, DevicePinChanged),
                                cmpdInput, GValueIntegerDefMinus1, cmpsmSingle);
    if (Gex9Base) Gex9Base->OnDeviceDestroyed.Subscribe(ZK_METHOD(this, TKex9ResourceSinkNodeBase, DeviceDestroyed));
}

void TKex9ResourceSinkNodeBase::Destroy() {
    ReleaseDevice();
    if (Gex9Base) Gex9Base->OnDeviceDestroyed.Unsubscribe(ZK_METHOD(this, TKex9ResourceSinkNodeBase, DeviceDestroyed));
    TKNode::Destroy();
}

// A manual device goes with its Device node (or when that node asks for fewer
// devices), whichever of the two nodes a patch closes first: the sink lets go
// of it while it is still whole and chooses again on its next evaluation.
// (A sink closed after its Device node once told the freed device it left.)
void TKex9ResourceSinkNodeBase::DeviceDestroyed(void* Sender, const TKVariant&) {
    if (Sender != CurrentDevice) return;
    ReleaseDevice();
    DeviceIndex = KNoDeviceChosen;
}

void TKex9ResourceSinkNodeBase::SelectDevice() {
    CurrentDevice = nullptr;
    if (!Gex9Base) return;
    if (DeviceIndex < 0) {
        Gex9Base->OnPrimaryDeviceChanged.Subscribe(ZK_METHOD(this, TKex9ResourceSinkNodeBase, PrimaryDeviceChanged));
        FFollowsPrimary = true;
        CurrentDevice = Gex9Base->GetAutoDevice(0);
    } else if (Gex9Base->ManualDeviceCount() > 0) {
        CurrentDevice = Gex9Base->GetManualDevice(DeviceIndex % Gex9Base->ManualDeviceCount());
    }
    if (CurrentDevice) AttachDevice();
}

void TKex9ResourceSinkNodeBase::ReleaseDevice() {
    if (CurrentDevice) DetachDevice();
    if (FFollowsPrimary && Gex9Base)
        Gex9Base->OnPrimaryDeviceChanged.Unsubscribe(ZK_METHOD(this, TKex9ResourceSinkNodeBase, PrimaryDeviceChanged));
    FFollowsPrimary = false;
    CurrentDevice = nullptr;
}

void TKex9ResourceSinkNodeBase::PrimaryDeviceChanged(void* Sender, const TKVariant&) {
    if (CurrentDevice) DetachDevice();
    CurrentDevice = static_cast<TKex9Device*>(Sender);
    if (CurrentDevice) AttachDevice();
}

void TKex9ResourceSinkNodeBase::DevicePinChanged(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    if (DevicePin->SliceCount < 1 || !Gex9Base) return;
    const std::int32_t v = DevicePin->GetInteger(0);
    const std::int32_t manual = Gex9Base->ManualDeviceCount();
    if (v > 0 && manual > 0) {
        const std::int32_t c = v % manual;
        if (c != DeviceIndex) {
            ReleaseDevice();
            CurrentDevice = Gex9Base->GetManualDevice(c);
            AttachDevice();
        }
        DeviceIndex = c;
    } else if (v != DeviceIndex) {
        ReleaseDevice();
        DeviceIndex = v;
        SelectDevice();
    }
}

void TKex9ResourceSinkNodeBase::UpdateDevicePin() {
    DevicePin->Update(true);
    DevicePinChanged(DevicePin, 0, 0, 1);
}

void TKex9ResourceSinkNodeBase::DetachDevice() {
    if (CurrentDevice) CurrentDevice->RemoveParasite();
}

void TKex9ResourceSinkNodeBase::AttachDevice() {
    if (CurrentDevice) CurrentDevice->AddParasite();
}

}  // namespace zarn
