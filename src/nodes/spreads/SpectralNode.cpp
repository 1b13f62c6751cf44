#include "nodes/spreads/SpectralNode.h"

#include <algorithm>
#include <limits>

#include "core/runtime/KeepAnswering.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/spreads/ListOperations.h"

namespace zarn {

TKSpectralNode::TKSpectralNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    BinSizePin = TKDiffValuePin::New(this, "Bin Size", TKPinMethod(), cmpdInput, GValueIntegerDefMinus1,
                                     cmpsmOwn, 100000);
}

std::int32_t TKSpectralNode::GetInputCount() { return InputPin ? InputPin->RequestedSliceCount : 0; }

std::int32_t TKSpectralNode::CalcSliceCount() {
    BinSizeCount = 0;
    FEqualSize = -1;
    BinBounds.clear();
    if (BinSizePin->RequestedSliceCount == 0) return 0;
    BinSizePin->Update(true);
    InputCount = std::max(GetInputCount(), 0);
    const std::int32_t first = BinSizePin->GetInteger(0);
    // A first size that is no 32-bit integer (NaN, beyond the range) makes no bins.
    if (first == std::numeric_limits<std::int32_t>::min()) return 0;
    if (first < 0) {
        const std::int32_t n = -first;
        FEqualSize = (static_cast<std::int64_t>(InputCount) + n - 1) / n;
        BinSizeCount = n;
        return n;
    }
    const std::int32_t b = BinSizePin->ReadCount();
    BinBounds.resize(static_cast<std::size_t>(b) + 1);
    BinBounds[0] = 0;
    for (std::int32_t k = 0; k < b; ++k) BinBounds[k + 1] = BinBounds[k] + BinSizePin->GetIntegerMin0(k);
    BinSizeCount = b;
    const std::int64_t cycle = BinBounds[b];
    if (cycle <= 0) return 0;
    std::int64_t count = (InputCount / cycle) * b;
    if (const std::int64_t r = InputCount % cycle; r > 0) {
        std::int32_t j = 1;
        while (BinBounds[j] < r) ++j;
        count += j;
    }
    return ClampedSliceCount(this, count);
}

void TKSpectralNode::EvaluateBins(TKPin*, std::int32_t, std::int32_t, std::int32_t Count) {
    UpdateInputs(0, Count - 1);
    if (NeedsEvaluation() && BinSizeCount > 0) {
        std::int64_t first = 0;
        std::int32_t k = 0;
        for (std::int32_t i = 0; i < Count; ++i) {
            const std::int64_t size = FEqualSize >= 0 ? FEqualSize : BinBounds[k + 1] - BinBounds[k];
            CalculateBin(first, first + size - 1, i, static_cast<std::int32_t>(size));
            first += size;
            if (++k == BinSizeCount) k = 0;
            // A bin costs its distinct input slices, however often it wraps.
            KeepAnswering(std::max<std::int64_t>(std::min<std::int64_t>(size, InputCount), 1));
        }
    }
    OutputsRangeUpdated(0, Count - 1);
}

// --- Indices ----------------------------------------------------------------------------------

void TKSpectralIndicesNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKSpectralNode>(
        Self, Info, "returns the indices on which spectral operations will occur in other spectral nodes.");
}

TKSpectralIndicesNode::TKSpectralIndicesNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                             std::int32_t NodeId)
    : TKSpectralNode(Class, ParentPatch, NodeId) {
    SpreadCountPin =
        TKValuePin::New(this, "Spread Count", TKPinMethod(), cmpdInput, GValueIntegerMin1, cmpsmSingle);
    IndicesPin = TKStringPin::New(this, "Indices", ZK_PIN_METHOD(this, TKSpectralNode, EvaluateBins),
                                  cmpdOutput, StringTypeLib()->Multiline);
}

std::int32_t TKSpectralIndicesNode::GetInputCount() {
    SpreadCountPin->Update(true);
    if (SpreadCountPin->RequestedSliceCount == 0 || SpreadCountPin->ReadCount() == 0) return 0;
    return std::max(SpreadCountPin->GetInteger(0), 0);
}

void TKSpectralIndicesNode::CalculateBin(std::int64_t First, std::int64_t, std::int32_t Bin, std::int32_t Size) {
    JoinBin(FText, this, InputCount, First, Size, ", ", [](std::int32_t K) { return std::to_string(K); });
    IndicesPin->SetString(Bin, FText);
}

}  // namespace zarn
