#include "nodes/geometry/AttractorNodes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/types/PredefinedValueTypes.h"
#include "nodes/spreads/SimpleSpreadNode.h"
#include "utils/MathUtils.h"

namespace zarn {

namespace {
// Every output slice works through every record: a count of Slices is held
// against the records as the bytes each slice reads, with the node's own
// storage, and the records themselves must fit (a million points among a
// million attractors held a frame for hours).
bool RecordWorkFits(TKNode* Node, std::int64_t Slices, std::int64_t Records) {
    return NodeStorageFits(Node, Records, sizeof(TKAttractorRecord)) &&
           NodeStorageFits(Node, Slices,
                           Node->SliceBytes() + static_cast<std::size_t>(std::max<std::int64_t>(Records, 0)) *
                                                    sizeof(TKAttractorRecord));
}
}  // namespace

TKEnumSubType* GEnumAttractorParameters = nullptr;

namespace {

// (w^P / w - 1) * S: the factor of the 2d and the self attractors.
long double PullFactor(long double W, double Power, double Strength) {
    return (SignedPower(static_cast<double>(W), Power) / W - 1) * Strength;
}

}  // namespace

// --- Attractor (Value) --------------------------------------------------------------------

void TKAttractorNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "distorts the input at attractors");
}

TKAttractorNode::TKAttractorNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal);
    AttractorPin = TKValuePin::New(this, "Attractor", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    StrengthPin =
        TKValuePin::New(this, "Attractor Strength", TKPinMethod(), cmpdInput, GValueRealDef1, cmpsmOwn);
    PowerPin = TKValuePin::New(this, "Attractor Power", TKPinMethod(), cmpdInput, GValueRealDef1, cmpsmOwn);
    RadiusPin = TKValuePin::New(this, "Attractor Radius", TKPinMethod(), cmpdInput, GValueRealDef1, cmpsmOwn);
    VectorSizePin =
        TKValuePin::New(this, "Vector Size", TKPinMethod(), cmpdInput, GValueIntegerMin1, cmpsmSingle);
    ParametersPin = TKEnumPin::New(this, "Specify Parameters", TKPinMethod(), cmpdInput,
                                   GEnumAttractorParameters, cmpsmSingle);
    ParametersPin->SetEntryVisibility(0, 2);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKAttractorNode, EvaluateOutput),
                                cmpdOutput, GValueReal);
}

std::int32_t TKAttractorNode::CalcSliceCount() {
    if (HasEmptyInput()) return 0;
    VectorSizePin->Update(true);
    ParametersPin->Update(true);
    Dimension = VectorSizePin->SliceCount > 0 ? VectorSizePin->GetIntegerMin1(0) : 1;
    Mode = ParametersPin->SliceCount > 0 ? ParametersPin->GetOrd(0) : apOncePerAttractor;
    const std::int32_t q = std::max(
        {StrengthPin->RequestedSliceCount, PowerPin->RequestedSliceCount, RadiusPin->RequestedSliceCount});
    const std::int32_t a = AttractorPin->RequestedSliceCount;
    const std::int64_t records =
        Mode == apForEachDimension
            ? static_cast<std::int64_t>(CombineSliceCounts(a, q) / Dimension) * Dimension
            : static_cast<std::int64_t>(CombineSliceCounts(a / Dimension, q)) * Dimension;
    RecordCount = ClampSliceCount(records, this);
    const std::int32_t count = Dimension * (InputPin->RequestedSliceCount / Dimension);
    if (!RecordWorkFits(this, count, RecordCount)) {
        RecordCount = 0;
        return 0;
    }
    return count;
}

void TKAttractorNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const std::int32_t d = Dimension;
    const std::int32_t attractors = RecordCount / d;
    Records.resize(static_cast<std::size_t>(RecordCount));
    for (std::int32_t r = 0; r < RecordCount; ++r) {
        TKAttractorRecord& rec = Records[static_cast<std::size_t>(r)];
        rec.Position = AttractorPin->GetValue(r);
        if (Mode == apForEachDimension) {
            rec.Strength = StrengthPin->GetValue(r);
            rec.Power = PowerPin->GetValue(r);
            const double radius = RadiusPin->GetValue(r);
            rec.Radius = radius == 0 ? 0 : 1 / std::fabs(radius);
        } else if (r % d == 0) {
            const std::int32_t a = r / d;
            const double radius = RadiusPin->GetValue(a);
            rec.Strength = StrengthPin->GetValue(a);
            rec.Power = (PowerPin->GetValue(a) - 1) / 2;
            rec.Radius = radius == 0 ? 0 : 1 / (radius * radius);
        }
    }
    const double* in = InputPin->ReadData();
    const std::int32_t inCount = InputPin->ReadCount();
    double* out = OutputPin->WriteData();
    std::vector<long double> x(static_cast<std::size_t>(d)), o(x.size()), result(x.size());
    for (std::int32_t k = From / d; inCount > 0 && k * d <= To && (k + 1) * d <= SliceCount; ++k) {
        for (std::int32_t v = 0; v < d; ++v) result[v] = x[v] = in[(k * d + v) % inCount];
        for (std::int32_t a = 0; a < attractors; ++a) {
            const TKAttractorRecord* recs = &Records[static_cast<std::size_t>(a * d)];
            for (std::int32_t v = 0; v < d; ++v) o[v] = x[v] - recs[v].Position;
            if (Mode == apForEachDimension) {
                long double sum = 0;
                for (std::int32_t v = 0; v < d; ++v) sum += (o[v] * recs[v].Radius) * (o[v] * recs[v].Radius);
                const long double w = std::sqrt(sum);
                if (w > 0 && w < 1)
                    for (std::int32_t v = 0; v < d; ++v)
                        result[v] += (std::pow(w, recs[v].Power - 1) - 1) * recs[v].Strength * o[v];
            } else {
                long double sum = 0;
                for (std::int32_t v = 0; v < d; ++v) sum += o[v] * o[v];
                const long double c = sum * recs[0].Radius;
                if (c > 0 && c < 1) {
                    const long double f =
                        (std::pow(c, static_cast<long double>(recs[0].Power)) - 1) * recs[0].Strength;
                    for (std::int32_t v = 0; v < d; ++v) result[v] += f * o[v];
                }
            }
        }
        for (std::int32_t v = 0; v < d; ++v) out[k * d + v] = static_cast<double>(result[v]);
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

// --- Attractor (2d) -----------------------------------------------------------------------

void TKAttractor2dNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "shifts the x and y coordinates towards the spread of attractors");
}

TKAttractor2dNode::TKAttractor2dNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKAttractor2dNode, EvaluateOutputs);
    XPin = TKValuePin::New(this, "X", TKPinMethod(), cmpdInput, GValueReal);
    YPin = TKValuePin::New(this, "Y", TKPinMethod(), cmpdInput, GValueReal);
    AttractorXPin = TKValuePin::New(this, "Attractor X", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    AttractorYPin = TKValuePin::New(this, "Attractor Y", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    StrengthPin =
        TKValuePin::New(this, "Attractor Strength", TKPinMethod(), cmpdInput, GValueRealDef1, cmpsmOwn);
    PowerPin = TKValuePin::New(this, "Attractor Power", TKPinMethod(), cmpdInput, GValueRealDef1, cmpsmOwn);
    RadiusPin =
        TKValuePin::New(this, "Attractor Radius", TKPinMethod(), cmpdInput, GValueRealDef01, cmpsmOwn);
    OutputXPin = TKValuePin::New(this, "Output X", evaluate, cmpdOutput, GValueReal);
    OutputYPin = TKValuePin::New(this, "Output Y", evaluate, cmpdOutput, GValueReal);
}

std::int32_t TKAttractor2dNode::CalcSliceCount() {
    if (HasEmptyInput()) return 0;
    const std::int32_t count = CombineSliceCounts(XPin->RequestedSliceCount, YPin->RequestedSliceCount);
    std::int32_t records = AttractorXPin->RequestedSliceCount;
    for (TKValuePin* p : {AttractorYPin, StrengthPin, RadiusPin, PowerPin})
        records = CombineSliceCounts(records, p->RequestedSliceCount);
    return RecordWorkFits(this, count, records) ? count : 0;
}

void TKAttractor2dNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    std::int32_t n = AttractorXPin->SliceCount;
    for (TKValuePin* p : {AttractorYPin, StrengthPin, RadiusPin, PowerPin})
        n = CombineSliceCounts(n, p->SliceCount);
    Records.resize(static_cast<std::size_t>(n));
    for (std::int32_t r = 0; r < n; ++r) {
        TKAttractorRecord& rec = Records[static_cast<std::size_t>(r)];
        rec.Position = AttractorXPin->GetValue(r);
        rec.Y = AttractorYPin->GetValue(r);
        rec.Strength = StrengthPin->GetValue(r);
        rec.Radius = std::max(RadiusPin->GetValue(r), 1e-8);
        rec.Power = PowerPin->GetValue(r);
    }
    for (std::int32_t i = From; i <= To; ++i) {
        const long double x = XPin->GetValue(i), y = YPin->GetValue(i);
        long double sx = 0, sy = 0;
        for (const TKAttractorRecord& rec : Records) {
            const long double dx = x - rec.Position, dy = y - rec.Y;
            const long double d = std::hypot(dx, dy);
            if (d > 0 && d < rec.Radius) {
                const long double f = PullFactor(d / rec.Radius, rec.Power, rec.Strength);
                sx += f * dx;
                sy += f * dy;
            }
        }
        OutputXPin->SetValue(i, static_cast<double>(x + sx));
        OutputYPin->SetValue(i, static_cast<double>(y + sy));
    }
    OutputsRangeUpdated(From, To);
}

// --- Attractor (Value Self) ---------------------------------------------------------------

void TKAttractorSelfNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "each value influences the others", "Self");
}

TKAttractorSelfNode::TKAttractorSelfNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal);
    StrengthPin =
        TKValuePin::New(this, "Attractor Strength", TKPinMethod(), cmpdInput, GValueRealDef1, cmpsmOwn);
    PowerPin = TKValuePin::New(this, "Attractor Power", TKPinMethod(), cmpdInput, GValueRealDef1, cmpsmOwn);
    RadiusPin =
        TKValuePin::New(this, "Attractor Radius", TKPinMethod(), cmpdInput, GValueRealDef01, cmpsmOwn);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKAttractorSelfNode, EvaluateOutput),
                                cmpdOutput, GValueReal);
}

void TKAttractorSelfNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const std::int32_t n = SliceCount;
    if (!RecordWorkFits(this, n, n)) {
        Records = {};
        OutputsRangeUpdated(From, To);
        return;
    }
    Records.resize(static_cast<std::size_t>(n));
    for (std::int32_t j = 0; j < n; ++j) {
        TKAttractorRecord& rec = Records[static_cast<std::size_t>(j)];
        rec.Position = InputPin->GetValue(j);
        rec.Strength = StrengthPin->GetValue(j);
        rec.Radius = std::max(RadiusPin->GetValue(j), 1e-8);
        rec.Power = PowerPin->GetValue(j);
    }
    for (std::int32_t i = From; i <= To; ++i) {
        const long double x = InputPin->GetValue(i);
        long double sum = 0;
        for (std::int32_t j = 0; j < n; ++j) {
            if (j == i) continue;
            const TKAttractorRecord& rec = Records[static_cast<std::size_t>(j)];
            const long double o = x - rec.Position;
            const long double d = std::fabs(o);
            if (d > 0 && d < rec.Radius) sum += PullFactor(d / rec.Radius, rec.Power, rec.Strength) * o;
        }
        OutputPin->SetValue(i, static_cast<double>(x + sum));
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

// --- Heading ------------------------------------------------------------------------------

void TKHeadingNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(
        Self, Info, "calculates orientation and speed of the object by comparing x and y to the last frame");
}

TKHeadingNode::TKHeadingNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKHeadingNode, EvaluateOutputs);
    XPin = TKValuePin::New(this, "X", TKPinMethod(), cmpdInput, GValueReal);
    YPin = TKValuePin::New(this, "Y", TKPinMethod(), cmpdInput, GValueReal);
    LengthPin = TKValuePin::New(this, "Length", evaluate, cmpdOutput, GValueRealDef1);
    AnglePin = TKValuePin::New(this, "Angle", evaluate, cmpdOutput, GValueCyclic);
}

void TKHeadingNode::EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    for (std::int32_t i = From; i <= To; ++i) {
        auto& s = *static_cast<TKHeadingState*>(GetState(i));
        const double x = XPin->GetValue(i), y = YPin->GetValue(i);
        const double dx = x - s.PreviousX, dy = y - s.PreviousY;
        const double d = std::hypot(dx, dy);
        LengthPin->SetValue(i, d);
        if (d > 1e-10) AnglePin->SetValue(i, std::atan2(dy, dx) / (2 * std::numbers::pi));
        s.PreviousX = x;
        s.PreviousY = y;
    }
    OutputsRangeUpdated(From, To);
}

}  // namespace zarn
