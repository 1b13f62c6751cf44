#include "nodes/ex9/RenderNodes.h"

#include "nodes/ex9/Ex9Utils.h"
#include "nodes/values/UnitEnums.h"

namespace zarn {

using namespace ex9;

TKEnumSubType* GEnumSpaces = nullptr;

void InitRenderNodes() {
    if (!GEnumSpaces) GEnumSpaces = PublishNamedEnum("Spaces", {"World", "View", "Projection"}, spWorld);
}

void FinalizeRenderNodes() { FreeUnitEnum(GEnumSpaces); }

// ---------------------------------------------------------------------------
// Device bookkeeping

template <typename TBase>
TKex9RenderNodeOf<TBase>::TKex9RenderNodeOf(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TBase(Class, ParentPatch, NodeId, GEx9LayerOutSubType) {}

template <typename TBase>
void TKex9RenderNodeOf<TBase>::Destroy() {
    TBase::Destroy();
    while (Devices.Count() > 0) DetachDevice(Devices.GetDevice(Devices.Count() - 1));
}

template <typename TBase>
bool TKex9RenderNodeOf<TBase>::Supports(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKex9Layer) {
        Obj = static_cast<IKex9Layer*>(this);
        return true;
    }
    return TBase::Supports(Id, Obj);
}

template <typename TBase>
void TKex9RenderNodeOf<TBase>::AttachDevice(TKex9Device* Device) {
    Devices.AddDeviceNotify(
        Device, [](void* Target, TKex9Device* D) { static_cast<TKex9RenderNodeOf*>(Target)->DeviceAdded(D); }, this);
}

template <typename TBase>
void TKex9RenderNodeOf<TBase>::DetachDevice(TKex9Device* Device) {
    Devices.RemoveDeviceNotify(
        Device,
        [](void* Target, TKex9Device* D, std::int32_t Index) {
            static_cast<TKex9RenderNodeOf*>(Target)->DeviceRemoved(D, Index);
        },
        this);
}

template <typename TBase>
void TKex9RenderNodeOf<TBase>::Render(TKex9Device* Device) {
    if (!this->LayerEnabled) return;
    SetCurrentDevice(Device);
    RenderLayer();
}

template <typename TBase>
void TKex9RenderNodeOf<TBase>::DeviceRemoved(TKex9Device* Device, std::int32_t) {
    if (Device == CurrentDevice) SetCurrentDevice(nullptr);
}

// ---------------------------------------------------------------------------
// Render state and space

template <typename TBase>
TKex9RenderStateNodeOf<TBase>::TKex9RenderStateNodeOf(const TKNodeClass& Class, TKNode* ParentPatch,
                                                      std::int32_t NodeId)
    : TKex9RenderNodeOf<TBase>(Class, ParentPatch, NodeId) {
    constexpr std::int32_t KSpaceOrder = 99999;
    constexpr std::uint8_t KListedAsConfiguration = 1;
    RenderStatePin = TKNodePin::New(this, "Render State", TKPinMethod(),
                                    ZK_METHOD(this, TKex9RenderStateNodeOf, RenderStateConnected),
                                    ZK_METHOD(this, TKex9RenderStateNodeOf, RenderStateDisconnected), cmpdInput,
                                    GRenderStateInSubType, cmpsmNode);
    SpacePin = TKEnumPin::New(this, "Space", TKPinMethod(), cmpdInput, GEnumSpaces, cmpsmSingle, KSpaceOrder);
    SpacePin->SetEntryVisibility(0, KListedAsConfiguration);
    Mask = std::make_unique<TKex9StatesMask>(ZK_METHOD(this, TKex9RenderStateNodeOf, RecordHandler));
}

template <typename TBase>
void TKex9RenderStateNodeOf<TBase>::Destroy() {
    TKex9RenderNodeOf<TBase>::Destroy();
    Mask.reset();
}

template <typename TBase>
void TKex9RenderStateNodeOf<TBase>::RenderStateConnected(void*, const TKVariant&) {
    void* obj = nullptr;
    RenderState = RenderStatePin->Supports(&IID_IKex9RenderState, obj) ? static_cast<IKex9RenderState*>(obj) : nullptr;
    FChain = RenderStatePin->Supports(&IID_IKex9State, obj) ? static_cast<IKex9State*>(obj) : nullptr;
    if (FChain) FChain->RegisterChangeHandler(true, ZK_METHOD(this, TKex9RenderStateNodeOf, StatesChanged));
    if (Mask) Mask->NeedsRecord = true;
}

template <typename TBase>
void TKex9RenderStateNodeOf<TBase>::RenderStateDisconnected(void*, const TKVariant&) {
    if (FChain) FChain->RegisterChangeHandler(false, ZK_METHOD(this, TKex9RenderStateNodeOf, StatesChanged));
    FChain = nullptr;
    RenderState = nullptr;
    if (Mask) Mask->NeedsRecord = true;
}

template <typename TBase>
void TKex9RenderStateNodeOf<TBase>::StatesChanged(void*, const TKVariant&) {
    Mask->NeedsRecord = true;
}

template <typename TBase>
void TKex9RenderStateNodeOf<TBase>::EvaluateLayerOutput(TKPin* Pin, std::int32_t From, std::int32_t To,
                                                        std::int32_t Count) {
    TBase::EvaluateLayerOutput(Pin, From, To, Count);
    if (this->LayerEnabled) {
        RenderStatePin->Update(true);
        SpacePin->Update(true);
    }
    // A node with a window chooses its device itself.
    if constexpr (std::is_same_v<TBase, TKLayerNode>)
        if (this->Devices.Count() > 0) SetCurrentDevice(this->Devices.GetDevice(0));
    // A disabled layer records nothing: its chain's inputs were not pulled this frame.
    if (this->LayerEnabled && Mask->NeedsRecord) Mask->Record();
}

template <typename TBase>
void TKex9RenderStateNodeOf<TBase>::SetCurrentDevice(TKex9Device* Device) {
    TKex9RenderNodeOf<TBase>::SetCurrentDevice(Device);
    if (Mask) Mask->SetDevice(Device);
}

template <typename TBase>
void TKex9RenderStateNodeOf<TBase>::ApplyRenderState(std::int32_t Slice) {
    if (std::int32_t upstream = 0; RenderState && UpstreamSliceAt(RenderStatePin, Slice, upstream))
        RenderState->ApplyRenderStates(Mask.get(), upstream);
}

template <typename TBase>
void TKex9RenderStateNodeOf<TBase>::ApplySpace() {
    if (Mask->IsRecording()) {
        Mask->SetTransform(D3DTS_VIEW, &IdentityMatrix);
        Mask->SetTransform(D3DTS_PROJECTION, &IdentityMatrix);
        return;
    }
    const std::int32_t space = SpacePin->SliceCount > 0 ? SpacePin->GetValidOrd(0) : spWorld;
    if (space == spView || space == spProjection) Mask->SetTransform(D3DTS_VIEW, &IdentityMatrix);
    if (space == spProjection) Mask->SetTransform(D3DTS_PROJECTION, &DefaultOrthoProjection);
}

template <typename TBase>
void TKex9RenderStateNodeOf<TBase>::RecordStates() {
    ApplySpace();
    ApplyRenderState(0);
}

template class TKex9RenderNodeOf<TKLayerNode>;
template class TKex9RenderNodeOf<TKBigLayerNode>;
template class TKex9RenderStateNodeOf<TKLayerNode>;
template class TKex9RenderStateNodeOf<TKBigLayerNode>;

}  // namespace zarn
