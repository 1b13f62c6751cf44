#include "nodes/media/Register.h"

#include "core/input/DeviceListener.h"
#include "core/node/NodeFactory.h"
#include "core/node/Globals.h"
#include "core/runtime/CoreSingletons.h"
#include "core/runtime/Events.h"
#include "core/types/EnumSubType.h"
#include "core/types/SubType.h"
#include "core/startup/CommandLine.h"
#include "nodes/media/AudioAnalysis.h"
#include "nodes/media/AsVideo.h"
#include "nodes/media/AudioNodes.h"
#include "nodes/media/AviParser.h"
#include "nodes/media/DMOAudioEffects.h"
#include "nodes/media/Deinterlacers.h"
#include "nodes/media/FileStream.h"
#include "nodes/media/FreeFrame.h"
#include "nodes/media/StreamInspection.h"
#include "nodes/media/VideoIn.h"
#include "nodes/media/VideoOut.h"
#include "nodes/media/VideoWriter.h"
#include "nodes/media/VideoTexture.h"
#include "nodes/values/UnitEnums.h"
#include "platform/media/FilterGraph.h"

namespace zarn {

TKNodeSubType* GDirectShowInSubType = nullptr;
TKNodeSubType* GDirectShowOutSubType = nullptr;

TKGuidList* GAudioRenderers = nullptr;
TKGuidList* GMidiRenderers = nullptr;
TKGuidList* GAudioInputs = nullptr;
TKGuidList* GVideoInputs = nullptr;
TKGuidList* GVideoOutputs = nullptr;

TKEnumSubType* GEnumDScalerModes = nullptr;
TKEnumSubType* GEnumAudioRenderers = nullptr;
TKEnumSubType* GEnumMidiRenderer = nullptr;
TKEnumSubType* GEnumAudioInputs = nullptr;
TKEnumSubType* GEnumReferenceClocks = nullptr;
TKEnumSubType* GEnumBitsPerSample = nullptr;
TKEnumSubType* GEnumChannelMode = nullptr;
TKEnumSubType* GEnumVideoOutputs = nullptr;
TKEnumSubType* GEnumVideoInputs = nullptr;

namespace {

// An enumeration the unit keeps to itself (not in "All Enums"); Default is
// its default entry, added when no device carries that name.
TKEnumSubType* MakeDeviceEnum(const char* Name, const std::vector<std::string>& Names, const char* Default) {
    auto* e = new TKEnumSubType(Name);
    e->AddStrings(Names);
    e->SetDefaultName(Default);
    return e;
}

void ReplaceList(TKGuidList*& List, const GUID& Category) {
    std::unique_ptr<TKGuidList> fresh = EnumerateDevices(Category);
    delete List;
    List = fresh.release();
}

void Rescan(TKGuidList*& List, TKEnumSubType* Enum, const GUID& Category) {
    ReplaceList(List, Category);
    if (!Enum) return;
    Enum->SetLocked(false);
    Enum->SetStrings(List->Names);
    Enum->SetLocked(true);
}

// The receiver of the device listener's four events.
struct TKDeviceRescans {
    void VideoOutputs(void*, const TKVariant&) { RescanVideoOutputs(); }
    void VideoInputs(void*, const TKVariant&) { RescanVideoInputs(); }
};
TKDeviceRescans GRescans;

// The node factory's rescan registers the FreeFrame plug-ins again.
struct TKFreeFrameRescan {
    void Scan(void* Sender, const TKVariant& Value) { ScanFreeFramePlugins(Sender, Value); }
};
TKFreeFrameRescan GFreeFrameRescan;
KMethod FreeFrameRescanMethod() { return KMethod::Of<&TKFreeFrameRescan::Scan>(&GFreeFrameRescan, "freeframe rescan"); }

template <auto M>
void SubscribeRescan(bool Subscribe) {
    TKDeviceListener* l = GGlobals ? GGlobals->DeviceListener : nullptr;
    if (!l) return;
    const KMethod m = KMethod::Of<M>(&GRescans, "device list rescan");
    for (TKEvent* e : {&l->OnUsbArrival, &l->OnUsbRemoval, &l->OnCaptureArrival, &l->OnCaptureRemoval}) {
        if (Subscribe)
            e->Subscribe(m);
        else
            e->Unsubscribe(m);
    }
}

template <typename T>
void FreeAndClear(T*& P) {
    delete P;
    P = nullptr;
}

}  // namespace

void RescanVideoInputs() { Rescan(GVideoInputs, GEnumVideoInputs, media::CLSID_VideoInputDeviceCategory); }
void RescanVideoOutputs() { Rescan(GVideoOutputs, GEnumVideoOutputs, media::CLSID_TransmitCategory); }

void InitDirectShowNodes() {
    EnsureCoreSingletons();
    if (GDirectShowInSubType) return;
    GetInterfaceRegister()->Register(&IID_IKDirectShow, "DirectShow");
    GDirectShowInSubType = new TKNodeSubType({}, {&IID_IKDirectShow}, "-> DirectShow");
    GDirectShowOutSubType = new TKNodeSubType({&IID_IKDirectShow}, {}, "DirectShow ->");
    media::InitializeMediaLayer();

    GEnumDScalerModes = MakeDeviceEnum(
        "DScaler Modes", {"Weave", "Bob", "Two Frame", "Blended Clipping", "Field Bob", "Use DScaler Plugin"},
        "Weave");
    ReplaceList(GAudioRenderers, media::CLSID_AudioRendererCategory);
    GEnumAudioRenderers =
        MakeDeviceEnum("Audio Renderers", GAudioRenderers->Names, "Default DirectSound Device");
    ReplaceList(GMidiRenderers, media::CLSID_MidiRendererCategory);
    GEnumMidiRenderer = MakeDeviceEnum("Midi Renderer", GMidiRenderers->Names, "Default MidiOut Device");
    ReplaceList(GAudioInputs, media::CLSID_AudioInputDeviceCategory);
    GEnumAudioInputs = PublishNamedEnum("Audio Inputs", GAudioInputs->Names, 0);
    GEnumReferenceClocks = PublishNamedEnum("Reference Clocks", {"Default", "System", "None"}, 0);
    GEnumBitsPerSample = PublishNamedEnum("Bits Per Sample", {"8Bit", "16Bit"}, 1);
    GEnumChannelMode = PublishNamedEnum("Channel Mode", {"Monaural", "Stereophonic"}, 1);

    GEnumVideoOutputs = PublishNamedEnum("Video Outputs", {}, 0);
    RescanVideoOutputs();
    SubscribeRescan<&TKDeviceRescans::VideoOutputs>(true);
    GEnumVideoInputs = PublishNamedEnum("Video Inputs", {}, 0);
    RescanVideoInputs();
    SubscribeRescan<&TKDeviceRescans::VideoInputs>(true);
    // The media node classes register here as they are built, in the order
    // AudioOut, MidiOut, FileStream, ... VideoOut (Device).
    InitDSFXEnums();
    if (GNodeFactory) {
        GNodeFactory->Register<TKAudioRendererNode9>();
        GNodeFactory->Register<TKMidiRendererNode9>();
        GNodeFactory->Register<TKFileSourceNode9>();
        GNodeFactory->Register<TKAudioDistortionNode9>();
        GNodeFactory->Register<TKAudioReverbNode9>();
        GNodeFactory->Register<TKAudioI3DL2ReverbNode9>();
        GNodeFactory->Register<TKAudioI3DL2PresetReverbNode9>();
        GNodeFactory->Register<TKAudioParamEQNode9>();
        GNodeFactory->Register<TKAudioInputNode9>();
        GNodeFactory->Register<TKVideoInputNode9>();
        GNodeFactory->Register<TKVideoRendererNode9>();
        // The FreeFrame plug-ins: one file wrapper, the files at every rescan.
        GNodeFactory->Register<TKFreeFrameWrapper9>();
        GNodeFactory->OnRescan.Subscribe(FreeFrameRescanMethod());
        ScanFreeFramePlugins(nullptr, TKVariant());
        GNodeFactory->Register<TKDumpSampleNode9>();
        GNodeFactory->Register<TKCheater9>();
        GNodeFactory->Register<TKDScalerNode9>();
        GNodeFactory->Register<TKFileWrite9>();
        GNodeFactory->Register<TKCompress9>();
        GNodeFactory->Register<TKTextureSource9>();
        GNodeFactory->Register<TKWavePlayer9>();
        GNodeFactory->Register<TKVideoDeviceRendererNode9>();
        if (GCommandLine && GCommandLine->HasSwitch("/deinterlace"))
            GNodeFactory->Register<TKLeadToolsDeinterlaceNode>();
        // The audio analysis nodes.
        GNodeFactory->Register<TKAudioRMS>();
        GNodeFactory->Register<TKAudioFFT>();
        GNodeFactory->Register<TKAudioScopeSpread>();
    }
    // The video textures (category "EX9.Texture").
    GEnumTextureSizeMode = PublishNamedEnum("Texture Size Mode", {"Pow2Stretched", "NonPow2"}, 0);
    if (GNodeFactory) {
        GNodeFactory->Register<TKex9VideoTextureNode>();
        GNodeFactory->Register<TKex9VideoTextureSP2Node>();
        GNodeFactory->Register<TKex9AviParserNode>();
    }
}

void FinalizeDirectShowNodes() {
    if (!GDirectShowInSubType) return;
    SubscribeRescan<&TKDeviceRescans::VideoInputs>(false);
    SubscribeRescan<&TKDeviceRescans::VideoOutputs>(false);
    FinalizeDSFXEnums();
    if (GNodeFactory) GNodeFactory->OnRescan.Unsubscribe(FreeFrameRescanMethod());
    CancelFreeFrameScan();
    for (TKEnumSubType** e : {&GEnumTextureSizeMode, &GEnumVideoInputs, &GEnumVideoOutputs, &GEnumChannelMode, &GEnumBitsPerSample,
                              &GEnumReferenceClocks, &GEnumAudioInputs})
        FreeUnitEnum(*e);
    FreeAndClear(GEnumMidiRenderer);
    FreeAndClear(GEnumAudioRenderers);
    FreeAndClear(GEnumDScalerModes);
    for (TKGuidList** l : {&GVideoInputs, &GVideoOutputs, &GAudioInputs, &GMidiRenderers, &GAudioRenderers})
        FreeAndClear(*l);
    FreeAndClear(GDirectShowOutSubType);
    FreeAndClear(GDirectShowInSubType);
}

}  // namespace zarn
