// The FreeFrame host filter running the shipped invert plug-in on 1280x720
// BGRx frames at 30 fps, unclocked, next to the plain baseline: the same
// source whose frames an in-place invert loop in the sink's hand-off changes.
// The difference per frame is the host's cost (converters that pass the
// format through, the lock, the plug-in call).
#include <benchmark/benchmark.h>
#include <gst/gst.h>

#include <cstdint>
#include <string>

#include "GstRun.h"
#include "platform/media/FilterGraph.h"
#include "platform/media/FreeFrameHost.h"
#include "utils/Paths.h"

namespace {

using namespace zarn::media;

constexpr int KFreeFrameFrames = 120;
const char* const KFreeFrameSource =
    "videotestsrc pattern=smpte num-buffers=120 ! capsfilter "
    "caps=video/x-raw,format=BGRx,width=1280,height=720,framerate=30/1";

void InvertInPlace(std::uint8_t* Data, std::size_t Size) {
    for (std::size_t i = 0; i + 3 < Size; i += 4) {
        Data[i] = static_cast<std::uint8_t>(255 - Data[i]);
        Data[i + 1] = static_cast<std::uint8_t>(255 - Data[i + 1]);
        Data[i + 2] = static_cast<std::uint8_t>(255 - Data[i + 2]);
    }
}

void WaitForFreeFrameEnd(FilterGraph* Graph) {
    std::int32_t code = 0;
    std::intptr_t p1 = 0, p2 = 0;
    while (code != EC_COMPLETE && code != EC_ERRORABORT) Graph->GetEvent(code, p1, p2, 1);
}

void BM_FreeFrameHostInvert(benchmark::State& State) {
    InitializeMediaLayer();
    const std::string plugin =
        zarn::AddTrailingBackslash(zarn::ExtractFilePath(zarn::ExecutablePath())) + "freeframe/invert.so";
    for (auto _ : State) {
        ComPtr<FilterGraph> graph;
        ComPtr<IBaseFilter> source, renderer;
        ComPtr<TKFreeFrameHostFilter> host;
        CreateInstance(CLSID_FilterGraph, graph.Put());
        CreateElementFilter(CLSID_VideoCaptureSource, KFreeFrameSource, "", "Capture", source.Put());
        CreateInstance(CLSID_FreeFrameHost, host.Put());
        CreateInstance(CLSID_NullRenderer, renderer.Put());
        if (FAILED(host->LoadPlugin(plugin.c_str()))) {
            State.SkipWithError("no invert plug-in beside the benchmark");
            return;
        }
        graph->AddFilter(source.Get(), "Source");
        graph->AddFilter(host.Get(), "FreeFrame");
        graph->AddFilter(renderer.Get(), "NullRenderer");
        graph->Connect(source->Pins()[0], host->Pins()[0]);
        graph->Connect(host->Pins()[1], renderer->Pins()[0]);
        graph->SetSyncSource(nullptr);
        graph->Run();
        WaitForFreeFrameEnd(graph.Get());
        graph->Stop();
    }
    State.SetItemsProcessed(State.iterations() * KFreeFrameFrames);
}
BENCHMARK(BM_FreeFrameHostInvert)->Unit(benchmark::kMillisecond)->UseRealTime();

void OnFreeFrameBaselineHandoff(GstElement*, GstBuffer* Buffer, GstPad*, gpointer) {
    GstMapInfo map;
    if (!gst_buffer_map(Buffer, &map, GST_MAP_READ)) return;
    InvertInPlace(map.data, map.size);  // the baseline writes where it reads
    gst_buffer_unmap(Buffer, &map);
}

void BM_FreeFrameInvertLoopBaseline(benchmark::State& State) {
    InitializeMediaLayer();
    for (auto _ : State) {
        GstElement* pipeline = gst_parse_launch(
            (std::string(KFreeFrameSource) + " ! fakesink name=sink sync=false signal-handoffs=true").c_str(),
            nullptr);
        GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
        g_signal_connect(sink, "handoff", G_CALLBACK(&OnFreeFrameBaselineHandoff), nullptr);
        zarn::bench::PlayToEnd(pipeline);
        gst_object_unref(sink);
        gst_object_unref(pipeline);
    }
    State.SetItemsProcessed(State.iterations() * KFreeFrameFrames);
}
BENCHMARK(BM_FreeFrameInvertLoopBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
