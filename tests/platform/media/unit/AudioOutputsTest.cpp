// The wave player's voices (mixed directly, no clock), the audio renderer's
// volume and balance, and decoding a sound file with an awkward name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "MediaTestEnvironment.h"
#include "platform/media/AudioOutputs.h"
#include "platform/media/Devices.h"

namespace zarn::media {
namespace {

class WavePlayerMixTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::StartMediaForTests());
        Dir = std::filesystem::temp_directory_path() / ("zarn-wave-" + std::to_string(getpid()));
        std::filesystem::create_directories(Dir);
        // Half a second of a square wave at half scale.
        Wave = (Dir / "a \"quoted\" wave ü.wav").string();
        const std::string plain = (Dir / "plain.wav").string();
        ASSERT_TRUE(testing::RunPipelineToEnd(
            "audiotestsrc wave=square freq=1 volume=0.5 num-buffers=1 samplesperbuffer=22050 ! "
            "audio/x-raw,format=S16LE,rate=44100,channels=2 ! wavenc ! filesink location=\"" + plain + "\""));
        std::filesystem::rename(plain, Wave);
        IBaseFilter* f = nullptr;
        ASSERT_EQ(CreateInstance(CLSID_WavePlayer, &f), S_OK);
        Filter.Attach(f);
        Player = TKWavePlayerFilter::From(f);
        ASSERT_NE(Player, nullptr);
    }
    void TearDown() override { std::filesystem::remove_all(Dir); }

    // Mixes Frames frames and answers the left and right peaks.
    std::pair<float, float> MixPeaks(std::int32_t Frames) {
        std::vector<float> out(2 * static_cast<std::size_t>(Frames));
        Player->Mix(out.data(), Frames);
        float l = 0, r = 0;
        for (std::size_t i = 0; i < out.size(); i += 2) {
            l = std::max(l, std::abs(out[i]));
            r = std::max(r, std::abs(out[i + 1]));
        }
        return {l, r};
    }

    std::filesystem::path Dir;
    std::string Wave;
    ComPtr<IBaseFilter> Filter;
    TKWavePlayerFilter* Player = nullptr;
};

TEST_F(WavePlayerMixTest, AVoicePlaysItsFileOnceOrLoopsWithSync) {
    ASSERT_EQ(Player->SetCount(1), S_OK);
    ASSERT_EQ(Player->SetFileName(0, Wave), S_OK);  // quotes and non-ASCII in the name
    EXPECT_EQ(Player->PlayingCount(), 0);
    EXPECT_EQ(MixPeaks(1000).first, 0.0f);  // not playing: silence

    ASSERT_EQ(Player->SetPlay(0, 1), S_OK);
    EXPECT_EQ(Player->PlayingCount(), 1);
    EXPECT_NEAR(MixPeaks(11025).first, 0.5f, 0.01f);
    double position = 0;
    ASSERT_EQ(Player->GetPosition(0, position), S_OK);
    EXPECT_NEAR(position, 0.25, 1e-6);
    // The rest of the file, then it stops at the end.
    MixPeaks(20000);
    EXPECT_EQ(Player->PlayingCount(), 0);
    EXPECT_EQ(MixPeaks(1000).first, 0.0f);

    // With Sync it loops, and Play again starts from the region's start.
    Player->SetSync(0, 1);
    Player->SetPlay(0, 0);
    Player->SetPlay(0, 1);
    MixPeaks(44100 + 100);
    EXPECT_EQ(Player->PlayingCount(), 1);
    Player->GetPosition(0, position);
    EXPECT_NEAR(position, 100.0 / 44100, 1e-6);  // two passes of half a second, then 100 frames
}

TEST_F(WavePlayerMixTest, PanVolumeRegionAndPitchShapeTheVoice) {
    Player->SetCount(1);
    Player->SetFileName(0, Wave);
    Player->SetPan(0, 0);  // hard left
    Player->SetVolume(0, 0.5);
    Player->SetStart(0, 0.1);
    Player->SetLength(0, 0.1);
    Player->SetPitch(0, 12);  // an octave up: twice the speed
    Player->SetPlay(0, 1);
    double position = 0;
    Player->GetPosition(0, position);
    EXPECT_NEAR(position, 0.1, 1e-6);
    const auto [l, r] = MixPeaks(1000);
    EXPECT_NEAR(l, 0.25f, 0.01f);
    EXPECT_EQ(r, 0.0f);
    Player->GetPosition(0, position);
    EXPECT_NEAR(position, 0.1 + 2000.0 / 44100, 1e-6);
    MixPeaks(2205);  // the 0.1 s region at twice the speed is over
    EXPECT_EQ(Player->PlayingCount(), 0);
    Player->GetPosition(0, position);
    EXPECT_NEAR(position, 0.2, 1e-6);
}

TEST_F(WavePlayerMixTest, OddSettingsAndMissingFilesLeaveVoicesSilentNotBroken) {
    EXPECT_EQ(Player->SetCount(-1), E_INVALIDARG);
    EXPECT_EQ(Player->SetPlay(0, 1), E_INVALIDARG);  // no such voice
    ASSERT_EQ(Player->SetCount(2), S_OK);
    EXPECT_EQ(Player->SetFileName(0, (Dir / "missing.wav").string()), VFW_E_NOT_FOUND);
    EXPECT_EQ(Player->SetFileName(1, Wave), S_OK);
    for (std::int32_t v = 0; v < 2; ++v) {
        Player->SetVolume(v, std::nan(""));
        Player->SetPitch(v, 1e300);
        Player->SetStart(v, -5);
        Player->SetPlay(v, 1);
    }
    EXPECT_EQ(Player->PlayingCount(), 1);  // the missing file has nothing to play
    EXPECT_EQ(MixPeaks(100).first, 0.0f);  // NaN volume counts as silent
    ASSERT_EQ(Player->SetCount(0), S_OK);
    EXPECT_EQ(Player->Count(), 0);
}

TEST(AudioRendererFilterTest, VolumeAndBalanceKeepTheirRangeAndReachTheElements) {
    ASSERT_TRUE(testing::StartMediaForTests());
    TKFakeDeviceProvider devices;
    devices.Add({CLSID_AudioRendererCategory, {{"FriendlyName", "Speakers"}}, "fakesink", "", true});
    std::vector<TKDeviceEntry> list;
    ASSERT_EQ(devices.CreateClassEnumerator(CLSID_AudioRendererCategory, list), S_OK);
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(list[0].Moniker->BindToObject(filter.Put()), S_OK);
    ASSERT_EQ(filter->Pins().size(), 1u);
    EXPECT_EQ(filter->Pins()[0]->QueryId(), "Audio Input pin (rendered)");
    IBasicAudio* audio = BasicAudioOf(filter.Get());
    ASSERT_NE(audio, nullptr);
    const struct {
        std::int32_t Volume, Balance;
        HRESULT Result;
    } cases[] = {{-600, 0, S_OK}, {-10000, -10000, S_OK}, {0, 10000, S_OK}, {1, 10001, E_INVALIDARG},
                 {-10001, -10001, E_INVALIDARG}};
    for (const auto& c : cases) {
        std::int32_t v = 1, b = 1;
        audio->get_Volume(v);
        audio->get_Balance(b);
        EXPECT_EQ(audio->put_Volume(c.Volume), c.Result) << c.Volume;
        EXPECT_EQ(audio->put_Balance(c.Balance), c.Result) << c.Balance;
        std::int32_t nv = 0, nb = 0;
        audio->get_Volume(nv);
        audio->get_Balance(nb);
        EXPECT_EQ(nv, c.Result == S_OK ? c.Volume : v);
        EXPECT_EQ(nb, c.Result == S_OK ? c.Balance : b);
    }
    const auto props = filter->GetProperties();
    const auto find = [&](const std::string& name) {
        for (const auto& p : props)
            if (p.Name == name) return std::stod(p.Value);
        return -99.0;
    };
    // The last accepted values: 0 dB (amplitude 1) and full right.
    EXPECT_NEAR(find("volume.volume"), 1.0, 1e-6);
    EXPECT_NEAR(find("panorama.panorama"), 1.0, 1e-6);
}

}  // namespace
}  // namespace zarn::media
