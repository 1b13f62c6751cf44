#include "nodes/animation/EnvelopeNodes.h"

#include <algorithm>

#include "core/types/PredefinedValueTypes.h"
#include "utils/MathUtils.h"

namespace zarn {

TKEnumSubType* GEnumBlinkStyle = nullptr;

// --- ADSR -----------------------------------------------------------------------------------------

void TKADSRNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKAnimationNode>(Self, Info,
                                       "Classic synthesizer envelope generator with attack time, decay time, "
                                       "sustain level and release time");
}

TKADSRNode::TKADSRNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKAnimationNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueBang);
    AttackPin = TKValuePin::New(this, "Attack Time", TKPinMethod(), cmpdInput, GValueTime);
    DecayPin = TKValuePin::New(this, "Decay Time", TKPinMethod(), cmpdInput, GValueTime);
    SustainPin = TKValuePin::New(this, "Sustain Level", TKPinMethod(), cmpdInput, GValueNormalizedDef1);
    ReleasePin = TKValuePin::New(this, "Release Time", TKPinMethod(), cmpdInput, GValueTime);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKADSRNode, Evaluate), cmpdOutput,
                                GValueNormalized);
    PullOutputsEveryFrame();
}

void TKADSRNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const double now = GClock->Time;
    double* out = OutputPin->WriteData();
    for (std::int32_t i = From; i <= To; ++i) {
        auto& s = static_cast<TKADSRState&>(*States.Get(i));
        const bool gate = InputPin->GetBoolean(i);
        const double sustain = SustainPin->GetValue(i);
        const double e = now - s.PhaseStart;
        double value;
        if (s.Phase == 0) {
            const double release = ReleasePin->GetValue(i);
            value = release == 0 ? 0 : Clamp(MapRange(e, sustain, 0, 0, release), 0, 1);
            // The trigger frame still shows the release value.
            if (gate) {
                s.Phase = 1;
                s.PhaseStart = now;
            }
        } else {
            const double attack = AttackPin->GetValue(i);
            const double decay = DecayPin->GetValue(i);
            value = InverseLerp(e, 0, attack);
            if (e > attack) {
                value = MapRange(e, 1, sustain, attack, attack + decay);
                if (e > attack + decay) {
                    value = sustain;
                    if (!gate) {
                        s.Phase = 0;
                        s.PhaseStart = now;
                    }
                }
            }
        }
        out[i] = value;
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

// --- Blinker --------------------------------------------------------------------------------------

bool BlinkPatternLit(TKBlinkStyle Style, bool On, double E) {
    switch (Style) {
        case clbmOn:
            return On;
        case clbmOff:
            return false;
        case clbmBlinkSlow:
            return On && FloorFraction(E) < 0.5;
        case clbmBlinkFast:
            return On && FloorFraction(E * 4) < 0.5;
        case clbmHot:
            return On && FloorFraction(E * 20) < 0.5;
        case clbmOkeyDokey:
            return On && !(E > 0.05 && E < 0.1) && !(E > 0.15 && E < 0.2);
        case clbmStandby:
            return On || FloorFraction(E * 0.1) < 0.02;
    }
    return false;
}

void TKBlinkerNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKAnimationNode>(
        Self, Info, "generates various classic blink patterns used in consumer electronics");
}

TKBlinkerNode::TKBlinkerNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKAnimationNode(Class, ParentPatch, NodeId) {
    InputPin = TKDiffValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueBooleanTrue);
    StylePin = TKEnumPin::New(this, "BlinkStyle", TKPinMethod(), cmpdInput, GEnumBlinkStyle);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKBlinkerNode, Evaluate), cmpdOutput,
                                GValueBoolean);
    PullOutputsEveryFrame();
}

void TKBlinkerNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const double now = GClock->Time;
    double* out = OutputPin->WriteData();
    for (std::int32_t i = From; i <= To; ++i) {
        auto& s = static_cast<TKBlinkerState&>(*States.Get(i));
        const bool on = InputPin->GetBoolean(i);
        if (on && InputPin->IsSliceChanged(i)) s.PatternStart = now;
        const std::int32_t style = StylePin->GetValidOrd(i);
        out[i] =
            BlinkPatternLit(static_cast<TKBlinkStyle>(std::clamp(style, 0, static_cast<int>(clbmStandby))),
                            on, now - s.PatternStart)
                ? 1
                : 0;
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

// --- Change, FrameCounter ---------------------------------------------------------------------------

void TKChangeNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKAnimationNode>(
        Self, Info,
        "outputs 1 when the input has changed in this frame. outputs 0 if the input was equal to the one in "
        "the last frame");
}

TKChangeNode::TKChangeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKAnimationNode(Class, ParentPatch, NodeId) {
    InputPin = TKDiffValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
    OnChangePin = EventPin(TKValuePin::New(this, "OnChange", ZK_PIN_METHOD(this, TKChangeNode, Evaluate), cmpdOutput,
                                  GValueReal));
}

std::int32_t TKChangeNode::CalcSliceCount() { return InputPin->RequestedSliceCount; }

void TKChangeNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    double* out = OnChangePin->WriteData();
    for (std::int32_t i = From; i <= To; ++i) out[i] = InputPin->IsSliceChanged(i) ? 1 : 0;
    OnChangePin->CallRangeUpdated(From, To, true);
}

void TKFrameCounterNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKAnimationNode>(Self, Info, "counts the frames if enabled");
}

TKFrameCounterNode::TKFrameCounterNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKAnimationNode(Class, ParentPatch, NodeId) {
    EnablePin = TKDiffValuePin::New(this, "Enable", TKPinMethod(), cmpdInput, GValueBoolean);
    ResetPin = TKDiffValuePin::New(this, "Reset", TKPinMethod(), cmpdInput, GValueBang);
    FrameCountPin = TKValuePin::New(this, "Frame Count", ZK_PIN_METHOD(this, TKFrameCounterNode, Evaluate),
                                    cmpdOutput, GValueIntegerMin0);
    PullOutputsEveryFrame();
}

void TKFrameCounterNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    double* count = FrameCountPin->WriteData();
    for (std::int32_t i = From; i <= To; ++i) {
        if (ResetPin->GetBoolean(i)) count[i] = 0;
        if (EnablePin->GetBoolean(i)) count[i] += 1;
    }
    FrameCountPin->CallRangeUpdated(From, To, true);
}

// --- Decay ------------------------------------------------------------------------------------------

void TKDecayNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKAnimationNode>(Self, Info, "follows the input value with a constant speed");
}

TKDecayNode::TKDecayNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKAnimationNode(Class, ParentPatch, NodeId) {
    InputPin = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueNormalized);
    AttackPin = TKValuePin::New(this, "Attack", TKPinMethod(), cmpdInput, GValueTime);
    DecayPin = TKValuePin::New(this, "Decay", TKPinMethod(), cmpdInput, GValueTime);
    OutputPin = TKValuePin::New(this, "Output", ZK_PIN_METHOD(this, TKDecayNode, Evaluate), cmpdOutput,
                                GValueNormalized);
    PullOutputsEveryFrame();
}

void TKDecayNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    // Times within the time sub-type's epsilon jump.
    constexpr double threshold = 1.1574074074074074e-08;
    const double dt = GClock->FrameDuration;
    double* out = OutputPin->WriteData();
    for (std::int32_t i = From; i <= To; ++i) {
        auto& s = static_cast<TKDecayState&>(*States.Get(i));
        const double x = InputPin->GetValue(i);
        if (s.Value < x) {
            const double attack = AttackPin->GetValue(i);
            s.Value = attack <= threshold ? x : std::min(x, s.Value + dt / attack);
        }
        if (s.Value > x) {
            const double decay = DecayPin->GetValue(i);
            s.Value = decay <= threshold ? x : std::max(x, s.Value - dt / decay);
        }
        out[i] = s.Value;
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

// --- FrameDifference, FrameVelocity ----------------------------------------------------------------

void TKDifferenceNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKAnimationNode>(
        Self, Info,
        "Calculates the difference between the current input value and the input value from the last frame");
}

void TKFrameVelocityNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKAnimationNode>(
        Self, Info,
        "Calculates the speed of the input change (dividing the frame difference by the elapsed time)");
}

TKDifferenceNode::TKDifferenceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                                   bool AVelocity)
    : TKAnimationNode(Class, ParentPatch, NodeId), Velocity(AVelocity) {
    InputPin = TKValuePin::New(this, Velocity ? "Position" : "Input", TKPinMethod(), cmpdInput, GValueReal);
    OutputPin = TKValuePin::New(this, Velocity ? "Velocity" : "Output",
                                ZK_PIN_METHOD(this, TKDifferenceNode, Evaluate), cmpdOutput, GValueReal);
    PullOutputsEveryFrame();
}

void TKDifferenceNode::Evaluate(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    const double dt = GClock->FrameDuration;
    double* out = OutputPin->WriteData();
    for (std::int32_t i = From; i <= To; ++i) {
        auto& s = static_cast<TKDifferenceState&>(*States.Get(i));
        const double x = InputPin->GetValue(i);
        // A frame of no duration (a stopped clock) divides by 0: an infinity or NaN.
        out[i] = Velocity ? (x - s.Previous) / dt : x - s.Previous;
        s.Previous = x;
    }
    OutputPin->CallRangeUpdated(From, To, true);
}

}  // namespace zarn
