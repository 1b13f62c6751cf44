// MidiShortOutput sends short MIDI messages built from its pins to one output
// device of GMidiOutputPorts; the device is open while at least one enabled
// output node uses it. The fader box nodes read two hardware fader
// controllers (a Peavey FaderMaster and a CM MotorMix) as MIDI input nodes
// and show their eight faders as values. All on the GUI thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/devices/MidiInputNodes.h"

namespace zarn {

// Base of the output nodes: "Enabled" and "Midi Output Port" (listed last)
// make the node a user of one output device.
class TKMidiOutputDeviceNode : public TKNode {
public:
    static std::string GetCategory(const TKNodeClass&) { return "Devices"; }
    TKMidiOutputDeviceNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // Releases the device as a disabling would.
    void Destroy() override;

    // Creates "Enabled" and "Midi Output Port".
    void CreateDevicePins();
    // Per frame: every input updated; a change of slice 0 of "Enabled" or
    // of the port moves the node's use to the device now named (or to none).
    virtual void PrepareGraph();
    virtual void SendSlice(std::int32_t Slice) = 0;

    TKDiffValuePin* EnabledPin = nullptr;
    TKEnumPin* PortPin = nullptr;
    bool Enabled = false;
    std::int32_t DeviceIndex = -1;

protected:
    void Frame(void*, const TKVariant&) { PrepareGraph(); }
    void Release();
};

class TKMidiShortOutputNode : public TKMidiOutputDeviceNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "MidiShortOutput"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMidiShortOutputNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // Then every slice whose "Do Send" is true is sent, in slice order.
    void PrepareGraph() override;
    // "Message", "Data1", "Data2" of the slice, each rounded, negative as 0,
    // its low 8 bits taken.
    void SendSlice(std::int32_t Slice) override;

    TKDiffValuePin* DoSendPin = nullptr;
    TKValuePin* MessagePin = nullptr;
    TKValuePin* Data1Pin = nullptr;
    TKValuePin* Data2Pin = nullptr;
};

// Base of the fader boxes: eight outputs "Fader0" .. "Fader7", one slice
// each, then "Enabled" and "Midi Input Port" (without those two a fader box
// could never listen to a device). The handler writes the faders.
class TKMidiFaderBoxNode : public TKMidiInputDeviceNode {
public:
    static constexpr std::int32_t KFaderCount = 8;
    static std::string GetNodeName(const TKNodeClass&) { return "FaderBox"; }
    TKMidiFaderBoxNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void SetFader(std::int32_t Index, double Value) { FaderPins[static_cast<std::size_t>(Index)]->SetValue(0, Value); }
    double GetFader(std::int32_t Index) const { return FaderPins[static_cast<std::size_t>(Index)]->GetValue(0); }

    std::array<TKValuePin*, KFaderCount> FaderPins{};

private:
    void EvaluateFaders(TKPin* Sender, std::int32_t From, std::int32_t To, std::int32_t Count);
};

// Controller 7 (channel volume) on channel c sets fader c mod 8 to
// Data2 / 120: 120 and above are full scale.
class TK8PortFaderMaster : public TKMidiFaderBoxNode {
public:
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TK8PortFaderMaster(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void HandleMidiEvent(const TKMidiEvent& Event) override;
};

// Faders as 14-bit values: controllers 0..7 carry a fader's high part,
// 32..39 its low part, which completes the value.
class TKCMMotorMixNode : public TKMidiFaderBoxNode {
public:
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKCMMotorMixNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void HandleMidiEvent(const TKMidiEvent& Event) override;

    std::array<std::int32_t, KFaderCount> High{};
};

}  // namespace zarn
