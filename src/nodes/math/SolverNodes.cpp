#include "nodes/math/SolverNodes.h"

#include <cmath>

#include "core/types/PredefinedValueTypes.h"
#include "utils/MathUtils.h"

namespace zarn {

// --- QuadraticEquation --------------------------------------------------------------------

void TKQuadraticEquationNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "returns the solutions (x1, x2) to the quadratic equation ax\xB2 + bx + c = 0.");
}

TKQuadraticEquationNode::TKQuadraticEquationNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                 std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKQuadraticEquationNode, EvaluateOutputs);
    APin = TKValuePin::New(this, "a", TKPinMethod(), cmpdInput, GValueReal);
    BPin = TKValuePin::New(this, "b", TKPinMethod(), cmpdInput, GValueReal);
    CPin = TKValuePin::New(this, "c", TKPinMethod(), cmpdInput, GValueReal);
    X1Pin = TKValuePin::New(this, "x1", evaluate, cmpdOutput, GValueReal);
    X2Pin = TKValuePin::New(this, "x2", evaluate, cmpdOutput, GValueReal);
    CountPin = TKValuePin::New(this, "Solution Count", evaluate, cmpdOutput, GValueIntegerDef2);
}

void TKQuadraticEquationNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        double x1 = 0, x2 = 0;
        std::int32_t count = 0;
        SolveQuadratic(APin->GetValue(i), BPin->GetValue(i), CPin->GetValue(i), x1, x2, count);
        if (count == 1 || count == 2) X1Pin->SetValue(i, x1);
        if (count == 2) X2Pin->SetValue(i, x2);
        CountPin->SetValue(i, count);
    }
    OutputsRangeUpdated(From, To);
}

// --- InverseKinematics --------------------------------------------------------------------

bool TwoBoneKnees(double L1, double L2, float Fx, float Fy, double Knee1[2], double Knee2[2]) {
    const double fx = Fx, fy = Fy;
    const double g = fx * fx + fy * fy;
    const double h = g + L1 * L1 - L2 * L2;
    const double disc = 4 * g * L1 * L1 - h * h;
    if (disc < 0) {
        const double d = std::sqrt(g);
        if (!(L1 + L2 <= d)) return false;
        Knee1[0] = Knee2[0] = L1 * fx / d;
        Knee1[1] = Knee2[1] = L1 * fy / d;
        return true;
    }
    if (!(g > 0)) return false;
    const double s = std::sqrt(disc);
    if (std::fabs(fx) > std::fabs(fy)) {
        Knee1[1] = (fy * h + fx * s) / (2 * g);
        Knee2[1] = (fy * h - fx * s) / (2 * g);
        Knee1[0] = (h - 2 * fy * Knee1[1]) / (2 * fx);
        Knee2[0] = (h - 2 * fy * Knee2[1]) / (2 * fx);
    } else {
        Knee1[0] = (fx * h - fy * s) / (2 * g);
        Knee2[0] = (fx * h + fy * s) / (2 * g);
        Knee1[1] = (h - 2 * fx * Knee1[0]) / (2 * fy);
        Knee2[1] = (h - 2 * fx * Knee2[0]) / (2 * fy);
    }
    return true;
}

void TK2D2BoneIKNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKNode::GetNodeInfo(Self, Info);
    Info.Version = "2Bone";
    Info.Help.clear();
}

TK2D2BoneIKNode::TK2D2BoneIKNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    const bool asVector = AsVectorPins(Class);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TK2D2BoneIKNode, EvaluateOutputs);
    Length1Pin = TKValuePin::New(this, "Length Bone1", TKPinMethod(), cmpdInput, GValueRealDef1);
    Length2Pin = TKValuePin::New(this, "Length Bone2", TKPinMethod(), cmpdInput, GValueRealDef1);
    Foot = new TKVectorXPinGroup(2, this, true, asVector, GValueVector2, "Foot ", "", cmpdInput,
                                 TKPinMethod(), cmpsmNode, 0, false);
    Knee1 = new TKVectorXPinGroup(2, this, true, asVector, GValueVector2, "Knee1 ", "", cmpdOutput, evaluate,
                                  cmpsmNode, 0, false);
    Knee2 = new TKVectorXPinGroup(2, this, true, asVector, GValueVector2, "Knee2 ", "", cmpdOutput, evaluate,
                                  cmpsmNode, 0, false);
}

void TK2D2BoneIKNode::Destroy() {
    delete Foot;
    delete Knee1;
    delete Knee2;
    Foot = Knee1 = Knee2 = nullptr;
    TKNode::Destroy();
}

void TK2D2BoneIKNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        float foot[2];
        Foot->GetVector2(i, foot);
        double k1[2], k2[2];
        if (!TwoBoneKnees(Length1Pin->GetValue(i), Length2Pin->GetValue(i), foot[0], foot[1], k1, k2))
            continue;
        const float a[2] = {static_cast<float>(k1[0]), static_cast<float>(k1[1])};
        const float b[2] = {static_cast<float>(k2[0]), static_cast<float>(k2[1])};
        Knee1->SetVector2(i, a);
        Knee2->SetVector2(i, b);
    }
    Knee1->RangeUpdated(From, To);
    Knee2->RangeUpdated(From, To);
}

}  // namespace zarn
