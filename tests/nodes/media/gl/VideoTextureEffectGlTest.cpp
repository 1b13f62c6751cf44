// A video on a surface, on OpenGL (Mesa's software renderer, no display):
// FileStream plays a file of colour bars, VideoTexture takes its frames, and
// its "Texture Out" feeds the texture pin of the Texture effect that draws a
// Grid. Each of the seven upper bars shows in its seventh of the grid.
// With ZARN_PICTURES set to a folder the picture is written there.
#include <glib.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "../../ex9/DrawFixedFixture.h"
#include "../../ex9/ImageFileWriters.h"
#include "../unit/MediaNodeFixture.h"
#include "core/pins/StringPin.h"
#include "core/pins/ValuePin.h"
#include "nodes/ex9/Effects.h"
#include "nodes/ex9/geometry/BuiltInMeshes.h"
#include "nodes/media/FileStream.h"
#include "nodes/media/VideoTexture.h"
#include "../../../support/Patience.h"

namespace zarn::test {
namespace {

using namespace ex9;

class VideoTextureEffectGlTest : public DrawFixedTestBase {
protected:
    void SetUp() override {
        Backend = ex9::Backend::Gl;
        Adapters = nullptr;
        DrawFixedTestBase::SetUp();
        ASSERT_TRUE(Gex9Base->Direct3D) << "no EGL display or OpenGL 3.3 context";
        ASSERT_TRUE(FMedia.Start());
    }
    void TearDown() override {
        // The renderer first: it lets go of the effect's devices while the video
        // texture is still there.
        for (TKBasicNode* node : FNodes) node->Free();
        FNodes.clear();
        FMedia.Stop();
        DrawFixedTestBase::TearDown();
    }
    // Renderer (black, 320 x 240) <- Texture effect <- Grid, with VideoTexture <-
    // FileStream of the bars file (unclocked, looping) on the effect's texture pin.
    void Open() {
        Renderer = Add<TKex9RendererNode>();
        SetColor(Renderer, "0,0,0,1");
        Effect = Add<TKex9EffectNode>();
        Effect->LoadFile(std::string(ZARN_TEST_DATA) + "/../../effects/Texture.fx", "");
        ASSERT_TRUE(Effect->Effect->IsCompiled()) << Effect->Effect->GetErrorText();
        Grid = Add<TKex9GridXNode>();
        ASSERT_TRUE(Grid->MeshOut->SetLink(Effect->MeshPin, nullptr, true));
        ASSERT_TRUE(Effect->LayerPin->SetLink(Renderer->LayersPin, nullptr, true));
        Video = Add<TKex9VideoTextureNode>();
        TKPin* texturePin = Effect->GetPinByName("Texture");
        ASSERT_TRUE(texturePin);
        ASSERT_TRUE(Video->TextureOut->SetLink(texturePin, nullptr, true));
        Stream = Add<TKFileSourceNode9>();
        ASSERT_TRUE(Stream->VideoPin->SetLink(Video->Input, nullptr, true));
        Stream->ReferenceClockPin->SetSliceFromText(0, "None");
        Stream->LoopPin->SetSliceFromText(0, "1");
        Stream->FilenamePin->SetSliceFromText(0, std::string(ZARN_TEST_DATA) + "/pictures/bars.avi");
        Stream->PlayPin->SetSliceFromText(0, "1");
        Renderer->RequestComponentMode(cmInAWindow);
    }
    // The colours at the middle of the seven upper bars (the grid spans the middle
    // half of the view: x 80..240, y 60..180; the bars fill its upper two thirds).
    static std::array<DWORD, 7> Bars(const et::Image& Picture) {
        std::array<DWORD, 7> bars{};
        for (UINT i = 0; i < 7; ++i) bars[i] = Picture.Pixel(80 + (2 * i + 1) * 160 / 14, 90) & 0xFFFFFFu;
        return bars;
    }
    // Which of red, green and blue are lit (bits 2, 1, 0); -1 for a channel between
    // on and off.
    static int Lit(DWORD Colour) {
        int mask = 0;
        for (int shift = 16; shift >= 0; shift -= 8) {
            const int level = int((Colour >> shift) & 0xFF);
            if (level > 0x50 && level < 0x90) return -1;
            mask = (mask << 1) | (level >= 0x90 ? 1 : 0);
        }
        return mask;
    }
    // Frames until the first bar is lit (a generous limit only guards a hang).
    const et::Image& ShootBars() {
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < KTestPatience) {
            Frame();
            if (WindowOf(Renderer)->Target.Last().Width && Bars(WindowOf(Renderer)->Target.Last())[0] != 0) break;
            g_usleep(1000);
        }
        Frame();
        const et::Image& picture = WindowOf(Renderer)->Target.Last();
        if (const char* folder = std::getenv("ZARN_PICTURES")) {
            TestPicture p{picture.Width, picture.Height, {}};
            p.Texels.assign(picture.Pixels.begin(), picture.Pixels.end());
            WriteTestFile(std::string(folder) + "/video-texture-effect.png", PngFile(p));
        }
        return picture;
    }

    TKex9EffectNode* Effect = nullptr;
    TKex9GridXNode* Grid = nullptr;
    TKex9VideoTextureNode* Video = nullptr;
    TKFileSourceNode9* Stream = nullptr;
    MediaNodeUnit FMedia;
};

TEST_F(VideoTextureEffectGlTest, TheColourBarsOfTheVideoShowAcrossTheGrid) {
    Open();
    const et::Image& picture = ShootBars();
    ASSERT_EQ(picture.Width, 320u);
    // White, yellow, cyan, green, magenta, red, blue.
    const std::array<int, 7> expected = {0b111, 0b110, 0b011, 0b010, 0b101, 0b100, 0b001};
    const std::array<DWORD, 7> bars = Bars(picture);
    for (std::size_t i = 0; i < bars.size(); ++i)
        EXPECT_EQ(Lit(bars[i]), expected[i]) << "bar " << i << ": " << std::hex << bars[i];
    EXPECT_EQ(picture.Pixel(10, 10) & 0xFFFFFFu, 0u) << "the background around the grid";
}

TEST_F(VideoTextureEffectGlTest, TheNodesGoInAnyOrderWhileStillLinked) {
    // Each order frees a showing patch without unlinking anything first; the
    // video texture goes while the effect and its renderer still use it.
    const std::vector<std::vector<const char*>> orders = {
        {"Stream", "Video", "Grid", "Effect", "Renderer"},
        {"Video", "Renderer", "Effect", "Stream", "Grid"},
        {"Effect", "Video", "Stream", "Grid", "Renderer"},
        {"Renderer", "Effect", "Grid", "Video", "Stream"},
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(::testing::PrintToString(order));
        Open();
        ASSERT_NE(Bars(ShootBars())[0], 0u);
        const std::map<std::string, TKNode*> nodes = {
            {"Stream", Stream}, {"Video", Video}, {"Grid", Grid}, {"Effect", Effect}, {"Renderer", Renderer}};
        for (const char* name : order) {
            Remove(nodes.at(name));
            Frame();
        }
        EXPECT_TRUE(FNodes.empty());
    }
}

}  // namespace
}  // namespace zarn::test
