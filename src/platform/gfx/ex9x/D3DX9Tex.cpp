#include "platform/gfx/ex9x/D3DX9Tex.h"

#include <algorithm>
#include <cmath>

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

// A format the device cannot use for Kind becomes A8R8G8B8 (with alpha) or X8R8G8B8.
void FitFormat(D3DFORMAT* pFormat, DWORD Usage, DWORD kindFlags) {
    if (!pFormat) return;
    const FormatInfo* f = FindFormat(*pFormat);
    const bool usable =
        f && (f->Flags & kindFlags) && (!(Usage & D3DUSAGE_RENDERTARGET) || (f->Flags & fmfRenderTarget));
    if (!usable) *pFormat = f && HasAlphaChannel(*pFormat) ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
}

UINT DefaultSize(UINT size) { return size == 0 || size == D3DX_DEFAULT ? 256 : size; }

// Cuts the mip levels to the chain of Largest; one level without MipCap, with generated
// levels and for YUV formats.
void FitMipLevels(UINT* pNumMipLevels, UINT largest, bool mipCap, DWORD Usage, const D3DFORMAT* pFormat) {
    if (!pNumMipLevels) return;
    UINT chain = 1;
    for (UINT size = largest; size > 1; size >>= 1) ++chain;
    UINT& levels = *pNumMipLevels;
    if (levels == 0 || levels == D3DX_DEFAULT || levels == D3DX_FROM_FILE || levels > chain) levels = chain;
    if (!mipCap || (Usage & D3DUSAGE_AUTOGENMIPMAP) ||
        (pFormat && (*pFormat == D3DFMT_YUY2 || *pFormat == D3DFMT_UYVY)))
        levels = 1;
}

}  // namespace

HRESULT D3DXCheckTextureRequirements(IDirect3DDevice9* pDevice, UINT* pWidth, UINT* pHeight,
                                     UINT* pNumMipLevels, DWORD Usage, D3DFORMAT* pFormat, D3DPOOL) {
    if (!pDevice) return D3DERR_INVALIDCALL;
    D3DCAPS9 caps{};
    if (FAILED(pDevice->GetDeviceCaps(&caps))) return D3DERR_INVALIDCALL;
    UINT width = DefaultSize(pWidth ? *pWidth : 0), height = DefaultSize(pHeight ? *pHeight : 0);
    if (pFormat) {
        FitFormat(pFormat, Usage, fmfTexture | fmfLockable);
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
    FitMipLevels(pNumMipLevels, std::max(width, height), (caps.TextureCaps & D3DPTEXTURECAPS_MIPMAP) != 0,
                 Usage, pFormat);
    return D3D_OK;
}

HRESULT D3DXCheckCubeTextureRequirements(IDirect3DDevice9* pDevice, UINT* pSize, UINT* pNumMipLevels,
                                         DWORD Usage, D3DFORMAT* pFormat, D3DPOOL) {
    if (!pDevice) return D3DERR_INVALIDCALL;
    D3DCAPS9 caps{};
    if (FAILED(pDevice->GetDeviceCaps(&caps))) return D3DERR_INVALIDCALL;
    if (!(caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP)) return D3DERR_NOTAVAILABLE;
    UINT size = DefaultSize(pSize ? *pSize : 0);
    if (pFormat) {
        FitFormat(pFormat, Usage, fmfTexture);
        if (HasFormatFlag(*pFormat, fmfCompressed)) size = (size + 3) & ~3u;
        if (*pFormat == D3DFMT_YUY2 || *pFormat == D3DFMT_UYVY) size += size & 1;
    }
    if (caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP_POW2) size = NextPowerOfTwo(size);
    size = std::min(size, caps.MaxTextureWidth);
    if (pSize) *pSize = size;
    FitMipLevels(pNumMipLevels, size, (caps.TextureCaps & D3DPTEXTURECAPS_MIPCUBEMAP) != 0, Usage, pFormat);
    return D3D_OK;
}

HRESULT D3DXCheckVolumeTextureRequirements(IDirect3DDevice9* pDevice, UINT* pWidth, UINT* pHeight,
                                           UINT* pDepth, UINT* pNumMipLevels, DWORD Usage, D3DFORMAT* pFormat,
                                           D3DPOOL) {
    if (!pDevice) return D3DERR_INVALIDCALL;
    D3DCAPS9 caps{};
    if (FAILED(pDevice->GetDeviceCaps(&caps))) return D3DERR_INVALIDCALL;
    if (!(caps.TextureCaps & D3DPTEXTURECAPS_VOLUMEMAP)) return D3DERR_NOTAVAILABLE;
    UINT* sizes[3] = {pWidth, pHeight, pDepth};
    UINT fitted[3];
    // Volume textures neither render nor generate their mip levels.
    const DWORD usage = Usage & ~(D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP);
    FitFormat(pFormat, usage, fmfVolume);
    for (int i = 0; i < 3; ++i) {
        UINT v = DefaultSize(sizes[i] ? *sizes[i] : 0);
        if (i < 2 && pFormat && HasFormatFlag(*pFormat, fmfCompressed)) v = (v + 3) & ~3u;
        if (caps.TextureCaps & D3DPTEXTURECAPS_VOLUMEMAP_POW2) v = NextPowerOfTwo(v);
        fitted[i] = std::min(v, caps.MaxVolumeExtent);
        if (sizes[i]) *sizes[i] = fitted[i];
    }
    FitMipLevels(pNumMipLevels, std::max({fitted[0], fitted[1], fitted[2]}),
                 (caps.TextureCaps & D3DPTEXTURECAPS_MIPVOLUMEMAP) != 0, usage, pFormat);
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

HRESULT D3DXCreateCubeTexture(IDirect3DDevice9* pDevice, UINT Size, UINT MipLevels, DWORD Usage,
                              D3DFORMAT Format, D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture) {
    if (!pDevice || !ppCubeTexture) return D3DERR_INVALIDCALL;
    *ppCubeTexture = nullptr;
    HRESULT hr = D3DXCheckCubeTextureRequirements(pDevice, &Size, &MipLevels, Usage, &Format, Pool);
    if (FAILED(hr)) return hr;
    return pDevice->CreateCubeTexture(Size, MipLevels, Usage, Format, Pool, ppCubeTexture, nullptr);
}

HRESULT D3DXCreateVolumeTexture(IDirect3DDevice9* pDevice, UINT Width, UINT Height, UINT Depth,
                                UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                IDirect3DVolumeTexture9** ppVolumeTexture) {
    if (!pDevice || !ppVolumeTexture) return D3DERR_INVALIDCALL;
    *ppVolumeTexture = nullptr;
    HRESULT hr = D3DXCheckVolumeTextureRequirements(pDevice, &Width, &Height, &Depth, &MipLevels, Usage,
                                                    &Format, Pool);
    if (FAILED(hr)) return hr;
    return pDevice->CreateVolumeTexture(Width, Height, Depth, MipLevels, Usage, Format, Pool, ppVolumeTexture,
                                        nullptr);
}

namespace {

// Fills every level of every face through the CPU copy: Texel(level, x, y, z) answers
// the colour of one texel.
template <class TexelColour>
HRESULT FillLevels(detail::TextureCore* texture, TexelColour texel) {
    const FormatInfo* f = FindFormat(texture->Format);
    for (UINT index = 0; index < texture->Levels.size(); ++index) {
        D3DLOCKED_BOX locked{};
        HRESULT hr = texture->LockLevelBox(index, &locked, nullptr, 0, true);
        if (FAILED(hr)) return hr;
        const detail::TextureLevel& level = texture->Levels[index];
        bool packed = true;
        for (UINT z = 0; z < level.Depth && packed; ++z)
            for (UINT y = 0; y < level.Height && packed; ++y) {
                BYTE* row = static_cast<BYTE*>(locked.pBits) + size_t(z) * UINT(locked.SlicePitch) +
                            size_t(y) * UINT(locked.RowPitch);
                for (UINT x = 0; x < level.Width && packed; ++x) {
                    D3DXVECTOR4 out = texel(level, x, y, z);
                    auto byte = [](float v) { return DWORD(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
                    const D3DCOLOR c =
                        (byte(out.w) << 24) | (byte(out.x) << 16) | (byte(out.y) << 8) | byte(out.z);
                    packed = PackColor(texture->Format, c, row + size_t(x) * f->BytesPerBlock);
                }
            }
        texture->UnlockLevel(index);
        if (!packed) return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
}

template <class I>
detail::TextureCore* TextureOf(I* texture, D3DRESOURCETYPE type) {
    detail::TextureCore* t = detail::AsTexture(texture);
    return t && t->Type == type ? t : nullptr;
}

// The direction through texel (s, t) of a face, s and t in -1..1 (t down), in
// Direct3D's left-handed cube layout.
D3DXVECTOR3 CubeDirection(UINT face, float s, float t) {
    D3DXVECTOR3 d{};
    switch (face) {
        case D3DCUBEMAP_FACE_POSITIVE_X:
            d.x = 1, d.y = -t, d.z = -s;
            break;
        case D3DCUBEMAP_FACE_NEGATIVE_X:
            d.x = -1, d.y = -t, d.z = s;
            break;
        case D3DCUBEMAP_FACE_POSITIVE_Y:
            d.x = s, d.y = 1, d.z = t;
            break;
        case D3DCUBEMAP_FACE_NEGATIVE_Y:
            d.x = s, d.y = -1, d.z = -t;
            break;
        case D3DCUBEMAP_FACE_POSITIVE_Z:
            d.x = s, d.y = -t, d.z = 1;
            break;
        default:
            d.x = -s, d.y = -t, d.z = -1;
            break;
    }
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    d.x /= length, d.y /= length, d.z /= length;
    return d;
}

}  // namespace

HRESULT D3DXFillTexture(IDirect3DTexture9* pTexture, LPD3DXFILL2D pFunction, void* pData) {
    detail::TextureCore* texture = TextureOf(pTexture, D3DRTYPE_TEXTURE);
    if (!texture || !pFunction) return D3DERR_INVALIDCALL;
    return FillLevels(texture, [&](const detail::TextureLevel& level, UINT x, UINT y, UINT) {
        const D3DXVECTOR2 size = {1.0f / float(level.Width), 1.0f / float(level.Height)};
        const D3DXVECTOR2 centre = {(float(x) + 0.5f) * size.x, (float(y) + 0.5f) * size.y};
        D3DXVECTOR4 out = {0, 0, 0, 0};
        pFunction(&out, &centre, &size, pData);
        return out;
    });
}

HRESULT D3DXFillCubeTexture(IDirect3DCubeTexture9* pCubeTexture, LPD3DXFILL3D pFunction, void* pData) {
    detail::TextureCore* texture = TextureOf(pCubeTexture, D3DRTYPE_CUBETEXTURE);
    if (!texture || !pFunction) return D3DERR_INVALIDCALL;
    return FillLevels(texture, [&](const detail::TextureLevel& level, UINT x, UINT y, UINT) {
        const float edge = float(level.Width);
        D3DXVECTOR3 size{};
        size.x = size.y = 1.0f / edge;
        const D3DXVECTOR3 direction = CubeDirection(level.Face, 2.0f * (float(x) + 0.5f) / edge - 1.0f,
                                                    2.0f * (float(y) + 0.5f) / edge - 1.0f);
        D3DXVECTOR4 out = {0, 0, 0, 0};
        pFunction(&out, &direction, &size, pData);
        return out;
    });
}

HRESULT D3DXFillVolumeTexture(IDirect3DVolumeTexture9* pVolumeTexture, LPD3DXFILL3D pFunction, void* pData) {
    detail::TextureCore* texture = TextureOf(pVolumeTexture, D3DRTYPE_VOLUMETEXTURE);
    if (!texture || !pFunction) return D3DERR_INVALIDCALL;
    return FillLevels(texture, [&](const detail::TextureLevel& level, UINT x, UINT y, UINT z) {
        D3DXVECTOR3 size{}, centre{};
        size.x = 1.0f / float(level.Width), size.y = 1.0f / float(level.Height),
        size.z = 1.0f / float(level.Depth);
        centre.x = (float(x) + 0.5f) * size.x, centre.y = (float(y) + 0.5f) * size.y,
        centre.z = (float(z) + 0.5f) * size.z;
        D3DXVECTOR4 out = {0, 0, 0, 0};
        pFunction(&out, &centre, &size, pData);
        return out;
    });
}

}  // namespace zarn::ex9
