// Render-state, texture-state and sampler-state nodes: how a patch changes the way
// Direct3D 9 draws (blending, fill and cull mode, shading, fog, alpha test, depth
// writes, colour write mask, texture coordinates, addressing, filtering).
//
// Each node has a chain input and a chain output of its kind ("Render State In" /
// "Render State Out" and so on), so nodes go in series; the last one is linked to a
// layer's "Render State" (or "Sampler State") input. A node never touches the device:
// asked to apply its states for a slice into a state collection (StatesCollection.h),
// it calls the collection's setters with its own states and then asks its upstream
// node for the upstream slice its chain input maps the slice to. Of two nodes setting
// one state the upstream one wins, since it sets it last.
//
// While the collection records (IsRecording), a node registers every state it may set
// in any branch, whatever its inputs say now: a layer records its mask only when the
// chain's links change, so a state left out because of today's pin values (fog off,
// exponential fog) would never be restored after a later frame set it, and would leak
// into every layer drawn after. Live, the node sets what its inputs ask for, checking
// the device's capabilities: a missing capability skips the state and logs a message
// on the node.
//
// Values are 32-bit: enumeration ordinals (mostly plus one, giving the Direct3D
// constant), Booleans 0 or 1, reals as the bits of a single float. A negative value
// for an unsigned state, and a slice beyond the chain input's slices, raise "Range
// check error", which the renderer logs for the layer ("error in layer %s").
//
// Linking or unlinking a chain input fires OnStatesChanged down the chain (consumers
// record again); a change of a node's own pin values fires nothing.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/node/Node.h"
#include "core/pins/ColorPin.h"
#include "core/pins/EnumPin.h"
#include "core/pins/NodePin.h"
#include "core/pins/ValuePin.h"
#include "core/runtime/Events.h"
#include "core/types/EnumSubType.h"
#include "platform/gfx/ex9/D3D9.h"

namespace zarn {

class TKex9StatesCollection;

// The interfaces of state chains (ids in Ex9Layers.h). Not reference counted. A node
// answers IKex9State besides its kind's interface.
class IKex9State {
public:
    // Subscribes Handler to the node's OnStatesChanged (Add), or unsubscribes it.
    virtual void RegisterChangeHandler(bool Add, const KMethod& Handler) = 0;

protected:
    ~IKex9State() = default;
};

class IKex9RenderState {
public:
    virtual void ApplyRenderStates(TKex9StatesCollection* States, std::int32_t Slice) = 0;

protected:
    ~IKex9RenderState() = default;
};

class IKex9TextureState {
public:
    virtual void ApplyTextureStates(TKex9StatesCollection* States, std::int32_t Slice, ex9::DWORD Stage) = 0;

protected:
    ~IKex9TextureState() = default;
};

class IKex9SamplerState {
public:
    virtual void ApplySamplerStates(TKex9StatesCollection* States, std::int32_t Slice, ex9::DWORD Sampler) = 0;

protected:
    ~IKex9SamplerState() = default;
};

// The upstream slice a node input maps Slice to (as last pulled), into Upstream;
// false when the input has no slices, linked to an empty spread of states or
// textures: such a spread applies none, silently. "Range check error" for a
// slice outside the slices of an input that has some.
[[nodiscard]] bool UpstreamSliceAt(const TKNodePin* Pin, std::int32_t Slice, std::int32_t& Upstream);

// The enumerations of this unit (locked, in "All Enums"), made by InitStateNodes.
extern TKEnumSubType* GEnumDrawMode;             // Add, Blend, ColorAsAlphaAdd, ColorAsAlphaBlend, Multiply
extern TKEnumSubType* GEnumBlendMode;            // Zero .. SrcAlphaSat (D3DBLEND - 1); default SrcAlpha
extern TKEnumSubType* GEnumFillMode;             // Point, WireFrame, Solid; default Solid
extern TKEnumSubType* GEnumCullMode;             // None, Clockwise, Counterclockwise
extern TKEnumSubType* GEnumShadeMode;            // Flat, Gouraud, Phong; default Gouraud
extern TKEnumSubType* GEnumFogMode;              // None, Exp, Exp2, Linear; default Exp
extern TKEnumSubType* GEnumTexAddressMode;       // Wrap, Mirror, Clamp, Border, MirrorOnce
extern TKEnumSubType* GEnumTexMipMapFilterMode;  // None, Point, Linear, Anisotropic, FlatCubic, GaussianBicubic
extern TKEnumSubType* GEnumTexFilterMode;        // the same without None; default Linear
extern TKEnumSubType* GEnumCompareFunction;      // "CompareFunction": Never .. Always (D3DCMP - 1)
extern TKEnumSubType* GEnumTexCoordSource;       // Texture Coordinate, ... (D3DTSS_TCI_ >> 16)

// Makes the enumerations (nothing when they exist); the finalization frees them.
void InitStateNodes();
void FinalizeStateNodes();
// Registers the thirteen node classes, in the order Clip, Fill, Blend, Blend
// Advanced, Fog, ColorChannel, Cull, Shade, Address, Filter, AlphaTest,
// ZWriteEnable, TexCoords.
void RegisterStateNodes();

// The chain mechanics shared by the three kinds.
class TKex9StatesNode : public TKNode, public IKex9State {
public:
    // The chain input (slice mode node) and output, named and typed by the kind.
    TKex9StatesNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId, const char* InName,
                    const char* OutName, TKNodeSubType* InSubType, TKNodeSubType* OutSubType);

    bool Supports(TKInterfaceId Id, void*& Obj) override;
    void RegisterChangeHandler(bool Add, const KMethod& Handler) override;

    // Take and drop the kind's interface of the upstream node.
    virtual void UpstreamDisconnected() = 0;
    virtual void UpstreamConnected() = 0;
    // The evaluation of the chain output: the inputs, then the output marked changed.
    virtual void EvaluateOut(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);
    // One of the node's own inputs (the chain input aside) is flagged changed at Slice.
    virtual bool SliceChanged(std::int32_t Slice);

    // The upstream slice the chain input maps Slice to, as UpstreamSliceAt
    // answers it: false for a chain input without slices.
    [[nodiscard]] bool UpstreamSliceOf(std::int32_t Slice, std::int32_t& Upstream) const;
    // A message on the node: the capability the state needs is missing.
    void NotSupported(const char* Message) { LogMessage(Message); }

    IKex9State* Upstream = nullptr;
    // Sender: the node (TKex9StatesNode*); fired when the chain's links changed.
    TKEvent OnStatesChanged;
    TKNodePin* InPin = nullptr;
    TKNodePin* OutPin = nullptr;

private:
    void InConnected(void* Sender, const TKVariant& Value);
    void InDisconnected(void* Sender, const TKVariant& Value);
    void UpstreamChanged(void* Sender, const TKVariant& Value);
};

namespace ex9StateNodes {

// Render-state nodes: category "EX9.RenderState".
class TKex9RenderStateNode : public TKex9StatesNode, public IKex9RenderState {
public:
    static std::string GetCategory(const TKNodeClass&) { return "EX9.RenderState"; }
    TKex9RenderStateNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    bool Supports(TKInterfaceId Id, void*& Obj) override;
    void UpstreamDisconnected() override { FUpstream = nullptr; }
    void UpstreamConnected() override;
    // The node's own states, then the upstream's.
    void ApplyRenderStates(TKex9StatesCollection* States, std::int32_t Slice) override;
    virtual void ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice) = 0;

private:
    IKex9RenderState* FUpstream = nullptr;
};

}  // namespace ex9StateNodes

// Texture-state nodes: category "EX9.TextureState". Their output serves sampler-state
// inputs too: sampler n applies the stage states of stage n for n < 8 and nothing for
// the samplers beyond.
class TKex9TextureStateNode : public TKex9StatesNode, public IKex9TextureState, public IKex9SamplerState {
public:
    static std::string GetCategory(const TKNodeClass&) { return "EX9.TextureState"; }
    TKex9TextureStateNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    bool Supports(TKInterfaceId Id, void*& Obj) override;
    void UpstreamDisconnected() override { FUpstream = nullptr; }
    void UpstreamConnected() override;
    void ApplyTextureStates(TKex9StatesCollection* States, std::int32_t Slice, ex9::DWORD Stage) override;
    void ApplySamplerStates(TKex9StatesCollection* States, std::int32_t Slice, ex9::DWORD Sampler) override;
    virtual void ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice, ex9::DWORD Stage) = 0;

private:
    IKex9TextureState* FUpstream = nullptr;
};

// Sampler-state nodes: category "EX9.SamplerState".
class TKex9SamplerStateNode : public TKex9StatesNode, public IKex9SamplerState {
public:
    static std::string GetCategory(const TKNodeClass&) { return "EX9.SamplerState"; }
    TKex9SamplerStateNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);

    bool Supports(TKInterfaceId Id, void*& Obj) override;
    void UpstreamDisconnected() override { FUpstream = nullptr; }
    void UpstreamConnected() override;
    void ApplySamplerStates(TKex9StatesCollection* States, std::int32_t Slice, ex9::DWORD Sampler) override;
    virtual void ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice, ex9::DWORD Sampler) = 0;

private:
    IKex9SamplerState* FUpstream = nullptr;
};

// --- the nodes -------------------------------------------------------------------

#define ZK_STATE_NODE_CLASS(Class, Name)                                                \
    static std::string GetNodeName(const TKNodeClass&) { return Name; }                       \
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);                       \
    Class(const TKNodeClass& AClass, TKNode* ParentPatch, std::int32_t NodeId);

// Clip: D3DRS_CLIPPING := "Clipping".
class TKex9ClipNode : public ex9StateNodes::TKex9RenderStateNode {
public:
    ZK_STATE_NODE_CLASS(TKex9ClipNode, "Clip")
    void ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice) override;
    TKEnumPin* ClippingPin;
};

// Fill: D3DRS_FILLMODE := "Fill Mode" + 1.
class TKex9FillNode : public ex9StateNodes::TKex9RenderStateNode {
public:
    ZK_STATE_NODE_CLASS(TKex9FillNode, "Fill")
    void ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice) override;
    TKEnumPin* FillModePin;
};

// Blend: SRCBLEND and DESTBLEND by "Draw Mode"; alpha blending itself is left alone.
class TKex9BlendNode : public ex9StateNodes::TKex9RenderStateNode {
public:
    ZK_STATE_NODE_CLASS(TKex9BlendNode, "Blend")
    void ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice) override;
    TKEnumPin* DrawModePin;
};

// Blend (EX9.RenderState Advanced): ALPHABLENDENABLE, SRCBLEND and DESTBLEND directly.
class TKex9BlendAdvancedNode : public ex9StateNodes::TKex9RenderStateNode {
public:
    ZK_STATE_NODE_CLASS(TKex9BlendAdvancedNode, "Blend")
    void ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice) override;
    TKDiffValuePin* AlphaBlendingPin;
    TKEnumPin* SourceBlendPin;
    TKEnumPin* DestinationBlendPin;
};

// Fog: one value per pin (slice 0 of each). FOGENABLE; with fog on the colour, the two
// modes and linear fog's range or the density; always RANGEFOGENABLE.
class TKex9FogNode : public ex9StateNodes::TKex9RenderStateNode {
public:
    ZK_STATE_NODE_CLASS(TKex9FogNode, "Fog")
    void ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice) override;
    TKEnumPin* PixelFogModePin;
    TKEnumPin* VertexFogModePin;
    TKDiffValuePin* DensityPin;
    TKColorPin* FogColorPin;
    TKDiffValuePin* RangeFromPin;
    TKDiffValuePin* RangeToPin;
    TKDiffValuePin* RangeFogPin;
    TKDiffValuePin* EnablePin;
};

// ColorChannel: D3DRS_COLORWRITEENABLE from the four channel switches, when the device
// can mask colour writes.
class TKex9ColorChannelNode : public ex9StateNodes::TKex9RenderStateNode {
public:
    ZK_STATE_NODE_CLASS(TKex9ColorChannelNode, "ColorChannel")
    void ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice) override;
    TKEnumPin* RedPin;
    TKEnumPin* GreenPin;
    TKEnumPin* BluePin;
    TKEnumPin* AlphaPin;
};

// Cull: D3DRS_CULLMODE := "Culling" + 1.
class TKex9CullNode : public ex9StateNodes::TKex9RenderStateNode {
public:
    ZK_STATE_NODE_CLASS(TKex9CullNode, "Cull")
    void ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice) override;
    TKEnumPin* CullingPin;
};

// Shade: D3DRS_SHADEMODE := "Shading" + 1.
class TKex9ShadeNode : public ex9StateNodes::TKex9RenderStateNode {
public:
    ZK_STATE_NODE_CLASS(TKex9ShadeNode, "Shade")
    void ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice) override;
    TKEnumPin* ShadingPin;
};

// Address: ADDRESSU and ADDRESSV as far as the device can address so, the sampler's
// WRAP render state (samplers 0..7) and the border colour.
class TKex9AddressNode : public TKex9SamplerStateNode {
public:
    ZK_STATE_NODE_CLASS(TKex9AddressNode, "Address")
    void ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice, ex9::DWORD Sampler) override;
    TKEnumPin* ModeUPin;
    TKEnumPin* ModeVPin;
    TKDiffValuePin* CycleUPin;
    TKDiffValuePin* CycleVPin;
    TKColorPin* BorderColorPin;
};

// Filter: MAGFILTER, MINFILTER, MIPFILTER and the LOD bias, as far as the device can
// filter so. "FlatCubic" and "GaussianBicubic" keep their numbers (4 and 5), which
// ex9 samples as linear filtering.
class TKex9FilterNode : public TKex9SamplerStateNode {
public:
    ZK_STATE_NODE_CLASS(TKex9FilterNode, "Filter")
    void ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice, ex9::DWORD Sampler) override;
    TKEnumPin* MagFilterPin;
    TKEnumPin* MinFilterPin;
    TKEnumPin* MipFilterPin;
    TKDiffValuePin* LodBiasPin;
};

// AlphaTest: ALPHATESTENABLE, ALPHAFUNC and ALPHAREF (the reference times 255, half up).
class TKex9AlphaTestNode : public ex9StateNodes::TKex9RenderStateNode {
public:
    ZK_STATE_NODE_CLASS(TKex9AlphaTestNode, "AlphaTest")
    void ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice) override;
    TKDiffValuePin* AlphaTestPin;
    TKEnumPin* CompareFunctionPin;
    TKDiffValuePin* ReferencePin;
};

// ZWriteEnable: ZWRITEENABLE, ZFUNC and DEPTHBIAS.
class TKex9ZWriteEnableNode : public ex9StateNodes::TKex9RenderStateNode {
public:
    ZK_STATE_NODE_CLASS(TKex9ZWriteEnableNode, "ZWriteEnable")
    void ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice) override;
    TKDiffValuePin* ZWriteEnablePin;
    TKEnumPin* CompareFunctionPin;
    TKDiffValuePin* DepthBiasPin;
};

// TexCoords: the stage's TEXCOORDINDEX (stage plus the generation flags of "Source")
// and TEXTURETRANSFORMFLAGS ("VectorSize", projected or not).
class TKex9TexCoordsNode : public TKex9TextureStateNode {
public:
    ZK_STATE_NODE_CLASS(TKex9TexCoordsNode, "TexCoords")
    void ApplyOwnStates(TKex9StatesCollection* States, std::int32_t Slice, ex9::DWORD Stage) override;
    TKEnumPin* SourcePin;
    TKDiffValuePin* VectorSizePin;
    TKDiffValuePin* ProjectedPin;
};

#undef ZK_STATE_NODE_CLASS

}  // namespace zarn
