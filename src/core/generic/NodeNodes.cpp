#include "core/generic/NodeNodes.h"

#include "core/types/PredefinedValueTypes.h"
#include "utils/MathUtils.h"

namespace zarn {

// ---------------------------------------------------------------------------
// TKPermutate

TKPermutate::TKPermutate(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    IndexPin = TKValuePin::New(this, "Index", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmNode, 10);
}

std::int32_t TKPermutate::CalcSliceCount() {
    if (HasEmptyInput()) return 0;
    return IndexPin->RequestedSliceCount;
}

// ---------------------------------------------------------------------------
// TKNodeMapper

TKUpstreamSliceMethod TKNodeMapper::UpstreamOf(TKNodePin* Input) {
    if (Input && Input->GetLinkCount() > 0) return Input->GetUpstreamSliceMethod();
    TKUpstreamSliceMethod none;
    none.Code = &TKNodeMapper::NoSlice;
    return none;
}

void TKNodeMapper::Linked(void*, const TKVariant& Value) {
    if (auto* pin = dynamic_cast<TKNodePin*>(VariantObject<TKPin>(Value))) pin->SetUpstreamSliceMethod(FMap);
}

void TKNodeMapper::Unlinked(void*, const TKVariant& Value) {
    if (auto* pin = dynamic_cast<TKNodePin*>(VariantObject<TKPin>(Value))) pin->ResetUpstreamSliceMethod();
}

// ---------------------------------------------------------------------------
// Switch (Node Input)

void TKNodeSwitchNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKNode::GetNodeInfo(Self, Info);
    Info.Help = "Interface element switch between nodes";
}

TKNodeSwitchNode::TKNodeSwitchNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    SwitchPin = TKValuePin::New(this, "Switch", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmSingle);
    auto* templ = TKTrickyNodePin::New(this, "Input", TKPinMethod(), KMethod(), KMethod(), cmpdInput, cmpsmOwn);
    // The output exists before the group clones the template, so that every
    // clone is joined with it as it is made.
    OutputPin = TKTrickyNodePin::New(this, "Output", TKPinMethod(), KMethod(), KMethod(), cmpdOutput, cmpsmNode);
    templ->JoinPin(OutputPin);
    Inputs = new TKDynamicPinGroup(2, templ, TKPinNamer::Of<&TKNodeSwitchNode::NameInput>(this), true);
    SliceMapper = TKNodeMapper::UpstreamOf(nullptr);
    AddJumper(Inputs->GetPin(0), OutputPin);
    Mapper.Attach<&TKNodeSwitchNode::MapSlice>(this, OutputPin);
}

void TKNodeSwitchNode::NameInput(TKDynamicPinGroup* Sender, TKPin* Pin, const std::string& BaseName,
                                 std::int32_t Index) {
    Sender->DefaultPinNamer(Sender, Pin, BaseName, Index);
    static_cast<TKTrickyNodePin*>(Pin)->JoinPin(OutputPin);
}

void TKNodeSwitchNode::Destroy() {
    if (JumperCount() > 0) DeleteJumper(0);
    delete Inputs;
    Inputs = nullptr;
    TKNode::Destroy();
}

std::int32_t TKNodeSwitchNode::CalcSliceCount() {
    UpdateAllInputs();
    const std::int32_t count = Inputs->GetPinCount();
    const std::int32_t selected =
        SwitchPin->SliceCount == 0 ? 0 : PositiveMod(SwitchPin->GetInteger(0), count);
    if (selected != Selected) {
        Selected = selected;
        GetJumper(0)->SetInputPin(Inputs->GetPin(Selected));
    }
    auto* chosen = static_cast<TKTrickyNodePin*>(Inputs->GetPin(Selected));
    SliceMapper = TKNodeMapper::UpstreamOf(chosen);
    return chosen->GetSliceCount();
}

// ---------------------------------------------------------------------------
// GetSlice (Node)

void TKNodePermutate::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKNode::GetNodeInfo(Self, Info);
    Info.Help = "gets all slices specified in the index input from the input spread";
}

TKNodePermutate::TKNodePermutate(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKPermutate(Class, ParentPatch, NodeId) {
    InputPin = TKTrickyNodePin::New(this, "Input Node", TKPinMethod(), KMethod(), KMethod(), cmpdInput, cmpsmNode);
    OutputPin =
        TKTrickyNodePin::New(this, "Output Node", TKPinMethod(), KMethod(), KMethod(), cmpdOutput, cmpsmNode);
    InputPin->JoinPin(OutputPin);
    SliceMapper = TKNodeMapper::UpstreamOf(nullptr);
    AddJumper(InputPin, OutputPin);
    Mapper.Attach<&TKNodePermutate::MapSlice>(this, OutputPin);
}

std::int32_t TKNodePermutate::CalcSliceCount() {
    const std::int32_t count = TKPermutate::CalcSliceCount();
    SliceMapper = TKNodeMapper::UpstreamOf(InputPin);
    return count;
}

std::int32_t TKNodePermutate::MapSlice(std::int32_t Slice) {
    const std::int32_t outputs = OutputPin->GetSliceCount();
    if (outputs <= 0) return -1;
    // The output is bypassed, so nothing else pulls "Index"; it follows the
    // node's count, so it is pulled here, once the count is known.
    IndexPin->Update(true);
    return SliceMapper(IndexPin->GetInteger(PositiveMod(Slice, outputs)));
}

}  // namespace zarn
