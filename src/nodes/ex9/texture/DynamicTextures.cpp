#include "nodes/ex9/texture/DynamicTextures.h"

#include "core/pins/StringPin.h"
#include "core/types/ColorSubType.h"
#include "core/types/PredefinedValueTypes.h"
#include "core/types/StringSubType.h"
#include "nodes/ex9/Ex9Utils.h"
#include "platform/gfx/ex9x/D3DX9Image.h"
#include "platform/gfx/ex9x/D3DX9Tex.h"

namespace zarn {

using namespace ex9;

namespace {

// The texel a fill callback paints next; one counter for every fill (they run on the
// GUI thread only, one at a time).
std::int64_t GTexelCounter = 0;

// Slice K of Pin, wrapped around its slice count.
double WrappedValue(const TKValuePin* Pin, std::int64_t K) {
    return Pin->SliceCount > 0 ? Pin->GetValue(std::int32_t(K % Pin->SliceCount)) : 0.0;
}

D3DXVECTOR4 NextValueTexel(void* Data) {
    const auto* node = static_cast<const TKex9ValueTextureNode*>(Data);
    const std::int64_t k = GTexelCounter++;
    return {float(WrappedValue(node->RedPin, k)), float(WrappedValue(node->GreenPin, k)),
            float(WrappedValue(node->BluePin, k)), float(WrappedValue(node->AlphaPin, k))};
}

D3DXVECTOR4 NextColorTexel(void* Data) {
    const auto* pin = static_cast<const TKex9ColorTextureNode*>(Data)->ColorPin;
    const std::int64_t k = GTexelCounter++;
    if (pin->SliceCount <= 0) return {0, 0, 0, 0};
    const TKColor& c = pin->GetColor(std::int32_t(k % pin->SliceCount));
    return {float(c.R), float(c.G), float(c.B), float(c.A)};
}

template <D3DXVECTOR4 (*Next)(void*)>
void Fill2D(D3DXVECTOR4* Out, const D3DXVECTOR2*, const D3DXVECTOR2*, void* Data) {
    *Out = Next(Data);
}

template <D3DXVECTOR4 (*Next)(void*)>
void Fill3D(D3DXVECTOR4* Out, const D3DXVECTOR3*, const D3DXVECTOR3*, void* Data) {
    *Out = Next(Data);
}

// Every texel of every level of the device texture, in fill order, from texel 0.
template <D3DXVECTOR4 (*Next)(void*)>
void FillFromPins(void* Data, TKex9Texture*, TKex9DynamicDeviceTexture* Texture, std::int32_t) {
    GTexelCounter = 0;
    if (Texture->Texture)
        D3DXFillTexture(Texture->Texture.Get(), Fill2D<Next>, Data);
    else if (Texture->VolumeTexture)
        D3DXFillVolumeTexture(Texture->VolumeTexture.Get(), Fill3D<Next>, Data);
    else if (Texture->CubeTexture)
        D3DXFillCubeTexture(Texture->CubeTexture.Get(), Fill3D<Next>, Data);
}

std::unique_ptr<TKex9Texture> NewDynamicTexture() { return std::make_unique<TKex9DynamicTexture>(false); }

// The slices' settings committed; a changed texture, or every texture when Refill, is
// filled again at its next update and marked changed on Out.
void CommitDynamicSlices(TKex9TextureSourceNodeBase* Node, TKex9TexturePin* Out, std::int32_t From,
                         std::int32_t To, bool Refill) {
    for (std::int32_t i = From; i <= To && i < Out->List.Count(); ++i) {
        auto* texture = static_cast<TKex9DynamicTexture*>(Out->List.GetTexture(i));
        Node->FillSettings(i, texture);
        if (texture->CommitSettings() || Refill) {
            texture->Invalidate();
            Out->MarkSliceChanged(i);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Value

void TKex9ValueTextureNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Creates a texture dynamically based on the input value spread", "Value");
}

TKex9ValueTextureNode::TKex9ValueTextureNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9DynamicTextureNodeBase(Class, ParentPatch, NodeId) {
    RedPin = TKValuePin::New(this, "Red", TKPinMethod(), cmpdInput, GValueNormalizedDef1, cmpsmOwn);
    GreenPin = TKValuePin::New(this, "Green", TKPinMethod(), cmpdInput, GValueNormalizedDef1, cmpsmOwn);
    BluePin = TKValuePin::New(this, "Blue", TKPinMethod(), cmpdInput, GValueNormalizedDef1, cmpsmOwn);
    AlphaPin = TKValuePin::New(this, "Alpha", TKPinMethod(), cmpdInput, GValueNormalizedDef1, cmpsmOwn);
    ApplyPin = TKValuePin::New(this, "Apply", TKPinMethod(), cmpdInput, GValueBang, SliceModeOfSettings);
    ApplyPin->SetValue(0, 1);  // the first evaluation paints
    TextureOutPin = TKex9TexturePin::New(this, "Texture Out", ZK_PIN_METHOD(this, TKex9ValueTextureNode, EvaluateTextureOut),
                                         cmpdOutput, GTextureOutSubType, NewDynamicTexture,
                                         FillFromPins<NextValueTexel>, this);
}

void TKex9ValueTextureNode::EvaluateTextureOut(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    EvaluateSettingPins(From, To);
    ApplyPin->Update(true);
    const bool apply = ApplyPin->GetBoolean(0);
    if (apply)
        for (TKValuePin* pin : {RedPin, GreenPin, BluePin, AlphaPin}) pin->Update(true);
    CommitDynamicSlices(this, TextureOutPin, From, To, apply);
    OutputsRangeUpdated(From, To);
}

// ---------------------------------------------------------------------------
// Color

void TKex9ColorTextureNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Creates a texture dynamically based on the input color spread", "Color");
}

TKex9ColorTextureNode::TKex9ColorTextureNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9DynamicTextureNodeBase(Class, ParentPatch, NodeId) {
    ColorPin = TKColorPin::New(this, "Color", TKPinMethod(), cmpdInput, GColorWhiteAlpha, cmpsmOwn);
    TextureOutPin = TKex9TexturePin::New(this, "Texture Out", ZK_PIN_METHOD(this, TKex9ColorTextureNode, EvaluateTextureOut),
                                         cmpdOutput, GTextureOutSubType, NewDynamicTexture,
                                         FillFromPins<NextColorTexel>, this);
}

void TKex9ColorTextureNode::EvaluateTextureOut(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    EvaluateSettingPins(From, To);
    ColorPin->Update(true);
    CommitDynamicSlices(this, TextureOutPin, From, To, ColorPin->Changed);
    OutputsRangeUpdated(From, To);
}

// ---------------------------------------------------------------------------
// String

void TKex9StringTextureSettings::Assign(const TKex9ResourceSettings& Source) {
    TKex9FileBasedTextureSettings::Assign(Source);
    if (const auto* s = dynamic_cast<const TKex9StringTextureSettings*>(&Source)) {
        Data = s->Data;
        ReportEmpty = s->ReportEmpty;
    }
}

bool TKex9StringTextureSettings::Equals(const TKex9ResourceSettings& Other) const {
    const auto* o = dynamic_cast<const TKex9StringTextureSettings*>(&Other);
    return o && TKex9FileBasedTextureSettings::Equals(Other) && Data == o->Data;
}

void TKex9StringDeviceTexture::ValidateSettings(TKex9ResourceSettings& Settings, bool Adapt) {
    auto* s = dynamic_cast<TKex9StringTextureSettings*>(&Settings);
    if (!s) return;
    if (s->Repair) {
        D3DXIMAGE_INFO info;
        if (!s->Data.empty() && s->Data.size() <= kImageMaxFileBytes &&
            SUCCEEDED(D3DXGetImageInfoFromFileInMemory(s->Data.data(), UINT(s->Data.size()), &info)))
            AdoptImageInfo(*s, info);
    }
    if (s->Data.empty() && (!s->Repair || s->ReportEmpty)) {
        ErrorText += "Can't transform a trivial string into a nice texture. ";
        ErrorText += "Try to load a texture file with a Reader (File) node and connect to it. ";
    }
    TKex9DeviceTexture::ValidateSettings(Settings, Adapt);
}

bool TKex9StringDeviceTexture::CreateObject() {
    const auto& s = static_cast<const TKex9StringTextureSettings&>(*ActiveSettings);
    if (s.ResourceType < 3 || s.ResourceType > 5 || !D3DDevice) return false;  // texture, volume, cube
    if (s.Data.empty()) return false;  // why (when at all) is ValidateSettings' to say
    PreparedTexture prepared;
    HRESULT hr = PrepareFromMemory(s, s.Data.data(), s.Data.size(), prepared);
    if (SUCCEEDED(hr)) {
        ImageInfo = prepared.Info;
        hr = CreateFromPrepared(prepared);
    }
    if (FAILED(hr)) {
        const std::string& reason = ImageLastError();
        ErrorText += (reason.empty() ? std::string("the data is no image file") : reason) + ". ";
        return false;
    }
    return true;
}

bool TKex9StringDeviceTexture::NothingToReport() const {
    const auto* s = dynamic_cast<const TKex9StringTextureSettings*>(ActiveSettings.get());
    return s && s->Data.empty() && s->Repair && !s->ReportEmpty;
}

TKex9StringTexture::TKex9StringTexture(bool AAutoApply, const TKex9TextureSettings* Settings)
    : TKex9Texture(AAutoApply, Settings) {
    if (!Settings) {
        const TKex9StringTextureSettings defaults;
        CurrentSettings = defaults.Clone();
        NewSettings = defaults.Clone();
    }
    SetName("a string texture");
}

std::unique_ptr<TKex9DeviceResource> TKex9StringTexture::NewDeviceResource(TKex9Device* Device) {
    return std::make_unique<TKex9StringDeviceTexture>(this, false, Priority, Device, CurrentSettings.get());
}

std::unique_ptr<TKex9Resource> TKex9StringTexture::NewOfSameKind() const {
    return std::make_unique<TKex9StringTexture>(AutoApply,
                                                static_cast<const TKex9TextureSettings*>(CurrentSettings.get()));
}

void TKex9StringTextureNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Creates a texture from a binary string containing the data of a file of type : .bmp, .dds, "
                      ".dib, .jpg, .png, or .tga format",
                      "String");
}

TKex9StringTextureNode::TKex9StringTextureNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9FileBasedTextureNode(Class, ParentPatch, NodeId) {
    DataPin = TKStringPin::New(this, "Data", TKPinMethod(), cmpdInput, StringTypeLib()->LongText, SliceModeOfSettings,
                               30);
    TextureOutPin = TKex9TexturePin::New(
        this, "Texture Out", ZK_PIN_METHOD(this, TKex9StringTextureNode, EvaluateTextureOut), cmpdOutput,
        GTextureOutSubType, [] { return std::unique_ptr<TKex9Texture>(std::make_unique<TKex9StringTexture>(false)); });
}

void TKex9StringTextureNode::EvaluateTextureOut(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    EvaluateSettingPins(From, To);
    DataPin->CallUpdate(From, To, true);
    for (std::int32_t i = From; i <= To && i < TextureOutPin->List.Count(); ++i) {
        TKex9Texture* texture = TextureOutPin->List.GetTexture(i);
        FillSettings(i, texture);
        if (auto* s = dynamic_cast<TKex9StringTextureSettings*>(texture->NewSettings.get())) {
            s->Data = DataPin->GetString(i);
            s->ReportEmpty = FEvaluated && DataPin->IsSliceChanged(i);
        }
        if (texture->CommitSettings()) TextureOutPin->MarkSliceChanged(i);
    }
    FEvaluated = true;
    OutputsRangeUpdated(From, To);
}

}  // namespace zarn
