#include "nodes/spreads/SimpleSpreadNode.h"

#include <algorithm>
#include <limits>

#include "core/runtime/StackGuard.h"
#include "core/types/PredefinedValueTypes.h"
#include "utils/Format.h"

namespace zarn {

void PullSource(TKPin* Input) {
    if (!Input->IsConnected()) return;
    TKPin* source = Input->GetConnection(0);
    WithStackRoom([source] { source->Update(true); });
}

std::int32_t RequestedCount(TKValuePin* Pin) {
    PullSource(Pin);
    return Pin->ReadCount();
}

std::int32_t ClampSliceCount(std::int64_t Count, TKBasicNode* Node) {
    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    if (Count <= limit) return static_cast<std::int32_t>(Count < 0 ? 0 : Count);
    if (Node) {
        const TKFormatArg args[] = {Count};
        Node->Log("slice count %d exceeds the largest spread; clamped", args, cmlWarning);
    }
    return static_cast<std::int32_t>(limit);
}

TKSimpleSpreadNode::TKSimpleSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    SpreadCountPin =
        TKValuePin::New(this, "Spread Count", TKPinMethod(), cmpdInput, GValueIntegerMin1, cmpsmNode, 100000);
}

std::int32_t TKSimpleSpreadNode::BinSliceCount(std::int32_t Bin) const {
    return std::max(SpreadCountPin->GetInteger(Bin), 0);
}

std::int32_t TKSimpleSpreadNode::CalcSliceCount() {
    BinCount = TKNode::CalcSliceCount();
    if (BinCount == 0) return 0;
    // "Spread Count" follows the node's count, so pulling it now would ask for
    // the count being computed: its source is pulled instead, and the pin,
    // which reads that source in place, sees the current values.
    PullSource(SpreadCountPin);
    if (SpreadCountPin->ReadCount() <= 0) return 0;
    // Bin b takes "Spread Count"[b mod its count].
    return ClampedSliceCount(this, SumOverBins(BinCount, SpreadCountPin->ReadCount(),
                                               [this](std::int32_t B) { return BinSliceCount(B); }));
}

void TKSimpleSpreadNode::EvaluateGenerator(TKPin* Sender, std::int32_t From, std::int32_t To,
                                           std::int32_t Count) {
    UpdateInputs(From, To);
    EvaluateOutputs(Sender, From, To, Count);
    OutputsRangeUpdated(From, To);
}

void TKSimpleSpreadNode::EvaluateOutputs(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    // Every output holds the node's count before any bin is written.
    for (std::int32_t i = 0; i < Outputs.Count(); ++i) Outputs.Get(i)->GetSliceCount();
    if (SpreadCountPin->ReadCount() <= 0) return;
    const std::int32_t total = SliceCount;
    std::int32_t offset = 0;
    for (std::int32_t b = 0; b < BinCount && offset < total; ++b) {
        const std::int32_t n = std::min(BinSliceCount(b), total - offset);
        CalculateBin(b, n, offset);
        offset += n;
    }
}

}  // namespace zarn
