// The renderer's video window on Qt's offscreen platform: the test pattern's
// colour bars letter-boxed on black, and the window's full-screen, top-most
// and cursor settings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "../../ui/gui/QtTestApp.h"
#include "../unit/MediaTestEnvironment.h"
#include "platform/media/VideoRenderer.h"
#include "platform/media/window/QtVideoWindow.h"
#include "../../../support/Patience.h"

namespace zarn::media {
namespace {

// A graph of the SMPTE pattern into a windowed renderer of the Qt service.
class VideoWindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        zarn::test::QtTestApp();
        ASSERT_TRUE(testing::StartMediaForTests());
        SetVideoWindowService(&Service);
        ASSERT_EQ(CreateInstance(CLSID_FilterGraph, Graph.Put()), S_OK);
        ASSERT_EQ(CreateElementFilter(GUID_NULL,
                                      "videotestsrc pattern=smpte ! capsfilter "
                                      "caps=video/x-raw,format=BGRx,width=320,height=240,framerate=30/1",
                                      "", "Video", Source.Put()),
                  S_OK);
        IBaseFilter* r = nullptr;
        ASSERT_EQ(CreateInstance(CLSID_VideoMixingRenderer9, &r), S_OK);
        Renderer.Attach(r);
        ASSERT_EQ(Graph->AddFilter(Source.Get(), "Source"), S_OK);
        ASSERT_EQ(Graph->AddFilter(Renderer.Get(), "Renderer"), S_OK);
        ASSERT_EQ(Graph->Connect(Source->Pins()[0], Renderer->Pins()[0]), S_OK);
    }
    void TearDown() override {
        if (Graph) Graph->Stop();
        Graph.Reset();
        Renderer.Reset();
        Source.Reset();
        SetVideoWindowService(nullptr);
    }
    TKVideoMixingRenderer9* Vmr() { return TKVideoMixingRenderer9::From(Renderer.Get()); }
    TKQtVideoWidget* Widget() {
        auto* window = dynamic_cast<TKQtVideoWindow*>(Vmr()->Window());
        return window ? window->Widget() : nullptr;
    }
    // Events until the window painted Count frames (a generous limit only guards a hang).
    bool PaintedFrames(std::uint64_t Count) {
        const auto start = std::chrono::steady_clock::now();
        while (!Widget() || Widget()->FramesPainted() < Count) {
            if (std::chrono::steady_clock::now() - start > test::KTestPatience) return false;
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    TKQtVideoWindowService Service;
    ComPtr<FilterGraph> Graph;
    ComPtr<IBaseFilter> Source, Renderer;
};

TEST_F(VideoWindowFixture, TheWindowShowsTheColourBarsLetterBoxed) {
    ASSERT_TRUE(SUCCEEDED(Graph->Run()));
    ASSERT_NE(Widget(), nullptr);
    EXPECT_TRUE(Widget()->isVisible());
    Widget()->resize(800, 400);  // wider than 4:3: black bars left and right
    ASSERT_TRUE(PaintedFrames(3));
    const QImage shot = Widget()->grab().toImage();
    if (const char* dir = std::getenv("ZARN_PICTURE_DIR")) shot.save(QString(dir) + "/video-window.png");
    ASSERT_EQ(shot.size(), QSize(800, 400));
    // The picture is 533 x 400 from x 133; the bars are a seventh of it each.
    EXPECT_EQ(QColor(shot.pixel(40, 200)), QColor(Qt::black));
    EXPECT_EQ(QColor(shot.pixel(760, 200)), QColor(Qt::black));
    const struct {
        int Bar;
        bool R, G, B;
    } bars[] = {{0, true, true, true},  {1, true, true, false}, {2, false, true, true}, {3, false, true, false},
                {4, true, false, true}, {5, true, false, false}, {6, false, false, true}};
    for (const auto& b : bars) {
        const QColor c(shot.pixel(133 + 533 * (2 * b.Bar + 1) / 14, 100));
        EXPECT_EQ(c.red() > 150, b.R) << "bar " << b.Bar << " " << c.name().toStdString();
        EXPECT_EQ(c.green() > 150, b.G) << "bar " << b.Bar << " " << c.name().toStdString();
        EXPECT_EQ(c.blue() > 150, b.B) << "bar " << b.Bar << " " << c.name().toStdString();
    }
    // Stretched: the bars reach the edges.
    ASSERT_EQ(Vmr()->SetAspectRatioMode(VMR9ARMode_None), S_OK);
    ASSERT_TRUE(PaintedFrames(Widget()->FramesPainted() + 2));
    EXPECT_NE(QColor(Widget()->grab().toImage().pixel(40, 100)), QColor(Qt::black));
}

TEST_F(VideoWindowFixture, FullScreenStylesMakeItFramelessTopMostAndBackAgain) {
    ASSERT_TRUE(SUCCEEDED(Graph->Run()));
    TKQtVideoWidget* w = Widget();
    ASSERT_NE(w, nullptr);
    std::uint32_t ex = 0;
    Vmr()->get_WindowStyleEx(ex);
    Vmr()->HideCursor(OATRUE);
    Vmr()->put_WindowStyleEx(ex | WS_EX_TOPMOST);
    Vmr()->put_WindowStyle((WS_CAPTION | WS_THICKFRAME) & ~WS_BORDER);
    Vmr()->put_WindowState(SW_SHOWMAXIMIZED);
    QApplication::processEvents();
    EXPECT_TRUE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(w->isFullScreen());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->cursor().shape(), Qt::BlankCursor);

    Vmr()->put_WindowState(SW_RESTORE);
    Vmr()->put_WindowStyle(WS_CAPTION | WS_THICKFRAME);
    Vmr()->put_WindowStyleEx(ex);
    Vmr()->HideCursor(OAFALSE);
    QApplication::processEvents();
    EXPECT_FALSE(w->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(w->isFullScreen());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);

    // Closed by the window manager it only hides; out of the graph it stays hidden.
    w->close();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(Widget(), w);
}

}  // namespace
}  // namespace zarn::media
