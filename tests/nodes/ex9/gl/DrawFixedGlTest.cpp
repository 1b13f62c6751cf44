// DrawFixed on OpenGL (Mesa's software renderer, no display): each slice's subset lands
// where its world matrix puts it, and a texture scale acts about the texture's centre
// or its corner. With ZARN_TEST_PICTURES set to a folder, the pictures are also written
// there as PPM files to look at.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../DrawFixedFixture.h"

namespace zarn::test {
namespace {

using namespace ex9;

// "Texture Out": one 64 x 64 texture whose red rises from 0 at the left edge to 252 at
// the right edge, in steps of 4 per column.
class TKDrawFixedGradientSource : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "DrawFixedGradient"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    TKDrawFixedGradientSource(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
        : TKNode(Class, ParentPatch, NodeId) {
        Out = TKex9TexturePin::New(
            this, "Texture Out", TKPinMethod(), cmpdOutput, GTextureOutSubType,
            [] {
                TKex9TextureSettings settings;
                settings.Width = 64;
                settings.Height = 64;
                settings.Usage = D3DUSAGE_DYNAMIC;  // lockable in the default pool
                return std::make_unique<TKex9DynamicTexture>(true, &settings);
            },
            [](void*, TKex9Texture*, TKex9DynamicDeviceTexture* Copy, std::int32_t) {
                D3DLOCKED_RECT locked{};
                if (!Copy->Texture || FAILED(Copy->Texture->LockRect(0, &locked, nullptr, 0))) return;
                for (int y = 0; y < 64; ++y) {
                    auto* row = reinterpret_cast<DWORD*>(static_cast<unsigned char*>(locked.pBits) + y * locked.Pitch);
                    for (int x = 0; x < 64; ++x) row[x] = 0xFF000000u | (static_cast<DWORD>(4 * x) << 16);
                }
                Copy->Texture->UnlockRect(0);
            });
    }
    TKex9TexturePin* Out;
};

class DrawFixedGlTest : public DrawFixedTestBase {
protected:
    void SetUp() override {
        Backend = ex9::Backend::Gl;
        Adapters = nullptr;  // the backend's own headless adapter
        DrawFixedTestBase::SetUp();
        ASSERT_TRUE(Gex9Base->Direct3D) << "no EGL display or OpenGL 3.3 context";
    }
    const et::Image& Picture(const char* Name) {
        const et::Image& picture = WindowOf(Renderer)->Target.Last();
        if (const char* folder = std::getenv("ZARN_TEST_PICTURES")) {
            const std::string path = std::string(folder) + "/" + Name + ".ppm";
            if (FILE* f = std::fopen(path.c_str(), "wb")) {
                std::fprintf(f, "P6\n%u %u\n255\n", picture.Width, picture.Height);
                for (DWORD p : picture.Pixels) {
                    const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16),
                                                  static_cast<unsigned char>(p >> 8), static_cast<unsigned char>(p)};
                    std::fwrite(rgb, 1, 3, f);
                }
                std::fclose(f);
            }
        }
        return picture;
    }
    static int Red(const et::Image& Picture, UINT X, UINT Y) { return static_cast<int>((Picture.Pixel(X, Y) >> 16) & 0xFF); }
};

TEST_F(DrawFixedGlTest, EachSliceDrawsItsSubsetWhereItsWorldMatrixPutsIt) {
    OpenDrawFixed(3);
    SetColor(Renderer, "0,0,1,1");
    // Quad 0 stays, quad 1 moves up by half the view, quad 2 out of the view.
    LinkTransform<TKMTTranslate>(Draw->TransformPin, {{"Y", "0, 1, 2"}});
    Frame();
    Frame();
    const et::Image& picture = Picture("drawfixed-subsets");
    ASSERT_EQ(picture.Width, 320u);
    ASSERT_EQ(picture.Height, 240u);
    const DWORD blue = 0xFF0000FFu, white = 0xFFFFFFFFu;
    EXPECT_EQ(picture.Pixel(53, 60), white);
    EXPECT_EQ(picture.Pixel(53, 180), white);
    EXPECT_EQ(picture.Pixel(160, 60), white);
    EXPECT_EQ(picture.Pixel(160, 180), blue);
    EXPECT_EQ(picture.Pixel(266, 60), blue);
    EXPECT_EQ(picture.Pixel(266, 180), blue);
}

TEST_F(DrawFixedGlTest, ATextureScaleActsAboutTheCentreWhenSymmetricAndAboutTheCornerOtherwise) {
    OpenDrawFixed(1);
    SetColor(Renderer, "0,0,1,1");
    auto* gradient = Add<TKDrawFixedGradientSource>();
    ASSERT_TRUE(gradient->Out->SetLink(Draw->TexturePin, nullptr, true));
    auto* sampler = Add<TKex9AddressNode>();
    sampler->ModeUPin->SetValuesText("Clamp");
    sampler->ModeVPin->SetValuesText("Clamp");
    ASSERT_TRUE(sampler->OutPin->SetLink(Draw->SamplerStatePin, nullptr, true));
    LinkTransform<TKMTScale>(Draw->TextureTransformPin, {{"X", "2"}, {"Y", "2"}});
    Frame();
    Frame();
    // About the centre: the middle column keeps the middle of the gradient, a quarter
    // of the view left of it reaches the left edge.
    const et::Image& centred = Picture("drawfixed-texture-centred");
    EXPECT_NEAR(Red(centred, 160, 120), 128, 12);
    EXPECT_LE(Red(centred, 60, 120), 8);
    EXPECT_GE(Red(centred, 260, 120), 244);

    Draw->SymmetricPin->SetValuesText("0");
    Frame();
    Frame();
    // About the corner: the left half of the view shows the whole gradient.
    const et::Image& corner = Picture("drawfixed-texture-corner");
    EXPECT_LE(Red(corner, 2, 120), 12);
    EXPECT_NEAR(Red(corner, 80, 120), 128, 12);
    EXPECT_GE(Red(corner, 200, 120), 244);
}

}  // namespace
}  // namespace zarn::test
