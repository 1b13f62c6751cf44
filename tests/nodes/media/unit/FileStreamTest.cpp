// FileStream on a red video the test makes: opening, playing to the end,
// looping below "End Time", seeking, speed, refused addresses.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "MediaNodeFixture.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/media/FileStream.h"
#include "nodes/media/Register.h"
#include "platform/media/Devices.h"

namespace zarn::test {
namespace {

class FileStreamTest : public MediaNodeTest {
protected:
    void SetUp() override {
        MediaNodeTest::SetUp();
        Dir = std::filesystem::temp_directory_path() / ("zarn-filestream-" + std::to_string(getpid()));
        std::filesystem::create_directories(Dir);
        File = (Dir / "red.avi").string();
        // 2 s of red at 25 fps with sound.
        ASSERT_TRUE(
            media::testing::RunPipelineToEnd("videotestsrc num-buffers=50 pattern=red ! "
                                             "video/x-raw,format=I420,width=64,height=48,framerate=25/1 ! "
                                             "avimux name=m ! filesink location=\"" +
                                             File +
                                             "\" audiotestsrc num-buffers=20 samplesperbuffer=4410 ! "
                                             "audio/x-raw,format=S16LE,rate=44100,channels=2 ! m."));
        Stream = Add<TKFileSourceNode9>();
        Sink = Add<TKFileStreamTestSink>();
        ASSERT_TRUE(Stream->VideoPin->SetLink(Sink->Input, nullptr, true));
        Stream->ReferenceClockPin->SetSliceFromText(0, "None");
    }
    void TearDown() override {
        MediaNodeTest::TearDown();
        std::filesystem::remove_all(Dir);
    }
    // The name, then the frame that takes the probe's answer.
    void Open(const std::string& Name) {
        Stream->FilenamePin->SetSliceFromText(0, Name);
        FrameAfterMediaWork();
    }
    void Set(TKPin* Pin, double Value) { Pin->SetSliceFromText(0, std::to_string(Value)); }
    bool FramesUntil(std::size_t Count) { return MediaNodeTest::FramesUntil(Sink, Count); }

    std::filesystem::path Dir;
    std::string File;
    TKFileSourceNode9* Stream = nullptr;
    TKFileStreamTestSink* Sink = nullptr;
};

TEST_F(FileStreamTest, OpensTheFileWithItsDurationCapabilitiesAndPins) {
    Open(File);
    EXPECT_NEAR(Stream->DurationPin->GetValue(0), 2.0, 0.01);
    EXPECT_EQ(Stream->CapabilitiesPin->GetString(0),
              "CanSeekAbsolute  CanSeekForwards  CanSeekBackwards  CanGetCurrentPos  CanGetStopPos  "
              "CanGetDuration  ");
    ASSERT_NE(Stream->VideoPin->GetFilterPin(), nullptr);
    EXPECT_TRUE(Sink->Input->ConnectedInGraph);
    ASSERT_NE(Stream->AudioPin->GetFilterPin(), nullptr);
    EXPECT_EQ(Stream->AudioPin->GetFilterPin()->QueryId(), "Audio");
    EXPECT_EQ(Stream->MidiPin->GetFilterPin(), nullptr);
    EXPECT_EQ(Stream->GetFilterName(), File);
}

TEST_F(FileStreamTest, ReopeningTheFileReconnectsTheLinkedSink) {
    Open(File);
    ASSERT_TRUE(Sink->Input->ConnectedInGraph);
    // Opening again takes the sink's filter out with the old source's streams.
    Sink->Input->ConnectedInGraph = false;
    Stream->Dirty = true;
    FrameAfterMediaWork();
    EXPECT_TRUE(Sink->InGraph);
    EXPECT_TRUE(Sink->Input->ConnectedInGraph);
    Set(Stream->PlayPin, 1);
    EXPECT_TRUE(FramesUntil(50));
}

TEST_F(FileStreamTest, PlaysEveryFrameOnceWithoutLoop) {
    Open(File);
    Set(Stream->PlayPin, 1);
    ASSERT_TRUE(FramesUntil(50));
    for (int i = 0; i < 20; ++i) Frame();
    const std::vector<double> times = Sink->Times->Snapshot();
    EXPECT_EQ(times.size(), 50u) << ::testing::PrintToString(times);
    EXPECT_NEAR(Stream->PositionPin->GetValue(0), 2.0, 0.05);
}

TEST_F(FileStreamTest, LoopBelowEndTimeNeverPassesIt) {
    Open(File);
    Set(Stream->EndTimePin, 1);
    Set(Stream->LoopPin, 1);
    Set(Stream->PlayPin, 1);
    ASSERT_TRUE(FramesUntil(75));  // three passes of one second
    for (double t : Sink->Times->Snapshot()) EXPECT_LE(t, 1.05);
}

TEST_F(FileStreamTest, LoopWithEndTimeZeroRestartsAtEveryEnd) {
    Open(File);
    Set(Stream->EndTimePin, 0);
    Set(Stream->LoopPin, 1);
    Set(Stream->PlayPin, 1);
    ASSERT_TRUE(FramesUntil(130));  // more than two passes of 50 frames
    const std::vector<double> times = Sink->Times->Snapshot();
    int starts = 0;
    for (double t : times) {
        EXPECT_LE(t, 2.0);
        if (t < 0.01) ++starts;
    }
    EXPECT_GE(starts, 3) << ::testing::PrintToString(times);
}

TEST_F(FileStreamTest, SeeksToTheAbsoluteValueAndLoopOnJumpsBackToStart) {
    Open(File);
    Set(Stream->SeekPositionPin, -1.5);  // a negative position seeks to its absolute value
    Set(Stream->DoSeekPin, 1);
    Frame();
    Set(Stream->DoSeekPin, 0);
    Frame();
    EXPECT_NEAR(Stream->PositionPin->GetValue(0), 1.5, 0.05);

    // Loop switched on beyond "End Time": back at "Start Time".
    Set(Stream->StartTimePin, 0.4);
    Set(Stream->EndTimePin, 1);
    Set(Stream->LoopPin, 1);
    Frame();
    Frame();
    EXPECT_NEAR(Stream->PositionPin->GetValue(0), 0.4, 0.05);
}

TEST_F(FileStreamTest, NegativeSpeedOnAForwardOnlyFilePlaysForwards) {
    Open(File);
    Set(Stream->SpeedPin, -1);
    Frame();
    double rate = 0;
    Stream->Graph->GetRate(rate);
    EXPECT_EQ(rate, 1.0);
}

// Every element of Bin, nested bins included, whose factory's class names Words.
std::vector<std::string> FileStreamElementsOfClass(GstElement* Bin, std::initializer_list<const char*> Words) {
    std::vector<std::string> found;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(Bin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        const char* klass = factory ? gst_element_factory_get_klass(factory) : nullptr;
        bool all = klass != nullptr;
        for (const char* w : Words) all = all && std::string(klass ? klass : "").find(w) != std::string::npos;
        if (all) found.push_back(GST_ELEMENT_NAME(element));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

TEST_F(FileStreamTest, AnUnlinkedAudioOutputLeavesNoAudioDecoderOrRenderer) {
    // Compressed sound in a file that loops.
    const std::string file = (Dir / "red-vorbis.mkv").string();
    ASSERT_TRUE(media::testing::RunPipelineToEnd(
        "videotestsrc num-buffers=25 pattern=red ! video/x-raw,format=I420,width=64,height=48,framerate=25/1 "
        "! "
        "matroskamux name=m ! filesink location=\"" +
        file +
        "\" audiotestsrc num-buffers=10 samplesperbuffer=4410 ! "
        "audio/x-raw,rate=44100,channels=2 ! audioconvert ! vorbisenc ! m."));
    Open(file);
    ASSERT_NE(Stream->AudioPin->GetFilterPin(), nullptr);  // the stream is there
    EXPECT_FALSE(Stream->AudioPin->IsConnected());
    // The graph holds the source and the video sink only.
    EXPECT_EQ(Stream->Graph->Filters().size(), 2u);
    // The undecoded sound still ends with the video: looping restarts.
    Set(Stream->EndTimePin, 0);
    Set(Stream->LoopPin, 1);
    Set(Stream->PlayPin, 1);
    ASSERT_TRUE(FramesUntil(60));  // more than two passes of 25 frames
    GstElement* pipeline = Stream->Graph->Pipeline();
    EXPECT_EQ(FileStreamElementsOfClass(pipeline, {"Sink", "Audio"}), std::vector<std::string>{});
    EXPECT_EQ(FileStreamElementsOfClass(pipeline, {"Decoder", "Audio"}), std::vector<std::string>{});
    EXPECT_EQ(FileStreamElementsOfClass(pipeline, {"Parser", "Audio"}), std::vector<std::string>{});
}

TEST_F(FileStreamTest, OtherSchemesAreRefusedWithALogLine) {
    for (const char* address : {"ftp://user:secret@127.0.0.1/a.avi", "fd://0"}) {
        SCOPED_TRACE(address);
        Open(address);
        EXPECT_FALSE(Stream->Filter);
        EXPECT_TRUE(FLog->HasPrefix(cmlWarning, "Only file, http and https addresses can be opened"));
    }
    for (const auto& e : FLog->Entries) EXPECT_EQ(e.second.find("secret"), std::string::npos) << e.second;
    // A file after a refused address opens as usual.
    Open(File);
    EXPECT_TRUE(Stream->Filter);
}

// A file that is there and can be read but is no media (a text file named
// .avi) was refused with "the file cannot be found or read", and an AVI of
// sound alone linked into a video input logged "FileStream (DShow9) has no
// filter to connect" while its sound played: each message says what is wrong
// with the file, and a file that is missing still says that.
TEST_F(FileStreamTest, AFileThatIsNoMediaOrHasNoVideoSaysSo) {
    const std::string text = (Dir / "text.avi").string();
    std::ofstream(text) << "Not a clip: a text file that only has the name of one.\n";
    Open(text);
    EXPECT_TRUE(FLog->HasPrefix(cmlWarning, "Cannot open " + text +
                                                ": not a media file this program can read (the media framework says: "))
        << (FLog->Entries.empty() ? "" : FLog->Entries.back().second);
    const std::string missing = (Dir / "missing.avi").string();
    Open(missing);
    EXPECT_TRUE(FLog->Has(cmlWarning, "Cannot open " + missing + ": the file cannot be found or read"));
    for (const auto& e : FLog->Entries)
        EXPECT_TRUE(e.second.find("cannot be found") == std::string::npos || e.second.find(missing) != std::string::npos)
            << e.second;

    const std::string sound = (Dir / "sound.avi").string();
    ASSERT_TRUE(media::testing::RunPipelineToEnd(
        "audiotestsrc num-buffers=20 samplesperbuffer=4410 ! audio/x-raw,format=S16LE,rate=44100,channels=2 ! "
        "avimux ! filesink location=\"" + sound + "\""));
    FLog->Entries.clear();
    Open(sound);
    Frame();
    ASSERT_NE(Stream->AudioPin->GetFilterPin(), nullptr) << "the sound is there to play";
    EXPECT_EQ(Stream->VideoPin->GetFilterPin(), nullptr);
    const std::string why = ": " + sound + " has no video stream";
    bool said = false;
    for (const auto& e : FLog->Entries) {
        EXPECT_EQ(e.second.find("has no filter to connect"), std::string::npos) << e.second;
        said = said || (e.first == cmlWarning && e.second.rfind("Cannot connect FileStream", 0) == 0 &&
                        e.second.size() > why.size() && e.second.compare(e.second.size() - why.size(), why.size(), why) == 0);
    }
    EXPECT_TRUE(said) << "the link into the video input says the file has no video";
}

// Opening a file used to probe it within the frame: a damaged file held that frame up
// to the probe's limit (a file cut short once froze the first frame for 30 s). The
// probe runs beside the frames now: they go on while it is held, and the streams come
// in the frame after its answer, with "Play" as it was set meanwhile.
TEST_F(FileStreamTest, FramesGoOnWhileTheProbeIsHeldAndTheStreamsComeWithItsAnswer) {
    TKHeldProbe probe;
    probe.Learn(File);
    Stream->FilenamePin->SetSliceFromText(0, File);
    Set(Stream->PlayPin, 1);
    Frame();
    ASSERT_TRUE(probe.WaitStarted(1));
    for (int i = 0; i < 5; ++i) {
        Frame();
        EXPECT_TRUE(Stream->Opening());
        EXPECT_EQ(Stream->VideoPin->GetFilterPin(), nullptr);
        EXPECT_FALSE(Sink->Input->ConnectedInGraph);
    }
    probe.Release();
    ASSERT_TRUE(MediaWorkEnded());
    Frame();
    EXPECT_FALSE(probe.CalledOnFrameThread());
    EXPECT_FALSE(Stream->Opening());
    ASSERT_NE(Stream->VideoPin->GetFilterPin(), nullptr);
    EXPECT_TRUE(Sink->Input->ConnectedInGraph);
    EXPECT_NEAR(Stream->DurationPin->GetValue(0), 2.0, 0.01);
    EXPECT_TRUE(FramesUntil(50));
    // The link waited for the answer without a word: it failed nowhere.
    for (const auto& [severity, text] : FLog->Entries) EXPECT_NE(severity, cmlWarning) << text;
}

TEST_F(FileStreamTest, ANewerNameSupersedesAProbeStillRunning) {
    // Video alone: its answer differs from the first file's (which has sound).
    const std::string silent = (Dir / "silent.avi").string();
    ASSERT_TRUE(
        media::testing::RunPipelineToEnd("videotestsrc num-buffers=25 pattern=red ! "
                                         "video/x-raw,format=I420,width=64,height=48,framerate=25/1 ! "
                                         "avimux ! filesink location=\"" +
                                         silent + "\""));
    TKHeldProbe probe;
    probe.Learn(File);
    probe.Learn(silent);
    Stream->FilenamePin->SetSliceFromText(0, File);
    Frame();
    ASSERT_TRUE(probe.WaitStarted(1));
    Stream->FilenamePin->SetSliceFromText(0, silent);
    Frame();
    ASSERT_TRUE(probe.WaitStarted(2));
    probe.Release();  // both answer; the first one no longer counts
    ASSERT_TRUE(MediaWorkEnded());
    Frame();
    Frame();
    EXPECT_EQ(Stream->GetFilterName(), silent);
    EXPECT_NE(Stream->VideoPin->GetFilterPin(), nullptr);
    EXPECT_EQ(Stream->AudioPin->GetFilterPin(), nullptr);
    EXPECT_NEAR(Stream->DurationPin->GetValue(0), 1.0, 0.01);
    EXPECT_FALSE(FLog->HasPrefix(cmlWarning, "Cannot open"));
}

// Freeing the node neither waits for its probe nor leaves the probe anything of the
// node to write to; the probe ends on its own once let go.
TEST_F(FileStreamTest, ANodeFreedWhileItsProbeRunsLeavesTheProbeToEndAlone) {
    TKHeldProbe probe;
    probe.Learn(File);
    Stream->FilenamePin->SetSliceFromText(0, File);
    Frame();
    ASSERT_TRUE(probe.WaitStarted(1));
    Remove(Sink);
    Remove(Stream);
    Frame();
    probe.Release();
    EXPECT_TRUE(MediaWorkEnded());
    EXPECT_FALSE(probe.CalledOnFrameThread());
}

}  // namespace
}  // namespace zarn::test
