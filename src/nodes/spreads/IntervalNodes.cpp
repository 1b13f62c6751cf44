#include "nodes/spreads/IntervalNodes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

#include "core/types/PredefinedValueTypes.h"
#include "nodes/spreads/SimpleSpreadNode.h"

namespace zarn {

// For each slice of Input from From to To: Found(slice, x, the first i with
// Bounds[i] <= x < Bounds[i + 1], or -1). Looking through every interval for
// every slice took slices times intervals steps: sixteen million of each
// never finished a frame. Ascending bounds (the usual case) are searched by
// halves; otherwise the slices are taken in the order of their values, and
// the intervals that begin at or below a value wait in a heap by their
// index, each leaving once a value reaches its end. What this keeps, an
// index for each slice, is the nodes' OwnBytesPerSlice.
template <typename F>
void FindIntervals(const double* Bounds, std::int32_t N, TKValuePin* Input, std::int32_t From, std::int32_t To,
                   const F& Found) {
    bool ascending = true;
    for (std::int32_t i = 0; i < N && ascending; ++i)
        ascending = !std::isnan(Bounds[i]) && (i == 0 || Bounds[i - 1] <= Bounds[i]);
    if (ascending) {
        for (std::int32_t b = From; b <= To; ++b) {
            const double x = Input->GetValue(b);
            // The last bound at or below x begins the only interval that may hold it.
            const auto last = static_cast<std::int32_t>(std::upper_bound(Bounds, Bounds + N, x) - Bounds) - 1;
            Found(b, x, std::isnan(x) || last >= N - 1 ? -1 : last);
        }
        return;
    }
    std::vector<std::int32_t> pending;  // the slices by their values
    pending.reserve(static_cast<std::size_t>(std::int64_t{To} - From + 1));
    for (std::int32_t b = From; b <= To; ++b) {
        const double x = Input->GetValue(b);
        if (std::isnan(x))
            Found(b, x, -1);
        else
            pending.push_back(b);
    }
    std::sort(pending.begin(), pending.end(),
              [Input](std::int32_t A, std::int32_t B) { return Input->GetValue(A) < Input->GetValue(B); });
    std::vector<std::int32_t> starts;  // the intervals that hold anything, by their starts
    for (std::int32_t i = 0; i + 1 < N; ++i)
        if (Bounds[i] < Bounds[i + 1]) starts.push_back(i);
    std::sort(starts.begin(), starts.end(), [Bounds](std::int32_t A, std::int32_t B) { return Bounds[A] < Bounds[B]; });
    std::priority_queue<std::int32_t, std::vector<std::int32_t>, std::greater<>> open;
    std::size_t next = 0;
    for (const std::int32_t b : pending) {
        const double x = Input->GetValue(b);
        for (; next < starts.size() && Bounds[starts[next]] <= x; ++next) open.push(starts[next]);
        while (!open.empty() && Bounds[open.top() + 1] <= x) open.pop();
        Found(b, x, open.empty() ? -1 : open.top());
    }
}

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
    if (n < 2 || m < 2) {
        for (std::int32_t b = From; b <= To; ++b) out[b] = InputPin->GetValue(b);
        OutputsRangeUpdated(From, To);
        return;
    }
    FindIntervals(in, n, InputPin, From, To, [&](std::int32_t Slice, double X, std::int32_t First) {
        // The first interval, the last one from its start on.
        const std::int32_t k = X >= in[n - 2] ? n - 2 : std::max(First, 0);
        const double o0 = OutputBreakpointPin->GetValue(k);
        const double o1 = OutputBreakpointPin->GetValue(k + 1);
        const double width = in[k + 1] - in[k];
        out[Slice] = std::fabs(width) < 1e-20 ? (o0 + o1) * 0.5 : o0 + (o1 - o0) * (X - in[k]) / width;
    });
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
    if (n <= 0) return;  // no slices (CalcSliceCount)
    FindIntervals(bounds, n, InputPin, From, To, [&](std::int32_t Slice, double X, std::int32_t First) {
        out[Slice] = X >= bounds[n - 1] ? n - 1 : First;
    });
    OutputsRangeUpdated(From, To);
}

}  // namespace zarn
