// Three techniques: one pass, two passes with states and compile arguments, fixed function.
float4x4 tWVP : WORLDVIEWPROJECTION;
float Scale <float UIMin = 0; float UIMax = 2;> = 1;
float4 Color = {0, 1, 0, 1};

float4 VS(float4 Pos : POSITION) : POSITION { return mul(Pos, tWVP); }
float4 PS(uniform float Gain, uniform float4 Base) : COLOR { return Base * Gain * Scale; }

technique One { pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(1, Color); } }
technique Two
{
    pass P0 { ZEnable = false; VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(0.5, Color); }
    pass P1 { CullMode = CW; AlphaBlendEnable = true; VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(2, Color); }
}
technique Fixed { pass P0 { Lighting = false; VertexShader = NULL; PixelShader = NULL; } }
