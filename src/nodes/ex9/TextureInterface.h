// What texture producers offer their consumers: the texture of a slice on a device
// (IKex9Texture, an IKex9Resource whose devices are counted per call), and the link
// sub-types "-> Texture" and "Texture ->".
//
// GUI thread only.
#pragma once

#include <cstdint>

#include "core/types/SubType.h"
#include "nodes/ex9/DeviceLists.h"
#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/D3D9.h"

namespace zarn {

class TKex9Texture;

inline constexpr KIID IID_IKex9Texture{"IKex9Texture", "{E2EAFC56-78B3-475B-9004-7025065BF321}"};

class IKex9Texture : public IKex9Resource {
public:
    // The texture of Slice on Device (a new reference); null when there is none (yet).
    virtual ex9::ComPtr<ex9::IDirect3DBaseTexture9> GetTexture(std::int32_t Slice, TKex9Device* Device) = 0;
    virtual TKex9Texture* GetTextureResource(std::int32_t Slice) = 0;

protected:
    ~IKex9Texture() = default;
};

extern TKNodeSubType* GTextureInSubType;   // "-> Texture"
extern TKNodeSubType* GTextureOutSubType;  // "Texture ->"
void InitTextureSubTypes();
void FinalizeTextureSubTypes();

}  // namespace zarn
