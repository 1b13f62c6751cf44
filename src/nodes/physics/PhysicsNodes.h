// The physics nodes (category "ODE"): World sets the world's parameters;
// Box, Sphere, Cylinder, CCylinder and Plane put collision geoms into the
// world's space, one per slice; Body gives the geoms of the node linked to
// its "Geom" input mass and motion and outputs their simulated position,
// orientation and velocities. Every output of the geom and body nodes steps
// the world when it is pulled first in a frame; the World node steps it in
// every frame's prepare-graph phase.
//
// Quaternions on pins are (X, Y, Z, W); the engine's are (W, X, Y, Z).
#pragma once

#include <ode/ode.h>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/NodePin.h"
#include "core/pins/ValuePin.h"
#include "core/pins/VectorPins.h"
#include "core/types/EnumSubType.h"
#include "nodes/physics/ODEWorld.h"

namespace zarn {

// "SolverMethod", and the node sub-types of geom pins, published by InitPhysicsNodes.
extern TKEnumSubType* GEnumSolverMethod;
extern TKNodeSubType* GGeomInSubType;   // "-> Geom"
extern TKNodeSubType* GGeomOutSubType;  // "Geom ->"

// What a geom node offers the Body linked to it: its geom of slice I.
class IKODEGeom {
public:
    static constexpr KIID IID{"Geom", "{1D4A3550-283F-453F-A0EC-CA82F744301F}"};
    virtual ~IKODEGeom() = default;
    virtual std::int32_t GeomCount() const = 0;
    virtual dGeomID GetGeom(std::int32_t I) const = 0;
    // The mass of geom I (density and size), for the body it is attached to.
    virtual const dMass& GetMass(std::int32_t I) const = 0;
};

class TKODENode : public TKNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "ODE"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKODENode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    // Default: every input pulled.
    virtual void ReadInputs();
    // ReadInputs with the warnings of the reading said once, the others
    // counted: a warning for each of millions of slices held the frame.
    void ReadInputsWarningOnce();
    // A warning of the reading under way (ReadInputsWarningOnce), logged
    // at once outside of one.
    template <typename... A>
    void WarnFmt(std::string_view Fmt, const A&... Args) {
        if (!FReadWarnings) {
            LogWarningFmt(Fmt, Args...);
        } else if (TKReadWarnings::TKKind& kind = FReadWarnings->For(Fmt, KindOf(Args...)); kind.More++ == 0) {
            LogWarningFmt(Fmt, Args...);
        }
    }
    // Default: every output marked changed.
    virtual void WriteOutputs();
    virtual bool IsBody() const { return false; }
    // The evaluate routine of the physics outputs: the world's step.
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

protected:
    TKVectorXPinGroup* Group(std::int32_t Dimension, TKVector2ValueSubType* SubType,
                             const std::string& Prefix, TKPinDirection Direction);
    std::vector<TKVectorXPinGroup*> FGroups;

private:
    // The warnings of one reading: the first of each kind (a message and the
    // pin it names) in full, the others of that kind counted and said in a
    // line of their own when the reading ends. One count for all of them hid
    // a second pin's fault behind the first's.
    class TKReadWarnings {
    public:
        struct TKKind {
            std::string_view Fmt;
            std::string What;
            std::int64_t More = 0;  // one more than the ones not said
        };
        explicit TKReadWarnings(TKODENode* AOwner) : Owner(AOwner) {}
        TKReadWarnings(const TKReadWarnings&) = delete;
        TKReadWarnings& operator=(const TKReadWarnings&) = delete;
        ~TKReadWarnings();
        TKKind& For(std::string_view Fmt, std::string_view What);

    private:
        TKODENode* Owner;
        std::vector<TKKind> Kinds;
    };
    // The pin a warning names: its first argument when that is a text.
    template <typename F, typename... A>
    static std::string_view KindOf(const F& First, const A&...) {
        if constexpr (std::is_convertible_v<const F&, std::string_view>)
            return std::string_view(First);
        else
            return {};
    }
    static std::string_view KindOf() { return {}; }
    TKReadWarnings* FReadWarnings = nullptr;
};

class TKODEWorldNode : public TKODENode, public IKODEEnabledQuery {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "World"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKODEWorldNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void ReadInputs() override;
    void WriteOutputs() override;
    bool WorldEnabled() override;
    void StepEveryFrame(void* Sender, const TKVariant& Value);
    TKVectorXPinGroup* Gravity;
    TKDiffValuePin *ERPPin, *CFMPin, *TimeStepPin, *StepsPin, *MinFPSPin, *DisableStillPin, *EnabledPin;
    TKEnumPin* SolverPin;
    bool ReportedCaughtUp = false;
    bool FirstRead = true;
};

// What the engine allocates for one geom (with its placement and its
// entries in the space) and for one body, measured: sixteen million boxes
// took 3.7 GB where the pins alone were refused at a gigabyte.
inline constexpr std::size_t KEngineGeomBytes = 128;
inline constexpr std::size_t KEngineBodyBytes = 256;

struct TKODEGeomData {
    dGeomID Geom = nullptr;
    double Density = 1;
    dMass Mass{};
    double P[4] = {0, 0, 0, 0};  // the shape's own parameters
};

class TKODEGeomNode : public TKODENode, public IKODEGeom {
public:
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKODEGeomNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    bool QueryInterface(TKInterfaceId Id, void*& Obj) override;
    void ReadInputs() override;
    std::int32_t GeomCount() const override { return static_cast<std::int32_t>(Geoms.size()); }
    dGeomID GetGeom(std::int32_t I) const override { return Geoms[static_cast<std::size_t>(I)].Geom; }
    const dMass& GetMass(std::int32_t I) const override { return Geoms[static_cast<std::size_t>(I)].Mass; }
    // A slice's geom: its data here and the engine's geom with its placement
    // and its entries in the space.
    std::size_t OwnBytesPerSlice() const override { return sizeof(TKODEGeomData) + KEngineGeomBytes; }
    // A geom of the class's shape with its initial size, in the world's space.
    virtual dGeomID CreateGeom(TKODEGeomData& Data) = 0;
    // The shape's own pins at slice I, applied when changed; true when the mass changed.
    virtual bool ReadShape(std::int32_t I, TKODEGeomData& Data, bool First) = 0;
    virtual void ComputeMass(TKODEGeomData& Data) = 0;
    virtual bool Placeable() const { return true; }
    std::vector<TKODEGeomData> Geoms;
    TKVectorXPinGroup *Position, *Quaternion;
    TKDiffValuePin* DensityPin;
    TKNodePin* GeomPin;

protected:
    // The geom's mass reaches the body it is attached to.
    void MassChanged(TKODEGeomData& Data);
};

class TKODEBoxNode : public TKODEGeomNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Box"; }
    TKODEBoxNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    dGeomID CreateGeom(TKODEGeomData& Data) override;
    bool ReadShape(std::int32_t I, TKODEGeomData& Data, bool First) override;
    void ComputeMass(TKODEGeomData& Data) override;
    TKVectorXPinGroup* Size;
};

class TKODESphereNode : public TKODEGeomNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Sphere"; }
    TKODESphereNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    dGeomID CreateGeom(TKODEGeomData& Data) override;
    bool ReadShape(std::int32_t I, TKODEGeomData& Data, bool First) override;
    void ComputeMass(TKODEGeomData& Data) override;
    TKDiffValuePin* RadiusPin;
};

// Cylinder and CCylinder (capped: a capsule).
class TKODECylinderNode : public TKODEGeomNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Cylinder"; }
    TKODECylinderNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, bool Capped);
    TKODECylinderNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKODECylinderNode(Class, ParentPatch, NodeId, false) {}
    dGeomID CreateGeom(TKODEGeomData& Data) override;
    bool ReadShape(std::int32_t I, TKODEGeomData& Data, bool First) override;
    void ComputeMass(TKODEGeomData& Data) override;
    TKDiffValuePin *RadiusPin, *LengthPin;
    bool FCapped;
};

class TKODECCylinderNode : public TKODECylinderNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "CCylinder"; }
    TKODECCylinderNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKODECylinderNode(Class, ParentPatch, NodeId, true) {}
};

class TKODEPlaneNode : public TKODEGeomNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Plane"; }
    TKODEPlaneNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    dGeomID CreateGeom(TKODEGeomData& Data) override;
    bool ReadShape(std::int32_t I, TKODEGeomData& Data, bool First) override;
    void ComputeMass(TKODEGeomData& Data) override;
    // Planes are not placeable in the engine.
    bool Placeable() const override { return false; }
    TKVectorXPinGroup* Plane;
};

struct TKODEBodyData {
    dBodyID Body = nullptr;
    dGeomID Geom = nullptr;
    double Position[3] = {0, 0, 0}, Quaternion[4] = {0, 0, 0, 1}, Velocity[3] = {0, 0, 0},
           AngularVelocity[3] = {0, 0, 0};
};

class TKODEBodyNode : public TKODENode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Body"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKODEBodyNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    bool IsBody() const override { return true; }
    // A slice's body: its data here and the engine's body.
    std::size_t OwnBytesPerSlice() const override { return sizeof(TKODEBodyData) + KEngineBodyBytes; }
    void ReadInputs() override;
    void WriteOutputs() override;
    void GeomConnected(void* Sender, const TKVariant& Value);
    void GeomDisconnected(void* Sender, const TKVariant& Value);
    std::vector<TKODEBodyData> Bodies;
    TKNodePin* GeomPin;
    IKODEGeom* LinkedGeoms = nullptr;
    TKVectorXPinGroup *PositionIn, *QuaternionIn, *VelocityIn, *AngularVelocityIn;
    TKValuePin *SetPosition, *SetRotation, *SetVelocity, *SetAngularVelocity, *AutoSetPin;
    TKDiffValuePin* GravityPin;
    TKVectorXPinGroup *PositionOut, *QuaternionOut, *VelocityOut, *AngularVelocityOut;

private:
    void Attach(std::int32_t I);
    void DestroyBody(std::int32_t I);
};

}  // namespace zarn
