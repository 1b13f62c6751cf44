#include "nodes/animation/LFONodes.h"

#include <cmath>

#include "core/types/PredefinedValueTypes.h"
#include "nodes/animation/FilterNodes.h"
#include "utils/MathUtils.h"

namespace zarn {

namespace {
constexpr const char* KLFOHelp = "saw tooth oscillator (ramping from 0 to 1 and switching back to 0)";
}

void TKLFONode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKBasicLFONode::GetNodeInfo(Self, Info);
    Info.Help = KLFOHelp;
}

void TKDiffLFONode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    TKBasicLFONode::GetNodeInfo(Self, Info);
    Info.Name = "LFO";
    Info.Category = "Differential";
    Info.Help = KLFOHelp;
}

TKBasicLFONode::TKBasicLFONode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                               bool ADifferential)
    : TKAnimationNode(Class, ParentPatch, NodeId), Differential(ADifferential) {
    if (Differential)
        ModePin = TKEnumPin::New(this, "Mode", TKPinMethod(), cmpdConfiguration, GEnumLinearFilterMode, cmpsmSingle);
    PeriodPin = TKValuePin::New(this, "Period", TKPinMethod(), cmpdInput, GValueTimeMin001Def1);
    if (Differential) VelocityPin = TKValuePin::New(this, "Velocity", TKPinMethod(), cmpdInput, GValueRealDef1);
    PausePin = TKValuePin::New(this, "Pause", TKPinMethod(), cmpdInput, GValueBoolean);
    ReversePin = TKValuePin::New(this, "Reverse", TKPinMethod(), cmpdInput, GValueBoolean);
    ResetPin = TKValuePin::New(this, "Reset", TKPinMethod(), cmpdInput, GValueBang);
    PhasePin = TKValuePin::New(this, "Phase", TKPinMethod(), cmpdInput, GValueNormalized);
    const TKPinMethod evaluate = ZK_PIN_METHOD(this, TKBasicLFONode, Evaluate);
    OutputPin = TKValuePin::New(this, Differential ? "Position Out" : "Output", evaluate, cmpdOutput, GValueNormalized);
    if (Differential) {
        VelocityOutPin = TKValuePin::New(this, "Velocity Out", evaluate, cmpdOutput, GValueNormalized);
        PeriodOutPin = TKValuePin::New(this, "Period Out", evaluate, cmpdOutput, GValueNormalized);
    }
    CyclesPin = TKValuePin::New(this, "Cycles", evaluate, cmpdOutput, GValueIntegerMin0);
    PullOutputsEveryFrame();
}

void TKBasicLFONode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const double now = GClock->Time;
    const bool velocityBased = Differential && ModePin->GetValidOrd(0) == lfmVelocityBased;
    double* cycles = CyclesPin->WriteData();
    for (std::int32_t i = From; i <= To; ++i) {
        auto& s = static_cast<TKLFOState&>(*States.Get(i));
        const double sign = ReversePin->GetBoolean(i) ? -1 : 1;
        const double rate = velocityBased ? sign * SafeReciprocal(SafeReciprocal(VelocityPin->GetValue(i)))
                                          : sign * SafeReciprocal(PeriodPin->GetValue(i));
        // The time since the node was made runs at the node's own rate: at the
        // default of one cycle a second, a patch whose first frame came 0.6 s
        // after its load started a 16 s LFO 60% through its cycle.
        if (!s.Started) s.Rate = rate;
        s.Started = true;
        if (ResetPin->GetBoolean(i)) {
            // The differential node restarts at 0, without the phase offset.
            s.CyclePosition = Differential ? 0 : PhasePin->GetValue(i);
            cycles[i] = 0;
        } else {
            if (!PausePin->GetBoolean(i)) s.CyclePosition = (now - s.StartTime) * s.Rate + PhasePin->GetValue(i);
            const double wraps = std::floor(s.CyclePosition);
            cycles[i] += wraps;
            s.CyclePosition = FloorFraction(s.CyclePosition);
        }
        s.Rate = rate;
        s.Phase = PhasePin->GetValue(i);
        s.StartTime = now - (s.CyclePosition - s.Phase) / s.Rate;
        OutputPin->WriteData()[i] = s.CyclePosition;
        if (Differential) {
            VelocityOutPin->WriteData()[i] = s.Rate;
            PeriodOutPin->WriteData()[i] = SafeReciprocal(s.Rate);
        }
    }
    OutputsRangeUpdated(From, To);
}

}  // namespace zarn
