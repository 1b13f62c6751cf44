#include "nodes/spreads/SliceAccessNodes.h"

#include <algorithm>

#include "core/types/PredefinedValueTypes.h"
#include "nodes/spreads/SimpleSpreadNode.h"

namespace zarn {

namespace {
const char* const GetSliceHelp = "gets all slices specified in the index input from the input spread";
const char* const GetSpreadHelp = "returns sub-spreads from the input specified via offset and count";
}  // namespace

TKGetSpread::TKGetSpread(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    OffsetPin = TKValuePin::New(this, "Offset", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmNode, 10);
    CountPin = TKValuePin::New(this, "Count", TKPinMethod(), cmpdInput, GValueIntegerMin1, cmpsmNode, 10);
}

std::int32_t TKGetSpread::BinCount() const {
    return std::max(CountPin->RequestedSliceCount, OffsetPin->RequestedSliceCount);
}

std::int32_t TKGetSpread::CalcSliceCount() {
    if (HasEmptyInput()) return 0;
    // "Count" follows the node's count: its source is read in place instead.
    PullSource(CountPin);
    if (CountPin->ReadCount() <= 0) return 0;
    return ClampSliceCount(SumOverBins(BinCount(), CountPin->ReadCount(),
                                       [this](std::int32_t B) { return CountPin->GetIntegerMin0(B); }),
                           this);
}

void TKValuePermutate::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKNode::GetNodeInfo(Self, Info);
    Info.Help = GetSliceHelp;
}
TKValuePermutate::TKValuePermutate(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKPermutateOf(Class, ParentPatch, NodeId, GValueReal) {}

void TKColorPermutate::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKNode::GetNodeInfo(Self, Info);
    Info.Help = GetSliceHelp;
}
TKColorPermutate::TKColorPermutate(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKPermutateOf(Class, ParentPatch, NodeId, GColorBlackAlpha) {}

void TKStringPermutate::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKNode::GetNodeInfo(Self, Info);
    Info.Help = GetSliceHelp;
}
TKStringPermutate::TKStringPermutate(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKPermutateOf(Class, ParentPatch, NodeId, StringTypeLib()->DefaultText) {}

void TKValueGetSpread::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKNode::GetNodeInfo(Self, Info);
    Info.Help = GetSpreadHelp;
}
TKValueGetSpread::TKValueGetSpread(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKGetSpreadOf(Class, ParentPatch, NodeId, GValueReal) {}

void TKColorGetSpread::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKNode::GetNodeInfo(Self, Info);
    Info.Help = GetSpreadHelp;
}
TKColorGetSpread::TKColorGetSpread(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKGetSpreadOf(Class, ParentPatch, NodeId, GColorBlack) {}

}  // namespace zarn
