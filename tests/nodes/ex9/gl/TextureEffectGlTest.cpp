// The main road of a picture file onto a surface, on OpenGL (Mesa's software renderer,
// no display): FileTexture loads a 300 x 200 picture of four coloured quadrants (PNG,
// TGA, and a DDS with its own mip levels), its "Texture Out" feeds the texture pin of
// the Texture effect, and a Grid drawn through it shows each quadrant's colour in its
// quarter of the grid. The effect's texture transform moves the picture on the grid.
// With ZARN_PICTURES set to a folder the pictures are written there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../DrawFixedFixture.h"
#include "../ImageFileWriters.h"
#include "nodes/ex9/Effects.h"
#include "nodes/ex9/GroupNodes.h"
#include "nodes/ex9/geometry/BuiltInMeshes.h"
#include "nodes/ex9/primitives/PrimitiveNodes.h"
#include "nodes/ex9/texture/FileTexture.h"

namespace zarn::test {
namespace {

using namespace ex9;

// A DDS of the quadrant picture with Levels mip levels of its own, each level the
// quadrants at its size.
TestBytes TexEffectQuadrantDds(std::uint32_t W, std::uint32_t H, std::uint32_t Levels) {
    TestBytes file = DdsLayeredFile(W, H, 1, false, Levels, [](std::uint32_t, std::uint32_t, std::uint32_t) { return 0u; },
                                    false);
    for (std::uint32_t level = 0; level < Levels; ++level)
        for (const std::uint32_t texel : QuadrantPicture(std::max(W >> level, 1u), std::max(H >> level, 1u)).Texels)
            PutLE(file, texel, 4);
    return file;
}

class TextureEffectGlTest : public DrawFixedTestBase {
protected:
    void SetUp() override {
        SetUpOnOpenGl();
        Folder = std::filesystem::temp_directory_path() / ("zarn-texeffect-gl-" + std::to_string(::getpid()));
        std::filesystem::create_directories(Folder);
    }
    void TearDown() override {
        DrawFixedTestBase::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(Folder, ec);
    }
    // Renderer (black, 320 x 240) <- Texture effect <- Grid, with a FileTexture of
    // File on the effect's texture pin.
    void Open(const std::string& File) {
        Renderer = Add<TKex9RendererNode>();
        SetColor(Renderer, "0,0,0,1");
        Effect = Add<TKex9EffectNode>();
        Effect->LoadFile(std::string(ZARN_TEST_DATA) + "/../../effects/Texture.fx", "");
        ASSERT_TRUE(Effect->Effect->IsCompiled()) << Effect->Effect->GetErrorText();
        auto* grid = Add<TKex9GridXNode>();
        ASSERT_TRUE(grid->MeshOut->SetLink(Effect->MeshPin, nullptr, true));
        ASSERT_TRUE(Effect->LayerPin->SetLink(Renderer->LayersPin, nullptr, true));
        FileTexture = Add<TKex9FileTextureNode>();
        FileTexture->FilenamePin->SetString(0, File);
        TKPin* texturePin = Effect->GetPinByName("Texture");
        ASSERT_TRUE(texturePin);
        ASSERT_TRUE(FileTexture->TextureOutPin->SetLink(texturePin, nullptr, true));
        Renderer->RequestComponentMode(cmInAWindow);
    }
    // The colours at the middle of the grid's four quarters (the grid spans the middle
    // half of the view), top left, top right, bottom left, bottom right.
    static std::array<DWORD, 4> Quarters(const et::Image& Picture) {
        auto at = [&](UINT X, UINT Y) { return Picture.Pixel(X, Y) & 0xFFFFFFu; };
        return {at(120, 90), at(200, 90), at(120, 150), at(200, 150)};
    }
    std::filesystem::path Folder;
    TKex9EffectNode* Effect = nullptr;
    TKex9FileTextureNode* FileTexture = nullptr;
};

constexpr DWORD KTexRed = 0xFF0000, KTexGreen = 0x00FF00, KTexBlue = 0x0000FF, KTexWhite = 0xFFFFFF;

TEST_F(TextureEffectGlTest, EachQuadrantOfThePictureFileShowsInItsQuarterOfTheGrid) {
    const struct {
        const char* Name;
        TestBytes Bytes;
        std::uint32_t Levels;  // the file's own, kept with "From File"; 0: the default chain
    } cases[] = {
        {"quadrants.png", PngFile(QuadrantPicture(300, 200)), 0},
        {"quadrants.tga", TgaFile(QuadrantPicture(300, 200)), 0},
        {"quadrants.dds", TexEffectQuadrantDds(300, 200, 4), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = (Folder / c.Name).string();
        WriteTestFile(file, c.Bytes);
        Open(file);
        if (c.Levels > 0) FileTexture->MipMapCountPin->SetOrd(0, 0);  // "From File"
        const et::Image& picture = Shoot(std::string("texture-effect-") + c.Name);
        FileTexture->UpAndRunningPin->Update(true);
        EXPECT_EQ(FileTexture->UpAndRunningPin->GetValue(0), 1.0);
        EXPECT_EQ(FileTexture->OriginalWidthPin->GetValue(0), 300.0);
        EXPECT_EQ(FileTexture->OriginalHeightPin->GetValue(0), 200.0);
        EXPECT_EQ(Quarters(picture), (std::array<DWORD, 4>{KTexRed, KTexGreen, KTexBlue, KTexWhite}));
        EXPECT_EQ(picture.Pixel(10, 10) & 0xFFFFFFu, 0u) << "the background around the grid";
        if (c.Levels > 0) {
            // The file's own levels, not the whole chain of the texture's size.
            EXPECT_EQ(FileTexture->OriginalMipMapCountPin->GetValue(0), double(c.Levels));
            TKex9Device* device = Effect->Devices.GetDevice(0);
            ComPtr<IDirect3DBaseTexture9> texture = FileTexture->GetTexture(0, device);
            ASSERT_TRUE(texture);
            EXPECT_EQ(texture->GetLevelCount(), DWORD(c.Levels));
        }
        // Each case starts from an empty patch.
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
    }
}

// Half a texture width to the right: the left half of the grid shows the right half of
// the picture, and so does the right half (the renderer's samplers mirror by default).
TEST_F(TextureEffectGlTest, TheTextureTransformMovesThePictureOnTheGrid) {
    const std::string file = (Folder / "quadrants.png").string();
    WriteTestFile(file, PngFile(QuadrantPicture(300, 200)));
    Open(file);
    EXPECT_EQ(Quarters(Shoot("texture-effect-plain")), (std::array<DWORD, 4>{KTexRed, KTexGreen, KTexBlue, KTexWhite}));
    LinkTransform<TKMTTranslate>(Effect->GetPinByName("Texture Transform"), {{"X", "0.5"}});
    EXPECT_EQ(Quarters(Shoot("texture-effect-moved")), (std::array<DWORD, 4>{KTexGreen, KTexGreen, KTexWhite, KTexWhite}));
}

// Two nodes of one effect file, each with a picture of its own, side by side: each
// draws its own (they showed each other's, the texture set for the second node in the
// pass being bound only at the next pass). An untextured Quad drawn after them stays
// white: the effect's texture does not stay on the device for it.
TEST_F(TextureEffectGlTest, TwoNodesOfOneEffectDrawTheirOwnTexturesAndLeaveNoneBehind) {
    Renderer = Add<TKex9RendererNode>();
    SetColor(Renderer, "0,0,0,1");
    // Drawn in this order: the two effect nodes, then the quad.
    auto* group = Add<TKex9GroupNode>();
    ASSERT_TRUE(group->LayerPin->SetLink(Renderer->LayersPin, nullptr, true));
    group->LayerPins->SetPinCount(3);
    std::int32_t layer = 0;
    const struct {
        const char* File;
        std::uint32_t Texel;
        const char* X;
    } sides[] = {{"red.png", 0xFFFF0000u, "-0.5"}, {"green.png", 0xFF00FF00u, "0.5"}};
    for (const auto& side : sides) {
        const std::string file = (Folder / side.File).string();
        WriteTestFile(file, PngFile(TestPicture{4, 4, std::vector<std::uint32_t>(16, side.Texel)}));
        auto* effect = Add<TKex9EffectNode>();
        effect->LoadFile(std::string(ZARN_TEST_DATA) + "/../../effects/Texture.fx", "");
        ASSERT_TRUE(effect->Effect->IsCompiled()) << effect->Effect->GetErrorText();
        auto* grid = Add<TKex9GridXNode>();
        ASSERT_TRUE(grid->MeshOut->SetLink(effect->MeshPin, nullptr, true));
        LinkTransform<TKMTTranslate>(effect->GetPinByName("Transform"), {{"X", side.X}});
        auto* texture = Add<TKex9FileTextureNode>();
        texture->FilenamePin->SetString(0, file);
        ASSERT_TRUE(texture->TextureOutPin->SetLink(effect->GetPinByName("Texture"), nullptr, true));
        ASSERT_TRUE(effect->LayerPin->SetLink(group->LayerPins->GetPin(layer++), nullptr, true));
    }
    auto* quad = Add<TKex9QuadNode>();
    LinkTransform<TKMTTranslate>(quad->TransformPin, {{"Y", "0.75"}});
    ASSERT_TRUE(quad->LayerPin->SetLink(group->LayerPins->GetPin(layer), nullptr, true));
    Renderer->RequestComponentMode(cmInAWindow);
    const et::Image& picture = Shoot("texture-effect-two-nodes");
    EXPECT_EQ(picture.Pixel(40, 150) & 0xFFFFFFu, KTexRed) << "the left node's own picture";
    EXPECT_EQ(picture.Pixel(280, 150) & 0xFFFFFFu, KTexGreen) << "the right node's own picture";
    EXPECT_EQ(picture.Pixel(160, 20) & 0xFFFFFFu, KTexWhite) << "the untextured quad";
}

}  // namespace
}  // namespace zarn::test
