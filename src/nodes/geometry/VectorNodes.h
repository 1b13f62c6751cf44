// The vector nodes: a pair of 2d points to centre, length and angle and back,
// 3d polar and cartesian coordinates, the moving triad of an animated point,
// splitting and joining 2d, 3d and 4d vectors, normalising 3d vectors and
// quaternions, and the cross and dot products.
//
// Vector inputs and outputs are vector pin groups (core/pins/VectorPins.h):
// component pins ("X", "Y", "Z", "W") or one vector pin ("XYZ"), read and
// written as single-precision floats, so vectors passing through these nodes
// are rounded to floats. Angles are in cycles. No node keeps state.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/ValuePin.h"
#include "core/pins/VectorPins.h"

namespace zarn {

// A node whose vector groups it frees (the groups own their pins).
class TKVectorNode : public TKNode {
public:
    using TKNode::TKNode;
    void Destroy() override;

protected:
    // A group of this node, freed with it.
    TKVectorXPinGroup* AddGroup(TKVectorXPinGroup* Group);
    // Every output group marked evaluated for From..To.
    void GroupsRangeUpdated(std::int32_t From, std::int32_t To);

private:
    TKVectorXPinGroup* FGroups[6] = {};
    std::int32_t FGroupCount = 0;
};

class TKPointsToVector2d : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Points2Vector"; }
    static std::string GetCategory(const TKNodeClass&) { return "2d"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKPointsToVector2d(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKValuePin *X1Pin, *Y1Pin, *X2Pin, *Y2Pin, *XPin, *YPin, *LengthPin, *AnglePin;
};

class TKVectorToPoints2d : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Vector2Points"; }
    static std::string GetCategory(const TKNodeClass&) { return "2d"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKVectorToPoints2d(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKValuePin *XPin, *YPin, *LengthPin, *AnglePin, *X1Pin, *Y1Pin, *X2Pin, *Y2Pin;
};

class TKCartesian3d : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Cartesian"; }
    static std::string GetCategory(const TKNodeClass&) { return "3d"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKCartesian3d(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKValuePin *PitchPin, *YawPin, *LengthPin, *XPin, *YPin, *ZPin;
};

class TKPolar3d : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Polar"; }
    static std::string GetCategory(const TKNodeClass&) { return "3d"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKPolar3d(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKValuePin *XPin, *YPin, *ZPin, *PitchPin, *YawPin, *LengthPin;
};

// Cartesian coordinates of a point in polar coordinates (cycles) and back.
void PolarToCartesian(double Pitch, double Yaw, double Length, double& X, double& Y, double& Z);
void CartesianToPolar(double X, double Y, double Z, double& Pitch, double& Yaw, double& Length);

class TKMovingTriad3d : public TKVectorNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "MovingTriad"; }
    static std::string GetCategory(const TKNodeClass&) { return "3d"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMovingTriad3d(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, bool AsVector = false);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKVectorXPinGroup *Position, *Velocity, *Acceleration, *Tangent, *Up, *Normal;
    TKValuePin* CurvaturePin;
};
class TKMovingTriad3dVector : public TKMovingTriad3d {
public:
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMovingTriad3dVector(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKMovingTriad3d(Class, ParentPatch, NodeId, true) {}
};

// Split: a vector pin to component pins; Join: the other way round.
class TKVectorSplitJoin : public TKVectorNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Vector"; }
    TKVectorSplitJoin(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, std::int32_t ADimension,
                      bool AJoin);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    std::int32_t Dimension;
    TKVectorXPinGroup *Input, *Output;
};
template <std::int32_t D, bool Join>
class TKVectorSplitJoinOf : public TKVectorSplitJoin {
public:
    static std::string GetCategory(const TKNodeClass&) { return std::to_string(D) + "d"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
        TKVectorSplitJoin::GetNodeInfo(Self, Info);
        Info.Version = Join ? "Join" : "Split";
        Info.Help = Join ? "Builds a Vector out of its ingredients (the catesian coordinates)."
                         : "Returns cartesian coordinates of a Vector.";
    }
    TKVectorSplitJoinOf(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKVectorSplitJoin(Class, ParentPatch, NodeId, D, Join) {}
};
using TKVector2dSplit = TKVectorSplitJoinOf<2, false>;
using TKVector2dJoin = TKVectorSplitJoinOf<2, true>;
using TKVector3dSplit = TKVectorSplitJoinOf<3, false>;
using TKVector3dJoin = TKVectorSplitJoinOf<3, true>;
using TKVector4dSplit = TKVectorSplitJoinOf<4, false>;
using TKVector4dJoin = TKVectorSplitJoinOf<4, true>;

class TKVector4dNormalize : public TKVectorNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Normalize"; }
    static std::string GetCategory(const TKNodeClass&) { return "Quaternion"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKVector4dNormalize(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, bool AsVector = false);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKVectorXPinGroup *Input, *Output;
};
class TKVector4dNormalizeVector : public TKVector4dNormalize {
public:
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKVector4dNormalizeVector(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKVector4dNormalize(Class, ParentPatch, NodeId, true) {}
};

class TKVector3dNormalize : public TKVectorNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Normalize"; }
    static std::string GetCategory(const TKNodeClass&) { return "3d"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKVector3dNormalize(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, bool AsVector = false);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKVectorXPinGroup *Input, *Output;
    TKValuePin* InputLengthPin;
};
class TKVector3dNormalizeVector : public TKVector3dNormalize {
public:
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKVector3dNormalizeVector(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKVector3dNormalize(Class, ParentPatch, NodeId, true) {}
};

class TKVector3dCross : public TKVectorNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Multiply"; }
    static std::string GetCategory(const TKNodeClass&) { return "3d"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKVector3dCross(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKVectorXPinGroup *Input1, *Input2, *Output;
};

class TKVector3dDot : public TKVectorNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Multiply"; }
    static std::string GetCategory(const TKNodeClass&) { return "3d"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKVector3dDot(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKVectorXPinGroup *Input1, *Input2;
    TKValuePin* OutputPin;
};

}  // namespace zarn
