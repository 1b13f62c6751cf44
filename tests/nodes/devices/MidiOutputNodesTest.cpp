#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "MidiFixture.h"

namespace zarn::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class MidiOutputNodesTest : public MidiNodeTest {
protected:
    // A MidiShortOutput enabled on output Port.
    TKMidiShortOutputNode* AddSender(std::int32_t Port = 0) {
        auto* node = AddMidi<TKMidiShortOutputNode>();
        node->PortPin->SetOrdNotify(0, Port);
        node->EnabledPin->SetValueNotify(0, 1);
        return node;
    }
    // One frame with "Do Send" banged for these slices, then one without.
    void Bang(TKMidiShortOutputNode* Node, const std::vector<double>& DoSend = {1}) {
        SetValues(Node->DoSendPin, DoSend);
        Frame();
        SetValues(Node->DoSendPin, std::vector<double>(DoSend.size(), 0));
        Frame();
    }
};

TEST_F(MidiOutputNodesTest, ABangSendsTheMessageOnceWithItsOwnLength) {
    struct Case {
        const char* Name;
        double Message, Data1, Data2;
        TKMidiBytes Sent;
    };
    const Case cases[] = {
        {"note on", 144, 60, 100, {0x90, 0x3C, 0x64}},
        {"program change", 0xC5, 7, 9, {0xC5, 7}},
        {"timing clock", 0xF8, 1, 2, {0xF8}},
        {"low 8 bits; negative is 0", 0xB0, 300, -5, {0xB0, 44, 0}},
        {"data bytes keep 7 bits", 0xB0, 200, 0x7F, {0xB0, 0x48, 0x7F}},
        {"message 400 is 0x90", 400, 1, 2, {0x90, 1, 2}},
    };
    auto* node = AddSender();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Backend->ClearSent();
        SetValues(node->MessagePin, {c.Message});
        SetValues(node->Data1Pin, {c.Data1});
        SetValues(node->Data2Pin, {c.Data2});
        Bang(node);
        EXPECT_THAT(Backend->Sent(0), ElementsAre(c.Sent));
    }
    Backend->ClearSent();
    SetValues(node->MessagePin, {0x40});
    Bang(node);
    EXPECT_THAT(Backend->Sent(0), IsEmpty()) << "a data byte is no message";
}

TEST_F(MidiOutputNodesTest, SlicesBangedTogetherGoOutInSliceOrder) {
    auto* node = AddSender(1);
    SetValues(node->MessagePin, {0x90, 0x91, 0x92});
    SetValues(node->Data1Pin, {1, 2, 3});
    Bang(node, {1, 0, 1});
    EXPECT_THAT(Backend->Sent(1), ElementsAre(TKMidiBytes{0x90, 1, 0}, TKMidiBytes{0x92, 3, 0}));
    EXPECT_THAT(Backend->Sent(0), IsEmpty());
}

TEST_F(MidiOutputNodesTest, AnOutputStaysOpenUntilItsLastUserLetsGo) {
    auto* a = AddSender();
    auto* b = AddSender();
    Frame();
    EXPECT_TRUE(Backend->OutputIsOpen(0));
    EXPECT_EQ(GMidiOutputPorts->UserCount(0), 2);
    a->EnabledPin->SetValueNotify(0, 0);
    Frame();
    EXPECT_TRUE(Backend->OutputIsOpen(0));
    RemoveMidi(b);
    EXPECT_FALSE(Backend->OutputIsOpen(0));
    EXPECT_EQ(GMidiOutputPorts->UserCount(0), 0);

    // Without a user nothing goes out, even through the ports directly.
    SetValues(a->MessagePin, {0x90});
    Bang(a);
    GMidiOutputPorts->SendShort(0, 0x90, 1, 1);
    EXPECT_THAT(Backend->Sent(0), IsEmpty());
    GMidiOutputPorts->RemoveUser(0);
    EXPECT_EQ(GMidiOutputPorts->UserCount(0), 0) << "never below 0";

    // Moving to another port moves the use.
    a->EnabledPin->SetValueNotify(0, 1);
    Frame();
    a->PortPin->SetOrdNotify(0, 1);
    Frame();
    EXPECT_FALSE(Backend->OutputIsOpen(0));
    EXPECT_TRUE(Backend->OutputIsOpen(1));
}

TEST_F(MidiOutputNodesTest, FaderMasterShowsChannelVolumeOnItsFaders) {
    auto* box = AddMidi<TK8PortFaderMaster>();
    EXPECT_EQ(box->GetClassFullName(), "FaderBox (Devices Peavey FaderMaster)");
    Receive({{0xB3, 7, 60}});
    EXPECT_EQ(box->GetFader(3), 0) << "disabled: nothing received";
    Listen(box->Subscription);
    Frame();
    struct Case {
        TKMidiBytes Message;
        std::int32_t Fader;
        double Value;
    };
    const Case cases[] = {
        {{0xB3, 7, 60}, 3, 0.5}, {{0xB3, 7, 127}, 3, 1}, {{0xBB, 7, 30}, 3, 0.25}, {{0xB0, 7, 120}, 0, 1},
        {{0xB1, 8, 60}, 1, 0},   {{0x91, 7, 60}, 1, 0},
    };
    for (const Case& c : cases) {
        Receive({c.Message});
        EXPECT_DOUBLE_EQ(box->GetFader(c.Fader), c.Value) << int(c.Message[0]) << " " << int(c.Message[2]);
        EXPECT_DOUBLE_EQ(box->FaderPins[static_cast<std::size_t>(c.Fader)]->GetValue(0), c.Value);
    }
}

TEST_F(MidiOutputNodesTest, MotorMixJoinsHighAndLowParts) {
    auto* box = AddMidi<TKCMMotorMixNode>();
    EXPECT_EQ(box->GetClassFullName(), "FaderBox (Devices CM MotorMix)");
    Listen(box->Subscription, 1);
    Frame();
    Receive({{0xB0, 2, 64}, {0xB0, 34, 5}}, 1);
    EXPECT_DOUBLE_EQ(box->GetFader(2), 8197.0 / 16383);
    Receive({{0xB0, 34, 10}}, 1);
    EXPECT_DOUBLE_EQ(box->GetFader(2), 8202.0 / 16383);
    Receive({{0xB0, 40, 10}, {0xB0, 8, 127}, {0x90, 34, 1}}, 1);
    EXPECT_DOUBLE_EQ(box->GetFader(2), 8202.0 / 16383) << "other controllers and messages are ignored";
    Listen(box->Subscription, 1, false);
    Frame();
    Receive({{0xB0, 34, 0}}, 1);
    EXPECT_DOUBLE_EQ(box->GetFader(2), 8202.0 / 16383) << "disabled";
}

}  // namespace
}  // namespace zarn::test
