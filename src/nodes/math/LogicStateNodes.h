// The nodes that remember something from frame to frame (category
// "Animation"): FlipFlop, MultiFlipFlop, MonoFlop, Counter, S+H, Toggle,
// MultiToggle, Hysteresis, TogEdge, Stopwatch, and S+H (Color).
//
// They derive from TKLogicNode, which pulls every output in each frame's
// prepare-graph phase, so their states follow every frame whether or not
// anything reads them. Inputs are levels: a bang that stays at 1 acts in
// every frame it is 1. Times come from the frame clock.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/ColorPin.h"
#include "core/pins/DynamicPinGroup.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"

namespace zarn {

enum TKCounterMode : std::uint8_t { cmcmWrap, cmcmUnlimited, cmcmClamp };

// "CounterMode", published by InitLogicStateNodes.
extern TKEnumSubType* GEnumCounterMode;

class TKLogicNode : public TKNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "Animation"; }
    TKLogicNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // Every output pulled (the node evaluates at most once a frame), then the
    // first frame is over. Installed as the prepare-graph handler.
    void EvaluateEveryFrame(void* Sender, const TKVariant& Value);

    bool IsFirstFrame = true;

protected:
    // Subclass constructors call it after creating their pins.
    void EvaluateInEveryFrame();
};

struct TKBoolState : TKNodeState {
    bool State = false;
};
struct TKMonoFlopState : TKNodeState {
    TKMonoFlopState();
    bool Active = false;
    double StartTime;
};
struct TKMultiToggleState : TKNodeState {
    std::int32_t Index = 0;
};
struct TKCounterState : TKNodeState {
    double Value = 0;
};
struct TKTimerState : TKNodeState {
    TKTimerState();
    double StartTime;
    double Accumulated = 0;
    bool WasRunning = false;
};

class TKFlipFlopNode : public TKLogicNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FlipFlop"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKBoolState>(); }
    TKFlipFlopNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    virtual void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKDiffValuePin *SetPin, *ResetPin;
    TKValuePin *OutputPin, *InverseOutputPin;
};

class TKToggleNode : public TKLogicNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Toggle"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKBoolState>(); }
    TKToggleNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    virtual void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKValuePin *InputPin, *ResetPin, *OutputPin, *InverseOutputPin;
};

class TKMonoFlopNode : public TKLogicNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "MonoFlop"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKMonoFlopState>(); }
    TKMonoFlopNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    virtual void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKDiffValuePin *SetPin, *ResetPin;
    TKValuePin *TimePin, *RetriggerablePin, *OutputPin, *InverseOutputPin;
};

// One of n outputs is 1; each input bang moves it on (or back with Inverse).
class TKMultiToggleNode : public TKLogicNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "MultiToggle"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static const TKStateClass& GetStateClass(const TKNodeClass&) {
        return StateClassOf<TKMultiToggleState>();
    }
    TKMultiToggleNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    virtual void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKDiffValuePin* InputPin;
    TKValuePin* InversePin;
    TKDynamicPinGroup* OutputGroup = nullptr;
};

// Up Edge / Down Edge: 1 for the one frame after the input's truth changed.
class TKTogEdgeNode : public TKLogicNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "TogEdge"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKTogEdgeNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    virtual void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKDiffValuePin* InputPin;
    TKValuePin *UpEdgePin, *DownEdgePin;
};

class TKCounterNode : public TKLogicNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Counter"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKCounterState>(); }
    TKCounterNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    virtual void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKDiffValuePin *UpPin, *DownPin, *ResetPin;
    TKValuePin *MinimumPin, *MaximumPin, *IncrementPin, *DefaultPin;
    TKEnumPin* ModePin;
    TKValuePin *OutputPin, *UnderflowPin, *OverflowPin;
};

// One counting step: Value moved by Up/Down, bounded by the mode; the flags
// report leaving the range.
struct TKCounterStep {
    double Value;
    bool Underflow;
    bool Overflow;
};
TKCounterStep CountStep(double Value, bool Up, bool Down, bool Reset, double Min, double Max,
                        double Increment, double Default, std::int32_t Mode);

class TKHysteresisNode1 : public TKLogicNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Hysteresis"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKBoolState>(); }
    TKHysteresisNode1(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    virtual void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKValuePin *InputPin, *LowLevelPin, *HighLevelPin, *OutputPin, *InverseOutputPin, *InitializePin,
        *InitializeValuePin;
};

class TKTimerNode : public TKLogicNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Stopwatch"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKTimerState>(); }
    TKTimerNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    virtual void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    TKDiffValuePin *RunPin, *ResetPin;
    TKValuePin* OutputPin;
};

// Output := the index of the first "Set k" that is true; kept when none is.
class TKMultiFlipFlopNode : public TKLogicNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "MultiFlipFlop"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMultiFlipFlopNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    virtual void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    // "Set 0", "Set 1", ...: named by their 0-based index.
    void NameSetPin(TKDynamicPinGroup* Sender, TKPin* Pin, const std::string& BaseName, std::int32_t Index);
    TKDynamicPinGroup* SetGroup = nullptr;
    TKValuePin* OutputPin;
};

// Sample and hold. The node's slice count follows "Set": without Set slices
// it keeps the count of its first frame; one Set slice freezes the whole
// output, count included, while it is 0; more slices sample per slice.
class TKSampleAndHoldBase : public TKLogicNode {
public:
    TKSampleAndHoldBase(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    void EvaluateOutput(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    virtual void CopySlice(std::int32_t Slice) = 0;

    TKPin *InputPinBase = nullptr, *OutputPinBase = nullptr;
    TKValuePin* SetPin = nullptr;
    std::int32_t HeldSliceCount = 1;
};

class TKSampleAndHoldNode : public TKSampleAndHoldBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "S+H"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKSampleAndHoldNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CopySlice(std::int32_t Slice) override { OutputPin->SetValue(Slice, InputPin->GetValue(Slice)); }
    TKValuePin *InputPin, *OutputPin;
};

class TKColorSampleAndHoldNode : public TKSampleAndHoldBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "S+H"; }
    static std::string GetCategory(const TKNodeClass&) { return "Color"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKColorSampleAndHoldNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void CopySlice(std::int32_t Slice) override { OutputPin->SetColor(Slice, InputPin->GetColor(Slice)); }
    TKColorPin *InputPin, *OutputPin;
};

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TKCounterMode, "cmcmWrap", "cmcmUnlimited", "cmcmClamp");
