// The differential nodes (category "Differential"): every operand is a pair of
// a position and its velocity, and every node outputs the result's position
// and its exact velocity by the rules of differentiation: Multiply
// (Differential ConstantScale), Add, Multiply, Merge, DynamicMerge, Sin,
// Integrate and Divide.
//
// The multi-input nodes hold "Count" operands; their groups' pins interleave
// by entry order: "Position In 1", "Velocity In 1" (and "Weight 1", "Weight
// Velocity 1"), then operand 2, and so on.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/DynamicPinGroup.h"
#include "core/pins/ValuePin.h"

namespace zarn {

class TKDiffOperationNode : public TKNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "Differential"; }
    // "Position Out" and "Velocity Out" with Evaluate as their callback; the
    // inputs are created before them by the subclasses' pin steps.
    TKDiffOperationNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    virtual void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) = 0;

    TKValuePin* PositionOutPin = nullptr;
    TKValuePin* VelocityOutPin = nullptr;

protected:
    void CreateOutputs();
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) {
        Evaluate(Sender, From, To, Count);
    }
};

// "Position In" and "Velocity In".
class TKSimpleDiffOperationNode : public TKDiffOperationNode {
public:
    TKSimpleDiffOperationNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    TKValuePin* PositionInPin;
    TKValuePin* VelocityInPin;
};

// N operands (groups "Position In" and "Velocity In", and those the subclass adds).
class TKMultiInputDiffOperationNode : public TKDiffOperationNode {
public:
    // PositionSubType: the positions' sub-type (Real, or Real with default 1 for
    // Multiply and Divide); Weights: the merge nodes' weight groups (1 or 2).
    TKMultiInputDiffOperationNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                                  TKValueSubType* PositionSubType, std::int32_t Weights = 0);
    void Destroy() override;
    // Every group gets N pins (at least 2).
    void SetInputCount(std::int32_t N);

    std::int32_t InputCount = 0;
    TKValuePin* CountPin;
    // Positions, velocities, weights, weight velocities (the last two only for the merge nodes).
    TKDynamicPinGroup* Groups[4] = {};
    std::int32_t GroupCount = 0;

protected:
    // Pin k of group G at slice I.
    double Operand(std::int32_t G, std::int32_t K, std::int32_t I) const {
        return static_cast<const TKBasicValuePin*>(Groups[G]->GetPin(K))->GetValue(I);
    }
    void PullGroups(std::int32_t From, std::int32_t To);

private:
    void CountChanged(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void NamePin(TKDynamicPinGroup* Sender, TKPin* Pin, const std::string& BaseName, std::int32_t Index);
};

class TKDiffScaleNode : public TKSimpleDiffOperationNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Multiply"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKDiffScaleNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) override;
    TKValuePin* ScalePin;
};

class TKDiffSinNode : public TKSimpleDiffOperationNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Sin"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKDiffSinNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) override;
};

// The running sum lives in "Position Out"; the node runs every frame.
class TKDiffIntegrateNode : public TKDiffOperationNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Integrate"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKDiffIntegrateNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) override;
    TKValuePin* PositionInPin;
    TKValuePin* ResetPin;

private:
    void Frame(void* Sender, const TKVariant& Value);
};

class TKDiffAdditionNode : public TKMultiInputDiffOperationNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Add"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKDiffAdditionNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) override;
};

class TKDiffMultiplicationNode : public TKMultiInputDiffOperationNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Multiply"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKDiffMultiplicationNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) override;
};

class TKDiffDivisionNode : public TKMultiInputDiffOperationNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Divide"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKDiffDivisionNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) override;
};

class TKDiffMergeNode : public TKMultiInputDiffOperationNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Merge"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKDiffMergeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) override;
};

class TKDiffDynamicMergeNode : public TKMultiInputDiffOperationNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "DynamicMerge"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKDiffDynamicMergeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) override;
};

}  // namespace zarn
