#include "nodes/system/AudioMixer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>

#include "core/runtime/CoreSingletons.h"
#include "core/types/PredefinedValueTypes.h"

namespace zarn {

TKEnumSubType* GEnumAudioLines = nullptr;
TKEnumSubType* GEnumRecordDevices = nullptr;
TKEnumSubType* GEnumAudioDevices = nullptr;

namespace {

std::atomic<IKMixer*> GMixer{nullptr};

constexpr std::int32_t KMaxMixerVolume = 65535;

std::vector<TKMixerDestination> MixerDestinations() {
    IKMixer* mixer = GetMixer();
    return mixer ? mixer->Destinations() : std::vector<TKMixerDestination>();
}

// The destination an "AudioLines" entry stands for: its object, so a
// destination without sources ahead of others does not shift them.
std::int32_t DestinationOfLine(std::int32_t Ord) {
    if (!GEnumAudioLines || Ord < 0 || Ord >= GEnumAudioLines->Count()) return -1;
    return static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(GEnumAudioLines->GetEntryObject(Ord))) - 1;
}

std::string EntryName(const TKEnumPin* Pin, const TKEnumSubType* Enum) {
    if (Pin->SliceCount == 0) return std::string();
    const std::int32_t ord = Pin->GetOrd(0);
    return ord >= 0 && ord < Enum->Count() ? Enum->GetEntryName(ord) : std::string();
}

// "AudioDevices" for Destination: its own controls, then its sources.
void FillAudioDevices(std::int32_t Destination) {
    const std::vector<TKMixerDestination> destinations = MixerDestinations();
    std::vector<std::string> names;
    if (Destination >= 0 && Destination < static_cast<std::int32_t>(destinations.size())) {
        const TKMixerDestination& d = destinations[static_cast<std::size_t>(Destination)];
        names = d.Controls;
        names.insert(names.end(), d.Sources.begin(), d.Sources.end());
    }
    GEnumAudioDevices->SetStrings(names);
}

TKEnumSubType* NewEnum(const std::string& Name) {
    auto* result = new TKEnumSubType(Name);
    result->SetDefaultIndex(0);
    return result;
}

}  // namespace

void SetMixer(IKMixer* Mixer) { GMixer.store(Mixer); }
IKMixer* GetMixer() { return GMixer.load(); }

void InitAudioMixerTypes() {
    if (GEnumAudioLines) return;
    const std::vector<TKMixerDestination> destinations = MixerDestinations();
    GEnumAudioLines = NewEnum("AudioLines");
    for (std::size_t d = 0; d < destinations.size(); ++d)
        if (!destinations[d].Sources.empty())
            GEnumAudioLines->AddName(destinations[d].Name, reinterpret_cast<void*>(static_cast<std::intptr_t>(d + 1)));
    AllEnums()->RegisterEnum(GEnumAudioLines, true);
    GEnumRecordDevices = NewEnum("RecordDevices");
    if (destinations.size() >= 2) GEnumRecordDevices->AddStrings(destinations[1].Sources);
    AllEnums()->RegisterEnum(GEnumRecordDevices, true);
    // Refilled whenever a mixer node selects another line: not locked.
    GEnumAudioDevices = NewEnum("AudioDevices");
    AllEnums()->RegisterEnum(GEnumAudioDevices, false);
    FillAudioDevices(0);
}

void FinalizeAudioMixerTypes() {
    FreeRegisteredEnum(GEnumAudioDevices);
    FreeRegisteredEnum(GEnumRecordDevices);
    FreeRegisteredEnum(GEnumAudioLines);
}

std::int32_t FindMixerConnection(std::int32_t Destination, const std::string& Name) {
    const std::vector<TKMixerDestination> destinations = MixerDestinations();
    if (Destination < 0 || Destination >= static_cast<std::int32_t>(destinations.size())) return -1;
    const std::vector<std::string>& sources = destinations[static_cast<std::size_t>(Destination)].Sources;
    const auto it = std::find(sources.begin(), sources.end(), Name);
    return it == sources.end() ? -1 : static_cast<std::int32_t>(it - sources.begin());
}

void MixerChannelVolumes(double Volume, double Pan, std::int32_t& Left, std::int32_t& Right) {
    const double a = Volume * 65536;
    double left = a, right = a;
    if (Pan > 0.5)
        left = a * (1 - Pan) * 2;
    else
        right = a * Pan * 2;
    // A full volume is 65536 by the formula: one past the range.
    const auto clamp = [](double V) {
        return std::isnan(V) ? 0 : static_cast<std::int32_t>(std::clamp(std::round(V), 0.0, double(KMaxMixerVolume)));
    };
    Left = clamp(left);
    Right = clamp(right);
}

// ---------------------------------------------------------------------------
// AudioMixer

void TKAudioMixerNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Controls the line out mixer of the sound card");
}

TKAudioMixerNode::TKAudioMixerNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    InitAudioMixerTypes();
    VolumePin = TKDiffValuePin::New(this, "Volume", TKPinMethod(), cmpdInput, GValueNormalizedDef05, cmpsmSingle);
    PanPin = TKDiffValuePin::New(this, "Pan", TKPinMethod(), cmpdInput, GValueNormalizedDef05, cmpsmSingle);
    LinePin = TKEnumPin::New(this, "Line", TKPinMethod(), cmpdInput, GEnumAudioLines, cmpsmSingle);
    DevicePin = TKEnumPin::New(this, "Device", TKPinMethod(), cmpdInput, GEnumAudioDevices, cmpsmSingle);
    StereoPin = TKValuePin::New(this, "IsStereo", ZK_PIN_METHOD(this, TKAudioMixerNode, EvaluateStereo), cmpdOutput,
                                GValueBoolean, cmpsmSingle);
    // What the line is: an empty setting only changes nothing.
    KeepOutputCountsOfEmptyNode(*this);
    Destination = DestinationOfLine(LinePin->SliceCount > 0 ? LinePin->GetOrd(0) : 0);
    Connection = FindMixerConnection(Destination, EntryName(DevicePin, GEnumAudioDevices));
    // Placing the node changes nothing: it acts on values that differ from
    // those it was created with.
    Seen = CurrentInputs();
    SetPrepareGraphHandler(ZK_METHOD(this, TKAudioMixerNode, Frame));
}

void TKAudioMixerNode::SelectLine() {
    const std::int32_t ord = LinePin->SliceCount > 0 ? LinePin->GetOrd(0) : -1;
    Destination = DestinationOfLine(ord);
    FillAudioDevices(Destination);
    Connection = FindMixerConnection(Destination, EntryName(DevicePin, GEnumAudioDevices));
    TKMixerVolume volume;
    IKMixer* mixer = GetMixer();
    if (mixer && Destination >= 0 && mixer->GetVolume(Destination, Connection, volume)) Stereo = volume.Stereo;
}

TKAudioMixerNode::TKInputs TKAudioMixerNode::CurrentInputs() const {
    TKInputs inputs;
    if (VolumePin->SliceCount > 0) inputs.Volume = VolumePin->GetValue(0);
    if (PanPin->SliceCount > 0) inputs.Pan = PanPin->GetValue(0);
    if (LinePin->SliceCount > 0) inputs.Line = LinePin->GetOrd(0);
    if (DevicePin->SliceCount > 0) inputs.Device = DevicePin->GetOrd(0);
    return inputs;
}

void TKAudioMixerNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    const TKInputs now = CurrentInputs();
    const TKInputs before = Seen;
    Seen = now;
    // Ordinals, not names: another node refilling the shared device list
    // is no change of this node's selection.
    if (now.Line != before.Line || now.Device != before.Device) SelectLine();
    if (now.Volume == before.Volume && now.Pan == before.Pan) return;
    if (VolumePin->SliceCount == 0 || PanPin->SliceCount == 0) return;
    IKMixer* mixer = GetMixer();
    if (!mixer || Destination < 0) return;
    std::int32_t left = 0, right = 0;
    MixerChannelVolumes(VolumePin->GetValue(0), PanPin->GetValue(0), left, right);
    mixer->SetVolume(Destination, Connection, left, right, left == 0 && right == 0);
}

void TKAudioMixerNode::EvaluateStereo(TKPin*, std::int32_t, std::int32_t, std::int32_t) {
    UpdateAllInputs();
    StereoPin->SetValue(0, Stereo ? 1 : 0);
    StereoPin->SetEvaluated(true);
}

// ---------------------------------------------------------------------------
// AudioRecordSelector

void TKRecordSelectNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Controls the recording selector of the sound card");
}

TKRecordSelectNode::TKRecordSelectNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    InitAudioMixerTypes();
    DevicePin = TKEnumPin::New(this, "Device", TKPinMethod(), cmpdInput, GEnumRecordDevices, cmpsmSingle);
    SeenDevice = DevicePin->SliceCount > 0 ? DevicePin->GetOrd(0) : -1;
    SetPrepareGraphHandler(ZK_METHOD(this, TKRecordSelectNode, Frame));
}

void TKRecordSelectNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    const std::int32_t device = DevicePin->SliceCount > 0 ? DevicePin->GetOrd(0) : -1;
    if (device == SeenDevice) return;
    SeenDevice = device;
    IKMixer* mixer = GetMixer();
    if (!mixer) return;
    const std::string name = EntryName(DevicePin, GEnumRecordDevices);
    const std::int32_t index = FindMixerConnection(1, name);
    if (index < 0) return;
    TKMixerVolume volume;
    if (!mixer->GetVolume(1, index, volume)) return;
    // The source keeps its volumes; its switch selects it for recording.
    mixer->SetVolume(1, index, volume.Left, volume.Right, true);
}

}  // namespace zarn
