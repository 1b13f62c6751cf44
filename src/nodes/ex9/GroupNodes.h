// Group (EX9) and Group (EX9 Priority): Direct3D 9 layer groups (see
// nodes/rendering/GroupNode.h). Devices attached to a group pass on to its layers once
// per device, however many renderers on that device reach the group; a layer linked
// later gets every device the group holds, a layer unlinked loses them.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "nodes/ex9/DeviceLists.h"
#include "nodes/ex9/Ex9Layers.h"
#include "nodes/rendering/GroupNode.h"

namespace zarn {

class TKex9GroupNode : public TKGroupNode, public IKex9Layer {
public:
    static std::string GetCategory(const TKNodeClass&) { return "EX9"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) { DescribeGroup(Self, Info, false); }

    TKex9GroupNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKex9GroupNode(Class, ParentPatch, NodeId, false) {}
    bool Supports(TKInterfaceId Id, void*& Obj) override;

    TKInterfaceId LayerInterface() const override { return &IID_IKex9Layer; }
    // The new layer gets every device of the group; the old one loses them.
    void LayerConnected(void* Layer, std::int32_t Index) override;
    void LayerDisconnected(void* Layer, std::int32_t Index) override;

    // IKex9Layer (and IKLayer's GetName)
    void GetName(std::string& Name) override { Name = GetDescription(); }
    // Counted; the first reference attaches the device to every linked layer in pin order.
    void AttachDevice(TKex9Device* Device) override;
    // The last reference detaches it from every linked layer.
    void DetachDevice(TKex9Device* Device) override;
    // Enabled: every linked layer in pin order.
    void Update(TKex9Device* Device) override;
    // Enabled: every layer in drawing order. A failing layer stops the group for this
    // call; the renderer logs it under the group's name.
    void Render(TKex9Device* Device) override;

    TKex9DeviceList Devices;

protected:
    TKex9GroupNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, bool Priority);
};

class TKex9PrioGroupNode : public TKex9GroupNode {
public:
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) { DescribeGroup(Self, Info, true); }
    TKex9PrioGroupNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKex9GroupNode(Class, ParentPatch, NodeId, true) {}
};

}  // namespace zarn
