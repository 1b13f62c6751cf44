// TypoSpread: points evenly along the outline of a text in a font, scaled into
// the rectangle "Width" x "Height" around ("Input X", "Input Y"). With "Fill
// Square" the text is stretched to fill the rectangle; without it both axes
// are scaled by the text's height. "Factor" 1 runs once around the whole
// outline over the node's slices; "Phase" rotates the start along it. The
// resampled outline is kept between frames and recomputed only when the
// text, the encoding, the font, "Fill Square" or "Spacing" change.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "nodes/spreads/SimpleSpreadNode.h"
#include "utils/TrueTypeUtils.h"

namespace zarn {

class TKTypoSpreadNode : public TKSimpleSpreadNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "TypoSpread"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKTypoSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    // Not used: every slice reads the one outline.
    void CalculateBin(std::int32_t, std::int32_t, std::int32_t) override {}

    TKValuePin* InputXPin;
    TKValuePin* InputYPin;
    TKValuePin* WidthPin;
    TKValuePin* HeightPin;
    TKStringPin* TextPin;
    TKEnumPin* EncodingPin;
    TKEnumPin* FontPin;
    TKValuePin* SpacingPin;
    TKValuePin* FactorPin;
    TKValuePin* PhasePin;
    TKValuePin* FillSquarePin;
    TKValuePin* OutputXPin;
    TKValuePin* OutputYPin;
    std::unique_ptr<TKTypoTrigonometry> Outline;

private:
    void UpdateOutline();
    bool FFresh = true;  // no setting applied yet
    // The values the outline has, to tell a change.
    bool FFitWidth = true;
    double FSpacing = 0;
};

}  // namespace zarn
