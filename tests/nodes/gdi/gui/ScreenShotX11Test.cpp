// ScreenShot on an X server of the test's own (1920 x 1080) with a red 80 x 60 window at
// (300, 200): the rectangle over it and the window by its X id give red, the cursor
// appears only while it is inside the rectangle, "Width" 2 counts as the whole width.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

#include "../../../platform/os/gui/Processes.h"
#include "../unit/GdiNodeFixture.h"
#include "nodes/gdi/ScreenShot.h"
#include "platform/os/X11WindowSource.h"

// Xlib after Qt: Xlib's macros collide with Qt's names.
#include <X11/Xlib.h>

namespace zarn::test {
namespace {

using namespace zarn::ex9;

class ScreenShotX11Test : public GdiNodesTest {
protected:
    void SetUp() override {
        ASSERT_FALSE(Server.Display.empty()) << "Xvfb could not be started";
        GdiNodesTest::SetUp();
        Client = XOpenDisplay(Server.Display.c_str());
        ASSERT_NE(Client, nullptr);
        Source = std::make_unique<TKX11WindowSource>(Server.Display);
        RegisterWindowSource(Source.get());
        RedWindow = XCreateSimpleWindow(Client, DefaultRootWindow(Client), 300, 200, 80, 60, 0, 0, 0xFF0000);
        XMapWindow(Client, RedWindow);
        XSync(Client, False);
        // The server paints the background once the window is mapped.
        TKScreenPicture p;
        for (int i = 0; i < 200 && !(Source->CaptureScreen({340, 230, 1, 1}, p) && p.Pixels[0] == 0xFFFF0000u); ++i)
            XSync(Client, False);
        FDevice = Gex9Base->AddManualDevice();
        ASSERT_TRUE(FDevice && FDevice->Device);
    }
    void TearDown() override {
        if (Node) Node->TextureOut->RemoveDevice(FDevice);
        RegisterWindowSource(nullptr);
        GdiNodesTest::TearDown();
        Source.reset();
        if (Client) XCloseDisplay(Client);
    }
    void Pointer(int X, int Y) {
        XWarpPointer(Client, None, DefaultRootWindow(Client), 0, 0, 0, 0, X, Y);
        XSync(Client, False);
    }
    // A new node with Settings, shot once: level 0 of its texture.
    std::vector<D3DCOLOR> Shoot(const std::vector<std::pair<const char*, std::string>>& Settings, UINT& W, UINT& H) {
        if (Node) {
            Node->TextureOut->RemoveDevice(FDevice);
            Remove(Node);
        }
        Node = Add<TKex9ScreenshotNode>();
        for (const auto& [pin, text] : Settings) Node->GetPinByName(pin)->SetValuesText(text);
        Node->TextureOut->AddDevice(FDevice);
        Node->TextureOut->Update(true);
        Node->TextureOut->UpdateForDevice(FDevice);
        Frame();
        TKex9DeviceTexture* t = Node->TextureOut->List.GetTexture(0)->GetDeviceTexture(FDevice);
        EXPECT_TRUE(t && t->Texture);
        if (!t || !t->Texture) return {};
        D3DSURFACE_DESC desc{};
        t->Texture->GetLevelDesc(0, &desc);
        W = desc.Width, H = desc.Height;
        return GdiTexels(t);
    }
    TKXvfb Server;
    Display* Client = nullptr;
    ::Window RedWindow = 0;
    std::unique_ptr<TKX11WindowSource> Source;
    TKex9Device* FDevice = nullptr;
    TKex9ScreenshotNode* Node = nullptr;
};

// "X" and "Y" of the rectangle centred on screen point (PX, PY), its size in pixels.
std::vector<std::pair<const char*, std::string>> ShotRectangle(double PX, double PY, double W, double H) {
    return {{"X", std::to_string(PX / 1920 - 0.5)}, {"Y", std::to_string(PY / 1080 - 0.5)},
            {"Width", std::to_string(W / 1920)}, {"Height", std::to_string(H / 1080)}};
}

std::size_t ShotCount(const std::vector<D3DCOLOR>& Texels, D3DCOLOR Colour) {
    return static_cast<std::size_t>(std::count(Texels.begin(), Texels.end(), Colour));
}

TEST_F(ScreenShotX11Test, TheRectangleAndTheWindowByItsIdShowTheWindow) {
    Pointer(1000, 900);
    UINT w = 0, h = 0;
    struct Case {
        const char* What;
        std::vector<std::pair<const char*, std::string>> Settings;
        UINT W, H;
    };
    const std::string id = std::to_string(RedWindow);
    const Case cases[] = {
        {"rectangle inside the window", ShotRectangle(340, 230, 40, 30), 40, 30},
        {"window area by id", {{"Mode", "WindowAreaOfHandle"}, {"Handle", id}}, 80, 60},
        {"client area by id", {{"Mode", "ClientAreaOfHandle"}, {"Handle", id}}, 80, 60},
        {"foreign window printed", {{"Mode", "WindowOfHandle"}, {"Handle", id}}, 80, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        const std::vector<D3DCOLOR> texels = Shoot(c.Settings, w, h);
        ASSERT_EQ(w, c.W);
        ASSERT_EQ(h, c.H);
        EXPECT_EQ(ShotCount(texels, 0xFFFF0000u), std::size_t(w) * h);
    }
    // "Width" 2 is the whole width.
    Shoot({{"Width", "2"}, {"Height", "0.1"}}, w, h);
    EXPECT_EQ(w, 1920u);
}

TEST_F(ScreenShotX11Test, TheCursorShowsOnlyWhileItIsInsideTheRectangle) {
    UINT w = 0, h = 0;
    const auto rect = ShotRectangle(340, 230, 60, 50);
    Pointer(340, 230);
    std::vector<D3DCOLOR> texels = Shoot(rect, w, h);
    EXPECT_LT(ShotCount(texels, 0xFFFF0000u), std::size_t(w) * h) << "the cursor covers some of the red";
    Pointer(1500, 900);
    texels = Shoot(rect, w, h);
    EXPECT_EQ(ShotCount(texels, 0xFFFF0000u), std::size_t(w) * h);
    Pointer(340, 230);
    auto hidden = rect;
    hidden.push_back({"Show Cursor", "0"});
    texels = Shoot(hidden, w, h);
    EXPECT_EQ(ShotCount(texels, 0xFFFF0000u), std::size_t(w) * h);
}

}  // namespace
}  // namespace zarn::test
