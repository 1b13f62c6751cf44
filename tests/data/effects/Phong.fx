// Phong: per-pixel lighting with one directional light.
float4x4 tW : WORLD;
float4x4 tWVP : worldViewProjection;
float4x4 tWIT : WORLDINVERSETRANSPOSE;
float3 CamPos : CAMERAPOSITION;
int ViewIndex : VIEWPORTINDEX;
float3 LightDir <string UIName = "Light Direction";> = {0, -5, 2};
float4 Diffuse : COLOR <string UIName = "Diffuse Color";> = {0.8, 0.4, 0.2, 1};
float Power <string UIName = "Power"; float UIMin = 1.0; float UIMax = 64.0;> = 25;
row_major float3x3 Rot;
texture Tex <string UIName = "Texture";>;
sampler Samp = sampler_state
{
    Texture = (Tex);
    MipFilter = LINEAR;
    MinFilter = LINEAR;
    MagFilter = LINEAR;
};

struct vs2ps
{
    float4 Pos : POSITION;
    float2 TexCd : TEXCOORD0;
    float3 NormW : TEXCOORD1;
    float3 ViewW : TEXCOORD2;
};

vs2ps VS(float4 Pos : POSITION, float3 Norm : NORMAL, float2 TexCd : TEXCOORD0)
{
    vs2ps Out;
    Out.Pos = mul(Pos, tWVP);
    Out.TexCd = TexCd;
    Out.NormW = normalize(mul(Norm, (float3x3)tWIT));
    Out.ViewW = CamPos - mul(Pos, tW).xyz;
    return Out;
}

float4 PS(vs2ps In) : COLOR
{
    float3 L = normalize(-LightDir);
    float3 N = normalize(In.NormW);
    float3 H = normalize(L + normalize(In.ViewW));
    float d = saturate(dot(N, L));
    float s = pow(saturate(dot(N, H)), Power);
    return tex2D(Samp, In.TexCd) * Diffuse * d + s + ViewIndex * 0;
}

float4 PSFlat(vs2ps In) : COLOR
{
    return Diffuse;
}

technique TPhong
{
    pass P0
    {
        VertexShader = compile vs_2_0 VS();
        PixelShader = compile ps_2_0 PS();
    }
}

technique TFlat
{
    pass P0
    {
        CullMode = None;
        VertexShader = compile vs_2_0 VS();
        PixelShader = compile ps_2_0 PSFlat();
    }
    pass P1
    {
        AlphaBlendEnable = true;
        SrcBlend = SrcAlpha;
        DestBlend = InvSrcAlpha;
        VertexShader = compile vs_2_0 VS();
        PixelShader = compile ps_2_0 PSFlat();
    }
}
