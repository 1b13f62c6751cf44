// Combinations and rearrangements of value spreads: Cross (2d) pairs every
// slice of "X In" with every slice of "Y In" (optionally only below, on or
// above the diagonal), Cross (3d) makes every triplet of three inputs, and
// SwapDim transposes a matrix of bins.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/ValuePin.h"

namespace zarn {

// "X In" varies fastest. The count is computed in 64 bits and kept within the
// 32-bit range (a warning says it was cut).
class TKCrossNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Cross"; }
    static std::string GetCategory(const TKNodeClass&) { return "2d"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKCrossNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* XInPin;
    TKValuePin* YInPin;
    TKValuePin* UpperPin;
    TKValuePin* LowerPin;
    TKValuePin* EqualPin;
    TKValuePin* XOutPin;
    TKValuePin* YOutPin;
};

class TKCross3dNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Cross"; }
    static std::string GetCategory(const TKNodeClass&) { return "3d"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKCross3dNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* XInPin;
    TKValuePin* YInPin;
    TKValuePin* ZInPin;
    TKValuePin* XOutPin;
    TKValuePin* YOutPin;
    TKValuePin* ZOutPin;
};

// Reads "Input" as rows of columns of bins ("Bin Size" values each) and writes
// it as columns of rows; a short input repeats from its start.
class TKSwapDimensionsNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "SwapDim"; }
    static std::string GetCategory(const TKNodeClass&) { return "Spreads"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKSwapDimensionsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* InputPin;
    TKValuePin* ColumnCountPin;
    TKValuePin* RowCountPin;
    TKValuePin* BinSizePin;
    TKValuePin* OutputPin;
};

}  // namespace zarn
