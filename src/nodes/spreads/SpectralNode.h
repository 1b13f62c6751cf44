// TKSpectralNode: the base of the spectral nodes, which reduce a spread bin by
// bin: the input is cut into consecutive bins and every bin yields one output
// slice. "Bin Size" (listed after the other inputs) drives the cutting:
//
// - a negative first slice -N: N bins of equal size, the ceiling of the input
//   count / N (the default -1 makes one bin of the whole input);
// - otherwise every slice is the size of one bin (rounded, at least 0), the
//   list repeating until the input is covered, the last bin possibly reaching
//   past the input's end;
// - an empty "Bin Size", or sizes that add up to 0, give no bins.
//
// A bin that reaches past the end of the input reads wrapped slices.
// Indices shows which input indices each bin covers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"

namespace zarn {

class TKSpectralNode : public TKNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "Spectral"; }
    // Creates "Bin Size"; subclasses create their input and outputs afterwards.
    TKSpectralNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    // The bins, as described above (0 without "Bin Size").
    std::int32_t CalcSliceCount() override;
    // How many input slices are cut: the requested count of InputPin.
    virtual std::int32_t GetInputCount();
    // Reduces input slices First .. Last (Size of them; the indices may run
    // past the input's end and then wrap) into output slice Bin.
    virtual void CalculateBin(std::int64_t First, std::int64_t Last, std::int32_t Bin, std::int32_t Size) = 0;
    // Whether the bins are computed in this frame; true here.
    virtual bool NeedsEvaluation() { return true; }
    // The callback of every output: pulls the inputs, computes every bin when
    // NeedsEvaluation, and marks every output evaluated and changed.
    void EvaluateBins(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKDiffValuePin* BinSizePin;
    TKPin* InputPin = nullptr;
    // Entry k: the offset of bin k of one cycle; the last entry the cycle's length.
    std::vector<std::int64_t> BinBounds;
    std::int32_t BinSizeCount = 0;
    std::int32_t InputCount = 0;

private:
    // Equal bins: the size of every bin (no bounds kept).
    std::int64_t FEqualSize = -1;
};

// Calls Op(x) for the slices First .. First + Size - 1 of In (N slices, N > 0
// when Size > 0), wrapping past the end.
template <typename TOp>
inline void ForEachInBin(const double* In, std::int32_t N, std::int64_t First, std::int32_t Size, TOp Op) {
    if (Size <= 0 || N <= 0) return;
    std::int64_t j = First % N;
    for (std::int32_t q = 0; q < Size; ++q) {
        Op(In[j]);
        if (++j == N) j = 0;
    }
}

// "Indices": the input indices of every bin of "Spread Count" slices.
class TKSpectralIndicesNode : public TKSpectralNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Indices"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKSpectralIndicesNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // "Spread Count"[0], at least 0; 0 when it has no slices.
    std::int32_t GetInputCount() override;
    // The indices First .. Last, each modulo the input count, joined by ", ".
    void CalculateBin(std::int64_t First, std::int64_t Last, std::int32_t Bin, std::int32_t Size) override;

    TKValuePin* SpreadCountPin;
    TKStringPin* IndicesPin;

private:
    std::string FText;
};

}  // namespace zarn
