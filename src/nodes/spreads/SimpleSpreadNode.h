// TKSimpleSpreadNode: the base of the spread generators (and of Resample,
// BezierSpread and TypoSpread). It gives every node a "Spread Count" input and
// the notion of bins: every slice of the parameter inputs describes one
// sub-spread (a bin) of its own length, and the output is the concatenation of
// all bins.
//
// - Slice count: the bins are as many as the inputs ask for (the usual rule:
//   the largest count, 0 when one input is empty); the node's slice count is
//   the sum over the bins of "Spread Count"[bin] (rounded half up, at least 0).
// - Evaluation: a subclass's output routine (EvaluateGenerator for the
//   generators) pulls its inputs, calls EvaluateOutputs, which walks the bins
//   in order with a running offset and lets CalculateBin fill each one, and
//   then marks its outputs evaluated. No
//   change detection: every pull in a new frame recomputes every bin.
//
// Parameters of bin b are read at slice b; the pins wrap the index modulo their
// own slice counts, so short parameter spreads repeat. Parameter inputs are
// TKValuePins: a linked one reads its source's slices in place.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/ValuePin.h"

namespace zarn {

class TKSimpleSpreadNode : public TKNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "Spreads"; }
    // Creates "Spread Count" (GValueIntegerMin1, order 100000: listed after the
    // other inputs, which the subclass creates next).
    TKSimpleSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    // BinCount := the usual count; 0 gives 0; otherwise "Spread Count" is
    // pulled and the answer is the sum of its bins' counts.
    std::int32_t CalcSliceCount() override;
    // Walks the bins b = 0 .. BinCount - 1 with a running offset from 0:
    // CalculateBin(b, n, offset) with n := "Spread Count"[b] rounded half up,
    // at least 0. Subclasses override it to pull their inputs first and mark
    // their outputs afterwards, and call it in between. No bin reaches beyond
    // the node's slice count.
    virtual void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    // The output routine of a generator whose bins read all its inputs: pulls
    // them, EvaluateOutputs, then marks every output evaluated (a node with
    // several outputs computes them all at once).
    void EvaluateGenerator(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    // Fills output slices Offset .. Offset + Count - 1 from the parameters of bin Bin.
    virtual void CalculateBin(std::int32_t Bin, std::int32_t Count, std::int32_t Offset) = 0;

    // The number of slices of bin Bin: "Spread Count"[Bin] rounded half up, at least 0.
    std::int32_t BinSliceCount(std::int32_t Bin) const;

    TKValuePin* SpreadCountPin;
    // The number of bins found by the last slice count.
    std::int32_t BinCount = 0;
};

// Pulls the output Input reads from (nothing when Input is unlinked), so that
// Input's slices are current while its node is still computing its slice
// count, when the input itself cannot be pulled yet.
void PullSource(TKPin* Input);
// The requested count of a value input that may follow the node's count: its
// source is pulled (the pin reads it in place).
std::int32_t RequestedCount(TKValuePin* Pin);

// The sum of CountOf(b mod Slices) over the bins b = 0 .. Bins - 1 (Slices > 0):
// whole rounds of the Slices values and a part of one, so the work is Slices,
// never Bins (2^31 bins were once summed one by one every frame).
template <typename TCountOf>
std::int64_t SumOverBins(std::int32_t Bins, std::int32_t Slices, TCountOf CountOf) {
    if (Bins <= 0 || Slices <= 0) return 0;
    const std::int32_t rest = Bins % Slices;
    std::int64_t round = 0;
    std::int64_t part = 0;
    for (std::int32_t b = 0; b < Slices; ++b) {
        const std::int64_t n = CountOf(b);
        round += n;
        if (b < rest) part += n;
    }
    return std::int64_t{Bins / Slices} * round + part;
}

// A slice count computed in 64 bits (a sum or a product of counts), clamped to
// the largest count a pin holds; a clamped count is logged against Node as a
// warning.
std::int32_t ClampSliceCount(std::int64_t Count, TKBasicNode* Node);

}  // namespace zarn
