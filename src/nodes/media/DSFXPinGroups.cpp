#include "nodes/media/DSFXPinGroups.h"

#include <cmath>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/Ex9Utils.h"
#include "nodes/values/UnitEnums.h"
#include "platform/media/AudioEffects.h"
#include "utils/MathUtils.h"

namespace zarn {

TKEnumSubType* GEnumReverbQuality = nullptr;
TKEnumSubType* GEnumReverbPreset = nullptr;

void InitDSFXEnums() {
    if (!GEnumReverbQuality)
        GEnumReverbQuality =
            PublishNamedEnum("Reverb Quality", {"Good", "VeryGood", "VeryVeryGood", "VeryVeryVeryGood"}, 2);
    if (!GEnumReverbPreset)
        GEnumReverbPreset = PublishNamedEnum(
            "Reverb Preset",
            {"Default", "Generic", "PaddedCell", "Room", "BathRoom", "LivingRoom", "StoneRoom", "Auditorium",
             "ConcertHall", "Cave", "Arena", "Hangar", "CarpetedHallway", "Hallway", "StoneCorridor", "Alley",
             "Forest", "City", "Mountains", "Quarry", "Plain", "ParkingLot", "SewerPipe", "Underwater", "SmallRoom",
             "MediumRoom", "MediumHall", "LargeHall", "Plate"},
            0);
}

void FinalizeDSFXEnums() {
    FreeUnitEnum(GEnumReverbPreset);
    FreeUnitEnum(GEnumReverbQuality);
}

std::uint32_t ReverbPresetOfEntry(std::int32_t Ordinal) {
    if (Ordinal < 0) return media::DSFX_I3DL2_ENVIRONMENT_PRESET_DEFAULT;
    const auto preset = static_cast<std::uint32_t>(Ordinal);
    return preset < media::DSFX_I3DL2_ENVIRONMENT_PRESET_LARGEROOM ? preset : preset + 1;
}

namespace {

// Clamp, with NaN taken as the lower end (the effects refuse NaN).
double ClampPin(double X, double Lo, double Hi) { return std::isnan(X) ? Lo : Clamp(X, Lo, Hi); }
float ClampPinF(double X, double Lo, double Hi) { return static_cast<float>(ClampPin(X, Lo, Hi)); }
std::int32_t MilliBels(double Db, double Lo, double Hi) { return RoundHalfUp(ClampPin(Db * 100, Lo, Hi)); }

}  // namespace

// ---------------------------------------------------------------------------
// TKDSFXPinGroup

TKDiffValuePin* TKDSFXPinGroup::Value(TKNode* Node, const char* Name, TKValueSubType* SubType) {
    FValues.push_back(TKDiffValuePin::New(Node, Name, TKPinMethod(), cmpdInput, SubType, cmpsmSingle));
    return FValues.back();
}

TKEnumPin* TKDSFXPinGroup::Enum(TKNode* Node, const char* Name, TKEnumSubType* SubType) {
    FEnums.push_back(TKEnumPin::New(Node, Name, TKPinMethod(), cmpdInput, SubType, cmpsmSingle));
    return FEnums.back();
}

bool TKDSFXPinGroup::Changed(std::int32_t Slice) const {
    for (TKDiffValuePin* p : FValues)
        if (p->IsSliceChanged(Slice)) return true;
    for (TKEnumPin* p : FEnums)
        if (p->IsSliceChanged(Slice)) return true;
    return false;
}

// ---------------------------------------------------------------------------
// The five groups

TKDistortionPinGroup::TKDistortionPinGroup(TKNode* Node) {
    Gain = Value(Node, "Gain", GValueVolume60);
    Edge = Value(Node, "Edge", GValueNormalized);
    PostEQCenterFrequency = Value(Node, "PostEQCenterFrequency", GValueToneFrequency);
    PostEQBandwidth = Value(Node, "PostEQBandwidth", GValueToneFrequency);
    PreLowpassCutoff = Value(Node, "PreLowpassCutoff", GValueToneFrequency);
}

GUID TKDistortionPinGroup::GetCLSID() const { return media::GUID_DSFX_STANDARD_DISTORTION; }

void TKDistortionPinGroup::Apply(media::IUnknown* Effect, std::int32_t Slice) {
    auto* fx = media::QueryEffect<media::IDirectSoundFXDistortion>(Effect);
    if (!fx) return;
    media::DSFXDistortion p;
    p.fGain = ClampPinF(Gain->GetValue(Slice), -60, 0);
    const double edge = Edge->GetValue(Slice);
    p.fEdge = std::isnan(edge) ? 0.0f : static_cast<float>(MapRangeClamped(edge, 0, 100, 0, 1));
    p.fPostEQCenterFrequency = ClampPinF(PostEQCenterFrequency->GetValue(Slice), 100, 8000);
    p.fPostEQBandwidth = ClampPinF(PostEQBandwidth->GetValue(Slice), 100, 8000);
    p.fPreLowpassCutoff = ClampPinF(PreLowpassCutoff->GetValue(Slice), 100, 8000);
    LogHResult(fx->SetAllParameters(p), cmlError);
}

TKWavesReverbPinGroup::TKWavesReverbPinGroup(TKNode* Node) {
    Gain = Value(Node, "Gain", GValueVolume96);
    ReverbMix = Value(Node, "ReverbMix", GValueVolume96);
    ReverbTime = Value(Node, "ReverbTime", GValueTimeUpTo3);
    HighFreqRTRatio = Value(Node, "HighFreqRTRatio", GValueNormalized);
}

GUID TKWavesReverbPinGroup::GetCLSID() const { return media::GUID_DSFX_WAVES_REVERB; }

void TKWavesReverbPinGroup::Apply(media::IUnknown* Effect, std::int32_t Slice) {
    auto* fx = media::QueryEffect<media::IDirectSoundFXWavesReverb>(Effect);
    if (!fx) return;
    media::DSFXWavesReverb p;
    p.fInGain = ClampPinF(Gain->GetValue(Slice), -96, 0);
    p.fReverbMix = ClampPinF(ReverbMix->GetValue(Slice), -96, 0);
    p.fReverbTime = ClampPinF(ReverbTime->GetValue(Slice) * 1000, 0.001, 3000);
    p.fHighFreqRTRatio = ClampPinF(HighFreqRTRatio->GetValue(Slice), 0.001, 0.999);
    LogHResult(fx->SetAllParameters(p), cmlError);
}

TKI3DL2ReverbPinGroup::TKI3DL2ReverbPinGroup(TKNode* Node) {
    RoomLevel = Value(Node, "Room Level", GValueVolumeDefMinus10);
    RoomHFLevel = Value(Node, "Room HF Level", GValueVolume);
    RoomRolloff = Value(Node, "Room Rolloff", GValueNormalized);
    DecayTime = Value(Node, "Decay Time", GValueTimeUpTo20);
    DecayHFRatio = Value(Node, "Decay HF Ratio", GValueReal01To2);
    ReflectionsLevel = Value(Node, "Reflections Level", GValueVolumeDefMinus24);
    ReflectionsDelay = Value(Node, "Reflections Delay", GValueTimeUpTo03);
    ReverbLevel = Value(Node, "Reverb Level", GValueVolumeDef3);
    ReverbDelay = Value(Node, "Reverb Delay", GValueTimeUpTo01);
    Diffusion = Value(Node, "Diffusion", GValueNormalizedDef1);
    Density = Value(Node, "Density", GValueNormalizedDef1);
    HFReference = Value(Node, "HF Reference Frequency", GValueAudioFrequency);
    Quality = Enum(Node, "Quality", GEnumReverbQuality);
}

GUID TKI3DL2ReverbPinGroup::GetCLSID() const { return media::GUID_DSFX_STANDARD_I3DL2REVERB; }

void TKI3DL2ReverbPinGroup::Apply(media::IUnknown* Effect, std::int32_t Slice) {
    auto* fx = media::QueryEffect<media::IDirectSoundFXI3DL2Reverb>(Effect);
    if (!fx) return;
    media::DSFXI3DL2Reverb p;
    p.lRoom = MilliBels(RoomLevel->GetValue(Slice), -10000, 0);
    p.lRoomHF = MilliBels(RoomHFLevel->GetValue(Slice), -10000, 0);
    p.flRoomRolloffFactor = ClampPinF(RoomRolloff->GetValue(Slice) * 10, 0, 10);
    p.flDecayTime = ClampPinF(DecayTime->GetValue(Slice), 0.1, 20);
    p.flDecayHFRatio = ClampPinF(DecayHFRatio->GetValue(Slice), 0.1, 2);
    p.lReflections = MilliBels(ReflectionsLevel->GetValue(Slice), -10000, 1000);
    p.flReflectionsDelay = ClampPinF(ReflectionsDelay->GetValue(Slice), 0, 0.3);
    p.lReverb = MilliBels(ReverbLevel->GetValue(Slice), -10000, 2000);
    p.flReverbDelay = ClampPinF(ReverbDelay->GetValue(Slice), 0, 0.1);
    p.flDiffusion = ClampPinF(Diffusion->GetValue(Slice) * 100, 0, 100);
    p.flDensity = ClampPinF(Density->GetValue(Slice) * 100, 0, 100);
    p.flHFReference = ClampPinF(HFReference->GetValue(Slice), 20, 20000);
    LogHResult(fx->SetAllParameters(p), cmlError);
    LogHResult(fx->SetQuality(Quality->GetOrd(Slice)), cmlError);
}

TKI3DL2PresetReverbPinGroup::TKI3DL2PresetReverbPinGroup(TKNode* Node) {
    Quality = Enum(Node, "Quality", GEnumReverbQuality);
    Preset = Enum(Node, "Preset", GEnumReverbPreset);
}

GUID TKI3DL2PresetReverbPinGroup::GetCLSID() const { return media::GUID_DSFX_STANDARD_I3DL2REVERB; }

void TKI3DL2PresetReverbPinGroup::Apply(media::IUnknown* Effect, std::int32_t Slice) {
    auto* fx = media::QueryEffect<media::IDirectSoundFXI3DL2Reverb>(Effect);
    if (!fx) return;
    LogHResult(fx->SetPreset(ReverbPresetOfEntry(Preset->GetOrd(Slice))), cmlError);
    LogHResult(fx->SetQuality(Quality->GetOrd(Slice)), cmlError);
}

TKEqualizerPinGroup::TKEqualizerPinGroup(TKNode* Node) {
    Gain = Value(Node, "Gain", GValueVolumeGain15);
    CenterFrequency = Value(Node, "Center Frequency", GValueAudioFrequency80To16000);
    Bandwidth = Value(Node, "Bandwidth", GValueFilterBandwidth);
}

GUID TKEqualizerPinGroup::GetCLSID() const { return media::GUID_DSFX_STANDARD_PARAMEQ; }

void TKEqualizerPinGroup::Apply(media::IUnknown* Effect, std::int32_t Slice) {
    auto* fx = media::QueryEffect<media::IDirectSoundFXParamEq>(Effect);
    if (!fx) return;
    media::DSFXParamEq p;
    p.fCenter = ClampPinF(CenterFrequency->GetValue(Slice), 80, 16000);
    p.fBandwidth = ClampPinF(Bandwidth->GetValue(Slice), 1, 36);
    p.fGain = ClampPinF(Gain->GetValue(Slice), -15, 15);
    LogHResult(fx->SetAllParameters(p), cmlError);
}

}  // namespace zarn
