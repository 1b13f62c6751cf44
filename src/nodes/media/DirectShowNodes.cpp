#include "nodes/media/DirectShowNodes.h"

#include <gst/gst.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/ex9/Ex9Utils.h"
#include "platform/media/VideoRenderer.h"

namespace zarn {

namespace {

constexpr std::size_t KMaxFilterNameLength = 2048;

// The pin of a connection, when it is a media pin.
TKDirectShowNodePin* MediaPinOf(TKPin* Pin) { return dynamic_cast<TKDirectShowNodePin*>(Pin); }

std::string FilterNameOf(IBaseFilter* Filter) {
    std::string name;
    if (Filter) Filter->QueryFilterInfo(name, nullptr);
    return name;
}

// The folder graph dumps go to: the user's cache folder.
std::filesystem::path GraphDumpFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    std::filesystem::path base;
    if (cache && *cache)
        base = cache;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".cache";
    else
        return {};
    return base / "zarn" / "graphs";
}

std::atomic<std::int32_t> GGraphDumpCounter{0};

}  // namespace

// ---------------------------------------------------------------------------
// TKDirectShowNodePin

TKDirectShowNodePin::TKDirectShowNodePin(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                                         const GUID& AMajorType, TKPinDirection ADirection,
                                         TKPinSliceMode ASliceMode, std::int32_t Order)
    : TKNodePin(Owner, Name, Method, KMethod::Of<&TKDirectShowNodePin::HandleConnect>(this),
                KMethod::Of<&TKDirectShowNodePin::HandleDisconnect>(this), ADirection,
                ADirection == cmpdInput ? GDirectShowInSubType : GDirectShowOutSubType,
                ADirection == cmpdOutput ? cmpsmSingle : ASliceMode, Order),
      MajorType(AMajorType) {}

TKDirectShowNodePin* TKDirectShowNodePin::New(TKBasicNode* Owner, const std::string& Name,
                                              const TKPinMethod& Method, const GUID& MajorType,
                                              TKPinDirection ADirection, TKPinSliceMode ASliceMode,
                                              std::int32_t Order) {
    return Make<TKDirectShowNodePin>(Owner, Name, Method, MajorType, ADirection, ASliceMode, Order);
}

void TKDirectShowNodePin::Create() {
    TKNodePin::Create();
    if (IsOutput()) {
        MaxLinks = 1;
        KeepOutputCountOfEmptyNode(*this);
    }
    Node = dynamic_cast<TKDirectShowNode9*>(GetOwner());
}

void TKDirectShowNodePin::Destroy() {
    SetFilterPin(nullptr);
    TKNodePin::Destroy();
    Node = nullptr;
}

TKConnectResult TKDirectShowNodePin::CanConnect(TKPin* Other, bool Replacing) {
    const TKConnectResult result = TKNodePin::CanConnect(Other, Replacing);
    if (result != cmcrOK) return result;
    if (TKDirectShowNodePin* other = MediaPinOf(Other); other && other->MajorType != MajorType)
        return cmcrMediaMismatch;
    return result;
}

void TKDirectShowNodePin::SetFilterPin(IPin* Pin) {
    if (Pin == FFilterPin.Get()) return;
    FFilterPin = media::ComPtr<IPin>(Pin);
    if (!Pin) return;
    LogDebug(GetDescription() + " --> " + FilterNameOf(Pin->QueryFilter()) + "." + Pin->QueryId());
}

void TKDirectShowNodePin::ConnectFrom(TKDirectShowNodePin* Upstream) {
    LogDebug("Connecting from: " + Upstream->GetDescription() + " to: " + GetDescription());
    FilterGraph* builder = Node ? Node->GetCachedGraphBuilder() : nullptr;
    if (!builder) {
        LogDebug("No graph builder while connecting.");
        return;
    }
    IPin* out = Upstream->GetFilterPin();
    IPin* in = GetFilterPin();
    if (!out || !in) {
        // Name the end that has nothing to connect: most often a device node
        // whose device is missing (no camera, sound input or video output).
        TKDirectShowNodePin* missing = out ? this : Upstream;
        if (missing->Node && missing->Node->IsOpening()) {
            LogDebug("Connecting once " + missing->GetDescription() + " has been opened.");
            return;
        }
        std::string why = "has no filter to connect";
        if (TKDirectShowNode9* node = missing->Node) {
            why = node->GetClassFullName() + " " + why;
            if (TKPin* driver = node->GetPinByName("Driver"); driver && !node->Filter) {
                const std::string device = driver->GetSliceAsText(0);
                why = node->GetClassFullName() + " has no device" +
                      (device.empty() ? std::string(": none is present") : ": \"" + device + "\" is not present");
            } else if (std::string reason = node->NoFilterReason(missing); !reason.empty()) {
                why = std::move(reason);
            }
        }
        LogWarning("Cannot connect " + Upstream->GetDescription() + " to " + GetDescription() + ": " + why);
        return;
    }
    LogDebug("ds connect from: " + out->QueryId() + " to: " + in->QueryId());
    const HRESULT hr = LogHResult(builder->Connect(out, in), cmlDebug);
    if (media::SUCCEEDED(hr))
        ConnectedInGraph = true;
    else
        LogWarning("Failed connecting Pins");
}

void TKDirectShowNodePin::EnsureConnected() {
    if (!IsConnected() || !GetFilterPin()) return;
    media::ComPtr<IPin> peer;
    if (media::SUCCEEDED(GetFilterPin()->ConnectedTo(peer.Put()))) return;
    ConnectedInGraph = false;
    if (TKDirectShowNodePin* upstream = MediaPinOf(GetConnection(0))) ConnectFrom(upstream);
}

void TKDirectShowNodePin::RebuildDownstream() {
    if (!IsOutput() || !IsConnected()) return;
    if (TKDirectShowNodePin* down = MediaPinOf(GetConnection(0)); down && down->Node) down->Node->Rebuild();
}

void TKDirectShowNodePin::RemoveDownstreamNode() {
    if (!IsOutput() || !IsConnected()) return;
    if (TKDirectShowNodePin* down = MediaPinOf(GetConnection(0)); down && down->Node) down->Node->RemoveFromGraph();
}

void TKDirectShowNodePin::HandleConnect(void*, const TKVariant&) {
    if (!IsInput() || !Node || Node->Destroying) return;
    if (TKDirectShowNode9* source = Node->GetSourceNode(); source && !source->Destroying) source->Rebuild();
}

void TKDirectShowNodePin::HandleDisconnect(void*, const TKVariant&) {
    if (!Node) return;
    if (IsInput()) {
        Node->RemoveFromGraph();
        ConnectedInGraph = false;
    }
    if (Node->Destroying) return;
    if (TKDirectShowNode9* source = Node->GetSourceNode(); source && !source->Destroying) source->Rebuild();
}

// ---------------------------------------------------------------------------
// TKDirectShowNode9

TKDirectShowNode9::TKDirectShowNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
    : TKNode(AClass, ParentPatch, ANodeId) {}

void TKDirectShowNode9::Destroy() {
    Destroying = true;
    ReleaseFilter();
    TKNode::Destroy();
    GraphBuilder.Reset();
}

void TKDirectShowNode9::UpdatePins() {
    for (std::int32_t i = 0; i < Pins.Count(); ++i)
        if (auto* pin = dynamic_cast<TKNodePin*>(Pins.Get(i)); pin && pin->HasSlices()) pin->MarkSliceChanged(0);
}

// A filter taken out with what hung below a pin (RemoveDownstreamFilters)
// left its graph behind the node's back: the node is out of the graph too, so
// that it joins again at the next rebuild.
void TKDirectShowNode9::ForgetLostGraph() {
    FilterGraph* graph = nullptr;
    std::string name;
    if (InGraph && (!Filter || (Filter->QueryFilterInfo(name, &graph), !graph))) {
        InGraph = false;
        GraphBuilder.Reset();
    }
}

void TKDirectShowNode9::AddToGraph() {
    ForgetLostGraph();
    if (InGraph || !Filter) return;
    LogDebug("Adding node to filtergraph: " + GetClassFullName());
    FilterGraph* builder = GetCachedGraphBuilder();
    if (!builder) return;
    std::string name = GetFilterName();
    if (name.size() > KMaxFilterNameLength) name.resize(KMaxFilterNameLength);
    const HRESULT hr = LogHResult(builder->AddFilter(Filter.Get(), name), cmlError);
    InGraph = media::SUCCEEDED(hr);
    UpdatePins();
}

std::string TKDirectShowNode9::GetFilterName() { return FilterNameOf(Filter.Get()); }

void TKDirectShowNode9::ReleaseFilter() {
    RemoveFromGraph();
    Filter.Reset();
}

void TKDirectShowNode9::RemoveFromGraph() {
    ForgetLostGraph();
    if (!InGraph) return;
    SetGraphState(0);
    LogDebug("Removing node: " + GetFilterName() + " from filtergraph");
    FilterGraph* builder = GetCachedGraphBuilder();
    if (!builder) return;
    if (LogHResult(builder->RemoveFilter(Filter.Get()), cmlError) == media::S_OK) {
        InGraph = false;
        GraphBuilder.Reset();
    }
    UpdatePins();
}

FilterGraph* TKDirectShowNode9::GetGraphBuilder() {
    TKDirectShowNode9* source = GetSourceNode();
    return source && source != this ? source->GetGraphBuilder() : nullptr;
}

void TKDirectShowNode9::SetGraphState(std::int32_t State) {
    FilterGraph* graph = GetCachedGraphBuilder();
    if (!graph) return;
    // The wait for the state (up to ten polls of 10 ms) once held the frame
    // that started a video for as long as its preroll took.
    switch (State) {
        case 0: graph->Stop(); break;
        case 1: graph->Pause(); break;
        default: graph->Run(); break;
    }
}

std::int32_t TKDirectShowNode9::GetGraphState() {
    FilterGraph* graph = GetCachedGraphBuilder();
    if (!graph) return 0;
    media::FILTER_STATE state = media::State_Stopped;
    graph->GetState(0, state);
    return static_cast<std::int32_t>(state);
}

FilterGraph* TKDirectShowNode9::GetCachedGraphBuilder() {
    if (!GraphBuilder) GraphBuilder = media::ComPtr<FilterGraph>(GetGraphBuilder());
    if (!GraphBuilder) LogWarning("No GraphBuilder available for: " + GetClassFullName());
    return GraphBuilder.Get();
}

void TKDirectShowNode9::RemoveDownstreamFilters(IPin* Pin) {
    if (!Pin) return;
    media::ComPtr<IPin> peer;
    if (media::FAILED(Pin->ConnectedTo(peer.Put())) || !peer) return;
    media::ComPtr<IBaseFilter> filter(peer->QueryFilter());
    for (IPin* out : filter->Pins()) {
        media::PIN_DIRECTION dir = media::PINDIR_INPUT;
        out->QueryDirection(dir);
        if (dir == media::PINDIR_OUTPUT) RemoveDownstreamFilters(out);
    }
    LogDebug("Removing Filter: " + FilterNameOf(filter.Get()));
    if (FilterGraph* graph = GetCachedGraphBuilder()) LogHResult(graph->RemoveFilter(filter.Get()), cmlError);
}

void TKDirectShowNode9::EvaluateOutputs(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    UpdateAllInputs();
    Evaluate();
    Dirty = false;
    MarkOutputsChanged();
}

// ---------------------------------------------------------------------------
// TKDirectShowSourceNode9

TKDirectShowSourceNode9::TKDirectShowSourceNode9(const TKNodeClass& AClass, TKNode* ParentPatch,
                                                 std::int32_t ANodeId)
    : TKDirectShowNode9(AClass, ParentPatch, ANodeId) {
    const TKPinMethod changed = ZK_PIN_METHOD(this, TKDirectShowSourceNode9, ConfigChanged);
    ExposeGraphPin = TKValuePin::New(this, "Expose Graph to ROT", changed, cmpdConfiguration, GValueBoolean);
    ReferenceClockPin = TKEnumPin::New(this, "Reference Clock", changed, cmpdConfiguration, GEnumReferenceClocks);
    FilterGraph* graph = nullptr;
    if (media::FAILED(LogHResult(media::CreateInstance(media::CLSID_FilterGraph, &graph), cmlError))) return;
    Graph.Attach(graph);
}

void TKDirectShowSourceNode9::Destroy() {
    Destroying = true;
    SetGraphDump(false);
    ReleaseFilter();
    TKDirectShowNode9::Destroy();
    Clock.Reset();
    Graph.Reset();
}

void TKDirectShowSourceNode9::ConfigChanged(TKPin* Sender, std::int32_t, std::int32_t, std::int32_t) {
    if (Sender == ExposeGraphPin)
        SetGraphDump(ExposeGraphPin->GetBoolean(0));
    else if (Sender == ReferenceClockPin)
        ApplyClock(ReferenceClockPin->GetOrd(0));
    Dirty = true;
}

void TKDirectShowSourceNode9::ApplyClock(std::int32_t Entry) {
    if (!Graph) return;
    SetGraphState(0);
    Clock.Reset();
    switch (Entry) {
        case rcSystem: {
            media::IReferenceClock* clock = nullptr;
            if (media::SUCCEEDED(LogHResult(media::CreateInstance(media::CLSID_SystemClock, &clock), cmlError))) {
                Clock.Attach(clock);
                LogHResult(Graph->SetSyncSource(clock), cmlError);
            }
            break;
        }
        case rcNone: LogHResult(Graph->SetSyncSource(nullptr), cmlError); break;
        default: LogHResult(Graph->SetDefaultSyncSource(), cmlError); break;
    }
}

// The graph is never shared with other processes: while the pin is on, a
// read-only picture of it (GraphViz) is kept in the user's cache folder.
void TKDirectShowSourceNode9::SetGraphDump(bool On) {
    if (!On) {
        if (!FDumpFile.empty()) {
            std::error_code ec;
            std::filesystem::remove(FDumpFile, ec);
        }
        FDumpFile.clear();
        return;
    }
    if (!FDumpFile.empty() || !Graph) return;
    const std::filesystem::path folder = GraphDumpFolder();
    std::error_code ec;
    if (folder.empty() || (std::filesystem::create_directories(folder, ec), ec)) {
        LogWarning("No cache folder for the graph picture");
        return;
    }
    FDumpFile = (folder / ("filtergraph-" + std::to_string(getpid()) + "-" +
                           std::to_string(++GGraphDumpCounter) + ".dot"))
                    .string();
    RefreshGraphDump();
}

void TKDirectShowSourceNode9::RefreshGraphDump() {
    if (FDumpFile.empty() || !Graph) return;
    gchar* dot = gst_debug_bin_to_dot_data(GST_BIN(Graph->Pipeline()), GST_DEBUG_GRAPH_SHOW_ALL);
    std::ofstream out(FDumpFile, std::ios::binary | std::ios::trunc);
    if (dot) out << dot;
    g_free(dot);
    if (!out) LogWarning("Cannot write the graph picture " + FDumpFile);
}

// ---------------------------------------------------------------------------
// TKDirectShowDownstreamNode9

TKDirectShowDownstreamNode9::TKDirectShowDownstreamNode9(const TKNodeClass& AClass, TKNode* ParentPatch,
                                                         std::int32_t ANodeId)
    : TKDirectShowNode9(AClass, ParentPatch, ANodeId) {
    SetPrepareGraphHandler(ZK_METHOD(this, TKDirectShowDownstreamNode9, Frame));
}

TKDirectShowNode9* TKDirectShowDownstreamNode9::GetSourceNode() {
    if (!Input || !Input->IsConnected()) return nullptr;
    TKDirectShowNodePin* upstream = MediaPinOf(Input->GetConnection(0));
    return upstream && upstream->Node ? upstream->Node->GetSourceNode() : nullptr;
}

void TKDirectShowDownstreamNode9::RebuildHere() {
    // Stopped first: a filter that appeared while the graph ran (a device
    // chosen in the node's per-frame work) can only join a stopped graph.
    SetGraphState(0);
    if (Input && Input->GetConnectionCount() == 1)
        AddToGraph();
    else
        RemoveFromGraph();
    if (Input) Input->EnsureConnected();
    UpdatePins();
}

void TKDirectShowDownstreamNode9::RebuildPassThrough(TKDirectShowNodePin* Output,
                                                     void (*Joined)(TKDirectShowDownstreamNode9*)) {
    if (!GetSourceNode() || !Filter) return;
    if (Input->GetConnectionCount() == 1) {
        AddToGraph();
        if (Joined) Joined(this);
    } else {
        RemoveFromGraph();
    }
    SetGraphState(0);
    Input->EnsureConnected();
    Output->RebuildDownstream();
    UpdatePins();
}

void TKDirectShowDownstreamNode9::RemovePassThrough(TKDirectShowNodePin* Output) {
    ForgetLostGraph();
    if (!InGraph) return;
    SetGraphState(0);
    if (Output->IsConnected())
        if (TKDirectShowNodePin* down = MediaPinOf(Output->GetConnection(0)); down && down->Node)
            down->Node->RemoveFromGraph();
    RemoveDownstreamFilters(Output->GetFilterPin());
    TKDirectShowNode9::RemoveFromGraph();
}

void TKDirectShowDownstreamNode9::Rebuild() {
    if (!GetSourceNode() || !Filter) return;
    RebuildHere();
}

void TKDirectShowDownstreamNode9::BindInOutPins(TKDirectShowNodePin* Out) {
    if (!Filter) {
        Input->SetFilterPin(nullptr);
        Out->SetFilterPin(nullptr);
        return;
    }
    IPin* in = nullptr;
    IPin* out = nullptr;
    if (media::FAILED(Filter->FindPin("In", &in))) LogWarning("no input pin in filter");
    if (media::FAILED(Filter->FindPin("Out", &out))) LogWarning("no output pin in filter");
    Input->SetFilterPin(in);
    Out->SetFilterPin(out);
    if (in) in->Release();
    if (out) out->Release();
}

void TKDirectShowDownstreamNode9::Frame(void*, const TKVariant&) {
    if (GetSliceCount() > 0 && GetSourceNode()) {
        ProcessBeforeSource();
        UpdateAllInputs();
        Process();
    }
    Dirty = false;
}

// ---------------------------------------------------------------------------
// TKAbstractVMR9Node

TKAbstractVMR9Node::TKAbstractVMR9Node(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
    : TKDirectShowDownstreamNode9(AClass, ParentPatch, ANodeId) {
    const TKPinMethod evaluate = EvaluateMethod();
    Input = TKDirectShowNodePin::New(this, "Video", TKPinMethod(), media::MEDIATYPE_Video, cmpdInput, cmpsmNode,
                                     -100000);
    AverageFramerate = TKValuePin::New(this, "Average Framerate", evaluate, cmpdOutput, GValueReal);
    AverageSyncOffset = TKValuePin::New(this, "Average Sync Offset", evaluate, cmpdOutput, GValueReal);
    DevSyncOffset = TKValuePin::New(this, "Standard Deviation Sync Offset", evaluate, cmpdOutput, GValueReal);
    FramesDrawn = TKValuePin::New(this, "Frames drawn", evaluate, cmpdOutput, GValueReal);
    FramesDropped = TKValuePin::New(this, "Frames dropped", evaluate, cmpdOutput, GValueReal);
    Jitter = TKValuePin::New(this, "Jitter", evaluate, cmpdOutput, GValueReal);
    MediaSubType = TKStringPin::New(this, "MediaSubType", evaluate, cmpdOutput, StringTypeLib()->DefaultText);
}

void TKAbstractVMR9Node::CreateFilter() {
    IBaseFilter* filter = nullptr;
    if (media::SUCCEEDED(LogHResult(media::CreateInstance(media::CLSID_VideoMixingRenderer9, &filter), cmlError)))
        Filter.Attach(filter);
    else
        LogWarning("couldn't create some VMR9-filter");
}

void TKAbstractVMR9Node::Evaluate() {
    media::TKVideoMixingRenderer9* renderer = media::TKVideoMixingRenderer9::From(Filter.Get());
    if (!GetSourceNode() || GetSliceCount() <= 0 || !renderer) return;
    const media::TKRendererStatistics s = renderer->GetStatistics();
    AverageFramerate->SetValue(0, s.AvgFrameRate / 100.0);
    AverageSyncOffset->SetValue(0, s.AvgSyncOffset);
    DevSyncOffset->SetValue(0, s.DevSyncOffset);
    FramesDrawn->SetValue(0, s.FramesDrawn);
    FramesDropped->SetValue(0, s.FramesDroppedInRenderer);
    Jitter->SetValue(0, s.Jitter);
}

void TKAbstractVMR9Node::Process() {
    if (MediaSubType->GetString(0).empty()) ReadMediaSubType();
}

void TKAbstractVMR9Node::UpdatePins() {
    TKDirectShowDownstreamNode9::UpdatePins();
    IPin* pin = GetFilterPin(Filter.Get(), 0, 0);
    Input->SetFilterPin(pin);
    if (!pin) {
        if (Filter) LogWarning("No pin found in VideoRenderer");
        return;
    }
    ReadMediaSubType();
    Dirty = true;
}

// The connection's type is settled only once the stream flows: read again
// every frame until known (read only as the pins were bound, it
// stayed empty).
void TKAbstractVMR9Node::ReadMediaSubType() {
    IPin* pin = Input->GetFilterPin();
    std::string name;
    AM_MEDIA_TYPE mt;
    if (pin && media::SUCCEEDED(pin->ConnectionMediaType(mt)) && mt.majortype == media::MEDIATYPE_Video) {
        VideoSubTypeName(mt, name);
        if (IsDXVASubType(mt)) name = "DXVA: " + name;
    }
    FreeMediaTypeContents(mt);
    MediaSubType->SetString(0, name);
}

// ---------------------------------------------------------------------------
// TKSampleGrabberCallback

HRESULT TKSampleGrabberCallback::BufferCB(double SampleTime, std::uint8_t* Buffer, std::int32_t Length) {
    bool enabled;
    {
        std::lock_guard<std::mutex> lock(FLock);
        ++FCount;
        enabled = FEnabled;
    }
    // The handler is set once at construction and never changes.
    if (enabled && FHandler) return FHandler(Buffer, Length, SampleTime);
    return media::S_OK;
}

std::int32_t TKSampleGrabberCallback::GetCount() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FCount;
}

void TKSampleGrabberCallback::SetEnabled(bool Value) {
    std::lock_guard<std::mutex> lock(FLock);
    FEnabled = Value;
}

// ---------------------------------------------------------------------------
// TKAudioAnalysisNode

TKAudioAnalysisNode::TKAudioAnalysisNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
    : TKDirectShowDownstreamNode9(AClass, ParentPatch, ANodeId) {
    const TKPinMethod evaluate = EvaluateMethod();
    Input = TKDirectShowNodePin::New(this, "Audio", TKPinMethod(), media::MEDIATYPE_Audio, cmpdInput);
    BuffersPerFramePin =
        TKValuePin::New(this, "BuffersPerFrame", evaluate, cmpdOutput, GValueReal, cmpsmNode, 100000);
    BufferSizePin = TKValuePin::New(this, "Buffer Size", evaluate, cmpdOutput, GValueInteger, cmpsmNode, 100000);
    Callback.Attach(new TKSampleGrabberCallback(
        [this](std::uint8_t* Buffer, std::int32_t Length, double Time) { return HandleBuffer(Buffer, Length, Time); }));

    LogDebug("Adding samplegrabber and null renderer");
    media::ISampleGrabber* grabber = nullptr;
    IBaseFilter* null = nullptr;
    if (media::FAILED(LogHResult(media::CreateInstance(media::CLSID_SampleGrabber, &grabber), cmlError)) ||
        media::FAILED(LogHResult(media::CreateInstance(media::CLSID_NullRenderer, &null), cmlError))) {
        if (grabber) grabber->Release();
        LogWarning("Error creating samplegrabber and null renderer");
        return;
    }
    Filter.Attach(grabber);
    Grabber = grabber;
    NullRenderer.Attach(null);
    // 16-bit samples, the analysis's own (any channels and rate): another
    // format gets a converter before the grabber instead of buffers the
    // analysis would drop.
    AM_MEDIA_TYPE mt;
    mt.majortype = media::MEDIATYPE_Audio;
    mt.subtype = media::MEDIASUBTYPE_PCM;
    media::WAVEFORMATEX wave{};
    wave.wBitsPerSample = 16;
    media::SetMediaTypeFormat(mt, media::FORMAT_WaveFormatEx, &wave, sizeof wave);
    LogHResult(Grabber->SetMediaType(mt), cmlError);
    media::FreeMediaType(mt);
    LogHResult(Grabber->SetCallback(Callback.Get(), 1), cmlError);
    Callback->SetEnabled(true);
}

void TKAudioAnalysisNode::Destroy() {
    Destroying = true;
    if (Callback) Callback->SetEnabled(false);
    if (Grabber) LogHResult(Grabber->SetCallback(nullptr, 1), cmlError);
    TKDirectShowDownstreamNode9::Destroy();
    Grabber = nullptr;
    NullRenderer.Reset();
}

void TKAudioAnalysisNode::AddToGraph() {
    if (InGraph || !Filter || !NullRenderer) return;
    LogDebug("Adding node to filtergraph: " + GetClassFullName());
    FilterGraph* builder = GetCachedGraphBuilder();
    if (!builder) return;
    const HRESULT first = LogHResult(builder->AddFilter(Filter.Get(), "SampleGrabber"), cmlError);
    HRESULT second = media::E_FAIL;
    if (first == media::S_OK) second = LogHResult(builder->AddFilter(NullRenderer.Get(), "NullRenderer"), cmlError);
    InGraph = first == media::S_OK && second == media::S_OK;
    UpdatePins();
}

void TKAudioAnalysisNode::RemoveFromGraph() {
    if (!InGraph) return;
    SetGraphState(0);
    LogDebug("Removing node: " + GetFilterName() + " from filtergraph");
    FilterGraph* builder = GetCachedGraphBuilder();
    if (!builder) return;
    const HRESULT first = LogHResult(builder->RemoveFilter(Filter.Get()), cmlError);
    HRESULT second = media::E_FAIL;
    if (first == media::S_OK) second = LogHResult(builder->RemoveFilter(NullRenderer.Get()), cmlError);
    if (first == media::S_OK && second == media::S_OK) {
        InGraph = false;
        GraphBuilder.Reset();
    }
    UpdatePins();
}

void TKAudioAnalysisNode::UpdatePins() {
    TKDirectShowDownstreamNode9::UpdatePins();
    if (!NullRenderer || !Grabber) {
        Input->SetFilterPin(nullptr);
        return;
    }
    IPin* pin = GetFilterPin(Filter.Get(), 0, 0);
    if (!pin) LogWarning("No pin found in SampleGrabber");
    Input->SetFilterPin(pin);
}

void TKAudioAnalysisNode::Rebuild() {
    if (!GetSourceNode()) return;
    RebuildHere();
    if (!InGraph) return;
    LogDebug("getting output of SampleGrabber");
    IPin* out = GetFilterPin(Filter.Get(), 1, 0);
    LogDebug("Getting input of NullRenderer");
    IPin* in = GetFilterPin(NullRenderer.Get(), 0, 0);
    if (out && in) {
        media::ComPtr<IPin> peer;
        if (media::FAILED(out->ConnectedTo(peer.Put()))) LogHResult(out->Connect(in, nullptr), cmlError);
    } else {
        LogMessage("Cannot connect SampleGrabber with NullRenderer");
    }
    ReadFormat();
}

void TKAudioAnalysisNode::SetFormat(std::int32_t Rate, std::int32_t Bits, std::int32_t ChannelCount) {
    std::lock_guard<std::mutex> lock(Lock);
    SampleRate = Rate;
    BitsPerSample = Bits;
    Channels = ChannelCount;
}

void TKAudioAnalysisNode::ReadFormat() {
    SetFormat(0, 8, 0);
    if (!Grabber) return;
    AM_MEDIA_TYPE mt;
    if (media::FAILED(Grabber->GetConnectedMediaType(mt))) return;
    if (mt.majortype == media::MEDIATYPE_Audio && mt.subtype == media::MEDIASUBTYPE_PCM &&
        mt.cbFormat == sizeof(media::WAVEFORMATEX) && mt.formattype == media::FORMAT_WaveFormatEx && mt.pbFormat) {
        media::WAVEFORMATEX wf;
        std::memcpy(&wf, mt.pbFormat, sizeof(wf));
        SetFormat(static_cast<std::int32_t>(wf.nSamplesPerSec), wf.wBitsPerSample, wf.nChannels);
    }
    FreeMediaTypeContents(mt);
}

HRESULT TKAudioAnalysisNode::HandleBuffer(std::uint8_t* Buffer, std::int32_t Length, double SampleTime) {
    LastFrameCount = -1;
    std::int32_t rate, bits, channels;
    {
        std::lock_guard<std::mutex> lock(Lock);
        rate = SampleRate;
        bits = BitsPerSample;
        channels = Channels;
    }
    // The buffers may come before any evaluation read the format (which only
    // a pull of the buffer figures made: an RMS read through "RMS" alone
    // stayed 0): the stream's own caps tell it.
    if (rate == 0 && Grabber) {
        ReadFormat();
        std::lock_guard<std::mutex> lock(Lock);
        rate = SampleRate;
        bits = BitsPerSample;
        channels = Channels;
    }
    LastFrameCount = -2;
    TKAudioSampleFormat format = asfUnsupported;
    if (bits == 8 && channels == 1) format = asf8BitMono;
    if (bits == 8 && channels == 2) format = asf8BitStereo;
    if (bits == 16 && channels == 1) format = asf16BitMono;
    if (bits == 16 && channels == 2) format = asf16BitStereo;
    if (format == asfUnsupported || rate == 0) return media::VFW_E_INVALIDMEDIATYPE;
    const std::int32_t frameBytes = bits * channels / 8;
    if (Length < 0 || Length % frameBytes != 0) return media::VFW_E_INVALIDMEDIATYPE;
    const std::int32_t frames = Length / frameBytes;
    LastFrameCount = frames;
    try {
        AnalyzeBuffer(Buffer, frames, SampleTime, rate, format);
    } catch (...) {  // NOLINT: a failing analysis must not stop the stream
    }
    return media::S_OK;
}

void TKAudioAnalysisNode::Evaluate() {
    if (!GetSourceNode() || !Grabber || GetSliceCount() <= 0) return;
    // The stream's format is settled only once it flows: read it until known.
    bool known;
    {
        std::lock_guard<std::mutex> lock(Lock);
        known = SampleRate != 0;
    }
    if (!known && InGraph) ReadFormat();
    const std::int32_t n = Callback->GetCount();
    BuffersPerFrame = BuffersPerFrame * 0.9 + (n - LastBufferCount) * 0.1;
    LastBufferCount = n;
    BuffersPerFramePin->SetValue(0, BuffersPerFrame);
    BufferSizePin->SetValue(0, LastFrameCount.load());
}

}  // namespace zarn
