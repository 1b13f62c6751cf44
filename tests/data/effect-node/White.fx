// Draws what its texture holds at the texture's centre, in the middle of the view.
texture Tex;
sampler Samp = sampler_state { Texture = (Tex); };

float4 VS(float4 Pos : POSITION) : POSITION { return float4(Pos.xy, 0.5, 1); }
float4 PS() : COLOR { return tex2D(Samp, float2(0.5, 0.5)); }

technique T { pass P0 { ZEnable = false; CullMode = None; VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
