#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <RtMidi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "MidiFixture.h"
#include "../../support/Patience.h"

namespace zarn::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Records what device 0's event hands over while it listens.
struct TKMidiEventRecorder {
    TKMidiEventRecorder() {
        GMidiInputPorts->GetEvent(0)->Subscribe(Method());
        GMidiInputPorts->UpdateOpenPorts();
    }
    // Stops listening.
    void Detach() {
        if (!GMidiInputPorts || !Attached) return;
        GMidiInputPorts->GetEvent(0)->Unsubscribe(Method());
        GMidiInputPorts->UpdateOpenPorts();
        Attached = false;
    }
    ~TKMidiEventRecorder() { Detach(); }
    void Handle(void* Sender, const TKVariant&) { Events.push_back(*static_cast<const TKMidiEvent*>(Sender)); }
    KMethod Method() { return ZK_METHOD(this, TKMidiEventRecorder, Handle); }
    std::vector<TKMidiEvent> Events;
    bool Attached = true;
};

class MidiPortsTest : public MidiNodeTest {};

TEST(MidiShortMessageLengthTest, StatusBytesGiveTheirMessagesLength) {
    struct Case {
        std::uint8_t Status;
        std::size_t Length;
    };
    const Case cases[] = {{0x80, 3}, {0x9F, 3}, {0xA0, 3}, {0xB5, 3}, {0xC5, 2}, {0xD0, 2}, {0xE0, 3},
                          {0xF0, 0}, {0xF1, 2}, {0xF2, 3}, {0xF3, 2}, {0xF6, 1}, {0xF7, 0}, {0xF8, 1},
                          {0xFA, 1}, {0xFF, 1}, {0x00, 0}, {0x7F, 0}};
    for (const Case& c : cases) EXPECT_EQ(midi::ShortMessageLength(c.Status), c.Length) << int(c.Status);
}

TEST(MidiAlsaPortNameTest, TheClientAndPortNumbersAreLeftOut) {
    struct Case {
        const char* RtMidi;
        const char* Name;
    };
    const Case cases[] = {
        {"Midi Through:Midi Through Port-0 14:0", "Midi Through:Midi Through Port-0"},
        {"nanoKONTROL2:nanoKONTROL2 MIDI 1 128:0", "nanoKONTROL2:nanoKONTROL2 MIDI 1"},
        {"Synth 24:7", "Synth"},
        {"Synth 24:", "Synth 24:"},
        {"Synth :7", "Synth :7"},
        {"Synth24:7", "Synth24:7"},
        {"14:0", "14:0"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(midi::AlsaPortName(c.RtMidi), c.Name) << c.RtMidi;
}

TEST_F(MidiPortsTest, StartUpListsThePortsInTheLogAndTheEnumerations) {
    // Names as comma text: those with a blank are quoted.
    const std::vector<std::string> lines = StartupLines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 1, lines.begin() + 5),
                ElementsAre("enumerating Midi Input Ports...", "found Midi Input Ports: |Keys In|,|Pads In|",
                            "enumerating Midi Output Ports...", "found Midi Output Ports: |Synth Out|,|Lights Out|"));
    EXPECT_THAT(lines, ::testing::Contains("adding: MidiController (Devices)"))
        << "the ports are listed before the nodes register";
    ASSERT_EQ(GEnumMidiInputPorts->Count(), 2);
    EXPECT_EQ(GEnumMidiInputPorts->GetEntryName(1), "Pads In");
    EXPECT_EQ(GEnumMidiOutputPorts->GetEntryName(0), "Synth Out");
    EXPECT_EQ(AllEnums()->FindEnum("MidiInputPorts"), GEnumMidiInputPorts);
    EXPECT_EQ(GMidiInputPorts->Count, 2);
    EXPECT_EQ(GMidiOutputPorts->Count, 2);

    // A port saved under a name this machine does not have takes the first entry.
    auto* node = AddMidi<TKMidiNoteInputNode>();
    node->Subscription.PortPin->SetSliceFromText(0, "USB Audio Device");
    EXPECT_EQ(node->Subscription.PortPin->GetValidOrd(0), 0);
    node->Subscription.PortPin->SetSliceFromText(0, "Pads In");
    EXPECT_EQ(node->Subscription.PortPin->GetValidOrd(0), 1);
}

TEST_F(MidiPortsTest, AMachineWithoutDevicesHasEmptyListsAndNodesDoNothing) {
    MakeBackend({}, {});
    DestroyStartupLog();
    CreateStartupLog(false);
    InitMidiPorts();
    EXPECT_THAT(StartupLines(), ElementsAre("everything you know is wrong", "enumerating Midi Input Ports...",
                                            "found Midi Input Ports: ",
                                            "enumerating Midi Output Ports...", "found Midi Output Ports: "));
    EXPECT_EQ(GEnumMidiInputPorts->Count(), 0);
    auto* in = AddMidi<TKMidiControllerInputNode>();
    auto* out = AddMidi<TKMidiShortOutputNode>();
    Listen(in->Subscription);
    out->EnabledPin->SetValueNotify(0, 1);
    out->DoSendPin->SetValueNotify(0, 1);
    Frame();
    Frame();
    EXPECT_TRUE(FLog->HasPrefix(cmlWarning, "there is no Midi Input Port"));
    EXPECT_TRUE(FLog->HasPrefix(cmlWarning, "there is no Midi Output Port"));
    std::size_t warnings = 0;
    for (const auto& e : FLog->Entries) warnings += e.first == cmlWarning;
    EXPECT_EQ(warnings, 2u) << "once per node, not every frame";
}

TEST_F(MidiPortsTest, APortThatCannotBeSetUpIsReportedAndNeverOpened) {
    MakeBackend({"Good In", "Broken In"}, {"Broken Out"});
    Backend->FailSetup(true, 1);
    Backend->FailSetup(false, 0);
    DestroyStartupLog();
    CreateStartupLog(false);
    InitMidiPorts();
    const std::vector<std::string> lines = StartupLines();
    EXPECT_THAT(lines, ::testing::Contains(
                           "EKMidiInputError: Midi Input Port \"Broken In\" could not be created because of the "
                           "following reason: the fake port refuses to be set up"));
    EXPECT_THAT(lines, ::testing::Contains(HasSubstr("EKMidiOutputError: Midi Output Port \"Broken Out\"")));
    EXPECT_EQ(GEnumMidiInputPorts->Count(), 2) << "the entry stays";
    EXPECT_TRUE(GMidiInputPorts->GetPort(1)->Failed);

    auto* node = AddMidi<TKMidiControllerInputNode>();
    Listen(node->Subscription, 1);
    Frame();
    EXPECT_EQ(Backend->InputOpenCount(1), 0);
    auto* out = AddMidi<TKMidiShortOutputNode>();
    out->EnabledPin->SetValueNotify(0, 1);
    Frame();
    EXPECT_EQ(Backend->OutputOpenCount(0), 0);
}

TEST_F(MidiPortsTest, APortThatWillNotOpenIsLoggedAndTriedAgainOnTheNextChange) {
    Backend->RefuseOpen(true, 0);
    Backend->RefuseOpen(false, 0);
    auto* in = AddMidi<TKMidiControllerInputNode>();
    auto* out = AddMidi<TKMidiShortOutputNode>();
    Listen(in->Subscription);
    out->EnabledPin->SetValueNotify(0, 1);
    Frame();
    auto logged = [&](const std::string& Text) {
        for (const auto& e : FLog->Entries)
            if (e.second.find(Text) != std::string::npos) return true;
        return false;
    };
    EXPECT_TRUE(logged("the fake input refuses to open"));
    EXPECT_TRUE(logged("the fake output refuses to open"));
    EXPECT_FALSE(Backend->InputIsOpen(0));
    EXPECT_FALSE(Backend->OutputIsOpen(0));
    Frame();  // the frames go on

    Backend->RefuseOpen(true, 0, false);
    Backend->RefuseOpen(false, 0, false);
    Listen(in->Subscription, 0, false);
    out->EnabledPin->SetValueNotify(0, 0);
    Frame();
    Listen(in->Subscription);
    out->EnabledPin->SetValueNotify(0, 1);
    Frame();
    EXPECT_TRUE(Backend->InputIsOpen(0));
    EXPECT_TRUE(Backend->OutputIsOpen(0));
}

TEST_F(MidiPortsTest, AnInputIsOpenOnceWhileAnyNodeListens) {
    auto* a = AddMidi<TKMidiControllerInputNode>();
    auto* b = AddMidi<TKMidiNoteInputNode>();
    Listen(a->Subscription);
    Listen(b->Subscription);
    Frame();
    EXPECT_TRUE(Backend->InputIsOpen(0));
    EXPECT_EQ(Backend->InputOpenCount(0), 1);
    Listen(a->Subscription, 0, false);
    Frame();
    EXPECT_TRUE(Backend->InputIsOpen(0)) << "the note node still listens";
    RemoveMidi(b);
    EXPECT_FALSE(Backend->InputIsOpen(0)) << "destroying the last listener closes it";
    Listen(a->Subscription, 0, true);
    Frame();
    EXPECT_EQ(Backend->InputOpenCount(0), 2);
}

TEST_F(MidiPortsTest, AThousandMessagesFromAnotherThreadArriveInOrder) {
    TKMidiEventRecorder recorder;
    std::vector<TKMidiBytes> messages;
    for (int i = 0; i < 1000; ++i)
        messages.push_back({static_cast<std::uint8_t>(0xB0 | (i % 16)), static_cast<std::uint8_t>(i / 16 % 128),
                            static_cast<std::uint8_t>(i % 128)});
    messages.push_back({0xFE});  // active sensing is left out
    messages.push_back({0xF0, 0x7E, 0x01, 0xF7});
    // The hand-over is one posted call per message: nothing reaches the
    // listener on the layer's thread.
    EXPECT_EQ(Backend->InjectFromThread(0, messages), messages.size());
    EXPECT_TRUE(recorder.Events.empty());
    EXPECT_EQ(PostedCount(), 1001u);
    DrainPosted();
    ASSERT_EQ(recorder.Events.size(), 1001u);
    for (int i = 0; i < 1000; ++i) {
        const TKMidiEvent& ev = recorder.Events[static_cast<std::size_t>(i)];
        ASSERT_EQ(ev.MidiMessage, messages[static_cast<std::size_t>(i)][0]) << i;
        ASSERT_EQ(ev.Data1, messages[static_cast<std::size_t>(i)][1]) << i;
        ASSERT_EQ(ev.Data2, messages[static_cast<std::size_t>(i)][2]) << i;
    }
    const TKMidiEvent& sysex = recorder.Events.back();
    EXPECT_EQ(sysex.MidiMessage, 0xF0);
    EXPECT_EQ(sysex.SysexLength, 4);
    EXPECT_THAT(sysex.Sysex, ElementsAre(0xF0, 0x7E, 0x01, 0xF7));
}

TEST_F(MidiPortsTest, AFullBufferDropsTheMessageAndWarns) {
    TKMidiEventRecorder recorder;
    std::vector<TKMidiBytes> messages(TKMidiInputPort::KFifoCapacity + 2, TKMidiBytes{0xB0, 1, 2});
    messages.back() = {0xB0, 1, 3};
    Backend->InjectFromThread(0, messages);
    EXPECT_EQ(GMidiInputPorts->GetPort(0)->Buffered(), TKMidiInputPort::KFifoCapacity);
    DrainPosted();
    const auto warnings = [&] {
        return std::count_if(FLog->Entries.begin(), FLog->Entries.end(), [](const auto& Entry) {
            return Entry.first == cmlWarning && Entry.second == "Midi Input Buffer Overflow";
        });
    };
    // Once for the burst, not once a lost message (each posted a call of
    // its own, without bound, while a device kept the buffer full).
    EXPECT_EQ(warnings(), 1);
    ASSERT_EQ(recorder.Events.size(), TKMidiInputPort::KFifoCapacity);
    EXPECT_EQ(recorder.Events.back().Data2, 2) << "the messages beyond the buffer are lost";
    // The buffer was emptied: the next burst is told again.
    Backend->InjectFromThread(0, messages);
    DrainPosted();
    EXPECT_EQ(warnings(), 2);
}

TEST_F(MidiPortsTest, CallsPostedForPortsThatAreGoneDoNothing) {
    TKMidiEventRecorder recorder;
    Backend->InjectFromThread(0, {{0x90, 60, 1}});
    recorder.Detach();
    FinalizeMidiPorts();
    InitMidiPorts();
    EXPECT_EQ(DrainPosted(), 1u);
    EXPECT_TRUE(recorder.Events.empty());
}

// Where the ALSA sequencer is missing (containers, CI) the program's backend
// lists nothing and says why; where it exists, one message goes out through a
// virtual port of our own and comes back through the backend's input.
TEST(MidiAlsaTest, TheSequencerBackendFailsCleanlyOrRoundTrips) {
    std::unique_ptr<midi::IKMidiBackend> backend = midi::CreateRtMidiBackend("zarn test");
    const std::vector<std::string> inputs = backend->InputNames();
    if (::access("/dev/snd/seq", F_OK) != 0) {
        EXPECT_TRUE(inputs.empty());
        EXPECT_TRUE(backend->OutputNames().empty());
        EXPECT_THAT(backend->Problem(), HasSubstr("/dev/snd/seq"));
        EXPECT_THROW(backend->CreateInput(0), midi::EKMidiInputError);
        EXPECT_THROW(backend->CreateOutput(0), midi::EKMidiOutputError);
        GTEST_SKIP() << "no ALSA sequencer here: " << backend->Problem();
    }
    RtMidiOut virtualOut(RtMidi::LINUX_ALSA, "zarn loop");
    virtualOut.openVirtualPort("zarn loop out");
    std::int32_t index = -1;
    const std::vector<std::string> names = backend->InputNames();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i].find("zarn loop out") != std::string::npos) index = static_cast<std::int32_t>(i);
    ASSERT_GE(index, 0) << "the virtual port is listed";
    struct TKSink {
        std::atomic<int> Count{0};
        std::vector<std::uint8_t> Bytes;
    } sink;
    std::unique_ptr<midi::IKMidiInput> input = backend->CreateInput(index);
    input->Open(
        [](void* User, const std::uint8_t* Bytes, std::size_t Length, std::uint32_t) {
            auto* s = static_cast<TKSink*>(User);
            if (s->Count.load() == 0) s->Bytes.assign(Bytes, Bytes + Length);
            ++s->Count;
        },
        &sink);
    const std::uint8_t note[3] = {0x90, 60, 100};
    virtualOut.sendMessage(note, 3);
    // The sequencer delivers on its own thread.
    const auto limit = std::chrono::steady_clock::now() + test::KTestPatience;
    while (sink.Count.load() == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    input->Close();
    ASSERT_GE(sink.Count.load(), 1);
    EXPECT_THAT(sink.Bytes, ElementsAre(0x90, 60, 100));
}

}  // namespace
}  // namespace zarn::test
