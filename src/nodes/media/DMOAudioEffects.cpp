#include "nodes/media/DMOAudioEffects.h"

#include "nodes/ex9/Ex9Utils.h"
#include "platform/media/AudioEffects.h"

namespace zarn {

namespace {

constexpr const char* KReverbHelp = "Applies a reverb effect to an audio stream";

}  // namespace

void TKAudioDistortionNode9::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Applies a distortion effect to an audio stream");
}
void TKAudioReverbNode9::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, KReverbHelp, "Waves");
}
void TKAudioI3DL2ReverbNode9::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, KReverbHelp, "I3DL2");
}
void TKAudioI3DL2PresetReverbNode9::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, KReverbHelp, "Preset");
}
void TKAudioParamEQNode9::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Applies a equalizer effect to an audio stream");
}

TKDMOAudioEffect9::TKDMOAudioEffect9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId,
                                     TGroupMaker MakeGroup)
    : TKDirectShowDownstreamNode9(AClass, ParentPatch, ANodeId) {
    Input = TKDirectShowNodePin::New(this, "Audio Input", TKPinMethod(), media::MEDIATYPE_Audio, cmpdInput);
    Output = TKDirectShowNodePin::New(this, "Audio Output", EvaluateMethod(), media::MEDIATYPE_Audio, cmpdOutput);
    Group = MakeGroup(this);
    DMOClsid = Group->GetCLSID();
    media::TKDMOWrapperFilter* wrapper = nullptr;
    if (media::FAILED(LogHResult(media::CreateInstance(media::CLSID_DMOWrapperFilter, &wrapper), cmlError))) return;
    Filter.Attach(wrapper);
    LogHResult(wrapper->Init(DMOClsid, media::DMOCATEGORY_AUDIO_EFFECT), cmlError);
}

std::string TKDMOAudioEffect9::GetFilterName() { return GetClass().GetNodeName(); }

void TKDMOAudioEffect9::UpdatePins() {
    TKDirectShowDownstreamNode9::UpdatePins();
    media::ComPtr<IPin> in, out;
    if (Filter) {
        LogHResult(Filter->FindPin("in0", in.Put()), cmlError);
        LogHResult(Filter->FindPin("out0", out.Put()), cmlError);
    }
    if (!in) LogWarning("no input pin in filter");
    if (!out) LogWarning("no output pin in filter");
    Input->SetFilterPin(in.Get());
    Output->SetFilterPin(out.Get());
    Dirty = true;
    FSendAll = true;
}

void TKDMOAudioEffect9::Evaluate() {
    if (!GetSourceNode() || GetSliceCount() <= 0 || !Filter) return;
    if (Group->Changed(0) || Dirty || FSendAll) {
        Group->Apply(Filter.Get(), 0);
        FSendAll = false;
    }
}

void TKDMOAudioEffect9::Rebuild() { RebuildPassThrough(Output); }

void TKDMOAudioEffect9::RemoveFromGraph() { RemovePassThrough(Output); }

}  // namespace zarn
