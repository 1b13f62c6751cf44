// LFO (Animation) and LFO (Differential): saw-tooth oscillators. Per slice a
// position ramps from 0 towards 1 in one period, wraps back to 0 and counts
// the wraps in "Cycles". The start time is re-anchored on every evaluation, so
// a change of period, direction or phase never makes the output jump except
// through the phase itself. Both run every frame.
#pragma once

#include <cstdint>
#include <string>

#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "core/runtime/Clock.h"
#include "nodes/animation/AnimationNode.h"

namespace zarn {

class TKLFOState : public TKNodeState {
public:
    TKLFOState() : StartTime(GClock ? GClock->Time : 0) {}
    double Rate = 1.0;  // cycles per second, negative in reverse
    double Phase = 0;
    double CyclePosition = 0;
    double StartTime;
    bool Started = false;  // evaluated once
};

// The pins both share and the per-slice step.
class TKBasicLFONode : public TKAnimationNode {
public:
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKLFOState>(); }
    // Differential: "Mode" and "Velocity" besides; otherwise only the common pins.
    TKBasicLFONode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, bool ADifferential);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    bool Differential;
    TKEnumPin* ModePin = nullptr;
    TKValuePin* PeriodPin;
    TKValuePin* VelocityPin = nullptr;
    TKValuePin* PausePin;
    TKValuePin* ReversePin;
    TKValuePin* ResetPin;
    TKValuePin* PhasePin;
    TKValuePin* OutputPin;  // "Output" or "Position Out"
    TKValuePin* VelocityOutPin = nullptr;
    TKValuePin* PeriodOutPin = nullptr;
    TKValuePin* CyclesPin;
};

class TKLFONode : public TKBasicLFONode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "LFO"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKLFONode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKBasicLFONode(Class, ParentPatch, NodeId, false) {}
};

class TKDiffLFONode : public TKBasicLFONode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "LFO2"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKDiffLFONode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKBasicLFONode(Class, ParentPatch, NodeId, true) {}
};

}  // namespace zarn
