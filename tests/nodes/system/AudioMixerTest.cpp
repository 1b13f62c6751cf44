#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SystemNodeFixture.h"
#include "nodes/system/AudioMixer.h"

namespace zarn::test {
namespace {

// Playback with Master and PCM, capture with Mic and Line; optionally a
// destination without sources ahead of both.
struct TKMixerFake : IKMixer {
    struct TKSet {
        std::int32_t Destination, Connection, Left, Right;
        bool Mute;
        bool operator==(const TKSet&) const = default;
    };
    bool EmptyFirst = false;
    std::vector<TKSet> Sets;
    std::vector<TKMixerDestination> Destinations() override {
        std::vector<TKMixerDestination> result;
        if (EmptyFirst) result.push_back({"Monitor", {"Volume"}, {}});
        result.push_back({"Playback", {"Volume", "Mute"}, {"Master", "PCM"}});
        result.push_back({"Capture", {"Volume"}, {"Mic", "Line"}});
        return result;
    }
    bool GetVolume(std::int32_t Destination, std::int32_t Connection, TKMixerVolume& Volume) override {
        Volume.Left = 1000 + Connection;
        Volume.Right = 2000 + Connection;
        Volume.Stereo = Destination == (EmptyFirst ? 1 : 0);
        return true;
    }
    void SetVolume(std::int32_t Destination, std::int32_t Connection, std::int32_t Left, std::int32_t Right,
                   bool Mute) override {
        Sets.push_back({Destination, Connection, Left, Right, Mute});
    }
};

class AudioMixerTest : public SystemNodeTest {
protected:
    void SetUp() override {
        SystemNodeTest::SetUp();
        SetMixer(&Mixer);
    }
    void TearDown() override {
        SystemNodeTest::TearDown();
        SetMixer(nullptr);
    }
    static std::vector<std::string> Names(const TKEnumSubType* Enum) {
        std::vector<std::string> names;
        for (std::int32_t i = 0; i < Enum->Count(); ++i) names.push_back(Enum->GetEntryName(i));
        return names;
    }

    TKMixerFake Mixer;
};

TEST(MixerVolumes, VolumeAndPanGiveClampedChannels) {
    struct Case {
        double Volume, Pan;
        std::int32_t Left, Right;
    };
    const Case cases[] = {
        {0.5, 0.5, 32768, 32768}, {1, 0.25, 65535, 32768}, {1, 0.75, 32768, 65535}, {0.5, 0, 32768, 0},
        {0.5, 1, 0, 32768},       {0, 0.5, 0, 0},          {2, 0.5, 65535, 65535},  {-1, 0.5, 0, 0},
    };
    for (const Case& c : cases) {
        std::int32_t left = -1, right = -1;
        MixerChannelVolumes(c.Volume, c.Pan, left, right);
        EXPECT_EQ(left, c.Left) << c.Volume << " " << c.Pan;
        EXPECT_EQ(right, c.Right) << c.Volume << " " << c.Pan;
    }
}

TEST_F(AudioMixerTest, ListsComeFromTheMixer) {
    Start();
    EXPECT_EQ(Names(GEnumAudioLines), (std::vector<std::string>{"Playback", "Capture"}));
    EXPECT_EQ(Names(GEnumRecordDevices), (std::vector<std::string>{"Mic", "Line"}));
    EXPECT_EQ(Names(GEnumAudioDevices), (std::vector<std::string>{"Volume", "Mute", "Master", "PCM"}));
}

TEST_F(AudioMixerTest, SetsTheSelectedSourceAndMutesAtZero) {
    Start();
    auto* node = Add<TKAudioMixerNode>();
    node->DevicePin->SetOrdNotify(0, 3);  // PCM
    Frame();
    EXPECT_TRUE(Mixer.Sets.empty()) << "placing the node and choosing a device set no volume";
    node->VolumePin->SetValueNotify(0, 1);
    node->PanPin->SetValueNotify(0, 0.25);
    Frame();
    node->VolumePin->SetValueNotify(0, 0);
    Frame();
    Frame();
    EXPECT_EQ(Mixer.Sets, (std::vector<TKMixerFake::TKSet>{{0, 1, 65535, 32768, false}, {0, 1, 0, 0, true}}));
}

TEST_F(AudioMixerTest, DestinationWithoutSourcesShiftsNoLine) {
    Mixer.EmptyFirst = true;
    Start();
    EXPECT_EQ(Names(GEnumAudioLines), (std::vector<std::string>{"Playback", "Capture"}));
    EXPECT_EQ(Names(GEnumRecordDevices), (std::vector<std::string>{"Master", "PCM"}))
        << "destination 1 is Playback here";
    auto* node = Add<TKAudioMixerNode>();
    for (std::int32_t line : {0, 1}) {
        node->LinePin->SetOrdNotify(0, line);
        Frame();
        Mixer.Sets.clear();
        node->VolumePin->SetValueNotify(0, line == 0 ? 0.25 : 0.75);
        Frame();
        ASSERT_EQ(Mixer.Sets.size(), 1u);
        EXPECT_EQ(Mixer.Sets[0].Destination, line + 1) << "entry " << line;
    }
    node->LinePin->SetOrdNotify(0, 0);
    Frame();
    node->StereoPin->Update(true);
    EXPECT_EQ(node->StereoPin->GetValue(0), 1) << "Playback, destination 1, is stereo";
}

TEST_F(AudioMixerTest, ChangingLineRefillsDevicesForEveryMixerNode) {
    Start();
    auto* first = Add<TKAudioMixerNode>();
    auto* second = Add<TKAudioMixerNode>(nullptr, 2);
    first->LinePin->SetOrdNotify(0, 1);
    Frame();
    EXPECT_EQ(Names(GEnumAudioDevices), (std::vector<std::string>{"Volume", "Mic", "Line"}));
    EXPECT_EQ(second->DevicePin->SubType, GEnumAudioDevices) << "one list for every node";
}

TEST_F(AudioMixerTest, RecordSelectorActsOnlyWhenDeviceChanges) {
    Start();
    auto* node = Add<TKRecordSelectNode>();
    Frame();
    Frame();
    Mixer.Sets.clear();
    node->DevicePin->SetOrdNotify(0, 1);
    Frame();
    Frame();
    EXPECT_EQ(Mixer.Sets, (std::vector<TKMixerFake::TKSet>{{1, 1, 1001, 2001, true}}));
}

TEST_F(AudioMixerTest, WithoutAMixerListsAreEmptyAndNothingIsSet) {
    SetMixer(nullptr);
    Start();
    EXPECT_EQ(GEnumAudioLines->Count(), 0);
    EXPECT_EQ(GEnumRecordDevices->Count(), 0);
    auto* node = Add<TKAudioMixerNode>();
    auto* record = Add<TKRecordSelectNode>(nullptr, 2);
    node->VolumePin->SetValueNotify(0, 0.9);
    record->DevicePin->SetOrdNotify(0, 0);
    Frame();
    EXPECT_TRUE(Mixer.Sets.empty());
}

}  // namespace
}  // namespace zarn::test
