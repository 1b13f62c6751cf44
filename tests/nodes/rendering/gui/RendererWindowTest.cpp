// The renderer window on Qt's offscreen platform: its name and caption, the mouse,
// wheel and keys it forwards, resizing, and the presented picture it paints.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <cstdlib>
#include <memory>

#include "../RenderingFixture.h"
#include "core/input/InputObjects.h"
#include "core/input/RenderWindowInput.h"
#include "core/node/Globals.h"
#include "nodes/rendering/window/RendererWindow.h"

namespace zarn::test {
namespace {

IKNodeComponent* MakeWindow(TKBigNode* Node, TKControlParent Parent) {
    return new TKRenderer(static_cast<TKRendererNode*>(Node), static_cast<QWidget*>(Parent), "Test");
}

class RendererWindowTest : public RenderingTest {
protected:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "zarn_nodes_rendering_gui_tests";
        static char* argv[] = {name, nullptr};
        App = std::make_unique<QApplication>(argc, argv);
        RenderingTest::SetUp();
        CreateInputObjects(*GGlobals);
        RegisterComponentFactory(NodeClassOf<TKTestRenderer>(), &MakeWindow);
    }
    void TearDown() override {
        RegisterComponentFactory(NodeClassOf<TKTestRenderer>(), nullptr);
        for (auto it = FNodes.rbegin(); it != FNodes.rend(); ++it) (*it)->Free();
        FNodes.clear();
        FreeInputObjects(*GGlobals);
        RenderingTest::TearDown();
        App.reset();
    }
    // A renderer in a window of the default 400 x 300 client area.
    TKTestRenderer* Shown() {
        auto* renderer = Add<TKTestRenderer>();
        renderer->RequestComponentMode(cmInAWindow);
        return renderer;
    }
    static TKRenderer* Window(TKRendererNode* Renderer) { return dynamic_cast<TKRenderer*>(Renderer->Component); }
    static void Mouse(QWidget* Widget, QEvent::Type Type, Qt::MouseButton Button, QPointF At) {
        QMouseEvent event(Type, At, Widget->mapToGlobal(At), Button,
                          Type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Button), Qt::NoModifier);
        QApplication::sendEvent(Widget, &event);
    }

    std::unique_ptr<QApplication> App;
};

TEST_F(RendererWindowTest, AShownRendererHasA400By300ClientAndANamedWindow) {
    const std::int32_t before = TKRenderer::WindowCount();
    TKTestRenderer* renderer = Shown();
    TKRenderer* window = Window(renderer);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->objectName().toStdString(), "Renderer" + std::to_string(before));
    EXPECT_EQ(window->width(), 400);
    EXPECT_EQ(window->height(), 300);
    Frame();
    EXPECT_EQ(renderer->ActualBackbufferWidthPin->GetValue(0), 400.0);
    EXPECT_EQ(renderer->ActualBackbufferHeightPin->GetValue(0), 300.0);
    EXPECT_EQ(renderer->Count("render"), 1);
    EXPECT_EQ(renderer->Count("present"), 1);
    renderer->BackbufferWidthPin->SetSliceFromText(0, "640");
    Frame();
    EXPECT_EQ(renderer->ActualBackbufferWidthPin->GetValue(0), 640.0);
    EXPECT_EQ(renderer->Count("size 640x300"), 1);
    // "Enabled" 0 stops drawing at the next render phase; the pins go on.
    renderer->EnabledPin->SetSliceFromText(0, "0");
    Frame();
    EXPECT_EQ(renderer->Count("render"), 2);
    EXPECT_EQ(renderer->Count("present"), 2);
    // The caption says so at once (it once waited for the next name change).
    EXPECT_EQ(window->windowTitle().toStdString(), "Test Renderer - DISABLED");

    renderer->SetDescriptiveName("main");
    EXPECT_EQ(window->windowTitle().toStdString(), "main   Test Renderer - DISABLED");
    renderer->EnabledPin->SetSliceFromText(0, "1");
    Frame();
    EXPECT_EQ(window->windowTitle().toStdString(), "main   Test Renderer");
    renderer->SetDescriptiveName("caf\xe9 \x80");
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("café €   Test Renderer"));
}

TEST_F(RendererWindowTest, MousePositionsMapToMinusOneToOneWithYUp) {
    TKTestRenderer* renderer = Shown();
    TKRenderer* window = Window(renderer);
    ASSERT_TRUE(window);
    Mouse(window, QEvent::MouseButtonPress, Qt::LeftButton, {0, 0});
    EXPECT_EQ(renderer->XPin->GetValue(0), -1.0);
    EXPECT_EQ(renderer->YPin->GetValue(0), 1.0);
    EXPECT_EQ(renderer->LeftButtonPin->GetValue(0), 1.0);
    Mouse(window, QEvent::MouseButtonRelease, Qt::LeftButton, {399, 299});
    EXPECT_EQ(renderer->XPin->GetValue(0), 1.0);
    EXPECT_EQ(renderer->YPin->GetValue(0), -1.0);
    EXPECT_EQ(renderer->LeftButtonPin->GetValue(0), 0.0);
    Mouse(window, QEvent::MouseButtonPress, Qt::RightButton, {200, 150});
    EXPECT_EQ(renderer->RightButtonPin->GetValue(0), 1.0);
    Mouse(window, QEvent::MouseButtonRelease, Qt::RightButton, {200, 150});
    EXPECT_EQ(renderer->RightButtonPin->GetValue(0), 0.0);
    Mouse(window, QEvent::MouseButtonPress, Qt::MiddleButton, {200, 150});
    EXPECT_EQ(renderer->MiddleButtonPin->GetValue(0), 1.0);
    // The application-wide render-window mouse sees the same.
    TKRenderWindowMouse* mouse = GGlobals->RenderWindowMouse;
    ASSERT_TRUE(mouse);
    EXPECT_EQ(mouse->Button, 2);
    QWheelEvent wheel({10, 10}, window->mapToGlobal(QPointF(10, 10)), {}, {0, 240}, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    const std::int32_t wheelBefore = mouse->Wheel;
    QApplication::sendEvent(window, &wheel);
    EXPECT_EQ(mouse->Wheel - wheelBefore, 2);
}

TEST_F(RendererWindowTest, KeysGoToTheRenderWindowKeyboard) {
    TKTestRenderer* renderer = Shown();
    TKRenderer* window = Window(renderer);
    ASSERT_TRUE(window);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, QStringLiteral("A"));
    QApplication::sendEvent(window, &press);
    TKRenderWindowKeyBoard* keyboard = GGlobals->RenderWindowKeyboard;
    ASSERT_TRUE(keyboard);
    EXPECT_EQ(keyboard->Key, 'A');
    EXPECT_EQ(keyboard->Shift & ssShift, ssShift);
}

TEST_F(RendererWindowTest, AResizeHandsTheSizeOverAgainAndThePresentedPictureIsPainted) {
    TKTestRenderer* renderer = Shown();
    TKRenderer* window = Window(renderer);
    ASSERT_TRUE(window);
    Frame();
    renderer->Calls.clear();
    window->resize(320, 240);
    Frame();
    EXPECT_EQ(renderer->Count("size 320x240"), 1);

    // A 32 x 24 picture, red with a blue top stripe, scaled to the client area.
    std::vector<std::uint32_t> pixels(32 * 24, 0x00FF0000u);  // the top byte is not alpha
    for (int x = 0; x < 32; ++x) pixels[x] = pixels[32 + x] = 0x000000FFu;
    window->PresentImage({32, 24, 32 * 4, pixels.data()}, nullptr);
    const QImage shown = window->grab().toImage();
    ASSERT_EQ(shown.width(), 320);
    EXPECT_EQ(shown.pixel(160, 200) & 0xFFFFFFu, 0xFF0000u);
    EXPECT_EQ(shown.pixel(160, 5) & 0xFFFFFFu, 0x0000FFu);
    if (const char* dir = std::getenv("ZARN_PICTURES")) shown.save(QString::fromUtf8(dir) + "/renderer-window.png");
}

}  // namespace
}  // namespace zarn::test
