// Pictures of the screen and of windows on an X server of each test's own: a red
// window at a known place, taken through the screen, its frame or client rectangle and
// the print kinds (a foreign window is taken as the screen shows it), and the cursor.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <memory>

#include "Processes.h"
#include "platform/os/X11WindowSource.h"

// Xlib after Qt: Xlib's macros collide with Qt's names.
#include <X11/Xlib.h>

namespace zarn::test {
namespace {

class X11CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(Server.Display.empty()) << "Xvfb could not be started";
        static int argc = 1;
        static char name[] = "zarn_os_gui_tests";
        static char* argv[] = {name, nullptr};
        App = std::make_unique<QCoreApplication>(argc, argv);
        Client = XOpenDisplay(Server.Display.c_str());
        ASSERT_NE(Client, nullptr);
    }
    void TearDown() override {
        if (Client) XCloseDisplay(Client);
        App.reset();
    }
    // A red 80 x 60 window at (300, 200), mapped and shown.
    Window RedWindow(TKX11WindowSource& Source) {
        const Window w = XCreateSimpleWindow(Client, DefaultRootWindow(Client), 300, 200, 80, 60, 0, 0, 0xFF0000);
        XMapWindow(Client, w);
        XSync(Client, False);
        // The server paints the background once the window is mapped.
        TKScreenPicture p;
        for (int i = 0; i < 200 && !(Source.CaptureScreen({340, 230, 1, 1}, p) && p.Pixels[0] == 0xFFFF0000u); ++i)
            XSync(Client, False);
        return w;
    }
    TKXvfb Server;
    std::unique_ptr<QCoreApplication> App;
    Display* Client = nullptr;
};

TEST_F(X11CaptureTest, TheScreenAndTheWindowShowTheWindowsColour) {
    TKX11WindowSource source(Server.Display);
    ASSERT_TRUE(source.CanCapture());
    const Window w = RedWindow(source);
    TKWindowRect client, frame;
    ASSERT_TRUE(source.GetClientRect(w, client));
    EXPECT_EQ(client.Left, 300);
    EXPECT_EQ(client.Top, 200);
    EXPECT_EQ(client.Width, 80);
    EXPECT_EQ(client.Height, 60);
    ASSERT_TRUE(source.GetFrameRect(w, frame));  // no window manager: no frame
    EXPECT_EQ(frame.Width, 80);

    TKScreenPicture p;
    // A rectangle across the window's left edge: black desktop, then red.
    ASSERT_TRUE(source.CaptureScreen({290, 210, 20, 10}, p));
    ASSERT_EQ(p.Width, 20);
    ASSERT_EQ(p.Height, 10);
    EXPECT_EQ(p.Pixels[9], 0xFF000000u);
    EXPECT_EQ(p.Pixels[10], 0xFFFF0000u);
    for (TKCaptureKind kind : {TKCaptureKind::WindowArea, TKCaptureKind::ClientArea, TKCaptureKind::PrintWindow,
                               TKCaptureKind::PrintClient}) {
        SCOPED_TRACE(static_cast<int>(kind));
        ASSERT_TRUE(source.CaptureWindow(w, kind, p));
        ASSERT_EQ(p.Width, 80);
        ASSERT_EQ(p.Height, 60);
        EXPECT_EQ(std::count(p.Pixels.begin(), p.Pixels.end(), 0xFFFF0000u), 80 * 60);
    }
    // Off the screen's edge the picture is black, not refused.
    ASSERT_TRUE(source.CaptureScreen({1900, 1070, 40, 20}, p));
    EXPECT_EQ(p.Pixels.back(), 0xFF000000u);
    EXPECT_FALSE(source.CaptureWindow(0x7FFFFFF, TKCaptureKind::WindowArea, p)) << "no such window";
}

TEST_F(X11CaptureTest, TheCursorComesWithItsPositionAndHotSpot) {
    TKX11WindowSource source(Server.Display);
    XWarpPointer(Client, None, DefaultRootWindow(Client), 0, 0, 0, 0, 310, 210);
    XSync(Client, False);
    TKCursorPicture cursor;
    ASSERT_TRUE(source.GetCursorPicture(cursor));
    EXPECT_EQ(cursor.X, 310);
    EXPECT_EQ(cursor.Y, 210);
    EXPECT_GT(cursor.Picture.Width, 0);
    EXPECT_EQ(cursor.Picture.Pixels.size(), std::size_t(cursor.Picture.Width) * cursor.Picture.Height);
    EXPECT_LT(cursor.HotX, cursor.Picture.Width);
}

TEST(X11CaptureWithoutDisplay, NothingCanBeTaken) {
    TKX11WindowSource source(":999999");
    EXPECT_FALSE(source.CanCapture());
    TKScreenPicture p;
    EXPECT_FALSE(source.CaptureScreen({0, 0, 10, 10}, p));
    TKCursorPicture c;
    EXPECT_FALSE(source.GetCursorPicture(c));
}

}  // namespace
}  // namespace zarn::test
