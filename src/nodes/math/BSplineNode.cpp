#include "nodes/math/BSplineNode.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/pins/SliceIndex.h"
#include "core/types/PredefinedValueTypes.h"
#include "utils/MathUtils.h"

namespace zarn {

TKEnumSubType* GEnumSplineInputRoom = nullptr;
TKEnumSubType* GEnumCurveTopology = nullptr;

// --- knots and basis ----------------------------------------------------------------------

bool TKSplineBasis::Build(std::int32_t Count, std::int32_t ADegree, std::int32_t Topology, double Lo,
                          double Hi) {
    const double d = Hi - Lo;
    Degree = ADegree;
    Knots.clear();
    R = 0;
    N.clear();
    if (Count <= 0 || Degree < 0) return true;
    // A closed curve's knots grow with the degree as well: counts near the
    // integer limit must neither overflow nor ask for more than the machine has.
    const std::int64_t knots = Topology == ctClosed ? std::int64_t{Count} + 2 * std::int64_t{Degree} + 1
                                                    : std::int64_t{Count} + std::min(Degree, Count - 1) + 1;
    if (knots > std::numeric_limits<std::int32_t>::max() || !StorageFits(knots, 2 * sizeof(double))) {
        Degree = -1;
        return false;
    }
    if (Topology == ctClosed) {
        R = Count + Degree;
        const std::int32_t m = Count + 2 * Degree + 1;
        for (std::int32_t i = 0; i < m; ++i) Knots.push_back(Lo + (i - Degree) * d / Count);
    } else {
        R = Count;
        Degree = std::min(Degree, Count - 1);
        const std::int32_t m = Count + Degree + 1;
        for (std::int32_t i = 0; i < m; ++i) {
            if (Topology == ctOpen)
                Knots.push_back(Lo + static_cast<double>(i - Degree) * d / (Count - Degree));
            else if (i <= Degree)
                Knots.push_back(Lo);
            else if (i < Count)
                Knots.push_back(Lo + i * d / (m - 1));
            else
                Knots.push_back(Hi);
        }
    }
    N.assign(static_cast<std::size_t>(R), 0);
    return true;
}

void TKSplineBasis::Evaluate(double U, std::int32_t& First, std::int32_t& Last) {
    std::fill(N.begin(), N.end(), 0);
    const std::int32_t m = static_cast<std::int32_t>(Knots.size());
    const std::vector<double>& t = Knots;
    if (U == t[0]) {
        N[0] = 1;
        First = Last = 0;
        return;
    }
    if (U == t[static_cast<std::size_t>(m - 1)]) {
        N[static_cast<std::size_t>(R - 1)] = 1;
        First = Last = R - 1;
        return;
    }
    std::int32_t k = R - 1;
    while (k > 0 && !(t[static_cast<std::size_t>(k)] <= U)) --k;
    auto n = [this](std::int32_t i) -> double& { return N[static_cast<std::size_t>(i)]; };
    auto tk = [&t](std::int32_t i) { return t[static_cast<std::size_t>(i)]; };
    n(k) = 1;
    for (std::int32_t j = 1; j <= Degree; ++j) {
        if (k - j >= 0) n(k - j) = (tk(k + 1) - U) / (tk(k + 1) - tk(k - j + 1)) * n(k - j + 1);
        for (std::int32_t i = std::max(k - j + 1, 0); i <= k - 1; ++i)
            n(i) = (U - tk(i)) / (tk(i + j) - tk(i)) * n(i) +
                   (tk(i + j + 1) - U) / (tk(i + j + 1) - tk(i + 1)) * n(i + 1);
        n(k) = (U - tk(k)) / (tk(k + j) - tk(k)) * n(k);
    }
    First = std::max(k - Degree, 0);
    Last = k;
}

// --- the node -----------------------------------------------------------------------------

void TKUniformBSplineNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "retrieves a point on a B-spline curve");
}

TKUniformBSplineNode::TKUniformBSplineNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    const TKPinMethod derivatives = ZK_PIN_METHOD(this, TKUniformBSplineNode, EvaluateDerivatives);
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal);
    ControlPin = TKValuePin::New(this, "Control", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    DegreePin = TKValuePin::New(this, "Degree", TKPinMethod(), cmpdInput, GValueIntegerMin0Def3, cmpsmSingle);
    InputsPerCurvePin = TKValuePin::New(this, "Inputs per Curve", TKPinMethod(), cmpdInput,
                                        GValueIntegerDefMinus1, cmpsmSingle);
    InputsPerCurvePin->SetEntryVisibility(0, 2);
    ControlsPerCurvePin = TKValuePin::New(this, "Controls per Curve", TKPinMethod(), cmpdInput,
                                          GValueIntegerDefMinus1, cmpsmSingle);
    ControlsPerCurvePin->SetEntryVisibility(0, 2);
    InputRoomPin =
        TKEnumPin::New(this, "Input Room", TKPinMethod(), cmpdInput, GEnumSplineInputRoom, cmpsmSingle);
    InputRoomPin->SetEntryVisibility(0, 2);
    TopologyPin = TKEnumPin::New(this, "Topology", TKPinMethod(), cmpdInput, GEnumCurveTopology, cmpsmSingle);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKUniformBSplineNode, EvaluateOutput),
                                cmpdOutput, GValueReal);
    Out1Pin = TKValuePin::New(this, "Out'", derivatives, cmpdOutput, GValueReal);
    Out2Pin = TKValuePin::New(this, "Out''", derivatives, cmpdOutput, GValueReal);
    CurveCountPin = TKValuePin::New(this, "Curve Count", TKPinMethod(), cmpdOutput, GValueReal, cmpsmManual);
}

std::int32_t TKUniformBSplineNode::CalcSliceCount() {
    if (HasEmptyInput()) return 0;
    ControlPin->Update(true);
    InputsPerCurvePin->Update(true);
    ControlsPerCurvePin->Update(true);
    const std::int32_t controls = ControlPin->SliceCount;
    Controls.assign(ControlPin->ReadData(), ControlPin->ReadData() + ControlPin->ReadCount());
    InputsPerCurve = InputsPerCurvePin->GetInteger(0);
    ControlsPerCurve = ControlsPerCurvePin->GetInteger(0);
    if (ControlsPerCurve > 0) {
        CurveCount = controls / ControlsPerCurve;
    } else {
        CurveCount = 1;
        ControlsPerCurve = controls;
    }
    CurveCountPin->SetManualSliceCount(1);
    CurveCountPin->SetValue(0, CurveCount);
    CurveCountPin->SetEvaluated(true);
    InputRoomPin->Update(true);
    DegreePin->Update(true);
    TopologyPin->Update(true);
    Topology = TopologyPin->GetOrd(0);
    switch (InputRoomPin->GetOrd(0)) {
        case sirNormal:
            Lo = 0, Hi = 1;
            break;
        case sirControlPoints:
            Lo = 0, Hi = Topology == ctClosed ? ControlsPerCurve : ControlsPerCurve - 1;
            break;
        default:
            Lo = -0.5, Hi = 0.5;
            break;
    }
    Degree = DegreePin->GetIntegerMin0(0);
    // No whole curve (more controls per curve than controls): nothing to build.
    if (CurveCount <= 0 || !Basis.Build(ControlsPerCurve, Degree, Topology, Lo, Hi)) {
        if (CurveCount > 0)
            LogWarningFmt("%d controls of degree %d are more than this machine can hold", ControlsPerCurve, Degree);
        Basis.Build(0, Degree, Topology, Lo, Hi);
    }
    const std::int64_t inputs = InputPin->RequestedSliceCount;
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(InputsPerCurve > 0 ? inputs : inputs * CurveCount, 0x7FFFFFFF));
}

void TKUniformBSplineNode::EvaluateCurves(TKSplineBasis& B, const std::vector<double>& Values,
                                          std::int32_t PerCurve, TKValuePin* Out, std::int32_t From,
                                          std::int32_t To) {
    double* out = Out->WriteData();
    if (B.Degree < 0 || B.R <= 0 || PerCurve <= 0 || CurveCount <= 0) {
        for (std::int32_t i = From; i <= To; ++i) out[i] = 0;
        return;
    }
    const double d = Hi - Lo;
    const std::int32_t inputs = InputPin->ReadCount();
    const auto value = [&](std::int32_t Curve, double U) {
        if (Topology == ctClosed)
            U = Lo + d * FloorFraction((U - Lo) / d);
        else
            U = std::clamp(U, std::min(Lo, Hi), std::max(Lo, Hi));
        if (!(U == U)) return U;
        std::int32_t first, last;
        B.Evaluate(U, first, last);
        long double sum = 0;
        for (std::int32_t i = first; i <= last; ++i)
            sum += B.N[static_cast<std::size_t>(i)] *
                   Values[static_cast<std::size_t>(Curve * PerCurve + i % PerCurve) % Values.size()];
        return static_cast<double>(sum);
    };
    if (Values.empty() || inputs <= 0) return;
    if (CurveCount == 1) {
        for (std::int32_t i = From; i <= To; ++i) out[i] = value(0, InputPin->GetValue(i));
    } else if (InputsPerCurve > 0) {
        const std::int32_t groups = std::min(CurveCount, inputs / InputsPerCurve);
        for (std::int32_t g = 0; g < groups; ++g)
            for (std::int32_t s = g * InputsPerCurve; s < (g + 1) * InputsPerCurve && s < Out->SliceCount;
                 ++s)
                out[s] = value(g % CurveCount, InputPin->GetValue(s));
    } else {
        for (std::int32_t c = 0; c < CurveCount; ++c)
            for (std::int32_t s = 0; s < inputs && c * inputs + s < Out->SliceCount; ++s)
                out[c * inputs + s] = value(c, InputPin->GetValue(s));
    }
}

void TKUniformBSplineNode::EvaluateOutput(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    InputPin->CallUpdate(From, To, true);
    EvaluateCurves(Basis, Controls, ControlsPerCurve, OutputPin, From, To);
    OutputPin->CallRangeUpdated(From, To, true);
}

void TKUniformBSplineNode::EvaluateDerivatives(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    InputPin->CallUpdate(From, To, true);
    const std::int32_t k = ControlsPerCurve;
    const std::int32_t d = Basis.Degree, d1 = d - 1, d2 = d - 2;
    const bool closed = Topology == ctClosed;
    const std::int32_t r = Basis.R;
    const std::int32_t n1 = closed ? k : std::max(r - 1, 0);
    const std::int32_t n2 = closed ? k : std::max(r - 2, 0);
    TKSplineBasis b1, b2;
    b1.Build(n1, d1, Topology, Lo, Hi);
    b2.Build(n2, d2, Topology, Lo, Hi);
    std::vector<double> q1, q2;
    const auto knot = [](const TKSplineBasis& B, std::int32_t I) {
        return I >= 0 && I < static_cast<std::int32_t>(B.Knots.size()) ? B.Knots[static_cast<std::size_t>(I)]
                                                                       : 0.0;
    };
    if (d1 >= 0 && n1 > 0 && k > 0) {
        q1.resize(static_cast<std::size_t>(CurveCount) * n1);
        for (std::int32_t c = 0; c < CurveCount; ++c)
            for (std::int32_t j = 0; j < n1; ++j) {
                const double p1 = Controls[static_cast<std::size_t>(c * k + (j + 1) % k)];
                const double p0 = Controls[static_cast<std::size_t>(c * k + j % k)];
                q1[static_cast<std::size_t>(c * n1 + j)] =
                    d / (knot(Basis, d + j + 1) - knot(Basis, j + 1)) * (p1 - p0);
            }
    }
    if (d2 >= 0 && n2 > 0 && !q1.empty()) {
        q2.resize(static_cast<std::size_t>(CurveCount) * n2);
        for (std::int32_t c = 0; c < CurveCount; ++c)
            for (std::int32_t j = 0; j < n2; ++j) {
                const double p1 = q1[static_cast<std::size_t>(c * n1 + (j + 1) % n1)];
                const double p0 = q1[static_cast<std::size_t>(c * n1 + j % n1)];
                q2[static_cast<std::size_t>(c * n2 + j)] =
                    d1 / (knot(b1, d1 + j + 1) - knot(b1, j + 1)) * (p1 - p0);
            }
    }
    for (auto [basis, values, per, pin] :
         {std::tuple{&b1, &q1, n1, Out1Pin}, std::tuple{&b2, &q2, n2, Out2Pin}}) {
        if (values->empty()) {
            double* out = pin->WriteData();
            for (std::int32_t i = From; i <= To; ++i) out[i] = 0;
        } else {
            EvaluateCurves(*basis, *values, per, pin, From, To);
        }
    }
    Out1Pin->CallRangeUpdated(From, To, true);
    Out2Pin->CallRangeUpdated(From, To, true);
}

}  // namespace zarn
