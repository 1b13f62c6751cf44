#include "platform/media/StreamFilters.h"

#include <gst/gst.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <utility>

namespace zarn::media {

const GUID CLSID_AviDest{0xE2510970, 0xF137, 0x11CE, {0x8B, 0x67, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6}};
const GUID CLSID_FileWriter{0x8596E5F0, 0x0DA5, 0x11D0, {0xBD, 0x21, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
const GUID CLSID_DVVidEnc{0x13AA3650, 0xBB6F, 0x11D0, {0xAF, 0xB9, 0x00, 0xAA, 0x00, 0xB6, 0x7A, 0x42}};
const GUID CLSID_DVMux{0x129D7E40, 0xC10D, 0x11D0, {0xAF, 0xB9, 0x00, 0xAA, 0x00, 0xB6, 0x7A, 0x42}};
const GUID CLSID_DScaler{0x463D645D, 0x48F7, 0x11D4, {0x84, 0x64, 0x00, 0x08, 0xC7, 0x82, 0xA2, 0x57}};
const GUID CLSID_LeadToolsDeinterlace{0xE2B7DD90, 0x38C5, 0x11D5, {0x91, 0xF6, 0x00, 0x10, 0x4B, 0xDB, 0x8F, 0xF9}};
const GUID CLSID_DumpFilter{0xA6F6F26A, 0x6E48, 0x4B14, {0x99, 0xEA, 0x60, 0xB3, 0xB2, 0xF8, 0x40, 0x0A}};
const GUID CLSID_CheaterInPlace{0xD157DCEB, 0x404D, 0x40C9, {0x8F, 0xBE, 0xF4, 0x8C, 0x1F, 0x2B, 0xDB, 0x02}};
const GUID CLSID_Cheater{0x4B131422, 0x187C, 0x42C0, {0xBD, 0x71, 0x89, 0x5C, 0x61, 0x47, 0xD9, 0x59}};
const GUID CLSID_TextureSource{0xE446D455, 0x7C13, 0x492A, {0x9C, 0x96, 0x38, 0xF9, 0x48, 0x68, 0x7E, 0x8B}};

const char* const KDVEncoderFactory = "avenc_dvvideo";

namespace {

// A bin named Name holding the elements of Description (gst-launch syntax).
GstElement* ParseBin(const char* Name, const std::string& Description) {
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(Description.c_str(), FALSE, &error);
    if (error) {
        g_error_free(error);
        if (bin) gst_object_unref(bin);
        bin = nullptr;
    }
    if (!bin) bin = gst_bin_new(nullptr);  // a filter without pins: its users report that
    gst_object_set_name(GST_OBJECT(bin), Name);
    return bin;
}

GstElement* ByName(GstElement* Bin, const char* Name) {
    GstElement* e = gst_bin_get_by_name(GST_BIN(Bin), Name);
    if (e) gst_object_unref(e);  // the bin keeps it as long as the filter lives
    return e;
}

// ---- codecs

// FNV-1a of Text from Seed.
std::uint64_t Fnv(const std::string& Text, std::uint64_t Seed) {
    std::uint64_t h = Seed;
    for (unsigned char c : Text) h = (h ^ c) * 0x100000001B3ull;
    return h;
}

bool MakesJpeg(GstElementFactory* Factory) {
    for (const GList* t = gst_element_factory_get_static_pad_templates(Factory); t; t = t->next) {
        auto* templ = static_cast<GstStaticPadTemplate*>(t->data);
        if (templ->direction != GST_PAD_SRC) continue;
        GstCaps* caps = gst_static_caps_get(&templ->static_caps);
        const bool jpeg = caps && !gst_caps_is_any(caps) && gst_caps_get_size(caps) > 0 &&
                          gst_structure_has_name(gst_caps_get_structure(caps, 0), "image/jpeg");
        if (caps) gst_caps_unref(caps);
        if (jpeg) return true;
    }
    return false;
}

std::vector<std::string> VideoEncoderFactories() {
    std::vector<std::string> names;
    if (!InitializeMediaLayer()) return names;
    GList* list = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_VIDEO_ENCODER, GST_RANK_NONE);
    for (GList* l = list; l; l = l->next) {
        GstElementFactory* f = GST_ELEMENT_FACTORY(l->data);
        const gchar* klass = gst_element_factory_get_metadata(f, GST_ELEMENT_METADATA_KLASS);
        // The video encoders, and the JPEG encoder as the Motion JPEG codec
        // (not other image encoders, nor hardware ones that need a device).
        if (!klass || !g_strrstr(klass, "Codec") || !g_strrstr(klass, "Encoder") || g_strrstr(klass, "Hardware"))
            continue;
        if (!g_strrstr(klass, "Video") && !(g_strrstr(klass, "Image") && MakesJpeg(f))) continue;
        names.emplace_back(GST_OBJECT_NAME(f));
    }
    gst_plugin_feature_list_free(list);
    std::sort(names.begin(), names.end());
    return names;
}

class TKCompressorMoniker : public IMoniker {
public:
    explicit TKCompressorMoniker(std::string Factory) : FFactory(std::move(Factory)) {}
    HRESULT BindToObject(IBaseFilter** Filter) override {
        *Filter = new TKVideoCompressorFilter(VideoCompressorClass(FFactory), FFactory);
        if ((*Filter)->Pins().size() == 2) return S_OK;
        (*Filter)->Release();
        *Filter = nullptr;
        return E_FAIL;
    }

private:
    std::string FFactory;
};

}  // namespace

GUID VideoCompressorClass(const std::string& FactoryName) {
    if (FactoryName == KDVEncoderFactory) return CLSID_DVVidEnc;
    const std::uint64_t a = Fnv(FactoryName, 0xCBF29CE484222325ull);
    const std::uint64_t b = Fnv(FactoryName, a);
    GUID g;
    g.Data1 = static_cast<std::uint32_t>(a >> 32);
    g.Data2 = static_cast<std::uint16_t>(a >> 16);
    g.Data3 = static_cast<std::uint16_t>(0x5000 | (a & 0x0FFF));  // a name-based identifier
    for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<std::uint8_t>(b >> (8 * i));
    g.Data4[0] = static_cast<std::uint8_t>(0x80 | (g.Data4[0] & 0x3F));
    return g;
}

void EnumerateVideoCompressors(std::vector<TKDeviceEntry>& Devices) {
    Devices.clear();
    for (const std::string& name : VideoEncoderFactories()) {
        TKDeviceEntry entry;
        entry.Properties = {{"FriendlyName", name}, {"CLSID", GuidToString(VideoCompressorClass(name))}};
        entry.Moniker = std::make_shared<TKCompressorMoniker>(name);
        Devices.push_back(std::move(entry));
    }
}

HRESULT EnumerateCategory(const GUID& Category, std::vector<TKDeviceEntry>& Devices) {
    if (!(Category == CLSID_VideoCompressorCategory)) return GetDeviceProvider()->CreateClassEnumerator(Category, Devices);
    EnumerateVideoCompressors(Devices);
    return Devices.empty() ? S_FALSE : S_OK;
}

// ---------------------------------------------------------------- AVI multiplexer

namespace {

GstElement* NewAviMuxBin() {
    GstElement* bin = ParseBin("AVI Mux", "avimux name=mux");
    if (GstElement* mux = ByName(bin, "mux"))
        if (GstPad* pad = gst_element_request_pad_simple(mux, "video_%u")) gst_object_unref(pad);
    return bin;
}

}  // namespace

// What the branch's first input has passed on since the start: the segment
// (as passed on), how far its running time reached, and whether a flush or an
// end of the stream above came since (streaming threads and the thread of a seek).
struct TKBranchTimeline {
    std::mutex Lock;
    GstSegment Segment{};
    bool HaveSegment = false, Rebase = false;
    GstClockTime Reached = 0;
    // The file writer below (a reference; null: the branch ends elsewhere and
    // the stream passes as it comes).
    TKFileWriterFilter* Writer = nullptr;
    // The stop's own end passes on to the file.
    std::atomic<bool> Ending{false}, Muted{false};
    std::atomic<std::uint32_t> UnmuteAt{0};
    // The pace of a recording (under Lock): the running times of the clock and
    // of the stream at the first frame since the last break (a start, a flush,
    // an end, a new segment), a flush under way, and the clock wait of the frame
    // that waits for its time (a flush, a mute and the stop cut it short).
    // Whether the stream above is live (-1: not asked yet) is asked once a start.
    bool Anchored = false, Flushing = false;
    GstClockTime AnchorClock = 0, AnchorStream = 0;
    GstClockID Waiting = nullptr;
    std::atomic<int> Live{-1};
    // Any thread, under Lock: the frame waiting for its time goes on at once,
    // and the next frame starts the pace anew.
    void Interrupt() {
        Anchored = false;
        if (Waiting) gst_clock_id_unschedule(Waiting);
    }
};

TKAviMuxFilter::TKAviMuxFilter()
    : IBaseFilter(CLSID_AviDest, NewAviMuxBin(), "Input 01", "AVI Out"),
      FTimeline(std::make_unique<TKBranchTimeline>()) {
    FMux = ByName(Bin(), "mux");
}

namespace {

// The filter's only pin of Direction (null when it has none or several).
IPin* OnlyPin(IBaseFilter* Filter, PIN_DIRECTION Direction) {
    IPin* only = nullptr;
    for (IPin* p : Filter->Pins()) {
        PIN_DIRECTION d;
        p->QueryDirection(d);
        if (d != Direction) continue;
        if (only) return nullptr;
        only = p;
    }
    return only;
}

// The input where the recording's branch begins: up from In through every
// filter with one input and one output (compressors, the DV multiplexer,
// deinterlacers, converters) to the one whose input comes from a source or a fork.
IPin* BranchStart(IPin* In) {
    for (;;) {
        IPin* from = nullptr;
        if (FAILED(In->ConnectedTo(&from))) return In;
        IBaseFilter* above = from->QueryFilter();
        from->Release();
        IPin* aboveIn = above ? OnlyPin(above, PINDIR_INPUT) : nullptr;
        if (!aboveIn || !OnlyPin(above, PINDIR_OUTPUT)) return In;
        IPin* peer = nullptr;
        if (FAILED(aboveIn->ConnectedTo(&peer))) return In;
        peer->Release();
        In = aboveIn;
    }
}

GstPadProbeReturn CountBuffers(GstPad*, GstPadProbeInfo* Info, gpointer Counter) {
    std::uint64_t n = 1;
    if (Info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) n = gst_buffer_list_length(GST_PAD_PROBE_INFO_BUFFER_LIST(Info));
    static_cast<std::atomic<std::uint64_t>*>(Counter)->fetch_add(n);
    return GST_PAD_PROBE_OK;
}

// An end of stream that goes into a pad once the pad above it is idle, so
// that it follows every frame that entered, and never waits on the stream's
// thread: that thread sends it itself as it leaves the pad above (or the
// caller does, when nothing is on its way). A caller that gives up on it
// cancels it; it is shared with the probe, which may still run.
struct TKEndWhenIdle {
    std::mutex Lock;
    GstPad* Into = nullptr;  // a reference
    bool Cancelled = false, Claimed = false;
    ~TKEndWhenIdle() {
        if (Into) gst_object_unref(Into);
    }
};
using TKEndSender = std::shared_ptr<TKEndWhenIdle>;

GstPadProbeReturn SendEndWhenIdle(GstPad*, GstPadProbeInfo*, gpointer Data) {
    TKEndWhenIdle& end = **static_cast<TKEndSender*>(Data);
    {
        std::lock_guard<std::mutex> lock(end.Lock);
        if (end.Cancelled || end.Claimed) return GST_PAD_PROBE_REMOVE;
        end.Claimed = true;
    }
    gst_pad_send_event(end.Into, gst_event_new_eos());
    return GST_PAD_PROBE_REMOVE;
}

// Sends the end into In as above; null when In has no pin above it (nothing
// can be on its way: the end goes in at once).
TKEndSender EndWhenIdle(IPin* In) {
    IPin* from = nullptr;
    if (FAILED(In->ConnectedTo(&from))) {
        gst_pad_send_event(In->Pad(), gst_event_new_eos());
        return nullptr;
    }
    auto end = std::make_shared<TKEndWhenIdle>();
    end->Into = GST_PAD(gst_object_ref(In->Pad()));
    gst_pad_add_probe(from->Pad(), GST_PAD_PROBE_TYPE_IDLE, &SendEndWhenIdle, new TKEndSender(end),
                      [](gpointer Data) { delete static_cast<TKEndSender*>(Data); });
    from->Release();
    return end;
}

// Gives up on an end not yet sent (one already on its way goes on).
void Cancel(const TKEndSender& End) {
    if (!End) return;
    std::lock_guard<std::mutex> lock(End->Lock);
    End->Cancelled = true;
}

// How long a stopping recording waits for the frames in its branch to reach
// the file (SetRecordingDrainLimit), and then for the end to reach it without them.
std::atomic<std::int64_t> GRecordingDrainLimitMs{5000};
constexpr auto KRecordingCloseLimit = std::chrono::seconds(2);

}  // namespace

void SetRecordingDrainLimit(std::chrono::milliseconds Limit) { GRecordingDrainLimitMs = Limit.count(); }

void TKAviMuxFilter::RemoveCounters() {
    for (auto& [pad, probe] : {std::pair<GstPad*&, unsigned long&>{FStartPad, FStartProbe},
                               std::pair<GstPad*&, unsigned long&>{FMuxPad, FMuxProbe}}) {
        if (!pad) continue;
        gst_pad_remove_probe(pad, probe);
        gst_object_unref(pad);
        pad = nullptr;
        probe = 0;
    }
    TKFileWriterFilter* writer = nullptr;
    {
        std::lock_guard<std::mutex> lock(FTimeline->Lock);
        writer = std::exchange(FTimeline->Writer, nullptr);
    }
    if (writer) writer->Release();
}

// The graph's connections stay as they are until it stops: the frames that
// enter the branch and those that reach the multiplexer are counted from here,
// and the branch keeps its stream whole from here.
void TKAviMuxFilter::Starting() {
    RemoveCounters();
    FEntered = 0;
    FMuxed = 0;
    FLast = TKDrainReport{};
    {
        std::lock_guard<std::mutex> lock(FTimeline->Lock);
        gst_segment_init(&FTimeline->Segment, GST_FORMAT_TIME);
        FTimeline->HaveSegment = FTimeline->Rebase = false;
        FTimeline->Reached = 0;
    }
    FTimeline->Ending = false;
    FTimeline->Muted = false;
    FTimeline->UnmuteAt = 0;
    FTimeline->Live = -1;
    {
        std::lock_guard<std::mutex> lock(FTimeline->Lock);
        FTimeline->Anchored = FTimeline->Flushing = false;
    }
    IPin* in = OnlyPin(this, PINDIR_INPUT);
    if (!in) return;
    if (IPin* out = OnlyPin(this, PINDIR_OUTPUT)) {
        IPin* peer = nullptr;
        if (SUCCEEDED(out->ConnectedTo(&peer))) {
            if (auto* writer = dynamic_cast<TKFileWriterFilter*>(peer->QueryFilter())) {
                writer->AddRef();
                std::lock_guard<std::mutex> lock(FTimeline->Lock);
                FTimeline->Writer = writer;
            }
            peer->Release();
        }
    }
    FStartPad = GST_PAD(gst_object_ref(BranchStart(in)->Pad()));
    FStartProbe = gst_pad_add_probe(
        FStartPad,
        static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                     GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
        reinterpret_cast<GstPadProbeCallback>(&TKAviMuxFilter::OnBranchStart), this, nullptr);
    FMuxPad = GST_PAD(gst_object_ref(in->Pad()));
    FMuxProbe = gst_pad_add_probe(
        FMuxPad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
        &CountBuffers, &FMuxed, nullptr);
}

TKAviMuxFilter::~TKAviMuxFilter() { RemoveCounters(); }

void TKAviMuxFilter::Mute(bool Muted) {
    FTimeline->UnmuteAt = 0;
    FTimeline->Muted = Muted;
    std::lock_guard<std::mutex> lock(FTimeline->Lock);
    FTimeline->Interrupt();
}

void TKAviMuxFilter::UnmuteAt(std::uint32_t SeekSeqnum) { FTimeline->UnmuteAt = SeekSeqnum; }

void TKAviMuxFilter::FollowSeek(std::uint32_t SeekSeqnum) { FollowSeekWait(FTimeline->UnmuteAt, SeekSeqnum); }

namespace {

// How far in running time a buffer of Segment reaches: its end, or just past
// its start when it names no duration, so that what follows never starts
// before it (GST_CLOCK_TIME_NONE for a buffer without a time in the segment).
GstClockTime ReachOf(const GstSegment& Segment, GstBuffer* Buffer) {
    const GstClockTime pts = GST_BUFFER_PTS(Buffer);
    if (!GST_CLOCK_TIME_IS_VALID(pts)) return GST_CLOCK_TIME_NONE;
    const GstClockTime start = gst_segment_to_running_time(&Segment, GST_FORMAT_TIME, pts);
    if (!GST_CLOCK_TIME_IS_VALID(start)) return GST_CLOCK_TIME_NONE;
    const GstClockTime duration = GST_BUFFER_DURATION(Buffer);
    const double rate = std::fabs(Segment.rate) > 0 ? std::fabs(Segment.rate) : 1.0;
    return start + (GST_CLOCK_TIME_IS_VALID(duration) ? static_cast<GstClockTime>(duration / rate) : 1);
}

}  // namespace

// Where the recording's branch begins, for the frames and events that enter
// it. The file writer cuts its file back to nothing on a flush and the
// multiplexer closes its file at an end: a seek of the source (a loop is its
// end and a seek back) once ended the recording unfinished, without a frame.
// So that one file takes every frame in order, neither a flush nor the end of
// the stream above goes into the branch (the stop's own end does): the graph
// learns the end from the writer as from any other sink, a paused writer
// lets go of its frame for the flush, and each segment after a break has its
// base moved to where the branch's running time reached, so that the
// multiplexer takes the new segment's times as the continuation of its file.
unsigned TKAviMuxFilter::OnBranchStart(GstPad* Pad, GstPadProbeInfo* Info, void* Self) {
    auto* self = static_cast<TKAviMuxFilter*>(Self);
    TKBranchTimeline& t = *self->FTimeline;
    if (Info->type & (GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST)) {
        // Frames of a position the graph leaves at once are not the recording's.
        if (t.Muted) return GST_PAD_PROBE_DROP;
        GstClockTime at = GST_CLOCK_TIME_NONE;
        {
            std::lock_guard<std::mutex> lock(t.Lock);
            auto reach = [&t](GstBuffer* Buffer) {
                const GstClockTime end = ReachOf(t.Segment, Buffer);
                if (GST_CLOCK_TIME_IS_VALID(end)) t.Reached = std::max(t.Reached, end);
            };
            GstBuffer* first = nullptr;
            if (Info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
                GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(Info);
                const guint n = gst_buffer_list_length(list);
                for (guint i = 0; i < n; ++i) reach(gst_buffer_list_get(list, i));
                if (n > 0) first = gst_buffer_list_get(list, 0);
                self->FEntered += n;
            } else {
                first = GST_PAD_PROBE_INFO_BUFFER(Info);
                reach(first);
                ++self->FEntered;
            }
            if (first && GST_BUFFER_PTS_IS_VALID(first))
                at = gst_segment_to_running_time(&t.Segment, GST_FORMAT_TIME, GST_BUFFER_PTS(first));
        }
        self->Pace(Pad, at);
        return GST_PAD_PROBE_OK;
    }
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(Info);
    if (!event) return GST_PAD_PROBE_OK;
    std::unique_lock<std::mutex> lock(t.Lock);
    TKFileWriterFilter* writer = t.Writer;
    switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_FLUSH_START:
            t.Flushing = true;
            t.Interrupt();
            if (!writer) return GST_PAD_PROBE_OK;
            t.Rebase = true;
            writer->LetGoForFlush();
            return GST_PAD_PROBE_DROP;
        case GST_EVENT_FLUSH_STOP:
            t.Flushing = false;
            if (!writer) return GST_PAD_PROBE_OK;
            writer->FlushOver();
            return GST_PAD_PROBE_DROP;
        case GST_EVENT_EOS:
            t.Anchored = false;
            if (!writer || t.Ending) return GST_PAD_PROBE_OK;
            t.Rebase = true;
            // A muted stream's end is of a position left at once: the seek
            // that ends the mute starts the stream again.
            if (!t.Muted) writer->UpstreamEnded(gst_event_get_seqnum(event));
            return GST_PAD_PROBE_DROP;
        case GST_EVENT_SEGMENT: {
            if (const std::uint32_t at = t.UnmuteAt.load(); at != 0 && gst_event_get_seqnum(event) == at) {
                t.Muted = false;
                t.UnmuteAt = 0;
            }
            t.Anchored = false;
            const GstSegment* in = nullptr;
            gst_event_parse_segment(event, &in);
            if (!in || in->format != GST_FORMAT_TIME) return GST_PAD_PROBE_OK;
            GstSegment segment;
            gst_segment_copy_into(in, &segment);
            if (writer && t.Rebase && t.HaveSegment) {
                segment.base = t.Reached;
                GstEvent* moved = gst_event_new_segment(&segment);
                gst_event_set_seqnum(moved, gst_event_get_seqnum(event));
                gst_event_unref(event);
                GST_PAD_PROBE_INFO_DATA(Info) = moved;
            }
            t.Rebase = false;
            t.Segment = segment;
            t.HaveSegment = true;
            return GST_PAD_PROBE_OK;
        }
        default:
            return GST_PAD_PROBE_OK;
    }
}

namespace {

// Whether the stream that reaches Pad comes from a live source (one that
// delivers in time by itself: a device, the texture source); false when
// nobody answers.
bool UpstreamIsLive(GstPad* Pad) {
    GstQuery* query = gst_query_new_latency();
    gboolean live = FALSE;
    if (gst_pad_peer_query(Pad, query)) gst_query_parse_latency(query, &live, nullptr, nullptr);
    gst_query_unref(query);
    return live;
}

}  // namespace

// A recording goes at the pace its stream plays at, as a clocked sink would
// take it: a file source decodes as fast as it can, and with the file writer
// as its only sink a recording of a clip (a looping one) held hundreds of
// times the time it ran, filled the disk at the decoder's speed and took the
// frame loop's time. Each frame waits on the graph's clock until as much
// running time has passed since the first frame after the last break as the
// stream's own time has; a frame late for its time goes on at once and is
// never dropped. A live stream comes in time by itself and is not held: the
// texture source's frames follow the patch's clock, which a headless run on a
// fixed step runs faster than the graph's. A graph without a clock, a graph
// not playing (its sinks hold the frame) and a stopping recording are not
// paced either. Streaming thread, with no lock held.
void TKAviMuxFilter::Pace(GstPad* Pad, GstClockTime At) {
    TKBranchTimeline& t = *FTimeline;
    if (!GST_CLOCK_TIME_IS_VALID(At) || t.Ending) return;
    {
        std::lock_guard<std::mutex> lock(t.Lock);
        if (!t.Writer) return;
    }
    if (t.Live < 0) t.Live = UpstreamIsLive(Pad) ? 1 : 0;
    if (t.Live == 1) return;
    GstElement* bin = Bin();
    GST_OBJECT_LOCK(bin);
    const bool playing = GST_STATE(bin) == GST_STATE_PLAYING && GST_STATE_PENDING(bin) == GST_STATE_VOID_PENDING;
    GST_OBJECT_UNLOCK(bin);
    GstClock* clock = gst_element_get_clock(bin);
    if (!clock) return;
    const GstClockTime base = gst_element_get_base_time(bin);
    const GstClockTime now = gst_clock_get_time(clock);
    const GstClockTime running = now > base ? now - base : 0;
    GstClockID wait = nullptr;
    {
        std::lock_guard<std::mutex> lock(t.Lock);
        if (!playing || t.Flushing || t.Ending) {
            t.Anchored = false;
        } else if (!t.Anchored || At < t.AnchorStream) {
            t.Anchored = true;
            t.AnchorClock = running;
            t.AnchorStream = At;
        } else if (const GstClockTime due = t.AnchorClock + (At - t.AnchorStream); due > running) {
            wait = gst_clock_new_single_shot_id(clock, base + due);
            t.Waiting = wait;
        }
    }
    if (wait) {
        gst_clock_id_wait(wait, nullptr);
        {
            std::lock_guard<std::mutex> lock(t.Lock);
            t.Waiting = nullptr;
        }
        gst_clock_id_unref(wait);
    }
    gst_object_unref(clock);
}

// The index and the header are written when the stream ends: the end is sent
// in before the graph stops, where the recording's branch begins (before its
// compressor), behind every frame that entered it, and reaches the file on
// the thread that carried the last frame or on this one. The stop waits for
// it within a limit: a branch that holds on to a frame for longer has the end
// sent straight into the multiplexer, so that the file is still whole without
// the frames left in the branch (LastDrain tells how many). The sinks must be
// out of their paused wait for any of it.
void TKAviMuxFilter::Stopping() {
    FilterGraph* graph = nullptr;
    std::string name;
    QueryFilterInfo(name, &graph);
    if (!graph || !FMux) return;
    IPin* out = OnlyPin(this, PINDIR_OUTPUT);
    IPin* in = OnlyPin(this, PINDIR_INPUT);
    IPin* peer = nullptr;
    if (!out || !in || FAILED(out->ConnectedTo(&peer))) return;
    auto* writer = dynamic_cast<TKFileWriterFilter*>(peer->QueryFilter());
    peer->Release();
    GstElement* pipeline = graph->Pipeline();
    GstState current = GST_STATE_NULL;
    gst_element_get_state(pipeline, &current, nullptr, 0);
    if (current != GST_STATE_PLAYING) {
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        gst_element_get_state(pipeline, nullptr, nullptr, 2 * GST_SECOND);
    }
    if (!writer) {
        // No file to wait for: the end goes straight in.
        gst_pad_send_event(in->Pad(), gst_event_new_eos());
        RemoveCounters();
        return;
    }
    // An end still waiting for its pad to go idle is called off either way:
    // it must not end the stream of the next start. What is left in the branch
    // drains at once: a frame waiting for its time goes on.
    FTimeline->Ending = true;
    {
        std::lock_guard<std::mutex> lock(FTimeline->Lock);
        FTimeline->Interrupt();
    }
    IPin* start = BranchStart(in);
    const TKEndSender end = EndWhenIdle(start);
    FLast.Drained = writer->WaitForEnd(std::chrono::milliseconds(GRecordingDrainLimitMs.load()));
    Cancel(end);
    if (!FLast.Drained && start != in) {
        const TKEndSender close = EndWhenIdle(in);
        writer->WaitForEnd(KRecordingCloseLimit);
        Cancel(close);
    }
    FLast.Entered = FEntered;
    FLast.Muxed = FMuxed;
    RemoveCounters();
}

TKDrainReport TKAviMuxFilter::LastDrain() const { return FLast; }

std::int64_t AviFrameCount(const std::string& File) {
    // "RIFF" size "AVI " "LIST" size "hdrl" "avih" size, then the main
    // header, whose fifth field is the total of frames.
    std::ifstream in(File, std::ios::binary);
    char head[52];
    if (!in.read(head, sizeof head)) return -1;
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "AVI LIST", 8) != 0 ||
        std::memcmp(head + 20, "hdrlavih", 8) != 0)
        return -1;
    const auto* total = reinterpret_cast<const unsigned char*>(head + 48);
    return static_cast<std::int64_t>(total[0] | (total[1] << 8) | (total[2] << 16) |
                                     (static_cast<std::uint32_t>(total[3]) << 24));
}

// ---------------------------------------------------------------- file writer

TKFileWriterFilter::TKFileWriterFilter()
    : IBaseFilter(CLSID_FileWriter, ParseBin("File writer", "filesink name=sink sync=false async=false"), "in", "") {
    FSink = ByName(Bin(), "sink");
    if (!FSink) return;
    FProbePad = gst_element_get_static_pad(FSink, "sink");
    FProbe = gst_pad_add_probe(FProbePad,
                               static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                            GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                               reinterpret_cast<GstPadProbeCallback>(&TKFileWriterFilter::OnData), this, nullptr);
}

TKFileWriterFilter::~TKFileWriterFilter() {
    if (FProbePad) {
        gst_pad_remove_probe(FProbePad, FProbe);
        gst_object_unref(FProbePad);
    }
}

void TKFileWriterFilter::Starting() {
    std::lock_guard<std::mutex> lock(FLock);
    FOffset = FExtent = 0;
    FEnded = false;
    FStarted = true;
}

// Follows where each buffer lands: a byte segment moves the write position
// (a multiplexer going back to rewrite its header), a buffer extends the file.
unsigned TKFileWriterFilter::OnData(GstPad*, GstPadProbeInfo* Info, void* Self) {
    auto* self = static_cast<TKFileWriterFilter*>(Self);
    std::lock_guard<std::mutex> lock(self->FLock);
    if (Info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        self->FOffset += gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(Info));
        self->FExtent = std::max(self->FExtent, self->FOffset);
    } else if (GstEvent* event = GST_PAD_PROBE_INFO_EVENT(Info)) {
        if (GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
            self->FEnded = true;
            self->FEnd.notify_all();
        } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
            const GstSegment* segment = nullptr;
            gst_event_parse_segment(event, &segment);
            if (segment && segment->format == GST_FORMAT_BYTES) self->FOffset = segment->start;
        }
    }
    return GST_PAD_PROBE_OK;
}

void TKFileWriterFilter::UpstreamEnded(std::uint32_t Seqnum) {
    if (!FSink) return;
    GstMessage* end = gst_message_new_eos(GST_OBJECT(FSink));
    gst_message_set_seqnum(end, Seqnum);
    gst_element_post_message(FSink, end);
}

void TKFileWriterFilter::LetGoForFlush() {
    if (!FSink) return;
    GstState state = GST_STATE_NULL;
    if (gst_element_get_state(FSink, &state, nullptr, 0) == GST_STATE_CHANGE_FAILURE || state != GST_STATE_PAUSED)
        return;
    FLetGo = true;
    gst_element_set_state(FSink, GST_STATE_PLAYING);
}

void TKFileWriterFilter::FlushOver() {
    if (FSink && FLetGo.exchange(false)) gst_element_sync_state_with_parent(FSink);
}

bool TKFileWriterFilter::WaitForEnd(std::chrono::milliseconds Limit) {
    std::unique_lock<std::mutex> lock(FLock);
    return FEnd.wait_for(lock, Limit, [this] { return FEnded; });
}

bool TKFileWriterFilter::Started() const {
    std::lock_guard<std::mutex> lock(const_cast<TKFileWriterFilter*>(this)->FLock);
    return FStarted;
}

bool TKFileWriterFilter::IsComplete(std::string& Reason) const {
    auto* self = const_cast<TKFileWriterFilter*>(this);
    std::lock_guard<std::mutex> lock(self->FLock);
    if (!FStarted) {
        Reason = "the stream never started";
        return false;
    }
    if (!FEnded) {
        Reason = "the stream did not reach its end";
        return false;
    }
    GStatBuf st;
    if (g_stat(FFileName.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != FExtent) {
        Reason = "the file does not hold all of the stream";
        return false;
    }
    return true;
}

HRESULT TKFileWriterFilter::SetFileName(const std::string& FileName, const AM_MEDIA_TYPE*) {
    if (!FSink) return E_FAIL;
    FILTER_STATE state = State_Stopped;
    GetState(state);
    if (state != State_Stopped) return VFW_E_WRONG_STATE;
    if (FileName.empty()) return E_INVALIDARG;
    FFileName = FileName;
    g_object_set(FSink, "location", FileName.c_str(), nullptr);
    // What the writer saw was of the file before: a writer taken out of its
    // graph and put back with a new file once answered for that file with the
    // run of the old one.
    std::lock_guard<std::mutex> lock(FLock);
    FOffset = FExtent = 0;
    FEnded = FStarted = false;
    return S_OK;
}

HRESULT TKFileWriterFilter::GetCurFile(std::string& FileName) const {
    FileName = FFileName;
    return FFileName.empty() ? E_FAIL : S_OK;
}

HRESULT TKFileWriterFilter::SetMode(std::uint32_t Flags) {
    if (Flags != 1) return E_INVALIDARG;
    FMode = Flags;
    return S_OK;
}

HRESULT TKFileWriterFilter::GetMode(std::uint32_t& Flags) const {
    Flags = FMode;
    return S_OK;
}

// ---------------------------------------------------------------- compressors

namespace {

// DV takes 720x576 at 25 frames per second (PAL) or 720x480 at 30000/1001
// (NTSC), nothing else: the DV encoder's converter scales and retimes any other
// stream to the format's size and rate (a 320x240 stream once negotiated
// nothing and left an AVI without a single frame).
const char* DVFormatCaps(std::int32_t VideoFormat) {
    return VideoFormat == 1 ? "video/x-raw,width=720,height=576,framerate=25/1"
                            : "video/x-raw,width=720,height=480,framerate=30000/1001";
}

std::string CompressorDescription(const std::string& Factory) {
    if (Factory == KDVEncoderFactory)
        return std::string("videoconvert name=convert ! videoscale ! videorate ! capsfilter name=dvformat caps=") +
               DVFormatCaps(1) + " ! " + Factory + " name=encoder";
    return "videoconvert name=convert ! " + Factory + " name=encoder";
}

}  // namespace

TKVideoCompressorFilter::TKVideoCompressorFilter(const CLSID& Clsid, const std::string& Factory)
    : IBaseFilter(Clsid, ParseBin(Factory.c_str(), CompressorDescription(Factory)), "Input", "Output"),
      FFactory(Factory) {}

HRESULT TKVideoCompressorFilter::get_IFormatResolution(std::int32_t& VideoFormat, std::int32_t& DVFormat,
                                                       std::int32_t& Resolution, std::uint8_t, void*) {
    if (!(Pins().size() == 2) || FFactory != KDVEncoderFactory) return E_NOTIMPL;
    VideoFormat = FVideoFormat;
    DVFormat = FDVFormat;
    Resolution = FResolution;
    return S_OK;
}

HRESULT TKVideoCompressorFilter::put_IFormatResolution(std::int32_t VideoFormat, std::int32_t DVFormat,
                                                       std::int32_t Resolution, std::uint8_t, void*) {
    if (FFactory != KDVEncoderFactory) return E_NOTIMPL;
    if (Resolution != 2001) return E_INVALIDARG;
    FVideoFormat = VideoFormat;
    FDVFormat = DVFormat;
    FResolution = Resolution;
    if (GstElement* format = ByName(Bin(), "dvformat")) {
        GstCaps* caps = gst_caps_from_string(DVFormatCaps(FVideoFormat));
        g_object_set(format, "caps", caps, nullptr);
        gst_caps_unref(caps);
    }
    return S_OK;
}

// ---------------------------------------------------------------- deinterlacers

namespace {

const struct {
    std::int32_t Mode;
    const char* Method;
} KDeinterlaceMethods[] = {
    {1020, "weave"},        // Weave
    {1021, "scalerbob"},    // Bob: each field's lines doubled
    {1022, "greedyl"},      // Two Frame: motion adaptive over two frames
    {1023, "linearblend"},  // Blended Clipping
    {1024, "linear"},       // Field Bob: each field interpolated
    {1025, "greedyh"},      // Use DScaler Plugin: no plug-ins here, the advanced adaptive method
};

void SetEnumByNick(GstElement* Element, const char* Property, const char* Nick) {
    gst_util_set_object_arg(G_OBJECT(Element), Property, Nick);
}

std::string EnumNick(GstElement* Element, const char* Property) {
    if (!Element) return {};
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(Element), Property);
    if (!spec || !G_IS_PARAM_SPEC_ENUM(spec)) return {};
    gint value = 0;
    g_object_get(Element, Property, &value, nullptr);
    const GEnumValue* v = g_enum_get_value(G_PARAM_SPEC_ENUM(spec)->enum_class, value);
    return v ? v->value_nick : "";
}

}  // namespace

TKDeinterlaceFilter::TKDeinterlaceFilter(const CLSID& Clsid)
    : IBaseFilter(Clsid,
                  ParseBin(Clsid == CLSID_DScaler ? "DScaler" : "LeadTools Deinterlace",
                           "deinterlace name=deinterlace"),
                  "In", "Out") {
    FElement = ByName(Bin(), "deinterlace");
    if (FElement) {
        put_Mode(FMode);
        put_OddFieldFirst(-1);
    }
}

const char* TKDeinterlaceFilter::MethodOfMode(std::int32_t Mode) {
    for (const auto& m : KDeinterlaceMethods)
        if (m.Mode == Mode) return m.Method;
    return nullptr;
}

HRESULT TKDeinterlaceFilter::put_Mode(std::int32_t Mode) {
    const char* method = MethodOfMode(Mode);
    if (!method) return E_INVALIDARG;
    if (!FElement) return E_FAIL;
    FMode = Mode;
    SetEnumByNick(FElement, "method", method);
    return S_OK;
}

HRESULT TKDeinterlaceFilter::get_Mode(std::int32_t& Mode) const {
    Mode = FMode;
    return S_OK;
}

HRESULT TKDeinterlaceFilter::put_OddFieldFirst(std::int32_t OddFieldFirst) {
    if (!FElement) return E_FAIL;
    // The odd field holds the first line: the top field.
    SetEnumByNick(FElement, "tff", OddFieldFirst ? "tff" : "bff");
    return S_OK;
}

HRESULT TKDeinterlaceFilter::put_PluginFile(const std::string& FileName) {
    FPluginFile = FileName;
    return S_OK;
}

std::string TKDeinterlaceFilter::MethodName() const { return EnumNick(FElement, "method"); }
std::string TKDeinterlaceFilter::FieldLayoutName() const { return EnumNick(FElement, "tff"); }

// ---------------------------------------------------------------- dump

TKDumpFilter::TKDumpFilter()
    : IBaseFilter(CLSID_DumpFilter,
                  ParseBin("Dump", "identity name=tap signal-handoffs=true silent=true ! fakesink sync=true"),
                  "Input", "") {
    if (GstElement* tap = ByName(Bin(), "tap"))
        g_signal_connect(tap, "handoff", G_CALLBACK(&TKDumpFilter::OnHandoff), this);
}

TKDumpFilter::~TKDumpFilter() {
    // No handoff may run once the filter goes: the bin stops first.
    gst_element_set_state(Bin(), GST_STATE_NULL);
    if (GstElement* tap = ByName(Bin(), "tap")) g_signal_handlers_disconnect_by_data(tap, this);
}

namespace {

std::string TimeText(GstClockTime T) {
    if (!GST_CLOCK_TIME_IS_VALID(T)) return "none";
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(T) / GST_SECOND);
    return text;
}

}  // namespace

void TKDumpFilter::OnHandoff(GstElement* Identity, GstBuffer* Buffer, void* Self) {
    auto* self = static_cast<TKDumpFilter*>(Self);
    const std::uint64_t n = ++self->FCount;
    const gsize size = gst_buffer_get_size(Buffer);
    std::string text = "Sample " + std::to_string(n) + "\r\n";
    text += "Start " + TimeText(GST_BUFFER_PTS(Buffer)) + " s\r\n";
    text += "Duration " + TimeText(GST_BUFFER_DURATION(Buffer)) + " s\r\n";
    text += "Length " + std::to_string(size) + " bytes\r\n";
    std::string flags;
    if (GST_BUFFER_FLAG_IS_SET(Buffer, GST_BUFFER_FLAG_DISCONT)) flags += " Discontinuity";
    if (GST_BUFFER_FLAG_IS_SET(Buffer, GST_BUFFER_FLAG_DELTA_UNIT)) flags += " Delta";
    if (GST_BUFFER_FLAG_IS_SET(Buffer, GST_VIDEO_BUFFER_FLAG_INTERLACED)) flags += " Interlaced";
    if (GST_BUFFER_FLAG_IS_SET(Buffer, GST_VIDEO_BUFFER_FLAG_TFF)) flags += " TopFieldFirst";
    text += "Flags" + (flags.empty() ? std::string(" none") : flags) + "\r\n";
    GstPad* pad = gst_element_get_static_pad(Identity, "sink");
    GstCaps* caps = pad ? gst_pad_get_current_caps(pad) : nullptr;
    if (pad) gst_object_unref(pad);
    if (caps) {
        gchar* s = gst_caps_to_string(caps);
        text += std::string("Type ") + s + "\r\n";
        g_free(s);
        gst_caps_unref(caps);
    }
    // The first bytes in hex.
    std::uint8_t head[16];
    const gsize shown = gst_buffer_extract(Buffer, 0, head, sizeof head);
    text += "Data";
    for (gsize i = 0; i < shown; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02X", head[i]);
        text += hex;
    }
    if (size > shown) text += " ...";
    std::lock_guard<std::mutex> lock(self->FLock);
    self->FText = std::move(text);
    self->FLength = static_cast<std::uint32_t>(std::min<gsize>(size, 0xFFFFFFFFu));
}

HRESULT TKDumpFilter::get_Text(std::string& Text) const {
    std::lock_guard<std::mutex> lock(FLock);
    Text = FText;
    return S_OK;
}

HRESULT TKDumpFilter::get_Length(std::uint32_t& Length) const {
    std::lock_guard<std::mutex> lock(FLock);
    Length = FLength;
    return S_OK;
}

// ---------------------------------------------------------------- cheaters

TKCheaterFilter::TKCheaterFilter(const CLSID& Clsid)
    : IBaseFilter(Clsid,
                  Clsid == CLSID_Cheater ? ParseBin("Cheater", "identity name=cheat silent=true")
                                         : ParseBin("CheaterInPlace",
                                                    "capsfilter caps=video/x-raw ! identity name=cheat silent=true"),
                  "In", "Out"),
      FInPlace(!(Clsid == CLSID_Cheater)) {
    if (GstElement* cheat = ByName(Bin(), "cheat")) {
        FProbePad = gst_element_get_static_pad(cheat, "src");
        FProbe = gst_pad_add_probe(FProbePad, GST_PAD_PROBE_TYPE_BUFFER,
                                   reinterpret_cast<GstPadProbeCallback>(&TKCheaterFilter::OnBuffer), this, nullptr);
    }
}

TKCheaterFilter::~TKCheaterFilter() {
    if (FProbePad) {
        gst_pad_remove_probe(FProbePad, FProbe);
        gst_object_unref(FProbePad);
    }
}

unsigned TKCheaterFilter::OnBuffer(GstPad*, GstPadProbeInfo* Info, void* Self) {
    auto* self = static_cast<TKCheaterFilter*>(Self);
    if (self->FDropSample) return GST_PAD_PROBE_DROP;
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(Info);
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    self->FSampleStart = GST_CLOCK_TIME_IS_VALID(pts) ? static_cast<std::int64_t>(pts / 100) : 0;
    // The copying class hands on a copy of its own; the in-place one changes
    // the sample itself (copied only when someone else still holds it).
    buffer = self->FInPlace ? gst_buffer_make_writable(buffer) : gst_buffer_copy_deep(buffer);
    if (!self->FInPlace) gst_buffer_unref(GST_PAD_PROBE_INFO_BUFFER(Info));
    if (self->FClearTimeStamps) {
        GST_BUFFER_PTS(buffer) = GST_CLOCK_TIME_NONE;
        GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    }
    if (self->FFirstFieldFirst)
        GST_BUFFER_FLAG_SET(buffer, GST_VIDEO_BUFFER_FLAG_TFF);
    else
        GST_BUFFER_FLAG_UNSET(buffer, GST_VIDEO_BUFFER_FLAG_TFF);
    GST_PAD_PROBE_INFO_DATA(Info) = buffer;
    return GST_PAD_PROBE_OK;
}

HRESULT TKCheaterFilter::put_FirstFieldFirst(bool Value) {
    FFirstFieldFirst = Value;
    return S_OK;
}

HRESULT TKCheaterFilter::put_ClearTimeStamps(bool Value) {
    FClearTimeStamps = Value;
    return S_OK;
}

HRESULT TKCheaterFilter::put_DropSample(bool Value) {
    FDropSample = Value;
    return S_OK;
}

HRESULT TKCheaterFilter::get_Times(std::int64_t& StreamTime, std::int64_t& SampleStartTime) const {
    StreamTime = 0;
    SampleStartTime = FSampleStart;
    if (GstClock* clock = gst_element_get_clock(Bin())) {
        const GstClockTime now = gst_clock_get_time(clock);
        const GstClockTime base = gst_element_get_base_time(Bin());
        if (now >= base) StreamTime = static_cast<std::int64_t>((now - base) / 100);
        gst_object_unref(clock);
    }
    return S_OK;
}

// ---------------------------------------------------------------- texture source

namespace {

// What the texture source holds for its stream at most, and how long a frame
// given to a full source waits for room while the graph plays.
constexpr guint64 KTextureQueueFrames = 8;
constexpr guint64 KTextureQueueBytes = 64ull << 20;
constexpr auto KTextureRoomWait = std::chrono::seconds(2);
// The longest stall of the patch's clock that the stream's times keep.
constexpr double KTextureLongestGap = 10.0;
// How many of the patch's recent frame durations the rate is taken from, and
// how many frames a stream that starts waits for before it takes its rate.
constexpr std::size_t KTextureRateFrames = 15;
constexpr std::size_t KTextureSettleFrames = 8;

}  // namespace

TKTextureSourceFilter::TKTextureSourceFilter()
    : IBaseFilter(CLSID_TextureSource,
                  ParseBin("_zarn Texture Source Filter",
                           "appsrc name=source is-live=true format=time block=false"),
                  "", "Output"),
      FBase(GST_CLOCK_TIME_NONE) {
    FSource = ByName(Bin(), "source");
    if (!FSource) return;
    g_object_set(FSource, "min-latency", static_cast<gint64>(GST_SECOND / 30), "max-bytes", KTextureQueueBytes,
                 nullptr);
    if (GstPad* out = gst_element_get_static_pad(FSource, "src")) {
        gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, reinterpret_cast<GstPadProbeCallback>(&Stamp), this,
                          nullptr);
        gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_IDLE, reinterpret_cast<GstPadProbeCallback>(&Idle), this,
                          nullptr);
        gst_object_unref(out);
    }
    // Beyond its bound (a stream that takes nothing) the source keeps only the newest frames.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(FSource), "leaky-type")) {
        g_object_set(FSource, "max-buffers", KTextureQueueFrames, nullptr);
        gst_util_set_object_arg(G_OBJECT(FSource), "leaky-type", "downstream");
    }
}

TKTextureSourceFilter::~TKTextureSourceFilter() = default;

// The graph is about to stop: the frames given before go into the stream
// first (a recording below holds every frame given while it recorded), for
// as long as a stopping recording waits for its frames. A frame has gone in
// once the push that carried it out of the source's pad is over (Left): the
// queue's level drops as the streaming thread takes the frame, before it
// reaches the filter below, and an end of the stream sent below in that
// moment went ahead of it (a recording lost its last frame on a busy machine).
void TKTextureSourceFilter::Stopping() {
    if (!FSource) return;
    Settle();
    auto* source = GST_APP_SRC(FSource);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(GRecordingDrainLimitMs.load());
    std::unique_lock<std::mutex> lock(FLock);
    auto gone = [&] {
        return gst_app_src_get_current_level_buffers(source) == 0 && FLeft + (FDropped - FDroppedBefore) >= FQueued;
    };
    while (!gone() && Playing() && std::chrono::steady_clock::now() < until)
        FRoom.wait_for(lock, std::chrono::milliseconds(20));
}

// The graph leaves the stopped state: the stream starts anew, at the rate
// the patch runs at now, from the running time its first frame leaves at
// (frames given while it was stopped and not yet sent begin it).
void TKTextureSourceFilter::Starting() {
    FRestart = true;
    std::lock_guard<std::mutex> lock(FLock);
    FBase = GST_CLOCK_TIME_NONE;
    FQueued = FStamped = FLeft = 0;
    FDroppedBefore = FDropped.load();
}

// On the streaming thread, which runs only while the graph does: stream frame
// N (its time N frames from 0) gets the running time of the first frame's
// leaving plus N frames (the first frame's own time is the running time of
// now; without a clock nothing waits for a frame, and the stream starts at 0).
unsigned TKTextureSourceFilter::Stamp(GstPad*, GstPadProbeInfo* Info, void* Self) {
    auto* self = static_cast<TKTextureSourceFilter*>(Self);
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(Info));
    const GstClockTime at = GST_BUFFER_PTS(buffer);
    {
        std::lock_guard<std::mutex> lock(self->FLock);
        if (!GST_CLOCK_TIME_IS_VALID(self->FBase)) {
            GstClockTime now = 0;
            if (GstClock* clock = gst_element_get_clock(self->FSource)) {
                const GstClockTime time = gst_clock_get_time(clock);
                const GstClockTime base = gst_element_get_base_time(self->FSource);
                if (time >= base) now = time - base;
                gst_object_unref(clock);
            }
            self->FBase = GST_CLOCK_TIME_IS_VALID(at) && now > at ? now - at : 0;
        }
        if (GST_CLOCK_TIME_IS_VALID(at)) GST_BUFFER_PTS(buffer) = self->FBase + at;
        ++self->FStamped;
    }
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_PAD_PROBE_INFO_DATA(Info) = buffer;
    self->FRoom.notify_all();
    return GST_PAD_PROBE_OK;
}

// On the streaming thread as each push out of the source's pad is over (and
// once as the probe is set): the frames stamped so far have gone in.
unsigned TKTextureSourceFilter::Idle(GstPad*, GstPadProbeInfo*, void* Self) {
    auto* self = static_cast<TKTextureSourceFilter*>(Self);
    {
        std::lock_guard<std::mutex> lock(self->FLock);
        self->FLeft = self->FStamped;
    }
    self->FRoom.notify_all();
    return GST_PAD_PROBE_OK;
}

bool TKTextureSourceFilter::DecodeBmp(const std::uint8_t* Data, std::size_t Size, std::vector<std::uint8_t>& Bgra,
                                      std::int32_t& Width, std::int32_t& Height) {
    auto u16 = [&](std::size_t At) { return static_cast<std::uint32_t>(Data[At] | (Data[At + 1] << 8)); };
    auto u32 = [&](std::size_t At) { return u16(At) | (u16(At + 2) << 16); };
    if (!Data || Size < 54 || Data[0] != 'B' || Data[1] != 'M') return false;
    const std::uint32_t offset = u32(10), headerSize = u32(14);
    const auto w = static_cast<std::int32_t>(u32(18)), h = static_cast<std::int32_t>(u32(22));
    const std::uint32_t planes = u16(26), bits = u16(28), compression = u32(30);
    if (headerSize < 40 || planes != 1 || (bits != 24 && bits != 32)) return false;
    if (compression != 0 && !(compression == 3 && bits == 32)) return false;
    if (w <= 0 || h == 0 || h == INT32_MIN || w > 16384 || std::abs(h) > 16384) return false;
    const bool bottomUp = h > 0;
    const std::int32_t rows = std::abs(h);
    const std::size_t stride = ((static_cast<std::size_t>(w) * bits + 31) / 32) * 4;
    if (offset > Size || Size - offset < stride * static_cast<std::size_t>(rows)) return false;
    Bgra.resize(static_cast<std::size_t>(w) * rows * 4);
    for (std::int32_t y = 0; y < rows; ++y) {
        const std::uint8_t* src = Data + offset + stride * static_cast<std::size_t>(bottomUp ? rows - 1 - y : y);
        std::uint8_t* dst = Bgra.data() + static_cast<std::size_t>(y) * w * 4;
        if (bits == 32) {
            std::memcpy(dst, src, static_cast<std::size_t>(w) * 4);
        } else {
            for (std::int32_t x = 0; x < w; ++x) {
                dst[4 * x] = src[3 * x];
                dst[4 * x + 1] = src[3 * x + 1];
                dst[4 * x + 2] = src[3 * x + 2];
                dst[4 * x + 3] = 0xFF;
            }
        }
    }
    Width = w;
    Height = rows;
    return true;
}

void TKTextureSourceFilter::RateOf(double Seconds, std::int32_t& Numerator, std::int32_t& Denominator) {
    double fps = Seconds > 0 ? 1.0 / Seconds : 30.0;
    fps = std::clamp(std::isfinite(fps) ? fps : 30.0, 1.0, 1000.0);
    const double whole = std::round(fps);
    if (std::fabs(fps - whole) <= 0.01 * fps) {
        Numerator = static_cast<std::int32_t>(whole);
        Denominator = 1;
        return;
    }
    gint n = 0, d = 1;
    gst_util_double_to_fraction(fps, &n, &d);
    if (n <= 0 || d <= 0) n = static_cast<gint>(whole), d = 1;
    Numerator = n;
    Denominator = d;
}

bool TKTextureSourceFilter::Playing() const {
    GST_OBJECT_LOCK(FSource);
    const bool playing = GST_STATE(FSource) == GST_STATE_PLAYING;
    GST_OBJECT_UNLOCK(FSource);
    return playing;
}

// Paused and staying so (not on its way to playing).
bool TKTextureSourceFilter::Paused() const {
    GST_OBJECT_LOCK(FSource);
    const bool paused = GST_STATE(FSource) == GST_STATE_PAUSED && GST_STATE_TARGET(FSource) == GST_STATE_PAUSED;
    GST_OBJECT_UNLOCK(FSource);
    return paused;
}

void TKTextureSourceFilter::Push(GstBuffer* Buffer) {
    auto* source = GST_APP_SRC(FSource);
    auto full = [source] {
        return gst_app_src_get_current_level_buffers(source) >= KTextureQueueFrames ||
               gst_app_src_get_current_level_bytes(source) >= KTextureQueueBytes;
    };
    if (full()) {
        // The room is looked at again now and then: the graph may stop playing meanwhile.
        const auto until = std::chrono::steady_clock::now() + KTextureRoomWait;
        std::unique_lock<std::mutex> lock(FLock);
        while (full() && Playing() && std::chrono::steady_clock::now() < until)
            FRoom.wait_for(lock, std::chrono::milliseconds(20));
        if (full()) ++FDropped;
    }
    if (gst_app_src_push_buffer(source, Buffer) != GST_FLOW_OK) return;
    std::lock_guard<std::mutex> lock(FLock);
    ++FQueued;
}

HRESULT TKTextureSourceFilter::put_Data(const void* Data, std::int32_t Size) {
    const double step = FRateN > 0 ? static_cast<double>(FRateD) / FRateN : 0.0;
    return PutFrame(Data, Size, FFrames == 0 ? 0.0 : FLastTime + (step > 0 ? step : 1.0 / 30), step);
}

HRESULT TKTextureSourceFilter::PutFrame(const void* Data, std::int32_t Size, double Time, double FrameDuration) {
    if (!Data || Size <= 0) return E_POINTER;
    if (!FSource) return E_FAIL;
    TKPendingFrame frame;
    if (!DecodeBmp(static_cast<const std::uint8_t*>(Data), static_cast<std::size_t>(Size), frame.Pixels, frame.Width,
                   frame.Height))
        return E_INVALIDARG;
    frame.Time = Time;
    // A frame given again at the same time (the frame that makes the filter
    // feeds it twice) is one frame of the patch: it replaces the one given
    // before while that one waits, and is not sent a second time.
    const bool again = FFrames > 0 && Time == FLastTime;
    ++FFrames;
    FLastTime = Time;
    if (again) {
        if (!FPending.empty() && FPending.back().Time == Time && FPending.back().Width == frame.Width &&
            FPending.back().Height == frame.Height) {
            FPendingBytes -= FPending.back().Pixels.size();
            FPendingBytes += frame.Pixels.size();
            FPending.back() = std::move(frame);
        }
        return S_OK;
    }
    if (FrameDuration > 0 && std::isfinite(FrameDuration)) {
        if (FDurations.size() == KTextureRateFrames) FDurations.erase(FDurations.begin());
        FDurations.push_back(FrameDuration);
    }
    if (!FPending.empty() && (frame.Width != FPending.front().Width || frame.Height != FPending.front().Height))
        Settle();
    if (FRestart || !FPending.empty() || frame.Width != FWidth || frame.Height != FHeight) {
        // A stream that starts (anew, or at another size) takes its rate
        // from the frames it begins with, which wait here until there are
        // enough of them: the first frames of a patch are the ones that load
        // it, and a rate taken from the first alone (seconds) recorded a
        // patch at 100 frames a second as one frame a second.
        FRestart = false;
        FPendingBytes += frame.Pixels.size();
        FPending.push_back(std::move(frame));
        if (FPending.size() < KTextureSettleFrames && FPendingBytes < KTextureQueueBytes) return S_OK;
        Settle();
        return S_OK;
    }
    Send(std::move(frame));
    return S_OK;
}

void TKTextureSourceFilter::Settle() {
    if (FPending.empty()) return;
    const std::int32_t w = FPending.front().Width, h = FPending.front().Height;
    // The median of the recent durations, the lower of the middle two: the
    // long frames of a load do not decide the rate.
    std::vector<double> sorted = FDurations;
    std::sort(sorted.begin(), sorted.end());
    std::int32_t n = 30, d = 1;
    if (!sorted.empty()) RateOf(sorted[(sorted.size() - 1) / 2], n, d);
    if (w != FWidth || h != FHeight || n != FRateN || d != FRateD) {
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRA", "width", G_TYPE_INT, w,
                                            "height", G_TYPE_INT, h, "framerate", GST_TYPE_FRACTION, n, d,
                                            "pixel-aspect-ratio", GST_TYPE_FRACTION, 1, 1, nullptr);
        g_object_set(FSource, "caps", caps, "min-latency",
                     static_cast<gint64>(gst_util_uint64_scale_int(GST_SECOND, d, n)), nullptr);
        gst_caps_unref(caps);
        FWidth = w;
        FHeight = h;
        FRateN = n;
        FRateD = d;
    }
    FOrigin = FPending.front().Time;
    FSent = 0;
    FLastPts = 0;
    std::vector<TKPendingFrame> pending = std::exchange(FPending, {});
    FPendingBytes = 0;
    for (TKPendingFrame& frame : pending) Send(std::move(frame));
}

void TKTextureSourceFilter::Send(TKPendingFrame Frame) {
    const GstClockTime length = gst_util_uint64_scale_int(GST_SECOND, FRateD, FRateN);
    // Where a frame goes that cannot keep its own time: one stream frame
    // after the one before (the stream's start for the first).
    const GstClockTime following = FSent == 0 ? 0 : FLastPts + length;
    const double Time = Frame.Time;
    // A paused stream takes no frames: it goes on from where it stopped.
    if (Paused()) {
        FOrigin = Time - static_cast<double>(following) / GST_SECOND;
        return;
    }
    // The frame's time in the stream is the patch's time since the stream's
    // first frame: every frame given goes into the stream once, in order,
    // however close together or far apart the patch gave them (a recording
    // keeps each as the next frame of its file, at the rate the stream declares).
    const double at = Time - FOrigin;
    GstClockTime pts = 0;
    if (!std::isfinite(at) || at < 0 || (FSent > 0 && at * GST_SECOND <= static_cast<double>(FLastPts)) ||
        at * GST_SECOND - static_cast<double>(following) > KTextureLongestGap * GST_SECOND) {
        // A clock that went back, or a stall longer than a stream should
        // stand still for: the frame follows the one before.
        pts = following;
        FOrigin = Time - static_cast<double>(pts) / GST_SECOND;
    } else {
        pts = static_cast<GstClockTime>(std::llround(at * GST_SECOND));
        if (FSent > 0 && pts <= FLastPts) pts = FLastPts + 1;
    }
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, Frame.Pixels.size(), nullptr);
    gst_buffer_fill(buffer, 0, Frame.Pixels.data(), Frame.Pixels.size());
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = length;
    FLastPts = pts;
    Push(buffer);
    ++FSent;
}

// ---------------------------------------------------------------- creation

HRESULT CreateStreamFilter(const CLSID& Clsid, IUnknown** Object) {
    *Object = nullptr;
    if (Clsid == CLSID_AviDest)
        *Object = new TKAviMuxFilter();
    else if (Clsid == CLSID_FileWriter)
        *Object = new TKFileWriterFilter();
    else if (Clsid == CLSID_DVMux)
        *Object = new IBaseFilter(Clsid, ParseBin("DV Muxer", "identity silent=true"), "Stream 0", "Output");
    else if (Clsid == CLSID_DScaler || Clsid == CLSID_LeadToolsDeinterlace)
        *Object = new TKDeinterlaceFilter(Clsid);
    else if (Clsid == CLSID_DumpFilter)
        *Object = new TKDumpFilter();
    else if (Clsid == CLSID_CheaterInPlace || Clsid == CLSID_Cheater)
        *Object = new TKCheaterFilter(Clsid);
    else if (Clsid == CLSID_TextureSource)
        *Object = new TKTextureSourceFilter();
    else
        for (const std::string& name : VideoEncoderFactories())
            if (VideoCompressorClass(name) == Clsid) {
                *Object = new TKVideoCompressorFilter(Clsid, name);
                break;
            }
    return *Object ? S_OK : REGDB_E_CLASSNOTREG;
}

}  // namespace zarn::media
