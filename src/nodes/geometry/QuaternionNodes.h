// The quaternion nodes (category "Quaternion"): Multiply, Slerp, AxisAngle
// (Set and Get), Euler, Rotate, Join and Split. Quaternions are 4d vector pins
// (X, Y, Z, W; "0,0,0,1" is no rotation), angles are in cycles, and the
// arithmetic is the row-vector math layer (dxmath) in single precision.
// The AxisAngle, Euler and Rotate nodes come in a plain form, whose 3d groups
// are component pins, and a Vector form, whose groups are one vector pin.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "core/pins/VectorPins.h"
#include "core/types/EnumSubType.h"
#include "nodes/geometry/VectorNodes.h"
#include "utils/DxMath.h"

namespace zarn {

// "Quaternion Slerp Mode", published by InitQuaternionNodes.
extern TKEnumSubType* GEnumQuaternionSlerpMode;

// The groups every quaternion node owns (freed with it), and its one evaluate
// routine.
class TKQuaternionNodeBase : public TKVectorNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "Quaternion"; }
    // False: 3d groups are component pins; the Vector classes answer true.
    static bool IsVectorVersion(const TKNodeClass&) { return false; }
    using TKVectorNode::TKVectorNode;
    // Pulls the inputs, computes each slice, marks the outputs.
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    virtual void CalculateSlice(std::int32_t Slice) = 0;

protected:
    // A quaternion as one 4d vector pin named Prefix + "XYZW".
    TKVectorXPinGroup* QuaternionGroup(const std::string& Prefix, TKPinDirection Direction);
    // A group of Dimension components, owned by the node.
    TKVectorXPinGroup* Group(std::int32_t Dimension, bool Diff, bool AsVector, TKVector2ValueSubType* SubType,
                             const std::string& Prefix, const std::string& Suffix, TKPinDirection Direction,
                             bool PitchYawRoll = false);
    static dxmath::TKQuaternion Quat(const TKVectorXPinGroup* Group, std::int32_t Slice);
    static void SetQuat(TKVectorXPinGroup* Group, std::int32_t Slice, const dxmath::TKQuaternion& Q);

    std::vector<TKBasicValuePin*> FOutputPins;
};

class TKQuatMultiply : public TKQuaternionNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Multiply"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKQuatMultiply(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CalculateSlice(std::int32_t Slice) override;
    TKVectorXPinGroup *Q1, *Q2, *Out;
};

class TKQuatSlerp : public TKQuaternionNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Slerp"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKQuatSlerp(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CalculateSlice(std::int32_t Slice) override;
    TKDiffValuePin* InputPin;
    TKVectorXPinGroup *Q1, *Q2, *Out;
    TKEnumPin* ModePin;
};

class TKQuatFromAxisAngle : public TKQuaternionNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "AxisAngle"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKQuatFromAxisAngle(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKQuatFromAxisAngle(Class, ParentPatch, NodeId, IsVectorVersion(Class)) {}
    TKQuatFromAxisAngle(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, bool AsVector);
    void CalculateSlice(std::int32_t Slice) override;
    TKVectorXPinGroup *Axis, *Out;
    TKValuePin* AnglePin;
};
class TKQuatFromAxisAngleVector : public TKQuatFromAxisAngle {
public:
    static bool IsVectorVersion(const TKNodeClass&) { return true; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKQuatFromAxisAngleVector(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKQuatFromAxisAngle(Class, ParentPatch, NodeId, IsVectorVersion(Class)) {}
};

class TKQuatToAxisAngle : public TKQuaternionNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "AxisAngle"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKQuatToAxisAngle(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKQuatToAxisAngle(Class, ParentPatch, NodeId, IsVectorVersion(Class)) {}
    TKQuatToAxisAngle(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, bool AsVector);
    void CalculateSlice(std::int32_t Slice) override;
    TKVectorXPinGroup *In, *Axis;
    TKValuePin* AnglePin;
};
class TKQuatToAxisAngleVector : public TKQuatToAxisAngle {
public:
    static bool IsVectorVersion(const TKNodeClass&) { return true; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKQuatToAxisAngleVector(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKQuatToAxisAngle(Class, ParentPatch, NodeId, IsVectorVersion(Class)) {}
};

class TKQuatFromEuler : public TKQuaternionNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Euler"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKQuatFromEuler(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKQuatFromEuler(Class, ParentPatch, NodeId, IsVectorVersion(Class)) {}
    TKQuatFromEuler(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, bool AsVector);
    void CalculateSlice(std::int32_t Slice) override;
    TKVectorXPinGroup *Rotate, *Out;
};
class TKQuatFromEulerVector : public TKQuatFromEuler {
public:
    static bool IsVectorVersion(const TKNodeClass&) { return true; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKQuatFromEulerVector(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKQuatFromEuler(Class, ParentPatch, NodeId, IsVectorVersion(Class)) {}
};

class TKQuatRotatePoint : public TKQuaternionNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Rotate"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKQuatRotatePoint(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKQuatRotatePoint(Class, ParentPatch, NodeId, IsVectorVersion(Class)) {}
    TKQuatRotatePoint(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, bool AsVector);
    void CalculateSlice(std::int32_t Slice) override;
    TKVectorXPinGroup *Q, *In, *Out;
};
class TKQuatRotatePointVector : public TKQuatRotatePoint {
public:
    static bool IsVectorVersion(const TKNodeClass&) { return true; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKQuatRotatePointVector(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKQuatRotatePoint(Class, ParentPatch, NodeId, IsVectorVersion(Class)) {}
};

class TKQuatJoin : public TKQuaternionNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Join"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKQuatJoin(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CalculateSlice(std::int32_t Slice) override;
    TKVectorXPinGroup *In, *Out;
};

class TKQuatSplit : public TKQuaternionNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Split"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKQuatSplit(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CalculateSlice(std::int32_t Slice) override;
    TKVectorXPinGroup *In, *Out;
};

}  // namespace zarn
