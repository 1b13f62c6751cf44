#include "nodes/ex9/primitives/ParticleNodes.h"

#include <exception>

#include "core/runtime/Log.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/Textures.h"
#include "nodes/ex9/transformations/MatrixTransforms.h"
#include "platform/gfx/ex9/Errors.h"

namespace zarn {

using namespace ex9;

TKEnumSubType* GEnumTCMMode = nullptr;

namespace {

const std::uint16_t KQuadIndices[] = {0, 1, 2, 2, 1, 3};
// Vertices a 16-bit index reaches from one base vertex.
constexpr std::int64_t KIndexReach = 65536;

// The device looks a two-dimensional texture up with (u, v, 1, 0) through the texture
// matrix; the shapes write w = 0, for which a matrix meant for (u, v, w, 1) gives the
// same result once its translation row stands in the third row.
void ForTwoComponentLookup(D3DXMATRIX& M) {
    M._31 = M._41;
    M._32 = M._42;
    M._33 = M._43;
    M._34 = M._44;
}

}  // namespace

TKex9ParticleNode::TKex9ParticleNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKBase(Class, ParentPatch, NodeId) {
    TransformPin = TKNodePin::New(this, "Transform", TKPinMethod(), KMethod(), KMethod(), cmpdInput,
                                  GTransformInSubType);
    TexturePin =
        TKNodePin::New(this, "Texture", TKPinMethod(), ZK_METHOD(this, TKex9ParticleNode, TextureLinked),
                       ZK_METHOD(this, TKex9ParticleNode, TextureUnlinked), cmpdInput, GTextureInSubType);
    SamplerStatePin = TKNodePin::New(
        this, "Sampler State", TKPinMethod(), ZK_METHOD(this, TKex9ParticleNode, SamplerLinked),
        ZK_METHOD(this, TKex9ParticleNode, SamplerUnlinked), cmpdInput, GSamplerStateInSubType);
    TextureTransformPin = TKNodePin::New(this, "Texture Transform", TKPinMethod(), KMethod(), KMethod(),
                                         cmpdInput, GTransformInSubType);
    DrawSlicewisePin = TKDiffValuePin::New(this, "Draw Slicewise", TKPinMethod(), cmpdConfiguration,
                                           GValueBoolean, cmpsmSingle);
    MappingPin =
        TKEnumPin::New(this, "Texture Coord Mapping", TKPinMethod(), cmpdInput, GEnumTCMMode, cmpsmNode);
    Transforms = std::make_unique<TKTransformManager>(TransformPin);
    TextureTransforms = std::make_unique<TKTransformManager>(TextureTransformPin);
}

void TKex9ParticleNode::Destroy() {
    if (FSamplerChain)
        FSamplerChain->RegisterChangeHandler(false, ZK_METHOD(this, TKex9ParticleNode, MaskDirty));
    FSamplerChain = nullptr;
    TKBase::Destroy();
    // The devices went with the inherited destruction; whatever is left has none.
    VertexBuffers.clear();
    CurrentBuffer = nullptr;
    CurrentIndices = nullptr;
    Transforms.reset();
    TextureTransforms.reset();
    Texture = nullptr;
    SamplerStates = nullptr;
}

// --- links -----------------------------------------------------------------------

void TKex9ParticleNode::UseFormat(TKex9IndexedVertexBuffer* Buffer) const {
    SetTexCoordSetCount(Buffer, TextureConnected ? 1 : 0);
    Buffer->UseInterleavedColor();
}

void TKex9ParticleNode::TextureLinked(void*, const TKVariant&) {
    void* obj = nullptr;
    Texture = TexturePin->Supports(&IID_IKex9Texture, obj) ? static_cast<IKex9Texture*>(obj) : nullptr;
    TextureConnected = true;
    if (Texture) Devices.AddAllToResource(Texture);
    for (auto& buffer : VertexBuffers) UseFormat(buffer.get());
    if (Mask) Mask->NeedsRecord = true;
}

void TKex9ParticleNode::TextureUnlinked(void*, const TKVariant&) {
    if (Texture) Devices.RemoveAllFromResource(Texture);
    TextureConnected = false;
    Texture = nullptr;
    for (auto& buffer : VertexBuffers) UseFormat(buffer.get());
    if (Mask) Mask->NeedsRecord = true;
}

void TKex9ParticleNode::SamplerLinked(void*, const TKVariant&) {
    void* obj = nullptr;
    SamplerStates = SamplerStatePin->Supports(&IID_IKex9SamplerState, obj)
                        ? static_cast<IKex9SamplerState*>(obj)
                        : nullptr;
    FSamplerChain = SamplerStatePin->Supports(&IID_IKex9State, obj) ? static_cast<IKex9State*>(obj) : nullptr;
    if (FSamplerChain)
        FSamplerChain->RegisterChangeHandler(true, ZK_METHOD(this, TKex9ParticleNode, MaskDirty));
    if (Mask) Mask->NeedsRecord = true;
}

void TKex9ParticleNode::SamplerUnlinked(void*, const TKVariant&) {
    if (FSamplerChain)
        FSamplerChain->RegisterChangeHandler(false, ZK_METHOD(this, TKex9ParticleNode, MaskDirty));
    FSamplerChain = nullptr;
    SamplerStates = nullptr;
    if (Mask) Mask->NeedsRecord = true;
}

void TKex9ParticleNode::MaskDirty(void*, const TKVariant&) {
    if (Mask) Mask->NeedsRecord = true;
}

// --- devices ------------------------------------------------------------------------

void TKex9ParticleNode::DeviceAdded(TKex9Device* Device) {
    TKBase::DeviceAdded(Device);
    auto buffer = TKex9IndexedVertexBuffer::Create(Device, this, D3DPT_TRIANGLELIST, 0, true, false);
    (void)buffer->SetIndexBuffer(TKex9IndexBuffer::Create(Device, this, 0, true));
    UseFormat(buffer.get());
    VertexBuffers.push_back(std::move(buffer));
    if (Texture) Texture->AddDevice(Device);
}

void TKex9ParticleNode::DeviceRemoved(TKex9Device* Device, std::int32_t Index) {
    if (Index >= 0 && Index < static_cast<std::int32_t>(VertexBuffers.size())) {
        if (CurrentBuffer == VertexBuffers[static_cast<std::size_t>(Index)].get()) {
            CurrentBuffer = nullptr;
            CurrentIndices = nullptr;
        }
        VertexBuffers.erase(VertexBuffers.begin() + Index);
    }
    if (Texture) Texture->RemoveDevice(Device);
    TKBase::DeviceRemoved(Device, Index);
}

void TKex9ParticleNode::SetCurrentDevice(TKex9Device* Device) {
    const std::int32_t index = Device ? Devices.IndexOf(Device) : -1;
    if (index < 0 || index >= static_cast<std::int32_t>(VertexBuffers.size())) {
        TKBase::SetCurrentDevice(nullptr);
        CurrentBuffer = nullptr;
        CurrentIndices = nullptr;
        return;
    }
    TKBase::SetCurrentDevice(Device);
    CurrentBuffer = VertexBuffers[static_cast<std::size_t>(index)].get();
    CurrentIndices = CurrentBuffer->GetIndexBuffer();
}

void TKex9ParticleNode::UpdateLayer(TKex9Device* Device) {
    if (LayerEnabled && Ready && Texture) Texture->UpdateForDevice(Device);
}

// --- evaluation ---------------------------------------------------------------------

void TKex9ParticleNode::ChooseSlicewise(bool DrawSlicewise) {
    const std::int32_t n =
        CombineSliceCounts(RenderStatePin->RequestedSliceCount, TexturePin->RequestedSliceCount);
    if (n < 2 || DrawSlicewise) {
        SlicewiseWarned = false;
    } else if (!SlicewiseWarned) {
        if (GLog)
            GLog->Warning(
                "can't draw whole geometry at once. for example you have spreaded a texture / renderstate / "
                "texturestate.. switching to slicewise rendering.");
        SlicewiseWarned = true;
    }
    SlicewiseActive = DrawSlicewise || n > 1;
}

void TKex9ParticleNode::LimitCounts() {
    if (VerticesPerSlice <= KIndexReach) {
        FTooLargeWarned = false;
        return;
    }
    if (!FTooLargeWarned)
        LogWarningFmt("can't draw %d vertices per slice: 16-bit indices reach %d.", VerticesPerSlice,
                      std::int32_t(KIndexReach));
    FTooLargeWarned = true;
    VerticesPerSlice = 0;
    PrimitivesPerSlice = 0;
}

bool TKex9ParticleNode::ConfigureCurrentBuffers() {
    if (!CurrentBuffer || !CurrentIndices) return false;
    // A new shape of slice keeps neither vertices nor indices, even where the totals
    // stay the same (2 slices of 8 vertices after 4 of 4).
    if (CurrentBuffer->SliceSize != VerticesPerSlice ||
        CurrentBuffer->PrimitivesPerSlice != PrimitivesPerSlice) {
        CurrentBuffer->Filled = false;
        CurrentIndices->Filled = false;
    }
    CurrentBuffer->SetSharedIndices(SlicewiseActive);
    CurrentBuffer->SetPrimitivesPerSlice(PrimitivesPerSlice);
    CurrentBuffer->SetSliceSize(VerticesPerSlice);
    const std::int64_t primitives = std::int64_t(SliceCount) * PrimitivesPerSlice;
    const std::int64_t vertices = std::int64_t(SliceCount) * VerticesPerSlice;
    if (primitives > INT32_MAX || vertices > INT32_MAX) {
        LogWarningFmt("too many vertices: %d slices of %d vertices.", SliceCount, VerticesPerSlice);
        CurrentBuffer->SetPrimitiveCount(0);
        CurrentBuffer->SetCount(0);
        return false;
    }
    // Every slice's vertices, indices and, drawn slice by slice, its draw
    // (the device state it sets and the call) with the node's pins: asked
    // before the buffers grow and before the writing and drawing loops.
    const std::size_t perSlice = SliceBytes() + std::size_t(VerticesPerSlice) * std::size_t(std::max(CurrentBuffer->Stride, 0)) +
                                 std::size_t(PrimitivesPerSlice) * 3 * sizeof(std::uint32_t) +
                                 (SlicewiseActive ? KSliceDrawBytes : 0);
    if (!NodeStorageFits(this, SliceCount, perSlice)) {
        CurrentBuffer->SetPrimitiveCount(0);
        CurrentBuffer->SetCount(0);
        return false;
    }
    CurrentBuffer->SetPrimitiveCount(static_cast<std::int32_t>(primitives));
    CurrentBuffer->SetCount(static_cast<std::int32_t>(vertices));
    return CurrentBuffer->Created && CurrentIndices->Created;
}

void TKex9ParticleNode::EvaluateLayerOutput(TKPin* Pin, std::int32_t From, std::int32_t To,
                                            std::int32_t Count) {
    TKBase::EvaluateLayerOutput(Pin, From, To, Count);
    if (!LayerEnabled) return;
    UpdateAllInputs();
    SetupCounts();
    LimitCounts();
    ChooseSlicewise(DrawSlicewisePin->SliceCount > 0 && DrawSlicewisePin->GetBoolean(0));
    // Indices of the whole spread beyond the reach of 16 bits would wrap around onto
    // the first vertices: such a spread is drawn slice by slice, each from its base vertex.
    if (std::int64_t(SliceCount) * VerticesPerSlice > KIndexReach) SlicewiseActive = true;
    Ready = false;
    if (Devices.Count() == 0) return;
    SetCurrentDevice(Devices.GetDevice(0));
    if (!ConfigureCurrentBuffers()) return;
    Ready = true;
    const std::int32_t channel = SlicewiseActive ? 1 : 0;
    Transforms->Prepare(TKTransformManager::LinkedTransform(TransformPin), CurrentBuffer->Count, channel,
                        true);
    if (TextureConnected)
        TextureTransforms->Prepare(TKTransformManager::LinkedTransform(TextureTransformPin),
                                   CurrentBuffer->Count, channel, true);
    for (std::int32_t d = 0; d < Devices.Count(); ++d) {
        SetCurrentDevice(Devices.GetDevice(d));
        if (!ConfigureCurrentBuffers()) {
            Ready = false;
            break;
        }
        UpdateCurrentBuffers();
    }
    Transforms->Finish();
    if (TextureConnected) TextureTransforms->Finish();
    SetCurrentDevice(Devices.GetDevice(0));
}

void TKex9ParticleNode::UpdateCurrentBuffers() {
    // A refused or empty shape writes nothing (its writers assume their full counts).
    if (VerticesPerSlice <= 0 || PrimitivesPerSlice <= 0) return;
    bool indices = !CurrentIndices->Filled;
    for (std::int32_t t = 0; t < SliceCount && !indices; ++t) indices = IndicesChanged(t);
    if (indices) {
        BeginBufferWrite(CurrentIndices, 0);
        WriteAllIndices();
        EndBufferWrite(CurrentIndices, 0, -1);
    }
    const bool filled = CurrentBuffer->Filled;
    std::int32_t first = -1;
    for (std::int32_t t = 0; t < SliceCount; ++t) {
        if (filled && !Transforms->SliceChanged(t) && !PositionsChanged(t) &&
            !(TextureConnected && (TextureTransforms->SliceChanged(t) || TexCoordsChanged(t))) &&
            !ColorsChanged(t))
            continue;
        if (first < 0) {
            first = t;
            BeginBufferWrite(CurrentBuffer, t);
            if (!CurrentBuffer->Locked) return;
        }
        WriteSliceVertices(t);
    }
    if (first >= 0) EndBufferWrite(CurrentBuffer, first, SliceCount - 1);
}

void TKex9ParticleNode::WriteSliceVertices(std::int32_t Slice) {
    const std::size_t n = static_cast<std::size_t>(VerticesPerSlice);
    Positions.assign(3 * n, 0.0f);
    Colors.assign(n, 0xFFFFFFFF);
    WriteSlicePositions(Slice);
    WriteSlice(CurrentBuffer, Slice, VerticesPerSlice, Positions.data(), 12, 0);
    if (Transforms->PointWiseStart)
        TransformSliceOfStridedBuffer(Transforms->PointWiseStart, CurrentBuffer, 0,
                                      UpstreamSliceOfPin(TransformPin, Slice), Slice);
    WriteSliceColors(Slice);
    WriteVertexColors(CurrentBuffer, Slice, Colors.data(), VerticesPerSlice - 1);
    if (!TextureConnected) return;
    TexCoords.assign(3 * n, 0.0f);
    WriteSliceTexCoords(Slice);
    WriteSlice(CurrentBuffer, Slice, VerticesPerSlice, TexCoords.data(), 12, 16);
    if (TextureTransforms->PointWiseStart)
        TransformSliceOfStridedBuffer(TextureTransforms->PointWiseStart, CurrentBuffer, 16,
                                      UpstreamSliceOfPin(TextureTransformPin, Slice), Slice);
}

TKTCMMode TKex9ParticleNode::MappingOf(std::int32_t Slice) const {
    if (MappingPin->SliceCount <= 0) return tcmOnShape_UV;
    return static_cast<TKTCMMode>(MappingPin->GetValidOrd(Slice));
}

void TKex9ParticleNode::WriteSliceTexCoords(std::int32_t Slice) {
    const TKTCMMode mode = MappingOf(Slice);
    if (mode == tcmOnShape_UV) return;
    for (std::size_t k = 0; k + 2 < Positions.size() && k + 2 < TexCoords.size(); k += 3) {
        const float x = Positions[k], y = Positions[k + 1], z = Positions[k + 2];
        TexCoords[k] = mode == tcmSideProjected_YZ ? z : x;
        TexCoords[k + 1] = mode == tcmTopProjected_XZ ? z : y;
        TexCoords[k + 2] = 0;
    }
}

bool TKex9ParticleNode::TexCoordsChanged(std::int32_t Slice) {
    return (MappingPin->SliceCount > 0 && MappingPin->IsSliceChanged(Slice)) ||
           (MappingOf(Slice) != tcmOnShape_UV && PositionsChanged(Slice));
}

void TKex9ParticleNode::WriteAllIndices() {
    WriteIndexPattern(CurrentBuffer, SliceCount, KQuadIndices, 5, true, 4);
}

void TKex9ParticleNode::WriteSliceIndices(const std::uint16_t* Indices, std::int32_t Count) {
    if (Count > 0) WriteIndices(CurrentBuffer, SliceCount, Indices, Count - 1);
}

// --- drawing ------------------------------------------------------------------------

void TKex9ParticleNode::ApplySpace() {
    TKBase::ApplySpace();
    if (TextureConnected) Mask->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
}

void TKex9ParticleNode::ApplyRenderState(std::int32_t Slice) {
    TKBase::ApplyRenderState(Slice);
    if (TextureConnected) {
        ComPtr<IDirect3DBaseTexture9> texture;
        std::int32_t upstream = 0;
        if (Texture && !Mask->IsRecording() && CurrentDevice && UpstreamSliceAt(TexturePin, Slice, upstream))
            texture = Texture->GetTexture(upstream, CurrentDevice);
        Mask->SetTexture(0, texture.Get());
    }
    if (std::int32_t upstream = 0; SamplerStates && UpstreamSliceAt(SamplerStatePin, Slice, upstream))
        SamplerStates->ApplySamplerStates(Mask.get(), upstream, 0);
}

void TKex9ParticleNode::SetSliceMatrices(std::int32_t Slice) {
    IDirect3DDevice9* device = CurrentDevice->Device.Get();
    D3DXMATRIX m;
    Transforms->GetMatrix(Slice, m);
    Check(device->SetTransform(D3DTS_WORLD, &m));
    if (!TextureConnected) return;
    TextureTransforms->GetTextureSpaceMatrix(Slice, m);
    ForTwoComponentLookup(m);
    Check(device->SetTransform(D3DTS_TEXTURE0, &m));
}

void TKex9ParticleNode::RenderLayer() {
    if (!Ready || !CurrentBuffer || SliceCount <= 0 || !CurrentDevice || !CurrentDevice->Device) return;
    Mask->CaptureValues();
    try {
        ApplySpace();
        if (BeginVertexBufferDraw(CurrentBuffer)) {
            if (SlicewiseActive) {
                for (std::int32_t i = 0; i < SliceCount; ++i) {
                    ApplyRenderState(i);
                    SetSliceMatrices(i);
                    CurrentBuffer->DrawSlice(i);
                }
            } else {
                ApplyRenderState(0);
                SetSliceMatrices(0);
                CurrentBuffer->Draw();
            }
        }
    } catch (const D3DError& E) {
        LogWarning("couldn't draw vertexbuffer. " + ErrorName(E.Code()));
    } catch (const std::exception&) {
        LogWarning("couldn't draw vertexbuffer.");
    }
    Mask->Apply();
}

}  // namespace zarn
