// Texture resources: a node-side TKex9Texture holds one TKex9DeviceTexture per device,
// each made from TKex9TextureSettings. A device texture checks its settings against the
// device's texture caps (resource type, sizes, mip levels, alpha) and, with Repair, fits
// them; it creates the Direct3D texture through the helper library, clears it, copies
// between textures and copies pictures into it.
//
// Variants: dynamic textures (filled by their owner through a fill handler once per
// creation), the small white texture (1 x 1, filled white) and the one shared white
// texture GWhiteTexture that every device gets as soon as it exists and that stands in
// for an empty texture input. TKex9TextureList keeps the textures behind a spread.
//
// GUI thread (device textures may be prepared on the loader thread, DeviceResources.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include "core/pins/NodePin.h"
#include "nodes/ex9/DeviceResources.h"
#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/D3D9.h"

namespace zarn {

class TKEnumSubType;
class TKNodeSubType;
class TKex9Texture;
class TKex9DynamicDeviceTexture;

inline constexpr KIID IID_IKex9Texture{"IKex9Texture", "{E2EAFC56-78B3-475B-9004-7025065BF321}"};

// What texture outputs offer their consumers (registered as "Texture"; inputs take the
// node sub-type "-> Texture", outputs "Texture ->"). Not reference counted.
class IKex9Texture : public IKex9Resource {
public:
    // The 2D, cube or volume texture of slice Slice on Device (a new reference); null
    // when that texture has no copy on the device.
    virtual ex9::ComPtr<ex9::IDirect3DBaseTexture9> GetTexture(std::int32_t Slice, TKex9Device* Device) = 0;
    // Texture Slice (no wrap-around: callers pass valid indices).
    virtual TKex9Texture* GetTextureResource(std::int32_t Slice) = 0;

protected:
    ~IKex9Texture() = default;
};

class TKex9TextureSettings : public TKex9ResourceSettings {
public:
    std::unique_ptr<TKex9ResourceSettings> Clone() const override {
        return std::make_unique<TKex9TextureSettings>(*this);
    }
    void Assign(const TKex9ResourceSettings& Source) override;
    bool Equals(const TKex9ResourceSettings& Other) const override;
    // The copy and, in the default pool, render-target usage added.
    std::unique_ptr<TKex9ResourceSettings> CloneForClone() const override;
    void GetDescription(std::string& Name, std::string& Details) const override;

    std::int32_t ResourceType = 3;  // 3 texture, 4 volume texture, 5 cube texture
    std::int32_t Width = 0;         // a cube's edge
    std::int32_t Height = 0;
    std::int32_t Depth = 0;
    std::int32_t MipLevels = 1;  // 0 all, -3 from the file
    ex9::DWORD Usage = 0;
    std::int32_t Format = 21;  // A8R8G8B8; 0 none given
    std::int32_t Pool = 0;     // default pool
};

class TKex9FileBasedTextureSettings : public TKex9TextureSettings {
public:
    std::unique_ptr<TKex9ResourceSettings> Clone() const override {
        return std::make_unique<TKex9FileBasedTextureSettings>(*this);
    }
    void Assign(const TKex9ResourceSettings& Source) override;
    bool Equals(const TKex9ResourceSettings& Other) const override;
    void GetDescription(std::string& Name, std::string& Details) const override;

    ex9::D3DCOLOR ColorKey = 0;
    ex9::DWORD Filter = 0x80004;  // triangle with dither
    ex9::DWORD MipFilter = 5;     // box
    const void* Palette = nullptr;
};

class TKex9DynamicTextureSettings : public TKex9TextureSettings {
public:
    TKex9DynamicTextureSettings() { Pool = 1; }
    std::unique_ptr<TKex9ResourceSettings> Clone() const override {
        return std::make_unique<TKex9DynamicTextureSettings>(*this);
    }
};

class TKex9SmallWhiteTextureSettings : public TKex9TextureSettings {
public:
    TKex9SmallWhiteTextureSettings() {
        Width = Height = 1;
        Format = 22;
        Repair = true;
    }
    std::unique_ptr<TKex9ResourceSettings> Clone() const override {
        return std::make_unique<TKex9SmallWhiteTextureSettings>(*this);
    }
};

// Checks Settings against the caps in the order type, sizes, mip levels, format. Adapt
// fits them; otherwise each check appends its reasons to Errors.
void CheckTextureSettings(TKex9TextureSettings& Settings, const ex9::D3DCAPS9& Caps, bool Adapt, std::string& Errors);

// A picture in memory to copy into a texture: Pitch bytes from one row to the next
// (negative for bottom-up pictures, Bits then points at the top row).
struct TKex9Picture {
    std::int32_t Width = 0, Height = 0, Pitch = 0;
    ex9::D3DFORMAT Format = ex9::D3DFMT_A8R8G8B8;
    const std::uint8_t* Bits = nullptr;
};

class TKex9DeviceTexture : public TKex9DeviceResource {
public:
    TKex9DeviceTexture(TKex9Resource* AOwner, bool CreateNow, double Priority, TKex9Device* ADevice,
                       const TKex9ResourceSettings* Settings);
    ~TKex9DeviceTexture() override;

    bool OnCreateDevice(bool FromEvent) override;
    bool IsDefaultPool() override;
    void ValidateSettings(TKex9ResourceSettings& Settings, bool Adapt) override;
    bool CreateObject() override;
    void ReleaseObject() override;
    std::unique_ptr<TKex9DeviceResource> NewClone(TKex9Resource* AOwner, TKex9Device* ADevice) override;
    // Every level of Source's 2D texture into the same level here (level 0 only when
    // the levels are generated).
    void CopyContentFrom(TKex9DeviceResource* Source) override;

    // Level 0 of the 2D texture: filled with one byte where the format and colour allow
    // it, else cleared as a render target; nothing otherwise.
    // Render-target textures clear through the device: level 0 becomes render target 0
    // (no depth surface) for the clear, then both are restored; failures are silent.
    void ClearToColor(ex9::D3DCOLOR Color);
    void ClearBlack(bool Opaque) { ClearToColor(Opaque ? 0xFF000000u : 0u); }
    void ClearWhite() { ClearToColor(0xFFFFFFFFu); }
    // Level 0 is zeroed, then the part of Picture in SourceRect (null: all; negative
    // right or bottom: to the edge) goes to DestRect of the level, converted to the
    // texture's format; both rectangles are clipped to both images first.
    void CopyFromBitmap(const TKex9Picture& Picture, const ex9::RECT* SourceRect, const ex9::RECT* DestRect);
    // One surface into another of the same size: on the device (StretchRect) in the
    // default pool, else through locks when pitches and heights agree.
    void CopySurface(ex9::IDirect3DSurface9* Source, ex9::IDirect3DSurface9* Dest);

    const TKex9TextureSettings& Settings() const;

    ex9::DWORD TextureCaps = 0;
    ex9::ComPtr<ex9::IDirect3DBaseTexture9> BaseTexture;
    ex9::ComPtr<ex9::IDirect3DTexture9> Texture;
    ex9::ComPtr<ex9::IDirect3DCubeTexture9> CubeTexture;
    ex9::ComPtr<ex9::IDirect3DVolumeTexture9> VolumeTexture;

protected:
    void TakeCaps();
};

class TKex9DynamicDeviceTexture : public TKex9DeviceTexture {
public:
    using TKex9DeviceTexture::TKex9DeviceTexture;
    bool CreateObject() override;
    bool Filled = false;
};

class TKex9SmallWhiteDeviceTexture : public TKex9DeviceTexture {
public:
    using TKex9DeviceTexture::TKex9DeviceTexture;
    bool CreateObject() override;
};

class TKex9Texture : public TKex9Resource {
public:
    explicit TKex9Texture(bool AAutoApply, const TKex9TextureSettings* Settings = nullptr);
    std::unique_ptr<TKex9DeviceResource> NewDeviceResource(TKex9Device* Device) override;
    std::unique_ptr<TKex9Resource> NewOfSameKind() const override;
    // Null for a null or unknown device.
    TKex9DeviceTexture* GetDeviceTexture(TKex9Device* Device) const;
    TKex9DeviceTexture* GetDeviceTextureAt(std::int32_t Index) const;
    void ClearWhite();
    virtual bool IsDynamic() const { return false; }
};

// Fill handler: (Data, Texture, DeviceTexture, Slice).
using TKex9FillHandler = std::function<void(void*, TKex9Texture*, TKex9DynamicDeviceTexture*, std::int32_t)>;

class TKex9DynamicTexture : public TKex9Texture {
public:
    explicit TKex9DynamicTexture(bool AAutoApply, const TKex9TextureSettings* Settings = nullptr);
    std::unique_ptr<TKex9DeviceResource> NewDeviceResource(TKex9Device* Device) override;
    std::unique_ptr<TKex9Resource> NewOfSameKind() const override;
    bool IsDynamic() const override { return true; }
    // Fills the device's texture once it is ready and not filled yet.
    void UpdateDevice(TKex9Device* Device, std::int32_t Slice);
    virtual void Fill(TKex9DynamicDeviceTexture* DeviceTexture, std::int32_t Slice);
    // Every device texture is filled again at its next UpdateDevice.
    void Invalidate();

    TKex9FillHandler FillHandler;
    void* FillData = nullptr;
};

class TKex9SmallWhiteTexture : public TKex9Texture {
public:
    explicit TKex9SmallWhiteTexture(bool AAutoApply);
    std::unique_ptr<TKex9DeviceResource> NewDeviceResource(TKex9Device* Device) override;
};

// Every device gets it when it is created and loses it when it is destroyed.
class TKex9GlobalWhiteTexture : public TKex9SmallWhiteTexture {
public:
    explicit TKex9GlobalWhiteTexture(bool AAutoApply);
    ~TKex9GlobalWhiteTexture() override;
    void DeviceCreated(void* Sender, const TKVariant& Value);
    void DeviceDestroyed(void* Sender, const TKVariant& Value);
};

extern TKex9GlobalWhiteTexture* GWhiteTexture;
// The white texture and the texture enumerations; made after Gex9Base exists.
void InitTextures();
void FinalizeTextures();

// The textures behind a spread; every item is of the list's class.
class TKex9TextureList : public TKex9ResourceList, public IKex9Texture {
public:
    using TNewTexture = std::function<std::unique_ptr<TKex9Texture>()>;
    explicit TKex9TextureList(TNewTexture ANewTexture);
    std::int32_t Add(std::unique_ptr<TKex9Texture> Texture);
    TKex9Texture* GetTexture(std::int32_t Index) const;
    // The 2D, cube or volume texture of item Index on Device (a new reference; null
    // without a copy on that device).
    ex9::ComPtr<ex9::IDirect3DBaseTexture9> GetD3DTexture(std::int32_t Index, TKex9Device* Device) const;
    void SetFillHandler(TKex9FillHandler Handler, void* Data);
    void UpdateDevice(TKex9Device* Device);
    void ClearWhite();
    // IKex9Texture
    void AddDevice(TKex9Device* Device) override { TKex9ResourceList::AddDevice(Device); }
    void RemoveDevice(TKex9Device* Device) override { TKex9ResourceList::RemoveDevice(Device); }
    // Dynamic textures only: each is filled once it is ready on Device.
    void UpdateForDevice(TKex9Device* Device) override { UpdateDevice(Device); }
    ex9::ComPtr<ex9::IDirect3DBaseTexture9> GetTexture(std::int32_t Slice, TKex9Device* Device) override {
        return GetD3DTexture(Slice, Device);
    }
    TKex9Texture* GetTextureResource(std::int32_t Slice) override { return GetTexture(Slice); }
    // A new item of the list's class (not yet added).
    std::unique_ptr<TKex9Texture> NewTexture() const { return FNewTexture(); }

private:
    TNewTexture FNewTexture;
    const std::type_info* FClass;  // the class of what FNewTexture makes
    TKex9FillHandler FFillHandler;
    void* FFillData = nullptr;
};

// A texture output: one texture of the list's class per slice. The pin answers
// IKex9Texture by handing every call to its list.
class TKex9TexturePin : public TKNodePin, public IKex9Texture {
public:
    TKex9TexturePin(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                    TKPinDirection ADirection, TKNodeSubType* ASubType, TKex9TextureList::TNewTexture NewTexture,
                    TKex9FillHandler FillHandler, void* FillData);
    static TKex9TexturePin* New(TKBasicNode* Owner, const std::string& Name, const TKPinMethod& Method,
                                TKPinDirection ADirection, TKNodeSubType* ASubType,
                                TKex9TextureList::TNewTexture NewTexture, TKex9FillHandler FillHandler = nullptr,
                                void* FillData = nullptr) {
        return Make<TKex9TexturePin>(Owner, Name, Method, ADirection, ASubType, std::move(NewTexture),
                                     std::move(FillHandler), FillData);
    }
    // New slices get a new texture (not applied automatically); removed slices free
    // theirs, the last first.
    void ResizeValues(std::int32_t OldCount, std::int32_t NewCount, std::int32_t CycleCount) override;
    // A texture object and its place in the list for every slice.
    std::size_t BytesPerSlice() const override {
        return TKNodePin::BytesPerSlice() + sizeof(TKex9Texture) + sizeof(void*);
    }
    bool QueryInterface(TKInterfaceId Id, void*& Obj) override;

    void AddDevice(TKex9Device* Device) override { List.AddDevice(Device); }
    void RemoveDevice(TKex9Device* Device) override { List.RemoveDevice(Device); }
    void UpdateForDevice(TKex9Device* Device) override { List.UpdateForDevice(Device); }
    ex9::ComPtr<ex9::IDirect3DBaseTexture9> GetTexture(std::int32_t Slice, TKex9Device* Device) override {
        return List.GetTexture(Slice, Device);
    }
    TKex9Texture* GetTextureResource(std::int32_t Slice) override { return List.GetTextureResource(Slice); }

    TKex9TextureList List;
};

// "MipMap Levels" entries: index 0 from the file, n the number n - 1 (0: all).
std::int32_t MipMapIndexToLevels(std::int32_t Index);
// Filter entries: 0 the default, 1..5 none, point, linear, triangle, box (dither added).
ex9::DWORD FilterIndexToD3DX(std::int32_t FilterIndex, bool Dither);

extern TKEnumSubType* GEnumTextureResourceType;
extern TKEnumSubType* GEnumMipMapLevels;
extern TKEnumSubType* GEnumMipMapLevelsFromFile;
extern TKEnumSubType* GEnumTextureFilter;
extern TKNodeSubType* GTextureInSubType;   // "-> Texture"
extern TKNodeSubType* GTextureOutSubType;  // "Texture ->"

}  // namespace zarn
