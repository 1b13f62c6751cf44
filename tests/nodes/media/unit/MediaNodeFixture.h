// A fresh core with the media node unit started on a fake device provider
// (no devices) and GStreamer's test registry. Nodes made with Add are freed
// before the unit goes. MediaNodeUnit starts the same on another fixture.
#pragma once

#include <glib.h>
#include <gst/pbutils/pbutils.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../../core/NodeFixture.h"
#include "../../../platform/media/unit/MediaTestEnvironment.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/media/DirectShowNodes.h"
#include "nodes/media/Register.h"
#include "platform/media/Devices.h"
#include "platform/media/FileSource.h"
#include "platform/media/MediaProbe.h"
#include "../../../support/Patience.h"

namespace zarn::test {

// What the discoverer reads of File, handed to Read (Otherwise when it cannot).
template <typename T, typename Reader>
inline T Discovered(const std::string& File, T Otherwise, Reader&& Read) {
    GError* error = nullptr;
    GstDiscoverer* discoverer = gst_discoverer_new(GstClockTime(KTestPatienceMs) * GST_MSECOND, &error);
    if (!discoverer) return Otherwise;
    gchar* uri = gst_filename_to_uri(File.c_str(), nullptr);
    GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri, &error);
    g_free(uri);
    T result = info ? Read(info) : Otherwise;
    if (info) gst_discoverer_info_unref(info);
    if (error) g_error_free(error);
    g_object_unref(discoverer);
    return result;
}

// The caps of the first video stream of File as the discoverer reads them ("" when none).
inline std::string DiscoveredVideoCaps(const std::string& File) {
    return Discovered(File, std::string(), [](GstDiscovererInfo* Info) {
        std::string caps;
        GList* videos = gst_discoverer_info_get_video_streams(Info);
        if (videos) {
            GstCaps* c = gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(videos->data));
            gchar* text = gst_caps_to_string(c);
            caps = text;
            g_free(text);
            gst_caps_unref(c);
        }
        gst_discoverer_stream_info_list_free(videos);
        return caps;
    });
}

// The duration of File as the discoverer reads it (0 when it cannot).
inline GstClockTime DiscoveredDuration(const std::string& File) {
    return Discovered(File, GstClockTime(0), [](GstDiscovererInfo* Info) { return gst_discoverer_info_get_duration(Info); });
}

// The next node of a patch: an input that takes its source's count
// (cmpsmOwn), pulled every frame.
class TKLinkedValueReader : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "LinkedValueReader"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    TKLinkedValueReader(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        Input = TKValuePin::New(this, "Input", TKPinMethod(), cmpdInput, GValueReal, cmpsmOwn);
        SetPrepareGraphHandler(ZK_METHOD(this, TKLinkedValueReader, PrepareGraph));
    }
    void PrepareGraph(void*, const TKVariant&) {
        Input->Update(true);
        Count = Input->GetDistinctSliceCount();
    }
    TKValuePin* Input;
    std::int32_t Count = -1;
};

// The media layer and the media node unit on a fake device provider (no
// devices); Stop undoes Start, after the nodes went.
class MediaNodeUnit {
public:
    // AddDevices lists the test's devices before the unit reads the lists.
    bool Start(const std::function<void(media::TKFakeDeviceProvider&)>& AddDevices = {}) {
        if (!media::testing::StartMediaForTests()) return false;
        FDevices = std::make_unique<media::TKFakeDeviceProvider>();
        if (AddDevices) AddDevices(*FDevices);
        media::SetDeviceProvider(FDevices.get());
        InitDirectShowNodes();
        return true;
    }
    void Stop() {
        FinalizeDirectShowNodes();
        media::SetDeviceProvider(nullptr);
        FDevices.reset();
    }

private:
    std::unique_ptr<media::TKFakeDeviceProvider> FDevices;
};

// Keeps the times of the video buffers that pass, and the newest one's bytes.
class FileStreamTimes : public media::ISampleGrabberCB {
public:
    media::HRESULT BufferCB(double SampleTime, std::uint8_t* Buffer, std::int32_t Length) override {
        std::lock_guard<std::mutex> lock(Lock);
        Times.push_back(SampleTime);
        if (Buffer && Length > 0) Last.assign(Buffer, Buffer + Length);
        return media::S_OK;
    }
    std::vector<double> Snapshot() {
        std::lock_guard<std::mutex> lock(Lock);
        return Times;
    }
    std::vector<std::uint8_t> LastBuffer() {
        std::lock_guard<std::mutex> lock(Lock);
        return Last;
    }
    std::mutex Lock;
    std::vector<double> Times;
    std::vector<std::uint8_t> Last;
};

// A video sink node: a sample grabber that records the buffers' times.
class TKFileStreamTestSink : public TKDirectShowDownstreamNode9 {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "FileStreamTestSink"; }
    TKFileStreamTestSink(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
        : TKDirectShowDownstreamNode9(AClass, ParentPatch, ANodeId) {
        Input = TKDirectShowNodePin::New(this, "Video", TKPinMethod(), media::MEDIATYPE_Video, cmpdInput);
        media::ISampleGrabber* grabber = nullptr;
        media::CreateInstance(media::CLSID_SampleGrabber, &grabber);
        Filter.Attach(grabber);
        AM_MEDIA_TYPE mt;
        mt.majortype = media::MEDIATYPE_Video;
        grabber->SetMediaType(mt);
        Times.Attach(new FileStreamTimes());
        grabber->SetCallback(Times.Get(), 1);
    }
    void Destroy() override {
        static_cast<media::ISampleGrabber*>(Filter.Get())->SetCallback(nullptr, 1);
        TKDirectShowDownstreamNode9::Destroy();
    }
    void UpdatePins() override {
        TKDirectShowDownstreamNode9::UpdatePins();
        Input->SetFilterPin(GetFilterPin(Filter.Get(), 0, 0));
    }
    void Rebuild() override {
        ++Rebuilds;
        TKDirectShowDownstreamNode9::Rebuild();
    }
    media::ComPtr<FileStreamTimes> Times;
    std::int32_t Rebuilds = 0;
};

// An unclocked source node around a bin description, with one media output
// named after its major type. TSpec gives the node's name (Name), the major
// type (Audio) and the description (Elements).
template <typename TSpec>
class TKElementSourceNode : public TKDirectShowSourceNode9 {
public:
    static std::string GetNodeName(const TKNodeClass&) { return TSpec::Name; }
    TKElementSourceNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
        : TKDirectShowSourceNode9(AClass, ParentPatch, ANodeId) {
        const GUID major = TSpec::Audio ? media::MEDIATYPE_Audio : media::MEDIATYPE_Video;
        Output = TKDirectShowNodePin::New(this, TSpec::Audio ? "Audio" : "Video", EvaluateMethod(), major, cmpdOutput);
        IBaseFilter* filter = nullptr;
        if (media::SUCCEEDED(media::CreateElementFilter(
                TSpec::Audio ? media::CLSID_AudioCaptureSource : media::CLSID_VideoCaptureSource, TSpec::Elements, "",
                "Capture", &filter)))
            Filter.Attach(filter);
        AddToGraph();
        ReferenceClockPin->SetSliceFromText(0, "None");
    }
    void UpdatePins() override {
        TKDirectShowSourceNode9::UpdatePins();
        Output->SetFilterPin(GetFilterPin(Filter.Get(), 1, 0));
    }
    void Rebuild() override { Output->RebuildDownstream(); }
    TKDirectShowNodePin* Output;
};

// A source node whose filter is a chain of test elements, offered on its
// "Video" or "Midi" output; its graph runs at the first frame after a rebuild.
class TKElementTestSource : public TKDirectShowSourceNode9 {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "ElementTestSource"; }
    TKElementTestSource(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
        : TKDirectShowSourceNode9(AClass, ParentPatch, ANodeId) {
        VideoPin = TKDirectShowNodePin::New(this, "Video", EvaluateMethod(), media::MEDIATYPE_Video, cmpdOutput,
                                            cmpsmSingle);
        MidiPin = TKDirectShowNodePin::New(this, "Midi", EvaluateMethod(), media::MEDIATYPE_Midi, cmpdOutput,
                                           cmpsmSingle);
    }
    // Elements (a GStreamer description) become the filter, its output on Output.
    bool Open(const std::string& Elements, TKDirectShowNodePin* Output) {
        IBaseFilter* f = nullptr;
        if (media::FAILED(media::CreateElementFilter(media::GUID_NULL, Elements, "", "Out", &f))) return false;
        Filter.Attach(f);
        FOutput = Output;
        AddToGraph();
        Rebuild();
        return true;
    }
    void UpdatePins() override {
        TKDirectShowSourceNode9::UpdatePins();
        for (TKDirectShowNodePin* p : {VideoPin, MidiPin})
            p->SetFilterPin(p == FOutput ? GetFilterPin(Filter.Get(), 1, 0) : nullptr);
    }
    void Rebuild() override {
        VideoPin->RebuildDownstream();
        MidiPin->RebuildDownstream();
        UpdatePins();
        Dirty = true;
    }
    void Evaluate() override {
        if (Dirty) SetGraphState(2);
    }
    TKDirectShowNodePin* VideoPin;
    TKDirectShowNodePin* MidiPin;

private:
    TKDirectShowNodePin* FOutput = nullptr;
};

// A test video from a capture filter of GStreamer elements, on "Video".
class TKCaptureTestSource : public TKDirectShowSourceNode9 {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "CaptureTestSource"; }
    TKCaptureTestSource(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
        : TKDirectShowSourceNode9(AClass, ParentPatch, ANodeId) {
        Output = TKDirectShowNodePin::New(this, "Video", EvaluateMethod(), media::MEDIATYPE_Video, cmpdOutput);
    }
    // Frames as fast as they come, with no clock to wait for.
    void Unclocked() { Graph->SetSyncSource(nullptr); }
    // The source's elements (a videotestsrc with its caps).
    void Open(const std::string& Elements) {
        IBaseFilter* filter = nullptr;
        ASSERT_EQ(media::CreateElementFilter(media::CLSID_VideoCaptureSource, Elements, "", "Capture", &filter),
                  media::S_OK);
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

// Waits until the media work the nodes started (probes, pictures) has ended: the
// next frame takes the answers. A generous limit only guards a hang.
inline bool MediaWorkEnded(double GuardSeconds = double(KTestPatience.count())) {
    return media::WaitForMediaWork(GuardSeconds);
}

// A probe the test holds: every probe waits until Release, then answers with the facts
// the real probe gave for its file beforehand (Learn). Called on the thread that made
// it (the frame's), it answers at once and notes that it did: a frame that waited for
// it would wait for ever. Gone, it lets every probe go and the real probe back.
class TKHeldProbe {
public:
    TKHeldProbe() : FFrameThread(std::this_thread::get_id()) {
        media::SetMediaProbe([this](const std::string& Uri) { return Probe(Uri); });
    }
    ~TKHeldProbe() {
        Release();
        media::WaitForMediaWork(double(zarn::test::KTestPatience.count()));
        media::SetMediaProbe({});
    }
    TKHeldProbe(const TKHeldProbe&) = delete;
    TKHeldProbe& operator=(const TKHeldProbe&) = delete;
    // Probes FileName for real now; a held probe of it answers with that.
    void Learn(const std::string& FileName) {
        std::string uri;
        media::MediaFileUri(FileName, uri);
        media::SetMediaProbe({});
        media::TKMediaFacts facts = media::ProbeMediaUri(uri);
        media::SetMediaProbe([this](const std::string& Uri) { return Probe(Uri); });
        std::lock_guard<std::mutex> lock(FLock);
        FFacts[FileOf(uri)] = std::move(facts);
    }
    // Waits until Count probes have started (a generous limit only guards a hang).
    bool WaitStarted(std::size_t Count) {
        std::unique_lock<std::mutex> lock(FLock);
        return FChanged.wait_for(lock, std::chrono::seconds(60), [&] { return FStarted.size() >= Count; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(FLock);
        FReleased = true;
        FChanged.notify_all();
    }
    bool CalledOnFrameThread() {
        std::lock_guard<std::mutex> lock(FLock);
        return FOnFrameThread;
    }

private:
    media::TKMediaFacts Probe(const std::string& Uri) {
        std::unique_lock<std::mutex> lock(FLock);
        FStarted.push_back(Uri);
        FChanged.notify_all();
        if (std::this_thread::get_id() == FFrameThread)
            FOnFrameThread = true;
        else
            FChanged.wait_for(lock, std::chrono::seconds(60), [this] { return FReleased; });
        const auto known = FFacts.find(FileOf(Uri));
        if (known != FFacts.end()) return known->second;
        media::TKMediaFacts unknown;
        unknown.Result = media::VFW_E_NOT_FOUND;
        return unknown;
    }
    // The file a probe's address stands for: the readers give the probe the
    // address of the descriptor they opened (file:///proc/self/fd/N), which
    // leads to the file's path; other addresses stand for themselves.
    static std::string FileOf(const std::string& Uri) {
        std::string path = Uri;
        if (path.rfind("file://", 0) == 0) {
            gchar* local = gst_uri_get_location(Uri.c_str());
            if (local) path = local;
            g_free(local);
        }
        std::error_code error;
        const std::filesystem::path file = std::filesystem::canonical(path, error);
        return error ? Uri : file.string();
    }
    const std::thread::id FFrameThread;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::map<std::string, media::TKMediaFacts> FFacts;
    std::vector<std::string> FStarted;
    bool FReleased = false;
    bool FOnFrameThread = false;
};

class MediaNodeTest : public NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        ASSERT_TRUE(FMedia.Start([this](media::TKFakeDeviceProvider& Devices) { AddDevices(Devices); }));
    }
    // The devices a test's nodes choose from.
    virtual void AddDevices(media::TKFakeDeviceProvider&) {}
    void TearDown() override {
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        EXPECT_TRUE(MediaWorkEnded());  // nothing a node started outlives the test
        FMedia.Stop();
        NodeTest::TearDown();
    }

    // A frame, then one more once the media work it started has ended.
    void FrameAfterMediaWork() {
        Frame();
        EXPECT_TRUE(MediaWorkEnded());
        Frame();
    }
    // Frames until Sink saw Count buffers (a generous limit only guards a hang).
    bool FramesUntil(TKFileStreamTestSink* Sink, std::size_t Count) {
        const auto start = std::chrono::steady_clock::now();
        while (Sink->Times->Snapshot().size() < Count) {
            if (std::chrono::steady_clock::now() - start > KTestPatience) return false;
            Frame();
            g_usleep(1000);
        }
        return true;
    }

private:
    MediaNodeUnit FMedia;
};

}  // namespace zarn::test
