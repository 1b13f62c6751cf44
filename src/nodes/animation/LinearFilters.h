// LinearFilter (Animation) and LinearFilter (Animation Advanced): ramps from
// the current position to the target in a given time (or, advanced, at a given
// velocity), on the filter framework (FilterNodes.h).
//
// "Cyclic" treats positions modulo 1: "GoToNearestCyclicPos" ramps to the copy
// of the target nearest to the position, "MinimizeInitialVelocityChange" to
// the copy nearest to where the current motion would arrive; a target moved by
// a whole number then starts no new movement.
#pragma once

#include <cstdint>
#include <string>

#include "nodes/animation/FilterNodes.h"

namespace zarn {

// "LinearFilterCycicMode" (default "NotCyclic"), registered locked by the animation unit.
enum TKLinearFilterCycicMode : std::uint8_t { lfcNotCyclic, lfcGoToNearestCyclicPos, lfcMinimizeInitialVelocityChange };
extern TKEnumSubType* GEnumLinearFilterCycicMode;

struct TKLinearData : TKFilterData {
    double EndTime = 0;  // when the ramp reaches TargetPosition
};

class TKLinearFilterState : public TKSimpleFilterState {
public:
    TKLinearFilterState() { Data.StartTime = Data.EndTime = Time; }
    // First: a byte fits in the padding at the end of the base.
    std::uint8_t CyclicMode = lfcNotCyclic;
    TKLinearData Data;
    double FilterTime = 0;
};

class TKAdvLinearFilterState : public TKAdvFilterState {
public:
    TKAdvLinearFilterState() { Data.StartTime = Data.EndTime = Time; }
    TKLinearData Data;
    std::uint8_t CyclicMode = lfcNotCyclic;
    std::uint8_t Mode = lfmTimeBased;
    // Time - the movement's StartTime at the last advance, 0 once stopped at
    // the target: a share of it carries over into the next movement.
    double Elapsed = 0;
};

// Target (cyclic modes: compared by fraction, so a whole-number move is no change).
template <typename TState>
inline bool LinearTargetDiffers(const TState& S, double X) {
    if (S.CyclicMode != lfcNotCyclic) return FloorFraction(X) != FloorFraction(S.Target);
    return X != S.Target;
}

class TKLinearFilterNode : public TKSimpleFilterNodeOf<TKLinearFilterNode, TKLinearFilterState> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "LinearFilter"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKLinearFilterNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    void SetTarget(TKLinearFilterState& S, double X) {
        S.Retarget = S.Retarget || LinearTargetDiffers(S, X);
        S.Target = X;
    }
    void ReadParameters(TKLinearFilterState& S, std::int32_t Slice);
    void StartTransition(TKLinearFilterState& S, std::int32_t Slice);
    void Advance(TKLinearFilterState& S, std::int32_t Slice);

    TKValuePin* FilterTimePin;
    TKEnumPin* CyclicPin;
};

class TKAdvLinearFilterNode : public TKAdvFilterNodeOf<TKAdvLinearFilterNode, TKAdvLinearFilterState> {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "AdvLinearFilter"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKAdvLinearFilterNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    void SetTarget(TKAdvLinearFilterState& S, double X) {
        S.Retarget = S.Retarget || (LinearTargetDiffers(S, X) && S.UpdateMode != ufgOnly_If_Forced);
        S.Target = X;
    }
    void ReadParameters(TKAdvLinearFilterState& S, std::int32_t Slice);
    void StartTransition(TKAdvLinearFilterState& S, std::int32_t Slice);
    void Advance(TKAdvLinearFilterState& S, std::int32_t Slice);
    void HoldForPause(TKAdvLinearFilterState& S, std::int32_t Slice);

    TKDiffValuePin* FilterTimePin;
    TKEnumPin* ModePin;
    TKDiffValuePin* VelocityPin;
    TKEnumPin* CyclicPin;
    TKValuePin* RespectElapsedPin;
    TKValuePin* StopAtGoToPositionPin;
    TKValuePin* RemainingTimePin;
};

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TKLinearFilterCycicMode, "lfcNotCyclic", "lfcGoToNearestCyclicPos",
              "lfcMinimizeInitialVelocityChange");
