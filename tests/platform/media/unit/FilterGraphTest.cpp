#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "MediaTestEnvironment.h"
#include "platform/media/Devices.h"
#include "platform/media/FilterGraph.h"
#include "../../../support/Patience.h"

namespace zarn::media {
namespace {

// Counts buffers and keeps their times; tests wait on the count, never on
// the clock.
class GraphTestCallback : public ISampleGrabberCB {
public:
    HRESULT BufferCB(double SampleTime, std::uint8_t*, std::int32_t Length) override {
        std::lock_guard<std::mutex> lock(Lock);
        Times.push_back(SampleTime);
        LastLength = Length;
        Changed.notify_all();
        return S_OK;
    }
    // True once Count buffers arrived (a generous limit only guards a hang).
    bool WaitFor(std::size_t Count) {
        std::unique_lock<std::mutex> lock(Lock);
        return Changed.wait_for(lock, test::KTestPatience, [&] { return Times.size() >= Count; });
    }
    std::vector<double> Snapshot() {
        std::lock_guard<std::mutex> lock(Lock);
        return Times;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(Lock);
        Times.clear();
    }
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<double> Times;
    std::int32_t LastLength = 0;
};

class GraphTestFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testing::StartMediaForTests());
        ASSERT_EQ(CreateInstance(CLSID_FilterGraph, Graph.Put()), S_OK);
        Callback.Attach(new GraphTestCallback());
    }

    // Source -> SampleGrabber -> NullRenderer, the grabber calling Callback.
    // A source of SourceElements into a grabber whose output nobody takes.
    void BuildSourceAndGrabber(const std::string& SourceElements) {
        ASSERT_EQ(CreateElementFilter(CLSID_VideoCaptureSource, SourceElements, "", "Capture", Source.Put()),
                  S_OK);
        ASSERT_EQ(CreateInstance(CLSID_SampleGrabber, Grabber.Put()), S_OK);
        ASSERT_EQ(Graph->AddFilter(Source.Get(), "Source"), S_OK);
        ASSERT_EQ(Graph->AddFilter(Grabber.Get(), "SampleGrabber"), S_OK);
        ASSERT_EQ(Grabber->SetCallback(Callback.Get(), 1), S_OK);
        ASSERT_EQ(Graph->Connect(Source->Pins()[0], Grabber->Pins()[0]), S_OK);
    }

    // The same with a null renderer below the grabber.
    void BuildChain(const std::string& SourceElements) {
        ASSERT_NO_FATAL_FAILURE(BuildSourceAndGrabber(SourceElements));
        ASSERT_EQ(CreateInstance(CLSID_NullRenderer, Renderer.Put()), S_OK);
        ASSERT_EQ(Graph->AddFilter(Renderer.Get(), "NullRenderer"), S_OK);
        ASSERT_EQ(Grabber->Pins()[1]->Connect(Renderer->Pins()[0], nullptr), S_OK);
    }

    // Runs the graph and takes its events until the stream completes; the
    // last event code (EC_COMPLETE unless the test's patience ran out).
    std::int32_t RunToCompletion() {
        const auto start = std::chrono::steady_clock::now();
        if (!SUCCEEDED(Graph->Run())) return 0;
        std::int32_t code = 0;
        std::intptr_t p1 = 0, p2 = 0;
        while (code != EC_COMPLETE && std::chrono::steady_clock::now() - start < test::KTestPatience)
            Graph->GetEvent(code, p1, p2, 100);
        return code;
    }

    ComPtr<FilterGraph> Graph;
    ComPtr<GraphTestCallback> Callback;
    ComPtr<IBaseFilter> Source, Renderer;
    ComPtr<ISampleGrabber> Grabber;
};

TEST_F(GraphTestFixture, TestCameraDeliversBuffersToTheGrabberAndReportsRunning) {
    BuildChain(TKFakeDeviceProvider::KTestCameraElements);
    ASSERT_TRUE(SUCCEEDED(Graph->Run()));
    ASSERT_TRUE(Callback->WaitFor(6));
    FILTER_STATE state = State_Stopped;
    EXPECT_EQ(Graph->GetState(10, state), S_OK);
    EXPECT_EQ(state, State_Running);
    EXPECT_EQ(Callback->LastLength, 320 * 240 * 4);

    AM_MEDIA_TYPE mt;
    ASSERT_EQ(Grabber->GetConnectedMediaType(mt), S_OK);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB32);
    ASSERT_EQ(mt.formattype, FORMAT_VideoInfo);
    VIDEOINFOHEADER vih;
    std::memcpy(&vih, mt.pbFormat, sizeof(vih));
    EXPECT_EQ(vih.bmiHeader.biWidth, 320);
    EXPECT_EQ(vih.AvgTimePerFrame, 333333);
    FreeMediaType(mt);
    EXPECT_EQ(Graph->Stop(), S_OK);
    EXPECT_EQ(Graph->GetState(0, state), S_OK);
    EXPECT_EQ(state, State_Stopped);
}

TEST_F(GraphTestFixture, StopKeepsThePositionAndRunResumesThere) {
    BuildChain(TKFakeDeviceProvider::KTestCameraElements);
    ASSERT_TRUE(SUCCEEDED(Graph->Run()));
    ASSERT_TRUE(Callback->WaitFor(10));
    ASSERT_EQ(Graph->Stop(), S_OK);
    REFERENCE_TIME kept = 0;
    ASSERT_EQ(Graph->GetCurrentPosition(kept), S_OK);
    EXPECT_GT(kept, 0);
    Callback->Clear();
    ASSERT_TRUE(SUCCEEDED(Graph->Run()));
    ASSERT_TRUE(Callback->WaitFor(1));
    // The first buffer after the restart starts at the kept position (within
    // one frame), not at 0.
    EXPECT_GE(Callback->Snapshot().front(), static_cast<double>(kept) / 1e7 - 1.0 / 30);
}

// A stop position outlives a stop: a graph started again from 0 (nothing to
// seek back to) once dropped it and played past it, so a looping FileStream
// whose graph a recording starts again played its first pass beyond its "End Time".
TEST_F(GraphTestFixture, TheStopPositionOutlivesAStop) {
    BuildChain("videotestsrc ! capsfilter caps=video/x-raw,width=64,height=48,framerate=30/1");
    ASSERT_EQ(Graph->SetSyncSource(nullptr), S_OK);
    ASSERT_TRUE(SUCCEEDED(Graph->Pause()));
    ASSERT_EQ(Graph->SetPositions(0, 1, 5000000, 1), S_OK);  // from 0 to 0.5 s
    ASSERT_EQ(Graph->Stop(), S_OK);
    Callback->Clear();
    ASSERT_TRUE(SUCCEEDED(Graph->Run()));
    // Until the end, or a frame past it (a generous limit only guards a hang).
    bool ended = false;
    const auto start = std::chrono::steady_clock::now();
    while (!ended && Callback->Snapshot().size() <= 15 &&
           std::chrono::steady_clock::now() - start < test::KTestPatience) {
        std::int32_t code = 0;
        std::intptr_t p1 = 0, p2 = 0;
        ended = SUCCEEDED(Graph->GetEvent(code, p1, p2, 10)) && code == EC_COMPLETE;
    }
    EXPECT_TRUE(ended);
    const std::vector<double> times = Callback->Snapshot();
    ASSERT_EQ(times.size(), 15u);  // 0 to 14/30 s
    EXPECT_LT(times.back(), 0.5);
}

TEST_F(GraphTestFixture, SeekingMovesTheStreamStoppedOrRunning) {
    BuildChain(TKFakeDeviceProvider::KTestCameraElements);
    // Stopped: the position waits for the start.
    ASSERT_EQ(Graph->SetPositions(20000000), S_OK);  // 2 s
    REFERENCE_TIME pos = 0;
    Graph->GetCurrentPosition(pos);
    EXPECT_EQ(pos, 20000000);
    ASSERT_TRUE(SUCCEEDED(Graph->Run()));
    ASSERT_TRUE(Callback->WaitFor(1));
    EXPECT_NEAR(Callback->Snapshot().front(), 2.0, 1.0 / 30);
    // Running: the stream jumps (buffers before the jump may still arrive,
    // then the times start again at the new position).
    ASSERT_EQ(Graph->SetPositions(100000000), S_OK);  // 10 s
    Callback->Clear();
    ASSERT_TRUE(Callback->WaitFor(3));
    const std::vector<double> times = Callback->Snapshot();
    EXPECT_NEAR(times.back(), 10.0 + (times.size() - 1) / 30.0, 1.0);
    EXPECT_EQ(Graph->SetPositions(-1), E_INVALIDARG);
}

// Leaving the stopped state and seeking once waited up to ten seconds for the
// preroll on the caller's thread, then dropped the seek: a source that had
// not prerolled by then started at 0, and one that never could (a file that
// failed) cost ten seconds a call. Now the positions are kept until the
// preroll ends, whenever that is.
TEST_F(GraphTestFixture, SeeksAskedBeforeThePrerollAreDoneWhenItEnds) {
    // Nothing reaches the sink until the test opens the gate.
    BuildChain("videotestsrc ! video/x-raw,width=64,height=48,framerate=30/1 ! valve name=gate drop=true");
    GstElement* gate = gst_bin_get_by_name(GST_BIN(Source->Bin()), "gate");
    ASSERT_NE(gate, nullptr);
    ASSERT_EQ(Graph->SetSyncSource(nullptr), S_OK);
    ASSERT_EQ(Graph->SetPositions(20000000), S_OK);  // 2 s, kept while stopped
    ASSERT_TRUE(SUCCEEDED(Graph->Pause()));
    FILTER_STATE state = State_Stopped;
    EXPECT_EQ(Graph->GetState(0, state), VFW_S_STATE_INTERMEDIATE);
    REFERENCE_TIME pos = 0;
    Graph->GetCurrentPosition(pos);
    EXPECT_EQ(pos, 20000000);
    // A newer position and a rate while it still cannot preroll: the newest counts.
    ASSERT_EQ(Graph->SetPositions(50000000), S_OK);
    ASSERT_EQ(Graph->SetRate(2.0), S_OK);
    Graph->GetCurrentPosition(pos);
    EXPECT_EQ(pos, 50000000);
    EXPECT_EQ(Callback->Snapshot().size(), 0u);
    g_object_set(gate, "drop", FALSE, nullptr);
    ASSERT_TRUE(SUCCEEDED(Graph->Run()));
    ASSERT_TRUE(Callback->WaitFor(1));
    EXPECT_NEAR(Callback->Snapshot().front(), 5.0, 1.0 / 30);

    // A graph that never prerolls stops at once, and its kept position stays.
    ASSERT_EQ(Graph->Stop(), S_OK);
    g_object_set(gate, "drop", TRUE, nullptr);
    ASSERT_EQ(Graph->SetPositions(30000000), S_OK);
    ASSERT_TRUE(SUCCEEDED(Graph->Run()));
    ASSERT_EQ(Graph->SetPositions(40000000), S_OK);
    ASSERT_EQ(Graph->Stop(), S_OK);
    Graph->GetCurrentPosition(pos);
    EXPECT_EQ(pos, 40000000);
    gst_object_unref(gate);
}

// Holds the first segment a source pad sends that starts past 0 (the one of a
// seek), until a flush takes it away (a seek sent after the one it belongs to).
struct SegmentHold {
    static GstPadProbeReturn Probe(GstPad* Pad, GstPadProbeInfo* Info, void* Self) {
        auto* hold = static_cast<SegmentHold*>(Self);
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(Info);
        if (!event || GST_EVENT_TYPE(event) != GST_EVENT_SEGMENT) return GST_PAD_PROBE_OK;
        const GstSegment* segment = nullptr;
        gst_event_parse_segment(event, &segment);
        if (!segment || segment->start == 0) return GST_PAD_PROBE_OK;
        std::unique_lock<std::mutex> lock(hold->Lock);
        if (!hold->Armed) return GST_PAD_PROBE_OK;
        hold->Armed = false;
        hold->Held = true;
        hold->Changed.notify_all();
        while (!GST_PAD_IS_FLUSHING(Pad)) hold->Changed.wait_for(lock, std::chrono::milliseconds(5));
        return GST_PAD_PROBE_DROP;  // what a flush does to it
    }
    bool WaitHeld() {
        std::unique_lock<std::mutex> lock(Lock);
        return Changed.wait_for(lock, test::KTestPatience, [&] { return Held; });
    }
    std::mutex Lock;
    std::condition_variable Changed;
    bool Armed = true, Held = false;
};

// A graph that starts from a kept position mutes its grabbers until the first
// segment of its seek. A seek sent before that segment reached them (a looping
// clip's end arriving while its first seek was on its way) flushed it away,
// and the grabbers waited for it for good: the clip played on unseen.
TEST_F(GraphTestFixture, ASeekOvertakingTheStartsSeekEndsTheMuteWithItsOwnSegment) {
    ASSERT_NO_FATAL_FAILURE(
        BuildSourceAndGrabber("videotestsrc ! capsfilter caps=video/x-raw,width=64,height=48,framerate=30/1"));
    ASSERT_EQ(Graph->SetSyncSource(nullptr), S_OK);
    SegmentHold hold;
    gst_pad_add_probe(Source->Pins()[0]->Pad(), GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &SegmentHold::Probe, &hold,
                      nullptr);
    ASSERT_EQ(Graph->SetPositions(20000000), S_OK);  // 2 s, kept while stopped
    ASSERT_TRUE(SUCCEEDED(Graph->Run()));
    ASSERT_TRUE(hold.WaitHeld());  // the start's seek is sent, its segment on its way
    ASSERT_EQ(Graph->SetPositions(50000000), S_OK);
    ASSERT_TRUE(Callback->WaitFor(1));
    EXPECT_NEAR(Callback->Snapshot().front(), 5.0, 1.0 / 30);
    ASSERT_EQ(Graph->Stop(), S_OK);
}

// 0, NaN and the infinities are no rate: refused, the rate stays.
TEST_F(GraphTestFixture, RatesThatNameNoSpeedAreRefused) {
    for (const double rate : {0.0, std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        EXPECT_EQ(Graph->SetRate(rate), E_INVALIDARG) << rate;
        double now = 0;
        Graph->GetRate(now);
        EXPECT_EQ(now, 1.0);
    }
    EXPECT_EQ(Graph->SetRate(-16.0), S_OK);
}

TEST_F(GraphTestFixture, WithoutAClockASourceRunsAsFastAsItDelivers) {
    // 100 frames of an hour each. Clocked, the run would take days, far past
    // the patience of the wait below; unclocked it ends at once.
    BuildChain(
        "videotestsrc num-buffers=100 ! capsfilter "
        "caps=video/x-raw,format=BGRx,width=64,height=48,framerate=1/3600");
    ASSERT_EQ(Graph->SetSyncSource(nullptr), S_OK);
    EXPECT_EQ(RunToCompletion(), EC_COMPLETE);
    EXPECT_EQ(Callback->Snapshot().size(), 100u);
}

// An output nobody takes ended in a sink that did not wait for the clock: a
// file source into a compressor without a writer below it decoded and
// encoded as fast as it could (a looping clip without end). Such an output
// takes its stream at the pace of the graph's clock: the stream's last frame
// ends no sooner than the running time it is due at.
TEST_F(GraphTestFixture, AnOutputNobodyTakesTakesItsStreamAtTheClocksPace) {
    ASSERT_NO_FATAL_FAILURE(BuildSourceAndGrabber(
        "videotestsrc num-buffers=25 ! capsfilter caps=video/x-raw,format=BGRx,width=64,height=48,framerate=25/1"));
    ASSERT_EQ(RunToCompletion(), EC_COMPLETE);
    const GstClockTime ran = gst_element_get_current_running_time(Graph->Pipeline());
    EXPECT_EQ(Callback->Snapshot().size(), 25u);
    EXPECT_GE(ran, 24 * GST_SECOND / 25) << "the last frame is due 0.96 s after the first";
}

TEST_F(GraphTestFixture, ConnectInsertsAConverterOfTheSameKindAndRefusesVideoToAudio) {
    ASSERT_EQ(CreateElementFilter(CLSID_VideoCaptureSource, TKFakeDeviceProvider::KTestCameraElements, "",
                                  "Capture", Source.Put()),
              S_OK);
    ASSERT_EQ(CreateInstance(CLSID_SampleGrabber, Grabber.Put()), S_OK);
    ASSERT_EQ(Graph->AddFilter(Source.Get(), "Source"), S_OK);
    ASSERT_EQ(Graph->AddFilter(Grabber.Get(), "SampleGrabber"), S_OK);

    AM_MEDIA_TYPE audio;
    audio.majortype = MEDIATYPE_Audio;
    audio.subtype = MEDIASUBTYPE_PCM;
    ASSERT_EQ(Grabber->SetMediaType(audio), S_OK);
    EXPECT_EQ(Graph->Connect(Source->Pins()[0], Grabber->Pins()[0]), VFW_E_CANNOT_CONNECT);
    EXPECT_EQ(Graph->Filters().size(), 2u);  // no converter left behind

    AM_MEDIA_TYPE yuy2;
    yuy2.majortype = MEDIATYPE_Video;
    yuy2.subtype = MEDIASUBTYPE_YUY2;
    ASSERT_EQ(Grabber->SetMediaType(yuy2), S_OK);
    ASSERT_EQ(Graph->Connect(Source->Pins()[0], Grabber->Pins()[0]), S_OK);
    ComPtr<IBaseFilter> converter;
    ASSERT_EQ(Graph->FindFilterByName("Color Space Converter", converter.Put()), S_OK);
    ComPtr<IPin> peer;
    ASSERT_EQ(Source->Pins()[0]->ConnectedTo(peer.Put()), S_OK);
    EXPECT_EQ(peer->QueryFilter(), converter.Get());

    // The grabber's output is left open: the running graph discards it.
    ASSERT_EQ(Grabber->SetCallback(Callback.Get(), 1), S_OK);
    ASSERT_TRUE(SUCCEEDED(Graph->Run()));
    ASSERT_TRUE(Callback->WaitFor(2));
    EXPECT_EQ(Callback->LastLength, 320 * 240 * 2);
    AM_MEDIA_TYPE mt;
    ASSERT_EQ(Grabber->GetConnectedMediaType(mt), S_OK);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_YUY2);
    FreeMediaType(mt);
}

TEST_F(GraphTestFixture, AudioReachesAPcmGrabberThroughAnAudioConverter) {
    // Float samples from the source; the grabber takes PCM only, as the audio
    // analysis nodes set it.
    ASSERT_EQ(CreateElementFilter(CLSID_AudioCaptureSource,
                                  "audiotestsrc num-buffers=20 ! capsfilter "
                                  "caps=audio/x-raw,format=F32LE,layout=interleaved,channels=1,rate=48000",
                                  "", "Capture", Source.Put()),
              S_OK);
    ASSERT_EQ(CreateInstance(CLSID_SampleGrabber, Grabber.Put()), S_OK);
    ASSERT_EQ(CreateInstance(CLSID_NullRenderer, Renderer.Put()), S_OK);
    Graph->AddFilter(Source.Get(), "Source");
    Graph->AddFilter(Grabber.Get(), "SampleGrabber");
    Graph->AddFilter(Renderer.Get(), "NullRenderer");
    AM_MEDIA_TYPE pcm;
    pcm.majortype = MEDIATYPE_Audio;
    pcm.subtype = MEDIASUBTYPE_PCM;
    ASSERT_EQ(Grabber->SetMediaType(pcm), S_OK);
    ASSERT_EQ(Grabber->SetCallback(Callback.Get(), 1), S_OK);
    ASSERT_EQ(Graph->Connect(Source->Pins()[0], Grabber->Pins()[0]), S_OK);
    ComPtr<IBaseFilter> converter;
    EXPECT_EQ(Graph->FindFilterByName("Audio Converter", converter.Put()), S_OK);
    ASSERT_EQ(Graph->Connect(Grabber->Pins()[1], Renderer->Pins()[0]), S_OK);
    ASSERT_EQ(Graph->SetSyncSource(nullptr), S_OK);
    ASSERT_TRUE(SUCCEEDED(Graph->Run()));
    ASSERT_TRUE(Callback->WaitFor(20));

    AM_MEDIA_TYPE mt;
    ASSERT_EQ(Grabber->GetConnectedMediaType(mt), S_OK);
    EXPECT_EQ(mt.majortype, MEDIATYPE_Audio);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_PCM);
    ASSERT_EQ(mt.formattype, FORMAT_WaveFormatEx);
    ASSERT_EQ(mt.cbFormat, 18u);
    WAVEFORMATEX wf;
    std::memcpy(&wf, mt.pbFormat, sizeof(wf));
    EXPECT_EQ(wf.nSamplesPerSec, 48000u);
    EXPECT_EQ(wf.nChannels, 1);
    EXPECT_EQ(wf.wBitsPerSample % 8, 0);
    EXPECT_EQ(Callback->LastLength % wf.nBlockAlign, 0);
    FreeMediaType(mt);
    AM_MEDIA_TYPE connected;
    EXPECT_EQ(Renderer->Pins()[0]->ConnectionMediaType(connected), S_OK);
    FreeMediaType(connected);
}

TEST_F(GraphTestFixture, StructuralChangesWaitForTheStoppedState) {
    BuildChain(TKFakeDeviceProvider::KTestCameraElements);
    ASSERT_TRUE(SUCCEEDED(Graph->Pause()));
    ComPtr<IBaseFilter> extra;
    ASSERT_EQ(CreateInstance(CLSID_NullRenderer, extra.Put()), S_OK);
    EXPECT_EQ(Graph->AddFilter(extra.Get(), "Extra"), VFW_E_NOT_STOPPED);
    EXPECT_EQ(Graph->RemoveFilter(Renderer.Get()), VFW_E_NOT_STOPPED);
    EXPECT_EQ(Graph->Disconnect(Renderer->Pins()[0]), VFW_E_NOT_STOPPED);
    EXPECT_EQ(Graph->SetSyncSource(nullptr), VFW_E_NOT_STOPPED);
    ASSERT_EQ(Graph->Stop(), S_OK);
    EXPECT_EQ(Graph->RemoveFilter(Renderer.Get()), S_OK);
    ComPtr<IPin> peer;
    EXPECT_EQ(Grabber->Pins()[1]->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
}

TEST_F(GraphTestFixture, NamesAndClassesFollowTheGraphRules) {
    ComPtr<IBaseFilter> a, b;
    ASSERT_EQ(CreateInstance(CLSID_NullRenderer, a.Put()), S_OK);
    ASSERT_EQ(CreateInstance(CLSID_NullRenderer, b.Put()), S_OK);
    EXPECT_EQ(Graph->AddFilter(a.Get(), "Renderer"), S_OK);
    EXPECT_EQ(Graph->AddFilter(b.Get(), "Renderer"), VFW_S_DUPLICATE_NAME);
    std::string name;
    b->QueryFilterInfo(name, nullptr);
    EXPECT_EQ(name, "Renderer 0001");

    ComPtr<IBaseFilter> unknown;
    EXPECT_EQ(CreateInstance(GUID{0x12345678, 1, 2, {}}, unknown.Put()), REGDB_E_CLASSNOTREG);
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(CreateInstance(CLSID_SystemClock, clock.Put()), S_OK);
    REFERENCE_TIME t1 = 0, t2 = 0;
    clock->GetTime(t1);
    clock->GetTime(t2);
    EXPECT_GE(t2, t1);
    EXPECT_EQ(Graph->SetSyncSource(clock.Get()), S_OK);
    ComPtr<IReferenceClock> back;
    EXPECT_EQ(Graph->GetSyncSource(back.Put()), S_OK);
    EXPECT_EQ(back.Get(), clock.Get());
    // A pin of another direction, and a source that does not parse.
    EXPECT_EQ(Graph->ConnectDirect(a->Pins()[0], b->Pins()[0], nullptr), VFW_E_INVALID_DIRECTION);
    ComPtr<IBaseFilter> broken;
    EXPECT_EQ(
        CreateElementFilter(CLSID_VideoCaptureSource, "no-such-element ! !", "", "Capture", broken.Put()),
        E_FAIL);
}

TEST_F(GraphTestFixture, ASourceThatCannotStartFailsTheRunAndReportsWhy) {
    BuildChain("filesrc location=/nonexistent/zarn-media-test.raw ! capsfilter caps=video/x-raw");
    EXPECT_EQ(Graph->Run(), E_FAIL);
    FILTER_STATE state = State_Running;
    EXPECT_EQ(Graph->GetState(0, state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    std::int32_t code = 0;
    std::intptr_t p1 = 0, p2 = 0;
    ASSERT_EQ(Graph->GetEvent(code, p1, p2, 0), S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);
    EXPECT_EQ(p1, E_FAIL);
    EXPECT_FALSE(Graph->LastErrorText().empty());
    // Nothing more queued, and the graph can be changed again.
    EXPECT_EQ(Graph->GetEvent(code, p1, p2, 0), E_ABORT);
    EXPECT_EQ(Graph->RemoveFilter(Renderer.Get()), S_OK);
}

TEST_F(GraphTestFixture, ABuildAndTearDownCycleLeavesNothingBehind) {
    // Run under the sanitizers: any object of a cycle that outlives it shows
    // up as a leak at exit.
    for (int i = 0; i < 1000; ++i) {
        ComPtr<FilterGraph> graph;
        ComPtr<IBaseFilter> source, renderer;
        ComPtr<ISampleGrabber> grabber;
        ASSERT_EQ(CreateInstance(CLSID_FilterGraph, graph.Put()), S_OK);
        ASSERT_EQ(CreateElementFilter(CLSID_VideoCaptureSource, TKFakeDeviceProvider::KTestCameraElements, "",
                                      "Capture", source.Put()),
                  S_OK);
        ASSERT_EQ(CreateInstance(CLSID_SampleGrabber, grabber.Put()), S_OK);
        ASSERT_EQ(CreateInstance(CLSID_NullRenderer, renderer.Put()), S_OK);
        graph->AddFilter(source.Get(), "Source");
        graph->AddFilter(grabber.Get(), "SampleGrabber");
        graph->AddFilter(renderer.Get(), "NullRenderer");
        grabber->SetCallback(Callback.Get(), 1);
        ASSERT_EQ(graph->Connect(source->Pins()[0], grabber->Pins()[0]), S_OK);
        ASSERT_EQ(graph->Connect(grabber->Pins()[1], renderer->Pins()[0]), S_OK);
        if (i % 100 == 0) {
            ASSERT_TRUE(SUCCEEDED(graph->Pause()));
            FILTER_STATE state;
            graph->GetState(5000, state);
            graph->Stop();
        }
    }
}

TEST_F(GraphTestFixture, FilterSettingsReadAndWriteAsText) {
    ASSERT_EQ(CreateElementFilter(CLSID_VideoCaptureSource, "videotestsrc name=src pattern=snow", "",
                                  "Capture", Source.Put()),
              S_OK);
    const std::vector<TKFilterProperty> props = Source->GetProperties();
    auto find = [&](const std::string& Name) -> const TKFilterProperty* {
        for (const TKFilterProperty& p : props)
            if (p.Name == Name) return &p;
        return nullptr;
    };
    const TKFilterProperty* pattern = find("src.pattern");
    ASSERT_NE(pattern, nullptr);
    EXPECT_EQ(pattern->Kind, TKFilterProperty::fpChoice);
    EXPECT_EQ(pattern->Value, "snow");
    EXPECT_TRUE(pattern->Writable);
    const TKFilterProperty* live = find("src.is-live");
    ASSERT_NE(live, nullptr);
    EXPECT_EQ(live->Kind, TKFilterProperty::fpBool);

    struct Case {
        const char* Name;
        const char* Value;
        HRESULT Result;
    };
    const Case cases[] = {
        {"src.pattern", "ball", S_OK},
        {"src.pattern", "no such pattern", E_INVALIDARG},
        {"src.is-live", "1", S_OK},
        {"src.is-live", "yes", E_INVALIDARG},
        {"src.horizontal-speed", "-3", S_OK},
        {"src.horizontal-speed", "3.5", E_INVALIDARG},
        {"src.no-such-setting", "1", E_INVALIDARG},
        {"nobody.pattern", "ball", E_INVALIDARG},
        {"pattern", "ball", E_INVALIDARG},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Source->SetProperty(c.Name, c.Value), c.Result) << c.Name << "=" << c.Value;
    const std::vector<TKFilterProperty> after = Source->GetProperties();
    for (const TKFilterProperty& p : after) {
        if (p.Name == "src.pattern") {
            EXPECT_EQ(p.Value, "ball");
        }
    }
}

}  // namespace
}  // namespace zarn::media
