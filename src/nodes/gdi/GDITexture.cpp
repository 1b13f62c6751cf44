#include "nodes/gdi/GDITexture.h"

#include <cmath>

#include "core/types/PredefinedValueTypes.h"
#include "nodes/rendering/RendererNode.h"

namespace zarn {

bool TKex9GDIDeviceTexture::CreateObject() {
    if (!TKex9DynamicDeviceTexture::CreateObject()) return false;
    ClearWhite();
    return true;
}

TKex9GDITexture::TKex9GDITexture() : TKex9DynamicTexture(false) {
    const TKex9GDITextureSettings defaults;
    CurrentSettings = defaults.Clone();
    NewSettings = defaults.Clone();
    SetName("GDITexture");
}

std::unique_ptr<TKex9DeviceResource> TKex9GDITexture::NewDeviceResource(TKex9Device* Device) {
    return std::make_unique<TKex9GDIDeviceTexture>(this, false, Priority, Device, CurrentSettings.get());
}

void TKex9GDITextureNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Allows to use the content of any drawn window as a texture in a DX window");
}

TKex9GDITextureNode::TKex9GDITextureNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9TextureSourceNodeBase(Class, ParentPatch, NodeId) {
    WidthPin = Setting(TKValuePin::New(this, "Width", TKPinMethod(), cmpdInput, GValueTextureSizeAuto,
                                       SliceModeOfSettings));
    HeightPin = Setting(TKValuePin::New(this, "Height", TKPinMethod(), cmpdInput, GValueTextureSizeAuto,
                                        SliceModeOfSettings));
    SourcePin = TKNodePin::New(this, "Source", TKPinMethod(), KMethod::Of<&TKex9GDITextureNode::SourceConnected>(this),
                               KMethod::Of<&TKex9GDITextureNode::SourceDisconnected>(this), cmpdInput, GGDIInSubType,
                               SliceModeOfSettings);
    TextureOut = TKex9TexturePin::New(
        this, "Texture Out", ZK_PIN_METHOD(this, TKex9GDITextureNode, EvaluateTextureOut), cmpdOutput,
        GTextureOutSubType, [] { return std::make_unique<TKex9GDITexture>(); },
        [](void* Data, TKex9Texture*, TKex9DynamicDeviceTexture* DeviceTexture, std::int32_t) {
            auto* node = static_cast<TKex9GDITextureNode*>(Data);
            if (node->GDISource) node->GDISource->RenderToTexture(DeviceTexture);
        },
        this);
}

void TKex9GDITextureNode::SourceConnected(void*, const TKVariant& Value) {
    auto* output = VariantObject<TKPin>(Value);
    void* obj = nullptr;
    GDISource = output && output->Supports(&IID_IKNGDITextureNode, obj) ? static_cast<IKNGDITextureNode*>(obj) : nullptr;
    SourceNode = output ? dynamic_cast<TKRendererNode*>(output->GetNode(0)) : nullptr;
}

void TKex9GDITextureNode::SourceDisconnected(void*, const TKVariant&) {
    GDISource = nullptr;
    SourceNode = nullptr;
    TextureOut->List.ClearWhite();
}

namespace {

// A size pin's slice when it is at least 1, else the renderer's (0 without one).
std::int32_t SizeOrBackbuffer(const TKValuePin* Pin, std::int32_t Slice, std::int32_t Backbuffer) {
    const double v = Pin->GetValue(Slice);
    if (v >= 1) return static_cast<std::int32_t>(std::min(v, 65536.0));
    return Backbuffer;
}

}  // namespace

void TKex9GDITextureNode::FillSettings(std::int32_t Slice, TKex9TextureSettings& Settings) {
    TKex9TextureSourceNodeBase::FillSettings(Slice, Settings);
    // "No Specific": the GDI texture's own format, unless the source has no
    // window: then nothing drawn is there to copy, and the layers are drawn into
    // the texture's device context, which only formats without alpha give (the
    // default texture once stayed white with "Failed to render to GDI-Texture").
    if (Settings.Format == 0)
        Settings.Format = SourceNode && !SourceNode->GetWindow() ? std::int32_t(ex9::D3DFMT_X8R8G8B8)
                                                                 : TKex9GDITextureSettings().Format;
    Settings.Width = SizeOrBackbuffer(WidthPin, Slice, SourceNode ? SourceNode->GetBackbufferWidth() : 0);
    Settings.Height = SizeOrBackbuffer(HeightPin, Slice, SourceNode ? SourceNode->GetBackbufferHeight() : 0);
    if (GDISource && Settings.Repair) {
        auto format = static_cast<ex9::D3DFORMAT>(Settings.Format);
        GDISource->CheckTextureFormat(format);
        Settings.Format = static_cast<std::int32_t>(format);
    }
}

void TKex9GDITextureNode::EvaluateTextureOut(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    EvaluateSettingPins(From, To);
    for (TKPin* pin : {static_cast<TKPin*>(SourcePin), static_cast<TKPin*>(WidthPin), static_cast<TKPin*>(HeightPin)})
        pin->CallUpdate(From, To, true);
    if (GDISource) {
        const bool enabled = SourceNode && SourceNode->EnabledPin && SourceNode->EnabledPin->GetValue(0) >= 0.5;
        for (std::int32_t s = From; s <= To; ++s) {
            auto* texture = static_cast<TKex9DynamicTexture*>(TextureOut->List.GetTexture(s));
            FillSettings(s, texture);
            if (texture->CommitSettings() || enabled) {
                texture->Invalidate();
                TextureOut->MarkSliceChanged(s);
            }
        }
    }
    TextureOut->CallRangeUpdated(From, To, false);
}

}  // namespace zarn
