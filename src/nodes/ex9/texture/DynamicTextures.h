// DynamicTexture (EX9.Texture Value / Color / String): textures whose content comes from
// pins. Value paints texel k with (Red[k], Green[k], Blue[k], Alpha[k]), Color with
// Color[k], each pin read at k modulo its slice count, k counting every texel of every
// level in fill order; String decodes an image file held in a string with the decoders
// and limits FileTexture uses.
//
// Value and Color textures live in the managed pool and are filled on the device of the
// consumer that asks, once per change: Value when "Apply" is on, Color when "Color"
// changed. A new size or format makes a new texture. A String texture is made again
// from its bytes whenever its settings or its bytes change; empty bytes give no
// texture, and are reported only when they were delivered so (see ReportEmpty)
// or "Repair" is off.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nodes/ex9/texture/FileTexture.h"
#include "nodes/ex9/texture/TextureNodeBases.h"

namespace zarn {

class TKStringPin;

class TKex9ValueTextureNode : public TKex9DynamicTextureNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "DynamicTexture"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Texture"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9ValueTextureNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    void EvaluateTextureOut(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKValuePin* RedPin;
    TKValuePin* GreenPin;
    TKValuePin* BluePin;
    TKValuePin* AlphaPin;
    TKValuePin* ApplyPin;
    TKex9TexturePin* TextureOutPin;
};

class TKex9ColorTextureNode : public TKex9DynamicTextureNodeBase {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "DynamicTexture"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Texture"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9ColorTextureNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    void EvaluateTextureOut(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKColorPin* ColorPin;
    TKex9TexturePin* TextureOutPin;
};

class TKex9StringTextureSettings : public TKex9FileBasedTextureSettings {
public:
    std::unique_ptr<TKex9ResourceSettings> Clone() const override {
        return std::make_unique<TKex9StringTextureSettings>(*this);
    }
    void Assign(const TKex9ResourceSettings& Source) override;
    bool Equals(const TKex9ResourceSettings& Other) const override;

    std::string Data;  // the bytes of an image file
    // Whether empty Data is reported: it was delivered empty (the pin changed
    // to empty after the node's first evaluation). Empty Data before that (an
    // unlinked pin, a Reader that has not read yet) gives no texture quietly.
    // Not part of the comparison.
    bool ReportEmpty = false;
};

class TKex9StringDeviceTexture : public TKex9FileBasedDeviceTexture {
public:
    using TKex9FileBasedDeviceTexture::TKex9FileBasedDeviceTexture;
    void ValidateSettings(TKex9ResourceSettings& Settings, bool Adapt) override;
    bool CreateObject() override;
    bool NothingToReport() const override;
};

class TKex9StringTexture : public TKex9Texture {
public:
    explicit TKex9StringTexture(bool AAutoApply, const TKex9TextureSettings* Settings = nullptr);
    std::unique_ptr<TKex9DeviceResource> NewDeviceResource(TKex9Device* Device) override;
    std::unique_ptr<TKex9Resource> NewOfSameKind() const override;
};

class TKex9StringTextureNode : public TKex9FileBasedTextureNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "DynamicTexture"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Texture"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);
    TKex9StringTextureNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    void EvaluateTextureOut(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);

    TKStringPin* DataPin;
    TKex9TexturePin* TextureOutPin;

private:
    bool FEvaluated = false;  // the first evaluation is over
};

}  // namespace zarn
