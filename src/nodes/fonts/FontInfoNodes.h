// GlyphInfo (String): whether a font has glyphs for a character or text and
// how wide the text is. TextMetrics (String): a font's metrics at a size.
// Both ask the font layer through FontInfo.h; the font is the installed family
// best matching the Font pin's entry, at the cell height given by Size.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/fonts/FontInfo.h"

namespace zarn {

class TKGlyphInfoNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "GlyphInfo"; }
    static std::string GetCategory(const TKNodeClass&) { return "String"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKGlyphInfoNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    // The Input's slice count.
    std::int32_t CalcSliceCount() override;
    // Recomputes every slice whose Input, Font or Size changed (and every new one).
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* InputPin;
    TKEnumPin* EncodingPin;
    TKEnumPin* FontPin;
    TKDiffValuePin* SizePin;
    TKValuePin* IsDefinedPin;
    TKValuePin* WidthPin;

private:
    TKFontInfo FFont;
    std::int32_t FComputed = 0;  // slices computed so far
};

class TKTextMetricsNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "TextMetrics"; }
    static std::string GetCategory(const TKNodeClass&) { return "String"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKTextMetricsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKEnumPin* FontPin;
    TKEnumPin* EncodingPin;
    TKDiffValuePin* SizePin;
    TKValuePin* AscentPin;
    TKValuePin* DescentPin;
    TKValuePin* InternalLeadingPin;
    TKValuePin* ExternalLeadingPin;
    TKValuePin* AveCharWidthPin;
    TKValuePin* MaxCharWidthPin;
    TKStringPin* DefaultCharPin;
    TKStringPin* BreakCharPin;
    TKValuePin* WeightPin;

private:
    TKFontInfo FFont;
    bool FComputed = false;
};

}  // namespace zarn
