// DX9Texture (EX9.Texture): draws the layers of the renderer linked to "Source" into
// textures instead of its window. The renderer's own layer update and rendering run on
// the texture's device inside a nested scene, with the texture as render target and a
// depth buffer of the texture's size that copies the renderer's depth settings. Several
// slices are several render targets of one pass, all the size of slice 0.
//
// The textures render once per device after each reset of the node's "rendered" state:
// every frame while the renderer is enabled, once after each settings change while it
// is disabled. Each device a consumer asks on gets its own rendering.
//
// The depth buffer resource (TKex9DepthBuffer) is a depth-stencil surface per device in
// the default pool; a disabled one has no surface.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "nodes/ex9/texture/TextureNodeBases.h"

namespace zarn {

class TKex9RendererNode;

class TKex9RenderTextureSettings : public TKex9DynamicTextureSettings {
public:
    TKex9RenderTextureSettings() {
        Usage = ex9::D3DUSAGE_RENDERTARGET;
        Pool = 0;
    }
    std::unique_ptr<TKex9ResourceSettings> Clone() const override {
        return std::make_unique<TKex9RenderTextureSettings>(*this);
    }
};

class TKex9RenderDeviceTexture : public TKex9DynamicDeviceTexture {
public:
    using TKex9DynamicDeviceTexture::TKex9DynamicDeviceTexture;
    // A render-target texture cleared to white.
    bool CreateObject() override;
};

class TKex9RenderTexture : public TKex9DynamicTexture {
public:
    explicit TKex9RenderTexture(bool AAutoApply, const TKex9TextureSettings* Settings = nullptr);
    std::unique_ptr<TKex9DeviceResource> NewDeviceResource(TKex9Device* Device) override;
    std::unique_ptr<TKex9Resource> NewOfSameKind() const override;
};

class TKex9DepthBufferSettings : public TKex9ResourceSettings {
public:
    std::unique_ptr<TKex9ResourceSettings> Clone() const override {
        return std::make_unique<TKex9DepthBufferSettings>(*this);
    }
    void Assign(const TKex9ResourceSettings& Source) override;
    // Disabled buffers are all equal; enabled ones compare every field.
    bool Equals(const TKex9ResourceSettings& Other) const override;

    std::int32_t Width = 0;
    std::int32_t Height = 0;
    std::int32_t Format = 22;  // X8R8G8B8 until a depth format is given
    bool Enabled = false;
    std::int32_t MultisampleQuality = 0;
    std::int32_t MultiSampleType = 0;
};

class TKex9DeviceDepthBuffer : public TKex9DeviceResource {
public:
    using TKex9DeviceResource::TKex9DeviceResource;
    ~TKex9DeviceDepthBuffer() override { ReleaseObject(); }
    bool CreateObject() override;
    void ReleaseObject() override { Surface.Reset(); }

    ex9::ComPtr<ex9::IDirect3DSurface9> Surface;
};

class TKex9DepthBuffer : public TKex9Resource {
public:
    explicit TKex9DepthBuffer(bool AAutoApply);
    std::unique_ptr<TKex9DeviceResource> NewDeviceResource(TKex9Device* Device) override;
    std::unique_ptr<TKex9Resource> NewOfSameKind() const override;
    // Null without a surface on Device.
    ex9::IDirect3DSurface9* GetSurface(TKex9Device* Device) const;
};

class TKex9RenderTextureNode : public TKex9TextureSourceNodeBase, public IKex9Texture {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "DX9Texture"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Texture"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9RenderTextureNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    bool Supports(TKInterfaceId Id, void*& Obj) override;

    // IKex9Texture
    void AddDevice(TKex9Device* Device) override;
    void RemoveDevice(TKex9Device* Device) override;
    // Renders into the textures on Device once after each reset of the rendered state.
    void UpdateForDevice(TKex9Device* Device) override;
    ex9::ComPtr<ex9::IDirect3DBaseTexture9> GetTexture(std::int32_t Slice, TKex9Device* Device) override;
    TKex9Texture* GetTextureResource(std::int32_t Slice) override;

    // Width and height from "Width" and "Height", or the renderer's back buffer size.
    void FillSettings(std::int32_t Slice, TKex9TextureSettings& Settings) override;
    using TKex9TextureSourceNodeBase::FillSettings;
    void FillDepthSettings(TKex9DepthBufferSettings& Settings);
    void EvaluateTextureOut(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);

    std::unique_ptr<TKex9DepthBuffer> DepthBuffer;
    TKex9RendererNode* Source = nullptr;
    TKex9DeviceList Devices;

    TKValuePin* WidthPin;
    TKValuePin* HeightPin;
    TKNodePin* SourcePin;
    TKex9TexturePin* TextureOutPin;

private:
    void SourceConnected(void* Sender, const TKVariant& Value);
    void SourceDisconnected(void* Sender, const TKVariant& Value);
    void Render(TKex9Device* Device);
    std::int32_t SizeOf(TKValuePin* Pin, std::int32_t Slice, bool Width) const;
    // The devices rendered on since the rendered state was last reset.
    std::set<TKex9Device*> FRendered;
};

}  // namespace zarn
