#include "nodes/animation/LinearFilters.h"

#include <algorithm>
#include <cmath>

#include "core/types/PredefinedValueTypes.h"
#include "utils/MathUtils.h"

namespace zarn {

TKEnumSubType* GEnumLinearFilterCycicMode = nullptr;

namespace {

// The copy of Target (modulo 1) nearest to From.
double NearestCopy(double Target, double From) { return Target + RoundHalfUpFloat(From - Target); }

}  // namespace

// --- LinearFilter ------------------------------------------------------------------------

void TKLinearFilterNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKSimpleFilterNode>(
        Self, Info, "Ramps from one value to another in a given time in a linear fashion");
}

TKLinearFilterNode::TKLinearFilterNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKSimpleFilterNodeOf(Class, ParentPatch, NodeId) {
    FilterTimePin = TKValuePin::New(this, "FilterTime", TKPinMethod(), cmpdInput, GValuePositiveRealDef1);
    CyclicPin = TKEnumPin::New(this, "Cyclic", TKPinMethod(), cmpdInput, GEnumLinearFilterCycicMode);
}

void TKLinearFilterNode::ReadParameters(TKLinearFilterState& S, std::int32_t Slice) {
    S.Retarget = S.Retarget || CyclicPin->IsSliceChanged(Slice);
    S.CyclicMode = static_cast<std::uint8_t>(CyclicPin->GetValidOrd(Slice));
    // At least 1e-20 s: a zero or negative time jumps to the target at once.
    S.FilterTime = std::max(FilterTimePin->GetValue(Slice), 1e-20);
}

void TKLinearFilterNode::StartTransition(TKLinearFilterState& S, std::int32_t) {
    TKLinearData& d = S.Data;
    switch (S.CyclicMode) {
        case lfcGoToNearestCyclicPos:
            d.TargetPosition = NearestCopy(S.Target, S.Position);
            break;
        case lfcMinimizeInitialVelocityChange:
            d.TargetPosition = NearestCopy(S.Target, S.Position + S.FilterTime * S.Velocity);
            break;
        default:
            d.TargetPosition = S.Target;
    }
    d.StartPosition = S.Position;
    d.StartTime = S.Time;
    d.EndTime = S.Time + S.FilterTime;
    S.Velocity = (d.TargetPosition - d.StartPosition) / S.FilterTime;
}

void TKLinearFilterNode::Advance(TKLinearFilterState& S, std::int32_t) {
    if (S.Time >= S.Data.EndTime) {
        S.Position = S.Data.TargetPosition;
        S.Velocity = 0;
    } else {
        S.Position = S.Data.StartPosition + ElapsedOf(S, S.Data) * S.Velocity;
    }
}

// --- LinearFilter (Advanced) -------------------------------------------------------------

void TKAdvLinearFilterNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKAdvFilterNode::GetNodeInfo(Self, Info);
    Info.Name = "LinearFilter";
    Info.Version = "Advanced";
    Info.Help =
        "Ramps from one value to another in a given time in a linear fashion but with some advanced features";
}

TKAdvLinearFilterNode::TKAdvLinearFilterNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                             std::int32_t NodeId)
    : TKAdvFilterNodeOf(Class, ParentPatch, NodeId) {
    FilterTimePin = TKDiffValuePin::New(this, "FilterTime", TKPinMethod(), cmpdInput, GValueTimeDef1);
    ModePin = TKEnumPin::New(this, "Mode", TKPinMethod(), cmpdInput, GEnumLinearFilterMode, cmpsmSingle);
    VelocityPin = TKDiffValuePin::New(this, "Velocity", TKPinMethod(), cmpdInput, GValueRealDef1);
    CyclicPin = TKEnumPin::New(this, "Cyclic", TKPinMethod(), cmpdInput, GEnumLinearFilterCycicMode);
    RespectElapsedPin =
        TKValuePin::New(this, "Respect Elapsed FilterTime", TKPinMethod(), cmpdInput, GValueNormalized);
    StopAtGoToPositionPin =
        TKValuePin::New(this, "Stop At GoToPosition", TKPinMethod(), cmpdInput, GValueBooleanTrue);
    RemainingTimePin =
        TKValuePin::New(this, "Remaining Time", ZK_PIN_METHOD(this, TKAdvFilterNodeOf, EvaluateOutputs),
                        cmpdOutput, GValueTime);
}

void TKAdvLinearFilterNode::ReadParameters(TKAdvLinearFilterState& S, std::int32_t Slice) {
    const auto mode = static_cast<std::uint8_t>(ModePin->GetValidOrd(Slice));
    S.Mode = mode;
    if (S.UpdateMode == ufgOn_Any_Conditions_Changed) {
        S.Retarget = S.Retarget || CyclicPin->IsSliceChanged(Slice) || ModePin->IsSliceChanged(Slice) ||
                     (mode == lfmTimeBased && FilterTimePin->IsSliceChanged(Slice)) ||
                     (mode == lfmVelocityBased && VelocityPin->IsSliceChanged(Slice));
    }
    S.CyclicMode = static_cast<std::uint8_t>(CyclicPin->GetValidOrd(Slice));
}

void TKAdvLinearFilterNode::StartTransition(TKAdvLinearFilterState& S, std::int32_t Slice) {
    TKLinearData& d = S.Data;
    if (S.Mode == lfmVelocityBased) {
        S.Velocity = VelocityPin->GetValue(Slice);
        switch (S.CyclicMode) {
            case lfcGoToNearestCyclicPos:
                d.TargetPosition = NearestCopy(S.Target, S.Position);
                break;
            case lfcMinimizeInitialVelocityChange:
                // The first copy of the target in the direction of motion.
                if (S.Velocity > 0)
                    d.TargetPosition = S.Target + std::ceil(S.Position - S.Target);
                else if (S.Velocity < 0)
                    d.TargetPosition = S.Target + std::floor(S.Position - S.Target);
                else
                    d.TargetPosition = NearestCopy(S.Target, S.Position);
                break;
            default:
                d.TargetPosition = S.Target;
        }
        double duration = (d.TargetPosition - S.Position) * SafeReciprocal(S.Velocity);
        if (duration < 0 && StopAtGoToPositionPin->GetBoolean(Slice)) {
            duration = -duration;
            S.Velocity = -S.Velocity;
        }
        d.EndTime = S.Time + duration;
        d.StartPosition = S.Position;
        d.StartTime = S.Time;
        return;
    }
    // Time based: the share of the time spent on the previous movement that
    // counts for this one.
    const double carried = RespectElapsedPin->GetValue(Slice) * S.Elapsed;
    const double duration = FilterTimePin->GetValue(Slice) - carried;
    d.StartTime = S.Time - carried;
    switch (S.CyclicMode) {
        case lfcGoToNearestCyclicPos:
            d.TargetPosition = NearestCopy(S.Target, S.Position);
            break;
        case lfcMinimizeInitialVelocityChange:
            d.TargetPosition = NearestCopy(S.Target, S.Position + duration * S.Velocity);
            break;
        default:
            d.TargetPosition = S.Target;
    }
    S.Velocity = (d.TargetPosition - S.Position) * SafeReciprocal(duration);
    d.StartPosition = S.Position - S.Velocity * carried;
    d.EndTime = S.Time + duration;
}

void TKAdvLinearFilterNode::Advance(TKAdvLinearFilterState& S, std::int32_t Slice) {
    S.Elapsed = ElapsedOf(S, S.Data);
    if (S.Time >= S.Data.EndTime && StopAtGoToPositionPin->GetBoolean(Slice)) {
        S.Elapsed = 0;
        S.Position = S.Data.TargetPosition;
        S.Velocity = 0;
    } else {
        // With the stop off the value keeps moving along the line past the target.
        S.Position = S.Data.TargetPosition - (S.Data.EndTime - S.Time) * S.Velocity;
    }
    RemainingTimePin->WriteData()[Slice] = S.Data.EndTime - S.Time;
}

void TKAdvLinearFilterNode::HoldForPause(TKAdvLinearFilterState& S, std::int32_t) {
    const double shift = S.Time - S.PauseTime;
    HoldForPauseBase(S, S.Data);
    S.Data.EndTime += shift;
}

}  // namespace zarn
