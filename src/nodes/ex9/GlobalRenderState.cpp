#include "nodes/ex9/GlobalRenderState.h"

#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/Ex9Base.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/Ex9Layers.h"

namespace zarn {

TKex9GlobalRenderStateManager* GGlobalRenderStateManager = nullptr;

namespace {

constexpr ex9::DWORD KSamplerCount = 16;

}  // namespace

void EnsureGGlobalRenderStateManager() {
    if (!GGlobalRenderStateManager) GGlobalRenderStateManager = new TKex9GlobalRenderStateManager();
}

void DestroyGGlobalRenderStateManager() {
    delete GGlobalRenderStateManager;
    GGlobalRenderStateManager = nullptr;
}

// ---------------------------------------------------------------------------
// Blocks

TKex9GlobalRenderStatesBlock::~TKex9GlobalRenderStatesBlock() { Apply(); }

void TKex9GlobalRenderStatesBlock::Record() {
    // A device whose creation failed has no cache to read or write; its next
    // successful reset records.
    if (!Cache()) {
        NeedsRecord = true;
        return;
    }
    Apply();
    TKex9StatesCollection::Record();
    if (OnRecord.Assigned()) OnRecord.Code(OnRecord.Data, this, TKVariant());
}

// ---------------------------------------------------------------------------
// Manager

TKex9GlobalRenderStateManager::TKex9GlobalRenderStateManager() {
    Gex9Base->OnDeviceCreated.Subscribe(ZK_METHOD(this, TKex9GlobalRenderStateManager, DeviceCreated));
    Gex9Base->OnDeviceDestroyed.Subscribe(ZK_METHOD(this, TKex9GlobalRenderStateManager, DeviceDestroyed));
}

TKex9GlobalRenderStateManager::~TKex9GlobalRenderStateManager() {
    if (Gex9Base) {
        Gex9Base->OnDeviceCreated.Unsubscribe(ZK_METHOD(this, TKex9GlobalRenderStateManager, DeviceCreated));
        Gex9Base->OnDeviceDestroyed.Unsubscribe(ZK_METHOD(this, TKex9GlobalRenderStateManager, DeviceDestroyed));
    }
    while (!Blocks.empty()) Blocks.pop_back();
    Devices.Clear();
}

void TKex9GlobalRenderStateManager::DeviceCreated(void* Sender, const TKVariant&) {
    auto* device = static_cast<TKex9Device*>(Sender);
    if (!Devices.AddDevice(device)) return;
    Blocks.push_back(std::make_unique<TKex9GlobalRenderStatesBlock>(
        device, ZK_METHOD(this, TKex9GlobalRenderStateManager, FireRecord)));
    Blocks.back()->Record();
}

void TKex9GlobalRenderStateManager::DeviceDestroyed(void* Sender, const TKVariant&) {
    const std::int32_t index = Devices.Remove(static_cast<TKex9Device*>(Sender));
    if (index < 0 || static_cast<std::size_t>(index) >= Blocks.size()) return;
    Blocks.erase(Blocks.begin() + index);
}

void TKex9GlobalRenderStateManager::RecordAll() {
    for (auto& block : Blocks) block->Record();
}

// ---------------------------------------------------------------------------
// Node

void TKex9GlobalRenderStatesNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "sets global default render states.");
}

TKex9GlobalRenderStatesNode::TKex9GlobalRenderStatesNode(const TKNodeClass& AClass, TKNode* ParentPatch,
                                                         std::int32_t NodeId)
    : TKNode(AClass, ParentPatch, NodeId) {
    RenderStatePin = TKNodePin::New(this, "Render State", TKPinMethod(),
                                    ZK_METHOD(this, TKex9GlobalRenderStatesNode, RenderStateConnected),
                                    ZK_METHOD(this, TKex9GlobalRenderStatesNode, RenderStateDisconnected), cmpdInput,
                                    GRenderStateInSubType, cmpsmNode);
    SamplerStatePin = TKNodePin::New(this, "Sampler State", TKPinMethod(),
                                     ZK_METHOD(this, TKex9GlobalRenderStatesNode, SamplerStateConnected),
                                     ZK_METHOD(this, TKex9GlobalRenderStatesNode, SamplerStateDisconnected),
                                     cmpdInput, GSamplerStateInSubType, cmpsmNode);
    EnabledPin = TKValuePin::New(this, "Enabled", TKPinMethod(), cmpdInput, GValueBooleanTrue, cmpsmSingle);
    SetPrepareGraphHandler(ZK_METHOD(this, TKex9GlobalRenderStatesNode, Frame));
}

void TKex9GlobalRenderStatesNode::Destroy() {
    SetActive(false);
    FollowChain(nullptr, FRenderChain);
    FollowChain(nullptr, FSamplerChain);
    RenderState = nullptr;
    SamplerState = nullptr;
    TKNode::Destroy();
}

void TKex9GlobalRenderStatesNode::FollowChain(TKNodePin* Pin, IKex9State*& Chain) {
    const KMethod changed = ZK_METHOD(this, TKex9GlobalRenderStatesNode, StatesChanged);
    if (Chain) Chain->RegisterChangeHandler(false, changed);
    void* obj = nullptr;
    Chain = Pin && Pin->Supports(&IID_IKex9State, obj) ? static_cast<IKex9State*>(obj) : nullptr;
    if (Chain) Chain->RegisterChangeHandler(true, changed);
}

void TKex9GlobalRenderStatesNode::RenderStateConnected(void*, const TKVariant&) {
    void* obj = nullptr;
    RenderState = RenderStatePin->Supports(&IID_IKex9RenderState, obj) ? static_cast<IKex9RenderState*>(obj) : nullptr;
    FollowChain(RenderStatePin, FRenderChain);
    StatesChanged(this, TKVariant());
}

void TKex9GlobalRenderStatesNode::RenderStateDisconnected(void*, const TKVariant&) {
    FollowChain(nullptr, FRenderChain);
    RenderState = nullptr;
    StatesChanged(this, TKVariant());
}

void TKex9GlobalRenderStatesNode::SamplerStateConnected(void*, const TKVariant&) {
    void* obj = nullptr;
    SamplerState =
        SamplerStatePin->Supports(&IID_IKex9SamplerState, obj) ? static_cast<IKex9SamplerState*>(obj) : nullptr;
    FollowChain(SamplerStatePin, FSamplerChain);
    StatesChanged(this, TKVariant());
}

void TKex9GlobalRenderStatesNode::SamplerStateDisconnected(void*, const TKVariant&) {
    FollowChain(nullptr, FSamplerChain);
    SamplerState = nullptr;
    StatesChanged(this, TKVariant());
}

void TKex9GlobalRenderStatesNode::StatesChanged(void*, const TKVariant&) {
    if (GGlobalRenderStateManager) GGlobalRenderStateManager->RecordAll();
}

void TKex9GlobalRenderStatesNode::Frame(void*, const TKVariant&) {
    UpdateAllInputs();
    const bool enabled = EnabledPin->SliceCount > 0 && EnabledPin->GetBoolean(0);
    SetActive((RenderState || SamplerState) && enabled);
    if (Active && GGlobalRenderStateManager) GGlobalRenderStateManager->RecordAll();
}

void TKex9GlobalRenderStatesNode::SetActive(bool Value) {
    if (Value == Active) return;
    Active = Value;
    if (!GGlobalRenderStateManager) return;
    const KMethod apply = ZK_METHOD(this, TKex9GlobalRenderStatesNode, ApplyGlobalStates);
    if (Active)
        GGlobalRenderStateManager->OnRecord.Subscribe(apply);
    else
        GGlobalRenderStateManager->OnRecord.Unsubscribe(apply);
    GGlobalRenderStateManager->RecordAll();
}

void TKex9GlobalRenderStatesNode::ApplyGlobalStates(void* Sender, const TKVariant&) {
    auto* block = static_cast<TKex9StatesCollection*>(Sender);
    // A chain linked to an empty spread of states leaves the node without
    // slices: it applies none.
    std::int32_t slice = 0;
    if (RenderState && UpstreamSliceAt(RenderStatePin, 0, slice))
        RenderState->ApplyRenderStates(block, slice);
    if (SamplerState && UpstreamSliceAt(SamplerStatePin, 0, slice)) {
        for (ex9::DWORD sampler = 0; sampler < KSamplerCount; ++sampler)
            SamplerState->ApplySamplerStates(block, slice, sampler);
    }
}

}  // namespace zarn
