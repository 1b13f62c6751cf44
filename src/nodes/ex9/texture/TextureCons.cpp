#include "nodes/ex9/texture/TextureCons.h"

#include "core/pins/SliceIndex.h"

namespace zarn {

void TKex9TextureConsNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) { TKNode::GetNodeInfo(Self, Info); }

TKex9TextureConsNode::TKex9TextureConsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKNode(Class, ParentPatch, NodeId) {
    TKNodePin* templ = TKNodePin::New(this, "Texture In", TKPinMethod(),
                                      KMethod::Of<&TKex9TextureConsNode::InputConnected>(this),
                                      KMethod::Of<&TKex9TextureConsNode::InputDisconnected>(this), cmpdInput,
                                      GTextureInSubType, cmpsmOwn);
    Inputs = new TKDynamicPinGroup(2, templ, TKPinNamer(), true);
    TextureOut = TKNodePin::New(this, "Texture Out", ZK_PIN_METHOD(this, TKex9TextureConsNode, EvaluateTextureOut),
                                KMethod(), KMethod(), cmpdOutput, GTextureOutSubType, cmpsmNode);
}

void TKex9TextureConsNode::Destroy() {
    delete Inputs;
    Inputs = nullptr;
    TKNode::Destroy();
}

bool TKex9TextureConsNode::Supports(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKex9Texture || Id == &IID_IKex9Resource) {
        Obj = static_cast<IKex9Texture*>(this);
        return true;
    }
    return TKNode::Supports(Id, Obj);
}

std::int32_t TKex9TextureConsNode::CalcSliceCount() {
    Inputs->UpdatePins();
    std::int64_t total = 0;
    for (std::int32_t k = 0; k < Inputs->GetPinCount(); ++k) total += Inputs->GetPin(k)->GetSliceCount();
    FSliceCount = ClampedSliceCount(this, total);
    return FSliceCount;
}

std::int32_t TKex9TextureConsNode::MapSlice(std::int32_t& Index) {
    if (FSliceCount <= 0) return -1;
    Index = SliceIndex(Index, FSliceCount);
    std::int32_t before = 0;
    for (std::int32_t k = 0; k < Inputs->GetPinCount(); ++k) {
        const std::int32_t count = Inputs->GetPin(k)->SliceCount;
        if (before + count > Index) {
            Index -= before;
            return k;
        }
        before += count;
    }
    return -1;
}

IKex9Texture* TKex9TextureConsNode::UpstreamOf(std::int32_t Index) const {
    void* obj = nullptr;
    TKPin* pin = Inputs->GetPin(Index);
    return pin->IsConnected() && pin->Supports(&IID_IKex9Texture, obj) ? static_cast<IKex9Texture*>(obj) : nullptr;
}

void TKex9TextureConsNode::EvaluateTextureOut(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    Inputs->UpdatePins();
    if (Inputs->AnyPinChanged()) TextureOut->MarkSlicesChanged(From, To);
    TextureOut->SetEvaluated(false);
}

// IKex9Texture

void TKex9TextureConsNode::AddDevice(TKex9Device* Device) {
    if (!Devices.AddDevice(Device)) return;
    for (std::int32_t k = 0; k < Inputs->GetPinCount(); ++k)
        if (IKex9Texture* upstream = UpstreamOf(k)) upstream->AddDevice(Device);
}

void TKex9TextureConsNode::RemoveDevice(TKex9Device* Device) {
    if (Devices.Remove(Device) < 0) return;
    for (std::int32_t k = 0; k < Inputs->GetPinCount(); ++k)
        if (IKex9Texture* upstream = UpstreamOf(k)) upstream->RemoveDevice(Device);
}

void TKex9TextureConsNode::UpdateForDevice(TKex9Device* Device) {
    for (std::int32_t k = 0; k < Inputs->GetPinCount(); ++k)
        if (IKex9Texture* upstream = UpstreamOf(k)) upstream->UpdateForDevice(Device);
}

ex9::ComPtr<ex9::IDirect3DBaseTexture9> TKex9TextureConsNode::GetTexture(std::int32_t Slice, TKex9Device* Device) {
    const std::int32_t input = MapSlice(Slice);
    IKex9Texture* upstream = input < 0 ? nullptr : UpstreamOf(input);
    if (!upstream) return {};
    return upstream->GetTexture(static_cast<TKNodePin*>(Inputs->GetPin(input))->DefaultUpstreamSlice(Slice), Device);
}

TKex9Texture* TKex9TextureConsNode::GetTextureResource(std::int32_t Slice) {
    const std::int32_t input = MapSlice(Slice);
    IKex9Texture* upstream = input < 0 ? nullptr : UpstreamOf(input);
    if (!upstream) return nullptr;
    return upstream->GetTextureResource(static_cast<TKNodePin*>(Inputs->GetPin(input))->DefaultUpstreamSlice(Slice));
}

void TKex9TextureConsNode::InputConnected(void* Sender, const TKVariant&) {
    void* obj = nullptr;
    auto* pin = static_cast<TKPin*>(Sender);
    if (!pin->Supports(&IID_IKex9Texture, obj)) return;
    for (std::int32_t i = 0; i < Devices.Count(); ++i) static_cast<IKex9Texture*>(obj)->AddDevice(Devices.GetDevice(i));
}

void TKex9TextureConsNode::InputDisconnected(void*, const TKVariant& Value) {
    void* obj = nullptr;
    auto* source = VariantObject<TKPin>(Value);
    if (!source || !source->Supports(&IID_IKex9Texture, obj)) return;
    for (std::int32_t i = 0; i < Devices.Count(); ++i)
        static_cast<IKex9Texture*>(obj)->RemoveDevice(Devices.GetDevice(i));
}

}  // namespace zarn
