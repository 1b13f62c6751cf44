// Every pass adds 0.25 red where the geometry is, and its own green (pass k: 0.25 k)
// and the slice's "Blue"; the geometry is drawn flat in the middle of the view,
// squeezed to half its width and moved by the slice's "OffsetX".
float OffsetX = 0;
float Blue = 0;

float4 VS(float4 Pos : POSITION) : POSITION { return float4(Pos.x * 0.5 + OffsetX, Pos.y, 0.5, 1); }
float4 PS(uniform float Green) : COLOR { return float4(0.25, Green, Blue, 1); }

technique One
{
    pass P0 { ZEnable = false; CullMode = None; AlphaBlendEnable = true; SrcBlend = One; DestBlend = One;
              VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(0); }
}
technique Two
{
    pass P0 { ZEnable = false; CullMode = None; AlphaBlendEnable = true; SrcBlend = One; DestBlend = One;
              VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(0); }
    pass P1 { ZEnable = false; CullMode = None; AlphaBlendEnable = true; SrcBlend = One; DestBlend = One;
              VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(0.25); }
}
technique Three
{
    pass P0 { ZEnable = false; CullMode = None; AlphaBlendEnable = true; SrcBlend = One; DestBlend = One;
              VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(0); }
    pass P1 { ZEnable = false; CullMode = None; AlphaBlendEnable = true; SrcBlend = One; DestBlend = One;
              VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(0.25); }
    pass P2 { ZEnable = false; CullMode = None; AlphaBlendEnable = true; SrcBlend = One; DestBlend = One;
              VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(0.5); }
}
