// The DMO wrapper filter and the audio effects it can run. Init names the
// effect by its class identifier; the wrapper then holds the effect's
// elements between an audio converter on each side, with the pins "in0" and
// "out0", and answers for the effect's parameter interface (QueryEffect).
//
// The effects approximate their namesakes: the distortion is an element of
// our own (pre-lowpass, soft clipping driven by the edge, output gain), the
// two reverbs run freeverb (room size from the decay time, damping from the
// high-frequency ratio, level from the reverb mix), the parametric equalizer
// is one band of equalizer-nbands. The records and their ranges are exact;
// the sound is not.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/media/FilterGraph.h"

namespace zarn::media {

extern const GUID CLSID_DMOWrapperFilter;
extern const GUID IID_IDMOWrapperFilter;
extern const GUID DMOCATEGORY_AUDIO_EFFECT;
extern const GUID GUID_DSFX_STANDARD_DISTORTION;
extern const GUID GUID_DSFX_WAVES_REVERB;
extern const GUID GUID_DSFX_STANDARD_I3DL2REVERB;
extern const GUID GUID_DSFX_STANDARD_PARAMEQ;
extern const GUID IID_IDirectSoundFXDistortion;
extern const GUID IID_IDirectSoundFXWavesReverb;
extern const GUID IID_IDirectSoundFXI3DL2Reverb;
extern const GUID IID_IDirectSoundFXParamEq;

struct DSFXDistortion {
    float fGain = -18, fEdge = 15, fPostEQCenterFrequency = 2400, fPostEQBandwidth = 2400, fPreLowpassCutoff = 8000;
};
struct DSFXWavesReverb {
    float fInGain = 0, fReverbMix = 0, fReverbTime = 1000, fHighFreqRTRatio = 0.001f;
};
struct DSFXI3DL2Reverb {
    std::int32_t lRoom = -1000, lRoomHF = -100;
    float flRoomRolloffFactor = 0, flDecayTime = 1.49f, flDecayHFRatio = 0.83f;
    std::int32_t lReflections = -2602;
    float flReflectionsDelay = 0.007f;
    std::int32_t lReverb = 200;
    float flReverbDelay = 0.011f, flDiffusion = 100, flDensity = 100, flHFReference = 5000;
};
struct DSFXParamEq {
    float fCenter = 8000, fBandwidth = 12, fGain = 0;
};

// The environment presets in their numbering.
enum DSFX_I3DL2_ENVIRONMENT_PRESET : std::uint32_t {
    DSFX_I3DL2_ENVIRONMENT_PRESET_DEFAULT,
    DSFX_I3DL2_ENVIRONMENT_PRESET_GENERIC,
    DSFX_I3DL2_ENVIRONMENT_PRESET_PADDEDCELL,
    DSFX_I3DL2_ENVIRONMENT_PRESET_ROOM,
    DSFX_I3DL2_ENVIRONMENT_PRESET_BATHROOM,
    DSFX_I3DL2_ENVIRONMENT_PRESET_LIVINGROOM,
    DSFX_I3DL2_ENVIRONMENT_PRESET_STONEROOM,
    DSFX_I3DL2_ENVIRONMENT_PRESET_AUDITORIUM,
    DSFX_I3DL2_ENVIRONMENT_PRESET_CONCERTHALL,
    DSFX_I3DL2_ENVIRONMENT_PRESET_CAVE,
    DSFX_I3DL2_ENVIRONMENT_PRESET_ARENA,
    DSFX_I3DL2_ENVIRONMENT_PRESET_HANGAR,
    DSFX_I3DL2_ENVIRONMENT_PRESET_CARPETEDHALLWAY,
    DSFX_I3DL2_ENVIRONMENT_PRESET_HALLWAY,
    DSFX_I3DL2_ENVIRONMENT_PRESET_STONECORRIDOR,
    DSFX_I3DL2_ENVIRONMENT_PRESET_ALLEY,
    DSFX_I3DL2_ENVIRONMENT_PRESET_FOREST,
    DSFX_I3DL2_ENVIRONMENT_PRESET_CITY,
    DSFX_I3DL2_ENVIRONMENT_PRESET_MOUNTAINS,
    DSFX_I3DL2_ENVIRONMENT_PRESET_QUARRY,
    DSFX_I3DL2_ENVIRONMENT_PRESET_PLAIN,
    DSFX_I3DL2_ENVIRONMENT_PRESET_PARKINGLOT,
    DSFX_I3DL2_ENVIRONMENT_PRESET_SEWERPIPE,
    DSFX_I3DL2_ENVIRONMENT_PRESET_UNDERWATER,
    DSFX_I3DL2_ENVIRONMENT_PRESET_SMALLROOM,
    DSFX_I3DL2_ENVIRONMENT_PRESET_MEDIUMROOM,
    DSFX_I3DL2_ENVIRONMENT_PRESET_LARGEROOM,
    DSFX_I3DL2_ENVIRONMENT_PRESET_MEDIUMHALL,
    DSFX_I3DL2_ENVIRONMENT_PRESET_LARGEHALL,
    DSFX_I3DL2_ENVIRONMENT_PRESET_PLATE,
};
constexpr std::int32_t DSFX_I3DL2REVERB_QUALITY_MIN = 0;
constexpr std::int32_t DSFX_I3DL2REVERB_QUALITY_MAX = 3;

// The parameter interfaces. Set* answers E_INVALIDARG for a value outside
// the effect's range (callers clamp first).
class IDirectSoundFXDistortion {
public:
    virtual ~IDirectSoundFXDistortion() = default;
    virtual HRESULT SetAllParameters(const DSFXDistortion& Params) = 0;
    virtual HRESULT GetAllParameters(DSFXDistortion& Params) = 0;
};
class IDirectSoundFXWavesReverb {
public:
    virtual ~IDirectSoundFXWavesReverb() = default;
    virtual HRESULT SetAllParameters(const DSFXWavesReverb& Params) = 0;
    virtual HRESULT GetAllParameters(DSFXWavesReverb& Params) = 0;
};
class IDirectSoundFXI3DL2Reverb {
public:
    virtual ~IDirectSoundFXI3DL2Reverb() = default;
    virtual HRESULT SetAllParameters(const DSFXI3DL2Reverb& Params) = 0;
    virtual HRESULT GetAllParameters(DSFXI3DL2Reverb& Params) = 0;
    virtual HRESULT SetPreset(std::uint32_t Preset) = 0;
    virtual HRESULT GetPreset(std::uint32_t& Preset) = 0;
    virtual HRESULT SetQuality(std::int32_t Quality) = 0;
    virtual HRESULT GetQuality(std::int32_t& Quality) = 0;
};
class IDirectSoundFXParamEq {
public:
    virtual ~IDirectSoundFXParamEq() = default;
    virtual HRESULT SetAllParameters(const DSFXParamEq& Params) = 0;
    virtual HRESULT GetAllParameters(DSFXParamEq& Params) = 0;
};

// The record of an environment preset (false for an unknown number).
bool I3DL2PresetParameters(std::uint32_t Preset, DSFXI3DL2Reverb& Params);

// An effect the wrapper runs: it answers for its parameter interface.
class TKAudioEffect {
public:
    virtual ~TKAudioEffect() = default;
};

class TKDMOWrapperFilter : public IBaseFilter {
public:
    TKDMOWrapperFilter();
    // Loads the effect Dmo of Category: its elements and the pins "in0" and
    // "out0". An unknown effect or category: REGDB_E_CLASSNOTREG, no pins.
    // Once only (VFW_E_WRONG_STATE after).
    HRESULT Init(const CLSID& Dmo, const GUID& Category);
    // The effect object (null before Init).
    TKAudioEffect* Effect() const { return FEffect.get(); }

protected:
    ~TKDMOWrapperFilter() override;

private:
    std::unique_ptr<TKAudioEffect> FEffect;
};

// The effect interface T of Object: Object itself, or the effect a DMO
// wrapper holds; null when it has none.
template <typename T>
T* QueryEffect(IUnknown* Object) {
    if (auto* t = dynamic_cast<T*>(Object)) return t;
    if (auto* wrapper = dynamic_cast<TKDMOWrapperFilter*>(Object))
        return wrapper->Effect() ? dynamic_cast<T*>(wrapper->Effect()) : nullptr;
    return nullptr;
}

}  // namespace zarn::media
