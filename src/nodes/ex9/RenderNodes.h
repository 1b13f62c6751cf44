// The bases of every node that draws into a Direct3D 9 renderer. A renderer attaches
// its devices to the layer (counted: a layer fed to two renderers on one device is
// attached twice and keeps the device until both detached), asks it to update once a
// frame and to render once per view slice.
//
//   TKex9RenderNode          device bookkeeping and the render entry, on TKLayerNode;
//   TKex9BigRenderNode       the same on TKBigLayerNode (nodes with a window);
//   ex9AbstractRenderNodes::TKex9RenderStateNode, TKex9BigRenderStateNode
//                            plus a "Render State" input for a chain of render-state
//                            nodes, a "Space" input, and a states mask that saves and
//                            restores whatever the chain and the space change.
//
// A subclass draws in RenderLayer with CurrentDevice. With a render-state base the
// usual RenderLayer is:
//     Mask->CaptureValues();                      // save what the chain will change
//     ApplySpace();                               // "View" / "Projection" space
//     for each slice: ApplyRenderState(slice); set the world transform; draw;
//     Mask->Apply();                              // restore, view and projection too
//
// The mask is recorded in the layer's evaluation, only while the layer is enabled and
// only after something marked it: creation, linking or unlinking "Render State", a
// link change anywhere up the chain. Recording always registers view and projection,
// so whatever space a later frame chooses, both come back after the layer.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/pins/EnumPin.h"
#include "core/pins/NodePin.h"
#include "nodes/ex9/DeviceLists.h"
#include "nodes/ex9/Ex9Layers.h"
#include "nodes/ex9/StateNodes.h"
#include "nodes/ex9/StatesCollection.h"
#include "nodes/rendering/LayerNode.h"

namespace zarn {

// "Spaces": World (0), View (1), Projection (2); made by InitRenderNodes (locked, in
// "All Enums"), freed by FinalizeRenderNodes.
enum TKSpace : std::uint8_t { spWorld = 0, spView = 1, spProjection = 2 };
extern TKEnumSubType* GEnumSpaces;
void InitRenderNodes();
void FinalizeRenderNodes();

// TBase: TKLayerNode or TKBigLayerNode.
template <typename TBase>
class TKex9RenderNodeOf : public TBase, public IKex9Layer {
public:
    static std::string GetCategory(const TKNodeClass&) { return "DX9"; }

    // The layer's pins with "ex9 Layer ->" on "Layer".
    TKex9RenderNodeOf(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // The inherited destruction, then every device still counted detached, the last
    // first, as DetachDevice does.
    void Destroy() override;
    bool Supports(TKInterfaceId Id, void*& Obj) override;

    // IKex9Layer (and IKLayer's GetName)
    void GetName(std::string& Name) override { Name = this->GetDescription(); }
    // Counted; the first reference calls DeviceAdded.
    void AttachDevice(TKex9Device* Device) override;
    // The last reference calls DeviceRemoved.
    void DetachDevice(TKex9Device* Device) override;
    // Enabled: SetCurrentDevice(Device), then RenderLayer. Disabled: nothing.
    void Render(TKex9Device* Device) override;
    void Update(TKex9Device* Device) override { UpdateLayer(Device); }

    virtual void RenderLayer() = 0;
    // Subclasses hand the device to their resources here.
    virtual void DeviceAdded(TKex9Device*) {}
    // The current device removed becomes none.
    virtual void DeviceRemoved(TKex9Device* Device, std::int32_t Index);
    virtual void SetCurrentDevice(TKex9Device* Device) { CurrentDevice = Device; }
    virtual void UpdateLayer(TKex9Device*) {}

    TKex9DeviceList Devices;
    TKex9Device* CurrentDevice = nullptr;
};

template <typename TBase>
class TKex9RenderStateNodeOf : public TKex9RenderNodeOf<TBase> {
public:
    // The inherited pins, then "Render State" (node input, "-> Render State") and
    // "Space" ("Spaces", single slice, order 99999, visibility 1), and the mask.
    TKex9RenderStateNodeOf(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;

    // The inherited evaluation; enabled: "Render State" and "Space" pulled; the plain
    // class sets its first device current; enabled and marked: the mask recorded.
    void EvaluateLayerOutput(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) override;
    // The mask follows the current device.
    void SetCurrentDevice(TKex9Device* Device) override;

    // The chain's states of the upstream slice "Render State" maps Slice to, through
    // the mask's setters.
    virtual void ApplyRenderState(std::int32_t Slice);
    // Recording: view and projection registered. Otherwise by "Space": View sets the
    // identity view, Projection also the default orthographic projection, World
    // leaves the renderer's.
    virtual void ApplySpace();
    // The mask's record handler: ApplySpace, then ApplyRenderState(0).
    virtual void RecordStates();

    IKex9RenderState* RenderState = nullptr;
    TKNodePin* RenderStatePin = nullptr;
    TKEnumPin* SpacePin = nullptr;
    std::unique_ptr<TKex9StatesMask> Mask;

private:
    void RenderStateConnected(void* Sender, const TKVariant& Value);
    void RenderStateDisconnected(void* Sender, const TKVariant& Value);
    // A link changed up the chain.
    void StatesChanged(void* Sender, const TKVariant& Value);
    void RecordHandler(void*, const TKVariant&) { RecordStates(); }

    IKex9State* FChain = nullptr;
};

using TKex9RenderNode = TKex9RenderNodeOf<TKLayerNode>;
using TKex9BigRenderNode = TKex9RenderNodeOf<TKBigLayerNode>;
namespace ex9AbstractRenderNodes {
using TKex9RenderStateNode = TKex9RenderStateNodeOf<TKLayerNode>;
}
using TKex9BigRenderStateNode = TKex9RenderStateNodeOf<TKBigLayerNode>;

extern template class TKex9RenderNodeOf<TKLayerNode>;
extern template class TKex9RenderNodeOf<TKBigLayerNode>;
extern template class TKex9RenderStateNodeOf<TKLayerNode>;
extern template class TKex9RenderStateNodeOf<TKBigLayerNode>;

}  // namespace zarn
