// A headless core with the MIDI ports on the fake MIDI layer (two inputs, two
// outputs) and the MIDI nodes registered. Frames are stepped; the pins a
// test reads are pulled inside every frame, as a consumer in a patch would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../../core/NodeFixture.h"
#include "core/runtime/MainThreadPost.h"
#include "core/startup/StartupLog.h"
#include "nodes/devices/MidiInputNodes.h"
#include "nodes/devices/MidiOutputNodes.h"
#include "nodes/devices/MidiPorts.h"
#include "nodes/devices/Register.h"
#include "platform/os/FakeMidiBackend.h"

namespace zarn::test {

using TKMidiBytes = midi::TKFakeMidiBackend::TKBytes;

class MidiNodeTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        CreateStartupLog(false);
        MakeBackend({"Keys In", "Pads In"}, {"Synth Out", "Lights Out"});
        InitSystemEnums();
        InitMidiPorts();
        InitDeviceNodes();
        GMainloop->OnPrepareGraph.Subscribe(ZK_METHOD(this, MidiNodeTest, PullAll));
    }
    void TearDown() override {
        GMainloop->OnPrepareGraph.Unsubscribe(ZK_METHOD(this, MidiNodeTest, PullAll));
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        DrainPosted();
        DestroyNodeFactory();
        FinalizeDeviceNodes();
        FinalizeMidiPorts();
        midi::SetMidiBackend(nullptr);
        DestroyStartupLog();
        NodeTest::TearDown();
    }
    // The fake layer in use from now on (the ports are listed again).
    void MakeBackend(std::vector<std::string> Inputs, std::vector<std::string> Outputs) {
        FinalizeMidiPorts();
        Backend = std::make_unique<midi::TKFakeMidiBackend>(std::move(Inputs), std::move(Outputs));
        midi::SetMidiBackend(Backend.get());
    }
    // A node of class T whose outputs are pulled in every frame.
    template <typename T>
    T* AddMidi() {
        T* node = Add<T>(nullptr, ++FNextId);
        for (std::int32_t i = 0; i < node->Outputs.Count(); ++i) FPulled.push_back(node->Outputs.Get(i));
        return node;
    }
    // Frees a node made with AddMidi before the test ends.
    void RemoveMidi(TKNode* Node) {
        std::erase_if(FPulled, [Node](TKPin* Pin) { return Pin->GetOwner() == Node; });
        Remove(Node);
    }
    void PullAll(void*, const TKVariant&) {
        for (TKPin* pin : FPulled) pin->Update(true);
    }
    static void SetValues(TKBasicValuePin* Pin, const std::vector<double>& Values) {
        Pin->ForceSliceCount(static_cast<std::int32_t>(Values.size()));
        for (std::size_t i = 0; i < Values.size(); ++i) Pin->SetValueNotify(static_cast<std::int32_t>(i), Values[i]);
    }
    // Enabled on input or output Port; the change takes effect in this frame.
    static void Listen(TKMidiSubscription& Subscription, std::int32_t Port = 0, bool Enabled = true) {
        Subscription.PortPin->SetOrdNotify(0, Port);
        Subscription.EnabledPin->SetValueNotify(0, Enabled ? 1 : 0);
    }
    // Messages from the fake's own thread, then a frame (which hands them to the nodes).
    void Receive(const std::vector<TKMidiBytes>& Messages, std::int32_t Port = 0) {
        Backend->InjectFromThread(Port, Messages);
        Frame();
    }
    static std::vector<double> Slices(TKBasicValuePin* Pin) {
        std::vector<double> values;
        for (std::int32_t i = 0; i < Pin->SliceCount; ++i) values.push_back(Pin->GetValue(i));
        return values;
    }
    // The start-up log's lines without their time of day.
    static std::vector<std::string> StartupLines() {
        std::vector<std::string> lines;
        for (const std::string& line : GStartupLog->GetLines()) lines.push_back(line.substr(line.find("] ") + 2));
        return lines;
    }

    std::unique_ptr<midi::TKFakeMidiBackend> Backend;
    std::vector<TKPin*> FPulled;
    std::int32_t FNextId = 0;
};

}  // namespace zarn::test
