// The filter framework: animation nodes that move "Position Out" towards
// "Go To Position" over time instead of jumping to it.
//
// A filter keeps one state per slice (position, velocity, acceleration, the
// time of its last evaluation, the target and the movement in progress, its
// filter data embedded in the state). Each evaluation runs the same protocol
// per slice: take the target, read the parameters, start a new movement when
// one is due, advance the movement to the frame time, write the outputs. The
// steps belong to the final class (SetTarget, ReadParameters, StartTransition
// and Advance are plain members of it, reached through the templates below),
// so the loop over the slices makes no virtual call.
//
// - TKSimpleFilterNode: "Go To Position" and the three outputs; a new slice
//   starts at its target.
// - TKAdvFilterNode: adds "Go", "Position In", "Velocity In", "Force Update",
//   "Automatic Update" and "Pause": with "Go" off the outputs follow the
//   position and velocity inputs, a rising "Go" starts a movement from there,
//   "Automatic Update" chooses what else starts one, and "Pause" holds the
//   movement where it is.
//
// A movement that starts in a frame counts from the slice's previous
// evaluation: StartTransition sees the state's Time still at that evaluation,
// so the first output written is already one frame along.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "core/runtime/Clock.h"
#include "core/types/EnumSubType.h"

namespace zarn {

// How an advanced linear filter and LFO (Differential) take their speed ("LinearFilterMode").
enum TKLinearFilterMode : std::uint8_t { lfmVelocityBased, lfmTimeBased };
// What starts a new movement in an advanced filter besides "Force Update" and a
// rising "Go" ("UpdateFilterGraph").
enum TKUpdateFilterGraph : std::uint8_t { ufgOnly_If_Forced, ufgOn_New_GoToPosition, ufgOn_Any_Conditions_Changed };

// "LinearFilterMode" (default "TimeBased") and "UpdateFilterGraph" (default
// "On_Any_Conditions_Changed"): registered locked by the animation unit.
extern TKEnumSubType* GEnumLinearFilterMode;
extern TKEnumSubType* GEnumUpdateFilterGraph;

// The movement in progress.
struct TKFilterData {
    double StartPosition = 0;
    double TargetPosition = 0;
    double StartVelocity = 0;
    double StartTime = 0;  // the frame time at creation
};

class TKSimpleFilterState : public TKNodeState {
public:
    TKSimpleFilterState() : Time(GClock ? GClock->Time : 0) {}

    double Position = 0;
    double Velocity = 0;
    double Acceleration = 0;
    double Time;  // the time stamp of the slice's last evaluation
    double Target = 0;  // the last "Go To Position" seen
    bool Retarget = true;
    bool FirstFrame = true;
};

class TKAdvFilterState : public TKSimpleFilterState {
public:
    bool Go = false;  // "Go" in the previous evaluation
    std::uint8_t UpdateMode = ufgOn_New_GoToPosition;
    bool Paused = false;  // "Pause" in the previous evaluation
    double PauseTime = -1.0;
};

// The pins every filter has and what the evaluation of both kinds shares.
class TKSimpleFilterNode : public TKNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "Animation"; }
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKSimpleFilterState>(); }
    // "Go To Position" and the three outputs, with Evaluate as their callback.
    TKSimpleFilterNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                       const TKPinMethod& Evaluate);

    // The state of slice Slice, as the final class's state class.
    template <typename TState>
    TState& StateAt(std::int32_t Slice) const {
        return static_cast<TState&>(*States.Get(Slice));
    }
    // Writes the three outputs of slice Slice from its state.
    void WriteOutputs(std::int32_t Slice, const TKSimpleFilterState& S) {
        PositionOutPin->WriteData()[Slice] = S.Position;
        VelocityOutPin->WriteData()[Slice] = S.Velocity;
        AccelerationOutPin->WriteData()[Slice] = S.Acceleration;
    }

    // SetTarget's default rule: a target that differs starts a new movement.
    static void SetTargetPlain(TKSimpleFilterState& S, double X) {
        S.Retarget = S.Retarget || X != S.Target;
        S.Target = X;
    }
    // BeginSlices's default.
    void BeginSlices() {}
    // The time the movement Data has run at the slice's time stamp.
    template <typename TData>
    static double ElapsedOf(const TKSimpleFilterState& S, const TData& Data) {
        return S.Time - Data.StartTime;
    }

    TKValuePin* GoToPositionPin;
    TKValuePin* PositionOutPin;
    TKValuePin* VelocityOutPin;
    TKValuePin* AccelerationOutPin;
    // The node's slice count after the previous evaluation.
    std::int32_t LastSliceCount = 0;
    // The warnings of the slices of the evaluation in progress, said as one.
    TKWarningBurst* SliceWarnings = nullptr;

protected:
    // Points SliceWarnings at a burst for the life of an evaluation.
    class TKSliceWarningsScope {
    public:
        explicit TKSliceWarningsScope(TKSimpleFilterNode* ANode) : FNode(ANode), FBurst(ANode) {
            FNode->SliceWarnings = &FBurst;
        }
        ~TKSliceWarningsScope() { FNode->SliceWarnings = nullptr; }
        TKSliceWarningsScope(const TKSliceWarningsScope&) = delete;
        TKSliceWarningsScope& operator=(const TKSliceWarningsScope&) = delete;

    private:
        TKSimpleFilterNode* FNode;
        TKWarningBurst FBurst;
    };
};

// The simple protocol, with the steps of TNode inlined. TNode provides
//     void BeginSlices();                          (before the first slice of an evaluation; nothing by default)
//     void SetTarget(TState&, double X);           (SetTargetPlain by default)
//     void ReadParameters(TState&, std::int32_t Slice);
//     void StartTransition(TState&, std::int32_t Slice);
//     void Advance(TState&, std::int32_t Slice);
template <typename TNode, typename TState>
class TKSimpleFilterNodeOf : public TKSimpleFilterNode {
public:
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TState>(); }
    TKSimpleFilterNodeOf(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKSimpleFilterNode(Class, ParentPatch, NodeId, ZK_PIN_METHOD(this, TKSimpleFilterNodeOf, EvaluateOutputs)) {}

    void SetTarget(TState& S, double X) { SetTargetPlain(S, X); }

    void EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
        UpdateInputs(From, To);
        TNode& self = static_cast<TNode&>(*this);
        self.BeginSlices();
        const TKSliceWarningsScope warnings(this);
        const double now = GClock->Time;
        for (std::int32_t i = From; i <= To; ++i) {
            TState& s = StateAt<TState>(i);
            s.Retarget = s.FirstFrame;
            self.SetTarget(s, GoToPositionPin->GetValue(i));
            self.ReadParameters(s, i);
            if (i >= LastSliceCount) s.Position = s.Target;
            if (s.Retarget) self.StartTransition(s, i);
            s.Time = now;
            self.Advance(s, i);
            WriteOutputs(i, s);
            s.Retarget = false;
            s.FirstFrame = false;
        }
        LastSliceCount = SliceCount;
        OutputsRangeUpdated(From, To);
    }
};

// The advanced pins.
class TKAdvFilterNode : public TKSimpleFilterNode {
public:
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKAdvFilterState>(); }
    TKAdvFilterNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, const TKPinMethod& Evaluate);

    // SetTarget's rule in an advanced filter: the comparison counts only for
    // "On_New_GoToPosition" and "On_Any_Conditions_Changed".
    static void SetTargetAdv(TKAdvFilterState& S, double X) {
        S.Retarget = S.Retarget || (X != S.Target && S.UpdateMode != ufgOnly_If_Forced);
        S.Target = X;
    }
    // The framework's pause: the movement's start moves by the time since the
    // last paused evaluation, so it does not advance.
    template <typename TData>
    static void HoldForPauseBase(TKAdvFilterState& S, TData& Data) {
        Data.StartTime += S.Time - S.PauseTime;
    }

    TKValuePin* GoPin;
    TKValuePin* PositionInPin;
    TKValuePin* VelocityInPin;
    TKValuePin* ForceUpdatePin;
    TKEnumPin* AutomaticUpdatePin;
    TKValuePin* PausePin;
};

// The advanced protocol over every slice, with the steps of TNode inlined:
// those of the simple protocol plus
//     void HoldForPause(TState&, std::int32_t Slice);  (HoldForPauseBase first)
template <typename TNode, typename TState>
class TKAdvFilterNodeOf : public TKAdvFilterNode {
public:
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TState>(); }
    TKAdvFilterNodeOf(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKAdvFilterNode(Class, ParentPatch, NodeId, ZK_PIN_METHOD(this, TKAdvFilterNodeOf, EvaluateOutputs)) {}

    void SetTarget(TState& S, double X) { SetTargetAdv(S, X); }

    void EvaluateOutputs(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
        UpdateInputs(From, To);
        TNode& self = static_cast<TNode&>(*this);
        const TKSliceWarningsScope warnings(this);
        const double now = GClock->Time;
        const std::int32_t count = SliceCount;
        for (std::int32_t i = 0; i < count; ++i) {
            TState& s = StateAt<TState>(i);
            if (!s.Go) {
                s.Position = PositionInPin->GetValue(i);
                s.Velocity = VelocityInPin->GetValue(i);
            }
            const bool go = GoPin->GetBoolean(i);
            s.Retarget = ForceUpdatePin->GetBoolean(i) || (go && (go != s.Go || s.FirstFrame));
            s.Go = go;
            s.UpdateMode = static_cast<std::uint8_t>(AutomaticUpdatePin->GetValidOrd(i));
            self.SetTarget(s, GoToPositionPin->GetValue(i));
            self.ReadParameters(s, i);
            if (s.Retarget) self.StartTransition(s, i);
            s.Time = now;
            if (s.Paused)
                self.HoldForPause(s, i);
            else if (s.Go)
                self.Advance(s, i);
            s.Paused = PausePin->GetBoolean(i);
            if (s.Paused) s.PauseTime = s.Time;
            WriteOutputs(i, s);
            s.Retarget = false;
            s.FirstFrame = false;
        }
        LastSliceCount = count;
        OutputsRangeUpdated(From, To);
    }
};

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TKLinearFilterMode, "lfmVelocityBased", "lfmTimeBased");
ZK_ENUM_NAMES(zarn::TKUpdateFilterGraph, "ufgOnly_If_Forced", "ufgOn_New_GoToPosition",
              "ufgOn_Any_Conditions_Changed");
