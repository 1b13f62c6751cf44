// TKex9SwapChain: the presentation settings of one Direct3D 9 renderer window, in two
// sets (windowed and full screen), the enumerations that offer only what the device's
// adapter supports, and, while the device runs windowed, an additional swap chain with
// its own depth surface that presents into the window. In full screen the device adopts
// the full-screen set as its own present parameters (TKex9Device::SetSwapChain) and
// presents through its implicit swap chain. Full-screen display modes are listed and
// stored; the display mode itself is never switched (the picture is scaled onto the
// current mode).
//
// GUI thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/types/EnumSubType.h"
#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/D3D9.h"

namespace zarn {

class TKex9Device;

class TKex9SwapChain {
public:
    TKex9SwapChain();
    ~TKex9SwapChain();
    TKex9SwapChain(const TKex9SwapChain&) = delete;
    TKex9SwapChain& operator=(const TKex9SwapChain&) = delete;

    // Leaves the old device (chain and depth surface released, unsubscribed, one
    // reference less) and joins the new one (subscribed at -2 for create and reset, +2
    // for lost and destroy, one reference more, a full rebuild, NeedsRecreate).
    void SetDevice(TKex9Device* ADevice);
    // The settings 0..17 the renderer's pins write (see the table in the .cpp).
    void SetParameter(std::int32_t Index, std::int64_t Value);
    // Once per frame while the renderer has a window.
    void Update();
    void FullRebuild();
    // Through the additional chain; D3DERR_DEVICELOST without one.
    ex9::HRESULT Present();
    void CreateDepthSurface();
    bool IsAdditionalSwapChain() const;
    // Width and height of dimension entry Index; (0, 0) when there are none.
    void GetDimension(std::int32_t Index, std::int32_t& Width, std::int32_t& Height) const;

    ex9::D3DPRESENT_PARAMETERS WindowedParameters{};
    ex9::D3DPRESENT_PARAMETERS FullscreenParameters{};
    ex9::ComPtr<ex9::IDirect3DSwapChain9> SwapChain;
    ex9::ComPtr<ex9::IDirect3DSurface9> DepthSurface;
    bool DiscardDepth = false;
    bool NeedsRecreate = false;
    std::uint8_t FullscreenRebuild = 0;
    std::uint8_t WindowedRebuild = 0;
    std::vector<std::string> DimensionWidths;
    std::vector<std::string> DimensionHeights;
    TKex9Device* Device = nullptr;

    // Whether entry Index of one of the eleven enumerations is offered by the device
    // (entries after the offered ones are names a pin keeps that the device cannot
    // give); how many it offers (0 while there is no ready device).
    bool Offers(const TKEnumSubType* Enum, std::int32_t Index) const;
    std::int32_t OfferedCount(const TKEnumSubType* Enum) const;

    // The eleven enumerations, owned, registered nowhere. A name a pin holds that the
    // device does not offer is kept as an entry after the offered ones.
    std::unique_ptr<TKEnumSubType> FullscreenFormats, FullscreenDepthFormats, FullscreenDimensions,
        FullscreenRefreshRates, FullscreenMultiSampleQualities, FullscreenSwapEffects, WindowedFormats,
        WindowedDepthFormats, WindowedMultiSampleQualities, WindowedSwapEffects, PresentationIntervals;

private:
    void DeviceCreated(void* Sender, const TKVariant& Value);
    void DeviceReset(void* Sender, const TKVariant& Value);
    void DeviceLost(void* Sender, const TKVariant& Value);
    void DeviceDestroyed(void*, const TKVariant&) {}
    void Release();
    void RebuildFormats(bool Fullscreen);
    void RebuildDepthFormats(bool Fullscreen);
    void RebuildQualities(bool Fullscreen);
    void RebuildSwapEffects(bool Fullscreen);
    void RebuildModes();
    void RebuildIntervals();
    void EmptyAll();
    // Replaces Enum's entries by what the device offers (Default the default entry, else
    // the first) in one change.
    void Fill(TKEnumSubType& Enum, const std::vector<std::pair<std::string, std::intptr_t>>& Entries,
              const std::string& Default);

    std::map<const TKEnumSubType*, std::int32_t> FOffered;
};

}  // namespace zarn
