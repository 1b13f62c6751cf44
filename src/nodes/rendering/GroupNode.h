// Layer groups: a renderer takes one link on its "Layers" input, a group joins any
// number of layers into one. TKGroupNode is the group of every renderer family; a
// group is itself a layer, so groups nest.
//
// Pins, after the layer node's "Enabled" and "Layer":
//   "Layer 1", "Layer 2", ...   layer inputs (single slice, entry order 2i), cloned
//                               from the hidden "Layer Template"; at least two, their
//                               number on "Layer Template Count";
//   "Priority 1", ...           with priorities only: one integer per layer pin (entry
//                               order 2i + 1, so the two kinds alternate), starting at
//                               i + 1.
//
// A plain group draws its layers in pin order; a priority group draws the layer of
// the lowest priority first (higher priorities on top); layers of equal priority keep
// their pin order. Updates always run in pin order. Unlinked pins are skipped.
//
// The priority order is rebuilt in every evaluation and emptied when a layer pin loses
// its link: between the two, drawing finds no entry for some pins and skips them.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/pins/DynamicPinGroup.h"
#include "core/pins/NodePin.h"
#include "nodes/rendering/LayerNode.h"

namespace zarn {

class TKGroupNode;

// The layer pins: keeps the node's list of layers in step with the pins.
class TKLayerGroup : public TKDynamicPinGroup {
public:
    TKLayerGroup(TKGroupNode* ANode, TKPin* ATemplatePin, const TKPinNamer& ANamer);
    // Appended pins get an empty entry; a deleted pin loses its link first (so the
    // node lets its layer go) and then its entry.
    void AddPin(TKPin* Pin) override;
    void DeletePin(std::int32_t Index) override;

private:
    TKGroupNode* FNode;
};

class TKGroupNode : public TKLayerNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Group"; }
    static std::string GetCategory(const TKNodeClass&) { return "abstract"; }
    // Version "Priority" when Priority, else none.
    static void DescribeGroup(const TKNodeClass& Self, TKNodeInfo& Info, bool Priority);

    // OutputSubType: the "Layer" output's; LayersInputSubType: the layer pins'; Priority:
    // the class has priority pins (the class function HasPriority of the design, passed
    // on as a constructor cannot ask the final class).
    TKGroupNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, TKNodeSubType* OutputSubType,
                TKNodeSubType* LayersInputSubType, bool Priority);
    void Destroy() override;

    // The interface a layer pin asks its source for and keeps in Layers: IKLayer here.
    virtual TKInterfaceId LayerInterface() const { return &IID_IKLayer; }
    virtual void LayerConnected(void* Layer, std::int32_t Index);
    virtual void LayerDisconnected(void* Layer, std::int32_t Index);

    // "Enabled" pulled; enabled when "Enabled" is on and some input asks for slices;
    // one slice when enabled, else none.
    std::int32_t CalcSliceCount() override;
    // The inherited evaluation; enabled: every input pulled (the layers upstream) and
    // the priority order rebuilt.
    void EvaluateLayerOutput(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) override;

    bool HasPriority() const { return PriorityPins != nullptr; }
    std::int32_t LayerPinCount() const { return LayerPins->GetPinCount(); }
    // The layer drawn at position Index: the priority order's entry, or the pin's layer;
    // null for an unlinked pin or a position without entry.
    void* GetLayer(std::int32_t Index) const;

    // Called by the layer group.
    void LayerPinAdded();
    void LayerPinDeleted(std::int32_t Index);

    struct TKSortedLayer {
        double Priority;
        void* Layer;
    };
    TKLayerGroup* LayerPins = nullptr;
    std::vector<void*> Layers;
    TKDynamicPinGroup* PriorityPins = nullptr;
    std::vector<TKSortedLayer> SortedLayers;

    // "Layer i + 1" with entry order 2i; "Priority i + 1" with order 2i + 1 and value i + 1.
    void NameLayerPin(TKDynamicPinGroup* Sender, TKPin* Pin, const std::string& BaseName, std::int32_t Index);
    void NamePriorityPin(TKDynamicPinGroup* Sender, TKPin* Pin, const std::string& BaseName, std::int32_t Index);

private:
    void LayerConnect(void* Sender, const TKVariant& Value);
    void LayerDisconnect(void* Sender, const TKVariant& Value);
    void SortLayers();
};

}  // namespace zarn
