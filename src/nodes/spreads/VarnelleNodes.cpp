#include "nodes/spreads/VarnelleNodes.h"

#include <algorithm>

#include "core/pins/ColorPin.h"
#include "core/pins/StringPin.h"
#include "core/types/ColorSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/spreads/SimpleSpreadNode.h"

namespace zarn {

TKEnumSubType* GEnumVarnelleSort = nullptr;

namespace {

bool FirstSliceChanged(const TKEnumPin* Pin) { return Pin->SliceCount > 0 && Pin->IsSliceChanged(0); }
bool FirstSliceChanged(const TKDiffValuePin* Pin) { return Pin->SliceCount > 0 && Pin->IsSliceChanged(0); }

}  // namespace

void TKVarnelleNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(
        Self, Info,
        "Varnelle is a very flexible node, which allows you to merge slices from any number of inputs and "
        "distribute them to any number of slices on any number of outputs.");
}

TKVarnelleNode::TKVarnelleNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    InputSortPin =
        TKEnumPin::New(this, "Input Sort", TKPinMethod(), cmpdInput, GEnumVarnelleSort, cmpsmSingle, 100);
    OutputSortPin =
        TKEnumPin::New(this, "Output Sort", TKPinMethod(), cmpdInput, GEnumVarnelleSort, cmpsmSingle, 101);
    SpreadCountPin = TKDiffValuePin::New(this, "Spread Count", TKPinMethod(), cmpdInput, GValueIntegerMin1,
                                         cmpsmSingle, 102);
}

void TKVarnelleNode::CreatePinGroups(TKPin* InputTemplate, TKPin* OutputTemplate) {
    Inputs = new TKDynamicPinGroup(1, InputTemplate, TKPinNamer(), true);
    Outputs = new TKDynamicPinGroup(1, OutputTemplate, TKPinNamer(), true);
}

void TKVarnelleNode::Destroy() {
    delete Outputs;
    Outputs = nullptr;
    delete Inputs;
    Inputs = nullptr;
    TKNode::Destroy();
}

std::int32_t TKVarnelleNode::CalcSliceCount() {
    BaseCount = TKNode::CalcSliceCount();
    if (BaseCount == 0) return 0;
    SpreadCountPin->Update(true);
    if (SpreadCountPin->ReadCount() <= 0) return 0;
    return SpreadCountPin->GetIntegerMin0(0);
}

void TKVarnelleNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const bool settingsChanged = FirstSliceChanged(InputSortPin) || FirstSliceChanged(OutputSortPin) ||
                                 FirstSliceChanged(SpreadCountPin);
    if (!FDistributed || settingsChanged || Inputs->AnyPinChanged()) Redistribute();
    Outputs->PinsRangeUpdated(From, To);
}

void TKVarnelleNode::Redistribute() {
    FDistributed = true;
    const std::int64_t I = Inputs->GetPinCount();
    const std::int64_t O = Outputs->GetPinCount();
    const std::int64_t S = SliceCount;
    if (I <= 0 || O <= 0 || S <= 0) return;
    const bool byPinIn = InputSortPin->GetValidOrd(0) == cmstPin;
    const bool byPinOut = OutputSortPin->GetValidOrd(0) == cmstPin;
    const std::int64_t L = S * O / I;
    // Reading the inputs one after the other needs at least one slice per input pin.
    if (byPinOut && L == 0) return;
    std::int64_t c = 0;
    auto visit = [&](std::int64_t p, std::int64_t s) {
        std::int64_t inPin, inSlice;
        if (byPinOut) {
            inPin = (c / L) % I;
            inSlice = c % L;
        } else {
            inPin = c % I;
            inSlice = c / I;
        }
        TransferSlice(static_cast<std::int32_t>(p), static_cast<std::int32_t>(s),
                      static_cast<std::int32_t>(inSlice), static_cast<std::int32_t>(inPin));
        ++c;
    };
    if (byPinIn) {
        for (std::int64_t p = 0; p < O; ++p)
            for (std::int64_t s = 0; s < S; ++s) visit(p, s);
    } else {
        for (std::int64_t s = 0; s < S; ++s)
            for (std::int64_t p = 0; p < O; ++p) visit(p, s);
    }
}

TKValueVarnelleNode::TKValueVarnelleNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKVarnelleNode(Class, ParentPatch, NodeId) {
    CreatePinGroups(TKDiffValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn, 1),
                    TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKVarnelleNode, Evaluate), cmpdOutput,
                                    GValueReal, cmpsmNode, 2));
}

void TKValueVarnelleNode::TransferSlice(std::int32_t OutPin, std::int32_t OutSlice, std::int32_t InSlice,
                                        std::int32_t InPin) {
    static_cast<TKBasicValuePin*>(Outputs->GetPin(OutPin))
        ->SetValue(OutSlice, static_cast<TKBasicValuePin*>(Inputs->GetPin(InPin))->GetValue(InSlice));
}

TKStringVarnelleNode::TKStringVarnelleNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKVarnelleNode(Class, ParentPatch, NodeId) {
    TKStringSubType* type = StringTypeLib()->Multiline;
    CreatePinGroups(TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, type, cmpsmOwn, 1),
                    TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKVarnelleNode, Evaluate),
                                     cmpdOutput, type, cmpsmNode, 2));
}

void TKStringVarnelleNode::TransferSlice(std::int32_t OutPin, std::int32_t OutSlice, std::int32_t InSlice,
                                         std::int32_t InPin) {
    static_cast<TKBasicStringPin*>(Outputs->GetPin(OutPin))
        ->SetString(OutSlice, static_cast<TKBasicStringPin*>(Inputs->GetPin(InPin))->GetSharedString(InSlice));
}

TKColorVarnelleNode::TKColorVarnelleNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKVarnelleNode(Class, ParentPatch, NodeId) {
    CreatePinGroups(TKColorPin::New(this, "Input", TKPinMethod(), cmpdInput, GColorBlackAlpha, cmpsmOwn, 1),
                    TKColorPin::New(this, "Output", ZK_PIN_METHOD(this, TKVarnelleNode, Evaluate), cmpdOutput,
                                    GColorBlackAlpha, cmpsmNode, 2));
}

void TKColorVarnelleNode::TransferSlice(std::int32_t OutPin, std::int32_t OutSlice, std::int32_t InSlice,
                                        std::int32_t InPin) {
    static_cast<TKBasicColorPin*>(Outputs->GetPin(OutPin))
        ->SetColor(OutSlice, static_cast<TKBasicColorPin*>(Inputs->GetPin(InPin))->GetColor(InSlice));
}

}  // namespace zarn
