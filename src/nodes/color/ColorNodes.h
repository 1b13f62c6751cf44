// The colour nodes (category "Color"; AsColor is of category "String"):
// join and split in RGB, HSL and HSV, convert between HSL and HSV saturation,
// additive and subtractive mixing, complement, blend, tints, scaling,
// alpha, the colour of a wavelength, concatenation, reversal, and hexadecimal
// text ("#RRGGBB") both ways. Colours are TKColor slices (R, G, B, A doubles,
// nominally 0..1); the conversions are those of utils/ColorUtils.h. No node
// keeps state.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/ColorPin.h"
#include "core/pins/DynamicPinGroup.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"

namespace zarn {

// What Multiply (Color) scales ("ColorOp Mode", default "Color").
enum TKColorOpMode : std::uint8_t { comColor, comAlpha, comBoth };
extern TKEnumSubType* GEnumColorOpMode;

class TKColorNode : public TKNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "Color"; }
    using TKNode::TKNode;
};

// "Red", "Green", "Blue", "Alpha" to "Output", as given.
class TKRGBAJoinNode : public TKColorNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "RGB"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKRGBAJoinNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKValuePin* RedPin;
    TKValuePin* GreenPin;
    TKValuePin* BluePin;
    TKValuePin* AlphaPin;
    TKColorPin* OutputPin;
};

class TKRGBASplitNode : public TKColorNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "RGB"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKRGBASplitNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKColorPin* InputPin;
    TKValuePin* RedPin;
    TKValuePin* GreenPin;
    TKValuePin* BluePin;
    TKValuePin* AlphaPin;
};

// HSL and HSV joins: "Hue", "Saturation", "Lightness" or "Value", "Alpha"
// (clamped to 0..1) to "Output".
class TKHSXJoinNode : public TKColorNode {
public:
    TKHSXJoinNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, bool AHSL);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    bool HSL;
    TKValuePin* HuePin;
    TKValuePin* SaturationPin;
    TKValuePin* LightnessPin;  // "Lightness" or "Value"
    TKValuePin* AlphaPin;
    TKColorPin* OutputPin;
};
class TKHSLJoinNode : public TKHSXJoinNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "HSL"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKHSLJoinNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKHSXJoinNode(Class, ParentPatch, NodeId, true) {}
};
class TKHSVJoinNode : public TKHSXJoinNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "HSV"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKHSVJoinNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKHSXJoinNode(Class, ParentPatch, NodeId, false) {}
};

// HSL and HSV splits: "Hue" is written only where the colour has a hue (not
// grey, and for HSL neither black nor white); elsewhere it keeps its value.
class TKHSXSplitNode : public TKColorNode {
public:
    TKHSXSplitNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, bool AHSL);
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    bool HSL;
    TKColorPin* InputPin;
    TKValuePin* HuePin;
    TKValuePin* SaturationPin;
    TKValuePin* LightnessPin;
    TKValuePin* AlphaPin;
};
class TKHSLSplitNode : public TKHSXSplitNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "HSL"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKHSLSplitNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKHSXSplitNode(Class, ParentPatch, NodeId, true) {}
};
class TKHSVSplitNode : public TKHSXSplitNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "HSV"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKHSVSplitNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKHSXSplitNode(Class, ParentPatch, NodeId, false) {}
};

// Two values in, two out: HSLtoHSV and HSVtoHSL.
class TKHSLToHSVNode : public TKColorNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "HSLtoHSV"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKHSLToHSVNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKValuePin* SaturationInPin;
    TKValuePin* LightnessPin;
    TKValuePin* SaturationOutPin;
    TKValuePin* ValuePin;
};
class TKHSVToHSLNode : public TKColorNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "HSVtoHSL"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKHSVToHSLNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKValuePin* SaturationInPin;
    TKValuePin* ValuePin;
    TKValuePin* SaturationOutPin;
    TKValuePin* LightnessPin;
};

// Two colours "Input1", "Input2" to "Output" by TOp::Combine.
class TKColorPairNode : public TKColorNode {
public:
    TKColorPairNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, const TKPinMethod& Evaluate);
    TKColorPin* Input1Pin;
    TKColorPin* Input2Pin;
    TKColorPin* OutputPin;
};

// Additive mixing: alpha-weighted sum of the colours, divided by the summed
// alpha (clamped to 1). Two transparent colours give transparent black.
class TKColorAddNode : public TKColorPairNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "ColorAdd"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKColorAddNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
};
// Subtractive mixing: each component x1^a1 * x2^a2 (alpha as density), alpha 1.
class TKColorSubNode : public TKColorPairNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "ColorSub"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKColorSubNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
};

// Additive and subtractive mixing of one pair of colours.
TKColor AddColors(const TKColor& C1, const TKColor& C2);
TKColor SubtractColors(const TKColor& C1, const TKColor& C2);

class TKColorComplementNode : public TKColorNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "ColorComplement"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKColorComplementNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKColorPin* InputPin;
    TKColorPin* OutputPin;
};

class TKColorBlend : public TKColorNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Blend"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKColorBlend(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKValuePin* BlendPin;
    TKColorPin* Input1Pin;
    TKColorPin* Input2Pin;
    TKColorPin* MixPin;
};

// "Mix 1" .. "Mix n": evenly spaced blends from "Input1" to "Input2" (one pin
// alone carries "Input1").
class TKColorTint : public TKColorNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Tint"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKColorTint(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKColorPin* Input1Pin;
    TKColorPin* Input2Pin;
    TKDynamicPinGroup* MixGroup = nullptr;
};

class TKColorScaleNode : public TKColorNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Multiply"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKColorScaleNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKColorPin* ColorPin;
    TKValuePin* ScalarPin;
    TKEnumPin* ModePin;
    TKColorPin* OutputPin;
};

class TKColorSetAlphaNode : public TKColorNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "SetAlpha"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKColorSetAlphaNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKColorPin* InputPin;
    TKValuePin* AlphaPin;
    TKColorPin* OutputPin;
};

class TKColorSpectrumNode : public TKColorNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Spectrum"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKColorSpectrumNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKValuePin* WavelengthPin;
    TKColorPin* OutputPin;
};

class TKColorConsNode : public TKColorNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Cons"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKColorConsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    std::int32_t CalcSliceCount() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKDynamicPinGroup* InputGroup = nullptr;
    TKColorPin* OutputPin;
};

class TKColorReverseNode : public TKColorNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Reverse"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKColorReverseNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKColorPin* InputPin;
    TKColorPin* OutputPin;
};

// "#RRGGBB" of a colour (each component times 255, rounded up, clamped to 0..255).
std::string ColorToHexText(const TKColor& Color);
// The colour of a hexadecimal web-colour text: characters 2-3, 4-5 and 6-7
// (the first character is skipped whatever it is); a missing or malformed
// pair reads as FF.
TKColor HexTextToColor(std::string_view Text, double Alpha);

class TKAsStringColorNode : public TKColorNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "AsString"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKAsStringColorNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKColorPin* InputPin;
    TKStringPin* OutputPin;
    TKValuePin* AlphaPin;
};

class TKAsColorStringNode : public TKColorNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "AsColor"; }
    static std::string GetCategory(const TKNodeClass&) { return "String"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKAsColorStringNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKStringPin* InputPin;
    TKValuePin* AlphaPin;
    TKColorPin* OutputPin;
};

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TKColorOpMode, "comColor", "comAlpha", "comBoth");
