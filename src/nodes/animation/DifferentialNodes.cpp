#include "nodes/animation/DifferentialNodes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/runtime/Clock.h"
#include "core/types/PredefinedValueTypes.h"
#include "utils/MathUtils.h"

namespace zarn {

namespace {

constexpr std::int32_t KPositions = 0;
constexpr std::int32_t KVelocities = 1;
constexpr std::int32_t KWeights = 2;
constexpr std::int32_t KWeightVelocities = 3;

}  // namespace

// --- bases ----------------------------------------------------------------------------------------

TKDiffOperationNode::TKDiffOperationNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {}

void TKDiffOperationNode::CreateOutputs() {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKDiffOperationNode, EvaluateOutputs);
    PositionOutPin = TKValuePin::New(this, "Position Out", evaluate, cmpdOutput, GValueReal);
    VelocityOutPin = TKValuePin::New(this, "Velocity Out", evaluate, cmpdOutput, GValueReal);
}

TKSimpleDiffOperationNode::TKSimpleDiffOperationNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                     std::int32_t NodeId)
    : TKDiffOperationNode(Class, ParentPatch, NodeId) {
    CreateOutputs();
    PositionInPin = TKValuePin::New(this, "Position In", TKPinMethod(), cmpdInput, GValueReal);
    VelocityInPin = TKValuePin::New(this, "Velocity In", TKPinMethod(), cmpdInput, GValueReal);
}

TKMultiInputDiffOperationNode::TKMultiInputDiffOperationNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                             std::int32_t NodeId,
                                                             TKValueSubType* PositionSubType,
                                                             std::int32_t Weights)
    : TKDiffOperationNode(Class, ParentPatch, NodeId) {
    CreateOutputs();
    CountPin =
        TKValuePin::New(this, "Count", ZK_PIN_METHOD(this, TKMultiInputDiffOperationNode, CountChanged),
                        cmpdConfiguration, GValueIntegerMin2, cmpsmSingle, 100000);
    CountPin->SetValue(0, 2);
    const TKPinNamer namer = TKPinNamer::Of<&TKMultiInputDiffOperationNode::NamePin>(this);
    auto group = [this, &namer](const char* Name, TKValueSubType* SubType) {
        TKValuePin* templ = TKValuePin::New(this, Name, TKPinMethod(), cmpdInput, SubType);
        Groups[GroupCount++] = new TKDynamicPinGroup(2, templ, namer, false);
    };
    group("Position In", PositionSubType);
    group("Velocity In", GValueReal);
    if (Weights >= 1) group("Weight", GValueRealDef1);
    if (Weights >= 2) group("Weight Velocity", GValueReal);
    SetInputCount(2);
}

void TKMultiInputDiffOperationNode::Destroy() {
    while (GroupCount > 0) {
        delete Groups[--GroupCount];
        Groups[GroupCount] = nullptr;
    }
    TKDiffOperationNode::Destroy();
}

void TKMultiInputDiffOperationNode::NamePin(TKDynamicPinGroup* Sender, TKPin* Pin,
                                            const std::string& BaseName, std::int32_t Index) {
    Sender->DefaultPinNamer(Sender, Pin, BaseName, Index);
    // Operand k's pins sit together: positions 10, velocities 11, weights 12,
    // weight velocities 13, plus 10 per operand.
    const std::int32_t base = BaseName == "Position In"   ? 10
                              : BaseName == "Velocity In" ? 11
                              : BaseName == "Weight"      ? 12
                                                          : 13;
    Pin->SetEntryOrder(0, base + 10 * Index);
}

// The groups may make fewer pins than asked for (they stop at their limit):
// the operands are the pins made.
void TKMultiInputDiffOperationNode::SetInputCount(std::int32_t N) {
    InputCount = N < 2 ? 2 : N;
    for (std::int32_t g = 0; g < GroupCount; ++g) {
        Groups[g]->SetPinCount(InputCount);
        InputCount = std::min(InputCount, Groups[g]->GetPinCount());
    }
}

void TKMultiInputDiffOperationNode::CountChanged(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    SetInputCount(CountPin->GetInteger(0));
}

void TKMultiInputDiffOperationNode::PullGroups(std::int32_t From, std::int32_t To) {
    for (std::int32_t g = 0; g < GroupCount; ++g) Groups[g]->UpdatePinsRange(From, To);
}

// --- simple nodes ---------------------------------------------------------------------------------

void TKDiffScaleNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKDiffOperationNode>(Self, Info, "does a differential multiply", "ConstantScale");
}

TKDiffScaleNode::TKDiffScaleNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSimpleDiffOperationNode(Class, ParentPatch, NodeId) {
    ScalePin = TKValuePin::New(this, "Scale", TKPinMethod(), cmpdInput, GValueReal, cmpsmNode, -1);
}

void TKDiffScaleNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        const double scale = ScalePin->GetValue(i);
        PositionOutPin->WriteData()[i] = PositionInPin->GetValue(i) * scale;
        VelocityOutPin->WriteData()[i] = VelocityInPin->GetValue(i) * scale;
    }
    OutputsRangeUpdated(From, To);
}

void TKDiffSinNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKDiffOperationNode>(Self, Info, "does a differential sin");
}

TKDiffSinNode::TKDiffSinNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSimpleDiffOperationNode(Class, ParentPatch, NodeId) {}

void TKDiffSinNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        const double p = PositionInPin->GetValue(i);
        PositionOutPin->WriteData()[i] = std::sin(p);
        VelocityOutPin->WriteData()[i] = std::cos(p) * VelocityInPin->GetValue(i);
    }
    OutputsRangeUpdated(From, To);
}

void TKDiffIntegrateNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKDiffOperationNode>(Self, Info, "does a differential integrate");
}

TKDiffIntegrateNode::TKDiffIntegrateNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKDiffOperationNode(Class, ParentPatch, NodeId) {
    CreateOutputs();
    PositionInPin = TKValuePin::New(this, "Position In", TKPinMethod(), cmpdInput, GValueReal);
    ResetPin = TKValuePin::New(this, "Reset", TKPinMethod(), cmpdInput, GValueBang);
    SetPrepareGraphHandler(ZK_METHOD(this, TKDiffIntegrateNode, Frame));
}

void TKDiffIntegrateNode::Frame(void*, const TKVariant&) { UpdateAllOutputs(); }

void TKDiffIntegrateNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const double dt = GClock->FrameDuration;
    for (std::int32_t i = From; i <= To; ++i) {
        const double v = PositionInPin->GetValue(i);
        double& p = PositionOutPin->WriteData()[i];
        p = ResetPin->GetBoolean(i) ? 0 : p + v * dt;
        VelocityOutPin->WriteData()[i] = v;
    }
    OutputsRangeUpdated(From, To);
}

// --- multi-input nodes ----------------------------------------------------------------------------

void TKDiffAdditionNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKDiffOperationNode>(Self, Info, "Adds two values while preserving their velocity");
}

TKDiffAdditionNode::TKDiffAdditionNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKMultiInputDiffOperationNode(Class, ParentPatch, NodeId, GValueReal) {}

void TKDiffAdditionNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    PullGroups(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        double p = 0, v = 0;
        for (std::int32_t k = 0; k < InputCount; ++k) {
            p += Operand(KPositions, k, i);
            v += Operand(KVelocities, k, i);
        }
        PositionOutPin->WriteData()[i] = p;
        VelocityOutPin->WriteData()[i] = v;
    }
    OutputsRangeUpdated(From, To);
}

void TKDiffMultiplicationNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKDiffOperationNode>(Self, Info, "does a differential multiply");
}

TKDiffMultiplicationNode::TKDiffMultiplicationNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                   std::int32_t NodeId)
    : TKMultiInputDiffOperationNode(Class, ParentPatch, NodeId, GValueRealDef1) {}

void TKDiffMultiplicationNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    PullGroups(From, To);
    // The product rule: each velocity times the product of the other
    // positions, that is of those before it and of those after it. The
    // products after each operand are made once a slice, so a slice costs its
    // operands, not their square: 10,000 operands took seconds a frame.
    std::vector<double> after(static_cast<std::size_t>(std::max(InputCount, 0)));
    for (std::int32_t i = From; i <= To; ++i) {
        double rest = 1;
        for (std::int32_t k = InputCount - 1; k >= 0; --k) {
            after[static_cast<std::size_t>(k)] = rest;
            rest *= Operand(KPositions, k, i);
        }
        double p = 1, v = 0;
        for (std::int32_t k = 0; k < InputCount; ++k) {
            v += Operand(KVelocities, k, i) * p * after[static_cast<std::size_t>(k)];
            p *= Operand(KPositions, k, i);
        }
        PositionOutPin->WriteData()[i] = p;
        VelocityOutPin->WriteData()[i] = v;
    }
    OutputsRangeUpdated(From, To);
}

void TKDiffDivisionNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKDiffOperationNode>(Self, Info, "does a differential divide");
}

TKDiffDivisionNode::TKDiffDivisionNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKMultiInputDiffOperationNode(Class, ParentPatch, NodeId, GValueRealDef1) {}

void TKDiffDivisionNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    PullGroups(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        double divisor = 1;
        for (std::int32_t k = 1; k < InputCount; ++k) divisor *= Operand(KPositions, k, i);
        const double d = SafeReciprocal(divisor);
        const double p = Operand(KPositions, 0, i) * d;
        double relative = 0;
        for (std::int32_t k = 1; k < InputCount; ++k)
            relative += Operand(KVelocities, k, i) * SafeReciprocal(Operand(KPositions, k, i));
        PositionOutPin->WriteData()[i] = p;
        VelocityOutPin->WriteData()[i] = d * Operand(KVelocities, 0, i) - p * relative;
    }
    OutputsRangeUpdated(From, To);
}

void TKDiffMergeNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKDiffOperationNode>(Self, Info, "does a differential merge");
}

TKDiffMergeNode::TKDiffMergeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKMultiInputDiffOperationNode(Class, ParentPatch, NodeId, GValueReal, 1) {}

void TKDiffMergeNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    PullGroups(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        double pw = 0, vw = 0, w = 0;
        for (std::int32_t k = 0; k < InputCount; ++k) {
            const double weight = Operand(KWeights, k, i);
            pw += Operand(KPositions, k, i) * weight;
            vw += Operand(KVelocities, k, i) * weight;
            w += weight;
        }
        const double r = SafeReciprocal(w);
        PositionOutPin->WriteData()[i] = pw * r;
        VelocityOutPin->WriteData()[i] = vw * r;
    }
    OutputsRangeUpdated(From, To);
}

void TKDiffDynamicMergeNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKDiffOperationNode>(Self, Info, "does a differential dynamic merge");
}

TKDiffDynamicMergeNode::TKDiffDynamicMergeNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                               std::int32_t NodeId)
    : TKMultiInputDiffOperationNode(Class, ParentPatch, NodeId, GValueReal, 2) {}

void TKDiffDynamicMergeNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    PullGroups(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        double pw = 0, w = 0, flow = 0, u = 0;
        for (std::int32_t k = 0; k < InputCount; ++k) {
            const double p = Operand(KPositions, k, i);
            const double weight = Operand(KWeights, k, i);
            const double wv = Operand(KWeightVelocities, k, i);
            pw += p * weight;
            w += weight;
            flow += Operand(KVelocities, k, i) * weight + p * wv;
            u += wv;
        }
        const double r = SafeReciprocal(w);
        const double p = pw * r;
        PositionOutPin->WriteData()[i] = p;
        VelocityOutPin->WriteData()[i] = r * (flow - u * p);
    }
    OutputsRangeUpdated(From, To);
}

}  // namespace zarn
