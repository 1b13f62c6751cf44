// shared helpers
float4 Tint = {1, 0.5, 0.25, 1};

float4 Shade(float4 c)
{
    return c * Tint;
}
