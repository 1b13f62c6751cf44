// The "Complex" nodes: complex numbers on pairs of value pins (real part,
// imaginary part). Add, Subtract, Multiply, Divide and Power combine any
// number of inputs left to right; Sqr, Sqrt, Exp, Ln, Conjugate, Abs and Arg
// take one; the three Function nodes apply a function chosen by enumeration
// (read at slice 0 for every slice).
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/DynamicPinGroup.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"
#include "nodes/math/ComplexMath.h"

namespace zarn {

// "TransFunction", "InvTransFunction", "SpecialFunction", published by InitComplexNodes.
extern TKEnumSubType* GEnumComplexTransFunction;
extern TKEnumSubType* GEnumComplexInvTransFunction;
extern TKEnumSubType* GEnumComplexSpecialFunction;

class TKComplexMathNode : public TKNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "Complex"; }
    using TKNode::TKNode;
};

class TKComplexMultiInputOperationNode : public TKComplexMathNode {
public:
    TKComplexMultiInputOperationNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    virtual TKComplex Operate(const TKComplex& A, const TKComplex& B) = 0;
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    void InputCountChanged(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    // "Input Real k" / "Input Imaginary k", pin orders alternating in pairs.
    void NamePin(TKDynamicPinGroup* Sender, TKPin* Pin, const std::string& BaseName, std::int32_t Index);
    TKValuePin* InputCountPin;
    TKDynamicPinGroup *RealGroup = nullptr, *ImaginaryGroup = nullptr;
    TKValuePin *OutputRealPin, *OutputImaginaryPin;
};

template <TKComplex (*TOp)(const TKComplex&, const TKComplex&)>
class TKComplexOperationNodeOf : public TKComplexMultiInputOperationNode {
public:
    using TKComplexMultiInputOperationNode::TKComplexMultiInputOperationNode;
    TKComplex Operate(const TKComplex& A, const TKComplex& B) override { return TOp(A, B); }
};

#define ZK_COMPLEX_NODE(Class, Base, Name, Version)                         \
    class Class : public Base {                                             \
    public:                                                                 \
        static std::string GetNodeName(const TKNodeClass&) { return Name; } \
        static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info); \
        using TBase = Base;                                                 \
        using TBase::TBase;                                                 \
    };

// One input, two outputs.
class TKComplexFunctionNode : public TKComplexMathNode {
public:
    TKComplexFunctionNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    virtual TKComplex Apply(const TKComplex& Z) = 0;
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKValuePin *InputRealPin, *InputImaginaryPin, *OutputRealPin, *OutputImaginaryPin;
};

template <TKComplex (*TFn)(const TKComplex&)>
class TKComplexFunctionNodeOf : public TKComplexFunctionNode {
public:
    using TKComplexFunctionNode::TKComplexFunctionNode;
    TKComplex Apply(const TKComplex& Z) override { return TFn(Z); }
};

// One input, a function chosen by "Function" (slice 0), two outputs.
class TKComplexChooseFunctionNode : public TKComplexMathNode {
public:
    TKComplexChooseFunctionNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                                TKEnumSubType* Functions,
                                TKComplex (*Choose)(std::int32_t, const TKComplex&));
    void EvaluateOutputs(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKValuePin *InputRealPin, *InputImaginaryPin;
    TKEnumPin* FunctionPin;
    TKValuePin *OutputRealPin, *OutputImaginaryPin;
    TKComplex (*FChoose)(std::int32_t, const TKComplex&);
};

// One input, one real output.
class TKComplexRealNode : public TKComplexMathNode {
public:
    TKComplexRealNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                      double (*Fn)(double, double));
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKValuePin *InputRealPin, *InputImaginaryPin, *OutputPin;
    double (*FFn)(double, double);
};

ZK_COMPLEX_NODE(TKComplexAdditionNode, TKComplexOperationNodeOf<&ComplexAdd>, "Add", "")
ZK_COMPLEX_NODE(TKComplexSubtractionNode, TKComplexOperationNodeOf<&ComplexSubtract>, "Subtract", "")
ZK_COMPLEX_NODE(TKComplexMultiplicationNode, TKComplexOperationNodeOf<&ComplexMultiply>, "Multiply", "")
ZK_COMPLEX_NODE(TKComplexDivisionNode, TKComplexOperationNodeOf<&ComplexDivide>, "Divide", "")
ZK_COMPLEX_NODE(TKComplexPowerNode, TKComplexOperationNodeOf<&ComplexPower>, "Power", "")
ZK_COMPLEX_NODE(TKComplexSqrNode, TKComplexFunctionNodeOf<&ComplexSqr>, "Sqr", "")
ZK_COMPLEX_NODE(TKComplexSqrtNode, TKComplexFunctionNodeOf<&ComplexSqrt>, "Sqrt", "")
ZK_COMPLEX_NODE(TKComplexExpNode, TKComplexFunctionNodeOf<&ComplexExp>, "Exp", "")
ZK_COMPLEX_NODE(TKComplexLnNode, TKComplexFunctionNodeOf<&ComplexLn>, "Ln", "")
ZK_COMPLEX_NODE(TKComplexConjugateNode, TKComplexFunctionNodeOf<&ComplexConjugate>, "Conjugate", "")

class TKComplexAbsNode : public TKComplexRealNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Abs"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKComplexAbsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
};
class TKComplexArgNode : public TKComplexRealNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Arg"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKComplexArgNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
};
class TKComplexTransFunctionNode : public TKComplexChooseFunctionNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Function"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKComplexTransFunctionNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKComplexChooseFunctionNode(Class, ParentPatch, NodeId, GEnumComplexTransFunction, &ComplexTrans) {}
};
class TKComplexInvTransFunctionNode : public TKComplexChooseFunctionNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Function"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKComplexInvTransFunctionNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKComplexChooseFunctionNode(Class, ParentPatch, NodeId, GEnumComplexInvTransFunction,
                                      &ComplexInvTrans) {}
};
class TKComplexSpecialFunctionNode : public TKComplexChooseFunctionNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Function"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKComplexSpecialFunctionNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKComplexChooseFunctionNode(Class, ParentPatch, NodeId, GEnumComplexSpecialFunction,
                                      &ComplexSpecial) {}
};

#undef ZK_COMPLEX_NODE

}  // namespace zarn
