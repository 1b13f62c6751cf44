#include "nodes/spreads/BezierSpread.h"

#include <algorithm>
#include <cmath>

#include "core/types/PredefinedValueTypes.h"
#include "utils/Bezier.h"
#include "utils/MathUtils.h"

namespace zarn {

void TKBezierSpreadNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKSimpleSpreadNode>(Self, Info,
                                          "resamples the incoming points along a b\xE9zier curve");
}

TKBezierSpreadNode::TKBezierSpreadNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSimpleSpreadNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKBezierSpreadNode, EvaluateOutput);
    XPin = TKValuePin::New(this, "X", TKPinMethod(), cmpdInput, GValueReal);
    YPin = TKValuePin::New(this, "Y", TKPinMethod(), cmpdInput, GValueReal);
    Control1XPin = TKValuePin::New(this, "Control 1 X", TKPinMethod(), cmpdInput, GValueSymmetricNormalized);
    Control1YPin = TKValuePin::New(this, "Control 1 Y", TKPinMethod(), cmpdInput, GValueSymmetricNormalized);
    Control2XPin = TKValuePin::New(this, "Control 2 X", TKPinMethod(), cmpdInput, GValueSymmetricNormalized);
    Control2YPin = TKValuePin::New(this, "Control 2 Y", TKPinMethod(), cmpdInput, GValueSymmetricNormalized);
    PhasePin = TKValuePin::New(this, "Phase", TKPinMethod(), cmpdInput, GValueCyclic, cmpsmSingle);
    OutputXPin = TKValuePin::New(this, "Output X", evaluate, cmpdOutput, GValueReal);
    OutputYPin = TKValuePin::New(this, "Output Y", evaluate, cmpdOutput, GValueReal);
}

std::int32_t TKBezierSpreadNode::CalcSliceCount() {
    if (HasEmptyInput()) return 0;
    std::int32_t points = 0;
    for (const TKPin* pin : {XPin, YPin, Control1XPin, Control1YPin, Control2XPin, Control2YPin})
        points = std::max(points, pin->RequestedSliceCount);
    // One point more than the longest input, in 64 bits: an input of 2^31 - 1
    // slices has as many points as a spread can count.
    PointCount = ClampedSliceCount(this, std::int64_t{points} + 1);
    PullSource(SpreadCountPin);
    if (SpreadCountPin->ReadCount() <= 0) return 0;
    return BinSliceCount(0);
}

void TKBezierSpreadNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t Count) {
    UpdateInputs(From, To);
    OutputYPin->GetSliceCount();
    double* outX = OutputXPin->WriteData();
    double* outY = OutputYPin->WriteData();
    const double p = PhasePin->GetValue(0);
    const double n = Count;
    const std::int32_t segments = PointCount - 1;
    std::int32_t built = -1;
    TKPoint2d p0, p1, p2, p3;
    for (std::int32_t i = From; i <= To; ++i) {
        const double u = FloorFraction(i / n + p);
        const double w = segments * u;
        const std::int32_t s = FloorToInt(w);
        const double f = FloorFraction(w);
        if (s != built) {
            p0 = {XPin->GetValue(s), YPin->GetValue(s)};
            p1 = {p0.X + Control1XPin->GetValue(s), p0.Y + Control1YPin->GetValue(s)};
            p3 = {XPin->GetValue(s + 1), YPin->GetValue(s + 1)};
            p2 = {p3.X + Control2XPin->GetValue(s + 1), p3.Y + Control2YPin->GetValue(s + 1)};
            built = s;
        }
        const TKPoint2d q = CubicBezierPoint(p0, p1, p2, p3, f);
        outX[i] = q.X;
        outY[i] = q.Y;
    }
    OutputsRangeUpdated(From, To);
}

}  // namespace zarn
