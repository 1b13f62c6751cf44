// Renderer (EX9) on OpenGL (Mesa's software renderer, no display): the background
// colour reaches the presented picture, and a disabled renderer presents nothing;
// presentation settings survive frames, device resets, re-creations and a save.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../Ex9RendererFixture.h"
#include "core/patch/Actions.h"
#include "core/patch/XmlTree.h"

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

// A viewport transform moving the viewport down (a positive y moves it down the
// rows) places it in the lower half of the picture: GL's y axis runs upwards, so the
// rows must be turned on the way to the device.
TEST_F(Ex9RendererGlTest, AViewportTransformPlacesTheViewportInTheRowsItNames) {
    TKProbeLayer* probe = nullptr;
    TKex9RendererNode* renderer = OpenRenderer(probe);
    probe->Paint = 0xFF00FF00;
    auto* viewport = Add<TKScaleMoveTransform>();
    viewport->Scale->SetValuesText("0.5");
    viewport->Y->SetValuesText("0.25");
    ASSERT_TRUE(viewport->TransformOutPin->SetLink(renderer->ViewportTransformPin, nullptr, true));
    SetColor(renderer, "1,0,0,1");
    Frame();
    Frame();
    ASSERT_FALSE(probe->Viewports.empty());
    EXPECT_EQ(probe->Viewports.back().Y, 120u);
    const et::Image& picture = WindowOf(renderer)->Target.Last();
    ASSERT_EQ(picture.Height, 240u);
    EXPECT_EQ(picture.Pixel(160, 180), 0xFF00FF00u);  // lower half, inside
    EXPECT_EQ(picture.Pixel(160, 60), 0xFFFF0000u);   // upper half
    EXPECT_EQ(picture.Pixel(40, 180), 0xFFFF0000u);   // left of it
    EXPECT_EQ(picture.Pixel(239, 239), 0xFF00FF00u);  // its last pixel
    EXPECT_EQ(picture.Pixel(240, 239), 0xFFFF0000u);
}

// Every presentation setting once, on a renderer that clears to grey 0.5. Before the
// fix, rebuilding an enumeration emptied it first, so after a few frames (or a device
// reset or re-creation) the pins fell to the first entry of their list: antialiasing
// "2" and depth "D24X8" read "NONE", every windowed format became A1R5G5B5 (0.5 was
// presented as 132), the full-screen format and size fell to R5G6B5 and 640 x 480, and
// a patch saved afterwards stored the fallen values.
TEST_F(Ex9RendererGlTest, EverySettingSurvivesFramesResetsRecreationAndASave) {
    struct TKCase {
        const char* Pin;
        const char* Value;
        bool ManualDevice = false;   // "Device" 0 needs one
        bool EightBitColour = true;  // R5G6B5 presents grey 0.5 in 5 bits on purpose
    };
    const TKCase cases[] = {
        {"Windowed Antialiasing Quality Level", "2"},
        {"Windowed Depthbuffer Format", "D24X8"},
        {"Windowed Backbuffer Format", "A8R8G8B8"},
        {"Windowed Backbuffer Format", "A2R10G10B10"},
        {"Windowed Backbuffer Format", "R5G6B5", false, false},
        {"Windowed Swap Effect", "copy"},
        {"Windowed Backbuffer Count", "3"},
        {"Fullscreen Format", "R5G6B5"},
        {"Fullscreen Format", "X8R8G8B8"},
        {"Fullscreen Dimensions", "800 x 600"},
        {"Fullscreen Dimensions", "1024 x 768"},
        {"Fullscreen Refresh Rate", "60"},
        {"Fullscreen Depthbuffer Format", "D24X8"},
        {"Fullscreen Antialiasing Quality Level", "1"},
        {"Fullscreen Swap Effect", "flip"},
        {"Fullscreen Backbuffer Count", "2"},
        {"Presentation Interval", "immediately"},
        {"Clip Device", "0"},
        {"Clear Depth Buffer", "0"},
        {"Device", "0", true},
    };
    for (const TKCase& c : cases) {
        SCOPED_TRACE(std::string(c.Pin) + " " + c.Value);
        TKex9Device* manual = c.ManualDevice ? Gex9Base->AddManualDevice() : nullptr;
        TKProbeLayer* probe = nullptr;
        TKex9RendererNode* renderer = OpenRenderer(probe);
        TKTestEx9Window* window = WindowOf(renderer);
        TKPin* pin = renderer->GetPinByName(c.Pin);
        ASSERT_NE(pin, nullptr);
        SetColor(renderer, "0.5,0.5,0.5,1");
        if (dynamic_cast<TKEnumPin*>(pin))
            pin->SetSliceText(0, c.Value);
        else
            pin->SetValuesText(c.Value);
        auto grey = [&] {
            return window->Target.Last().Pixels.empty() ? 0u : window->Target.Last().Pixel(5, 5) & 0xFF;
        };
        auto expectKept = [&](const char* When) {
            SCOPED_TRACE(When);
            EXPECT_EQ(pin->GetSliceText(0), c.Value);
            ASSERT_NE(renderer->CurrentDevice, nullptr);
            if (manual) {
                EXPECT_EQ(renderer->CurrentDevice, manual);
            }
            const std::uint32_t g = grey();
            if (c.EightBitColour) {
                EXPECT_TRUE(g == 127 || g == 128) << g;
            } else {
                EXPECT_NEAR(g, 128.0, 6.0);
            }
        };
        for (int i = 0; i < 3; ++i) Frame();
        expectKept("after three frames");

        TKex9Device* device = renderer->CurrentDevice;
        ASSERT_NE(device, nullptr);
        et::SimulateDeviceLost(device->Device.Get(), 0);
        for (int i = 0; i < 3; ++i) Frame();
        expectKept("after a reset");

        device->MarkForRecreate();
        device->RecreateIfNeeded();
        for (int i = 0; i < 3; ++i) Frame();
        expectKept("after a re-creation");

        // Saved into a node action and read by a fresh renderer.
        auto doc = std::make_unique<TKXmlDocument>();
        auto* action = new TKNodeAction(doc.get(), 99);
        doc->AppendChild(action);
        action->SetCreateMe(true);
        renderer->fillNodeAction(action, true);
        Remove(probe);
        Remove(renderer);
        auto* copy = Add<TKex9RendererNode>();
        copy->PerformAction(action);
        copy->RequestComponentMode(cmInAWindow);
        for (int i = 0; i < 3; ++i) Frame();
        EXPECT_EQ(copy->GetPinByName(c.Pin)->GetSliceText(0), c.Value) << "after a save and a load";
        Remove(copy);
        if (manual) Gex9Base->RemoveLastManualDevice();
    }
}

}  // namespace
}  // namespace zarn::test
