#include "nodes/ex9/GroupNodes.h"

namespace zarn {

namespace {

IKex9Layer* AsLayer(void* Entry) { return static_cast<IKex9Layer*>(Entry); }

}  // namespace

TKex9GroupNode::TKex9GroupNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, bool Priority)
    : TKGroupNode(Class, ParentPatch, NodeId, GEx9LayerOutSubType, GEx9LayerInSubType, Priority) {}

bool TKex9GroupNode::Supports(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKex9Layer) {
        Obj = static_cast<IKex9Layer*>(this);
        return true;
    }
    return TKGroupNode::Supports(Id, Obj);
}

void TKex9GroupNode::LayerConnected(void* Layer, std::int32_t) { Devices.AttachAllToLayer(AsLayer(Layer)); }

void TKex9GroupNode::LayerDisconnected(void* Layer, std::int32_t) { Devices.DetachAllFromLayer(AsLayer(Layer)); }

void TKex9GroupNode::AttachDevice(TKex9Device* Device) {
    Devices.AddDeviceNotify(
        Device,
        [](void* Target, TKex9Device* D) {
            for (void* layer : static_cast<TKex9GroupNode*>(Target)->Layers)
                if (layer) AsLayer(layer)->AttachDevice(D);
        },
        this);
}

void TKex9GroupNode::DetachDevice(TKex9Device* Device) {
    Devices.RemoveDeviceNotify(
        Device,
        [](void* Target, TKex9Device* D, std::int32_t) {
            for (void* layer : static_cast<TKex9GroupNode*>(Target)->Layers)
                if (layer) AsLayer(layer)->DetachDevice(D);
        },
        this);
}

void TKex9GroupNode::Update(TKex9Device* Device) {
    if (!LayerEnabled) return;
    for (void* layer : Layers)
        if (layer) AsLayer(layer)->Update(Device);
}

void TKex9GroupNode::Render(TKex9Device* Device) {
    if (!LayerEnabled) return;
    for (std::int32_t i = 0; i < LayerPinCount(); ++i)
        if (void* layer = GetLayer(i)) AsLayer(layer)->Render(Device);
}

}  // namespace zarn
