#include "nodes/math/MathNodes.h"

#include <cmath>

namespace zarn {

// --- multi-input operations --------------------------------------------------------------

TKMultiInputOperationNode::TKMultiInputOperationNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                     std::int32_t NodeId, TKValueSubType* ASubType)
    : TKMathNode(Class, ParentPatch, NodeId) {
    TKValuePin* templ = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, ASubType, cmpsmNode, 0);
    OnPinsChanged.Subscribe(ZK_METHOD(this, TKMultiInputOperationNode, InputsChanged));
    InputGroup = new TKDynamicPinGroup(2, templ, TKPinNamer(), true);
    OutputPin = TKValuePin::New(
        this, "Output", ZK_PIN_METHOD(this, TKMultiInputOperationNode, EvaluateOutput), cmpdOutput, ASubType);
}

void TKMultiInputOperationNode::Destroy() {
    OnPinsChanged.Unsubscribe(ZK_METHOD(this, TKMultiInputOperationNode, InputsChanged));
    delete InputGroup;
    InputGroup = nullptr;
    TKMathNode::Destroy();
}

void TKMultiInputOperationNode::InputsChanged(void*, const TKVariant&) {
    if (!InputGroup) return;
    FInputCount = InputGroup->GetPinCount();
    FInput1 = FInputCount > 0 ? static_cast<TKBasicValuePin*>(InputGroup->GetPin(0)) : nullptr;
    FInput2 = FInputCount > 1 ? static_cast<TKBasicValuePin*>(InputGroup->GetPin(1)) : nullptr;
}

void TKMultiInputOperationNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    if (FInputCount < 2) InputsChanged(nullptr, TKVariant());
    // Only the group's pins feed the result; the hidden template is not pulled.
    FInput1->CallUpdate(From, To, true);
    FInput2->CallUpdate(From, To, true);
    const std::int32_t count = FInputCount;
    for (std::int32_t k = 2; k < count; ++k) InputGroup->GetPin(k)->CallUpdate(From, To, true);
    double* out = OutputPin->WriteData();
    CombineFirstColumns(out, FInput1->ReadData(), FInput1->ReadCount(), FInput2->ReadData(),
                        FInput2->ReadCount(), From, To);
    for (std::int32_t k = 2; k < count; ++k) {
        const auto* in = static_cast<const TKBasicValuePin*>(InputGroup->GetPin(k));
        CombineColumn(out, in->ReadData(), in->ReadCount(), From, To);
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

void TKAdditionNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKMathNode>(Self, Info, "Returns the sum of the inputs");
}

void TKSubtractionNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKMathNode>(Self, Info, "Subtracts one value from another");
}

void TKMultiplicationNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKMathNode>(Self, Info, "Returns the product of the inputs");
}

void TKMaximumNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKMathNode>(Self, Info, "Returns the maximum of the inputs (use this as logical or)");
}

void TKMinimumNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKMathNode>(Self, Info, "Returns the minimum of the inputs (use this as logical and)");
}

void TKModuloNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKMathNode>(Self, Info, "Returns the remainder when dividing a by b");
}

void TKPowerNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKMathNode>(
        Self, Info,
        "calculates the a raised to the bth power. complex results get returned as the real part.");
}

// --- Divide ------------------------------------------------------------------------------

void TKDivisionNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKMathNode>(Self, Info, "returns a divided by b");
}

TKDivisionNode::TKDivisionNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKMathNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueRealDef1);
    Input2Pin = TKValuePin::New(this, "Input 2", TKPinMethod(), cmpdInput, GValueRealDef1);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKDivisionNode, EvaluateOutput),
                                cmpdOutput, GValueRealDef1);
}

void TKDivisionNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const TKValueSubType* subType = Input2Pin->GetValueSubType();
    const double epsilon = subType ? subType->Epsilon : 0;
    // A divisor within the epsilon leaves the slice as it was: the old value
    // is the operand the loop passes through.
    CombineColumns(OutputPin->WriteData(), InputPin->ReadData(), InputPin->ReadCount(), Input2Pin->ReadData(),
                   Input2Pin->ReadCount(), From, To, [epsilon](double Old, double A, double B) {
                       return std::fabs(B) > epsilon ? static_cast<double>(static_cast<long double>(A) / B)
                                                     : Old;
                   });
    OutputPin->CallRangeUpdated(From, To, true);
}

// --- Log ---------------------------------------------------------------------------------

void TKLogarithmNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKMathNode>(Self, Info, "returns the logarithm of a with base b");
}

TKLogarithmNode::TKLogarithmNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKMathNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueRealDef1);
    Input2Pin = TKValuePin::New(this, "Input 2", TKPinMethod(), cmpdInput, GValueRealDef1);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKLogarithmNode, EvaluateOutput),
                                cmpdOutput, GValueRealDef1);
}

void TKLogarithmNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    CombineColumns(OutputPin->WriteData(), InputPin->ReadData(), InputPin->ReadCount(), Input2Pin->ReadData(),
                   Input2Pin->ReadCount(), From, To,
                   [](double, double X, double Base) { return static_cast<double>(LogBaseExt(X, Base)); });
    OutputPin->CallRangeUpdated(From, To, true);
}

}  // namespace zarn
