#include "nodes/ex9/StatesCollection.h"

#include <algorithm>

#include "nodes/ex9/Ex9Device.h"

namespace zarn {

using namespace ex9;

TKex9StatesCollection::TKex9StatesCollection(const KMethod& RecordHandler) : OnRecord(RecordHandler) {}

TKex9StatesCollection::~TKex9StatesCollection() = default;

void TKex9StatesCollection::Clear() {
    RenderStates.clear();
    StageStates.clear();
    SamplerStates.clear();
    Textures.clear();
    Transforms.clear();
}

void TKex9StatesCollection::SetDevice(TKex9Device* ADevice) {
    Device = ADevice;
    if (Device) FRecording = false;
}

TKex9DeviceStatesManager* TKex9StatesCollection::Cache() const {
    return Device ? Device->StatesManager.get() : nullptr;
}

const D3DCAPS9* TKex9StatesCollection::Caps() const {
    const TKex9DeviceStatesManager* cache = Cache();
    return cache ? cache->Caps : nullptr;
}

void TKex9StatesCollection::Record() {
    Clear();
    InstallRecorders();
    try {
        if (OnRecord.Assigned()) OnRecord.Code(OnRecord.Data, this, TKVariant());
    } catch (...) {
        RestoreSetters();
        throw;
    }
    RestoreSetters();
    NeedsRecord = false;
}

void TKex9StatesCollection::CaptureValues() {
    TKex9DeviceStatesManager* cache = Cache();
    if (!cache) return;
    for (TKRenderStateEntry& e : RenderStates) cache->GetRenderState(e.State, e.Value);
    for (TKStageStateEntry& e : StageStates) cache->GetTextureStageState(e.Stage, e.Type, e.Value);
    for (TKSamplerStateEntry& e : SamplerStates) cache->GetSamplerState(e.Sampler, e.Type, e.Value);
    for (TKTextureEntry& e : Textures) cache->GetTexture(e.Stage, e.Texture);
    for (TKTransformEntry& e : Transforms) cache->GetTransform(e.State, e.Matrix);
}

void TKex9StatesCollection::Apply() {
    TKex9DeviceStatesManager* cache = Cache();
    if (!cache) return;
    for (const TKRenderStateEntry& e : RenderStates) cache->SetRenderState(e.State, e.Value);
    for (const TKStageStateEntry& e : StageStates) cache->SetTextureStageState(e.Stage, e.Type, e.Value);
    for (const TKSamplerStateEntry& e : SamplerStates) cache->SetSamplerState(e.Sampler, e.Type, e.Value);
    for (const TKTextureEntry& e : Textures) cache->SetTexture(e.Stage, e.Texture.Get());
    for (const TKTransformEntry& e : Transforms) cache->SetTransform(e.State, &e.Matrix);
}

// ---------------------------------------------------------------------------
// Setters

HRESULT TKex9StatesCollection::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) {
    if (FRecording) {
        RecordRenderState(State);
        return S_OK;
    }
    TKex9DeviceStatesManager* cache = Cache();
    return cache ? cache->SetRenderState(State, Value) : S_OK;
}

HRESULT TKex9StatesCollection::SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) {
    if (FRecording) {
        RecordStageState(Stage, Type);
        return S_OK;
    }
    TKex9DeviceStatesManager* cache = Cache();
    return cache ? cache->SetTextureStageState(Stage, Type, Value) : S_OK;
}

HRESULT TKex9StatesCollection::SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) {
    if (FRecording) {
        RecordSamplerState(Sampler, Type);
        return S_OK;
    }
    TKex9DeviceStatesManager* cache = Cache();
    return cache ? cache->SetSamplerState(Sampler, Type, Value) : S_OK;
}

HRESULT TKex9StatesCollection::SetTexture(DWORD Stage, IDirect3DBaseTexture9* Texture) {
    if (FRecording) {
        RecordTexture(Stage);
        return S_OK;
    }
    TKex9DeviceStatesManager* cache = Cache();
    return cache ? cache->SetTexture(Stage, Texture) : S_OK;
}

HRESULT TKex9StatesCollection::SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* Matrix) {
    if (FRecording) {
        RecordTransform(State);
        return S_OK;
    }
    TKex9DeviceStatesManager* cache = Cache();
    return cache ? cache->SetTransform(State, Matrix) : S_OK;
}

// ---------------------------------------------------------------------------
// Recording setters: the first time a state is met it becomes an entry; a block
// also keeps the value the cache holds now.

void TKex9StatesCollection::RecordRenderState(D3DRENDERSTATETYPE State) {
    if (std::any_of(RenderStates.begin(), RenderStates.end(),
                    [&](const TKRenderStateEntry& e) { return e.State == State; }))
        return;
    TKRenderStateEntry& e = RenderStates.emplace_back(TKRenderStateEntry{State, 0});
    if (TKex9DeviceStatesManager* cache = WithoutValues ? nullptr : Cache()) cache->GetRenderState(State, e.Value);
}

void TKex9StatesCollection::RecordStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type) {
    if (std::any_of(StageStates.begin(), StageStates.end(),
                    [&](const TKStageStateEntry& e) { return e.Stage == Stage && e.Type == Type; }))
        return;
    TKStageStateEntry& e = StageStates.emplace_back(TKStageStateEntry{Stage, Type, 0});
    if (TKex9DeviceStatesManager* cache = WithoutValues ? nullptr : Cache())
        cache->GetTextureStageState(Stage, Type, e.Value);
}

void TKex9StatesCollection::RecordSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type) {
    if (std::any_of(SamplerStates.begin(), SamplerStates.end(),
                    [&](const TKSamplerStateEntry& e) { return e.Sampler == Sampler && e.Type == Type; }))
        return;
    TKSamplerStateEntry& e = SamplerStates.emplace_back(TKSamplerStateEntry{Sampler, Type, 0});
    if (TKex9DeviceStatesManager* cache = WithoutValues ? nullptr : Cache())
        cache->GetSamplerState(Sampler, Type, e.Value);
}

void TKex9StatesCollection::RecordTexture(DWORD Stage) {
    if (std::any_of(Textures.begin(), Textures.end(), [&](const TKTextureEntry& e) { return e.Stage == Stage; }))
        return;
    TKTextureEntry& e = Textures.emplace_back(TKTextureEntry{Stage, nullptr});
    if (TKex9DeviceStatesManager* cache = WithoutValues ? nullptr : Cache()) cache->GetTexture(Stage, e.Texture);
}

void TKex9StatesCollection::RecordTransform(D3DTRANSFORMSTATETYPE State) {
    if (std::any_of(Transforms.begin(), Transforms.end(),
                    [&](const TKTransformEntry& e) { return e.State == State; }))
        return;
    TKTransformEntry& e = Transforms.emplace_back(TKTransformEntry{State, D3DMATRIX{}});
    if (TKex9DeviceStatesManager* cache = WithoutValues ? nullptr : Cache()) cache->GetTransform(State, e.Matrix);
}

// ---------------------------------------------------------------------------
// Blocks and masks

TKex9StatesBlock::TKex9StatesBlock(TKex9Device* ADevice, const KMethod& RecordHandler)
    : TKex9StatesCollection(RecordHandler) {
    WithoutValues = false;
    SetDevice(ADevice);
    if (Device) Device->OnResetDevice.SubscribeAt(-1.0, ZK_METHOD(this, TKex9StatesBlock, DeviceReset));
}

TKex9StatesBlock::~TKex9StatesBlock() {
    if (Device) Device->OnResetDevice.Unsubscribe(ZK_METHOD(this, TKex9StatesBlock, DeviceReset));
}

void TKex9StatesBlock::DeviceReset(void*, const TKVariant&) { Record(); }

TKex9StatesMask::TKex9StatesMask(const KMethod& RecordHandler) : TKex9StatesCollection(RecordHandler) {
    WithoutValues = true;
}

}  // namespace zarn
