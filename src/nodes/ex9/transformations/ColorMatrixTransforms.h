// Colour-matrix transforms of category "Transform": 4 x 4 matrices that act on colours
// instead of positions. A colour (r, g, b) taken as the row vector (r, g, b, 1) times the
// matrix gives the transformed colour; effects take the matrices as matrix parameters.
//
// HSL turns the colour's chroma around the grey axis (hue), scales it (saturation) and
// maps the lightness to Min .. Max; LuminanceMatrix turns every channel into the linear
// luminance; RGB maps each channel from 0 .. 1 to its Min .. Max.
//
// GUI thread only.
#pragma once

#include <cstdint>

#include "core/pins/EnumPin.h"
#include "nodes/ex9/transformations/MatrixTransforms.h"

namespace zarn {

// "Luminance Preserve Mode for Color Transforms": "No Luminance Adaption", "Preserve
// Luminance (linear color space)" (the default), "Preserve Luminance (NTSC color space)".
extern TKEnumSubType* GEnumLuminancePreserveMode;

void InitColorMatrixTransforms();
void FinalizeColorMatrixTransforms();
void RegisterColorMatrixTransforms();

// The turn that takes the grey axis onto z (and back) around a luminance-preserving
// shear for the adaption mode 0, 1 or 2; false for any other mode.
bool ColorMatrixFrame(std::int32_t Mode, ex9::D3DXMATRIX& Pre, ex9::D3DXMATRIX& Post);

class TKHSLMatrixNode : public TKParamMatrixTransform {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "HSL"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKHSLMatrixNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    bool ParamsChanged(std::int32_t Slice) override;
    // Any adaption ordinal outside 0 .. 2 leaves Matrix as it is.
    void BuildMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) override;

    TKDiffValuePin* HuePin;
    TKDiffValuePin* SaturationPin;
    TKDiffValuePin* LightnessMinPin;
    TKDiffValuePin* LightnessMaxPin;
    TKEnumPin* AdaptionPin;
};

class TKLuminanceMatrixNode : public TKMatrixTransform {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "LuminanceMatrix"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKLuminanceMatrixNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    void BuildMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) override;

    ex9::D3DXMATRIX Luminance;
};

class TKRGBMatrixNode : public TKParamMatrixTransform {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "RGB"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKRGBMatrixNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    void BuildMatrix(std::int32_t Slice, ex9::D3DXMATRIX& Matrix) override;

    TKDiffValuePin* RedMinPin;
    TKDiffValuePin* RedMaxPin;
    TKDiffValuePin* GreenMinPin;
    TKDiffValuePin* GreenMaxPin;
    TKDiffValuePin* BlueMinPin;
    TKDiffValuePin* BlueMaxPin;
};

}  // namespace zarn
