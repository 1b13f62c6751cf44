#include "platform/gfx/ex9/detail/StateStore.h"

#include <cstring>

namespace zarn::ex9::detail {

uint32_t RenderStateGroup(D3DRENDERSTATETYPE state) {
    switch (state) {
        case D3DRS_ZENABLE:
        case D3DRS_ZWRITEENABLE:
        case D3DRS_ZFUNC: return dgDepth;
        case D3DRS_FILLMODE: return dgFill;
        case D3DRS_CULLMODE: return dgCull | dgStencil;  // two-sided stencil follows the front face
        case D3DRS_SRCBLEND:
        case D3DRS_DESTBLEND:
        case D3DRS_ALPHABLENDENABLE:
        case D3DRS_BLENDOP:
        case D3DRS_BLENDFACTOR:
        case D3DRS_SEPARATEALPHABLENDENABLE:
        case D3DRS_SRCBLENDALPHA:
        case D3DRS_DESTBLENDALPHA:
        case D3DRS_BLENDOPALPHA: return dgBlend;
        case D3DRS_STENCILENABLE:
        case D3DRS_STENCILFAIL:
        case D3DRS_STENCILZFAIL:
        case D3DRS_STENCILPASS:
        case D3DRS_STENCILFUNC:
        case D3DRS_STENCILREF:
        case D3DRS_STENCILMASK:
        case D3DRS_STENCILWRITEMASK:
        case D3DRS_TWOSIDEDSTENCILMODE:
        case D3DRS_CCW_STENCILFAIL:
        case D3DRS_CCW_STENCILZFAIL:
        case D3DRS_CCW_STENCILPASS:
        case D3DRS_CCW_STENCILFUNC: return dgStencil;
        case D3DRS_COLORWRITEENABLE:
        case D3DRS_COLORWRITEENABLE1:
        case D3DRS_COLORWRITEENABLE2:
        case D3DRS_COLORWRITEENABLE3: return dgColorMask;
        case D3DRS_SCISSORTESTENABLE: return dgScissor;
        case D3DRS_DEPTHBIAS:
        case D3DRS_SLOPESCALEDEPTHBIAS: return dgDepthBias;
        case D3DRS_MULTISAMPLEANTIALIAS:
        case D3DRS_ANTIALIASEDLINEENABLE:
        case D3DRS_SRGBWRITEENABLE: return dgRaster;
        case D3DRS_SHADEMODE:
        case D3DRS_ALPHATESTENABLE:
        case D3DRS_ALPHAREF:
        case D3DRS_ALPHAFUNC:
        case D3DRS_FOGENABLE:
        case D3DRS_SPECULARENABLE:
        case D3DRS_FOGCOLOR:
        case D3DRS_FOGTABLEMODE:
        case D3DRS_FOGSTART:
        case D3DRS_FOGEND:
        case D3DRS_FOGDENSITY:
        case D3DRS_RANGEFOGENABLE:
        case D3DRS_TEXTUREFACTOR:
        case D3DRS_LIGHTING:
        case D3DRS_AMBIENT:
        case D3DRS_FOGVERTEXMODE:
        case D3DRS_COLORVERTEX:
        case D3DRS_LOCALVIEWER:
        case D3DRS_NORMALIZENORMALS:
        case D3DRS_DIFFUSEMATERIALSOURCE:
        case D3DRS_SPECULARMATERIALSOURCE:
        case D3DRS_AMBIENTMATERIALSOURCE:
        case D3DRS_EMISSIVEMATERIALSOURCE:
        case D3DRS_VERTEXBLEND:
        case D3DRS_CLIPPLANEENABLE:
        case D3DRS_POINTSIZE:
        case D3DRS_POINTSIZE_MIN:
        case D3DRS_POINTSPRITEENABLE:
        case D3DRS_POINTSCALEENABLE:
        case D3DRS_POINTSCALE_A:
        case D3DRS_POINTSCALE_B:
        case D3DRS_POINTSCALE_C:
        case D3DRS_POINTSIZE_MAX:
        case D3DRS_INDEXEDVERTEXBLENDENABLE:
        case D3DRS_TWEENFACTOR: return dgFixedFunction;
        default: return 0;
    }
}

int SamplerSlot(DWORD sampler) {
    if (sampler < 16) return int(sampler);
    if (sampler >= D3DVERTEXTEXTURESAMPLER0 && sampler <= D3DVERTEXTEXTURESAMPLER3)
        return int(16 + sampler - D3DVERTEXTEXTURESAMPLER0);
    return -1;
}

void StateStore::SetDefaults(bool autoDepthStencil, float maxPointSize) {
    std::memset(RenderStates, 0, sizeof RenderStates);
    DWORD* rs = RenderStates;
    rs[D3DRS_ZENABLE] = autoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
    rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
    rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRS_ZWRITEENABLE] = 1;
    rs[D3DRS_LASTPIXEL] = 1;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_FOGEND] = FloatToDword(1.0f);
    rs[D3DRS_FOGDENSITY] = FloatToDword(1.0f);
    rs[D3DRS_STENCILFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILZFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_STENCILMASK] = 0xFFFFFFFF;
    rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
    rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
    rs[D3DRS_CLIPPING] = 1;
    rs[D3DRS_LIGHTING] = 1;
    rs[D3DRS_COLORVERTEX] = 1;
    rs[D3DRS_LOCALVIEWER] = 1;
    rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    rs[D3DRS_AMBIENTMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_EMISSIVEMATERIALSOURCE] = D3DMCS_MATERIAL;
    rs[D3DRS_POINTSIZE] = FloatToDword(1.0f);
    rs[D3DRS_POINTSIZE_MIN] = FloatToDword(1.0f);
    rs[D3DRS_POINTSCALE_A] = FloatToDword(1.0f);
    rs[D3DRS_MULTISAMPLEANTIALIAS] = 1;
    rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
    rs[D3DRS_POINTSIZE_MAX] = FloatToDword(maxPointSize);
    rs[D3DRS_COLORWRITEENABLE] = 0x0F;
    rs[D3DRS_BLENDOP] = D3DBLENDOP_ADD;
    rs[D3DRS_POSITIONDEGREE] = D3DDEGREE_CUBIC;
    rs[D3DRS_NORMALDEGREE] = D3DDEGREE_LINEAR;
    rs[D3DRS_MINTESSELLATIONLEVEL] = FloatToDword(1.0f);
    rs[D3DRS_MAXTESSELLATIONLEVEL] = FloatToDword(1.0f);
    rs[D3DRS_ADAPTIVETESS_Z] = FloatToDword(1.0f);
    rs[D3DRS_CCW_STENCILFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_CCW_STENCILZFAIL] = D3DSTENCILOP_KEEP;
    rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_COLORWRITEENABLE1] = 0x0F;
    rs[D3DRS_COLORWRITEENABLE2] = 0x0F;
    rs[D3DRS_COLORWRITEENABLE3] = 0x0F;
    rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
    rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
    rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;

    std::memset(StageStates, 0, sizeof StageStates);
    for (UINT stage = 0; stage < kTextureStageCount; ++stage) {
        DWORD* ts = StageStates[stage];
        ts[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        ts[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        ts[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        ts[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        ts[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        ts[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        ts[D3DTSS_TEXCOORDINDEX] = stage;
        ts[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
        ts[D3DTSS_COLORARG0] = D3DTA_CURRENT;
        ts[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
        ts[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    }

    std::memset(SamplerStates, 0, sizeof SamplerStates);
    for (UINT slot = 0; slot < kSamplerSlotCount; ++slot) {
        DWORD* ss = SamplerStates[slot];
        ss[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
        ss[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
        ss[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        ss[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
        ss[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        ss[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        ss[D3DSAMP_MAXANISOTROPY] = 1;
    }

    for (auto& t : Textures) t = nullptr;
    std::memset(Transforms, 0, sizeof Transforms);
    for (D3DMATRIX& m : Transforms) m._11 = m._22 = m._33 = m._44 = 1.0f;
    std::memset(&Material, 0, sizeof Material);
    Lights.clear();
    LightSet.clear();
    std::memset(ClipPlanes, 0, sizeof ClipPlanes);
    Viewport = {};
    ScissorRect = {};
    FVF = 0;
    Declaration = nullptr;
    for (auto& s : Streams) s = {};
    Indices = nullptr;
    VertexShader = nullptr;
    PixelShader = nullptr;
    std::memset(VertexConstantsF, 0, sizeof VertexConstantsF);
    std::memset(VertexConstantsI, 0, sizeof VertexConstantsI);
    std::memset(VertexConstantsB, 0, sizeof VertexConstantsB);
    std::memset(PixelConstantsF, 0, sizeof PixelConstantsF);
    std::memset(PixelConstantsI, 0, sizeof PixelConstantsI);
    std::memset(PixelConstantsB, 0, sizeof PixelConstantsB);
    SoftwareVertexProcessing = 0;
    NPatchMode = 0.0f;
    Dirty = dgAll;
}

}  // namespace zarn::ex9::detail

