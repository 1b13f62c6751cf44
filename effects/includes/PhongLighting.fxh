// Blinn-Phong lighting by one directional light, seen by an infinite viewer (exact for
// orthographic views, close for perspective ones). N: the unit normal in view space;
// L: the unit direction towards the light in view space.
float4 PhongLight(float3 N, float3 L, float4 Ambient, float4 Diffuse, float4 Specular, float Power)
{
    float3 V = float3(0, 0, -1);
    float3 H = normalize(L + V);
    float d = saturate(dot(N, L));
    float s = d > 0 ? pow(saturate(dot(N, H)), Power) : 0;
    float4 color = Ambient * Diffuse + Diffuse * d + Specular * s;
    color.a = Diffuse.a;
    return color;
}
