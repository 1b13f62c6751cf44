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
#include <string_view>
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

// Calls Op(x, Times) once for every distinct slice of In (N slices) among the
// slices First .. First + Size - 1, wrapping past the end: Times is how often
// that slice occurs in the bin. A bin that wraps round its input many times
// costs at most N calls, not Size (a bin of 2^31 slices over one input slice
// once spun for minutes a frame). Without wrapping, every slice once, in order.
template <typename TOp>
inline void ForEachInBinCounted(const double* In, std::int32_t N, std::int64_t First, std::int64_t Size, TOp Op) {
    if (Size <= 0 || N <= 0) return;
    const std::int64_t cycles = Size / N;
    const std::int64_t rest = Size % N;
    const std::int64_t calls = cycles > 0 ? N : rest;
    std::int64_t j = First % N;
    if (j < 0) j += N;
    for (std::int64_t q = 0; q < calls; ++q) {
        Op(In[j], cycles + (q < rest ? 1 : 0));
        if (++j == N) j = 0;
    }
}

// Calls Op(x) once for every distinct slice of the bin (see ForEachInBinCounted),
// for reductions where a repeated slice changes nothing (minimum, all, any).
template <typename TOp>
inline void ForEachInBin(const double* In, std::int32_t N, std::int64_t First, std::int64_t Size, TOp Op) {
    ForEachInBinCounted(In, N, First, Size, [&Op](double X, std::int64_t) { Op(X); });
}

// Text := the items First .. First + Size - 1 of a cycle of N items (Item(k)
// the text of item k, 0 <= k < N), Separator between two. The cycle's text is
// built once and repeated, so a bin that wraps many times costs its bytes, not
// its count. False, Text empty and a warning logged against Node, when the
// text would pass the longest text a slice may hold.
template <typename TItem>
bool JoinBin(std::string& Text, TKObject* Node, std::int32_t N, std::int64_t First, std::int64_t Size,
             std::string_view Separator, TItem Item) {
    Text.clear();
    if (Size <= 0 || N <= 0) return true;
    const std::int64_t cycles = Size / N;
    const std::int64_t rest = Size % N;
    std::int64_t start = First % N;
    if (start < 0) start += N;
    // The first Count items from start, joined, into Out; false past the limit.
    const auto join = [&](std::int64_t Count, std::string& Out) {
        std::int64_t k = start;
        for (std::int64_t q = 0; q < Count; ++q) {
            if (q > 0) Out += Separator;
            Out += Item(static_cast<std::int32_t>(k));
            if (static_cast<std::int64_t>(Out.size()) > KMaxTextBytes) return false;
            if (++k == N) k = 0;
        }
        return true;
    };
    // Bytes: the text's length where known, else 0 (more than the limit).
    const auto refuse = [&](std::int64_t Bytes) {
        Text.clear();
        if (Bytes > 0) return TextFits(Node, Bytes);
        Node->LogWarningFmt("a text of more than %d bytes exceeds the limit; left empty", KMaxTextBytes);
        return false;
    };
    // The separators alone may already pass the limit.
    const std::int64_t separators = (Size - 1) * static_cast<std::int64_t>(Separator.size());
    if (separators > KMaxTextBytes) return refuse(separators);
    if (cycles == 0) return join(rest, Text) || refuse(0);
    std::string cycle;
    if (!join(N, cycle)) return refuse(0);
    const auto length = static_cast<std::int64_t>(cycle.size());
    const auto separator = static_cast<std::int64_t>(Separator.size());
    const std::int64_t bytes = cycles * length + (cycles - 1) * separator;
    if (bytes > KMaxTextBytes) return refuse(bytes);
    if (length + separator > 0) {
        Text.reserve(static_cast<std::size_t>(bytes));
        for (std::int64_t c = 0; c < cycles; ++c) {
            if (c > 0) Text += Separator;
            Text += cycle;
        }
    }
    if (rest == 0) return true;
    std::string tail;
    if (!join(rest, tail)) return refuse(0);
    const std::int64_t total = bytes + separator + static_cast<std::int64_t>(tail.size());
    if (total > KMaxTextBytes) return refuse(total);
    Text += Separator;
    Text += tail;
    return true;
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
