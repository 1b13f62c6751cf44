#include "nodes/geometry/QuaternionNodes.h"

#include <cmath>

#include "core/types/PredefinedValueTypes.h"

namespace zarn {

TKEnumSubType* GEnumQuaternionSlerpMode = nullptr;

namespace {

constexpr float TwoPi = 6.283185307179586477f;
constexpr float InvTwoPi = 0.15915494309189533577f;

}  // namespace

// --- the base -----------------------------------------------------------------------------

TKVectorXPinGroup* TKQuaternionNodeBase::Group(std::int32_t Dimension, bool Diff, bool AsVector,
                                               TKVector2ValueSubType* SubType, const std::string& Prefix,
                                               const std::string& Suffix, TKPinDirection Direction,
                                               bool PitchYawRoll) {
    const TKPinMethod method =
        Direction == cmpdOutput ? ZK_PIN_METHOD(this, TKQuaternionNodeBase, EvaluateOutputs) : TKPinMethod();
    return AddGroup(new TKVectorXPinGroup(Dimension, this, Diff, AsVector, SubType, Prefix, Suffix, Direction,
                                          method, cmpsmNode, 0, PitchYawRoll));
}

TKVectorXPinGroup* TKQuaternionNodeBase::QuaternionGroup(const std::string& Prefix,
                                                         TKPinDirection Direction) {
    return Group(4, false, true, GValueVector4W1, Prefix, "", Direction);
}

dxmath::TKQuaternion TKQuaternionNodeBase::Quat(const TKVectorXPinGroup* Group, std::int32_t Slice) {
    float v[4];
    Group->GetVector4(Slice, v);
    return {v[0], v[1], v[2], v[3]};
}

void TKQuaternionNodeBase::SetQuat(TKVectorXPinGroup* Group, std::int32_t Slice,
                                   const dxmath::TKQuaternion& Q) {
    const float v[4] = {Q.x, Q.y, Q.z, Q.w};
    Group->SetVector4(Slice, v);
}

void TKQuaternionNodeBase::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    if (SliceCount > 0)
        for (std::int32_t i = From; i <= To; ++i) CalculateSlice(i);
    GroupsRangeUpdated(From, To);
    for (TKBasicValuePin* p : FOutputPins) p->CallRangeUpdated(From, To, true);
}

// --- Multiply and Slerp -------------------------------------------------------------------

void TKQuatMultiply::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(
        Self, Info,
        "calculate the combined rotation out of two rotations.\r\nnot commutative (rotation order is "
        "important).");
}

TKQuatMultiply::TKQuatMultiply(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKQuaternionNodeBase(Class, ParentPatch, NodeId) {
    Q1 = QuaternionGroup("Quaternion 1 ", cmpdInput);
    Q2 = QuaternionGroup("Quaternion 2 ", cmpdInput);
    Out = QuaternionGroup("Quaternion ", cmpdOutput);
}

void TKQuatMultiply::CalculateSlice(std::int32_t Slice) {
    SetQuat(Out, Slice, dxmath::QuaternionMultiply(Quat(Q1, Slice), Quat(Q2, Slice)));
}

void TKQuatSlerp::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Interpolates between two rotations, using spherical linear interpolation");
}

TKQuatSlerp::TKQuatSlerp(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKQuaternionNodeBase(Class, ParentPatch, NodeId) {
    InputPin = TKDiffValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueNormalized);
    Q1 = QuaternionGroup("Quaternion 1 ", cmpdInput);
    Q2 = QuaternionGroup("Quaternion 2 ", cmpdInput);
    ModePin =
        TKEnumPin::New(this, "Slerp Mode", TKPinMethod(), cmpdInput, GEnumQuaternionSlerpMode, cmpsmOwn);
    Out = QuaternionGroup("Quaternion ", cmpdOutput);
}

void TKQuatSlerp::CalculateSlice(std::int32_t Slice) {
    const std::int32_t ord = ModePin->SliceCount > 0 ? ModePin->GetOrd(Slice) : 0;
    const TKSlerpMode mode =
        ord >= slmShorterArc && ord <= slmSecond ? static_cast<TKSlerpMode>(ord) : slmFirst;
    SetQuat(Out, Slice,
            dxmath::QuaternionSlerpNormalized(Quat(Q1, Slice), Quat(Q2, Slice), mode,
                                              static_cast<float>(InputPin->GetValue(Slice))));
}

// --- AxisAngle ----------------------------------------------------------------------------

void TKQuatFromAxisAngle::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(
        Self, Info,
        "rotation around an axis  ->  quaternion.\r\nbuilds up the quaternion representaion of a rotation "
        "around an "
        "axis.",
        "Set");
}
void TKQuatFromAxisAngleVector::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKQuatFromAxisAngle::GetNodeInfo(Self, Info);
    Info.Version = "Set Vector";
}

TKQuatFromAxisAngle::TKQuatFromAxisAngle(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                                         bool AsVector)
    : TKQuaternionNodeBase(Class, ParentPatch, NodeId) {
    Axis = Group(3, false, AsVector, GValueVector3Y, "Axis ", "", cmpdInput);
    AnglePin = TKValuePin::New(this, "Angle", TKPinMethod(), cmpdInput, GValueReal);
    Out = QuaternionGroup("Quaternion ", cmpdOutput);
}

void TKQuatFromAxisAngle::CalculateSlice(std::int32_t Slice) {
    float a[3];
    Axis->GetVector3(Slice, a);
    SetQuat(Out, Slice,
            dxmath::QuaternionRotationAxis({a[0], a[1], a[2]},
                                           TwoPi * static_cast<float>(AnglePin->GetValue(Slice))));
}

void TKQuatToAxisAngle::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(
        Self, Info,
        "quaternion  ->  rotation around an axis.\r\ngets the rotation around an axis outof a quaternion..",
        "Get");
}
void TKQuatToAxisAngleVector::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKQuatToAxisAngle::GetNodeInfo(Self, Info);
    Info.Version = "Get Vector";
}

TKQuatToAxisAngle::TKQuatToAxisAngle(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                                     bool AsVector)
    : TKQuaternionNodeBase(Class, ParentPatch, NodeId) {
    In = QuaternionGroup("Quaternion ", cmpdInput);
    Axis = Group(3, false, AsVector, GValueVector3Y, "Axis ", "", cmpdOutput);
    AnglePin = TKValuePin::New(this, "Angle", ZK_PIN_METHOD(this, TKQuaternionNodeBase, EvaluateOutputs),
                               cmpdOutput, GValueReal);
    FOutputPins.push_back(AnglePin);
}

void TKQuatToAxisAngle::CalculateSlice(std::int32_t Slice) {
    dxmath::TKVector3 axis;
    float angle;
    dxmath::QuaternionToAxisAngle(Quat(In, Slice), axis, angle);
    const float a[3] = {axis.x, axis.y, axis.z};
    Axis->SetVector3(Slice, a);
    AnglePin->SetValue(Slice, angle * InvTwoPi);
}

// --- Euler --------------------------------------------------------------------------------

void TKQuatFromEuler::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(
        Self, Info,
        "pitch yaw roll  ->  quaternion.\r\nbuilds up the quaternion representaion of a rotation given by "
        "euler "
        "angles.",
        "Set");
}
void TKQuatFromEulerVector::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKQuatFromEuler::GetNodeInfo(Self, Info);
    Info.Version = "Set Vector";
}

TKQuatFromEuler::TKQuatFromEuler(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                                 bool AsVector)
    : TKQuaternionNodeBase(Class, ParentPatch, NodeId) {
    Rotate = Group(3, true, AsVector, GValueVector3, AsVector ? "Rotate " : "", "", cmpdInput, true);
    Out = QuaternionGroup("Quaternion ", cmpdOutput);
}

void TKQuatFromEuler::CalculateSlice(std::int32_t Slice) {
    float r[3];
    Rotate->GetVector3(Slice, r);
    SetQuat(Out, Slice, dxmath::QuaternionRotationYawPitchRoll(r[1] * TwoPi, r[0] * TwoPi, r[2] * TwoPi));
}

// --- Rotate -------------------------------------------------------------------------------

void TKQuatRotatePoint::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Rotates a Point around a Quaternion.", "Point");
}
void TKQuatRotatePointVector::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKQuatRotatePoint::GetNodeInfo(Self, Info);
    Info.Version = "Point Vector";
}

TKQuatRotatePoint::TKQuatRotatePoint(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                                     bool AsVector)
    : TKQuaternionNodeBase(Class, ParentPatch, NodeId) {
    Q = QuaternionGroup("Quaternion ", cmpdInput);
    In = Group(3, false, AsVector, GValueVector3, "", " In ", cmpdInput);
    Out = Group(3, false, AsVector, GValueVector3, "", " Out ", cmpdOutput);
}

void TKQuatRotatePoint::CalculateSlice(std::int32_t Slice) {
    float p[3];
    In->GetVector3(Slice, p);
    const dxmath::TKVector3 r =
        dxmath::Vec3RotateByQuaternion({p[0], p[1], p[2]}, dxmath::QuaternionNormalize(Quat(Q, Slice)));
    const float out[3] = {r.x, r.y, r.z};
    Out->SetVector3(Slice, out);
}

// --- Join and Split -----------------------------------------------------------------------

void TKQuatJoin::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "join x,y,z,w to a quaternion 4dvector. (just a convenient varnelle)");
}

TKQuatJoin::TKQuatJoin(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKQuaternionNodeBase(Class, ParentPatch, NodeId) {
    In = Group(4, false, false, GValueVector4W1, "Quaternion In ", "", cmpdInput);
    Out = QuaternionGroup("Quaternion Out ", cmpdOutput);
}

void TKQuatJoin::CalculateSlice(std::int32_t Slice) {
    SetQuat(Out, Slice, dxmath::QuaternionNormalize(Quat(In, Slice)));
}

void TKQuatSplit::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(
        Self, Info, "split a quaternion 4dvector into its components x,y,z,w. (just a convenient varnelle)");
}

TKQuatSplit::TKQuatSplit(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKQuaternionNodeBase(Class, ParentPatch, NodeId) {
    In = QuaternionGroup("Quaternion In ", cmpdInput);
    Out = Group(4, false, false, GValueVector4W1, "Quaternion Out ", "", cmpdOutput);
}

void TKQuatSplit::CalculateSlice(std::int32_t Slice) { SetQuat(Out, Slice, Quat(In, Slice)); }

}  // namespace zarn
