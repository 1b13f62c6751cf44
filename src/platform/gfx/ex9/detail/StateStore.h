// The complete Direct3D 9 state block a device keeps: what the setters write, the
// getters read, and the backend flushes to its renderer. Each group of states carries a
// dirty bit; the gl backend applies only the dirty groups before a clear or a draw.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gfx/ex9/D3D9.h"

namespace zarn::ex9::detail {

enum DirtyGroup : uint32_t {
    dgDepth = 1u << 0,         // ZENABLE, ZWRITEENABLE, ZFUNC (and the bound depth surface)
    dgBlend = 1u << 1,         // ALPHABLENDENABLE, blend factors and operations, BLENDFACTOR
    dgCull = 1u << 2,          // CULLMODE
    dgFill = 1u << 3,          // FILLMODE
    dgStencil = 1u << 4,       // STENCIL*, TWOSIDEDSTENCILMODE, CCW_*
    dgColorMask = 1u << 5,     // COLORWRITEENABLE, COLORWRITEENABLE1..3
    dgScissor = 1u << 6,       // SCISSORTESTENABLE and the scissor rectangle
    dgViewport = 1u << 7,      // the viewport
    dgDepthBias = 1u << 8,     // DEPTHBIAS, SLOPESCALEDEPTHBIAS
    dgRaster = 1u << 9,        // MULTISAMPLEANTIALIAS, ANTIALIASEDLINEENABLE, SRGBWRITEENABLE
    dgFixedFunction = 1u << 10,  // states read by the built-in shaders (lighting, fog, alpha test ...)
    dgTransforms = 1u << 11,
    dgMaterialLights = 1u << 12,
    dgClipPlanes = 1u << 13,
    dgTextures = 1u << 14,
    dgSamplers = 1u << 15,
    dgStages = 1u << 16,
    dgVertexInput = 1u << 17,  // FVF, declaration, streams, indices
    dgShaders = 1u << 18,      // shaders and their constants
    dgTargets = 1u << 19,      // render targets and depth surface
    dgAll = (1u << 20) - 1,
};

// The dirty group a render state belongs to (dgFixedFunction for states only the
// built-in shaders read, 0 for states that are stored only).
uint32_t RenderStateGroup(D3DRENDERSTATETYPE state);

struct LightSlot {
    D3DLIGHT9 Light{};
    bool Enabled = false;
};

struct StreamSlot {
    IDirect3DVertexBuffer9* Buffer = nullptr;
    UINT Offset = 0;
    UINT Stride = 0;
};

constexpr UINT kStreamCount = 16;
constexpr UINT kVertexConstantsF = 256;
constexpr UINT kPixelConstantsF = 224;
constexpr UINT kConstantsI = 16;
constexpr UINT kConstantsB = 16;
constexpr UINT kClipPlaneCount = 6;
constexpr UINT kMaxLights = 4096;

// Pointers in the store are references the owning device took (AddRef) when it stored
// them; the device releases them.
struct StateStore {
    DWORD RenderStates[kRenderStateCount];
    DWORD StageStates[kTextureStageCount][kTextureStageStateCount];
    DWORD SamplerStates[kSamplerSlotCount][kSamplerStateCount];
    IDirect3DBaseTexture9* Textures[kSamplerSlotCount];
    D3DMATRIX Transforms[kTransformCount];
    D3DMATERIAL9 Material;
    std::vector<LightSlot> Lights;  // grows with the highest index set
    std::vector<bool> LightSet;
    float ClipPlanes[kClipPlaneCount][4];
    D3DVIEWPORT9 Viewport;
    RECT ScissorRect;
    DWORD FVF;
    IDirect3DVertexDeclaration9* Declaration;
    StreamSlot Streams[kStreamCount];
    IDirect3DIndexBuffer9* Indices;
    IDirect3DVertexShader9* VertexShader;
    IDirect3DPixelShader9* PixelShader;
    float VertexConstantsF[kVertexConstantsF][4];
    int VertexConstantsI[kConstantsI][4];
    BOOL VertexConstantsB[kConstantsB];
    float PixelConstantsF[kPixelConstantsF][4];
    int PixelConstantsI[kConstantsI][4];
    BOOL PixelConstantsB[kConstantsB];
    BOOL SoftwareVertexProcessing;
    float NPatchMode;
    uint32_t Dirty;

    // Direct3D 9's documented start values; ZENABLE follows the automatic depth buffer.
    // Pointer slots must be empty (the device releases them first).
    void SetDefaults(bool autoDepthStencil, float maxPointSize);
};

// Maps a sampler number (0..15, 257..260) to its slot; -1 for other numbers.
int SamplerSlot(DWORD sampler);

inline float DwordToFloat(DWORD v) {
    float f;
    static_assert(sizeof f == sizeof v);
    std::memcpy(&f, &v, sizeof f);
    return f;
}
inline DWORD FloatToDword(float f) {
    DWORD v;
    std::memcpy(&v, &f, sizeof v);
    return v;
}

}  // namespace zarn::ex9::detail
