#include "platform/media/AudioEffects.h"

#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/media/InPlaceElement.h"

namespace zarn::media {

const GUID CLSID_DMOWrapperFilter = MakeGuid(0x94297043, 0xBD82, 0x4DFD, 0xB0, 0xDE, 0x81, 0x77, 0x73, 0x9C, 0x6D, 0x20);
const GUID IID_IDMOWrapperFilter = MakeGuid(0x52D6F586, 0x9F0F, 0x4824, 0x8F, 0xC8, 0xE3, 0x2C, 0xA0, 0x49, 0x30, 0xC2);
const GUID DMOCATEGORY_AUDIO_EFFECT =
    MakeGuid(0xF3602B3F, 0x0592, 0x48DF, 0xA4, 0xCD, 0x67, 0x47, 0x21, 0xE7, 0xEB, 0xEB);
const GUID GUID_DSFX_STANDARD_DISTORTION =
    MakeGuid(0xEF114C90, 0xCD1D, 0x484E, 0x96, 0xE5, 0x09, 0xCF, 0xAF, 0x91, 0x2A, 0x21);
const GUID GUID_DSFX_WAVES_REVERB =
    MakeGuid(0x87FC0268, 0x9A55, 0x4360, 0x95, 0xAA, 0x00, 0x4A, 0x1D, 0x9D, 0xE2, 0x6C);
const GUID GUID_DSFX_STANDARD_I3DL2REVERB =
    MakeGuid(0xEF985E71, 0xD5C7, 0x42D4, 0xBA, 0x4D, 0x2D, 0x07, 0x3E, 0x2E, 0x96, 0xF4);
const GUID GUID_DSFX_STANDARD_PARAMEQ =
    MakeGuid(0x120CED89, 0x3BF4, 0x4173, 0xA1, 0x32, 0x3C, 0xB4, 0x06, 0xCF, 0x32, 0x31);
const GUID IID_IDirectSoundFXDistortion =
    MakeGuid(0x8ECF4326, 0x455F, 0x4D8B, 0xBD, 0xA9, 0x8D, 0x5D, 0x3E, 0x9E, 0x3E, 0x0B);
const GUID IID_IDirectSoundFXWavesReverb =
    MakeGuid(0x46858C3A, 0x0DC6, 0x45E3, 0xB7, 0x60, 0xD4, 0xEE, 0xF1, 0x6C, 0xB3, 0x25);
const GUID IID_IDirectSoundFXI3DL2Reverb =
    MakeGuid(0x4B166A6A, 0x0D66, 0x43F3, 0x80, 0xE3, 0xEE, 0x62, 0x80, 0xDE, 0xE1, 0xA4);
const GUID IID_IDirectSoundFXParamEq =
    MakeGuid(0xC03CA9FE, 0xFE90, 0x4204, 0x80, 0x78, 0x82, 0x33, 0x4C, 0xD1, 0x77, 0xDA);

namespace {

bool Within(double X, double Lo, double Hi) { return X >= Lo && X <= Hi; }
double DbToFactor(double Db) { return std::pow(10.0, Db / 20.0); }

// The published environment records: room, room HF, rolloff, decay time,
// decay HF ratio, reflections, reflections delay, reverb, reverb delay,
// diffusion, density, HF reference.
const DSFXI3DL2Reverb KPresets[] = {
    {-1000, -100, 0, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 100, 100, 5000},     // default
    {-1000, -100, 0, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 100, 100, 5000},     // generic
    {-1000, -6000, 0, 0.17f, 0.10f, -1204, 0.001f, 207, 0.002f, 100, 100, 5000},    // padded cell
    {-1000, -454, 0, 0.40f, 0.83f, -1646, 0.002f, 53, 0.003f, 100, 100, 5000},      // room
    {-1000, -1200, 0, 1.49f, 0.54f, -370, 0.007f, 1030, 0.011f, 100, 60, 5000},     // bathroom
    {-1000, -6000, 0, 0.50f, 0.10f, -1376, 0.003f, -1104, 0.004f, 100, 100, 5000},  // living room
    {-1000, -300, 0, 2.31f, 0.64f, -711, 0.012f, 83, 0.017f, 100, 100, 5000},       // stone room
    {-1000, -476, 0, 4.32f, 0.59f, -789, 0.020f, -289, 0.030f, 100, 100, 5000},     // auditorium
    {-1000, -500, 0, 3.92f, 0.70f, -1230, 0.020f, -2, 0.029f, 100, 100, 5000},      // concert hall
    {-1000, 0, 0, 2.91f, 1.30f, -602, 0.015f, -302, 0.022f, 100, 100, 5000},        // cave
    {-1000, -698, 0, 7.24f, 0.33f, -1166, 0.020f, 16, 0.030f, 100, 100, 5000},      // arena
    {-1000, -1000, 0, 10.05f, 0.23f, -602, 0.020f, 198, 0.030f, 100, 100, 5000},    // hangar
    {-1000, -4000, 0, 0.30f, 0.10f, -1831, 0.002f, -1630, 0.030f, 100, 100, 5000},  // carpeted hallway
    {-1000, -300, 0, 1.49f, 0.59f, -1219, 0.007f, 441, 0.011f, 100, 100, 5000},     // hallway
    {-1000, -237, 0, 2.70f, 0.79f, -1214, 0.013f, 395, 0.020f, 100, 100, 5000},     // stone corridor
    {-1000, -270, 0, 1.49f, 0.86f, -1204, 0.007f, -4, 0.011f, 100, 100, 5000},      // alley
    {-1000, -3300, 0, 1.49f, 0.54f, -2560, 0.162f, -613, 0.088f, 79, 100, 5000},    // forest
    {-1000, -800, 0, 1.49f, 0.67f, -2273, 0.007f, -2217, 0.011f, 50, 100, 5000},    // city
    {-1000, -2500, 0, 1.49f, 0.21f, -2780, 0.300f, -2014, 0.100f, 27, 100, 5000},   // mountains
    {-1000, -1000, 0, 1.49f, 0.83f, -10000, 0.061f, 500, 0.025f, 100, 100, 5000},   // quarry
    {-1000, -2000, 0, 1.49f, 0.50f, -2466, 0.179f, -2514, 0.100f, 21, 100, 5000},   // plain
    {-1000, 0, 0, 1.65f, 1.50f, -1363, 0.008f, -1153, 0.012f, 100, 100, 5000},      // parking lot
    {-1000, -1000, 0, 2.81f, 0.14f, 429, 0.014f, 648, 0.021f, 80, 60, 5000},        // sewer pipe
    {-1000, -4000, 0, 1.49f, 0.10f, -449, 0.007f, 1700, 0.011f, 100, 100, 5000},    // underwater
    {-1000, -600, 0, 1.10f, 0.83f, -400, 0.005f, 500, 0.010f, 100, 100, 5000},      // small room
    {-1000, -600, 0, 1.30f, 0.83f, -1000, 0.010f, -200, 0.020f, 100, 100, 5000},    // medium room
    {-1000, -600, 0, 1.50f, 0.83f, -1600, 0.020f, -1000, 0.040f, 100, 100, 5000},   // large room
    {-1000, -600, 0, 1.80f, 0.70f, -1300, 0.015f, -800, 0.030f, 100, 100, 5000},    // medium hall
    {-1000, -600, 0, 1.80f, 0.70f, -2000, 0.030f, -1400, 0.060f, 100, 100, 5000},   // large hall
    {-1000, -200, 0, 1.30f, 0.90f, 0, 0.002f, 0, 0.010f, 100, 75, 5000},            // plate
};

// Each effect builds its elements into the wrapper's bin (between the two
// converters) and turns its record into element settings.
class TKEffectBase : public TKAudioEffect {
public:
    // The elements in order; the wrapper adds and links them.
    virtual std::vector<GstElement*> MakeElements() = 0;
    std::mutex Lock;
};

// Pre-lowpass, soft clipping driven by the edge, then the output gain, on
// interleaved 32-bit floats.
class TKDistortionEffect : public TKEffectBase, public IDirectSoundFXDistortion, public TKInPlaceHandler {
public:
    std::vector<GstElement*> MakeElements() override {
        GstElement* caps = gst_element_factory_make("capsfilter", nullptr);
        GstCaps* f32 = gst_caps_from_string("audio/x-raw,format=F32LE,layout=interleaved");
        g_object_set(caps, "caps", f32, nullptr);
        gst_caps_unref(f32);
        return {caps, MakeInPlaceElement(this)};
    }
    HRESULT SetAllParameters(const DSFXDistortion& P) override {
        if (!Within(P.fGain, -60, 0) || !Within(P.fEdge, 0, 100) || !Within(P.fPostEQCenterFrequency, 100, 8000) ||
            !Within(P.fPostEQBandwidth, 100, 8000) || !Within(P.fPreLowpassCutoff, 100, 8000))
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(Lock);
        FParams = P;
        return S_OK;
    }
    HRESULT GetAllParameters(DSFXDistortion& P) override {
        std::lock_guard<std::mutex> lock(Lock);
        P = FParams;
        return S_OK;
    }
    bool SetCaps(GstCaps* Caps) override {
        GstAudioInfo info;
        if (!gst_audio_info_from_caps(&info, Caps) || GST_AUDIO_INFO_FORMAT(&info) != GST_AUDIO_FORMAT_F32LE)
            return false;
        std::lock_guard<std::mutex> lock(Lock);
        FRate = GST_AUDIO_INFO_RATE(&info);
        FChannels = GST_AUDIO_INFO_CHANNELS(&info);
        FLow.assign(static_cast<std::size_t>(FChannels), 0.0f);
        return FRate > 0 && FChannels > 0;
    }
    void Process(std::uint8_t* Data, std::size_t Size) override {
        std::lock_guard<std::mutex> lock(Lock);
        if (FChannels <= 0) return;
        auto* s = reinterpret_cast<float*>(Data);
        const std::size_t n = Size / sizeof(float);
        const double cutoff = std::min<double>(FParams.fPreLowpassCutoff, FRate * 0.45);
        const float alpha = static_cast<float>(1.0 - std::exp(-2.0 * 3.141592653589793 * cutoff / FRate));
        const float drive = 1.0f + FParams.fEdge * 0.2f;
        const float norm = std::tanh(drive);
        const float gain = static_cast<float>(DbToFactor(FParams.fGain));
        for (std::size_t i = 0; i < n; ++i) {
            float& low = FLow[i % static_cast<std::size_t>(FChannels)];
            low += alpha * (s[i] - low);
            s[i] = std::tanh(drive * low) / norm * gain;
        }
    }

private:
    DSFXDistortion FParams;
    std::int32_t FRate = 44100, FChannels = 0;
    std::vector<float> FLow;
};

// freeverb behind a volume element for the input gain.
class TKFreeverbEffect : public TKEffectBase {
public:
    std::vector<GstElement*> MakeElements() override {
        FVolume = gst_element_factory_make("volume", nullptr);
        FVerb = gst_element_factory_make("freeverb", nullptr);
        if (!FVolume || !FVerb) return {};
        return {FVolume, FVerb};
    }

protected:
    // Gain in dB; decay in seconds (room size over MaxDecay); damping and
    // level 0..1.
    void Apply(double GainDb, double Decay, double MaxDecay, double Damping, double Level) {
        if (!FVolume || !FVerb) return;
        g_object_set(FVolume, "volume", std::clamp(DbToFactor(GainDb), 0.0, 10.0), nullptr);
        g_object_set(FVerb, "room-size", static_cast<gfloat>(std::clamp(Decay / MaxDecay, 0.0, 1.0)), "damping",
                     static_cast<gfloat>(std::clamp(Damping, 0.0, 1.0)), "level",
                     static_cast<gfloat>(std::clamp(Level, 0.0, 1.0)), nullptr);
    }
    GstElement* FVolume = nullptr;
    GstElement* FVerb = nullptr;
};

class TKWavesReverbEffect : public TKFreeverbEffect, public IDirectSoundFXWavesReverb {
public:
    HRESULT SetAllParameters(const DSFXWavesReverb& P) override {
        if (!Within(P.fInGain, -96, 0) || !Within(P.fReverbMix, -96, 0) || !Within(P.fReverbTime, 0.001, 3000) ||
            !Within(P.fHighFreqRTRatio, 0.001, 0.999))
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(Lock);
        FParams = P;
        Apply(P.fInGain, P.fReverbTime, 3000, 1.0 - P.fHighFreqRTRatio, 0.5 * DbToFactor(P.fReverbMix));
        return S_OK;
    }
    HRESULT GetAllParameters(DSFXWavesReverb& P) override {
        std::lock_guard<std::mutex> lock(Lock);
        P = FParams;
        return S_OK;
    }

private:
    DSFXWavesReverb FParams;
};

class TKI3DL2ReverbEffect : public TKFreeverbEffect, public IDirectSoundFXI3DL2Reverb {
public:
    HRESULT SetAllParameters(const DSFXI3DL2Reverb& P) override {
        if (!Within(P.lRoom, -10000, 0) || !Within(P.lRoomHF, -10000, 0) || !Within(P.flRoomRolloffFactor, 0, 10) ||
            !Within(P.flDecayTime, 0.1, 20) || !Within(P.flDecayHFRatio, 0.1, 2) ||
            !Within(P.lReflections, -10000, 1000) || !Within(P.flReflectionsDelay, 0, 0.3) ||
            !Within(P.lReverb, -10000, 2000) || !Within(P.flReverbDelay, 0, 0.1) || !Within(P.flDiffusion, 0, 100) ||
            !Within(P.flDensity, 0, 100) || !Within(P.flHFReference, 20, 20000))
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(Lock);
        FParams = P;
        FPreset = ~0u;
        ApplyParams();
        return S_OK;
    }
    HRESULT GetAllParameters(DSFXI3DL2Reverb& P) override {
        std::lock_guard<std::mutex> lock(Lock);
        P = FParams;
        return S_OK;
    }
    HRESULT SetPreset(std::uint32_t Preset) override {
        DSFXI3DL2Reverb p;
        if (!I3DL2PresetParameters(Preset, p)) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(Lock);
        FParams = p;
        FPreset = Preset;
        ApplyParams();
        return S_OK;
    }
    HRESULT GetPreset(std::uint32_t& Preset) override {
        std::lock_guard<std::mutex> lock(Lock);
        Preset = FPreset;
        return FPreset == ~0u ? E_FAIL : S_OK;
    }
    HRESULT SetQuality(std::int32_t Quality) override {
        if (Quality < DSFX_I3DL2REVERB_QUALITY_MIN || Quality > DSFX_I3DL2REVERB_QUALITY_MAX) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(Lock);
        FQuality = Quality;
        return S_OK;
    }
    HRESULT GetQuality(std::int32_t& Quality) override {
        std::lock_guard<std::mutex> lock(Lock);
        Quality = FQuality;
        return S_OK;
    }

private:
    // Millibels become dB; the high-frequency ratio of up to 2 damps less.
    void ApplyParams() {
        Apply(FParams.lRoom / 100.0, FParams.flDecayTime, 20, 1.0 - FParams.flDecayHFRatio / 2,
              0.5 * DbToFactor(FParams.lReverb / 100.0));
    }
    DSFXI3DL2Reverb FParams;
    std::uint32_t FPreset = DSFX_I3DL2_ENVIRONMENT_PRESET_DEFAULT;
    std::int32_t FQuality = 2;
};

// A peaking band; the bandwidth in semitones becomes Hz around the centre.
// equalizer-nbands makes a lone band a low shelf (it lifted everything below
// the centre), so each band is made a peak explicitly. A peak lifts its
// centre by its gain, 12 dB at most, so three one-band equalizers in series
// share the gain: a third each reaches the full +-15 dB.
class TKParamEqEffect : public TKEffectBase, public IDirectSoundFXParamEq {
public:
    std::vector<GstElement*> MakeElements() override {
        for (GstElement*& eq : FEq) {
            eq = gst_element_factory_make("equalizer-nbands", nullptr);
            if (!eq) return {};
            g_object_set(eq, "num-bands", 1u, nullptr);
        }
        ApplyParams();
        return {FEq[0], FEq[1], FEq[2]};
    }
    HRESULT SetAllParameters(const DSFXParamEq& P) override {
        if (!Within(P.fCenter, 80, 16000) || !Within(P.fBandwidth, 1, 36) || !Within(P.fGain, -15, 15))
            return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(Lock);
        FParams = P;
        ApplyParams();
        return S_OK;
    }
    HRESULT GetAllParameters(DSFXParamEq& P) override {
        std::lock_guard<std::mutex> lock(Lock);
        P = FParams;
        return S_OK;
    }

private:
    void ApplyParams() {
        const double half = std::pow(2.0, FParams.fBandwidth / 24.0);
        const double hz = FParams.fCenter * (half - 1.0 / half);
        const double gain = std::clamp(FParams.fGain / 3.0, -24.0, 12.0);
        for (GstElement* eq : FEq) {
            GObject* band = eq ? gst_child_proxy_get_child_by_index(GST_CHILD_PROXY(eq), 0) : nullptr;
            if (!band) return;
            gst_util_set_object_arg(band, "type", "peak");
            g_object_set(band, "freq", static_cast<gdouble>(FParams.fCenter), "bandwidth", hz, "gain", gain, nullptr);
            g_object_unref(band);
        }
    }
    DSFXParamEq FParams;
    GstElement* FEq[3] = {};
};

std::unique_ptr<TKEffectBase> MakeEffect(const CLSID& Dmo) {
    if (Dmo == GUID_DSFX_STANDARD_DISTORTION) return std::make_unique<TKDistortionEffect>();
    if (Dmo == GUID_DSFX_WAVES_REVERB) return std::make_unique<TKWavesReverbEffect>();
    if (Dmo == GUID_DSFX_STANDARD_I3DL2REVERB) return std::make_unique<TKI3DL2ReverbEffect>();
    if (Dmo == GUID_DSFX_STANDARD_PARAMEQ) return std::make_unique<TKParamEqEffect>();
    return nullptr;
}

}  // namespace

bool I3DL2PresetParameters(std::uint32_t Preset, DSFXI3DL2Reverb& Params) {
    if (Preset >= std::size(KPresets)) return false;
    Params = KPresets[Preset];
    return true;
}

TKDMOWrapperFilter::TKDMOWrapperFilter() : IBaseFilter(CLSID_DMOWrapperFilter, gst_bin_new("DMO Wrapper"), "", "") {}

TKDMOWrapperFilter::~TKDMOWrapperFilter() {
    // The effect's handler must not outlive the stream.
    gst_element_set_state(Bin(), GST_STATE_NULL);
}

HRESULT TKDMOWrapperFilter::Init(const CLSID& Dmo, const GUID& Category) {
    if (FEffect) return VFW_E_WRONG_STATE;
    if (!(Category == DMOCATEGORY_AUDIO_EFFECT)) return REGDB_E_CLASSNOTREG;
    std::unique_ptr<TKEffectBase> effect = MakeEffect(Dmo);
    if (!effect) return REGDB_E_CLASSNOTREG;
    std::vector<GstElement*> chain = effect->MakeElements();
    if (chain.empty()) return REGDB_E_CLASSNOTREG;  // the element is not installed
    // The effect hands on 16-bit PCM, as the sources and analysers expect.
    chain.insert(chain.begin(), gst_element_factory_make("audioconvert", nullptr));
    chain.push_back(gst_element_factory_make("audioconvert", nullptr));
    GstElement* pcm = gst_element_factory_make("capsfilter", nullptr);
    GstCaps* s16 = gst_caps_from_string("audio/x-raw,format=S16LE,layout=interleaved");
    g_object_set(pcm, "caps", s16, nullptr);
    gst_caps_unref(s16);
    chain.push_back(pcm);
    GstElement* prev = nullptr;
    for (GstElement* e : chain) {
        gst_bin_add(GST_BIN(Bin()), e);
        if (prev) gst_element_link(prev, e);
        prev = e;
    }
    GstPad* in = gst_element_get_static_pad(chain.front(), "sink");
    GstPad* out = gst_element_get_static_pad(chain.back(), "src");
    AddPin(in, "in0", PINDIR_INPUT);
    AddPin(out, "out0", PINDIR_OUTPUT);
    gst_object_unref(in);
    gst_object_unref(out);
    FEffect = std::move(effect);
    return S_OK;
}

}  // namespace zarn::media
