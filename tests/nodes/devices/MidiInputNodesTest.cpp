#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "MidiFixture.h"
#include "core/pins/SliceIndex.h"

namespace zarn::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class MidiInputNodesTest : public MidiNodeTest {
protected:
    // A channel node listening to input 0, with its queues in place.
    template <typename T>
    T* AddListening(const std::vector<double>& Channels = {0}) {
        T* node = AddMidi<T>();
        SetValues(node->ChannelPin, Channels);
        Listen(node->Subscription);
        Frame();
        return node;
    }
    bool LoggedPart(TKLogSeverity Severity, const std::string& Part) const {
        for (const auto& [severity, text] : FLog->Entries)
            if (severity == Severity && text.find(Part) != std::string::npos) return true;
        return false;
    }
};

TEST_F(MidiInputNodesTest, ChannelNodesHaveTheirPinsInOrder) {
    struct Case {
        std::string FullName;
        std::vector<std::string> Inputs;
    };
    const Case cases[] = {
        {"MidiController (Devices)", {"Channel", "Controller", "Buffer Length", "Enabled", "Midi Input Port"}},
        {"MidiNote (Devices)", {"Channel", "Note", "Buffer Length", "Enabled", "Midi Input Port"}},
        {"MidiController (Devices Relative)",
         {"Channel", "Controller", "Buffer Length", "Enabled", "Midi Input Port"}},
        {"MidiProgram (Devices)", {"Channel", "Buffer Length", "Enabled", "Midi Input Port"}},
        {"MidiBend (Devices)", {"Channel", "Buffer Length", "Enabled", "Midi Input Port"}},
        {"FaderBox (Devices Peavey FaderMaster)", {"Enabled", "Midi Input Port"}},
        {"MidiClock (Devices)", {"Beats per Measure", "Beat Type", "Enabled", "Midi Input Port"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.FullName);
        TKNode* node = GNodeFactory->CreateNode(c.FullName, nullptr, ++FNextId, "");
        ASSERT_NE(node, nullptr);
        FNodes.push_back(node);
        std::vector<std::string> inputs;
        for (std::int32_t i = 0; i < node->Inputs.Count(); ++i) inputs.push_back(node->Inputs.Get(i)->GetName());
        EXPECT_THAT(inputs, ElementsAreArray(c.Inputs));
    }
    auto* controller = AddMidi<TKMidiControllerInputNode>();
    EXPECT_EQ(controller->BufferLengthPin->GetValue(0), 10);
    std::vector<std::string> outputs;
    for (std::int32_t i = 0; i < controller->Outputs.Count(); ++i)
        outputs.push_back(controller->Outputs.Get(i)->GetName());
    EXPECT_THAT(outputs, ElementsAre("Output", "On Data", "Buffer Overflow"));
}

TEST_F(MidiInputNodesTest, ControllerSlicesRunChannelsOuterAndNumbersInner) {
    auto* node = AddListening<TKMidiControllerInputNode>({0, 1});
    SetValues(node->NumberPin, {7, 10});
    Frame();
    ASSERT_EQ(node->SliceCount, 4);
    // One message per (channel, controller); each lands in its own slice.
    Receive({{0xB0, 7, 127}, {0xB0, 10, 0}, {0xB1, 7, 127}, {0xB1, 10, 0}, {0xB2, 7, 127}, {0xB0, 8, 127}});
    EXPECT_THAT(Slices(node->OutputPin), ElementsAre(1, 0, 1, 0));
    EXPECT_THAT(Slices(node->OnDataPin), ElementsAre(1, 1, 1, 1));
    Frame();
    EXPECT_THAT(Slices(node->OnDataPin), ElementsAre(0, 0, 0, 0)) << "channel 2 and controller 8 are not listened to";
    EXPECT_THAT(Slices(node->OutputPin), ElementsAre(1, 0, 1, 0)) << "the outputs keep their values";

    Receive({{0xB1, 10, 64}});
    EXPECT_DOUBLE_EQ(node->OutputPin->GetValue(3), 64.0 / 127.0);
}

TEST_F(MidiInputNodesTest, ABurstKeepsBufferLengthPlusThreeValuesAndComesOutOnePerFrame) {
    auto* node = AddListening<TKMidiControllerInputNode>();
    std::vector<TKMidiBytes> burst;
    for (std::uint8_t v = 1; v <= 20; ++v) burst.push_back({0xB0, 0, v});
    Backend->InjectFromThread(0, burst);
    ASSERT_EQ(PostedCount(), 20u);
    Frame();  // all twenty handled before the read-out: 13 kept, the newest last

    std::vector<double> seen;
    std::vector<double> overflow;
    for (int frame = 0; frame < 14; ++frame) {
        if (frame > 0) Frame();
        if (node->OnDataPin->GetValue(0) == 1) seen.push_back(node->OutputPin->GetValue(0) * 127);
        overflow.push_back(node->BufferOverflowPin->GetValue(0));
    }
    std::vector<double> expected;
    for (int v = 1; v <= 12; ++v) expected.push_back(v);
    expected.push_back(20);
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_NEAR(seen[i], expected[i], 1e-9) << i;
    EXPECT_EQ(overflow[0], 1) << "13 values are more than Buffer Length + 2";
    EXPECT_EQ(overflow[1], 0);
}

TEST_F(MidiInputNodesTest, NotesProgramsAndBendsGiveTheirValues) {
    struct Case {
        const char* Name;
        TKMidiBytes Message;
        double Expected;
    };
    auto* note = AddListening<TKMidiNoteInputNode>();
    SetValues(note->NumberPin, {60});
    const Case noteCases[] = {
        {"note on 127", {0x90, 60, 127}, 1},
        {"note off", {0x80, 60, 64}, 0},
        {"note on 64", {0x90, 60, 64}, 64.0 / 127},
        {"note on velocity 0", {0x90, 60, 0}, 0},
    };
    Frame();
    for (const Case& c : noteCases) {
        SCOPED_TRACE(c.Name);
        Receive({c.Message});
        EXPECT_EQ(note->OnDataPin->GetValue(0), 1);
        EXPECT_DOUBLE_EQ(note->OutputPin->GetValue(0), c.Expected);
    }
    Receive({{0xA0, 60, 100}, {0x90, 61, 100}});
    EXPECT_EQ(note->OnDataPin->GetValue(0), 0) << "aftertouch and other notes are ignored";

    auto* program = AddListening<TKMidiProgramChangeInputNode>({3});
    auto* bend = AddListening<TKMidiPitchbendInputNode>({3});
    const Case channelCases[] = {
        {"program 5", {0xC3, 5}, 5},
        {"bend centre", {0xE3, 0, 64}, 0.5},
        {"bend top", {0xE3, 127, 127}, 16383.0 / 16384},
    };
    for (const Case& c : channelCases) {
        SCOPED_TRACE(c.Name);
        Receive({c.Message});
        TKMidiInputDeviceNode* node = (c.Message[0] & 0xF0) == 0xC0 ? static_cast<TKMidiInputDeviceNode*>(program) : bend;
        EXPECT_EQ(node->OnDataPin->GetValue(0), 1);
        EXPECT_DOUBLE_EQ(node->OutputPin->GetValue(0), c.Expected);
    }
    Receive({{0xC2, 9}});
    EXPECT_EQ(program->OnDataPin->GetValue(0), 0) << "another channel";
}

TEST_F(MidiInputNodesTest, RelativeControllerShowsEachStepForOneFrame) {
    auto* node = AddListening<TKMidiControllerRelativeInputNode>();
    Receive({{0xB0, 0, 65}});
    EXPECT_EQ(node->OutputPin->GetValue(0), 1);
    Frame();
    EXPECT_EQ(node->OutputPin->GetValue(0), 0);
    Receive({{0xB0, 0, 63}, {0xB0, 0, 70}});
    std::vector<double> steps;
    for (int i = 0; i < 5; ++i) {
        if (i > 0) Frame();
        steps.push_back(node->OutputPin->GetValue(0));
    }
    EXPECT_THAT(steps, ElementsAre(-1, 0, 6, 0, 0));
}

TEST_F(MidiInputNodesTest, AnEmptyChannelSpreadGivesNoSlicesAndDropsTheQueues) {
    auto* node = AddListening<TKMidiControllerInputNode>();
    Backend->InjectFromThread(0, {{0xB0, 0, 127}});
    node->ChannelPin->ForceSliceCount(0);
    Frame();
    EXPECT_EQ(node->SliceCount, 0);
    EXPECT_EQ(node->OutputPin->SliceCount, 0);
    EXPECT_TRUE(node->Queues.empty());

    auto* program = AddListening<TKMidiProgramChangeInputNode>();
    program->ChannelPin->ForceSliceCount(0);
    Receive({{0xC0, 1}});
    EXPECT_EQ(program->SliceCount, 0);
}

// A Channel and a Note of 50,000 slices each make 2.5 billion addresses: the
// count was clamped to 2^31 - 1 and the queues resized to as many entries
// before any pin was asked, and the sanitizer's allocator gave up on 48 GB
// (a release build threw std::bad_alloc in every frame). The queues are now
// checked against the storage limit first: the node has no slices and says
// why, and computes again once the count is back in range.
TEST_F(MidiInputNodesTest, AnAddressCountTheQueuesCannotHoldGivesNoSlicesAndIsLogged) {
    // The same refusal on every machine: one spread may take 64 MB here.
    SetStorageLimit(64 << 20);
    struct TKLimitBack {
        ~TKLimitBack() { SetStorageLimit(0); }
    } limitBack;
    struct Case {
        const char* Name;
        std::int32_t Channels;
        std::int32_t Numbers;  // 0: a node addressed by channel alone
        bool Clamped;
    };
    const Case cases[] = {
        {"MidiNote (Devices)", 50000, 50000, true},
        {"MidiController (Devices)", 50000, 50000, true},
        {"MidiController (Devices Relative)", 50000, 50000, true},
        // Within the range of a count, but not in the memory of the queues.
        {"MidiController (Devices)", 3000, 1000, false},
        {"MidiProgram (Devices)", 3000000, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(c.Channels) + " x " + std::to_string(c.Numbers));
        auto* node = dynamic_cast<TKMidiInputDeviceNode*>(GNodeFactory->CreateNode(c.Name, nullptr, ++FNextId, ""));
        ASSERT_NE(node, nullptr);
        FNodes.push_back(node);
        for (std::int32_t i = 0; i < node->Outputs.Count(); ++i) FPulled.push_back(node->Outputs.Get(i));
        auto* numbers = c.Numbers > 0 ? static_cast<TKMidi3byteInputNode*>(node)->NumberPin : nullptr;
        Listen(node->Subscription);
        node->ChannelPin->ForceSliceCount(c.Channels);
        if (numbers) numbers->ForceSliceCount(c.Numbers);
        FLog->Entries.clear();
        Frame();
        EXPECT_EQ(node->SliceCount, 0);
        EXPECT_EQ(node->OutputPin->SliceCount, 0);
        EXPECT_TRUE(node->Queues.empty());
        EXPECT_EQ(LoggedPart(cmlWarning, "exceeds the largest possible count; clamped"), c.Clamped);
        EXPECT_TRUE(LoggedPart(cmlWarning, "more memory than this machine can give one spread"));

        SetValues(node->ChannelPin, {0, 1});
        if (numbers) SetValues(numbers, {7});
        Frame();
        ASSERT_EQ(node->SliceCount, 2);
        Receive({{static_cast<std::uint8_t>(node->GetStatusNibble() ? node->GetStatusNibble() | 1 : 0x91), 7, 127}});
        EXPECT_THAT(Slices(node->OnDataPin), ElementsAre(0, 1));
    }
}

TEST_F(MidiInputNodesTest, ClockCountsSixteenthsIntoMeasures) {
    auto* clock = AddMidi<TKMidiClockInputNode>();
    Listen(clock->Subscription);
    Frame();
    std::vector<TKMidiBytes> song = {{0xF2, 16, 0}};
    for (int i = 0; i < 24; ++i) song.push_back({0xF8});
    Receive(song);
    EXPECT_DOUBLE_EQ(clock->CurrentPosition, 16 + 23.0 / 6);
    EXPECT_EQ(clock->MeasurePin->GetValue(0), 2);
    EXPECT_NEAR(clock->PositionPin->GetValue(0), (16 + 23.0 / 6) / 16 - 1, 1e-12);

    struct Case {
        double Beats, Type, Position, Measure;
    };
    // Sixteenth 24 (the song position 24, one clock): 3/4 measures 12 sixteenths,
    // 6/8 too; a measure without beats does not fault.
    Receive({{0xF2, 24, 0}, {0xF8}});
    const Case cases[] = {{4, 4, 0.5, 2}, {3, 4, 0, 3}, {6, 8, 0, 3}, {0, 4, 0, 1}, {4, 0, 0, 1}, {0, 0, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Beats) + "/" + std::to_string(c.Type));
        clock->BeatsPerMeasurePin->SetValueNotify(0, c.Beats);
        clock->BeatTypePin->SetValueNotify(0, c.Type);
        Frame();
        EXPECT_DOUBLE_EQ(clock->PositionPin->GetValue(0), c.Position);
        EXPECT_EQ(clock->MeasurePin->GetValue(0), c.Measure);
    }

    // Start counts clocks anew from the kept song position; stop is ignored.
    Receive({{0xFA}, {0xFC}, {0xF8}, {0xF8}});
    EXPECT_DOUBLE_EQ(clock->CurrentPosition, 24 + 1.0 / 6);
}

TEST_F(MidiInputNodesTest, TimeCodeFromAFullFrameOrEightQuarterFrames) {
    auto* tc = AddMidi<TKMidiTimeCodeInputNode>();
    Listen(tc->Subscription);
    Frame();
    const double expected = 3600 + 2 * 60 + 3 + 12.0 / 25;
    // 25 fps is rate code 1 in bits 5-6 of the hours byte.
    Receive({{0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x21, 2, 3, 12, 0xF7}});
    EXPECT_DOUBLE_EQ(tc->TimePin->GetValue(0), expected);

    Receive({{0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x20, 0, 0, 0, 0xF7}});
    EXPECT_EQ(tc->TimePin->GetValue(0), 0);
    // Frames 12 (pieces 0, 1), seconds 3, minutes 2, hours 1 and rate 25 (piece 7: d = 1 << 1).
    Receive({{0xF1, 0x0C}, {0xF1, 0x10}, {0xF1, 0x23}, {0xF1, 0x30}, {0xF1, 0x42}, {0xF1, 0x50}, {0xF1, 0x61},
             {0xF1, 0x72}});
    EXPECT_DOUBLE_EQ(tc->TimePin->GetValue(0), expected);

    // Other system exclusive messages of ten bytes and other rates.
    Receive({{0xF0, 0x43, 0x7F, 0x01, 0x01, 0x21, 9, 9, 9, 0xF7}, {0xF0, 0x7F, 0x7F, 0x01, 0x01, 0x41, 0, 0, 15, 0xF7}});
    EXPECT_DOUBLE_EQ(tc->TimePin->GetValue(0), 3600 + 0.5) << "30 fps, frame 15; the other message is ignored";
}

TEST_F(MidiInputNodesTest, DisabledOrElsewhereNodesReceiveNothing) {
    auto* node = AddListening<TKMidiControllerInputNode>();
    Receive({{0xB0, 0, 127}}, 1);
    EXPECT_EQ(node->OnDataPin->GetValue(0), 0) << "the other input";
    Listen(node->Subscription, 1);
    Frame();
    Receive({{0xB0, 0, 127}}, 1);
    EXPECT_EQ(node->OnDataPin->GetValue(0), 1);
    Listen(node->Subscription, 1, false);
    Frame();
    EXPECT_FALSE(Backend->InputIsOpen(1));
    EXPECT_EQ(Backend->InjectFromThread(1, {{0xB0, 0, 127}}), 0u) << "closed: nothing delivered";
}

}  // namespace
}  // namespace zarn::test
