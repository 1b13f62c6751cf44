#include "platform/gfx/ex9x/detail/EffectStates.h"

#include <strings.h>

namespace zarn::ex9::fx {

namespace {

using K = StateKind;
using V = ValueSet;

const StateInfo kStates[] = {
    {"ZEnable", K::Render, D3DRS_ZENABLE, V::ZBuffer},
    {"FillMode", K::Render, D3DRS_FILLMODE, V::Fill},
    {"ShadeMode", K::Render, D3DRS_SHADEMODE, V::Shade},
    {"ZWriteEnable", K::Render, D3DRS_ZWRITEENABLE, V::Bool},
    {"AlphaTestEnable", K::Render, D3DRS_ALPHATESTENABLE, V::Bool},
    {"LastPixel", K::Render, D3DRS_LASTPIXEL, V::Bool},
    {"SrcBlend", K::Render, D3DRS_SRCBLEND, V::Blend},
    {"DestBlend", K::Render, D3DRS_DESTBLEND, V::Blend},
    {"CullMode", K::Render, D3DRS_CULLMODE, V::Cull},
    {"ZFunc", K::Render, D3DRS_ZFUNC, V::Compare},
    {"AlphaRef", K::Render, D3DRS_ALPHAREF, V::Number},
    {"AlphaFunc", K::Render, D3DRS_ALPHAFUNC, V::Compare},
    {"DitherEnable", K::Render, D3DRS_DITHERENABLE, V::Bool},
    {"AlphaBlendEnable", K::Render, D3DRS_ALPHABLENDENABLE, V::Bool},
    {"FogEnable", K::Render, D3DRS_FOGENABLE, V::Bool},
    {"SpecularEnable", K::Render, D3DRS_SPECULARENABLE, V::Bool},
    {"FogColor", K::Render, D3DRS_FOGCOLOR, V::Number},
    {"FogTableMode", K::Render, D3DRS_FOGTABLEMODE, V::Fog},
    {"FogVertexMode", K::Render, D3DRS_FOGVERTEXMODE, V::Fog},
    {"RangeFogEnable", K::Render, D3DRS_RANGEFOGENABLE, V::Bool},
    {"StencilEnable", K::Render, D3DRS_STENCILENABLE, V::Bool},
    {"StencilFail", K::Render, D3DRS_STENCILFAIL, V::StencilOp},
    {"StencilZFail", K::Render, D3DRS_STENCILZFAIL, V::StencilOp},
    {"StencilPass", K::Render, D3DRS_STENCILPASS, V::StencilOp},
    {"StencilFunc", K::Render, D3DRS_STENCILFUNC, V::Compare},
    {"StencilRef", K::Render, D3DRS_STENCILREF, V::Number},
    {"StencilMask", K::Render, D3DRS_STENCILMASK, V::Number},
    {"StencilWriteMask", K::Render, D3DRS_STENCILWRITEMASK, V::Number},
    {"TextureFactor", K::Render, D3DRS_TEXTUREFACTOR, V::Number},
    {"Lighting", K::Render, D3DRS_LIGHTING, V::Bool},
    {"Ambient", K::Render, D3DRS_AMBIENT, V::Number},
    {"ColorVertex", K::Render, D3DRS_COLORVERTEX, V::Bool},
    {"NormalizeNormals", K::Render, D3DRS_NORMALIZENORMALS, V::Bool},
    {"PointSize", K::Render, D3DRS_POINTSIZE, V::Number},
    {"PointSpriteEnable", K::Render, D3DRS_POINTSPRITEENABLE, V::Bool},
    {"MultiSampleAntialias", K::Render, D3DRS_MULTISAMPLEANTIALIAS, V::Bool},
    {"ColorWriteEnable", K::Render, D3DRS_COLORWRITEENABLE, V::Number},
    {"BlendOp", K::Render, D3DRS_BLENDOP, V::BlendOp},
    {"ScissorTestEnable", K::Render, D3DRS_SCISSORTESTENABLE, V::Bool},
    {"SlopeScaleDepthBias", K::Render, D3DRS_SLOPESCALEDEPTHBIAS, V::Number},
    {"DepthBias", K::Render, D3DRS_DEPTHBIAS, V::Number},
    {"SeparateAlphaBlendEnable", K::Render, D3DRS_SEPARATEALPHABLENDENABLE, V::Bool},
    {"SrcBlendAlpha", K::Render, D3DRS_SRCBLENDALPHA, V::Blend},
    {"DestBlendAlpha", K::Render, D3DRS_DESTBLENDALPHA, V::Blend},
    {"BlendOpAlpha", K::Render, D3DRS_BLENDOPALPHA, V::BlendOp},
    {"BlendFactor", K::Render, D3DRS_BLENDFACTOR, V::Number},
    {"SRGBWriteEnable", K::Render, D3DRS_SRGBWRITEENABLE, V::Bool},
    {"AddressU", K::Sampler, D3DSAMP_ADDRESSU, V::Address},
    {"AddressV", K::Sampler, D3DSAMP_ADDRESSV, V::Address},
    {"AddressW", K::Sampler, D3DSAMP_ADDRESSW, V::Address},
    {"BorderColor", K::Sampler, D3DSAMP_BORDERCOLOR, V::Number},
    {"MagFilter", K::Sampler, D3DSAMP_MAGFILTER, V::Filter},
    {"MinFilter", K::Sampler, D3DSAMP_MINFILTER, V::Filter},
    {"MipFilter", K::Sampler, D3DSAMP_MIPFILTER, V::Filter},
    {"MipMapLodBias", K::Sampler, D3DSAMP_MIPMAPLODBIAS, V::Number},
    {"MaxMipLevel", K::Sampler, D3DSAMP_MAXMIPLEVEL, V::Number},
    {"MaxAnisotropy", K::Sampler, D3DSAMP_MAXANISOTROPY, V::Number},
    {"SRGBTexture", K::Sampler, D3DSAMP_SRGBTEXTURE, V::Bool},
    {"ColorOp", K::Stage, D3DTSS_COLOROP, V::TextureOp},
    {"ColorArg0", K::Stage, D3DTSS_COLORARG0, V::TextureArg},
    {"ColorArg1", K::Stage, D3DTSS_COLORARG1, V::TextureArg},
    {"ColorArg2", K::Stage, D3DTSS_COLORARG2, V::TextureArg},
    {"AlphaOp", K::Stage, D3DTSS_ALPHAOP, V::TextureOp},
    {"AlphaArg0", K::Stage, D3DTSS_ALPHAARG0, V::TextureArg},
    {"AlphaArg1", K::Stage, D3DTSS_ALPHAARG1, V::TextureArg},
    {"AlphaArg2", K::Stage, D3DTSS_ALPHAARG2, V::TextureArg},
    {"ResultArg", K::Stage, D3DTSS_RESULTARG, V::TextureArg},
    {"TexCoordIndex", K::Stage, D3DTSS_TEXCOORDINDEX, V::Number},
    {"TextureTransformFlags", K::Stage, D3DTSS_TEXTURETRANSFORMFLAGS, V::Number},
    {"VertexShader", K::VertexShader, 0, V::None},
    {"PixelShader", K::PixelShader, 0, V::None},
    {"Texture", K::Texture, 0, V::None},
    {"Sampler", K::SamplerObject, 0, V::None},
};

struct NamedValue {
    ValueSet Set;
    const char* Name;
    DWORD Value;
};

const NamedValue kValues[] = {
    {V::Bool, "TRUE", 1},
    {V::Bool, "FALSE", 0},
    {V::ZBuffer, "TRUE", D3DZB_TRUE},
    {V::ZBuffer, "FALSE", D3DZB_FALSE},
    {V::ZBuffer, "USEW", D3DZB_USEW},
    {V::Fill, "POINT", D3DFILL_POINT},
    {V::Fill, "WIREFRAME", D3DFILL_WIREFRAME},
    {V::Fill, "SOLID", D3DFILL_SOLID},
    {V::Shade, "FLAT", D3DSHADE_FLAT},
    {V::Shade, "GOURAUD", D3DSHADE_GOURAUD},
    {V::Shade, "PHONG", D3DSHADE_PHONG},
    {V::Cull, "NONE", D3DCULL_NONE},
    {V::Cull, "CW", D3DCULL_CW},
    {V::Cull, "CCW", D3DCULL_CCW},
    {V::Compare, "NEVER", D3DCMP_NEVER},
    {V::Compare, "LESS", D3DCMP_LESS},
    {V::Compare, "EQUAL", D3DCMP_EQUAL},
    {V::Compare, "LESSEQUAL", D3DCMP_LESSEQUAL},
    {V::Compare, "GREATER", D3DCMP_GREATER},
    {V::Compare, "NOTEQUAL", D3DCMP_NOTEQUAL},
    {V::Compare, "GREATEREQUAL", D3DCMP_GREATEREQUAL},
    {V::Compare, "ALWAYS", D3DCMP_ALWAYS},
    {V::Blend, "ZERO", D3DBLEND_ZERO},
    {V::Blend, "ONE", D3DBLEND_ONE},
    {V::Blend, "SRCCOLOR", D3DBLEND_SRCCOLOR},
    {V::Blend, "INVSRCCOLOR", D3DBLEND_INVSRCCOLOR},
    {V::Blend, "SRCALPHA", D3DBLEND_SRCALPHA},
    {V::Blend, "INVSRCALPHA", D3DBLEND_INVSRCALPHA},
    {V::Blend, "DESTALPHA", D3DBLEND_DESTALPHA},
    {V::Blend, "INVDESTALPHA", D3DBLEND_INVDESTALPHA},
    {V::Blend, "DESTCOLOR", D3DBLEND_DESTCOLOR},
    {V::Blend, "INVDESTCOLOR", D3DBLEND_INVDESTCOLOR},
    {V::Blend, "SRCALPHASAT", D3DBLEND_SRCALPHASAT},
    {V::Blend, "BLENDFACTOR", D3DBLEND_BLENDFACTOR},
    {V::Blend, "INVBLENDFACTOR", D3DBLEND_INVBLENDFACTOR},
    {V::BlendOp, "ADD", D3DBLENDOP_ADD},
    {V::BlendOp, "SUBTRACT", D3DBLENDOP_SUBTRACT},
    {V::BlendOp, "REVSUBTRACT", D3DBLENDOP_REVSUBTRACT},
    {V::BlendOp, "MIN", D3DBLENDOP_MIN},
    {V::BlendOp, "MAX", D3DBLENDOP_MAX},
    {V::StencilOp, "KEEP", D3DSTENCILOP_KEEP},
    {V::StencilOp, "ZERO", D3DSTENCILOP_ZERO},
    {V::StencilOp, "REPLACE", D3DSTENCILOP_REPLACE},
    {V::StencilOp, "INCRSAT", D3DSTENCILOP_INCRSAT},
    {V::StencilOp, "DECRSAT", D3DSTENCILOP_DECRSAT},
    {V::StencilOp, "INVERT", D3DSTENCILOP_INVERT},
    {V::StencilOp, "INCR", D3DSTENCILOP_INCR},
    {V::StencilOp, "DECR", D3DSTENCILOP_DECR},
    {V::Fog, "NONE", D3DFOG_NONE},
    {V::Fog, "EXP", D3DFOG_EXP},
    {V::Fog, "EXP2", D3DFOG_EXP2},
    {V::Fog, "LINEAR", D3DFOG_LINEAR},
    {V::Filter, "NONE", D3DTEXF_NONE},
    {V::Filter, "POINT", D3DTEXF_POINT},
    {V::Filter, "LINEAR", D3DTEXF_LINEAR},
    {V::Filter, "ANISOTROPIC", D3DTEXF_ANISOTROPIC},
    {V::Address, "WRAP", D3DTADDRESS_WRAP},
    {V::Address, "MIRROR", D3DTADDRESS_MIRROR},
    {V::Address, "CLAMP", D3DTADDRESS_CLAMP},
    {V::Address, "BORDER", D3DTADDRESS_BORDER},
    {V::Address, "MIRRORONCE", D3DTADDRESS_MIRRORONCE},
    {V::TextureOp, "DISABLE", D3DTOP_DISABLE},
    {V::TextureOp, "SELECTARG1", D3DTOP_SELECTARG1},
    {V::TextureOp, "SELECTARG2", D3DTOP_SELECTARG2},
    {V::TextureOp, "MODULATE", D3DTOP_MODULATE},
    {V::TextureOp, "MODULATE2X", D3DTOP_MODULATE2X},
    {V::TextureOp, "MODULATE4X", D3DTOP_MODULATE4X},
    {V::TextureOp, "ADD", D3DTOP_ADD},
    {V::TextureOp, "ADDSIGNED", D3DTOP_ADDSIGNED},
    {V::TextureOp, "SUBTRACT", D3DTOP_SUBTRACT},
    {V::TextureOp, "DOTPRODUCT3", D3DTOP_DOTPRODUCT3},
    {V::TextureOp, "LERP", D3DTOP_LERP},
    {V::TextureOp, "BLENDTEXTUREALPHA", D3DTOP_BLENDTEXTUREALPHA},
    {V::TextureArg, "DIFFUSE", D3DTA_DIFFUSE},
    {V::TextureArg, "CURRENT", D3DTA_CURRENT},
    {V::TextureArg, "TEXTURE", D3DTA_TEXTURE},
    {V::TextureArg, "TFACTOR", D3DTA_TFACTOR},
    {V::TextureArg, "SPECULAR", D3DTA_SPECULAR},
    {V::TextureArg, "TEMP", D3DTA_TEMP},
    {V::TextureArg, "CONSTANT", D3DTA_CONSTANT},
};

}  // namespace

const StateInfo* FindState(const std::string& Name) {
    for (const StateInfo& s : kStates)
        if (strcasecmp(s.Name, Name.c_str()) == 0) return &s;
    return nullptr;
}

bool FindStateValue(ValueSet Set, const std::string& Name, DWORD& Value) {
    for (const NamedValue& v : kValues)
        if (v.Set == Set && strcasecmp(v.Name, Name.c_str()) == 0) {
            Value = v.Value;
            return true;
        }
    return false;
}

}  // namespace zarn::ex9::fx
