#include "nodes/ex9/transformations/MatrixTransforms.h"

#include <cmath>
#include <numbers>

#include "core/node/NodeFactory.h"
#include "core/pins/SliceIndex.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/transformations/ColorMatrixTransforms.h"
#include "nodes/ex9/transformations/LensTransforms.h"
#include "nodes/ex9/transformations/PointTransforms.h"
#include "nodes/values/UnitEnums.h"

namespace zarn {

using ex9::D3DXMATRIX;
using ex9::D3DXVECTOR3;

TKEnumSubType* GEnumAspectRatioAlignment = nullptr;

namespace {

constexpr float KTwoPiF = 2 * std::numbers::pi_v<float>;

enum TKAspectAlignment : std::int32_t { aaFitIn, aaFitOut, aaFitWidth, aaFitHeight };

// The matrix transform linked to Pin, or null.
TKMatrixTransform* LinkedMatrixTransform(TKPin* Pin) {
    TKArbitraryTransform* linked = TKTransformManager::LinkedTransform(Pin);
    return linked && linked->IsMatrixTransform() ? static_cast<TKMatrixTransform*>(linked) : nullptr;
}

// Rows (A, 0), (B, 0), (C, 0), (P, 1).
D3DXMATRIX FromRows(const D3DXVECTOR3& A, const D3DXVECTOR3& B, const D3DXVECTOR3& C, const D3DXVECTOR3& P) {
    return D3DXMATRIX(A.x, A.y, A.z, 0, B.x, B.y, B.z, 0, C.x, C.y, C.z, 0, P.x, P.y, P.z, 1);
}

}  // namespace

void InitMatrixTransforms() {
    if (!GEnumAspectRatioAlignment)
        GEnumAspectRatioAlignment =
            PublishNamedEnum("AspectRatioAlignment", {"FitIn", "FitOut", "FitWidth", "FitHeight"}, aaFitIn);
    InitColorMatrixTransforms();
}

void FinalizeMatrixTransforms() {
    FinalizeColorMatrixTransforms();
    FreeUnitEnum(GEnumAspectRatioAlignment);
}

void RegisterTransformNodes() {
    GNodeFactory->Register<TKMTRotate>();
    GNodeFactory->Register<TKMTRotateVector>();
    GNodeFactory->Register<TKMTTranslate>();
    GNodeFactory->Register<TKMTTranslateVector>();
    GNodeFactory->Register<TKMTScale>();
    GNodeFactory->Register<TKMTScaleVector>();
    GNodeFactory->Register<TKMTUniformScale>();
    GNodeFactory->Register<TKMTFree>();
    GNodeFactory->Register<TKMTTransform3dVector>();
    GNodeFactory->Register<TKMTPlanar>();
    GNodeFactory->Register<TKAspectRatio>();
    GNodeFactory->Register<TKMTTrapeze>();
    GNodeFactory->Register<TKMTShear>();
    GNodeFactory->Register<TKMTRotateQuaternionVector>();
    GNodeFactory->Register<TKMTLookAt>();
    GNodeFactory->Register<TKMTLookAtVector>();
    GNodeFactory->Register<TKMTMovingTriad>();
    GNodeFactory->Register<TKMTMovingTriadVector>();
    GNodeFactory->Register<TKMTParallelEpiped>();
    GNodeFactory->Register<TKMTParallelEpipedVector>();
    GNodeFactory->Register<TKMTInvert>();
    GNodeFactory->Register<TKMTTranspose>();
    GNodeFactory->Register<TKMTMultiply>();
    GNodeFactory->Register<TKSetMatrixNode>();
    GNodeFactory->Register<TKGetMatrixNode>();
    RegisterLensTransforms();
    RegisterPointTransforms();
    RegisterColorMatrixTransforms();
}

std::int32_t UpstreamSliceOfPin(const TKNodePin* Pin, std::int32_t Slice) {
    const auto& slices = Pin->UpstreamSlices;
    if (slices.empty()) return 0;
    return slices[static_cast<std::size_t>(SliceIndex(Slice, static_cast<std::int32_t>(slices.size())))];
}

// ---------------------------------------------------------------------------
// Parameter transforms

void TKParamMatrixTransform::Destroy() {
    for (TKVectorXPinGroup* group : Groups) delete group;
    Groups.clear();
    Values.clear();
    TKMatrixTransform::Destroy();
}

bool TKParamMatrixTransform::ParamsChanged(std::int32_t Slice) {
    for (const TKDiffValuePin* pin : Values)
        if (pin->SliceCount > 0 && pin->IsSliceChanged(Slice)) return true;
    for (const TKVectorXPinGroup* group : Groups)
        if (group->IsSliceChanged(Slice)) return true;
    return false;
}

TKDiffValuePin* TKParamMatrixTransform::AddValue(const std::string& Name, TKValueSubType* SubType) {
    TKDiffValuePin* pin = TKDiffValuePin::New(this, Name, TKPinMethod(), cmpdInput, SubType, cmpsmNode, 0);
    Values.push_back(pin);
    return pin;
}

TKVectorXPinGroup* TKParamMatrixTransform::AddVector(const std::string& Prefix, TKVector2ValueSubType* SubType,
                                                     bool AsVector, std::int32_t Dimension) {
    auto* group = new TKVectorXPinGroup(Dimension, this, true, AsVector, SubType, Prefix, "", cmpdInput,
                                        TKPinMethod(), cmpsmNode, 0, false);
    Groups.push_back(group);
    return group;
}

D3DXVECTOR3 TKParamMatrixTransform::VectorOf(const TKVectorXPinGroup* Group, std::int32_t Slice) {
    float v[3];
    Group->GetVector3(Slice, v);
    return D3DXVECTOR3(v[0], v[1], v[2]);
}

// Rotate

void TKMTRotate::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Rotates the incoming transformation in 3d");
}

TKMTRotate::TKMTRotate(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId, bool AsVector)
    : TKParamMatrixTransform(AClass, ParentPatch, NodeId) {
    Angles = AddVector("", GValueVector3, AsVector);
}

void TKMTRotate::BuildMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) {
    const D3DXVECTOR3 a = VectorOf(Angles, Slice);
    ex9::D3DXMatrixRotationYawPitchRoll(&Matrix, a.y * KTwoPiF, a.x * KTwoPiF, a.z * KTwoPiF);
}

// Translate

void TKMTTranslate::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Translates the incoming transformation in 3d");
}

TKMTTranslate::TKMTTranslate(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId, bool AsVector)
    : TKParamMatrixTransform(AClass, ParentPatch, NodeId) {
    Offset = AddVector("", GValueVector3, AsVector);
}

void TKMTTranslate::BuildMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) {
    const D3DXVECTOR3 t = VectorOf(Offset, Slice);
    ex9::D3DXMatrixTranslation(&Matrix, t.x, t.y, t.z);
}

// Scale

void TKMTScale::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Scales the incoming transformation in 3d");
}

TKMTScale::TKMTScale(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId, bool AsVector)
    : TKParamMatrixTransform(AClass, ParentPatch, NodeId) {
    Factors = AddVector("", GValueVector3One, AsVector);
}

void TKMTScale::BuildMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) {
    const D3DXVECTOR3 s = VectorOf(Factors, Slice);
    ex9::D3DXMatrixScaling(&Matrix, s.x, s.y, s.z);
}

// UniformScale

void TKMTUniformScale::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Scales the incoming transformation uniformly in 3d");
}

TKMTUniformScale::TKMTUniformScale(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId, bool)
    : TKParamMatrixTransform(AClass, ParentPatch, NodeId) {
    Factor = AddValue("XYZ", GValueRealDef1);
}

void TKMTUniformScale::BuildMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) {
    const float s = ValueOf(Factor, Slice);
    ex9::D3DXMatrixScaling(&Matrix, s, s, s);
}

// Transform (3d)

void TKMTFree::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "transforms the incoming transformation in 3d", "3d");
}

TKMTFree::TKMTFree(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKParamMatrixTransform(AClass, ParentPatch, NodeId) {
    TranslateX = AddValue("TranslateX", GValueReal);
    TranslateY = AddValue("TranslateY", GValueReal);
    TranslateZ = AddValue("TranslateZ", GValueReal);
    ScaleX = AddValue("ScaleX", GValueRealDef1);
    ScaleY = AddValue("ScaleY", GValueRealDef1);
    ScaleZ = AddValue("ScaleZ", GValueRealDef1);
    Pitch = AddValue("Pitch", GValueReal);
    Yaw = AddValue("Yaw", GValueReal);
    Roll = AddValue("Roll", GValueReal);
    CenterX = AddValue("CenterX", GValueReal);
    CenterY = AddValue("CenterY", GValueReal);
    CenterZ = AddValue("CenterZ", GValueReal);
}

void TKMTFree::Compose(const D3DXVECTOR3& Translate, const D3DXVECTOR3& Scale, const D3DXVECTOR3& PitchYawRoll,
                       const D3DXVECTOR3& Center, D3DXMATRIX& Matrix) {
    D3DXMATRIX part;
    ex9::D3DXMatrixTranslation(&Matrix, -Center.x, -Center.y, -Center.z);
    ex9::D3DXMatrixMultiply(&Matrix, &Matrix, ex9::D3DXMatrixScaling(&part, Scale.x, Scale.y, Scale.z));
    ex9::D3DXMatrixRotationYawPitchRoll(&part, PitchYawRoll.y * KTwoPiF, PitchYawRoll.x * KTwoPiF,
                                        PitchYawRoll.z * KTwoPiF);
    ex9::D3DXMatrixMultiply(&Matrix, &Matrix, &part);
    ex9::D3DXMatrixMultiply(&Matrix, &Matrix,
                            ex9::D3DXMatrixTranslation(&part, Translate.x, Translate.y, Translate.z));
}

void TKMTFree::BuildMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) {
    auto v = [Slice](const TKDiffValuePin* X, const TKDiffValuePin* Y, const TKDiffValuePin* Z) {
        return D3DXVECTOR3(ValueOf(X, Slice), ValueOf(Y, Slice), ValueOf(Z, Slice));
    };
    Compose(v(TranslateX, TranslateY, TranslateZ), v(ScaleX, ScaleY, ScaleZ), v(Pitch, Yaw, Roll),
            v(CenterX, CenterY, CenterZ), Matrix);
}

void TKMTTransform3dVector::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "transforms the incoming transformation in 3d", "3d Vector");
}

TKMTTransform3dVector::TKMTTransform3dVector(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKParamMatrixTransform(AClass, ParentPatch, NodeId) {
    Translate = AddVector("Translate", GValueVector3, true);
    Scale = AddVector("Scale", GValueVector3One, true);
    Rotate = AddVector("Rotate", GValueVector3, true);
    Center = AddVector("Center", GValueVector3, true);
}

void TKMTTransform3dVector::BuildMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) {
    TKMTFree::Compose(VectorOf(Translate, Slice), VectorOf(Scale, Slice), VectorOf(Rotate, Slice),
                      VectorOf(Center, Slice), Matrix);
}

// Transform (2d)

void TKMTPlanar::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "transforms the incoming transformation in 2d", "2d");
}

TKMTPlanar::TKMTPlanar(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKParamMatrixTransform(AClass, ParentPatch, NodeId) {
    TranslateX = AddValue("TranslateX", GValueReal);
    TranslateY = AddValue("TranslateY", GValueReal);
    ScaleX = AddValue("ScaleX", GValueRealDef1);
    ScaleY = AddValue("ScaleY", GValueRealDef1);
    Rotate = AddValue("Rotate", GValueReal);
    CenterX = AddValue("CenterX", GValueReal);
    CenterY = AddValue("CenterY", GValueReal);
}

void TKMTPlanar::BuildMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) {
    const float a = ValueOf(Rotate, Slice) * KTwoPiF, c = std::cos(a), s = std::sin(a);
    const float sx = ValueOf(ScaleX, Slice), sy = ValueOf(ScaleY, Slice);
    const float cx = ValueOf(CenterX, Slice), cy = ValueOf(CenterY, Slice);
    const float m11 = c * sx, m12 = s * sx, m21 = -s * sy, m22 = c * sy;
    Matrix = D3DXMATRIX(m11, m12, 0, 0, m21, m22, 0, 0, 0, 0, 1, 0,
                        ValueOf(TranslateX, Slice) - (cx * m11 + cy * m21),
                        ValueOf(TranslateY, Slice) - (cx * m12 + cy * m22), 0, 1);
}

// AspectRatio

void TKAspectRatio::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "squeeses the incoming transformation to the given aspect ratio");
}

TKAspectRatio::TKAspectRatio(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKParamMatrixTransform(AClass, ParentPatch, NodeId) {
    AspectWidth = AddValue("Aspect Width", GValueIntegerMin1);
    AspectHeight = AddValue("Aspect Height", GValueIntegerMin1);
    UniformScale = AddValue("Uniform Scale", GValueRealDef1);
    Alignment = TKEnumPin::New(this, "Alignment", TKPinMethod(), cmpdInput, GEnumAspectRatioAlignment, cmpsmSingle);
}

bool TKAspectRatio::ParamsChanged(std::int32_t Slice) {
    return (Alignment->SliceCount > 0 && Alignment->IsSliceChanged(0)) || TKParamMatrixTransform::ParamsChanged(Slice);
}

void TKAspectRatio::BuildMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) {
    // Rounded half up, made positive, at least 1 (a width of 0 is a width of 1).
    auto side = [Slice](const TKDiffValuePin* Pin) {
        const double v = std::fabs(std::floor(Pin->GetValue(Slice) + 0.5));
        return std::isfinite(v) && v >= 1 ? v : 1.0;
    };
    const double r = side(AspectWidth) / side(AspectHeight);
    const std::int32_t alignment = Alignment->SliceCount > 0 ? Alignment->GetOrd(0) : aaFitIn;
    double sx = 1, sy = 1;
    if ((r > 1 && alignment == aaFitIn) || (r < 1 && alignment == aaFitOut) || alignment == aaFitWidth)
        sy = 1 / r;
    else
        sx = r;
    const float s = ValueOf(UniformScale, Slice);
    ex9::D3DXMatrixScaling(&Matrix, static_cast<float>(sx) * s, static_cast<float>(sy) * s, s);
}

// Trapeze

void TKMTTrapeze::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Squeezes the incoming transformation to a trapezoidal shape");
}

TKMTTrapeze::TKMTTrapeze(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKParamMatrixTransform(AClass, ParentPatch, NodeId) {
    Amount = AddVector("", GValueVector3, false);
}

void TKMTTrapeze::BuildMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) {
    const D3DXVECTOR3 t = VectorOf(Amount, Slice);
    ex9::D3DXMatrixIdentity(&Matrix);
    Matrix._14 = 2 * t.x;
    Matrix._24 = 2 * t.y;
    Matrix._34 = 2 * t.z;
}

// Shear

void TKMTShear::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "generate a shear transformation. with it you can distort an entire scene or create "
                      "psychedelic effects.\r\nnote that you can unshear the transform by concatenating another "
                      "shear transform with negative shear values.\r\nthis is a volume preserving transformation.");
}

TKMTShear::TKMTShear(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKParamMatrixTransform(AClass, ParentPatch, NodeId) {
    XbyY = AddValue("Shear X by Y", GValueReal);
    XbyZ = AddValue("Shear X by Z", GValueReal);
    YbyX = AddValue("Shear Y by X", GValueReal);
    YbyZ = AddValue("Shear Y by Z", GValueReal);
    ZbyX = AddValue("Shear Z by X", GValueReal);
    ZbyY = AddValue("Shear Z by Y", GValueReal);
}

void TKMTShear::BuildMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) {
    Matrix = D3DXMATRIX(1, ValueOf(YbyX, Slice), ValueOf(ZbyX, Slice), 0,  //
                        ValueOf(XbyY, Slice), 1, ValueOf(ZbyY, Slice), 0,  //
                        ValueOf(XbyZ, Slice), ValueOf(YbyZ, Slice), 1, 0,  //
                        0, 0, 0, 1);
}

// Rotate (Quaternion)

void TKMTRotateQuaternionVector::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Rotates around a Quaternion.", "Vector");
}

TKMTRotateQuaternionVector::TKMTRotateQuaternionVector(const TKNodeClass& AClass, TKNode* ParentPatch,
                                                       std::int32_t NodeId)
    : TKParamMatrixTransform(AClass, ParentPatch, NodeId) {
    Quaternion = AddVector("Quaternion", GValueVector4W1, true, 4);
}

void TKMTRotateQuaternionVector::BuildMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) {
    float v[4];
    Quaternion->GetVector4(Slice, v);
    const ex9::D3DXQUATERNION q{v[0], v[1], v[2], v[3]};
    ex9::D3DXMatrixRotationQuaternion(&Matrix, &q);
}

// LookAt

void TKMTLookAt::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Provides a translation and a rotation to look from one point to another.");
}

TKMTLookAt::TKMTLookAt(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId, bool AsVector)
    : TKParamMatrixTransform(AClass, ParentPatch, NodeId) {
    Position = AddVector("Position ", GValueVector3, AsVector);
    Target = AddVector("LookAt ", GValueVector3Z, AsVector);
    Up = AddVector("UpVector ", GValueVector3Y, AsVector);
}

void TKMTLookAt::BuildMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) {
    const D3DXVECTOR3 eye = VectorOf(Position, Slice), at = VectorOf(Target, Slice), up = VectorOf(Up, Slice);
    ex9::D3DXMatrixLookAtLH(&Matrix, &eye, &at, &up);
}

// MovingTriad

void TKMTMovingTriad::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Returns the moving triad/trihedron of an animated point in 3d. With it you can align moving "
                      "objects.");
}

TKMTMovingTriad::TKMTMovingTriad(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId,
                                 bool AsVector)
    : TKParamMatrixTransform(AClass, ParentPatch, NodeId) {
    Position = AddVector("Position ", GValueVector3, AsVector);
    Velocity = AddVector("Velocity ", GValueVector3Z, AsVector);
    Acceleration = AddVector("Acceleration ", GValueVector3X, AsVector);
}

void TKMTMovingTriad::BuildMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) {
    const D3DXVECTOR3 v = VectorOf(Velocity, Slice), a = VectorOf(Acceleration, Slice);
    D3DXVECTOR3 t, b, n;
    ex9::D3DXVec3Normalize(&t, &v);
    ex9::D3DXVec3Normalize(&b, ex9::D3DXVec3Cross(&b, &v, &a));
    ex9::D3DXVec3Normalize(&n, ex9::D3DXVec3Cross(&n, &b, &v));
    Matrix = FromRows(t, b, n, VectorOf(Position, Slice));
}

// ParallelEpiped

void TKMTParallelEpiped::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Define a new coordinate system with three arbitrary vectors (x,y,z) for the three axes. "
                      "(building a parallelepiped starting at Position)");
}

TKMTParallelEpiped::TKMTParallelEpiped(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId,
                                       bool AsVector)
    : TKParamMatrixTransform(AClass, ParentPatch, NodeId) {
    Position = AddVector("Position ", GValueVector3, AsVector);
    XAxis = AddVector("XAxis ", GValueVector3X, AsVector);
    YAxis = AddVector("YAxis ", GValueVector3Y, AsVector);
    ZAxis = AddVector("ZAxis ", GValueVector3Z, AsVector);
}

void TKMTParallelEpiped::BuildMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) {
    Matrix = FromRows(VectorOf(XAxis, Slice), VectorOf(YAxis, Slice), VectorOf(ZAxis, Slice),
                      VectorOf(Position, Slice));
}

// ---------------------------------------------------------------------------
// Operators

TKMTSourceOperator::TKMTSourceOperator(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKMatrixTransform(AClass, ParentPatch, NodeId) {
    SourcePin = TKNodePin::New(this, "Source", TKPinMethod(), ZK_METHOD(this, TKMTSourceOperator, SourceConnected),
                               ZK_METHOD(this, TKMTSourceOperator, SourceDisconnected), cmpdInput,
                               GMatrixTransformInSubType, cmpsmNode);
}

void TKMTSourceOperator::SourceConnected(void*, const TKVariant&) { Source = LinkedMatrixTransform(SourcePin); }

void TKMTSourceOperator::SourceDisconnected(void*, const TKVariant&) { Source = nullptr; }

bool TKMTSourceOperator::ParamsChanged(std::int32_t Slice) {
    return SourcePin->SliceCount > 0 && SourcePin->GetSliceChangeMark(Slice) != 0;
}

void TKMTSourceOperator::BuildMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) {
    if (!Source) {
        ex9::D3DXMatrixIdentity(&Matrix);
        return;
    }
    Source->GetCombinedMatrix(UpstreamSliceOfPin(SourcePin, Slice), Matrix);
    Operate(Matrix);
}

void TKMTSourceOperator::BeginChainEvaluation(std::int32_t PointCount) {
    TKMatrixTransform::BeginChainEvaluation(PointCount);
    if (Source) Source->BeginChainEvaluation(PointCount);
}

void TKMTSourceOperator::EndChainEvaluation() {
    if (Source) Source->EndChainEvaluation();
    TKMatrixTransform::EndChainEvaluation();
}

void TKMTInvert::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Returns the inverse of another matrix transformation");
}

void TKMTInvert::Operate(D3DXMATRIX& Matrix) {
    if (!ex9::D3DXMatrixInverse(&Matrix, nullptr, &Matrix)) ex9::D3DXMatrixIdentity(&Matrix);
}

void TKMTTranspose::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Returns the transpose of a matrix");
}

void TKMTTranspose::Operate(D3DXMATRIX& Matrix) { ex9::D3DXMatrixTranspose(&Matrix, &Matrix); }

// Multiply

void TKMTMultiply::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Returns a * b; concatenates matrices");
}

TKMTMultiply::TKMTMultiply(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKMatrixTransform(AClass, ParentPatch, NodeId) {
    TransformInPin->SetEntryVisibility(0, 0);
    TKPin* inputTemplate = TKNodePin::New(this, "Transform In", TKPinMethod(), KMethod(), KMethod(), cmpdInput,
                                          GMatrixTransformInSubType, cmpsmNode);
    InputPins = new TKDynamicPinGroup(2, inputTemplate, TKPinNamer(), true);
}

void TKMTMultiply::Destroy() {
    delete InputPins;
    InputPins = nullptr;
    TKMatrixTransform::Destroy();
}

void TKMTMultiply::BuildMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) {
    ex9::D3DXMatrixIdentity(&Matrix);
    for (std::int32_t i = 0; i < InputPins->GetPinCount(); ++i) {
        auto* pin = static_cast<TKNodePin*>(InputPins->GetPin(i));
        TKMatrixTransform* linked = LinkedMatrixTransform(pin);
        if (!linked) continue;
        D3DXMATRIX m;
        linked->GetCombinedMatrix(UpstreamSliceOfPin(pin, Slice), m);
        ex9::D3DXMatrixMultiply(&Matrix, &Matrix, &m);
    }
}

void TKMTMultiply::BeginChainEvaluation(std::int32_t PointCount) {
    TKMatrixTransform::BeginChainEvaluation(PointCount);
    if (!InputPins) return;
    for (std::int32_t i = 0; i < InputPins->GetPinCount(); ++i)
        if (TKArbitraryTransform* linked = TKTransformManager::LinkedTransform(InputPins->GetPin(i)))
            linked->BeginChainEvaluation(PointCount);
}

void TKMTMultiply::EndChainEvaluation() {
    if (InputPins)
        for (std::int32_t i = 0; i < InputPins->GetPinCount(); ++i)
            if (TKArbitraryTransform* linked = TKTransformManager::LinkedTransform(InputPins->GetPin(i)))
                linked->EndChainEvaluation();
    TKMatrixTransform::EndChainEvaluation();
}

// SetMatrix

void TKSetMatrixNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "converts an explicit matrix into a traditional transform for DX9 geometries (quads, "
                      "pillows..).");
}

TKSetMatrixNode::TKSetMatrixNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKMatrixTransform(AClass, ParentPatch, NodeId) {
    MatrixIn = TKMatrix4x4Pin::New(this, "Matrix In", TKPinMethod(), cmpdInput, cmpsmNode);
}

void TKSetMatrixNode::BuildMatrix(std::int32_t Slice, D3DXMATRIX& Matrix) {
    float m[16];
    MatrixIn->GetMatrix(Slice, m);
    for (int k = 0; k < 16; ++k) Matrix.m[k / 4][k % 4] = m[k];
}

// GetMatrix

void TKGetMatrixNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "converts a matrix transform into the explicit matrix.");
}

TKGetMatrixNode::TKGetMatrixNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(AClass, ParentPatch, NodeId) {
    TransformPin = TKNodePin::New(this, "Transform", TKPinMethod(), ZK_METHOD(this, TKGetMatrixNode, TransformConnected),
                                  ZK_METHOD(this, TKGetMatrixNode, TransformDisconnected), cmpdInput,
                                  GTransformInSubType, cmpsmNode);
    MatrixOut = TKMatrix4x4Pin::New(this, "Matrix Out", ZK_PIN_METHOD(this, TKGetMatrixNode, EvaluateMatrixOut),
                                    cmpdOutput, cmpsmNode);
    Manager = std::make_unique<TKTransformManager>(TransformPin);
}

void TKGetMatrixNode::Destroy() {
    Manager.reset();
    TKNode::Destroy();
}

void TKGetMatrixNode::TransformConnected(void*, const TKVariant&) {
    Transform = TKTransformManager::LinkedTransform(TransformPin);
}

void TKGetMatrixNode::TransformDisconnected(void*, const TKVariant&) { Transform = nullptr; }

void TKGetMatrixNode::EvaluateMatrixOut(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    Manager->Prepare(Transform, 0, 1, true);
    for (std::int32_t i = From; i <= To; ++i) {
        D3DXMATRIX m;
        Manager->GetMatrix(i, m);
        float values[16];
        for (int k = 0; k < 16; ++k) values[k] = m.m[k / 4][k % 4];
        MatrixOut->SetMatrix(i, values);
    }
    Manager->Finish();
    MatrixOut->RangeUpdated(From * 16, 16 * (To + 1) - 1, true);
}

}  // namespace zarn
