#include "nodes/math/SwitchNodes.h"

#include <cmath>

#include "nodes/spreads/SimpleSpreadNode.h"
#include "utils/ColorUtils.h"
#include "utils/MathUtils.h"

namespace zarn {

std::int32_t SwitchIndex(double X, std::int32_t N) { return N > 0 ? PositiveMod(RoundHalfUp(X), N) : 0; }

// --- input switches -----------------------------------------------------------------------

TKInputSwitchBase::TKInputSwitchBase(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    SwitchPin = TKValuePin::New(this, "Switch", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmOwn);
}

void TKInputSwitchBase::Destroy() {
    delete InputGroup;
    InputGroup = nullptr;
    TKNode::Destroy();
}

std::int32_t TKInputSwitchBase::CalcSliceCount() {
    SwitchPin->Update(true);
    SelectedPin = nullptr;
    const std::int32_t s = SwitchPin->SliceCount;
    const std::int32_t n = InputGroup ? InputGroup->GetPinCount() : 0;
    if (s == 0 || n == 0) return 0;
    if (s == 1) {
        SelectedPin = InputGroup->GetPin(SwitchIndex(SwitchPin->GetValue(0), n));
        return SelectedPin->RequestedSliceCount;
    }
    std::int32_t count = s;
    for (std::int32_t k = 0; k < n; ++k)
        count = CombineSliceCounts(count, InputGroup->GetPin(k)->RequestedSliceCount);
    return count;
}

// --- output switches ----------------------------------------------------------------------

TKOutputSwitchBase::TKOutputSwitchBase(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    SwitchPin = TKValuePin::New(this, "Switch", TKPinMethod(), cmpdInput, GValueIntegerMin0);
}

void TKOutputSwitchBase::Destroy() {
    delete OutputGroup;
    OutputGroup = nullptr;
    TKNode::Destroy();
}

std::int32_t TKOutputSwitchBase::CalcSliceCount() {
    // "Switch" takes the node's count, which is being computed: its source is
    // pulled, and the pin reads that source in place.
    PullSource(SwitchPin);
    SelectedPin = nullptr;
    const std::int32_t s = SwitchPin->RequestedSliceCount;
    const std::int32_t n = OutputGroup ? OutputGroup->GetPinCount() : 0;
    if (s == 0 || n == 0 || SwitchPin->ReadCount() == 0) {
        for (std::int32_t k = 0; k < n; ++k) OutputGroup->GetPin(k)->SetManualSliceCount(0);
        return 0;
    }
    if (s == 1) {
        SelectedPin = OutputGroup->GetPin(SwitchIndex(SwitchPin->GetValue(0), n));
        SelectedPin->SetManualSliceCount(InputPinBase->RequestedSliceCount);
        return 1;
    }
    const std::int32_t count = CombineSliceCounts(s, InputPinBase->RequestedSliceCount);
    return OutputGroup->SetManualSliceCounts(count) ? count : 0;
}

void TKOutputSwitchBase::OutputsEvaluated() {
    for (std::int32_t k = 0; k < OutputGroup->GetPinCount(); ++k) {
        TKPin* pin = OutputGroup->GetPin(k);
        pin->SetEvaluated(true);
    }
}

void TKInputSwitchNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Switches between multiple value inputs", "Input");
}

void TKOutputSwitchNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Switches between multiple value outputs", "Output");
}

void TKColorInputSwitchNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Switches between various color inputs", "Input");
}

TKColorInputSwitchNode::TKColorInputSwitchNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                               std::int32_t NodeId)
    : TKInputSwitchOf(Class, ParentPatch, NodeId, GColorWhiteAlpha) {}

void TKColorOutputSwitchNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "switches a input color to different outputs", "Output");
}

TKColorOutputSwitchNode::TKColorOutputSwitchNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                 std::int32_t NodeId)
    : TKOutputSwitchOf(Class, ParentPatch, NodeId, GColorWhiteAlpha) {}

// --- InputMorph ---------------------------------------------------------------------------

TKMorphBase::TKMorphBase(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    SwitchPin = TKValuePin::New(this, "Switch", TKPinMethod(), cmpdInput, GValuePositiveReal);
}

void TKMorphBase::Destroy() {
    delete InputGroup;
    InputGroup = nullptr;
    TKNode::Destroy();
}

void TKMorphBase::Neighbours(std::int32_t I, TKPin*& A, TKPin*& B, double& F) const {
    const double s = SwitchPin->GetValue(I);
    const std::int32_t n = InputGroup->GetPinCount();
    F = FloorFraction(s);
    const std::int32_t k = PositiveMod(FloorToInt(s), n);
    A = InputGroup->GetPin(k);
    B = InputGroup->GetPin((k + 1) % n);
}

void TKInputMorphNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKNode::GetNodeInfo(Self, Info);
    Info.Help = "linearily interpolates between multiple value inputs";
    Info.Bugs = "introduce same filters as in resample";
}

TKInputMorphNode::TKInputMorphNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKMorphBase(Class, ParentPatch, NodeId) {
    InputGroup = new TKDynamicPinGroup(
        2, TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal), TKPinNamer(), true);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKInputMorphNode, EvaluateOutput),
                                cmpdOutput, GValueReal);
}

void TKInputMorphNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    MorphRange(From, To, [this](std::int32_t i, TKPin* a, TKPin* b, double f) {
        const long double va = static_cast<TKBasicValuePin*>(a)->GetValue(i);
        const long double vb = static_cast<TKBasicValuePin*>(b)->GetValue(i);
        OutputPin->SetValue(i, static_cast<double>(va + f * (vb - va)));
    });
    OutputPin->CallRangeUpdated(From, To, true);
}

void TKBlendColorNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKNode::GetNodeInfo(Self, Info);
    Info.Help = "linearily interpolates between multiple color inputs";
    Info.Bugs = "introduce same filters as in resample";
}

TKBlendColorNode::TKBlendColorNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKMorphBase(Class, ParentPatch, NodeId) {
    InputGroup = new TKDynamicPinGroup(
        2, TKColorPin::New(this, "Input", TKPinMethod(), cmpdInput, GColorBlack), TKPinNamer(), true);
    OutputPin = TKColorPin::New(this, "Output", ZK_PIN_METHOD(this, TKBlendColorNode, EvaluateOutput),
                                cmpdOutput, GColorBlack);
}

void TKBlendColorNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    MorphRange(From, To, [this](std::int32_t i, TKPin* a, TKPin* b, double f) {
        OutputPin->SetColor(i, LerpColor(static_cast<TKBasicColorPin*>(a)->GetColor(i),
                                         static_cast<TKBasicColorPin*>(b)->GetColor(i), f));
    });
    OutputPin->CallRangeUpdated(From, To, true);
}

}  // namespace zarn
