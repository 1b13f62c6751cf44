// The technique Bad reads a varying its vertex shader never writes: it compiles, but
// its program cannot link.
float4x4 tWVP : WORLDVIEWPROJECTION;
float4 VS(float4 Pos : POSITION) : POSITION { return mul(Pos, tWVP); }
float4 PSGood() : COLOR { return 1; }
float4 PSBad(float2 uv : TEXCOORD3) : COLOR { return float4(uv, 0, 1); }
technique Good { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PSGood(); } }
technique Bad { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PSBad(); } }
