#include "nodes/ex9/DeviceStatesManager.h"

#include <bit>
#include <cstring>
#include <string>

#include "core/runtime/Log.h"
#include "nodes/ex9/Ex9Utils.h"
#include "platform/gfx/ex9/Errors.h"

namespace zarn {

using namespace ex9;

namespace {

constexpr DWORD FloatBits(float Value) { return std::bit_cast<DWORD>(Value); }

// The render states the cache reads back, as (first, last) ranges.
struct TKStateRange {
    DWORD First, Last;
};
constexpr TKStateRange KRenderStateRanges[] = {
    {7, 9},     {14, 16},   {19, 20},   {22, 29},   {34, 38},   {48, 48},   {52, 60},   {128, 137},
    {139, 143}, {145, 148}, {151, 152}, {154, 163}, {165, 168}, {170, 176}, {178, 195}, {198, 209},
};
constexpr TKStateRange KStageTypeRanges[] = {{1, 11}, {22, 24}, {26, 28}, {32, 32}};

// Direct3D 9's initial values of a device that answers no reads (a pure device).
// ZENABLE, POINTSIZE and D3DTSS_CONSTANT hold 666, a value no caller sets, so their
// first change always reaches the device.
constexpr DWORD KUnknownValue = 666;

struct TKStateValue {
    DWORD State, Value;
};
constexpr TKStateValue KPureRenderStates[] = {
    {7, KUnknownValue},     // ZENABLE
    {8, 3},                 // FILLMODE
    {9, 2},                 // SHADEMODE
    {14, 1},                // ZWRITEENABLE
    {15, 0},                // ALPHATESTENABLE
    {16, 1},                // LASTPIXEL
    {19, 2},                // SRCBLEND
    {20, 1},                // DESTBLEND
    {22, 3},                // CULLMODE
    {23, 4},                // ZFUNC
    {24, 0},                // ALPHAREF
    {25, 8},                // ALPHAFUNC
    {26, 0},                // DITHERENABLE
    {27, 0},                // ALPHABLENDENABLE
    {28, 0},                // FOGENABLE
    {29, 0},                // SPECULARENABLE
    {34, 0},                // FOGCOLOR
    {35, 0},                // FOGTABLEMODE
    {36, 0},                // FOGSTART
    {37, FloatBits(1.0f)},  // FOGEND
    {38, FloatBits(1.0f)},  // FOGDENSITY
    {48, 0},                // RANGEFOGENABLE
    {52, 0},                // STENCILENABLE
    {53, 1},                // STENCILFAIL
    {54, 1},                // STENCILZFAIL
    {55, 1},                // STENCILPASS
    {56, 8},                // STENCILFUNC
    {57, 0},                // STENCILREF
    {58, 0xFFFFFFFF},       // STENCILMASK
    {59, 0xFFFFFFFF},       // STENCILWRITEMASK
    {60, 0xFFFFFFFF},       // TEXTUREFACTOR
    {128, 0},               // WRAP0 .. WRAP7
    {129, 0},
    {130, 0},
    {131, 0},
    {132, 0},
    {133, 0},
    {134, 0},
    {135, 0},
    {136, 1},                 // CLIPPING
    {137, 1},                 // LIGHTING
    {139, 0},                 // AMBIENT
    {140, 0},                 // FOGVERTEXMODE
    {141, 1},                 // COLORVERTEX
    {142, 1},                 // LOCALVIEWER
    {143, 0},                 // NORMALIZENORMALS
    {145, 1},                 // DIFFUSEMATERIALSOURCE
    {146, 2},                 // SPECULARMATERIALSOURCE
    {147, 0},                 // AMBIENTMATERIALSOURCE
    {148, 0},                 // EMISSIVEMATERIALSOURCE
    {151, 0},                 // VERTEXBLEND
    {152, 0},                 // CLIPPLANEENABLE
    {154, KUnknownValue},     // POINTSIZE
    {155, FloatBits(1.0f)},   // POINTSIZE_MIN
    {156, 0},                 // POINTSPRITEENABLE
    {157, 0},                 // POINTSCALEENABLE
    {158, FloatBits(1.0f)},   // POINTSCALE_A
    {159, 0},                 // POINTSCALE_B
    {160, 0},                 // POINTSCALE_C
    {161, 1},                 // MULTISAMPLEANTIALIAS
    {162, 0xFFFFFFFF},        // MULTISAMPLEMASK
    {163, 0},                 // PATCHEDGESTYLE
    {165, 0},                 // DEBUGMONITORTOKEN
    {166, FloatBits(64.0f)},  // POINTSIZE_MAX: the caps' MaxPointSize when known
    {167, 0},                 // INDEXEDVERTEXBLENDENABLE
    {168, 15},                // COLORWRITEENABLE
    {170, 0},                 // TWEENFACTOR
    {171, 1},                 // BLENDOP
    {172, 3},                 // POSITIONDEGREE: cubic
    {173, 1},                 // NORMALDEGREE: linear
    {174, 0},                 // SCISSORTESTENABLE
    {175, 0},                 // SLOPESCALEDEPTHBIAS
    {176, 0},                 // ANTIALIASEDLINEENABLE
    {178, FloatBits(1.0f)},   // MINTESSELLATIONLEVEL
    {179, FloatBits(1.0f)},   // MAXTESSELLATIONLEVEL
    {180, 0},                 // ADAPTIVETESS_X
    {181, 0},                 // ADAPTIVETESS_Y
    {182, FloatBits(1.0f)},   // ADAPTIVETESS_Z
    {183, 0},                 // ADAPTIVETESS_W
    {184, 0},                 // ENABLEADAPTIVETESSELLATION
    {185, 0},                 // TWOSIDEDSTENCILMODE
    {186, 1},                 // CCW_STENCILFAIL
    {187, 1},                 // CCW_STENCILZFAIL
    {188, 1},                 // CCW_STENCILPASS
    {189, 8},                 // CCW_STENCILFUNC
    {190, 15},                // COLORWRITEENABLE1
    {191, 15},                // COLORWRITEENABLE2
    {192, 15},                // COLORWRITEENABLE3
    {193, 0xFFFFFFFF},        // BLENDFACTOR
    {194, 0},                 // SRGBWRITEENABLE
    {195, 0},                 // DEPTHBIAS
    {198, 0},                 // WRAP8 .. WRAP15
    {199, 0},
    {200, 0},
    {201, 0},
    {202, 0},
    {203, 0},
    {204, 0},
    {205, 0},
    {206, 0},  // SEPARATEALPHABLENDENABLE
    {207, 2},  // SRCBLENDALPHA
    {208, 1},  // DESTBLENDALPHA
    {209, 1},  // BLENDOPALPHA
};

// Stage states of a pure device; COLOROP and ALPHAOP differ on stage 0, and
// TEXCOORDINDEX is the stage's own number.
constexpr TKStateValue KPureStageStates[] = {
    {1, 1},  {2, 2},  {3, 1},  {4, 1},  {5, 2},  {6, 1},  {7, 0},  {8, 0},  {9, 0},
    {10, 0}, {11, 0}, {22, 0}, {23, 0}, {24, 0}, {26, 1}, {27, 1}, {28, 1}, {32, KUnknownValue},
};
constexpr DWORD KPureStage0ColorOp = 4;
constexpr DWORD KPureStage0AlphaOp = 2;

constexpr DWORD KPureSamplerStates[TKex9StaticStatesImage::KSamplerTypeCount] = {
    0,  // unused
    1,  // ADDRESSU
    1,  // ADDRESSV
    1,  // ADDRESSW
    0,  // BORDERCOLOR
    1,  // MAGFILTER
    1,  // MINFILTER
    0,  // MIPFILTER
    0,  // MIPMAPLODBIAS
    0,  // MAXMIPLEVEL
    1,  // MAXANISOTROPY
    0,  // SRGBTEXTURE
    0,  // ELEMENTINDEX
    0,  // DMAPOFFSET
};

void LogMessage(const char* Text) {
    if (GLog) GLog->Message(Text);
}

}  // namespace

// ---------------------------------------------------------------------------
// Image

TKex9StaticStatesImage::TKex9StaticStatesImage() {
    std::memset(RenderStates, 0, sizeof RenderStates);
    std::memset(StageStates, 0, sizeof StageStates);
    std::memset(SamplerStates, 0, sizeof SamplerStates);
    std::memset(static_cast<void*>(Transforms), 0, sizeof Transforms);
}

// ---------------------------------------------------------------------------
// Executer

TKex9StaticStatesExecuter::TKex9StaticStatesExecuter(IDirect3DDevice9* ADevice) : Device(ADevice) {}

HRESULT TKex9StaticStatesExecuter::QueryInterface(REFIID riid, void** ppvObject) {
    if (!ppvObject) return E_POINTER;
    if (riid == IID_ID3DXEffectStateManager || riid == IID_IUnknown) {
        *ppvObject = static_cast<ID3DXEffectStateManager*>(this);
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

HRESULT TKex9StaticStatesExecuter::SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) {
    if (pMatrix && State < KTransformCount) Transforms[State] = *pMatrix;
    return Device->SetTransform(State, pMatrix);
}

HRESULT TKex9StaticStatesExecuter::SetMaterial(const D3DMATERIAL9* pMaterial) {
    return Device->SetMaterial(pMaterial);
}

HRESULT TKex9StaticStatesExecuter::SetLight(DWORD Index, const D3DLIGHT9* pLight) {
    return Device->SetLight(Index, pLight);
}

HRESULT TKex9StaticStatesExecuter::LightEnable(DWORD Index, BOOL Enable) {
    return Device->LightEnable(Index, Enable);
}

HRESULT TKex9StaticStatesExecuter::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) {
    if (IsCachedRenderState(State)) {
        if (RenderStates[State] == Value) return S_OK;
        RenderStates[State] = Value;
    }
    return Device->SetRenderState(State, Value);
}

HRESULT TKex9StaticStatesExecuter::SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) {
    if (Stage < KTextureCount) {
        if (Textures[Stage].Get() == pTexture) return S_OK;
        Textures[Stage] = ComPtr<IDirect3DBaseTexture9>(pTexture);
    }
    return Device->SetTexture(Stage, pTexture);
}

HRESULT TKex9StaticStatesExecuter::SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type,
                                                        DWORD Value) {
    if (IsCachedStageState(Stage, Type)) {
        if (StageStates[Stage][Type] == Value) return S_OK;
        StageStates[Stage][Type] = Value;
    }
    return Device->SetTextureStageState(Stage, Type, Value);
}

HRESULT TKex9StaticStatesExecuter::SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) {
    if (IsCachedSamplerState(Sampler, Type)) {
        if (SamplerStates[Sampler][Type] == Value) return S_OK;
        SamplerStates[Sampler][Type] = Value;
    }
    return Device->SetSamplerState(Sampler, Type, Value);
}

HRESULT TKex9StaticStatesExecuter::SetNPatchMode(float NumSegments) {
    return Device->SetNPatchMode(NumSegments);
}

HRESULT TKex9StaticStatesExecuter::SetFVF(DWORD FVF) { return Device->SetFVF(FVF); }

HRESULT TKex9StaticStatesExecuter::SetVertexShader(IDirect3DVertexShader9* pShader) {
    return Device->SetVertexShader(pShader);
}

HRESULT TKex9StaticStatesExecuter::SetVertexShaderConstantF(UINT RegisterIndex, const float* pConstantData,
                                                            UINT RegisterCount) {
    return Device->SetVertexShaderConstantF(RegisterIndex, pConstantData, RegisterCount);
}

HRESULT TKex9StaticStatesExecuter::SetVertexShaderConstantI(UINT RegisterIndex, const INT* pConstantData,
                                                            UINT RegisterCount) {
    return Device->SetVertexShaderConstantI(RegisterIndex, pConstantData, RegisterCount);
}

HRESULT TKex9StaticStatesExecuter::SetVertexShaderConstantB(UINT RegisterIndex, const BOOL* pConstantData,
                                                            UINT RegisterCount) {
    return Device->SetVertexShaderConstantB(RegisterIndex, pConstantData, RegisterCount);
}

HRESULT TKex9StaticStatesExecuter::SetPixelShader(IDirect3DPixelShader9* pShader) {
    return Device->SetPixelShader(pShader);
}

HRESULT TKex9StaticStatesExecuter::SetPixelShaderConstantF(UINT RegisterIndex, const float* pConstantData,
                                                           UINT RegisterCount) {
    return Device->SetPixelShaderConstantF(RegisterIndex, pConstantData, RegisterCount);
}

HRESULT TKex9StaticStatesExecuter::SetPixelShaderConstantI(UINT RegisterIndex, const INT* pConstantData,
                                                           UINT RegisterCount) {
    return Device->SetPixelShaderConstantI(RegisterIndex, pConstantData, RegisterCount);
}

HRESULT TKex9StaticStatesExecuter::SetPixelShaderConstantB(UINT RegisterIndex, const BOOL* pConstantData,
                                                           UINT RegisterCount) {
    return Device->SetPixelShaderConstantB(RegisterIndex, pConstantData, RegisterCount);
}

HRESULT TKex9StaticStatesExecuter::GetRenderState(D3DRENDERSTATETYPE State, DWORD& Value) {
    if (!IsCachedRenderState(State)) return Device->GetRenderState(State, &Value);
    Value = RenderStates[State];
    return S_OK;
}

HRESULT TKex9StaticStatesExecuter::GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type,
                                                        DWORD& Value) {
    if (!IsCachedStageState(Stage, Type)) return Device->GetTextureStageState(Stage, Type, &Value);
    Value = StageStates[Stage][Type];
    return S_OK;
}

HRESULT TKex9StaticStatesExecuter::GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD& Value) {
    if (!IsCachedSamplerState(Sampler, Type)) return Device->GetSamplerState(Sampler, Type, &Value);
    Value = SamplerStates[Sampler][Type];
    return S_OK;
}

HRESULT TKex9StaticStatesExecuter::GetTexture(DWORD Stage, ComPtr<IDirect3DBaseTexture9>& Texture) {
    Texture = nullptr;
    if (Stage >= KTextureCount) return Device->GetTexture(Stage, Texture.ReleaseAndGetAddressOf());
    Texture = Textures[Stage];
    return S_OK;
}

HRESULT TKex9StaticStatesExecuter::GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX& Matrix) {
    if (State >= KTransformCount) return Device->GetTransform(State, &Matrix);
    Matrix = Transforms[State];
    return S_OK;
}

// ---------------------------------------------------------------------------
// Manager

TKex9DeviceStatesManager::TKex9DeviceStatesManager(IDirect3DDevice9* ADevice, const D3DCAPS9* ACaps)
    : TKex9StaticStatesExecuter(ADevice), Caps(ACaps) {}

void TKex9DeviceStatesManager::ResetCache(bool PureDevice) {
    SetTransform(D3DTS_WORLD, &IdentityMatrix);
    SetTransform(D3DTS_VIEW, &IdentityMatrix);
    SetTransform(D3DTS_PROJECTION, &IdentityMatrix);
    for (ComPtr<IDirect3DBaseTexture9>& texture : Textures) texture = nullptr;

    if (!PureDevice) {
        for (const TKStateRange& range : KRenderStateRanges)
            for (DWORD state = range.First; state <= range.Last; ++state)
                Check(Device->GetRenderState(state, &RenderStates[state]));
        for (DWORD stage = 0; stage < KStageCount; ++stage)
            for (const TKStateRange& range : KStageTypeRanges)
                for (DWORD type = range.First; type <= range.Last; ++type)
                    Check(Device->GetTextureStageState(stage, type, &StageStates[stage][type]));
        for (DWORD sampler = 0; sampler < KSamplerCount; ++sampler)
            for (DWORD type = 1; type < KSamplerTypeCount; ++type)
                Check(Device->GetSamplerState(sampler, type, &SamplerStates[sampler][type]));
        return;
    }

    for (const TKStateValue& entry : KPureRenderStates) RenderStates[entry.State] = entry.Value;
    for (DWORD stage = 0; stage < KStageCount; ++stage)
        for (const TKStateValue& entry : KPureStageStates) StageStates[stage][entry.State] = entry.Value;
    for (DWORD stage = 0; stage < KStageCount; ++stage) StageStates[stage][D3DTSS_TEXCOORDINDEX] = stage;
    StageStates[0][D3DTSS_COLOROP] = KPureStage0ColorOp;
    StageStates[0][D3DTSS_ALPHAOP] = KPureStage0AlphaOp;
    if (Caps) RenderStates[D3DRS_POINTSIZE_MAX] = FloatBits(Caps->MaxPointSize);
    for (DWORD sampler = 0; sampler < KSamplerCount; ++sampler)
        for (DWORD type = 1; type < KSamplerTypeCount; ++type)
            SamplerStates[sampler][type] = KPureSamplerStates[type];
}

void TKex9DeviceStatesManager::SetDefaultStates(bool PureDevice) {
    try {
        ResetCache(PureDevice);
        Check(Device->SetSoftwareVertexProcessing(0));

        SetRenderState(D3DRS_CLIPPING, 1);
        SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
        SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        SetRenderState(D3DRS_ALPHATESTENABLE, 0);
        SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
        SetRenderState(D3DRS_SPECULARENABLE, 0);
        SetRenderState(D3DRS_LIGHTING, 0);
        SetRenderState(D3DRS_COLORVERTEX, 1);
        SetRenderState(D3DRS_DITHERENABLE, 0);

        SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
        SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
        SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_CURRENT);

        const DWORD filterCaps = Caps ? Caps->TextureFilterCaps : 0;
        const DWORD addressCaps = Caps ? Caps->TextureAddressCaps : 0;
        const DWORD rasterCaps = Caps ? Caps->RasterCaps : 0;
        // One filter state: linear when the caps allow, else point with a message, else
        // left unset with another message. Only sampler 0 logs.
        auto setFilter = [&](DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD LinearCap, DWORD PointCap,
                             const char* PointMessage, const char* NoneMessage) {
            if (filterCaps & LinearCap) {
                SetSamplerState(Sampler, Type, D3DTEXF_LINEAR);
            } else if (filterCaps & PointCap) {
                SetSamplerState(Sampler, Type, D3DTEXF_POINT);
                if (Sampler == 0) LogMessage(PointMessage);
            } else if (Sampler == 0) {
                LogMessage(NoneMessage);
            }
        };
        for (DWORD i = 0; i < 8; ++i) {
            SetTextureStageState(i, D3DTSS_TEXCOORDINDEX, i);
            setFilter(
                i, D3DSAMP_MAGFILTER, D3DPTFILTERCAPS_MAGFLINEAR, D3DPTFILTERCAPS_MAGFPOINT,
                "linear magnification filter is not supported by your graphics card. switching to point "
                "magnification filter",
                "magnification filters seem not to be supported by your graphics card. default "
                "magnification filter is not set.");
            setFilter(i, D3DSAMP_MINFILTER, D3DPTFILTERCAPS_MINFLINEAR, D3DPTFILTERCAPS_MINFPOINT,
                      "linear minification filter is not supported by your graphics card. switching to point "
                      "minification filter",
                      "minification filters seem not to be supported by your graphics card. default "
                      "minification filter is not set.");
            setFilter(
                i, D3DSAMP_MIPFILTER, D3DPTFILTERCAPS_MIPFLINEAR, D3DPTFILTERCAPS_MIPFPOINT,
                "linear mipmap filter is not supported by your graphics card. switching to point mipmap "
                "filter",
                "point mipmap filter is not supported by your graphics card. default mipmap filter is not "
                "set.");
            if (addressCaps & D3DPTADDRESSCAPS_MIRROR) {
                SetSamplerState(i, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
                SetSamplerState(i, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR);
            } else {
                LogMessage("mirror texture addressing mode is not supported by your graphics card.");
            }
            if (rasterCaps & D3DPRASTERCAPS_MIPMAPLODBIAS)
                SetSamplerState(i, D3DSAMP_MIPMAPLODBIAS, FloatBits(-1.0f));
            else
                LogMessage("level of detail (LOD) bias adjustments are not supported by your graphics card.");
        }
    } catch (const D3DError& E) {
        if (GLog) GLog->Warning("on initializing global device states: \r\n" + ErrorName(E.Code()) + ".");
    }
}

void TKex9DeviceStatesManager::ReleaseTextures() {
    for (ComPtr<IDirect3DBaseTexture9>& texture : Textures) texture = nullptr;
    if (Device) Device->SetIndices(nullptr);
}

}  // namespace zarn
