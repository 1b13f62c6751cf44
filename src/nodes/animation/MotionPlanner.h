// Ostrik (Animation) and Newton (Animation): filters whose output never jumps
// in velocity. The motion is a chain of segments of constant acceleration
// (parabolas); for every new target a planner computes the chain that reaches
// the target position with the target velocity using accelerations of a given
// magnitude, optionally coasting for a share of the time and never exceeding
// a maximum velocity. Ostrik, on the advanced framework, can also be driven
// by a target velocity or an acceleration; Newton only goes to positions and
// arrives at rest.
#pragma once

#include <cstdint>
#include <string>

#include "nodes/animation/FilterNodes.h"

namespace zarn {

enum TKOstrikMode : std::uint8_t { omkTimeBased, omkAccelerationBased };
enum TKOstrikInputSelect : std::uint8_t { oisInput, oisVelocity, oisAcceleration };
// "OstrikMode" (default "AccelerationBased") and "OstrikInputSelect" (default
// "Input"), registered locked by the animation unit.
extern TKEnumSubType* GEnumOstrikMode;
extern TKEnumSubType* GEnumOstrikInputSelect;

// One segment: position, velocity and acceleration from StartTime on.
struct TKParabolaData {
    double StartPosition = 0;
    double StartVelocity = 0;
    double Acceleration = 0;
    double StartTime = 0;
    void MotionAt(double X, double& Position, double& Velocity, double& AAcceleration) const {
        const double d = X - StartTime;
        Position = StartPosition + StartVelocity * d + Acceleration * d * d / 2;
        Velocity = StartVelocity + Acceleration * d;
        AAcceleration = Acceleration;
    }
};

// The segment chain of one slice (at most four segments, kept inline). Times
// are relative to the state's Time, the previous evaluation's time stamp while
// a transition is started.
class TKParabolasState : public TKAdvFilterState {
public:
    static constexpr std::int32_t KMaxSegments = 4;

    // The chain at Time: Position, Velocity and PlanAcceleration.
    void Update();
    std::int32_t LocateSegment(double X);
    void EvaluateAt(double X, double& Position, double& Velocity, double& AAcceleration);
    void Restart(bool AddCurrent);
    void StopAcceleration();
    void SetAcceleration(double A);
    void JumpTo(double APosition, double AVelocity, double AAcceleration);
    // A segment from Time + Dt continuing the chain (Coast: without acceleration).
    TKParabolaData& AppendSegmentAfter(double Dt);
    TKParabolaData& AppendCoastAfter(double Dt);
    // Velocity from U0 to VE at the acceleration's magnitude, then coasting.
    void AccelerateWithLimit(double A, double VE, double U0, TKWarningBurst& Warnings);
    // The pause hold: every segment starts Time - PauseTime later.
    void ShiftSegments();

    TKParabolaData Segments[KMaxSegments];
    double PlanAcceleration = 0;
    // Last: the bytes of the class below follow them without padding.
    std::int8_t SegmentCount = 0;
    std::int8_t CurrentIndex = -1;

private:
    TKParabolaData& Append(const TKParabolaData& Segment);
};

class TKOstrikState : public TKParabolasState {
public:
    void SetTarget(double X);
    void SetTargetVelocity(double X);
    void SetAccelerationParam(double X);
    void SetConstantDrive(double X);
    void SetMaxVelocity(double X);
    // The chain's motion; driven by an acceleration, the velocity stops at the limit.
    void UpdateMotion();
    // The transition: a new slice jumps to its target; otherwise the planner,
    // the velocity ramp or the acceleration, by SelectInput.
    void StartTransition(TKWarningBurst& Warnings);
    // Plans the way from the current motion to Target with TargetVelocity.
    void PlanToTarget(TKWarningBurst& Warnings);

    std::uint8_t SelectInput = oisInput;
    bool Cyclic = false;
    double ConstantDrive = 0;
    double MaxVelocity = 1.7e308;
    double TargetVelocity = 0;
    double AccelerationParam = 0;
};

class TKOstrikNode : public TKAdvFilterNodeOf<TKOstrikNode, TKOstrikState> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Ostrik"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKOstrikNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void SetTarget(TKOstrikState& S, double X) { S.SetTarget(X); }
    void ReadParameters(TKOstrikState& S, std::int32_t Slice);
    void StartTransition(TKOstrikState& S, std::int32_t) { S.StartTransition(*SliceWarnings); }
    void Advance(TKOstrikState& S, std::int32_t) { S.UpdateMotion(); }
    void HoldForPause(TKOstrikState& S, std::int32_t) { S.ShiftSegments(); }

    TKEnumPin* SelectInputPin;
    TKValuePin* GoToVelocityPin;
    TKValuePin* AccelerationPin;
    TKValuePin* CyclicPin;
    TKValuePin* ConstantDrivePin;
    TKValuePin* MaxVelocityPin;
};

class TKNewtonNode : public TKSimpleFilterNodeOf<TKNewtonNode, TKOstrikState> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Newton"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKNewtonNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void SetTarget(TKOstrikState& S, double X) { S.SetTarget(X); }
    void ReadParameters(TKOstrikState& S, std::int32_t Slice);
    void StartTransition(TKOstrikState& S, std::int32_t) { S.StartTransition(*SliceWarnings); }
    void Advance(TKOstrikState& S, std::int32_t) { S.UpdateMotion(); }

    TKValuePin* AccelerationPin;
    TKValuePin* CyclicPin;
};

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TKOstrikMode, "omkTimeBased", "omkAccelerationBased");
ZK_ENUM_NAMES(zarn::TKOstrikInputSelect, "oisInput", "oisVelocity", "oisAcceleration");
