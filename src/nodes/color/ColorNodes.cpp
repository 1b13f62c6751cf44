#include "nodes/color/ColorNodes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/types/ColorSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "utils/ColorUtils.h"
#include "utils/MathUtils.h"

namespace zarn {

TKEnumSubType* GEnumColorOpMode = nullptr;

// --- RGB ------------------------------------------------------------------------------------------

void TKRGBAJoinNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKColorNode>(
        Self, Info, "creates a colour out of the red, green, blue and alpha components", "Join");
}

TKRGBAJoinNode::TKRGBAJoinNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKColorNode(Class, ParentPatch, NodeId) {
    RedPin = TKValuePin::New(this, "Red", TKPinMethod(), cmpdInput, GValueRealDef1);
    GreenPin = TKValuePin::New(this, "Green", TKPinMethod(), cmpdInput, GValueRealDef1);
    BluePin = TKValuePin::New(this, "Blue", TKPinMethod(), cmpdInput, GValueRealDef1);
    AlphaPin = TKValuePin::New(this, "Alpha", TKPinMethod(), cmpdInput, GValueNormalizedDef1);
    OutputPin = TKColorPin::New(this, "Output", ZK_PIN_METHOD(this, TKRGBAJoinNode, EvaluateOutput),
                                cmpdOutput, GColorWhiteAlpha);
}

void TKRGBAJoinNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i)
        OutputPin->SetColor(i, MakeColorRGBA(RedPin->GetValue(i), GreenPin->GetValue(i), BluePin->GetValue(i),
                                             AlphaPin->GetValue(i)));
    OutputPin->CallRangeUpdated(From, To, true);
}

void TKRGBASplitNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKColorNode>(Self, Info, "splits a color in red, green, blue and alpha components",
                                   "Split");
}

TKRGBASplitNode::TKRGBASplitNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKColorNode(Class, ParentPatch, NodeId) {
    InputPin = TKColorPin::New(this, "Input", TKPinMethod(), cmpdInput, GColorWhiteAlpha);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKRGBASplitNode, EvaluateOutputs);
    RedPin = TKValuePin::New(this, "Red", evaluate, cmpdOutput, GValueNormalizedDef1);
    GreenPin = TKValuePin::New(this, "Green", evaluate, cmpdOutput, GValueNormalizedDef1);
    BluePin = TKValuePin::New(this, "Blue", evaluate, cmpdOutput, GValueNormalizedDef1);
    AlphaPin = TKValuePin::New(this, "Alpha", evaluate, cmpdOutput, GValueNormalizedDef1);
}

void TKRGBASplitNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        const TKColor& c = InputPin->GetColor(i);
        RedPin->WriteData()[i] = c.R;
        GreenPin->WriteData()[i] = c.G;
        BluePin->WriteData()[i] = c.B;
        AlphaPin->WriteData()[i] = c.A;
    }
    OutputsRangeUpdated(From, To);
}

// --- HSL and HSV ----------------------------------------------------------------------------------

void TKHSLJoinNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKColorNode>(
        Self, Info, "creates a colour out of the given hue, saturation, lightness and alpha values", "Join");
}
void TKHSVJoinNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKColorNode>(
        Self, Info, "creates a colour out of the given hue, saturation, value and alpha values", "Join");
}

TKHSXJoinNode::TKHSXJoinNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, bool AHSL)
    : TKColorNode(Class, ParentPatch, NodeId), HSL(AHSL) {
    HuePin = TKValuePin::New(this, "Hue", TKPinMethod(), cmpdInput, GValueHue);
    SaturationPin =
        TKValuePin::New(this, "Saturation", TKPinMethod(), cmpdInput, HSL ? GValueRealDef1 : GValueReal);
    LightnessPin =
        TKValuePin::New(this, HSL ? "Lightness" : "Value", TKPinMethod(), cmpdInput, GValueRealDef1);
    AlphaPin = TKValuePin::New(this, "Alpha", TKPinMethod(), cmpdInput, GValueNormalizedDef1);
    OutputPin = TKColorPin::New(this, "Output", ZK_PIN_METHOD(this, TKHSXJoinNode, EvaluateOutput),
                                cmpdOutput, GColorBlackAlpha);
}

void TKHSXJoinNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        TKColor c;
        if (HSL)
            HSLToRGB(HuePin->GetValue(i), SaturationPin->GetValue(i), LightnessPin->GetValue(i), c.R, c.G,
                     c.B);
        else
            HSVToRGB(HuePin->GetValue(i), SaturationPin->GetValue(i), LightnessPin->GetValue(i), c.R, c.G,
                     c.B);
        c.A = Clamp(AlphaPin->GetValue(i), 0, 1);
        OutputPin->SetColor(i, c);
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

void TKHSLSplitNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKColorNode>(
        Self, Info, "splits a colour into hue, saturation, lightness and alpha values", "Split");
}
void TKHSVSplitNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKColorNode>(Self, Info, "splits a colour into hue, saturation, value and alpha values",
                                   "Split");
}

TKHSXSplitNode::TKHSXSplitNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, bool AHSL)
    : TKColorNode(Class, ParentPatch, NodeId), HSL(AHSL) {
    InputPin = TKColorPin::New(this, "Input", TKPinMethod(), cmpdInput, GColorTransparentWhite);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKHSXSplitNode, EvaluateOutputs);
    HuePin = TKValuePin::New(this, "Hue", evaluate, cmpdOutput, GValueHue);
    SaturationPin =
        TKValuePin::New(this, "Saturation", evaluate, cmpdOutput, HSL ? GValueRealDef1 : GValueReal);
    LightnessPin = TKValuePin::New(this, HSL ? "Lightness" : "Value", evaluate, cmpdOutput, GValueRealDef1);
    AlphaPin = TKValuePin::New(this, "Alpha", evaluate, cmpdOutput, GValueNormalizedDef1);
}

void TKHSXSplitNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        const TKColor& c = InputPin->GetColor(i);
        double h = 0;
        double s = 0;
        double l = 0;
        const bool hasHue = HSL ? RGBToHSL(c.R, c.G, c.B, h, s, l) : RGBToHSV(c.R, c.G, c.B, h, s, l);
        // A grey keeps the hue the slice had.
        if (hasHue) HuePin->WriteData()[i] = h;
        SaturationPin->WriteData()[i] = s;
        LightnessPin->WriteData()[i] = l;
        AlphaPin->WriteData()[i] = c.A;
    }
    OutputsRangeUpdated(From, To);
}

void TKHSLToHSVNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKColorNode>(
        Self, Info, "translates colors in the HSL color space to colors in the HSV color space.");
}

TKHSLToHSVNode::TKHSLToHSVNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKColorNode(Class, ParentPatch, NodeId) {
    SaturationInPin = TKValuePin::New(this, "Saturation (HSL)", TKPinMethod(), cmpdInput, GValueRealDef1);
    LightnessPin = TKValuePin::New(this, "Lightness", TKPinMethod(), cmpdInput, GValueRealDef05);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKHSLToHSVNode, EvaluateOutputs);
    SaturationOutPin = TKValuePin::New(this, "Saturation (HSV)", evaluate, cmpdOutput, GValueNormalizedDef1);
    ValuePin = TKValuePin::New(this, "Value", evaluate, cmpdOutput, GValueNormalizedDef1);
}

void TKHSLToHSVNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i)
        HSLToHSV(SaturationInPin->GetValue(i), LightnessPin->GetValue(i), SaturationOutPin->WriteData()[i],
                 ValuePin->WriteData()[i]);
    OutputsRangeUpdated(From, To);
}

void TKHSVToHSLNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKColorNode>(
        Self, Info, "translates colors in the HSV color space to colors in the HSL color space.");
}

TKHSVToHSLNode::TKHSVToHSLNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKColorNode(Class, ParentPatch, NodeId) {
    SaturationInPin = TKValuePin::New(this, "Saturation (HSV)", TKPinMethod(), cmpdInput, GValueRealDef1);
    ValuePin = TKValuePin::New(this, "Value", TKPinMethod(), cmpdInput, GValueRealDef1);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKHSVToHSLNode, EvaluateOutputs);
    SaturationOutPin = TKValuePin::New(this, "Saturation (HSL)", evaluate, cmpdOutput, GValueNormalizedDef1);
    LightnessPin = TKValuePin::New(this, "Lightness", evaluate, cmpdOutput, GValueNormalizedDef05);
}

void TKHSVToHSLNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i)
        HSVToHSL(SaturationInPin->GetValue(i), ValuePin->GetValue(i), SaturationOutPin->WriteData()[i],
                 LightnessPin->WriteData()[i]);
    OutputsRangeUpdated(From, To);
}

// --- mixing ---------------------------------------------------------------------------------------

TKColor AddColors(const TKColor& C1, const TKColor& C2) {
    TKColor c;
    c.A = Clamp(C1.A + C2.A, 0, 1);
    // Two transparent colours: nothing to weigh, transparent black (0 / 0 otherwise).
    if (c.A == 0) return c;
    c.R = Clamp(C1.A * C1.R + C2.A * C2.R, 0, 1) / c.A;
    c.G = Clamp(C1.A * C1.G + C2.A * C2.G, 0, 1) / c.A;
    c.B = Clamp(C1.A * C1.B + C2.A * C2.B, 0, 1) / c.A;
    return c;
}

TKColor SubtractColors(const TKColor& C1, const TKColor& C2) {
    const double a1 = Clamp(C1.A, 0, 1);
    const double a2 = Clamp(C2.A, 0, 1);
    auto mix = [a1, a2](double x1, double x2) {
        return std::pow(Clamp(x1, 0.0001, 1), a1) * std::pow(Clamp(x2, 0.0001, 1), a2);
    };
    return MakeColorRGBA(mix(C1.R, C2.R), mix(C1.G, C2.G), mix(C1.B, C2.B), 1);
}

TKColorPairNode::TKColorPairNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                                 const TKPinMethod& Evaluate)
    : TKColorNode(Class, ParentPatch, NodeId) {
    Input1Pin = TKColorPin::New(this, "Input1", TKPinMethod(), cmpdInput, GColorRedAlpha);
    Input2Pin = TKColorPin::New(this, "Input2", TKPinMethod(), cmpdInput, GColorGreenAlpha);
    OutputPin = TKColorPin::New(this, "Output", Evaluate, cmpdOutput, GColorWhiteAlpha);
}

void TKColorAddNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKColorNode>(Self, Info, "combines the colors by additive mixing");
    Info.Name = "Add";
    Info.Bugs = "no dynamic pins at input";
}

TKColorAddNode::TKColorAddNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKColorPairNode(Class, ParentPatch, NodeId, ZK_PIN_METHOD(this, TKColorAddNode, EvaluateOutput)) {}

void TKColorAddNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i)
        OutputPin->SetColor(i, AddColors(Input1Pin->GetColor(i), Input2Pin->GetColor(i)));
    OutputPin->CallRangeUpdated(From, To, true);
}

void TKColorSubNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKColorNode>(Self, Info, "combines the colors by subtractive mixing");
    Info.Name = "Subtract";
    Info.Bugs = "no dynamic pins at input";
}

TKColorSubNode::TKColorSubNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKColorPairNode(Class, ParentPatch, NodeId, ZK_PIN_METHOD(this, TKColorSubNode, EvaluateOutput)) {}

void TKColorSubNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i)
        OutputPin->SetColor(i, SubtractColors(Input1Pin->GetColor(i), Input2Pin->GetColor(i)));
    OutputPin->CallRangeUpdated(From, To, true);
}

void TKColorComplementNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKColorNode>(Self, Info, "returns the complementary color");
    Info.Name = "Complement";
}

TKColorComplementNode::TKColorComplementNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                             std::int32_t NodeId)
    : TKColorNode(Class, ParentPatch, NodeId) {
    InputPin = TKColorPin::New(this, "Input", TKPinMethod(), cmpdInput, GColorBlackAlpha);
    OutputPin = TKColorPin::New(this, "Output", ZK_PIN_METHOD(this, TKColorComplementNode, EvaluateOutput),
                                cmpdOutput, GColorWhiteAlpha);
}

void TKColorComplementNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        const TKColor& c = InputPin->GetColor(i);
        OutputPin->SetColor(i, MakeColorRGBA(1 - c.R, 1 - c.G, 1 - c.B, c.A));
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

void TKColorBlend::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKColorNode>(Self, Info, "blends form one input to the other");
}

TKColorBlend::TKColorBlend(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKColorNode(Class, ParentPatch, NodeId) {
    BlendPin = TKValuePin::New(this, "Blend", TKPinMethod(), cmpdInput, GValueNormalizedDef05);
    Input1Pin = TKColorPin::New(this, "Input1", TKPinMethod(), cmpdInput, GColorWhiteAlpha);
    Input2Pin = TKColorPin::New(this, "Input2", TKPinMethod(), cmpdInput, GColorBlackAlpha);
    MixPin = TKColorPin::New(this, "Mix", ZK_PIN_METHOD(this, TKColorBlend, EvaluateOutput), cmpdOutput,
                             GColorGreyAlpha);
}

void TKColorBlend::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i)
        MixPin->SetColor(i, LerpColor(Input1Pin->GetColor(i), Input2Pin->GetColor(i), BlendPin->GetValue(i)));
    MixPin->CallRangeUpdated(From, To, true);
}

void TKColorTint::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKColorNode>(Self, Info, "mixes different tints out of the inputs");
}

TKColorTint::TKColorTint(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKColorNode(Class, ParentPatch, NodeId) {
    Input1Pin = TKColorPin::New(this, "Input1", TKPinMethod(), cmpdInput, GColorWhiteAlpha);
    Input2Pin = TKColorPin::New(this, "Input2", TKPinMethod(), cmpdInput, GColorBlackAlpha);
    TKColorPin* templ = TKColorPin::New(this, "Mix", ZK_PIN_METHOD(this, TKColorTint, EvaluateOutputs),
                                        cmpdOutput, GColorBlackAlpha);
    MixGroup = new TKDynamicPinGroup(1, templ, TKPinNamer(), true);
}

void TKColorTint::Destroy() {
    delete MixGroup;
    MixGroup = nullptr;
    TKColorNode::Destroy();
}

void TKColorTint::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    Input1Pin->Update(true);
    Input2Pin->Update(true);
    const std::int32_t n = MixGroup->GetPinCount();
    for (std::int32_t k = 0; k < n; ++k) {
        auto* mix = static_cast<TKColorPin*>(MixGroup->GetPin(k));
        // One pin alone carries "Input1" (k / (n - 1) would be 0 / 0).
        const double t = n > 1 ? static_cast<double>(k) / (n - 1) : 0;
        for (std::int32_t i = From; i <= To; ++i)
            mix->SetColor(i, LerpColor(Input1Pin->GetColor(i), Input2Pin->GetColor(i), t));
    }
    MixGroup->PinsRangeUpdated(From, To);
}

void TKColorScaleNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKColorNode>(Self, Info,
                                   "scales a color by multiplying alpha and/or multiplying color");
}

TKColorScaleNode::TKColorScaleNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKColorNode(Class, ParentPatch, NodeId) {
    ColorPin = TKColorPin::New(this, "Color", TKPinMethod(), cmpdInput, GColorRedAlpha);
    ScalarPin = TKValuePin::New(this, "Scalar", TKPinMethod(), cmpdInput, GValueRealDef1);
    ModePin =
        TKEnumPin::New(this, "ColorOp Mode", TKPinMethod(), cmpdInput, GEnumColorOpMode, cmpsmNode, 100000);
    OutputPin = TKColorPin::New(this, "Output", ZK_PIN_METHOD(this, TKColorScaleNode, EvaluateOutput),
                                cmpdOutput, GColorWhiteAlpha);
}

void TKColorScaleNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        TKColor c = ColorPin->GetColor(i);
        const double s = ScalarPin->GetValue(i);
        const std::int32_t mode = ModePin->GetValidOrd(i);
        if (mode == comColor || mode == comBoth) {
            c.R = Clamp(s * c.R, 0, 1);
            c.G = Clamp(s * c.G, 0, 1);
            c.B = Clamp(s * c.B, 0, 1);
        }
        if (mode == comColor) c.A = 1;
        if (mode == comAlpha || mode == comBoth) c.A = Clamp(s * c.A, 0, 1);
        OutputPin->SetColor(i, c);
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

void TKColorSetAlphaNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKColorNode>(Self, Info, "changes the alpha value in the given color");
}

TKColorSetAlphaNode::TKColorSetAlphaNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKColorNode(Class, ParentPatch, NodeId) {
    InputPin = TKColorPin::New(this, "Input", TKPinMethod(), cmpdInput, GColorBlack);
    AlphaPin = TKValuePin::New(this, "Alpha", TKPinMethod(), cmpdInput, GValueNormalizedDef1);
    OutputPin = TKColorPin::New(this, "Output", ZK_PIN_METHOD(this, TKColorSetAlphaNode, EvaluateOutput),
                                cmpdOutput, GColorBlackAlpha);
}

void TKColorSetAlphaNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        TKColor c = InputPin->GetColor(i);
        c.A = AlphaPin->GetValue(i);
        OutputPin->SetColor(i, c);
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

void TKColorSpectrumNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKColorNode>(
        Self, Info,
        "returns a color which simulates the appearance of an monochromatic spectral color of the given "
        "frequency");
}

TKColorSpectrumNode::TKColorSpectrumNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKColorNode(Class, ParentPatch, NodeId) {
    WavelengthPin = TKValuePin::New(this, "Wavelength (nm)", TKPinMethod(), cmpdInput, GValueWavelength);
    OutputPin = TKColorPin::New(this, "Output", ZK_PIN_METHOD(this, TKColorSpectrumNode, EvaluateOutput),
                                cmpdOutput, GColorWhite);
}

void TKColorSpectrumNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        TKColor c;
        WavelengthToRGB(WavelengthPin->GetValue(i), 0.8, c.R, c.G, c.B);
        c.A = 1;
        OutputPin->SetColor(i, c);
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

// --- Cons, Reverse --------------------------------------------------------------------------------

void TKColorConsNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKColorNode>(Self, Info, "Concatenates all incoming spreads to one spread");
}

TKColorConsNode::TKColorConsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKColorNode(Class, ParentPatch, NodeId) {
    TKColorPin* templ = TKColorPin::New(this, "Input", TKPinMethod(), cmpdInput, GColorWhiteAlpha, cmpsmOwn);
    InputGroup = new TKDynamicPinGroup(2, templ, TKPinNamer(), true);
    OutputPin = TKColorPin::New(this, "Output", ZK_PIN_METHOD(this, TKColorConsNode, EvaluateOutput),
                                cmpdOutput, GColorWhiteAlpha);
}

void TKColorConsNode::Destroy() {
    delete InputGroup;
    InputGroup = nullptr;
    TKColorNode::Destroy();
}

std::int32_t TKColorConsNode::CalcSliceCount() {
    std::int64_t total = 0;
    for (std::int32_t k = 0; k < InputGroup->GetPinCount(); ++k)
        total += InputGroup->GetPin(k)->RequestedSliceCount;
    return ClampedSliceCount(this, total);
}

void TKColorConsNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t Count) {
    ZK_ASSERT(From == 0 && To == Count - 1, "TKConsNode only implemented for full range evalutation");
    InputGroup->UpdatePinsRange(From, To);
    if (InputGroup->AnyPinChanged() || OutputPin->SliceCountChanged) {
        std::int32_t l = 0;
        for (std::int32_t k = 0; k < InputGroup->GetPinCount(); ++k) {
            const auto* in = static_cast<const TKColorPin*>(InputGroup->GetPin(k));
            for (std::int32_t j = 0; j < in->SliceCount && l < Count; ++j)
                OutputPin->SetColor(l++, in->GetColor(j));
        }
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

void TKColorReverseNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKColorNode>(Self, Info, "Reverses the order of the slices in the spread");
}

TKColorReverseNode::TKColorReverseNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKColorNode(Class, ParentPatch, NodeId) {
    InputPin = TKColorPin::New(this, "Input", TKPinMethod(), cmpdInput, GColorWhiteAlpha);
    OutputPin = TKColorPin::New(this, "Output", ZK_PIN_METHOD(this, TKColorReverseNode, EvaluateOutput),
                                cmpdOutput, GColorWhiteAlpha);
}

void TKColorReverseNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t Count) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) OutputPin->SetColor(i, InputPin->GetColor(Count - 1 - i));
    OutputPin->CallRangeUpdated(From, To, true);
}

// --- hexadecimal text ---------------------------------------------------------------------------------

namespace {
// The three bytes of the text of a colour, as one number.
std::int32_t HexBytes(const TKColor& Color) {
    auto byte = [](double x) { return std::clamp(CeilToInt(x * 255), 0, 255); };
    return byte(Color.R) << 16 | byte(Color.G) << 8 | byte(Color.B);
}
std::string HexText(std::int32_t Bytes) {
    // The digits are written by hand: a text is made for every slice, and the
    // formatter's parsing of its pattern took most of the work.
    static constexpr char KDigits[] = "0123456789ABCDEF";
    std::string text(7, '#');
    for (int k = 0; k < 6; ++k) text[static_cast<std::size_t>(6 - k)] = KDigits[(Bytes >> (4 * k)) & 15];
    return text;
}
}  // namespace

std::string ColorToHexText(const TKColor& Color) { return HexText(HexBytes(Color)); }

TKColor HexTextToColor(std::string_view Text, double Alpha) {
    auto pair = [Text](std::size_t At) -> double {
        if (At >= Text.size()) return 1;
        const std::string_view digits = Text.substr(At, 2);
        int value = 0;
        for (char c : digits) {
            int d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else
                return 1;
            value = value * 16 + d;
        }
        return value / 255.0;
    };
    return MakeColorRGBA(pair(1), pair(3), pair(5), Alpha);
}

void TKAsStringColorNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKColorNode>(Self, Info, "Converts a color into its hexadecimal string representation",
                                   "Hex");
}

TKAsStringColorNode::TKAsStringColorNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKColorNode(Class, ParentPatch, NodeId) {
    InputPin = TKColorPin::New(this, "Input", TKPinMethod(), cmpdInput, GColorWhiteAlpha);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKAsStringColorNode, EvaluateOutputs);
    OutputPin = TKStringPin::New(this, "Output", evaluate, cmpdOutput, StringTypeLib()->SingleLine);
    AlphaPin = TKValuePin::New(this, "Alpha", evaluate, cmpdOutput, GValueNormalizedDef1);
}

void TKAsStringColorNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    // A slice of the text before it (the usual run of repeats) shares that text.
    std::int32_t previous = -1;
    for (std::int32_t i = From; i <= To; ++i) {
        const TKColor& c = InputPin->GetColor(i);
        const std::int32_t bytes = HexBytes(c);
        if (i > From && bytes == previous)
            OutputPin->SetString(i, OutputPin->GetSharedString(i - 1));
        else
            OutputPin->SetString(i, HexText(bytes));
        AlphaPin->WriteData()[i] = c.A;
        previous = bytes;
    }
    OutputsRangeUpdated(From, To);
}

void TKAsColorStringNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKColorNode>(
        Self, Info, "Converts a hexadecimal web-color string into its corresponding color", "Hex");
}

TKAsColorStringNode::TKAsColorStringNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKColorNode(Class, ParentPatch, NodeId) {
    InputPin = TKStringPin::New(this, "Input", TKPinMethod(), cmpdInput, StringTypeLib()->SingleLine);
    AlphaPin = TKValuePin::New(this, "Alpha", TKPinMethod(), cmpdInput, GValueNormalizedDef1);
    OutputPin = TKColorPin::New(this, "Output", ZK_PIN_METHOD(this, TKAsColorStringNode, EvaluateOutput),
                                cmpdOutput, GColorWhiteAlpha);
}

void TKAsColorStringNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i)
        OutputPin->SetColor(i, HexTextToColor(InputPin->GetString(i), AlphaPin->GetValue(i)));
    OutputPin->CallRangeUpdated(From, To, true);
}

}  // namespace zarn
