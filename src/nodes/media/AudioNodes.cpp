#include "nodes/media/AudioNodes.h"

#include <algorithm>
#include <cstring>

#include "core/pins/EnumPin.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "core/types/EnumSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/ex9/Ex9Utils.h"
#include "platform/media/AudioOutputs.h"
#include "platform/media/Capture.h"
#include "platform/media/FileSource.h"
#include "utils/Format.h"
#include "utils/MathUtils.h"

namespace zarn {

std::int32_t VolumeToHundredthsDb(double Volume) {
    return RoundHalfUp(MapRangeClamped(Volume, -10000, 0, -100, 0));
}

std::int32_t PanToBalance(double Pan) { return RoundHalfUp(MapRangeClamped(Pan, -10000, 10000, 0, 1)); }

namespace {

// An integer of at least 1 from a pin value (NaN and huge values clamped).
std::int32_t AtLeastOne(double Value) {
    if (!(Value >= 1)) return 1;
    return Value >= 2147483647.0 ? 2147483647 : static_cast<std::int32_t>(Value);
}

std::string EntryText(TKEnumPin* Pin) { return Pin->GetSliceAsText(0); }

// The device path of the chosen entry in List ("" when there is none).
std::string DevicePathOf(TKGuidList* List, TKEnumPin* Pin) {
    return List ? List->GetDevicePath(Pin->GetOrd(0)) : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------
// TKAudioMediaTypePinGroup

TKAudioMediaTypePinGroup::TKAudioMediaTypePinGroup(TKNode* Owner)
    : SampleRatePin(
          TKDiffValuePin::New(Owner, "Sample Rate", TKPinMethod(), cmpdInput, GValueSampleRate, cmpsmSingle)),
      ChannelModePin(TKEnumPin::New(Owner, "Channel Mode", TKPinMethod(), cmpdInput, GEnumChannelMode, cmpsmSingle)),
      BitDepthPin(TKEnumPin::New(Owner, "Bit Depth", TKPinMethod(), cmpdInput, GEnumBitsPerSample, cmpsmSingle)) {}

bool TKAudioMediaTypePinGroup::IsChanged() {
    for (TKPin* p : {static_cast<TKPin*>(SampleRatePin), static_cast<TKPin*>(ChannelModePin),
                     static_cast<TKPin*>(BitDepthPin)})
        p->Update(false);
    return SampleRatePin->IsSliceChanged(0) || ChannelModePin->IsSliceChanged(0) || BitDepthPin->IsSliceChanged(0);
}

void TKAudioMediaTypePinGroup::GetMediaType(AM_MEDIA_TYPE& Type) {
    media::WAVEFORMATEX wf;
    wf.wFormatTag = media::WAVE_FORMAT_PCM;
    wf.nChannels = ChannelModePin->GetOrd(0) == cmamcStereophonic ? 2 : 1;
    wf.wBitsPerSample = BitDepthPin->GetOrd(0) == cmamb16Bit ? 16 : 8;
    wf.nSamplesPerSec = static_cast<std::uint32_t>(AtLeastOne(SampleRatePin->GetValue(0)));
    wf.nBlockAlign = static_cast<std::uint16_t>(wf.nChannels * wf.wBitsPerSample / 8);
    wf.nAvgBytesPerSec = wf.nBlockAlign * wf.nSamplesPerSec;
    wf.cbSize = 0;
    Type = AM_MEDIA_TYPE{};
    Type.majortype = media::MEDIATYPE_Audio;
    Type.subtype = media::MEDIASUBTYPE_PCM;
    Type.bFixedSizeSamples = true;
    Type.bTemporalCompression = false;
    Type.lSampleSize = 1024;
    media::SetMediaTypeFormat(Type, media::FORMAT_WaveFormatEx, &wf, sizeof(wf));
}

// ---------------------------------------------------------------------------
// TKAudioInputNode9

void TKAudioInputNode9::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Gets an audio signal from the sound card");
}

TKAudioInputNode9::TKAudioInputNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
    : TKDirectShowSourceNode9(AClass, ParentPatch, ANodeId) {
    EnabledPin = TKDiffValuePin::New(this, "Enabled", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    Format = std::make_unique<TKAudioMediaTypePinGroup>(this);
    BufferSizePin = TKDiffValuePin::New(this, "Buffer Size", TKPinMethod(), cmpdInput, GValueBufferSize, cmpsmSingle);
    BufferCountPin =
        TKDiffValuePin::New(this, "Buffer Count", TKPinMethod(), cmpdInput, GValueIntegerMin1Def2, cmpsmSingle);
    DriverPin = TKEnumPin::New(this, "Driver", TKPinMethod(), cmpdInput, GEnumAudioInputs, cmpsmSingle);
    AudioPin = TKDirectShowNodePin::New(this, "Audio", EvaluateMethod(), media::MEDIATYPE_Audio, cmpdOutput,
                                        cmpsmSingle);
    DeviceName = EntryText(DriverPin);
}

void TKAudioInputNode9::Destroy() {
    TKDirectShowSourceNode9::Destroy();
    Format.reset();
}

void TKAudioInputNode9::SelectDevice() {
    if (Filter) {
        SetGraphState(0);
        RemoveFromGraph();
        IPin* capture = nullptr;
        if (media::SUCCEEDED(Filter->FindPin("Capture", &capture))) {
            RemoveDownstreamFilters(capture);
            capture->Release();
        }
        if (Graph) Graph->RemoveFilter(Filter.Get());
        LogDebug("Removing node: " + DeviceName + " from filtergraph");
        InGraph = false;
        Filter.Reset();
    }
    DeviceName = EntryText(DriverPin);
    IBaseFilter* filter = nullptr;
    FindDeviceFilter(media::CLSID_AudioInputDeviceCategory, DevicePathOf(GAudioInputs, DriverPin), DeviceName,
                     &filter);
    Filter.Attach(filter);
    if (auto* capture = media::TKCaptureFilter::From(Filter.Get()); capture && GetFilterPin(Filter.Get(), 1, 0)) {
        media::ALLOCATOR_PROPERTIES props;
        props.cBuffers = AtLeastOne(BufferCountPin->GetValue(0));
        props.cbBuffer = AtLeastOne(BufferSizePin->GetValue(0));
        props.cbAlign = -1;
        props.cbPrefix = -1;
        LogHResult(capture->BufferNegotiation()->SuggestAllocatorProperties(props), cmlError);
        AM_MEDIA_TYPE mt;
        Format->GetMediaType(mt);
        LogHResult(capture->StreamConfig()->SetFormat(mt), cmlError);
        media::FreeMediaType(mt);
    }
    TKDirectShowNode9::AddToGraph();
}

void TKAudioInputNode9::Evaluate() {
    // A new device and a new format both reopen the device (once when both changed).
    const bool driver = DriverPin->IsSliceChanged(0);
    const bool format = Format->IsChanged() || BufferSizePin->IsSliceChanged(0) || BufferCountPin->IsSliceChanged(0);
    if (driver || format) {
        SelectDevice();
        Rebuild();
    }
    if (EnabledPin->IsSliceChanged(0) || Dirty) SetGraphState(EnabledPin->GetBoolean(0) ? 2 : 1);
}

void TKAudioInputNode9::UpdatePins() {
    TKDirectShowSourceNode9::UpdatePins();
    IPin* capture = nullptr;
    if (Filter && media::SUCCEEDED(Filter->FindPin("Capture", &capture))) {
        AudioPin->SetFilterPin(capture);
        capture->Release();
        return;
    }
    AudioPin->SetFilterPin(nullptr);
    if (Filter) LogWarning("No Capture pin in " + DeviceName);
}

void TKAudioInputNode9::Rebuild() {
    AudioPin->RebuildDownstream();
    UpdatePins();
    Dirty = true;
    RefreshGraphDump();
}

void TKAudioInputNode9::RemoveFromGraph() {
    AudioPin->RemoveDownstreamNode();
    UpdatePins();
}

// ---------------------------------------------------------------------------
// AudioOut and MidiOut

namespace {

const TKSoundRendererKind KAudioRendererKind{"Audio",
                                             &media::MEDIATYPE_Audio,
                                             &GEnumAudioRenderers,
                                             &GAudioRenderers,
                                             &media::CLSID_AudioRendererCategory,
                                             "Error setting audio properties in ",
                                             "No pin found in audio renderer"};
const TKSoundRendererKind KMidiRendererKind{"Midi",
                                            &media::MEDIATYPE_Midi,
                                            &GEnumMidiRenderer,
                                            &GMidiRenderers,
                                            &media::CLSID_MidiRendererCategory,
                                            "Error setting midi properties in ",
                                            "No pin found in midi renderer"};

}  // namespace

TKSoundRendererNode9::TKSoundRendererNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId,
                                           const TKSoundRendererKind& Kind)
    : TKDirectShowDownstreamNode9(AClass, ParentPatch, ANodeId), FKind(Kind) {
    Input = TKDirectShowNodePin::New(this, Kind.PinName, TKPinMethod(), *Kind.MajorType, cmpdInput, cmpsmSingle);
    VolumePin = TKDiffValuePin::New(this, "Volume", TKPinMethod(), cmpdInput, GValueVolume, cmpsmSingle);
    PanPin = TKDiffValuePin::New(this, "Pan", TKPinMethod(), cmpdInput, GValueAudioPanning, cmpsmSingle);
    DriverPin = TKEnumPin::New(this, "Driver", TKPinMethod(), cmpdInput, *Kind.Devices, cmpsmSingle);
}

void TKSoundRendererNode9::SelectDevice() {
    if (Filter) ReleaseFilter();
    DeviceName = EntryText(DriverPin);
    IBaseFilter* filter = nullptr;
    FindDeviceFilter(*FKind.Category, DevicePathOf(*FKind.DeviceList, DriverPin), DeviceName, &filter);
    // The default entry stands for the system's default device.
    if (!filter && *FKind.Devices && DeviceName == (*FKind.Devices)->DefaultName)
        media::CreateDefaultRenderer(*FKind.MajorType, &filter);
    Filter.Attach(filter);
}

void TKSoundRendererNode9::Process() {
    try {
        if (DriverPin->IsSliceChanged(0)) {
            SelectDevice();
            if (TKDirectShowNode9* source = GetSourceNode()) source->Rebuild();
        }
        media::IBasicAudio* audio = media::BasicAudioOf(Filter.Get());
        if (!audio) return;
        if (VolumePin->IsSliceChanged(0) || Dirty)
            LogHResult(audio->put_Volume(VolumeToHundredthsDb(VolumePin->GetValue(0))), cmlError);
        if (PanPin->IsSliceChanged(0) || Dirty)
            LogHResult(audio->put_Balance(PanToBalance(PanPin->GetValue(0))), cmlError);
    } catch (const std::exception&) {
        LogError(FKind.ErrorText + GetClassFullName());
    }
}

void TKSoundRendererNode9::UpdatePins() {
    TKDirectShowDownstreamNode9::UpdatePins();
    IPin* pin = GetFilterPin(Filter.Get(), 0, 0);
    Input->SetFilterPin(pin);
    if (!pin) LogWarning(FKind.NoPinText);
    if (Filter) Dirty = true;
}

void TKAudioRendererNode9::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Renders an audio stream on the specified device");
}

TKAudioRendererNode9::TKAudioRendererNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
    : TKSoundRendererNode9(AClass, ParentPatch, ANodeId, KAudioRendererKind) {}

void TKMidiRendererNode9::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Renders a midi stream on the specified device");
}

TKMidiRendererNode9::TKMidiRendererNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
    : TKSoundRendererNode9(AClass, ParentPatch, ANodeId, KMidiRendererKind) {}

// ---------------------------------------------------------------------------
// TKWavePlayer9

void TKWavePlayer9::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Play back wave files");
}

TKWavePlayer9::TKWavePlayer9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
    : TKDirectShowSourceNode9(AClass, ParentPatch, ANodeId) {
    const TKPinMethod evaluate = EvaluateMethod();
    PlayPin = TKDiffValuePin::New(this, "Play", TKPinMethod(), cmpdInput, GValueBoolean);
    VolumePin = TKDiffValuePin::New(this, "Volume", TKPinMethod(), cmpdInput, GValueNormalizedDef1);
    PanPin = TKDiffValuePin::New(this, "Pan", TKPinMethod(), cmpdInput, GValueNormalizedDef05);
    PositionInPin = TKDiffValuePin::New(this, "Position", TKPinMethod(), cmpdInput, GValueReal);
    LengthPin = TKDiffValuePin::New(this, "Length", TKPinMethod(), cmpdInput, GValueReal);
    PhasePin = TKDiffValuePin::New(this, "Phase", TKPinMethod(), cmpdInput, GValueReal);
    PitchPin = TKDiffValuePin::New(this, "Pitch", TKPinMethod(), cmpdInput, GValueReal);
    SyncPin = TKDiffValuePin::New(this, "Sync", TKPinMethod(), cmpdInput, GValueBoolean);
    FilenamePin = TKStringPin::New(this, "Filename", TKPinMethod(), cmpdInput, StringTypeLib()->MediaFile);
    AudioPin = TKDirectShowNodePin::New(this, "Audio Output", evaluate, media::MEDIATYPE_Audio, cmpdOutput,
                                        cmpsmSingle);
    PositionPin = TKValuePin::New(this, "Position", evaluate, cmpdOutput, GValueTime, cmpsmManual);
    IBaseFilter* filter = nullptr;
    if (media::SUCCEEDED(LogHResult(media::CreateInstance(media::CLSID_WavePlayer, &filter), cmlError))) {
        Filter.Attach(filter);
        AddToGraph();
    }
    SetPrepareGraphHandler(ZK_METHOD(this, TKWavePlayer9, Frame));
}

// Every frame, whether or not anything reads the node: a file decodes on a
// thread of its own, long after the evaluation that named it.
void TKWavePlayer9::Frame(void*, const TKVariant&) {
    auto* player = media::TKWavePlayerFilter::From(Filter.Get());
    if (!player) return;
    {
        TKWarningBurst failures(this);
        for (const std::string& failure : player->TakeFailures()) failures.Add("Cannot play " + failure);
    }
    TKWarningBurst cuts(this);
    for (const std::string& cut : player->TakeCuts())
        cuts.Add(Format("%s is longer than %d minutes: only its first %d minutes are played.", cut,
                          media::TKWavePlayerFilter::KMaxSoundSeconds / 60,
                          media::TKWavePlayerFilter::KMaxSoundSeconds / 60));
}

void TKWavePlayer9::Evaluate() {
    auto* player = media::TKWavePlayerFilter::From(Filter.Get());
    if (!player) return;
    std::int32_t n = PlayPin->GetSliceCount();
    for (TKPin* p : std::initializer_list<TKPin*>{VolumePin, PanPin, PositionInPin, LengthPin, PhasePin, PitchPin,
                                                  SyncPin, FilenamePin})
        n = CombineSliceCounts(n, p->GetSliceCount());
    // Each voice decodes a file of its own: held to the storage rule as a
    // file node's slice is, before the filter makes a voice for it.
    if (!NodeStorageFits(this, n, KSliceFileBytes)) n = 0;
    LogHResult(player->SetCount(n), cmlError);
    PositionPin->SetSliceCount(n);
    TKNode* patch = ParentPatches.Count() > 0 ? GetParentPatch(0) : nullptr;
    TKWarningBurst refusals(this);
    for (std::int32_t i = 0; i < n; ++i) {
        // A voice the filter did not have yet takes every setting.
        const bool fresh = i >= FVoices;
        if (fresh || FilenamePin->IsSliceChanged(i)) {
            const std::string& name = FilenamePin->GetString(i);
            const std::string path = patch && !name.empty() ? FilenamePin->GetPath(i, patch) : name;
            if (const media::HRESULT hr = player->SetFileName(i, path); media::FAILED(hr))
                refusals.Add("Cannot play " + path + ": " + media::MediaFileRefusal(hr));
        }
        if (fresh || PlayPin->IsSliceChanged(i)) player->SetPlay(i, RoundHalfUp(PlayPin->GetValue(i)));
        if (fresh || VolumePin->IsSliceChanged(i)) player->SetVolume(i, VolumePin->GetValue(i));
        if (fresh || PanPin->IsSliceChanged(i)) player->SetPan(i, PanPin->GetValue(i));
        if (fresh || PositionInPin->IsSliceChanged(i)) player->SetStart(i, PositionInPin->GetValue(i));
        if (fresh || LengthPin->IsSliceChanged(i)) player->SetLength(i, LengthPin->GetValue(i));
        if (fresh || PhasePin->IsSliceChanged(i)) player->SetPhase(i, PhasePin->GetValue(i));
        if (fresh || PitchPin->IsSliceChanged(i)) player->SetPitch(i, PitchPin->GetValue(i));
        if (fresh || SyncPin->IsSliceChanged(i)) player->SetSync(i, RoundHalfUp(SyncPin->GetValue(i)));
        double position = 0;
        player->GetPosition(i, position);
        PositionPin->SetValue(i, position);
    }
    FVoices = n;
    SetGraphState(2);
}

std::int32_t TKWavePlayer9::CalcSliceCount() {
    const std::int32_t n = TKDirectShowSourceNode9::CalcSliceCount();
    if (n == 0 && FVoices > 0)
        if (auto* player = media::TKWavePlayerFilter::From(Filter.Get())) {
            player->SetCount(0);
            FVoices = 0;
        }
    return n;
}

void TKWavePlayer9::UpdatePins() {
    TKDirectShowSourceNode9::UpdatePins();
    AudioPin->SetFilterPin(GetFilterPin(Filter.Get(), 1, 0));
}

void TKWavePlayer9::Rebuild() {
    AudioPin->RebuildDownstream();
    UpdatePins();
    Dirty = true;
    RefreshGraphDump();
}

void TKWavePlayer9::RemoveFromGraph() {
    AudioPin->RemoveDownstreamNode();
    UpdatePins();
}

}  // namespace zarn
