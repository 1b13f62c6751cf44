// Adapters, monitors and display modes of the root object. An AdapterProvider answers
// them: the program installs one that lists its screens; without one the gl backend
// reports a single headless adapter; tests install FixedAdapterProvider tables to reach
// the rendering code's capability branches (no linear filtering, power-of-two
// textures, two monitors, an adapter without modes ...).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gfx/ex9/D3D9Types.h"

namespace zarn::ex9 {

struct AdapterInfo {
    HMONITOR Monitor = 0;
    D3DDISPLAYMODE CurrentMode{};
    // Every full-screen mode, all formats mixed, in the order EnumAdapterModes lists them.
    std::vector<D3DDISPLAYMODE> Modes;
    // When true the backend builds Caps and MultiSampleQualityLevels from what its
    // renderer can do; when false the two fields below are answered as they stand.
    bool CapsFromBackend = true;
    D3DCAPS9 Caps{};
    // Quality levels of D3DMULTISAMPLE_NONMASKABLE (level q means 2^(q+1) samples);
    // 0 reports no multisampling.
    DWORD MultiSampleQualityLevels = 0;
    // Budget that GetAvailableTextureMem counts down from.
    uint64_t VideoMemoryBudget = uint64_t(512) << 20;
    // Formats CheckDeviceFormat refuses on this adapter besides the layer's own gaps.
    std::vector<D3DFORMAT> UnsupportedFormats;
};

class AdapterProvider {
public:
    virtual ~AdapterProvider() = default;
    virtual UINT Count() const = 0;
    virtual const AdapterInfo& Get(UINT adapter) const = 0;
};

class FixedAdapterProvider : public AdapterProvider {
public:
    explicit FixedAdapterProvider(std::vector<AdapterInfo> adapters) : FAdapters(std::move(adapters)) {}
    UINT Count() const override { return UINT(FAdapters.size()); }
    const AdapterInfo& Get(UINT adapter) const override { return FAdapters.at(adapter); }
    AdapterInfo& Edit(UINT adapter) { return FAdapters.at(adapter); }

private:
    std::vector<AdapterInfo> FAdapters;
};

// What a renderer can do, from which BuildCaps derives a full capability record.
struct CapsLimits {
    DWORD MaxTextureSize = 8192;
    DWORD MaxVolumeExtent = 2048;
    DWORD MaxSamples = 4;
    DWORD MaxAnisotropy = 16;
    DWORD MaxRenderTargets = 4;
    bool MirrorOnce = true;
};

// Capabilities of a hardware device with transform and lighting, vertex and pixel
// shaders 3.0 and full non-power-of-two textures, limited by Limits.
D3DCAPS9 BuildCaps(const CapsLimits& limits, UINT adapterOrdinal, D3DDEVTYPE deviceType = 1);
// Quality levels of non-maskable multisampling for a sample limit (log2 of it).
DWORD QualityLevelsForSamples(DWORD maxSamples);


// The common resolutions up to Width x Height plus the current one itself, in
// X8R8G8B8 and R5G6B5, at RefreshRate, sorted as EnumAdapterModes lists them.
std::vector<D3DDISPLAYMODE> StandardModes(UINT width, UINT height, UINT refreshRate);
// An adapter showing Width x Height at RefreshRate in X8R8G8B8, with the standard
// modes and caps built from default limits (CapsFromBackend stays true).
AdapterInfo StandardAdapter(HMONITOR monitor, UINT width = 1920, UINT height = 1080, UINT refreshRate = 60);

// The provider of later Direct3DCreate9 calls; null returns to the backend's own.
void SetAdapterProvider(std::shared_ptr<AdapterProvider> provider);
std::shared_ptr<AdapterProvider> GetAdapterProvider();

}  // namespace zarn::ex9
