// Two small solvers: QuadraticEquation (Value) solves a x^2 + b x + c = 0 per
// slice; InverseKinematics (2D 2Bone) places the knee of a two-bone limb with
// its hip at the origin so that the foot reaches a point, and gives both knees.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/ValuePin.h"
#include "core/pins/VectorPins.h"

namespace zarn {

class TKQuadraticEquationNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "QuadraticEquation"; }
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKQuadraticEquationNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKValuePin *APin, *BPin, *CPin, *X1Pin, *X2Pin, *CountPin;
};

// The two knees of bones L1 (hip to knee) and L2 (knee to foot) reaching the
// foot (Fx, Fy); false when they are not defined (the foot too close to the
// hip, or at it). Out of reach both knees lie on the line to the foot.
bool TwoBoneKnees(double L1, double L2, float Fx, float Fy, double Knee1[2], double Knee2[2]);

class TK2D2BoneIKNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "InverseKinematics"; }
    static std::string GetCategory(const TKNodeClass&) { return "2D"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static bool AsVectorPins(const TKNodeClass&) { return false; }
    TK2D2BoneIKNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKValuePin *Length1Pin, *Length2Pin;
    TKVectorXPinGroup *Foot = nullptr, *Knee1 = nullptr, *Knee2 = nullptr;
};

}  // namespace zarn
