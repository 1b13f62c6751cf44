#include "nodes/ex9/DrawFixed.h"

#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/Ex9Layers.h"
#include "nodes/ex9/Textures.h"
#include "nodes/ex9/geometry/XMeshes.h"
#include "nodes/ex9/transformations/MatrixTransforms.h"

namespace zarn {

using namespace ex9;

const D3DXMATRIX TextureCentreMatrix(1, 0, 0, 0, 0, -1, 0, 0, -0.5f, 0.5f, 1, 0, 0, 0, 0, 1);
const D3DXMATRIX TextureCornerMatrix(1, 0, 0, 0, 0, -1, 0, 0, 0.5f, 0.5f, 1, 0, 0, 0, 0, 1);

void TKex9DrawFixedNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass<TKBase>(Self, Info, "fixed function pipeline rendering of a mesh.");
}

TKex9DrawFixedNode::TKex9DrawFixedNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKBase(AClass, ParentPatch, NodeId) {
    constexpr std::uint8_t KListedAsConfiguration = 1;
    MeshPin = TKNodePin::New(this, "Mesh", TKPinMethod(), ZK_METHOD(this, TKex9DrawFixedNode, MeshConnected),
                             ZK_METHOD(this, TKex9DrawFixedNode, MeshDisconnected), cmpdInput, GXMeshInSubType);
    TransformPin = TKNodePin::New(this, "Transform", TKPinMethod(), KMethod(), KMethod(), cmpdInput,
                                  GMatrixTransformInSubType);
    TexturePin = TKNodePin::New(this, "Texture", TKPinMethod(), ZK_METHOD(this, TKex9DrawFixedNode, TextureConnected),
                                ZK_METHOD(this, TKex9DrawFixedNode, TextureDisconnected), cmpdInput,
                                GTextureInSubType);
    TextureTransformPin = TKNodePin::New(this, "Texture Transform", TKPinMethod(), KMethod(), KMethod(), cmpdInput,
                                         GMatrixTransformInSubType);
    SamplerStatePin = TKNodePin::New(this, "Sampler State", TKPinMethod(),
                                     ZK_METHOD(this, TKex9DrawFixedNode, SamplerStateConnected),
                                     ZK_METHOD(this, TKex9DrawFixedNode, SamplerStateDisconnected), cmpdInput,
                                     GSamplerStateInSubType);
    SymmetricPin =
        TKValuePin::New(this, "Symmetric Texture Transform", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
    SymmetricPin->SetEntryVisibility(0, KListedAsConfiguration);
    TransformManager = std::make_unique<TKTransformManager>(TransformPin);
    TextureTransformManager = std::make_unique<TKTransformManager>(TextureTransformPin);
}

void TKex9DrawFixedNode::Destroy() {
    TransformManager.reset();
    TextureTransformManager.reset();
    if (FSamplerChain) FSamplerChain->RegisterChangeHandler(false, ZK_METHOD(this, TKex9DrawFixedNode, MaskDirty));
    FSamplerChain = nullptr;
    TKBase::Destroy();
    Texture = nullptr;
    Mesh = nullptr;
    SamplerState = nullptr;
}

// --- links -----------------------------------------------------------------------

void TKex9DrawFixedNode::MeshConnected(void*, const TKVariant&) {
    void* obj = nullptr;
    Mesh = MeshPin->Supports(&IID_IKex9XMesh, obj) ? static_cast<IKex9XMesh*>(obj) : nullptr;
    if (Mesh) Devices.AddAllToResource(Mesh);
}

void TKex9DrawFixedNode::MeshDisconnected(void*, const TKVariant&) {
    if (Mesh) Devices.RemoveAllFromResource(Mesh);
    Mesh = nullptr;
}

void TKex9DrawFixedNode::TextureConnected(void*, const TKVariant&) {
    void* obj = nullptr;
    Texture = TexturePin->Supports(&IID_IKex9Texture, obj) ? static_cast<IKex9Texture*>(obj) : nullptr;
    if (Texture) Devices.AddAllToResource(Texture);
    if (Mask) Mask->NeedsRecord = true;
}

void TKex9DrawFixedNode::TextureDisconnected(void*, const TKVariant&) {
    if (Texture) Devices.RemoveAllFromResource(Texture);
    Texture = nullptr;
    if (Mask) Mask->NeedsRecord = true;
}

void TKex9DrawFixedNode::SamplerStateConnected(void*, const TKVariant&) {
    void* obj = nullptr;
    SamplerState =
        SamplerStatePin->Supports(&IID_IKex9SamplerState, obj) ? static_cast<IKex9SamplerState*>(obj) : nullptr;
    FSamplerChain = SamplerStatePin->Supports(&IID_IKex9State, obj) ? static_cast<IKex9State*>(obj) : nullptr;
    if (FSamplerChain) FSamplerChain->RegisterChangeHandler(true, ZK_METHOD(this, TKex9DrawFixedNode, MaskDirty));
    if (Mask) Mask->NeedsRecord = true;
}

void TKex9DrawFixedNode::SamplerStateDisconnected(void*, const TKVariant&) {
    if (FSamplerChain) FSamplerChain->RegisterChangeHandler(false, ZK_METHOD(this, TKex9DrawFixedNode, MaskDirty));
    FSamplerChain = nullptr;
    SamplerState = nullptr;
    if (Mask) Mask->NeedsRecord = true;
}

void TKex9DrawFixedNode::MaskDirty(void*, const TKVariant&) {
    if (Mask) Mask->NeedsRecord = true;
}

// --- devices and evaluation ---------------------------------------------------------

void TKex9DrawFixedNode::EvaluateLayerOutput(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count) {
    TKBase::EvaluateLayerOutput(Pin, From, To, Count);
    Ready = Mesh && Devices.Count() > 0;
    if (LayerEnabled && Ready) UpdateAllInputs();
}

void TKex9DrawFixedNode::DeviceAdded(TKex9Device* Device) {
    TKBase::DeviceAdded(Device);
    if (Texture) Texture->AddDevice(Device);
    if (Mesh) Mesh->AddDevice(Device);
}

void TKex9DrawFixedNode::DeviceRemoved(TKex9Device* Device, std::int32_t Index) {
    if (Texture) Texture->RemoveDevice(Device);
    if (Mesh) Mesh->RemoveDevice(Device);
    TKBase::DeviceRemoved(Device, Index);
}

void TKex9DrawFixedNode::UpdateLayer(TKex9Device* Device) {
    if (!LayerEnabled || !Ready) return;
    if (Texture) Texture->UpdateForDevice(Device);
    if (Mesh) Mesh->UpdateForDevice(Device);
}

// --- drawing ------------------------------------------------------------------------

void TKex9DrawFixedNode::ApplySpace() {
    TKBase::ApplySpace();
    if (Texture) Mask->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
}

void TKex9DrawFixedNode::ApplyRenderState(std::int32_t Slice) {
    TKBase::ApplyRenderState(Slice);
    if (Texture) {
        ComPtr<IDirect3DBaseTexture9> texture;
        std::int32_t upstream = 0;
        if (!Mask->IsRecording() && CurrentDevice && UpstreamSliceAt(TexturePin, Slice, upstream))
            texture = Texture->GetTexture(upstream, CurrentDevice);
        Mask->SetTexture(0, texture.Get());
    }
    if (std::int32_t upstream = 0; SamplerState && UpstreamSliceAt(SamplerStatePin, Slice, upstream))
        SamplerState->ApplySamplerStates(Mask.get(), upstream, 0);
}

void TKex9DrawFixedNode::RenderLayer() {
    if (!Ready || !CurrentDevice || !CurrentDevice->Device) return;
    ComPtr<ID3DXMesh> mesh = Mesh->GetMesh(0, CurrentDevice);
    if (!mesh) return;
    IDirect3DDevice9* device = CurrentDevice->Device.Get();
    Mask->CaptureValues();
    ApplySpace();
    TransformManager->Prepare(TKTransformManager::LinkedTransform(TransformPin), 0, 1, true);
    TextureTransformManager->Prepare(TKTransformManager::LinkedTransform(TextureTransformPin), 0, 1, true);
    const bool symmetric = SymmetricPin->SliceCount > 0 && SymmetricPin->GetBoolean(0);
    for (std::int32_t i = 0; i < SliceCount; ++i) {
        ApplyRenderState(i);
        D3DXMATRIX world;
        TransformManager->GetMatrix(i, world);
        device->SetTransform(D3DTS_WORLD, &world);
        if (Texture) {
            D3DXMATRIX texture;
            TextureTransformManager->GetMatrix(i, texture);
            if (symmetric) {
                D3DXMatrixMultiply(&texture, &TextureCentreMatrix, &texture);
                D3DXMatrixMultiply(&texture, &texture, &TextureCornerMatrix);
            }
            device->SetTransform(D3DTS_TEXTURE0, &texture);
        }
        CurrentDevice->BeforeDraw();
        mesh->DrawSubset(static_cast<DWORD>(UpstreamSliceOfPin(MeshPin, i)));
    }
    TransformManager->Finish();
    TextureTransformManager->Finish();
    Mask->Apply();
}

}  // namespace zarn
