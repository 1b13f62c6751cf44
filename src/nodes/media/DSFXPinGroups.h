// The parameter pins of the DirectSound audio effects: each group makes its
// effect's pins on a node, names the effect's class, tells whether a pin
// changed and writes the pins, converted and clamped into the effect's
// ranges, into the effect's parameter interface. The pins belong to the node.
#pragma once

#include <cstdint>
#include <vector>

#include "nodes/media/DirectShowUtils.h"
#include "platform/media/FilterGraph.h"

namespace zarn {

class TKNode;
class TKDiffValuePin;
class TKEnumPin;
class TKEnumSubType;
class TKValueSubType;

extern TKEnumSubType* GEnumReverbQuality;  // "Reverb Quality"
extern TKEnumSubType* GEnumReverbPreset;   // "Reverb Preset"
void InitDSFXEnums();
void FinalizeDSFXEnums();

// The DirectSound preset an entry of "Reverb Preset" selects (the list
// leaves out the large room between "MediumRoom" and "MediumHall").
std::uint32_t ReverbPresetOfEntry(std::int32_t Ordinal);

class TKDSFXPinGroup {
public:
    virtual ~TKDSFXPinGroup() = default;
    virtual GUID GetCLSID() const = 0;
    // Effect: the effect filter (or anything answering for the interface).
    virtual void Apply(media::IUnknown* Effect, std::int32_t Slice) = 0;
    bool Changed(std::int32_t Slice) const;

protected:
    TKDiffValuePin* Value(TKNode* Node, const char* Name, TKValueSubType* SubType);
    TKEnumPin* Enum(TKNode* Node, const char* Name, TKEnumSubType* SubType);
    std::vector<TKDiffValuePin*> FValues;
    std::vector<TKEnumPin*> FEnums;
};

class TKDistortionPinGroup : public TKDSFXPinGroup {
public:
    explicit TKDistortionPinGroup(TKNode* Node);
    GUID GetCLSID() const override;
    void Apply(media::IUnknown* Effect, std::int32_t Slice) override;
    TKDiffValuePin *Gain, *Edge, *PostEQCenterFrequency, *PostEQBandwidth, *PreLowpassCutoff;
};

class TKWavesReverbPinGroup : public TKDSFXPinGroup {
public:
    explicit TKWavesReverbPinGroup(TKNode* Node);
    GUID GetCLSID() const override;
    void Apply(media::IUnknown* Effect, std::int32_t Slice) override;
    TKDiffValuePin *Gain, *ReverbMix, *ReverbTime, *HighFreqRTRatio;
};

class TKI3DL2ReverbPinGroup : public TKDSFXPinGroup {
public:
    explicit TKI3DL2ReverbPinGroup(TKNode* Node);
    GUID GetCLSID() const override;
    void Apply(media::IUnknown* Effect, std::int32_t Slice) override;
    TKDiffValuePin *RoomLevel, *RoomHFLevel, *RoomRolloff, *DecayTime, *DecayHFRatio, *ReflectionsLevel,
        *ReflectionsDelay, *ReverbLevel, *ReverbDelay, *Diffusion, *Density, *HFReference;
    TKEnumPin* Quality;
};

class TKI3DL2PresetReverbPinGroup : public TKDSFXPinGroup {
public:
    explicit TKI3DL2PresetReverbPinGroup(TKNode* Node);
    GUID GetCLSID() const override;
    void Apply(media::IUnknown* Effect, std::int32_t Slice) override;
    TKEnumPin *Quality, *Preset;
};

class TKEqualizerPinGroup : public TKDSFXPinGroup {
public:
    explicit TKEqualizerPinGroup(TKNode* Node);
    GUID GetCLSID() const override;
    void Apply(media::IUnknown* Effect, std::int32_t Slice) override;
    TKDiffValuePin *Gain, *CenterFrequency, *Bandwidth;
};

}  // namespace zarn
