#include "platform/media/MediaProbe.h"

#include <unistd.h>

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>

#include "platform/media/FilterGraph.h"
#include "utils/ThreadGuard.h"

namespace zarn::media {

namespace {

// How long a probe may take before the file counts as unreadable. A damaged file can
// take all of it: on an MP4 cut inside its header, the demuxer's "file is incomplete"
// error is now and then lost inside GStreamer's decoding bin (a few probes in a
// hundred on a loaded machine, none of them with anything else on the bus), and
// the probe then ends only here, as a timeout. Hence it never runs on the frame
// thread.
constexpr GstClockTime kProbeTimeout = 30 * GST_SECOND;

// The stream's media type from its caps and the probe's facts.
AM_MEDIA_TYPE StreamMediaType(GstDiscovererStreamInfo* Info, double& FrameRate) {
    AM_MEDIA_TYPE type;
    GstCaps* caps = gst_discoverer_stream_info_get_caps(Info);
    const bool known = caps && CapsToMediaType(caps, type);
    if (caps) gst_caps_unref(caps);
    FrameRate = 0;
    if (GST_IS_DISCOVERER_VIDEO_INFO(Info)) {
        auto* video = GST_DISCOVERER_VIDEO_INFO(Info);
        type.majortype = MEDIATYPE_Video;
        const guint num = gst_discoverer_video_info_get_framerate_num(video);
        const guint den = gst_discoverer_video_info_get_framerate_denom(video);
        FrameRate = den ? static_cast<double>(num) / den : 0;
        // Encoded streams have no format block of their own: size and depth from the probe.
        if (!known || type.formattype != FORMAT_VideoInfo || type.cbFormat < sizeof(VIDEOINFOHEADER)) {
            FreeMediaType(type);
            VIDEOINFOHEADER vih;
            vih.bmiHeader.biWidth = static_cast<std::int32_t>(gst_discoverer_video_info_get_width(video));
            vih.bmiHeader.biHeight = static_cast<std::int32_t>(gst_discoverer_video_info_get_height(video));
            vih.bmiHeader.biBitCount = static_cast<std::uint16_t>(gst_discoverer_video_info_get_depth(video));
            SetMediaTypeFormat(type, FORMAT_VideoInfo, &vih, sizeof vih);
        }
    } else if (GST_IS_DISCOVERER_AUDIO_INFO(Info)) {
        auto* audio = GST_DISCOVERER_AUDIO_INFO(Info);
        type.majortype = MEDIATYPE_Audio;
        if (!known || type.formattype != FORMAT_WaveFormatEx || type.cbFormat < sizeof(WAVEFORMATEX)) {
            FreeMediaType(type);
            WAVEFORMATEX wave;
            wave.nChannels = static_cast<std::uint16_t>(gst_discoverer_audio_info_get_channels(audio));
            wave.nSamplesPerSec = gst_discoverer_audio_info_get_sample_rate(audio);
            wave.wBitsPerSample = static_cast<std::uint16_t>(gst_discoverer_audio_info_get_depth(audio));
            SetMediaTypeFormat(type, FORMAT_WaveFormatEx, &wave, sizeof wave);
        }
    } else if (GST_IS_DISCOVERER_SUBTITLE_INFO(Info)) {
        type.majortype = MEDIATYPE_Text;
    }
    return type;
}

// The media work running on this thread (none outside media work).
thread_local std::shared_ptr<TKMediaCallOff> GRunningWork;

// The discoverer in its asynchronous mode, on a main context of this probe's own: the
// loop below is the only wait. The discoverer is stopped only once it has finished:
// stopped while it still works, it takes its lock and tears its pipeline down, and
// the removal of the decoder's pads wants the same lock. The worker then stayed
// blocked for good; under load every worker did, and no file was read again. So a
// probe nobody waits for any more runs on to its end (at most the probe's limit).
struct TKDiscoverRun {
    GMainContext* Context = g_main_context_new();
    GstDiscovererInfo* Info = nullptr;
    std::string Error;  // the message of the error the discoverer gave with its answer
    bool ErrorIsStream = false;  // of the stream errors (the contents), not the resource errors
    std::atomic<bool> Finished{false};
    ~TKDiscoverRun() {
        if (Info) gst_discoverer_info_unref(Info);
        g_main_context_unref(Context);
    }
};

TKMediaFacts Discover(const std::string& Uri) {
    TKMediaFacts facts;
    facts.Result = VFW_E_NOT_FOUND;
    if (!InitializeMediaLayer()) return facts;
    TKDiscoverRun run;
    g_main_context_push_thread_default(run.Context);  // the discoverer's timeout and bus watch go there
    GstDiscoverer* probe = gst_discoverer_new(kProbeTimeout, nullptr);
    if (probe) {
        g_signal_connect(probe, "discovered",
                         G_CALLBACK(+[](GstDiscoverer*, GstDiscovererInfo* Info, GError* Error, gpointer Run) {
                             auto* r = static_cast<TKDiscoverRun*>(Run);
                             if (r->Info) return;
                             r->Info = GST_DISCOVERER_INFO(gst_discoverer_info_ref(Info));
                             if (Error && Error->message) r->Error = Error->message;
                             r->ErrorIsStream = Error && Error->domain == GST_STREAM_ERROR;
                         }),
                         &run);
        g_signal_connect(probe, "finished", G_CALLBACK(+[](GstDiscoverer*, gpointer Run) {
                             auto* r = static_cast<TKDiscoverRun*>(Run);
                             r->Finished = true;
                             g_main_context_wakeup(r->Context);
                         }),
                         &run);
        gst_discoverer_start(probe);
        if (gst_discoverer_discover_uri_async(probe, Uri.c_str()))
            while (!run.Finished) g_main_context_iteration(run.Context, TRUE);
        gst_discoverer_stop(probe);
        g_object_unref(probe);
    }
    g_main_context_pop_thread_default(run.Context);
    GstDiscovererInfo* info = run.Info;
    if (!info || MediaWorkCalledOff()) return facts;
    const GstDiscovererResult result = gst_discoverer_info_get_result(info);
    if (result != GST_DISCOVERER_OK) {
        facts.Reason = run.Error;
        if (result == GST_DISCOVERER_TIMEOUT) {
            facts.Result = VFW_E_TIMEOUT;
        } else if (result == GST_DISCOVERER_MISSING_PLUGINS) {
            // No decoder (or no type at all) for what the file holds.
            facts.Result = VFW_E_UNKNOWN_FILE_TYPE;
            if (facts.Reason.empty()) facts.Reason = "no decoder for what the file holds";
        } else if (result == GST_DISCOVERER_ERROR && run.Error.empty()) {
            facts.Result = VFW_E_NOT_FOUND;
        } else if (result == GST_DISCOVERER_ERROR) {
            // The file was read and its contents refused (the stream errors:
            // no type found, a demuxer or decoder that failed), or it could not
            // be read at all (the resource errors).
            facts.Result = run.ErrorIsStream ? VFW_E_UNKNOWN_FILE_TYPE : VFW_E_NOT_FOUND;
        }
        return facts;
    }
    {
        facts.Result = S_OK;
        const GstClockTime duration = gst_discoverer_info_get_duration(info);
        facts.Duration = GST_CLOCK_TIME_IS_VALID(duration) ? static_cast<double>(duration) / GST_SECOND : 0;
        facts.Seekable = gst_discoverer_info_get_seekable(info);
        GList* streams = gst_discoverer_info_get_stream_list(info);
        for (GList* s = streams; s; s = s->next) {
            auto* stream = static_cast<GstDiscovererStreamInfo*>(s->data);
            // Only what plays is a stream: a tag block the discoverer lists
            // beside the sound (an MP3's ID3v2 tag) carries no media.
            if (!GST_IS_DISCOVERER_VIDEO_INFO(stream) && !GST_IS_DISCOVERER_AUDIO_INFO(stream) &&
                !GST_IS_DISCOVERER_SUBTITLE_INFO(stream))
                continue;
            TKProbedStream& entry = facts.Streams.emplace_back();
            entry.Type = StreamMediaType(stream, entry.FrameRate);
        }
        gst_discoverer_stream_info_list_free(streams);
    }
    return facts;
}

struct TWork {
    std::function<void()> Run;
    std::shared_ptr<TKMediaCallOff> CallOff;
};

// The shared state of the probe and the work. Never freed: work may still run while
// the program ends, and must find its lock.
struct TMediaWorkState {
    std::mutex ProbeLock;
    std::function<TKMediaFacts(const std::string&)> Probe;
    std::mutex Lock;  // the fields below
    std::condition_variable Ended;
    std::condition_variable Queued;
    std::deque<TWork> Queue;
    int Threads = 0;  // started, never ended
    int Busy = 0;     // of them, running work
};

TMediaWorkState& WorkState() {
    static TMediaWorkState* state = new TMediaWorkState();
    return *state;
}

// A worker thread: runs queued work, skipping work nobody wants, and waits for
// more. Workers live as long as the program: one that ended while idle could be
// tearing itself down just as the program ends, which the leak checker of the
// test builds does not survive.
[[noreturn]] void WorkForever() {
    TMediaWorkState& state = WorkState();
    std::unique_lock<std::mutex> lock(state.Lock);
    for (;;) {
        state.Queued.wait(lock, [&state] { return !state.Queue.empty(); });
        TWork work = std::move(state.Queue.front());
        state.Queue.pop_front();
        ++state.Busy;
        lock.unlock();
        RunGuarded("media worker", [&] {
            if (!work.CallOff || !work.CallOff->CalledOff()) {
                GRunningWork = work.CallOff;
                work.Run();
            }
        });
        GRunningWork.reset();
        work = TWork();  // what the work held goes before it counts as done
        lock.lock();
        --state.Busy;
        if (state.Busy == 0 && state.Queue.empty()) state.Ended.notify_all();
    }
}

}  // namespace

void TKMediaCallOff::CallOff() {
    std::lock_guard<std::mutex> lock(FLock);
    if (FOff) return;
    FOff = true;
    for (std::function<void()>* stop : FStops) (*stop)();
    FStops.clear();
}

bool TKMediaCallOff::CalledOff() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FOff;
}

TKMediaStopHook::TKMediaStopHook(std::function<void()> Stop) : FWork(GRunningWork), FStop(std::move(Stop)) {
    if (!FWork) return;
    std::lock_guard<std::mutex> lock(FWork->FLock);
    FCalledOff = FWork->FOff;
    if (!FCalledOff) FWork->FStops.push_back(&FStop);
}

TKMediaStopHook::~TKMediaStopHook() {
    if (!FWork) return;
    // Under the lock: a stop running now ends before the hook goes.
    std::lock_guard<std::mutex> lock(FWork->FLock);
    std::erase(FWork->FStops, &FStop);
}

bool MediaWorkCalledOff() { return GRunningWork && GRunningWork->CalledOff(); }

TKProbedStream& TKProbedStream::operator=(const TKProbedStream& Other) {
    if (this == &Other) return *this;
    FreeMediaType(Type);
    CopyMediaType(Type, Other.Type);
    FrameRate = Other.FrameRate;
    return *this;
}

bool TKMediaFacts::Has(const GUID& Major) const {
    for (const TKProbedStream& s : Streams)
        if (s.Type.majortype == Major) return true;
    return false;
}

TKMediaFile::TKMediaFile(int AFd) : FFd(AFd), FUri("file:///proc/self/fd/" + std::to_string(AFd)) {}

TKMediaFile::~TKMediaFile() {
    if (FFd >= 0) ::close(FFd);
}

TKMediaFacts ProbeMediaUri(const std::string& Uri) {
    std::function<TKMediaFacts(const std::string&)> probe;
    {
        std::lock_guard<std::mutex> lock(WorkState().ProbeLock);
        probe = WorkState().Probe;
    }
    return probe ? probe(Uri) : Discover(Uri);
}

void SetMediaProbe(std::function<TKMediaFacts(const std::string& Uri)> Probe) {
    std::lock_guard<std::mutex> lock(WorkState().ProbeLock);
    WorkState().Probe = std::move(Probe);
}

void RunMediaWork(std::function<void()> Work, std::shared_ptr<TKMediaCallOff> CallOff) {
    TMediaWorkState& state = WorkState();
    std::lock_guard<std::mutex> lock(state.Lock);
    state.Queue.push_back({std::move(Work), std::move(CallOff)});
    // A new worker only while every one there is busy.
    if (state.Threads < kMediaWorkerLimit && state.Busy + int(state.Queue.size()) > state.Threads) {
        ++state.Threads;
        std::thread([] { RunGuarded("media worker", &WorkForever); }).detach();
    }
    state.Queued.notify_one();
}

bool WaitForMediaWork(double TimeoutSeconds) {
    TMediaWorkState& state = WorkState();
    std::unique_lock<std::mutex> lock(state.Lock);
    return state.Ended.wait_for(lock, std::chrono::duration<double>(TimeoutSeconds),
                                [&state] { return state.Busy == 0 && state.Queue.empty(); });
}

}  // namespace zarn::media
