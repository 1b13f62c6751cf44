#include "nodes/ex9/transformations/ColorMatrixTransforms.h"

#include <cmath>
#include <numbers>

#include "core/node/NodeFactory.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/values/UnitEnums.h"

namespace zarn {

using ex9::D3DXMATRIX;

TKEnumSubType* GEnumLuminancePreserveMode = nullptr;

namespace {

// Rotation about x with cosine C and sine S (m11 = c, m12 = s, m21 = -s, m22 = c).
D3DXMATRIX TurnX(float C, float S) { return D3DXMATRIX(1, 0, 0, 0, 0, C, S, 0, 0, -S, C, 0, 0, 0, 0, 1); }
// Rotation about y (m00 = c, m02 = -s, m20 = s, m22 = c).
D3DXMATRIX TurnY(float C, float S) { return D3DXMATRIX(C, 0, -S, 0, 0, 1, 0, 0, S, 0, C, 0, 0, 0, 0, 1); }
// The identity with m02 = A and m12 = B: z gains A x + B y.
D3DXMATRIX ShearZ(float A, float B) { return D3DXMATRIX(1, 0, A, 0, 0, 1, B, 0, 0, 0, 1, 0, 0, 0, 0, 1); }

D3DXMATRIX Product(const D3DXMATRIX& A, const D3DXMATRIX& B) {
    D3DXMATRIX m;
    return *ex9::D3DXMatrixMultiply(&m, &A, &B);
}

// The pre and post matrices of the three adaption modes, made once.
struct TKColorFrames {
    D3DXMATRIX Pre[3];
    D3DXMATRIX Post[3];

    TKColorFrames() {
        const float r2 = std::numbers::sqrt2_v<float>;
        const float r3 = std::numbers::sqrt3_v<float>;
        // The grey axis (1, 1, 1) onto z and back.
        const D3DXMATRIX toZ = Product(TurnX(1 / r2, 1 / r2), TurnY(r2 / r3, -1 / r3));
        const D3DXMATRIX fromZ = Product(TurnY(r2 / r3, 1 / r3), TurnX(1 / r2, -1 / r2));
        Pre[0] = toZ;
        Post[0] = fromZ;
        // With a shear that keeps a colour's weighted luminance on its z while the
        // chroma turns: the luminance axis of the weights becomes z.
        const float weights[2][3] = {{0.3086f, 0.6094f, 0.0820f}, {0.299f, 0.587f, 0.114f}};
        for (int k = 0; k < 2; ++k) {
            const float w[4] = {weights[k][0], weights[k][1], weights[k][2], 1};
            float l[4];
            ex9::D3DXVec4Transform(l, w, &toZ);
            Pre[k + 1] = Product(toZ, ShearZ(l[0] / l[2], l[1] / l[2]));
            Post[k + 1] = Product(ShearZ(-l[0] / l[2], -l[1] / l[2]), fromZ);
        }
    }
};

const TKColorFrames& ColorFrames() {
    static const TKColorFrames frames;
    return frames;
}

}  // namespace

void InitColorMatrixTransforms() {
    if (!GEnumLuminancePreserveMode)
        GEnumLuminancePreserveMode = PublishNamedEnum(
            "Luminance Preserve Mode for Color Transforms",
            {"No Luminance Adaption", "Preserve Luminance (linear color space)", "Preserve Luminance (NTSC color space)"},
            1);
    ColorFrames();
}

void FinalizeColorMatrixTransforms() { FreeUnitEnum(GEnumLuminancePreserveMode); }

void RegisterColorMatrixTransforms() {
    GNodeFactory->Register<TKLuminanceMatrixNode>();
    GNodeFactory->Register<TKHSLMatrixNode>();
    GNodeFactory->Register<TKRGBMatrixNode>();
}

bool ColorMatrixFrame(std::int32_t Mode, D3DXMATRIX& Pre, D3DXMATRIX& Post) {
    if (Mode < 0 || Mode > 2) return false;
    Pre = ColorFrames().Pre[Mode];
    Post = ColorFrames().Post[Mode];
    return true;
}

// HSL

void TKHSLMatrixNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "create HSL matrix to perform HSL color transform; Saturation = -1 -> Invert");
}

TKHSLMatrixNode::TKHSLMatrixNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKParamMatrixTransform(AClass, ParentPatch, NodeId) {
    HuePin = AddValue("Hue", GValueCyclic);
    SaturationPin = AddValue("Saturation", GValueRealDef1);
    LightnessMinPin = AddValue("Lightness Min", GValueReal);
    LightnessMaxPin = AddValue("Lightness Max", GValueRealDef1);
    AdaptionPin = TKEnumPin::New(this, "Luminance Adaption", TKPinMethod(), cmpdInput, GEnumLuminancePreserveMode,
                                 cmpsmNode, 0);
}

bool TKHSLMatrixNode::ParamsChanged(std::int32_t Slice) {
    return TKParamMatrixTransform::ParamsChanged(Slice) || (AdaptionPin->SliceCount > 0 && AdaptionPin->IsSliceChanged(Slice));
}

void TKHSLMatrixNode::BuildMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) {
    D3DXMATRIX pre, post;
    if (!ColorMatrixFrame(AdaptionPin->GetOrd(Slice), pre, post)) return;
    D3DXMATRIX hue;
    ex9::D3DXMatrixRotationZ(&hue, ValueOf(HuePin, Slice) * 2 * std::numbers::pi_v<float>);
    const float range = ValueOf(LightnessMaxPin, Slice) - ValueOf(LightnessMinPin, Slice);
    const float chroma = ValueOf(SaturationPin, Slice) * range;
    const D3DXMATRIX scale(chroma, 0, 0, 0, 0, chroma, 0, 0, 0, 0, range, 0, 0, 0,
                           ValueOf(LightnessMinPin, Slice) * std::numbers::sqrt3_v<float>, 1);
    Matrix = Product(Product(Product(pre, hue), scale), post);
}

// LuminanceMatrix

void TKLuminanceMatrixNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "multiply luminance matrix with color to convert to greyscale");
}

TKLuminanceMatrixNode::TKLuminanceMatrixNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKMatrixTransform(AClass, ParentPatch, NodeId),
      Luminance(0.3086f, 0.3086f, 0.3086f, 0, 0.6094f, 0.6094f, 0.6094f, 0, 0.0820f, 0.0820f, 0.0820f, 0, 0, 0, 0, 1) {}

void TKLuminanceMatrixNode::BuildMatrix(std::int32_t, D3DXMATRIX& Matrix) { Matrix = Luminance; }

// RGB

void TKRGBMatrixNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "create RGB matrix to perform RGB color transform; set all min to 1, all max to 0 -> Invert");
}

TKRGBMatrixNode::TKRGBMatrixNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKParamMatrixTransform(AClass, ParentPatch, NodeId) {
    RedMinPin = AddValue("Red Min", GValueReal);
    RedMaxPin = AddValue("Red Max", GValueRealDef1);
    GreenMinPin = AddValue("Green Min", GValueReal);
    GreenMaxPin = AddValue("Green Max", GValueRealDef1);
    BlueMinPin = AddValue("Blue Min", GValueReal);
    BlueMaxPin = AddValue("Blue Max", GValueRealDef1);
}

void TKRGBMatrixNode::BuildMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) {
    const float r = ValueOf(RedMinPin, Slice), g = ValueOf(GreenMinPin, Slice), b = ValueOf(BlueMinPin, Slice);
    Matrix = D3DXMATRIX(ValueOf(RedMaxPin, Slice) - r, 0, 0, 0, 0, ValueOf(GreenMaxPin, Slice) - g, 0, 0, 0, 0,
                        ValueOf(BlueMaxPin, Slice) - b, 0, r, g, b, 1);
}

}  // namespace zarn
