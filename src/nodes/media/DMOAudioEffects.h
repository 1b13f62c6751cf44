// The audio effect nodes: Distortion, Reverb (Waves, I3DL2, Preset) and
// ParametricEQ put an effect between an audio source and whatever plays or
// analyses it. Each wraps its effect in the DMO wrapper filter and owns the
// pin group that makes and applies its parameter pins. A parameter change
// reaches the effect at the next evaluation; every rebuild sends all again.
#pragma once

#include <cstdint>
#include <memory>

#include "nodes/media/DSFXPinGroups.h"
#include "nodes/media/DirectShowNodes.h"

namespace zarn {

class TKDMOAudioEffect9 : public TKDirectShowDownstreamNode9 {
public:
    using TGroupMaker = std::unique_ptr<TKDSFXPinGroup> (*)(TKNode* Node);
    TKDMOAudioEffect9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId, TGroupMaker MakeGroup);
    void UpdatePins() override;
    void Evaluate() override;
    void Rebuild() override;
    void RemoveFromGraph() override;
    std::string GetFilterName() override;

    TKDirectShowNodePin* Output;
    GUID DMOClsid;
    std::unique_ptr<TKDSFXPinGroup> Group;

private:
    // Set by every rebind: the next evaluation sends all parameters, whatever
    // the per-frame reset did to Dirty in between.
    bool FSendAll = true;
};

template <typename TGroup>
std::unique_ptr<TKDSFXPinGroup> MakeDSFXPinGroup(TKNode* Node) {
    return std::make_unique<TGroup>(Node);
}

class TKAudioDistortionNode9 : public TKDMOAudioEffect9 {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Distortion"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKAudioDistortionNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
        : TKDMOAudioEffect9(AClass, ParentPatch, ANodeId, &MakeDSFXPinGroup<TKDistortionPinGroup>) {}
};

class TKAudioReverbNode9 : public TKDMOAudioEffect9 {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Reverb"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKAudioReverbNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
        : TKDMOAudioEffect9(AClass, ParentPatch, ANodeId, &MakeDSFXPinGroup<TKWavesReverbPinGroup>) {}
};

class TKAudioI3DL2ReverbNode9 : public TKDMOAudioEffect9 {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Reverb"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKAudioI3DL2ReverbNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
        : TKDMOAudioEffect9(AClass, ParentPatch, ANodeId, &MakeDSFXPinGroup<TKI3DL2ReverbPinGroup>) {}
};

class TKAudioI3DL2PresetReverbNode9 : public TKDMOAudioEffect9 {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Reverb"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKAudioI3DL2PresetReverbNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
        : TKDMOAudioEffect9(AClass, ParentPatch, ANodeId, &MakeDSFXPinGroup<TKI3DL2PresetReverbPinGroup>) {}
};

class TKAudioParamEQNode9 : public TKDMOAudioEffect9 {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "ParametricEQ"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKAudioParamEQNode9(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t ANodeId)
        : TKDMOAudioEffect9(AClass, ParentPatch, ANodeId, &MakeDSFXPinGroup<TKEqualizerPinGroup>) {}
};

}  // namespace zarn
