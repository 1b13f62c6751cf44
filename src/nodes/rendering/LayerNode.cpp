#include "nodes/rendering/LayerNode.h"

#include "core/types/PredefinedValueTypes.h"

namespace zarn {

namespace {

// Visibility of a pin shown in the inspector only.
constexpr std::uint8_t KHiddenOnNode = 2;
constexpr std::int32_t KEnabledOrder = 100000;

template <typename TNode>
void CreateLayerPins(TNode* Node, TKNodeSubType* OutputSubType, TKPinSliceMode LayerSliceMode) {
    Node->EnabledPin =
        TKValuePin::New(Node, "Enabled", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle, KEnabledOrder);
    Node->EnabledPin->SetEntryVisibility(0, KHiddenOnNode);
    Node->LayerPin = TKNodePin::New(Node, "Layer", ZK_PIN_METHOD(Node, TNode, EvaluateLayerOutput), KMethod(),
                                    KMethod(), cmpdOutput, OutputSubType ? OutputSubType : GLayerOutSubType,
                                    LayerSliceMode);
}

template <typename TNode>
bool LayerEnabledFor(TNode* Node, std::int32_t Count) {
    Node->EnabledPin->Update(true);
    return Count > 0 && Node->EnabledPin->SliceCount > 0 && Node->EnabledPin->GetBoolean(0);
}

}  // namespace

TKLayerNode::TKLayerNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                         TKNodeSubType* OutputSubType)
    : TKNode(Class, ParentPatch, NodeId) {
    CreateLayerPins(this, OutputSubType, cmpsmNode);
}

std::int32_t TKLayerNode::CalcSliceCount() {
    const std::int32_t count = TKNode::CalcSliceCount();
    LayerEnabled = LayerEnabledFor(this, count);
    return count;
}

void TKLayerNode::EvaluateLayerOutput(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    PrepareSliceCount(LayerPin);
    LayerPin->SetEvaluated(true);
}

bool TKLayerNode::Supports(TKInterfaceId Id, void*& Obj) {
    return SupportsLayer(this, Id, Obj) || TKNode::Supports(Id, Obj);
}

TKBigLayerNode::TKBigLayerNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                               TKNodeSubType* OutputSubType)
    : TKBigNode(Class, ParentPatch, NodeId) {
    CreateLayerPins(this, OutputSubType, cmpsmSingle);
}

std::int32_t TKBigLayerNode::CalcSliceCount() {
    const std::int32_t count = TKBigNode::CalcSliceCount();
    LayerEnabled = LayerEnabledFor(this, count);
    return count;
}

void TKBigLayerNode::EvaluateLayerOutput(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    PrepareSliceCount(nullptr);
    LayerPin->SetEvaluated(true);
}

bool TKBigLayerNode::Supports(TKInterfaceId Id, void*& Obj) {
    return SupportsLayer(this, Id, Obj) || TKBigNode::Supports(Id, Obj);
}

}  // namespace zarn
