// The media node framework on GStreamer's test sources: media pin links,
// graph building on link and unlink, the reference clock, the graph picture,
// and the audio analysis base's buffer checks and smoothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>

#include "MediaNodeFixture.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/media/DirectShowNodes.h"
#include "nodes/media/Register.h"
#include "platform/media/Devices.h"
#include "../../../support/Patience.h"

namespace zarn::test {
namespace {

// A source of test video or audio with one media output.
class TKFrameworkTestSource : public TKDirectShowSourceNode9 {
public:
    TKFrameworkTestSource(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId, const GUID& Major,
                          const std::string& Elements)
        : TKDirectShowSourceNode9(AClass, ParentPatch, ANodeId) {
        Output = TKDirectShowNodePin::New(this, Major == media::MEDIATYPE_Audio ? "Audio" : "Video",
                                          EvaluateMethod(), Major, cmpdOutput);
        IBaseFilter* filter = nullptr;
        if (media::SUCCEEDED(media::CreateElementFilter(media::CLSID_VideoCaptureSource, Elements, "", "Capture",
                                                        &filter)))
            Filter.Attach(filter);
        AddToGraph();
    }
    void UpdatePins() override {
        TKDirectShowSourceNode9::UpdatePins();
        Output->SetFilterPin(GetFilterPin(Filter.Get(), 1, 0));
    }
    void Rebuild() override { Output->RebuildDownstream(); }
    TKDirectShowNodePin* Output;
};

class TKFrameworkVideoSource : public TKFrameworkTestSource {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FrameworkVideoSource"; }
    TKFrameworkVideoSource(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
        : TKFrameworkTestSource(AClass, ParentPatch, ANodeId, media::MEDIATYPE_Video,
                                "videotestsrc num-buffers=30 ! capsfilter "
                                "caps=video/x-raw,format=BGRx,width=32,height=24,framerate=25/1") {}
};

class TKFrameworkAudioSource : public TKFrameworkTestSource {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FrameworkAudioSource"; }
    TKFrameworkAudioSource(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
        : TKFrameworkTestSource(AClass, ParentPatch, ANodeId, media::MEDIATYPE_Audio,
                                "audiotestsrc num-buffers=20 samplesperbuffer=441 ! capsfilter "
                                "caps=audio/x-raw,format=S16LE,layout=interleaved,channels=2,rate=44100") {}
};

// A video renderer that discards what arrives and counts its per-frame work.
class TKFrameworkTestRenderer : public TKDirectShowDownstreamNode9 {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FrameworkRenderer"; }
    TKFrameworkTestRenderer(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
        : TKDirectShowDownstreamNode9(AClass, ParentPatch, ANodeId) {
        Input = TKDirectShowNodePin::New(this, "Video", TKPinMethod(), media::MEDIATYPE_Video, cmpdInput);
        IBaseFilter* filter = nullptr;
        if (media::SUCCEEDED(media::CreateInstance(media::CLSID_NullRenderer, &filter))) Filter.Attach(filter);
    }
    void UpdatePins() override {
        TKDirectShowDownstreamNode9::UpdatePins();
        Input->SetFilterPin(GetFilterPin(Filter.Get(), 0, 0));
    }
    void Process() override { ++Processed; }
    int Processed = 0;
};

// Counts the buffers that reach the analysis and keeps the last format.
class TKFrameworkTestAnalysis : public TKAudioAnalysisNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FrameworkAnalysis"; }
    using TKAudioAnalysisNode::TKAudioAnalysisNode;
    void AnalyzeBuffer(const std::uint8_t*, std::int32_t FrameCount, double, std::int32_t Rate,
                       TKAudioSampleFormat Format) override {
        ++Calls;
        LastFrames = FrameCount;
        LastRate = Rate;
        LastFormat = Format;
    }
    std::atomic<int> Calls{0};
    std::atomic<std::int32_t> LastFrames{0}, LastRate{0};
    std::atomic<TKAudioSampleFormat> LastFormat{asfUnsupported};
};

class MediaFrameworkTest : public MediaNodeTest {
protected:
    static bool InGraph(FilterGraph* Graph, IBaseFilter* Filter) {
        for (IBaseFilter* f : Graph->Filters())
            if (f == Filter) return true;
        return false;
    }
    // Runs the graph until the stream ends (a generous limit only guards a hang).
    static bool RunToEnd(FilterGraph* Graph) {
        if (media::FAILED(Graph->Run())) return false;
        const auto start = std::chrono::steady_clock::now();
        std::int32_t code = 0;
        std::intptr_t p1 = 0, p2 = 0;
        while (code != media::EC_COMPLETE && std::chrono::steady_clock::now() - start < KTestPatience)
            Graph->GetEvent(code, p1, p2, 100);
        return code == media::EC_COMPLETE;
    }
};

TEST_F(MediaFrameworkTest, MediaPinsLinkOnlyWithTheSameMajorTypeAndOnce) {
    auto* video = Add<TKFrameworkVideoSource>();
    auto* renderer = Add<TKFrameworkTestRenderer>();
    auto* second = Add<TKFrameworkTestRenderer>();
    auto* audio = Add<TKFrameworkTestAnalysis>();

    EXPECT_EQ(video->Output->CanConnect(audio->Input, false), cmcrMediaMismatch);
    EXPECT_EQ(audio->Input->CanConnect(video->Output, false), cmcrMediaMismatch);
    EXPECT_FALSE(video->Output->SetLink(audio->Input, nullptr, true));
    EXPECT_FALSE(audio->InGraph);

    ASSERT_TRUE(video->Output->SetLink(renderer->Input, nullptr, true));
    EXPECT_NE(video->Output->CanConnect(second->Input, false), cmcrOK);
    EXPECT_FALSE(video->Output->SetLink(second->Input, nullptr, true));
    EXPECT_FALSE(second->InGraph);
    EXPECT_EQ(video->Output->GetConnectionCount(), 1);
}

TEST_F(MediaFrameworkTest, AnUnlinkedDownstreamNodeDoesNothing) {
    auto* renderer = Add<TKFrameworkTestRenderer>();
    EXPECT_EQ(renderer->GetSourceNode(), nullptr);
    EXPECT_FALSE(renderer->HasSource());
    renderer->Rebuild();
    EXPECT_FALSE(renderer->InGraph);
    Frame();
    Frame();
    EXPECT_EQ(renderer->Processed, 0);
    EXPECT_EQ(renderer->GetGraphState(), 0);
}

TEST_F(MediaFrameworkTest, LinkingJoinsTheGraphAndUnlinkingLeavesItStopped) {
    auto* source = Add<TKFrameworkVideoSource>();
    auto* renderer = Add<TKFrameworkTestRenderer>();
    FilterGraph* graph = source->Graph.Get();
    ASSERT_TRUE(source->InGraph);

    ASSERT_TRUE(source->Output->SetLink(renderer->Input, nullptr, true));
    EXPECT_EQ(renderer->GetSourceNode(), source);
    EXPECT_TRUE(renderer->InGraph);
    EXPECT_TRUE(InGraph(graph, renderer->Filter.Get()));
    EXPECT_TRUE(renderer->Input->ConnectedInGraph);
    Frame();
    EXPECT_EQ(renderer->Processed, 1);

    renderer->SetGraphState(2);
    EXPECT_NE(renderer->GetGraphState(), 0);
    IBaseFilter* filter = renderer->Filter.Get();
    ASSERT_TRUE(source->Output->Unlink(renderer->Input));
    EXPECT_FALSE(renderer->InGraph);
    EXPECT_FALSE(InGraph(graph, filter));
    EXPECT_EQ(source->GetGraphState(), 0);
    Frame();
    EXPECT_EQ(renderer->Processed, 1);

    // Linked again: back in the graph and connected through intelligent connect.
    ASSERT_TRUE(source->Output->SetLink(renderer->Input, nullptr, true));
    EXPECT_TRUE(InGraph(graph, filter));
    media::ComPtr<IPin> peer;
    EXPECT_EQ(renderer->Input->GetFilterPin()->ConnectedTo(peer.Put()), media::S_OK);
}

TEST_F(MediaFrameworkTest, FreeingEitherEndLeavesTheOtherWhole) {
    // The source first: the renderer leaves the graph it still holds.
    auto* source = Add<TKFrameworkVideoSource>();
    auto* renderer = Add<TKFrameworkTestRenderer>();
    ASSERT_TRUE(source->Output->SetLink(renderer->Input, nullptr, true));
    Remove(source);
    EXPECT_FALSE(renderer->InGraph);
    EXPECT_EQ(renderer->GetSourceNode(), nullptr);
    Frame();

    // The renderer first: the source's graph keeps only the source.
    auto* other = Add<TKFrameworkVideoSource>();
    ASSERT_TRUE(other->Output->SetLink(renderer->Input, nullptr, true));
    Remove(renderer);
    EXPECT_EQ(other->Graph->Filters().size(), 1u);
    EXPECT_FALSE(other->Output->IsConnected());
}

TEST_F(MediaFrameworkTest, ReferenceClockNoneRunsUnclockedAndDefaultRestores) {
    auto* source = Add<TKFrameworkVideoSource>();
    auto* renderer = Add<TKFrameworkTestRenderer>();
    ASSERT_TRUE(source->Output->SetLink(renderer->Input, nullptr, true));
    FilterGraph* graph = source->Graph.Get();
    media::ComPtr<media::IReferenceClock> clock;

    struct Case {
        const char* Entry;
        media::HRESULT Answer;  // GetSyncSource: S_FALSE when the graph has no clock
        bool OwnClock;
    } cases[] = {{"None", media::S_FALSE, false}, {"System", media::S_OK, true}, {"Default", media::S_OK, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Entry);
        source->SetGraphState(2);
        source->ReferenceClockPin->SetSliceFromText(0, c.Entry);
        EXPECT_EQ(source->GetGraphState(), 0);  // the change stops the graph
        EXPECT_EQ(graph->GetSyncSource(clock.Put()), c.Answer);
        EXPECT_EQ(static_cast<bool>(source->Clock), c.OwnClock);
        EXPECT_TRUE(source->Dirty);
        source->Dirty = false;
    }

    // Unclocked, 30 frames of 40 ms end without waiting for them.
    source->ReferenceClockPin->SetSliceFromText(0, "None");
    EXPECT_TRUE(RunToEnd(graph));
}

TEST_F(MediaFrameworkTest, ExposingTheGraphWritesAPictureIntoTheCacheFolderOnly) {
    // A folder of this process's own: runs of the binary side by side removed each other's.
    const std::filesystem::path cache =
        std::filesystem::temp_directory_path() / ("zarn-framework-test-cache-" + std::to_string(::getpid()));
    std::filesystem::remove_all(cache);
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    auto* source = Add<TKFrameworkVideoSource>();
    EXPECT_TRUE(source->GraphDumpFile().empty());

    source->ExposeGraphPin->SetSliceFromText(0, "1");
    const std::string file = source->GraphDumpFile();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(std::filesystem::path(file).parent_path(), cache / "zarn" / "graphs");
    EXPECT_GT(std::filesystem::file_size(file), 0u);
    EXPECT_TRUE(source->Dirty);

    source->ExposeGraphPin->SetSliceFromText(0, "0");
    EXPECT_FALSE(std::filesystem::exists(file));

    // Freed while on: the picture goes with the node.
    source->ExposeGraphPin->SetSliceFromText(0, "1");
    const std::string again = source->GraphDumpFile();
    Remove(source);
    EXPECT_FALSE(std::filesystem::exists(again));
    unsetenv("XDG_CACHE_HOME");
    std::filesystem::remove_all(cache);
}

TEST_F(MediaFrameworkTest, OnlyEightAndSixteenBitMonoOrStereoReachTheAnalysis) {
    auto* node = Add<TKFrameworkTestAnalysis>();
    std::uint8_t samples[64] = {};
    struct Case {
        std::int32_t Rate, Bits, Channels, Length;
        bool Accepted;
        std::int32_t Frames;
        TKAudioSampleFormat Format;
    } cases[] = {
        {44100, 8, 1, 10, true, 10, asf8BitMono},
        {44100, 8, 2, 10, true, 5, asf8BitStereo},
        {44100, 16, 1, 10, true, 5, asf16BitMono},
        {48000, 16, 2, 64, true, 16, asf16BitStereo},
        {48000, 24, 2, 60, false, 0, asfUnsupported},
        {48000, 16, 6, 60, false, 0, asfUnsupported},
        {0, 16, 2, 64, false, 0, asfUnsupported},       // format not known yet
        {48000, 16, 2, 6, false, 0, asfUnsupported},    // not a whole number of frames
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.Bits << " bits, " << c.Channels << " channels, " << c.Length);
        node->SetFormat(c.Rate, c.Bits, c.Channels);
        const int before = node->Calls;
        const media::HRESULT hr = node->HandleBuffer(samples, c.Length, 0.5);
        EXPECT_EQ(hr, c.Accepted ? media::S_OK : media::VFW_E_INVALIDMEDIATYPE);
        EXPECT_EQ(node->Calls - before, c.Accepted ? 1 : 0);
        if (!c.Accepted) continue;
        EXPECT_EQ(node->LastFrames, c.Frames);
        EXPECT_EQ(node->LastFormat, c.Format);
        EXPECT_EQ(node->LastRate, c.Rate);
        EXPECT_EQ(node->LastFrameCount, c.Frames);
    }
}

TEST_F(MediaFrameworkTest, BuffersPerFrameApproachesTheBufferRateFromZero) {
    auto* source = Add<TKFrameworkAudioSource>();
    auto* node = Add<TKFrameworkTestAnalysis>();
    node->Evaluate();  // unlinked: nothing
    EXPECT_EQ(node->BuffersPerFrame, 0.0);
    ASSERT_TRUE(source->Output->SetLink(node->Input, nullptr, true));

    double expected = 0;
    for (int frame = 0; frame < 30; ++frame) {
        for (int b = 0; b < 4; ++b) node->Callback->BufferCB(0, nullptr, 0);
        node->Evaluate();
        expected = expected * 0.9 + 4 * 0.1;
        EXPECT_NEAR(node->BuffersPerFrame, expected, 1e-9);
        EXPECT_NEAR(node->BuffersPerFramePin->GetValue(0), expected, 1e-9);
    }
    EXPECT_GT(node->BuffersPerFrame, 3.8);
    EXPECT_LT(node->BuffersPerFrame, 4.0);
}

TEST_F(MediaFrameworkTest, AudioReachesTheAnalysisThroughGrabberAndNullRenderer) {
    auto* source = Add<TKFrameworkAudioSource>();
    auto* node = Add<TKFrameworkTestAnalysis>();
    ASSERT_TRUE(source->Output->SetLink(node->Input, nullptr, true));
    EXPECT_TRUE(node->InGraph);
    FilterGraph* graph = source->Graph.Get();
    EXPECT_EQ(graph->Filters().size(), 3u);  // source, grabber, null renderer

    source->ReferenceClockPin->SetSliceFromText(0, "None");
    node->SetGraphState(1);
    media::FILTER_STATE state;
    graph->GetState(60000, state);  // the format is known once the stream prerolled
    node->ReadFormat();
    EXPECT_EQ(node->SampleRate, 44100);
    EXPECT_EQ(node->BitsPerSample, 16);
    EXPECT_EQ(node->Channels, 2);
    ASSERT_TRUE(RunToEnd(graph));
    EXPECT_GT(node->Calls, 0);
    EXPECT_EQ(node->LastFormat, asf16BitStereo);
    EXPECT_EQ(node->LastFrames, 441);

    // Unlinked: grabber and renderer leave the graph.
    ASSERT_TRUE(source->Output->Unlink(node->Input));
    EXPECT_FALSE(node->InGraph);
    EXPECT_EQ(graph->Filters().size(), 1u);
}

}  // namespace
}  // namespace zarn::test
