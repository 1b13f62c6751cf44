// A function-like macro naming its argument ten times, nested nine deep.
#define TEN(x) x x x x x x x x x x
float4 VS(float4 p : POSITION) : POSITION { return p * (TEN(TEN(TEN(TEN(TEN(TEN(TEN(TEN(TEN(+1)))))))))); }
technique T { pass P { VertexShader = compile vs_2_0 VS(); } }
