// Render-state chains on OpenGL (Mesa's software renderer, no display): a chain's fill
// mode shows in the picture and ends with its layer; the cubic filter numbers sample
// as linear filtering. With ZARN_TEST_PICTURES set to a folder, the pictures are also
// written there as PPM files to look at.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../Ex9StatesFixture.h"
#include "nodes/ex9/GroupNodes.h"

namespace zarn::test {
namespace {

using namespace ex9;

class StatesGlTest : public Ex9StatesTest {
protected:
    void SetUp() override {
        Backend = ex9::Backend::Gl;
        Adapters = nullptr;  // the backend's own headless adapter
        Ex9StatesTest::SetUp();
        ASSERT_TRUE(Gex9Base->Direct3D) << "no EGL display or OpenGL 3.3 context";
    }
    // Two probes in a group in a 320 x 240 renderer, drawing in projection space.
    TKex9RendererNode* OpenPair(TKStateProbeLayer*& First, TKStateProbeLayer*& Second) {
        auto* renderer = Add<TKex9RendererNode>();
        auto* group = Add<TKex9GroupNode>();
        EXPECT_TRUE(group->LayerPin->SetLink(renderer->LayersPin, nullptr, true));
        First = Add<TKStateProbeLayer>();
        Second = Add<TKStateProbeLayer>();
        EXPECT_TRUE(First->LayerPin->SetLink(group->LayerPins->GetPin(0), nullptr, true));
        EXPECT_TRUE(Second->LayerPin->SetLink(group->LayerPins->GetPin(1), nullptr, true));
        First->SpacePin->SetValuesText("Projection");
        Second->SpacePin->SetValuesText("Projection");
        renderer->RequestComponentMode(cmInAWindow);
        return renderer;
    }
    static void Save(const et::Image& Picture, const char* Name) {
        const char* folder = std::getenv("ZARN_TEST_PICTURES");
        if (!folder) return;
        const std::string path = std::string(folder) + "/" + Name + ".ppm";
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return;
        std::fprintf(f, "P6\n%u %u\n255\n", Picture.Width, Picture.Height);
        for (DWORD p : Picture.Pixels) {
            const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                          static_cast<unsigned char>(p)};
            std::fwrite(rgb, 1, 3, f);
        }
        std::fclose(f);
    }
    // A quad from (X0, Y0) to (X1, Y1) in projection space, white unless textured.
    static void DrawQuad(TKex9Device* Device, float X0, float Y0, float X1, float Y1) {
        struct TKVertex {
            float X, Y, Z;
            DWORD Color;
            float U, V;
        };
        const TKVertex quad[4] = {{X0, Y1, 0, 0xFFFFFFFF, 0, 0},
                                  {X1, Y1, 0, 0xFFFFFFFF, 1, 0},
                                  {X0, Y0, 0, 0xFFFFFFFF, 0, 1},
                                  {X1, Y0, 0, 0xFFFFFFFF, 1, 1}};
        Device->StatesManager->SetTransform(D3DTS_WORLD, &IdentityMatrix);
        Device->StatesManager->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
        Device->BeforeDraw();
        Device->Device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(TKVertex));
    }
    static bool White(const et::Image& Picture, UINT X, UINT Y) { return Picture.Pixel(X, Y) == 0xFFFFFFFFu; }
};

TEST_F(StatesGlTest, AWireFrameChainDrawsOnlyTheOutlineAndTheNextLayerIsSolidAgain) {
    TKStateProbeLayer* wire = nullptr;
    TKStateProbeLayer* solid = nullptr;
    TKex9RendererNode* renderer = OpenPair(wire, solid);
    auto* cull = Add<TKex9CullNode>();
    auto* fill = Add<TKex9FillNode>();
    fill->FillModePin->SetValuesText("WireFrame");
    LinkChain({cull, fill}, wire->RenderStatePin);
    // Left: x -0.8 .. -0.2 (pixels 32 .. 128); right: 0.2 .. 0.8 (192 .. 288); both
    // y -0.5 .. 0.5 (rows 60 .. 180).
    wire->Draw = [](TKStateProbeLayer* Layer, std::int32_t) { DrawQuad(Layer->CurrentDevice, -0.8f, -0.5f, -0.2f, 0.5f); };
    solid->Draw = [](TKStateProbeLayer* Layer, std::int32_t) { DrawQuad(Layer->CurrentDevice, 0.2f, -0.5f, 0.8f, 0.5f); };
    SetColor(renderer, "0,0,0,1");
    Frame();
    Frame();
    const et::Image& picture = WindowOf(renderer)->Target.Last();
    Save(picture, "wireframe-then-solid");
    ASSERT_EQ(picture.Width, 320u);
    ASSERT_EQ(picture.Height, 240u);
    // The wire-frame quad: its left edge and top edge are lit, its inside (away from
    // the diagonal) is not.
    EXPECT_TRUE(White(picture, 32, 120) || White(picture, 33, 120) || White(picture, 31, 120));
    EXPECT_TRUE(White(picture, 80, 60) || White(picture, 80, 61) || White(picture, 80, 59));
    EXPECT_EQ(picture.Pixel(50, 80), 0xFF000000u);
    EXPECT_EQ(picture.Pixel(110, 170), 0xFF000000u);
    // The layer drawn after it starts from solid filling.
    EXPECT_TRUE(White(picture, 240, 120));
    EXPECT_TRUE(White(picture, 200, 70));
    EXPECT_TRUE(White(picture, 280, 170));
    EXPECT_EQ(picture.Pixel(160, 120), 0xFF000000u);
}

TEST_F(StatesGlTest, TheCubicFilterNumbersSampleAsLinearFiltering) {
    // The cubic filters of Direct3D 8 (4 and 5) are no Direct3D 9 filters; before,
    // ex9 sampled them as point filtering.
    TKStateProbeLayer* layer = nullptr;
    TKStateProbeLayer* unused = nullptr;
    TKex9RendererNode* renderer = OpenPair(layer, unused);
    DWORD filter = D3DTEXF_POINT;
    ComPtr<IDirect3DTexture9> texture;
    layer->Draw = [&](TKStateProbeLayer* Layer, std::int32_t) {
        TKex9Device* device = Layer->CurrentDevice;
        if (!texture) {
            // Two texels: black, white.
            ASSERT_EQ(device->Device->CreateTexture(2, 1, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED,
                                                    texture.ReleaseAndGetAddressOf(), nullptr),
                      D3D_OK);
            D3DLOCKED_RECT locked{};
            ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
            static_cast<DWORD*>(locked.pBits)[0] = 0x00000000;
            static_cast<DWORD*>(locked.pBits)[1] = 0x00FFFFFF;
            texture->UnlockRect(0);
        }
        device->StatesManager->SetTexture(0, texture.Get());
        device->StatesManager->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
        device->StatesManager->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
        device->StatesManager->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
        device->StatesManager->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
        DrawQuad(device, -1, -1, 1, 1);
        device->StatesManager->SetTexture(0, nullptr);
    };
    // Across the middle of the picture: point filtering jumps from black to white,
    // linear filtering grows through grey.
    struct TKFilterCase {
        DWORD Filter;
        bool Smooth;
    };
    for (const TKFilterCase& c : {TKFilterCase{D3DTEXF_POINT, false}, TKFilterCase{D3DTEXF_LINEAR, true},
                                  TKFilterCase{4, true}, TKFilterCase{5, true}}) {
        SCOPED_TRACE(c.Filter);
        filter = c.Filter;
        Frame();
        Frame();
        const et::Image& picture = WindowOf(renderer)->Target.Last();
        Save(picture, ("filter-" + std::to_string(c.Filter)).c_str());
        const DWORD quarter = picture.Pixel(120, 120) & 0xFF;
        const DWORD threeQuarters = picture.Pixel(200, 120) & 0xFF;
        if (c.Smooth) {
            EXPECT_GT(quarter, 0x10u);
            EXPECT_LT(quarter, 0x70u);
            EXPECT_GT(threeQuarters, 0x90u);
            EXPECT_LT(threeQuarters, 0xF0u);
        } else {
            EXPECT_EQ(quarter, 0u);
            EXPECT_EQ(threeQuarters, 0xFFu);
        }
    }
}

}  // namespace
}  // namespace zarn::test
