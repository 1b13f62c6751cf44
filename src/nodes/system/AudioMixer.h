// Sound-card mixer nodes: the volume and balance of one line of the sound
// card, and the recording source. The card's mixer is a service the program
// registers (the first card's simple mixer); without one the lists are empty
// and the nodes change nothing.
//
// A mixer has destinations (0: playback, 1: capture), each with its own
// controls and its source lines. Volumes are 0..65535 on every line; the
// mixer maps them to its own range.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/node/Node.h"
#include "core/pins/EnumPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"

namespace zarn {

struct TKMixerDestination {
    std::string Name;
    // The names of the destination line's own controls ("Volume", "Mute"...).
    std::vector<std::string> Controls;
    // The short names of its source lines that have a control.
    std::vector<std::string> Sources;
};

struct TKMixerVolume {
    std::int32_t Left = 0, Right = 0;
    bool Mute = false;
    bool Stereo = false;
};

// Connection -1 is the destination line itself, else the index of a source.
class IKMixer {
public:
    virtual ~IKMixer() = default;
    virtual std::vector<TKMixerDestination> Destinations() = 0;
    virtual bool GetVolume(std::int32_t Destination, std::int32_t Connection, TKMixerVolume& Volume) = 0;
    virtual void SetVolume(std::int32_t Destination, std::int32_t Connection, std::int32_t Left,
                           std::int32_t Right, bool Mute) = 0;
};

// The registered mixer, not owned; nullptr: no mixer. Register it before the
// system nodes: their lists are read from it then.
void SetMixer(IKMixer* Mixer);
IKMixer* GetMixer();

// "AudioLines" (destinations with sources; each entry's object is its
// destination index + 1), "RecordDevices" (the sources of destination 1),
// "AudioDevices" (controls and sources of the line an AudioMixer selected).
extern TKEnumSubType* GEnumAudioLines;
extern TKEnumSubType* GEnumRecordDevices;
extern TKEnumSubType* GEnumAudioDevices;
void InitAudioMixerTypes();
void FinalizeAudioMixerTypes();

// The source of Destination named Name (case-sensitive); -1 when none.
std::int32_t FindMixerConnection(std::int32_t Destination, const std::string& Name);
// The left and right volume for Volume and Pan (0..1; Pan 0.5 is the middle),
// each 0..65535.
void MixerChannelVolumes(double Volume, double Pan, std::int32_t& Left, std::int32_t& Right);

class TKAudioMixerNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "AudioMixer"; }
    static std::string GetCategory(const TKNodeClass&) { return "System"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKAudioMixerNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);
    void EvaluateStereo(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Flags);

    TKDiffValuePin* VolumePin;
    TKDiffValuePin* PanPin;
    TKEnumPin* LinePin;
    TKEnumPin* DevicePin;
    TKValuePin* StereoPin;
    // The destination Line selects (-1: none), its source Device names (-1:
    // the line itself).
    std::int32_t Destination = -1;
    std::int32_t Connection = -1;
    bool Stereo = false;

private:
    struct TKInputs {
        double Volume = 0.5, Pan = 0.5;
        std::int32_t Line = -1, Device = -1;
    };
    TKInputs CurrentInputs() const;
    void SelectLine();
    TKInputs Seen;
};

class TKRecordSelectNode : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "AudioRecordSelector"; }
    static std::string GetCategory(const TKNodeClass&) { return "System"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKRecordSelectNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Frame(void* Sender, const TKVariant& Value);

    TKEnumPin* DevicePin;
    std::int32_t SeenDevice = -1;
};

}  // namespace zarn
