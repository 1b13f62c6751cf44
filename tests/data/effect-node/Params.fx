// One parameter of every kind the effect node shows, and some it does not.
float4x4 tWVP : WORLDVIEWPROJECTION;
float3 CamPos : CameraPosition;
float light_dir = 0.5;
int Count = 3;
float Power <float UIMin = 1; float UIMax = 64;> = 25;
bool Flag = true;
float4 Tint : COLOR = {1, 0.5, 0.25, 1};
float4 Plane : POSITION = {1, 2, 3, 4};
int4 Ints = {1, 2, 3, 4};
float3 Dir <string UIName = "Light Direction";> = {0, -1, 2};
float2 Size = {3, 4};
row_major float4x3 M43;
row_major float3x3 M33;
float4x4 TexM : TEXTUREMATRIX;
texture Tex;
sampler Samp = sampler_state { Texture = (Tex); };

float4 VS(float4 Pos : POSITION) : POSITION { return mul(Pos, tWVP) + Plane * 0 + float4(CamPos, 0) * 0; }
float4 PS() : COLOR
{
    float4 c = tex2D(Samp, float2(0.5, 0.5)) * Tint;
    float4 m = mul(float4(Dir, light_dir), M43).xyzz + mul(float3(Size, Power), M33).xyzz + TexM[0];
    return c + m * 0 + (Flag ? 0 : Count * 0) + Ints * 0;
}

technique T { pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
