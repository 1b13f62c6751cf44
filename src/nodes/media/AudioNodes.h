// The sound nodes of a media patch: AudioIn captures from a sound input,
// AudioOut and MidiOut render an audio or MIDI stream on a chosen device with
// volume and pan, WavePlayer plays a spread of wave files, one voice each.
#pragma once

#include <cstdint>
#include <string>

#include "nodes/media/DirectShowNodes.h"

namespace zarn {

class TKDiffValuePin;
class TKEnumSubType;
class TKGuidList;

// "Volume" in dB (-100 to 0) as hundredths of a decibel, clamped.
std::int32_t VolumeToHundredthsDb(double Volume);
// "Pan" 0 (left) to 1 (right) as the balance -10000 to 10000, clamped.
std::int32_t PanToBalance(double Pan);

// The three format pins of AudioIn and the PCM media type they describe.
class TKAudioMediaTypePinGroup {
public:
    explicit TKAudioMediaTypePinGroup(TKNode* Owner);
    // Whether slice 0 of any of the three changed (their inputs are updated first).
    bool IsChanged();
    // The media type the pins describe (the caller frees its format block).
    void GetMediaType(AM_MEDIA_TYPE& Type);

    TKDiffValuePin* SampleRatePin;
    TKEnumPin* ChannelModePin;
    TKEnumPin* BitDepthPin;
};

class TKAudioInputNode9 : public TKDirectShowSourceNode9 {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "AudioIn"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKAudioInputNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);
    void Destroy() override;

    void Evaluate() override;
    void UpdatePins() override;
    void Rebuild() override;
    void RemoveFromGraph() override;
    std::string GetFilterName() override { return DeviceName; }
    void SelectDevice();

    TKDiffValuePin* EnabledPin;
    std::unique_ptr<TKAudioMediaTypePinGroup> Format;
    TKDiffValuePin* BufferSizePin;
    TKDiffValuePin* BufferCountPin;
    TKEnumPin* DriverPin;
    TKDirectShowNodePin* AudioPin;
    std::string DeviceName;
};

// What tells AudioOut and MidiOut apart.
struct TKSoundRendererKind {
    const char* PinName;
    const GUID* MajorType;
    TKEnumSubType** Devices;
    TKGuidList** DeviceList;
    const GUID* Category;
    const char* ErrorText;
    const char* NoPinText;
};

// AudioOut and MidiOut: a device renderer with volume and pan.
class TKSoundRendererNode9 : public TKDirectShowDownstreamNode9 {
public:
    TKSoundRendererNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId,
                         const TKSoundRendererKind& Kind);
    void Process() override;
    void UpdatePins() override;
    std::string GetFilterName() override { return DeviceName; }
    void SelectDevice();

    TKDiffValuePin* VolumePin;
    TKDiffValuePin* PanPin;
    TKEnumPin* DriverPin;
    std::string DeviceName;

private:
    const TKSoundRendererKind& FKind;
};

class TKAudioRendererNode9 : public TKSoundRendererNode9 {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "AudioOut"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKAudioRendererNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);
};

class TKMidiRendererNode9 : public TKSoundRendererNode9 {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "MidiOut"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKMidiRendererNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);
};

class TKWavePlayer9 : public TKDirectShowSourceNode9 {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "WavePlayer"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKWavePlayer9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId);

    void Evaluate() override;
    // An empty input spread leaves the node unevaluated: its voices stop here.
    std::int32_t CalcSliceCount() override;
    void UpdatePins() override;
    void Rebuild() override;
    void RemoveFromGraph() override;
    std::string GetFilterName() override { return "zarn waveplayer"; }
    // Logs the files whose decoding failed or was cut since the last frame.
    void Frame(void* Sender, const TKVariant& Value);

    TKDiffValuePin* PlayPin;
    TKDiffValuePin* VolumePin;
    TKDiffValuePin* PanPin;
    TKDiffValuePin* PositionInPin;
    TKDiffValuePin* LengthPin;
    TKDiffValuePin* PhasePin;
    TKDiffValuePin* PitchPin;
    TKDiffValuePin* SyncPin;
    TKStringPin* FilenamePin;
    TKDirectShowNodePin* AudioPin;
    TKValuePin* PositionPin;

private:
    std::int32_t FVoices = 0;  // voices told to the filter last
};

}  // namespace zarn
