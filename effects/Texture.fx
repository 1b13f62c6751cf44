// Texture: the geometry's texture coordinates, moved by the texture transform,
// pick the colour of one texture.
float4x4 tWVP : WORLDVIEWPROJECTION;
float4x4 tTex : TEXTUREMATRIX <string UIName = "Texture Transform";>;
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
};

vs2ps VS(float4 Pos : POSITION, float4 TexCd : TEXCOORD0)
{
    vs2ps Out;
    Out.Pos = mul(Pos, tWVP);
    Out.TexCd = mul(float4(TexCd.xy, 0, 1), tTex).xy;
    return Out;
}

float4 PS(vs2ps In) : COLOR
{
    return tex2D(Samp, In.TexCd);
}

technique TTexture
{
    pass P0
    {
        VertexShader = compile vs_2_0 VS();
        PixelShader = compile ps_2_0 PS();
    }
}
