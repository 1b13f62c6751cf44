// PhongTexture: Phong's lighting on the colours of a texture. The geometry's texture
// coordinates, moved by the texture transform, pick the texture's colour, which tints
// the diffuse and ambient colours; the highlight keeps the specular colour.
#include "includes/PhongLighting.fxh"

float4x4 tWVP : WORLDVIEWPROJECTION;
float4x4 tWVIT : WORLDVIEWINVERSETRANSPOSE;
float4x4 tV : VIEW;
float4x4 tTex : TEXTUREMATRIX <string UIName = "Texture Transform";>;
texture Tex <string UIName = "Texture";>;
sampler Samp = sampler_state
{
    Texture = (Tex);
    MipFilter = LINEAR;
    MinFilter = LINEAR;
    MagFilter = LINEAR;
};
float3 LightDirection <string UIName = "Light Direction";> = {1, -1, 1};
float4 Ambient : COLOR <string UIName = "Ambient Color";> = {0.25, 0.25, 0.25, 1};
float4 Diffuse : COLOR <string UIName = "Diffuse Color";> = {1, 1, 1, 1};
float4 Specular : COLOR <string UIName = "Specular Color";> = {1, 1, 1, 1};
float Power <string UIName = "Specular Power"; float UIMin = 1.0; float UIMax = 128.0;> = 25;

struct vs2ps
{
    float4 Pos : POSITION;
    float3 NormV : TEXCOORD0;
    float2 TexCd : TEXCOORD1;
};

vs2ps VS(float4 Pos : POSITION, float3 Norm : NORMAL, float4 TexCd : TEXCOORD0)
{
    vs2ps Out;
    Out.Pos = mul(Pos, tWVP);
    Out.NormV = mul(Norm, (float3x3)tWVIT);
    Out.TexCd = mul(float4(TexCd.xy, 0, 1), tTex).xy;
    return Out;
}

float4 PS(vs2ps In) : COLOR
{
    float3 L = normalize(-mul(LightDirection, (float3x3)tV));
    float4 base = tex2D(Samp, In.TexCd) * Diffuse;
    return PhongLight(normalize(In.NormV), L, Ambient, base, Specular, Power);
}

technique TPhongTexture
{
    pass P0
    {
        VertexShader = compile vs_2_0 VS();
        PixelShader = compile ps_2_0 PS();
    }
}
