#include "nodes/ex9/texture/DisplayFormatTexture.h"

#include <algorithm>
#include <vector>

#include "nodes/ex9/Ex9Base.h"
#include "nodes/ex9/Ex9Device.h"
#include "platform/gfx/ex9/Formats.h"

namespace zarn {

using namespace ex9;

void TKex9DisplayFormatDeviceTexture::TakeDisplayFormat() {
    D3DDISPLAYMODE mode{};
    if (Gex9Base && Gex9Base->Direct3D && Device &&
        SUCCEEDED(Gex9Base->Direct3D->GetAdapterDisplayMode(Device->Adapter, &mode)))
        if (auto* settings = dynamic_cast<TKex9TextureSettings*>(RequestedSettings.get()))
            settings->Format = static_cast<std::int32_t>(mode.Format);
}

void TKex9DisplayFormatDeviceTexture::ApplySettings() {
    TakeDisplayFormat();
    TKex9DynamicDeviceTexture::ApplySettings();
}

bool TKex9DisplayFormatDeviceTexture::OnCreateDevice(bool FromEvent) {
    if (!SettingsTaken) TakeDisplayFormat();
    return TKex9DynamicDeviceTexture::OnCreateDevice(FromEvent);
}

TKex9DisplayFormatTexture::TKex9DisplayFormatTexture(const char* AName) : TKex9DynamicTexture(false) {
    SetName(AName);
}

std::unique_ptr<TKex9DeviceResource> TKex9DisplayFormatTexture::NewDeviceResource(TKex9Device* Device) {
    return std::make_unique<TKex9DisplayFormatDeviceTexture>(this, false, Priority, Device, CurrentSettings.get());
}

namespace {

// Level Level of T as colours; empty when it cannot be read.
std::vector<D3DCOLOR> ReadLevel(IDirect3DTexture9* T, UINT Level, const D3DSURFACE_DESC& Desc) {
    const FormatInfo* info = FindFormat(Desc.Format);
    std::vector<D3DCOLOR> out;
    D3DLOCKED_RECT locked{};
    if (!info || FAILED(T->LockRect(Level, &locked, nullptr, D3DLOCK_READONLY))) return out;
    out.resize(std::size_t(Desc.Width) * Desc.Height);
    for (UINT y = 0; y < Desc.Height; ++y)
        for (UINT x = 0; x < Desc.Width; ++x)
            UnpackColor(Desc.Format, static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch + x * info->BytesPerBlock,
                        out[std::size_t(y) * Desc.Width + x]);
    T->UnlockRect(Level);
    return out;
}

}  // namespace

void FillLowerMipLevels(TKex9DeviceTexture* Texture) {
    if (!Texture || !Texture->Texture) return;
    IDirect3DTexture9* t = Texture->Texture.Get();
    if (t->GetLevelCount() < 2) return;  // an automatically generated chain follows level 0 by itself
    D3DSURFACE_DESC above{};
    if (FAILED(t->GetLevelDesc(0, &above))) return;
    const FormatInfo* info = FindFormat(above.Format);
    if (!info || (info->Flags & fmfCompressed)) return;
    std::vector<D3DCOLOR> source = ReadLevel(t, 0, above);
    for (UINT level = 1; level < t->GetLevelCount() && !source.empty(); ++level) {
        D3DSURFACE_DESC desc{};
        D3DLOCKED_RECT locked{};
        if (FAILED(t->GetLevelDesc(level, &desc)) || FAILED(t->LockRect(level, &locked, nullptr, 0))) return;
        std::vector<D3DCOLOR> next(std::size_t(desc.Width) * desc.Height);
        // Each texel is the mean of the (up to) 2 x 2 texels above it, channel by channel.
        for (UINT y = 0; y < desc.Height; ++y)
            for (UINT x = 0; x < desc.Width; ++x) {
                std::uint32_t sum[4] = {0, 0, 0, 0};
                std::uint32_t n = 0;
                for (UINT sy = y * 2; sy < std::min(y * 2 + 2, above.Height); ++sy)
                    for (UINT sx = x * 2; sx < std::min(x * 2 + 2, above.Width); ++sx, ++n) {
                        const D3DCOLOR c = source[std::size_t(sy) * above.Width + sx];
                        for (int k = 0; k < 4; ++k) sum[k] += (c >> (8 * k)) & 0xFF;
                    }
                D3DCOLOR c = 0;
                for (int k = 0; k < 4; ++k) c |= ((sum[k] + n / 2) / std::max<std::uint32_t>(n, 1)) << (8 * k);
                next[std::size_t(y) * desc.Width + x] = c;
                PackColor(desc.Format, c, static_cast<BYTE*>(locked.pBits) + y * locked.Pitch + x * info->BytesPerBlock);
            }
        t->UnlockRect(level);
        source = std::move(next);
        above = desc;
    }
}

}  // namespace zarn
