// Effects drawing on OpenGL: the pixels of a pass land where the fixed-function
// pipeline's do, with the parameter values the effect was given.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../shared/Ex9Fixture.h"
#include "platform/gfx/ex9x/D3DX9Effect.h"

namespace zarn::ex9 {
namespace {

constexpr D3DCOLOR kEffectDrawClear = 0xFF404040;

struct EffectDrawVertex {
    float X, Y, Z, U, V;
};

// The screen-filling quad as two triangles, texture (0, 0) at the top left.
const EffectDrawVertex kEffectDrawQuad[6] = {{-1, 1, 0.5f, 0, 0},  {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1},
                                             {-1, -1, 0.5f, 0, 1}, {1, 1, 0.5f, 1, 0}, {1, -1, 0.5f, 1, 1}};

class EffectDrawTest : public Ex9Test {
protected:
    ComPtr<IDirect3DDevice9> Start() {
        auto device = MakeDevice(64, 64);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetRenderState(D3DRS_LIGHTING, 0);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, kEffectDrawClear, 1.0f, 0);
        device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
        return device;
    }
    ComPtr<ID3DXEffect> Compile(IDirect3DDevice9* device, const std::string& text) {
        ID3DXEffect* effect = nullptr;
        ID3DXBuffer* errors = nullptr;
        const HRESULT hr = D3DXCreateEffect(device, text.data(), UINT(text.size()), nullptr, nullptr, 0,
                                            nullptr, &effect, &errors);
        std::string message = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
        if (errors) errors->Release();
        EXPECT_EQ(hr, S_OK) << message;
        return ComPtr<ID3DXEffect>::Attach(effect);
    }
    // Draws Vertices through every pass of the current technique.
    void DrawThrough(IDirect3DDevice9* device, ID3DXEffect* effect, const EffectDrawVertex* vertices,
                     UINT triangles) {
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        UINT passes = 0;
        ASSERT_EQ(effect->Begin(&passes, 0), S_OK);
        for (UINT p = 0; p < passes; ++p) {
            ASSERT_EQ(effect->BeginPass(p), S_OK);
            EXPECT_EQ(
                device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, triangles, vertices, sizeof(EffectDrawVertex)),
                D3D_OK);
            effect->EndPass();
        }
        effect->End();
        device->EndScene();
    }
    et::Image Picture(IDirect3DDevice9* device) {
        ComPtr<IDirect3DSurface9> backBuffer;
        device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, backBuffer.ReleaseAndGetAddressOf());
        et::Image image = et::ReadBack(device, backBuffer.Get());
        if (const char* dir = std::getenv("ZARN_PICTURES")) {
            std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            for (char& c : test) c = c == '/' ? '_' : c;
            std::string bytes =
                "P6\n" + std::to_string(image.Width) + " " + std::to_string(image.Height) + "\n255\n";
            for (DWORD p : image.Pixels) bytes += {char(p >> 16), char(p >> 8), char(p)};
            std::ofstream(std::string(dir) + "/" + test + "-" + std::to_string(++FPictures) + ".ppm",
                          std::ios::binary)
                << bytes;
        }
        return image;
    }
    int FPictures = 0;
};
INSTANTIATE_TEST_SUITE_P(Backends, EffectDrawTest, ::testing::Values(Backend::Gl), BackendName);

std::string EffectDrawFile(const std::string& name) {
    std::ifstream in(std::string(ZARN_TEST_DATA) + "/effects/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_P(EffectDrawTest, ConstantFillsTheQuadWithItsColourWhereTheMatrixPutsIt) {
    auto device = Start();
    ComPtr<ID3DXEffect> effect = Compile(device.Get(), EffectDrawFile("Constant.fx"));
    ASSERT_TRUE(effect);
    // A half-size quad moved right by a quarter of the screen (translation in row 4).
    D3DXMATRIX m(0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0, 0, 1);
    effect->SetMatrix("tWVP", &m);
    const D3DXVECTOR4 magenta{1, 0, 1, 1};
    effect->SetVector("Color", &magenta);
    DrawThrough(device.Get(), effect.Get(), kEffectDrawQuad, 2);
    const et::Image image = Picture(device.Get());
    // Covered: x 32..63 (clip 0..1 after the move), y 16..47.
    EXPECT_EQ(image.Pixel(40, 32), 0xFFFF00FFu);
    EXPECT_EQ(image.Pixel(32, 16), 0xFFFF00FFu);
    EXPECT_EQ(image.Pixel(63, 47), 0xFFFF00FFu);
    EXPECT_EQ(image.Pixel(31, 32), kEffectDrawClear);
    EXPECT_EQ(image.Pixel(40, 15), kEffectDrawClear);
    EXPECT_EQ(image.Pixel(40, 48), kEffectDrawClear);
    EXPECT_EQ(image.Pixel(40, 10), kEffectDrawClear);
    EXPECT_EQ(image.Pixel(40, 50), kEffectDrawClear);
}

TEST_P(EffectDrawTest, ATexturedQuadMatchesTheFixedFunctionPicture) {
    const std::string text =
        "float4x4 tWVP : WORLDVIEWPROJECTION;\n"
        "texture Tex;\n"
        "sampler Samp = sampler_state { Texture = (Tex); MinFilter = LINEAR; MagFilter = LINEAR; };\n"
        "struct VsOut { float4 Pos : POSITION; float2 Uv : TEXCOORD0; };\n"
        "VsOut VS(float4 Pos : POSITION, float2 Uv : TEXCOORD0) { VsOut o; o.Pos = mul(Pos, tWVP); o.Uv = "
        "Uv; return o; }\n"
        "float4 PS(float2 Uv : TEXCOORD0) : COLOR { return tex2D(Samp, Uv); }\n"
        "technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n";
    et::Image pictures[2];
    for (int viaEffect = 0; viaEffect < 2; ++viaEffect) {
        auto device = Start();
        ComPtr<IDirect3DTexture9> texture;
        ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                        texture.ReleaseAndGetAddressOf(), nullptr),
                  D3D_OK);
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch)[x] =
                    0xFF000000u | DWORD(x * 80) << 16 | DWORD(y * 80) << 8 | DWORD((x + y) * 30);
        texture->UnlockRect(0);
        if (viaEffect) {
            ComPtr<ID3DXEffect> effect = Compile(device.Get(), text);
            ASSERT_TRUE(effect);
            D3DXMATRIX identity;
            D3DXMatrixIdentity(&identity);
            effect->SetMatrix("tWVP", &identity);
            effect->SetTexture("Tex", texture.Get());
            DrawThrough(device.Get(), effect.Get(), kEffectDrawQuad, 2);
        } else {
            device->SetTexture(0, texture.Get());
            device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
            device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
            device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
            device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            ASSERT_EQ(device->BeginScene(), D3D_OK);
            device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, kEffectDrawQuad, sizeof(EffectDrawVertex));
            device->EndScene();
        }
        pictures[viaEffect] = Picture(device.Get());
    }
    int worst = 0;
    for (size_t i = 0; i < pictures[0].Pixels.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8)
            worst = std::max(worst, std::abs(int((pictures[0].Pixels[i] >> shift) & 0xFF) -
                                             int((pictures[1].Pixels[i] >> shift) & 0xFF)));
    EXPECT_LE(worst, 2);
    EXPECT_NE(pictures[1].Pixel(5, 5), pictures[1].Pixel(58, 58)) << "the texture shows";
}

// Integers, booleans and arrays of a pixel stage's globals reach it at their offsets.
TEST_P(EffectDrawTest, IntegerAndArrayParametersReachThePixelStage) {
    const std::string text =
        "float4x4 tWVP : WORLDVIEWPROJECTION;\n"
        "int Index : VIEWPORTINDEX;\n"
        "bool Flag = true;\n"
        "float Weights[3] = {0.1, 0.2, 0.3};\n"
        "float4 VS(float4 Pos : POSITION) : POSITION { return mul(Pos, tWVP); }\n"
        "float4 PS() : COLOR { return float4(Index == 3 ? 1 : 0, Flag ? Weights[2] : 0, Weights[1], 1); }\n"
        "technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n";
    auto device = Start();
    ComPtr<ID3DXEffect> effect = Compile(device.Get(), text);
    ASSERT_TRUE(effect);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    effect->SetMatrix("tWVP", &identity);
    const int32_t index = 3;
    effect->SetValue("Index", &index, 4);
    DrawThrough(device.Get(), effect.Get(), kEffectDrawQuad, 2);
    const DWORD pixel = Picture(device.Get()).Pixel(32, 32);
    EXPECT_EQ(pixel >> 16 & 0xFF, 255u);
    EXPECT_NEAR(double(pixel >> 8 & 0xFF), 0.3 * 255, 1.0);
    EXPECT_NEAR(double(pixel & 0xFF), 0.2 * 255, 1.0);
}

}  // namespace
}  // namespace zarn::ex9
