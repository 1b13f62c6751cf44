// SevenSegment: the geometry of a seven-segment display for a text. Every
// displayable character gives eight slices (decimal point, top, upper right,
// lower right, bottom, lower left, upper left, middle): rectangles (centre,
// width, height) and a brightness of 0 or 1. A "." or "," right after a digit
// lights that digit's point instead of taking a position of its own.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"

namespace zarn {

class TKSevenSegmentSpreadNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "SevenSegment"; }
    static std::string GetCategory(const TKNodeClass&) { return "Spreads"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKSevenSegmentSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // Rebuilds Digits and Dots; 8 slices per position.
    std::int32_t CalcSliceCount() override;
    void EvaluateGeometry(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void EvaluateBrightness(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* CenterXPin;
    TKValuePin* CenterYPin;
    TKValuePin* SizePin;
    TKStringPin* InputPin;
    TKValuePin* XPin;
    TKValuePin* YPin;
    TKValuePin* WidthPin;
    TKValuePin* HeightPin;
    TKValuePin* BrightnessPin;
    std::string Digits;  // one character per position
    std::string Dots;    // "." where the position's point is lit, else a blank
};

// The segments character Ch lights (bit s for segment s); -1 when it cannot be shown.
std::int32_t SevenSegmentPattern(unsigned char Ch);

}  // namespace zarn
