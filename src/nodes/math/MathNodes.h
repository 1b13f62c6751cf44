// The arithmetic nodes of category "Value": Add, Subtract, Multiply, Max, Min,
// Mod and Power with any number of inputs, and Divide and Log with two. The
// comparison and Boolean nodes are in LogicNodes.h.
//
// They are the model of a simple value node: pins created in the constructor,
// one evaluate routine on the output pin that pulls the inputs for the asked
// range, computes it with one loop per input column (the per-slice operation
// inlined, no call per slice) and reports the range updated; no state kept
// across frames, nothing allocated while evaluating.
//
// Arithmetic runs in extended precision (long double) and each result is
// stored as a double; floating-point exceptions are masked, so overflow gives
// infinities and invalid operations NaN. The multi-input nodes combine the
// inputs left to right, Output := Combine(... Combine(Input 1, Input 2) ..., Input n),
// rounding to double after every step, so a column-wise loop gives the same
// bits as a loop over slices.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/DynamicPinGroup.h"
#include "core/pins/ValuePin.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/math/SliceLoops.h"
#include "utils/ExtendedMath.h"

namespace zarn {

// Category "Value"; nothing else.
class TKMathNode : public TKNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "Value"; }
    using TKNode::TKNode;
};

// A node whose inputs are a dynamic pin group "Input 1", "Input 2", ... (at
// least two, "Input Count" sets the number) reduced with Combine into "Output".
class TKMultiInputOperationNode : public TKMathNode {
public:
    // The sub-type of the inputs and the output; the classes with another
    // choice answer their own (Multiply, Mod and Power: GValueRealDef1).
    static TKValueSubType* DefaultSubType(const TKNodeClass&) { return GValueReal; }

    // ASubType: the class's DefaultSubType.
    TKMultiInputOperationNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                              TKValueSubType* ASubType);
    // Frees the pin group, then the node.
    void Destroy() override;

    // The operation on two operands.
    virtual double Combine(double A, double B) = 0;
    // Output[i] := Combine(...Combine(Input 1[i], Input 2[i])..., Input n[i]) for i = From..To.
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKDynamicPinGroup* InputGroup = nullptr;
    TKValuePin* OutputPin = nullptr;

protected:
    // Keeps the first two inputs and the number of inputs next to the node's
    // other fields (the owner's OnPinsChanged handler; the group announces every
    // change of its pins there), so a frame reaches them without the group.
    void InputsChanged(void* Sender, const TKVariant& Value);

    TKBasicValuePin* FInput1 = nullptr;
    TKBasicValuePin* FInput2 = nullptr;
    std::int32_t FInputCount = 0;

    // Out[i] := Combine(A[i mod NA], B[i mod NB]) for i = From..To: the first
    // two inputs in one pass.
    virtual void CombineFirstColumns(double* Out, const double* A, std::int32_t NA, const double* B,
                                     std::int32_t NB, std::int32_t From, std::int32_t To) = 0;
    // Out[i] := Combine(Out[i], In[i mod N]) for i = From..To: one call per further input.
    virtual void CombineColumn(double* Out, const double* In, std::int32_t N, std::int32_t From,
                               std::int32_t To) = 0;
};

// The operation TOp::Combine, inlined in the column loop.
template <typename TOp>
class TKMultiInputOperationNodeOf : public TKMultiInputOperationNode {
public:
    using TKMultiInputOperationNode::TKMultiInputOperationNode;
    double Combine(double A, double B) override { return TOp::Combine(A, B); }

protected:
    void CombineFirstColumns(double* Out, const double* A, std::int32_t NA, const double* B, std::int32_t NB,
                             std::int32_t From, std::int32_t To) override {
        BinaryColumns(Out, A, NA, B, NB, From, To, [](double X, double Y) { return TOp::Combine(X, Y); });
    }
    void CombineColumn(double* Out, const double* In, std::int32_t N, std::int32_t From,
                       std::int32_t To) override {
        zarn::CombineColumn(Out, In, N, From, To, [](double A, double B) { return TOp::Combine(A, B); });
    }
};

// --- the operations ------------------------------------------------------------------

struct TKAddOperation {
    static double Combine(double A, double B) { return static_cast<double>(static_cast<long double>(A) + B); }
};
struct TKSubtractOperation {
    static double Combine(double A, double B) { return static_cast<double>(static_cast<long double>(A) - B); }
};
struct TKMultiplyOperation {
    static double Combine(double A, double B) { return static_cast<double>(static_cast<long double>(A) * B); }
};
// A when A > B, else B: B on a tie and whenever the pair is unordered (NaN).
struct TKMaximumOperation {
    static double Combine(double A, double B) { return A > B ? A : B; }
};
// B when A >= B, else A: A whenever the pair is unordered (NaN).
struct TKMinimumOperation {
    static double Combine(double A, double B) { return A >= B ? B : A; }
};
// The floored remainder with the sign of B; B = 0 gives NaN.
struct TKModuloOperation {
    static double Combine(double A, double B) { return static_cast<double>(FloatModExt(A, B)); }
};
struct TKPowerOperation {
    static double Combine(double A, double B) { return static_cast<double>(PowerExt(A, B)); }
};

// --- the multi-input nodes -------------------------------------------------------------

class TKAdditionNode : public TKMultiInputOperationNodeOf<TKAddOperation> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Add"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKAdditionNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKMultiInputOperationNodeOf(Class, ParentPatch, NodeId, DefaultSubType(Class)) {}
};

class TKSubtractionNode : public TKMultiInputOperationNodeOf<TKSubtractOperation> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Subtract"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKSubtractionNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKMultiInputOperationNodeOf(Class, ParentPatch, NodeId, DefaultSubType(Class)) {}
};

class TKMultiplicationNode : public TKMultiInputOperationNodeOf<TKMultiplyOperation> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Multiply"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static TKValueSubType* DefaultSubType(const TKNodeClass&) { return GValueRealDef1; }
    TKMultiplicationNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKMultiInputOperationNodeOf(Class, ParentPatch, NodeId, DefaultSubType(Class)) {}
};

class TKMaximumNode : public TKMultiInputOperationNodeOf<TKMaximumOperation> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Max"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMaximumNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKMultiInputOperationNodeOf(Class, ParentPatch, NodeId, DefaultSubType(Class)) {}
};

class TKMinimumNode : public TKMultiInputOperationNodeOf<TKMinimumOperation> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Min"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMinimumNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKMultiInputOperationNodeOf(Class, ParentPatch, NodeId, DefaultSubType(Class)) {}
};

class TKModuloNode : public TKMultiInputOperationNodeOf<TKModuloOperation> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Mod"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static TKValueSubType* DefaultSubType(const TKNodeClass&) { return GValueRealDef1; }
    TKModuloNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKMultiInputOperationNodeOf(Class, ParentPatch, NodeId, DefaultSubType(Class)) {}
};

class TKPowerNode : public TKMultiInputOperationNodeOf<TKPowerOperation> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Power"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static TKValueSubType* DefaultSubType(const TKNodeClass&) { return GValueRealDef1; }
    TKPowerNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKMultiInputOperationNodeOf(Class, ParentPatch, NodeId, DefaultSubType(Class)) {}
};

// --- two fixed inputs ---------------------------------------------------------------------

// Output := Input / Input 2 where |Input 2| exceeds the epsilon of its
// sub-type (1e-50); other slices keep the value they held.
class TKDivisionNode : public TKMathNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Divide"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKDivisionNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* InputPin;
    TKValuePin* Input2Pin;
    TKValuePin* OutputPin;
};

// Output := the logarithm of Input to the base Input 2 (LogBaseExt).
class TKLogarithmNode : public TKMathNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Log"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKLogarithmNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* InputPin;
    TKValuePin* Input2Pin;
    TKValuePin* OutputPin;
};

}  // namespace zarn
