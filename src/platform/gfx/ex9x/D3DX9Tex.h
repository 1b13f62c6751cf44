// ex9x textures: creating textures with the helper library's requirement checks (sizes
// and formats fitted to the device) and filling them from a callback per texel.
#pragma once

#include "platform/gfx/ex9/D3D9.h"

namespace zarn::ex9 {

constexpr UINT D3DX_DEFAULT = UINT(-1);
constexpr UINT D3DX_FROM_FILE = UINT(-3);

struct D3DXVECTOR2 {
    float x, y;
};
struct D3DXVECTOR4 {
    float x, y, z, w;
};

// Called per texel with its centre in texture coordinates and the size of one texel;
// writes the colour (x r, y g, z b, w a in 0..1).
using LPD3DXFILL2D = void (*)(D3DXVECTOR4* pOut, const D3DXVECTOR2* pTexCoord, const D3DXVECTOR2* pTexelSize,
                              void* pData);

// Fits the request to the device: zero or D3DX_DEFAULT sizes become 256, sizes are
// rounded up to powers of two (and made square) when the caps ask for it and clamped to
// the maximum, mip levels are cut to the chain (0 or D3DX_DEFAULT: the whole chain; one
// level without mip-map caps), and a format the device cannot sample is replaced by
// A8R8G8B8 (with alpha) or X8R8G8B8.
HRESULT D3DXCheckTextureRequirements(IDirect3DDevice9* pDevice, UINT* pWidth, UINT* pHeight, UINT* pNumMipLevels,
                                     DWORD Usage, D3DFORMAT* pFormat, D3DPOOL Pool);
HRESULT D3DXCreateTexture(IDirect3DDevice9* pDevice, UINT Width, UINT Height, UINT MipLevels, DWORD Usage,
                          D3DFORMAT Format, D3DPOOL Pool, IDirect3DTexture9** ppTexture);
// Every level of the texture; default-pool textures are written through a staging copy.
HRESULT D3DXFillTexture(IDirect3DTexture9* pTexture, LPD3DXFILL2D pFunction, void* pData);

}  // namespace zarn::ex9
