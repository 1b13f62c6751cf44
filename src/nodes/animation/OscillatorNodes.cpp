#include "nodes/animation/OscillatorNodes.h"

#include <algorithm>
#include <cmath>

#include "core/types/PredefinedValueTypes.h"
#include "utils/MathUtils.h"

namespace zarn {

TKEnumSubType* GEnumOscillatorMode = nullptr;
TKEnumSubType* GEnumUserOscillatorType = nullptr;

namespace {
constexpr double KTwoPi = 6.283185307179586477;

// exp(X), with the decay of a swing long at rest answered at once: from
// X = -1024 on the result is +0 (e^-1024 is far below the smallest double),
// which the library reaches only through its underflow path (raising the
// flag and setting errno), a slow call every frame for every resting slice.
double SpringExp(double X) { return X <= -1024.0 ? 0.0 : std::exp(X); }
}  // namespace

// --- the spring -----------------------------------------------------------------------------------

void TKOscillatorData::Configure(double AStartPosition, double ATargetPosition, double AStartVelocity,
                                 double AStiffness, double ADampingRate, double AStartTime) {
    TargetPosition = ATargetPosition;
    StartVelocity = AStartVelocity;
    DampingRate = ADampingRate;
    StartTime = AStartTime;
    const double d = DampingRate;
    const double k = AStiffness;
    const double u0 = StartVelocity;
    X0 = AStartPosition - TargetPosition;
    const double b = d * X0 + u0;
    const double h = d * d - k;
    W1 = W2 = W3 = W4 = 0;
    if (std::fabs(h) < 1e-20) {
        Kind = 2;
        W1 = b;
        P = d * d * b;
        Q = -d * b - d * u0;
    } else if (h > 0) {
        Kind = 0;
        const double root = std::sqrt(h);
        const double c = (k * X0 + d * u0) / root;
        W1 = -d - root;
        W2 = root - d;
        W3 = b / root;
        W4 = c;
        P = (u0 - c) * W2;
        Q = (u0 + c) * W1;
    } else {
        Kind = 1;
        const double root = std::sqrt(-h);
        const double c = (k * X0 + d * u0) / root;
        W1 = root;
        W3 = b / root;
        W4 = c;
        P = root * c + d * u0;
        Q = -d * c + u0 * root;
    }
}

void TKOscillatorData::Evaluate(double T, double& Position, double& Velocity, double& Acceleration) const {
    const double d = DampingRate;
    const double u0 = StartVelocity;
    if (Kind == 0) {
        const double b = SpringExp(W1 * T);
        const double c = SpringExp(W2 * T);
        const double s = b + c;
        const double diff = b - c;
        Position = (s * X0 - W3 * diff) / 2 + TargetPosition;
        Velocity = (s * u0 + diff * W4) / 2;
        Acceleration = (c * P + b * Q) / 2;
    } else if (Kind == 1) {
        const double b = SpringExp(-d * T);
        const double cs = std::cos(W1 * T);
        const double sn = std::sin(W1 * T);
        Position = (X0 * cs + W3 * sn) * b + TargetPosition;
        Velocity = b * (cs * u0 - sn * W4);
        Acceleration = -b * (cs * P + sn * Q);
    } else {
        const double b = SpringExp(-d * T);
        Position = b * (T * W1 + X0) + TargetPosition;
        Velocity = b * (u0 - T * d * W1);
        Acceleration = b * (T * P + Q);
    }
}

void TKOscillatorSteps::StartTransition(TKOscillatorState& S) {
    double target = S.Target;
    if (S.Cyclic) {
        const double rest = S.Position + 2 * S.DampingRate * S.Velocity * SafeReciprocal(S.Stiffness);
        target = S.Target + RoundHalfUpFloat(rest - S.Target);
    }
    S.Data.Configure(S.Position, target, S.Velocity, S.Stiffness, S.DampingRate, S.Time);
}

void TKOscillatorSteps::Advance(TKOscillatorState& S) {
    S.Data.Evaluate(TKSimpleFilterNode::ElapsedOf(S, S.Data), S.Position, S.Velocity, S.Acceleration);
}

// --- Oscillator, Damper ---------------------------------------------------------------------------

void TKOscillatorNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKSimpleFilterNode>(Self, Info, "Pendulum (swinging) style oscillator.");
}

TKOscillatorNode::TKOscillatorNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSimpleFilterNodeOf(Class, ParentPatch, NodeId) {
    FilterTimePin = TKValuePin::New(this, "FilterTime", TKPinMethod(), cmpdInput, GValuePositiveRealDef1);
    FrequencyPin =
        TKValuePin::New(this, "Cyclics / second", TKPinMethod(), cmpdInput, GValuePositiveRealDef1);
    CyclicPin = TKValuePin::New(this, "Cyclic", TKPinMethod(), cmpdInput, GValueBoolean);
}

void TKOscillatorNode::ReadParameters(TKOscillatorState& S, std::int32_t Slice) {
    S.SetCyclic(CyclicPin->GetBoolean(Slice));
    const double f = std::max(FilterTimePin->GetValue(Slice), 1e-20);
    const double w = FrequencyPin->GetValue(Slice) * KTwoPi;
    const double d = 12 * SafeReciprocal(f);
    S.SetDampingRate(d);
    S.SetStiffness(Sign(w) * w * w + d * d);
}

void TKDamperNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKSimpleFilterNode>(Self, Info,
                                          "Applies a force to the input value which prevents the output to "
                                          "reach the new value for a given time");
}

TKDamperNode::TKDamperNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSimpleFilterNodeOf(Class, ParentPatch, NodeId) {
    FilterTimePin = TKValuePin::New(this, "FilterTime", TKPinMethod(), cmpdInput, GValuePositiveRealDef1);
    CyclicPin = TKValuePin::New(this, "Cyclic", TKPinMethod(), cmpdInput, GValueBoolean);
}

namespace {

double DamperRate(double FilterTime) { return 12 * SafeReciprocal(std::max(FilterTime, 1e-20)); }

}  // namespace

void TKDamperNode::BeginSlices() {
    FFixedParameters = FilterTimePin->ReadCount() == 1 && CyclicPin->ReadCount() == 1;
    if (!FFixedParameters) return;
    FFixedCyclic = CyclicPin->GetBoolean(0);
    FFixedDampingRate = DamperRate(FilterTimePin->GetValue(0));
}

void TKDamperNode::ReadParameters(TKOscillatorState& S, std::int32_t Slice) {
    const bool cyclic = FFixedParameters ? FFixedCyclic : CyclicPin->GetBoolean(Slice);
    const double d = FFixedParameters ? FFixedDampingRate : DamperRate(FilterTimePin->GetValue(Slice));
    S.SetCyclic(cyclic);
    S.SetDampingRate(d);
    S.SetStiffness(d * d);
}

// --- Oscillator (Advanced) ------------------------------------------------------------------------

void TKAdvOscillatorNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKAdvFilterNode::GetNodeInfo(Self, Info);
    Info.Name = "Oscillator";
    Info.Version = "Advanced";
    Info.Help = "Pendulum style oscillator with some advanced features";
}

TKAdvOscillatorNode::TKAdvOscillatorNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKAdvFilterNodeOf(Class, ParentPatch, NodeId) {
    EnergyPin = TKValuePin::New(this, "Energy", TKPinMethod(), cmpdInput, GValueRealDef1);
    DampingPin = TKValuePin::New(this, "Damping", TKPinMethod(), cmpdInput, GValueRealDef1);
    FilterTimePin = TKValuePin::New(this, "FilterTime", TKPinMethod(), cmpdInput, GValueRealDef1);
    FrequencyPin =
        TKValuePin::New(this, "Cyclics / second", TKPinMethod(), cmpdInput, GValuePositiveRealDef1);
    TypePin = TKEnumPin::New(this, "Type", TKPinMethod(), cmpdInput, GEnumUserOscillatorType);
    CyclicPin = TKValuePin::New(this, "Cyclic", TKPinMethod(), cmpdInput, GValueBoolean);
    ModePin =
        TKEnumPin::New(this, "Mode", TKPinMethod(), cmpdConfiguration, GEnumOscillatorMode, cmpsmSingle);
    // Each mode shows the other mode's equivalent settings in these inputs.
    for (TKPin* pin : {static_cast<TKPin*>(EnergyPin), static_cast<TKPin*>(DampingPin),
                       static_cast<TKPin*>(FilterTimePin), static_cast<TKPin*>(FrequencyPin),
                       static_cast<TKPin*>(TypePin)})
        pin->WrittenByNode = 1;
}

namespace {

// A plain write into an input's own slices (they show the equivalent setting).
void ShowValue(TKValuePin* Pin, std::int32_t Slice, double Value) {
    if (Pin->SliceCount > 0) Pin->SetValue(Slice, Value);
}

}  // namespace

void TKAdvOscillatorNode::ReadParameters(TKOscillatorState& S, std::int32_t Slice) {
    S.SetCyclic(CyclicPin->GetBoolean(Slice));
    if (ModePin->GetValidOrd(0) == omEnergyBased) {
        const double energy = EnergyPin->GetValue(Slice);
        const double damping = DampingPin->GetValue(Slice);
        const double d = Sign(damping) * std::sqrt(std::fabs(damping));
        S.SetDampingRate(d);
        S.SetStiffness(energy);
        const double r = energy - std::fabs(damping);
        const double w = Sign(r) * std::sqrt(std::fabs(r));
        const bool oscillating = w > 0;
        if (TypePin->SliceCount > 0) TypePin->SetOrd(Slice, oscillating ? uotOscillating : uotDamping);
        ShowValue(FilterTimePin, Slice, 12 * SafeReciprocal(oscillating ? d : d + w));
        ShowValue(FrequencyPin, Slice, (oscillating ? w : -w) / KTwoPi);
        return;
    }
    const double f = FilterTimePin->GetValue(Slice);
    const double w = FrequencyPin->GetValue(Slice) * KTwoPi;
    double d;
    double k;
    switch (TypePin->GetValidOrd(Slice)) {
        case uotOscillating:
            d = 12 * SafeReciprocal(f);
            k = Sign(w) * w * w + d * d;
            break;
        case uotDamping:
            // Overdamped: the slow exponent is -12 / FilterTime.
            d = 12 * SafeReciprocal(f) + w;
            k = d * d - Sign(w) * w * w;
            break;
        default:
            return;
    }
    S.SetDampingRate(d);
    S.SetStiffness(k);
    ShowValue(EnergyPin, Slice, k);
    ShowValue(DampingPin, Slice, Sign(d) * d * d);
}

}  // namespace zarn
