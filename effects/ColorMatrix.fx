// ColorMatrix: one texture on the geometry, its colours moved through a colour matrix:
// the colour (r, g, b, 1) as a row vector times the matrix (HSL, RGB, LuminanceMatrix
// or any other transform linked to "Color Matrix"); alpha stays.
float4x4 tWVP : WORLDVIEWPROJECTION;
float4x4 tTex : TEXTUREMATRIX <string UIName = "Texture Transform";>;
float4x4 tColor <string UIName = "Color Matrix";>;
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
    float4 col = tex2D(Samp, In.TexCd);
    col.rgb = mul(float4(col.rgb, 1), tColor).rgb;
    return col;
}

technique TColorMatrix
{
    pass P0
    {
        VertexShader = compile vs_2_0 VS();
        PixelShader = compile ps_2_0 PS();
    }
}
