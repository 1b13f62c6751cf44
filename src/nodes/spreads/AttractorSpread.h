// AttractorSpread: the orbit of a quadratic map in three dimensions, the
// classic way of drawing strange attractors. Each axis has ten coefficients
// c0 .. c9 (slices 0 .. 9 of its input, wrapping):
//     X' = c1 x + c0 + c2 x x + c3 x y + c4 x z + c5 y + c6 y y + c7 y z + c8 z + c9 z z
// summed in this order in extended precision. Slice 0 is the first iterate of
// the initial point. An orbit that leaves towards +infinity freezes at its last
// point once a coordinate would exceed 1e30 (the test is one-sided).
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/ValuePin.h"

namespace zarn {

class TKAttractorSpreadNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "AttractorSpread"; }
    static std::string GetCategory(const TKNodeClass&) { return "Spreads"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKAttractorSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // "Spread Count"[0] rounded, at least 1 (empty inputs are not looked at).
    std::int32_t CalcSliceCount() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* SpreadCountPin;
    TKValuePin* InitialXPin;
    TKValuePin* InitialYPin;
    TKValuePin* InitialZPin;
    TKValuePin* CoefficientsXPin;
    TKValuePin* CoefficientsYPin;
    TKValuePin* CoefficientsZPin;
    TKValuePin* OutputXPin;
    TKValuePin* OutputYPin;
    TKValuePin* OutputZPin;
};

}  // namespace zarn
