// Writer and Compress on GStreamer's test source: recordings read back with
// the discoverer, the graph state around "Record", a recording the disk cut
// short, a folder that cannot be written, and the codec list; numbered frames
// recorded from the frame the playback starts to a stop right after the last,
// and through the loops and seeks of a FileStream.
#include <gst/app/gstappsink.h>
#include <gst/pbutils/pbutils.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "MediaNodeFixture.h"
#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"
#include "nodes/media/FileStream.h"
#include "nodes/media/VideoWriter.h"
#include "platform/media/StreamFilters.h"

namespace zarn::test {
namespace {

std::string WriterFileText(const std::filesystem::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The frames a pipeline ending in "appsink name=out" delivers, each as its
// bytes, in order (empty on an error).
std::vector<std::string> WriterFramesOf(const std::string& Description) {
    // A file that is not there never ends the stream: filesrc only posts its error.
    const std::size_t named = Description.find("location=\"");
    if (named != std::string::npos) {
        const std::size_t from = named + 10;
        if (!std::filesystem::exists(Description.substr(from, Description.find('"', from) - from))) return {};
    }
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(Description.c_str(), &error);
    if (error) {
        g_error_free(error);
        if (pipeline) gst_object_unref(pipeline);
        return {};
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    std::vector<std::string> frames;
    const GstClockTime patience = GstClockTime(KTestPatienceMs) * GST_MSECOND;
    while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), patience)) {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            frames.emplace_back(reinterpret_cast<const char*>(map.data), map.size);
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    GstBus* bus = gst_element_get_bus(pipeline);
    if (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        frames.clear();
        gst_message_unref(m);
    }
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return frames;
}

// Counts the frames that leave a source and keeps back its end of stream, so
// that only a stop can end the recording (the source's own end would drain
// the branch before the stop).
GstPadProbeReturn WriterCountAndKeepEnd(GstPad*, GstPadProbeInfo* Info, gpointer Count) {
    if (Info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        ++*static_cast<std::atomic<int>*>(Count);
        return GST_PAD_PROBE_OK;
    }
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(Info);
    return event && GST_EVENT_TYPE(event) == GST_EVENT_EOS ? GST_PAD_PROBE_DROP : GST_PAD_PROBE_OK;
}

class VideoWriterTest : public MediaNodeTest {
protected:
    void SetUp() override {
        MediaNodeTest::SetUp();
        Folder = std::filesystem::temp_directory_path() /
                 ("zarn-writer-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(Folder);
        // A stop waits for its frames as long as a busy machine needs.
        media::SetRecordingDrainLimit(KTestPatience);
    }
    void TearDown() override {
        MediaNodeTest::TearDown();
        media::SetRecordingDrainLimit(std::chrono::seconds(5));
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }
    // Out -> [Compress (Codec)] -> Writer on Folder/Name.
    void IntoWriter(TKDirectShowNodePin* Out, const char* Codec, const std::string& Name) {
        Writer = Add<TKFileWrite9>();
        if (Codec) {
            Compress = Add<TKCompress9>();
            Compress->VideoCodecPin->SetSliceFromText(0, Codec);
            Frame();
            ASSERT_TRUE(Out->SetLink(Compress->Input, nullptr, true));
            Out = Compress->Output;
        }
        ASSERT_TRUE(Out->SetLink(Writer->Input, nullptr, true));
        Writer->FilenamePin->SetSliceFromText(0, (Folder / Name).string());
    }
    // Source (Elements) -> [Compress (Codec)] -> Writer on Folder/Name.
    void Chain(const std::string& Elements, const char* Codec, const std::string& Name) {
        Source = Add<TKCaptureTestSource>();
        Source->Open(Elements);
        ASSERT_NO_FATAL_FAILURE(IntoWriter(Source->Output, Codec, Name));
        Frame();
    }
    // Frames until Graph's stream ended (true) or failed (a generous limit
    // only guards a hang). Not for a looping FileStream: the node takes its events.
    bool FramesToEnd(FilterGraph* Graph) {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < KTestPatience) {
            Frame();
            std::int32_t code = 0;
            std::intptr_t p1 = 0, p2 = 0;
            while (media::SUCCEEDED(Graph->GetEvent(code, p1, p2, 10)))
                if (code == media::EC_COMPLETE || code == media::EC_ERRORABORT) return code == media::EC_COMPLETE;
        }
        return false;
    }
    bool FramesToEnd() { return FramesToEnd(Source->Graph.Get()); }
    bool StreamEnded() { return FramesToEnd(Stream->Graph.Get()); }
    void Record(bool On) {
        Writer->RecordPin->SetSliceFromText(0, On ? "1" : "0");
        Frame();
    }
    // Folder/numbered.avi holds Expected's frames 0 to 49 in order; the
    // writer and the codec go, and the recording with them.
    void ExpectEveryFrame(const std::vector<std::string>& Expected) {
        const std::vector<std::string> got = WriterFramesOf("filesrc location=\"" + (Folder / "numbered.avi").string() +
                                                            "\" ! avidemux ! appsink name=out");
        std::string all;
        for (int i = 0; i < 50; ++i) all += (i ? " " : "") + std::to_string(i);
        EXPECT_EQ(media::testing::FrameNumbers(Expected, got), all);
        Remove(Writer);
        if (Compress) Remove(Compress);
        Compress = nullptr;
        std::filesystem::remove(Folder / "numbered.avi");
    }

    // FileStream on Clip -> [Compress (Codec)] -> Writer on Folder/numbered.avi,
    // settled as in a patch that runs: the file's read ended and the chain
    // below is built on it.
    void StreamInto(const std::string& Clip, const char* Codec) {
        Stream = Add<TKFileSourceNode9>();
        ASSERT_NO_FATAL_FAILURE(IntoWriter(Stream->VideoPin, Codec, "numbered.avi"));
        Stream->FilenamePin->SetSliceFromText(0, Clip);
        const auto opening = std::chrono::steady_clock::now();
        do {
            Frame();
        } while ((Stream->IsOpening() || Stream->Dirty || !Writer->InGraph) &&
                 std::chrono::steady_clock::now() - opening < KTestPatience);
        Frame();
        ASSERT_TRUE(Writer->InGraph);
    }
    // Stream's "Do Seek" to Seconds.
    void SeekStream(double Seconds) {
        Stream->SeekPositionPin->SetValue(0, Seconds);
        Stream->DoSeekPin->SetSliceFromText(0, "1");
        Frame();
        Stream->DoSeekPin->SetSliceFromText(0, "0");
        Frame();
    }

    std::filesystem::path Folder;
    TKFileSourceNode9* Stream = nullptr;
    TKCaptureTestSource* Source = nullptr;
    TKCompress9* Compress = nullptr;
    TKFileWrite9* Writer = nullptr;
};

// Fifty numbered frames: the moving ball makes every frame of the test source
// a different one.
constexpr const char* KWriterNumberedFrames =
    "videotestsrc pattern=ball num-buffers=50 ! capsfilter caps=video/x-raw,format=I420,width=64,height=48,"
    "framerate=25/1";

// A compressor of the recordings of numbered frames.
struct WriterCodec {
    const char* Codec;   // null: raw
    const char* Encode;  // the same codec as a pipeline step
};

// The DV compressor as a pipeline step: it scales and retimes to its format.
const WriterCodec KWriterDV = {
    media::KDVEncoderFactory,
    " ! videoconvert ! videoscale ! videorate ! capsfilter caps=video/x-raw,width=720,height=576,framerate=25/1"
    " ! avenc_dvvideo"};

constexpr const char* KWriterSmallSource =
    "videotestsrc num-buffers=30 ! capsfilter caps=video/x-raw,format=I420,width=320,height=240,framerate=25/1";

TEST_F(VideoWriterTest, RecordingsThroughACodecReadBackAsTheirVideoType) {
    const struct {
        const char* Codec;
        const char* Elements;
        const char* Caps;  // the start of the stream's caps
    } cases[] = {
        {"jpegenc", KWriterSmallSource, "image/jpeg"},
        {media::KDVEncoderFactory,
         "videotestsrc num-buffers=30 ! capsfilter "
         "caps=video/x-raw,format=I420,width=720,height=576,framerate=25/1,pixel-aspect-ratio=16/15",
         "video/x-dv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Codec);
        if (!gst_element_factory_find(c.Codec)) {
            ADD_FAILURE() << c.Codec << " is not installed (scripts/install-deps.sh installs it)";
            continue;
        }
        Chain(c.Elements, c.Codec, "out.avi");
        EXPECT_EQ(Compress->CodecName, c.Codec);
        EXPECT_EQ(static_cast<bool>(Compress->DVMux), std::string(c.Codec) == media::KDVEncoderFactory);
        Record(true);
        EXPECT_TRUE(Writer->InGraph);
        EXPECT_EQ(Writer->GetFilterName(), "AVI Mux");
        ASSERT_TRUE(FramesToEnd());
        EXPECT_FALSE(std::filesystem::exists(Folder / "out.avi")) << "only a finished recording takes the name";
        Record(false);
        EXPECT_EQ(Writer->GetFilterName(), "Null Renderer");
        ASSERT_TRUE(std::filesystem::exists(Folder / "out.avi"));
        EXPECT_EQ(DiscoveredVideoCaps((Folder / "out.avi").string()).rfind(c.Caps, 0), 0u)
            << DiscoveredVideoCaps((Folder / "out.avi").string());
        // Nothing but the recording is left in the folder.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder), {}), 1);
        Remove(Writer);
        Remove(Compress);
        Remove(Source);
        std::filesystem::remove(Folder / "out.avi");
    }
    EXPECT_FALSE(LoggedAny(cmlError));
}

// Recordings once lost their first frames (0 to 12 of 50, more with a codec):
// a recording of numbered frames holds every one, in order, byte for byte.
// The moving ball makes every frame of the test source a different one.
TEST_F(VideoWriterTest, ARecordingKeepsEveryFrameItIsGiven) {
    const std::string frames = KWriterNumberedFrames;
    const WriterCodec cases[] = {{nullptr, ""}, {"jpegenc", " ! jpegenc"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Codec ? c.Codec : "raw");
        const std::vector<std::string> expected = WriterFramesOf(frames + c.Encode + " ! appsink name=out");
        ASSERT_EQ(expected.size(), 50u);
        Chain(frames, c.Codec, "numbered.avi");
        Record(true);
        ASSERT_TRUE(FramesToEnd());
        Record(false);
        ExpectEveryFrame(expected);
        Remove(Source);
    }
    // A clip played by FileStream, with its clock, recorded from the frame it
    // starts: "Record" on a frame before "Play", or both on the same frame (the
    // clip's first frames once played before the writer joined the graph and
    // were never recorded).
    const std::string clip = (Folder / "clip.avi").string();
    ASSERT_TRUE(media::testing::RunPipelineToEnd(frames + " ! avimux ! filesink location=\"" + clip + "\""));
    const struct {
        const char* Codec;
        const char* Encode;
        bool Together;  // "Play" and "Record" switched on in the same frame
    } played[] = {
        {nullptr, "", false}, {"jpegenc", " ! jpegenc", false}, {nullptr, "", true}, {"jpegenc", " ! jpegenc", true}};
    for (const auto& c : played) {
        SCOPED_TRACE(std::string("FileStream ") + (c.Codec ? c.Codec : "raw") + (c.Together ? " together" : ""));
        const std::vector<std::string> expected = WriterFramesOf(frames + c.Encode + " ! appsink name=out");
        ASSERT_NO_FATAL_FAILURE(StreamInto(clip, c.Codec));
        Writer->RecordPin->SetSliceFromText(0, "1");
        if (!c.Together) Frame();
        Stream->PlayPin->SetSliceFromText(0, "1");
        Frame();
        ASSERT_TRUE(StreamEnded());
        Record(false);
        ExpectEveryFrame(expected);
        Remove(Stream);
    }
}

// Ten numbered frames as a clip, and the frames themselves.
constexpr const char* KWriterTenFrames =
    "videotestsrc pattern=ball num-buffers=10 ! capsfilter caps=video/x-raw,format=I420,width=64,height=48,"
    "framerate=25/1";

// Counts the frames that reach a pad.
GstPadProbeReturn WriterCountFrames(GstPad*, GstPadProbeInfo*, gpointer Count) {
    ++*static_cast<std::atomic<int>*>(Count);
    return GST_PAD_PROBE_OK;
}

// The numbers of the frames of a clip of ten played in runs from Runs[0] up to
// Runs[1], then Runs[2] up to Runs[3] ... (a number past 9 goes round: a loop).
std::string WriterTenFramesFrom(const std::vector<int>& Runs) {
    std::string numbers;
    for (std::size_t r = 0; r + 1 < Runs.size(); r += 2)
        for (int i = Runs[r]; i < Runs[r + 1]; ++i) numbers += (numbers.empty() ? "" : " ") + std::to_string(i % 10);
    return numbers;
}

// A recording of a file source ran at the speed the file decoded: FileStream
// looping a 3 s clip into Writer for 4.5 s wrote 30,465 frames, 281 MB whose
// index ran to 3,046 s, and the frames of the patch slowed from about 40,000
// to 2,310 (with "Record" off the same graph played in real time). A recording
// takes its stream at the pace playback does: it holds about as much time as
// the graph's clock ran while it recorded, through the clip's loops.
TEST_F(VideoWriterTest, ARecordingOfALoopingClipHoldsAsMuchTimeAsItRan) {
    const std::string clip = (Folder / "clip.avi").string();
    ASSERT_TRUE(media::testing::RunPipelineToEnd(
        "videotestsrc pattern=ball num-buffers=25 ! capsfilter caps=video/x-raw,format=I420,width=64,height=48,"
        "framerate=25/1 ! avimux ! filesink location=\"" + clip + "\""));
    ASSERT_NO_FATAL_FAILURE(StreamInto(clip, nullptr));
    Stream->LoopPin->SetSliceFromText(0, "1");
    Stream->PlayPin->SetSliceFromText(0, "1");
    Frame();
    Record(true);
    GstElement* pipeline = Stream->Graph->Pipeline();
    // Frames until the graph's clock ran 2.5 s since the recording began (2.5
    // passes of the clip; a generous limit only guards a hang). The running
    // time counts once the graph plays: on its way there (a busy machine) it
    // has no base time yet, and the clock's own time, hours, was taken for it.
    GstClockTime ran = 0;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < KTestPatience) {
        Frame();
        GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
        if (gst_element_get_state(pipeline, &state, &pending, 0) != GST_STATE_CHANGE_SUCCESS ||
            state != GST_STATE_PLAYING) {
            g_usleep(10000);
            continue;
        }
        const GstClockTime now = gst_element_get_current_running_time(pipeline);
        if (GST_CLOCK_TIME_IS_VALID(now) && now >= 5 * GST_SECOND / 2) {
            ran = now;
            break;
        }
        g_usleep(10000);
    }
    ASSERT_GT(ran, 0u);
    Record(false);
    const GstClockTime held = DiscoveredDuration((Folder / "numbered.avi").string());
    EXPECT_GT(held, ran - GST_SECOND / 2) << "frames of the time it ran are missing";
    EXPECT_LT(held, ran + GST_SECOND / 2) << "the recording holds more time than it ran";
    EXPECT_FALSE(LoggedAny(cmlError));
}

// A flush of the source (a FileStream that loops, a seek asked for while it
// records) once cut the file back to nothing and the multiplexer closed it at
// the clip's end: the recording ended unfinished, 792 bytes, no frame. Now the
// file holds every frame that reached the writer, in order, across loops and
// seeks, and it is a whole AVI whose times run on (its duration is its frame
// count at the clip's rate).
TEST_F(VideoWriterTest, ARecordingGoesOnThroughTheLoopsAndSeeksOfItsSource) {
    const std::string clip = (Folder / "clip.avi").string();
    ASSERT_TRUE(media::testing::RunPipelineToEnd(std::string(KWriterTenFrames) + " ! avimux ! filesink location=\"" +
                                                  clip + "\""));
    enum TKHow { hwLoop, hwLoopBetween, hwSeekBack, hwSeekInto, hwSeekWhilePaused, hwStartAtAKeptPosition };
    const struct {
        TKHow How;
        const char* Name;
        WriterCodec Codec;
    } cases[] = {
        {hwLoop, "loop", {nullptr, ""}},
        // "Start Time" 0.2 s and "End Time" 0.3 s: frames 0 to 7, then 5 to 7 over and over.
        {hwLoopBetween, "loop between a start and an end time", {nullptr, ""}},
        {hwLoop, "loop through a codec", {"jpegenc", " ! jpegenc"}},
        {hwSeekBack, "seek back to the start", {nullptr, ""}},
        {hwSeekBack, "seek back through a codec", {"jpegenc", " ! jpegenc"}},
        {hwSeekInto, "seek into the clip", {nullptr, ""}},
        {hwLoop, "loop through the DV codec", KWriterDV},
        {hwSeekBack, "seek back through the DV codec", KWriterDV},
        {hwSeekWhilePaused, "seeks while paused", {nullptr, ""}},
        {hwStartAtAKeptPosition, "recording started at a position the graph goes back to", {nullptr, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::vector<std::string> ten =
            WriterFramesOf(std::string(KWriterTenFrames) + c.Codec.Encode + " ! appsink name=out");
        ASSERT_EQ(ten.size(), 10u);
        ASSERT_NO_FATAL_FAILURE(StreamInto(clip, c.Codec.Codec));
        // The frames that reach the multiplexer itself.
        std::atomic<int> muxed{0};
        GstElement* mux = gst_bin_get_by_name(GST_BIN(Writer->Mux->Bin()), "mux");
        ASSERT_TRUE(mux);
        GstPad* muxIn = gst_element_get_static_pad(mux, "video_0");
        gst_object_unref(mux);
        ASSERT_TRUE(muxIn);
        const gulong counting =
            gst_pad_add_probe(muxIn, GST_PAD_PROBE_TYPE_BUFFER, &WriterCountFrames, &muxed, nullptr);
        // Gone with the case, whichever way it ends.
        struct Uncount {
            GstPad* Pad;
            gulong Probe;
            ~Uncount() {
                gst_pad_remove_probe(Pad, Probe);
                gst_object_unref(Pad);
            }
        } uncount{muxIn, counting};
        std::string expected;
        if (c.How == hwLoop || c.How == hwLoopBetween) {
            if (c.How == hwLoopBetween) {
                Stream->StartTimePin->SetValue(0, 0.2);
                Stream->EndTimePin->SetValue(0, 0.3);
            }
            // Looping before the recording starts its graph again: the first
            // pass ends at "End Time" too.
            Stream->LoopPin->SetSliceFromText(0, "1");
            Frame();
            Record(true);
            Stream->PlayPin->SetSliceFromText(0, "1");
            // More than two loops.
            const auto start = std::chrono::steady_clock::now();
            while (muxed < 25 && std::chrono::steady_clock::now() - start < KTestPatience) Frame();
            ASSERT_GE(muxed, 25);
        } else if (c.How == hwStartAtAKeptPosition) {
            // Paused at frame 5 before the recording starts: the graph starts
            // again and goes back there; the frames it prerolls on its way
            // (from frame 0) are none of the recording's.
            Stream->PlayPin->SetSliceFromText(0, "0");
            Frame();
            SeekStream(0.2);
            Record(true);
            Stream->PlayPin->SetSliceFromText(0, "1");
            ASSERT_TRUE(StreamEnded());
            expected = WriterTenFramesFrom({5, 10});
        } else {
            Record(true);
            Stream->PlayPin->SetSliceFromText(0, "1");
            ASSERT_TRUE(StreamEnded());
            if (c.How == hwSeekWhilePaused) {
                // Paused, a seek prerolls frame 0 in the writer; a second seek
                // flushes while the writer holds it, and must not wait on it.
                Stream->PlayPin->SetSliceFromText(0, "0");
                Frame();
                SeekStream(0);
                const auto seeking = std::chrono::steady_clock::now();
                while (muxed < 11 && std::chrono::steady_clock::now() - seeking < KTestPatience) Frame();
                ASSERT_EQ(muxed, 11);
                SeekStream(0);
                Stream->PlayPin->SetSliceFromText(0, "1");
                Frame();
                expected = WriterTenFramesFrom({0, 10, 0, 1, 0, 10});
            } else {
                SeekStream(c.How == hwSeekBack ? 0 : 0.2);
                expected = WriterTenFramesFrom({0, 10, c.How == hwSeekBack ? 0 : 5, 10});
            }
            ASSERT_TRUE(StreamEnded());
        }
        Record(false);
        if (c.How == hwLoop) expected = WriterTenFramesFrom({0, muxed.load()});
        if (c.How == hwLoopBetween)
            for (int i = 0; i < muxed; ++i)
                expected += (i ? " " : "") + std::to_string(i < 8 ? i : 5 + (i - 8) % 3);
        const std::string file = (Folder / "numbered.avi").string();
        ASSERT_TRUE(std::filesystem::exists(file)) << "the recording was finished";
        EXPECT_EQ(media::testing::FrameNumbers(ten, WriterFramesOf("filesrc location=\"" + file +
                                                           "\" ! avidemux ! appsink name=out")),
                  expected);
        const int frames = static_cast<int>(std::count(expected.begin(), expected.end(), ' ')) + 1;
        EXPECT_EQ(muxed, frames) << "every frame that reached the writer is in the file";
        EXPECT_EQ(DiscoveredDuration(file), GstClockTime(frames) * GST_SECOND / 25);
        EXPECT_FALSE(LoggedAny(cmlError));
        Remove(Writer);
        if (Compress) Remove(Compress);
        Compress = nullptr;
        Remove(Stream);
        std::filesystem::remove(file);
    }
}

// The numbers of the frames (at 25 per second) that pass a pad, in order;
// the frame numbered HoldAt waits on the stream's thread until Release.
struct WriterFramesSeen {
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<int> Numbers;
    int HoldAt = -1;
    bool Holding = false, Released = false;
    static GstPadProbeReturn Note(GstPad*, GstPadProbeInfo* Info, gpointer Self) {
        auto* seen = static_cast<WriterFramesSeen*>(Self);
        const GstClockTime pts = GST_BUFFER_PTS(GST_PAD_PROBE_INFO_BUFFER(Info));
        if (!GST_CLOCK_TIME_IS_VALID(pts)) return GST_PAD_PROBE_OK;
        std::unique_lock<std::mutex> lock(seen->Lock);
        seen->Numbers.push_back(static_cast<int>((pts + GST_SECOND / 50) * 25 / GST_SECOND));
        if (seen->Numbers.back() == seen->HoldAt && !seen->Released) {
            seen->Holding = true;
            seen->Changed.notify_all();
            seen->Changed.wait(lock, [seen] { return seen->Released; });
        }
        return GST_PAD_PROBE_OK;
    }
    bool WaitHolding() {
        std::unique_lock<std::mutex> lock(Lock);
        return Changed.wait_for(lock, KTestPatience, [this] { return Holding; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(Lock);
        Released = true;
        Changed.notify_all();
    }
    std::vector<int> Since(std::size_t From) {
        std::lock_guard<std::mutex> lock(Lock);
        return std::vector<int>(Numbers.begin() + static_cast<std::ptrdiff_t>(std::min(From, Numbers.size())),
                                Numbers.end());
    }
};

// A stop finishes the recording's file: the graph runs on until the end of
// stream it sends into the branch reached the file. With the writer the
// graph's only sink, nothing waits for the clock: the clip ran on through
// dozens of frames, to its end when little was left, and the graph started
// again there. A looping FileStream then found its clip ended and jumped back
// to its "Start Time" once, although the clip had not ended. The clip goes
// on from the frame where the recording stopped, and loops only after its
// last frame.
TEST_F(VideoWriterTest, StoppingARecordingLeavesALoopingClipWhereItWas) {
    const std::string clip = (Folder / "clip.avi").string();
    ASSERT_TRUE(media::testing::RunPipelineToEnd(
        "videotestsrc pattern=ball num-buffers=100 ! capsfilter caps=video/x-raw,format=I420,width=64,height=48,"
        "framerate=25/1 ! avimux ! filesink location=\"" + clip + "\""));
    // Loops go back to frame 25; the first pass plays from frame 0.
    constexpr int KLoopStart = 25, KLast = 99;
    // The frame at which the recording is paused and stopped.
    for (const int stopAt : {30, 95}) {
        SCOPED_TRACE("stopped at frame " + std::to_string(stopAt));
        ASSERT_NO_FATAL_FAILURE(StreamInto(clip, nullptr));
        media::IPin* video = nullptr;
        ASSERT_TRUE(media::SUCCEEDED(Stream->Filter->FindPin("Video", &video)));
        WriterFramesSeen seen;
        seen.HoldAt = stopAt;
        const gulong probe =
            gst_pad_add_probe(video->Pad(), GST_PAD_PROBE_TYPE_BUFFER, &WriterFramesSeen::Note, &seen, nullptr);
        struct Unprobe {
            GstPad* Pad;
            gulong Probe;
            WriterFramesSeen& Seen;
            ~Unprobe() {
                Seen.Release();
                gst_pad_remove_probe(Pad, Probe);
            }
        } unprobe{video->Pad(), probe, seen};
        Stream->StartTimePin->SetValue(0, KLoopStart / 25.0);
        Stream->LoopPin->SetSliceFromText(0, "1");
        Frame();
        Record(true);
        Stream->PlayPin->SetSliceFromText(0, "1");
        Frame();
        ASSERT_TRUE(seen.WaitHolding());
        Stream->PlayPin->SetSliceFromText(0, "0");
        Frame();
        seen.Release();
        const std::size_t stopped = seen.Since(0).size();
        Record(false);
        Stream->PlayPin->SetSliceFromText(0, "1");
        // On to the clip's last frame after the graph started again (it
        // passes frames from 0 on its way back to the stop's position).
        auto restarted = [&] {
            const std::vector<int> numbers = seen.Since(stopped);
            auto from = std::find_if(numbers.begin(), numbers.end(), [](int n) { return n < KLoopStart; });
            from = std::find_if(from, numbers.end(), [](int n) { return n >= KLoopStart; });
            return std::vector<int>(from, numbers.end());
        };
        auto reachedTheLast = [&] {
            const std::vector<int> numbers = restarted();
            return std::find(numbers.begin(), numbers.end(), KLast) != numbers.end();
        };
        const auto playing = std::chrono::steady_clock::now();
        while (!reachedTheLast() && std::chrono::steady_clock::now() - playing < KTestPatience) Frame();
        std::vector<int> numbers = restarted();
        const auto last = std::find(numbers.begin(), numbers.end(), KLast);
        ASSERT_NE(last, numbers.end());
        numbers.erase(last + 1, numbers.end());
        std::string text;
        for (int n : numbers) text += " " + std::to_string(n);
        EXPECT_TRUE(numbers.front() == stopAt || numbers.front() == stopAt + 1) << text;
        EXPECT_TRUE(std::adjacent_find(numbers.begin(), numbers.end(), [](int A, int B) { return B < A; }) ==
                    numbers.end())
            << "the clip went back to its start before its end:" << text;
        EXPECT_TRUE(std::filesystem::exists(Folder / "numbered.avi"));
        Remove(Writer);
        Remove(Stream);
        std::filesystem::remove(Folder / "numbered.avi");
    }
    EXPECT_FALSE(LoggedAny(cmlError));
}

// DV knows two frame sizes and rates: a 320x240 stream once negotiated
// nothing and left an AVI without a frame, and no message. The DV compressor
// scales and retimes it to the format's size and rate.
TEST_F(VideoWriterTest, DVRecordsAStreamOfAnotherSizeAtTheSizeDVTakes) {
    const struct {
        const char* Caps;
        int Frames;  // in the recording
    } cases[] = {
        {"width=320,height=240,framerate=25/1", 30},
        {"width=720,height=576,framerate=25/1", 30},
        {"width=320,height=240,framerate=50/1", 16},  // 0.6 s: the last frame lasts to its end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Caps);
        Chain(std::string("videotestsrc num-buffers=30 ! capsfilter caps=video/x-raw,format=I420,") + c.Caps,
              media::KDVEncoderFactory, "dv.avi");
        Record(true);
        ASSERT_TRUE(FramesToEnd());
        Record(false);
        const std::string caps = DiscoveredVideoCaps((Folder / "dv.avi").string());
        EXPECT_EQ(caps.rfind("video/x-dv", 0), 0u) << caps;
        EXPECT_NE(caps.find("width=(int)720, height=(int)576"), std::string::npos) << caps;
        EXPECT_EQ(WriterFramesOf("filesrc location=\"" + (Folder / "dv.avi").string() +
                                 "\" ! avidemux ! appsink name=out")
                      .size(),
                  static_cast<std::size_t>(c.Frames));
        Remove(Writer);
        Remove(Compress);
        Remove(Source);
        Compress = nullptr;
        std::filesystem::remove(Folder / "dv.avi");
    }
    EXPECT_FALSE(LoggedAny(cmlError));
}

// A stop once sent the stream's end straight into the multiplexer: a frame
// still inside the branch (the DV compressor's frame-rate step holds each
// frame until the next one or the end comes) never reached the file. The end
// now comes in where the branch begins, behind every frame that entered it.
// The recording stops in the frame after the source's last frame left it.
TEST_F(VideoWriterTest, AStopRightAfterTheLastFrameHoldsEveryFrame) {
    const std::string frames = KWriterNumberedFrames;
    const WriterCodec cases[] = {
        {nullptr, ""},
        {"jpegenc", " ! jpegenc"},
        KWriterDV,
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Codec ? c.Codec : "raw");
        const std::vector<std::string> expected = WriterFramesOf(frames + c.Encode + " ! appsink name=out");
        ASSERT_EQ(expected.size(), 50u);
        Chain(frames, c.Codec, "numbered.avi");
        std::atomic<int> sent{0};
        GstPad* out = GetFilterPin(Source->Filter.Get(), 1, 0)->Pad();
        const gulong probe = gst_pad_add_probe(
            out, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
            &WriterCountAndKeepEnd, &sent, nullptr);
        Record(true);
        const auto start = std::chrono::steady_clock::now();
        while (sent < 50 && std::chrono::steady_clock::now() - start < KTestPatience) Frame();
        ASSERT_EQ(sent, 50);
        Record(false);
        gst_pad_remove_probe(out, probe);
        ExpectEveryFrame(expected);
        Remove(Source);
    }
    EXPECT_FALSE(LoggedAny(cmlError));
}

// A compressor that holds on to a frame past the stop's patience (an encoder
// stuck on it) cannot hold up the stop: the file is closed, whole, with every
// frame before it, and the log says how many frames were dropped.
TEST_F(VideoWriterTest, AStopThatCannotDrainItsBranchClosesTheFileWithoutTheHeldFrame) {
    const std::string frames = KWriterNumberedFrames;
    const std::vector<std::string> expected = WriterFramesOf(frames + " ! jpegenc ! appsink name=out");
    ASSERT_EQ(expected.size(), 50u);
    Chain(frames, "jpegenc", "numbered.avi");
    // The frame is held for good: how long the stop waits for it changes nothing.
    media::SetRecordingDrainLimit(std::chrono::milliseconds(200));
    // The fifth frame stays in the encoder until the end reached the multiplexer.
    struct Held {
        std::mutex Lock;
        std::condition_variable Changed;
        int Frames = 0;
        bool Holding = false, Ended = false;
    } held;
    GstElement* encoder = gst_bin_get_by_name(GST_BIN(Compress->Filter->Bin()), "encoder");
    ASSERT_TRUE(encoder);
    GstPad* encoded = gst_element_get_static_pad(encoder, "src");
    GstPad* muxIn = GetFilterPin(Writer->Mux.Get(), 0, 0)->Pad();
    const gulong holding = gst_pad_add_probe(
        encoded, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo*, gpointer Data) {
            auto* h = static_cast<Held*>(Data);
            std::unique_lock<std::mutex> lock(h->Lock);
            if (++h->Frames != 5) return GST_PAD_PROBE_OK;
            h->Holding = true;
            h->Changed.notify_all();
            h->Changed.wait(lock, [h] { return h->Ended; });
            return GST_PAD_PROBE_OK;
        },
        &held, nullptr);
    const gulong seeing = gst_pad_add_probe(
        muxIn, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo* Info, gpointer Data) {
            auto* h = static_cast<Held*>(Data);
            if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(Info)) != GST_EVENT_EOS) return GST_PAD_PROBE_OK;
            std::lock_guard<std::mutex> lock(h->Lock);
            h->Ended = true;
            h->Changed.notify_all();
            return GST_PAD_PROBE_OK;
        },
        &held, nullptr);
    Record(true);
    {
        std::unique_lock<std::mutex> lock(held.Lock);
        ASSERT_TRUE(held.Changed.wait_for(lock, KTestPatience, [&] { return held.Holding; }));
    }
    Record(false);
    gst_pad_remove_probe(encoded, holding);
    gst_pad_remove_probe(muxIn, seeing);
    gst_object_unref(encoded);
    gst_object_unref(encoder);
    const std::vector<std::string> got = WriterFramesOf("filesrc location=\"" + (Folder / "numbered.avi").string() +
                                                        "\" ! avidemux ! appsink name=out");
    EXPECT_EQ(media::testing::FrameNumbers(expected, got), "0 1 2 3");
    EXPECT_TRUE(FLog->HasPrefix(cmlError, "The recording to "));
    bool counted = false;
    for (const auto& [level, text] : FLog->Entries)
        counted = counted || (level == cmlError && text.find(": 1 of 5 frames dropped") != std::string::npos);
    EXPECT_TRUE(counted) << "the log says which frames were dropped";
}

// The first installed encoder whose video the AVI multiplexer cannot take
// ("" when every one fits).
std::string WriterCodecTheMuxRefuses(const TKEnumSubType& Codecs) {
    GstElementFactory* avimux = gst_element_factory_find("avimux");
    if (!avimux) return {};
    GstCaps* muxable = nullptr;
    for (const GList* t = gst_element_factory_get_static_pad_templates(avimux); t; t = t->next) {
        auto* templ = static_cast<GstStaticPadTemplate*>(t->data);
        if (templ->direction == GST_PAD_SINK && std::string(templ->name_template) == "video_%u")
            muxable = gst_static_caps_get(&templ->static_caps);
    }
    gst_object_unref(avimux);
    std::string refused;
    for (std::int32_t i = 0; muxable && refused.empty() && i < Codecs.Count(); ++i) {
        GstElementFactory* codec = gst_element_factory_find(Codecs.GetEntryName(i).c_str());
        if (!codec) continue;
        for (const GList* t = gst_element_factory_get_static_pad_templates(codec); t; t = t->next) {
            auto* templ = static_cast<GstStaticPadTemplate*>(t->data);
            if (templ->direction != GST_PAD_SRC) continue;
            GstCaps* made = gst_static_caps_get(&templ->static_caps);
            if (!gst_caps_can_intersect(made, muxable)) refused = Codecs.GetEntryName(i);
            gst_caps_unref(made);
        }
        gst_object_unref(codec);
    }
    if (muxable) gst_caps_unref(muxable);
    return refused;
}

// A patch makes its links before its nodes' first frame: Compress joined the
// graph with the first codec of the list, not the one the patch chose, and
// when the multiplexer could not take the first one's video the load logged
// "Failed connecting Pins" twice, although the recording then worked. The
// chosen codec is the one connected; a codec the multiplexer cannot take
// still fails, and says so.
TEST_F(VideoWriterTest, LinksMadeBeforeTheFirstFrameConnectTheChosenCodec) {
    auto* probe = Add<TKCompress9>();
    const std::string refused = WriterCodecTheMuxRefuses(*probe->CodecEnum);
    Remove(probe);
    if (refused.empty()) GTEST_SKIP() << "every installed encoder makes video the AVI multiplexer takes";
    const struct {
        const char* Codec;
        bool Connects;
    } cases[] = {{"jpegenc", true}, {refused.c_str(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Codec);
        FLog->Entries.clear();
        Source = Add<TKCaptureTestSource>();
        Source->Open(KWriterSmallSource);
        Compress = Add<TKCompress9>();
        Writer = Add<TKFileWrite9>();
        // The codec the node stands on is one the multiplexer refuses, and
        // another is chosen when the links come, as in a patch being loaded.
        Compress->VideoCodecPin->SetSliceFromText(0, refused);
        Frame();
        ASSERT_EQ(Compress->CodecName, refused);
        Compress->VideoCodecPin->SetSliceFromText(0, c.Codec);
        Writer->FilenamePin->SetSliceFromText(0, (Folder / "out.avi").string());
        Writer->RecordPin->SetSliceFromText(0, "1");
        ASSERT_TRUE(Source->Output->SetLink(Compress->Input, nullptr, true));
        ASSERT_TRUE(Compress->Output->SetLink(Writer->Input, nullptr, true));
        Frame();
        EXPECT_EQ(Compress->CodecName, c.Codec);
        EXPECT_EQ(Logged(cmlWarning, "Failed connecting Pins"), !c.Connects);
        if (c.Connects) {
            EXPECT_TRUE(FramesToEnd());
            Record(false);
            EXPECT_EQ(DiscoveredVideoCaps((Folder / "out.avi").string()).rfind("image/jpeg", 0), 0u);
            for (const auto& [level, text] : FLog->Entries)
                EXPECT_TRUE(level != cmlWarning && level != cmlError) << text;
        }
        Remove(Writer);
        Remove(Compress);
        Remove(Source);
        Compress = nullptr;
        std::filesystem::remove(Folder / "out.avi");
    }
}

TEST_F(VideoWriterTest, RecordStartsAPausedGraphAndOffLeavesTheStateItFound) {
    Chain("videotestsrc ! capsfilter caps=video/x-raw,format=I420,width=64,height=48,framerate=25/1", "jpegenc",
          "state.avi");
    Source->SetGraphState(1);
    ASSERT_EQ(Source->GetGraphState(), media::State_Paused);
    std::atomic<int> muxed{0};
    GstPad* muxIn = GetFilterPin(Writer->Mux.Get(), 0, 0)->Pad();
    const gulong counting = gst_pad_add_probe(muxIn, GST_PAD_PROBE_TYPE_BUFFER, &WriterCountFrames, &muxed, nullptr);
    Record(true);
    EXPECT_EQ(Source->GetGraphState(), media::State_Running);
    // Paused while recording (a recording without a frame writes no file):
    // switching off keeps it paused.
    const auto start = std::chrono::steady_clock::now();
    while (muxed == 0 && std::chrono::steady_clock::now() - start < KTestPatience) Frame();
    gst_pad_remove_probe(muxIn, counting);
    Source->SetGraphState(1);
    Record(false);
    EXPECT_EQ(Source->GetGraphState(), media::State_Paused);
    EXPECT_TRUE(std::filesystem::exists(Folder / "state.avi"));
}

TEST_F(VideoWriterTest, ARecordingTheDiskCutShortLeavesThePreviousFile) {
    std::ofstream(Folder / "keep.avi", std::ios::binary) << "previous recording";
    Chain(KWriterSmallSource, "jpegenc", "keep.avi");
    // Files of this process may not grow beyond 4 KiB while it records.
    struct rlimit old {};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Record(true);
    const bool ended = FramesToEnd();
    Record(false);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(ended) << "the write error aborts the stream";
    EXPECT_EQ(WriterFileText(Folder / "keep.avi"), "previous recording");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder), {}), 1) << "the partial file is gone";
    EXPECT_TRUE(FLog->HasPrefix(cmlError, "The recording to "));
}

// A recording that no frame reached (started on a clip that had played to its
// end) was still a whole AVI, header and index: 792 bytes without a frame
// took the place of the previous recording. It is dropped, and the log says so.
TEST_F(VideoWriterTest, ARecordingThatGotNoFrameLeavesThePreviousFile) {
    const std::string clip = (Folder / "clip.avi").string();
    ASSERT_TRUE(media::testing::RunPipelineToEnd(std::string(KWriterTenFrames) + " ! avimux ! filesink location=\"" +
                                                  clip + "\""));
    for (const bool previous : {true, false}) {
        SCOPED_TRACE(previous ? "over a previous recording" : "no previous recording");
        FLog->Entries.clear();
        if (previous) std::ofstream(Folder / "numbered.avi", std::ios::binary) << "previous recording";
        ASSERT_NO_FATAL_FAILURE(StreamInto(clip, nullptr));
        Stream->PlayPin->SetSliceFromText(0, "1");
        Frame();
        ASSERT_TRUE(StreamEnded());
        // The graph starts again at the clip's end: the stream ends at once.
        Record(true);
        ASSERT_TRUE(StreamEnded());
        Record(false);
        if (previous)
            EXPECT_EQ(WriterFileText(Folder / "numbered.avi"), "previous recording");
        else
            EXPECT_FALSE(std::filesystem::exists(Folder / "numbered.avi"));
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder), {}), previous ? 2 : 1);
        EXPECT_TRUE(FLog->HasPrefix(cmlError, "The recording to ")) << "the log says the recording got no frames";
        Remove(Writer);
        Remove(Stream);
        std::filesystem::remove(Folder / "numbered.avi");
    }
}

// A patch loaded with "Record" and "Play" on records while its FileStream
// still opens its file: the graph's rebuilds cut those first recordings off
// before their first frame, and the one after them takes the clip. Only a
// recording that ends without a frame is told of, once, not those cut off on
// the way.
TEST_F(VideoWriterTest, RecordingsCutOffAsThePatchLoadsAreNotToldOfAsFailures) {
    const std::string clip = (Folder / "clip.avi").string();
    ASSERT_TRUE(media::testing::RunPipelineToEnd(std::string(KWriterTenFrames) + " ! avimux ! filesink location=\"" +
                                                  clip + "\""));
    const std::vector<std::string> ten = WriterFramesOf(std::string(KWriterTenFrames) + " ! appsink name=out");
    ASSERT_EQ(ten.size(), 10u);
    Stream = Add<TKFileSourceNode9>();
    ASSERT_NO_FATAL_FAILURE(IntoWriter(Stream->VideoPin, nullptr, "numbered.avi"));
    Writer->RecordPin->SetSliceFromText(0, "1");
    Stream->PlayPin->SetSliceFromText(0, "1");
    Stream->FilenamePin->SetSliceFromText(0, clip);
    ASSERT_TRUE(StreamEnded());
    Record(false);
    EXPECT_EQ(media::testing::FrameNumbers(ten, WriterFramesOf("filesrc location=\"" + (Folder / "numbered.avi").string() +
                                                     "\" ! avidemux ! appsink name=out")),
              WriterTenFramesFrom({0, 10}));
    for (const auto& [level, text] : FLog->Entries) EXPECT_NE(level, cmlError) << text;
    Remove(Writer);
    Remove(Stream);
    // A file that cannot be opened, through a codec chosen as the patch
    // loads: the recording gets no frame, and that is told once.
    FLog->Entries.clear();
    Stream = Add<TKFileSourceNode9>();
    Compress = Add<TKCompress9>();
    Writer = Add<TKFileWrite9>();
    Compress->VideoCodecPin->SetSliceFromText(0, "jpegenc");
    Writer->FilenamePin->SetSliceFromText(0, (Folder / "numbered.avi").string());
    Writer->RecordPin->SetSliceFromText(0, "1");
    ASSERT_TRUE(Stream->VideoPin->SetLink(Compress->Input, nullptr, true));
    ASSERT_TRUE(Compress->Output->SetLink(Writer->Input, nullptr, true));
    Stream->PlayPin->SetSliceFromText(0, "1");
    Stream->FilenamePin->SetSliceFromText(0, (Folder / "missing.avi").string());
    for (int i = 0; i < 5; ++i) Frame();
    Record(false);
    EXPECT_EQ(media::testing::FrameNumbers(ten, WriterFramesOf("filesrc location=\"" + (Folder / "numbered.avi").string() +
                                                     "\" ! avidemux ! appsink name=out")),
              WriterTenFramesFrom({0, 10}))
        << "the previous recording is kept";
    int told = 0;
    for (const auto& [level, text] : FLog->Entries)
        told += level == cmlError && text.find(" got no frames; the previous file is kept") != std::string::npos;
    EXPECT_EQ(told, 1);
}

TEST_F(VideoWriterTest, AFolderThatCannotBeWrittenKeepsTheWriterOutOfTheGraph) {
    std::ofstream(Folder / "file", std::ios::binary) << "x";
    Chain(KWriterSmallSource, nullptr, "file/sub/out.avi");
    Record(true);
    EXPECT_FALSE(Writer->InGraph);
    EXPECT_TRUE(FLog->HasPrefix(cmlError, "Cannot record to "));
    const std::size_t errors = FLog->Entries.size();
    // Nothing that never joined the graph is taken out of it.
    Writer->Input->UnlinkAll();
    Remove(Writer);
    Frame();
    for (std::size_t i = errors; i < FLog->Entries.size(); ++i)
        EXPECT_NE(FLog->Entries[i].first, cmlError) << FLog->Entries[i].second;
}

TEST_F(VideoWriterTest, TheCodecListHoldsTheInstalledVideoEncodersOnly) {
    auto* compress = Add<TKCompress9>();
    ASSERT_GT(compress->CodecEnum->Count(), 0);
    EXPECT_TRUE(compress->CodecEnum->Contains("jpegenc"));
    EXPECT_FALSE(compress->CodecEnum->Contains("pngenc")) << "an image encoder";
    EXPECT_FALSE(compress->CodecEnum->Contains("vorbisenc")) << "an audio encoder";
    // Each name has its own class; the DV encoder has the DV encoder's.
    EXPECT_FALSE(media::VideoCompressorClass("jpegenc") == media::VideoCompressorClass("x264enc"));
    EXPECT_TRUE(media::VideoCompressorClass(media::KDVEncoderFactory) == media::CLSID_DVVidEnc);
    EXPECT_EQ(compress->CodecName, compress->CodecEnum->GetEntryName(0));
}

}  // namespace
}  // namespace zarn::test
