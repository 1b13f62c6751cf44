// Dynamic textures whose pixel format follows the display: whatever format their owner
// asks for, each device's copy takes the current display-mode format of the device's
// adapter (a display-mode change recreates it at its next settings application). The
// screenshot and the AVI poster-frame textures are such textures.
//
// GUI thread only.
#pragma once

#include <memory>

#include "nodes/ex9/Textures.h"

namespace zarn {

class TKex9DisplayFormatDeviceTexture : public TKex9DynamicDeviceTexture {
public:
    using TKex9DynamicDeviceTexture::TKex9DynamicDeviceTexture;
    // The requested format becomes the adapter's display format, then as inherited.
    void ApplySettings() override;
    bool OnCreateDevice(bool FromEvent) override;

private:
    void TakeDisplayFormat();
};

class TKex9DisplayFormatTexture : public TKex9DynamicTexture {
public:
    explicit TKex9DisplayFormatTexture(const char* AName);
    std::unique_ptr<TKex9DeviceResource> NewDeviceResource(TKex9Device* Device) override;
};

// After level 0 of Texture's 2D texture was written: the lower levels from it (box
// filter), or the device's own generation for an automatically generated chain.
void FillLowerMipLevels(TKex9DeviceTexture* Texture);

}  // namespace zarn
