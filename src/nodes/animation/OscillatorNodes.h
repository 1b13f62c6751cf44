// Oscillator (Animation), Damper (Animation) and Oscillator (Animation
// Advanced): filters that move towards the target as a damped spring would,
// x'' + 2 d x' + k x = 0 for the displacement x from the target. Oscillator
// swings around the target and settles within its filter time, Damper comes to
// rest without overshoot (critically damped), and the advanced node offers
// both, set by time and frequency or by energy and damping.
#pragma once

#include <cstdint>
#include <string>

#include "nodes/animation/FilterNodes.h"
#include "utils/MathUtils.h"

namespace zarn {

enum TKOscillatorMode : std::uint8_t { omEnergyBased, omTimeBased };
enum TKUserOscillatorType : std::uint8_t { uotOscillating, uotDamping };
// "OscillatorMode" (default "TimeBased") and "UserOscillatorType" (default
// "Oscillating"), registered locked by the animation unit.
extern TKEnumSubType* GEnumOscillatorMode;
extern TKEnumSubType* GEnumUserOscillatorType;

// One swing: the spring's solution from a start position and velocity. Each
// kind keeps only the coefficients it evaluates (W1..W4 by Kind), so that a
// slice's swing takes 96 bytes.
struct TKOscillatorData {
    double TargetPosition = 0;
    double StartVelocity = 0;
    double StartTime = 0;    // the frame time at creation
    double DampingRate = 1;  // d
    double X0 = 0, P = 0, Q = 0;
    // overdamped: L1, L2, E, C; oscillating: Root, unused, E, C; critically damped: B.
    double W1 = 0, W2 = 0, W3 = 0, W4 = 0;
    std::uint8_t Kind = 2;  // 0 overdamped, 1 oscillating, 2 critically damped

    // Stores the start and derives the coefficients of the kind.
    void Configure(double AStartPosition, double ATargetPosition, double AStartVelocity, double AStiffness,
                   double ADampingRate, double AStartTime);
    // Position, velocity and acceleration T seconds after the start.
    void Evaluate(double T, double& Position, double& Velocity, double& Acceleration) const;
};

class TKOscillatorState : public TKAdvFilterState {
public:
    TKOscillatorState() {
        UpdateMode = ufgOn_Any_Conditions_Changed;
        Data.Configure(0, 0, 0, 1, 1, Time);
    }
    // Each restarts the swing when the value differs (with every change counting).
    void SetCyclic(bool B) { Store(Cyclic, B); }
    void SetDampingRate(double X) { Store(DampingRate, X); }
    void SetStiffness(double X) { Store(Stiffness, X); }

    // First: a byte fits in the padding at the end of the base.
    bool Cyclic = false;
    TKOscillatorData Data;
    double DampingRate = 0;
    double Stiffness = 0;

private:
    template <typename T>
    void Store(T& Field, T Value) {
        if (Value != Field && UpdateMode == ufgOn_Any_Conditions_Changed) Retarget = true;
        Field = Value;
    }
};

// The steps the three nodes share.
struct TKOscillatorSteps {
    // Counts only for "On_New_GoToPosition" and "On_Any_Conditions_Changed";
    // with Cyclic the fractions are compared.
    static void SetTarget(TKOscillatorState& S, double X) {
        const bool differs = S.Cyclic ? FloorFraction(X) != FloorFraction(S.Target) : X != S.Target;
        S.Retarget = S.Retarget || (differs && S.UpdateMode != ufgOnly_If_Forced);
        S.Target = X;
    }
    // A new swing from the current motion, towards the target (with Cyclic the
    // copy of it nearest to where the current motion comes to rest).
    static void StartTransition(TKOscillatorState& S);
    static void Advance(TKOscillatorState& S);
};

class TKOscillatorNode : public TKSimpleFilterNodeOf<TKOscillatorNode, TKOscillatorState> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Oscillator"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKOscillatorNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void SetTarget(TKOscillatorState& S, double X) { TKOscillatorSteps::SetTarget(S, X); }
    void ReadParameters(TKOscillatorState& S, std::int32_t Slice);
    void StartTransition(TKOscillatorState& S, std::int32_t) { TKOscillatorSteps::StartTransition(S); }
    void Advance(TKOscillatorState& S, std::int32_t) { TKOscillatorSteps::Advance(S); }

    TKValuePin* FilterTimePin;
    TKValuePin* FrequencyPin;
    TKValuePin* CyclicPin;
};

class TKDamperNode : public TKSimpleFilterNodeOf<TKDamperNode, TKOscillatorState> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Damper"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKDamperNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // Takes the parameters once when each has one slice.
    void BeginSlices();
    void SetTarget(TKOscillatorState& S, double X) { TKOscillatorSteps::SetTarget(S, X); }
    void ReadParameters(TKOscillatorState& S, std::int32_t Slice);
    void StartTransition(TKOscillatorState& S, std::int32_t) { TKOscillatorSteps::StartTransition(S); }
    void Advance(TKOscillatorState& S, std::int32_t) { TKOscillatorSteps::Advance(S); }

    TKValuePin* FilterTimePin;
    TKValuePin* CyclicPin;

private:
    // The parameters of every slice, when BeginSlices found single slices.
    bool FFixedParameters = false;
    bool FFixedCyclic = false;
    double FFixedDampingRate = 0;
};

class TKAdvOscillatorNode : public TKAdvFilterNodeOf<TKAdvOscillatorNode, TKOscillatorState> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "AdvOscillator"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKAdvOscillatorNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void SetTarget(TKOscillatorState& S, double X) { TKOscillatorSteps::SetTarget(S, X); }
    // Also writes the settings of the other mode into its pins, unnotified.
    void ReadParameters(TKOscillatorState& S, std::int32_t Slice);
    void StartTransition(TKOscillatorState& S, std::int32_t) { TKOscillatorSteps::StartTransition(S); }
    void Advance(TKOscillatorState& S, std::int32_t) { TKOscillatorSteps::Advance(S); }
    void HoldForPause(TKOscillatorState& S, std::int32_t) { HoldForPauseBase(S, S.Data); }

    TKValuePin* EnergyPin;
    TKValuePin* DampingPin;
    TKValuePin* FilterTimePin;
    TKValuePin* FrequencyPin;
    TKEnumPin* TypePin;
    TKValuePin* CyclicPin;
    TKEnumPin* ModePin;
};

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TKOscillatorMode, "omEnergyBased", "omTimeBased");
ZK_ENUM_NAMES(zarn::TKUserOscillatorType, "uotOscillating", "uotDamping");
