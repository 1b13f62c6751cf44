// Frames through the media layer's sample grabber into its null renderer,
// unclocked, next to the plain GStreamer baseline: an appsink pipeline with
// the same callback. The difference per frame is the layer's overhead.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>

#include "GstRun.h"
#include "platform/media/Devices.h"
#include "platform/media/FilterGraph.h"

namespace {

using namespace zarn::media;

constexpr int KFrames = 300;
const char* const KSource =
    "videotestsrc pattern=black num-buffers=300 ! capsfilter "
    "caps=video/x-raw,format=BGRx,width=640,height=480,"
    "framerate=30/1";

std::atomic<std::uint64_t> GTouched{0};

// The work both paths do per frame: read the buffer's first and last byte.
void Touch(const std::uint8_t* Data, std::size_t Size) { GTouched += Data[0] + Data[Size - 1]; }

class MediaBenchCallback : public ISampleGrabberCB {
public:
    HRESULT BufferCB(double, std::uint8_t* Buffer, std::int32_t Length) override {
        Touch(Buffer, static_cast<std::size_t>(Length));
        return S_OK;
    }
};

void WaitForEnd(FilterGraph* Graph) {
    std::int32_t code = 0;
    std::intptr_t p1 = 0, p2 = 0;
    while (code != EC_COMPLETE && code != EC_ERRORABORT) Graph->GetEvent(code, p1, p2, 1);
}

void BM_MediaGrabberToNullRenderer(benchmark::State& State) {
    InitializeMediaLayer();
    ComPtr<MediaBenchCallback> callback;
    callback.Attach(new MediaBenchCallback());
    for (auto _ : State) {
        ComPtr<FilterGraph> graph;
        ComPtr<IBaseFilter> source, renderer;
        ComPtr<ISampleGrabber> grabber;
        CreateInstance(CLSID_FilterGraph, graph.Put());
        CreateElementFilter(CLSID_VideoCaptureSource, KSource, "", "Capture", source.Put());
        CreateInstance(CLSID_SampleGrabber, grabber.Put());
        CreateInstance(CLSID_NullRenderer, renderer.Put());
        graph->AddFilter(source.Get(), "Source");
        graph->AddFilter(grabber.Get(), "SampleGrabber");
        graph->AddFilter(renderer.Get(), "NullRenderer");
        grabber->SetCallback(callback.Get(), 1);
        graph->Connect(source->Pins()[0], grabber->Pins()[0]);
        graph->Connect(grabber->Pins()[1], renderer->Pins()[0]);
        graph->SetSyncSource(nullptr);
        graph->Run();
        WaitForEnd(graph.Get());
        graph->Stop();
    }
    State.SetItemsProcessed(State.iterations() * KFrames);
}
BENCHMARK(BM_MediaGrabberToNullRenderer)->Unit(benchmark::kMillisecond)->UseRealTime();

GstFlowReturn OnSample(GstAppSink* Sink, gpointer) {
    GstSample* sample = gst_app_sink_pull_sample(Sink);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        Touch(map.data, map.size);
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

void BM_MediaAppSinkBaseline(benchmark::State& State) {
    InitializeMediaLayer();
    for (auto _ : State) {
        GstElement* pipeline =
            gst_parse_launch((std::string(KSource) + " ! appsink name=sink sync=false").c_str(), nullptr);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &OnSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, nullptr, nullptr);
        zarn::bench::PlayToEnd(pipeline);
        gst_object_unref(sink);
        gst_object_unref(pipeline);
    }
    State.SetItemsProcessed(State.iterations() * KFrames);
}
BENCHMARK(BM_MediaAppSinkBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
