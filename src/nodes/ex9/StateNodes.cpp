#include "nodes/ex9/StateNodes.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <initializer_list>

#include "core/node/NodeFactory.h"
#include "core/types/ColorSubType.h"
#include "core/types/PredefinedEnums.h"
#include "core/types/PredefinedValueTypes.h"
#include "nodes/ex9/DeviceStatesManager.h"
#include "nodes/ex9/Ex9Layers.h"
#include "nodes/ex9/StatesCollection.h"
#include "nodes/values/UnitEnums.h"
#include "utils/Errors.h"

namespace zarn {

using namespace ex9;

TKEnumSubType* GEnumDrawMode = nullptr;
TKEnumSubType* GEnumBlendMode = nullptr;
TKEnumSubType* GEnumFillMode = nullptr;
TKEnumSubType* GEnumCullMode = nullptr;
TKEnumSubType* GEnumShadeMode = nullptr;
TKEnumSubType* GEnumFogMode = nullptr;
TKEnumSubType* GEnumTexAddressMode = nullptr;
TKEnumSubType* GEnumTexMipMapFilterMode = nullptr;
TKEnumSubType* GEnumTexFilterMode = nullptr;
TKEnumSubType* GEnumCompareFunction = nullptr;
TKEnumSubType* GEnumTexCoordSource = nullptr;

namespace {

[[noreturn]] void RaiseRangeError() { throw EKError("Range check error"); }

// A value for an unsigned state: negative, too large or not a number is a range error.
DWORD Unsigned(double Value) {
    if (!(Value >= 0 && Value <= 4294967295.0)) RaiseRangeError();
    return static_cast<DWORD>(Value);
}

DWORD Ordinal(const TKEnumPin* Pin, std::int32_t Slice) { return Unsigned(Pin->GetValidOrd(Slice)); }
DWORD OrdinalPlus1(const TKEnumPin* Pin, std::int32_t Slice) { return Ordinal(Pin, Slice) + 1; }
DWORD Flag(const TKBasicValuePin* Pin, std::int32_t Slice) { return Pin->GetBoolean(Slice) ? 1 : 0; }
DWORD FloatBits(double Value) { return std::bit_cast<DWORD>(static_cast<float>(Value)); }

// While a collection records, a node registers every state it may set.
void RegisterRenderStates(TKex9StatesCollection* States, std::initializer_list<D3DRENDERSTATETYPE> List) {
    for (D3DRENDERSTATETYPE state : List) States->SetRenderState(state, 0);
}

template <typename TPin>
bool SliceFlagged(TKPin* Pin, std::int32_t Slice) {
    auto* typed = dynamic_cast<TPin*>(Pin);
    return typed && typed->SliceCount > 0 && typed->IsSliceChanged(Slice);
}

template <typename TNode>
void RegisterNode() {
    GNodeFactory->Register<TNode>();
}

}  // namespace

bool UpstreamSliceAt(const TKNodePin* Pin, std::int32_t Slice, std::int32_t& Upstream) {
    if (Pin->SliceCount == 0) return false;
    if (Slice < 0 || Slice >= Pin->SliceCount || static_cast<std::size_t>(Slice) >= Pin->UpstreamSlices.size())
        RaiseRangeError();
    Upstream = Pin->UpstreamSlices[static_cast<std::size_t>(Slice)];
    return true;
}

void InitStateNodes() {
    if (GEnumDrawMode) return;
    GEnumDrawMode = PublishNamedEnum("DrawMode", {"Add", "Blend", "ColorAsAlphaAdd", "ColorAsAlphaBlend", "Multiply"}, 1);
    GEnumBlendMode = PublishNamedEnum("BlendMode",
                                      {"Zero", "One", "SrcColor", "InvSrcColor", "SrcAlpha", "InvSrcAlpha", "DestAlpha",
                                       "InvDestAlpha", "DestColor", "InvDestColor", "SrcAlphaSat"},
                                      4);
    GEnumFillMode = PublishNamedEnum("FillMode", {"Point", "WireFrame", "Solid"}, 2);
    GEnumCullMode = PublishNamedEnum("CullMode", {"None", "Clockwise", "Counterclockwise"}, 0);
    GEnumShadeMode = PublishNamedEnum("ShadeMode", {"Flat", "Gouraud", "Phong"}, 1);
    GEnumFogMode = PublishNamedEnum("FogMode", {"None", "Exp", "Exp2", "Linear"}, 1);
    GEnumTexAddressMode = PublishNamedEnum("TexAddressMode", {"Wrap", "Mirror", "Clamp", "Border", "MirrorOnce"}, 0);
    GEnumTexMipMapFilterMode = PublishNamedEnum(
        "TexMipMapFilterMode", {"None", "Point", "Linear", "Anisotropic", "FlatCubic", "GaussianBicubic"}, 2);
    GEnumTexFilterMode =
        PublishNamedEnum("TexFilterMode", {"Point", "Linear", "Anisotropic", "FlatCubic", "GaussianBicubic"}, 1);
    GEnumCompareFunction = PublishNamedEnum(
        "CompareFunction", {"Never", "Less", "Equal", "LessEqual", "Greater", "NotEqual", "GreaterEqual", "Always"}, 7);
    GEnumTexCoordSource = PublishNamedEnum("TexCoordSource",
                                           {"Texture Coordinate", "Normal in View Space", "Position in View Space",
                                            "Reflection in View Space", "Texture Coordinate for Sphere Map"});
}

void FinalizeStateNodes() {
    FreeUnitEnum(GEnumTexCoordSource);
    FreeUnitEnum(GEnumCompareFunction);
    FreeUnitEnum(GEnumTexFilterMode);
    FreeUnitEnum(GEnumTexMipMapFilterMode);
    FreeUnitEnum(GEnumTexAddressMode);
    FreeUnitEnum(GEnumFogMode);
    FreeUnitEnum(GEnumShadeMode);
    FreeUnitEnum(GEnumCullMode);
    FreeUnitEnum(GEnumFillMode);
    FreeUnitEnum(GEnumBlendMode);
    FreeUnitEnum(GEnumDrawMode);
}

void RegisterStateNodes() {
    RegisterNode<TKex9ClipNode>();
    RegisterNode<TKex9FillNode>();
    RegisterNode<TKex9BlendNode>();
    RegisterNode<TKex9BlendAdvancedNode>();
    RegisterNode<TKex9FogNode>();
    RegisterNode<TKex9ColorChannelNode>();
    RegisterNode<TKex9CullNode>();
    RegisterNode<TKex9ShadeNode>();
    RegisterNode<TKex9AddressNode>();
    RegisterNode<TKex9FilterNode>();
    RegisterNode<TKex9AlphaTestNode>();
    RegisterNode<TKex9ZWriteEnableNode>();
    RegisterNode<TKex9TexCoordsNode>();
}

// ---------------------------------------------------------------------------
// The chain

TKex9StatesNode::TKex9StatesNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId,
                                 const char* InName, const char* OutName, TKNodeSubType* InSubType,
                                 TKNodeSubType* OutSubType)
    : TKNode(Class, ParentPatch, NodeId) {
    InPin = TKNodePin::New(this, InName, TKPinMethod(), ZK_METHOD(this, TKex9StatesNode, InConnected),
                           ZK_METHOD(this, TKex9StatesNode, InDisconnected), cmpdInput, InSubType, cmpsmNode);
    OutPin = TKNodePin::New(this, OutName, ZK_PIN_METHOD(this, TKex9StatesNode, EvaluateOut), KMethod(), KMethod(),
                            cmpdOutput, OutSubType, cmpsmNode);
}

bool TKex9StatesNode::Supports(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKex9State) {
        Obj = static_cast<IKex9State*>(this);
        return true;
    }
    return TKNode::Supports(Id, Obj);
}

void TKex9StatesNode::RegisterChangeHandler(bool Add, const KMethod& Handler) {
    if (Add)
        OnStatesChanged.Subscribe(Handler);
    else
        OnStatesChanged.Unsubscribe(Handler);
}

void TKex9StatesNode::InConnected(void*, const TKVariant&) {
    void* obj = nullptr;
    Upstream = InPin->Supports(&IID_IKex9State, obj) ? static_cast<IKex9State*>(obj) : nullptr;
    if (Upstream) Upstream->RegisterChangeHandler(true, ZK_METHOD(this, TKex9StatesNode, UpstreamChanged));
    UpstreamConnected();
    OnStatesChanged.Call(this);
}

void TKex9StatesNode::InDisconnected(void*, const TKVariant&) {
    if (Upstream) Upstream->RegisterChangeHandler(false, ZK_METHOD(this, TKex9StatesNode, UpstreamChanged));
    Upstream = nullptr;
    UpstreamDisconnected();
    OnStatesChanged.Call(this);
}

void TKex9StatesNode::UpstreamChanged(void*, const TKVariant&) { OnStatesChanged.Call(this); }

void TKex9StatesNode::EvaluateOut(TKPin*, std::int32_t From, std::int32_t To, std::int32_t) {
    UpdateInputs(From, To);
    OutPin->CallRangeUpdated(From, To, true);
}

bool TKex9StatesNode::SliceChanged(std::int32_t Slice) {
    for (std::int32_t i = 0; i < Inputs.Count(); ++i) {
        TKPin* pin = Inputs.Get(i);
        if (pin == InPin) continue;
        if (SliceFlagged<TKDiffValuePin>(pin, Slice) || SliceFlagged<TKEnumPin>(pin, Slice) ||
            SliceFlagged<TKColorPin>(pin, Slice))
            return true;
    }
    return false;
}

bool TKex9StatesNode::UpstreamSliceOf(std::int32_t Slice, std::int32_t& Upstream) const {
    return UpstreamSliceAt(InPin, Slice, Upstream);
}

// ---------------------------------------------------------------------------
// The three kinds

namespace ex9StateNodes {

TKex9RenderStateNode::TKex9RenderStateNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9StatesNode(Class, ParentPatch, NodeId, "Render State In", "Render State Out", GRenderStateInSubType,
                      GRenderStateOutSubType) {}

bool TKex9RenderStateNode::Supports(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKex9RenderState) {
        Obj = static_cast<IKex9RenderState*>(this);
        return true;
    }
    return TKex9StatesNode::Supports(Id, Obj);
}

void TKex9RenderStateNode::UpstreamConnected() {
    void* obj = nullptr;
    FUpstream = InPin->Supports(&IID_IKex9RenderState, obj) ? static_cast<IKex9RenderState*>(obj) : nullptr;
}

void TKex9RenderStateNode::ApplyRenderStates(TKex9StatesCollection* States, std::int32_t Slice) {
    ApplyOwnStates(States, Slice);
    if (std::int32_t upstream = 0; FUpstream && UpstreamSliceOf(Slice, upstream))
        FUpstream->ApplyRenderStates(States, upstream);
}

}  // namespace ex9StateNodes

TKex9TextureStateNode::TKex9TextureStateNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9StatesNode(Class, ParentPatch, NodeId, "Texture State In", "Texture State Out", GTextureStateInSubType,
                      GTextureSamplerStateOutSubType) {}

bool TKex9TextureStateNode::Supports(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKex9TextureState) {
        Obj = static_cast<IKex9TextureState*>(this);
        return true;
    }
    if (Id == &IID_IKex9SamplerState) {
        Obj = static_cast<IKex9SamplerState*>(this);
        return true;
    }
    return TKex9StatesNode::Supports(Id, Obj);
}

void TKex9TextureStateNode::UpstreamConnected() {
    void* obj = nullptr;
    FUpstream = InPin->Supports(&IID_IKex9TextureState, obj) ? static_cast<IKex9TextureState*>(obj) : nullptr;
}

void TKex9TextureStateNode::ApplyTextureStates(TKex9StatesCollection* States, std::int32_t Slice, DWORD Stage) {
    ApplyOwnStates(States, Slice, Stage);
    if (std::int32_t upstream = 0; FUpstream && UpstreamSliceOf(Slice, upstream))
        FUpstream->ApplyTextureStates(States, upstream, Stage);
}

void TKex9TextureStateNode::ApplySamplerStates(TKex9StatesCollection* States, std::int32_t Slice, DWORD Sampler) {
    // Texture stages exist for samplers 0..7 only.
    if (Sampler < 8) ApplyTextureStates(States, Slice, Sampler);
}

TKex9SamplerStateNode::TKex9SamplerStateNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9StatesNode(Class, ParentPatch, NodeId, "Sampler State In", "Sampler State Out", GSamplerStateInSubType,
                      GSamplerStateOutSubType) {}

bool TKex9SamplerStateNode::Supports(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKex9SamplerState) {
        Obj = static_cast<IKex9SamplerState*>(this);
        return true;
    }
    return TKex9StatesNode::Supports(Id, Obj);
}

void TKex9SamplerStateNode::UpstreamConnected() {
    void* obj = nullptr;
    FUpstream = InPin->Supports(&IID_IKex9SamplerState, obj) ? static_cast<IKex9SamplerState*>(obj) : nullptr;
}

void TKex9SamplerStateNode::ApplySamplerStates(TKex9StatesCollection* States, std::int32_t Slice, DWORD Sampler) {
    ApplyOwnStates(States, Slice, Sampler);
    if (std::int32_t upstream = 0; FUpstream && UpstreamSliceOf(Slice, upstream))
        FUpstream->ApplySamplerStates(States, upstream, Sampler);
}

// ---------------------------------------------------------------------------
// The nodes

using ex9StateNodes::TKex9RenderStateNode;

namespace {

TKEnumPin* EnumInput(TKBasicNode* Node, const char* Name, TKEnumSubType* Enum,
                     TKPinSliceMode Mode = cmpsmNode) {
    return TKEnumPin::New(Node, Name, TKPinMethod(), cmpdInput, Enum, Mode);
}

TKDiffValuePin* ValueInput(TKBasicNode* Node, const char* Name, TKValueSubType* SubType,
                           TKPinSliceMode Mode = cmpsmNode) {
    return TKDiffValuePin::New(Node, Name, TKPinMethod(), cmpdInput, SubType, Mode);
}

}  // namespace

// Clip

void TKex9ClipNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Use this node to control the behaviour of nodes that render partially outside the viewport.");
}

TKex9ClipNode::TKex9ClipNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9RenderStateNode(AClass, ParentPatch, NodeId) {
    ClippingPin = EnumInput(this, "Clipping", GEnumBoolean);
}

void TKex9ClipNode::ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice) {
    if (States->IsRecording()) return RegisterRenderStates(States, {D3DRS_CLIPPING});
    States->SetRenderState(D3DRS_CLIPPING, Ordinal(ClippingPin, Slice));
}

// Fill

void TKex9FillNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Set fill mode to solid, wireframe or point");
}

TKex9FillNode::TKex9FillNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9RenderStateNode(AClass, ParentPatch, NodeId) {
    FillModePin = EnumInput(this, "Fill Mode", GEnumFillMode);
}

void TKex9FillNode::ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice) {
    if (States->IsRecording()) return RegisterRenderStates(States, {D3DRS_FILLMODE});
    States->SetRenderState(D3DRS_FILLMODE, OrdinalPlus1(FillModePin, Slice));
}

// Blend

void TKex9BlendNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Set the blending mode of the particle");
}

TKex9BlendNode::TKex9BlendNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9RenderStateNode(AClass, ParentPatch, NodeId) {
    DrawModePin = EnumInput(this, "Draw Mode", GEnumDrawMode);
}

void TKex9BlendNode::ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice) {
    if (States->IsRecording()) return RegisterRenderStates(States, {D3DRS_SRCBLEND, D3DRS_DESTBLEND});
    // Source and destination factor of each draw mode.
    static constexpr DWORD KFactors[][2] = {{5, 2}, {5, 6}, {3, 2}, {3, 4}, {9, 1}};
    const DWORD mode = Ordinal(DrawModePin, Slice);
    if (mode >= std::size(KFactors)) RaiseRangeError();
    States->SetRenderState(D3DRS_SRCBLEND, KFactors[mode][0]);
    States->SetRenderState(D3DRS_DESTBLEND, KFactors[mode][1]);
}

// Blend (Advanced)

void TKex9BlendAdvancedNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Set the blending mode of the particle by modifying the directx flags directly ",
                      "Advanced");
}

TKex9BlendAdvancedNode::TKex9BlendAdvancedNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9RenderStateNode(AClass, ParentPatch, NodeId) {
    AlphaBlendingPin = ValueInput(this, "Alpha Blending", GValueBooleanTrue);
    SourceBlendPin = EnumInput(this, "Source Blend Mode", GEnumBlendMode);
    DestinationBlendPin = EnumInput(this, "Destination Blend Mode", GEnumBlendMode);
}

void TKex9BlendAdvancedNode::ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice) {
    if (States->IsRecording())
        return RegisterRenderStates(States, {D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND, D3DRS_DESTBLEND});
    States->SetRenderState(D3DRS_ALPHABLENDENABLE, Flag(AlphaBlendingPin, Slice));
    States->SetRenderState(D3DRS_SRCBLEND, OrdinalPlus1(SourceBlendPin, Slice));
    States->SetRenderState(D3DRS_DESTBLEND, OrdinalPlus1(DestinationBlendPin, Slice));
}

// Fog

void TKex9FogNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Set fog for the particle");
}

TKex9FogNode::TKex9FogNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9RenderStateNode(AClass, ParentPatch, NodeId) {
    PixelFogModePin = EnumInput(this, "Pixel Fog Mode", GEnumFogMode, cmpsmSingle);
    VertexFogModePin = EnumInput(this, "Vertex Fog Mode", GEnumFogMode, cmpsmSingle);
    DensityPin = ValueInput(this, "Density (for modes Exp and Exp2)", GValueNormalizedDef05, cmpsmSingle);
    FogColorPin = TKColorPin::New(this, "Fog Color", TKPinMethod(), cmpdInput, GColorBlack, cmpsmSingle);
    RangeFromPin = ValueInput(this, "Range From", GValueReal, cmpsmSingle);
    RangeToPin = ValueInput(this, "Range To", GValueRealDef1, cmpsmSingle);
    RangeFogPin = ValueInput(this, "Enable RangeFog (Vertex Fog)", GValueBooleanTrue, cmpsmSingle);
    EnablePin = ValueInput(this, "Enable", GValueBooleanTrue, cmpsmSingle);
}

void TKex9FogNode::ApplyOwnStates(TKex9StatesCollection* States, std::int32_t) {
    if (States->IsRecording())
        return RegisterRenderStates(States, {D3DRS_FOGENABLE, D3DRS_FOGCOLOR, D3DRS_FOGTABLEMODE, D3DRS_FOGVERTEXMODE,
                                             D3DRS_FOGSTART, D3DRS_FOGEND, D3DRS_FOGDENSITY, D3DRS_RANGEFOGENABLE});
    const bool enabled = EnablePin->GetBoolean(0);
    States->SetRenderState(D3DRS_FOGENABLE, enabled ? 1 : 0);
    if (enabled) {
        constexpr DWORD KLinear = 3;
        States->SetRenderState(D3DRS_FOGCOLOR, FogColorPin->GetARGB(0) & 0x00FFFFFF);
        States->SetRenderState(D3DRS_FOGTABLEMODE, Ordinal(PixelFogModePin, 0));
        const DWORD vertexMode = Ordinal(VertexFogModePin, 0);
        States->SetRenderState(D3DRS_FOGVERTEXMODE, vertexMode);
        if (vertexMode == KLinear) {
            States->SetRenderState(D3DRS_FOGSTART, FloatBits(RangeFromPin->GetValue(0)));
            States->SetRenderState(D3DRS_FOGEND, FloatBits(RangeToPin->GetValue(0)));
        } else {
            States->SetRenderState(D3DRS_FOGDENSITY, FloatBits(DensityPin->GetValue(0)));
        }
    }
    States->SetRenderState(D3DRS_RANGEFOGENABLE, Flag(RangeFogPin, 0));
}

// ColorChannel

void TKex9ColorChannelNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Enables inidividual color channels of the texture. The result will be dependant of your "
                      "graphics card");
}

TKex9ColorChannelNode::TKex9ColorChannelNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9RenderStateNode(AClass, ParentPatch, NodeId) {
    RedPin = EnumInput(this, "Enable Red", GEnumTrueBoolean);
    GreenPin = EnumInput(this, "Enable Green", GEnumTrueBoolean);
    BluePin = EnumInput(this, "Enable Blue", GEnumTrueBoolean);
    AlphaPin = EnumInput(this, "Enable Alpha", GEnumTrueBoolean);
}

void TKex9ColorChannelNode::ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice) {
    if (States->IsRecording()) return RegisterRenderStates(States, {D3DRS_COLORWRITEENABLE});
    const D3DCAPS9* caps = States->Caps();
    if (!caps) {
        States->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    } else if (caps->PrimitiveMiscCaps & D3DPMISCCAPS_COLORWRITEENABLE) {
        States->SetRenderState(D3DRS_COLORWRITEENABLE, Ordinal(RedPin, Slice) + 2 * Ordinal(GreenPin, Slice) +
                                                           4 * Ordinal(BluePin, Slice) + 8 * Ordinal(AlphaPin, Slice));
    } else {
        NotSupported("colorChannels are sorrily not supported by your graphics card.");
    }
}

// Cull

void TKex9CullNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "enables back face culling");
}

TKex9CullNode::TKex9CullNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9RenderStateNode(AClass, ParentPatch, NodeId) {
    CullingPin = EnumInput(this, "Culling", GEnumCullMode);
}

void TKex9CullNode::ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice) {
    if (States->IsRecording()) return RegisterRenderStates(States, {D3DRS_CULLMODE});
    States->SetRenderState(D3DRS_CULLMODE, OrdinalPlus1(CullingPin, Slice));
}

// Shade

void TKex9ShadeNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Control the fixed function pipelines shading mode (flat, gouraud, phong) of a DX Object");
}

TKex9ShadeNode::TKex9ShadeNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9RenderStateNode(AClass, ParentPatch, NodeId) {
    ShadingPin = EnumInput(this, "Shading", GEnumShadeMode);
}

void TKex9ShadeNode::ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice) {
    if (States->IsRecording()) return RegisterRenderStates(States, {D3DRS_SHADEMODE});
    States->SetRenderState(D3DRS_SHADEMODE, OrdinalPlus1(ShadingPin, Slice));
}

// Address

void TKex9AddressNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Sets the wrapping mode of the texture when using texture coordinates not in (0,0)(1,1)");
}

TKex9AddressNode::TKex9AddressNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9SamplerStateNode(AClass, ParentPatch, NodeId) {
    ModeUPin = EnumInput(this, "Texture Address Mode U", GEnumTexAddressMode);
    ModeVPin = EnumInput(this, "Texture Address Mode V", GEnumTexAddressMode);
    CycleUPin = ValueInput(this, "Cycle U", GValueBoolean);
    CycleVPin = ValueInput(this, "Cycle V", GValueBoolean);
    BorderColorPin = TKColorPin::New(this, "Border Color", TKPinMethod(), cmpdInput, GColorBlackAlpha);
}

void TKex9AddressNode::ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice, DWORD Sampler) {
    const bool recording = States->IsRecording();
    const D3DCAPS9* caps = recording ? nullptr : States->Caps();
    if (!caps) {
        States->SetSamplerState(Sampler, D3DSAMP_ADDRESSU, 1);
        States->SetSamplerState(Sampler, D3DSAMP_ADDRESSV, 1);
    } else {
        const DWORD u = Ordinal(ModeUPin, Slice);
        DWORD v = u;
        if (caps->TextureAddressCaps & D3DPTADDRESSCAPS_INDEPENDENTUV)
            v = Ordinal(ModeVPin, Slice);
        else
            NotSupported(
                "independent u-, v texture addressing modes are not supported by your graphics card.\ntrying to set "
                "both to your selected texture address mode U..");
        // The capability bit of each mode.
        static constexpr DWORD KModeCaps[] = {D3DPTADDRESSCAPS_WRAP, D3DPTADDRESSCAPS_MIRROR, D3DPTADDRESSCAPS_CLAMP,
                                              D3DPTADDRESSCAPS_BORDER, D3DPTADDRESSCAPS_MIRRORONCE};
        const auto setMode = [&](D3DSAMPLERSTATETYPE Type, DWORD Mode) {
            if (Mode < std::size(KModeCaps) && (caps->TextureAddressCaps & KModeCaps[Mode]))
                States->SetSamplerState(Sampler, Type, Mode + 1);
            else
                NotSupported("this texture addressing mode is not supported by your graphics card.");
        };
        setMode(D3DSAMP_ADDRESSU, u);
        setMode(D3DSAMP_ADDRESSV, v);
    }
    if (recording) {
        if (Sampler < 8) States->SetRenderState(D3DRS_WRAP0 + Sampler, 0);
        States->SetSamplerState(Sampler, D3DSAMP_BORDERCOLOR, 0);
        return;
    }
    if (Sampler < 8) States->SetRenderState(D3DRS_WRAP0 + Sampler, Flag(CycleUPin, Slice) + 2 * Flag(CycleVPin, Slice));
    States->SetSamplerState(Sampler, D3DSAMP_BORDERCOLOR, BorderColorPin->GetARGB(Slice));
}

// Filter

void TKex9FilterNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "Setting texture filtering");
}

TKex9FilterNode::TKex9FilterNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9SamplerStateNode(AClass, ParentPatch, NodeId) {
    MagFilterPin = EnumInput(this, "Magnification Filter", GEnumTexFilterMode);
    MinFilterPin = EnumInput(this, "Minification Filter", GEnumTexFilterMode);
    MipFilterPin = EnumInput(this, "MipMap Filter", GEnumTexMipMapFilterMode);
    LodBiasPin = ValueInput(this, "MipMap LOD Bias", GValueRealDefMinus1);
}

void TKex9FilterNode::ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice, DWORD Sampler) {
    const D3DCAPS9* caps = States->IsRecording() ? nullptr : States->Caps();
    if (!caps) {
        for (D3DSAMPLERSTATETYPE type : {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER, D3DSAMP_MIPMAPLODBIAS})
            States->SetSamplerState(Sampler, type, 0);
        return;
    }
    // The filter caps: magnification from bit 24, minification from bit 8, mipmapping
    // from bit 16 (point first), one bit per filter in the enumerations' order.
    const auto supported = [&](DWORD FirstBit, DWORD Index) {
        return Index < 5 && (caps->TextureFilterCaps & (FirstBit << Index)) != 0;
    };
    const DWORD mag = Ordinal(MagFilterPin, Slice);
    if (supported(0x1000000, mag))
        States->SetSamplerState(Sampler, D3DSAMP_MAGFILTER, mag + 1);
    else
        NotSupported("this magnification filter is not supported by your graphics card.");
    const DWORD min = Ordinal(MinFilterPin, Slice);
    if (supported(0x100, min))
        States->SetSamplerState(Sampler, D3DSAMP_MINFILTER, min + 1);
    else
        NotSupported("this minification filter is not supported by your graphics card.");
    const DWORD mip = Ordinal(MipFilterPin, Slice);
    if (mip == 0 || supported(0x10000, mip - 1))
        States->SetSamplerState(Sampler, D3DSAMP_MIPFILTER, mip);
    else
        NotSupported("this mipmap filter is not supported by your graphics card.");
    if (caps->RasterCaps & D3DPRASTERCAPS_MIPMAPLODBIAS)
        States->SetSamplerState(Sampler, D3DSAMP_MIPMAPLODBIAS, FloatBits(LodBiasPin->GetValue(Slice)));
    else
        NotSupported("level of detail (LOD) bias adjustments are not supported by your graphics card.");
}

// AlphaTest

void TKex9AlphaTestNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "Set per pixel alpha testing. If the test passes, the pixel is processed by the frame buffer. "
                      "Otherwise, all frame-buffer processing is skipped for the pixel. ");
}

TKex9AlphaTestNode::TKex9AlphaTestNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9RenderStateNode(AClass, ParentPatch, NodeId) {
    AlphaTestPin = ValueInput(this, "Alpha Test", GValueBooleanTrue);
    CompareFunctionPin = EnumInput(this, "Compare Function", GEnumCompareFunction);
    ReferencePin = ValueInput(this, "Alpha Reference Value", GValueNormalized);
}

void TKex9AlphaTestNode::ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice) {
    if (States->IsRecording())
        return RegisterRenderStates(States, {D3DRS_ALPHATESTENABLE, D3DRS_ALPHAFUNC, D3DRS_ALPHAREF});
    States->SetRenderState(D3DRS_ALPHATESTENABLE, Flag(AlphaTestPin, Slice));
    States->SetRenderState(D3DRS_ALPHAFUNC, OrdinalPlus1(CompareFunctionPin, Slice));
    const double reference = ReferencePin->GetValue(Slice) * 255;
    const double whole = std::floor(reference);
    States->SetRenderState(D3DRS_ALPHAREF, Unsigned(reference - whole >= 0.5 ? whole + 1 : whole));
}

// ZWriteEnable

void TKex9ZWriteEnableNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info,
                      "enable / disable the application writing to the depth buffer; if false, depth comparisons are "
                      "still made according to the compare function, assuming that depth buffering is taking place, "
                      "but depth values are not written to the buffer.");
}

TKex9ZWriteEnableNode::TKex9ZWriteEnableNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9RenderStateNode(AClass, ParentPatch, NodeId) {
    ZWriteEnablePin = ValueInput(this, "ZWrite Enable", GValueBooleanTrue);
    CompareFunctionPin = EnumInput(this, "Compare Function", GEnumCompareFunction);
    DepthBiasPin = ValueInput(this, "Depth Bias", GValueReal);
}

void TKex9ZWriteEnableNode::ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice) {
    if (States->IsRecording())
        return RegisterRenderStates(States, {D3DRS_ZWRITEENABLE, D3DRS_ZFUNC, D3DRS_DEPTHBIAS});
    States->SetRenderState(D3DRS_ZWRITEENABLE, Flag(ZWriteEnablePin, Slice));
    States->SetRenderState(D3DRS_ZFUNC, OrdinalPlus1(CompareFunctionPin, Slice));
    States->SetRenderState(D3DRS_DEPTHBIAS, FloatBits(DepthBiasPin->GetValue(Slice)));
}

// TexCoords

void TKex9TexCoordsNode::GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info) {
    DescribeNodeClass(Self, Info, "For setting advanced texture coordinate creation / transforms");
}

TKex9TexCoordsNode::TKex9TexCoordsNode(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId)
    : TKex9TextureStateNode(AClass, ParentPatch, NodeId) {
    SourcePin = EnumInput(this, "Source", GEnumTexCoordSource);
    VectorSizePin = ValueInput(this, "VectorSize", GValueInteger0To4);
    ProjectedPin = ValueInput(this, "Projected", GValueBoolean);
}

void TKex9TexCoordsNode::ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice, DWORD Stage) {
    if (States->IsRecording()) {
        States->SetTextureStageState(Stage, D3DTSS_TEXCOORDINDEX, 0);
        States->SetTextureStageState(Stage, D3DTSS_TEXTURETRANSFORMFLAGS, 0);
        return;
    }
    States->SetTextureStageState(Stage, D3DTSS_TEXCOORDINDEX, Stage + Ordinal(SourcePin, Slice) * 65536);
    const DWORD size = static_cast<DWORD>(std::clamp(VectorSizePin->GetInteger(Slice), 0, 4));
    States->SetTextureStageState(Stage, D3DTSS_TEXTURETRANSFORMFLAGS,
                                 size + (ProjectedPin->GetBoolean(Slice) ? D3DTTFF_PROJECTED : 0));
}

}  // namespace zarn
