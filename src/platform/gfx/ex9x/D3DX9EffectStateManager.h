// ID3DXEffectStateManager: the object an effect hands its state changes to instead of
// the device, so that the program can cache and filter them. Methods in D3DX's order;
// each answers the HRESULT of the device call it made, or S_OK when it made none.
#pragma once

#include "platform/gfx/ex9/D3D9.h"

namespace zarn::ex9 {

inline constexpr IID IID_ID3DXEffectStateManager = {
    0x5A9E0100, 0x0000, 0x4000, {0x9E, 0x90, 0, 0, 0, 0, 0x01, 0x00}};

class ID3DXEffectStateManager : public IUnknown {
public:
    virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) = 0;
    virtual HRESULT SetMaterial(const D3DMATERIAL9* pMaterial) = 0;
    virtual HRESULT SetLight(DWORD Index, const D3DLIGHT9* pLight) = 0;
    virtual HRESULT LightEnable(DWORD Index, BOOL Enable) = 0;
    virtual HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) = 0;
    virtual HRESULT SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) = 0;
    virtual HRESULT SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) = 0;
    virtual HRESULT SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) = 0;
    virtual HRESULT SetNPatchMode(FLOAT NumSegments) = 0;
    virtual HRESULT SetFVF(DWORD FVF) = 0;
    virtual HRESULT SetVertexShader(IDirect3DVertexShader9* pShader) = 0;
    virtual HRESULT SetVertexShaderConstantF(UINT RegisterIndex, const FLOAT* pConstantData,
                                             UINT RegisterCount) = 0;
    virtual HRESULT SetVertexShaderConstantI(UINT RegisterIndex, const INT* pConstantData,
                                             UINT RegisterCount) = 0;
    virtual HRESULT SetVertexShaderConstantB(UINT RegisterIndex, const BOOL* pConstantData,
                                             UINT RegisterCount) = 0;
    virtual HRESULT SetPixelShader(IDirect3DPixelShader9* pShader) = 0;
    virtual HRESULT SetPixelShaderConstantF(UINT RegisterIndex, const FLOAT* pConstantData,
                                            UINT RegisterCount) = 0;
    virtual HRESULT SetPixelShaderConstantI(UINT RegisterIndex, const INT* pConstantData,
                                            UINT RegisterCount) = 0;
    virtual HRESULT SetPixelShaderConstantB(UINT RegisterIndex, const BOOL* pConstantData,
                                            UINT RegisterCount) = 0;
};

}  // namespace zarn::ex9
