// The wave player's voices (mixed directly, no clock), the audio renderer's
// volume and balance, and decoding a sound file with an awkward name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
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
    Player->WaitForFiles();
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
    Player->WaitForFiles();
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
    Player->WaitForFiles();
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

// Files without sound once made the first frame wait ten seconds for a sample
// that never came, and a FIFO blocked it for ever. Each ends as the pipeline
// tells (or is refused before it is read), with a reason; the voice that
// played it stays silent and the failure is reported once.
TEST_F(WavePlayerMixTest, FilesWithoutSoundAndNonRegularFilesFailWithAReason) {
    const std::string text = (Dir / "notes.txt").string(), empty = (Dir / "empty.wav").string(),
                      pictures = (Dir / "pictures.avi").string(), truncated = (Dir / "truncated.mp4").string(),
                      fifo = (Dir / "fifo.wav").string();
    {
        std::ofstream(text) << "no sound in here, only words\n";
        std::ofstream{empty};
    }
    ASSERT_TRUE(testing::RunPipelineToEnd("videotestsrc num-buffers=5 ! video/x-raw,width=32,height=24 ! avimux ! "
                                          "filesink location=\"" + pictures + "\""));
    const std::string mp4 = (Dir / "whole.mp4").string();
    ASSERT_TRUE(testing::RunPipelineToEnd("audiotestsrc num-buffers=20 ! audioconvert ! avenc_aac ! mp4mux ! "
                                          "filesink location=\"" + mp4 + "\"") ||
                testing::RunPipelineToEnd("videotestsrc num-buffers=20 ! jpegenc ! mp4mux ! filesink location=\"" +
                                          mp4 + "\""));
    std::filesystem::copy_file(mp4, truncated);
    std::filesystem::resize_file(truncated, std::filesystem::file_size(mp4) / 3);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const struct Case {
        std::string File;
        const char* Why;  // a part of the reason
    } cases[] = {{text, ""},
                 {empty, ""},
                 {pictures, "no sound"},
                 {truncated, ""},
                 {fifo, "not a regular file"},
                 {Dir.string(), "not a regular file"},
                 {"/dev/zero", "not a regular file"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        std::vector<float> samples{1.0f};
        std::string why;
        EXPECT_FALSE(DecodeSoundFile(c.File, samples, why));
        EXPECT_TRUE(samples.empty());
        EXPECT_FALSE(why.empty());
        EXPECT_NE(why.find(c.Why), std::string::npos) << why;
    }
    // Through the player: refused at once or reported after the decode.
    ASSERT_EQ(Player->SetCount(1), S_OK);
    Player->SetPlay(0, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        const HRESULT hr = Player->SetFileName(0, c.File);
        Player->WaitForFiles();
        const std::vector<std::string> failures = Player->TakeFailures();
        if (SUCCEEDED(hr)) {
            ASSERT_EQ(failures.size(), 1u);
            EXPECT_EQ(failures[0].rfind(c.File + ": ", 0), 0u) << failures[0];
        } else {
            EXPECT_EQ(hr, VFW_E_INVALID_FILE_FORMAT);
            EXPECT_TRUE(failures.empty());
        }
        EXPECT_EQ(MixPeaks(100).first, 0.0f);
    }
}

// A file set again before its decode ended: the older decode never replaces
// the newer file's sound.
TEST_F(WavePlayerMixTest, TheLastFileSetForAVoiceIsTheOneItPlays) {
    const std::string silent = (Dir / "silent.wav").string();
    ASSERT_TRUE(testing::RunPipelineToEnd("audiotestsrc wave=silence num-buffers=1 samplesperbuffer=44100 ! "
                                          "audio/x-raw,format=S16LE,rate=44100,channels=2 ! wavenc ! "
                                          "filesink location=\"" + silent + "\""));
    ASSERT_EQ(Player->SetCount(1), S_OK);
    ASSERT_EQ(Player->SetFileName(0, silent), S_OK);
    ASSERT_EQ(Player->SetFileName(0, Wave), S_OK);
    Player->WaitForFiles();
    Player->SetPlay(0, 1);
    EXPECT_NEAR(MixPeaks(1000).first, 0.5f, 0.01f);
}

// Every second a voice keeps is 44.1 kHz stereo float, whatever the file: a
// one-hour FLAC of silence (tens of KB) took 1.7 GB, an 8 kHz WAV of a few MB
// hundreds. A voice keeps the start of a long file up to its bound, the rest
// is never decoded, and the file is named as cut.
TEST_F(WavePlayerMixTest, ALongSoundIsKeptOnlyToTheBoundAndNamedAsCut) {
    const std::string hour = (Dir / "hour of silence.flac").string(), minutes = (Dir / "two minutes.wav").string();
    ASSERT_TRUE(testing::RunPipelineToEnd("audiotestsrc wave=silence num-buffers=3600 samplesperbuffer=8000 ! "
                                          "audio/x-raw,format=S16LE,rate=8000,channels=1 ! flacenc ! "
                                          "filesink location=\"" + hour + "\""));
    ASSERT_TRUE(testing::RunPipelineToEnd("audiotestsrc wave=silence num-buffers=120 samplesperbuffer=8000 ! "
                                          "audio/x-raw,format=S16LE,rate=8000,channels=1 ! wavenc ! "
                                          "filesink location=\"" + minutes + "\""));
    ASSERT_LT(std::filesystem::file_size(hour), 1u << 20);
    // Thirty seconds at most (the program keeps ten minutes: the same code).
    constexpr std::uint64_t KFrames = 30 * TKWavePlayerFilter::KRate;
    for (const std::string& file : {hour, minutes}) {
        SCOPED_TRACE(file);
        std::vector<float> samples;
        std::string why;
        bool cut = false;
        ASSERT_TRUE(DecodeSoundFile(file, samples, why, nullptr, KFrames, &cut)) << why;
        EXPECT_TRUE(cut);
        EXPECT_EQ(samples.size(), 2 * KFrames);
        EXPECT_LE(samples.capacity(), 2 * KFrames + 2);
    }
    // A file shorter than the bound is kept whole and not named.
    std::vector<float> samples;
    std::string why;
    bool cut = true;
    ASSERT_TRUE(DecodeSoundFile(minutes, samples, why, nullptr, 2 * 60 * TKWavePlayerFilter::KRate + 1000, &cut));
    EXPECT_FALSE(cut);
    EXPECT_NEAR(static_cast<double>(samples.size()) / 2 / TKWavePlayerFilter::KRate, 120.0, 0.01);

    // Through the player: the voice's region ends at the bound (Phase 1 puts
    // its cursor there), and the file is reported once as cut.
    Player->MaxFrames = KFrames;
    ASSERT_EQ(Player->SetCount(2), S_OK);
    Player->SetPhase(0, 1);
    Player->SetPhase(1, 1);
    ASSERT_EQ(Player->SetFileName(0, hour), S_OK);
    ASSERT_EQ(Player->SetFileName(1, Wave), S_OK);
    Player->WaitForFiles();
    double position = 0;
    ASSERT_EQ(Player->GetPosition(0, position), S_OK);
    EXPECT_DOUBLE_EQ(position, 30.0);
    ASSERT_EQ(Player->GetPosition(1, position), S_OK);
    EXPECT_NEAR(position, 0.5, 0.01);
    EXPECT_TRUE(Player->TakeFailures().empty());
    EXPECT_EQ(Player->TakeCuts(), std::vector<std::string>{hour});
    EXPECT_TRUE(Player->TakeCuts().empty());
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
