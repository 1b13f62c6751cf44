// The window of Renderer (EX9) on Qt's offscreen platform and the fake backend: its
// caption and hidden cursor, the picture the renderer presents into it, and full
// screen handing the swap chain to the device.
#include <gtest/gtest.h>

#include <QApplication>
#include <QScreen>
#include <cstdlib>
#include <memory>

#include "../Ex9RendererFixture.h"
#include "editor/Component.h"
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

// The real window on OpenGL (Mesa's software renderer): it takes its pictures late
// (presenting never waits for the read-back), so a new colour shows a frame or two
// after it was set, never a half-read picture.
class Ex9RendererWindowGlTest : public Ex9RendererWindowTest {
protected:
    void SetUp() override {
        Backend = ex9::Backend::Gl;
        Ex9RendererWindowTest::SetUp();
        ASSERT_TRUE(Gex9Base->Direct3D) << "no EGL display or OpenGL 3.3 context";
    }
    // Frames until the window's picture shows Colour at its centre (at most Limit).
    bool ShowsWithin(TKex9Renderer* Window, QRgb Colour, int Limit) {
        for (int i = 0; i < Limit; ++i) {
            Frame();
            const QImage& picture = Window->Picture();
            if (!picture.isNull() &&
                (picture.pixel(picture.width() / 2, picture.height() / 2) & 0xFFFFFFu) == Colour)
                return true;
        }
        return false;
    }
};

TEST_F(Ex9RendererWindowGlTest, TheWindowShowsTheNewestFinishedFrame) {
    TKProbeLayer* probe = nullptr;
    TKex9RendererNode* renderer = OpenRenderer(probe);
    auto* window = dynamic_cast<TKex9Renderer*>(renderer->Component);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->TakesLatePictures());
    SetColor(renderer, "0,1,0,1");
    EXPECT_TRUE(ShowsWithin(window, 0x00FF00u, 5));
    EXPECT_EQ(window->Picture().size(), window->size());
    SetColor(renderer, "0,0,1,1");
    EXPECT_TRUE(ShowsWithin(window, 0x0000FFu, 5));
    // Every pixel of the picture is of the newest frame.
    const QImage& picture = window->Picture();
    for (const QPoint p : {QPoint(0, 0), QPoint(picture.width() - 1, picture.height() - 1)})
        EXPECT_EQ(picture.pixel(p) & 0xFFFFFFu, 0x0000FFu);
}

// "Fullscreen" 1 did nothing: the window answered its monitor as an index while the
// full-screen manager keeps screen handles, so every request was refused. Both now
// use the handles of one adapter table of the screens.
TEST_F(Ex9RendererWindowTest, FullscreenCoversTheScreenAndZeroRestoresTheWindow) {
    InitComponentModes();  // the program's full-screen manager
    TKProbeLayer* probe = nullptr;
    TKex9RendererNode* renderer = OpenRenderer(probe);
    auto* window = dynamic_cast<TKex9Renderer*>(renderer->Component);
    ASSERT_NE(window, nullptr);
    SetColor(renderer, "1,0,0,1");
    Frame();
    const QRect before = window->geometry();
    const TKBounds bounds = renderer->Bounds[btWindow];
    ASSERT_NE(before, window->screen()->geometry());

    // Frames with the window system's events between them, as the program runs.
    auto frames = [&] {
        for (int i = 0; i < 3; ++i) {
            Frame();
            QApplication::processEvents();
        }
    };
    renderer->FullscreenPin->SetValuesText("1");
    frames();
    EXPECT_EQ(renderer->IsFullscreenPin->GetValue(0), 1.0);
    EXPECT_EQ(window->geometry(), window->screen()->geometry());
    ASSERT_NE(renderer->CurrentDevice, nullptr);
    EXPECT_FALSE(renderer->CurrentDevice->Windowed);
    EXPECT_EQ(window->Picture().pixel(5, 5) & 0xFFFFFFu, 0xFF0000u);
    EXPECT_FALSE(LoggedAny(cmlWarning));

    renderer->FullscreenPin->SetValuesText("0");
    frames();
    EXPECT_EQ(renderer->IsFullscreenPin->GetValue(0), 0.0);
    EXPECT_FALSE(window->isFullScreen());
    EXPECT_EQ(renderer->Bounds[btWindow], bounds);
    // The offscreen platform places a restored window by its own frame margins: a
    // pixel or two off; the size is the earlier one.
    EXPECT_NEAR(window->width(), before.width(), 2);
    EXPECT_NEAR(window->height(), before.height(), 2);
    EXPECT_TRUE(renderer->CurrentDevice->Windowed);
    FinalizeComponentModes();
}

}  // namespace
}  // namespace zarn::test
