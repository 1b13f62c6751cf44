// The technique Bad reads TEXCOORD3 as a float4 where its vertex shader writes a
// float2: both compile, but their program cannot link.
float4x4 tWVP : WORLDVIEWPROJECTION;
struct VsOut { float4 Pos : POSITION; float2 Uv : TEXCOORD3; };
VsOut VS(float4 Pos : POSITION) { VsOut o; o.Pos = mul(Pos, tWVP); o.Uv = Pos.xy; return o; }
float4 PSGood() : COLOR { return 1; }
float4 PSBad(float4 uv : TEXCOORD3) : COLOR { return uv; }
technique Good { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PSGood(); } }
technique Bad { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PSBad(); } }
