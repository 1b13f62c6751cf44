#include "nodes/geometry/VectorNodes.h"

#include <cmath>

#include "core/types/PredefinedValueTypes.h"
#include "utils/DxMath.h"
#include "utils/MathUtils.h"

namespace zarn {

namespace {

constexpr long double KTwoPi = 6.283185307179586477L;
constexpr long double KPi = 3.141592653589793239L;

using dxmath::TKVector3;

TKVector3 Vec3Of(const float (&V)[3]) { return {V[0], V[1], V[2]}; }
void Put(TKVectorXPinGroup* Group, std::int32_t Index, const TKVector3& V) {
    const float f[3] = {V.x, V.y, V.z};
    Group->SetVector3(Index, f);
}

}  // namespace

// --- the base ------------------------------------------------------------------------------------

void TKVectorNode::Destroy() {
    while (FGroupCount > 0) delete FGroups[--FGroupCount];
    TKNode::Destroy();
}

TKVectorXPinGroup* TKVectorNode::AddGroup(TKVectorXPinGroup* Group) {
    FGroups[FGroupCount++] = Group;
    return Group;
}

void TKVectorNode::GroupsRangeUpdated(std::int32_t From, std::int32_t To) {
    for (std::int32_t g = 0; g < FGroupCount; ++g) {
        TKVectorXPinGroup* group = FGroups[g];
        const TKPin* first = group->AsVectorPin ? group->VectorPin : group->ComponentPins[0];
        if (first && first->IsOutput()) group->RangeUpdated(From, To);
    }
}

// --- 2d points ------------------------------------------------------------------------------------

void TKPointsToVector2d::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Returns the center point and the angle of the two given points");
}

TKPointsToVector2d::TKPointsToVector2d(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    X1Pin = TKValuePin::New(this, "X1", TKPinMethod(), cmpdInput, GValueReal);
    Y1Pin = TKValuePin::New(this, "Y1", TKPinMethod(), cmpdInput, GValueReal);
    X2Pin = TKValuePin::New(this, "X2", TKPinMethod(), cmpdInput, GValueRealDef1);
    Y2Pin = TKValuePin::New(this, "Y2", TKPinMethod(), cmpdInput, GValueReal);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKPointsToVector2d, Evaluate);
    XPin = TKValuePin::New(this, "X", evaluate, cmpdOutput, GValueReal);
    YPin = TKValuePin::New(this, "Y", evaluate, cmpdOutput, GValueReal);
    LengthPin = TKValuePin::New(this, "Length", evaluate, cmpdOutput, GValueRealDef1);
    AnglePin = TKValuePin::New(this, "Angle", evaluate, cmpdOutput, GValueCyclicCentered);
}

void TKPointsToVector2d::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        const double x1 = X1Pin->GetValue(i), y1 = Y1Pin->GetValue(i);
        const double x2 = X2Pin->GetValue(i), y2 = Y2Pin->GetValue(i);
        const double dx = x2 - x1, dy = y2 - y1;
        XPin->WriteData()[i] = (x1 + x2) / 2;
        YPin->WriteData()[i] = (y1 + y2) / 2;
        LengthPin->WriteData()[i] = std::hypot(dx, dy);
        AnglePin->WriteData()[i] = static_cast<double>(static_cast<long double>(std::atan2(dy, dx)) / KTwoPi);
    }
    OutputsRangeUpdated(From, To);
}

void TKVectorToPoints2d::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "returns two coordinates out of a center point and an angle");
}

TKVectorToPoints2d::TKVectorToPoints2d(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    XPin = TKValuePin::New(this, "X", TKPinMethod(), cmpdInput, GValueReal);
    YPin = TKValuePin::New(this, "Y", TKPinMethod(), cmpdInput, GValueReal);
    LengthPin = TKValuePin::New(this, "Length", TKPinMethod(), cmpdInput, GValueRealDef1);
    AnglePin = TKValuePin::New(this, "Angle", TKPinMethod(), cmpdInput, GValueCyclicCentered);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKVectorToPoints2d, Evaluate);
    X1Pin = TKValuePin::New(this, "X1", evaluate, cmpdOutput, GValueReal);
    Y1Pin = TKValuePin::New(this, "Y1", evaluate, cmpdOutput, GValueReal);
    X2Pin = TKValuePin::New(this, "X2", evaluate, cmpdOutput, GValueReal);
    Y2Pin = TKValuePin::New(this, "Y2", evaluate, cmpdOutput, GValueReal);
}

void TKVectorToPoints2d::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        const double x = XPin->GetValue(i), y = YPin->GetValue(i);
        const double h = LengthPin->GetValue(i) / 2;
        double s, c;
        SinCosExt(KTwoPi * AnglePin->GetValue(i), s, c);
        X1Pin->WriteData()[i] = MapRange(-c, x - h, x + h, -1, 1);
        Y1Pin->WriteData()[i] = MapRange(-s, y - h, y + h, -1, 1);
        X2Pin->WriteData()[i] = MapRange(c, x - h, x + h, -1, 1);
        Y2Pin->WriteData()[i] = MapRange(s, y - h, y + h, -1, 1);
    }
    OutputsRangeUpdated(From, To);
}

// --- polar and cartesian -------------------------------------------------------------------------

void PolarToCartesian(double Pitch, double Yaw, double Length, double& X, double& Y, double& Z) {
    // The angles in extended precision, their sines at double cost (an
    // extended sine took longer than all else a slice does).
    double sinP, cosP, sinY, cosY;
    SinCosExt(KTwoPi * Pitch, sinP, cosP);
    SinCosExt(KTwoPi * Yaw, sinY, cosY);
    const long double cosPL = cosP;
    X = static_cast<double>(-sinY * cosPL * Length);
    Y = static_cast<double>(sinP * static_cast<long double>(Length));
    Z = static_cast<double>(-cosY * cosPL * Length);
}

void CartesianToPolar(double X, double Y, double Z, double& Pitch, double& Yaw, double& Length) {
    const long double r = std::sqrt(static_cast<long double>(X) * X + static_cast<long double>(Y) * Y +
                                    static_cast<long double>(Z) * Z);
    if (r < 1e-20L) {
        Pitch = Yaw = Length = 0;
        return;
    }
    Length = static_cast<double>(r);
    // The angles in double (the extended functions took longer than all else
    // a slice does): the pitch as the angle over the horizontal distance, as
    // exact near the poles as anywhere, where the arc sine of Y / r was not.
    Pitch = static_cast<double>(static_cast<long double>(std::atan2(Y, std::hypot(X, Z))) / KTwoPi);
    long double angle;
    if (Z != 0)
        angle = std::atan2(-X, -Z);
    else
        angle = X > 0 ? -KPi / 2 : KPi / 2;
    Yaw = static_cast<double>(angle / KTwoPi);
}

void TKCartesian3d::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Returns cartesian coordinates of a point given in polar coordinates");
}

TKCartesian3d::TKCartesian3d(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    PitchPin = TKValuePin::New(this, "Pitch", TKPinMethod(), cmpdInput, GValueCyclicCentered);
    YawPin = TKValuePin::New(this, "Yaw", TKPinMethod(), cmpdInput, GValueCyclicCentered);
    LengthPin = TKValuePin::New(this, "Length", TKPinMethod(), cmpdInput, GValueRealDef1);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKCartesian3d, Evaluate);
    XPin = TKValuePin::New(this, "X", evaluate, cmpdOutput, GValueReal);
    YPin = TKValuePin::New(this, "Y", evaluate, cmpdOutput, GValueReal);
    ZPin = TKValuePin::New(this, "Z", evaluate, cmpdOutput, GValueRealDefMinus1);
}

void TKCartesian3d::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i)
        PolarToCartesian(PitchPin->GetValue(i), YawPin->GetValue(i), LengthPin->GetValue(i),
                         XPin->WriteData()[i], YPin->WriteData()[i], ZPin->WriteData()[i]);
    OutputsRangeUpdated(From, To);
}

void TKPolar3d::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Returns polar coordinates of a point given in cartesian coordinates");
}

TKPolar3d::TKPolar3d(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    XPin = TKValuePin::New(this, "X", TKPinMethod(), cmpdInput, GValueReal);
    YPin = TKValuePin::New(this, "Y", TKPinMethod(), cmpdInput, GValueReal);
    ZPin = TKValuePin::New(this, "Z", TKPinMethod(), cmpdInput, GValueRealDefMinus1);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKPolar3d, Evaluate);
    PitchPin = TKValuePin::New(this, "Pitch", evaluate, cmpdOutput, GValueCyclicCentered);
    YawPin = TKValuePin::New(this, "Yaw", evaluate, cmpdOutput, GValueCyclicCentered);
    LengthPin = TKValuePin::New(this, "Length", evaluate, cmpdOutput, GValueRealDef1);
}

void TKPolar3d::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i)
        CartesianToPolar(XPin->GetValue(i), YPin->GetValue(i), ZPin->GetValue(i), PitchPin->WriteData()[i],
                         YawPin->WriteData()[i], LengthPin->WriteData()[i]);
    OutputsRangeUpdated(From, To);
}

// --- moving triad ---------------------------------------------------------------------------------

void TKMovingTriad3d::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Returns the moving triad/trihedron of an animated point in 3d. With it you can align "
                      "moving objects.");
}
void TKMovingTriad3dVector::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKMovingTriad3d::GetNodeInfo(Self, Info);
    Info.Version = "Vector";
}

TKMovingTriad3d::TKMovingTriad3d(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                                 bool AsVector)
    : TKVectorNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKMovingTriad3d, Evaluate);
    auto in = [this, AsVector](TKVector3ValueSubType* SubType, const char* Prefix) {
        return AddGroup(new TKVectorXPinGroup(3, this, true, AsVector, SubType, Prefix, "", cmpdInput,
                                              TKPinMethod(), cmpsmNode, 0, false));
    };
    auto out = [this, AsVector, evaluate](const char* Prefix) {
        return AddGroup(new TKVectorXPinGroup(3, this, false, AsVector, GValueVector3, Prefix, "", cmpdOutput,
                                              evaluate, cmpsmNode, 0, false));
    };
    Position = in(GValueVector3, "Position ");
    Velocity = in(GValueVector3Z, "Velocity ");
    Acceleration = in(GValueVector3X, "Acceleration ");
    Tangent = out("Tangent ");
    Up = out("Up ");
    Normal = out("Normal ");
    CurvaturePin = TKValuePin::New(this, "Curvature", evaluate, cmpdOutput, GValueReal);
}

void TKMovingTriad3d::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        float v[3], a[3];
        Velocity->GetVector3(i, v);
        Acceleration->GetVector3(i, a);
        const TKVector3 vel = Vec3Of(v);
        const TKVector3 c = dxmath::Vec3Cross(vel, Vec3Of(a));
        const TKVector3 up = dxmath::Vec3Normalize(c);
        Put(Tangent, i, dxmath::Vec3Normalize(vel));
        Put(Up, i, up);
        Put(Normal, i, dxmath::Vec3Normalize(dxmath::Vec3Cross(up, vel)));
        const long double lc =
            std::sqrt(static_cast<long double>(c.x) * c.x + static_cast<long double>(c.y) * c.y +
                      static_cast<long double>(c.z) * c.z);
        const long double lv =
            std::sqrt(static_cast<long double>(vel.x) * vel.x + static_cast<long double>(vel.y) * vel.y +
                      static_cast<long double>(vel.z) * vel.z);
        // Zero velocity: 0 / 0, a non-finite curvature.
        CurvaturePin->WriteData()[i] = static_cast<double>(lc / (lv * lv * lv));
    }
    GroupsRangeUpdated(From, To);
    CurvaturePin->CallRangeUpdated(From, To, true);
}

// --- split and join -------------------------------------------------------------------------------

namespace {

TKVector2ValueSubType* VectorSubType(std::int32_t Dimension) {
    if (Dimension == 2) return GValueVector2;
    if (Dimension == 3) return GValueVector3;
    return GValueVector4W1;
}

}  // namespace

TKVectorSplitJoin::TKVectorSplitJoin(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                                     std::int32_t ADimension, bool AJoin)
    : TKVectorNode(Class, ParentPatch, NodeId), Dimension(ADimension) {
    TKVector2ValueSubType* subType = VectorSubType(Dimension);
    Input = AddGroup(new TKVectorXPinGroup(Dimension, this, false, !AJoin, subType, "", "", cmpdInput,
                                           TKPinMethod(), cmpsmNode, 0, false));
    Output = AddGroup(new TKVectorXPinGroup(Dimension, this, false, AJoin, subType, "", "", cmpdOutput,
                                            ZK_PIN_METHOD(this, TKVectorSplitJoin, Evaluate), cmpsmNode, 0,
                                            false));
}

void TKVectorSplitJoin::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        float v[4];
        if (Dimension == 2) {
            Input->GetVector2(i, std::span<float, 2>(v, 2));
            Output->SetVector2(i, std::span<const float, 2>(v, 2));
        } else if (Dimension == 3) {
            Input->GetVector3(i, std::span<float, 3>(v, 3));
            Output->SetVector3(i, std::span<const float, 3>(v, 3));
        } else {
            Input->GetVector4(i, v);
            Output->SetVector4(i, v);
        }
    }
    GroupsRangeUpdated(From, To);
}

// --- normalize ------------------------------------------------------------------------------------

void TKVector4dNormalize::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Normalizes a Quaternion.");
}
void TKVector4dNormalizeVector::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKVector4dNormalize::GetNodeInfo(Self, Info);
    Info.Version = "Vector";
}

TKVector4dNormalize::TKVector4dNormalize(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                                         bool AsVector)
    : TKVectorNode(Class, ParentPatch, NodeId) {
    Input = AddGroup(new TKVectorXPinGroup(4, this, false, AsVector, GValueVector4W1, "", "", cmpdInput,
                                           TKPinMethod(), cmpsmNode, 0, false));
    Output = AddGroup(new TKVectorXPinGroup(4, this, false, AsVector, GValueVector4W1, "", "", cmpdOutput,
                                            ZK_PIN_METHOD(this, TKVector4dNormalize, Evaluate), cmpsmNode, 0,
                                            false));
}

void TKVector4dNormalize::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        float q[4];
        Input->GetVector4(i, q);
        const dxmath::TKQuaternion n = dxmath::QuaternionNormalize({q[0], q[1], q[2], q[3]});
        const float out[4] = {n.x, n.y, n.z, n.w};
        Output->SetVector4(i, out);
    }
    GroupsRangeUpdated(From, To);
}

void TKVector3dNormalize::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Normalizes a 3d Vector.");
}
void TKVector3dNormalizeVector::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKVector3dNormalize::GetNodeInfo(Self, Info);
    Info.Version = "Vector";
}

TKVector3dNormalize::TKVector3dNormalize(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                                         bool AsVector)
    : TKVectorNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKVector3dNormalize, Evaluate);
    Input = AddGroup(new TKVectorXPinGroup(3, this, false, AsVector, GValueVector3X, "", "", cmpdInput,
                                           TKPinMethod(), cmpsmNode, 0, false));
    Output = AddGroup(new TKVectorXPinGroup(3, this, false, AsVector, GValueVector3, "Normalized", "",
                                            cmpdOutput, evaluate, cmpsmNode, 0, false));
    InputLengthPin = TKValuePin::New(this, "Input Length", evaluate, cmpdOutput, GValueReal);
}

void TKVector3dNormalize::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        float v[3];
        Input->GetVector3(i, v);
        const auto length = static_cast<double>(std::sqrt(static_cast<long double>(v[0]) * v[0] +
                                                          static_cast<long double>(v[1]) * v[1] +
                                                          static_cast<long double>(v[2]) * v[2]));
        float out[3] = {0, 0, 0};
        if (length != 0)
            for (int c = 0; c < 3; ++c) out[c] = static_cast<float>(v[c] / length);
        Output->SetVector3(i, out);
        InputLengthPin->WriteData()[i] = length;
    }
    GroupsRangeUpdated(From, To);
    InputLengthPin->CallRangeUpdated(From, To, true);
}

// --- cross and dot --------------------------------------------------------------------------------

void TKVector3dCross::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Cross Product of two 3d Vectors", "Cross");
}

TKVector3dCross::TKVector3dCross(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKVectorNode(Class, ParentPatch, NodeId) {
    Input1 = AddGroup(new TKVectorXPinGroup(3, this, false, true, GValueVector3X, "Input1 ", "", cmpdInput,
                                            TKPinMethod(), cmpsmNode, 0, false));
    Input2 = AddGroup(new TKVectorXPinGroup(3, this, false, true, GValueVector3X, "Input2 ", "", cmpdInput,
                                            TKPinMethod(), cmpsmNode, 0, false));
    Output =
        AddGroup(new TKVectorXPinGroup(3, this, false, true, GValueVector3, "Output ", "", cmpdOutput,
                                       ZK_PIN_METHOD(this, TKVector3dCross, Evaluate), cmpsmNode, 0, false));
}

void TKVector3dCross::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        float a[3], b[3];
        Input1->GetVector3(i, a);
        Input2->GetVector3(i, b);
        Put(Output, i, dxmath::Vec3Cross(Vec3Of(a), Vec3Of(b)));
    }
    GroupsRangeUpdated(From, To);
}

void TKVector3dDot::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Dot Product of two 3d Vectors", "Dot");
}

TKVector3dDot::TKVector3dDot(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKVectorNode(Class, ParentPatch, NodeId) {
    Input1 = AddGroup(new TKVectorXPinGroup(3, this, false, true, GValueVector3X, "Input1 ", "", cmpdInput,
                                            TKPinMethod(), cmpsmNode, 0, false));
    Input2 = AddGroup(new TKVectorXPinGroup(3, this, false, true, GValueVector3X, "Input2 ", "", cmpdInput,
                                            TKPinMethod(), cmpsmNode, 0, false));
    OutputPin =
        TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKVector3dDot, Evaluate), cmpdOutput, GValueReal);
}

void TKVector3dDot::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        float a[3], b[3];
        Input1->GetVector3(i, a);
        Input2->GetVector3(i, b);
        OutputPin->WriteData()[i] = dxmath::Vec3Dot(Vec3Of(a), Vec3Of(b));
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

}  // namespace zarn
