#include "nodes/math/LogicNodes.h"

#include <cmath>

#include "utils/MathUtils.h"

namespace zarn {

// --- chained comparisons ------------------------------------------------------------------

TKMultiBoolOperationNode::TKMultiBoolOperationNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                   std::int32_t NodeId)
    : TKMathNode(Class, ParentPatch, NodeId) {
    TKValuePin* templ = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal, cmpsmNode, 0);
    InputGroup = new TKDynamicPinGroup(2, templ, TKPinNamer(), true);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKMultiBoolOperationNode, EvaluateOutput),
                                cmpdOutput, GValueReal);
}

void TKMultiBoolOperationNode::Destroy() {
    delete InputGroup;
    InputGroup = nullptr;
    TKMathNode::Destroy();
}

void TKMultiBoolOperationNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    InputGroup->UpdatePinsRange(From, To);
    double* out = OutputPin->WriteData();
    const std::int32_t count = InputGroup->GetPinCount();
    // Pair by pair over the columns; a slice that turned false stays false, as
    // if the comparisons after its first false pair were skipped.
    for (std::int32_t k = 0; k + 1 < count; ++k)
        CompareColumns(out, static_cast<const TKBasicValuePin*>(InputGroup->GetPin(k)),
                       static_cast<const TKBasicValuePin*>(InputGroup->GetPin(k + 1)), k == 0, From, To);
    OutputPin->CallRangeUpdated(From, To, true);
}

void TKLesserNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKMathNode>(Self, Info, "returns 1 when a is less than b");
}

void TKGreaterNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKMathNode>(Self, Info, "returns 1 when a is greater than b");
}

void TKLesserEqualNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKMathNode>(Self, Info, "returns 1 when a is less or equal than b");
}

void TKGreaterEqualNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKMathNode>(Self, Info, "returns 1 when a is greater or equal than b");
}

// --- EQ ----------------------------------------------------------------------------------

void TKEqualNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKMathNode>(Self, Info, "returns 1 when a is equal to b within the given tolerance");
}

TKEqualNode::TKEqualNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKMathNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKEqualNode, EvaluateOutput);
    Input1Pin = TKValuePin::New(this, "Input 1", TKPinMethod(), cmpdInput, GValueReal);
    Input2Pin = TKValuePin::New(this, "Input 2", TKPinMethod(), cmpdInput, GValueReal);
    EpsilonPin = TKValuePin::New(this, "Epsilon", TKPinMethod(), cmpdInput, GValueReal);
    OutputPin = TKValuePin::New(this, "Output", evaluate, cmpdOutput, GValueReal);
    InverseOutputPin = TKValuePin::New(this, "Inverse Output", evaluate, cmpdOutput, GValueReal);
}

void TKEqualNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    // Both outputs follow the node's count; make sure the second one has it
    // before it is written.
    InverseOutputPin->GetSliceCount();
    double* out = OutputPin->WriteData();
    double* inverse = InverseOutputPin->WriteData();
    const double* a = Input1Pin->ReadData();
    const double* b = Input2Pin->ReadData();
    const double* e = EpsilonPin->ReadData();
    const std::int32_t na = Input1Pin->ReadCount();
    const std::int32_t nb = Input2Pin->ReadCount();
    const std::int32_t ne = EpsilonPin->ReadCount();
    if (na > 0 && nb > 0 && ne > 0) {
        std::int32_t ja = From % na, jb = From % nb, je = From % ne;
        for (std::int32_t i = From; i <= To; ++i) {
            const long double d = std::fabs(static_cast<long double>(a[ja]) - b[jb]);
            // A NaN on either side counts as equal (as the x87 compared).
            const bool equal = Le(d, static_cast<long double>(e[je]));
            out[i] = equal ? 1.0 : 0.0;
            inverse[i] = equal ? 0.0 : 1.0;
            if (++ja == na) ja = 0;
            if (++jb == nb) jb = 0;
            if (++je == ne) je = 0;
        }
    }
    OutputPin->CallRangeUpdated(From, To, true);
    InverseOutputPin->CallRangeUpdated(From, To, true);
}

// --- AND, OR, XOR ---------------------------------------------------------------------------

void TKMultiBoolNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKMathNode::GetNodeInfo(Self, Info);
    Info.Category = "Boolean";
}

TKMultiBoolNode::TKMultiBoolNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                                 TKValueSubType* InputSubType)
    : TKMathNode(Class, ParentPatch, NodeId) {
    TKValuePin* templ = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, InputSubType, cmpsmNode, 0);
    InputGroup = new TKDynamicPinGroup(2, templ, TKPinNamer(), true);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKMultiBoolNode, EvaluateOutput),
                                cmpdOutput, GValueBoolean);
}

void TKMultiBoolNode::Destroy() {
    delete InputGroup;
    InputGroup = nullptr;
    TKMathNode::Destroy();
}

void TKMultiBoolNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    InputGroup->UpdatePinsRange(From, To);
    double* out = OutputPin->WriteData();
    const std::int32_t count = InputGroup->GetPinCount();
    for (std::int32_t k = 0; k < count; ++k)
        FoldColumn(out, static_cast<const TKBasicValuePin*>(InputGroup->GetPin(k)), k == 0, From, To);
    OutputPin->CallRangeUpdated(From, To, true);
}

void TKMultiBoolANDNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKMultiBoolNode>(Self, Info,
                                       "slicewise operation: returns true (1) if all inputs are true (>0.5)");
}

void TKMultiBoolANDNode::FoldColumn(double* Out, const TKBasicValuePin* In, bool First, std::int32_t From,
                                    std::int32_t To) {
    if (First)
        ApplyColumn(Out, In->ReadData(), In->ReadCount(), From, To,
                    [](double X) { return BoolToFloat(FloatToBool(X)); });
    else
        CombineColumn(Out, In->ReadData(), In->ReadCount(), From, To,
                      [](double Acc, double X) { return BoolToFloat(Acc != 0 && FloatToBool(X)); });
}

void TKMultiBoolORNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKMultiBoolNode>(
        Self, Info, "slicewise operation: returns true (1) if one of the inputs is true (>0.5)");
}

void TKMultiBoolORNode::FoldColumn(double* Out, const TKBasicValuePin* In, bool First, std::int32_t From,
                                   std::int32_t To) {
    if (First)
        ApplyColumn(Out, In->ReadData(), In->ReadCount(), From, To,
                    [](double X) { return BoolToFloat(FloatToBool(X)); });
    else
        CombineColumn(Out, In->ReadData(), In->ReadCount(), From, To,
                      [](double Acc, double X) { return BoolToFloat(Acc != 0 || FloatToBool(X)); });
}

void TKMultiBoolXORNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKMultiBoolNode>(
        Self, Info, "slicewise operation: interprets inputs as booleans (>0.5) and xors them.");
}

void TKMultiBoolXORNode::FoldColumn(double* Out, const TKBasicValuePin* In, bool First, std::int32_t From,
                                    std::int32_t To) {
    if (First)
        ApplyColumn(Out, In->ReadData(), In->ReadCount(), From, To,
                    [](double X) { return BoolToFloat(FloatToBool(X)); });
    else
        CombineColumn(Out, In->ReadData(), In->ReadCount(), From, To,
                      [](double Acc, double X) { return BoolToFloat((Acc != 0) != FloatToBool(X)); });
}

// --- NOT ---------------------------------------------------------------------------------

void TKNOTNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKMathNode::GetNodeInfo(Self, Info);
    Info.Category = "Boolean";
    Info.Help = "returns 0 if >0.5    1 if <=0.5";
}

TKNOTNode::TKNOTNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKMathNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueBoolean);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKNOTNode, EvaluateOutput), cmpdOutput,
                                GValueBoolean);
}

void TKNOTNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    ApplyColumn(OutputPin->WriteData(), InputPin->ReadData(), InputPin->ReadCount(), From, To,
                [](double X) { return BoolToFloat(!FloatToBool(X)); });
    OutputPin->CallRangeUpdated(From, To, true);
}

}  // namespace zarn
