// The comparison nodes LT, GT, LE, GE and EQ (category "Value") and the
// Boolean nodes AND, OR, XOR and NOT (category "Boolean").
//
// A value is true when it is at least 0.5 (0.5 itself is true); true is
// written as 1 and false as 0. Comparisons answer for a NaN operand as the
// x87 did (NumericCompare.h): LT and LE give 1, GT and GE 0, EQ 1.
#pragma once

#include <cstdint>
#include <string>

#include "nodes/math/MathNodes.h"
#include "utils/NumericCompare.h"

namespace zarn {

// Chained comparison of "Input 1", "Input 2", ... ("Input Count" of them, at
// least two): Output := Compare(Input 1, Input 2) and Compare(Input 2,
// Input 3) and ... , as 1 or 0. LT of three inputs is 1 exactly when
// Input 1 < Input 2 < Input 3.
class TKMultiBoolOperationNode : public TKMathNode {
public:
    TKMultiBoolOperationNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;

    virtual bool Compare(double A, double B) = 0;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKDynamicPinGroup* InputGroup;
    TKValuePin* OutputPin;

protected:
    // Out[i] := 1 when Compare(A[i], B[i]) and (First or Out[i] is 1), else 0.
    virtual void CompareColumns(double* Out, const TKBasicValuePin* A, const TKBasicValuePin* B, bool First,
                                std::int32_t From, std::int32_t To) = 0;
};

template <bool (*TCompare)(double, double)>
class TKMultiBoolOperationNodeOf : public TKMultiBoolOperationNode {
public:
    using TKMultiBoolOperationNode::TKMultiBoolOperationNode;
    bool Compare(double A, double B) override { return TCompare(A, B); }

protected:
    void CompareColumns(double* Out, const TKBasicValuePin* A, const TKBasicValuePin* B, bool First,
                        std::int32_t From, std::int32_t To) override {
        if (First)
            BinaryColumns(Out, A->ReadData(), A->ReadCount(), B->ReadData(), B->ReadCount(), From, To,
                          [](double X, double Y) { return TCompare(X, Y) ? 1.0 : 0.0; });
        else
            CombineColumns(Out, A->ReadData(), A->ReadCount(), B->ReadData(), B->ReadCount(), From, To,
                           [](double Acc, double X, double Y) { return Acc != 0 && TCompare(X, Y) ? 1.0 : 0.0; });
    }
};

inline bool CompareLesser(double A, double B) { return Lt(A, B); }
inline bool CompareGreater(double A, double B) { return Gt(A, B); }
inline bool CompareLesserEqual(double A, double B) { return Le(A, B); }
inline bool CompareGreaterEqual(double A, double B) { return Ge(A, B); }

class TKLesserNode : public TKMultiBoolOperationNodeOf<&CompareLesser> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "LT"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    using TKMultiBoolOperationNodeOf::TKMultiBoolOperationNodeOf;
};

class TKGreaterNode : public TKMultiBoolOperationNodeOf<&CompareGreater> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "GT"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    using TKMultiBoolOperationNodeOf::TKMultiBoolOperationNodeOf;
};

class TKLesserEqualNode : public TKMultiBoolOperationNodeOf<&CompareLesserEqual> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "LE"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    using TKMultiBoolOperationNodeOf::TKMultiBoolOperationNodeOf;
};

class TKGreaterEqualNode : public TKMultiBoolOperationNodeOf<&CompareGreaterEqual> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "GE"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    using TKMultiBoolOperationNodeOf::TKMultiBoolOperationNodeOf;
};

// Output := 1 when |Input 1 - Input 2| <= Epsilon, else 0; "Inverse Output"
// the opposite. With the default epsilon 0 only exact equality counts.
class TKEqualNode : public TKMathNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "EQ"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKEqualNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* Input1Pin;
    TKValuePin* Input2Pin;
    TKValuePin* EpsilonPin;
    TKValuePin* OutputPin;
    TKValuePin* InverseOutputPin;
};

// --- Boolean -------------------------------------------------------------------------------

// Inputs "Input 1", "Input 2", ... of sub-type InputSubType, "Input Count",
// "Output" (GValueBoolean). The node info names the category "Boolean".
class TKMultiBoolNode : public TKMathNode {
public:
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMultiBoolNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                    TKValueSubType* InputSubType);
    void Destroy() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKDynamicPinGroup* InputGroup;
    TKValuePin* OutputPin;

protected:
    // Out[i] := the truth of In[i mod N] (First), else folded into Out[i].
    virtual void FoldColumn(double* Out, const TKBasicValuePin* In, bool First, std::int32_t From,
                            std::int32_t To) = 0;
};

// 1 when every input is true.
class TKMultiBoolANDNode : public TKMultiBoolNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "AND"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMultiBoolANDNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKMultiBoolNode(Class, ParentPatch, NodeId, GValueBooleanTrue) {}

protected:
    void FoldColumn(double* Out, const TKBasicValuePin* In, bool First, std::int32_t From,
                    std::int32_t To) override;
};

// 1 when any input is true.
class TKMultiBoolORNode : public TKMultiBoolNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "OR"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMultiBoolORNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKMultiBoolNode(Class, ParentPatch, NodeId, GValueBoolean) {}

protected:
    void FoldColumn(double* Out, const TKBasicValuePin* In, bool First, std::int32_t From,
                    std::int32_t To) override;
};

// The parity of the true inputs.
class TKMultiBoolXORNode : public TKMultiBoolNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "XOR"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMultiBoolXORNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKMultiBoolNode(Class, ParentPatch, NodeId, GValueBoolean) {}

protected:
    void FoldColumn(double* Out, const TKBasicValuePin* In, bool First, std::int32_t From,
                    std::int32_t To) override;
};

// Output := 1 when Input is false, else 0.
class TKNOTNode : public TKMathNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "NOT"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKNOTNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* InputPin;
    TKValuePin* OutputPin;
};

}  // namespace zarn
