// The window of Renderer (GDI) on Qt's offscreen platform: it opens with the node, shows
// the renderer's bitmap (1:1, or stretched to the client area), and a close from the
// window manager goes to the editor, which asks before anything goes; without an
// editor the window only hides. "GDI Out" keeps working once the window is gone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <cstdlib>
#include <memory>

#include "../unit/GdiNodeFixture.h"
#include "core/node/Globals.h"
#include "nodes/gdi/window/GDIRendererWindow.h"

namespace zarn::test {
namespace {

// The editor's side of closing its windows, recorded.
class TKGdiWindowFakeEditor : public IKDockFormHost {
public:
    void AttachMainMenu(TKDockForm*) override {}
    void FormActivated(TKDockForm*) override {}
    void FormDestroying(TKDockForm*) override {}
    void OpenFile(const std::string&, TKDockForm*, QPoint) override {}
    void PopupMainMenu(QPoint) override {}
    bool IsSpaceDown() override { return false; }
    bool CloseRequested(TKDockForm* Form) override {
        Closed = Form;
        return true;
    }
    TKDockForm* Closed = nullptr;
};

class GdiRendererWindowTest : public GdiNodesTest {
protected:
    void SetUp() override {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "zarn_nodes_gdi_gui_tests";
        static char* argv[] = {name, nullptr};
        App = std::make_unique<QApplication>(argc, argv);
        GdiNodesTest::SetUp();
        RegisterGDIRendererWindow();
    }
    void TearDown() override {
        SetDockFormHost(nullptr);
        GdiNodesTest::TearDown();
        App.reset();
    }
    // A renderer in its window, red with a white pixel at (5, 0).
    TKGDIRendererNode* RedRenderer() {
        auto* r = ProbedRenderer(true, TKColor{1, 0, 0, 1});
        Frame();
        return r;
    }
    // What the window shows on the screen.
    static QImage Shown(TKGDIRenderer* Window) {
        QApplication::processEvents();
        return Window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
    std::unique_ptr<QApplication> App;
};

TEST_F(GdiRendererWindowTest, TheWindowShowsTheBitmapOneToOneOrStretched) {
    auto* r = RedRenderer();
    auto* window = dynamic_cast<TKGDIRenderer*>(r->Component);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->GetKindCaption(), "GDI");
    EXPECT_EQ(window->cursor().shape(), Qt::BlankCursor);
    EXPECT_TRUE(window->testAttribute(Qt::WA_OpaquePaintEvent));  // no erase between frames
    EXPECT_EQ(window->Bitmap, &r->Bitmap);

    // "Backbuffer Width/Height" 0: the bitmap is the client area, shown 1:1.
    QImage shown = Shown(window);
    if (const char* dir = std::getenv("ZARN_PICTURES")) shown.save(QString(dir) + "/gdi-window.png");
    ASSERT_EQ(QSize(r->Bitmap.Width(), r->Bitmap.Height()), window->size());
    ASSERT_EQ(shown.size(), window->size());
    EXPECT_EQ(shown.pixel(5, 0) & 0xFFFFFFu, 0xFFFFFFu);
    EXPECT_EQ(shown.pixel(6, 0) & 0xFFFFFFu, 0xFF0000u);
    EXPECT_EQ(shown.pixel(shown.width() - 1, shown.height() - 1) & 0xFFFFFFu, 0xFF0000u);

    // A bitmap of its own size is stretched over the whole client area: the white
    // pixel becomes a block.
    r->BackbufferWidthPin->SetValuesText(std::to_string(window->width() / 4));
    r->BackbufferHeightPin->SetValuesText(std::to_string(window->height() / 4));
    Frame();
    Frame();
    ASSERT_EQ(r->Bitmap.Width(), window->width() / 4);
    shown = Shown(window);
    ASSERT_EQ(shown.size(), window->size());
    EXPECT_EQ(shown.pixel(21, 1) & 0xFFFFFFu, 0xFFFFFFu);
    EXPECT_EQ(shown.pixel(shown.width() - 1, shown.height() - 1) & 0xFFFFFFu, 0xFF0000u);
}

TEST_F(GdiRendererWindowTest, AWindowManagersCloseGoesToTheEditorAndGdiOutOutlivesTheWindow) {
    TKGdiWindowFakeEditor editor;
    SetDockFormHost(&editor);
    auto* r = RedRenderer();
    auto* window = dynamic_cast<TKGDIRenderer*>(r->Component);
    ASSERT_NE(window, nullptr);
    // The editor takes the close over (it asks first): the window stays meanwhile.
    EXPECT_FALSE(window->close());
    EXPECT_EQ(editor.Closed, window);
    EXPECT_TRUE(window->isVisible());
    // Without an editor the close hides the window and frames go on.
    SetDockFormHost(nullptr);
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
    Frame();
    // What the editor does once the user agreed: the node's window goes.
    r->RequestComponentMode(cmHidden);
    EXPECT_EQ(r->GetGDIWindow(), nullptr);
    Frame();

    // "GDI Out" into a format with a device context draws all the same.
    TKex9Device* device = Gex9Base->AddManualDevice();
    ASSERT_TRUE(device && device->Device);
    auto texture = GdiManagedTexture(device, 16, 8, ex9::D3DFMT_X8R8G8B8);
    r->RenderToTexture(texture->GetDeviceTexture(device));
    const std::vector<ex9::D3DCOLOR> texels = GdiTexels(texture->GetDeviceTexture(device));
    EXPECT_EQ(texels[0], 0xFFFF0000u);
    EXPECT_EQ(texels[5], 0xFFFFFFFFu);
}

}  // namespace
}  // namespace zarn::test
