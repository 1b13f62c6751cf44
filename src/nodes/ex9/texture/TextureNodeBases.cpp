#include "nodes/ex9/texture/TextureNodeBases.h"

#include <algorithm>
#include <cstdint>

#include "core/types/ColorSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/Ex9Utils.h"

namespace zarn {

namespace {

constexpr std::int32_t kRepairOrder = 100100;

// The entry object of an enumeration pin's slice (a number stored as the object).
std::int32_t EntryNumber(const TKEnumPin* Pin, std::int32_t Slice) {
    const auto* subType = static_cast<const TKEnumSubType*>(Pin->SubType);
    return std::int32_t(reinterpret_cast<std::intptr_t>(subType->GetEntryObject(Pin->GetValidOrd(Slice))));
}

}  // namespace

// ---------------------------------------------------------------------------
// Sources

TKex9TextureSourceNodeBase::TKex9TextureSourceNodeBase(const TKNodeClass& Class, TKNode* ParentPatch,
                                                       std::int32_t NodeId, bool FromFile, TKPinSliceMode SettingMode)
    : TKNode(Class, ParentPatch, NodeId), SliceModeOfSettings(SettingMode) {
    TypePin = Setting(TKEnumPin::New(this, "Type", TKPinMethod(), cmpdInput, GEnumTextureResourceType, SettingMode));
    FormatPin = Setting(TKEnumPin::New(this, "Format", TKPinMethod(), cmpdInput, GEnumTextureFormat, SettingMode));
    MipMapCountPin = Setting(TKEnumPin::New(this, "Mip Map Count", TKPinMethod(), cmpdInput,
                                            FromFile ? GEnumMipMapLevelsFromFile : GEnumMipMapLevels, SettingMode));
    RepairPin = Setting(
        TKDiffValuePin::New(this, "Repair", TKPinMethod(), cmpdInput, GValueBooleanTrue, SettingMode, kRepairOrder));
}

void TKex9TextureSourceNodeBase::FillSettings(std::int32_t Slice, TKex9Texture* Texture) {
    if (auto* settings = dynamic_cast<TKex9TextureSettings*>(Texture->NewSettings.get()))
        FillSettings(Slice, *settings);
}

void TKex9TextureSourceNodeBase::FillSettings(std::int32_t Slice, TKex9TextureSettings& Settings) {
    Settings.ResourceType = EntryNumber(TypePin, Slice);
    Settings.Format = EntryNumber(FormatPin, Slice);
    Settings.Repair = RepairPin->GetValue(Slice) >= 0.5;
    FillMipSettings(Slice, Settings);
}

void TKex9TextureSourceNodeBase::FillMipSettings(std::int32_t Slice, TKex9TextureSettings& Settings) {
    // "All" is entry 0 (a full chain); the entry for n is n.
    Settings.MipLevels = std::max(MipMapCountPin->GetValidOrd(Slice), 0);
    if (Settings.MipLevels == 0)
        Settings.Usage |= ex9::D3DUSAGE_AUTOGENMIPMAP;
    else
        Settings.Usage &= ~ex9::D3DUSAGE_AUTOGENMIPMAP;
}

void TKex9TextureSourceNodeBase::EvaluateSettingPins(std::int32_t From, std::int32_t To) {
    for (TKPin* pin : {static_cast<TKPin*>(TypePin), static_cast<TKPin*>(FormatPin), static_cast<TKPin*>(RepairPin),
                       static_cast<TKPin*>(MipMapCountPin)})
        pin->CallUpdate(From, To, true);
}

TKex9SizeableTextureNode::TKex9SizeableTextureNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                   std::int32_t NodeId, bool AutoSize, TKPinSliceMode SettingMode)
    : TKex9TextureSourceNodeBase(Class, ParentPatch, NodeId, AutoSize, SettingMode) {
    TKValueSubType* size = AutoSize ? GValueTextureSizeAuto : GValueTextureSize;
    WidthPin = TKValuePin::New(this, "Width", TKPinMethod(), cmpdInput, size, SettingMode);
    HeightPin = TKValuePin::New(this, "Height", TKPinMethod(), cmpdInput, size, SettingMode);
    DepthPin = TKValuePin::New(this, "Depth", TKPinMethod(), cmpdInput,
                               AutoSize ? GValueTextureDepthAuto : GValueTextureDepth, SettingMode);
    if (AutoSize)
        for (TKValuePin* pin : {WidthPin, HeightPin, DepthPin}) Setting(pin);
}

void TKex9SizeableTextureNode::FillSettings(std::int32_t Slice, TKex9TextureSettings& Settings) {
    TKex9TextureSourceNodeBase::FillSettings(Slice, Settings);
    Settings.Width = std::max(WidthPin->GetInteger(Slice), 0);
    Settings.Height = std::max(HeightPin->GetInteger(Slice), 0);
    Settings.Depth = std::max(DepthPin->GetInteger(Slice), 1);
    if (Settings.ResourceType == ex9::D3DRTYPE_VOLUMETEXTURE) Settings.Usage = 0;
}

void TKex9SizeableTextureNode::EvaluateSettingPins(std::int32_t From, std::int32_t To) {
    TKex9TextureSourceNodeBase::EvaluateSettingPins(From, To);
    for (TKValuePin* pin : {WidthPin, HeightPin, DepthPin}) pin->CallUpdate(From, To, true);
}

void TKex9DynamicTextureNodeBase::FillSettings(std::int32_t Slice, TKex9TextureSettings& Settings) {
    TKex9SizeableTextureNode::FillSettings(Slice, Settings);
    if (Settings.Format == 0) Settings.Format = ex9::D3DFMT_A8R8G8B8;
}

TKex9FileBasedTextureNode::TKex9FileBasedTextureNode(const TKNodeClass& Class, TKNode* ParentPatch,
                                                     std::int32_t NodeId, TKPinSliceMode SettingMode)
    : TKex9SizeableTextureNode(Class, ParentPatch, NodeId, true, SettingMode) {
    FilterPin = Setting(TKEnumPin::New(this, "Filter", TKPinMethod(), cmpdInput, GEnumTextureFilter, SettingMode));
    DitherPin = Setting(TKValuePin::New(this, "Dither", TKPinMethod(), cmpdInput, GValueBooleanTrue, SettingMode));
    MipFilterPin =
        Setting(TKEnumPin::New(this, "Mip Map Filter", TKPinMethod(), cmpdInput, GEnumTextureFilter, SettingMode));
    MipDitherPin =
        Setting(TKValuePin::New(this, "Mip Map Dither", TKPinMethod(), cmpdInput, GValueBooleanTrue, SettingMode));
    ColorKeyPin =
        Setting(TKColorPin::New(this, "Color Key", TKPinMethod(), cmpdInput, GColorTransparent, SettingMode));
}

void TKex9FileBasedTextureNode::FillSettings(std::int32_t Slice, TKex9TextureSettings& Settings) {
    TKex9SizeableTextureNode::FillSettings(Slice, Settings);
    auto* file = dynamic_cast<TKex9FileBasedTextureSettings*>(&Settings);
    if (!file) return;
    file->Filter = FilterIndexToD3DX(std::max(FilterPin->GetValidOrd(Slice), 0), DitherPin->GetBoolean(Slice));
    file->MipFilter =
        FilterIndexToD3DX(std::max(MipFilterPin->GetValidOrd(Slice), 0), MipDitherPin->GetBoolean(Slice));
    file->ColorKey = ColorKeyPin->GetARGB(Slice);
}

void TKex9FileBasedTextureNode::FillMipSettings(std::int32_t Slice, TKex9TextureSettings& Settings) {
    Settings.MipLevels = MipMapIndexToLevels(std::max(MipMapCountPin->GetValidOrd(Slice), 0));
}

void TKex9FileBasedTextureNode::EvaluateSettingPins(std::int32_t From, std::int32_t To) {
    TKex9SizeableTextureNode::EvaluateSettingPins(From, To);
    for (TKPin* pin : {static_cast<TKPin*>(FilterPin), static_cast<TKPin*>(DitherPin),
                       static_cast<TKPin*>(MipFilterPin), static_cast<TKPin*>(MipDitherPin),
                       static_cast<TKPin*>(ColorKeyPin)})
        pin->CallUpdate(From, To, true);
}

// ---------------------------------------------------------------------------
// Sinks

void TKex9TextureSinkNodeBase::Destroy() {
    TKex9ResourceSinkNodeBase::Destroy();
    Upstream = nullptr;
}

void TKex9TextureSinkNodeBase::ConnectTexture(void*, const TKVariant&) {
    Connected = true;
    void* obj = nullptr;
    Upstream = TextureIn && TextureIn->Supports(&IID_IKex9Texture, obj) ? static_cast<IKex9Texture*>(obj) : nullptr;
    SelectDevice();
}

void TKex9TextureSinkNodeBase::DisconnectTexture(void*, const TKVariant&) {
    ReleaseDevice();
    Connected = false;
    Upstream = nullptr;
}

TKNodePin* TKex9TextureSinkNodeBase::NewTextureIn(TKPinSliceMode SliceMode) {
    return TKNodePin::New(this, "Texture", TKPinMethod(), ZK_METHOD(this, TKex9TextureSinkNodeBase, ConnectTexture),
                          ZK_METHOD(this, TKex9TextureSinkNodeBase, DisconnectTexture), cmpdInput, GTextureInSubType,
                          SliceMode);
}

ex9::ComPtr<ex9::IDirect3DBaseTexture9> TKex9TextureSinkNodeBase::UpstreamTexture(std::int32_t Slice) {
    if (!Upstream || !CurrentDevice || !TextureIn) return nullptr;
    const auto& slices = TextureIn->UpstreamSlices;
    return Upstream->GetTexture(slices.empty() ? Slice : slices[std::size_t(Slice) % slices.size()], CurrentDevice);
}

void TKex9TextureSinkNodeBase::AttachDevice() {
    TKex9ResourceSinkNodeBase::AttachDevice();
    if (Upstream && CurrentDevice) Upstream->AddDevice(CurrentDevice);
}

void TKex9TextureSinkNodeBase::DetachDevice() {
    if (Upstream && CurrentDevice) Upstream->RemoveDevice(CurrentDevice);
    TKex9ResourceSinkNodeBase::DetachDevice();
}

// ---------------------------------------------------------------------------
// Operators

bool TKex9TextureOperatorNodeBase::Supports(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKex9Texture) {
        Obj = static_cast<IKex9Texture*>(this);
        return true;
    }
    return TKex9ResourceOperatorNodeBase::Supports(Id, Obj);
}

void TKex9TextureOperatorNodeBase::UpdateForDevice(TKex9Device* Device) {
    void* obj = nullptr;
    if (TextureIn && Upstream && TextureIn->Supports(&IID_IKex9Texture, obj))
        static_cast<IKex9Texture*>(obj)->UpdateForDevice(Device);
}

void TKex9TextureOperatorNodeBase::EvaluateTextureIn(std::int32_t From, std::int32_t To) {
    if (TextureIn) TextureIn->CallUpdate(From, To, true);
}

void TKex9TextureOperatorNodeBase::ConnectTextureIn(void*, const TKVariant&) {
    void* obj = nullptr;
    SetUpstream(TextureIn && TextureIn->Supports(&IID_IKex9Texture, obj) ? static_cast<IKex9Texture*>(obj)
                                                                         : nullptr);
}

void TKex9TextureOperatorNodeBase::DisconnectTextureIn(void*, const TKVariant&) { ClearUpstream(); }

}  // namespace zarn
