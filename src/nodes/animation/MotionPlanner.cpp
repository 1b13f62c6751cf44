#include "nodes/animation/MotionPlanner.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "core/runtime/Log.h"
#include "core/types/PredefinedValueTypes.h"
#include "utils/MathUtils.h"

namespace zarn {

TKEnumSubType* GEnumOstrikMode = nullptr;
TKEnumSubType* GEnumOstrikInputSelect = nullptr;

// --- the segment chain ------------------------------------------------------------------------------

std::int32_t TKParabolasState::LocateSegment(double X) {
    if (SegmentCount == 0) return CurrentIndex = -1;
    CurrentIndex = static_cast<std::int8_t>(std::clamp<std::int32_t>(CurrentIndex, 0, SegmentCount - 1));
    while (CurrentIndex > 0 && Segments[CurrentIndex].StartTime > X) --CurrentIndex;
    while (CurrentIndex + 1 < SegmentCount && Segments[CurrentIndex + 1].StartTime <= X) ++CurrentIndex;
    return CurrentIndex;
}

void TKParabolasState::EvaluateAt(double X, double& APosition, double& AVelocity, double& AAcceleration) {
    const std::int32_t k = LocateSegment(X);
    if (k >= 0) Segments[k].MotionAt(X, APosition, AVelocity, AAcceleration);
}

void TKParabolasState::Update() { EvaluateAt(Time, Position, Velocity, PlanAcceleration); }

TKParabolaData& TKParabolasState::Append(const TKParabolaData& Segment) {
    // The planner appends at most four; a fifth replaces the last.
    if (SegmentCount < KMaxSegments) ++SegmentCount;
    return Segments[SegmentCount - 1] = Segment;
}

void TKParabolasState::Restart(bool AddCurrent) {
    SegmentCount = 0;
    CurrentIndex = -1;
    if (AddCurrent) Append({Position, Velocity, PlanAcceleration, Time});
}

void TKParabolasState::StopAcceleration() {
    PlanAcceleration = 0;
    Restart(true);
}

void TKParabolasState::SetAcceleration(double A) {
    PlanAcceleration = A;
    Restart(true);
}

void TKParabolasState::JumpTo(double APosition, double AVelocity, double AAcceleration) {
    Restart(false);
    Append({APosition, AVelocity, AAcceleration, Time});
}

TKParabolaData& TKParabolasState::AppendSegmentAfter(double Dt) {
    TKParabolaData s;
    s.StartTime = Time + Dt;
    EvaluateAt(s.StartTime, s.StartPosition, s.StartVelocity, s.Acceleration);
    return Append(s);
}

TKParabolaData& TKParabolasState::AppendCoastAfter(double Dt) {
    TKParabolaData& s = AppendSegmentAfter(Dt);
    s.Acceleration = 0;
    return s;
}

void TKParabolasState::AccelerateWithLimit(double A, double VE, double U0, TKWarningBurst& Warnings) {
    Velocity = U0;
    const double magnitude = std::fabs(A);
    if (magnitude <= 1e-20) {
        StopAcceleration();
        Warnings.AddFmt("parabolas: couldn't go from velocity %g to velocity %g without acceleration (+-%g)",
                         U0, VE, magnitude);
        return;
    }
    const double t = (VE - U0) / magnitude;
    SetAcceleration(t < 0 ? -magnitude : magnitude);
    AppendCoastAfter(std::fabs(t));
}

void TKParabolasState::ShiftSegments() {
    const double shift = Time - PauseTime;
    for (std::int32_t k = 0; k < SegmentCount; ++k) Segments[k].StartTime += shift;
}

// --- Ostrik's state -----------------------------------------------------------------------------------

namespace {

bool CountsForInput(std::uint8_t UpdateMode) { return UpdateMode != ufgOnly_If_Forced; }

}  // namespace

void TKOstrikState::SetTarget(double X) {
    const bool differs = Cyclic ? FloorFraction(X) != FloorFraction(Target) : X != Target;
    if (differs && SelectInput == oisInput && CountsForInput(UpdateMode)) Retarget = true;
    Target = X;
}

void TKOstrikState::SetTargetVelocity(double X) {
    const double v = Clamp(X, -MaxVelocity, MaxVelocity);
    if ((v != TargetVelocity && SelectInput == oisInput && UpdateMode == ufgOn_Any_Conditions_Changed) ||
        (SelectInput == oisVelocity && CountsForInput(UpdateMode)))
        Retarget = true;
    TargetVelocity = v;
}

void TKOstrikState::SetAccelerationParam(double X) {
    if ((X != AccelerationParam && SelectInput != oisAcceleration &&
         UpdateMode == ufgOn_Any_Conditions_Changed) ||
        (SelectInput == oisAcceleration && CountsForInput(UpdateMode)))
        Retarget = true;
    AccelerationParam = X;
}

void TKOstrikState::SetConstantDrive(double X) {
    const double c = Clamp(X, 0, 1);
    if (c == ConstantDrive) return;
    ConstantDrive = c;
    if (UpdateMode == ufgOn_Any_Conditions_Changed) Retarget = true;
}

void TKOstrikState::SetMaxVelocity(double X) {
    const double m = std::max(std::fabs(X), 1e-6);
    if (m == MaxVelocity) return;
    MaxVelocity = m;
    SetTargetVelocity(TargetVelocity);
    if (UpdateMode == ufgOn_Any_Conditions_Changed) Retarget = true;
}

void TKOstrikState::UpdateMotion() {
    Update();
    if (SelectInput == oisAcceleration && std::fabs(Velocity) > MaxVelocity) {
        Velocity = Clamp(Velocity, -MaxVelocity, MaxVelocity);
        StopAcceleration();
    }
    Acceleration = PlanAcceleration;
}

void TKOstrikState::StartTransition(TKWarningBurst& Warnings) {
    if (FirstFrame) {
        JumpTo(Target, TargetVelocity, SelectInput == oisAcceleration ? AccelerationParam : 0);
        return;
    }
    switch (SelectInput) {
        case oisVelocity:
            AccelerateWithLimit(AccelerationParam, TargetVelocity, Velocity, Warnings);
            break;
        case oisAcceleration:
            SetAcceleration(AccelerationParam);
            break;
        default:
            PlanToTarget(Warnings);
    }
}

// --- the planner --------------------------------------------------------------------------------------

namespace {

// The best plan found so far.
struct TKSolution {
    double A0 = 0, A2 = 0, V1 = 0;
    double T0 = 1.7e308, T1 = 1.7e308, DT = 1.7e308;
};

}  // namespace

void TKOstrikState::PlanToTarget(TKWarningBurst& Warnings) {
    const double p0 = Position;
    const double u0 = Velocity;
    const double p3 = Target;
    const double ve = TargetVelocity;
    const double beta = ConstantDrive;
    const double vmax = MaxVelocity;
    const double A = std::fabs(AccelerationParam);
    if (A <= 1e-20 || beta >= 0.999999) {
        StopAcceleration();
        return;
    }
    try {
        const double dv = ve - u0;
        const double a0 = dv >= 0 ? A : -A;
        const double tv = dv / a0;
        const double T = tv / (1 - beta);
        const double lo = ve * T - a0 * tv * tv / 2;
        const double hi = u0 * T + a0 * tv * tv / 2;
        double D = p3 - p0;
        double r;
        if (!Cyclic) {
            r = (D - lo) / (hi - lo);
        } else {
            D -= std::floor(D);
            const double shifted = D + std::floor(lo - D + (hi >= lo ? 1 : 0));
            r = (shifted - lo) / (hi - lo);
            if (r >= 0 && r <= 1) D = shifted;
        }
        TKSolution best;
        bool solved = false;
        if (r >= 0 && r <= 1) {
            // Coasting at a velocity between u0 and ve fits the least time T.
            double T0 = (1 - r) * tv;
            double T1 = beta * T;
            double DT = T;
            double V1 = u0 + a0 * T0;
            if (std::fabs(V1) > vmax) {
                const double T2 = DT - T0 - T1;
                const double V1c = Sign(V1) * vmax;
                const double T0c = (V1c - u0) / a0;
                const double T1c = T1 * std::fabs(V1) / vmax;
                const double T2c = T2 + T0 - T0c;
                DT = T0c + T1c + T2c;
                T0 = T0c;
                T1 = T1c;
                V1 = V1c;
            }
            best = {a0, a0, V1, T0, T1, DT};
            solved = true;
        } else {
            // Accelerate, coast, decelerate.
            double candidates[4];
            std::int32_t n = 0;
            if (!Cyclic) {
                candidates[n++] = D;
            } else {
                const double F = D - std::floor(D);
                const double ks[4] = {std::floor(lo - F), std::floor(lo - F) + 1, std::floor(hi - F),
                                      std::floor(hi - F) + 1};
                for (double k : ks)
                    if (std::find(candidates, candidates + n, F + k) == candidates + n)
                        candidates[n++] = F + k;
            }
            for (std::int32_t c = 0; c < n; ++c) {
                const double dist = candidates[c];
                for (const double x : {-a0, a0}) {
                    const double disc = (u0 + ve) * (u0 + ve) + (dv * dv + 4 * x * dist) * (1 - beta * beta);
                    if (disc < 0) continue;
                    const double e = (1 - beta * beta) * x;
                    const double f = -(u0 + ve) / e;
                    const double root = std::sqrt(disc) / e;
                    for (double t : {f + root, f - root}) {
                        double T0 = (1 - beta) * t / 2 + dv / (2 * x);
                        double V1 = x * T0 + u0;
                        double T1 = beta * t;
                        double A0 = x;
                        const double A2 = -x;
                        if (T0 + T1 - 1e-6 > t || T0 < -1e-6 || T1 < -1e-6 || (solved && t >= best.DT))
                            continue;
                        T0 = std::max(T0, 0.0);
                        T1 = std::max(T1, 0.0);
                        t = std::max(t, T0 + T1);
                        if (std::fabs(V1) > vmax) {
                            const double T2 = t - T0 - T1;
                            const double V1c = Sign(V1) * vmax;
                            double T0c, T1c, T2c;
                            if (std::fabs(u0) > vmax && std::fabs(V1) > std::fabs(u0) &&
                                (u0 > 0) == (V1 > 0)) {
                                // The first phase brakes towards the limit.
                                A0 = A2;
                                T0c = (V1c - u0) / A0;
                                const double X = T0 + T0c;
                                T1c = ((std::fabs(V1) - vmax) * (T1 + X) - (std::fabs(u0) - vmax) * T0c) /
                                          vmax +
                                      T1 + 2 * T0;
                                T2c = T2 - X;
                            } else {
                                T0c = (V1c - u0) / A0;
                                const double X = T0 - T0c;
                                T1c = (std::fabs(V1) - vmax) * (T1 + X) / vmax + T1 + 2 * X;
                                T2c = T2 - X;
                            }
                            t = T0c + T1c + T2c;
                            if (T0c < -1e-5 || T1c < -1e-5 || T2c < -1e-5) {
                                // Negative phases make no motion: the candidate is dropped.
                                Warnings.AddFmt(
                                    "Ostrik: internal error on clipping vmax; solution becomes invalid.\r\n"
                                    "p0 %g, p3 %g, v0 %g, v1 %g, v3 %g, a0 %g, a2 %g, \xDF %g, vmax %g\r\n"
                                    "calculated times: t0 %g, t1 %g, t2 %g, dt %g, dtmin %g",
                                    p0, p3, u0, V1c, ve, A0, A2, beta, vmax, T0c, T1c, T2c, t, T);
                                continue;
                            }
                            if (solved && t >= best.DT) continue;
                            T0 = T0c;
                            T1 = T1c;
                            V1 = V1c;
                        }
                        best = {A0, A2, V1, T0, T1, t};
                        solved = true;
                    }
                }
            }
        }
        if (!solved) {
            StopAcceleration();
            Warnings.AddFmt(
                "Ostrik: no solution found for: \r\np0 %g, p3 %g, v0 %g, v3 %g, abs(a) %g, \xDF %g, vmax %g",
                p0, p3, u0, ve, A, beta, vmax);
            return;
        }
        best.T0 = std::max(best.T0, 0.0);
        best.T1 = std::max(best.T1, 0.0);
        best.DT = std::max(best.DT, best.T0 + best.T1);
        SetAcceleration(best.A0);
        AppendCoastAfter(best.T0).StartVelocity = best.V1;
        AppendSegmentAfter(best.T0 + best.T1).Acceleration = best.A2;
        TKParabolaData& arrival = AppendCoastAfter(best.DT);
        arrival.StartPosition = p3;
        arrival.StartVelocity = ve;
    } catch (const std::exception&) {
        Warnings.AddFmt("Ostrik: couldn't go to position %g, velocity %g with acceleration +-%g", p3, ve, A);
    }
}

// --- the nodes ----------------------------------------------------------------------------------------

void TKOstrikNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKAdvFilterNode>(Self, Info,
                                       "acceleration based filter which allows super-smooth movements");
}

TKOstrikNode::TKOstrikNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKAdvFilterNodeOf(Class, ParentPatch, NodeId) {
    SelectInputPin =
        TKEnumPin::New(this, "Select Input", TKPinMethod(), cmpdInput, GEnumOstrikInputSelect, cmpsmSingle);
    GoToVelocityPin = TKValuePin::New(this, "Go To Velocity", TKPinMethod(), cmpdInput, GValueReal);
    AccelerationPin = TKValuePin::New(this, "Acceleration", TKPinMethod(), cmpdInput, GValueRealDef1);
    CyclicPin = TKValuePin::New(this, "Cyclic", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    ConstantDrivePin = TKValuePin::New(this, "Constant Drive", TKPinMethod(), cmpdInput, GValueNormalized);
    MaxVelocityPin = TKValuePin::New(this, "Max Velocity", TKPinMethod(), cmpdInput, GValueRealDef1);
}

void TKOstrikNode::ReadParameters(TKOstrikState& S, std::int32_t Slice) {
    S.SelectInput = static_cast<std::uint8_t>(std::clamp(SelectInputPin->GetValidOrd(0), 0, 2));
    S.SetTargetVelocity(GoToVelocityPin->GetValue(Slice));
    S.SetAccelerationParam(AccelerationPin->GetValue(Slice));
    S.Cyclic = CyclicPin->GetBoolean(0);
    S.SetConstantDrive(ConstantDrivePin->GetValue(Slice));
    S.SetMaxVelocity(MaxVelocityPin->GetValue(Slice));
}

void TKNewtonNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKSimpleFilterNode>(Self, Info,
                                          "ramps from one value to another based on a given acceleration");
}

TKNewtonNode::TKNewtonNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSimpleFilterNodeOf(Class, ParentPatch, NodeId) {
    AccelerationPin = TKValuePin::New(this, "Acceleration", TKPinMethod(), cmpdInput, GValueRealDef1);
    CyclicPin = TKValuePin::New(this, "Cyclic", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
}

void TKNewtonNode::ReadParameters(TKOstrikState& S, std::int32_t Slice) {
    S.SelectInput = oisInput;
    S.SetConstantDrive(0);
    S.SetMaxVelocity(1e20);
    S.SetAccelerationParam(AccelerationPin->GetValue(Slice));
    S.Cyclic = CyclicPin->GetBoolean(0);
}

}  // namespace zarn
