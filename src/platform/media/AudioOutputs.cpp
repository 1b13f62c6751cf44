#include "platform/media/AudioOutputs.h"

#include <fcntl.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/media/FileSource.h"
#include "platform/media/SoundDecoderProtocol.h"

#include "platform/os/MidiBackend.h"
#include "utils/FileUtils.h"
#include "utils/HelperProcess.h"
#include "utils/ThreadGuard.h"

namespace zarn::media {

const GUID CLSID_WavePlayer{0x79A98DE0, 0xBC00, 0x11CE, {0xAC, 0x2E, 0x44, 0x45, 0x53, 0x54, 0x00, 0x01}};
const GUID CLSID_MidiRendererDevice{0x4EFE2452, 0x168A, 0x11D1, {0xBC, 0x76, 0x00, 0xC0, 0x4F, 0xB9, 0x45, 0x3B}};

IBasicAudio* BasicAudioOf(IBaseFilter* Filter) { return dynamic_cast<IBasicAudio*>(Filter); }

namespace {

GstElement* AddLinked(GstElement* Bin, GstElement* Prev, const char* Factory, const char* Name = nullptr) {
    GstElement* e = gst_element_factory_make(Factory, Name);
    if (!e) return Prev;  // a missing plug-in: the stream passes without it
    gst_bin_add(GST_BIN(Bin), e);
    if (Prev) gst_element_link(Prev, e);
    return e;
}

GstElement* MakeAudioRendererBin(GstElement* Sink) {
    InitializeMediaLayer();
    GstElement* bin = gst_bin_new("Audio Renderer");
    GstElement* last = AddLinked(bin, nullptr, "audioconvert");
    last = AddLinked(bin, last, "audioresample");
    last = AddLinked(bin, last, "volume", "volume");
    last = AddLinked(bin, last, "audiopanorama", "panorama");
    last = AddLinked(bin, last, "audioconvert");
    gst_bin_add(GST_BIN(bin), Sink);
    gst_element_link(last, Sink);
    return bin;
}

// Hundredths of a decibel as an amplitude factor (-10000: silence).
double AmplitudeOf(std::int32_t Volume) { return Volume <= -10000 ? 0.0 : std::pow(10.0, Volume / 2000.0); }

}  // namespace

// ---------------------------------------------------------------- audio renderer

TKAudioRendererFilter::TKAudioRendererFilter(const CLSID& Clsid, GstElement* Sink)
    : IBaseFilter(Clsid, MakeAudioRendererBin(Sink), "Audio Input pin (rendered)", ""),
      FVolume(gst_bin_get_by_name(GST_BIN(Bin()), "volume")),
      FPanorama(gst_bin_get_by_name(GST_BIN(Bin()), "panorama")) {}

TKAudioRendererFilter::~TKAudioRendererFilter() {
    if (FVolume) gst_object_unref(FVolume);
    if (FPanorama) gst_object_unref(FPanorama);
}

HRESULT TKAudioRendererFilter::put_Volume(std::int32_t Volume) {
    if (Volume < -10000 || Volume > 0) return E_INVALIDARG;
    FVolumeValue = Volume;
    if (FVolume) g_object_set(FVolume, "volume", AmplitudeOf(Volume), nullptr);
    return S_OK;
}

HRESULT TKAudioRendererFilter::get_Volume(std::int32_t& Volume) const {
    Volume = FVolumeValue;
    return S_OK;
}

HRESULT TKAudioRendererFilter::put_Balance(std::int32_t Balance) {
    if (Balance < -10000 || Balance > 10000) return E_INVALIDARG;
    FBalanceValue = Balance;
    if (FPanorama) g_object_set(FPanorama, "panorama", static_cast<gfloat>(Balance / 10000.0), nullptr);
    return S_OK;
}

HRESULT TKAudioRendererFilter::get_Balance(std::int32_t& Balance) const {
    Balance = FBalanceValue;
    return S_OK;
}

// ---------------------------------------------------------------- MIDI renderer

struct TKMidiRendererFilter::TKCallbacks {
    static GstFlowReturn NewSample(GstAppSink* Sink, gpointer Self) {
        GstSample* sample = gst_app_sink_pull_sample(Sink);
        if (!sample) return GST_FLOW_OK;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            // One event per buffer; meta events (FF) stay in the file and
            // the parser's own clock ticks (F9) are not sent.
            if (map.size > 0 && map.data[0] != 0xFF && map.data[0] != 0xF9)
                static_cast<TKMidiRendererFilter*>(Self)->Send(map.data, map.size);
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }
};

namespace {

GstElement* MakeMidiRendererBin() {
    InitializeMediaLayer();
    GstElement* bin = gst_bin_new("Midi Renderer");
    GstElement* last = AddLinked(bin, nullptr, "midiparse", "parse");
    GstElement* sink = gst_element_factory_make("appsink", "sink");
    g_object_set(sink, "sync", TRUE, "emit-signals", FALSE, nullptr);
    gst_bin_add(GST_BIN(bin), sink);
    if (last) gst_element_link(last, sink);
    return bin;
}

}  // namespace

TKMidiRendererFilter::TKMidiRendererFilter(std::unique_ptr<midi::IKMidiOutput> Port)
    : IBaseFilter(CLSID_MidiRendererDevice, MakeMidiRendererBin(), "Input", ""), FPort(std::move(Port)) {
    GstElement* sink = gst_bin_get_by_name(GST_BIN(Bin()), "sink");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &TKCallbacks::NewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);
    gst_object_unref(sink);
}

TKMidiRendererFilter::~TKMidiRendererFilter() {
    // No callback runs once the bin is down (the base class frees it; stop it first).
    gst_element_set_state(Bin(), GST_STATE_NULL);
    std::lock_guard<std::mutex> lock(FLock);
    if (FPort) {
        try {
            FPort->Close();
        } catch (...) {  // NOLINT: closing a port that went away
        }
    }
}

void TKMidiRendererFilter::Send(const std::uint8_t* Bytes, std::size_t Length) {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FPort) return;
    try {
        if (!FPort->IsOpen()) FPort->Open();
        FPort->Send(Bytes, Length);
    } catch (const std::exception&) {  // NOLINT: a port that refuses drops the event
    }
}

void TKMidiRendererFilter::SendControllers(std::uint8_t Controller, std::uint8_t Value) {
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        const std::uint8_t message[3] = {static_cast<std::uint8_t>(0xB0 | channel), Controller, Value};
        Send(message, 3);
    }
}

HRESULT TKMidiRendererFilter::put_Volume(std::int32_t Volume) {
    if (Volume < -10000 || Volume > 0) return E_INVALIDARG;
    FVolumeValue = Volume;
    SendControllers(7, static_cast<std::uint8_t>(std::lround(127 * AmplitudeOf(Volume))));
    return S_OK;
}

HRESULT TKMidiRendererFilter::get_Volume(std::int32_t& Volume) const {
    Volume = FVolumeValue;
    return S_OK;
}

HRESULT TKMidiRendererFilter::put_Balance(std::int32_t Balance) {
    if (Balance < -10000 || Balance > 10000) return E_INVALIDARG;
    FBalanceValue = Balance;
    SendControllers(10, static_cast<std::uint8_t>(std::lround((Balance + 10000) * 127.0 / 20000.0)));
    return S_OK;
}

HRESULT TKMidiRendererFilter::get_Balance(std::int32_t& Balance) const {
    Balance = FBalanceValue;
    return S_OK;
}

HRESULT CreateDefaultRenderer(const GUID& MajorType, IBaseFilter** Filter) {
    *Filter = nullptr;
    if (!InitializeMediaLayer()) return E_FAIL;
    if (MajorType == MEDIATYPE_Audio) {
        GstElement* sink = gst_element_factory_make("autoaudiosink", nullptr);
        if (!sink) return REGDB_E_CLASSNOTREG;
        *Filter = new TKAudioRendererFilter(CLSID_AudioRendererDevice, sink);
        return S_OK;
    }
    if (MajorType == MEDIATYPE_Midi) {
        try {
            if (midi::GetMidiBackend()->OutputNames().empty()) return VFW_E_NOT_FOUND;
            std::unique_ptr<midi::IKMidiOutput> port = midi::GetMidiBackend()->CreateOutput(0);
            if (!port) return VFW_E_NOT_FOUND;
            *Filter = new TKMidiRendererFilter(std::move(port));
            return S_OK;
        } catch (const std::exception&) {
            return E_FAIL;
        }
    }
    return E_INVALIDARG;
}

// ---------------------------------------------------------------- sound files

static_assert(KSoundRate == TKWavePlayerFilter::KRate);

namespace {

// Opens sound decoder sessions on a thread of its own that lives as long as the
// program: the helper's server dies with the thread that started it, and each
// decode's thread ends with its file, which took the other decodes' workers with
// it.
std::unique_ptr<TKHelperSession> OpenSoundSession(const TKHelperLimits& Limits, std::string& Why) {
    struct TKOpener {
        std::mutex Lock;
        std::condition_variable Changed;
        std::deque<std::function<void()>> Jobs;
        TKHelperService Service{KSoundDecoderName, "the sound decoder"};
    };
    static TKOpener* opener = [] {
        auto* o = new TKOpener();  // never freed: its thread may still wait in it at exit
        std::thread([o] {
            for (;;) {
                std::function<void()> job;
                {
                    std::unique_lock<std::mutex> lock(o->Lock);
                    o->Changed.wait(lock, [o] { return !o->Jobs.empty(); });
                    job = std::move(o->Jobs.front());
                    o->Jobs.pop_front();
                }
                RunGuarded("sound decoder start", job);
            }
        }).detach();
        return o;
    }();
    std::packaged_task<std::unique_ptr<TKHelperSession>()> open(
        [&] { return opener->Service.Open(Limits, Why); });
    std::future<std::unique_ptr<TKHelperSession>> session = open.get_future();
    {
        std::lock_guard<std::mutex> lock(opener->Lock);
        opener->Jobs.emplace_back([&open] { open(); });
    }
    opener->Changed.notify_one();
    return session.get();
}

}  // namespace

namespace {

std::mutex GSoundStepLock;
std::function<void(std::uint64_t)> GSoundStep;  // under GSoundStepLock

void SoundDecodeStep(std::uint64_t Frames) {
    std::function<void(std::uint64_t)> step;
    {
        std::lock_guard<std::mutex> lock(GSoundStepLock);
        step = GSoundStep;
    }
    if (step) step(Frames);
}

enum class TKSoundDecodeEnd { Done, Failed, Changed };

// The decode of the file open on File, from its start, in a session of the
// sound decoder (see DecodeSoundFile). The file is looked at before the
// decoder reads its first byte and after each of its answers: Changed when it
// is no longer what it was (the frames so far may be of two files).
TKSoundDecodeEnd DecodeSoundOnce(const TKHelperFd& File, const TKHelperLimits& Limits, std::vector<float>& Samples,
                                 std::string& Why, const std::atomic<bool>* Cancel, std::uint64_t MaxFrames,
                                 bool* Cut) {
    std::unique_ptr<TKHelperSession> session = OpenSoundSession(Limits, Why);
    if (!session) return TKSoundDecodeEnd::Failed;
    TKFileStamp stamp;
    TKHelperMessage request, reply;
    request.Text = TKHelperWriter().Str("open").Text;
    request.Fd.Reset(::fcntl(File.Get(), F_DUPFD_CLOEXEC, 0));
    if (!request.Fd.Valid() || !StampFile(File.Get(), stamp)) {
        Why = "the file cannot be read";
        return TKSoundDecodeEnd::Failed;
    }
    const auto changed = [&] { return FileChangedSince(File.Get(), stamp); };
    if (!session->Call(request, reply, Why)) return changed() ? TKSoundDecodeEnd::Changed : TKSoundDecodeEnd::Failed;
    {
        TKHelperReader r(reply.Text);
        const std::uint32_t opened = r.U32();
        const std::string why = r.Str();
        if (changed()) return TKSoundDecodeEnd::Changed;
        if (!r.AtEnd() || opened != 1) {
            Why = why.empty() ? "the sound decoder answered nothing readable" : why;
            return TKSoundDecodeEnd::Failed;
        }
    }
    SoundDecodeStep(0);
    // One frame beyond the most kept tells whether the file held more.
    const std::uint64_t wanted = std::min<std::uint64_t>(MaxFrames, SIZE_MAX / 8) + 1;
    std::vector<float> samples;
    for (;;) {
        if (Cancel && Cancel->load()) {
            Why = "cancelled";
            return TKSoundDecodeEnd::Failed;
        }
        const std::uint64_t have = samples.size() / 2;
        const std::uint64_t ask = std::min(wanted - have, KSoundPieceFrames);
        TKHelperMessage next, piece;
        next.Text = TKHelperWriter().Str("next").U64(ask).Text;
        const bool answered = session->Call(next, piece, Why);
        // Whatever the decoder answered (frames, an end, a failure on a file
        // cut short) is of a file that changed: none of it counts.
        if (changed()) return TKSoundDecodeEnd::Changed;
        if (!answered) return TKSoundDecodeEnd::Failed;
        TKHelperReader r(piece.Text);
        const std::uint32_t state = r.U32();
        const std::string why = r.Str();
        const std::uint64_t frames = r.U64();
        if (!r.AtEnd() || state > KSoundFailed || frames > ask || (frames > 0) != piece.Fd.Valid()) {
            Why = "the sound decoder answered nothing readable";
            return TKSoundDecodeEnd::Failed;
        }
        if (state == KSoundFailed) {
            Why = why.empty() ? "the sound decoder failed" : why;
            return TKSoundDecodeEnd::Failed;
        }
        if (frames > 0) {
            // Grown by doubling, but never past the most it may hold.
            const std::size_t at = samples.size();
            if (samples.capacity() < at + 2 * frames)
                samples.reserve(std::min<std::size_t>(std::max(samples.capacity() * 2, at + 2 * frames), 2 * wanted));
            samples.resize(at + 2 * frames);
            if (!ReadHelperBlob(piece.Fd, samples.data() + at, 2 * frames * sizeof(float), Why))
                return TKSoundDecodeEnd::Failed;
        }
        if (samples.size() / 2 >= wanted) {
            samples.resize(2 * (wanted - 1));
            if (Cut) *Cut = true;
            break;
        }
        if (state == KSoundEnded) break;
        SoundDecodeStep(samples.size() / 2);
    }
    if (samples.empty()) {
        Why = "the file holds no sound";
        return TKSoundDecodeEnd::Failed;
    }
    Samples = std::move(samples);
    return TKSoundDecodeEnd::Done;
}

}  // namespace

void SetSoundDecodeStep(std::function<void(std::uint64_t Frames)> Step) {
    std::lock_guard<std::mutex> lock(GSoundStepLock);
    GSoundStep = std::move(Step);
}

bool DecodeSoundFile(const std::string& FileName, std::vector<float>& Samples, std::string& Why,
                     const std::atomic<bool>* Cancel, std::uint64_t MaxFrames, bool* Cut) {
    Samples.clear();
    Why.clear();
    if (Cut) *Cut = false;
    std::string uri, path;
    if (const HRESULT hr = MediaFileUri(FileName, uri, &path); FAILED(hr) || path.empty()) {
        Why = FAILED(hr) ? MediaFileRefusal(hr) : "only local files can be played";
        return false;
    }
    // Only a regular file is passed on, opened here: a FIFO would hold the helper.
    TKHelperFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!file.Valid() || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        Why = "the file cannot be read";
        return false;
    }
    // Decoded piece by piece in the sound decoder helper: a decoder's fault on
    // the file ends there, and a decode called off ends after the piece it is in.
    TKHelperLimits limits;
    limits.MemoryBytes = KSoundDecoderMemoryBytes;
    limits.CpuSeconds = KSoundDecoderCpuSeconds;
    limits.CallSeconds = KSoundDecoderCallSeconds;
    // A file that changed while it was decoded is refused, not decoded anew:
    // what it holds now may be a file cut short, whose sound would end early.
    const TKSoundDecodeEnd end = DecodeSoundOnce(file, limits, Samples, Why, Cancel, MaxFrames, Cut);
    if (end == TKSoundDecodeEnd::Changed) Why = KFileChangedText;
    return end == TKSoundDecodeEnd::Done;
}

// ---------------------------------------------------------------- wave player

struct TKWavePlayerFilter::TKVoice {
    std::string FileName;
    std::vector<float> Samples;  // interleaved stereo
    bool Playing = false;
    bool Sync = false;
    double Volume = 1, Pan = 0.5, Start = 0, Length = 0, Phase = 0, Pitch = 0;
    double Cursor = 0;  // in frames
    std::uint64_t Generation = 0;  // the file's number: a late decode of an older one is dropped

    std::int64_t Frames() const { return static_cast<std::int64_t>(Samples.size() / 2); }
    double RegionStart() const { return std::clamp(Start * KRate, 0.0, static_cast<double>(Frames())); }
    double RegionEnd() const {
        const double end = Length > 0 ? RegionStart() + Length * KRate : static_cast<double>(Frames());
        return std::clamp(end, RegionStart(), static_cast<double>(Frames()));
    }
};

struct TKWavePlayerFilter::TKCallbacks {
    static constexpr std::int32_t KBlock = 1024;
    static void NeedData(GstAppSrc* Src, guint, gpointer Self) {
        auto* player = static_cast<TKWavePlayerFilter*>(Self);
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, KBlock * 2 * sizeof(float), nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        player->Mix(reinterpret_cast<float*>(map.data), KBlock);
        gst_buffer_unmap(buffer, &map);
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(player->FFramesOut, GST_SECOND, KRate);
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(KBlock, GST_SECOND, KRate);
        player->FFramesOut += KBlock;
        gst_app_src_push_buffer(Src, buffer);
    }
};

namespace {

GstElement* MakeWavePlayerBin() {
    InitializeMediaLayer();
    GstElement* bin = gst_bin_new("zarn waveplayer");
    GstElement* src = gst_element_factory_make("appsrc", "mixer");
    // Paced by the graph's clock, also where nothing downstream waits for it.
    GstElement* pace = gst_element_factory_make("identity", nullptr);
    g_object_set(pace, "sync", TRUE, nullptr);
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout", G_TYPE_STRING,
                                        "interleaved", "channels", G_TYPE_INT, 2, "rate", G_TYPE_INT,
                                        TKWavePlayerFilter::KRate, nullptr);
    g_object_set(src, "caps", caps, "format", GST_FORMAT_TIME, "max-bytes", static_cast<guint64>(16384), nullptr);
    // The output says what it gives before the stream starts (an appsrc's
    // pad answers "anything" until then): a peer that cannot take float
    // sound gets a converter instead of a link that fails once it flows.
    GstElement* fixed = gst_element_factory_make("capsfilter", nullptr);
    g_object_set(fixed, "caps", caps, nullptr);
    gst_caps_unref(caps);
    gst_bin_add_many(GST_BIN(bin), src, pace, fixed, nullptr);
    gst_element_link_many(src, pace, fixed, nullptr);
    return bin;
}

}  // namespace

TKWavePlayerFilter::TKWavePlayerFilter()
    : IBaseFilter(CLSID_WavePlayer, MakeWavePlayerBin(), "", "Output"),
      FSource(GST_APP_SRC(gst_bin_get_by_name(GST_BIN(Bin()), "mixer"))) {
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = &TKCallbacks::NeedData;
    gst_app_src_set_callbacks(FSource, &callbacks, this, nullptr);
}

TKWavePlayerFilter::~TKWavePlayerFilter() {
    FClosing = true;
    {
        std::lock_guard<std::mutex> lock(FLock);
        CallOffDecoders(-1, 0);
    }
    for (auto& d : FDecoders) d->Thread.join();
    gst_element_set_state(Bin(), GST_STATE_NULL);
    gst_object_unref(FSource);
}

void TKWavePlayerFilter::Starting() { FFramesOut = 0; }

TKWavePlayerFilter::TKVoice* TKWavePlayerFilter::VoiceAt(std::int32_t Voice) {
    return Voice >= 0 && Voice < static_cast<std::int32_t>(FVoices.size()) ? FVoices[static_cast<std::size_t>(Voice)].get()
                                                                          : nullptr;
}

void TKWavePlayerFilter::Restart(TKVoice& V) {
    V.Cursor = V.RegionStart() + std::clamp(V.Phase, 0.0, 1.0) * (V.RegionEnd() - V.RegionStart());
}

HRESULT TKWavePlayerFilter::SetCount(std::int32_t Count) {
    if (Count < 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(FLock);
    CallOffDecoders(-1, Count);  // the voices that go
    FVoices.resize(static_cast<std::size_t>(Count));
    for (auto& v : FVoices)
        if (!v) v = std::make_unique<TKVoice>();
    return S_OK;
}

std::int32_t TKWavePlayerFilter::Count() {
    std::lock_guard<std::mutex> lock(FLock);
    return static_cast<std::int32_t>(FVoices.size());
}

std::int32_t TKWavePlayerFilter::PlayingCount() {
    std::lock_guard<std::mutex> lock(FLock);
    return static_cast<std::int32_t>(
        std::count_if(FVoices.begin(), FVoices.end(), [](const auto& v) { return v->Playing && !v->Samples.empty(); }));
}

HRESULT TKWavePlayerFilter::GetPosition(std::int32_t Voice, double& Position) {
    std::lock_guard<std::mutex> lock(FLock);
    Position = 0;
    TKVoice* v = VoiceAt(Voice);
    if (!v) return E_INVALIDARG;
    Position = v->Cursor / KRate;
    return S_OK;
}

HRESULT TKWavePlayerFilter::SetFileName(std::int32_t Voice, const std::string& FileName) {
    // What is refused without reading (a missing file, a FIFO) is refused at once.
    std::string uri, path;
    const HRESULT checked = FileName.empty() ? S_OK : MediaFileUri(FileName, uri, &path);
    const bool local = FileName.empty() || !path.empty();
    std::lock_guard<std::mutex> lock(FLock);
    TKVoice* v = VoiceAt(Voice);
    if (!v) return E_INVALIDARG;
    v->FileName = FileName;
    v->Samples.clear();
    v->Generation = ++FFilesSet;
    // A decode of the voice's file before is no longer wanted: it ends now instead of
    // decoding (or stalling on a damaged file) to its end.
    CallOffDecoders(Voice, 0);
    Restart(*v);
    if (FAILED(checked)) return checked;
    if (!local) return VFW_E_NOT_FOUND;
    if (FileName.empty()) return S_OK;
    // Decoded on a thread of its own: neither the frame nor the mixer waits.
    // The samples join the voice when the file is done, unless another file
    // was set for it meanwhile.
    ReapDecoders();
    ++FDecoding;
    const std::uint64_t generation = v->Generation;
    FDecoders.emplace_back(std::make_unique<TKDecoder>());
    TKDecoder* decoder = FDecoders.back().get();
    decoder->Voice = Voice;
    const std::uint64_t maxFrames = MaxFrames.load();
    decoder->Thread = std::thread([this, decoder, Voice, generation, FileName, maxFrames] {
        std::vector<float> samples;
        std::string why;
        bool cut = false;
        bool ok = false;
        // A decode that fails on the way (no memory for the samples) is a
        // file refused with the reason, as any other failed decode.
        RunGuarded(
            "sound decoder",
            [&] { ok = DecodeSoundFile(FileName, samples, why, &decoder->CalledOff, maxFrames, &cut); },
            [&](const char* What) {
                samples = std::vector<float>();
                why = What;
                ok = false;
            });
        {
            std::lock_guard<std::mutex> lock(FLock);
            TKVoice* voice = VoiceAt(Voice);
            if (voice && voice->Generation == generation) {
                voice->Samples = std::move(samples);
                Restart(*voice);
                if (!ok && !FClosing) FFailures.push_back(FileName + ": " + why);
                if (ok && cut && !FClosing) FCuts.push_back(FileName);
            }
            --FDecoding;
            decoder->Done = true;
        }
        FDecoded.notify_all();
    });
    return S_OK;
}

void TKWavePlayerFilter::CallOffDecoders(std::int32_t Only, std::int32_t From) {
    for (auto& d : FDecoders)
        if (Only < 0 ? d->Voice >= From : d->Voice == Only) d->CalledOff = true;
}

// Under FLock: the threads of decodes that have ended.
void TKWavePlayerFilter::ReapDecoders() {
    for (auto it = FDecoders.begin(); it != FDecoders.end();)
        if ((*it)->Done) {
            (*it)->Thread.join();  // its last step (the unlock) is all that is left
            it = FDecoders.erase(it);
        } else {
            ++it;
        }
}

void TKWavePlayerFilter::WaitForFiles() {
    std::unique_lock<std::mutex> lock(FLock);
    FDecoded.wait(lock, [this] { return FDecoding == 0; });
}

std::vector<std::string> TKWavePlayerFilter::TakeFailures() {
    std::lock_guard<std::mutex> lock(FLock);
    return std::exchange(FFailures, {});
}

std::vector<std::string> TKWavePlayerFilter::TakeCuts() {
    std::lock_guard<std::mutex> lock(FLock);
    return std::exchange(FCuts, {});
}

HRESULT TKWavePlayerFilter::SetPlay(std::int32_t Voice, std::int32_t Play) {
    std::lock_guard<std::mutex> lock(FLock);
    TKVoice* v = VoiceAt(Voice);
    if (!v) return E_INVALIDARG;
    const bool play = Play != 0;
    // Starting again from a region's end plays the region again.
    if (play && !v->Playing && v->Cursor >= v->RegionEnd()) Restart(*v);
    v->Playing = play;
    return S_OK;
}

namespace {
double Finite(double X, double Fallback) { return std::isfinite(X) ? X : Fallback; }
}  // namespace

HRESULT TKWavePlayerFilter::SetVolume(std::int32_t Voice, double Volume) {
    std::lock_guard<std::mutex> lock(FLock);
    TKVoice* v = VoiceAt(Voice);
    if (!v) return E_INVALIDARG;
    v->Volume = std::clamp(Finite(Volume, 0), 0.0, 1.0);
    return S_OK;
}

HRESULT TKWavePlayerFilter::SetPan(std::int32_t Voice, double Pan) {
    std::lock_guard<std::mutex> lock(FLock);
    TKVoice* v = VoiceAt(Voice);
    if (!v) return E_INVALIDARG;
    v->Pan = std::clamp(Finite(Pan, 0.5), 0.0, 1.0);
    return S_OK;
}

HRESULT TKWavePlayerFilter::SetStart(std::int32_t Voice, double Position) {
    std::lock_guard<std::mutex> lock(FLock);
    TKVoice* v = VoiceAt(Voice);
    if (!v) return E_INVALIDARG;
    v->Start = std::max(Finite(Position, 0), 0.0);
    Restart(*v);
    return S_OK;
}

HRESULT TKWavePlayerFilter::SetLength(std::int32_t Voice, double Length) {
    std::lock_guard<std::mutex> lock(FLock);
    TKVoice* v = VoiceAt(Voice);
    if (!v) return E_INVALIDARG;
    v->Length = Finite(Length, 0);
    v->Cursor = std::clamp(v->Cursor, v->RegionStart(), v->RegionEnd());
    return S_OK;
}

HRESULT TKWavePlayerFilter::SetPhase(std::int32_t Voice, double Phase) {
    std::lock_guard<std::mutex> lock(FLock);
    TKVoice* v = VoiceAt(Voice);
    if (!v) return E_INVALIDARG;
    v->Phase = Finite(Phase, 0);
    Restart(*v);
    return S_OK;
}

HRESULT TKWavePlayerFilter::SetPitch(std::int32_t Voice, double Pitch) {
    std::lock_guard<std::mutex> lock(FLock);
    TKVoice* v = VoiceAt(Voice);
    if (!v) return E_INVALIDARG;
    v->Pitch = std::clamp(Finite(Pitch, 0), -48.0, 48.0);
    return S_OK;
}

HRESULT TKWavePlayerFilter::SetSync(std::int32_t Voice, std::int32_t Sync) {
    std::lock_guard<std::mutex> lock(FLock);
    TKVoice* v = VoiceAt(Voice);
    if (!v) return E_INVALIDARG;
    v->Sync = Sync != 0;
    return S_OK;
}

void TKWavePlayerFilter::Mix(float* Out, std::int32_t Frames) {
    std::fill(Out, Out + 2 * static_cast<std::ptrdiff_t>(Frames), 0.0f);
    std::lock_guard<std::mutex> lock(FLock);
    for (auto& voice : FVoices) {
        TKVoice& v = *voice;
        if (!v.Playing || v.Samples.empty()) continue;
        const double start = v.RegionStart(), end = v.RegionEnd();
        if (end <= start) continue;
        const double step = std::pow(2.0, v.Pitch / 12.0);
        const auto left = static_cast<float>(v.Volume * std::min(1.0, 2.0 * (1.0 - v.Pan)));
        const auto right = static_cast<float>(v.Volume * std::min(1.0, 2.0 * v.Pan));
        for (std::int32_t i = 0; i < Frames; ++i) {
            if (v.Cursor >= end || v.Cursor < start) {
                if (!v.Sync) {
                    v.Cursor = end;
                    v.Playing = false;
                    break;
                }
                v.Cursor = start;
            }
            const auto frame = static_cast<std::size_t>(v.Cursor);
            Out[2 * i] += left * v.Samples[2 * frame];
            Out[2 * i + 1] += right * v.Samples[2 * frame + 1];
            v.Cursor += step;
        }
    }
}

}  // namespace zarn::media
