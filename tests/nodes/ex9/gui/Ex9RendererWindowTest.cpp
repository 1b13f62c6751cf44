// The window of Renderer (EX9) on Qt's offscreen platform and the fake backend: its
// caption and hidden cursor, the picture the renderer presents into it, and full
// screen handing the swap chain to the device.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

#include "../Ex9RendererFixture.h"
#include "nodes/ex9/window/Ex9RendererWindow.h"
#include "nodes/ex9/window/ScreenAdapters.h"
#include "platform/ui/FlowCoords.h"

namespace zarn::test {
namespace {

class Ex9RendererWindowTest : public Ex9RendererTest {
protected:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "zarn_nodes_ex9_gui_tests";
        static char* argv[] = {name, nullptr};
        App = std::make_unique<QApplication>(argc, argv);
        Adapters = std::make_shared<TKScreenAdapters>();  // the program's table
        Ex9RendererTest::SetUp();
        RegisterEx9RendererWindow();
    }
    void TearDown() override {
        Ex9RendererTest::TearDown();
        App.reset();
    }
    std::unique_ptr<QApplication> App;
};

TEST_F(Ex9RendererWindowTest, TheWindowShowsWhatTheRendererPresentsAndGoesFullScreen) {
    TKProbeLayer* probe = nullptr;
    TKex9RendererNode* renderer = OpenRenderer(probe);
    auto* window = dynamic_cast<TKex9Renderer*>(renderer->Component);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle().toStdString(), "DirectX Renderer");
    EXPECT_EQ(window->cursor().shape(), Qt::BlankCursor);
    EXPECT_EQ(window->GetMonitor(), GetMonitorList().Monitor(0).Handle);
    Frame();
    Frame();
    Frame();
    ASSERT_NE(renderer->CurrentDevice, nullptr);
    EXPECT_EQ(renderer->SwapChain->WindowedParameters.hDeviceWindow, window->Handle());
    EXPECT_FALSE(probe->Projections.empty());
    EXPECT_FALSE(window->Picture().isNull());

    TKex9Device* device = renderer->CurrentDevice;
    renderer->RequestComponentMode(cmFullScreen);
    EXPECT_EQ(device->AdoptedSwapChain, renderer->SwapChain.get());
    renderer->RequestComponentMode(cmInAWindow);
    EXPECT_EQ(device->AdoptedSwapChain, nullptr);
    probe->ClearRecords();
    Frame();
    Frame();
    EXPECT_FALSE(probe->Projections.empty());

    // Resizing the window resizes the back buffer.
    window->resize(200, 100);
    Frame();
    Frame();
    Frame();
    EXPECT_EQ(renderer->ActualBackbufferWidthPin->GetValue(0), 200);
    EXPECT_EQ(window->Picture().size(), QSize(200, 100));
}

}  // namespace
}  // namespace zarn::test
