// BézierSpread: resamples a closed path of cubic Bezier segments. Every input
// point starts one segment that ends at the next point (the last returns to
// the first); its control points are given relative to the segment's ends.
// The outputs are "Spread Count" points spaced evenly in the curve parameter,
// once around the path, starting at the first point rotated by "Phase".
#pragma once

#include <cstdint>
#include <string>

#include "nodes/spreads/SimpleSpreadNode.h"

namespace zarn {

class TKBezierSpreadNode : public TKSimpleSpreadNode {
public:
    // The é is the Windows-1252 letter (byte 0xE9).
    static std::string GetNodeName(const TKNodeClass&) { return "B\xE9zierSpread"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKBezierSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    // 0 when an input asks for no slices; otherwise PointCount := the largest
    // count of the point inputs + 1 and the node's count is "Spread Count"[0].
    std::int32_t CalcSliceCount() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    // Not used: the node has no bins.
    void CalculateBin(std::int32_t, std::int32_t, std::int32_t) override {}

    TKValuePin* XPin;
    TKValuePin* YPin;
    TKValuePin* Control1XPin;
    TKValuePin* Control1YPin;
    TKValuePin* Control2XPin;
    TKValuePin* Control2YPin;
    TKValuePin* PhasePin;
    TKValuePin* OutputXPin;
    TKValuePin* OutputYPin;
    std::int32_t PointCount = 0;
};

}  // namespace zarn
