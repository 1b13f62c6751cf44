// Primitive layers and Line on OpenGL (Mesa's software renderer, no display): a quad
// spread in one draw call lands in its colours, a texture stands upright on a quad, and
// a stippled line shows its gaps. With ZARN_TEST_PICTURES set to a folder, the pictures
// are also written there as PPM files to look at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../ImageFileWriters.h"
#include "../PrimitivesFixture.h"
#include "core/pins/VectorPins.h"

namespace zarn::test {
namespace {

using namespace ex9;

// "Texture Out": one 64 x 64 texture in quadrants, red top left, green top right, blue
// bottom left, white bottom right.
class TKPrimitivesQuadrantsSource : public TKNode {
public:
    static std::string GetNodeName(const TKNodeClass&) { return "PrimitivesQuadrants"; }
    static std::string GetCategory(const TKNodeClass&) { return "Test"; }
    TKPrimitivesQuadrantsSource(const TKNodeClass& Class, TKNode* ParentPatch, std::int32_t NodeId)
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
                const TestPicture quadrants = QuadrantPicture(64, 64);
                for (UINT y = 0; y < 64; ++y)
                    std::memcpy(static_cast<unsigned char*>(locked.pBits) + y * UINT(locked.Pitch),
                                &quadrants.Texels[y * 64], 64 * 4);
                Copy->Texture->UnlockRect(0);
            });
    }
    TKex9TexturePin* Out;
};

class PrimitivesGlTest : public PrimitivesTestBase {
protected:
    void SetUp() override {
        Backend = ex9::Backend::Gl;
        Adapters = nullptr;  // the backend's own headless adapter
        PrimitivesTestBase::SetUp();
        ASSERT_TRUE(Gex9Base->Direct3D) << "no EGL display or OpenGL 3.3 context";
    }
    const et::Image& Picture(const char* Name) {
        const et::Image& picture = WindowOf(Renderer)->Target.Last();
        if (const char* folder = std::getenv("ZARN_TEST_PICTURES"))
            WriteTestFile(std::string(folder) + "/" + Name + ".ppm",
                          PpmFile(TestPicture{picture.Width, picture.Height, picture.Pixels}));
        return picture;
    }
    static DWORD Rgb(const et::Image& Picture, UINT X, UINT Y) { return Picture.Pixel(X, Y) & 0xFFFFFF; }
};

TEST_F(PrimitivesGlTest, AQuadSpreadDrawsThreeColouredQuadsInOneCall) {
    auto* quad = OpenPrimitive<TKex9QuadNode>();
    SetColor(Renderer, "0,0,0,1");
    quad->ColorPin->SetValuesText("|1,0,0,1|,|0,1,0,1|,|0,0,1,1|");
    // Scaled to 0.4 first, then side by side at x = -0.6, 0 and 0.6.
    auto* translate = Add<TKMTTranslate>();
    translate->GetPinByName("X")->SetValuesText("-0.6, 0, 0.6");
    auto* scale = LinkTransform<TKMTScale>(quad->TransformPin, {{"X", "0.4"}, {"Y", "0.4"}});
    ASSERT_TRUE(translate->TransformOutPin->SetLink(scale->TransformInPin, nullptr, true));
    Frame();
    const std::uint64_t before = DrawCalls(quad);
    Frame();
    EXPECT_EQ(DrawCalls(quad) - before, 1u);
    const et::Image& picture = Picture("primitives-quads");
    ASSERT_EQ(picture.Width, 320u);
    // x = -0.6, 0, 0.6 of -1 .. 1 across 320 pixels; between them the background.
    EXPECT_EQ(Rgb(picture, 64, 120), 0xFF0000u);
    EXPECT_EQ(Rgb(picture, 160, 120), 0x00FF00u);
    EXPECT_EQ(Rgb(picture, 256, 120), 0x0000FFu);
    EXPECT_EQ(Rgb(picture, 112, 120), 0x000000u);
    EXPECT_EQ(Rgb(picture, 160, 40), 0x000000u);

    // Slice by slice the matrices go to the device instead: the same picture in three calls.
    const std::vector<DWORD> oneCall = picture.Pixels;
    quad->DrawSlicewisePin->SetValuesText("1");
    Frame();
    const std::uint64_t slicewise = DrawCalls(quad);
    Frame();
    EXPECT_EQ(DrawCalls(quad) - slicewise, 3u);
    EXPECT_TRUE(Picture("primitives-quads-slicewise").Pixels == oneCall);
}

TEST_F(PrimitivesGlTest, ATextureStandsUprightOnAQuadAndFollowsItsTextureTransform) {
    auto* quad = OpenPrimitive<TKex9QuadNode>();
    auto* source = Add<TKPrimitivesQuadrantsSource>();
    ASSERT_TRUE(source->Out->SetLink(quad->TexturePin, nullptr, true));
    LinkTransform<TKMTScale>(quad->TransformPin, {{"X", "2"}, {"Y", "2"}});
    Frame();
    Frame();
    {
        const et::Image& picture = Picture("primitives-texture");
        EXPECT_EQ(Rgb(picture, 80, 60), 0xFF0000u);
        EXPECT_EQ(Rgb(picture, 240, 60), 0x00FF00u);
        EXPECT_EQ(Rgb(picture, 80, 180), 0x0000FFu);
        EXPECT_EQ(Rgb(picture, 240, 180), 0xFFFFFFu);
    }
    // A texture transform moving the coordinates by a quarter of the shape: the line
    // between red and green moves a quarter to the left (x = 100 lay in red).
    LinkTransform<TKMTTranslate>(quad->TextureTransformPin, {{"X", "0.25"}});
    Frame();
    const et::Image& picture = Picture("primitives-texture-shifted");
    EXPECT_EQ(Rgb(picture, 40, 60), 0xFF0000u);
    EXPECT_EQ(Rgb(picture, 100, 60), 0x00FF00u);
    EXPECT_EQ(Rgb(picture, 100, 180), 0xFFFFFFu);
}

TEST_F(PrimitivesGlTest, AStippledLineShowsItsGaps) {
    auto* line = OpenPrimitive<TKex9LineNode>();
    SetColor(Renderer, "0,0,0,1");
    line->Vertices->VectorPin->SetValuesText("-0.8, 0, 0, 0.8, 0, 0");
    line->WidthPin->SetValuesText("4");
    line->AntialiasPin->SetValuesText("0");
    line->PatternPin->SetValuesText("1, 0");  // every other step: 0x55555555
    line->PatternScalePin->SetValuesText("8");
    Frame();
    Frame();
    const et::Image& picture = Picture("primitives-line");
    // From x = 32 on, steps of 8 pixels: on, off, on ...
    for (UINT x : {36u, 52u, 100u, 276u}) EXPECT_EQ(Rgb(picture, x, 120), 0xFFFFFFu) << x;
    for (UINT x : {44u, 60u, 108u, 284u}) EXPECT_EQ(Rgb(picture, x, 120), 0x000000u) << x;
    // 4 pixels wide about y = 120, nothing beyond its ends.
    EXPECT_EQ(Rgb(picture, 36, 119), 0xFFFFFFu);
    EXPECT_EQ(Rgb(picture, 36, 125), 0x000000u);
    EXPECT_EQ(Rgb(picture, 20, 120), 0x000000u);
    EXPECT_EQ(Rgb(picture, 300, 120), 0x000000u);

    // Solid and antialiased: lit all along, the edge pixel blended towards the background.
    line->PatternPin->SetValuesText("1");
    line->AntialiasPin->SetValuesText("1");
    Frame();
    const et::Image& solid = Picture("primitives-line-solid");
    for (UINT x : {44u, 60u, 108u, 284u}) EXPECT_EQ(Rgb(solid, x, 120), 0xFFFFFFu) << x;
    EXPECT_FALSE(LoggedAny(cmlError));
}

}  // namespace
}  // namespace zarn::test
