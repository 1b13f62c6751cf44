#include "nodes/spreads/IntervalNodes.h"

#include <cmath>

#include "core/types/PredefinedValueTypes.h"
#include "nodes/spreads/SimpleSpreadNode.h"

namespace zarn {

// --- Map (Value Interval) -------------------------------------------------------------------

void TKIntervalMapNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Maps the value in the given range to a proportional value in the given output range",
                      "Interval");
}

TKIntervalMapNode::TKIntervalMapNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueRealDef05);
    InputBreakpointPin =
        TKValuePin::New(this, "Input Breakpoint", TKPinMethod(), cmpdInput, GValueRange, cmpsmOwn);
    OutputBreakpointPin =
        TKValuePin::New(this, "Output Breakpoint", TKPinMethod(), cmpdInput, GValueRange, cmpsmOwn);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKIntervalMapNode, Evaluate), cmpdOutput,
                                GValueRealDef05);
}

std::int32_t TKIntervalMapNode::CalcSliceCount() {
    const std::int32_t n = RequestedCount(InputPin);
    if (n == 0 || RequestedCount(InputBreakpointPin) == 0 || RequestedCount(OutputBreakpointPin) == 0)
        return 0;
    return n;
}

void TKIntervalMapNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const std::int32_t n = InputBreakpointPin->ReadCount();
    const std::int32_t m = OutputBreakpointPin->ReadCount();
    const double* in = InputBreakpointPin->ReadData();
    double* out = OutputPin->WriteData();
    for (std::int32_t b = From; b <= To; ++b) {
        const double x = InputPin->GetValue(b);
        if (n < 2 || m < 2) {
            out[b] = x;
            continue;
        }
        std::int32_t k = 0;
        for (std::int32_t i = 0; i < n - 1; ++i)
            if (in[i] <= x && x < in[i + 1]) {
                k = i;
                break;
            }
        if (x >= in[n - 2]) k = n - 2;
        const double o0 = OutputBreakpointPin->GetValue(k);
        const double o1 = OutputBreakpointPin->GetValue(k + 1);
        const double width = in[k + 1] - in[k];
        out[b] = std::fabs(width) < 1e-20 ? (o0 + o1) * 0.5 : o0 + (o1 - o0) * (x - in[k]) / width;
    }
    OutputsRangeUpdated(From, To);
}

// --- Integral -------------------------------------------------------------------------------

void TKIntegralNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(
        Self, Info,
        "Sums up a spread of values and output the partial sums. The output spread has one slice more than "
        "the input");
}

TKIntegralNode::TKIntegralNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKIntegralNode, Evaluate), cmpdOutput,
                                GValueReal);
}

std::int32_t TKIntegralNode::CalcSliceCount() {
    const std::int32_t n = RequestedCount(InputPin);
    // The one slice more stops at the largest count.
    return n >= 1 ? (n == INT32_MAX ? n : n + 1) : 0;
}

void TKIntegralNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const std::int32_t total = SliceCount;
    const double* in = InputPin->ReadData();
    double* out = OutputPin->WriteData();
    double sum = 0;
    if (total > 0) out[0] = 0;
    for (std::int32_t i = 0; i + 1 < total; ++i) {
        sum += in[i];
        out[i + 1] = sum;
    }
    OutputsRangeUpdated(From, To);
}

// --- Differential ---------------------------------------------------------------------------

void TKDifferentiallNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(
        Self, Info,
        "Calculates the differences between one slice and the next. The output spread has one slice less "
        "than the input");
}

TKDifferentiallNode::TKDifferentiallNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueRange, cmpsmOwn);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKDifferentiallNode, Evaluate),
                                cmpdOutput, GValueReal);
}

std::int32_t TKDifferentiallNode::CalcSliceCount() {
    const std::int32_t n = RequestedCount(InputPin);
    return n >= 2 ? n - 1 : 0;
}

void TKDifferentiallNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const std::int32_t total = SliceCount;
    const double* in = InputPin->ReadData();
    double* out = OutputPin->WriteData();
    for (std::int32_t i = 0; i < total; ++i) out[i] = in[i + 1] - in[i];
    OutputsRangeUpdated(From, To);
}

// --- Interval -------------------------------------------------------------------------------

void TKIntervalRangeNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "returns the index of the input interval in which the input lies");
}

TKIntervalRangeNode::TKIntervalRangeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueRealDef05);
    IntervalsPin = TKValuePin::New(this, "Intervals", TKPinMethod(), cmpdInput, GValueRange, cmpsmOwn);
    IndexPin = TKValuePin::New(this, "Index", ZK_PIN_METHOD(this, TKIntervalRangeNode, Evaluate), cmpdOutput,
                               GValueInteger);
}

std::int32_t TKIntervalRangeNode::CalcSliceCount() {
    if (RequestedCount(IntervalsPin) == 0) return 0;
    return RequestedCount(InputPin);
}

void TKIntervalRangeNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const std::int32_t n = IntervalsPin->ReadCount();
    const double* bounds = IntervalsPin->ReadData();
    double* out = IndexPin->WriteData();
    for (std::int32_t b = From; b <= To; ++b) {
        const double x = InputPin->GetValue(b);
        std::int32_t k = -1;
        for (std::int32_t i = 0; i < n - 1; ++i)
            if (bounds[i] <= x && x < bounds[i + 1]) {
                k = i;
                break;
            }
        if (n > 0 && x >= bounds[n - 1]) k = n - 1;
        out[b] = k;
    }
    OutputsRangeUpdated(From, To);
}

}  // namespace zarn
