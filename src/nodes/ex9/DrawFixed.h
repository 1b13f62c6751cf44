// DrawFixed (EX9.Effect): draws a mesh with the fixed-function pipeline, one subset and
// one world transform per slice, with an optional texture and texture transform and
// the states of its render-state and sampler chains (sampler 0). Everything the chains,
// the space and the texture change goes through the layer's mask and is restored after
// the layer; the world and texture-0 transforms are set on the device directly and
// keep the last slice's values.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/pins/NodePin.h"
#include "core/pins/ValuePin.h"
#include "nodes/ex9/RenderNodes.h"
#include "nodes/ex9/transformations/Transforms.h"

namespace zarn {

class IKex9Texture;
class IKex9XMesh;

// Maps texture coordinates (u, v) to (u - 0.5, 0.5 - v), and back: a texture transform
// between them acts about the texture's centre with y up. Written for two-component
// coordinates, which the pipeline pads to (u, v, 1, 0): the translation sits in row 3.
extern const ex9::D3DXMATRIX TextureCentreMatrix;
extern const ex9::D3DXMATRIX TextureCornerMatrix;

class TKex9DrawFixedNode : public ex9AbstractRenderNodes::TKex9RenderStateNode {
public:
    using TKBase = ex9AbstractRenderNodes::TKex9RenderStateNode;
    static std::string GetNodeName(const TKNodeClass&) { return "DrawFixed"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Effect"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9DrawFixedNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;

    // Inherited; Ready := a mesh and a device; enabled and ready: every input pulled.
    void EvaluateLayerOutput(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) override;
    void DeviceAdded(TKex9Device* Device) override;
    void DeviceRemoved(TKex9Device* Device, std::int32_t Index) override;
    void UpdateLayer(TKex9Device* Device) override;
    // Inherited; with a texture also stage 0's texture transform flags (two components).
    void ApplySpace() override;
    // Inherited; with a texture the slice's texture on stage 0; the sampler chain on sampler 0.
    void ApplyRenderState(std::int32_t Slice) override;
    void RenderLayer() override;

    IKex9Texture* Texture = nullptr;
    bool Ready = false;
    IKex9XMesh* Mesh = nullptr;
    IKex9SamplerState* SamplerState = nullptr;
    TKNodePin* MeshPin;
    TKNodePin* TransformPin;
    TKNodePin* TexturePin;
    TKNodePin* TextureTransformPin;
    TKNodePin* SamplerStatePin;
    TKValuePin* SymmetricPin;
    std::unique_ptr<TKTransformManager> TransformManager;
    std::unique_ptr<TKTransformManager> TextureTransformManager;

private:
    void MeshConnected(void* Sender, const TKVariant& Value);
    void MeshDisconnected(void* Sender, const TKVariant& Value);
    void TextureConnected(void* Sender, const TKVariant& Value);
    void TextureDisconnected(void* Sender, const TKVariant& Value);
    void SamplerStateConnected(void* Sender, const TKVariant& Value);
    void SamplerStateDisconnected(void* Sender, const TKVariant& Value);
    void MaskDirty(void*, const TKVariant&);
    IKex9State* FSamplerChain = nullptr;
};

}  // namespace zarn
