// Phong: per-pixel Blinn-Phong lighting by one directional light, seen by an
// infinite viewer (exact for orthographic views, close for perspective ones).
#include "includes/PhongLighting.fxh"

float4x4 tWVP : WORLDVIEWPROJECTION;
float4x4 tWVIT : WORLDVIEWINVERSETRANSPOSE;
float4x4 tV : VIEW;
float3 LightDirection <string UIName = "Light Direction";> = {1, -1, 1};
float4 Ambient : COLOR <string UIName = "Ambient Color";> = {0.15, 0.15, 0.15, 1};
float4 Diffuse : COLOR <string UIName = "Diffuse Color";> = {0.85, 0.85, 0.85, 1};
float4 Specular : COLOR <string UIName = "Specular Color";> = {1, 1, 1, 1};
float Power <string UIName = "Specular Power"; float UIMin = 1.0; float UIMax = 128.0;> = 25;

struct vs2ps
{
    float4 Pos : POSITION;
    float3 NormV : TEXCOORD0;
};

vs2ps VS(float4 Pos : POSITION, float3 Norm : NORMAL)
{
    vs2ps Out;
    Out.Pos = mul(Pos, tWVP);
    Out.NormV = mul(Norm, (float3x3)tWVIT);
    return Out;
}

float4 PS(vs2ps In) : COLOR
{
    float3 L = normalize(-mul(LightDirection, (float3x3)tV));
    return PhongLight(normalize(In.NormV), L, Ambient, Diffuse, Specular, Power);
}

technique TPhong
{
    pass P0
    {
        VertexShader = compile vs_2_0 VS();
        PixelShader = compile ps_2_0 PS();
    }
}
