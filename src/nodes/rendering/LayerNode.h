// Layers: what renderers draw. A layer node's "Layer" output is linked to a renderer's
// "Layers" input (directly or through group nodes); the renderer never knows the
// layer's class, it asks the linked output for a layer interface (TKPin::Supports,
// answered by the owning node) and calls that interface every frame.
//
// Layer interfaces are plain abstract classes handed out through Supports and never
// reference counted (layer objects belong to their patch). They are kept apart from
// the counted objects of the ex9 device layer (IUnknown, held in ComPtr): nothing here
// derives from IUnknown, and no ComPtr ever holds a layer.
//
// Interfaces and their sub-types (the input side "-> Name" needs the id, the output
// side "Name ->" supports it):
//   IKLayer     "Layer"      registered by the core (GLayerInSubType, GLayerOutSubType)
//   IKex9Layer  "ex9 Layer"  registered by the Direct3D 9 unit (nodes/ex9/Ex9Layers.h)
//   IKGDILayer  "GDI Layer"  registered by the GDI renderer
// IKex9Layer and IKGDILayer repeat GetName and do not derive from IKLayer: a node may
// implement either without the other.
//
// GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/NodePin.h"
#include "core/pins/ValuePin.h"
#include "core/types/SubType.h"

namespace zarn {

class IKLayer {
public:
    // The layer's name for messages (a layer node answers its description).
    virtual void GetName(std::string& Name) = 0;

protected:
    ~IKLayer() = default;
};

inline constexpr KIID IID_IKGDILayer{"IKGDILayer", "{B7976FA6-991E-4F94-9261-DB8659D19B40}"};

// The GDI renderer's drawing device (declared by the GDI renderer).
class TKGDIDevice;

class IKGDILayer {
public:
    virtual void GetName(std::string& Name) = 0;
    virtual void Draw(TKGDIDevice* Device) = 0;

protected:
    ~IKGDILayer() = default;
};

// Answers Supports for IKLayer on behalf of a layer node; the node's other answers
// come from its base class.
template <typename TNode>
bool SupportsLayer(TNode* Node, TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKLayer) {
        Obj = static_cast<IKLayer*>(Node);
        return true;
    }
    return false;
}

// The abstract layer node (category "abstract RenderObject", never registered). Its
// pins come first, in this order: "Enabled" (input, Boolean, default 1, single slice,
// order 100000, hidden on the node but shown in the inspector) and "Layer" (output
// node pin of OutputSubType, slice mode node). Subclasses create their own pins after.
//
// LayerEnabled: the slice count is above 0 and "Enabled"[0] is on; recomputed with
// every slice count. Concrete layers draw nothing while it is false; the renderer still
// calls them.
// What drawing a slice on its own costs, counted as bytes of its node's
// storage for each slice (TKBasicNode::OwnBytesPerSlice): the transform,
// colour and texture states it sets and the call through the device. A node
// that draws every slice by itself has its count held against the storage
// limit with it, so that its work in a frame is bounded as its memory is.
inline constexpr std::size_t KSliceDrawBytes = 4096;

class TKLayerNode : public TKNode, public IKLayer {
public:
    static std::string GetCategory(const TKNodeClass&) { return "abstract RenderObject"; }

    // OutputSubType stands for the class function LayerOutputSubType of the design
    // (a constructor cannot ask the final class): "Layer ->" here, "ex9 Layer ->" for
    // Direct3D 9 layers, "GDI Layer ->" for GDI ones.
    TKLayerNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                TKNodeSubType* OutputSubType = nullptr);

    // The inherited count, then "Enabled" updated and LayerEnabled recomputed.
    std::int32_t CalcSliceCount() override;
    // Prepares the slice count (at most once a frame) and marks "Layer" evaluated and
    // changed, every frame it is asked. Other inputs are pulled when the renderer calls
    // the layer's interface; Direct3D 9 layers override it to evaluate theirs as well.
    virtual void EvaluateLayerOutput(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);
    bool Supports(TKInterfaceId Id, void*& Obj) override;

    // IKLayer
    void GetName(std::string& Name) override { Name = GetDescription(); }

    TKValuePin* EnabledPin;
    TKNodePin* LayerPin;
    bool LayerEnabled = false;
};

// The same for layer nodes that own a window (effect nodes): "Layer" is single-slice.
class TKBigLayerNode : public TKBigNode, public IKLayer {
public:
    static std::string GetCategory(const TKNodeClass&) { return "abstract RenderObject"; }

    TKBigLayerNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                   TKNodeSubType* OutputSubType = nullptr);

    std::int32_t CalcSliceCount() override;
    virtual void EvaluateLayerOutput(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);
    bool Supports(TKInterfaceId Id, void*& Obj) override;

    void GetName(std::string& Name) override { Name = GetDescription(); }

    TKValuePin* EnabledPin;
    TKNodePin* LayerPin;
    bool LayerEnabled = false;
};

}  // namespace zarn
