#include "platform/media/FilterGraph.h"
#include "platform/media/AudioEffects.h"
#include "platform/media/AudioOutputs.h"
#include "platform/media/Capture.h"
#include "platform/media/FreeFrameHost.h"
#include "platform/media/FileSource.h"
#include "platform/media/StreamFilters.h"
#include "platform/media/VideoRenderer.h"
#include "utils/ThreadGuard.h"

#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

namespace zarn::media {

bool InitializeMediaLayer() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        GError* error = nullptr;
        ok = gst_init_check(nullptr, nullptr, &error);
        if (error) g_error_free(error);
    });
    return ok;
}

// ---------------------------------------------------------------- IUnknown

std::uint32_t IUnknown::AddRef() { return ++FRefs; }

std::uint32_t IUnknown::Release() {
    const std::uint32_t n = --FRefs;
    if (n == 0) delete this;
    return n;
}

// ---------------------------------------------------------------- IPin

IPin::IPin(IBaseFilter* Filter, GstPad* Pad, std::string Name, PIN_DIRECTION Direction)
    : FFilter(Filter), FPad(GST_PAD(gst_object_ref(Pad))), FName(std::move(Name)), FDirection(Direction) {}

IPin::~IPin() { gst_object_unref(FPad); }

std::uint32_t IPin::AddRef() { return FFilter->AddRef(); }
std::uint32_t IPin::Release() { return FFilter->Release(); }

HRESULT IPin::QueryDirection(PIN_DIRECTION& Direction) const {
    Direction = FDirection;
    return S_OK;
}

HRESULT IPin::ConnectedTo(IPin** Pin) const {
    *Pin = FPeer;
    if (!FPeer) return VFW_E_NOT_CONNECTED;
    FPeer->AddRef();
    return S_OK;
}

HRESULT IPin::ConnectionMediaType(AM_MEDIA_TYPE& Type) const {
    Type = AM_MEDIA_TYPE{};
    if (!FPeer) return VFW_E_NOT_CONNECTED;
    GstCaps* caps = gst_pad_get_current_caps(FPad);
    if (!caps) return VFW_E_NOT_CONNECTED;
    const bool ok = CapsToMediaType(caps, Type);
    gst_caps_unref(caps);
    return ok ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT IPin::EnumMediaTypes(std::vector<AM_MEDIA_TYPE>& Types) const {
    Types.clear();
    GstCaps* caps = gst_pad_query_caps(FPad, nullptr);
    if (!caps) return S_OK;
    if (!gst_caps_is_any(caps))
        for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
            GstCaps* one = gst_caps_copy_nth(caps, i);
            AM_MEDIA_TYPE t;
            if (CapsToMediaType(one, t)) Types.push_back(t);
            gst_caps_unref(one);
        }
    gst_caps_unref(caps);
    return S_OK;
}

HRESULT IPin::Connect(IPin* Receive, const AM_MEDIA_TYPE* Type) {
    if (!FFilter->FGraph) return VFW_E_NOT_IN_GRAPH;
    return FFilter->FGraph->ConnectDirect(this, Receive, Type);
}

HRESULT IPin::Disconnect() {
    if (!FPeer) return S_FALSE;
    if (!FFilter->FGraph) return VFW_E_NOT_IN_GRAPH;
    return FFilter->FGraph->Disconnect(this);
}

// ---------------------------------------------------------------- IBaseFilter

IBaseFilter::IBaseFilter(const CLSID& Clsid, GstElement* Bin, const std::string& InputName,
                         const std::string& OutputName)
    : FClsid(Clsid), FBin(GST_ELEMENT(gst_object_ref_sink(Bin))), FName(GST_OBJECT_NAME(Bin)) {
    const struct {
        const std::string& Name;
        GstPadDirection Gst;
        PIN_DIRECTION Dir;
    } ends[] = {{InputName, GST_PAD_SINK, PINDIR_INPUT}, {OutputName, GST_PAD_SRC, PINDIR_OUTPUT}};
    for (const auto& end : ends) {
        if (end.Name.empty()) continue;
        GstPad* target = gst_bin_find_unlinked_pad(GST_BIN(FBin), end.Gst);
        if (!target) continue;
        GstPad* ghost = gst_ghost_pad_new(end.Name.c_str(), target);
        gst_object_unref(target);
        gst_pad_set_active(ghost, TRUE);
        gst_element_add_pad(FBin, ghost);  // the bin owns the ghost pad
        FPins.push_back(new IPin(this, ghost, end.Name, end.Dir));
    }
}

IPin* IBaseFilter::AddPin(GstPad* Target, const std::string& Name, PIN_DIRECTION Direction) {
    GstPad* ghost = gst_ghost_pad_new(Name.c_str(), Target);
    gst_pad_set_active(ghost, TRUE);
    gst_element_add_pad(FBin, ghost);
    FPins.push_back(new IPin(this, ghost, Name, Direction));
    return FPins.back();
}

IBaseFilter::~IBaseFilter() {
    for (IPin* p : FPins) delete p;
    gst_element_set_state(FBin, GST_STATE_NULL);
    gst_object_unref(FBin);
}

HRESULT IBaseFilter::GetClassID(CLSID& Clsid) const {
    Clsid = FClsid;
    return S_OK;
}

HRESULT IBaseFilter::QueryFilterInfo(std::string& Name, FilterGraph** Graph) const {
    Name = FName;
    if (Graph) *Graph = FGraph;
    return S_OK;
}

HRESULT IBaseFilter::FindPin(const std::string& Id, IPin** Pin) const {
    *Pin = nullptr;
    for (IPin* p : FPins)
        if (p->FName == Id) {
            *Pin = p;
            p->AddRef();
            return S_OK;
        }
    return VFW_E_NOT_FOUND;
}

HRESULT IBaseFilter::GetState(FILTER_STATE& State) const {
    State = FGraph ? FGraph->FState : State_Stopped;
    return S_OK;
}

// ---------------------------------------------------------------- sample grabber

namespace {

GstElement* MakeElement(const char* Factory, const char* Name = nullptr) {
    GstElement* e = gst_element_factory_make(Factory, Name);
    return e;
}

// A bin holding Elements linked in order (each must exist).
GstElement* MakeChainBin(const char* Name, std::initializer_list<GstElement*> Elements) {
    GstElement* bin = gst_bin_new(Name);
    GstElement* prev = nullptr;
    for (GstElement* e : Elements) {
        gst_bin_add(GST_BIN(bin), e);
        if (prev) gst_element_link(prev, e);
        prev = e;
    }
    return bin;
}

}  // namespace

ISampleGrabber::ISampleGrabber()
    : IBaseFilter(CLSID_SampleGrabber,
                  MakeChainBin("SampleGrabber",
                               {MakeElement("capsfilter", "accept"), MakeElement("identity", "tap")}),
                  "Input", "Output"),
      FCapsFilter(gst_bin_get_by_name(GST_BIN(Bin()), "accept")) {
    GstElement* tap = gst_bin_get_by_name(GST_BIN(Bin()), "tap");
    g_object_set(tap, "signal-handoffs", TRUE, "silent", TRUE, nullptr);
    g_signal_connect(tap, "handoff", G_CALLBACK(&ISampleGrabber::OnHandoff), this);
    GstPad* in = gst_element_get_static_pad(tap, "sink");
    gst_pad_add_probe(in, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
                      reinterpret_cast<GstPadProbeCallback>(&ISampleGrabber::OnEvent), this, nullptr);
    gst_object_unref(in);
    gst_object_unref(tap);
}

ISampleGrabber::~ISampleGrabber() {
    SetCallback(nullptr, 1);
    gst_object_unref(FCapsFilter);
}

HRESULT ISampleGrabber::SetMediaType(const AM_MEDIA_TYPE& Type) {
    GstCaps* caps = MediaTypeToCaps(Type);
    if (!caps) return VFW_E_INVALIDMEDIATYPE;
    g_object_set(FCapsFilter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    return S_OK;
}

HRESULT ISampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE& Type) const {
    Type = AM_MEDIA_TYPE{};
    GstPad* pad = gst_element_get_static_pad(FCapsFilter, "src");
    GstCaps* caps = gst_pad_get_current_caps(pad);
    gst_object_unref(pad);
    if (!caps) return VFW_E_NOT_CONNECTED;
    const bool ok = CapsToMediaType(caps, Type);
    gst_caps_unref(caps);
    return ok ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT ISampleGrabber::SetCallback(ISampleGrabberCB* Callback, std::int32_t WhichMethod) {
    if (WhichMethod != 1) return E_NOTIMPL;
    if (Callback) Callback->AddRef();
    ISampleGrabberCB* old = nullptr;
    {
        // Held by the streaming thread for the whole call, so the old
        // callback is no longer in use once this returns.
        std::lock_guard<std::mutex> lock(FLock);
        old = FCallback;
        FCallback = Callback;
    }
    if (old) old->Release();
    return S_OK;
}

void ISampleGrabber::Mute(bool Muted) {
    FUnmuteAt = 0;
    FMuted = Muted;
}

void ISampleGrabber::UnmuteAt(std::uint32_t SeekSeqnum) { FUnmuteAt = SeekSeqnum; }

void ISampleGrabber::FollowSeek(std::uint32_t SeekSeqnum) { FollowSeekWait(FUnmuteAt, SeekSeqnum); }

// Streaming thread: the segment of the seek a mute waits for ends the mute.
unsigned ISampleGrabber::OnEvent(GstPad*, GstPadProbeInfo* Info, void* Self) {
    auto* grabber = static_cast<ISampleGrabber*>(Self);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(Info);
    const std::uint32_t at = grabber->FUnmuteAt.load();
    if (at != 0 && event && GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT && gst_event_get_seqnum(event) == at) {
        grabber->FMuted = false;
        grabber->FUnmuteAt = 0;
    }
    return GST_PAD_PROBE_OK;
}

void ISampleGrabber::OnHandoff(GstElement*, GstBuffer* Buffer, void* Self) {
    auto* grabber = static_cast<ISampleGrabber*>(Self);
    if (grabber->FMuted) return;
    std::lock_guard<std::mutex> lock(grabber->FLock);
    if (!grabber->FCallback) return;
    GstMapInfo map;
    if (!gst_buffer_map(Buffer, &map, GST_MAP_READ)) return;
    const GstClockTime pts = GST_BUFFER_PTS(Buffer);
    const double time = GST_CLOCK_TIME_IS_VALID(pts) ? static_cast<double>(pts) / GST_SECOND : 0.0;
    ++grabber->FCount;
    grabber->FCallback->BufferCB(time, map.data, static_cast<std::int32_t>(map.size));
    gst_buffer_unmap(Buffer, &map);
}

// ---------------------------------------------------------------- clocks

IReferenceClock::IReferenceClock(GstClock* Clock) : FClock(GST_CLOCK(gst_object_ref(Clock))) {}
IReferenceClock::~IReferenceClock() { gst_object_unref(FClock); }

HRESULT IReferenceClock::GetTime(REFERENCE_TIME& Time) const {
    Time = static_cast<REFERENCE_TIME>(gst_clock_get_time(FClock) / 100);
    return S_OK;
}

// ---------------------------------------------------------------- creation

HRESULT CoCreateInstance(const CLSID& Clsid, IUnknown** Object) {
    *Object = nullptr;
    if (!InitializeMediaLayer()) return E_FAIL;
    if (Clsid == CLSID_FilterGraph) {
        *Object = new FilterGraph();
    } else if (Clsid == CLSID_SystemClock) {
        GstClock* clock = gst_system_clock_obtain();
        *Object = new IReferenceClock(clock);
        gst_object_unref(clock);
    } else if (IsFileSourceClass(Clsid)) {
        *Object = new TKFileSourceFilter(Clsid);
    } else if (Clsid == CLSID_SampleGrabber) {
        *Object = new ISampleGrabber();
    } else if (Clsid == CLSID_FreeFrameHost) {
        *Object = new TKFreeFrameHostFilter();
    } else if (Clsid == CLSID_DMOWrapperFilter) {
        *Object = new TKDMOWrapperFilter();
    } else if (Clsid == CLSID_VideoMixingRenderer9) {
        *Object = new TKVideoMixingRenderer9();
    } else if (Clsid == CLSID_SmartTee) {
        *Object = new TKSmartTee();
    } else if (Clsid == CLSID_CaptureGraphBuilder2) {
        *Object = new ICaptureGraphBuilder2();
    } else if (Clsid == CLSID_WavePlayer) {
        *Object = new TKWavePlayerFilter();
    } else if (Clsid == CLSID_NullRenderer) {
        GstElement* sink = MakeElement("fakesink");
        g_object_set(sink, "sync", TRUE, nullptr);
        *Object = new IBaseFilter(Clsid, MakeChainBin("NullRenderer", {sink}), "In", "");
    } else if (Clsid == CLSID_Colour) {
        *Object = new IBaseFilter(
            Clsid,
            MakeChainBin("Color Space Converter", {MakeElement("videoconvert"), MakeElement("videoscale")}),
            "Input", "XForm Out");
    } else if (Clsid == CLSID_AudioConverter) {
        *Object = new IBaseFilter(
            Clsid,
            MakeChainBin("Audio Converter", {MakeElement("audioconvert"), MakeElement("audioresample")}),
            "Input", "Output");
    } else {
        return CreateStreamFilter(Clsid, Object);
    }
    return S_OK;
}

HRESULT CreateElementFilter(const CLSID& Clsid, const std::string& Description, const std::string& InputName,
                            const std::string& OutputName, IBaseFilter** Filter) {
    *Filter = nullptr;
    if (!InitializeMediaLayer()) return E_FAIL;
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(Description.c_str(), FALSE, &error);
    if (error) {
        g_error_free(error);
        if (bin) gst_object_unref(bin);
        return E_FAIL;
    }
    if (!bin) return E_FAIL;
    *Filter = new IBaseFilter(Clsid, bin, InputName, OutputName);
    return S_OK;
}

// ---------------------------------------------------------------- the graph

namespace {

GstElement* NewPipeline() {
    InitializeMediaLayer();
    return gst_pipeline_new(nullptr);
}

// "video", "audio" or "" (anything or unknown) for what a pad carries.
std::string PadKind(GstPad* Pad) {
    GstCaps* caps = gst_pad_query_caps(Pad, nullptr);
    std::string kind;
    if (caps && !gst_caps_is_any(caps) && !gst_caps_is_empty(caps)) {
        const std::string name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
        if (name.rfind("video/", 0) == 0 || name.rfind("image/", 0) == 0)
            kind = "video";
        else if (name.rfind("audio/", 0) == 0)
            kind = "audio";
        else
            kind = name;
    }
    if (caps) gst_caps_unref(caps);
    return kind;
}

}  // namespace

FilterGraph::FilterGraph() : FPipeline(GST_ELEMENT(gst_object_ref_sink(NewPipeline()))) {}

FilterGraph::~FilterGraph() {
    Stop();
    CancelSeek();
    while (!FFilters.empty()) RemoveFilter(FFilters.back());
    if (FClock) FClock->Release();
    gst_object_unref(FPipeline);
}

std::string FilterGraph::UniqueName(const std::string& Name) const {
    auto taken = [this](const std::string& N) {
        return std::any_of(FFilters.begin(), FFilters.end(), [&](IBaseFilter* f) { return f->FName == N; });
    };
    if (!taken(Name)) return Name;
    for (int i = 1;; ++i) {
        char suffix[16];
        std::snprintf(suffix, sizeof(suffix), " %04d", i);
        if (!taken(Name + suffix)) return Name + suffix;
    }
}

HRESULT FilterGraph::AddFilter(IBaseFilter* Filter, const std::string& Name) {
    if (!Filter) return E_POINTER;
    if (!Stopped()) return VFW_E_NOT_STOPPED;
    if (Filter->FGraph) return Filter->FGraph == this ? S_FALSE : E_INVALIDARG;
    const std::string name = UniqueName(Name.empty() ? Filter->FName : Name);
    // GStreamer wants names unique within the pipeline; ours are kept apart.
    gst_object_set_name(GST_OBJECT(Filter->FBin), nullptr);
    if (!gst_bin_add(GST_BIN(FPipeline), Filter->FBin)) return E_FAIL;
    Filter->AddRef();
    Filter->FName = name;
    Filter->FGraph = this;
    FFilters.push_back(Filter);
    Filter->GraphChanged();
    return name == Name || Name.empty() ? S_OK : VFW_S_DUPLICATE_NAME;
}

HRESULT FilterGraph::RemoveFilter(IBaseFilter* Filter) {
    auto it = std::find(FFilters.begin(), FFilters.end(), Filter);
    if (it == FFilters.end()) return VFW_E_NOT_FOUND;
    if (!Stopped()) return VFW_E_NOT_STOPPED;
    for (IPin* p : Filter->FPins)
        if (p->FPeer) Disconnect(p);
    FFilters.erase(it);
    gst_element_set_state(Filter->FBin, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(FPipeline), Filter->FBin);
    Filter->FGraph = nullptr;
    Filter->GraphChanged();
    Filter->Release();
    return S_OK;
}

HRESULT FilterGraph::FindFilterByName(const std::string& Name, IBaseFilter** Filter) const {
    *Filter = nullptr;
    for (IBaseFilter* f : FFilters)
        if (f->FName == Name) {
            *Filter = f;
            f->AddRef();
            return S_OK;
        }
    return VFW_E_NOT_FOUND;
}

HRESULT FilterGraph::ConnectDirect(IPin* Out, IPin* In, const AM_MEDIA_TYPE* Type) {
    if (!Out || !In) return E_POINTER;
    if (Out->FFilter->FGraph != this || In->FFilter->FGraph != this) return VFW_E_NOT_IN_GRAPH;
    if (Out->FDirection != PINDIR_OUTPUT || In->FDirection != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
    if (Out->FPeer || In->FPeer) return VFW_E_ALREADY_CONNECTED;
    if (!Stopped()) return VFW_E_NOT_STOPPED;
    if (Type) {
        GstCaps* want = MediaTypeToCaps(*Type);
        if (!want) return VFW_E_INVALIDMEDIATYPE;
        GstCaps* out = gst_pad_query_caps(Out->FPad, nullptr);
        GstCaps* in = gst_pad_query_caps(In->FPad, nullptr);
        const bool fits = gst_caps_can_intersect(want, out) && gst_caps_can_intersect(want, in);
        gst_caps_unref(want);
        gst_caps_unref(out);
        gst_caps_unref(in);
        if (!fits) return VFW_E_NO_ACCEPTABLE_TYPES;
    } else {
        // The types each end offers now must meet: a link of pads whose
        // templates take anything (the wave player's float sound into an
        // analysis of integer samples) was made, and the stream then failed
        // to negotiate with nothing said; refused, Connect puts a converter between.
        GstCaps* out = gst_pad_query_caps(Out->FPad, nullptr);
        GstCaps* in = gst_pad_query_caps(In->FPad, nullptr);
        const bool meet = !out || !in || gst_caps_can_intersect(out, in);
        if (out) gst_caps_unref(out);
        if (in) gst_caps_unref(in);
        if (!meet) return VFW_E_NO_ACCEPTABLE_TYPES;
    }
    if (gst_pad_link(Out->FPad, In->FPad) != GST_PAD_LINK_OK) return VFW_E_NO_ACCEPTABLE_TYPES;
    Out->FPeer = In;
    In->FPeer = Out;
    return S_OK;
}

HRESULT FilterGraph::Connect(IPin* Out, IPin* In) {
    HRESULT hr = ConnectDirect(Out, In, nullptr);
    if (hr != VFW_E_NO_ACCEPTABLE_TYPES) return hr;
    const std::string kind = PadKind(Out->FPad);
    if (kind.empty() || kind != PadKind(In->FPad) || (kind != "video" && kind != "audio"))
        return VFW_E_CANNOT_CONNECT;
    ComPtr<IBaseFilter> converter;
    hr = CreateInstance(kind == "video" ? CLSID_Colour : CLSID_AudioConverter, converter.Put());
    if (FAILED(hr)) return VFW_E_CANNOT_CONNECT;
    std::string name;
    converter->QueryFilterInfo(name, nullptr);
    if (FAILED(AddFilter(converter.Get(), name))) return VFW_E_CANNOT_CONNECT;
    IPin* cin = converter->Pins()[0];
    IPin* cout = converter->Pins()[1];
    if (FAILED(ConnectDirect(Out, cin, nullptr)) || FAILED(ConnectDirect(cout, In, nullptr))) {
        RemoveFilter(converter.Get());
        return VFW_E_CANNOT_CONNECT;
    }
    return S_OK;
}

HRESULT FilterGraph::Disconnect(IPin* Pin) {
    if (!Pin) return E_POINTER;
    if (!Pin->FPeer) return S_FALSE;
    if (!Stopped()) return VFW_E_NOT_STOPPED;
    IPin* out = Pin->FDirection == PINDIR_OUTPUT ? Pin : Pin->FPeer;
    IPin* in = out->FPeer;
    gst_pad_unlink(out->FPad, in->FPad);
    out->FPeer = nullptr;
    in->FPeer = nullptr;
    return S_OK;
}

// ---- control

void FilterGraph::AttachDanglingSinks() {
    for (IBaseFilter* f : FFilters)
        for (IPin* p : f->FPins) {
            if (p->FDirection != PINDIR_OUTPUT || p->FPeer || !f->DeliversUnconnected(p)) continue;
            // It takes the stream at the pace playback does, on the graph's
            // clock: a file source into a filter whose output nobody takes
            // (a compressor, a deinterlacer) once decoded and encoded as fast
            // as it could, a looping clip for as long as the graph ran.
            GstElement* sink = gst_element_factory_make("fakesink", nullptr);
            g_object_set(sink, "sync", TRUE, "async", FALSE, nullptr);
            gst_bin_add(GST_BIN(FPipeline), sink);
            GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
            gst_pad_link(p->FPad, sinkPad);
            gst_object_unref(sinkPad);
            FDangling.emplace_back(p, sink);
        }
}

void FilterGraph::DetachDanglingSinks() {
    for (auto& [pin, sink] : FDangling) {
        GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
        gst_pad_unlink(pin->FPad, sinkPad);
        gst_object_unref(sinkPad);
        gst_element_set_state(sink, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(FPipeline), sink);
    }
    FDangling.clear();
}

bool FilterGraph::SeekTo(REFERENCE_TIME Position, bool UnmuteAtSeek) {
    const gint64 ns = Position * 100;
    GstEvent* seek = gst_event_new_seek(FRate, GST_FORMAT_TIME,
                                        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                        GST_SEEK_TYPE_SET, ns, FStop > 0 ? GST_SEEK_TYPE_SET : GST_SEEK_TYPE_NONE,
                                        FStop > 0 ? FStop * 100 : GST_CLOCK_TIME_NONE);
    // Muted grabbers and recordings take the stream again with the first
    // segment of this seek: not a buffer of the old position passes, none of
    // the new one is lost. A seek sent while they still wait for an earlier
    // one's segment flushes that segment away: they wait for this one's (a
    // looping clip whose end came while its first seek was on its way stayed
    // muted for good).
    const std::uint32_t seqnum = gst_event_get_seqnum(seek);
    for (IBaseFilter* f : FFilters) UnmuteAtSeek ? f->UnmuteAt(seqnum) : f->FollowSeek(seqnum);
    const bool sent = gst_element_send_event(FPipeline, seek);
    if (UnmuteAtSeek && !sent) MuteReceivers(false);
    return sent;
}

// From stopped to paused: the internal sinks, preroll, then back to the
// position Stop kept, towards the stop position (a graph that starts again
// from 0 once played past its stop). The buffers prerolled at the old position never reach a
// grabber's callback nor a recording (a live source cannot seek: it starts where it is).
// Nothing here waits for the preroll: the seeker thread seeks once the graph
// has prerolled, and a graph that never can (a source that failed) costs the
// caller no time.
HRESULT FilterGraph::LeaveStopped() {
    for (IBaseFilter* f : FFilters) f->Starting();
    AttachDanglingSinks();
    const bool seek = FKeptPosition > 0 || FStop > 0 || FRate != 1.0;
    if (seek) MuteReceivers(true);
    const GstStateChangeReturn r = gst_element_set_state(FPipeline, GST_STATE_PAUSED);
    if (r == GST_STATE_CHANGE_FAILURE) {
        MuteReceivers(false);
        PollBus(0);
        gst_element_set_state(FPipeline, GST_STATE_NULL);
        DetachDanglingSinks();
        return E_FAIL;
    }
    FState = State_Paused;
    FRanSinceStart = false;
    if (!seek || r == GST_STATE_CHANGE_NO_PREROLL) {
        if (seek) MuteReceivers(false);
        return S_OK;
    }
    SeekWhenPrerolled();
    return S_OK;
}

bool FilterGraph::Prerolling() const {
    return !Stopped() && gst_element_get_state(FPipeline, nullptr, nullptr, 0) == GST_STATE_CHANGE_ASYNC;
}

// GUI thread, under FSeekLock or with no seeker waiting: the seek to FKeptPosition (and FStop) waits
// for the preroll on the seeker thread; the grabbers stay muted until it is done.
void FilterGraph::SeekWhenPrerolled() {
    if (FSeekPending) return;  // the waiting seeker takes the newest positions
    if (FSeeker.joinable()) FSeeker.join();  // an earlier one that has finished
    MuteReceivers(true);
    FSeekPending = true;
    FSeekCancel = false;
    FSeeker = std::thread([this] { RunGuarded("media seek", [this] { SeekAfterPreroll(); }, [this](const char*) {
        std::lock_guard<std::mutex> lock(FSeekLock);
        FSeekPending = false;
    }); });
}

// The seeker thread's work.
void FilterGraph::SeekAfterPreroll() {
    {
        // A failure may pass (a state change overtaken by Run while it
        // prerolled answers one): asked again until the preroll ends or Stop
        // cancels; the answer of a graph that failed for good changes nothing.
        GstStateChangeReturn r = GST_STATE_CHANGE_ASYNC;
        while (!FSeekCancel && r != GST_STATE_CHANGE_SUCCESS && r != GST_STATE_CHANGE_NO_PREROLL) {
            r = gst_element_get_state(FPipeline, nullptr, nullptr, 100 * GST_MSECOND);
            if (r == GST_STATE_CHANGE_FAILURE) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::lock_guard<std::mutex> lock(FSeekLock);
        if (FSeekCancel) return;  // Stop takes over
        if (r == GST_STATE_CHANGE_SUCCESS) {
            REFERENCE_TIME duration = 0;
            if (FStop > 0 && SUCCEEDED(GetDuration(duration)) && FStop >= duration) FStop = 0;
            if (FStop > 0 && FKeptPosition > FStop) FKeptPosition = FStop;
            SeekTo(FKeptPosition, true);
        } else {
            MuteReceivers(false);
        }
        FSeekPending = false;
    }
}

void FilterGraph::CancelSeek() {
    FSeekCancel = true;
    if (FSeeker.joinable()) FSeeker.join();
    if (FSeekPending) MuteReceivers(false);
    FSeekPending = false;
}

void FilterGraph::MuteReceivers(bool Muted) {
    for (IBaseFilter* f : FFilters) f->Mute(Muted);
}

HRESULT FilterGraph::Run() {
    if (FState == State_Running) return S_OK;
    if (Stopped()) {
        const HRESULT hr = LeaveStopped();
        if (FAILED(hr)) return hr;
    }
    const GstStateChangeReturn r = gst_element_set_state(FPipeline, GST_STATE_PLAYING);
    if (r == GST_STATE_CHANGE_FAILURE) return E_FAIL;
    FState = State_Running;
    FRanSinceStart = true;
    return r == GST_STATE_CHANGE_ASYNC ? S_FALSE : S_OK;
}

HRESULT FilterGraph::Pause() {
    if (FState == State_Paused) return S_OK;
    if (Stopped()) return LeaveStopped();
    if (gst_element_set_state(FPipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) return E_FAIL;
    FState = State_Paused;
    return S_OK;
}

HRESULT FilterGraph::Stop() {
    if (Stopped()) return S_OK;
    // A seek still waiting for the preroll keeps its position as the one to
    // start from. It is called off before the filters' last work on the
    // stream: its flush would otherwise cut through a recording's end on
    // its way to the file.
    const bool seekWaited = FSeekPending;
    CancelSeek();
    // A graph that never ran since it left the stopped state has not moved:
    // the position a paused sink reports lies past its prerolled frame, and
    // starting there again would skip that frame (a recording lost its first).
    // The position is the one the stop found: the filters' last work below
    // runs the stream on (a recording's branch drains into its file, with no
    // clock to wait for when the file is the only sink), and the graph once
    // started again dozens of frames further on, or at the clip's end.
    gint64 pos = 0;
    if (!seekWaited && FRanSinceStart && gst_element_query_position(FPipeline, GST_FORMAT_TIME, &pos) && pos >= 0)
        FKeptPosition = pos / 100;
    // The sources first: what a source still holds goes into the stream
    // before the filters below it end their part (the texture source's frames
    // given before the stop reach the recording).
    auto isSource = [](IBaseFilter* F) {
        return std::none_of(F->FPins.begin(), F->FPins.end(), [](IPin* P) { return P->FDirection == PINDIR_INPUT; });
    };
    for (IBaseFilter* f : FFilters)
        if (isSource(f)) f->Stopping();
    for (IBaseFilter* f : FFilters)
        if (!isSource(f)) f->Stopping();
    gst_element_set_state(FPipeline, GST_STATE_NULL);
    DetachDanglingSinks();
    PollBus(0);
    FState = State_Stopped;
    return S_OK;
}

namespace {

std::atomic<std::uint64_t> GStateWaits{0};

}  // namespace

std::uint64_t FilterGraph::StateWaits() { return GStateWaits.load(); }

HRESULT FilterGraph::GetState(std::int32_t Milliseconds, FILTER_STATE& State) {
    State = FState;
    if (Stopped()) return S_OK;
    if (Milliseconds > 0 && gst_element_get_state(FPipeline, nullptr, nullptr, 0) == GST_STATE_CHANGE_ASYNC)
        ++GStateWaits;
    GstState current = GST_STATE_NULL, pending = GST_STATE_VOID_PENDING;
    const GstStateChangeReturn r = gst_element_get_state(
        FPipeline, &current, &pending, static_cast<GstClockTime>(std::max(Milliseconds, 0)) * GST_MSECOND);
    switch (r) {
        case GST_STATE_CHANGE_SUCCESS:
            State = current == GST_STATE_PLAYING  ? State_Running
                    : current == GST_STATE_PAUSED ? State_Paused
                                                  : State_Stopped;
            return S_OK;
        case GST_STATE_CHANGE_NO_PREROLL:
            State = FState;
            return FState == State_Paused ? VFW_S_CANT_CUE : S_OK;
        case GST_STATE_CHANGE_ASYNC:
            return VFW_S_STATE_INTERMEDIATE;
        default:
            return E_FAIL;
    }
}

// ---- seeking

HRESULT FilterGraph::SetPositions(REFERENCE_TIME Current) {
    return SetPositions(Current, 1, 0, 0);
}

HRESULT FilterGraph::SetPositions(REFERENCE_TIME Current, std::uint32_t CurrentFlags, REFERENCE_TIME Stop,
                                  std::uint32_t StopFlags) {
    if ((CurrentFlags && Current < 0) || CurrentFlags > 1 || StopFlags > 1) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(FSeekLock);
    const REFERENCE_TIME oldStop = FStop;
    if (StopFlags) {
        // A stop at or beyond the end is the end (a graph not prerolled yet
        // knows no duration: the seeker checks again).
        REFERENCE_TIME duration = 0;
        FStop = Stop > 0 && !(SUCCEEDED(GetDuration(duration)) && Stop >= duration) ? Stop : 0;
    }
    if (!CurrentFlags && FStop == oldStop) return S_OK;
    REFERENCE_TIME from = Current;
    if (!CurrentFlags) from = FSeekPending || Stopped() ? FKeptPosition : QueryPosition();
    if (FStop > 0 && from > FStop) from = FStop;
    FKeptPosition = from;
    if (Stopped() || (!CurrentFlags && !StopFlags)) return S_OK;
    // Seeking needs the stream prerolled: until it is, the seeker keeps the
    // positions (never waited for here).
    if (FSeekPending || Prerolling()) {
        SeekWhenPrerolled();
        return S_OK;
    }
    return SeekTo(from, false) ? S_OK : E_FAIL;
}

REFERENCE_TIME FilterGraph::QueryPosition() const {
    gint64 pos = 0;
    return gst_element_query_position(FPipeline, GST_FORMAT_TIME, &pos) && pos >= 0 ? pos / 100 : FKeptPosition;
}

HRESULT FilterGraph::GetCurrentPosition(REFERENCE_TIME& Current) {
    std::lock_guard<std::mutex> lock(FSeekLock);
    Current = FSeekPending || Stopped() ? FKeptPosition : QueryPosition();
    return S_OK;
}

HRESULT FilterGraph::GetDuration(REFERENCE_TIME& Duration) {
    Duration = 0;
    gint64 d = 0;
    if (!gst_element_query_duration(FPipeline, GST_FORMAT_TIME, &d) || d < 0) return E_NOTIMPL;
    Duration = d / 100;
    return S_OK;
}

HRESULT FilterGraph::SetRate(double Rate) {
    // 0, NaN and the infinities name no speed a stream can play at.
    if (Rate == 0.0 || !std::isfinite(Rate)) return E_INVALIDARG;
    if (Rate == FRate) return S_OK;  // no seek: it would show the current frame again
    std::lock_guard<std::mutex> lock(FSeekLock);
    FRate = Rate;
    if (Stopped()) return S_OK;
    if (FSeekPending || Prerolling()) {
        if (!FSeekPending) FKeptPosition = QueryPosition();
        SeekWhenPrerolled();
        return S_OK;
    }
    return SeekTo(QueryPosition(), false) ? S_OK : E_FAIL;
}

HRESULT FilterGraph::GetRate(double& Rate) const {
    Rate = FRate;
    return S_OK;
}

// ---- events

// Moves what the bus holds into the event queue: end of stream and errors
// become events, everything else is dropped (nobody else reads the bus).
// Only the first message is waited for, and one call takes a bounded number: a
// network stream that posted its reports without pause held the frame here for good.
void FilterGraph::PollBus(std::int64_t TimeoutNs) {
    constexpr int kMostMessages = 256;
    GstBus* bus = gst_element_get_bus(FPipeline);
    GstClockTime wait = static_cast<GstClockTime>(TimeoutNs);
    for (int taken = 0; taken < kMostMessages; ++taken) {
        GstMessage* m = gst_bus_timed_pop(bus, wait);
        if (!m) break;
        wait = 0;
        if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS) {
            FEvents.push_back({EC_COMPLETE, S_OK});
        } else if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
            // One failure aborts the stream once: the errors that follow it
            // (the elements it took down) add no event, and the first text,
            // the cause, is the one kept.
            if (FEvents.empty() || FEvents.back().Code != EC_ERRORABORT) {
                GError* error = nullptr;
                gst_message_parse_error(m, &error, nullptr);
                FLastError = error && error->message ? error->message : "stream error";
                if (error) g_error_free(error);
                FEvents.push_back({EC_ERRORABORT, E_FAIL});
            }
        }
        gst_message_unref(m);
    }
    gst_object_unref(bus);
}

HRESULT FilterGraph::GetEvent(std::int32_t& Code, std::intptr_t& Param1, std::intptr_t& Param2,
                              std::int32_t Milliseconds) {
    Code = 0;
    Param1 = Param2 = 0;
    if (FEvents.empty()) PollBus(static_cast<std::int64_t>(std::max(Milliseconds, 0)) * GST_MSECOND);
    if (FEvents.empty()) return E_ABORT;
    Code = FEvents.front().Code;
    Param1 = FEvents.front().Param1;
    FEvents.pop_front();
    return S_OK;
}

// ---- clock

HRESULT FilterGraph::SetSyncSource(IReferenceClock* Clock) {
    if (!Stopped()) return VFW_E_NOT_STOPPED;
    if (Clock) Clock->AddRef();
    if (FClock) FClock->Release();
    FClock = Clock;
    FDefaultClock = false;
    gst_pipeline_use_clock(GST_PIPELINE(FPipeline), Clock ? Clock->Clock() : nullptr);
    return S_OK;
}

HRESULT FilterGraph::GetSyncSource(IReferenceClock** Clock) const {
    *Clock = FClock;
    if (FClock) FClock->AddRef();
    return FClock || FDefaultClock ? S_OK : S_FALSE;
}

HRESULT FilterGraph::SetDefaultSyncSource() {
    if (!Stopped()) return VFW_E_NOT_STOPPED;
    if (FClock) FClock->Release();
    FClock = nullptr;
    FDefaultClock = true;
    gst_pipeline_auto_clock(GST_PIPELINE(FPipeline));
    return S_OK;
}

}  // namespace zarn::media
