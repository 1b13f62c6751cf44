// Nodes that hand values on in time: FrameDelay (Animation) and FrameDelay
// (String) output what their inputs carried one frame earlier and close
// feedback loops (their outputs do not depend on their inputs within a frame);
// Delay (Animation) outputs its input as it was a given time ago, from a ring
// of the last 1024 frames; Sequencer (Animation) records a value while
// "Record" is on and then plays the recording back in a loop. All run every
// frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/pins/DynamicPinGroup.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/animation/AnimationNode.h"

namespace zarn {

enum TKDelayInterpolationMode : std::uint8_t { cmdimPoint, cmdimLinear };
// "DelayInterpolationMode" (default "Linear"), registered locked by the animation unit.
extern TKEnumSubType* GEnumDelayInterpolationMode;

// --- FrameDelay -----------------------------------------------------------------------------------

// "Count" pairs of "Input n" and "Output n": what input n carried in one frame
// is on output n in the next, with the same slice count. The values are taken
// in the prepare-graph phase and handed over in the reset phase at the end of
// the frame.
class TKBasicFrameDelayNode : public TKAnimationNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FrameDelay"; }
    TKBasicFrameDelayNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    // Always 1: the outputs carry their own counts.
    std::int32_t CalcSliceCount() override { return 1; }
    bool DependsOn(TKPin* Input, TKPin* Output) override;
    void ResetCache(void* Sender, const TKVariant& Value) override;
    // Both groups get Count pins; the buffers follow.
    void SetDelayCount(std::int32_t Count);

    TKValuePin* CountPin;
    TKDynamicPinGroup* InputGroup = nullptr;
    TKDynamicPinGroup* OutputGroup = nullptr;
    std::int32_t DelayCount = 0;

protected:
    // The group templates (made by the subclass, before CreateGroups).
    void CreateGroups(TKPin* InputTemplate, TKPin* OutputTemplate);
    // Copies input K's values into buffer K; hands buffer K to output K.
    virtual void Capture(std::int32_t K) = 0;
    virtual void HandOver(std::int32_t K) = 0;
    virtual void ResizeBuffers(std::int32_t Count) = 0;
    // Whether pair K's input, its copy of Count slices of ItemBytes each and
    // its output fit together (else logged).
    bool BufferFits(std::int32_t K, std::int32_t Count, std::size_t ItemBytes);

private:
    void Frame(void* Sender, const TKVariant& Value);
    void CountChanged(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
};

class TKFrameDelayNode : public TKBasicFrameDelayNode {
public:
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKFrameDelayNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

protected:
    void Capture(std::int32_t K) override;
    void HandOver(std::int32_t K) override;
    void ResizeBuffers(std::int32_t Count) override {
        FBuffers.resize(static_cast<std::size_t>(Count), TKValueArray{0.0});
    }

private:
    std::vector<TKValueArray> FBuffers;
};

class TKStringFrameDelayNode : public TKBasicFrameDelayNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "String"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKStringFrameDelayNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

protected:
    void Capture(std::int32_t K) override;
    void HandOver(std::int32_t K) override;
    void ResizeBuffers(std::int32_t Count) override {
        FBuffers.resize(static_cast<std::size_t>(Count), TKTexts(1));
    }

private:
    using TKTexts = decltype(TKStringPin::Strings);  // held as a pin holds them
    std::vector<TKTexts> FBuffers;
};

// --- Delay ----------------------------------------------------------------------------------------

// The samples of the last 1024 frames of one slice, as (time, value) pairs.
class TKDelayLine {
public:
    static constexpr std::int32_t KCapacity = 1024;
    struct TKSample {
        double Time;
        double Value;
    };
    // The first call allocates the ring and fills it with (Now, ResetValue).
    void EnsureRing(double Now);
    void Insert(double Now, double Value);
    // The value at time T: the oldest sample before the ring, the latest after
    // it, else the sample before T (Point) or the line between the two around T.
    double Read(double T, TKDelayInterpolationMode Mode);

    std::vector<TKSample> Samples;
    std::int32_t WritePos = 0;  // the next slot, which holds the oldest sample
    std::int32_t Latest = 0;
    std::int32_t ReadPos = 0;
    std::int32_t Steps = 0;  // slots the last search moved
    double ResetValue = 0;
};

class TKDelayState : public TKNodeState {
public:
    // The ring a slice's line holds from its first frame on (see
    // TKStateClass): the 1024 frames of (time, value) it must keep, which is
    // what a slice needs.
    static constexpr std::size_t KSliceBytes = TKDelayLine::KCapacity * sizeof(TKDelayLine::TKSample);
    TKDelayLine Line;
};

class TKDelayNode : public TKAnimationNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Delay"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKDelayState>(); }
    TKDelayNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin *InputPin, *TimePin, *InsertPin;
    TKEnumPin* ModePin;
    TKValuePin *ResetPin, *ResetValuePin, *OutputPin;
    TKStringPin* DebugPin;
};

// --- Sequencer ------------------------------------------------------------------------------------

// Records (time, value) pairs and plays them back in a loop.
class TKSimpleSequencer {
public:
    static constexpr std::int32_t KCapacity = 1000;
    enum TKState : std::uint8_t { ssEmpty, ssRecorded, ssPlaying, ssRecording };
    struct TKSample {
        double Time;
        double Value;
    };
    void SetRecording(bool On, double Now);
    void Play(double Now);
    // Value := X; while recording, the sample (Now - StartTime, X).
    void Push(double X, double Now);
    // The playback position at Now; true when a new sample was passed (its value in Value).
    bool Playback(double Now);

    std::vector<TKSample> Samples;  // capacity 1000, allocated on the first recording
    std::int32_t Count = 0;
    std::uint8_t State = ssEmpty;
    double StartTime = 0;
    double Length = 0;
    double Value = 0;
    double PlayTime = 0;
    std::int32_t PlayIndex = 0;
    std::int32_t LastIndex = -1;
    bool DiscardShort = true;  // a recording shorter than 0.2 s is dropped
};

class TKPellmarSequencerState : public TKNodeState {
public:
    // The samples of a recording (see TKStateClass).
    static constexpr std::size_t KSliceBytes = TKSimpleSequencer::KCapacity * sizeof(TKSimpleSequencer::TKSample);
    TKSimpleSequencer Sequencer;
};

class TKPellmarSequencerNode : public TKAnimationNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "PellmarSeq"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    static const TKStateClass& GetStateClass(const TKNodeClass&) { return StateClassOf<TKPellmarSequencerState>(); }
    TKPellmarSequencerNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    TKDiffValuePin* InputPin;
    TKDiffValuePin* RecordPin;
    TKValuePin* OutputPin;
    TKValuePin* RunningPin;

private:
    void Frame(void* Sender, const TKVariant& Value);
};

}  // namespace zarn

ZK_ENUM_NAMES(zarn::TKDelayInterpolationMode, "cmdimPoint", "cmdimLinear");
