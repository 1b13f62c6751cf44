// What the texture nodes share. Source nodes turn pin values into the requested settings
// of a texture resource; sizeable, dynamic and file-based sources add size pins, a
// default pixel format and the image-loading filters. Sink nodes read a texture from an
// input on one device of their own; operator nodes take a texture in and hand one out,
// passing every device asked of them on to the node upstream.
//
// None of these classes is registered: the concrete texture nodes are.
//
// GUI thread only.
#pragma once

#include <cstdint>

#include "core/pins/ColorPin.h"
#include "core/pins/EnumPin.h"
#include "core/pins/NodePin.h"
#include "core/pins/ValuePin.h"
#include "nodes/ex9/DeviceLists.h"
#include "nodes/ex9/Textures.h"
#include "nodes/ex9/Textures.h"

namespace zarn {

class TKex9TextureSourceNodeBase : public TKNode {
public:
    // FromFile: the "Mip Map Count" enumeration that starts with "From File".
    // SettingMode: the slice mode of the setting pins (one texture per node unless a
    // subclass makes one per slice); subclasses give it to their texture output and
    // their own setting pins too.
    TKex9TextureSourceNodeBase(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                               bool FromFile = false, TKPinSliceMode SettingMode = cmpsmSingle);

    // The slice's pins into the texture's new settings.
    void FillSettings(std::int32_t Slice, TKex9Texture* Texture);
    virtual void FillSettings(std::int32_t Slice, TKex9TextureSettings& Settings);
    virtual void FillMipSettings(std::int32_t Slice, TKex9TextureSettings& Settings);
    virtual void EvaluateSettingPins(std::int32_t From, std::int32_t To);

    const TKPinSliceMode SliceModeOfSettings;
    TKEnumPin* TypePin;
    TKEnumPin* FormatPin;
    TKEnumPin* MipMapCountPin;
    TKDiffValuePin* RepairPin;

protected:
    // A setting pin: listed with entry visibility 1.
    template <typename TPin>
    TPin* Setting(TPin* Pin) {
        Pin->SetEntryVisibility(0, 1);
        return Pin;
    }
};

class TKex9SizeableTextureNode : public TKex9TextureSourceNodeBase {
public:
    // AutoSize: "Width", "Height" and "Depth" start at 0 (the image decides).
    TKex9SizeableTextureNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                             bool AutoSize = false, TKPinSliceMode SettingMode = cmpsmSingle);
    void FillSettings(std::int32_t Slice, TKex9TextureSettings& Settings) override;
    void EvaluateSettingPins(std::int32_t From, std::int32_t To) override;
    using TKex9TextureSourceNodeBase::FillSettings;

    TKValuePin* WidthPin;
    TKValuePin* HeightPin;
    TKValuePin* DepthPin;
};

class TKex9DynamicTextureNodeBase : public TKex9SizeableTextureNode {
public:
    using TKex9SizeableTextureNode::TKex9SizeableTextureNode;
    void FillSettings(std::int32_t Slice, TKex9TextureSettings& Settings) override;
    using TKex9TextureSourceNodeBase::FillSettings;
};

class TKex9FileBasedTextureNode : public TKex9SizeableTextureNode {
public:
    TKex9FileBasedTextureNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                              TKPinSliceMode SettingMode = cmpsmSingle);
    // Also the filters and the colour key (into file-based settings).
    void FillSettings(std::int32_t Slice, TKex9TextureSettings& Settings) override;
    // Mip levels from the "From File" enumeration; the usage is left alone.
    void FillMipSettings(std::int32_t Slice, TKex9TextureSettings& Settings) override;
    void EvaluateSettingPins(std::int32_t From, std::int32_t To) override;
    using TKex9TextureSourceNodeBase::FillSettings;

    TKEnumPin* FilterPin;
    TKValuePin* DitherPin;
    TKEnumPin* MipFilterPin;
    TKValuePin* MipDitherPin;
    TKColorPin* ColorKeyPin;
};

// Reads slice i of its texture input on its own device: Upstream->UpdateForDevice once
// per evaluation, then Upstream->GetTexture of the upstream slice TextureIn records.
class TKex9TextureSinkNodeBase : public TKex9ResourceSinkNodeBase {
public:
    using TKex9ResourceSinkNodeBase::TKex9ResourceSinkNodeBase;
    void Destroy() override;
    // The connect and disconnect handlers subclasses give TextureIn.
    void ConnectTexture(void* Sender, const TKVariant& Value);
    void DisconnectTexture(void* Sender, const TKVariant& Value);
    void AttachDevice() override;
    void DetachDevice() override;
    // "Texture": the node input subclasses make as TextureIn, with the handlers above.
    TKNodePin* NewTextureIn(TKPinSliceMode SliceMode);
    // The upstream's texture of the slice TextureIn records for Slice on the current
    // device (null without one).
    ex9::ComPtr<ex9::IDirect3DBaseTexture9> UpstreamTexture(std::int32_t Slice);

    bool Connected = false;
    IKex9Texture* Upstream = nullptr;
    TKNodePin* TextureIn = nullptr;
};

class TKex9TextureOperatorNodeBase : public TKex9ResourceOperatorNodeBase, public IKex9Texture {
public:
    using TKex9ResourceOperatorNodeBase::TKex9ResourceOperatorNodeBase;
    bool Supports(TKInterfaceId Id, void*& Obj) override;

    void AddDevice(TKex9Device* Device) override { TKex9ResourceOperatorNodeBase::AddDevice(Device); }
    void RemoveDevice(TKex9Device* Device) override { TKex9ResourceOperatorNodeBase::RemoveDevice(Device); }
    void UpdateForDevice(TKex9Device* Device) override;
    ex9::ComPtr<ex9::IDirect3DBaseTexture9> GetTexture(std::int32_t, TKex9Device*) override { return {}; }
    TKex9Texture* GetTextureResource(std::int32_t) override { return nullptr; }
    virtual void EvaluateTextureIn(std::int32_t From, std::int32_t To);
    // The connect and disconnect handlers subclasses give TextureIn.
    void ConnectTextureIn(void* Sender, const TKVariant& Value);
    void DisconnectTextureIn(void* Sender, const TKVariant& Value);

    TKNodePin* TextureIn = nullptr;
    TKNodePin* TextureOut = nullptr;
};

}  // namespace zarn
