// Renderer (EX9) on OpenGL (Mesa's software renderer, no display): the background
// colour reaches the presented picture, and a disabled renderer presents nothing.
#include <gtest/gtest.h>

#include "../Ex9RendererFixture.h"

namespace zarn::test {
namespace {

class Ex9RendererGlTest : public Ex9RendererTest {
protected:
    void SetUp() override {
        Backend = ex9::Backend::Gl;
        Adapters = nullptr;  // the backend's own headless adapter
        Ex9RendererTest::SetUp();
        ASSERT_TRUE(Gex9Base->Direct3D) << "no EGL display or OpenGL 3.3 context";
    }
};

TEST_F(Ex9RendererGlTest, TheBackgroundColourIsPresentedAndADisabledRendererPresentsNothing) {
    TKProbeLayer* probe = nullptr;
    TKex9RendererNode* renderer = OpenRenderer(probe);
    SetColor(renderer, "1,0,0,1");
    Frame();
    Frame();
    TKTestEx9Window* window = WindowOf(renderer);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(renderer->ClearColor, 0x00FF0000u);
    EXPECT_EQ(renderer->ActualBackbufferWidthPin->GetValue(0), 320);
    const et::Image& picture = window->Target.Last();
    ASSERT_EQ(picture.Width, 320u);
    ASSERT_EQ(picture.Height, 240u);
    EXPECT_EQ(picture.Pixel(5, 5), 0xFFFF0000u);
    EXPECT_EQ(picture.Pixel(319, 239), 0xFFFF0000u);
    EXPECT_FALSE(probe->Projections.empty());

    const int presents = window->Target.PresentCount();
    renderer->EnabledPin->SetValuesText("0");
    Frame();
    EXPECT_EQ(window->Target.PresentCount(), presents);

    // Enabled again, in another colour: the next frame shows it.
    renderer->EnabledPin->SetValuesText("1");
    SetColor(renderer, "0,0,1,1");
    Frame();
    EXPECT_EQ(window->Target.PresentCount(), presents + 1);
    EXPECT_EQ(window->Target.Last().Pixel(5, 5), 0xFF0000FFu);
}

TEST_F(Ex9RendererGlTest, ClearOffKeepsTheLastFrameAndTheBackBufferFollowsItsPins) {
    TKProbeLayer* probe = nullptr;
    TKex9RendererNode* renderer = OpenRenderer(probe);
    TKTestEx9Window* window = WindowOf(renderer);
    SetColor(renderer, "0,1,0,1");
    Frame();
    Frame();
    ASSERT_EQ(window->Target.Last().Pixel(5, 5), 0xFF00FF00u);
    // "Clear" 0: the new colour is not painted, the old frame stays.
    renderer->ClearPin->SetValuesText("0");
    Frame();
    SetColor(renderer, "1,0,0,1");
    Frame();
    Frame();
    EXPECT_EQ(window->Target.Last().Pixel(5, 5), 0xFF00FF00u);
    // A back buffer of its own size: the picture presented is 100 x 50.
    renderer->ClearPin->SetValuesText("1");
    renderer->BackbufferWidthPin->SetValuesText("100");
    renderer->BackbufferHeightPin->SetValuesText("50");
    Frame();
    Frame();
    EXPECT_EQ(renderer->ActualBackbufferWidthPin->GetValue(0), 100);
    EXPECT_EQ(window->Target.Last().Width, 100u);
    EXPECT_EQ(window->Target.Last().Height, 50u);
    EXPECT_EQ(window->Target.Last().Pixel(5, 5), 0xFFFF0000u);
}

TEST_F(Ex9RendererGlTest, FullScreenPresentsThroughTheDevicesOwnSwapChain) {
    TKProbeLayer* probe = nullptr;
    TKex9RendererNode* renderer = OpenRenderer(probe);
    TKTestEx9Window* window = WindowOf(renderer);
    SetColor(renderer, "0,0,1,1");
    Frame();
    renderer->RequestComponentMode(cmFullScreen);
    const int presents = window->Target.PresentCount();
    Frame();
    Frame();
    Frame();
    EXPECT_FALSE(renderer->CurrentDevice->Windowed);
    EXPECT_GT(window->Target.PresentCount(), presents);
    EXPECT_EQ(window->Target.Last().Pixel(5, 5), 0xFF0000FFu);
    renderer->RequestComponentMode(cmInAWindow);
    Frame();
    Frame();
    EXPECT_TRUE(renderer->CurrentDevice->Windowed);
    EXPECT_EQ(window->Target.Last().Width, 320u);
}

}  // namespace
}  // namespace zarn::test
