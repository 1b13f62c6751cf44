#include "nodes/rendering/GroupNode.h"

#include <algorithm>
#include <utility>

#include "core/pins/ValuePin.h"
#include "core/types/PredefinedValueTypes.h"
#include "utils/Format.h"

namespace zarn {

namespace {

constexpr std::int32_t KMinLayerPins = 2;

}  // namespace

// ---------------------------------------------------------------------------
// The layer pins

TKLayerGroup::TKLayerGroup(TKGroupNode* ANode, TKPin* ATemplatePin, const TKPinNamer& ANamer)
    : TKDynamicPinGroup(KMinLayerPins, ATemplatePin, ANamer, true), FNode(ANode) {}

void TKLayerGroup::AddPin(TKPin* Pin) {
    TKDynamicPinGroup::AddPin(Pin);
    FNode->LayerPinAdded();
}

void TKLayerGroup::DeletePin(std::int32_t Index) {
    GetPin(Index)->UnlinkAll();
    TKDynamicPinGroup::DeletePin(Index);
    FNode->LayerPinDeleted(Index);
}

// ---------------------------------------------------------------------------
// The group

void TKGroupNode::DescribeGroup(const TKNodeClass& Self, TKNodeInfo& Info, bool Priority) {
    TKNode::GetNodeInfo(Self, Info);
    Info.Help = "group layers to be rendered one after another";
    Info.Version = Priority ? "Priority" : "";
}

TKGroupNode::TKGroupNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                         TKNodeSubType* OutputSubType, TKNodeSubType* LayersInputSubType, bool Priority)
    : TKLayerNode(Class, ParentPatch, NodeId, OutputSubType) {
    TKPin* layerTemplate = TKNodePin::New(this, "Layer Template", TKPinMethod(),
                                          ZK_METHOD(this, TKGroupNode, LayerConnect),
                                          ZK_METHOD(this, TKGroupNode, LayerDisconnect), cmpdInput,
                                          LayersInputSubType ? LayersInputSubType : GLayerInSubType, cmpsmSingle);
    // The group's own clones of the first two pins went through the base's AddPin (it
    // is under construction): their entries are made here.
    LayerPins = new TKLayerGroup(this, layerTemplate, TKPinNamer::Of<&TKGroupNode::NameLayerPin>(this));
    Layers.assign(static_cast<std::size_t>(LayerPins->GetPinCount()), nullptr);
    if (Priority) {
        TKPin* priorityTemplate = TKValuePin::New(this, "Priority", TKPinMethod(), cmpdInput, GValueInteger, cmpsmSingle);
        PriorityPins = new TKDynamicPinGroup(KMinLayerPins, priorityTemplate,
                                             TKPinNamer::Of<&TKGroupNode::NamePriorityPin>(this), false);
        PriorityPins->SetPinCount(LayerPins->GetPinCount());
    }
}

void TKGroupNode::Destroy() {
    // The layers let go while the pin groups still tell which pin held which; the
    // groups go before the pins they point at.
    for (std::int32_t i = 0; i < LayerPins->GetPinCount(); ++i) LayerPins->GetPin(i)->UnlinkAll();
    delete PriorityPins;
    PriorityPins = nullptr;
    delete LayerPins;
    LayerPins = nullptr;
    Layers.clear();
    SortedLayers.clear();
    TKLayerNode::Destroy();
}

void TKGroupNode::NameLayerPin(TKDynamicPinGroup*, TKPin* Pin, const std::string&, std::int32_t Index) {
    Pin->SetEntryName(0, Format("Layer %d", Index + 1));
    Pin->SetEntryOrder(0, 2 * Index);
}

void TKGroupNode::NamePriorityPin(TKDynamicPinGroup*, TKPin* Pin, const std::string&, std::int32_t Index) {
    Pin->SetEntryName(0, Format("Priority %d", Index + 1));
    Pin->SetEntryOrder(0, 2 * Index + 1);
    auto* value = static_cast<TKValuePin*>(Pin);
    if (value->SliceCount > 0) value->SetValue(0, Index + 1);
}

void TKGroupNode::LayerPinAdded() {
    Layers.push_back(nullptr);
    if (PriorityPins) PriorityPins->SetPinCount(static_cast<std::int32_t>(Layers.size()));
}

void TKGroupNode::LayerPinDeleted(std::int32_t Index) {
    if (Index >= 0 && static_cast<std::size_t>(Index) < Layers.size()) Layers.erase(Layers.begin() + Index);
    SortedLayers.clear();
    if (PriorityPins) PriorityPins->SetPinCount(static_cast<std::int32_t>(Layers.size()));
}

void TKGroupNode::LayerConnect(void* Sender, const TKVariant&) {
    auto* pin = static_cast<TKPin*>(Sender);
    const std::int32_t index = LayerPins ? LayerPins->Pins.IndexOf(pin) : -1;
    if (index < 0 || static_cast<std::size_t>(index) >= Layers.size()) return;  // the hidden template
    void* layer = nullptr;
    if (!pin->Supports(LayerInterface(), layer)) layer = nullptr;
    Layers[static_cast<std::size_t>(index)] = layer;
    if (layer) LayerConnected(layer, index);
}

void TKGroupNode::LayerDisconnect(void* Sender, const TKVariant&) {
    auto* pin = static_cast<TKPin*>(Sender);
    const std::int32_t index = LayerPins ? LayerPins->Pins.IndexOf(pin) : -1;
    if (index < 0 || static_cast<std::size_t>(index) >= Layers.size()) return;
    void* layer = Layers[static_cast<std::size_t>(index)];
    if (layer) LayerDisconnected(layer, index);
    Layers[static_cast<std::size_t>(index)] = nullptr;
    SortedLayers.clear();
}

void TKGroupNode::LayerConnected(void*, std::int32_t) {}
void TKGroupNode::LayerDisconnected(void*, std::int32_t) {}

std::int32_t TKGroupNode::CalcSliceCount() {
    EnabledPin->Update(true);
    bool asked = false;
    for (std::int32_t i = 0; i < Inputs.Count() && !asked; ++i) asked = Inputs.Get(i)->RequestedSliceCount > 0;
    LayerEnabled = asked && EnabledPin->SliceCount > 0 && EnabledPin->GetBoolean(0);
    return LayerEnabled ? 1 : 0;
}

void TKGroupNode::EvaluateLayerOutput(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) {
    TKLayerNode::EvaluateLayerOutput(Pin, From, To, Count);
    if (!LayerEnabled) return;
    UpdateAllInputs();
    if (PriorityPins) SortLayers();
}

void TKGroupNode::SortLayers() {
    // Equal priorities keep their pin order, so pictures do not depend on the sort:
    // an insertion sort, stable and without allocation once the list has its size.
    SortedLayers.clear();
    const std::int32_t count = std::min(static_cast<std::int32_t>(Layers.size()), PriorityPins->GetPinCount());
    for (std::int32_t i = 0; i < count; ++i) {
        const auto* pin = static_cast<const TKValuePin*>(PriorityPins->GetPin(i));
        const double key = pin->ReadCount() > 0 ? pin->GetValue(0) : 0;
        SortedLayers.push_back({key, Layers[static_cast<std::size_t>(i)]});
        for (std::size_t k = SortedLayers.size() - 1; k > 0 && key < SortedLayers[k - 1].Priority; --k)
            std::swap(SortedLayers[k], SortedLayers[k - 1]);
    }
}

void* TKGroupNode::GetLayer(std::int32_t Index) const {
    if (Index < 0) return nullptr;
    const auto at = static_cast<std::size_t>(Index);
    if (PriorityPins) return at < SortedLayers.size() ? SortedLayers[at].Layer : nullptr;
    return at < Layers.size() ? Layers[at] : nullptr;
}

}  // namespace zarn
