#include "nodes/math/IntegerNodes.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/runtime/Clock.h"
#include "core/runtime/FrameDebugLog.h"
#include "utils/Format.h"
#include "utils/NumericCompare.h"
#include "utils/Random.h"

namespace zarn {

TKEnumSubType* GEnumWaveShape = nullptr;

namespace {

// |round half up of X| as an unsigned 32-bit number (NaN and huge values
// round to -2147483648, whose magnitude still fits).
std::uint32_t AbsRounded(double X) {
    const std::int64_t v = RoundHalfUp(X);
    return static_cast<std::uint32_t>(v < 0 ? -v : v);
}

}  // namespace

// --- LCM and GCD --------------------------------------------------------------------------

std::uint32_t GreatestCommonDivisor(std::uint32_t A, std::uint32_t B) {
    while (B != 0) {
        const std::uint32_t t = A % B;
        A = B;
        B = t;
    }
    return A;
}

std::uint32_t LeastCommonMultiple(std::uint32_t A, std::uint32_t B) {
    const std::uint32_t g = GreatestCommonDivisor(A, B);
    return g == 0 ? 0 : (A / g) * B;
}

TKIntegerPairNode::TKIntegerPairNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                                     const char* OutputName)
    : TKMathNode(Class, ParentPatch, NodeId) {
    Input1Pin = TKValuePin::New(this, "Input 1", TKPinMethod(), cmpdInput, GValueIntegerDef1);
    Input2Pin = TKValuePin::New(this, "Input 2", TKPinMethod(), cmpdInput, GValueIntegerDef1);
    OutputPin = TKValuePin::New(this, OutputName, ZK_PIN_METHOD(this, TKIntegerPairNode, EvaluateOutput),
                                cmpdOutput, GValueIntegerMin1);
}

void TKIntegerPairNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    double* out = OutputPin->WriteData();
    for (std::int32_t i = From; i <= To; ++i)
        out[i] = Combine(AbsRounded(Input1Pin->GetValue(i)), AbsRounded(Input2Pin->GetValue(i)));
    OutputPin->CallRangeUpdated(From, To, true);
}

void TKLeastCommonMultipleNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKMathNode>(Self, Info, "calculates the least common multiple");
}

void TKGreatestCommonDivisor::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKMathNode>(Self, Info, "calculates the greatest common divisor");
}

// --- Radix --------------------------------------------------------------------------------

void TKRadixNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(
        Self, Info,
        "combines a number from individual digits (in a given base) to digits in a (presumably different) "
        "base");
}

TKRadixNode::TKRadixNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    InputBasePin =
        TKValuePin::New(this, "Input Base", TKPinMethod(), cmpdInput, GValueIntegerMin2, cmpsmSingle);
    OutputBasePin =
        TKValuePin::New(this, "Output Base", TKPinMethod(), cmpdInput, GValueIntegerMin2, cmpsmSingle);
    InputGroup = new TKDynamicPinGroup(
        1, TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueIntegerMin0), TKPinNamer(), true);
    OutputGroup = new TKDynamicPinGroup(
        1,
        TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKRadixNode, EvaluateOutputs), cmpdOutput,
                        GValueIntegerMin0),
        TKPinNamer(), true);
}

void TKRadixNode::Destroy() {
    delete InputGroup;
    delete OutputGroup;
    InputGroup = OutputGroup = nullptr;
    TKNode::Destroy();
}

void TKRadixNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const std::int32_t inputs = InputGroup->GetPinCount();
    const std::int32_t outputs = OutputGroup->GetPinCount();
    if (InputBasePin->SliceCount == 0 || OutputBasePin->SliceCount == 0) return;
    // The product of the output bases; beyond 2^62 nothing is reduced any more.
    constexpr std::int64_t noLimit = std::int64_t{1} << 62;
    std::int64_t limit = 1;
    for (std::int32_t k = 0; k < outputs && limit < noLimit; ++k) {
        const std::int64_t b = std::max(OutputBasePin->GetInteger(k), 2);
        limit = limit > noLimit / b ? noLimit : limit * b;
    }
    TKFrameDebugLog& debugLog = FrameDebugLog();
    for (std::int32_t i = From; i <= To; ++i) {
        const long double bi = std::max(InputBasePin->GetInteger(i), 2);
        const std::int64_t bo = std::max(OutputBasePin->GetInteger(i), 2);
        long double value = 0;
        for (std::int32_t k = inputs - 1; k >= 0; --k) {
            const auto* digit = static_cast<const TKBasicValuePin*>(InputGroup->GetPin(k));
            if (digit->ReadCount() > 0) value = value * bi + digit->GetValue(i);
        }
        const long double whole = std::trunc(value);
        const long double magnitude = std::fabs(whole);
        std::int64_t n = magnitude < 9.2e18L ? static_cast<std::int64_t>(magnitude) : 0;
        if (debugLog.enabled()) {
            const TKFormatArg args[] = {n};
            debugLog.Add(FormatArgs("TKRadixNode decimal value=%d", args), cmlNone);
        }
        n %= limit;
        // Digits from the least significant; what does not fit the outputs is dropped.
        for (std::int32_t k = 0; k < outputs; ++k) {
            static_cast<TKBasicValuePin*>(OutputGroup->GetPin(k))->SetValue(i, static_cast<double>(n % bo));
            n /= bo;
        }
        if (outputs > 0) {
            auto* first = static_cast<TKBasicValuePin*>(OutputGroup->GetPin(0));
            const long double f = std::isfinite(value) ? value - whole : 0;
            first->SetValue(i,
                            static_cast<double>((first->GetValue(i) + f) * Sign(static_cast<double>(value))));
        }
    }
    OutputGroup->PinsRangeUpdated(From, To);
}

// --- Random -------------------------------------------------------------------------------

void TKRandomNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "returns a random number (range 0..1)");
}

TKRandomNode::TKRandomNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    EnabledPin = TKValuePin::New(this, "Enabled", TKPinMethod(), cmpdInput, GValueBooleanTrue);
    IsIntegerPin = TKValuePin::New(this, "Is Integer", TKPinMethod(), cmpdInput, GValueBoolean);
    ScalePin = TKValuePin::New(this, "Scale", TKPinMethod(), cmpdInput, GValueIntegerDef1);
    PreventDoublesPin =
        TKValuePin::New(this, "Prevent from doubles", TKPinMethod(), cmpdInput, GValueBooleanTrue);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKRandomNode, EvaluateOutput), cmpdOutput,
                                GValueNormalized);
}

double DrawRandom(double Previous, double Scale, bool IsInteger, bool PreventDoubles) {
    if (!PreventDoubles) {
        const double c = Scale * GRandom.Draw();
        return IsInteger ? RoundHalfUp(c) : c;
    }
    double c = 0;
    for (std::int32_t draw = 0; draw < TKRandomNode::MaxRedraws; ++draw) {
        const double r = GRandom.Draw();
        if (Scale == 0) return 0;
        c = Scale * r;
        if (IsInteger) {
            if (Scale >= -0.5 && Scale <= 0.5) return 0;
            c = RoundHalfUp(c);
        }
        // Unordered counts as equal: NaN never differs.
        if (Ne(c, Previous)) break;
    }
    return c;
}

void TKRandomNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const std::uint32_t ticks = GClock ? static_cast<std::uint32_t>(GClock->CounterLow31) : 0u;
    GRandom.SetSeed(ticks ^ static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(this)));
    double* out = OutputPin->WriteData();
    for (std::int32_t i = From; i <= To; ++i) {
        if (!EnabledPin->GetBoolean(i)) continue;
        out[i] = DrawRandom(out[i], ScalePin->GetValue(i), IsIntegerPin->GetBoolean(i),
                            PreventDoublesPin->GetBoolean(i));
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

// --- Mantissa, Sign, Frac -----------------------------------------------------------------

TKSplitNode::TKSplitNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                         const char* Name1, TKValueSubType* Type1, const char* Name2, TKValueSubType* Type2)
    : TKMathNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKSplitNode, EvaluateOutputs);
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal);
    Output1Pin = TKValuePin::New(this, Name1, evaluate, cmpdOutput, Type1);
    Output2Pin = TKValuePin::New(this, Name2, evaluate, cmpdOutput, Type2);
}

void TKSplitNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    double* a = Output1Pin->WriteData();
    double* b = Output2Pin->WriteData();
    for (std::int32_t i = From; i <= To; ++i) Split(InputPin->GetValue(i), a[i], b[i]);
    OutputsRangeUpdated(From, To);
}

void TKSplitExponentNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKMathNode>(
        Self, Info,
        "Splits a value in a factor and a power of 10. The mantissa is always in the interval ]-1, 1[  the "
        "exponent is an integer.");
}

TKSplitExponentNode::TKSplitExponentNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSplitNode(Class, ParentPatch, NodeId, "Mantissa Part", GValueSymmetricNormalized, "Exponent Part",
                  GValueInteger) {}

void TKSplitExponentNode::Split(double X, double& A, double& B) {
    if (X == 0) {
        A = B = 0;
        return;
    }
    const long double e = std::floor(std::log10(std::fabs(static_cast<long double>(X)))) + 1;
    A = static_cast<double>(X * std::pow(10.0L, -e));
    B = static_cast<double>(e);
}

void TKSplitSignNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKMathNode>(
        Self, Info,
        "Splits a value in the sign and the absolute value. The product of the outputs equals the input.");
}

TKSplitSignNode::TKSplitSignNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSplitNode(Class, ParentPatch, NodeId, "Sign Part", GValueSymmetricNormalized, "Absolute Part",
                  GValuePositiveReal) {}

void TKSplitSignNode::Split(double X, double& A, double& B) {
    A = Sign(X);
    B = std::fabs(X);
}

void TKSplitFractionNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKMathNode>(
        Self, Info,
        "Splits a value in an integer part and an fraction part. the integer is always the next smaller "
        "number. "
        "the sum of the outputs equals the input");
}

TKSplitFractionNode::TKSplitFractionNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSplitNode(Class, ParentPatch, NodeId, "Whole Part", GValueInteger, "Real Part", GValueNormalized) {}

void TKSplitFractionNode::Split(double X, double& A, double& B) {
    A = FloorToInt(X);
    B = FloorFraction(X);
}

// --- WaveShaper and Gamma -----------------------------------------------------------------

void TKWaveShapeNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "applies one of some classic wave shaping functions to the value (range 0..1)");
}

TKWaveShapeNode::TKWaveShapeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    InputPin = TKDiffValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueNormalized);
    ShapePin = TKEnumPin::New(this, "Shape", TKPinMethod(), cmpdInput, GEnumWaveShape);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKWaveShapeNode, EvaluateOutput),
                                cmpdOutput, GValueReal);
}

void TKWaveShapeNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    InputPin->Update(true);
    ShapePin->Update(true);
    // A new slice count brings new output slices, which are computed too.
    if (!Computed || InputPin->Changed || ShapePin->Changed || OutputPin->SliceCountChanged) {
        double* out = OutputPin->WriteData();
        for (std::int32_t i = From; i <= To; ++i) {
            const std::int32_t shape = ShapePin->GetOrd(i);
            out[i] = shape >= cmwLinear && shape <= cmwRectangle
                         ? WaveShape(static_cast<TKWaveShapeType>(shape), InputPin->GetValue(i))
                         : 0;
        }
        Computed = true;
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

void TKGammaWaveShapeNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "applies a gamma wave shaping functions to the value (range 0..1)");
}

TKGammaWaveShapeNode::TKGammaWaveShapeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    InputPin = TKDiffValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueRealDef1);
    GammaPin = TKDiffValuePin::New(this, "Gamma", TKPinMethod(), cmpdInput, GValueRealDef1);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKGammaWaveShapeNode, EvaluateOutput),
                                cmpdOutput, GValueRealDef1);
}

void TKGammaWaveShapeNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    InputPin->Update(true);
    GammaPin->Update(true);
    if (!Computed || InputPin->Changed || GammaPin->Changed || OutputPin->SliceCountChanged) {
        double* out = OutputPin->WriteData();
        for (std::int32_t i = From; i <= To; ++i)
            out[i] = SignedPower(InputPin->GetValue(i), GammaPin->GetValue(i));
        Computed = true;
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

}  // namespace zarn
