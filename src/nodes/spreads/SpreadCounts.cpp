#include "nodes/spreads/SpreadCounts.h"

#include <algorithm>
#include <limits>

#include "core/pins/EnumPin.h"
#include "core/pins/SliceIndex.h"
#include "core/runtime/KeepAnswering.h"
#include "core/pins/NodePin.h"
#include "core/types/ColorSubType.h"
#include "core/types/EnumSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "core/types/SubType.h"
#include "nodes/spreads/SimpleSpreadNode.h"

namespace zarn {

// --- Count ----------------------------------------------------------------------------------

TKSpreadCountNode::TKSpreadCountNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {}

void TKSpreadCountNode::CreateOutputs() {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKSpreadCountNode, EvaluateCounts);
    CountPin = TKValuePin::New(this, "Count", evaluate, cmpdOutput, GValueInteger, cmpsmSingle);
    HighPin = TKValuePin::New(this, "High", evaluate, cmpdOutput, GValueInteger, cmpsmSingle);
}

void TKSpreadCountNode::EvaluateCounts(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    InputPin->Update(true);
    // A linked value input reads its source in place; every other pin holds its source's count.
    const auto* values = dynamic_cast<TKBasicValuePin*>(InputPin);
    const std::int32_t n = values ? values->ReadCount() : InputPin->SliceCount;
    CountPin->SetValue(0, n);
    HighPin->SetValue(0, static_cast<double>(n) - 1);
    OutputsRangeUpdated(From, To);
}

void TKValueSpreadCountNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Returns the number of slices in the given spread of values");
}

TKValueSpreadCountNode::TKValueSpreadCountNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                               std::int32_t NodeId)
    : TKSpreadCountNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    CreateOutputs();
}

void TKStringSpreadCountNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Returns the number of slices in the given spread of strings");
}

TKStringSpreadCountNode::TKStringSpreadCountNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                 std::int32_t NodeId)
    : TKSpreadCountNode(Class, ParentPatch, NodeId) {
    InputPin =
        TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->Multiline, cmpsmOwn);
    CreateOutputs();
}

void TKNodeSpreadCountNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Returns the number of slices in the given spread of node connections");
}

TKNodeSpreadCountNode::TKNodeSpreadCountNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                             std::int32_t NodeId)
    : TKSpreadCountNode(Class, ParentPatch, NodeId) {
    InputPin = TKNodePin::New(this, "Input", TKPinMethod(), KMethod(), KMethod(), cmpdInput, GNodeSubTypeNA,
                              cmpsmOwn);
    CreateOutputs();
}

void TKColorSpreadCountNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Returns the number of slices in the given spread of colors");
}

TKColorSpreadCountNode::TKColorSpreadCountNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                               std::int32_t NodeId)
    : TKSpreadCountNode(Class, ParentPatch, NodeId) {
    InputPin = TKColorPin::New(this, "Input", TKPinMethod(), cmpdInput, GColorBlack, cmpsmOwn);
    CreateOutputs();
}

void TKEnumSpreadCountNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Returns the number of slices in the given spread of values");
}

TKEnumSpreadCountNode::TKEnumSpreadCountNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                             std::int32_t NodeId)
    : TKSpreadCountNode(Class, ParentPatch, NodeId) {
    InputPin = TKEnumPin::New(this, "Input", TKPinMethod(), cmpdInput, AllEnums(), cmpsmOwn);
    CreateOutputs();
}

// --- Select ---------------------------------------------------------------------------------

void TKSelectNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "select the slices which form the new spread.");
}

TKSelectNode::TKSelectNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {}

void TKSelectNode::CreateSelectPins() {
    SelectPin = TKValuePin::New(this, "Select", TKPinMethod(), cmpdInput, GValueIntegerMin0Def1, cmpsmOwn);
    FormerSlicePin = TKValuePin::New(this, "Former Slice", ZK_PIN_METHOD(this, TKSelectNode, Evaluate),
                                     cmpdOutput, GValueInteger);
}

std::int32_t TKSelectNode::CalcSliceCount() {
    for (std::int32_t i = 0; i < Inputs.Count(); ++i) Inputs.Get(i)->Update(true);
    const std::int32_t inputs = InputCount();
    const std::int32_t selects = SelectPin->ReadCount();
    const std::int32_t n = (inputs == 0 || selects == 0) ? 0 : std::max(inputs, selects);
    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    std::int64_t total = 0;
    for (std::int32_t j = 0; j < n; ++j) total += std::max(RoundHalfUp(SelectPin->GetValue(j)), 0);
    if (total > limit) {
        LogWarningFmt("Select: %d slices and more asked for; the output stops at %d", limit, limit);
        total = limit;
    }
    // Asked before the index is built: its entry and the outputs' slices,
    // which the node's count would then be refused for.
    if (!NodeStorageFits(this, total, SliceBytes() + sizeof(std::int32_t))) total = 0;
    SourceIndices.clear();
    if (SourceIndices.capacity() > 2 * static_cast<std::size_t>(total)) SourceIndices.shrink_to_fit();
    SourceIndices.reserve(static_cast<std::size_t>(total));
    for (std::int32_t j = 0; j < n && static_cast<std::int64_t>(SourceIndices.size()) < total; ++j) {
        const std::int64_t k =
            std::min<std::int64_t>(std::max(RoundHalfUp(SelectPin->GetValue(j)), 0),
                                   total - static_cast<std::int64_t>(SourceIndices.size()));
        for (std::int64_t left = k; left > 0;) {
            const std::int64_t part = std::min(left, KAnswerCheckWork);
            SourceIndices.insert(SourceIndices.end(), static_cast<std::size_t>(part), j);
            KeepAnswering(part);
            left -= part;
        }
    }
    return static_cast<std::int32_t>(total);
}

void TKSelectNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const std::int32_t count =
        std::min<std::int32_t>(SliceCount, static_cast<std::int32_t>(SourceIndices.size()));
    CopySelected(count);
    OutputsRangeUpdated(From, To);
}

void TKSelectNode::WriteFormerSlices(std::int32_t Count) {
    double* former = FormerSlicePin->WriteData();
    ForEachAnswering(0, Count,
                     [&](std::int32_t i) { former[i] = SourceIndices[static_cast<std::size_t>(i)]; });
}

TKSelectValueNode::TKSelectValueNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSelectNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    OutputPin =
        TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKSelectNode, Evaluate), cmpdOutput, GValueReal);
    CreateSelectPins();
}

void TKSelectValueNode::CopySelected(std::int32_t Count) {
    double* out = OutputPin->WriteData();
    ForEachAnswering(0, Count, [&](std::int32_t i) {
        out[i] = InputPin->GetValue(SourceIndices[static_cast<std::size_t>(i)]);
    });
    WriteFormerSlices(Count);
}

TKSelectStringNode::TKSelectStringNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSelectNode(Class, ParentPatch, NodeId) {
    InputPin =
        TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->Multiline, cmpsmOwn);
    OutputPin = TKStringPin::New(this, "Output", ZK_PIN_METHOD(this, TKSelectNode, Evaluate), cmpdOutput,
                                 StringTypeLib()->Multiline);
    CreateSelectPins();
}

void TKSelectStringNode::CopySelected(std::int32_t Count) {
    ForEachAnswering(0, Count, [&](std::int32_t i) {
        OutputPin->SetString(i, InputPin->GetSharedString(SourceIndices[static_cast<std::size_t>(i)]));
    });
    WriteFormerSlices(Count);
}

TKSelectColorNode::TKSelectColorNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSelectNode(Class, ParentPatch, NodeId) {
    InputPin = TKColorPin::New(this, "Input", TKPinMethod(), cmpdInput, GColorWhite, cmpsmOwn);
    OutputPin =
        TKColorPin::New(this, "Output", ZK_PIN_METHOD(this, TKSelectNode, Evaluate), cmpdOutput, GColorWhite);
    CreateSelectPins();
}

void TKSelectColorNode::CopySelected(std::int32_t Count) {
    ForEachAnswering(0, Count, [&](std::int32_t i) {
        OutputPin->SetColor(i, InputPin->GetColor(SourceIndices[static_cast<std::size_t>(i)]));
    });
    WriteFormerSlices(Count);
}

// --- CountIndices ---------------------------------------------------------------------------

void TKCountIndicesNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "count the occurences of the indices");
}

TKCountIndicesNode::TKCountIndicesNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    IndicesPin = TKValuePin::New(this, "Indices", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmOwn);
    SpreadCountPin =
        TKValuePin::New(this, "Spread Count", TKPinMethod(), cmpdInput, GValueIntegerMin1, cmpsmSingle);
    HitCountPin = TKValuePin::New(this, "Index Hit Count", ZK_PIN_METHOD(this, TKCountIndicesNode, Evaluate),
                                  cmpdOutput, GValueReal);
}

std::int32_t TKCountIndicesNode::CalcSliceCount() {
    SpreadCountPin->Update(true);
    if (SpreadCountPin->ReadCount() <= 0) return 0;
    return SpreadCountPin->GetIntegerMin0(0);
}

void TKCountIndicesNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const std::int32_t n = SliceCount;
    double* hits = HitCountPin->WriteData();
    std::fill(hits, hits + n, 0.0);
    const std::int32_t m = IndicesPin->ReadCount();
    for (std::int32_t j = 0; j < m; ++j) {
        const std::int32_t a = IndicesPin->GetIntegerMin0(j);
        if (a < n) hits[a] += 1;
    }
    OutputsRangeUpdated(From, To);
}

}  // namespace zarn
