// The Direct3D 9 side of the layer protocol (see nodes/rendering/LayerNode.h): the
// layer interface IKex9Layer that Direct3D 9 layer nodes implement, and the interface
// ids and node sub-types this unit registers at start-up, in this order:
//   "ex9 Renderer"   "-> ex9 Renderer", "ex9 Renderer ->" (the renderer's "EX9 Out"; the
//                    link carries the renderer node, no object implements the id)
//   "State"          no sub-types
//   "Render State"   "-> Render State", "Render State ->"
//   "Texture State"  "-> Texture State", and "Texture State, Sampler State ->", which
//                    supports the texture-state and the sampler-state ids
//   "Sampler State"  "-> Sampler State", "Sampler State->"
//   "ex9 Layer"      "-> ex9 Layer", "ex9 Layer ->"
//
// The renderer's calling order: AttachDevice once per device it uses when the layer is
// linked; every frame Update(Device) on every layer in list order before the scene,
// then Render(Device) on every layer for every view slice; DetachDevice/AttachDevice
// when it changes device; DetachDevice per device when the link goes. A layer raising
// in Update or Render is skipped for that call ("error in layer %s" logged). Attach and
// detach count per device: a layer reached from two renderers on one device is attached
// twice and keeps the device until both detached.
#pragma once

#include <string>

#include "core/runtime/Object.h"
#include "core/types/SubType.h"

namespace zarn {

class TKex9Device;

inline constexpr KIID IID_IKex9Renderer{"IKex9Renderer", "{C375C7BF-CC93-4968-A32B-60BF35881B58}"};
inline constexpr KIID IID_IKex9State{"IKex9State", "{6791548E-E355-4FA9-A53F-64231A2F6E74}"};
inline constexpr KIID IID_IKex9RenderState{"IKex9RenderState", "{961DCC1E-41D7-4463-929A-55B560758D3B}"};
inline constexpr KIID IID_IKex9TextureState{"IKex9TextureState", "{CBA81FB4-E5F0-4EC8-A842-CFC35D16CE6B}"};
inline constexpr KIID IID_IKex9SamplerState{"IKex9SamplerState", "{D464B892-53E9-41E5-96E3-A375962ABF6D}"};
inline constexpr KIID IID_IKex9Layer{"IKex9Layer", "{EA943384-BAAD-43D6-8053-A4228FE49C97}"};

// Not reference counted (see LayerNode.h).
class IKex9Layer {
public:
    virtual void GetName(std::string& Name) = 0;
    virtual void AttachDevice(TKex9Device* Device) = 0;
    virtual void DetachDevice(TKex9Device* Device) = 0;
    virtual void Render(TKex9Device* Device) = 0;
    virtual void Update(TKex9Device* Device) = 0;

protected:
    ~IKex9Layer() = default;
};

extern TKNodeSubType* GEx9RendererInSubType;
extern TKNodeSubType* GEx9RendererOutSubType;
extern TKNodeSubType* GRenderStateInSubType;
extern TKNodeSubType* GRenderStateOutSubType;
extern TKNodeSubType* GTextureStateInSubType;
extern TKNodeSubType* GTextureSamplerStateOutSubType;
extern TKNodeSubType* GSamplerStateInSubType;
extern TKNodeSubType* GSamplerStateOutSubType;
extern TKNodeSubType* GEx9LayerInSubType;
extern TKNodeSubType* GEx9LayerOutSubType;

// Gives Id its readable name unless the interface register knows it already.
void RegisterInterfaceOnce(TKInterfaceId Id, const char* Name);

// Registers the ids (once per interface register) and makes the sub-types; the
// finalization frees the sub-types.
void InitEx9Layers();
void FinalizeEx9Layers();

}  // namespace zarn
