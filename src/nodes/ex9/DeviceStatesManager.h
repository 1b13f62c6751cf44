// The render-state cache every Direct3D 9 device of the program owns
// (TKex9Device.StatesManager). Drawing code makes its render-state, texture-stage,
// sampler, texture and transform changes through it; it keeps the last value of each
// and drops a change to the value already set, because every layer sets and restores
// its states each frame and most of those calls must end in a comparison. It is also
// where state collections read current values and where state nodes find the device's
// capabilities, and it puts a device into the program's default state after every
// creation and reset.
//
// What is cached (fixed arrays indexed directly, no setter allocates or searches):
// render states 0..255, texture-stage states of stages 0..7 (types 1..32), sampler
// states of samplers 0..15 (types 1..13), the textures of stages 0..15 (counted
// references) and the 512 transform matrices. Calls for other numbers (the
// displacement-map and vertex-texture samplers, stages 8..15 of stage states) go to
// the device uncached and leave the arrays alone. Transforms are always forwarded.
//
// The setters answer the device's HRESULT (S_OK when no call was made) and never
// raise. GUI thread only; nothing is locked.
#pragma once

#include <cstdint>

#include "platform/gfx/ex9/ComPtr.h"
#include "platform/gfx/ex9/D3D9.h"
#include "platform/gfx/ex9x/D3DX9EffectStateManager.h"

namespace zarn {

// The cached values only.
class TKex9StaticStatesImage {
public:
    static constexpr ex9::UINT KRenderStateCount = 256;
    static constexpr ex9::UINT KStageCount = 8;
    static constexpr ex9::UINT KStageTypeCount = 33;  // types 1..32
    static constexpr ex9::UINT KSamplerCount = 16;
    static constexpr ex9::UINT KSamplerTypeCount = 14;  // types 1..13
    static constexpr ex9::UINT KTextureCount = 16;
    static constexpr ex9::UINT KTransformCount = 512;

    TKex9StaticStatesImage();
    virtual ~TKex9StaticStatesImage() = default;
    TKex9StaticStatesImage(const TKex9StaticStatesImage&) = delete;
    TKex9StaticStatesImage& operator=(const TKex9StaticStatesImage&) = delete;

    static bool IsCachedRenderState(ex9::D3DRENDERSTATETYPE State) { return State < KRenderStateCount; }
    static bool IsCachedStageState(ex9::DWORD Stage, ex9::D3DTEXTURESTAGESTATETYPE Type) {
        return Stage < KStageCount && Type >= 1 && Type < KStageTypeCount;
    }
    static bool IsCachedSamplerState(ex9::DWORD Sampler, ex9::D3DSAMPLERSTATETYPE Type) {
        return Sampler < KSamplerCount && Type >= 1 && Type < KSamplerTypeCount;
    }

    ex9::DWORD RenderStates[KRenderStateCount];
    ex9::DWORD StageStates[KStageCount][KStageTypeCount];
    ex9::DWORD SamplerStates[KSamplerCount][KSamplerTypeCount];
    ex9::ComPtr<ex9::IDirect3DBaseTexture9> Textures[KTextureCount];
    ex9::D3DMATRIX Transforms[KTransformCount];
};

// The cache with its device: the state manager effects are given.
class TKex9StaticStatesExecuter : public TKex9StaticStatesImage, public ex9::ID3DXEffectStateManager {
public:
    // Takes a counted reference to Device (released with the cache).
    explicit TKex9StaticStatesExecuter(ex9::IDirect3DDevice9* ADevice);

    // IUnknown: answers IID_ID3DXEffectStateManager and IID_IUnknown; counts nothing
    // (the device owns the cache).
    ex9::HRESULT QueryInterface(ex9::REFIID riid, void** ppvObject) override;
    ex9::ULONG AddRef() override { return 1; }
    ex9::ULONG Release() override { return 1; }

    ex9::HRESULT SetTransform(ex9::D3DTRANSFORMSTATETYPE State, const ex9::D3DMATRIX* pMatrix) override;
    ex9::HRESULT SetMaterial(const ex9::D3DMATERIAL9* pMaterial) override;
    ex9::HRESULT SetLight(ex9::DWORD Index, const ex9::D3DLIGHT9* pLight) override;
    ex9::HRESULT LightEnable(ex9::DWORD Index, ex9::BOOL Enable) override;
    ex9::HRESULT SetRenderState(ex9::D3DRENDERSTATETYPE State, ex9::DWORD Value) override;
    // Compares the pointer: the same texture set again makes no call.
    ex9::HRESULT SetTexture(ex9::DWORD Stage, ex9::IDirect3DBaseTexture9* pTexture) override;
    ex9::HRESULT SetTextureStageState(ex9::DWORD Stage, ex9::D3DTEXTURESTAGESTATETYPE Type,
                                      ex9::DWORD Value) override;
    ex9::HRESULT SetSamplerState(ex9::DWORD Sampler, ex9::D3DSAMPLERSTATETYPE Type,
                                 ex9::DWORD Value) override;
    ex9::HRESULT SetNPatchMode(float NumSegments) override;
    ex9::HRESULT SetFVF(ex9::DWORD FVF) override;
    ex9::HRESULT SetVertexShader(ex9::IDirect3DVertexShader9* pShader) override;
    ex9::HRESULT SetVertexShaderConstantF(ex9::UINT RegisterIndex, const float* pConstantData,
                                          ex9::UINT RegisterCount) override;
    ex9::HRESULT SetVertexShaderConstantI(ex9::UINT RegisterIndex, const ex9::INT* pConstantData,
                                          ex9::UINT RegisterCount) override;
    ex9::HRESULT SetVertexShaderConstantB(ex9::UINT RegisterIndex, const ex9::BOOL* pConstantData,
                                          ex9::UINT RegisterCount) override;
    ex9::HRESULT SetPixelShader(ex9::IDirect3DPixelShader9* pShader) override;
    ex9::HRESULT SetPixelShaderConstantF(ex9::UINT RegisterIndex, const float* pConstantData,
                                         ex9::UINT RegisterCount) override;
    ex9::HRESULT SetPixelShaderConstantI(ex9::UINT RegisterIndex, const ex9::INT* pConstantData,
                                         ex9::UINT RegisterCount) override;
    ex9::HRESULT SetPixelShaderConstantB(ex9::UINT RegisterIndex, const ex9::BOOL* pConstantData,
                                         ex9::UINT RegisterCount) override;

    // Readers of the cache: no device call, usable on a pure device. Numbers the cache
    // does not hold are asked of the device (a pure device answers INVALIDCALL).
    ex9::HRESULT GetRenderState(ex9::D3DRENDERSTATETYPE State, ex9::DWORD& Value);
    ex9::HRESULT GetTextureStageState(ex9::DWORD Stage, ex9::D3DTEXTURESTAGESTATETYPE Type,
                                      ex9::DWORD& Value);
    ex9::HRESULT GetSamplerState(ex9::DWORD Sampler, ex9::D3DSAMPLERSTATETYPE Type, ex9::DWORD& Value);
    // Texture := a new counted reference to the cached texture (null when none).
    ex9::HRESULT GetTexture(ex9::DWORD Stage, ex9::ComPtr<ex9::IDirect3DBaseTexture9>& Texture);
    ex9::HRESULT GetTransform(ex9::D3DTRANSFORMSTATETYPE State, ex9::D3DMATRIX& Matrix);

    ex9::IDirect3DDevice9* GetDevice() const { return Device.Get(); }

    ex9::ComPtr<ex9::IDirect3DDevice9> Device;
};

class TKex9DeviceStatesManager : public TKex9StaticStatesExecuter {
public:
    // Caps: the device's capability record; it belongs to the device and outlives the cache.
    TKex9DeviceStatesManager(ex9::IDirect3DDevice9* ADevice, const ex9::D3DCAPS9* ACaps);

    // World, view and projection := identity (through the cache, so the device gets
    // them); the cached textures released (no device call); then every cached state
    // read from the device (raises ex9::D3DError when a read fails), or on a pure
    // device, which answers no reads, taken from the built-in tables of Direct3D's
    // initial values.
    void ResetCache(bool PureDevice);
    // The program's default device state: ResetCache, software vertex processing off,
    // the default render states, stage 0's modulation, and per stage and sampler 0..7
    // the texture coordinate index, filters, mirror addressing and a LOD bias of -1 as
    // far as the caps allow (a missing capability is logged as a message and the state
    // left as it was). A Direct3D failure stops the steps and is logged as a warning.
    void SetDefaultStates(bool PureDevice);
    // Releases the cached textures without telling the device, then unbinds the index
    // buffer (the device is being lost).
    void ReleaseTextures();

    const ex9::D3DCAPS9* Caps;
};

}  // namespace zarn
