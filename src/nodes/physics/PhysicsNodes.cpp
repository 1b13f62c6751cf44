#include "nodes/physics/PhysicsNodes.h"

#include <algorithm>
#include <cmath>

#include "core/types/PredefinedValueTypes.h"

namespace zarn {

TKEnumSubType* GEnumSolverMethod = nullptr;
TKNodeSubType* GGeomInSubType = nullptr;
TKNodeSubType* GGeomOutSubType = nullptr;

namespace {

// Vector subtypes of the physics pins, made on first use and kept for the process.
TKVector3ValueSubType* GravityType() {
    static auto* type = new TKVector3ValueSubType("0,-9.81,0", GValueReal, GValueReal, GValueReal, -3.4e38,
                                                  3.4e38, 0.01, 1e-50, 0, "", "Vector");
    return type;
}
TKVector4ValueSubType* PlaneType() {
    static auto* type = new TKVector4ValueSubType("0,1,0,0", GValueReal, GValueReal, GValueReal, GValueReal,
                                                  -3.4e38, 3.4e38, 0.01, 1e-50, 0, "", "Vector");
    return type;
}

// A value read back from the engine is valid when its first component is a
// number and its magnitude is below 1e10.
bool Valid(const dReal* V, int N) {
    if (std::isnan(V[0])) return false;
    double m = 0;
    for (int i = 0; i < N; ++i) m += V[i] * V[i];
    return std::sqrt(m) < 1e10;
}

// The engine aborts the process on values a patch can hold: a zero
// quaternion, a mass that is not finite and positive, a bounding box that is
// not finite. Everything a pin gives it passes these first.
constexpr double KMaxCoordinate = 1e9;  // positions, velocities, gravity, plane parameters
constexpr double KMaxSize = 1e6;        // radii, lengths and box sides
constexpr double KMinSize = 1e-8;
constexpr double KMaxDensity = 1e12;

// V within +-Limit, NaN as 0; false when it had to change.
bool FiniteIn(float& V, double Limit) {
    const double old = V;
    const double v = std::isnan(old) ? 0.0 : std::clamp(old, -Limit, Limit);
    V = static_cast<float>(v);
    return v == old;
}

// Every component of a pin's vector in range; warns against Node when one
// had to change.
template <std::size_t N>
void FiniteVector(TKODENode* Node, const char* What, float (&V)[N], double Limit = KMaxCoordinate) {
    bool kept = true;
    for (float& c : V) kept = FiniteIn(c, Limit) && kept;
    if (!kept)
        Node->WarnFmt("%s: values that are not numbers or beyond +-%g are out of the physics engine's range; "
                            "they are clamped",
                            What, Limit);
}

// A rotation the engine can normalise: XYZW of length zero (or not finite) is
// no rotation, the identity.
void UsableQuaternion(TKODENode* Node, const char* What, float (&Q)[4]) {
    double length = 0;
    for (float c : Q) length += static_cast<double>(c) * c;
    if (length > 1e-30 && std::isfinite(length)) return;
    Node->WarnFmt("%s: %g,%g,%g,%g is no rotation; the identity is used", What, double{Q[0]}, double{Q[1]}, double{Q[2]}, double{Q[3]});
    Q[0] = Q[1] = Q[2] = 0;
    Q[3] = 1;
}

// A size (radius, length, side) the engine's mass computation keeps finite.
double UsableSize(TKODENode* Node, const char* What, double V) {
    const double a = std::fabs(V);
    if (a >= KMinSize && a <= KMaxSize) return a;
    if (a > KMaxSize) {
        Node->WarnFmt("%s %g is beyond the physics engine's range; %g is used", What, V, KMaxSize);
        return KMaxSize;
    }
    return KMinSize;
}

}  // namespace

// --- the base -----------------------------------------------------------------------------

void TKODENode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKNode::GetNodeInfo(Self, Info);
    Info.Credits = "Open Dynamics Engine by Russell Smith and contributors";
}

TKODENode::TKODENode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    if (GODEWorld) GODEWorld->Register(this);
}

void TKODENode::Destroy() {
    if (GODEWorld) GODEWorld->Unregister(this);
    for (TKVectorXPinGroup* g : FGroups) delete g;
    FGroups.clear();
    TKNode::Destroy();
}

TKVectorXPinGroup* TKODENode::Group(std::int32_t Dimension, TKVector2ValueSubType* SubType,
                                    const std::string& Prefix, TKPinDirection Direction) {
    const TKPinMethod method =
        Direction == cmpdOutput ? ZK_PIN_METHOD(this, TKODENode, EvaluateOutputs) : TKPinMethod();
    auto* g = new TKVectorXPinGroup(Dimension, this, Direction == cmpdInput, true, SubType, Prefix, "",
                                    Direction, method, cmpsmNode, 0, false);
    FGroups.push_back(g);
    return g;
}

void TKODENode::ReadInputs() {
    UpdateAllInputs();
    // The outputs take this frame's count before anything is written to them.
    for (std::int32_t i = 0; i < Outputs.Count(); ++i) Outputs.Get(i)->GetSliceCount();
}

TKODENode::TKReadWarnings::~TKReadWarnings() {
    for (const TKKind& k : Kinds) {
        if (k.More <= 1) continue;
        if (k.What.empty())
            Owner->LogWarningFmt("... and %d more like it", k.More - 1);
        else
            Owner->LogWarningFmt("%s: ... and %d more like it", k.What, k.More - 1);
    }
}

TKODENode::TKReadWarnings::TKKind& TKODENode::TKReadWarnings::For(std::string_view Fmt, std::string_view What) {
    for (TKKind& k : Kinds)
        if (k.Fmt.data() == Fmt.data() && k.What == What) return k;
    return Kinds.emplace_back(TKKind{Fmt, std::string(What)});
}

void TKODENode::ReadInputsWarningOnce() {
    TKReadWarnings warnings(this);
    FReadWarnings = &warnings;
    struct Done {
        TKReadWarnings*& Warnings;
        ~Done() { Warnings = nullptr; }
    } done{FReadWarnings};
    ReadInputs();
}

void TKODENode::WriteOutputs() {
    for (std::int32_t i = 0; i < Outputs.Count(); ++i) Outputs.Get(i)->SetEvaluated(true);
}

void TKODENode::EvaluateOutputs(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    if (GODEWorld) GODEWorld->Step();
    // Stepped already, or the world is off: the outputs stand as they are.
    for (std::int32_t i = 0; i < Outputs.Count(); ++i) Outputs.Get(i)->SetEvaluated(false);
}

// --- World --------------------------------------------------------------------------------

void TKODEWorldNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKODENode>(Self, Info, "ODE world and space global parameters");
}

TKODEWorldNode::TKODEWorldNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKODENode(Class, ParentPatch, NodeId) {
    Gravity = new TKVectorXPinGroup(3, this, true, true, GravityType(), "Gravity ", "", cmpdInput,
                                    TKPinMethod(), cmpsmNode, 0, false);
    FGroups.push_back(Gravity);
    const auto single = [this](const char* Name, TKValueSubType* Type) {
        return TKDiffValuePin::New(this, Name, TKPinMethod(), cmpdInput, Type, cmpsmSingle);
    };
    ERPPin = single("ERP (Error Reduction Parameter)", GValueODEERP);
    CFMPin = single("CFM (Constraint Force Mixing)", GValueODECFM);
    TimeStepPin = single("Time Step", GValueODETimeStep);
    SolverPin =
        TKEnumPin::New(this, "Solver Method", TKPinMethod(), cmpdInput, GEnumSolverMethod, cmpsmSingle);
    StepsPin = single("Steps", GValueODESteps);
    MinFPSPin = single("Min FPS", GValueODEMinFPS);
    DisableStillPin = single("Disable Still", GValueBoolean);
    EnabledPin = single("Enabled", GValueBooleanTrue);
    if (GODEWorld) GODEWorld->EnabledQuery = this;
    SetPrepareGraphHandler(ZK_METHOD(this, TKODEWorldNode, StepEveryFrame));
}

void TKODEWorldNode::Destroy() {
    if (GODEWorld && GODEWorld->EnabledQuery == this) {
        GODEWorld->EnabledQuery = nullptr;
        GODEWorld->Enabled = false;
    }
    TKODENode::Destroy();
}

void TKODEWorldNode::StepEveryFrame(void*, const TKVariant&) {
    if (GODEWorld) GODEWorld->Step();
}

bool TKODEWorldNode::WorldEnabled() {
    EnabledPin->Update(true);
    return GetSliceCount() > 0 && EnabledPin->SliceCount > 0 && EnabledPin->GetBoolean(0);
}

void TKODEWorldNode::ReadInputs() {
    TKODENode::ReadInputs();
    TKODEWorld& w = *GODEWorld;
    const auto changed = [this](TKDiffValuePin* Pin) {
        return Pin->SliceCount > 0 && (FirstRead || Pin->IsSliceChanged(0));
    };
    if (Gravity->VectorPin->SliceCount > 0 && (FirstRead || Gravity->IsSliceChanged(0))) {
        float g[3];
        Gravity->GetVector3(0, g);
        FiniteVector(this, "Gravity", g);
        dWorldSetGravity(w.World, g[0], g[1], g[2]);
    }
    if (changed(ERPPin)) dWorldSetERP(w.World, static_cast<float>(ERPPin->GetValue(0)));
    if (changed(CFMPin)) dWorldSetCFM(w.World, static_cast<float>(CFMPin->GetValue(0)));
    if (changed(TimeStepPin)) w.TimeStep = std::max(TimeStepPin->GetValue(0), 1e-6);
    if (SolverPin->SliceCount > 0) w.SolverMethod = SolverPin->GetOrd(0);
    if (changed(StepsPin)) w.Steps = StepsPin->GetIntegerMin1(0);
    if (changed(MinFPSPin)) w.MinFPS = MinFPSPin->GetIntegerMin1(0);
    if (changed(DisableStillPin) && DisableStillPin->GetBoolean(0) != w.DisableStill) {
        w.DisableStill = DisableStillPin->GetBoolean(0);
        dWorldSetAutoDisableFlag(w.World, w.DisableStill ? 1 : 0);
    }
    FirstRead = false;
}

void TKODEWorldNode::WriteOutputs() {
    if (GODEWorld->CaughtUp == ReportedCaughtUp) return;
    ReportedCaughtUp = GODEWorld->CaughtUp;
    if (!ReportedCaughtUp)
        Log("ode world can't be calculated in the given time. adjust 'Min FPS' or reduce the complexity of "
            "your "
            "scene. \r\nalso check the angular velocities of your bodies. if they seem to be faultily reset "
            "them to "
            "(0,0,0). avoid objects without mass by giving them a density and some volume.",
            {}, cmlWarning);
}

// --- geoms --------------------------------------------------------------------------------

void TKODEGeomNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKODENode>(Self, Info, "a geom in the ODE space");
}

TKODEGeomNode::TKODEGeomNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKODENode(Class, ParentPatch, NodeId) {
    Position = Group(3, GValueVector3, "Position In ", cmpdInput);
    Quaternion = Group(4, GValueVector4W1, "Quaternion In ", cmpdInput);
    DensityPin =
        TKDiffValuePin::New(this, "Density", TKPinMethod(), cmpdInput, GValueODEDensity, cmpsmNode, 100000);
    GeomPin = TKNodePin::New(this, "Geom", ZK_PIN_METHOD(this, TKODENode, EvaluateOutputs), KMethod(),
                             KMethod(), cmpdOutput, GGeomOutSubType);
}

void TKODEGeomNode::Destroy() {
    // After the world (and its space with every geom) is gone, nothing is left to free.
    if (GODEWorld)
        for (TKODEGeomData& g : Geoms)
            if (g.Geom) dGeomDestroy(g.Geom);
    Geoms.clear();
    TKODENode::Destroy();
}

bool TKODEGeomNode::QueryInterface(TKInterfaceId Id, void*& Obj) {
    return ProvideInterface<IKODEGeom>(this, Id, Obj) || TKODENode::QueryInterface(Id, Obj);
}

void TKODEGeomNode::MassChanged(TKODEGeomData& Data) {
    ComputeMass(Data);
    if (const dBodyID body = dGeomGetBody(Data.Geom)) dBodySetMass(body, &Data.Mass);
}

void TKODEGeomNode::ReadInputs() {
    TKODENode::ReadInputs();
    const std::int32_t n = GetSliceCount();
    while (static_cast<std::int32_t>(Geoms.size()) > n) {
        if (Geoms.back().Geom) dGeomDestroy(Geoms.back().Geom);
        Geoms.pop_back();
    }
    std::vector<bool> fresh(static_cast<std::size_t>(n), false);
    while (static_cast<std::int32_t>(Geoms.size()) < n) {
        fresh[Geoms.size()] = true;
        Geoms.emplace_back();
        TKODEGeomData& g = Geoms.back();
        g.Geom = CreateGeom(g);
        ComputeMass(g);
    }
    const bool free = GeomPin->GetLinkCount() == 0;
    for (std::int32_t i = 0; i < n; ++i) {
        TKODEGeomData& g = Geoms[static_cast<std::size_t>(i)];
        const bool first = fresh[static_cast<std::size_t>(i)];
        if (free && Placeable()) {
            if (first || Position->IsSliceChanged(i)) {
                float p[3];
                Position->GetVector3(i, p);
                FiniteVector(this, "Position In", p);
                dGeomSetPosition(g.Geom, p[0], p[1], p[2]);
            }
            if (first || Quaternion->IsSliceChanged(i)) {
                float q[4];
                Quaternion->GetVector4(i, q);
                FiniteVector(this, "Quaternion In", q);
                UsableQuaternion(this, "Quaternion In", q);
                const dQuaternion wxyz = {q[3], q[0], q[1], q[2]};
                dGeomSetQuaternion(g.Geom, wxyz);
            }
        }
        bool mass = false;
        if (DensityPin->SliceCount > 0 && (first || DensityPin->IsSliceChanged(i))) {
            const double density = DensityPin->GetValue(i);
            g.Density = std::isnan(density) ? 1e-8 : std::clamp(density, 1e-8, KMaxDensity);
            if (density > KMaxDensity)
                WarnFmt("Density %g is beyond the physics engine's range; %g is used", density, KMaxDensity);
            mass = true;
        }
        mass = ReadShape(i, g, first) || mass;
        if (mass) MassChanged(g);
    }
}

TKODEBoxNode::TKODEBoxNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKODEGeomNode(Class, ParentPatch, NodeId) {
    Size = Group(3, GValueVector3One, "Size ", cmpdInput);
}

dGeomID TKODEBoxNode::CreateGeom(TKODEGeomData& Data) {
    Data.P[0] = Data.P[1] = Data.P[2] = 1;
    return dCreateBox(GODEWorld->StaticSpace, 1, 1, 1);
}

bool TKODEBoxNode::ReadShape(std::int32_t I, TKODEGeomData& Data, bool First) {
    if (!First && !Size->IsSliceChanged(I)) return false;
    float s[3];
    Size->GetVector3(I, s);
    for (int c = 0; c < 3; ++c) Data.P[c] = UsableSize(this, "Size", s[c]);
    dGeomBoxSetLengths(Data.Geom, Data.P[0], Data.P[1], Data.P[2]);
    return true;
}

void TKODEBoxNode::ComputeMass(TKODEGeomData& Data) {
    dMassSetBox(&Data.Mass, Data.Density, Data.P[0], Data.P[1], Data.P[2]);
}

TKODESphereNode::TKODESphereNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKODEGeomNode(Class, ParentPatch, NodeId) {
    RadiusPin = TKDiffValuePin::New(this, "Radius", TKPinMethod(), cmpdInput, GValueRealDef05);
}

dGeomID TKODESphereNode::CreateGeom(TKODEGeomData& Data) {
    Data.P[0] = 0.5;
    return dCreateSphere(GODEWorld->StaticSpace, 0.5);
}

bool TKODESphereNode::ReadShape(std::int32_t I, TKODEGeomData& Data, bool First) {
    if (RadiusPin->SliceCount == 0 || (!First && !RadiusPin->IsSliceChanged(I))) return false;
    const double r = UsableSize(this, "Radius", RadiusPin->GetValue(I));
    if (r == Data.P[0] && !First) return false;
    Data.P[0] = r;
    dGeomSphereSetRadius(Data.Geom, r);
    return true;
}

void TKODESphereNode::ComputeMass(TKODEGeomData& Data) {
    dMassSetSphere(&Data.Mass, Data.Density, Data.P[0]);
}

TKODECylinderNode::TKODECylinderNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                                     bool Capped)
    : TKODEGeomNode(Class, ParentPatch, NodeId), FCapped(Capped) {
    RadiusPin = TKDiffValuePin::New(this, "Radius", TKPinMethod(), cmpdInput, GValueRealDef05);
    LengthPin = TKDiffValuePin::New(this, "Length", TKPinMethod(), cmpdInput, GValueRealDef1);
}

dGeomID TKODECylinderNode::CreateGeom(TKODEGeomData& Data) {
    Data.P[0] = 0.5;
    Data.P[1] = 1;
    const dSpaceID space = GODEWorld->StaticSpace;
    return FCapped ? dCreateCapsule(space, 0.5, 1) : dCreateCylinder(space, 0.5, 1);
}

bool TKODECylinderNode::ReadShape(std::int32_t I, TKODEGeomData& Data, bool First) {
    if (RadiusPin->SliceCount == 0 || LengthPin->SliceCount == 0) return false;
    if (!First && !RadiusPin->IsSliceChanged(I) && !LengthPin->IsSliceChanged(I)) return false;
    double r = RadiusPin->GetValue(I), l = LengthPin->GetValue(I);
    // The engine needs positive sizes; others keep the geom as it was.
    if (!(r > 0 && l > 0)) return false;
    r = UsableSize(this, "Radius", r);
    l = UsableSize(this, "Length", l);
    if (!First && r == Data.P[0] && l == Data.P[1]) return false;
    Data.P[0] = r;
    Data.P[1] = l;
    if (FCapped)
        dGeomCapsuleSetParams(Data.Geom, r, l);
    else
        dGeomCylinderSetParams(Data.Geom, r, l);
    return true;
}

void TKODECylinderNode::ComputeMass(TKODEGeomData& Data) {
    if (FCapped)
        dMassSetCapsule(&Data.Mass, Data.Density, 3, Data.P[0], Data.P[1]);
    else
        dMassSetCylinder(&Data.Mass, Data.Density, 3, Data.P[0], Data.P[1]);
}

TKODEPlaneNode::TKODEPlaneNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKODEGeomNode(Class, ParentPatch, NodeId) {
    Plane = Group(4, PlaneType(), "Plane ", cmpdInput);
}

dGeomID TKODEPlaneNode::CreateGeom(TKODEGeomData&) { return dCreatePlane(GODEWorld->StaticSpace, 0, 1, 0, 0); }

bool TKODEPlaneNode::ReadShape(std::int32_t I, TKODEGeomData& Data, bool First) {
    if (First || Plane->IsSliceChanged(I)) {
        float p[4];
        Plane->GetVector4(I, p);
        FiniteVector(this, "Plane", p);
        dGeomPlaneSetParams(Data.Geom, p[0], p[1], p[2], p[3]);
    }
    return false;
}

void TKODEPlaneNode::ComputeMass(TKODEGeomData& Data) { dMassSetSphere(&Data.Mass, Data.Density, 1); }

// --- Body ---------------------------------------------------------------------------------

void TKODEBodyNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKODENode>(Self, Info, "a movable body in the ODE world");
}

TKODEBodyNode::TKODEBodyNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKODENode(Class, ParentPatch, NodeId) {
    GeomPin = TKNodePin::New(this, "Geom", TKPinMethod(), ZK_METHOD(this, TKODEBodyNode, GeomConnected),
                             ZK_METHOD(this, TKODEBodyNode, GeomDisconnected), cmpdInput, GGeomInSubType);
    const auto bang = [this](const char* Name) {
        TKValuePin* p = TKValuePin::New(this, Name, TKPinMethod(), cmpdInput, GValueBang);
        p->SetEntryVisibility(0, 2);
        return p;
    };
    PositionIn = Group(3, GValueVector3, "Position In ", cmpdInput);
    SetPosition = bang("Set Position");
    QuaternionIn = Group(4, GValueVector4W1, "Quaternion In ", cmpdInput);
    SetRotation = bang("Set Rotation");
    VelocityIn = Group(3, GValueVector3, "Velocity In ", cmpdInput);
    SetVelocity = bang("Set Velocity");
    AngularVelocityIn = Group(3, GValueVector3, "Angular Velocity In ", cmpdInput);
    SetAngularVelocity = bang("Set Angular Velocity");
    GravityPin =
        TKDiffValuePin::New(this, "Influenced By World Gravity", TKPinMethod(), cmpdInput, GValueBooleanTrue);
    AutoSetPin = TKValuePin::New(this, "Auto Set", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
    PositionOut = Group(3, GValueVector3, "Position Out ", cmpdOutput);
    QuaternionOut = Group(4, GValueVector4W1, "Quaternion Out ", cmpdOutput);
    VelocityOut = Group(3, GValueVector3, "Velocity Out ", cmpdOutput);
    AngularVelocityOut = Group(3, GValueVector3, "Angular Velocity Out ", cmpdOutput);
}

void TKODEBodyNode::Destroy() {
    // The world frees its bodies with itself.
    if (GODEWorld)
        for (std::int32_t i = static_cast<std::int32_t>(Bodies.size()) - 1; i >= 0; --i) DestroyBody(i);
    Bodies.clear();
    TKODENode::Destroy();
}

void TKODEBodyNode::DestroyBody(std::int32_t I) {
    TKODEBodyData& b = Bodies[static_cast<std::size_t>(I)];
    if (b.Geom && dGeomGetBody(b.Geom) == b.Body) GODEWorld->SetGeomBody(b.Geom, nullptr);
    if (b.Body) dBodyDestroy(b.Body);
    b = {};
}

void TKODEBodyNode::Attach(std::int32_t I) {
    TKODEBodyData& b = Bodies[static_cast<std::size_t>(I)];
    // Bodies beyond the linked node's geoms get none.
    if (!LinkedGeoms || I >= LinkedGeoms->GeomCount()) return;
    b.Geom = LinkedGeoms->GetGeom(I);
    GODEWorld->SetGeomBody(b.Geom, b.Body);
    dBodySetMass(b.Body, &LinkedGeoms->GetMass(I));
}

void TKODEBodyNode::GeomConnected(void*, const TKVariant&) {
    void* obj = nullptr;
    LinkedGeoms = GeomPin->Supports(&IKODEGeom::IID, obj) ? static_cast<IKODEGeom*>(obj) : nullptr;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(Bodies.size()); ++i) Attach(i);
}

void TKODEBodyNode::GeomDisconnected(void*, const TKVariant&) {
    for (std::int32_t i = static_cast<std::int32_t>(Bodies.size()) - 1; i >= 0; --i) {
        TKODEBodyData& b = Bodies[static_cast<std::size_t>(i)];
        if (b.Geom && dGeomGetBody(b.Geom) == b.Body) GODEWorld->SetGeomBody(b.Geom, nullptr);
        b.Geom = nullptr;
    }
    LinkedGeoms = nullptr;
}

void TKODEBodyNode::ReadInputs() {
    TKODENode::ReadInputs();
    const std::int32_t n = GetSliceCount();
    while (static_cast<std::int32_t>(Bodies.size()) > n) {
        DestroyBody(static_cast<std::int32_t>(Bodies.size()) - 1);
        Bodies.pop_back();
    }
    // A geom node's slice count may have changed its geoms: bodies re-attach.
    if (LinkedGeoms)
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(Bodies.size()); ++i)
            if (i < LinkedGeoms->GeomCount() &&
                Bodies[static_cast<std::size_t>(i)].Geom != LinkedGeoms->GetGeom(i))
                Attach(i);
    std::vector<bool> fresh(static_cast<std::size_t>(n), false);
    while (static_cast<std::int32_t>(Bodies.size()) < n) {
        fresh[Bodies.size()] = true;
        Bodies.emplace_back();
        Bodies.back().Body = dBodyCreate(GODEWorld->World);
        Attach(static_cast<std::int32_t>(Bodies.size()) - 1);
    }
    // A state is written on its bang, or while Auto Set is on when its input
    // changed; a new body counts as a change then, so that it starts on its
    // inputs also when they were set in frames before the world ran. With
    // Auto Set off and no bang a new body starts at the origin, at rest and
    // unrotated (taking the inputs in its first frame placed it at Position In).
    const bool autoSet = AutoSetPin->SliceCount > 0 && AutoSetPin->GetBoolean(0);
    const auto wants = [&](TKValuePin* Bang, TKVectorXPinGroup* In, std::int32_t I) {
        return (Bang->SliceCount > 0 && Bang->GetBoolean(I)) ||
               (autoSet && (fresh[static_cast<std::size_t>(I)] || In->IsSliceChanged(I)));
    };
    for (std::int32_t i = 0; i < n; ++i) {
        const dBodyID body = Bodies[static_cast<std::size_t>(i)].Body;
        float v[4];
        if (wants(SetPosition, PositionIn, i)) {
            float p[3];
            PositionIn->GetVector3(i, p);
            FiniteVector(this, "Position In", p);
            dBodySetPosition(body, p[0], p[1], p[2]);
            dBodyEnable(body);
        }
        if (wants(SetRotation, QuaternionIn, i)) {
            QuaternionIn->GetVector4(i, v);
            FiniteVector(this, "Quaternion In", v);
            UsableQuaternion(this, "Quaternion In", v);
            const dQuaternion q = {v[3], v[0], v[1], v[2]};
            dBodySetQuaternion(body, q);
            dBodyEnable(body);
        }
        if (wants(SetVelocity, VelocityIn, i)) {
            float l[3];
            VelocityIn->GetVector3(i, l);
            FiniteVector(this, "Velocity In", l);
            dBodySetLinearVel(body, l[0], l[1], l[2]);
            dBodyEnable(body);
        }
        if (wants(SetAngularVelocity, AngularVelocityIn, i)) {
            float a[3];
            AngularVelocityIn->GetVector3(i, a);
            FiniteVector(this, "Angular Velocity In", a);
            dBodySetAngularVel(body, a[0], a[1], a[2]);
            dBodyEnable(body);
        }
        if (GravityPin->SliceCount > 0 &&
            (fresh[static_cast<std::size_t>(i)] || GravityPin->IsSliceChanged(i))) {
            dBodySetGravityMode(body, GravityPin->GetBoolean(i) ? 1 : 0);
            if (dBodyGetGravityMode(body))
                dBodyEnable(body);
            else
                dBodyDisable(body);
        }
    }
}

void TKODEBodyNode::WriteOutputs() {
    std::int32_t n = std::min(SliceCount, static_cast<std::int32_t>(Bodies.size()));
    for (TKVectorXPinGroup* g : {PositionOut, QuaternionOut, VelocityOut, AngularVelocityOut})
        n = std::min(n, g->VectorPin->GetSliceCount() / g->Dimension);
    for (std::int32_t i = 0; i < n; ++i) {
        TKODEBodyData& b = Bodies[static_cast<std::size_t>(i)];
        bool broken = false;
        const auto take = [&broken](const dReal* Read, double* Last, int N) {
            if (Valid(Read, N))
                for (int k = 0; k < N; ++k) Last[k] = Read[k];
            else
                broken = true;
        };
        take(dBodyGetPosition(b.Body), b.Position, 3);
        const dReal* q = dBodyGetQuaternion(b.Body);
        const dReal xyzw[4] = {q[1], q[2], q[3], q[0]};
        take(xyzw, b.Quaternion, 4);
        take(dBodyGetLinearVel(b.Body), b.Velocity, 3);
        take(dBodyGetAngularVel(b.Body), b.AngularVelocity, 3);
        if (broken) {
            // The engine state is repaired from the last valid values.
            dBodySetPosition(b.Body, b.Position[0], b.Position[1], b.Position[2]);
            dBodySetLinearVel(b.Body, b.Velocity[0], b.Velocity[1], b.Velocity[2]);
            dBodySetAngularVel(b.Body, b.AngularVelocity[0], b.AngularVelocity[1], b.AngularVelocity[2]);
            const dQuaternion wxyz = {b.Quaternion[3], b.Quaternion[0], b.Quaternion[1], b.Quaternion[2]};
            dBodySetQuaternion(b.Body, wxyz);
        }
        const float p[3] = {static_cast<float>(b.Position[0]), static_cast<float>(b.Position[1]),
                            static_cast<float>(b.Position[2])};
        const float r[4] = {static_cast<float>(b.Quaternion[0]), static_cast<float>(b.Quaternion[1]),
                            static_cast<float>(b.Quaternion[2]), static_cast<float>(b.Quaternion[3])};
        const float v[3] = {static_cast<float>(b.Velocity[0]), static_cast<float>(b.Velocity[1]),
                            static_cast<float>(b.Velocity[2])};
        const float w[3] = {static_cast<float>(b.AngularVelocity[0]),
                            static_cast<float>(b.AngularVelocity[1]),
                            static_cast<float>(b.AngularVelocity[2])};
        PositionOut->SetVector3(i, p);
        QuaternionOut->SetVector4(i, r);
        VelocityOut->SetVector3(i, v);
        AngularVelocityOut->SetVector3(i, w);
    }
    TKODENode::WriteOutputs();
}

}  // namespace zarn
