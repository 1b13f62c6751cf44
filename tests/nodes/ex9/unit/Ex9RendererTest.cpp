// Renderer (EX9) on the fake backend: its pins, device choice, view slices with their
// transforms and viewports, failing layers, and the lost-device round trip.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../Ex9RendererFixture.h"

namespace zarn::test {
namespace {

TEST_F(Ex9RendererTest, PinsFollowTheCommonOnesInOrderAndTheNodeIsKnownByItsFullName) {
    auto* renderer = Add<TKex9RendererNode>();
    EXPECT_EQ(renderer->GetClassFullName(), "Renderer (EX9)");
    EXPECT_EQ(static_cast<TKBasicNode*>(renderer)->GetNodeInfo().Help, "DirectX9 Render Window");
    std::vector<std::string> config;
    for (std::int32_t i = 0; i < renderer->ConfigPins.Count(); ++i)
        config.push_back(renderer->ConfigPins.Get(i)->GetName());
    const std::vector<std::string> expected = {
        "Device", "Fullscreen Format", "Fullscreen Depthbuffer Format", "Fullscreen Dimensions",
        "Fullscreen Refresh Rate", "Fullscreen Antialiasing Quality Level", "Fullscreen Backbuffer Count",
        "Fullscreen Swap Effect", "Windowed Backbuffer Format", "Windowed Depthbuffer Format",
        "Windowed Antialiasing Quality Level", "Windowed Backbuffer Count", "Windowed Swap Effect", "Clip Device",
        "Presentation Interval", "Clear Depth Buffer"};
    // The node's own configuration pins (the descriptive name comes first).
    ASSERT_GE(config.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(config.end() - static_cast<long>(expected.size()), config.end()), expected);
    EXPECT_EQ(renderer->ViewTransformPin->GetNodeSubType(), GMatrixTransformInSubType);
    EXPECT_EQ(renderer->Ex9OutPin->GetNodeSubType(), GEx9RendererOutSubType);
    EXPECT_EQ(renderer->LayersPin->GetNodeSubType(), GEx9LayerInSubType);
    EXPECT_FALSE(renderer->DependsOn(renderer->LayersPin, renderer->Ex9OutPin));
    // Created on the automatic device of the first monitor; without a window the
    // first frame leaves it.
    EXPECT_NE(renderer->CurrentDevice, nullptr);
    Frame();
    EXPECT_EQ(renderer->CurrentDevice, nullptr);
}

TEST_F(Ex9RendererTest, ViewSlicesDrawEveryLayerWithWrappedViewsAndProjections) {
    TKProbeLayer* probe = nullptr;
    TKex9RendererNode* renderer = OpenRenderer(probe);
    auto* views = Add<TKScaleMoveTransform>();
    auto* projections = Add<TKScaleMoveTransform>();
    views->X->SetValuesText("1,2,3");
    projections->X->SetValuesText("0,1");
    ASSERT_TRUE(views->TransformOutPin->SetLink(renderer->ViewTransformPin, nullptr, true));
    ASSERT_TRUE(projections->TransformOutPin->SetLink(renderer->ProjectionTransformPin, nullptr, true));
    SetColor(renderer, "1,0,0,1");
    Frame();
    ASSERT_NE(renderer->CurrentDevice, nullptr);
    EXPECT_EQ(probe->Attached, std::vector<TKex9Device*>{renderer->CurrentDevice});
    EXPECT_EQ(renderer->ClearColor, 0x00FF0000u);
    EXPECT_EQ(probe->Updates, 1);
    EXPECT_EQ(probe->Views, (std::vector<float>{1, 2, 3}));
    EXPECT_EQ(probe->Projections, (std::vector<float>{0, 1, 0}));
    EXPECT_EQ(probe->Indices, (std::vector<std::int32_t>{0, 1, 2}));
    EXPECT_EQ(CurrentViewportCount, 3);
    // No viewport transform: the whole 320 x 240 back buffer, depth 0..1.
    ASSERT_EQ(probe->Viewports.size(), 3u);
    EXPECT_EQ(probe->Viewports[0].X, 0u);
    EXPECT_EQ(probe->Viewports[0].Width, 320u);
    EXPECT_EQ(probe->Viewports[0].Height, 240u);
    EXPECT_FLOAT_EQ(probe->Viewports[0].MaxZ, 1);
    // The renderer's projection carries the depth-range correction.
    D3DXMATRIX projection;
    renderer->GetProjection(projection);
    EXPECT_FLOAT_EQ(projection._33, 0.5f);
    EXPECT_FLOAT_EQ(projection._43, 0.5f);

    // Three render calls every frame.
    probe->ClearRecords();
    Frame();
    EXPECT_EQ(probe->Projections.size(), 3u);
    EXPECT_EQ(probe->Updates, 1);
}

TEST_F(Ex9RendererTest, AViewportTransformPlacesTheViewportAndYGrowsDownwards) {
    TKProbeLayer* probe = nullptr;
    TKex9RendererNode* renderer = OpenRenderer(probe);
    auto* viewport = Add<TKScaleMoveTransform>();
    viewport->Scale->SetValuesText("0.5");
    ASSERT_TRUE(viewport->TransformOutPin->SetLink(renderer->ViewportTransformPin, nullptr, true));
    Frame();
    ASSERT_EQ(probe->Viewports.size(), 1u);
    EXPECT_EQ(probe->Viewports[0].X, 80u);
    EXPECT_EQ(probe->Viewports[0].Y, 60u);
    EXPECT_EQ(probe->Viewports[0].Width, 160u);
    EXPECT_EQ(probe->Viewports[0].Height, 120u);
    EXPECT_FLOAT_EQ(probe->Viewports[0].MinZ, 0.25f);
    EXPECT_FLOAT_EQ(probe->Viewports[0].MaxZ, 0.75f);
    EXPECT_FLOAT_EQ(CurrentViewportMatrix._11, 0.5f);
}

TEST_F(Ex9RendererTest, AnEmptyTransformInputSkipsTheViewSlicesItGuards) {
    // The projection input has no slices while the view input has three: nothing can
    // wrap into the empty one, so the frame is cleared and no layer is drawn.
    TKProbeLayer* probe = nullptr;
    TKex9RendererNode* renderer = OpenRenderer(probe);
    auto* views = Add<TKScaleMoveTransform>();
    auto* projections = Add<TKScaleMoveTransform>();
    views->X->SetValuesText("1,2,3");
    projections->X->SetValuesText("");
    ASSERT_TRUE(views->TransformOutPin->SetLink(renderer->ViewTransformPin, nullptr, true));
    ASSERT_TRUE(projections->TransformOutPin->SetLink(renderer->ProjectionTransformPin, nullptr, true));
    Frame();
    Frame();
    EXPECT_EQ(renderer->ProjectionTransformPin->SliceCount, 0);
    EXPECT_EQ(CurrentViewportCount, 3);
    EXPECT_TRUE(probe->Projections.empty());
    EXPECT_EQ(probe->Updates, 2);
    EXPECT_GE(et::GetCallLog(renderer->CurrentDevice->Device.Get()).Count("Clear"), 2u);
    EXPECT_FALSE(LoggedAny(cmlWarning));
}

TEST_F(Ex9RendererTest, AFailingLayerIsLoggedForEveryCallAndTheFrameGoesOn) {
    TKProbeLayer* probe = nullptr;
    TKex9RendererNode* renderer = OpenRenderer(probe);
    auto* views = Add<TKScaleMoveTransform>();
    views->X->SetValuesText("1,2");
    ASSERT_TRUE(views->TransformOutPin->SetLink(renderer->ViewTransformPin, nullptr, true));
    probe->Fail = true;
    Frame();
    Frame();
    int errors = 0;
    for (const auto& entry : FLog->Entries) errors += entry.first == cmlError && entry.second == "error in layer probe";
    EXPECT_EQ(errors, 4);
    EXPECT_GT(WindowOf(renderer)->Target.PresentCount(), 0);
}

TEST_F(Ex9RendererTest, DisabledRenderersNeitherDrawNorPresent) {
    TKProbeLayer* probe = nullptr;
    TKex9RendererNode* renderer = OpenRenderer(probe);
    Frame();
    Frame();
    TKTestEx9Window* window = WindowOf(renderer);
    ASSERT_NE(window, nullptr);
    const int presents = window->Target.PresentCount();
    EXPECT_GT(presents, 0);
    renderer->EnabledPin->SetValuesText("0");
    probe->ClearRecords();
    Frame();
    EXPECT_EQ(window->Target.PresentCount(), presents);
    EXPECT_TRUE(probe->Projections.empty());
    EXPECT_EQ(probe->Updates, 0);
}

TEST_F(Ex9RendererTest, ALostDeviceIsResetByTheNextFramesDeviceUpdateAndLayersMakeTheirResourcesAgain) {
    TKProbeLayer* probe = nullptr;
    TKex9RendererNode* renderer = OpenRenderer(probe);
    Frame();
    Frame();
    TKex9Device* device = renderer->CurrentDevice;
    ASSERT_NE(device, nullptr);
    const int resets = probe->Resets;
    const int presents = WindowOf(renderer)->Target.PresentCount();
    // Lost, and ready for a reset at once: presenting answers D3DERR_DEVICELOST, the
    // cooperative level D3DERR_DEVICENOTRESET.
    et::SimulateDeviceLost(device->Device.Get(), 0);
    Frame();
    EXPECT_EQ(WindowOf(renderer)->Target.PresentCount(), presents);
    EXPECT_TRUE(device->ResetPending);
    EXPECT_EQ(probe->Resets, resets);
    Frame();
    EXPECT_FALSE(device->ResetPending);
    EXPECT_EQ(probe->Resets, resets + 1);
    EXPECT_EQ(renderer->CurrentDevice, device);
    Frame();
    EXPECT_GT(WindowOf(renderer)->Target.PresentCount(), presents);
}

TEST_F(Ex9RendererTest, AStillLostDeviceIsCreatedAgainAtOnce) {
    TKProbeLayer* probe = nullptr;
    TKex9RendererNode* renderer = OpenRenderer(probe);
    Frame();
    TKex9Device* device = renderer->CurrentDevice;
    ASSERT_NE(device, nullptr);
    ex9::IDirect3DDevice9* before = device->Device.Get();
    et::SimulateDeviceLost(before, 5);
    Frame();
    EXPECT_NE(device->Device.Get(), nullptr);
    EXPECT_NE(device->Device.Get(), before);
    EXPECT_FALSE(device->ResetPending);
}

TEST_F(Ex9RendererTest, DeviceChoosesAManualDeviceAndMinusOneGoesBackToTheAutomaticOne) {
    TKProbeLayer* probe = nullptr;
    TKex9RendererNode* renderer = OpenRenderer(probe);
    Frame();
    TKex9Device* automatic = renderer->CurrentDevice;
    ASSERT_NE(automatic, nullptr);
    // No manual device: none at all, nothing drawn.
    renderer->DevicePin->SetValuesText("0");
    probe->ClearRecords();
    Frame();
    EXPECT_EQ(renderer->CurrentDevice, nullptr);
    EXPECT_TRUE(probe->Attached.empty());
    EXPECT_TRUE(probe->Projections.empty());
    // A manual device: the layers move over to it.
    TKex9Device* manual = Gex9Base->AddManualDevice();
    Frame();
    EXPECT_EQ(renderer->CurrentDevice, manual);
    EXPECT_EQ(probe->Attached, std::vector<TKex9Device*>{manual});
    renderer->DevicePin->SetValuesText("-1");
    Frame();
    ASSERT_NE(renderer->CurrentDevice, nullptr);
    EXPECT_NE(renderer->CurrentDevice, manual);
    EXPECT_EQ(probe->Attached, std::vector<TKex9Device*>{renderer->CurrentDevice});
}

TEST_F(Ex9RendererTest, MovingToAnotherMonitorMovesTheLayersToThatAdaptersDevice) {
    TKProbeLayer* probe = nullptr;
    TKex9RendererNode* renderer = OpenRenderer(probe);
    Frame();
    TKex9Device* first = renderer->CurrentDevice;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Adapter, 0u);
    WindowOf(renderer)->MonitorHandle = 1;
    Frame();
    TKex9Device* second = renderer->CurrentDevice;
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Adapter, 1u);
    EXPECT_EQ(probe->Attached, std::vector<TKex9Device*>{second});
    EXPECT_EQ(renderer->Monitor, 1);
}

TEST_F(Ex9RendererTest, ADeviceDestroyedWhileInUseIsDroppedAndNothingIsDrawn) {
    TKProbeLayer* probe = nullptr;
    TKex9RendererNode* renderer = OpenRenderer(probe);
    TKex9Device* manual = Gex9Base->AddManualDevice();
    renderer->DevicePin->SetValuesText("0");
    Frame();
    ASSERT_EQ(renderer->CurrentDevice, manual);
    Gex9Base->RemoveLastManualDevice();
    EXPECT_EQ(renderer->CurrentDevice, nullptr);
    EXPECT_TRUE(probe->Attached.empty());
    probe->ClearRecords();
    Frame();
    EXPECT_EQ(renderer->CurrentDevice, nullptr);
    EXPECT_TRUE(probe->Projections.empty());
}

TEST_F(Ex9RendererTest, FullScreenHandsTheSwapChainToTheDeviceAndBack) {
    TKProbeLayer* probe = nullptr;
    TKex9RendererNode* renderer = OpenRenderer(probe);
    Frame();
    TKex9Device* device = renderer->CurrentDevice;
    ASSERT_NE(device, nullptr);
    renderer->RequestComponentMode(cmFullScreen);
    EXPECT_EQ(device->AdoptedSwapChain, renderer->SwapChain.get());
    EXPECT_FALSE(renderer->SwapChain->IsAdditionalSwapChain());
    renderer->RequestComponentMode(cmInAWindow);
    EXPECT_EQ(device->AdoptedSwapChain, nullptr);
    Frame();
    Frame();
    EXPECT_FALSE(probe->Projections.empty());
}

// An adapter (monitor 0) that cannot give A2R10G10B10.
class Ex9RendererWithoutTenBitTest : public Ex9RendererTest {
protected:
    void SetUp() override {
        ex9::AdapterInfo adapter = ex9::StandardAdapter(0);
        adapter.UnsupportedFormats = {ex9::D3DFMT_A2R10G10B10};
        Adapters = std::make_shared<ex9::FixedAdapterProvider>(std::vector<ex9::AdapterInfo>{adapter});
        Ex9RendererTest::SetUp();
    }
};

// A patch saved on a machine whose adapter offers a format this one does not: the pin
// keeps the stored value (so saving again loses nothing), the device gets the default
// format, and the log says so once, not every frame, reset or re-creation.
TEST_F(Ex9RendererWithoutTenBitTest, AFormatTheDeviceCannotGiveIsKeptOnThePinAndReportedOnce) {
    TKProbeLayer* probe = nullptr;
    TKex9RendererNode* renderer = OpenRenderer(probe);
    TKPin* format = renderer->GetPinByName("Windowed Backbuffer Format");
    format->SetSliceText(0, "A2R10G10B10");
    Frame();
    Frame();
    TKex9Device* device = renderer->CurrentDevice;
    ASSERT_NE(device, nullptr);
    et::SimulateDeviceLost(device->Device.Get(), 0);
    Frame();
    Frame();
    device->MarkForRecreate();
    device->RecreateIfNeeded();
    Frame();
    Frame();
    EXPECT_EQ(format->GetSliceText(0), "A2R10G10B10");
    EXPECT_EQ(renderer->SwapChain->WindowedParameters.BackBufferFormat, ex9::D3DFMT_X8R8G8B8);
    EXPECT_EQ(CountLogged(cmlWarning,
                          "Windowed Backbuffer Format: \"A2R10G10B10\" is not available on this device, "
                          "\"X8R8G8B8\" is used"),
              1);
    EXPECT_FALSE(probe->Projections.empty());
    // An offered one is taken at once.
    format->SetSliceText(0, "A8R8G8B8");
    Frame();
    EXPECT_EQ(renderer->SwapChain->WindowedParameters.BackBufferFormat, ex9::D3DFMT_A8R8G8B8);
}

// Settings given while the renderer has no device (hidden: its lists are empty) wait
// for one and are applied when the window opens.
TEST_F(Ex9RendererTest, SettingsGivenWithoutADeviceAreAppliedWhenTheWindowOpens) {
    auto* renderer = Add<TKex9RendererNode>();
    Frame();
    ASSERT_EQ(renderer->CurrentDevice, nullptr);
    renderer->GetPinByName("Windowed Depthbuffer Format")->SetSliceText(0, "D24X8");
    renderer->GetPinByName("Windowed Antialiasing Quality Level")->SetSliceText(0, "1");
    renderer->GetPinByName("Fullscreen Dimensions")->SetSliceText(0, "800 x 600");
    Frame();
    renderer->RequestComponentMode(cmInAWindow);
    Frame();
    Frame();
    ASSERT_NE(renderer->CurrentDevice, nullptr);
    const ex9::D3DPRESENT_PARAMETERS& windowed = renderer->SwapChain->WindowedParameters;
    EXPECT_TRUE(windowed.EnableAutoDepthStencil);
    EXPECT_EQ(windowed.AutoDepthStencilFormat, ex9::D3DFMT_D24X8);
    EXPECT_EQ(windowed.MultiSampleType, ex9::D3DMULTISAMPLE_NONMASKABLE);
    EXPECT_EQ(renderer->SwapChain->FullscreenParameters.BackBufferWidth, 800u);
    EXPECT_EQ(renderer->GetPinByName("Fullscreen Dimensions")->GetSliceText(0), "800 x 600");
    EXPECT_NE(renderer->SwapChain->DepthSurface, nullptr);
}

}  // namespace
}  // namespace zarn::test
