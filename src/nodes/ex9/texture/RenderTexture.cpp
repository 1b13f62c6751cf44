#include "nodes/ex9/texture/RenderTexture.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/Ex9Layers.h"
#include "nodes/ex9/Ex9Renderer.h"
#include "platform/gfx/ex9x/D3DX9Tex.h"

namespace zarn {

using namespace ex9;

// ---------------------------------------------------------------------------
// Render-target textures

bool TKex9RenderDeviceTexture::CreateObject() {
    Filled = false;
    const TKex9TextureSettings& s = Settings();
    if (!D3DDevice) return false;
    const HRESULT hr = D3DXCreateTexture(D3DDevice.Get(), UINT(s.Width), UINT(s.Height), UINT(s.MipLevels), s.Usage,
                                         D3DFORMAT(s.Format), D3DPOOL(s.Pool), Texture.ReleaseAndGetAddressOf());
    if (FAILED(hr)) return false;
    ClearWhite();
    BaseTexture = ComPtr<IDirect3DBaseTexture9>(Texture.Get());
    return hr == D3D_OK;
}

TKex9RenderTexture::TKex9RenderTexture(bool AAutoApply, const TKex9TextureSettings* Settings)
    : TKex9DynamicTexture(AAutoApply, Settings) {
    if (!Settings) {
        const TKex9RenderTextureSettings defaults;
        CurrentSettings = defaults.Clone();
        NewSettings = defaults.Clone();
    }
    SetName("a render texture");
}

std::unique_ptr<TKex9DeviceResource> TKex9RenderTexture::NewDeviceResource(TKex9Device* Device) {
    return std::make_unique<TKex9RenderDeviceTexture>(this, false, Priority, Device, CurrentSettings.get());
}

std::unique_ptr<TKex9Resource> TKex9RenderTexture::NewOfSameKind() const {
    return std::make_unique<TKex9RenderTexture>(AutoApply,
                                                static_cast<const TKex9TextureSettings*>(CurrentSettings.get()));
}

// ---------------------------------------------------------------------------
// Depth buffers

void TKex9DepthBufferSettings::Assign(const TKex9ResourceSettings& Source) {
    TKex9ResourceSettings::Assign(Source);
    if (const auto* s = dynamic_cast<const TKex9DepthBufferSettings*>(&Source)) {
        Width = s->Width;
        Height = s->Height;
        Format = s->Format;
        Enabled = s->Enabled;
        MultisampleQuality = s->MultisampleQuality;
        MultiSampleType = s->MultiSampleType;
    }
}

bool TKex9DepthBufferSettings::Equals(const TKex9ResourceSettings& Other) const {
    const auto* o = dynamic_cast<const TKex9DepthBufferSettings*>(&Other);
    if (!o || !TKex9ResourceSettings::Equals(Other) || Enabled != o->Enabled) return false;
    return !Enabled || (Width == o->Width && Height == o->Height && Format == o->Format &&
                        MultisampleQuality == o->MultisampleQuality && MultiSampleType == o->MultiSampleType);
}

bool TKex9DeviceDepthBuffer::CreateObject() {
    const auto& s = static_cast<const TKex9DepthBufferSettings&>(*ActiveSettings);
    Surface.Reset();
    if (!s.Enabled) return true;
    if (!D3DDevice) return false;
    return SUCCEEDED(D3DDevice->CreateDepthStencilSurface(UINT(s.Width), UINT(s.Height), D3DFORMAT(s.Format),
                                                          D3DMULTISAMPLE_TYPE(s.MultiSampleType),
                                                          DWORD(s.MultisampleQuality), 0,
                                                          Surface.ReleaseAndGetAddressOf(), nullptr));
}

TKex9DepthBuffer::TKex9DepthBuffer(bool AAutoApply) : TKex9Resource(AAutoApply) {
    const TKex9DepthBufferSettings defaults;
    CurrentSettings = defaults.Clone();
    NewSettings = defaults.Clone();
    SetName("a depth buffer");
}

std::unique_ptr<TKex9DeviceResource> TKex9DepthBuffer::NewDeviceResource(TKex9Device* Device) {
    return std::make_unique<TKex9DeviceDepthBuffer>(this, false, Priority, Device, CurrentSettings.get());
}

std::unique_ptr<TKex9Resource> TKex9DepthBuffer::NewOfSameKind() const {
    return std::make_unique<TKex9DepthBuffer>(AutoApply);
}

IDirect3DSurface9* TKex9DepthBuffer::GetSurface(TKex9Device* Device) const {
    const auto* buffer = dynamic_cast<const TKex9DeviceDepthBuffer*>(GetDeviceResourceAt(Devices.IndexOf(Device)));
    return buffer && buffer->IsReady() ? buffer->Surface.Get() : nullptr;
}

// ---------------------------------------------------------------------------
// The node

void TKex9RenderTextureNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Allows to use an EX9 Renderer to render into a texture");
}

TKex9RenderTextureNode::TKex9RenderTextureNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9TextureSourceNodeBase(Class, ParentPatch, NodeId, false, cmpsmNode),
      DepthBuffer(std::make_unique<TKex9DepthBuffer>(true)) {
    WidthPin = Setting(TKValuePin::New(this, "Width", TKPinMethod(), cmpdInput, GValueTextureSizeAuto, cmpsmSingle));
    HeightPin = Setting(TKValuePin::New(this, "Height", TKPinMethod(), cmpdInput, GValueTextureSizeAuto, cmpsmSingle));
    SourcePin = TKNodePin::New(this, "Source", TKPinMethod(), ZK_METHOD(this, TKex9RenderTextureNode, SourceConnected),
                               ZK_METHOD(this, TKex9RenderTextureNode, SourceDisconnected), cmpdInput,
                               GEx9RendererInSubType, cmpsmSingle);
    TextureOutPin = TKex9TexturePin::New(
        this, "Texture Out", ZK_PIN_METHOD(this, TKex9RenderTextureNode, EvaluateTextureOut), cmpdOutput,
        GTextureOutSubType, [] { return std::unique_ptr<TKex9Texture>(std::make_unique<TKex9RenderTexture>(false)); });
}

void TKex9RenderTextureNode::Destroy() {
    if (Source)
        for (std::int32_t i = 0; i < Devices.Count(); ++i) Source->RemoveDevice(Devices.GetDevice(i));
    Source = nullptr;
    if (DepthBuffer) DepthBuffer->RemoveAllDevices();
    TKex9TextureSourceNodeBase::Destroy();
    DepthBuffer.reset();
}

bool TKex9RenderTextureNode::Supports(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKex9Texture) {
        Obj = static_cast<IKex9Texture*>(this);
        return true;
    }
    return TKex9TextureSourceNodeBase::Supports(Id, Obj);
}

void TKex9RenderTextureNode::SourceConnected(void*, const TKVariant&) {
    TKPin* output = SourcePin->GetConnectionCount() > 0 ? SourcePin->GetConnection(0) : nullptr;
    Source = output ? dynamic_cast<TKex9RendererNode*>(output->GetOwner()) : nullptr;
    if (Source)
        for (std::int32_t i = 0; i < Devices.Count(); ++i) Source->AddDevice(Devices.GetDevice(i));
}

void TKex9RenderTextureNode::SourceDisconnected(void*, const TKVariant&) {
    if (Source)
        for (std::int32_t i = 0; i < Devices.Count(); ++i) Source->RemoveDevice(Devices.GetDevice(i));
    Source = nullptr;
}

void TKex9RenderTextureNode::AddDevice(TKex9Device* Device) {
    if (!Devices.AddDevice(Device)) return;
    TextureOutPin->List.AddDevice(Device);
    DepthBuffer->AddDevice(Device);
    if (Source) Source->AddDevice(Device);
}

void TKex9RenderTextureNode::RemoveDevice(TKex9Device* Device) {
    if (Devices.Remove(Device) < 0) return;
    TextureOutPin->List.RemoveDevice(Device);
    DepthBuffer->RemoveDevice(Device);
    if (Source) Source->RemoveDevice(Device);
    FRendered.erase(Device);
}

ComPtr<IDirect3DBaseTexture9> TKex9RenderTextureNode::GetTexture(std::int32_t Slice, TKex9Device* Device) {
    if (Slice < 0 || Slice >= TextureOutPin->List.Count()) return nullptr;
    return TextureOutPin->List.GetD3DTexture(Slice, Device);
}

TKex9Texture* TKex9RenderTextureNode::GetTextureResource(std::int32_t Slice) {
    return Slice >= 0 && Slice < TextureOutPin->List.Count() ? TextureOutPin->List.GetTexture(Slice) : nullptr;
}

std::int32_t TKex9RenderTextureNode::SizeOf(TKValuePin* Pin, std::int32_t Slice, bool Width) const {
    const std::int32_t size = Pin->GetInteger(Slice);
    if (size > 0) return size;
    // The renderer's "Backbuffer Width" or "Height" by its size (a negative one
    // by its absolute value), else its window's. The value is cleaned before it
    // becomes an integer: a NaN width became -2^31 here, and its absolute value
    // overflowed; NaN now counts as no size.
    const TKDiffValuePin* pin = Width ? Source->BackbufferWidthPin : Source->BackbufferHeightPin;
    const double value = pin && pin->SliceCount > 0 ? std::fabs(pin->GetValue(0)) : 0.0;
    const double whole = std::floor(value);
    const std::int32_t asked =
        std::isnan(value) ? 0 : static_cast<std::int32_t>(std::min(value - whole >= 0.5 ? whole + 1 : whole, 2147483647.0));
    if (asked != 0) return asked;
    return std::max(Width ? Source->GetBackbufferWidth() : Source->GetBackbufferHeight(), 0);
}

void TKex9RenderTextureNode::FillSettings(std::int32_t Slice, TKex9TextureSettings& Settings) {
    TKex9TextureSourceNodeBase::FillSettings(Slice, Settings);
    if (!Source) return;
    Settings.Width = SizeOf(WidthPin, Slice, true);
    Settings.Height = SizeOf(HeightPin, Slice, false);
}

void TKex9RenderTextureNode::FillDepthSettings(TKex9DepthBufferSettings& Settings) {
    if (!Source) {
        Settings.Enabled = false;
        Settings.Format = 22;
        Settings.MultiSampleType = Settings.MultisampleQuality = 0;
        return;
    }
    Settings.Width = SizeOf(WidthPin, 0, true);
    Settings.Height = SizeOf(HeightPin, 0, false);
    const TKex9SwapChain* chain = Source->SwapChain.get();
    const D3DPRESENT_PARAMETERS* p = chain ? &chain->WindowedParameters : nullptr;
    if (chain && !chain->IsAdditionalSwapChain() && chain->Device && chain->Device->AdoptedSwapChain == chain)
        p = chain->Device->PresentParameters;
    if (!p) return;
    Settings.Enabled = p->EnableAutoDepthStencil != 0;
    Settings.Format = std::int32_t(p->AutoDepthStencilFormat);
    Settings.MultiSampleType = std::int32_t(p->MultiSampleType);
    Settings.MultisampleQuality = std::int32_t(p->MultiSampleQuality);
}

void TKex9RenderTextureNode::EvaluateTextureOut(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    EvaluateSettingPins(0, std::max(SliceCount - 1, 0));
    for (TKPin* pin : {static_cast<TKPin*>(SourcePin), static_cast<TKPin*>(WidthPin), static_cast<TKPin*>(HeightPin)})
        pin->Update(true);
    if (Source) {
        const bool enabled = Source->EnabledPin && Source->EnabledPin->SliceCount > 0 && Source->EnabledPin->GetBoolean(0);
        if (auto* settings = dynamic_cast<TKex9DepthBufferSettings*>(DepthBuffer->NewSettings.get()))
            FillDepthSettings(*settings);
        if (DepthBuffer->CommitSettings() || enabled) FRendered.clear();
        for (std::int32_t i = 0; i < TextureOutPin->List.Count(); ++i) {
            TKex9Texture* texture = TextureOutPin->List.GetTexture(i);
            TKex9TextureSourceNodeBase::FillSettings(i, texture);
            if (texture->CommitSettings() || enabled) {
                FRendered.clear();
                TextureOutPin->MarkSliceChanged(i);
            }
        }
    }
    OutputsRangeUpdated(From, To);
}

void TKex9RenderTextureNode::UpdateForDevice(TKex9Device* Device) {
    // Once per device: a second device asking in the same frame gets its own picture.
    if (!Device || !FRendered.insert(Device).second || !Source) return;
    Render(Device);
}

void TKex9RenderTextureNode::Render(TKex9Device* Device) {
    Source->UpdateLayers(Device);
    const std::int32_t count = TextureOutPin->List.Count();
    if (count == 0 || !Device->Device) return;
    auto* first = TextureOutPin->List.GetTexture(0)->GetDeviceTexture(Device);
    if (!first || !first->IsReady() || !first->Texture) return;
    IDirect3DSurface9* depth = DepthBuffer->GetSurface(Device);
    IDirect3DDevice9* d = Device->Device.Get();
    // What the device drew into before: given back afterwards, so a renderer that asks
    // for this texture while it draws goes on drawing into its own target.
    ComPtr<IDirect3DSurface9> savedTarget, savedDepth;
    d->GetRenderTarget(0, savedTarget.ReleaseAndGetAddressOf());
    if (FAILED(d->GetDepthStencilSurface(savedDepth.ReleaseAndGetAddressOf()))) savedDepth.Reset();
    if (!Device->BeginScene()) return;
    std::vector<ComPtr<IDirect3DSurface9>> targets(static_cast<std::size_t>(count));
    if (SUCCEEDED(first->Texture->GetSurfaceLevel(0, targets[0].ReleaseAndGetAddressOf()))) {
        struct TKRenderTargetsRestore {
            TKex9Device* Device;
            std::int32_t Count;
            IDirect3DSurface9* Target;
            IDirect3DSurface9* Depth;
            ~TKRenderTargetsRestore() {
                Device->EndScene();
                for (std::int32_t i = 1; i < Count; ++i) Device->Device->SetRenderTarget(DWORD(i), nullptr);
                if (Target) Device->SetRenderTargetAndDepth(Target, false, Depth);
            }
        } restore{Device, count, savedTarget.Get(), savedDepth.Get()};
        Device->SetRenderTargetAndDepth(targets[0].Get(), false, depth);
        for (std::int32_t i = 1; i < count; ++i) {
            auto* texture = TextureOutPin->List.GetTexture(i)->GetDeviceTexture(Device);
            if (texture && texture->IsReady() && texture->Texture &&
                SUCCEEDED(texture->Texture->GetSurfaceLevel(0, targets[std::size_t(i)].ReleaseAndGetAddressOf())))
                d->SetRenderTarget(DWORD(i), targets[std::size_t(i)].Get());
        }
        Source->RenderLayers(Device, first->Settings().Width, false, depth, first->Settings().Height);
        return;
    }
    Device->EndScene();
}

}  // namespace zarn
