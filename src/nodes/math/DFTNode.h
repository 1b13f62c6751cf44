// DFT (Value): the magnitude spectrum of the whole input spread, half as many
// bins as the input has slices. Bin j holds the magnitude of j + 1 cycles per
// spread (the constant part is left out), divided by the number of bins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/ValuePin.h"

namespace zarn {

using TKDFTArray = std::vector<double>;

// The direct sum: M bins of the N values X (angles and samples in single precision).
TKDFTArray ComputeDFT(const double* X, std::int32_t N, std::int32_t M);
// The same magnitudes through a fast transform (even N only); equal to the
// direct sum up to rounding.
TKDFTArray ComputeDFTFast(const double* X, std::int32_t N, std::int32_t M);
// Even inputs from this size on take the fast transform.
constexpr std::int32_t FastDFTThreshold = 64;

class TKDFTNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "DFT"; }
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKDFTNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKValuePin *InputPin, *OutputPin;
};

}  // namespace zarn
