#include "nodes/ex9/transformations/LensTransforms.h"

#include <cmath>
#include <numbers>

#include "core/node/NodeFactory.h"
#include "core/types/PredefinedValueTypes.h"

namespace zarn {

using ex9::D3DXMATRIX;

const D3DXMATRIX LensDepthMatrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 0, 0, 0, -1, 1);

namespace {

constexpr float KPi = std::numbers::pi_v<float>;
// Below this half angle a Vertigo lens is orthographic.
constexpr float KMinVertigoAngle = 0.000001f;

// The identity with fourth row (0, 0, D, 1).
D3DXMATRIX DepthShift(float D) { return D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, D, 1); }

}  // namespace

void RegisterLensTransforms() {
    GNodeFactory->Register<TKMTPerspectiveLens>();
    GNodeFactory->Register<TKMTPerspectiveOffCenterLens>();
    GNodeFactory->Register<TKMTOrthogonalLens>();
    GNodeFactory->Register<TKMTOrthogonalOffCenterLens>();
    GNodeFactory->Register<TKMTVertigoLens>();
    GNodeFactory->Register<TKMTVertigoLens1>();
    GNodeFactory->Register<TKMTVertigoLens2>();
}

void TKLensTransform::AddEdges(TKDiffValuePin*& Left, TKDiffValuePin*& Top, TKDiffValuePin*& Right,
                               TKDiffValuePin*& Bottom) {
    Left = AddValue("Left", GValueRealDefMinus1);
    Top = AddValue("Top", GValueRealDef1);
    Right = AddValue("Right", GValueRealDef1);
    Bottom = AddValue("Bottom", GValueRealDefMinus1);
}

void TKLensTransform::BuildMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) {
    BuildLensMatrix(Slice, Matrix);
    ex9::D3DXMatrixMultiply(&Matrix, &Matrix, &LensDepthMatrix);
}

// Perspective

void TKMTPerspectiveLens::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Does a perspective projection");
}

TKMTPerspectiveLens::TKMTPerspectiveLens(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKLensTransform(AClass, ParentPatch, NodeId) {
    Fov = AddValue("FOV", GValueCyclicDef025);
    Near = AddValue("Near Plane", GValueNearPlane);
    Far = AddValue("Far Plane", GValueFarPlane);
}

void TKMTPerspectiveLens::BuildLensMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) {
    float zn = ValueOf(Near, Slice), zf = ValueOf(Far, Slice);
    if (!(zn > 0.0001f)) zn = 0.0001f;
    if (!(zf > 0.0002f)) zf = 0.0002f;
    ex9::D3DXMatrixPerspectiveFovLH(&Matrix, ValueOf(Fov, Slice) * 2 * KPi, 1, zn, zf);
}

void TKMTPerspectiveOffCenterLens::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Does a perspective projection", "OffCenter");
}

TKMTPerspectiveOffCenterLens::TKMTPerspectiveOffCenterLens(const TKNodeClass& AClass, TKNode* ParentPatch,
                                                           std::int32_t NodeId)
    : TKLensTransform(AClass, ParentPatch, NodeId) {
    AddEdges(Left, Top, Right, Bottom);
    Distance = AddValue("Relative To Distance", GValueRelativeToDistance);
    Near = AddValue("Near Plane", GValueNearPlane);
    Far = AddValue("Far Plane", GValueFarPlane);
}

void TKMTPerspectiveOffCenterLens::BuildLensMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) {
    const float l = ValueOf(Left, Slice), r = ValueOf(Right, Slice), t = ValueOf(Top, Slice),
                b = ValueOf(Bottom, Slice), d = ValueOf(Distance, Slice), n = ValueOf(Near, Slice),
                f = ValueOf(Far, Slice);
    Matrix = D3DXMATRIX(2 * d / (r - l), 0, 0, 0, 0, 2 * d / (t - b), 0, 0, (l + r) / (l - r), (t + b) / (b - t),
                        f / (f - n), 1, 0, 0, n * f / (n - f), 0);
}

// Ortho

void TKMTOrthogonalLens::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Does an orthogonal projection");
}

TKMTOrthogonalLens::TKMTOrthogonalLens(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKLensTransform(AClass, ParentPatch, NodeId) {
    Near = AddValue("Near Plane", GValueNearPlaneSigned);
    Far = AddValue("Far Plane", GValueFarPlaneSigned);
}

void TKMTOrthogonalLens::BuildLensMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) {
    ex9::D3DXMatrixOrthoLH(&Matrix, 2, 2, ValueOf(Near, Slice), ValueOf(Far, Slice));
}

void TKMTOrthogonalOffCenterLens::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Does an orthogonal projection", "OffCenter");
}

TKMTOrthogonalOffCenterLens::TKMTOrthogonalOffCenterLens(const TKNodeClass& AClass, TKNode* ParentPatch,
                                                         std::int32_t NodeId)
    : TKLensTransform(AClass, ParentPatch, NodeId) {
    AddEdges(Left, Top, Right, Bottom);
    Near = AddValue("Near Plane", GValueNearPlaneSigned);
    Far = AddValue("Far Plane", GValueFarPlaneSigned);
}

void TKMTOrthogonalOffCenterLens::BuildLensMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) {
    ex9::D3DXMatrixOrthoOffCenterLH(&Matrix, ValueOf(Left, Slice), ValueOf(Right, Slice), ValueOf(Bottom, Slice),
                                    ValueOf(Top, Slice), ValueOf(Near, Slice), ValueOf(Far, Slice));
}

// Vertigo

void TKMTVertigoLens::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Does a perspective projection.", "Far");
}

TKMTVertigoLens::TKMTVertigoLens(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKParamMatrixTransform(AClass, ParentPatch, NodeId) {
    Fov = AddValue("FOV", GValueCyclicDef025);
    FarPin = AddValue("Far", GValueBooleanTrue);
}

void TKMTVertigoLens::BuildMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) {
    const float t = std::tan(ValueOf(Fov, Slice) * KPi);
    ex9::D3DXMatrixIdentity(&Matrix);
    Matrix._33 = FarPin->GetBoolean(Slice) ? t : 1;
    Matrix._34 = t;
}

void TKMTVertigoLens1::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Does a perspective projection", "Planes");
}

TKMTVertigoLens1::TKMTVertigoLens1(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKLensTransform(AClass, ParentPatch, NodeId) {
    Fov = AddValue("FOV", GValueCyclicDef025);
    Near = AddValue("Near Plane", GValueNearPlane);
    VertigoPlane = AddValue("Vertigo Plane", GValueFarPlane);
    Far = AddValue("Far Plane", GValueFarPlane);
}

void TKMTVertigoLens1::BuildLensMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) {
    const float a = ValueOf(Fov, Slice) * KPi;
    if (std::fabs(a) < KMinVertigoAngle) {
        ex9::D3DXMatrixOrthoLH(&Matrix, 2, 2, ValueOf(Near, Slice), ValueOf(Far, Slice));
        return;
    }
    const float d = ValueOf(VertigoPlane, Slice) - 1 / std::tan(a);
    float zn = ValueOf(Near, Slice) - d;
    if (!(zn > 0.005f)) zn = 0.005f;
    const float zf = ValueOf(Far, Slice) - d;
    const D3DXMATRIX shift = DepthShift(-d);
    ex9::D3DXMatrixPerspectiveFovLH(&Matrix, 2 * a, 1, zn, zf);
    ex9::D3DXMatrixMultiply(&Matrix, &shift, &Matrix);
}

void TKMTVertigoLens2::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Does a perspective projection. Allows to keep a plane at certain distance in focus means "
                      "changing the field of view (FOV) will dolly the camera position accordingly so that objects "
                      "at a certain distance keep their size.");
}

TKMTVertigoLens2::TKMTVertigoLens2(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKLensTransform(AClass, ParentPatch, NodeId) {
    Fov = AddValue("FOV", GValueCyclicDef025);
    DollySize = AddValue("Dolly & Size", GValueRealDef1);
    Depth = AddValue("Depth", GValueFarPlane);
}

void TKMTVertigoLens2::BuildLensMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) {
    const double fov = Fov->GetValue(Slice);
    float f = static_cast<float>(fov - std::floor(fov));
    const bool flip = f > 0.5f;
    if (flip) f = 1 - f;
    const float a = KPi * f, s = ValueOf(DollySize, Slice), depth = ValueOf(Depth, Slice);
    if (std::fabs(a) < KMinVertigoAngle || !std::isfinite(a)) {
        ex9::D3DXMatrixOrthoLH(&Matrix, 2 * s, 2 * s, -depth, depth);
    } else {
        const float c = 1 / std::tan(a), dolly = -s * c;
        float zn = -depth - dolly, zf = depth - dolly;
        if (!(zn > 0.05f)) zn = 0.05f;
        if (!(zf > 1)) zf = 1;
        const D3DXMATRIX shift = DepthShift(s * c);
        ex9::D3DXMatrixPerspectiveFovLH(&Matrix, 2 * a, 1, zn, zf);
        ex9::D3DXMatrixMultiply(&Matrix, &shift, &Matrix);
    }
    if (flip) {
        const D3DXMATRIX mirror(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 1, 1);
        ex9::D3DXMatrixMultiply(&Matrix, &mirror, &Matrix);
    }
}

}  // namespace zarn
