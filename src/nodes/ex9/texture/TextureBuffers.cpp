#include "nodes/ex9/texture/TextureBuffers.h"

#include <algorithm>

#include "core/types/PredefinedValueTypes.h"

namespace zarn {

using namespace ex9;

namespace {

constexpr std::int32_t kFrameCountOrder = 100000;

}  // namespace

TKex9BufferTextureNodeBase::TKex9BufferTextureNodeBase(const TKNodeClass& Class, TKNode* ParentPatch,
                                                       std::int32_t NodeId)
    : TKex9TextureOperatorNodeBase(Class, ParentPatch, NodeId) {
    TextureIn = TKNodePin::New(this, "Texture In", TKPinMethod(),
                               ZK_METHOD(this, TKex9TextureOperatorNodeBase, ConnectTextureIn),
                               ZK_METHOD(this, TKex9TextureOperatorNodeBase, DisconnectTextureIn), cmpdInput,
                               GTextureInSubType, cmpsmNode);
    TextureOut = TKNodePin::New(this, "Texture Out", ZK_PIN_METHOD(this, TKex9BufferTextureNodeBase, EvaluateBuffer),
                                KMethod(), KMethod(), cmpdOutput, GTextureOutSubType, cmpsmNode);
    InsertPin = TKValuePin::New(this, "Insert", TKPinMethod(), cmpdInput, GValueBoolean, cmpsmSingle);
    FrameCountPin = TKDiffValuePin::New(this, "Frame Count", TKPinMethod(), cmpdInput, GValueIntegerMin1,
                                        cmpsmSingle, kFrameCountOrder);
    Textures.SetName("texture buffer");
}

std::int32_t TKex9BufferTextureNodeBase::CalcSliceCount() {
    if (TKex9TextureOperatorNodeBase::CalcSliceCount() == 0) return 0;
    FrameCountPin->Update(true);
    const std::int32_t asked = std::max(FrameCountPin->SliceCount > 0 ? FrameCountPin->GetInteger(0) : 1, 1);
    FrameCount = std::min(asked, KMaxBufferedTextures);
    if (asked > KMaxBufferedTextures && asked != FClampedFrameCount)
        LogWarningFmt("%s: Frame Count %d is more than the %d textures a buffer holds; %d are kept.",
                      GetDescription(), asked, KMaxBufferedTextures, KMaxBufferedTextures);
    FClampedFrameCount = asked > KMaxBufferedTextures ? asked : 0;
    while (Textures.Count() < FrameCount) Textures.Add(std::make_unique<TKex9DynamicTexture>(false));
    while (Textures.Count() > FrameCount) Textures.Delete(Textures.Count() - 1);
    return FrameCount;
}

void TKex9BufferTextureNodeBase::DeviceAdded(TKex9Device* Device) {
    TKex9TextureOperatorNodeBase::DeviceAdded(Device);
    Textures.AddDevice(Device);
}

void TKex9BufferTextureNodeBase::DeviceRemoved(TKex9Device* Device, std::int32_t Index) {
    Textures.RemoveDevice(Device);
    TKex9TextureOperatorNodeBase::DeviceRemoved(Device, Index);
}

ComPtr<IDirect3DBaseTexture9> TKex9BufferTextureNodeBase::GetTexture(std::int32_t Slice, TKex9Device* Device) {
    TKex9Texture* texture = GetTextureResource(Slice);
    TKex9DeviceTexture* deviceTexture = texture ? texture->GetDeviceTexture(Device) : nullptr;
    return deviceTexture ? deviceTexture->BaseTexture : ComPtr<IDirect3DBaseTexture9>();
}

TKex9Texture* TKex9BufferTextureNodeBase::GetTextureResource(std::int32_t Slice) {
    if (Textures.Count() == 0) return nullptr;
    const std::int32_t index = MapIndex(Slice);
    return index >= 0 && index < Textures.Count() ? static_cast<TKex9Texture*>(Textures.GetResource(index)) : nullptr;
}

void TKex9BufferTextureNodeBase::EvaluateTextureIn(std::int32_t From, std::int32_t To) {
    TKex9TextureOperatorNodeBase::EvaluateTextureIn(From, To);
    InsertPin->Update(true);
    FrameCountPin->Update(true);
}

void TKex9BufferTextureNodeBase::EvaluateBuffer(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    EvaluateTextureIn(From, To);
    void* obj = nullptr;
    auto* upstream = TextureIn->Supports(&IID_IKex9Texture, obj) ? static_cast<IKex9Texture*>(obj) : nullptr;
    if (InsertPin->GetBoolean(0) && upstream && Textures.Count() > 0) {
        AdvanceWritePosition();
        const auto& slices = TextureIn->UpstreamSlices;
        if (TKex9Texture* source = upstream->GetTextureResource(slices.empty() ? 0 : slices[0])) {
            // The picture of this frame on every device the copies are made on.
            for (std::int32_t i = 0; i < Devices.Count(); ++i) upstream->UpdateForDevice(Devices.GetDevice(i));
            // A copy the device refuses (its memory full) is refused again at
            // every insert: said once, by this node.
            const TKRepeatedLines repeated(this, &NodeHolderName);
            if (!CopyInPlace(WritePosition, *source)) {
                std::unique_ptr<TKex9Resource> copy = Textures.CloneResource(source, 3);
                // No room for a new copy: the oldest copy the ring holds takes
                // this picture (fewer frames are kept, the newest first).
                const std::int32_t oldest = copy->AllReady() ? -1 : OldestReusable(*source);
                if (oldest >= 0) {
                    Textures.Swap(oldest, WritePosition);
                    CopyInPlace(WritePosition, *source);
                } else {
                    Textures.Replace(WritePosition, std::move(copy));
                }
            }
            TextureOut->MarkAllSlicesChanged();
        }
    }
    OutputsRangeUpdated(From, To);
}

bool TKex9BufferTextureNodeBase::Reusable(std::int32_t Index, TKex9Texture& Source) {
    auto* slot = dynamic_cast<TKex9Texture*>(Textures.GetResource(Index));
    if (!slot || Textures.Devices.Count() == 0) return false;
    // Every device first: the copy goes in place on all of them or on none.
    for (std::int32_t i = 0; i < Textures.Devices.Count(); ++i) {
        TKex9Device* device = Textures.Devices.GetDevice(i);
        TKex9DeviceTexture* to = slot->GetDeviceTexture(device);
        TKex9DeviceTexture* from = Source.GetDeviceTexture(device);
        if (!to || !from || !to->IsReady() || !from->IsReady() || !to->Texture || !from->Texture) return false;
        if (!to->ActiveSettings->Equals(*from->ActiveSettings->CloneForClone())) return false;
        D3DSURFACE_DESC have{}, want{};
        if (FAILED(to->Texture->GetLevelDesc(0, &have)) || FAILED(from->Texture->GetLevelDesc(0, &want)) ||
            have.Width != want.Width || have.Height != want.Height || have.Format != want.Format ||
            to->Texture->GetLevelCount() != from->Texture->GetLevelCount())
            return false;
    }
    return true;
}

bool TKex9BufferTextureNodeBase::CopyInPlace(std::int32_t Index, TKex9Texture& Source) {
    if (!Reusable(Index, Source)) return false;
    auto* slot = static_cast<TKex9Texture*>(Textures.GetResource(Index));
    for (std::int32_t i = 0; i < Textures.Devices.Count(); ++i) {
        TKex9Device* device = Textures.Devices.GetDevice(i);
        slot->GetDeviceTexture(device)->CopyContentFrom(Source.GetDeviceTexture(device));
    }
    return true;
}

std::int32_t TKex9QueueTextureNode::OldestReusable(TKex9Texture& Source) {
    // The slots written next hold the oldest pictures.
    for (std::int32_t k = 1; k < FrameCount; ++k) {
        const std::int32_t index = ((WritePosition - k) % FrameCount + FrameCount) % FrameCount;
        if (Reusable(index, Source)) return index;
    }
    return -1;
}

void TKex9QueueTextureNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Inserts new texture at index 0 and shifts all other textures upwards");
}

std::int32_t TKex9QueueTextureNode::MapIndex(std::int32_t Slice) const {
    return FrameCount > 0 ? ((Slice + WritePosition) % FrameCount + FrameCount) % FrameCount : 0;
}

void TKex9QueueTextureNode::AdvanceWritePosition() {
    WritePosition = (WritePosition + FrameCount - 1) % FrameCount;
}

void TKex9RandomAccessBufferTextureNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Inserts new texture at the given index");
}

TKex9RandomAccessBufferTextureNode::TKex9RandomAccessBufferTextureNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                                       std::int32_t NodeId)
    : TKex9BufferTextureNodeBase(Class, ParentPatch, NodeId) {
    IndexPin = TKDiffValuePin::New(this, "Index", TKPinMethod(), cmpdInput, GValueIntegerMin0, cmpsmSingle);
}

void TKex9RandomAccessBufferTextureNode::AdvanceWritePosition() {
    const std::int32_t index = std::max(IndexPin->SliceCount > 0 ? IndexPin->GetInteger(0) : 0, 0);
    WritePosition = index % FrameCount;
}

void TKex9RandomAccessBufferTextureNode::EvaluateTextureIn(std::int32_t From, std::int32_t To) {
    TKex9BufferTextureNodeBase::EvaluateTextureIn(From, To);
    IndexPin->Update(true);
}

}  // namespace zarn
