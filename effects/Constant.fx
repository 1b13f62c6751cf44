// Constant: every pixel of the geometry in one colour.
float4x4 tWVP : WORLDVIEWPROJECTION;
float4 Color : COLOR <string UIName = "Color";> = {1, 1, 1, 1};

float4 VS(float4 Pos : POSITION) : POSITION
{
    return mul(Pos, tWVP);
}

float4 PS() : COLOR
{
    return Color;
}

technique TConstant
{
    pass P0
    {
        VertexShader = compile vs_2_0 VS();
        PixelShader = compile ps_2_0 PS();
    }
}
