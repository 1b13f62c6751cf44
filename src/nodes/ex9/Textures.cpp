#include "nodes/ex9/Textures.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "core/runtime/CoreSingletons.h"
#include "core/runtime/Log.h"
#include "core/types/EnumSubType.h"
#include "core/types/SubType.h"
#include "nodes/ex9/Ex9Base.h"
#include "utils/MemoryAccount.h"
#include "nodes/ex9/Ex9Device.h"
#include "nodes/ex9/Ex9Utils.h"
#include "platform/gfx/ex9/Errors.h"
#include "platform/gfx/ex9/Formats.h"
#include "platform/gfx/ex9x/D3DX9Tex.h"
#include "utils/Errors.h"
#include "utils/Format.h"

namespace zarn {

using namespace ex9;

TKex9GlobalWhiteTexture* GWhiteTexture = nullptr;
TKEnumSubType* GEnumTextureResourceType = nullptr;
TKEnumSubType* GEnumMipMapLevels = nullptr;
TKEnumSubType* GEnumMipMapLevelsFromFile = nullptr;
TKEnumSubType* GEnumTextureFilter = nullptr;
TKNodeSubType* GTextureInSubType = nullptr;
TKNodeSubType* GTextureOutSubType = nullptr;

namespace {

constexpr std::int32_t kTexture = 3, kVolume = 4, kCube = 5;

void TextureAssert(bool Condition, const std::string& Message) {
    if (!Condition) throw EKAssertionFailed(Message, "ex9Texture", 0);
}

std::int32_t NextPow2(std::int32_t X) {
    std::int32_t p = 1;
    while (p < X && p < (1 << 30)) p <<= 1;
    return p;
}

bool IsPow2(std::int32_t X) { return X > 0 && (X & (X - 1)) == 0; }

bool FormatHasAlpha(std::int32_t Format) {
    switch (Format) {
        case 21: case 25: case 26: case 28: case 29: case 31: case 32: case 35: case 36: case 40: case 51:
        case 52: case 67: case 113: case 116: return true;
        default: return false;
    }
}

std::string TypeText(std::int32_t Type) { return D3DResourceTypeToString(DWORD(Type), "Resource"); }

void CheckResourceType(TKex9TextureSettings& S, DWORD Caps, bool Adapt, std::string& Errors) {
    auto supported = [&](std::int32_t Type) {
        return Type == kTexture || (Type == kVolume && (Caps & D3DPTEXTURECAPS_VOLUMEMAP)) ||
               (Type == kCube && (Caps & D3DPTEXTURECAPS_CUBEMAP));
    };
    if (Adapt) {
        if (S.ResourceType < kTexture || S.ResourceType > kCube) S.ResourceType = S.Depth < 2 ? kTexture : kVolume;
        if (!supported(S.ResourceType)) S.ResourceType = kTexture;
    } else if (!supported(S.ResourceType)) {
        Errors += Format("Can't create a %s on this device (in general). ", TypeText(S.ResourceType));
    }
}

void CheckDimensions(TKex9TextureSettings& S, const D3DCAPS9& C, bool Adapt, std::string& Errors) {
    const DWORD caps = C.TextureCaps;
    const bool pow2 = (caps & D3DPTEXTURECAPS_POW2) && !(caps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL);
    const bool square = (caps & D3DPTEXTURECAPS_SQUAREONLY) != 0;
    if (Adapt) {
        if (S.ResourceType == kTexture) {
            if (S.Width <= 0) S.Width = 256;
            if (S.Height <= 0) S.Height = 256;
            S.Width = std::min(S.Width, std::int32_t(C.MaxTextureWidth));
            S.Height = std::min(S.Height, std::int32_t(C.MaxTextureHeight));
            if (pow2) S.Width = NextPow2(S.Width);
            if (square)
                S.Height = S.Width;
            else if (pow2)
                S.Height = NextPow2(S.Height);
        } else if (S.ResourceType == kVolume) {
            const bool volumePow2 = (caps & D3DPTEXTURECAPS_VOLUMEMAP_POW2) != 0;
            for (std::int32_t* v : {&S.Width, &S.Height, &S.Depth})
                if (*v <= 0) *v = 8;
            if (volumePow2) S.Width = NextPow2(S.Width);
            if (square) {
                S.Height = S.Depth = S.Width;
            } else if (volumePow2) {
                S.Height = NextPow2(S.Height);
                S.Depth = NextPow2(S.Depth);
            }
            for (std::int32_t* v : {&S.Width, &S.Height, &S.Depth}) *v = std::min(*v, std::int32_t(C.MaxVolumeExtent));
        } else if (S.ResourceType == kCube) {
            if (S.Width <= 0) S.Width = 64;
            if (caps & D3DPTEXTURECAPS_CUBEMAP_POW2) S.Width = NextPow2(S.Width);
            S.Width = std::min(S.Width, std::int32_t(C.MaxTextureWidth));
        }
        return;
    }
    if (S.ResourceType == kTexture) {
        if (square && S.Width != S.Height) Errors += "Texture must be square width=height. ";
        if (!IsPow2(S.Width) || !IsPow2(S.Height)) {
            const std::string tried =
                Format("You tried to create a texture with width %d and height %d. However ..", S.Width, S.Height);
            if ((caps & D3DPTEXTURECAPS_POW2) && (caps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL))
                Errors += "\r\n" + tried + "\r\n" +
                          "Device conditionally supports the use of 2-D textures with dimensions that are not "
                          "powers of two. The following criteria have to be met:\r\n"
                          "- The texture addressing mode for the texture stage is set to D3DTADDRESS_CLAMP.\r\n"
                          "- Texture wrapping for the texture stage is disabled (D3DRS_WRAPn set to 0).\r\n"
                          "- Mipmapping is not in use (use magnification filter only).\r\n"
                          "- Texture formats must not be D3DFMT_DXT1 through D3DFMT_DXT5. \r\n";
            else if (caps & D3DPTEXTURECAPS_POW2)
                Errors += tried + "\r\nTexture's width and height must be powers of two. (.. 64, 128, 256, 512 ..) ";
        }
    } else if (S.ResourceType == kVolume) {
        const std::string tried = Format(
            "You tried to create a volume texture with width %d, height %d and depth %d. However ..", S.Width,
            S.Height, S.Depth);
        if (square && !(S.Width == S.Height && S.Height == S.Depth))
            Errors += tried + "\r\nTexture must be square width=height=depth. ";
        if ((caps & D3DPTEXTURECAPS_VOLUMEMAP_POW2) && !(IsPow2(S.Width) && IsPow2(S.Height) && IsPow2(S.Depth)))
            Errors += tried +
                      "\r\nVolume Texture's width, height and depth must be powers of two. (.. 4, 8, 16, 32 ..) ";
    } else if (S.ResourceType == kCube) {
        if ((caps & D3DPTEXTURECAPS_CUBEMAP_POW2) && !IsPow2(S.Width))
            Errors += Format("You tried to create a cube texture with size %d. However ..", S.Width) +
                      "\r\nCube Texture's size must be a power of two. (.. 32, 64, 128, 256 ..) ";
    }
}

void CheckMipLevels(TKex9TextureSettings& S, DWORD Caps, bool Adapt, std::string& Errors) {
    const DWORD needed = S.ResourceType == kVolume ? D3DPTEXTURECAPS_MIPVOLUMEMAP
                         : S.ResourceType == kCube ? D3DPTEXTURECAPS_MIPCUBEMAP
                                                   : D3DPTEXTURECAPS_MIPMAP;
    if (Caps & needed) return;
    if (Adapt)
        S.MipLevels = 1;
    else if (S.MipLevels != 1)
        Errors += "No mip map levels supported by device. You tried to create " +
                  (S.MipLevels == 0 ? std::string("all") : std::to_string(S.MipLevels)) + " mip map levels. ";
}

void CheckFormat(TKex9TextureSettings& S, DWORD Caps, bool Adapt, std::string& Errors) {
    const bool alphaRefused = FormatHasAlpha(S.Format) && !(Caps & D3DPTEXTURECAPS_ALPHA);
    if (Adapt) {
        if (S.Format == 0 || alphaRefused) S.Format = 22;
    } else if (alphaRefused) {
        Errors += Format("Alpha in texture pixels is not supported. Your texture format (%s) has alpha. ",
                         D3DFormatToName(D3DFORMAT(S.Format)));
    }
}

void TextureLog(const std::string& Text) {
    if (GLog) GLog->Error(Text);
}

void FillWhite(D3DXVECTOR4* Out, const D3DXVECTOR2*, const D3DXVECTOR2*, void*) { *Out = {1, 1, 1, 1}; }

}  // namespace

// ================================================================ settings

void TKex9TextureSettings::Assign(const TKex9ResourceSettings& Source) {
    TKex9ResourceSettings::Assign(Source);
    if (const auto* s = dynamic_cast<const TKex9TextureSettings*>(&Source)) {
        ResourceType = s->ResourceType, Width = s->Width, Height = s->Height, Depth = s->Depth;
        MipLevels = s->MipLevels, Usage = s->Usage, Format = s->Format, Pool = s->Pool;
    }
}

bool TKex9TextureSettings::Equals(const TKex9ResourceSettings& Other) const {
    const auto* o = dynamic_cast<const TKex9TextureSettings*>(&Other);
    if (!o || !TKex9ResourceSettings::Equals(Other)) return false;
    if (ResourceType != o->ResourceType || Width != o->Width || MipLevels != o->MipLevels || Usage != o->Usage ||
        Format != o->Format || Pool != o->Pool)
        return false;
    const bool hasHeight = ResourceType == 0 || ResourceType == kTexture || ResourceType == kVolume;
    const bool hasDepth = ResourceType == 0 || ResourceType == kVolume;
    return (!hasHeight || Height == o->Height) && (!hasDepth || Depth == o->Depth);
}

std::unique_ptr<TKex9ResourceSettings> TKex9TextureSettings::CloneForClone() const {
    auto copy = Clone();
    auto* settings = static_cast<TKex9TextureSettings*>(copy.get());
    if (settings->Pool == 0) settings->Usage |= D3DUSAGE_RENDERTARGET;
    return copy;
}

void TKex9TextureSettings::GetDescription(std::string& Name, std::string& Details) const {
    Name += TypeText(ResourceType) + " ";
    auto add = [&](const std::string& Text) { Details += Text + ", "; };
    if (Width != 0) add((ResourceType == kCube ? "Size: " : "Width: ") + std::to_string(Width));
    if (Height != 0 && (ResourceType == 0 || ResourceType == kTexture || ResourceType == kVolume))
        add("Height: " + std::to_string(Height));
    if (Depth != 0 && (ResourceType == 0 || ResourceType == kVolume)) add("Depth: " + std::to_string(Depth));
    if (Format != 0) add("Format: " + D3DFormatToName(D3DFORMAT(Format)));
    if (MipLevels != 0) add("Mip Map Count: " + (MipLevels == -3 ? std::string("From File") : std::to_string(MipLevels)));
}

void TKex9FileBasedTextureSettings::Assign(const TKex9ResourceSettings& Source) {
    TKex9TextureSettings::Assign(Source);
    if (const auto* s = dynamic_cast<const TKex9FileBasedTextureSettings*>(&Source))
        ColorKey = s->ColorKey, Filter = s->Filter, MipFilter = s->MipFilter, Palette = s->Palette;
}

bool TKex9FileBasedTextureSettings::Equals(const TKex9ResourceSettings& Other) const {
    const auto* o = dynamic_cast<const TKex9FileBasedTextureSettings*>(&Other);
    return o && TKex9TextureSettings::Equals(Other) && Filter == o->Filter && MipFilter == o->MipFilter &&
           ColorKey == o->ColorKey && Palette == o->Palette;
}

void TKex9FileBasedTextureSettings::GetDescription(std::string& Name, std::string& Details) const {
    TKex9TextureSettings::GetDescription(Name, Details);
    if (Filter != 0x80004) Details += "Filter: " + FilterFlagsToText(Filter) + ", ";
    if (MipFilter != 5) Details += "MipFilter: " + FilterFlagsToText(MipFilter) + ", ";
    if (ColorKey != 0) Details += zarn::Format("ColorKey: %.8x", ColorKey) + ", ";
    if (Palette) Details += zarn::Format("Palette: -> %.8x", unsigned(reinterpret_cast<std::uintptr_t>(Palette))) + ", ";
}

void CheckTextureSettings(TKex9TextureSettings& Settings, const D3DCAPS9& Caps, bool Adapt, std::string& Errors) {
    CheckResourceType(Settings, Caps.TextureCaps, Adapt, Errors);
    CheckDimensions(Settings, Caps, Adapt, Errors);
    CheckMipLevels(Settings, Caps.TextureCaps, Adapt, Errors);
    CheckFormat(Settings, Caps.TextureCaps, Adapt, Errors);
}

// ================================================================ device textures

TKex9DeviceTexture::TKex9DeviceTexture(TKex9Resource* AOwner, bool CreateNow, double Priority, TKex9Device* ADevice,
                                       const TKex9ResourceSettings* Settings)
    : TKex9DeviceResource(AOwner, false, Priority, ADevice, Settings) {
    TakeCaps();
    if (CreateNow) MakeReady();
}

TKex9DeviceTexture::~TKex9DeviceTexture() { ReleaseObject(); }

void TKex9DeviceTexture::TakeCaps() { TextureCaps = Caps ? Caps->TextureCaps : 0; }

bool TKex9DeviceTexture::OnCreateDevice(bool FromEvent) {
    TakeCaps();
    return TKex9DeviceResource::OnCreateDevice(FromEvent);
}

const TKex9TextureSettings& TKex9DeviceTexture::Settings() const {
    return static_cast<const TKex9TextureSettings&>(*ActiveSettings);
}

bool TKex9DeviceTexture::IsDefaultPool() { return Settings().Pool == 0; }

void TKex9DeviceTexture::ValidateSettings(TKex9ResourceSettings& Settings, bool Adapt) {
    auto* settings = dynamic_cast<TKex9TextureSettings*>(&Settings);
    if (!settings || !Caps) return;
    CheckTextureSettings(*settings, *Caps, Adapt, ErrorText);
}

bool TKex9DeviceTexture::CreateObject() {
    const TKex9TextureSettings& s = Settings();
    if (!D3DDevice) return false;
    const UINT mips = UINT(s.MipLevels);
    const D3DFORMAT format = D3DFORMAT(s.Format);
    const D3DPOOL pool = D3DPOOL(s.Pool);
    HRESULT hr = E_FAIL;
    switch (s.ResourceType) {
        case kTexture:
            hr = D3DXCreateTexture(D3DDevice.Get(), UINT(s.Width), UINT(s.Height), mips, s.Usage, format, pool,
                                   Texture.ReleaseAndGetAddressOf());
            if (SUCCEEDED(hr)) BaseTexture = ComPtr<IDirect3DBaseTexture9>(Texture.Get());
            break;
        case kVolume:
            hr = D3DXCreateVolumeTexture(D3DDevice.Get(), UINT(s.Width), UINT(s.Height), UINT(s.Depth), mips, s.Usage,
                                         format, pool, VolumeTexture.ReleaseAndGetAddressOf());
            if (SUCCEEDED(hr)) BaseTexture = ComPtr<IDirect3DBaseTexture9>(VolumeTexture.Get());
            break;
        case kCube:
            hr = D3DXCreateCubeTexture(D3DDevice.Get(), UINT(s.Width), mips, s.Usage, format, pool,
                                       CubeTexture.ReleaseAndGetAddressOf());
            if (SUCCEEDED(hr)) BaseTexture = ComPtr<IDirect3DBaseTexture9>(CubeTexture.Get());
            break;
        default: return false;
    }
    if (FAILED(hr))
        // The node's log line says what did not fit and whether it ever
        // could: a queue of textures whose copies filled the device's memory
        // names the size it needed; a texture larger than the device's video
        // memory is not waiting for the others to go.
        ErrorText = CreationRefusalText(hr, Format("a %d x %d texture", s.Width, s.Height));
    return hr == D3D_OK;
}

void TKex9DeviceTexture::ReleaseObject() {
    BaseTexture.Reset();
    VolumeTexture.Reset();
    Texture.Reset();
    CubeTexture.Reset();
}

std::unique_ptr<TKex9DeviceResource> TKex9DeviceTexture::NewClone(TKex9Resource* AOwner, TKex9Device* ADevice) {
    return std::make_unique<TKex9DeviceTexture>(AOwner, false, 1.0, ADevice, ActiveSettings.get());
}

void TKex9DeviceTexture::ClearToColor(D3DCOLOR Color) {
    if (!Texture) return;
    const TKex9TextureSettings& s = Settings();
    D3DSURFACE_DESC desc{};
    if (FAILED(Texture->GetLevelDesc(0, &desc))) return;
    if (s.Pool != 0 || (s.Usage & D3DUSAGE_DYNAMIC)) {
        const BYTE a = BYTE(Color >> 24), r = BYTE(Color >> 16), g = BYTE(Color >> 8), b = BYTE(Color);
        int value = -1;
        switch (desc.Format) {
            case D3DFMT_X8R8G8B8: case D3DFMT_R8G8B8: case D3DFMT_X8B8G8R8:
                if (r == g && g == b) value = r;
                break;
            case D3DFMT_A8R8G8B8: case D3DFMT_A8B8G8R8:
                if (a == r && r == g && g == b) value = r;
                break;
            case D3DFMT_A8: value = a; break;
            default: break;
        }
        if (value >= 0) {
            D3DLOCKED_RECT locked{};
            if (FAILED(Texture->LockRect(0, &locked, nullptr, 0))) return;
            // Row by row with the locked pitch: padding past a row is left alone.
            const UINT rowBytes = FormatPitch(desc.Format, desc.Width);
            for (UINT y = 0; y < FormatRows(desc.Format, desc.Height); ++y)
                std::memset(static_cast<BYTE*>(locked.pBits) + size_t(y) * UINT(locked.Pitch), value, rowBytes);
            Texture->UnlockRect(0);
            return;
        }
    }
    if (!(s.Usage & D3DUSAGE_RENDERTARGET) || !D3DDevice) return;
    // The render target is not a cached state: it is saved and restored around the clear.
    ComPtr<IDirect3DSurface9> savedTarget, savedDepth, level;
    if (FAILED(D3DDevice->GetRenderTarget(0, savedTarget.ReleaseAndGetAddressOf()))) return;
    const bool hadDepth = SUCCEEDED(D3DDevice->GetDepthStencilSurface(savedDepth.ReleaseAndGetAddressOf()));
    if (FAILED(Texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf()))) return;
    if (SUCCEEDED(D3DDevice->SetRenderTarget(0, level.Get())) &&
        SUCCEEDED(D3DDevice->SetDepthStencilSurface(nullptr))) {
        if (FAILED(D3DDevice->Clear(0, nullptr, D3DCLEAR_TARGET, Color, 1.0f, 0)) &&
            SUCCEEDED(D3DDevice->BeginScene())) {
            D3DDevice->Clear(0, nullptr, D3DCLEAR_TARGET, Color, 1.0f, 0);
            D3DDevice->EndScene();
        }
    }
    D3DDevice->SetDepthStencilSurface(hadDepth ? savedDepth.Get() : nullptr);
    D3DDevice->SetRenderTarget(0, savedTarget.Get());
}

void TKex9DeviceTexture::CopySurface(IDirect3DSurface9* Source, IDirect3DSurface9* Dest) {
    if (!Source || !Dest || !D3DDevice) return;
    const TKex9TextureSettings& s = Settings();
    if (s.Pool == 0) {
        D3DDevice->StretchRect(Source, nullptr, Dest, nullptr, D3DTEXF_NONE);
        return;
    }
    D3DSURFACE_DESC from{}, to{};
    if (FAILED(Source->GetDesc(&from)) || FAILED(Dest->GetDesc(&to))) return;
    D3DLOCKED_RECT in{}, out{};
    if (FAILED(Source->LockRect(&in, nullptr, D3DLOCK_READONLY))) return;
    if (SUCCEEDED(Dest->LockRect(&out, nullptr, (s.Usage & D3DUSAGE_DYNAMIC) ? D3DLOCK_DISCARD : 0))) {
        // Pitch times height bytes, as long as both agree (and so does the format).
        if (in.Pitch == out.Pitch && from.Height == to.Height && from.Format == to.Format)
            std::memcpy(out.pBits, in.pBits, size_t(in.Pitch) * FormatRows(to.Format, to.Height));
        Dest->UnlockRect();
    }
    Source->UnlockRect();
}

void TKex9DeviceTexture::CopyContentFrom(TKex9DeviceResource* Source) {
    auto* source = dynamic_cast<TKex9DeviceTexture*>(Source);
    if (!source || !source->Texture || !Texture || Settings().ResourceType != kTexture) return;
    // Levels this texture lacks are left out (the copy has as many as both have).
    const UINT levels = (Settings().Usage & D3DUSAGE_AUTOGENMIPMAP)
                            ? 1
                            : std::min(source->Texture->GetLevelCount(), Texture->GetLevelCount());
    for (UINT level = 0; level < levels; ++level) {
        ComPtr<IDirect3DSurface9> from, to;
        if (SUCCEEDED(source->Texture->GetSurfaceLevel(level, from.ReleaseAndGetAddressOf())) &&
            SUCCEEDED(Texture->GetSurfaceLevel(level, to.ReleaseAndGetAddressOf())))
            CopySurface(from.Get(), to.Get());
    }
}

void TKex9DeviceTexture::CopyFromBitmap(const TKex9Picture& Picture, const RECT* SourceRect, const RECT* DestRect) {
    if (!Texture || !Picture.Bits || Picture.Width <= 0 || Picture.Height <= 0) return;
    D3DSURFACE_DESC desc{};
    if (FAILED(Texture->GetLevelDesc(0, &desc)) || desc.Width == 0 || desc.Height == 0) return;
    const FormatInfo* target = FindFormat(desc.Format);
    const FormatInfo* source = FindFormat(Picture.Format);
    if (!target || !source || (target->Flags & fmfCompressed)) return;
    D3DLOCKED_RECT locked{};
    if (FAILED(Texture->LockRect(0, &locked, nullptr, 0))) {
        TextureLog("error blitting bitmap into texture!");
        return;
    }
    const LONG pw = Picture.Width, ph = Picture.Height, tw = LONG(desc.Width), th = LONG(desc.Height);
    RECT from = SourceRect ? *SourceRect : RECT{0, 0, pw, ph};
    RECT to = DestRect ? *DestRect : RECT{0, 0, tw, th};
    if (from.right < 0) from.right = pw;
    if (from.bottom < 0) from.bottom = ph;
    if (to.right < 0) to.right = tw;
    if (to.bottom < 0) to.bottom = th;
    // Clip both rectangles to their images; a negative origin moves the other one along.
    auto clipStart = [](LONG& a, LONG& b) {
        const LONG shift = std::max<LONG>({0, -a, -b});
        a += shift, b += shift;
    };
    clipStart(from.left, to.left);
    clipStart(from.top, to.top);
    const LONG columns = std::min(std::min(from.right, pw) - from.left, std::min(to.right, tw) - to.left);
    const LONG rows = std::min(std::min(from.bottom, ph) - from.top, std::min(to.bottom, th) - to.top);
    // A picture that covers the whole level leaves nothing to zero (a screen a frame).
    if (rows < th || columns < tw) {
        const UINT rowBytes = FormatPitch(desc.Format, desc.Width);
        for (UINT y = 0; y < desc.Height; ++y)
            std::memset(static_cast<BYTE*>(locked.pBits) + size_t(y) * UINT(locked.Pitch), 0, rowBytes);
    }
    bool converted = true;
    for (LONG y = 0; y < rows && converted; ++y) {
        const std::uint8_t* in = Picture.Bits + std::ptrdiff_t(from.top + y) * Picture.Pitch +
                                 std::ptrdiff_t(from.left) * source->BytesPerBlock;
        BYTE* out = static_cast<BYTE*>(locked.pBits) + size_t(to.top + y) * UINT(locked.Pitch) +
                    size_t(to.left) * target->BytesPerBlock;
        if (Picture.Format == desc.Format) {
            std::memcpy(out, in, size_t(columns) * target->BytesPerBlock);
            continue;
        }
        for (LONG x = 0; x < columns && converted; ++x) {
            D3DCOLOR c = 0;
            converted = UnpackColor(Picture.Format, in + x * source->BytesPerBlock, c) &&
                        PackColor(desc.Format, c, out + x * target->BytesPerBlock);
        }
    }
    Texture->UnlockRect(0);
    if (!converted) TextureLog("error blitting bitmap into texture!");
}

bool TKex9DynamicDeviceTexture::CreateObject() {
    Filled = false;
    return TKex9DeviceTexture::CreateObject();
}

bool TKex9SmallWhiteDeviceTexture::CreateObject() {
    return TKex9DeviceTexture::CreateObject() && SUCCEEDED(D3DXFillTexture(Texture.Get(), FillWhite, nullptr));
}

// ================================================================ node-side textures

TKex9Texture::TKex9Texture(bool AAutoApply, const TKex9TextureSettings* Settings)
    : TKex9Resource(AAutoApply, Settings) {
    static const TKex9TextureSettings kDefaults;
    if (!Settings) {
        CurrentSettings = kDefaults.Clone();
        NewSettings = kDefaults.Clone();
    }
    Priority = 1.0;
    Name = "a texture";
}

std::unique_ptr<TKex9DeviceResource> TKex9Texture::NewDeviceResource(TKex9Device* Device) {
    return std::make_unique<TKex9DeviceTexture>(this, false, Priority, Device, CurrentSettings.get());
}

std::unique_ptr<TKex9Resource> TKex9Texture::NewOfSameKind() const {
    return std::make_unique<TKex9Texture>(AutoApply, static_cast<const TKex9TextureSettings*>(CurrentSettings.get()));
}

TKex9DeviceTexture* TKex9Texture::GetDeviceTexture(TKex9Device* Device) const {
    if (!Device) return nullptr;
    return GetDeviceTextureAt(Devices.IndexOf(Device));
}

TKex9DeviceTexture* TKex9Texture::GetDeviceTextureAt(std::int32_t Index) const {
    return dynamic_cast<TKex9DeviceTexture*>(GetDeviceResourceAt(Index));
}

void TKex9Texture::ClearWhite() {
    for (auto& resource : DeviceResources)
        if (auto* texture = dynamic_cast<TKex9DeviceTexture*>(resource.get())) texture->ClearWhite();
}

TKex9DynamicTexture::TKex9DynamicTexture(bool AAutoApply, const TKex9TextureSettings* Settings)
    : TKex9Texture(AAutoApply, Settings) {
    if (!Settings) {
        const TKex9DynamicTextureSettings defaults;
        CurrentSettings = defaults.Clone();
        NewSettings = defaults.Clone();
    }
}

std::unique_ptr<TKex9DeviceResource> TKex9DynamicTexture::NewDeviceResource(TKex9Device* Device) {
    return std::make_unique<TKex9DynamicDeviceTexture>(this, false, Priority, Device, CurrentSettings.get());
}

std::unique_ptr<TKex9Resource> TKex9DynamicTexture::NewOfSameKind() const {
    return std::make_unique<TKex9DynamicTexture>(AutoApply,
                                                 static_cast<const TKex9TextureSettings*>(CurrentSettings.get()));
}

void TKex9DynamicTexture::UpdateDevice(TKex9Device* Device, std::int32_t Slice) {
    auto* texture = dynamic_cast<TKex9DynamicDeviceTexture*>(GetDeviceTexture(Device));
    TextureAssert(texture != nullptr, "no texture for that device.");
    if (!texture->Filled && texture->IsReady()) {
        texture->Filled = true;
        Fill(texture, Slice);
    }
}

void TKex9DynamicTexture::Fill(TKex9DynamicDeviceTexture* DeviceTexture, std::int32_t Slice) {
    if (FillHandler) FillHandler(FillData, this, DeviceTexture, Slice);
}

void TKex9DynamicTexture::Invalidate() {
    for (auto& resource : DeviceResources)
        if (auto* texture = dynamic_cast<TKex9DynamicDeviceTexture*>(resource.get())) texture->Filled = false;
}

TKex9SmallWhiteTexture::TKex9SmallWhiteTexture(bool AAutoApply) : TKex9Texture(AAutoApply) {
    const TKex9SmallWhiteTextureSettings defaults;
    CurrentSettings = defaults.Clone();
    NewSettings = defaults.Clone();
}

std::unique_ptr<TKex9DeviceResource> TKex9SmallWhiteTexture::NewDeviceResource(TKex9Device* Device) {
    return std::make_unique<TKex9SmallWhiteDeviceTexture>(this, false, Priority, Device, CurrentSettings.get());
}

TKex9GlobalWhiteTexture::TKex9GlobalWhiteTexture(bool AAutoApply) : TKex9SmallWhiteTexture(AAutoApply) {
    Gex9Base->OnDeviceCreated.Subscribe(ZK_METHOD(this, TKex9GlobalWhiteTexture, DeviceCreated));
    Gex9Base->OnDeviceDestroyed.Subscribe(ZK_METHOD(this, TKex9GlobalWhiteTexture, DeviceDestroyed));
    SetName("White Rabbit Texture");
}

TKex9GlobalWhiteTexture::~TKex9GlobalWhiteTexture() {
    if (Gex9Base) {
        Gex9Base->OnDeviceCreated.Unsubscribe(ZK_METHOD(this, TKex9GlobalWhiteTexture, DeviceCreated));
        Gex9Base->OnDeviceDestroyed.Unsubscribe(ZK_METHOD(this, TKex9GlobalWhiteTexture, DeviceDestroyed));
    }
}

void TKex9GlobalWhiteTexture::DeviceCreated(void* Sender, const TKVariant&) {
    // A device whose Direct3D device could not be made gets nothing to create on.
    auto* device = static_cast<TKex9Device*>(Sender);
    if (device && device->Device) AddDevice(device);
}

void TKex9GlobalWhiteTexture::DeviceDestroyed(void* Sender, const TKVariant&) {
    if (Sender) RemoveDevice(static_cast<TKex9Device*>(Sender));
}

// ================================================================ the list

TKex9TextureList::TKex9TextureList(TNewTexture ANewTexture) : FNewTexture(std::move(ANewTexture)) {
    const std::unique_ptr<TKex9Texture> prototype = FNewTexture();
    const TKex9Texture& object = *prototype;
    FClass = &typeid(object);
}

std::int32_t TKex9TextureList::Add(std::unique_ptr<TKex9Texture> Texture) {
    const TKex9Texture* added = Texture.get();
    TextureAssert(added && typeid(*added) == *FClass, " texture list error. wrong texture in list. ");
    if (auto* dynamic = dynamic_cast<TKex9DynamicTexture*>(Texture.get())) {
        dynamic->FillHandler = FFillHandler;
        dynamic->FillData = FFillData;
    }
    return TKex9ResourceList::Add(std::move(Texture));
}

TKex9Texture* TKex9TextureList::GetTexture(std::int32_t Index) const {
    return static_cast<TKex9Texture*>(GetResource(Index));
}

ComPtr<IDirect3DBaseTexture9> TKex9TextureList::GetD3DTexture(std::int32_t Index, TKex9Device* Device) const {
    TKex9DeviceTexture* texture = GetTexture(Index)->GetDeviceTexture(Device);
    return texture ? texture->BaseTexture : ComPtr<IDirect3DBaseTexture9>();
}

void TKex9TextureList::SetFillHandler(TKex9FillHandler Handler, void* Data) {
    FFillHandler = std::move(Handler);
    FFillData = Data;
    for (std::int32_t i = 0; i < Count(); ++i)
        if (auto* dynamic = dynamic_cast<TKex9DynamicTexture*>(GetTexture(i))) {
            dynamic->FillHandler = FFillHandler;
            dynamic->FillData = FFillData;
        }
}

void TKex9TextureList::UpdateDevice(TKex9Device* Device) {
    for (std::int32_t i = 0; i < Count(); ++i)
        if (auto* dynamic = dynamic_cast<TKex9DynamicTexture*>(GetTexture(i))) dynamic->UpdateDevice(Device, i);
}

void TKex9TextureList::ClearWhite() {
    for (std::int32_t i = 0; i < Count(); ++i) GetTexture(i)->ClearWhite();
}

TKex9TexturePin::TKex9TexturePin(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                                 TKPinDirection ADirection, TKNodeSubType* ASubType,
                                 TKex9TextureList::TNewTexture NewTexture, TKex9FillHandler FillHandler,
                                 void* FillData)
    : TKNodePin(Owner, Name, Method, KMethod(), KMethod(), ADirection, ASubType, cmpsmNode, 0),
      List(std::move(NewTexture)) {
    List.SetFillHandler(std::move(FillHandler), FillData);
    List.SetName(Name);
}

void TKex9TexturePin::ResizeValues(std::int32_t OldCount, std::int32_t NewCount, std::int32_t CycleCount) {
    while (List.Count() < NewCount) {
        std::unique_ptr<TKex9Texture> texture = List.NewTexture();
        List.Add(std::move(texture));
    }
    while (List.Count() > std::max(NewCount, 0)) List.Delete(List.Count() - 1);
    TKNodePin::ResizeValues(OldCount, NewCount, CycleCount);
}

bool TKex9TexturePin::QueryInterface(TKInterfaceId Id, void*& Obj) {
    if (Id == &IID_IKex9Texture) {
        Obj = static_cast<IKex9Texture*>(this);
        return true;
    }
    return TKNodePin::QueryInterface(Id, Obj);
}

// ================================================================ conversions, start-up

std::int32_t MipMapIndexToLevels(std::int32_t Index) { return Index == 0 ? -3 : Index - 1; }

DWORD FilterIndexToD3DX(std::int32_t FilterIndex, bool Dither) {
    if (FilterIndex == 0) return DWORD(-1);
    TextureAssert(FilterIndex >= 1 && FilterIndex <= 5, "unknown filter");
    return DWORD(FilterIndex) | (Dither ? 0x80000u : 0u);
}

namespace {

TKEnumSubType* TextureEnum(const std::string& Name, const std::vector<std::pair<std::string, std::intptr_t>>& Entries,
                           std::int32_t Default, bool Register) {
    auto* result = new TKEnumSubType(Name);
    for (const auto& [text, value] : Entries) result->AddName(text, reinterpret_cast<void*>(value));
    if (Default >= 0) result->SetDefaultIndex(Default);
    if (Register) AllEnums()->RegisterEnum(result, true);
    return result;
}

void FreeTextureEnum(TKEnumSubType*& Enum, bool Registered) {
    if (!Enum) return;
    if (Registered && GAllEnums) GAllEnums->UnregisterEnum(Enum);
    delete Enum;
    Enum = nullptr;
}

}  // namespace

void InitTextures() {
    if (!GTextureInSubType) {
        std::string known;
        if (!GetInterfaceRegister()->GetName(&IID_IKex9Texture, known))
            GetInterfaceRegister()->Register(&IID_IKex9Texture, "Texture");
        GTextureInSubType = new TKNodeSubType({}, {&IID_IKex9Texture}, "-> Texture");
        GTextureOutSubType = new TKNodeSubType({&IID_IKex9Texture}, {}, "Texture ->");
    }
    if (!GEnumTextureResourceType) {
        GEnumTextureResourceType =
            TextureEnum("Texture Resource Type", {{"Texture", 3}, {"Cube Texture", 5}, {"Volume Texture", 4}}, 0, true);
        std::vector<std::pair<std::string, std::intptr_t>> levels = {{"All", 0}};
        for (int n = 1; n <= 23; ++n) levels.push_back({std::to_string(n) + " mm", n});
        GEnumMipMapLevels = TextureEnum("MipMap Levels", levels, 1, true);
        levels.insert(levels.begin(), {"From File", -3});
        GEnumMipMapLevelsFromFile = TextureEnum("MipMap Levels", levels, 1, true);
        GEnumTextureFilter = TextureEnum(
            "Filter",
            {{"Filter/Dither Default ", -1}, {"None", 1}, {"Point", 2}, {"Linear", 3}, {"Triangle", 4}, {"Box", 5}},
            -1, false);
    }
    if (!GWhiteTexture && Gex9Base) GWhiteTexture = new TKex9GlobalWhiteTexture(true);
}

void FinalizeTextures() {
    delete GWhiteTexture;
    GWhiteTexture = nullptr;
    FreeTextureEnum(GEnumTextureFilter, false);
    FreeTextureEnum(GEnumMipMapLevelsFromFile, true);
    FreeTextureEnum(GEnumMipMapLevels, true);
    FreeTextureEnum(GEnumTextureResourceType, true);
    delete GTextureOutSubType;
    delete GTextureInSubType;
    GTextureOutSubType = GTextureInSubType = nullptr;
}

}  // namespace zarn
