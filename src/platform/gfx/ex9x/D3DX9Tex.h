// ex9x textures: creating textures with the helper library's requirement checks (sizes
// and formats fitted to the device) and filling them from a callback per texel.
#pragma once

#include "platform/gfx/ex9/D3D9.h"
#include "platform/gfx/ex9x/D3DX9Math.h"

namespace zarn::ex9 {

constexpr UINT D3DX_DEFAULT = UINT(-1);
constexpr UINT D3DX_FROM_FILE = UINT(-3);

struct D3DXVECTOR4 {
    float x, y, z, w;
};

// Called per texel with its centre in texture coordinates and the size of one texel;
// writes the colour (x r, y g, z b, w a in 0..1).
using LPD3DXFILL2D = void (*)(D3DXVECTOR4* pOut, const D3DXVECTOR2* pTexCoord, const D3DXVECTOR2* pTexelSize,
                              void* pData);

// Called per texel of a cube or volume texture: for a volume the texel's centre in
// texture coordinates (0..1 on each axis) and the size of one texel; for a cube the
// unit direction from the centre through the texel's centre (Direct3D's left-handed
// faces) and the size of one texel on the face (z 0).
using LPD3DXFILL3D = void (*)(D3DXVECTOR4* pOut, const D3DXVECTOR3* pTexCoord, const D3DXVECTOR3* pTexelSize,
                              void* pData);

// Fits the request to the device: zero or D3DX_DEFAULT sizes become 256, sizes are
// rounded up to powers of two (and made square) when the caps ask for it and clamped to
// the maximum, mip levels are cut to the chain (0 or D3DX_DEFAULT: the whole chain; one
// level without mip-map caps), and a format the device cannot sample is replaced by
// A8R8G8B8 (with alpha) or X8R8G8B8.
HRESULT D3DXCheckTextureRequirements(IDirect3DDevice9* pDevice, UINT* pWidth, UINT* pHeight,
                                     UINT* pNumMipLevels, DWORD Usage, D3DFORMAT* pFormat, D3DPOOL Pool);
HRESULT D3DXCreateTexture(IDirect3DDevice9* pDevice, UINT Width, UINT Height, UINT MipLevels, DWORD Usage,
                          D3DFORMAT Format, D3DPOOL Pool, IDirect3DTexture9** ppTexture);
// The same for cube textures (no cube-map caps: NOTAVAILABLE; an edge of 0 or
// D3DX_DEFAULT becomes 256; CUBEMAP_POW2 rounds it up; MIPCUBEMAP decides mip levels)
// and volume textures (no volume caps: NOTAVAILABLE; sizes of 0 or D3DX_DEFAULT become
// 256; VOLUMEMAP_POW2 rounds them up; they are clamped to MaxVolumeExtent; MIPVOLUMEMAP
// decides mip levels; formats that cannot be volumes become A8R8G8B8 or X8R8G8B8).
HRESULT D3DXCheckCubeTextureRequirements(IDirect3DDevice9* pDevice, UINT* pSize, UINT* pNumMipLevels,
                                         DWORD Usage, D3DFORMAT* pFormat, D3DPOOL Pool);
HRESULT D3DXCheckVolumeTextureRequirements(IDirect3DDevice9* pDevice, UINT* pWidth, UINT* pHeight,
                                           UINT* pDepth, UINT* pNumMipLevels, DWORD Usage, D3DFORMAT* pFormat,
                                           D3DPOOL Pool);
HRESULT D3DXCreateCubeTexture(IDirect3DDevice9* pDevice, UINT Size, UINT MipLevels, DWORD Usage,
                              D3DFORMAT Format, D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture);
HRESULT D3DXCreateVolumeTexture(IDirect3DDevice9* pDevice, UINT Width, UINT Height, UINT Depth,
                                UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                IDirect3DVolumeTexture9** ppVolumeTexture);
// Every level (of every face) of the texture; default-pool textures are written through
// a staging copy. Formats without a plain colour encoding (compressed, YUV, bump)
// answer INVALIDCALL.
HRESULT D3DXFillTexture(IDirect3DTexture9* pTexture, LPD3DXFILL2D pFunction, void* pData);
HRESULT D3DXFillCubeTexture(IDirect3DCubeTexture9* pCubeTexture, LPD3DXFILL3D pFunction, void* pData);
HRESULT D3DXFillVolumeTexture(IDirect3DVolumeTexture9* pVolumeTexture, LPD3DXFILL3D pFunction, void* pData);

}  // namespace zarn::ex9
