// DX9Texture on OpenGL (Mesa's software renderer, no display): a renderer's layers drawn
// into textures, read back through Pipet and described by Info.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../Ex9RendererFixture.h"
#include "core/pins/StringPin.h"
#include "nodes/ex9/texture/RenderTexture.h"
#include "nodes/ex9/texture/TextureInspection.h"

namespace zarn::test {
namespace {

using namespace ex9;

class RenderTextureGlTest : public Ex9RendererTest {
protected:
    static IKNodeComponent* MakeWideWindow(TKBigNode*, TKControlParent) { return new TKTestEx9Window(640, 480); }
    void SetUp() override {
        Backend = ex9::Backend::Gl;
        Adapters = nullptr;
        Ex9RendererTest::SetUp();
        ASSERT_TRUE(Gex9Base->Direct3D) << "no EGL display or OpenGL 3.3 context";
        RegisterComponentFactory(NodeClassOf<TKex9RendererNode>(), &MakeWideWindow);
        Renderer = OpenRenderer(Probe);
        SetColor(Renderer, "1,0,0,1");
        Texture = Add<TKex9RenderTextureNode>();
        EXPECT_TRUE(Renderer->Ex9OutPin->SetLink(Texture->SourcePin, nullptr, true));
    }
    // A Pipet reading the texture's centre on Device (-1: the primary device).
    TKex9PipetNode* CentrePipet(int Device = -1) {
        auto* pipet = Add<TKex9PipetNode>();
        pipet->DevicePin->SetValuesText(std::to_string(Device));
        EXPECT_TRUE(Texture->TextureOutPin->SetLink(pipet->TextureIn, nullptr, true));
        pipet->XPin->SetValuesText("0.5");
        pipet->YPin->SetValuesText("0.5");
        return pipet;
    }
    // One frame; the ARGB colours Pipet reads.
    std::vector<std::uint32_t> Read(TKex9PipetNode* Pipet) {
        Frame();
        Pipet->ColorPin->Update(true);
        std::vector<std::uint32_t> colors;
        for (std::int32_t i = 0; i < Pipet->ColorPin->SliceCount; ++i) colors.push_back(Pipet->ColorPin->GetARGB(i));
        return colors;
    }
    std::string Size(TKex9TextureInfoNode* Info, int Slice = 0) {
        Frame();
        Info->WidthPin->Update(true);
        return std::to_string(Info->WidthPin->GetInteger(Slice)) + "x" +
               std::to_string(Info->HeightPin->GetInteger(Slice));
    }

    TKProbeLayer* Probe = nullptr;
    TKex9RendererNode* Renderer = nullptr;
    TKex9RenderTextureNode* Texture = nullptr;
};

TEST_F(RenderTextureGlTest, TheSizeComesFromThePinsOrTheRenderersBackBuffer) {
    auto* info = Add<TKex9TextureInfoNode>();
    ASSERT_TRUE(Texture->TextureOutPin->SetLink(info->TextureIn, nullptr, true));
    // A new node takes the renderer's size (once its pins started at 256).
    EXPECT_EQ(Size(info), "640x480");
    struct Case {
        const char* Width;
        const char* Height;
        const char* BackbufferWidth;
        const char* Expected;
    };
    for (const Case& c : {Case{"0", "0", "0", "640x480"}, Case{"0", "0", "-800", "800x480"},
                          Case{"64", "32", "-800", "64x32"}, Case{"-5", "0", "0", "640x480"}}) {
        SCOPED_TRACE(std::string(c.Width) + " " + c.Height + " " + c.BackbufferWidth);
        Texture->WidthPin->SetValuesText(c.Width);
        Texture->HeightPin->SetValuesText(c.Height);
        Renderer->BackbufferWidthPin->SetValuesText(c.BackbufferWidth);
        EXPECT_EQ(Size(info), c.Expected);
    }
}

TEST_F(RenderTextureGlTest, TheLayersDrawIntoTheTextureAndUnlinkingKeepsTheContent) {
    Texture->WidthPin->SetValuesText("64");
    Texture->HeightPin->SetValuesText("64");
    auto* pipet = CentrePipet();
    Probe->Paint = 0xFF00FF00;
    EXPECT_EQ(Read(pipet), std::vector<std::uint32_t>{0xFF00FF00u});

    // Unlinked: the last picture stays; linked again, the renderer draws into it again.
    ASSERT_TRUE(Renderer->Ex9OutPin->SetLink(Texture->SourcePin, nullptr, false));
    Probe->Paint = 0xFF0000FF;
    EXPECT_EQ(Read(pipet), std::vector<std::uint32_t>{0xFF00FF00u});
    ASSERT_TRUE(Renderer->Ex9OutPin->SetLink(Texture->SourcePin, nullptr, true));
    EXPECT_EQ(Read(pipet), std::vector<std::uint32_t>{0xFF0000FFu});
}

TEST_F(RenderTextureGlTest, TwoFormatSlicesAreTwoRenderTargetsOfOnePass) {
    Texture->WidthPin->SetValuesText("32");
    Texture->HeightPin->SetValuesText("16");
    Texture->FormatPin->SetValuesText("A8R8G8B8,X8R8G8B8");
    auto* info = Add<TKex9TextureInfoNode>();
    ASSERT_TRUE(Texture->TextureOutPin->SetLink(info->TextureIn, nullptr, true));
    auto* pipet = CentrePipet();
    pipet->XPin->SetValuesText("0,0.5,1");
    pipet->YPin->SetValuesText("0,0.5,1");
    Probe->Paint = 0xFF00FF00;
    Read(pipet);  // the Pipet learns the texture's slice count
    Probe->ClearRecords();
    // Both textures green (they start white), points 0..2 of texture 0, then of texture 1.
    EXPECT_EQ(Read(pipet), std::vector<std::uint32_t>(6, 0xFF00FF00u));
    EXPECT_EQ(Probe->Updates, 2) << "one pass for the texture, one for the renderer's window";
    EXPECT_EQ(Size(info, 0), "32x16");
    EXPECT_EQ(Size(info, 1), "32x16");
    info->FormatPin->Update(true);
    EXPECT_EQ(info->FormatPin->GetString(1).substr(0, 8), "X8R8G8B8");
}

TEST_F(RenderTextureGlTest, ADisabledRendererDrawsOnceAfterEachSettingsChange) {
    Texture->WidthPin->SetValuesText("16");
    Texture->HeightPin->SetValuesText("16");
    Renderer->EnabledPin->SetValuesText("0");
    auto* pipet = CentrePipet();
    Probe->Paint = 0xFF00FF00;
    Read(pipet);
    Probe->ClearRecords();
    for (int i = 0; i < 3; ++i) Read(pipet);
    EXPECT_EQ(Probe->Updates, 0);
    Texture->WidthPin->SetValuesText("32");
    Probe->Paint = 0xFF0000FF;
    EXPECT_EQ(Read(pipet), std::vector<std::uint32_t>{0xFF0000FFu});
    Read(pipet);
    EXPECT_EQ(Probe->Updates, 1);
}

TEST_F(RenderTextureGlTest, EveryDeviceThatAsksGetsItsOwnPicture) {
    TKex9Device* manual = Gex9Base->AddManualDevice();
    ASSERT_TRUE(manual && manual->Ready);
    Texture->WidthPin->SetValuesText("16");
    Texture->HeightPin->SetValuesText("16");
    auto* primary = CentrePipet(-1);
    auto* second = CentrePipet(0);
    Probe->Paint = 0xFF00FF00;
    for (int i = 0; i < 2; ++i) {
        Frame();
        primary->ColorPin->Update(true);
        second->ColorPin->Update(true);
    }
    ASSERT_NE(primary->CurrentDevice, second->CurrentDevice);
    EXPECT_EQ(primary->ColorPin->GetARGB(0), 0xFF00FF00u);
    EXPECT_EQ(second->ColorPin->GetARGB(0), 0xFF00FF00u) << "the second device got no picture";
}

}  // namespace
}  // namespace zarn::test
