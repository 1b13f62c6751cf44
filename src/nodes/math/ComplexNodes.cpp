#include "nodes/math/ComplexNodes.h"

#include <cmath>

#include "core/types/PredefinedValueTypes.h"
#include "utils/Format.h"
#include "utils/MathUtils.h"

namespace zarn {

TKEnumSubType* GEnumComplexTransFunction = nullptr;
TKEnumSubType* GEnumComplexInvTransFunction = nullptr;
TKEnumSubType* GEnumComplexSpecialFunction = nullptr;

// --- multi-input operations ---------------------------------------------------------------

TKComplexMultiInputOperationNode::TKComplexMultiInputOperationNode(const TKNodeClass& Class,
                                                                   TKNode* ParentPatch, std::int32_t NodeId)
    : TKComplexMathNode(Class, ParentPatch, NodeId) {
    InputCountPin = TKValuePin::New(this, "Input Count",
                                    ZK_PIN_METHOD(this, TKComplexMultiInputOperationNode, InputCountChanged),
                                    cmpdConfiguration, GValueIntegerMin2, cmpsmSingle);
    const TKPinNamer namer = TKPinNamer::Of<&TKComplexMultiInputOperationNode::NamePin>(this);
    RealGroup = new TKDynamicPinGroup(
        2, TKValuePin::New(this, "Input Real", TKPinMethod(), cmpdInput, GValueReal), namer, false);
    ImaginaryGroup = new TKDynamicPinGroup(
        2, TKValuePin::New(this, "Input Imaginary", TKPinMethod(), cmpdInput, GValueReal), namer, false);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKComplexMultiInputOperationNode, EvaluateOutputs);
    OutputRealPin = TKValuePin::New(this, "Output Real", evaluate, cmpdOutput, GValueReal);
    OutputImaginaryPin = TKValuePin::New(this, "Output Imaginary", evaluate, cmpdOutput, GValueReal);
}

void TKComplexMultiInputOperationNode::Destroy() {
    delete RealGroup;
    delete ImaginaryGroup;
    RealGroup = ImaginaryGroup = nullptr;
    TKComplexMathNode::Destroy();
}

void TKComplexMultiInputOperationNode::NamePin(TKDynamicPinGroup* Sender, TKPin* Pin,
                                               const std::string& BaseName, std::int32_t Index) {
    Pin->SetEntryName(0, Format("%s %d", BaseName, Index + 1));
    Pin->SetEntryOrder(0, 2 * Index + (Sender == ImaginaryGroup || BaseName == "Input Imaginary" ? 1 : 0));
}

void TKComplexMultiInputOperationNode::InputCountChanged(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    if (!RealGroup || !ImaginaryGroup) return;
    const std::int32_t n = InputCountPin->SliceCount > 0 ? std::max(InputCountPin->GetInteger(0), 2) : 1;
    RealGroup->SetPinCount(n);
    ImaginaryGroup->SetPinCount(n);
}

void TKComplexMultiInputOperationNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To,
                                                       std::int32_t) {
    RealGroup->UpdatePinsRange(From, To);
    ImaginaryGroup->UpdatePinsRange(From, To);
    const std::int32_t n = std::min(RealGroup->GetPinCount(), ImaginaryGroup->GetPinCount());
    const auto input = [this](std::int32_t K, std::int32_t I) {
        return Rect(static_cast<TKBasicValuePin*>(RealGroup->GetPin(K))->GetValue(I),
                    static_cast<TKBasicValuePin*>(ImaginaryGroup->GetPin(K))->GetValue(I));
    };
    if (n > 0)
        for (std::int32_t i = From; i <= To; ++i) {
            TKComplex a = input(0, i);
            for (std::int32_t k = 1; k < n; ++k) a = Operate(a, input(k, i));
            a = ComplexConvert(a, cfRectangular);
            OutputRealPin->SetValue(i, a.A);
            OutputImaginaryPin->SetValue(i, a.B);
        }
    OutputsRangeUpdated(From, To);
}

// --- one input ----------------------------------------------------------------------------

TKComplexFunctionNode::TKComplexFunctionNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                             std::int32_t NodeId)
    : TKComplexMathNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKComplexFunctionNode, EvaluateOutputs);
    InputRealPin = TKValuePin::New(this, "Input Real", TKPinMethod(), cmpdInput, GValueReal);
    InputImaginaryPin = TKValuePin::New(this, "Input Imagiary", TKPinMethod(), cmpdInput, GValueReal);
    OutputRealPin = TKValuePin::New(this, "Output Real", evaluate, cmpdOutput, GValueReal);
    OutputImaginaryPin = TKValuePin::New(this, "Output Imaginary", evaluate, cmpdOutput, GValueReal);
}

void TKComplexFunctionNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        const TKComplex r = ComplexConvert(
            Apply(Rect(InputRealPin->GetValue(i), InputImaginaryPin->GetValue(i))), cfRectangular);
        OutputRealPin->SetValue(i, r.A);
        OutputImaginaryPin->SetValue(i, r.B);
    }
    OutputsRangeUpdated(From, To);
}

TKComplexChooseFunctionNode::TKComplexChooseFunctionNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                         std::int32_t NodeId, TKEnumSubType* Functions,
                                                         TKComplex (*Choose)(std::int32_t, const TKComplex&))
    : TKComplexMathNode(Class, ParentPatch, NodeId), FChoose(Choose) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKComplexChooseFunctionNode, EvaluateOutputs);
    InputRealPin = TKValuePin::New(this, "Input Real", TKPinMethod(), cmpdInput, GValueReal);
    InputImaginaryPin = TKValuePin::New(this, "Input Imagiary", TKPinMethod(), cmpdInput, GValueReal);
    FunctionPin = TKEnumPin::New(this, "Function", TKPinMethod(), cmpdInput, Functions);
    OutputRealPin = TKValuePin::New(this, "Output Real", evaluate, cmpdOutput, GValueReal);
    OutputImaginaryPin = TKValuePin::New(this, "Output Imaginary", evaluate, cmpdOutput, GValueReal);
}

void TKComplexChooseFunctionNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    // An ordinal outside the list gives (NaN, NaN) rather than an undefined value.
    const std::int32_t choice = FunctionPin->SliceCount > 0 ? FunctionPin->GetOrd(0) : -1;
    for (std::int32_t i = From; i <= To; ++i) {
        const TKComplex r = ComplexConvert(
            FChoose(choice, Rect(InputRealPin->GetValue(i), InputImaginaryPin->GetValue(i))), cfRectangular);
        OutputRealPin->SetValue(i, r.A);
        OutputImaginaryPin->SetValue(i, r.B);
    }
    OutputsRangeUpdated(From, To);
}

TKComplexRealNode::TKComplexRealNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                                     double (*Fn)(double, double))
    : TKComplexMathNode(Class, ParentPatch, NodeId), FFn(Fn) {
    InputRealPin = TKValuePin::New(this, "Input Real", TKPinMethod(), cmpdInput, GValueReal);
    InputImaginaryPin = TKValuePin::New(this, "Input Imagiary", TKPinMethod(), cmpdInput, GValueReal);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKComplexRealNode, EvaluateOutput),
                                cmpdOutput, GValueReal);
}

void TKComplexRealNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i)
        OutputPin->SetValue(i, FFn(InputRealPin->GetValue(i), InputImaginaryPin->GetValue(i)));
    OutputPin->CallRangeUpdated(From, To, true);
}

TKComplexAbsNode::TKComplexAbsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKComplexRealNode(Class, ParentPatch, NodeId,
                        [](double X, double Y) { return std::sqrt(X * X + Y * Y); }) {}
TKComplexArgNode::TKComplexArgNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKComplexRealNode(Class, ParentPatch, NodeId, [](double X, double Y) { return std::atan2(Y, X); }) {}

// --- node info ----------------------------------------------------------------------------

#define ZK_COMPLEX_INFO(Class, VersionText, HelpText)                    \
    void Class::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) { \
        TKNode::GetNodeInfo(Self, Info);                                 \
        Info.Version = VersionText;                                      \
        Info.Help = HelpText;                                            \
    }

ZK_COMPLEX_INFO(TKComplexAdditionNode, "", "Returns the Addition of the inputs")
ZK_COMPLEX_INFO(TKComplexSubtractionNode, "", "Returns the Subtraction of the inputs")
ZK_COMPLEX_INFO(TKComplexMultiplicationNode, "", "Returns the Multiplication of the inputs")
ZK_COMPLEX_INFO(TKComplexDivisionNode, "", "Returns the Division of the inputs")
ZK_COMPLEX_INFO(TKComplexPowerNode, "", "Returns the Power of the inputs")
ZK_COMPLEX_INFO(TKComplexSqrNode, "", "Returns the Square of the input")
ZK_COMPLEX_INFO(TKComplexSqrtNode, "", "Returns the Square Root of the input")
ZK_COMPLEX_INFO(TKComplexExpNode, "", "Returns the Exp of the input")
ZK_COMPLEX_INFO(TKComplexLnNode, "", "Returns the Ln of the input")
ZK_COMPLEX_INFO(TKComplexConjugateNode, "", "Returns the Conjugate of the input")
ZK_COMPLEX_INFO(TKComplexAbsNode, "", "Returns the Absolute Value of the input, aka Magnitude or Modulus")
ZK_COMPLEX_INFO(TKComplexArgNode, "",
                "Returns the Argument of the input, counterclockwise angle to the real axis")
ZK_COMPLEX_INFO(TKComplexTransFunctionNode, "",
                "Returns the selected trigonometric or hyperbolic function of the input")
ZK_COMPLEX_INFO(TKComplexInvTransFunctionNode, "Inverse",
                "Returns the selected inverse trigonometric or hyperbolic function of the input")
ZK_COMPLEX_INFO(TKComplexSpecialFunctionNode, "Special", "Returns the selected function of the input")

#undef ZK_COMPLEX_INFO

}  // namespace zarn
