// MIDI input nodes: each listens to one input device of GMidiInputPorts while
// it is enabled and turns that device's messages into spreads. Controllers,
// notes, relative controllers, program changes and pitch bend are addressed
// by channel (and controller or note number), one slice per address; their
// messages are queued per slice when they arrive and read out one value per
// frame, so fast bursts are not lost. MIDI clock becomes a position in
// measures, MIDI time code a time in seconds. The fader box nodes
// (MidiOutputNodes.h) listen the same way.
//
// Everything runs on the GUI thread: messages arrive through the ports'
// posted calls, queues are filled when a message is handled and emptied by
// the evaluation of later frames.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/devices/MidiPorts.h"

namespace zarn {

// "Enabled" and "Midi Input Port" (listed last) and the subscription they
// drive, shared by every MIDI input node: while enabled, the node's handler
// listens to the event of the device the port names. A change takes effect
// in the next frame's prepare-graph phase.
class TKMidiSubscription {
public:
    // The order that lists the two pins after the node's own.
    static constexpr std::int32_t KListedLast = 100000;

    // Creates the two pins on Node; Handler receives the TKMidiEvent as sender.
    void CreatePins(TKNode* Node, const KMethod& Handler);
    // Per frame: updates the two pins; when slice 0 of either changed,
    // listens to the device now named (or to none) and updates the open
    // ports. A port outside the device list is logged once.
    void Update();
    // Stops listening (the node's destruction).
    void Release();

    TKDiffValuePin* EnabledPin = nullptr;
    TKEnumPin* PortPin = nullptr;

private:
    void Unsubscribe();

    TKNode* FNode = nullptr;
    KMethod FHandler;
    bool FSubscribed = false;
    std::int32_t FDeviceIndex = -1;
};

// Base of the channel nodes and the fader boxes.
class TKMidiInputDeviceNode : public TKNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "Devices"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMidiInputDeviceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;

    virtual void HandleMidiEvent(const TKMidiEvent&) {}
    virtual std::string GetMessageName() const { return "Abstract"; }
    virtual std::uint8_t GetStatusNibble() const { return 0; }

    // The pins of the five channel nodes, in creation order: "Channel",
    // "Buffer Length", "Enabled", "Midi Input Port", "Output", "On Data",
    // "Buffer Overflow".
    void CreateChannelPins();
    // "Buffer Length" slice 0 rounded, negative as 0.
    std::int32_t BufferLength() const;
    // Values (one, or a relative step and its 0) appended to a slice's queue:
    // it holds at most "Buffer Length" + 3 values, the last places taking
    // the new ones (a full queue has its newest ones overwritten).
    void Queue(std::int32_t Slice, std::initializer_list<double> Values);
    void Queue(std::int32_t Slice, double Value) { Queue(Slice, {Value}); }
    // Per slice: "Buffer Overflow" when the queue holds more than "Buffer
    // Length" + 2 values; the oldest value out to "Output" with "On Data" 1,
    // or "On Data" 0 and "Output" as it was.
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
    // The node's slice count for Count addresses (a product of 64 bits):
    // clamped to the largest count, and 0 when the queues of that many slices
    // do not fit in memory (the warnings say which); the queues follow it.
    // Every channel node computes its count here, before anything is
    // allocated for it.
    std::int32_t QueueSliceCount(std::int64_t Count);

    TKMidiSubscription Subscription;
    TKDiffValuePin* ChannelPin = nullptr;
    TKDiffValuePin* BufferLengthPin = nullptr;
    TKValuePin* OutputPin = nullptr;
    TKValuePin* OnDataPin = nullptr;
    TKValuePin* BufferOverflowPin = nullptr;
    std::vector<std::vector<double>> Queues;

    // The per-frame subscription step, and the device's event handler.
    void PrepareGraph(void* Sender, const TKVariant& Value);
    void Received(void* Sender, const TKVariant& Value);
};

// Nodes addressed by channel and a number (controller or note): one slice per
// (channel, number) pair, channels outer.
class TKMidi3byteInputNode : public TKMidiInputDeviceNode {
public:
    TKMidi3byteInputNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // Channel slices x number slices, or 0 when an input asks for none; the
    // map is rebuilt when either spread changed.
    std::int32_t CalcSliceCount() override;
    // Messages of the class's status nibble queue Data2 / 127.
    void HandleMidiEvent(const TKMidiEvent& Event) override;
    // The slice listening to (channel, number), or -1.
    std::int32_t SliceOf(std::int32_t Channel, std::int32_t Number) const {
        return FMap[static_cast<std::size_t>((Channel & 15) * 128 + (Number & 127))];
    }

    TKDiffValuePin* NumberPin = nullptr;

private:
    std::array<std::int32_t, 16 * 128> FMap{};
    bool FMapBuilt = false;
};

class TKMidiControllerInputNode : public TKMidi3byteInputNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "MidiController"; }
    using TKMidi3byteInputNode::TKMidi3byteInputNode;
    std::string GetMessageName() const override { return "Controller"; }
    std::uint8_t GetStatusNibble() const override { return 0xB0; }
};

class TKMidiNoteInputNode : public TKMidi3byteInputNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "MidiNote"; }
    using TKMidi3byteInputNode::TKMidi3byteInputNode;
    std::string GetMessageName() const override { return "Note"; }
    // Note on gives the velocity / 127 (velocity 0: 0), note off 0.
    void HandleMidiEvent(const TKMidiEvent& Event) override;
};

// For endless encoders: each message shows its step (Data2 - 64, not
// normalised) for one frame and 0 in the next.
class TKMidiControllerRelativeInputNode : public TKMidi3byteInputNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "MidiController"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    using TKMidi3byteInputNode::TKMidi3byteInputNode;
    std::string GetMessageName() const override { return "Controller"; }
    std::uint8_t GetStatusNibble() const override { return 0xB0; }
    void HandleMidiEvent(const TKMidiEvent& Event) override;
};

// Nodes addressed by channel alone: one slice per channel slice.
class TKMidi2byteInputNode : public TKMidiInputDeviceNode {
public:
    TKMidi2byteInputNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    std::int32_t CalcSliceCount() override;
    // The slice listening to Channel, or -1.
    std::int32_t SliceOf(std::int32_t Channel) const { return FMap[static_cast<std::size_t>(Channel & 15)]; }

private:
    std::array<std::int32_t, 16> FMap{};
    bool FMapBuilt = false;
};

// Queues the program number (0..127, not normalised).
class TKMidiProgramChangeInputNode : public TKMidi2byteInputNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "MidiProgram"; }
    using TKMidi2byteInputNode::TKMidi2byteInputNode;
    std::string GetMessageName() const override { return "Program"; }
    std::uint8_t GetStatusNibble() const override { return 0xC0; }
    void HandleMidiEvent(const TKMidiEvent& Event) override;
};

// Queues the 14-bit bend / 16384 (0.5 is the centre).
class TKMidiPitchbendInputNode : public TKMidi2byteInputNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "MidiBend"; }
    using TKMidi2byteInputNode::TKMidi2byteInputNode;
    std::string GetMessageName() const override { return "Bend"; }
    std::uint8_t GetStatusNibble() const override { return 0xE0; }
    void HandleMidiEvent(const TKMidiEvent& Event) override;
};

// Base of the nodes that read the device's system messages; one slice.
class TKMidiGlobalMessageInputNode : public TKNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "Devices"; }
    TKMidiGlobalMessageInputNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    virtual void HandleMidiEvent(const TKMidiEvent&) {}
    virtual void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) = 0;

    TKMidiSubscription Subscription;

    void PrepareGraph(void* Sender, const TKVariant& Value);
    void Received(void* Sender, const TKVariant& Value);
    // The output pins' evaluate method.
    TKPinMethod EvaluateMethod() { return ZK_PIN_METHOD(this, TKMidiGlobalMessageInputNode, CallEvaluate); }
    void CallEvaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) {
        Evaluate(Sender, From, To, Count);
    }
};

// MIDI clock: the song position pointer sets the position (in sixteenths),
// every timing clock moves it on by a sixth of a sixteenth, start counts the
// clocks anew. The position is shown in measures of "Beats per Measure"
// beats of "Beat Type".
class TKMidiClockInputNode : public TKMidiGlobalMessageInputNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "MidiClock"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMidiClockInputNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void HandleMidiEvent(const TKMidiEvent& Event) override;
    // A measure without beats (either input 0) is position 0 of measure 1.
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) override;

    TKValuePin* BeatsPerMeasurePin = nullptr;
    TKValuePin* BeatTypePin = nullptr;
    TKValuePin* PositionPin = nullptr;
    TKValuePin* MeasurePin = nullptr;
    double SongPosition = 0;
    std::uint32_t ClockCount = 0;
    double CurrentPosition = 0;
};

// MIDI time code from quarter frames and full-frame messages, in seconds.
class TKMidiTimeCodeInputNode : public TKMidiGlobalMessageInputNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "MidiTimeCode"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMidiTimeCodeInputNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void HandleMidiEvent(const TKMidiEvent& Event) override;
    void Evaluate(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count) override;

    TKValuePin* TimePin = nullptr;
    std::uint8_t Frames = 0;
    std::uint8_t Seconds = 0;
    std::uint8_t Minutes = 0;
    std::uint8_t Hours = 0;
    std::uint8_t FramesSeen = 0;
    double Rate = 25;
    double Time = 0;

private:
    void UpdateTime();
};

}  // namespace zarn
