#include "platform/gfx/ex9x/D3DX9Tex.h"

#include <algorithm>

#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/Formats.h"
#include "platform/gfx/ex9/detail/Core.h"

namespace zarn::ex9 {

namespace {

UINT NextPowerOfTwo(UINT x) {
    UINT p = 1;
    while (p < x && p < 0x80000000u) p <<= 1;
    return p;
}

bool HasAlphaChannel(D3DFORMAT format) {
    BYTE texel[16] = {};
    D3DCOLOR c = 0;
    return PackColor(format, 0, texel) && UnpackColor(format, texel, c) && (c >> 24) == 0;
}

}  // namespace

HRESULT D3DXCheckTextureRequirements(IDirect3DDevice9* pDevice, UINT* pWidth, UINT* pHeight, UINT* pNumMipLevels,
                                     DWORD Usage, D3DFORMAT* pFormat, D3DPOOL) {
    if (!pDevice) return D3DERR_INVALIDCALL;
    D3DCAPS9 caps{};
    if (FAILED(pDevice->GetDeviceCaps(&caps))) return D3DERR_INVALIDCALL;
    UINT width = pWidth ? *pWidth : 0, height = pHeight ? *pHeight : 0;
    if (width == 0 || width == D3DX_DEFAULT) width = 256;
    if (height == 0 || height == D3DX_DEFAULT) height = 256;
    if (pFormat) {
        const FormatInfo* f = FindFormat(*pFormat);
        const bool usable = f && (f->Flags & (fmfTexture | fmfLockable)) &&
                            (!(Usage & D3DUSAGE_RENDERTARGET) || (f->Flags & fmfRenderTarget));
        if (!usable) *pFormat = f && HasAlphaChannel(*pFormat) ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
        if (HasFormatFlag(*pFormat, fmfCompressed)) width = (width + 3) & ~3u, height = (height + 3) & ~3u;
        if (*pFormat == D3DFMT_YUY2 || *pFormat == D3DFMT_UYVY) width += width & 1;
    }
    const bool pow2 = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
    if (pow2) width = NextPowerOfTwo(width), height = NextPowerOfTwo(height);
    if (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) width = height = std::max(width, height);
    width = std::min(width, caps.MaxTextureWidth);
    height = std::min(height, caps.MaxTextureHeight);
    if (pWidth) *pWidth = width;
    if (pHeight) *pHeight = height;
    if (pNumMipLevels) {
        UINT chain = 1;
        for (UINT size = std::max(width, height); size > 1; size >>= 1) ++chain;
        UINT& levels = *pNumMipLevels;
        if (levels == 0 || levels == D3DX_DEFAULT || levels == D3DX_FROM_FILE || levels > chain) levels = chain;
        if (!(caps.TextureCaps & D3DPTEXTURECAPS_MIPMAP) || (Usage & D3DUSAGE_AUTOGENMIPMAP) ||
            (pFormat && (*pFormat == D3DFMT_YUY2 || *pFormat == D3DFMT_UYVY)))
            levels = 1;
    }
    return D3D_OK;
}

HRESULT D3DXCreateTexture(IDirect3DDevice9* pDevice, UINT Width, UINT Height, UINT MipLevels, DWORD Usage,
                          D3DFORMAT Format, D3DPOOL Pool, IDirect3DTexture9** ppTexture) {
    if (!pDevice || !ppTexture) return D3DERR_INVALIDCALL;
    *ppTexture = nullptr;
    HRESULT hr = D3DXCheckTextureRequirements(pDevice, &Width, &Height, &MipLevels, Usage, &Format, Pool);
    if (FAILED(hr)) return hr;
    return pDevice->CreateTexture(Width, Height, MipLevels, Usage, Format, Pool, ppTexture, nullptr);
}

HRESULT D3DXFillTexture(IDirect3DTexture9* pTexture, LPD3DXFILL2D pFunction, void* pData) {
    detail::TextureCore* texture = detail::AsTexture(pTexture);
    if (!texture || !pFunction) return D3DERR_INVALIDCALL;
    const D3DFORMAT format = texture->Format;
    for (UINT level = 0; level < texture->GetLevelCount(); ++level) {
        D3DSURFACE_DESC desc{};
        texture->GetLevelDesc(level, &desc);
        D3DLOCKED_RECT locked{};
        HRESULT hr = texture->LockLevel(level, &locked, nullptr, 0, true);
        if (FAILED(hr)) return hr;
        const UINT bytes = FindFormat(format)->BytesPerBlock;
        const D3DXVECTOR2 texel = {1.0f / float(desc.Width), 1.0f / float(desc.Height)};
        bool packed = true;
        for (UINT y = 0; y < desc.Height && packed; ++y) {
            BYTE* row = static_cast<BYTE*>(locked.pBits) + size_t(y) * UINT(locked.Pitch);
            for (UINT x = 0; x < desc.Width && packed; ++x) {
                const D3DXVECTOR2 centre = {(float(x) + 0.5f) * texel.x, (float(y) + 0.5f) * texel.y};
                D3DXVECTOR4 out = {0, 0, 0, 0};
                pFunction(&out, &centre, &texel, pData);
                auto byte = [](float v) { return DWORD(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
                const D3DCOLOR c = (byte(out.w) << 24) | (byte(out.x) << 16) | (byte(out.y) << 8) | byte(out.z);
                packed = PackColor(format, c, row + size_t(x) * bytes);
            }
        }
        texture->UnlockRect(level);
        // Formats without a plain colour encoding (compressed, YUV, bump) cannot be filled.
        if (!packed) return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
}

}  // namespace zarn::ex9
