// AudioIn, AudioOut, MidiOut and WavePlayer on fake devices: the volume and
// pan the renderers send, the format AudioIn asks of its device, a MIDI file
// played into a fake port, voices of the wave player.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "MediaNodeFixture.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/media/AudioAnalysis.h"
#include "nodes/media/AudioNodes.h"
#include "platform/media/AudioOutputs.h"
#include "platform/media/Capture.h"
#include "platform/os/FakeMidiBackend.h"
#include "../../../support/Patience.h"

namespace zarn::test {
namespace {

TEST(AudioLevelsTest, VolumeAndPanBecomeTheRenderersUnitsClamped) {
    const struct {
        double In;
        std::int32_t Volume, Balance;
    } cases[] = {
        {-100, -10000, -10000}, {-6, -600, -10000}, {0, 0, -10000},  {-150, -10000, -10000},
        {12, 0, 10000},         {0.5, 0, 0},        {1, 0, 10000},   {0.25, 0, -5000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VolumeToHundredthsDb(c.In), c.Volume) << c.In;
        EXPECT_EQ(PanToBalance(c.In), c.Balance) << c.In;
    }
}

class AudioNodesTest : public MediaNodeTest {
protected:
    void SetUp() override {
        MediaNodeTest::SetUp();
        Dir = std::filesystem::temp_directory_path() / ("zarn-audionodes-" + std::to_string(getpid()));
        std::filesystem::create_directories(Dir);
    }
    void TearDown() override {
        MediaNodeTest::TearDown();
        midi::SetMidiBackend(nullptr);
        std::filesystem::remove_all(Dir);
    }
    void AddDevices(media::TKFakeDeviceProvider& Devices) override {
        Devices.Add({media::CLSID_AudioInputDeviceCategory,
                     {{"FriendlyName", "Test Mic"}, {"CLSID", media::GuidToString(media::CLSID_AudioCaptureSource)}},
                     media::TKFakeDeviceProvider::KTestMicrophoneElements,
                     "Capture",
                     false});
        Devices.Add({media::CLSID_AudioRendererCategory, {{"FriendlyName", "Test Speakers"}, {"CLSID", media::GuidToString(media::CLSID_AudioRendererDevice)}},
                     "fakesink sync=true", "", true});
        midi::SetMidiBackend(&Midi);
    }
    // Frames until Done holds (a generous limit only guards a hang).
    template <typename F>
    bool FramesUntil(F&& Done) {
        const auto start = std::chrono::steady_clock::now();
        while (!Done()) {
            if (std::chrono::steady_clock::now() - start > KTestPatience) return false;
            Frame();
            g_usleep(1000);
        }
        return true;
    }
    static void Set(TKPin* Pin, const std::string& Text) { Pin->SetSliceFromText(0, Text); }
    // A frame in which Change sets the wave player's inputs, then its audio
    // output is pulled (as a renderer below it would).
    template <typename F>
    void Pull(TKWavePlayer9* Player, F&& Change) {
        Frame();
        Change();
        Player->AudioPin->Update(true);
    }

    midi::TKFakeMidiBackend Midi{{}, {"Fake Synth"}};
    std::filesystem::path Dir;
};

TEST_F(AudioNodesTest, AudioInAsksItsDeviceForTheFormatAndAudioOutSendsVolumeAndPan) {
    auto* in = Add<TKAudioInputNode9>();
    auto* out = Add<TKAudioRendererNode9>();
    Set(in->DriverPin, "Test Mic");
    Set(in->Format->BitDepthPin, "8Bit");
    Set(in->Format->ChannelModePin, "Monaural");
    Set(in->Format->SampleRatePin, "22050");
    Set(in->EnabledPin, "1");
    Set(out->DriverPin, "Test Speakers");
    ASSERT_TRUE(in->AudioPin->SetLink(out->Input, nullptr, true));
    Frame();
    Frame();

    auto* capture = media::TKCaptureFilter::From(in->Filter.Get());
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(in->GetFilterName(), "Test Mic");
    AM_MEDIA_TYPE mt;
    ASSERT_EQ(capture->StreamConfig()->GetFormat(mt), media::S_OK);
    ASSERT_EQ(mt.cbFormat, sizeof(media::WAVEFORMATEX));
    media::WAVEFORMATEX wf;
    std::memcpy(&wf, mt.pbFormat, sizeof(wf));
    media::FreeMediaType(mt);
    EXPECT_EQ(wf.nChannels, 1);
    EXPECT_EQ(wf.wBitsPerSample, 8);
    EXPECT_EQ(wf.nBlockAlign, 1);
    EXPECT_EQ(wf.nAvgBytesPerSec, 22050u);
    media::ALLOCATOR_PROPERTIES props;
    capture->BufferNegotiation()->GetAllocatorProperties(props);
    EXPECT_EQ(props.cBuffers, 2);
    EXPECT_EQ(props.cbBuffer, 4096);

    ASSERT_TRUE(out->InGraph);
    EXPECT_TRUE(out->Input->ConnectedInGraph);
    EXPECT_EQ(in->GetGraphState(), 2);
    media::IBasicAudio* audio = media::BasicAudioOf(out->Filter.Get());
    ASSERT_NE(audio, nullptr);
    std::int32_t volume = 1, balance = 1;
    audio->get_Volume(volume);
    audio->get_Balance(balance);
    EXPECT_EQ(volume, -600);
    EXPECT_EQ(balance, 0);
    Set(out->VolumePin, "-100");
    Set(out->PanPin, "1");
    Frame();
    audio->get_Volume(volume);
    audio->get_Balance(balance);
    EXPECT_EQ(volume, -10000);
    EXPECT_EQ(balance, 10000);

    // "Enabled" off pauses the graph; a new format reopens the device and
    // reconnects the renderer.
    Set(in->EnabledPin, "0");
    Frame();
    EXPECT_EQ(in->GetGraphState(), 1);
    Set(in->Format->ChannelModePin, "Stereophonic");
    Frame();
    EXPECT_TRUE(out->Input->ConnectedInGraph);
    ASSERT_EQ(media::TKCaptureFilter::From(in->Filter.Get())->StreamConfig()->GetFormat(mt), media::S_OK);
    std::memcpy(&wf, mt.pbFormat, sizeof(wf));
    media::FreeMediaType(mt);
    EXPECT_EQ(wf.nBlockAlign, 2);
}

TEST_F(AudioNodesTest, AMissingDeviceLeavesTheNodesWithoutFilter) {
    auto* in = Add<TKAudioInputNode9>();
    auto* out = Add<TKAudioRendererNode9>();
    Set(in->DriverPin, "Test Mic");
    Set(out->DriverPin, "Gone Speakers");
    ASSERT_TRUE(in->AudioPin->SetLink(out->Input, nullptr, true));
    Frame();
    EXPECT_FALSE(out->Filter);
    EXPECT_FALSE(out->InGraph);
    EXPECT_EQ(out->Input->GetFilterPin(), nullptr);
}

TEST_F(AudioNodesTest, MidiOutPlaysAFileIntoThePortInOrder) {
    // One track: C4 on, off after 12 ticks, E4 on, off after 12 ticks.
    const std::uint8_t track[] = {0x00, 0x90, 0x3C, 0x64, 0x0C, 0x80, 0x3C, 0x00, 0x00, 0x90, 0x40,
                                  0x64, 0x0C, 0x80, 0x40, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    const std::string file = (Dir / "two notes.mid").string();
    {
        std::ofstream f(file, std::ios::binary);
        const std::uint8_t header[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                                       'M', 'T', 'r', 'k', 0, 0, 0, sizeof(track)};
        f.write(reinterpret_cast<const char*>(header), sizeof(header));
        f.write(reinterpret_cast<const char*>(track), sizeof(track));
    }
    auto* source = Add<TKElementTestSource>();
    auto* out = Add<TKMidiRendererNode9>();
    Set(out->DriverPin, "Fake Synth");
    ASSERT_TRUE(source->MidiPin->SetLink(out->Input, nullptr, true));
    ASSERT_TRUE(source->Open("filesrc location=\"" + file + "\"", source->MidiPin));
    const auto notes = [&] {
        std::vector<midi::TKFakeMidiBackend::TKBytes> n;
        for (const auto& m : Midi.Sent(0))
            if ((m[0] & 0xE0) == 0x80) n.push_back(m);
        return n;
    };
    ASSERT_TRUE(FramesUntil([&] { return notes().size() >= 4; }));
    EXPECT_EQ(notes(), (std::vector<midi::TKFakeMidiBackend::TKBytes>{
                           {0x90, 0x3C, 0x64}, {0x80, 0x3C, 0x00}, {0x90, 0x40, 0x64}, {0x80, 0x40, 0x00}}));
    // Volume -6 dB and the middle pan went out as controllers on every channel.
    const auto sent = Midi.Sent(0);
    EXPECT_NE(std::find(sent.begin(), sent.end(), midi::TKFakeMidiBackend::TKBytes{0xB0, 7, 64}), sent.end());
    EXPECT_NE(std::find(sent.begin(), sent.end(), midi::TKFakeMidiBackend::TKBytes{0xBF, 10, 64}), sent.end());
}

TEST_F(AudioNodesTest, WavePlayerPlaysOneVoicePerFile) {
    // Ten seconds each: the voices are still playing when the test looks.
    std::string names;
    for (int i = 0; i < 3; ++i) {
        const std::string file = (Dir / ("wave" + std::to_string(i) + ".wav")).string();
        ASSERT_TRUE(media::testing::RunPipelineToEnd(
            "audiotestsrc num-buffers=100 samplesperbuffer=4410 ! audio/x-raw,format=S16LE,rate=44100,channels=1 ! "
            "wavenc ! filesink location=\"" + file + "\""));
        names += (i ? "," : "") + file;
    }
    auto* player = Add<TKWavePlayer9>();
    // A patch reads one position per voice (once it read one for all three).
    auto* positions = Add<TKLinkedValueReader>();
    ASSERT_TRUE(player->PositionPin->SetLink(positions->Input, nullptr, true));
    Pull(player, [&] {
        player->FilenamePin->ForceSliceCount(3);
        player->FilenamePin->SetValuesText(names);
        Set(player->PlayPin, "1");
    });
    Frame();
    Frame();
    EXPECT_EQ(positions->Count, 3);
    auto* filter = media::TKWavePlayerFilter::From(player->Filter.Get());
    ASSERT_NE(filter, nullptr);
    filter->WaitForFiles();  // decoded off the frame
    // Each decode's thread ends with its file; the decodes beside it go on (the
    // helper they decode in ended with the first thread once).
    for (const std::string& failure : filter->TakeFailures()) ADD_FAILURE() << failure;
    EXPECT_EQ(filter->Count(), 3);
    EXPECT_EQ(filter->PlayingCount(), 3);
    EXPECT_EQ(player->PositionPin->GetSliceCount(), 3);
    EXPECT_EQ(player->GetGraphState(), 2);

    // "Play" off for the second voice only.
    Pull(player, [&] {
        player->PlayPin->ForceSliceCount(3);
        player->PlayPin->SetSliceFromText(1, "0");
    });
    EXPECT_EQ(filter->PlayingCount(), 2);

    Pull(player, [&] { player->FilenamePin->ForceSliceCount(0); });
    EXPECT_EQ(filter->Count(), 0);
    EXPECT_EQ(player->PositionPin->GetSliceCount(), 0);
    Frame();
    EXPECT_EQ(positions->Count, 0);
}

// A file of random bytes under a wave name: its decoding fails beside the
// frames, and the reason was logged only by an evaluation, so nothing said
// why the voice stayed silent unless something read "Position". Every frame
// says it now, read or not.
TEST_F(AudioNodesTest, WavePlayerSaysWhyAFileDoesNotPlayWhenNothingReadsIt) {
    const std::string file = (Dir / "noise.wav").string();
    std::string noise(64 * 1024, '\0');
    std::uint32_t state = 12345;
    for (char& c : noise) c = char((state = state * 1664525u + 1013904223u) >> 24);
    std::ofstream(file, std::ios::binary) << noise;
    auto* player = Add<TKWavePlayer9>();
    Pull(player, [&] {
        Set(player->FilenamePin, file);
        Set(player->PlayPin, "1");
    });
    auto* filter = media::TKWavePlayerFilter::From(player->Filter.Get());
    ASSERT_NE(filter, nullptr);
    filter->WaitForFiles();
    Frame();
    bool said = false;
    for (const auto& e : FLog->Entries)
        said = said || (e.first == cmlWarning && e.second.rfind("Cannot play " + file + ": ", 0) == 0 &&
                        e.second.size() > ("Cannot play " + file + ": ").size());
    EXPECT_TRUE(said) << "no reason logged";
}

// A thousand voices of a file that is not there: one warning names the first,
// one line counts the rest. A warning for each voice filled the log with a
// line for each of millions of slices.
TEST_F(AudioNodesTest, WavePlayerSaysAFrameOfRefusedFilesOnce) {
    const std::string file = (Dir / "missing.wav").string();
    std::string names = file;
    for (int i = 1; i < 1000; ++i) names += "," + file;
    auto* player = Add<TKWavePlayer9>();
    Pull(player, [&] {
        player->FilenamePin->ForceSliceCount(1000);
        player->FilenamePin->SetValuesText(names);
        Set(player->PlayPin, "1");
    });
    auto* filter = media::TKWavePlayerFilter::From(player->Filter.Get());
    ASSERT_NE(filter, nullptr);
    filter->WaitForFiles();
    Frame();
    int refusals = 0, summaries = 0;
    for (const auto& e : FLog->Entries) {
        if (e.first != cmlWarning) continue;
        if (e.second.rfind("Cannot play " + file, 0) == 0) ++refusals;
        if (e.second == "... and 999 more like it") ++summaries;
    }
    EXPECT_EQ(refusals, 1);
    EXPECT_EQ(summaries, 1);
    EXPECT_EQ(filter->Count(), 1000);
}

// WavePlayer straight into RMS (float samples into an analysis of integer
// ones): the voice once stalled after its first block and RMS stayed 0.
TEST_F(AudioNodesTest, WavePlayerFeedsAnAnalysisLinkedStraightToIt) {
    const std::string file = (Dir / "square.wav").string();
    ASSERT_TRUE(media::testing::RunPipelineToEnd(
        "audiotestsrc wave=square volume=0.5 num-buffers=20 samplesperbuffer=4410 ! "
        "audio/x-raw,format=S16LE,rate=44100,channels=1 ! wavenc ! filesink location=\"" + file + "\""));
    auto* player = Add<TKWavePlayer9>();
    auto* rms = Add<TKAudioRMS>();
    ASSERT_TRUE(player->AudioPin->SetLink(rms->Input, nullptr, true));
    player->ReferenceClockPin->SetSliceFromText(0, "None");
    // Looped: unclocked, the voice plays its two seconds through at once, and
    // a frame that came after that (on a busy machine) saw only the silence
    // that follows.
    Set(player->SyncPin, "1");
    Set(player->FilenamePin, file);
    Set(player->PlayPin, "1");
    Frame();
    auto* filter = media::TKWavePlayerFilter::From(player->Filter.Get());
    ASSERT_NE(filter, nullptr);
    filter->WaitForFiles();
    // The square wave at half scale reaches the analysis (it once stalled
    // after the first block, and the analysis read nothing but silence).
    ASSERT_TRUE(FramesUntil([&] { return rms->RMSPin->SliceCount > 0 && rms->RMSPin->GetValue(0) > 0.1; }));
}

// No sound input device at all: a sound input linked to an analysis says which
// node lacks its device (it once said only "nil pins can not be connected in
// directshow graph").
class NoSoundDeviceTest : public MediaNodeTest {};

TEST_F(NoSoundDeviceTest, AMissingInputDeviceIsNamedWhenItsLinkCannotBeMade) {
    auto* in = Add<TKAudioInputNode9>();
    auto* rms = Add<TKAudioRMS>();
    ASSERT_TRUE(in->AudioPin->SetLink(rms->Input, nullptr, true));
    Frame();
    EXPECT_FALSE(in->Filter);
    bool named = false;
    for (const auto& e : FLog->Entries)
        named = named || (e.first == cmlWarning && e.second.find(in->GetClassFullName() + " has no device") !=
                                                       std::string::npos);
    EXPECT_TRUE(named);
}

}  // namespace
}  // namespace zarn::test
