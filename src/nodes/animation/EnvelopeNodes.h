// Small animation nodes that turn values or triggers into time-dependent
// values: ADSR (an envelope whose "Input" is the gate), Blinker (blink
// patterns), Decay (a follower with limited rise and fall speed), Change (a
// change detector), FrameCounter, FrameDifference and FrameVelocity. All but
// Change run every frame; times come from the frame clock.
#pragma once

#include <cstdint>
#include <string>

#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "core/runtime/Clock.h"
#include "nodes/animation/AnimationNode.h"

namespace zarn {

enum TKBlinkStyle : std::uint8_t {
    clbmOn, clbmOff, clbmBlinkSlow, clbmBlinkFast, clbmHot, clbmOkeyDokey, clbmStandby
};
// "BlinkStyle" (default "Hot"), registered locked by the animation unit.
extern TKEnumSubType* GEnumBlinkStyle;

class TKADSRState : public TKNodeState {
public:
    TKADSRState() : PhaseStart(GClock ? GClock->Time : 0) {}
    std::uint8_t Phase = 0;  // 0 releasing or idle, 1 attack, decay or sustain
    double PhaseStart;
};

class TKBlinkerState : public TKNodeState {
public:
    TKBlinkerState() : PatternStart(GClock ? GClock->Time : 0) {}
    double PatternStart;
};

class TKDecayState : public TKNodeState {
public:
    double Value = 0;
};

class TKDifferenceState : public TKNodeState {
public:
    double Previous = 0;
};

class TKADSRNode : public TKAnimationNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "ADSR"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKADSRState>(); }
    TKADSRNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKValuePin *InputPin, *AttackPin, *DecayPin, *SustainPin, *ReleasePin, *OutputPin;
};

class TKBlinkerNode : public TKAnimationNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Blinker"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKBlinkerState>(); }
    TKBlinkerNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKDiffValuePin* InputPin;
    TKEnumPin* StylePin;
    TKValuePin* OutputPin;
};

// Whether a blink pattern is lit E seconds after its start.
bool BlinkPatternLit(TKBlinkStyle Style, bool On, double E);

class TKChangeNode : public TKAnimationNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Change"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKChangeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // The count of "Input".
    std::int32_t CalcSliceCount() override;
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKDiffValuePin* InputPin;
    TKValuePin* OnChangePin;
};

class TKFrameCounterNode : public TKAnimationNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FrameCounter"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKFrameCounterNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKDiffValuePin* EnablePin;
    TKDiffValuePin* ResetPin;
    TKValuePin* FrameCountPin;
};

class TKDecayNode : public TKAnimationNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Decay"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKDecayState>(); }
    TKDecayNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKValuePin *InputPin, *AttackPin, *DecayPin, *OutputPin;
};

// FrameDifference: "Input" minus its value in the previous frame; FrameVelocity:
// the same divided by the frame duration.
class TKDifferenceNode : public TKAnimationNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FrameDifference"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKDifferenceState>(); }
    TKDifferenceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, bool AVelocity = false);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    bool Velocity;
    TKValuePin* InputPin;
    TKValuePin* OutputPin;
};

class TKFrameVelocityNode : public TKDifferenceNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FrameVelocity"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKFrameVelocityNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKDifferenceNode(Class, ParentPatch, NodeId, true) {}
};

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TKBlinkStyle, "clbmOn", "clbmOff", "clbmBlinkSlow", "clbmBlinkFast", "clbmHot", "clbmOkeyDokey",
              "clbmStandby");
