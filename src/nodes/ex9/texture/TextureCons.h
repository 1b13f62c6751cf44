// Cons (EX9.Texture): joins the texture spreads of any number of inputs into one
// spread, the first input's slices first. It holds no texture of its own: every request
// goes to the input that owns the slice, and the devices its consumers ask for go to
// every linked input's upstream.
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/pins/DynamicPinGroup.h"
#include "core/pins/NodePin.h"
#include "nodes/ex9/DeviceLists.h"
#include "nodes/ex9/Textures.h"

namespace zarn {

class TKex9TextureConsNode : public TKNode, public IKex9Texture {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "Cons"; }
    static std::string GetCategory(const TKNodeClass&) { return "EX9.Texture"; }
    static void GetNodeInfo(const TKNodeClass& Self, TKNodeInfo& Info);

    TKex9TextureConsNode(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId);
    void Destroy() override;
    bool Supports(TKInterfaceId Id, void*& Obj) override;
    // The sum of the inputs' slice counts.
    std::int32_t CalcSliceCount() override;

    // Index (wrapped by the node's slice count) into the input that owns it and the
    // position within that input; -1 when no input has slices.
    std::int32_t MapSlice(std::int32_t& Index);

    // IKex9Texture
    void AddDevice(TKex9Device* Device) override;
    void RemoveDevice(TKex9Device* Device) override;
    void UpdateForDevice(TKex9Device* Device) override;
    ex9::ComPtr<ex9::IDirect3DBaseTexture9> GetTexture(std::int32_t Slice, TKex9Device* Device) override;
    TKex9Texture* GetTextureResource(std::int32_t Slice) override;

    TKDynamicPinGroup* Inputs = nullptr;
    TKNodePin* TextureOut = nullptr;
    TKex9DeviceList Devices;

private:
    void InputConnected(void* Sender, const TKVariant& Value);
    void InputDisconnected(void* Sender, const TKVariant& Value);
    void EvaluateTextureOut(TKPin* Pin, std::int32_t From, std::int32_t To, std::int32_t Count);
    // The texture upstream of input Index; null while it is unlinked.
    IKex9Texture* UpstreamOf(std::int32_t Index) const;
    std::int32_t FSliceCount = 0;
};

}  // namespace zarn
