// GDITexture (EX9.Texture): the picture of a GDI-drawing renderer (GDI, text console,
// Flash, HTML: whatever offers IKNGDITextureNode on its "GDI Out") as a texture. The
// renderer draws straight into the texture; the node sizes the texture (the renderer's
// backbuffer unless "Width" and "Height" say otherwise), lets the renderer pick a format
// it can draw into, and asks for a new picture every frame while the renderer is enabled.
// Unlinked, the texture turns white.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nodes/ex9/Textures.h"
#include "nodes/ex9/texture/TextureNodeBases.h"
#include "nodes/gdi/GDIRenderer.h"

namespace zarn {

class TKRendererNode;

class TKex9GDITextureSettings : public TKex9DynamicTextureSettings {
public:
    std::unique_ptr<TKex9ResourceSettings> Clone() const override {
        return std::make_unique<TKex9GDITextureSettings>(*this);
    }
};

// Starts white whenever it is made.
class TKex9GDIDeviceTexture : public TKex9DynamicDeviceTexture {
public:
    using TKex9DynamicDeviceTexture::TKex9DynamicDeviceTexture;
    bool CreateObject() override;
};

class TKex9GDITexture : public TKex9DynamicTexture {
public:
    TKex9GDITexture();
    std::unique_ptr<TKex9DeviceResource> NewDeviceResource(TKex9Device* Device) override;
};

class TKex9GDITextureNode : public TKex9TextureSourceNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "GDITexture"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Texture"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);

    TKex9GDITextureNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    // Type, format, Repair and mip levels, then the size (below 1: the renderer's
    // backbuffer) and, with Repair, the renderer's say on the format.
    void FillSettings(std::int32_t Slice, TKex9TextureSettings& Settings) override;
    using TKex9TextureSourceNodeBase::FillSettings;

    TKValuePin* WidthPin;
    TKValuePin* HeightPin;
    TKNodePin* SourcePin;
    TKex9TexturePin* TextureOut;
    IKNGDITextureNode* GDISource = nullptr;
    TKRendererNode* SourceNode = nullptr;

private:
    void SourceConnected(void* Sender, const TKVariant& Value);
    void SourceDisconnected(void* Sender, const TKVariant& Value);
    void EvaluateTextureOut(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);
};

}  // namespace zarn
