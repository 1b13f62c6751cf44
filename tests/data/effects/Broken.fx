float4x4 tWVP : WORLDVIEWPROJECTION;

float4 VS(float4 Pos : POSITION) : POSITION
{
    return mul(Pos, tWVP)
}

float4 PS() : COLOR { return 1; }

technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
